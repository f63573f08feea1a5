// The open off the caller's thread: answers come on the caller's thread, for the newest open only;
// a player given up (newer open, cancel, the owner's end) is closed and never shown.
#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include "testsupport.h"

#include "LumoCore/LumoCore.h"
#include "LumoCore/playeropener.h"
#include "mediafixture.h"

using lumocore::PlayerOpener;

namespace {

// Opens of a head URI that contains "slow" wait at the seam until the test lets them go; every
// open notes the thread it ran on.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;       // guarded by m
    int waiting = 0;         // guarded by m
    std::set<Qt::HANDLE> threads;  // guarded by m
};
Gate g_gate;

void SlowHook(const char* uri) {
    std::unique_lock<std::mutex> lock(g_gate.m);
    g_gate.threads.insert(QThread::currentThreadId());
    if (std::string(uri).find("slow") == std::string::npos) return;
    g_gate.waiting++;
    g_gate.cv.wait(lock, [] { return g_gate.open; });
    g_gate.waiting--;
}

int Waiting() {
    std::lock_guard<std::mutex> lock(g_gate.m);
    return g_gate.waiting;
}

void LetGo() {
    {
        std::lock_guard<std::mutex> lock(g_gate.m);
        g_gate.open = true;
    }
    g_gate.cv.notify_all();
}

// Waits for the workers without running the caller's event loop: an answer stays posted.
bool WorkersDone() {
    for (int i = 0; i < 3000 && PlayerOpener::Running() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return PlayerOpener::Running() == 0;
}

int StateOf(void* player) {
    int s = -1;
    LumoPlayerGetState(player, &s);
    return s;
}

// Set in the child that ends with an open under way: the clip the seam holds back.
const char kEndChildVar[] = "VANTEL_OPENER_END_CHILD";

// The child: gives up an open held at the seam and ends. The seam lets it go only once the
// program's statics are gone (an exit handler made before them runs after their destructors),
// and the handler waits for the worker, which then stops and closes its player.
int EndWithAnOpenUnderWay(int argc, char** argv) {
    std::atexit([] {
        LetGo();
        if (!WorkersDone()) _exit(3);
    });
    QCoreApplication app(argc, argv);
    LumoPlayerSetOpenHook(&SlowHook);
    QObject owner;
    PlayerOpener opener(&owner);
    void* player = nullptr;
    if (LumoPlayerCreate(&player, nullptr, nullptr) != 0) return 2;
    CLumoFileDescList list(1);
    list.Append(mediafixture::Desc(mediafixture::FilerUri(qEnvironmentVariable(kEndChildVar))));
    opener.Open(player, list, [](void*, int) {});
    for (int i = 0; i < 3000 && Waiting() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return Waiting() == 1 ? 0 : 4;
}

struct Answer {
    void* player = nullptr;
    int result = 1;
    Qt::HANDLE thread = nullptr;
};

}  // namespace

class TestPlayerOpener : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QString clip, slowClip;

    CLumoFileDescList ListOf(const QString& path) { return ListOf(QStringList{path}); }
    CLumoFileDescList ListOf(const QStringList& paths) {
        CLumoFileDescList list(1);
        for (const QString& path : paths) list.Append(mediafixture::Desc(mediafixture::FilerUri(path)));
        return list;
    }
    void* NewPlayer() {
        void* p = nullptr;
        return LumoPlayerCreate(&p, nullptr, nullptr) == 0 ? p : nullptr;
    }

private slots:
    void initTestCase() {
        VT_REQUIRE(mediafixture::HaveFfmpeg(), "ffmpeg is needed to make the clips");
        clip = dir.filePath("clip.ts");
        QVERIFY(mediafixture::Ffmpeg(mediafixture::Source(1, "320x240", 25, false) + mediafixture::Mpeg4() +
                                         QStringList{"-f", "mpegts"},
                                     clip));
        // The same clip under a name the seam holds back.
        slowClip = dir.filePath("slow.ts");
        QVERIFY(QFile::copy(clip, slowClip));
        LumoPlayerSetOpenHook(&SlowHook);
    }
    void cleanupTestCase() {
        LetGo();
        LumoPlayerSetOpenHook(nullptr);
    }
    void init() {
        std::lock_guard<std::mutex> lock(g_gate.m);
        g_gate.open = false;
        g_gate.threads.clear();
    }
    void cleanup() {
        LetGo();
        QVERIFY(WorkersDone());
    }

    // The answer comes on the caller's thread, with the player and the open's result; the open
    // itself ran on another thread, and the player is opened, not started. A list opens at the
    // file asked for: only that file must be there.
    void answersOnTheCallersThread_data() {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<int>("first");
        QTest::addColumn<bool>("withPlayer");
        QTest::addColumn<int>("result");
        QTest::newRow("good") << QStringList{"clip.ts"} << 0 << true << int(LUMO_OK);
        QTest::newRow("missing") << QStringList{"none.ts"} << 0 << true << int(LUMO_ERR_NOTFOUND);
        QTest::newRow("no player") << QStringList{"clip.ts"} << 0 << false << int(LUMO_ERR_PARAM);
        QTest::newRow("head missing, opened after it") << QStringList{"none.ts", "clip.ts"} << 1 << true << int(LUMO_OK);
        QTest::newRow("opened at a missing file") << QStringList{"clip.ts", "none.ts"} << 1 << true
                                                  << int(LUMO_ERR_NOTFOUND);
        QTest::newRow("outside the list") << QStringList{"clip.ts"} << 1 << true << int(LUMO_ERR_PARAM);
    }
    void answersOnTheCallersThread() {
        QFETCH(QStringList, files);
        QFETCH(int, first);
        QFETCH(bool, withPlayer);
        QFETCH(int, result);
        QObject owner;
        PlayerOpener opener(&owner);
        void* player = withPlayer ? NewPlayer() : nullptr;
        QList<Answer> answers;
        QStringList paths;
        for (const QString& f : files) paths << dir.filePath(f);
        opener.Open(
            player, ListOf(paths),
            [&answers](void* p, int rc) { answers << Answer{p, rc, QThread::currentThreadId()}; }, first);
        QVERIFY(opener.Pending());
        QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 1, vt::Patience(15000));
        QVERIFY(!opener.Pending());
        QCOMPARE(answers[0].player, player);
        QCOMPARE(answers[0].result, result);
        QCOMPARE(answers[0].thread, QThread::currentThreadId());
        if (withPlayer) {
            QCOMPARE(StateOf(player), result == LUMO_OK ? int(LUMO_STATE_OPEN) : 0);
            if (result == LUMO_OK) {
                CLumoFileDesc current;
                QCOMPARE(LumoPlayerGetCurrentFile(player, &current), 0);
                QCOMPARE(QString::fromUtf8(current.GetURI()), mediafixture::FilerUri(paths[first]));
            }
            // A file outside the list is refused before anything is opened.
            std::lock_guard<std::mutex> lock(g_gate.m);
            QCOMPARE(g_gate.threads.size(), size_t(first < files.size() ? 1 : 0));
            QVERIFY(!g_gate.threads.count(QThread::currentThreadId()));
        }
        LumoPlayerStop(player);
        LumoPlayerClose(player);
    }

    // Answers one after another while the caller's loop never sleeps: the worker's result reaches
    // the caller's thread through the job itself, whatever the event loop was doing (under the
    // thread sanitizer, an answer read without that hand-over is reported).
    void answersWhileTheCallerNeverSleeps() {
        QObject owner;
        PlayerOpener opener(&owner);
        int answered = 0;
        for (int i = 0; i < 300; ++i) {
            int result = 1;
            opener.Open(nullptr, ListOf(clip), [&](void*, int rc) { result = rc; answered++; });
            QDeadlineTimer deadline(vt::Patience(15000));
            while (answered == i && !deadline.hasExpired()) QCoreApplication::processEvents();
            QCOMPARE(answered, i + 1);
            QCOMPARE(result, int(LUMO_ERR_PARAM));
        }
    }

    // Several openers of one owner answer each their own open, in the order they finish.
    void openersAnswerEachTheirOwn() {
        QObject owner;
        PlayerOpener first(&owner), second(&owner);
        void* a = NewPlayer();
        void* b = NewPlayer();
        QList<void*> order;
        first.Open(a, ListOf(slowClip), [&order](void* p, int rc) { if (rc == 0) order << p; });
        QTRY_COMPARE_WITH_TIMEOUT(Waiting(), 1, vt::Patience(15000));
        second.Open(b, ListOf(clip), [&order](void* p, int rc) { if (rc == 0) order << p; });
        QTRY_COMPARE_WITH_TIMEOUT(order.size(), 1, vt::Patience(15000));
        LetGo();
        QTRY_COMPARE_WITH_TIMEOUT(order.size(), 2, vt::Patience(15000));
        QCOMPARE(order, (QList<void*>{b, a}));
        for (void* p : {a, b}) {
            QCOMPARE(StateOf(p), int(LUMO_STATE_OPEN));
            LumoPlayerClose(p);
        }
    }

    // A give-up while the open runs (a newer open, a cancel, the owner's end) or after it ended
    // with its answer still on the way: no answer, and the player is closed.
    void givenUpOpenClosesItsPlayer_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("afterFinish");
        for (bool after : {false, true}) {
            const char* when = after ? "answer posted" : "open running";
            QTest::newRow(qPrintable(QString("newer open, %1").arg(when))) << "newer" << after;
            QTest::newRow(qPrintable(QString("cancel, %1").arg(when))) << "cancel" << after;
            QTest::newRow(qPrintable(QString("owner gone, %1").arg(when))) << "owner" << after;
        }
    }
    void givenUpOpenClosesItsPlayer() {
        QFETCH(QString, how);
        QFETCH(bool, afterFinish);
        auto owner = std::make_unique<QObject>();
        auto opener = std::make_unique<PlayerOpener>(owner.get());
        void* late = NewPlayer();
        void* newer = NewPlayer();
        QList<Answer> answers;
        const auto note = [&answers](void* p, int rc) { answers << Answer{p, rc, QThread::currentThreadId()}; };
        opener->Open(late, ListOf(slowClip), note);
        QTRY_COMPARE_WITH_TIMEOUT(Waiting(), 1, vt::Patience(15000));
        if (afterFinish) {
            LetGo();
            QVERIFY(WorkersDone());  // answered, but the answer waits in the event queue
            QCOMPARE(StateOf(late), int(LUMO_STATE_OPEN));
        }
        if (how == "newer") {
            opener->Open(newer, ListOf(clip), note);
        } else if (how == "cancel") {
            opener->Cancel();
            QVERIFY(!opener->Pending());
        } else {
            opener.reset();  // the owner's end: its opener goes with it, then the owner
            owner.reset();
        }
        LetGo();
        QVERIFY(WorkersDone());
        QCoreApplication::processEvents();
        if (how == "newer") {
            QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 1, vt::Patience(15000));
            QCOMPARE(answers[0].player, newer);
            QCOMPARE(answers[0].result, int(LUMO_OK));
        }
        for (const Answer& a : answers) QVERIFY(a.player != late);
        QCOMPARE(StateOf(late), 0);  // stopped and closed: nothing open
        LumoPlayerClose(late);
        LumoPlayerClose(newer);
    }

    // The program ends while an open is held up: its worker, let go after the program's statics
    // are gone, still stops and closes its player, and the program ends cleanly (the address
    // sanitizer's build sees any use of what was freed).
    void programEndsWithAnOpenUnderWay() {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kEndChildVar, slowClip);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(child.waitForFinished(vt::Patience(30000)));
        const QByteArray err = child.readAllStandardError();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 qPrintable(QString("exit %1: %2").arg(child.exitCode()).arg(QString::fromLocal8Bit(err))));
        QVERIFY2(!err.contains("Sanitizer"), err.constData());
    }
};

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsSet(kEndChildVar)) return EndWithAnOpenUnderWay(argc, argv);
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestPlayerOpener test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_playeropener.moc"

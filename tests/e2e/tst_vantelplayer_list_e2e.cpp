// VantelPlayer's play list as a process under a virtual X server with a window manager, driven
// through its control socket: a row plays whenever its own file is there, whatever became of the
// rows before it; a row whose file is gone is named in a tip; a close on a full disk tells the
// operator that the settings could not be kept. Each run has a temporary copy of the program
// directory and folders of its own.
#include <QtNetwork>
#include <QtTest>
#include <unistd.h>

#include "e2esupport.h"

using vt::WaitUntil;

namespace {

// An H.264 MPEG-TS record with a key frame every second (the engine's own record format).
bool makeRecord(const QString& path, int seconds) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QProcess ff;
    ff.start("ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25",
                        "-t", QString::number(seconds), "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-f",
                        "mpegts", path});
    return ff.waitForFinished(60000) && ff.exitStatus() == QProcess::NormalExit && ff.exitCode() == 0;
}

}  // namespace

class TestVantelPlayerListE2E : public QObject {
    Q_OBJECT
    QTemporaryDir root;
    QString prog, control, display, media;
    QString configDir;  // XDG_CONFIG_HOME of the next start
    e2e::Xvfb xvfb;
    e2e::WindowManager wm;
    QList<QProcess*> procs;

    QProcessEnvironment environment() const {
        QProcessEnvironment env = e2e::CleanEnvironment();
        env.insert("DISPLAY", display);
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("HOME", root.filePath("home"));
        env.insert("XDG_CONFIG_HOME", configDir);
        env.insert("XDG_DATA_HOME", root.filePath("data"));
        env.insert("XDG_CACHE_HOME", root.filePath("cache"));
        env.insert("XDG_RUNTIME_DIR", root.filePath("runtime"));
        env.insert("TMPDIR", root.filePath("tmp"));
        env.insert("VANTEL_LOG_DIR", root.filePath("logs"));
        env.insert("VANTEL_INSTANCE_SCOPE", QString("tst_vantelplayer_list_e2e-%1").arg(getpid()));
        env.insert("VANTEL_UI_LOG", uiLog());
        env.insert("VANTEL_UI_REPLY", "ok");  // tips are answered, and written to the UI log
        env.insert("VANTEL_PLAYER_CONTROL", control);
        return env;
    }
    QString uiLog() const { return root.filePath("ui.log"); }

    QProcess* start() {
        auto* p = new QProcess(this);
        p->setProcessEnvironment(environment());
        p->setWorkingDirectory(root.path());
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->setStandardOutputFile(QProcess::nullDevice());
        p->start(prog + "/VantelPlayer", QStringList());
        procs << p;
        p->waitForStarted(30000);
        return p;
    }
    // A started player that answers on its control socket.
    QProcess* startAnswering() {
        QProcess* p = start();
        WaitUntil([&]() { return connectable() || p->state() != QProcess::Running; }, 30000);
        return p->state() == QProcess::Running ? p : nullptr;
    }

    // One command, one answer line.
    QString ask(const QString& command, int ms = 15000) { return e2e::AskPlayer(control, command, ms); }
    QJsonObject state(int view) { return QJsonDocument::fromJson(ask(QString("state %1").arg(view)).toUtf8()).object(); }
    bool connectable() { return e2e::PlayerAnswers(control); }
    bool playing(int view, const QString& fileEnd) {
        const QJsonObject st = state(view);
        return st.value("open").toBool() && !st.value("ended").toBool() && st.value("file").toString().endsWith(fileEnd);
    }
    // The tips shown so far that mention text.
    QStringList tipsWith(const QString& text) const { return vt::UiLogLines(uiLog(), "tip").filter(text); }

    // A text of the player's window as its language files give it, in each language shipped.
    QStringList translations(const char* key) const {
        QStringList out;
        for (const QFileInfo& qm : QDir(prog + "/data/language").entryInfoList({"*.qm"}, QDir::Files)) {
            QTranslator t;
            if (t.load(qm.filePath())) {
                const QString text = t.translate("MainWindow", key);
                if (!text.isEmpty()) out << text;
            }
        }
        return out;
    }

private slots:
    void initTestCase() {
        VT_REQUIRE(e2e::Xvfb::Installed(), "Xvfb is not installed");
        VT_REQUIRE(vt::HaveTool("ffmpeg"), "ffmpeg is not installed");
        QVERIFY(root.isValid());
        QVERIFY(e2e::MakePlayerCopy(root, &prog, &control));
        media = root.filePath("media");
        display = xvfb.Start("1600x1000x24");
        QVERIFY2(!display.isEmpty(), "Xvfb did not report a display");
        QVERIFY(wm.Start(display, root.filePath("home")));
    }

    void init() {
        configDir = root.filePath("config");
        QDir(configDir).removeRecursively();
        QDir().mkpath(configDir);
        QFile::remove(uiLog());
    }
    void cleanup() { e2e::EndAll(&procs); }
    void cleanupTestCase() {
        wm.Stop();
        xvfb.Stop();
    }

    // Rows 0 and 1; row 0's file goes away. Row 1 plays, in a closed view (which opens the list
    // at row 1's file) and in an open one. Row 0, chosen in the view that plays row 1, is passed
    // over by the player, and the operator is told which file it was.
    void rowPlaysWhateverBecameOfTheRowsBefore() {
        const QString gone = media + "/c01_s0_r0_20261211_100000.dav";
        const QString kept = media + "/c01_s0_r0_20261211_110000.dav";
        QVERIFY(makeRecord(gone, 4));
        QVERIFY(makeRecord(kept, 60));
        QProcess* player = startAnswering();
        QVERIFY(player);
        QCOMPARE(ask("split 1"), QString("ok"));
        QCOMPARE(ask("open 0 " + gone), QString("ok"));
        QVERIFY(WaitUntil([&]() { return playing(0, "/c01_s0_r0_20261211_100000.dav"); }, 30000));
        QCOMPARE(ask("open 0 " + kept), QString("ok"));
        QVERIFY(WaitUntil([&]() { return playing(0, "/c01_s0_r0_20261211_110000.dav"); }, 30000));
        const QStringList rows = ask("list").split('\t');
        QCOMPARE(rows.size(), 2);
        QVERIFY(rows[0].endsWith("/c01_s0_r0_20261211_100000.dav"));

        QCOMPARE(ask("stop"), QString("ok"));
        QVERIFY(WaitUntil([&]() { return !state(0).value("open").toBool(); }, 15000));
        QVERIFY(QFile::remove(gone));

        // The view is closed: row 1 opens the list at its own file.
        QCOMPARE(ask("play 1"), QString("ok"));
        QVERIFY2(WaitUntil([&]() { return playing(0, "/c01_s0_r0_20261211_110000.dav"); }, 30000),
                 qPrintable(ask("state 0") + " / tips: " + vt::UiLogLines(uiLog(), "tip").join(" | ")));
        QVERIFY2(tipsWith("c01_s0_r0_2026121").isEmpty(), qPrintable(vt::UiLogLines(uiLog(), "tip").join(" | ")));

        // Row 0 in the playing view: the player cannot open it and says so, naming the file.
        QCOMPARE(ask("play 0"), QString("ok"));
        QStringList told;
        QVERIFY2(WaitUntil([&]() { return !(told = tipsWith(gone)).isEmpty(); }, 30000),
                 qPrintable(vt::UiLogLines(uiLog(), "tip").join(" | ")));
        QCOMPARE(told.size(), 1);
        QVERIFY(vt::UiLogLines(uiLog(), "tip").filter(kept).isEmpty());

        // The view plays row 1 again from its row, and the window still answers.
        QCOMPARE(ask("play 1"), QString("ok"));
        QVERIFY(WaitUntil([&]() { return playing(0, "/c01_s0_r0_20261211_110000.dav"); }, 30000));
        QCOMPARE(ask("quit"), QString("ok"));
        QVERIFY(player->waitForFinished(20000));
        QCOMPARE(player->exitCode(), 0);
    }

    // The settings folder's disk is full when the operator closes the player: a tip says that
    // the disk is full and names the folder; the player still ends, and the old files stay whole.
    void closeOnAFullDiskIsTold() {
        vt::SmallTmpfs disk;
        QString why;
        VT_REQUIRE(disk.Mount(1024 * 1024, &why), why);
        configDir = disk.path();
        const QString file = media + "/c01_s0_r0_20261211_120000.dav";
        QVERIFY(makeRecord(file, 30));
        QProcess* player = startAnswering();
        QVERIFY(player);
        QCOMPARE(ask("open 0 " + file), QString("ok"));
        QVERIFY(WaitUntil([&]() { return state(0).value("open").toBool(); }, 30000));
        const QString settings = disk.filePath("VantelPlayer/PlayerConfig.xml");
        QVERIFY(WaitUntil([&]() { return QFileInfo(settings).size() > 0; }, 15000));
        QFile before(settings);
        QVERIFY(before.open(QIODevice::ReadOnly));
        const QByteArray kept = before.readAll();
        before.close();
        QVERIFY(disk.Fill());

        QCOMPARE(ask("quit"), QString("ok"));
        QVERIFY(player->waitForFinished(30000));
        QCOMPARE(player->exitCode(), 0);
        const QStringList texts = translations("settings_disk_full");
        QCOMPARE(texts.size(), 2);  // English and Chinese
        QStringList told;
        for (const QString& text : texts) told << tipsWith(text);
        QVERIFY2(told.size() == 1, qPrintable(vt::UiLogLines(uiLog(), "tip").join(" | ")));
        QVERIFY2(told[0].contains(disk.filePath("VantelPlayer")), qPrintable(told[0]));
        QFile after(settings);
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), kept);
    }
};

QTEST_GUILESS_MAIN(TestVantelPlayerListE2E)
#include "tst_vantelplayer_list_e2e.moc"

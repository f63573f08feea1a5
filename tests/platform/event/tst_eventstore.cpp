// The event engine's store: rows and pictures agree (the daily purge, the row trim, the start,
// and the looks while it runs), leftovers of killed picture saves go, the pictures' bytes are
// bounded, and one device's flood of events (or one client name's, on many connections) is
// refused at its rate while the others are served.
#include <QtNetwork>
#include <QtSql>
#include <QtTest>
#include <QtWebSockets>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>

#include "eventdevice.h"
#include "enginesetup.h"
#include "eventengine.h"
#include "testsupport.h"

using namespace eventtest;
using lumose::EngineParams;
using lumose::EventEngine;

namespace {

const char kDayMarker[] = ".lumosevent-day";
// The longest a good device may wait for its answer during another's flood (a sanitizer slows
// the engine's every step).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
const qint64 kAnswerBoundMs = 3000;
#else
const qint64 kAnswerBoundMs = 1000;
#endif

bool isRefused(const QJsonObject& reply, const QString& part = QString()) {
    return reply.value("msg").toString() == "refused" && reply.value("reason").toString().contains(part);
}

bool isStored(const QJsonObject& reply) {
    return reply.value("msg").toString() == "stored";
}

// The name of a save's leftover whose writer has ended.
QString deadSaveLeftover(const QString& name) {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return name + QStringLiteral(".tmp-%1-1").arg(child);
}

bool writeFile(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

bool execSql(const QString& dbFile, const QStringList& statements) {
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "write");
        db.setDatabaseName(dbFile);
        ok = db.open();
        QSqlQuery q(db);
        for (const QString& s : statements) ok = ok && q.exec(s);
    }
    QSqlDatabase::removeDatabase("write");
    return ok;
}

// Every row's picture is there, and every picture of the engine's day folders has its row.
QString disagreement(const QString& pic, const QMap<qint64, QString>& table) {
    QSet<QString> named;
    for (const QString& p : table) {
        if (p.isEmpty()) continue;
        named.insert(p);
        if (!QFile::exists(pic + "/" + p)) return "row points to a missing picture: " + p;
    }
    QDirIterator it(pic, {"*.jpg"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString rel = QDir(pic).relativeFilePath(it.next());
        if (!named.contains(rel)) return "picture without a row: " + rel;
    }
    return QString();
}

}  // namespace

class TestEventStore : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

    EngineParams params(const QString& sub) { return EngineParamsIn(m_dir.filePath(sub), 1000, 3); }
    static QString today() { return QDate::currentDate().toString("yyyy-MM-dd"); }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // The daily purge, while the engine runs: the rows of a purged day say they have no picture
    // (cleared before the files go), and a day folder that holds only the engine's pictures, its
    // mark and leftovers of killed saves is removed whole. Today's pictures and rows stay.
    void purgeClearsTheRowsOfItsDays() {
        EngineParams p = params("purge");
        p.purgeIntervalMs = 100;
        auto engine = StartEngine(p);
        QVERIFY(engine);
        Device cam(p.port);
        QVERIFY(cam.waitConnected());
        QCOMPARE(cam.reg("cam").value("msg").toString(), QString("registered"));
        const QJsonObject kept = cam.event("today", fakeJpeg(100));
        QVERIFY(isStored(kept));

        // Events of an old day: their rows first (the folder is not there yet, so the purge
        // leaves them), then the folder, moved in whole.
        const QString oldDay = "2000-01-05";
        QVERIFY(execSql(DatabaseFile(p), {QString("INSERT INTO events (received, device, picture) VALUES "
                                            "('2000-01-05T09:30:00', 'cam', '%1/093000123-1.jpg'), "
                                            "('2000-01-05T09:30:01', 'cam', '%1/093001000-2.jpg'), "
                                            "('2000-01-05T09:30:02', 'cam', '')")
                                        .arg(oldDay)}));
        const QString staging = m_dir.filePath("purge/staging");
        QVERIFY(writeFile(staging + "/" + kDayMarker, "mark"));
        QVERIFY(writeFile(staging + "/093000123-1.jpg", fakeJpeg(100)));
        QVERIFY(writeFile(staging + "/093001000-2.jpg", fakeJpeg(100)));
        QVERIFY(writeFile(staging + "/" + deadSaveLeftover("093002000-3.jpg"), "cut short"));
        QVERIFY(QDir().rename(staging, p.pathPic + "/" + oldDay));

        QVERIFY2(
            vt::WaitUntil([&] { return !QFileInfo::exists(p.pathPic + "/" + oldDay); }, 10000),
            qPrintable(QDir(p.pathPic + "/" + oldDay).entryList(QDir::AllEntries | QDir::Hidden).join(' ')));
        const QMap<qint64, QString> table = EventRows(DatabaseFile(p));
        QCOMPARE(table.size(), 4);
        QVERIFY2(disagreement(p.pathPic, table).isEmpty(), qPrintable(disagreement(p.pathPic, table)));
        QVERIFY(table.value(kept.value("id").toVariant().toLongLong()).startsWith(today() + "/"));
        for (const QString& pic : table) QVERIFY2(!pic.startsWith(oldDay), qPrintable(pic));
    }

    // At start the store is made to agree again, whatever a crash or a hand left: a row whose
    // picture is gone says it has none, a picture no row names goes (a trim cut off between its
    // rows and its files), and so do leftovers of killed saves; all else stays.
    void startReconcilesRowsAndPictures() {
        EngineParams p = params("start");
        QList<qint64> ids;
        {
            auto engine = StartEngine(p);
            QVERIFY(engine);
            Device cam(p.port);
            QVERIFY(cam.waitConnected());
            QCOMPARE(cam.reg("cam").value("msg").toString(), QString("registered"));
            for (int i = 0; i < 4; ++i) {
                const QJsonObject r = cam.event(QString::number(i), fakeJpeg(100));
                QVERIFY(isStored(r));
                ids << r.value("id").toVariant().toLongLong();
            }
        }
        QMap<qint64, QString> before = EventRows(DatabaseFile(p));
        QCOMPARE(before.size(), 4);
        const QString day = p.pathPic + "/" + today();
        QVERIFY(QFile::remove(p.pathPic + "/" + before.value(ids[0])));  // a picture lost
        QVERIFY(
            execSql(DatabaseFile(p), {QString("DELETE FROM events WHERE id = %1").arg(ids[1])}));  // a trim cut off
        // The trim was cut off an hour ago (a younger picture may be another engine's, its row
        // on the way).
        const QString unnamedOfTrim = before.value(ids[1]);
        {
            QFile f(p.pathPic + "/" + unnamedOfTrim);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                                  QFileDevice::FileModificationTime));
        }
        const QString young = "235959000-88.jpg";
        QVERIFY(writeFile(day + "/" + young, fakeJpeg(100)));
        const QString leftover = deadSaveLeftover("235959999-77.jpg");
        QVERIFY(writeFile(day + "/" + leftover, "cut short"));
        QVERIFY(writeFile(day + "/notes.txt", "someone else's"));

        auto engine = StartEngine(p);
        QVERIFY(engine);
        QVERIFY(QFile::remove(day + "/" + young));
        const QMap<qint64, QString> after = EventRows(DatabaseFile(p));
        QVERIFY2(disagreement(p.pathPic, after).isEmpty(), qPrintable(disagreement(p.pathPic, after)));
        QCOMPARE(after.keys(), (QList<qint64>{ids[0], ids[2], ids[3]}));
        QCOMPARE(after.value(ids[0]), QString());
        QCOMPARE(after.value(ids[2]), before.value(ids[2]));
        QCOMPARE(after.value(ids[3]), before.value(ids[3]));
        QVERIFY(!QFile::exists(p.pathPic + "/" + unnamedOfTrim));
        QVERIFY(!QFile::exists(day + "/" + leftover));
        QVERIFY(QFile::exists(day + "/notes.txt"));
        QVERIFY(QFile::exists(day + "/" + kDayMarker));
    }

    // While the engine runs it looks over its pictures again and again: a picture no row names
    // (a trim killed between its rows and its files, before a start that came too soon to take
    // it) goes at the next look, and so does a killed save's leftover, and a row naming a
    // picture that is gone says it has none; what a row names, a fresh picture (perhaps another
    // engine's, its row on the way) and a running save's work file stay, however the looks (listed
    // on a thread of their own, acted on in steps) fall between the saves of a device storing
    // meanwhile.
    void looksWhileRunningRemoveUnnamedPictures() {
        EngineParams p = params("looks");
        p.pictureLookMs = 200;
        p.eventsPerSecond = p.eventBurst = 1 << 20;  // the device stores as fast as it can
        auto engine = StartEngine(p);
        QVERIFY(engine);
        Device cam(p.port);
        QVERIFY(cam.waitConnected());
        QCOMPARE(cam.reg("cam").value("msg").toString(), QString("registered"));
        QVERIFY(isStored(cam.event("first", fakeJpeg(100))));
        const QString day = p.pathPic + "/" + today();
        const QString unnamed = day + "/000000000-900001.jpg";
        QVERIFY(writeFile(unnamed, fakeJpeg(100)));
        {
            QFile f(unnamed);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
        }
        const QString fresh = day + "/000000001-900002.jpg";
        QVERIFY(writeFile(fresh, fakeJpeg(100)));
        const QString dead = day + "/" + deadSaveLeftover("000000002-900003.jpg");
        QVERIFY(writeFile(dead, "cut short"));
        const QString running =
            day + QStringLiteral("/000000003-900004.jpg.tmp-%1-1").arg(QCoreApplication::applicationPid());
        QVERIFY(writeFile(running, "being written"));
        // A row of another engine sharing the database, whose picture is gone.
        const QString gone = today() + "/000000004-900005.jpg";
        QVERIFY(execSql(DatabaseFile(p), {"INSERT INTO events (received, device, picture) VALUES ('2026-01-02T03:04:05', "
                                    "'other', '" + gone + "')"}));
        // Events with pictures go on meanwhile, over several looks.
        QElapsedTimer t;
        t.start();
        int stored = 0;
        auto goneCleared = [&] {
            const QMap<qint64, QString> now = EventRows(DatabaseFile(p));  // empty: not read whole
            return !now.isEmpty() && !now.values().contains(gone);
        };
        while (QFile::exists(unnamed) || !goneCleared() || t.elapsed() < 1000) {
            QVERIFY2(t.elapsed() < 10000, "the unnamed picture, or the row of the gone one, is still there");
            QVERIFY(isStored(cam.event(QString::number(stored), fakeJpeg(200))));
            ++stored;
        }
        QVERIFY(!QFile::exists(dead));
        QVERIFY(QFile::exists(fresh));
        QVERIFY(QFile::exists(running));
        QVERIFY(QFile::remove(fresh));
        QVERIFY(QFile::remove(running));
        const QMap<qint64, QString> table = EventRows(DatabaseFile(p));
        QCOMPARE(table.size(), stored + 2);
        QVERIFY2(disagreement(p.pathPic, table).isEmpty(), qPrintable(disagreement(p.pathPic, table)));
    }

    // Pictures are refused, saying why, while the pictures hold their byte limit or the file
    // system would keep too little free; the refused event leaves no row and no file, and an
    // event without a picture is still stored.
    void picturesAreRefusedWhenThereIsNoRoom_data() {
        QTest::addColumn<qint64>("maxBytes");
        QTest::addColumn<qint64>("minFree");
        QTest::addColumn<int>("fits");  // pictures of 1000 bytes stored before the refusal
        QTest::addColumn<QString>("reason");
        QTest::newRow("byte limit") << qint64(3500) << qint64(0) << 3 << "hold their limit";
        QTest::newRow("file system nearly full")
            << (qint64(1) << 40) << (qint64(1) << 60) << 0 << "the disk is full";
    }
    void picturesAreRefusedWhenThereIsNoRoom() {
        QFETCH(qint64, maxBytes);
        QFETCH(qint64, minFree);
        QFETCH(int, fits);
        QFETCH(QString, reason);
        EngineParams p = params(QString("room-%1").arg(fits));
        p.maxPictureBytes = maxBytes;
        p.minFreeBytes = minFree;
        auto engine = StartEngine(p);
        QVERIFY(engine);
        Device cam(p.port);
        QVERIFY(cam.waitConnected());
        QCOMPARE(cam.reg("cam").value("msg").toString(), QString("registered"));
        for (int i = 0; i < fits; ++i) QVERIFY(isStored(cam.event("fits", fakeJpeg(1000))));
        const QJsonObject r = cam.event("no room", fakeJpeg(1000));
        QVERIFY2(isRefused(r, "picture not stored: ") && isRefused(r, reason),
                 QJsonDocument(r).toJson().constData());
        QVERIFY(isStored(cam.event("no picture")));
        const QMap<qint64, QString> table = EventRows(DatabaseFile(p));
        QCOMPARE(table.size(), fits + 1);
        QVERIFY2(disagreement(p.pathPic, table).isEmpty(), qPrintable(disagreement(p.pathPic, table)));
    }

    // The pictures' bytes are counted at start and given back by the trim: a restarted engine
    // still refuses over the limit, and once the trim has removed old pictures new ones fit.
    void pictureBytesAreKeptAcrossStartAndTrim() {
        EngineParams p = params("bytes");
        p.maxPictureBytes = 3500;
        p.maxEventRows = 4;  // kept exactly: a small limit has no margin
        {
            auto engine = StartEngine(p);
            QVERIFY(engine);
            Device cam(p.port);
            QVERIFY(cam.waitConnected());
            QCOMPARE(cam.reg("cam").value("msg").toString(), QString("registered"));
            for (int i = 0; i < 3; ++i) QVERIFY(isStored(cam.event("fits", fakeJpeg(1000))));
        }
        auto engine = StartEngine(p);
        QVERIFY(engine);
        Device cam(p.port);
        QVERIFY(cam.waitConnected());
        QCOMPARE(cam.reg("cam").value("msg").toString(), QString("registered"));
        QVERIFY(isRefused(cam.event("over", fakeJpeg(1000)), "hold their limit"));
        // Two more rows without pictures: the trim takes the two oldest, with their pictures.
        QVERIFY(isStored(cam.event("a")));
        QVERIFY(isStored(cam.event("b")));
        QCOMPARE(EventRows(DatabaseFile(p)).size(), 4);
        QVERIFY(isStored(cam.event("fits again", fakeJpeg(1000))));
        const QMap<qint64, QString> table = EventRows(DatabaseFile(p));
        QVERIFY2(disagreement(p.pathPic, table).isEmpty(), qPrintable(disagreement(p.pathPic, table)));
    }

    // The bound a start is given (LumoSEStart's last argument) is the one the engine keeps: with a
    // few KB the next picture is refused naming that bound, and events without pictures are still
    // stored; 0 gives the default of 32 GiB.
    void startBoundRefusesPicturesPastIt_data() {
        QTest::addColumn<quint64>("bound");
        QTest::addColumn<qint64>("kept");
        QTest::addColumn<int>("fits");  // pictures of 1000 bytes stored before the refusal; -1: none is
        QTest::addColumn<QString>("reason");
        QTest::newRow("3 KB") << quint64(3072) << qint64(3072) << 3
                              << "picture not stored: the pictures hold their limit of 3072 bytes";
        QTest::newRow("5 KB") << quint64(5120) << qint64(5120) << 5
                              << "picture not stored: the pictures hold their limit of 5120 bytes";
        QTest::newRow("0: the default") << quint64(0) << (qint64(32) << 30) << -1 << "";
        QTest::newRow("beyond a signed count")
            << ~quint64(0) << std::numeric_limits<qint64>::max() << -1 << "";
    }
    void startBoundRefusesPicturesPastIt() {
        QFETCH(quint64, bound);
        QFETCH(qint64, kept);
        QFETCH(int, fits);
        QFETCH(QString, reason);
        const QString sub = QString("bound-%1").arg(QTest::currentDataTag()).replace(' ', '_');
        const QByteArray pic = m_dir.filePath(sub + "/pic").toUtf8();
        const QByteArray dbs = m_dir.filePath(sub + "/dbs").toUtf8();
        EngineParams p =
            lumose::StartParams(vt::ReservePort(), 16, 3, 1000, pic.constData(), dbs.constData(), bound);
        QCOMPARE(p.maxPictureBytes, kept);
        // This test's own accounts file (none): the work path's is another test's.
        p.securityFile = m_dir.filePath(sub + "/security.xml");
        auto engine = StartEngine(p);
        QVERIFY(engine);
        Device cam(p.port);
        QVERIFY(cam.waitConnected());
        QCOMPARE(cam.reg("cam").value("msg").toString(), QString("registered"));
        const int stored = fits < 0 ? 6 : fits;
        for (int i = 0; i < stored; ++i) QVERIFY(isStored(cam.event("fits", fakeJpeg(1000))));
        if (fits >= 0) {
            const QJsonObject r = cam.event("past the bound", fakeJpeg(1000));
            QVERIFY2(r.value("msg").toString() == "refused" && r.value("reason").toString() == reason,
                     QJsonDocument(r).toJson().constData());
        }
        QVERIFY(isStored(cam.event("no picture")));
        QVERIFY(isStored(cam.event("no picture again")));
        const QMap<qint64, QString> table = EventRows(DatabaseFile(p));
        QCOMPARE(table.size(), stored + 2);
        QVERIFY2(disagreement(p.pathPic, table).isEmpty(), qPrintable(disagreement(p.pathPic, table)));
    }

    // One device sends thousands of events at once, or one client name on ten connections
    // does: those over the name's rate are refused as such and not stored (one rate for the
    // name, however many its connections), and another device's events are answered within a
    // second meanwhile.
    void floodingDeviceDoesNotStarveOthers_data() {
        QTest::addColumn<int>("connections");
        QTest::newRow("one device") << 1;
        QTest::newRow("one client name on ten connections") << 10;
    }
    void floodingDeviceDoesNotStarveOthers() {
        QFETCH(int, connections);
        EngineParams p = params(QString("flood-%1").arg(connections));
        p.maxEventRows = 100000;
        // Half the default: the events within the rate are stored first, each with its synced
        // commit, and the machine may be busy.
        p.eventsPerSecond = 50;
        p.eventBurst = 50;
        auto engine = StartEngine(p);
        QVERIFY(engine);
        std::vector<std::unique_ptr<RawDevice>> floods;
        for (int i = 0; i < connections; ++i) {
            floods.push_back(std::make_unique<RawDevice>(p.port, QHostAddress::LocalHost));
            QVERIFY(floods.back()->handshake());
            QCOMPARE(floods.back()->reg("flood", connections > 1 ? LUMOSE_TYPE_CLIENT : 0).value("msg").toString(),
                     QString("registered"));
        }
        Device good(p.port);
        QVERIFY(good.waitConnected());
        QCOMPARE(good.reg("good").value("msg").toString(), QString("registered"));

        const int floodCount = 10000;
        const QByteArray event =
            R"({"msg":"event","time":"2026-01-02T03:04:05","kind":"motion","text":"flood"})";
        QElapsedTimer sent;
        sent.start();
        for (int i = 0; i < floodCount; ++i) floods[i % connections]->sendText(event);
        qint64 worst = 0;
        for (int i = 0; i < 5; ++i) {
            QElapsedTimer t;
            t.start();
            QVERIFY(isStored(good.event(QString("good %1").arg(i))));
            worst = std::max(worst, t.elapsed());
        }
        qInfo("a good device's longest answer during the flood: %lld ms", static_cast<long long>(worst));
        QVERIFY2(worst < kAnswerBoundMs, qPrintable(QString::number(worst)));

        // Every flood event is answered: stored within the rate, refused over it.
        int stored = 0, refused = 0;
        QVERIFY(vt::WaitUntil(
            [&] {
                int answered = 0;
                for (auto& f : floods) {
                    f->poll();
                    answered += f->replies().size();
                }
                return answered >= floodCount;
            },
            60000));
        for (auto& f : floods)
            for (const QJsonObject& r : f->replies()) {
                if (isStored(r)) ++stored;
                if (isRefused(r, "too many events from this device")) ++refused;
            }
        QCOMPARE(stored + refused, floodCount);
        const qint64 seconds = (sent.elapsed() + 999) / 1000;
        QVERIFY2(stored <= p.eventBurst + p.eventsPerSecond * seconds, qPrintable(QString::number(stored)));
        QVERIFY(refused > 0);
    }
};

QTEST_GUILESS_MAIN(TestEventStore)
#include "tst_eventstore.moc"

// The event engine over loopback with real WebSocket clients: start refusals, the device table
// through register, disconnect and re-register, the callback codes, the device limit, the event
// row limit, the removal of old picture days, and bad messages refused while a good device on
// another socket keeps working.
#include <QtNetwork>
#include <QtSql>
#include <QtTest>
#include <QtWebSockets>
#include <atomic>
#include <mutex>
#include "testsupport.h"

#include "LumoSEvent/LumoSEvent.h"
#include "eventdevice.h"
#include "testsupport.h"

using namespace eventtest;

namespace {

// Hands back vt::ReservePort's port; the tests use it and vt::ReservePort directly for the same
// purpose.
quint16 freePort() {
    return vt::ReservePort();
}

// Records what the engine reports, from the engine's thread.
struct Recorder : CLumoObject {
    // Handler locks it on the engine's thread, and count and logins lock it on the test thread, so
    // the lists are never read while an append is under way.
    std::mutex mutex;
    QList<int> codes;       // guarded by mutex
    QStringList loginText;  // guarded by mutex
    // Has the signature ILumoCallback is built from. The owner is the Recorder given to
    // ILumoCallback, so the cast back is exact. Every code is appended. For codes 2 and 3 with a
    // record, "code:text" is also kept, e.g. "2:rec-server". It always returns 0.
    static int Handler(CLumoObject* owner, int code, void*, void* p1, void*) {
        auto* self = static_cast<Recorder*>(owner);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->codes << code;
        // A null record skips the text. Only the code is kept.
        if ((code == 2 || code == 3) && p1) {
            // The text is the second pointer-sized field of the record.
            const char* text = reinterpret_cast<const char* const*>(p1)[1];
            self->loginText << QString::number(code) + QLatin1Char(':') + QString::fromUtf8(text);
        }
        return 0;
    }
    // The engine calls back asynchronously, so tests poll this through QTRY_COMPARE rather than
    // reading it once.
    int count(int code) {
        std::lock_guard<std::mutex> lock(mutex);
        return codes.count(code);
    }
    // Returns a copy taken under the lock, so the caller can compare it after the lock is
    // released.
    QStringList logins() {
        std::lock_guard<std::mutex> lock(mutex);
        return loginText;
    }
};

// The return code is not checked. Callers judge by the rows alone.
std::vector<LumoSDTODevice> table(void* h) {
    std::vector<LumoSDTODevice> rows;
    LumoSGetDeviceTable(h, &rows);
    return rows;
}

// Returns the first row with that name, or nullptr when no row has it.
const LumoSDTODevice* row(const std::vector<LumoSDTODevice>& rows, const char* name) {
    for (const LumoSDTODevice& d : rows)
        if (d.name == name) return &d;
    return nullptr;
}

// Counts the rows of the engine's events table in id order and, if asked, collects their ids. The
// result is -1 when the database file can't be opened and 0 when the table is empty or the query
// fails.
int eventRows(const QString& dbs, QList<qint64>* ids = nullptr) {
    int n = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "check");
        db.setDatabaseName(QString::fromStdString(LumoSEDatabaseFile(dbs.toUtf8().constData())));
        if (db.open()) {
            QSqlQuery q(db);
            q.exec("SELECT id FROM events ORDER BY id");
            n = 0;
            while (q.next()) {
                ++n;
                if (ids) *ids << q.value(0).toLongLong();
            }
        }
    }
    // The fixed connection name can be added again on the next call only after it is removed here.
    QSqlDatabase::removeDatabase("check");
    return n;
}

// Runs statements on an engine's database (while no engine has it open); the pictures of its
// rows, by id, after them.
QMap<qint64, QString> pictureRows(const QString& dbs, const QStringList& statements = {}) {
    QMap<qint64, QString> rows;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "pictures");
        db.setDatabaseName(QString::fromStdString(LumoSEDatabaseFile(dbs.toUtf8().constData())));
        if (db.open()) {
            QSqlQuery q(db);
            // The statements run in the given order. Their results are not checked, so a failing
            // statement goes unnoticed.
            for (const QString& s : statements) q.exec(s);
            q.exec("SELECT id, picture FROM events ORDER BY id");
            while (q.next()) rows.insert(q.value(0).toLongLong(), q.value(1).toString());
        }
    }
    QSqlDatabase::removeDatabase("pictures");
    return rows;
}

// The engine's mark in each picture day folder it makes.
const char kDayMarker[] = ".lumosevent-day";

// A reply counts as refused only if it carries the "refused" kind together with a non-empty
// reason.
bool isRefused(const QJsonObject& reply) {
    return reply.value("msg").toString() == "refused" && !reply.value("reason").toString().isEmpty();
}

}  // namespace

// All engines write under the one temporary folder m_dir. Each test picks its own subfolder, so
// databases and pictures never mix, except where a test restarts on the same subfolder on purpose.
class TestLumoSEvent : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

    QString path(const QString& name) { return m_dir.filePath(name); }
    // Pictures go to sub/pic and the database to sub/dbs. The defaults are 16 devices, 30 picture
    // days and 1000 event rows. A null handle means the start was refused.
    void* start(quint16 port, const QString& sub, uint16_t maxDev = 16, uint16_t picDays = 30,
                uint32_t rows = 1000) {
        return LumoSEStart(port, maxDev, picDays, rows, path(sub + "/pic").toUtf8().constData(),
                           path(sub + "/dbs").toUtf8().constData());
    }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        // The engine must be initialized once before any start.
        QCOMPARE(LumoSEInitialize(nullptr), 0);
    }
    // Runs after each test function, so an engine a test left running can't keep its port or
    // handle into the next test.
    void cleanup() { LumoSEInvalidate(); }

    void startIsRefused_data() {
        QTest::addColumn<int>("kind");
        QTest::newRow("port 0") << 0;
        QTest::newRow("port taken") << 1;
        QTest::newRow("folder under a file") << 2;
    }
    // Kind 0 asks for port 0. Kind 1 binds the port first with another server. Kind 2 puts the
    // picture folder under a plain file, so the folder can't be made. Each kind must yield a null
    // handle.
    void startIsRefused() {
        QFETCH(int, kind);
        // Declared outside the if, so in kind 1 the port stays taken until the start call has been
        // made.
        QTcpServer holder;
        quint16 port = vt::ReservePort();
        QString pic = path("ok/pic");
        if (kind == 0) port = 0;
        if (kind == 1) {
            QVERIFY(holder.listen(QHostAddress::AnyIPv4, vt::ReservePort()));
            port = holder.serverPort();
        }
        if (kind == 2) {
            QFile f(path("afile"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            pic = path("afile/pic");
        }
        QVERIFY(
            !LumoSEStart(port, 4, 4, 1000, pic.toUtf8().constData(), path("ok/dbs").toUtf8().constData()));
    }

    // A null handle and a made-up pointer are both refused without the engine touching them. Then
    // the same checks run on a real handle before and after its stop.
    void badHandlesAreRefused() {
        Recorder rec;
        ILumoCallback cb(&rec, &Recorder::Handler);
        std::vector<LumoSDTODevice> rows;
        QCOMPARE(LumoSGetDeviceTable(nullptr, &rows), int(LUMO_ERR_PARAM));
        QCOMPARE(LumoSGetDeviceTable(reinterpret_cast<void*>(0x12345), &rows), int(LUMO_ERR_PARAM));
        QCOMPARE(LumoSAttachEventServer(nullptr, &cb, &ILumoCallback::OnSignal), int(LUMO_ERR_PARAM));
        QCOMPARE(LumoSDetachEventServer(nullptr, &cb, &ILumoCallback::OnSignal), int(LUMO_ERR_PARAM));
        const quint16 port = vt::ReservePort();
        void* h = start(port, "handles");
        QVERIFY(h);
        QCOMPARE(LumoSGetDeviceTable(h, nullptr), int(LUMO_ERR_PARAM));
        QCOMPARE(LumoSAttachEventServer(h, &cb, &ILumoCallback::OnSignal), 0);
        // Attaching the same callback a second time is refused, not counted twice.
        QCOMPARE(LumoSAttachEventServer(h, &cb, &ILumoCallback::OnSignal), int(LUMO_ERR_PARAM));
        // Stop takes the port, not the handle.
        QCOMPARE(LumoSEStop(port), 0);
        // Stopped: the handle is refused, the port is free again, a second stop is refused.
        QCOMPARE(LumoSGetDeviceTable(h, &rows), int(LUMO_ERR_PARAM));
        QCOMPARE(LumoSDetachEventServer(h, &cb, &ILumoCallback::OnSignal), int(LUMO_ERR_PARAM));
        QCOMPARE(LumoSEStop(port), int(LUMO_ERR_PARAM));
        QTcpServer again;
        // Binding the same port here proves the stop released it.
        QVERIFY(again.listen(QHostAddress::AnyIPv4, port));
        // The refused table calls left the vector as it was, with no partial rows.
        QVERIFY(rows.empty());
    }

    void devicesRegisterGoOfflineAndComeBack() {
        const quint16 port = vt::ReservePort();
        void* h = start(port, "table");
        QVERIFY(h);
        Recorder rec;
        ILumoCallback cb(&rec, &Recorder::Handler);
        QCOMPARE(LumoSAttachEventServer(h, &cb, &ILumoCallback::OnSignal), 0);

        // Held in a unique_ptr so it can be destroyed partway through, which closes its socket.
        auto cam = std::make_unique<Device>(port);
        Device nvr(port);
        QVERIFY(cam->waitConnected() && nvr.waitConnected());
        QCOMPARE(cam->reg("cam-1", 0).value("msg").toString(), QString("registered"));
        // A non-ASCII name checks that UTF-8 names come back unchanged in the table.
        QCOMPARE(nvr.reg(QString::fromUtf8("录像机"), 1).value("msg").toString(), QString("registered"));
        auto rows = table(h);
        QCOMPARE(int(rows.size()), 2);
        QVERIFY(row(rows, "cam-1") && row(rows, "cam-1")->online && row(rows, "cam-1")->type == 0);
        QCOMPARE(QString::fromStdString(row(rows, "cam-1")->ip), QString("127.0.0.1"));
        QVERIFY(row(rows, "录像机") && row(rows, "录像机")->type == 1);
        // One code 1 per registered device, so two here.
        QTRY_COMPARE(rec.count(1), 2);

        cam.reset();  // its socket closes
        QTRY_VERIFY(!row(table(h), "cam-1")->online);
        // The device going offline brings a third code 1.
        QTRY_COMPARE(rec.count(1), 3);
        QCOMPARE(int(table(h).size()), 2);  // the offline row stays

        // A second socket may not take a name that is online.
        Device twin(port);
        QVERIFY(twin.waitConnected());
        // The name is online on another socket, so the register is refused and this socket is then
        // closed.
        QVERIFY(isRefused(twin.reg(QString::fromUtf8("录像机"), 1)));
        QVERIFY(twin.waitClosed());

        Device back(port);
        QVERIFY(back.waitConnected());
        // Registering the offline name again with type 2 brings the old row back online and
        // updates its type.
        QCOMPARE(back.reg("cam-1", 2).value("msg").toString(), QString("registered"));
        rows = table(h);
        QCOMPARE(int(rows.size()), 2);  // its row again, not a new one
        QVERIFY(row(rows, "cam-1")->online && row(rows, "cam-1")->type == 2);
        QCOMPARE(LumoSDetachEventServer(h, &cb, &ILumoCallback::OnSignal), 0);
    }

    void serversBindAndClientsLogIn() {
        const quint16 port = vt::ReservePort();
        void* h = start(port, "codes");
        Recorder rec;
        ILumoCallback cb(&rec, &Recorder::Handler);
        QCOMPARE(LumoSAttachEventServer(h, &cb, &ILumoCallback::OnSignal), 0);
        // One socket registers as a record server and one as a client. They should produce code 2
        // and code 3, in that order, each with its name.
        Device server(port), client(port);
        QVERIFY(server.waitConnected() && client.waitConnected());
        QCOMPARE(server.reg("rec-server", LUMOSE_TYPE_RECORDSERVER).value("msg").toString(),
                 QString("registered"));
        QCOMPARE(client.reg("operator", LUMOSE_TYPE_CLIENT).value("msg").toString(), QString("registered"));
        QTRY_COMPARE(rec.logins(), QStringList({"2:rec-server", "3:operator"}));
        // A client takes no row.
        QCOMPARE(int(table(h).size()), 1);
        QCOMPARE(LumoSDetachEventServer(h, &cb, &ILumoCallback::OnSignal), 0);
    }

    // With a limit of 2, the third register is refused, its reason names the limit, and its socket
    // closes.
    void deviceLimitRefusesTheNext() {
        const quint16 port = vt::ReservePort();
        void* h = start(port, "limit", 2);
        Device a(port), b(port);
        auto c = std::make_unique<Device>(port);
        QVERIFY(a.waitConnected() && b.waitConnected() && c->waitConnected());
        QCOMPARE(a.reg("a").value("msg").toString(), QString("registered"));
        QCOMPARE(b.reg("b").value("msg").toString(), QString("registered"));
        const QJsonObject refused = c->reg("c");
        QVERIFY(isRefused(refused));
        QVERIFY(refused.value("reason").toString().contains("2"));
        QVERIFY(c->waitClosed());
        QCOMPARE(int(table(h).size()), 2);
        // With one gone there is room again.
        b.socket().close();
        QTRY_VERIFY(!row(table(h), "b")->online);
        Device d(port);
        QVERIFY(d.waitConnected());
        // The name refused earlier is now accepted on a new socket.
        QCOMPARE(d.reg("c").value("msg").toString(), QString("registered"));
    }

    // The row limit is 5 and eight events are sent. Ids 1 to 8 are handed out in order, and the
    // three oldest rows, with their pictures, are dropped, leaving 4 to 8.
    void eventRowsDropTheOldest() {
        const quint16 port = vt::ReservePort();
        void* h = start(port, "rows", 4, 30, 5);
        QVERIFY(h);
        Device cam(port);
        QVERIFY(cam.waitConnected());
        QCOMPARE(cam.reg("cam").value("msg").toString(), QString("registered"));
        QStringList pictures;
        for (int i = 1; i <= 8; ++i) {
            const QJsonObject r = cam.event(QString::number(i), fakeJpeg());
            QCOMPARE(r.value("msg").toString(), QString("stored"));
            QCOMPARE(r.value("id").toInt(), i);
        }
        QList<qint64> ids;
        QCOMPARE(eventRows(path("rows/dbs"), &ids), 5);
        QCOMPARE(ids, QList<qint64>({4, 5, 6, 7, 8}));
        // The dropped rows took their pictures along.
        const QString day = QDate::currentDate().toString("yyyy-MM-dd");
        QCOMPARE(QDir(path("rows/pic/") + day).entryList(QDir::Files).size(), 5);
        // The database is in WAL mode.
        QVERIFY(QFile::exists(
            QString::fromStdString(LumoSEDatabaseFile(path("rows/dbs").toUtf8().constData())) + "-wal"));
        // A restart with a smaller limit applies it at once; nothing else is lost.
        QCOMPARE(LumoSEStop(port), 0);
        // Restarting on the same subfolder with a limit of 3 trims to ids 6, 7 and 8 before any
        // new event arrives.
        QVERIFY(start(port, "rows", 4, 30, 3));
        ids.clear();
        QCOMPARE(eventRows(path("rows/dbs"), &ids), 3);
        QCOMPARE(ids, QList<qint64>({6, 7, 8}));
    }

    // The table is trimmed in batches of a hundredth of the limit: it never holds more than the
    // limit and the batch, a trim leaves the newest `limit` rows, and the pictures of the removed
    // rows go with them. The count is kept across a restart.
    void rowLimitHoldsInBatches_data() {
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("events");
        // With a limit of 7, 7/100 is 0, so the batch is 0 and the table must hold exactly the
        // newest 7.
        QTest::newRow("small limit, kept exactly") << 7 << 20;
        QTest::newRow("batch of 3 over 300") << 300 << 330;
    }
    void rowLimitHoldsInBatches() {
        QFETCH(int, limit);
        QFETCH(int, events);
        // Integer division: a limit of 300 gives a batch of 3, and 7 gives 0.
        const int batch = limit / 100;
        const quint16 port = freePort();
        const QString sub = QString("batch-%1").arg(limit);
        QVERIFY(start(port, sub, 4, 30, uint32_t(limit)));
        const QString day = QDate::currentDate().toString("yyyy-MM-dd");
        int sent = 0;
        // Two rounds with a stop and a restart between them check that ids and the trimming go on
        // across the restart.
        for (int round = 0; round < 2; ++round) {
            Device cam(port);
            QVERIFY(cam.waitConnected());
            QCOMPARE(cam.reg("cam").value("msg").toString(), QString("registered"));
            // Every third event, where sent % 3 is 0, carries no picture. Ids start at 1, so an
            // event's id is sent + 1.
            for (int i = 0; i < events / 2; ++i, ++sent)
                QCOMPARE(cam.event(QString::number(sent), sent % 3 ? fakeJpeg() : QByteArray())
                             .value("msg")
                             .toString(),
                         QString("stored"));
            QList<qint64> ids;
            const int rows = eventRows(path(sub + "/dbs"), &ids);
            // E.g. a limit of 300: after round one, sent is 165, so there are 165 rows. After
            // round two, sent is 330, so there are between 300 and 303 rows.
            QVERIFY2(rows >= std::min(sent, limit) && rows <= limit + batch,
                     qPrintable(QString::number(rows)));
            // The newest id equals sent, because ids run from 1 with no gaps.
            QCOMPARE(ids.last(), qint64(sent));
            // The ids left form one unbroken run that ends at the newest.
            QCOMPARE(ids.first(), qint64(sent - rows + 1));
            int withPicture = 0;
            // id - 1 is the sent value of that event, so a nonzero remainder marks a row that has
            // a picture.
            for (qint64 id : ids) withPicture += (id - 1) % 3 ? 1 : 0;
            QCOMPARE(QDir(path(sub + "/pic/") + day).entryList({"*.jpg"}, QDir::Files).size(), withPicture);
            if (round == 0) {
                // The socket is closed first, and then the engine is stopped and started again on
                // the same folders.
                cam.socket().close();
                QCOMPARE(LumoSEStop(port), 0);
                QVERIFY(start(port, sub, 4, 30, uint32_t(limit)));
            }
        }
    }

    // A full picture disk: the picture is refused as such, no row points to it, and no empty or
    // partial picture is left; events without a picture are still stored (the database is
    // elsewhere).
    void picturesOnAFullDisk_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("dayExists");
        QTest::newRow("5 KB") << 5 * 1024 << true;
        QTest::newRow("15 KB") << 15 * 1024 << true;
        QTest::newRow("first picture of the day") << 5 * 1024 << false;
    }
    void picturesOnAFullDisk() {
        QFETCH(int, size);
        QFETCH(bool, dayExists);
        vt::SmallTmpfs disk;
        QString why;
        // A 1 MiB disk is mounted for the pictures. If the mount fails, the reason is passed to
        // VT_REQUIRE.
        VT_REQUIRE(disk.Mount(1024 * 1024, &why), why);
        const quint16 port = freePort();
        const QString dbs = path(QString("full-%1-%2/dbs").arg(size).arg(dayExists));
        // Only the pictures go on the small disk. The database stays under m_dir, so rows can
        // still be written when the disk is full.
        QVERIFY(LumoSEStart(port, 4, 30, 1000, disk.path().toUtf8().constData(), dbs.toUtf8().constData()));
        Device cam(port);
        QVERIFY(cam.waitConnected());
        QCOMPARE(cam.reg("cam").value("msg").toString(), QString("registered"));
        int stored = 0;
        // When set, a 2048-byte picture is stored first, so today's folder already exists before
        // the disk fills.
        if (dayExists) {
            QCOMPARE(cam.event("fits", fakeJpeg(2048)).value("msg").toString(), QString("stored"));
            ++stored;
        }
        QVERIFY(disk.Fill());
        // After Fill, a picture of either size must be refused, with a reason naming the full
        // disk.
        const QJsonObject r = cam.event("too big", fakeJpeg(size));
        QVERIFY2(isRefused(r) && r.value("reason").toString().contains("the disk is full"),
                 QJsonDocument(r).toJson().constData());
        QCOMPARE(cam.event("no picture").value("msg").toString(), QString("stored"));
        ++stored;
        // Every row's picture is there and whole; nothing else is left behind.
        int rows = 0;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "full");
            db.setDatabaseName(QString::fromStdString(LumoSEDatabaseFile(dbs.toUtf8().constData())));
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.exec("SELECT picture FROM events"));
            while (q.next()) {
                ++rows;
                const QString pic = q.value(0).toString();
                // The one picture that fits is 2048 bytes, so any other size would mean a row
                // points at a partial file.
                if (!pic.isEmpty()) QCOMPARE(QFileInfo(disk.filePath(pic)).size(), qint64(2048));
            }
        }
        QSqlDatabase::removeDatabase("full");
        QCOMPARE(rows, stored);
        QDirIterator it(disk.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        QStringList files;
        while (it.hasNext()) files << QFileInfo(it.next()).fileName();
        // The filler file and the engine's day marker are expected. Only other files count.
        files.removeAll(".filler");
        files.removeAll(".lumosevent-day");
        // Only the stored "fits" picture may remain, and none when the day folder did not exist.
        QCOMPARE(files.size(), dayExists ? 1 : 0);
        QCOMPARE(LumoSEStop(port), 0);
    }

    // Only the day folders the engine made (they bear its mark) are purged, and of them only its
    // own pictures: a date-named folder of someone else's survives, and so does a file of
    // someone else's in the engine's folder.
    void oldPictureDaysAreRemoved() {
        const QString pic = path("days/pic");
        const QDate today = QDate::currentDate();
        // Four days back lies beyond the 3-day limit given at start, so this folder is due for
        // removal.
        const QString ownOld = today.addDays(-4).toString("yyyy-MM-dd");
        // These folders get the marker and one engine-named picture each. 2000-01-03 also gets a
        // foreign file below.
        const QStringList own = {ownOld, "2000-01-01", today.toString("yyyy-MM-dd"),
                                 today.addDays(-3).toString("yyyy-MM-dd"), "2000-01-03"};
        // These get no marker. They include a name that is not a date and an impossible date, both
        // of which must be left alone.
        const QStringList foreign = {"2000-01-02", "notes", "2000-13-40", "2000-01-04"};
        // Makes the parent folders first, so a file can be put at any depth.
        auto put = [&](const QString& file) {
            QVERIFY(QDir().mkpath(QFileInfo(pic + "/" + file).path()));
            QFile f(pic + "/" + file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("x");
        };
        for (const QString& d : own) {
            put(d + "/" + kDayMarker);
            put(d + "/093000123-1.jpg");
        }
        for (const QString& d : foreign) put(d + "/a.jpg");
        put("2000-01-03/notes.txt");
        put("2000-01-04/093000123-1.jpg");  // named like the engine's, but not in a folder it made

        // Starting with 3 picture days runs the purge. The port is not kept, so this engine is
        // ended by LumoSEInvalidate below.
        QVERIFY(start(freePort(), "days", 4, 3));
        QVERIFY(!QDir(pic + "/" + ownOld).exists());
        QVERIFY(!QDir(pic + "/2000-01-01").exists());
        // Today and three days back both fall within the 3-day limit and keep their pictures.
        for (const QString& d : {today.toString("yyyy-MM-dd"), today.addDays(-3).toString("yyyy-MM-dd")})
            QVERIFY2(QFile::exists(pic + "/" + d + "/093000123-1.jpg"), qPrintable(d));
        for (const QString& d : foreign) QVERIFY2(QFile::exists(pic + "/" + d + "/a.jpg"), qPrintable(d));
        QVERIFY(QFile::exists(pic + "/2000-01-04/093000123-1.jpg"));
        QVERIFY(QFile::exists(pic + "/2000-01-03/notes.txt"));
        // The engine's picture is removed from 2000-01-03, while the foreign file there keeps the
        // folder.
        QVERIFY(!QFile::exists(pic + "/2000-01-03/093000123-1.jpg"));

        // The folder the engine makes for today's pictures bears its mark.
        LumoSEInvalidate();
        const quint16 port = freePort();
        QVERIFY(start(port, "days2"));
        Device cam(port);
        QVERIFY(cam.waitConnected());
        QCOMPARE(cam.reg("cam").value("msg").toString(), QString("registered"));
        QCOMPARE(cam.event("x", fakeJpeg()).value("msg").toString(), QString("stored"));
        QVERIFY(QFile::exists(path("days2/pic/") + today.toString("yyyy-MM-dd") + "/" + kDayMarker));
    }

    // Rows and pictures agree: the day purge leaves no row pointing to a picture it removed, and
    // a row whose picture went missing while the engine was down has none after the next start.
    void rowsAndPicturesAgree() {
        const QString dbs = path("agree/dbs"), pic = path("agree/pic");
        quint16 port = freePort();
        // The limit of 3 picture days decides which moved folder the next start purges.
        QVERIFY(start(port, "agree", 4, 3));
        {
            Device cam(port);
            QVERIFY(cam.waitConnected());
            QCOMPARE(cam.reg("cam").value("msg").toString(), QString("registered"));
            for (int i = 0; i < 4; ++i)
                QCOMPARE(cam.event(QString::number(i), fakeJpeg()).value("msg").toString(), QString("stored"));
        }
        QCOMPARE(LumoSEStop(port), 0);
        // Read only after the stop, so the engine no longer has the database open.
        QMap<qint64, QString> rows = pictureRows(dbs);
        QCOMPARE(rows.size(), 4);
        // Rows 1 and 2 become a day older than the limit; row 3's picture is removed by hand.
        const QString today = QDate::currentDate().toString("yyyy-MM-dd");
        const QString old = QDate::currentDate().addDays(-10).toString("yyyy-MM-dd");
        QVERIFY(QDir().mkpath(pic + "/" + old));
        // Copying today's marker makes the old folder count as one the engine made.
        QVERIFY(QFile::copy(pic + "/" + today + "/" + kDayMarker, pic + "/" + old + "/" + kDayMarker));
        for (qint64 id : {1, 2}) {
            // The pictures of rows 1 and 2 are moved into the old folder, and their rows are
            // updated to the new relative path.
            const QString moved = old + "/" + QFileInfo(rows[id]).fileName();
            QVERIFY(QFile::rename(pic + "/" + rows[id], pic + "/" + moved));
            // Called only for its update. The rows it returns are not used.
            pictureRows(dbs, {QString("UPDATE events SET picture = '%1' WHERE id = %2").arg(moved).arg(id)});
        }
        QVERIFY(QFile::remove(pic + "/" + rows[3]));

        port = freePort();
        QVERIFY(start(port, "agree", 4, 3));
        // Starting and stopping at once shows that both the purge and the missing-picture check
        // happen at start.
        QCOMPARE(LumoSEStop(port), 0);
        QVERIFY(!QDir(pic + "/" + old).exists());
        rows = pictureRows(dbs);
        QCOMPARE(rows.size(), 4);
        QCOMPARE(rows[1], QString());
        QCOMPARE(rows[2], QString());
        QCOMPARE(rows[3], QString());
        // Row 4's picture was neither moved nor removed, so it is untouched.
        QVERIFY(QFile::exists(pic + "/" + rows[4]));
    }

    void badMessagesAreRefused_data() {
        // The third column, closes, tells whether the socket must be closed after the reply or
        // stay open.
        QTest::addColumn<QByteArray>("first");  // sent before (a register), or empty
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<bool>("closes");
        // With this register sent first, the bad message arrives on a registered socket, and the
        // bad device gets a row of its own.
        const QByteArray reg = R"({"msg":"register","name":"bad","type":0})";
        // A connection whose first message is not a register is closed, saying why.
        QTest::newRow("malformed json first") << QByteArray() << QByteArray(R"({"msg":"register",)") << true;
        QTest::newRow("json array first") << QByteArray() << QByteArray("[1,2]") << true;
        QTest::newRow("unknown kind first") << QByteArray() << QByteArray(R"({"msg":"hello"})") << true;
        QTest::newRow("no kind first") << QByteArray() << QByteArray(R"({"name":"x"})") << true;
        QTest::newRow("event before register")
            << QByteArray() << QByteArray(R"({"msg":"event","text":"x"})") << true;
        QTest::newRow("malformed json") << reg << QByteArray(R"({"msg":"register",)") << false;
        QTest::newRow("unknown kind") << reg << QByteArray(R"({"msg":"hello"})") << false;
        QTest::newRow("name with control characters")
            << QByteArray() << QByteArray("{\"msg\":\"register\",\"name\":\"a\\u0007b\",\"type\":0}")
            << false;
        // 10000 bytes of name on its own are refused, and the socket stays open.
        QTest::newRow("name of 10000 bytes")
            << QByteArray()
            << QByteArray(R"({"msg":"register","type":0,"name":")") + QByteArray(10000, 'n') + "\"}" << false;
        QTest::newRow("empty name") << QByteArray() << QByteArray(R"({"msg":"register","name":"","type":0})")
                                    << false;
        QTest::newRow("type as text")
            << QByteArray() << QByteArray(R"({"msg":"register","name":"t","type":"ipc"})") << false;
        QTest::newRow("negative type")
            << QByteArray() << QByteArray(R"({"msg":"register","name":"t","type":-1})") << false;
        QTest::newRow("unknown type") << QByteArray() << QByteArray(R"({"msg":"register","name":"t","type":999})")
                                      << false;
        QTest::newRow("name with a lone surrogate")
            << QByteArray() << QByteArray(R"({"msg":"register","name":"a\ud800b","type":0})") << false;
        QTest::newRow("picture not a jpeg") << reg
                                            << QByteArray(R"({"msg":"event","text":"x","picture":")") +
                                                   QByteArray("GIF89a...").toBase64() + "\"}"
                                            << false;
        QTest::newRow("picture not base64")
            << reg << QByteArray(R"({"msg":"event","text":"x","picture":"@@@@"})") << false;
        QTest::newRow("bad time") << reg << QByteArray(R"({"msg":"event","time":"yesterday","text":"x"})")
                                  << false;
        QTest::newRow("time as a number")
            << reg << QByteArray(R"({"msg":"event","time":5,"text":"x"})") << false;
        QTest::newRow("kind as an object")
            << reg << QByteArray(R"({"msg":"event","kind":{},"text":"x"})") << false;
        QTest::newRow("text as an array") << reg << QByteArray(R"({"msg":"event","text":["x"]})") << false;
        QTest::newRow("password as a number")
            << QByteArray() << QByteArray(R"({"msg":"register","name":"p","type":0,"password":1})") << false;
        QTest::newRow("second name on one socket")
            << reg << QByteArray(R"({"msg":"register","name":"other","type":0})") << false;
        // Over 1 MiB, the socket is closed even after a register.
        QTest::newRow("over 1 MiB") << reg
                                    << QByteArray(R"({"msg":"event","text":")") +
                                           QByteArray(1100 * 1024, 'z') + "\"}"
                                    << true;
    }
    // Each row starts its own engine. A good device registers and stores an event, then the bad
    // message goes to another socket. Afterward the good device must still store events, and no
    // earlier row may be lost.
    void badMessagesAreRefused() {
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, message);
        QFETCH(bool, closes);
        const quint16 port = vt::ReservePort();
        // The data tag names the subfolder, with spaces replaced, so each row gets its own
        // database.
        const QString sub = QString("bad-%1").arg(QTest::currentDataTag()).replace(' ', '_');
        void* h = start(port, sub, 8, 30, 1000);
        QVERIFY(h);
        Device good(port), bad(port);
        QVERIFY(good.waitConnected() && bad.waitConnected());
        QCOMPARE(good.reg("good").value("msg").toString(), QString("registered"));
        QCOMPARE(good.event("before", fakeJpeg()).value("msg").toString(), QString("stored"));
        if (!first.isEmpty()) QCOMPARE(bad.send(first).value("msg").toString(), QString("registered"));

        const QJsonObject reply = bad.send(message);
        if (closes) {
            // The reason is checked only for messages under 1024 bytes. Among the closing rows,
            // only the one over 1 MiB is larger, and its reply is not checked.
            if (message.size() < 1024)
                QVERIFY2(isRefused(reply) && reply.value("reason").toString().contains("first message must be a register"),
                         QJsonDocument(reply).toJson().constData());
            QVERIFY(bad.waitClosed());
        } else {
            QVERIFY2(isRefused(reply), QJsonDocument(reply).toJson().constData());
            // A refused message on an open socket leaves it connected for the next message.
            QCOMPARE(bad.socket().state(), QAbstractSocket::ConnectedState);
        }
        // Nothing stored is lost and the good device goes on.
        QCOMPARE(good.event("after").value("msg").toString(), QString("stored"));
        // The good device's "before" and "after" events. The bad message added none.
        QCOMPARE(eventRows(path(sub + "/dbs")), 2);
        QVERIFY(row(table(h), "good")->online);
        // The bad socket has a row only if its register was sent first.
        QCOMPARE(int(table(h).size()), first.isEmpty() ? 1 : 2);
    }

    void binaryMessageIsRefused() {
        const quint16 port = vt::ReservePort();
        QVERIFY(start(port, "binary"));
        Device bad(port);
        QVERIFY(bad.waitConnected());
        QSignalSpy replies(&bad.socket(), &QWebSocket::textMessageReceived);
        // Two raw bytes are sent as a binary frame, which the engine does not take as a message.
        bad.socket().sendBinaryMessage(QByteArray("\x00\x01", 2));
        QTRY_COMPARE(replies.size(), 1);
        // The refusal comes back as a text message holding JSON.
        QVERIFY(isRefused(QJsonDocument::fromJson(replies.first().first().toString().toUtf8()).object()));
        // The first message was no register: closed.
        QVERIFY(bad.waitClosed());
    }

    // Two engines run at once. A detach made while a callback is running must wait for it to
    // finish, and Invalidate must stop both engines, refuse their handles and free both ports.
    void detachWaitsAndInvalidateFreesPorts() {
        const quint16 p1 = vt::ReservePort(), p2 = vt::ReservePort();
        void* h1 = start(p1, "inv1");
        void* h2 = start(p2, "inv2");
        QVERIFY(h1 && h2 && h1 != h2);
        // A detach while the engine is inside the callback returns only once the call is over,
        // so the callback may be deleted right after.
        struct Slow : CLumoObject {
            std::atomic<int> state{0};  // 1 inside the call, 2 done
            // Marks entry, stays in the call for 300 ms, then marks the end. This gives the detach
            // a window to overlap the call.
            static int Handler(CLumoObject* owner, int, void*, void*, void*) {
                auto* self = static_cast<Slow*>(owner);
                self->state = 1;
                QThread::msleep(300);
                self->state = 2;
                return 0;
            }
        } slow;
        // Made on the heap, so it can be deleted right after the detach.
        auto* cb = new ILumoCallback(&slow, &Slow::Handler);
        QCOMPARE(LumoSAttachEventServer(h1, cb, &ILumoCallback::OnSignal), 0);
        Device d(p1);
        QVERIFY(d.waitConnected());
        d.socket().sendTextMessage(QStringLiteral(R"({"msg":"register","name":"slow","type":0})"));
        // Waits until the engine's thread is inside the callback before detaching.
        QTRY_COMPARE(slow.state.load(), 1);
        QCOMPARE(LumoSDetachEventServer(h1, cb, &ILumoCallback::OnSignal), 0);
        // The detach returned only after the call ended, so deleting the callback next is in
        // order.
        QCOMPARE(slow.state.load(), 2);
        delete cb;
        QCOMPARE(LumoSEInvalidate(), 0);
        // Invalidate also ended the second engine, whose handle is now refused.
        QCOMPARE(LumoSGetDeviceTable(h2, nullptr), int(LUMO_ERR_PARAM));
        QTcpServer a, b;
        QVERIFY(a.listen(QHostAddress::AnyIPv4, p1));
        QVERIFY(b.listen(QHostAddress::AnyIPv4, p2));
    }

    void securityFileImport() {
        const QString good = path("sec-good.xml"), bad = path("sec-bad.xml");
        QFile g(good), b(bad);
        QVERIFY(g.open(QIODevice::WriteOnly) && b.open(QIODevice::WriteOnly));
        // The good file's root is SecurityFile. The bad file is well-formed XML with another root,
        // so it must be refused as a format error, not as a missing file.
        g.write("<SecurityFile><Client name=\"a\"/></SecurityFile>");
        b.write("<Other/>");
        g.close();
        b.close();
        QCOMPARE(LumoSEImportSecurityFile(path("missing.xml").toUtf8().constData()), int(LUMO_ERR_NOTFOUND));
        QCOMPARE(LumoSEImportSecurityFile(bad.toUtf8().constData()), int(LUMO_ERR_FORMAT));
        QCOMPARE(LumoSEImportSecurityFile(nullptr), int(LUMO_ERR_PARAM));
        QCOMPARE(LumoSEImportSecurityFile(good.toUtf8().constData()), 0);
        const QString stored = QString::fromUtf8(LumoSEGetWorkPath()) + "/security.xml";
        QVERIFY(QFile::exists(stored));
        // The stored copy grants no read access to group or others.
        QCOMPARE(QFile::permissions(stored) & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());
        // Removed so the file does not stay in the work path after the test.
        QFile::remove(stored);
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestLumoSEvent)
#include "tst_lumosevent.moc"

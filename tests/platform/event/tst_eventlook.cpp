// The event engine's looks over its pictures (at start and while it runs) on a damaged database:
// a read of the rows that fails part way ends the look, which then removes no picture and clears
// no row, and says so; once the database is sound again the next look removes only the pictures
// no row names.
//
// The damage is real: the records of one page of the events table, in the middle of the rows
// (past the first chunk a running look reads), are made unreadable in the file while no engine
// has it open. SQLite then fails the read when it reaches them ("database disk image is
// malformed"), as it does on a disk that lost a page.
#include <QtSql>
#include <QtTest>
#include <memory>

#include "VantelCore/VantelCore.h"
#include "eventdevice.h"
#include "enginesetup.h"
#include "eventengine.h"
#include "testsupport.h"

using eventtest::DatabaseFile;
using eventtest::EngineParamsIn;
using eventtest::EventRows;
using eventtest::fakeJpeg;
using eventtest::StartEngine;
using lumose::EngineParams;
using lumose::EventEngine;

namespace {

const char kDayMarker[] = ".lumosevent-day";
// Rows of the fixture, each with its picture; a running look reads them 1000 at a time.
const int kRows = 3000;
const int kOrphans = 3;  // old pictures no row names
const int kPictureBytes = 100;

// The lines of the test's log that hold `part`.
QStringList logLines(const QString& part) {
    QFile f(QString::fromStdString(VantelDBG_GetLogFile()));
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll()).split('\n').filter(part);
}

// Writes a picture an hour old (older than the grace an unnamed picture has).
bool writeOldPicture(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(fakeJpeg(kPictureBytes)) != kPictureBytes || !f.flush())
        return false;
    return f.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime);
}

quint32 be16(const QByteArray& b, qint64 at) {
    return (quint32(uchar(b[int(at)])) << 8) | uchar(b[int(at + 1)]);
}
quint32 be32(const QByteArray& b, qint64 at) {
    return (be16(b, at) << 16) | be16(b, at + 2);
}
// A SQLite varint at `at`; *len its bytes.
quint64 varint(const QByteArray& b, qint64 at, int* len) {
    quint64 v = 0;
    for (int i = 0; i < 9; ++i) {
        const uchar c = uchar(b[int(at + i)]);
        if (i == 8) {
            *len = 9;
            return (v << 8) | c;
        }
        v = (v << 7) | (c & 0x7f);
        if (!(c & 0x80)) {
            *len = i + 1;
            return v;
        }
    }
    return v;
}

// One page of a database file made unreadable, with what it held.
struct Damage {
    qint64 offset = -1;
    QByteArray saved;
    qint64 firstRow = 0;  // the first row of the page
};

// Makes the records of the leaf page of table `root` that holds `row` unreadable (each record's
// header says it is longer than the record), leaving the page's own header and the rows' ids,
// so that counting the rows and finding the highest id still work while reading them fails.
bool damageRowsPage(const QString& dbFile, quint32 root, qint64 row, Damage* damage, QString* why) {
    QFile f(dbFile);
    if (!f.open(QIODevice::ReadWrite)) {
        *why = f.errorString();
        return false;
    }
    QByteArray file = f.readAll();
    const qint64 pageSize = be16(file, 16) == 1 ? 65536 : be16(file, 16);
    quint32 page = root;
    for (int depth = 0; depth < 8; ++depth) {
        const qint64 base = qint64(page - 1) * pageSize;
        const qint64 header = base + (page == 1 ? 100 : 0);
        const uchar type = uchar(file[int(header)]);
        const quint32 cells = be16(file, header + 3);
        if (type == 0x05) {  // interior: the first child whose highest id is at least the row
            quint32 child = be32(file, header + 8);
            for (quint32 i = 0; i < cells; ++i) {
                const qint64 cell = base + be16(file, header + 12 + 2 * i);
                int len = 0;
                if (qint64(varint(file, cell + 4, &len)) >= row) {
                    child = be32(file, cell);
                    break;
                }
            }
            page = child;
            continue;
        }
        if (type != 0x0d) {
            *why = QStringLiteral("page %1 is no table page").arg(page);
            return false;
        }
        damage->offset = base;
        damage->saved = file.mid(int(base), int(pageSize));
        for (quint32 i = 0; i < cells; ++i) {
            const qint64 cell = base + be16(file, header + 8 + 2 * i);
            int sizeLen = 0, idLen = 0;
            const quint64 payload = varint(file, cell, &sizeLen);
            const qint64 id = qint64(varint(file, cell + sizeLen, &idLen));
            if (i == 0) damage->firstRow = id;
            if (payload >= 0x7f) {
                *why = QStringLiteral("row %1's record is longer than the fixture's").arg(id);
                return false;
            }
            file[int(cell + sizeLen + idLen)] = char(0x7f);  // a header longer than the record
        }
        if (!f.seek(base) || f.write(file.mid(int(base), int(pageSize))) != pageSize || !f.flush()) {
            *why = f.errorString();
            return false;
        }
        return true;
    }
    *why = QStringLiteral("no leaf page found");
    return false;
}

bool repair(const QString& dbFile, const Damage& damage) {
    QFile f(dbFile);
    return f.open(QIODevice::ReadWrite) && f.seek(damage.offset) &&
           f.write(damage.saved) == damage.saved.size() && f.flush();
}

// The engine's pictures on disk, relative to the pictures folder.
QSet<QString> picturesOnDisk(const QString& pic) {
    QSet<QString> out;
    QDirIterator it(pic, {"*.jpg"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) out.insert(QDir(pic).relativeFilePath(it.next()));
    return out;
}

// What differs between the pictures expected and those on disk; empty when none does.
QString pictureChanges(const QSet<QString>& expected, const QSet<QString>& found) {
    const QSet<QString> gone = QSet<QString>(expected).subtract(found);
    const QSet<QString> extra = QSet<QString>(found).subtract(expected);
    if (gone.isEmpty() && extra.isEmpty()) return QString();
    return QString("%1 pictures gone (%2), %3 left that should not be (%4)")
        .arg(gone.size())
        .arg(gone.isEmpty() ? QString() : *gone.begin())
        .arg(extra.size())
        .arg(extra.isEmpty() ? QString() : *extra.begin());
}

}  // namespace

class TestEventLook : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

    EngineParams params(const QString& sub) {
        EngineParams p = EngineParamsIn(m_dir.filePath(sub), 100000, 3);
        p.pictureLookMs = 100;
        return p;
    }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        VantelDBG_SetLogFile(m_dir.filePath("event.log").toStdString());
        VantelDBG_SetLevelMask(0xffffffff, 7);
    }

    // Rows each with its picture (and a few old pictures no row names); then a page of rows is
    // damaged, in the middle (past the first chunk a running look reads) or at the first row.
    // The start's look, the looks while the engine runs, and (when the table holds more rows
    // than the limit) the start's trim of the oldest rows all fail to read: each says so, and
    // not one picture goes, not even the unnamed ones, since the rows not read may name them.
    // The pictures' bytes are still counted: a picture past the limit they leave is refused.
    // Repaired, the next start removes the unnamed pictures only, and so does a look while it
    // runs.
    void failedReadRemovesNothing_data() {
        QTest::addColumn<qint64>("damagedRow");  // a row of the damaged page
        QTest::addColumn<quint32>("maxEventRows");
        QTest::newRow("mid-way: the looks") << qint64(1500) << quint32(100000);
        QTest::newRow("mid-way: the looks and the start's trim") << qint64(1500) << quint32(1000);
        QTest::newRow("at the first row: the looks") << qint64(1) << quint32(100000);
    }
    void failedReadRemovesNothing() {
        QFETCH(qint64, damagedRow);
        QFETCH(quint32, maxEventRows);
        EngineParams p = params(QString("damaged-%1-%2").arg(damagedRow).arg(maxEventRows));
        p.maxEventRows = maxEventRows;
        // Room for the pictures there are and not one more.
        p.maxPictureBytes = qint64(kRows + kOrphans) * kPictureBytes + kPictureBytes / 2;
        {
            EngineParams made = p;
            made.maxEventRows = 100000;
            QVERIFY(StartEngine(made));  // makes the database; closed again here
        }
        const QString day = QDate::currentDate().toString("yyyy-MM-dd");
        const QString folder = p.pathPic + "/" + day;
        QVERIFY(QDir().mkpath(folder));
        {
            QFile mark(folder + "/" + kDayMarker);
            QVERIFY(mark.open(QIODevice::WriteOnly));
        }
        QMap<qint64, QString> table;
        quint32 root = 0;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "fill");
            db.setDatabaseName(DatabaseFile(p));
            QVERIFY(db.open());
            QVERIFY(db.transaction());
            QSqlQuery q(db);
            QVERIFY(q.prepare("INSERT INTO events (id, received, device, picture) VALUES (?, ?, 'cam', ?)"));
            for (qint64 id = 1; id <= kRows; ++id) {
                const QString picture = day + QString("/%1-%2.jpg").arg(id, 9, 10, QChar('0')).arg(id);
                QVERIFY(writeOldPicture(p.pathPic + "/" + picture));
                q.addBindValue(id);
                q.addBindValue(QString("2026-01-02T03:04:05"));
                q.addBindValue(picture);
                QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
                table.insert(id, picture);
            }
            QVERIFY(db.commit());
            QVERIFY(q.exec("SELECT rootpage FROM sqlite_master WHERE name = 'events'") && q.next());
            root = q.value(0).toUInt();
        }
        QSqlDatabase::removeDatabase("fill");
        QSet<QString> orphans;
        for (int i = 0; i < kOrphans; ++i) {
            const QString orphan = day + QString("/%1-%2.jpg").arg(900000000 + i).arg(900000 + i);
            QVERIFY(writeOldPicture(p.pathPic + "/" + orphan));
            orphans << orphan;
        }
        // The last connection checkpointed the log into the file: the file is the database.
        QVERIFY(!QFileInfo::exists(DatabaseFile(p) + "-wal") || QFileInfo(DatabaseFile(p) + "-wal").size() == 0);
        const QSet<QString> all = picturesOnDisk(p.pathPic);
        QCOMPARE(all.size(), kRows + kOrphans);
        QVERIFY(all.contains(orphans));

        Damage damage;
        QString why;
        QVERIFY2(damageRowsPage(DatabaseFile(p), root, damagedRow, &damage, &why), qPrintable(why));
        // Mid-way: past the first chunk of a running look, and not the first row of the next one.
        QVERIFY2(
            damagedRow == 1 ? damage.firstRow == 1 : damage.firstRow > 1001 && damage.firstRow <= damagedRow,
            qPrintable(QString::number(damage.firstRow)));
        QVERIFY(EventRows(DatabaseFile(p)).isEmpty());  // the damage is there: the rows cannot be read whole

        const int startsBefore = logLines("pictures not checked at start, none removed").size();
        const int looksBefore = logLines("pictures not checked, none removed").size();
        const int trimsBefore = logLines("old events not removed: they could not be read").size();
        {
            auto engine = StartEngine(p);
            QVERIFY(engine);
            QVERIFY2(pictureChanges(all, picturesOnDisk(p.pathPic)).isEmpty(),
                     qPrintable(pictureChanges(all, picturesOnDisk(p.pathPic))));
            {
                eventtest::Device cam(p.port);
                QVERIFY(cam.waitConnected());
                QCOMPARE(cam.reg("cam").value("msg").toString(), QString("registered"));
                const QJsonObject r = cam.event("one too many", fakeJpeg(kPictureBytes));
                QVERIFY2(r.value("reason").toString().contains("the pictures hold their limit"),
                         QJsonDocument(r).toJson().constData());
            }
            QCOMPARE(logLines("pictures not checked at start, none removed").size(), startsBefore + 1);
            // Two looks at least: the one after a failed one starts over, and fails again (or,
            // were it to take the failed read as the end of the rows, removes pictures).
            vt::WaitUntil(
                [&] {
                    return logLines("pictures not checked, none removed").size() >= looksBefore + 2 ||
                           picturesOnDisk(p.pathPic) != all;
                },
                vt::Patience(20000));
            QVERIFY2(pictureChanges(all, picturesOnDisk(p.pathPic)).isEmpty(),
                     qPrintable(pictureChanges(all, picturesOnDisk(p.pathPic))));
            QVERIFY(logLines("pictures not checked, none removed").size() >= looksBefore + 2);
            // Each read up to the damaged page (mid-way: the first chunk whole, and part of the
            // next one).
            const QStringList looks = logLines("pictures not checked, none removed").mid(looksBefore);
            for (const QString& line : looks)
                QVERIFY2(line.contains(QString("could not be read past id %1 (").arg(damage.firstRow - 1)),
                         qPrintable(line));
        }
        // The start's trim of the oldest rows failed too, and said so once.
        QCOMPARE(logLines("old events not removed: they could not be read").size(),
                 trimsBefore + (maxEventRows < kRows ? 1 : 0));

        // Sound again: the start removes the unnamed pictures (and the trim the oldest rows with
        // theirs), and keeps every picture a row names.
        QVERIFY(repair(DatabaseFile(p), damage));
        QCOMPARE(EventRows(DatabaseFile(p)), table);
        auto engine = StartEngine(p);
        QVERIFY(engine);
        if (maxEventRows < kRows)
            for (qint64 id = 1; id <= kRows - qint64(maxEventRows); ++id) table.remove(id);
        QCOMPARE(EventRows(DatabaseFile(p)), table);
        const QList<QString> named = table.values();
        const QSet<QString> kept(named.begin(), named.end());
        QVERIFY2(pictureChanges(kept, picturesOnDisk(p.pathPic)).isEmpty(),
                 qPrintable(pictureChanges(kept, picturesOnDisk(p.pathPic))));
        // And a look while it runs removes a new unnamed picture alone.
        const QString orphan = day + "/999999999-999999.jpg";
        QVERIFY(writeOldPicture(p.pathPic + "/" + orphan));
        QVERIFY(
            vt::WaitUntil([&] { return !QFileInfo::exists(p.pathPic + "/" + orphan); }, vt::Patience(20000)));
        QCOMPARE(EventRows(DatabaseFile(p)), table);
        QVERIFY2(pictureChanges(kept, picturesOnDisk(p.pathPic)).isEmpty(),
                 qPrintable(pictureChanges(kept, picturesOnDisk(p.pathPic))));
    }
};

QTEST_GUILESS_MAIN(TestEventLook)
#include "tst_eventlook.moc"

// Whole-file saves: a save replaces the file with every byte or leaves the old one, on a full
// disk it names the full disk, and the mode asked for is the file's.
#include <QtTest>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include "LumoBase/LumoResult.h"
#include "LumoBase/atomicfile.h"
#include "testsupport.h"

namespace {
QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}
std::string Native(const QString& path) { return QFile::encodeName(path).toStdString(); }
// Names in the folder other than the given ones (a leftover temporary file shows here).
QStringList Others(const QString& folder, const QStringList& known) {
    QStringList out;
    for (const QString& n : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot))
        if (!known.contains(n)) out << n;
    return out;
}
}  // namespace

class TestAtomicFile : public QObject {
    Q_OBJECT
private slots:
    void savesWholeWithItsMode_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("mode");
        QTest::newRow("empty, owner only") << QByteArray() << 0600;
        QTest::newRow("small") << QByteArray("k=v\n") << 0644;
        QTest::newRow("a megabyte") << QByteArray(1 << 20, 'z') << 0640;
    }
    void savesWholeWithItsMode() {
        QFETCH(QByteArray, data);
        QFETCH(int, mode);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.ini"));
        QVERIFY(ReadAll(path) == "<missing>");
        for (int round = 0; round < 2; ++round) {  // made, then replaced
            const LumoSaveResult r = LumoSaveFileAtomic(Native(path), data.constData(), size_t(data.size()), mode_t(mode));
            QVERIFY2(r.ok(), r.message.c_str());
            QCOMPARE(ReadAll(path), data);
            struct stat st {};
            QCOMPARE(::stat(Native(path).c_str(), &st), 0);
            QCOMPARE(int(st.st_mode & 0777), mode);
        }
        QCOMPARE(Others(dir.path(), {QStringLiteral("a.ini")}), QStringList());
    }

    void failureKeepsTheOldFile() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("kept.xml"));
        QVERIFY(LumoSaveFileAtomic(Native(path), "old", 3).ok());
        // A writer that fails, and one that leaves an empty file, change nothing.
        LumoSaveResult r = LumoSaveFileAtomicVia(Native(path), [](const std::string&) { return false; });
        QCOMPARE(r.code, int(LUMO_ERR_WRITE));
        r = LumoSaveFileAtomicVia(Native(path), [](const std::string& temp) {
            QFile f(QFile::decodeName(temp.c_str()));
            return f.open(QIODevice::WriteOnly);
        });
        QCOMPARE(r.code, int(LUMO_ERR_WRITE));
        QCOMPARE(ReadAll(path), QByteArray("old"));
        // A folder that does not exist.
        r = LumoSaveFileAtomic(Native(dir.filePath(QStringLiteral("no/such/file"))), "x", 1);
        QCOMPARE(r.code, int(LUMO_ERR_WRITE));
        QVERIFY(r.message.find("no/such/file") != std::string::npos);
        QCOMPARE(Others(dir.path(), {QStringLiteral("kept.xml")}), QStringList());
    }

    void fullDiskIsNamedAndLosesNothing_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("via");
        QTest::newRow("5 KB picture") << 5 * 1024 << false;
        QTest::newRow("15 KB picture") << 15 * 1024 << false;
        QTest::newRow("one byte") << 1 << false;
        QTest::newRow("a writer of its own") << 5 * 1024 << true;
    }
    void fullDiskIsNamedAndLosesNothing() {
        QFETCH(int, size);
        QFETCH(bool, via);
        vt::SmallTmpfs disk;
        QString why;
        VT_REQUIRE(disk.Mount(256 * 1024, &why), why);
        const QString path = disk.filePath(QStringLiteral("export.bin"));
        QVERIFY(LumoSaveFileAtomic(Native(path), "good", 4).ok());
        QVERIFY(disk.Fill());
        const QByteArray data(size, 'p');
        LumoSaveResult r;
        if (via) {
            r = LumoSaveFileAtomicVia(Native(path), [&](const std::string& temp) {
                QFile f(QFile::decodeName(temp.c_str()));
                // Like a library that does not check its writes: the result says nothing.
                if (f.open(QIODevice::WriteOnly)) f.write(data);
                return true;
            });
        } else {
            r = LumoSaveFileAtomic(Native(path), data.constData(), size_t(data.size()));
        }
        QCOMPARE(r.code, int(LUMO_ERR_DISKFULL));
        QVERIFY2(r.message.find("disk is full") != std::string::npos, r.message.c_str());
        QCOMPARE(ReadAll(path), QByteArray("good"));
        QCOMPARE(Others(disk.path(), {QStringLiteral("export.bin"), QStringLiteral(".filler")}), QStringList());
    }

    // What a kill during a save leaves goes at the next start; what a live save is writing, and
    // every file that is not such a leftover, stays.
    void leftoversOfGoneWritersGo() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // A process that has ended: its id names no process now.
        const pid_t child = ::fork();
        if (child == 0) ::_exit(0);
        QVERIFY(child > 0);
        QCOMPARE(::waitpid(child, nullptr, 0), child);
        const QString dead = QString::number(child), self = QString::number(::getpid());
        struct Planted {
            QString name;
            long age;   // seconds before now it was last written; -1: before this machine booted
            bool goes;
        };
        const QList<Planted> files = {
            {"PlayerConfig.xml.tmp-" + dead + "-3", 0, true},
            {"Playlist.xml.tmp-" + dead + "-12", 60, true},
            // pid 1 runs, but it started after this file was written: its id was reused.
            {"kestoconfig.ini.tmp-1-4", -1, true},
            // This process writes it now.
            {"PlayerConfig.xml.tmp-" + self + "-9", 0, false},
            // Not the save's temporary name.
            {"PlayerConfig.xml.tmp-" + dead, 0, false},
            {"PlayerConfig.xml.tmp-x" + dead + "-1", 0, false},
            {".tmp-" + dead + "-1", 0, false},
            {"notes.txt", 0, false},
        };
        for (const Planted& f : files) {
            QFile out(dir.filePath(f.name));
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write("partial");
            out.close();
            if (f.age != 0) {
                struct utimbuf t {};
                t.actime = t.modtime = f.age < 0 ? 1000 : ::time(nullptr) - f.age;
                QCOMPARE(::utime(QFile::encodeName(out.fileName()).constData(), &t), 0);
            }
        }
        // A link and a folder with a leftover's name are not files a save made.
        QVERIFY(QFile::link(dir.filePath("notes.txt"), dir.filePath("link.xml.tmp-" + dead + "-1")));
        QVERIFY(QDir(dir.path()).mkdir("folder.xml.tmp-" + dead + "-1"));

        std::vector<std::string> removed = LumoRemoveSaveLeftovers(Native(dir.path()));
        QStringList gone;
        for (const std::string& n : removed) gone << QString::fromStdString(n);
        gone.sort();
        QStringList expected;
        for (const Planted& f : files)
            if (f.goes) expected << f.name;
        expected.sort();
        QCOMPARE(gone, expected);
        for (const Planted& f : files) QCOMPARE(QFile::exists(dir.filePath(f.name)), !f.goes);
        QVERIFY(QFileInfo(dir.filePath("link.xml.tmp-" + dead + "-1")).isSymLink());
        QVERIFY(QFileInfo(dir.filePath("folder.xml.tmp-" + dead + "-1")).isDir());
        QVERIFY(QFile::exists(dir.filePath("notes.txt")));
    }

    // In a folder shared with other programs only the named files' leftovers are removed.
    void leftoversOnlyOfNamedFiles() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString ours = "KestoServer.desktop.tmp-999999999-1", theirs = "other.desktop.tmp-999999999-1";
        for (const QString& n : {ours, theirs}) {
            QFile f(dir.filePath(n));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        const std::vector<std::string> removed =
            LumoRemoveSaveLeftovers(Native(dir.path()), {std::string("KestoServer.desktop")});
        QCOMPARE(removed.size(), size_t(1));
        QVERIFY(!QFile::exists(dir.filePath(ours)));
        QVERIFY(QFile::exists(dir.filePath(theirs)));
        // A folder that is not there is no error.
        QVERIFY(LumoRemoveSaveLeftovers(Native(dir.filePath("missing"))).empty());
    }
};

QTEST_GUILESS_MAIN(TestAtomicFile)
#include "tst_atomicfile.moc"

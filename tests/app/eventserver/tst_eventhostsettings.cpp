// The EventHost group of PavoServer.ini: the event-row clamp, the checks before a save, the first
// load that stores the work path, the repair of broken values at start, and the write.
#include <QtTest>

#include "eventhostsettings.h"
#include "testsupport.h"

// Each test function works on its own settings file, named after it, inside a temporary folder
// that lives as long as the fixture; the rows of a data-driven function reuse one path.
class TestEventHostSettings : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // Set by init before every call, so it always names the current function's file.
    QString m_ini;

    // Replaces the whole file with text. A failed open records the failure and returns from this
    // helper only, so the calling test goes on and fails at its later checks.
    void writeIni(const QByteArray& text) {
        QFile f(m_ini);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    // A missing file and an empty one both give empty bytes here, so a comparison with an earlier
    // read cannot tell them apart.
    QByteArray iniBytes() {
        QFile f(m_ini);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private slots:
    void init() {
        // For example, limitsForStart gives "limitsForStart.ini". QtTest calls init before each
        // data row too, so the remove gives every row a fresh start.
        m_ini = m_dir.filePath(QStringLiteral("%1.ini").arg(QTest::currentTestFunction()));
        QFile::remove(m_ini);
    }

    // The clamp keeps the row count within 100000 to 2147483647. Anything below the bottom or
    // unreadable (empty, letters, negative) becomes the bottom. Anything past the top becomes the
    // top, even a number wider than 64 bits.
    void clampEventRows_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("clamped");
        QTest::newRow("below") << "99999"
                               << "100000";
        QTest::newRow("zero") << "0"
                              << "100000";
        QTest::newRow("negative") << "-5"
                                  << "100000";
        QTest::newRow("not a number") << "abc"
                                      << "100000";
        QTest::newRow("empty") << ""
                               << "100000";
        QTest::newRow("bottom") << "100000"
                                << "100000";
        QTest::newRow("top") << "2147483647"
                             << "2147483647";
        QTest::newRow("above 31 bits") << "3000000000"
                                       << "2147483647";
        QTest::newRow("above 32 bits") << "5000000000"
                                       << "2147483647";
        QTest::newRow("beyond 64 bits") << "99999999999999999999"
                                        << "2147483647";
    }
    // ClampEventRows takes and returns text, so the bottom and top rows also check that a value
    // already in range comes back as the same string.
    void clampEventRows() {
        QFETCH(QString, text);
        QFETCH(QString, clamped);
        QCOMPARE(EventHost::ClampEventRows(text), clamped);
    }

    // The devices the engine lists must fit under the count, read as an unsigned number of which
    // empty or other text is 0; past that, the numbers must be ones the engine takes (empty: its
    // default).
    void checkForSave_data() {
        QTest::addColumn<QString>("devices");
        QTest::addColumn<QString>("days");
        QTest::addColumn<int>("listed");  // devices the engine lists
        QTest::addColumn<QString>("problem");
        // CheckForSave reports a problem as a translation key, or as an empty string when the
        // settings may be saved.
        const QString fewer = QStringLiteral("K5344_MaxDevsLessthanConnect");
        const QString devRange = QStringLiteral("K7981_MaxDevNumRange");
        const QString dayRange = QStringLiteral("K7982_MaxPicDayRange");
        QTest::newRow("fine") << "256"
                              << "30" << 0 << "";
        QTest::newRow("empty means defaults") << ""
                                              << "" << 0 << "";
        QTest::newRow("16-bit top") << "65535"
                                    << "65535" << 0 << "";
        QTest::newRow("devices above 16 bits") << "65536"
                                               << "30" << 0 << devRange;
        QTest::newRow("devices 70000") << "70000"
                                       << "30" << 0 << devRange;
        QTest::newRow("devices negative") << "-1"
                                          << "30" << 0 << devRange;
        QTest::newRow("devices not a number") << "lots"
                                              << "30" << 0 << devRange;
        QTest::newRow("days negative") << "10"
                                       << "-3" << 0 << dayRange;
        QTest::newRow("days above 16 bits") << "10"
                                            << "65536" << 0 << dayRange;
        QTest::newRow("days not a number") << "10"
                                           << "x" << 0 << dayRange;
        // With devices listed, the count is checked against them first. So "lots" gives the range
        // key with nothing listed but the "fewer" key with 3 listed, because it reads as 0.
        QTest::newRow("as many as listed") << "3"
                                           << "30" << 3 << "";
        QTest::newRow("fewer than listed") << "2"
                                           << "30" << 3 << fewer;
        QTest::newRow("0 while listed") << "0"
                                        << "30" << 1 << fewer;
        QTest::newRow("empty while listed") << ""
                                            << "30" << 1 << fewer;
        QTest::newRow("spaces while listed") << "  "
                                             << "30" << 1 << fewer;
        QTest::newRow("not a number while listed") << "lots"
                                                   << "30" << 3 << fewer;
        QTest::newRow("negative while listed") << "-5"
                                               << "30" << 3 << fewer;
        // 4294967296 is 2^32: too wide for an unsigned 32-bit number, so it reads as 0, and 0 is
        // fewer than 3.
        QTest::newRow("wider than 32 bits while listed") << "4294967296"
                                                         << "30" << 3 << fewer;
        // 70000 covers the 3 listed devices, so only then does the range check run and give its
        // key.
        QTest::newRow("listed fit, count too large") << "70000"
                                                     << "30" << 3 << devRange;
    }
    // The rows value is kept valid so that only the devices and days decide the outcome.
    void checkForSave() {
        QFETCH(QString, devices);
        QFETCH(QString, days);
        QFETCH(int, listed);
        QFETCH(QString, problem);
        EventHostSettings s;
        s.maxDevNum = devices;
        s.maxPicDays = days;
        s.maxEventRows = QStringLiteral("100000");
        QCOMPARE(EventHost::CheckForSave(s, listed), problem);
    }

    // The first load stores the work path for both folders; stored folders stay, in UTF-8.
    void loadStoresTheWorkPath() {
        // init removed the file, so this is a first load. Both folders take the given work path,
        // the counts stay empty, and the file is written with the path as UTF-8 bytes.
        const EventHostSettings first = EventHost::Load(m_ini, QStringLiteral("/srv/事件"));
        QCOMPARE(first.pathDbs, QStringLiteral("/srv/事件"));
        QCOMPARE(first.pathPic, QStringLiteral("/srv/事件"));
        QVERIFY(first.maxDevNum.isEmpty());
        QVERIFY(iniBytes().contains(QStringLiteral("/srv/事件").toUtf8()));
        // Once the file holds folders, they win over the work path passed in, which is why
        // "/elsewhere" appears nowhere in the result.
        writeIni("[EventHost]\nPathDbs=/data/db\nPathPic=/data/pic\nMaxDevNum=7\n");
        const EventHostSettings second = EventHost::Load(m_ini, QStringLiteral("/elsewhere"));
        QCOMPARE(second.pathDbs, QStringLiteral("/data/db"));
        QCOMPARE(second.pathPic, QStringLiteral("/data/pic"));
        QCOMPARE(second.maxDevNum, QStringLiteral("7"));
    }

    void writeAndReadBack() {
        // Read must give back a struct equal to the one written, including the non-ASCII folder.
        EventHostSettings s{QStringLiteral("12"), QStringLiteral("200000"), QStringLiteral("9"),
                            QStringLiteral("/d/数据"), QStringLiteral("/p")};
        QVERIFY(EventHost::Write(m_ini, s));
        QCOMPARE(EventHost::Read(m_ini), s);
        // A file where its folder should be: the failure is reported.
        QFile blocker(m_dir.filePath(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        QVERIFY(!EventHost::Write(m_dir.filePath(QStringLiteral("blocker/PavoServer.ini")), s));
    }

    // On a full disk the save says it failed and the file keeps its old values (and the keys of
    // other groups) instead of ending up empty.
    void writeOnAFullDiskKeepsTheFile() {
        vt::SmallTmpfs disk;
        QString why;
        // The mount's failure reason is passed along in why.
        VT_REQUIRE(disk.Mount(256 * 1024, &why), why);
        const QString ini = disk.filePath(QStringLiteral("PavoServer.ini"));
        {
            QFile f(ini);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // A key outside the EventHost group, which the writes must carry along.
            f.write("[General]\nport=8432\n");
        }
        const EventHostSettings old{QStringLiteral("12"), QStringLiteral("200000"), QStringLiteral("9"),
                                    QStringLiteral("/d"), QStringLiteral("/p")};
        QVERIFY(EventHost::Write(ini, old));
        // The disk is filled only after the first write has succeeded, so the file starts out
        // holding the old values.
        QVERIFY(disk.Fill());
        const QByteArray before = [&] {
            QFile f(ini);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        EventHostSettings changed = old;
        changed.maxDevNum = QStringLiteral("13");
        // The changed value cannot be written. Afterwards the bytes must match those read after
        // the fill, so neither a truncated nor an emptied file passes.
        QVERIFY(!EventHost::Write(ini, changed));
        QFile f(ini);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), before);
        QCOMPARE(EventHost::Read(ini), old);
        QVERIFY(before.contains("port=8432"));
    }

    // A start reads the stored values as they stand and never writes the file: a value the
    // operator set outside the settings page's range still reaches the engine, and one the engine
    // cannot take gives its default for this run only, named for the notice. The pictures' bound
    // (MaxPicGB, whole GiB) is the file's only: a missing or empty key is the default as well.
    void limitsForStart_data() {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<int>("devices");
        QTest::addColumn<int>("days");
        QTest::addColumn<uint>("rows");
        QTest::addColumn<quint64>("pictureBytes");  // 0: the engine's default (32 GiB)
        QTest::addColumn<QStringList>("unusable");
        // 2^30 = 1073741824 bytes, so the "fine" row's MaxPicGB=100 gives 107374182400 bytes.
        const quint64 gib = quint64(1) << 30;
        QTest::newRow("fine")
            << QByteArray("MaxDevNum=12\nMaxPicDays=9\nMaxEventRows=200000\nMaxPicGB=100\n") << 12 << 9
            << 200000u << 100 * gib << QStringList();
        // With no keys at all, every limit is 0 (the engine's default) and nothing is named,
        // because a missing value is not an unusable one.
        QTest::newRow("missing: defaults") << QByteArray() << 0 << 0 << 0u << quint64(0) << QStringList();
        QTest::newRow("rows below the edit's range kept")
            << QByteArray("MaxEventRows=20000\n") << 0 << 0 << 20000u << quint64(0) << QStringList();
        QTest::newRow("rows above the edit's range kept")
            << QByteArray("MaxEventRows=4000000000\n") << 0 << 0 << 4000000000u << quint64(0)
            << QStringList();
        // 50000000000 is past 4294967295, the largest quint32, so the engine gets 0 and the key is
        // named; 4000000000 still fits and is passed unchanged.
        QTest::newRow("rows wider than 32 bits")
            << QByteArray("MaxEventRows=50000000000\n") << 0 << 0 << 0u << quint64(0)
            << QStringList{"MaxEventRows"};
        QTest::newRow("rows not a number")
            << QByteArray("MaxEventRows=many\n") << 0 << 0 << 0u << quint64(0) << QStringList{"MaxEventRows"};
        QTest::newRow("devices too many")
            << QByteArray("MaxDevNum=70000\n") << 0 << 0 << 0u << quint64(0) << QStringList{"MaxDevNum"};
        QTest::newRow("devices not a number")
            << QByteArray("MaxDevNum=lots\n") << 0 << 0 << 0u << quint64(0) << QStringList{"MaxDevNum"};
        QTest::newRow("days negative")
            << QByteArray("MaxPicDays=-2\n") << 0 << 0 << 0u << quint64(0) << QStringList{"MaxPicDays"};
        QTest::newRow("picture GiB: 1") << QByteArray("MaxPicGB=1\n") << 0 << 0 << 0u << gib << QStringList();
        // Spaces around the number are dropped. 1048576 GiB is 2^50 bytes (1 PiB), the largest
        // bound accepted; 1048577 is refused.
        QTest::newRow("picture GiB: the top, spaced")
            << QByteArray("MaxPicGB= 1048576 \n") << 0 << 0 << 0u << 1048576 * gib << QStringList();
        QTest::newRow("picture GiB empty")
            << QByteArray("MaxPicGB=\n") << 0 << 0 << 0u << quint64(0) << QStringList();
        QTest::newRow("picture GiB 0")
            << QByteArray("MaxPicGB=0\n") << 0 << 0 << 0u << quint64(0) << QStringList{"MaxPicGB"};
        QTest::newRow("picture GiB negative")
            << QByteArray("MaxPicGB=-32\n") << 0 << 0 << 0u << quint64(0) << QStringList{"MaxPicGB"};
        QTest::newRow("picture GiB not a number")
            << QByteArray("MaxPicGB=much\n") << 0 << 0 << 0u << quint64(0) << QStringList{"MaxPicGB"};
        // Only a whole number of GiB is accepted; a fraction counts as unusable and is not
        // rounded.
        QTest::newRow("picture GiB not whole")
            << QByteArray("MaxPicGB=1.5\n") << 0 << 0 << 0u << quint64(0) << QStringList{"MaxPicGB"};
        QTest::newRow("picture GiB above 1 PiB")
            << QByteArray("MaxPicGB=1048577\n") << 0 << 0 << 0u << quint64(0) << QStringList{"MaxPicGB"};
        QTest::newRow("picture GiB past 64 bits")
            << QByteArray("MaxPicGB=99999999999999999999\n") << 0 << 0 << 0u << quint64(0)
            << QStringList{"MaxPicGB"};
        // The file lists the keys as MaxDevNum, MaxPicDays, MaxPicGB, MaxEventRows, but they are
        // expected by key name. So named follows a fixed order, not the file's order.
        QTest::newRow("four at once")
            << QByteArray("MaxDevNum=x\nMaxPicDays=70000\nMaxPicGB=0\nMaxEventRows=-1\n") << 0 << 0 << 0u
            << quint64(0) << QStringList{"MaxDevNum", "MaxEventRows", "MaxPicDays", "MaxPicGB"};
    }
    void limitsForStart() {
        QFETCH(QByteArray, ini);
        QFETCH(int, devices);
        QFETCH(int, days);
        QFETCH(uint, rows);
        QFETCH(quint64, pictureBytes);
        QFETCH(QStringList, unusable);
        // Each row's ini text ends in a newline, so it joins cleanly between the group header and
        // the folder keys. The port key before the group checks that other keys survive too.
        writeIni("port=8432\n\n[EventHost]\n" + ini + "PathDbs=/db\nPathPic=/pic\n");
        const QByteArray before = iniBytes();
        // The modification time is kept as well as the bytes, so rewriting the same content would
        // also be caught.
        const QDateTime written = QFileInfo(m_ini).lastModified();
        QStringList named;
        const EventEngineLimits l = EventHost::LimitsForStart(m_ini, &named);
        QCOMPARE(int(l.maxDevNum), devices);
        QCOMPARE(int(l.maxPicDays), days);
        QCOMPARE(l.maxEventRows, quint32(rows));
        QCOMPARE(l.pathDbs, QStringLiteral("/db"));
        QCOMPARE(l.pathPic, QStringLiteral("/pic"));
        QCOMPARE(l.maxPictureBytes, pictureBytes);
        // The unusable keys come back through the pointer argument, separately from the returned
        // limits.
        QCOMPARE(named, unusable);
        QCOMPARE(iniBytes(), before);
        QCOMPARE(QFileInfo(m_ini).lastModified(), written);
        // The next start finds the same: nothing was mended behind the operator's back.
        QStringList again;
        // A second start reads the same unchanged file, so it must name the same keys again.
        EventHost::LimitsForStart(m_ini, &again);
        QCOMPARE(again, unusable);
    }
};

// Runs under a QCoreApplication: nothing here needs widgets.
QTEST_GUILESS_MAIN(TestEventHostSettings)
#include "tst_eventhostsettings.moc"

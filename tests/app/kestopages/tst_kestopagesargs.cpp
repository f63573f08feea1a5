// KestoPages' command line: what each line opens, and the lines it refuses with a reason.
#include <QProcess>
#include <QTcpServer>
#include <QtTest>
#include "testsupport.h"

#include "kestopagesargs.h"

// Registers the Mode enum with QMetaType so a test column can hold it and QFETCH can read it back
// by value.
Q_DECLARE_METATYPE(KestoPagesArgs::Mode)

class TestKestoPagesArgs : public QObject {
    Q_OBJECT
private slots:
    // Each row gives the arguments after the program name, the expected mode, recorder URL and
    // page, and a fragment the error must contain; an empty fragment means the line must parse
    // without error, and -1 is the page when none is chosen or the line is refused.
    void parse_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<KestoPagesArgs::Mode>("mode");
        QTest::addColumn<QString>("recorder");
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("error");
        QTest::newRow("settings") << QStringList{"--settings"} << KestoPagesArgs::Settings << "" << -1 << "";
        QTest::newRow("settings on the e-mail page, Chinese")
            << QStringList{"--settings", "--page", "6", "--language", "Chinese"} << KestoPagesArgs::Settings
            << "" << 6 << "";
        QTest::newRow("playback only")
            << QStringList{"--preview"} << KestoPagesArgs::Preview << "" << -1 << "";
        QTest::newRow("recorder") << QStringList{"--recorder", "http://admin:pw@10.0.0.5:9000"}
                                  << KestoPagesArgs::Recorder << "http://admin:pw@10.0.0.5:9000" << -1 << "";
        // A non-http scheme is accepted here, while the ftp row below is refused, so the parser
        // checks the scheme and does not merely test that the value looks like a URL.
        QTest::newRow("recorder by its record URL")
            << QStringList{"--recorder", "lumofs://10.0.0.5:8431/media"} << KestoPagesArgs::Recorder
            << "lumofs://10.0.0.5:8431/media" << -1 << "";
        QTest::newRow("recorder on its search page")
            << QStringList{"--recorder", "http://10.0.0.5", "--page", "3"} << KestoPagesArgs::Recorder
            << "http://10.0.0.5" << 3 << "";
        // The recorder page range is 0 to 3, narrower than the settings range of 0 to 6; a page
        // outside the range is refused, not clamped, and page stays -1.
        QTest::newRow("recorder page out of range")
            << QStringList{"--recorder", "http://10.0.0.5", "--page", "4"} << KestoPagesArgs::Invalid << ""
            << -1 << "0 to 3";
        QTest::newRow("recorder of another scheme") << QStringList{"--recorder", "ftp://10.0.0.5"}
                                                    << KestoPagesArgs::Invalid << "" << -1 << "recorder URL";
        QTest::newRow("help") << QStringList{"--help"} << KestoPagesArgs::Help << "" << -1 << "";
        // With only the program name there is nothing to open, and no default mode is chosen.
        QTest::newRow("nothing") << QStringList{} << KestoPagesArgs::Invalid << "" << -1 << "Nothing to open";
        // Settings and a recorder on one line are two pages, and only one may be opened.
        QTest::newRow("two pages") << QStringList{"--settings", "--recorder", "http://h:1"}
                                   << KestoPagesArgs::Invalid << "" << -1 << "only one";
        QTest::newRow("recorder without URL")
            << QStringList{"--recorder"} << KestoPagesArgs::Invalid << "" << -1 << "Missing value";
        QTest::newRow("recorder not a URL") << QStringList{"--recorder", "just-a-name"}
                                            << KestoPagesArgs::Invalid << "" << -1 << "recorder URL";
        QTest::newRow("page out of range")
            << QStringList{"--settings", "--page", "7"} << KestoPagesArgs::Invalid << "" << -1 << "0 to 6";
        // A page that is not a number gets the same range message as one that is out of range.
        QTest::newRow("page not a number")
            << QStringList{"--settings", "--page", "x"} << KestoPagesArgs::Invalid << "" << -1 << "0 to 6";
        // A preview takes no page; only the settings and recorder lines accept --page.
        QTest::newRow("page without settings") << QStringList{"--preview", "--page", "2"}
                                               << KestoPagesArgs::Invalid << "" << -1 << "with --settings";
        QTest::newRow("unknown option")
            << QStringList{"--format-disk"} << KestoPagesArgs::Invalid << "" << -1 << "Unknown option";
        // A plain argument after a valid option is refused, not ignored.
        QTest::newRow("stray argument") << QStringList{"--settings", "extra"} << KestoPagesArgs::Invalid << ""
                                        << -1 << "Unexpected argument";
    }
    void parse() {
        QFETCH(QStringList, args);
        QFETCH(KestoPagesArgs::Mode, mode);
        QFETCH(QString, recorder);
        QFETCH(int, page);
        QFETCH(QString, error);
        // The parser is given a whole command line with the program name first, as a program would
        // receive it.
        const KestoPagesArgs parsed = ParseKestoPagesArgs(QStringList{"KestoPages"} + args);
        QCOMPARE(parsed.mode, mode);
        QCOMPARE(parsed.recorder, recorder);
        QCOMPARE(parsed.page, page);
        // An empty fragment is contained in any string, so for the success rows this check alone
        // passes; the next line ensures that an empty error matches an empty fragment and a
        // non-empty one a non-empty fragment.
        QVERIFY2(parsed.error.contains(error, Qt::CaseInsensitive), qPrintable(parsed.error));
        QCOMPARE(parsed.error.isEmpty(), error.isEmpty());
        // The usage text is filled in for every result, whether parsing succeeded or failed.
        QVERIFY(parsed.usage.contains("--recorder <url>"));
    }

    // The program itself refuses a line it cannot read.
    void theProgramSaysWhatItCannotOpen_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("recorder of another scheme")
            << QStringList{"--recorder", "ftp://127.0.0.1:9000"} << 2 << "recorder URL";
        // With no page to open, the program prints its usage on stderr.
        QTest::newRow("bad line") << QStringList{"--page", "9"} << 2 << "Usage:";
    }
    void theProgramSaysWhatItCannotOpen() {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QString, message);
        QProcess p;
        p.start(QDir(qEnvironmentVariable("VANTEL_BIN_DIR")).filePath("KestoPages"), args);
        // Fails the row if the program never started or did not finish in time, before its exit
        // code is read.
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), code);
        QVERIFY2(QString::fromLocal8Bit(p.readAllStandardError()).contains(message), "no reason given");
    }

    // The record-server page opens bound to the recorder of the line; a recorder that nobody
    // answers for is told to the operator (not shown as an empty recorder), in the operator's
    // language and with the recorder's address.
    void recorderPageTellsAnUnreachableRecorder_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("words");  // %1: the address
        QTest::newRow("English") << "English" << "The recorder at %1 refused the connection.";
        QTest::newRow("Chinese") << "Chinese" << QString::fromUtf8("录像服务器 %1 拒绝了连接。");
    }
    void recorderPageTellsAnUnreachableRecorder() {
        QFETCH(QString, language);
        QFETCH(QString, words);
        // The UI log, configuration and logs all go into this directory, so the run keeps away
        // from the user's own settings.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const quint16 port = vt::ReservePort();  // nothing listens on it
        const QString log = dir.filePath("ui.log");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The offscreen platform lets the page open with no display attached.
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // The program writes what the operator is told to this log, and the test reads it from
        // there.
        env.insert("VANTEL_UI_LOG", log);
        env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
        env.insert("VANTEL_LOG_DIR", dir.filePath("logs"));
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QDir(qEnvironmentVariable("VANTEL_BIN_DIR")).filePath("KestoPages"),
                {"--recorder", QStringLiteral("http://127.0.0.1:%1").arg(port), "--language", language});
        QVERIFY(p.waitForStarted(10000));
        // Reopens the log on each call, so every poll sees text written since the last one; a log
        // that does not exist yet reads as empty.
        auto logText = [&log]() {
            QFile f(log);
            return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
        };
        // The expected words carry the address as host:port, with no scheme, filled into their %1.
        const bool told = QTest::qWaitFor(
            [&]() { return logText().contains(words.arg(QStringLiteral("127.0.0.1:%1").arg(port))); },
            vt::Patience(60000));  // a program's start on a machine loaded many times over
        // The state is read before the kill, and the kill comes before the checks, so a failing
        // check never leaves the program running.
        const bool running = p.state() == QProcess::Running;
        p.kill();
        p.waitForFinished(5000);
        QVERIFY2(told, qPrintable(logText()));
        QVERIFY(running);  // the page stays open for the operator
        QVERIFY2(logText().contains(QStringLiteral("127.0.0.1:%1").arg(port)), qPrintable(logText()));
    }
};

// The test process needs no GUI of its own; the page opens only in the child process.
QTEST_GUILESS_MAIN(TestKestoPagesArgs)
#include "tst_kestopagesargs.moc"

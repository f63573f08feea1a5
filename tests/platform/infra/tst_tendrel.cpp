// Watchdog registration records and the crash-report client.
#include <QtTest>
#include <csignal>
#include <sys/types.h>

#include "CrashReport/CrashReport.h"
#include "LumoBase/lumoprint.h"
#include "Tendrel/Tendrel.h"

namespace {
QStringList g_printed;  // what LumoPrintf wrote while a test listened (the test's thread only)
// The size is used instead of looking for a terminator, so only `size` bytes are kept as one
// entry.
void keepPrinted(const char* text, size_t size) { g_printed << QString::fromUtf8(text, int(size)); }
}  // namespace

class TestTendrel : public QObject {
    Q_OBJECT
    QTemporaryDir m_runtime;

    // Writes a shell script with a shebang line and sets the owner's execute bit so it can be
    // started as a program.
    static void writeScript(const QString& path, const QByteArray& body) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\n" + body);
        f.close();
        f.setPermissions(f.permissions() | QFile::ExeOwner);
    }

private slots:
    // Records for the whole run land in this temporary folder, and RecordPath is derived from this
    // variable.
    void initTestCase() { qputenv("XDG_RUNTIME_DIR", m_runtime.path().toLocal8Bit()); }

    void registrationRecord() {
        Tendrel t;
        const qint64 pid = QCoreApplication::applicationPid();
        // The record lives at $XDG_RUNTIME_DIR/vantel-watchdog/<pid>.reg.
        const QString record = m_runtime.path() + QStringLiteral("/vantel-watchdog/%1.reg").arg(pid);
        QCOMPARE(QString::fromStdString(Tendrel::RecordPath(pid)), record);
        // Init creates the watchdog folder and writes the record for this program path and pid.
        QVERIFY(t.Init("/opt/vantel/KestoServer", pid));
        QFile f(record);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray text = f.readAll();
        // Only the first lines are compared; the value after "started=" is not checked.
        QVERIFY(
            text.startsWith("path=/opt/vantel/KestoServer\npid=" + QByteArray::number(pid) + "\nstarted="));
        f.close();
        // TearDown deletes the record and returns true; a second call finds nothing and returns
        // false.
        QVERIFY(t.TearDown(pid));
        QVERIFY(!QFile::exists(record));
        QVERIFY(!t.TearDown(pid));  // nothing left to remove
    }

    // A folder planted in the record's place (here a link) is refused, and the log says so and
    // why; no record is written through it.
    void refusedFolderLogged() {
        QTemporaryDir runtime, elsewhere;
        // A symbolic link named vantel-watchdog points at another temporary folder, standing in
        // the place Init would use.
        QVERIFY(QFile::link(elsewhere.path(), runtime.path() + QStringLiteral("/vantel-watchdog")));
        // The variable is saved and restored afterwards so later tests still use the class's own
        // runtime folder.
        const QByteArray before = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
        g_printed.clear();
        // The sink is set only around Init, so g_printed holds exactly what Init printed.
        LumoSetPrintSink(&keepPrinted);
        Tendrel t;
        const bool registered = t.Init("/opt/vantel/KestoServer", QCoreApplication::applicationPid());
        LumoSetPrintSink(nullptr);
        qputenv("XDG_RUNTIME_DIR", before);
        QVERIFY(!registered);
        // The link target must stay empty: nothing was written through the link.
        QVERIFY(QDir(elsewhere.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
        // Exactly one line is printed, naming the refusal, the folder's path and the reason.
        QCOMPARE(g_printed.size(), 1);
        QVERIFY2(g_printed[0].contains(QStringLiteral("watchdog folder is refused")) &&
                     g_printed[0].contains(runtime.path() + QStringLiteral("/vantel-watchdog")) &&
                     g_printed[0].contains(QStringLiteral("symbolic link")),
                 qPrintable(g_printed.join('\n')));
    }

    void databaseCreatedWithUploadsOff() {
        QTemporaryDir dir;
        // Two levels below a fresh folder: Initialize has to create both missing folders and a
        // reports folder inside.
        const std::string path = (dir.path() + QStringLiteral("/vantelcrashrpt/r")).toStdString();
        auto db = crashreport::ReportDatabase::Initialize(path);
        QVERIFY(db);
        QVERIFY(QFileInfo(QString::fromStdString(path) + QStringLiteral("/reports")).isDir());
        // Starts at true so that reading false proves GetUploadsEnabled wrote the stored value.
        bool uploads = true;
        QVERIFY(db->GetSettings()->GetUploadsEnabled(&uploads));
        QVERIFY(!uploads);
        QVERIFY(db->GetSettings()->SetUploadsEnabled(true));
        // Reopening the same path reads the setting stored by the first handle.
        auto again = crashreport::ReportDatabase::Initialize(path);
        QVERIFY(again->GetSettings()->GetUploadsEnabled(&uploads));
        QVERIFY(uploads);  // kept across openings
    }

    void databaseInUnwritablePlace() {
        QTemporaryDir dir;
        // A plain file stands where a folder is needed, so "file/db" cannot be created and
        // Initialize returns nothing.
        QFile blocker(dir.path() + QStringLiteral("/file"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QVERIFY(!crashreport::ReportDatabase::Initialize(
            (dir.path() + QStringLiteral("/file/db")).toStdString()));
    }

    void handlerStart_data() {
        QTest::addColumn<QByteArray>("script");  // empty: no handler file at all
        QTest::addColumn<bool>("started");
        QTest::addColumn<bool>("ready");
        QTest::newRow("missing handler") << QByteArray() << false << false;
        // The script creates the file named by --ready-file=, then keeps running for 5 s: started
        // and ready.
        QTest::newRow("handler reports ready") << QByteArray(
                                                      "for a in \"$@\"; do case \"$a\" in --ready-file=*) "
                                                      "touch \"${a#--ready-file=}\";; esac; done\n"
                                                      "exec sleep 5\n")
                                               << true << true;
        // Starts but exits with status 3 at once, so it never becomes ready.
        QTest::newRow("handler ends at once") << QByteArray("exit 3\n") << true << false;
        // Keeps running but never creates the ready file.
        QTest::newRow("handler never ready") << QByteArray("exec sleep 5\n") << true << false;
    }
    void handlerStart() {
        QFETCH(QByteArray, script);
        QFETCH(bool, started);
        QFETCH(bool, ready);
        QTemporaryDir dir;
        // The handler file exists only when the row has a script.
        const QString handler = dir.path() + QStringLiteral("/bin/vantel_crash_handler_x64.exe");
        const std::string db = (dir.path() + QStringLiteral("/r")).toStdString();
        // The database must exist before the handler is started.
        QVERIFY(crashreport::ReportDatabase::Initialize(db));
        if (!script.isEmpty()) {
            QDir().mkpath(dir.path() + QStringLiteral("/bin"));
            writeScript(handler, script);
        }
        crashreport::ReportClient client;
        // A missing handler file makes StartHandler return false; any script that exists starts.
        QCOMPARE(client.StartHandler(handler.toStdString(), db, db, "", {}, {}, false, true, {}), started);
        QElapsedTimer clock;
        clock.start();
        // Only the sleeper that never reports ready gets 300 ms, so that row waits briefly; the
        // others get 3000 ms.
        QCOMPARE(
            client.WaitForHandlerStart(started && !ready && script.startsWith("exec sleep") ? 300 : 3000),
            ready);
        // Together with the timeouts above, this bounds how far WaitForHandlerStart may run past
        // its limit.
        QVERIFY(clock.elapsed() < 3500);
        // Kills a still running sleeper so it does not outlive the test; a pid of zero or less
        // means nothing is left to stop.
        if (client.HandlerPid() > 0) ::kill(static_cast<pid_t>(client.HandlerPid()), SIGKILL);
    }
};

QTEST_GUILESS_MAIN(TestTendrel)
#include "tst_tendrel.moc"

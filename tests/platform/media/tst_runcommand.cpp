// Running a program for a worker (the disk check's way): where the program is looked up, that it
// is ended with everything it started, that no process of it is left a zombie or signalled by a
// stale id, and that nothing of it outlives the process that ran it, however that one ends.
//
// The program is linked with --wrap=kill: every kill() of the code under test passes through
// __wrap_kill below, which counts the signals sent to a process group whose leader is no longer
// an unreaped child of this process (that id may belong to another group by then).
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include "testsupport.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "LumoBase/LumoResult.h"
#include "LumoCore/LumoCore.h"

namespace {
std::atomic<int> g_groupKills{0};       // any thread (and the monitor's copy, which is not looked at)
std::atomic<int> g_staleGroupKills{0};  // as above
}  // namespace

extern "C" int __real_kill(pid_t pid, int sig);
extern "C" int __wrap_kill(pid_t pid, int sig) {
    // Also called in a forked monitor and from its signal handler (with pid 0): safe there.
    if (pid < -1) {
        const int saved = errno;
        siginfo_t info;
        std::memset(&info, 0, sizeof info);
        if (::waitid(P_PID, static_cast<id_t>(-pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD)
            ++g_staleGroupKills;
        ++g_groupKills;
        errno = saved;
    }
    return __real_kill(pid, sig);
}

namespace {

// A program name no system folder holds.
const char kProgram[] = "lumo-check-stand-in";

void WriteFile(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
    f.write(data);
}

void WriteScript(const QString& path, const QByteArray& body) {
    WriteFile(path, "#!/bin/sh\n" + body);
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

QList<qint64> ReadPids(const QString& path) {
    QList<qint64> pids;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return pids;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (!line.trimmed().isEmpty()) pids << line.trimmed().toLongLong();
    return pids;
}

// A process that is gone, or dead and waiting for its parent only.
bool NotRunning(qint64 pid) {
    if (pid <= 0) return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return ::kill(pid_t(pid), 0) != 0;
    const QByteArray line = stat.readAll();
    const int close = line.lastIndexOf(')');
    return close > 0 && line.mid(close + 2, 1) == "Z";
}

// Neither running nor a zombie of this process: reaped (looked at without reaping it).
bool NoChildOfOurs(qint64 pid) {
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD;
}

// A checker that ignores the polite signals and starts a child and a grandchild that do too.
// $PIDS receives (when all are there) its own id, its parent's (the monitor's), the child's and
// the grandchild's. With $END set it exits then; else it waits for its children.
const QByteArray kStubborn =
    "trap '' TERM INT HUP\n"
    "sleep 300 &\n"
    "child=$!\n"
    "(trap '' TERM INT HUP; sleep 300 & echo $! > \"$PIDS.grand\"; wait) &\n"
    "while [ ! -s \"$PIDS.grand\" ]; do sleep 0.01; done\n"
    "printf '%s\\n%s\\n%s\\n%s\\n' $$ $PPID $child \"$(cat \"$PIDS.grand\")\" > \"$PIDS.part\"\n"
    "mv \"$PIDS.part\" \"$PIDS\"\n"
    "[ -n \"$END\" ] && exit 0\n"
    "wait\n";

bool WaitForFile(const QString& path, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!QFile::exists(path)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The helper mode: this program as a stand-in for the player, which runs a check on a worker
// thread and, once the check has started ($PIDS exists), ends as `how` says.
int RunAndEnd(const char* how, char** argv) {
    struct rlimit none = {0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    std::thread([argv] {
        LumoCommandResult run;
        LumoRunCommand(argv, 30000, 120000, &run);
    }).detach();
    if (!WaitForFile(qEnvironmentVariable("PIDS"), 30000)) return 2;
    if (std::strcmp(how, "exits") == 0) std::exit(0);
    if (std::strcmp(how, "crashes") == 0) {
        ::signal(SIGSEGV, SIG_DFL);
        ::raise(SIGSEGV);
    }
    ::raise(SIGKILL);
    return 3;
}

}  // namespace

class TestRunCommand : public QObject {
    Q_OBJECT

private slots:
    void onlyAbsoluteFoldersAreSearched_data();
    void onlyAbsoluteFoldersAreSearched();
    void endsWithAllItStarted_data();
    void endsWithAllItStarted();
    void nothingOutlivesTheCaller_data();
    void nothingOutlivesTheCaller();
    void killedChildrenAreReapedLater();
};

void TestRunCommand::onlyAbsoluteFoldersAreSearched_data() {
    QTest::addColumn<QByteArray>("path");  // "<unset>": no PATH; "<abs>": the folder outside the working one
    QTest::addColumn<QString>("ran");      // which stand-in ran, "" for none
    QTest::newRow("empty") << QByteArray() << "";
    QTest::newRow("unset") << QByteArray("<unset>") << "";
    QTest::newRow("empty elements") << QByteArray(":/nonexistent::") << "";
    QTest::newRow("dot") << QByteArray(".") << "";
    QTest::newRow("relative") << QByteArray("sub:sub/") << "";
    QTest::newRow("absolute after an empty one") << QByteArray(":<abs>") << "abs";
    QTest::newRow("absolute after relative ones") << QByteArray(".:sub:<abs>") << "abs";
}

// A program named without a folder is never taken from the working folder, whatever PATH says;
// one in an absolute folder of PATH runs, by its absolute path.
void TestRunCommand::onlyAbsoluteFoldersAreSearched() {
    QFETCH(QByteArray, path);
    QFETCH(QString, ran);
    QTemporaryDir dir;
    const QString work = dir.path() + "/work";
    const QString abs = dir.path() + "/abs";
    const QString said = dir.path() + "/ran";
    WriteScript(work + "/" + kProgram, "echo work > \"$RAN\"\n");
    WriteScript(work + "/sub/" + kProgram, "echo sub > \"$RAN\"\n");
    WriteScript(abs + "/" + kProgram, "echo abs:$0 > \"$RAN\"\n");
    qputenv("RAN", said.toUtf8());
    const QByteArray oldPath = qgetenv("PATH");
    const QString oldWork = QDir::currentPath();
    QVERIFY(QDir::setCurrent(work));
    if (path == "<unset>")
        qunsetenv("PATH");
    else
        qputenv("PATH", QByteArray(path).replace("<abs>", abs.toUtf8()));
    const char* const argv[] = {kProgram, nullptr};
    LumoCommandResult run;
    const int result = LumoRunCommand(argv, 30000, 30000, &run);
    qputenv("PATH", oldPath);
    QDir::setCurrent(oldWork);
    QFile file(said);
    const QString text = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll().trimmed()) : QString();
    if (ran.isEmpty()) {
        QCOMPARE(result, int(LUMO_ERR_NOTFOUND));
        QCOMPARE(text, QString());
    } else {
        QCOMPARE(result, 0);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(text, "abs:" + abs + "/" + kProgram);
    }
}

void TestRunCommand::endsWithAllItStarted_data() {
    QTest::addColumn<QString>("how");  // "ends", "outlasts" (the finish wait) or "stopped"
    QTest::addColumn<int>("result");
    QTest::newRow("ends, leaving its children") << "ends" << 0;
    QTest::newRow("outlasts its wait") << "outlasts" << int(LUMO_ERR_TIMEOUT);
    QTest::newRow("stopped") << "stopped" << int(LUMO_ERR_STATE);
}

// Whether it ends by itself, outlasts its wait or is stopped, a program that ignores the polite
// signals is ended with its child and grandchild; no process of it is left a zombie of this
// one, and its group is only signalled while its leader is not reaped.
void TestRunCommand::endsWithAllItStarted() {
    QFETCH(QString, how);
    QFETCH(int, result);
    QTemporaryDir dir;
    const QString program = dir.path() + "/checker";
    const QString pids = dir.path() + "/pids";
    WriteScript(program, kStubborn);
    qputenv("PIDS", pids.toUtf8());
    if (how == "ends")
        qputenv("END", "1");
    else
        qunsetenv("END");
    const QByteArray path = program.toUtf8();
    const char* const argv[] = {path.constData(), "-n", "/dev/none", nullptr};
    const int groupKills = g_groupKills;
    const int staleKills = g_staleGroupKills;
    std::atomic<bool> stop{false};
    std::thread stopper([&] {
        if (how == "stopped" && WaitForFile(pids, 30000)) stop = true;
    });
    LumoCommandResult run;
    const int code = LumoRunCommand(argv, 30000, how == "outlasts" ? 5000 : 60000, &run, &stop);
    stopper.join();
    qunsetenv("END");
    QCOMPARE(code, result);
    const QList<qint64> started = ReadPids(pids);
    QCOMPARE(started.size(), 4);
    for (int i = 0; i < started.size(); ++i) {
        if (i == 1) continue;  // the monitor, below
        QTRY_VERIFY2_WITH_TIMEOUT(NotRunning(started[i]), qPrintable(QString::number(i)), vt::Patience(10000));
    }
    QTRY_VERIFY_WITH_TIMEOUT(NoChildOfOurs(started[1]), vt::Patience(10000));
    QVERIFY(g_groupKills > groupKills);
    QCOMPARE(int(g_staleGroupKills), staleKills);
}

void TestRunCommand::nothingOutlivesTheCaller_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("killed") << "killed";
    QTest::newRow("crashes") << "crashes";
    QTest::newRow("exits") << "exits";
}

// A player that is killed, crashes or exits while a check runs leaves no process of the check
// behind: neither the checker nor what it started.
void TestRunCommand::nothingOutlivesTheCaller() {
    QFETCH(QString, how);
    QTemporaryDir dir;
    const QString program = dir.path() + "/checker";
    const QString pids = dir.path() + "/pids";
    WriteScript(program, kStubborn);
    QProcess player;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PIDS", pids);
    env.remove("END");
    player.setProcessEnvironment(env);
    player.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    player.start(QCoreApplication::applicationFilePath(), {"--run-and-end", how, program});
    QVERIFY(player.waitForFinished(60000));
    if (how == "exits") QCOMPARE(player.exitCode(), 0);
    if (how == "killed") QCOMPARE(player.exitStatus(), QProcess::CrashExit);
    const QList<qint64> started = ReadPids(pids);
    QCOMPARE(started.size(), 4);
    for (int i = 0; i < started.size(); ++i)
        QTRY_VERIFY2_WITH_TIMEOUT(NotRunning(started[i]), qPrintable(QString::number(i)), vt::Patience(10000));
}

// A killed child handed over is reaped once it ends, however long that takes.
void TestRunCommand::killedChildrenAreReapedLater() {
    QList<pid_t> children;
    for (int i = 0; i < 3; ++i) {
        const pid_t pid = ::fork();
        QVERIFY(pid >= 0);
        if (pid == 0) {
            for (;;) ::pause();
        }
        children << pid;
        LumoReapLater(pid);
    }
    for (pid_t pid : children) QVERIFY(!NoChildOfOurs(pid));  // running: not taken
    for (pid_t pid : children) ::kill(pid, SIGKILL);
    for (pid_t pid : children) QTRY_VERIFY_WITH_TIMEOUT(NoChildOfOurs(pid), vt::Patience(10000));
}

int main(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[1], "--run-and-end") == 0) return RunAndEnd(argv[2], argv + 3);
    QCoreApplication app(argc, argv);
    TestRunCommand test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_runcommand.moc"

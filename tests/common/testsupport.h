// What every test may need and must not write again: TCP ports that no other test of this
// machine is handed at the same time, waiting for a condition, a tool that the run requires,
// and a small file system that fills up.
#pragma once

#include <QAbstractEventDispatcher>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace vt {

// True where the run is CI's (CI=true): there a missing tool is a failure, not a skip, since the
// set-up script installs every tool the tests use.
inline bool InCI() {
    const QByteArray ci = qgetenv("CI").toLower();
    return !ci.isEmpty() && ci != "0" && ci != "false";
}

// How many times over the machine's cores are asked for (its load average of the last minute
// per core), at least 1: each program running gets about that part of a core.
inline double MachineLoad() {
    double load = 0;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1) load = 0;
        std::fclose(f);
    }
    const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
    return std::max(1.0, load / double(std::max(1L, cores)));
}

// A deadline for work the code under test does, in this build and on this machine now: a
// sanitizer's build runs it several times slower (four times as long), and a machine asked for
// more than its cores (the suite beside other builds and runs) gives each program a part of a
// core (up to four times as long; eight at most in all, within ctest's time for a program).
// Deadlines only: a test checks what happens, not how fast.
inline int Patience(int ms) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    const double build = 4;
#else
    const double build = 1;
#endif
    return int(double(ms) * std::min(8.0, build * std::min(4.0, MachineLoad())));
}

// Polls cond (handling events meanwhile) until it holds or ms have passed.
inline bool WaitUntil(const std::function<bool()>& cond, int ms) {
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > ms) return cond();
        QTest::qWait(20);
    }
    return true;
}

namespace detail {
// The holds of WhileLoopHeld, in the order they were asked for. Kept here, under a lock the
// thread checker sees, rather than in the call posted to the other thread: Qt hands that call
// over under locks of its own, which the checker does not see.
struct LoopHolds {
    std::mutex mutex;
    std::condition_variable changed;
    int asked = 0;     // holds asked for (guarded by mutex, as are the others)
    int held = 0;      // holds the other thread has begun
    int released = 0;  // holds told to end
};
inline LoopHolds& TheLoopHolds() {
    static LoopHolds holds;
    return holds;
}
}  // namespace detail

// Holds the event loop of another thread (an engine's) while `write` runs: a call posted to
// that thread's event dispatcher waits until `write` is done, so that what it sends is all there
// at the loop's next pass, as when a busy engine finds several peers' bytes waiting at once.
// False when the loop did not take the call in time (`write` has not run then).
inline bool WhileLoopHeld(QThread* thread, const std::function<void()>& write, int ms = 10000) {
    QAbstractEventDispatcher* dispatcher = thread ? QAbstractEventDispatcher::instance(thread) : nullptr;
    if (!dispatcher) return false;
    detail::LoopHolds& holds = detail::TheLoopHolds();
    std::unique_lock<std::mutex> lock(holds.mutex);
    const int mine = ++holds.asked;
    lock.unlock();
    QMetaObject::invokeMethod(
        dispatcher,
        [] {
            detail::LoopHolds& holds = detail::TheLoopHolds();
            std::unique_lock<std::mutex> lock(holds.mutex);
            const int n = ++holds.held;
            holds.changed.notify_all();
            holds.changed.wait(lock, [&] { return holds.released >= n; });
        },
        Qt::QueuedConnection);
    lock.lock();
    const bool ok = holds.changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return holds.held >= mine; });
    lock.unlock();
    if (ok) write();
    lock.lock();
    holds.released = std::max(holds.released, mine);
    holds.changed.notify_all();
    return ok;
}

// The rows of a table of two upgrades that come together, in the orders that matter, as
// columns "first" and "second": the Origin of each, "-" for none (a device or console), "PORT"
// standing for the engine's port; the foreign page's Origin is <scheme>://evil.example.
inline void TwoUpgradesRows(const QByteArray& scheme) {
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    const QByteArray foreign = scheme + "://evil.example", device("-"), own = scheme + "://127.0.0.1:PORT";
    QTest::newRow("foreign page, then a device") << foreign << device;
    QTest::newRow("a device, then a foreign page") << device << foreign;
    QTest::newRow("page of this machine, then a foreign one") << own << foreign;
    QTest::newRow("foreign page, then one of this machine") << foreign << own;
}

inline bool CanConnect(quint16 port, int ms = 1000) {
    QTcpSocket sock;
    sock.connectToHost(QHostAddress::LocalHost, port);
    return sock.waitForConnected(ms);
}

// Resident memory of a process (this one when pid is 0) in kB; -1 when it is gone.
// A line of a process's status in kB ("VmRSS:", "RssAnon:"), -1 when it cannot be read.
inline qint64 StatusKb(const char* field, qint64 pid = 0) {
    QFile f(pid > 0 ? QStringLiteral("/proc/%1/status").arg(pid) : QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    const int n = int(qstrlen(field));
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field)) return line.mid(n).trimmed().split(' ').first().toLongLong();
    return -1;
}

inline qint64 RssKb(qint64 pid = 0) {
    return StatusKb("VmRSS:", pid);
}

// The file descriptors this process has open now.
inline int OpenDescriptors() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return -1;
    int n = 0;
    while (const dirent* e = ::readdir(dir))
        if (e->d_name[0] != '.') ++n;
    ::closedir(dir);
    return n - 1;  // the listing's own
}

// Raises this process's limit of open descriptors to `want`, or to the hard limit when that is
// lower; false when it could not be read or set.
inline bool RaiseDescriptorLimit(rlim_t want) {
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0) return false;
    files.rlim_cur = std::max(files.rlim_cur, std::min(files.rlim_max, want));
    return ::setrlimit(RLIMIT_NOFILE, &files) == 0;
}

// Lowers this process's limit of open descriptors to those open now and `room` more, until
// Free (or the end of its scope); Fill takes those left with files of its own.
class FewDescriptors {
public:
    explicit FewDescriptors(int room) {
        rlimit low{};
        m_ok = ::getrlimit(RLIMIT_NOFILE, &m_old) == 0;
        low = m_old;
        low.rlim_cur = rlim_t(OpenDescriptors() + room);
        m_ok = m_ok && low.rlim_cur <= m_old.rlim_cur && ::setrlimit(RLIMIT_NOFILE, &low) == 0;
    }
    ~FewDescriptors() { Free(); }
    FewDescriptors(const FewDescriptors&) = delete;
    FewDescriptors& operator=(const FewDescriptors&) = delete;
    bool ok() const { return m_ok; }
    void Fill() {
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) m_fillers.push_back(fd);
    }
    // The files closed and the limit as it was; false when it could not be set back.
    bool Free() {
        for (int fd : m_fillers) ::close(fd);
        m_fillers.clear();
        const bool was = m_ok;
        m_ok = false;
        return !was || ::setrlimit(RLIMIT_NOFILE, &m_old) == 0;
    }

private:
    rlimit m_old{};
    bool m_ok = false;
    std::vector<int> m_fillers;
};

// How many accepts of this process failed so far for want of a file descriptor (EMFILE or
// ENFILE); counted only in a program built with acceptcalls.cpp.
quint64 AcceptsRefusedForDescriptors();

// The CPU time of this process so far, all its threads, in ns.
inline qint64 ProcessCpuNs() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

inline bool PortIsFree(quint16 port) {
    QTcpServer s;
    return s.listen(QHostAddress::AnyIPv4, port);
}

// A TCP port that is free now and that no other test process on this machine will be handed
// while this one runs. The ports come from below the kernel's range for outgoing connections
// (32768 and up), so no client socket takes them either; each is reserved by a lock on a file
// that this process holds until it ends, so parallel tests never pick the same one.
inline quint16 ReservePort() {
    // One folder for every test process of the machine, whatever TMPDIR a test gives itself
    // (several do, to keep their runs apart): the locks only exclude each other there.
    static const QString folder = [] {
        const QString f = QStringLiteral("/tmp/vantel-test-ports");
        QDir().mkpath(f);
        return f;
    }();
    // Start at a place of our own, so that parallel tests rarely try the same ports first.
    static quint32 next = 20000 + static_cast<quint32>(getpid() * 7919u) % 12000u;
    for (int tries = 0; tries < 12000; ++tries) {
        const quint16 port = static_cast<quint16>(20000 + (next++ - 20000) % 12000);
        const QByteArray lock = QFile::encodeName(folder + QStringLiteral("/%1").arg(port));
        const int fd = ::open(lock.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        if (!PortIsFree(port)) {
            ::close(fd);
            continue;
        }
        return port;  // fd stays open (and locked) until the process ends
    }
    qFatal("no free TCP port between 20000 and 32000");
    return 0;
}

// The lines of a UI log (VANTEL_UI_LOG: a line an event, its fields parted by tabs) that tell of
// one kind of event ("messagebox", "balloon", "notify", "tip" ...).
inline QStringList UiLogLines(const QString& log, const QString& kind) {
    QFile f(log);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QStringList out;
    for (const QString& l : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (l.startsWith(kind + QLatin1Char('\t'))) out << l;
    return out;
}

// The id of a process that has ended (a child reaped here): no process has it now. A temporary
// file named for it passes as one left by a writer that was killed.
inline qint64 EndedProcessId() {
    QProcess p;
    p.start(QStringLiteral("/bin/true"), QStringList());
    const qint64 pid = p.waitForStarted(10000) ? p.processId() : -1;
    p.waitForFinished(10000);
    return pid;
}

inline bool HaveTool(const QString& name) { return !QStandardPaths::findExecutable(name).isEmpty(); }

// /usr/bin/python3 with GStreamer's RTSP server bindings (the RTSP test server needs them).
inline bool HaveRtspServer() {
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"), QStringLiteral("import gi; gi.require_version('GstRtspServer', '1.0'); "
                                                  "from gi.repository import GstRtspServer")});
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A small tmpfs of its own (needs root, as CI has): where a test fills a disk.
class SmallTmpfs {
public:
    // Mounts size bytes; false (with why) where this process may not mount.
    bool Mount(qint64 size, QString* why) {
        if (!m_dir.isValid()) {
            *why = QStringLiteral("no temporary folder");
            return false;
        }
        const QByteArray opts = "size=" + QByteArray::number(size) + ",mode=0755";
        if (::mount("tmpfs", QFile::encodeName(m_dir.path()).constData(), "tmpfs", 0, opts.constData()) != 0) {
            *why = QStringLiteral("cannot mount a tmpfs here: %1").arg(QString::fromLocal8Bit(strerror(errno)));
            return false;
        }
        m_mounted = true;
        return true;
    }
    ~SmallTmpfs() {
        if (m_mounted) ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
    }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }

    // Fills what is left with one file, so that the next write of any size fails.
    bool Fill() const {
        const int fd = ::open(QFile::encodeName(m_dir.filePath(QStringLiteral(".filler"))).constData(),
                              O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) return false;
        static const char block[4096] = {};
        for (ssize_t chunk : {ssize_t(sizeof block), ssize_t(1)})
            while (::write(fd, block, size_t(chunk)) == chunk) {
            }
        ::close(fd);
        return true;
    }

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
};

}  // namespace vt

// Skips the test where a tool it needs is missing; in CI, where setup installs every tool, fails.
#define VT_REQUIRE(cond, why)                              \
    do {                                                   \
        if (!(cond)) {                                     \
            if (vt::InCI()) QFAIL(qPrintable(QString(why))); \
            QSKIP(qPrintable(QString(why)));               \
        }                                                  \
    } while (0)

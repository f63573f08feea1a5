// Running one program with a wait for its start and a wait for its end, ending it (and everything
// it started) when it outlasts them. Used from worker threads: the caller blocks meanwhile.
//
// The program does not run as this process's child but under a monitor: a forked copy of this
// process that does not exec, leads the program's process group, starts the program, reports
// how it ended and then ends the whole group (what the program left behind goes with it). The
// kernel tells the monitor when this process ends, however it ends (a crash, a kill, a normal
// exit): it then ends the group at once, so nothing of a program outlives its caller. The
// monitor stays this process's unreaped child until the group is ended: its process group id
// cannot be taken by another process while the group is signalled.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "LumoCore/LumoCore.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// How long an ended group's monitor may take to die before a background reaper takes it over.
constexpr int kReapWaitMs = 5000;
// The signal the kernel sends the monitor when the thread that started it ends (with its process).
constexpr int kCallerGoneSignal = SIGTERM;

int64_t MsSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

int MsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left, INT32_MAX));
}

bool IsExecutableFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The program's path: as given when it holds a '/', else the first match in the absolute
// folders of PATH, then in the system folders a user's PATH often lacks (where the file-system
// checkers live). An empty or relative element of PATH (and a missing PATH) would mean the
// working folder, where anyone may have left a file of that name: such elements are skipped.
std::string FindProgram(const char* name) {
    if (std::strchr(name, '/')) return IsExecutableFile(name) ? name : std::string();
    const char* env = std::getenv("PATH");
    const std::string folders = std::string(env ? env : "") + ":/usr/sbin:/sbin";
    size_t from = 0;
    while (from < folders.size()) {
        size_t to = folders.find(':', from);
        if (to == std::string::npos) to = folders.size();
        const std::string folder = folders.substr(from, to - from);
        from = to + 1;
        if (folder.empty() || folder[0] != '/') continue;
        const std::string path = folder + "/" + name;
        if (IsExecutableFile(path)) return path;
    }
    return std::string();
}

// Keeps the end of what the program writes, for its last line.
struct OutputTail {
    static constexpr size_t kKeep = 4096;
    std::string data;
    bool closed = false;

    void ReadFrom(int fd) {
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) {
                data.append(buf, static_cast<size_t>(n));
                if (data.size() > 2 * kKeep) data.erase(0, data.size() - kKeep);
                continue;
            }
            if (n == 0) closed = true;
            if (n < 0 && errno == EINTR) continue;
            return;  // EAGAIN: nothing more now
        }
    }

    std::string LastLine() const {
        size_t end = data.size();
        while (end > 0 && std::isspace(static_cast<unsigned char>(data[end - 1]))) --end;
        const size_t nl = data.rfind('\n', end ? end - 1 : 0);
        const size_t begin = nl == std::string::npos || nl >= end ? 0 : nl + 1;
        std::string line = data.substr(begin, std::min<size_t>(end - begin, 200));
        for (char& c : line)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
        return line;
    }
};

// Reaps the children handed to it once they end, so that none stays a zombie for the rest of
// this process's life. One thread polls while there are any; it ends when none is left.
class LateReaper {
public:
    static LateReaper& Instance() {
        static LateReaper* const reaper = new LateReaper();  // never deleted: its thread may outlive exit
        return *reaper;
    }

    void Add(pid_t pid) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pids.push_back(pid);
        if (m_running) return;
        try {
            std::thread([this] { Run(); }).detach();
            m_running = true;
        } catch (const std::system_error&) {
            // No thread now: the next hand-over tries again, and reaps this one too.
        }
    }

private:
    void Run() {
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_pids.erase(std::remove_if(m_pids.begin(), m_pids.end(),
                                            [](pid_t pid) {
                                                int status = 0;
                                                const pid_t r = ::waitpid(pid, &status, WNOHANG);
                                                return r == pid || (r < 0 && errno == ECHILD);
                                            }),
                             m_pids.end());
                if (m_pids.empty()) {
                    m_running = false;
                    return;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    std::mutex m_mutex;
    std::vector<pid_t> m_pids;  // guarded by m_mutex: killed children not reaped yet
    bool m_running = false;     // guarded by m_mutex: the reaping thread runs
};

// Waits up to ms for pid to end; true once it is reaped (status in *status).
bool Reap(pid_t pid, int ms, int* status) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const pid_t r = ::waitpid(pid, status, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD)) return true;
        if (Clock::now() >= deadline) return false;
        ::usleep(5000);
    }
}

// Kills the whole process group of the monitor `pid` (this process's child, not reaped yet, so
// the group's id is still its own) and then reaps the monitor. The monitor dies at once; one
// that does not within the wait is reaped later in the background.
void EndGroup(pid_t pid) {
    ::kill(-pid, SIGKILL);
    int status = 0;
    if (!Reap(pid, kReapWaitMs, &status)) LumoReapLater(pid);
}

struct Fds {
    int fd[2] = {-1, -1};
    ~Fds() { CloseBoth(); }
    void Close(int i) {
        if (fd[i] >= 0) ::close(fd[i]);
        fd[i] = -1;
    }
    void CloseBoth() {
        Close(0);
        Close(1);
    }
};

// --- The monitor's side: a forked copy of a process that may have had many threads. Only calls
// that are safe in a signal handler from here on, and nothing that allocates.

void CloseRange(unsigned first, unsigned last) {
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, first, last, 0) == 0) return;
#endif
    struct rlimit limit;
    unsigned top = 65536;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        top = static_cast<unsigned>(std::min<rlim_t>(limit.rlim_cur, 1u << 20));
    for (unsigned fd = first; fd <= last && fd < top; ++fd) ::close(static_cast<int>(fd));
}

// Closes every descriptor from 3 up but the three given: a copy that does not exec would hold
// this process's files, sockets and other commands' pipes open for as long as it runs.
void CloseAllBut(int a, int b, int c) {
    int keep[3] = {a, b, c};
    std::sort(keep, keep + 3);
    unsigned from = 3;
    for (int fd : keep) {
        if (fd < 0 || static_cast<unsigned>(fd) < from) continue;
        if (static_cast<unsigned>(fd) > from) CloseRange(from, static_cast<unsigned>(fd) - 1);
        from = static_cast<unsigned>(fd) + 1;
    }
    CloseRange(from, ~0u);
}

void WriteAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        size -= static_cast<size_t>(n);
    }
}

// The program: exec'd with its input from /dev/null and both output channels to `output`;
// exec's error goes to `status`.
[[noreturn]] void RunProgram(const char* path, const char* const* argv, pid_t monitor, int status, int output) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != monitor) ::_exit(127);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (in >= 0) ::dup2(in, 0);
    ::dup2(output, 1);
    ::dup2(output, 2);
    ::execve(path, const_cast<char* const*>(argv), environ);
    const int e = errno;
    WriteAll(status, &e, sizeof e);
    ::_exit(127);
}

// The monitor (see the top of this file). `report` receives the program's wait status. It waits
// for its two signals (the program's end, the caller's) without a handler: a handler may run
// late where a sanitizer defers signals.
[[noreturn]] void RunMonitor(const char* path, const char* const* argv, pid_t caller, int status, int output,
                             int report) {
    ::setpgid(0, 0);
    // The caller's handlers mean nothing here.
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction old;
        if (sig == SIGKILL || sig == SIGSTOP || ::sigaction(sig, nullptr, &old) != 0) continue;
        if (old.sa_handler != SIG_IGN || sig == SIGCHLD || sig == SIGPIPE) ::signal(sig, SIG_DFL);
    }
    sigset_t awaited;
    sigemptyset(&awaited);
    sigaddset(&awaited, SIGCHLD);
    sigaddset(&awaited, kCallerGoneSignal);
    ::sigprocmask(SIG_SETMASK, &awaited, nullptr);  // held for sigwaitinfo, every other one open
    ::prctl(PR_SET_PDEATHSIG, kCallerGoneSignal);
    if (::getppid() != caller) ::_exit(127);  // gone before the signal was asked for
    CloseAllBut(status, output, report);
    const pid_t self = ::getpid();
    const pid_t program = ::fork();
    if (program == 0) RunProgram(path, argv, self, status, output);
    if (program < 0) {
        const int e = errno;
        WriteAll(status, &e, sizeof e);
        ::_exit(127);
    }
    ::close(status);
    ::close(output);
    for (;;) {
        const int sig = ::sigwaitinfo(&awaited, nullptr);
        if (sig == kCallerGoneSignal) break;
        if (sig != SIGCHLD) continue;  // interrupted
        int code = 0;
        const pid_t r = ::waitpid(program, &code, WNOHANG);
        if (r == program) {
            WriteAll(report, &code, sizeof code);
            break;
        }
        if (r < 0 && errno != EINTR) break;
    }
    // The program's end or the caller's: what is left in the group ends, the monitor with it.
    ::kill(0, SIGKILL);
    ::_exit(127);
}

}  // namespace

void LumoReapLater(pid_t pid) {
    if (pid > 0) LateReaper::Instance().Add(pid);
}

int LumoRunCommand(const char* const* argv, int startWaitMs, int finishWaitMs, LumoCommandResult* result,
                   const std::atomic<bool>* stop) {
    if (!argv || !argv[0] || !*argv[0] || !result) return LUMO_ERR_PARAM;
    *result = LumoCommandResult();
    const Clock::time_point begun = Clock::now();
    const std::string path = FindProgram(argv[0]);
    if (path.empty()) return LUMO_ERR_NOTFOUND;
    // The pipes close on exec, so a program started meanwhile by another thread keeps none; the
    // monitor, which does not exec, closes what it does not use.
    Fds status, output, report;
    if (::pipe2(status.fd, O_CLOEXEC) != 0 || ::pipe2(output.fd, O_CLOEXEC) != 0 ||
        ::pipe2(report.fd, O_CLOEXEC) != 0)
        return LUMO_ERR_FAIL;
    const pid_t caller = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) return LUMO_ERR_FAIL;
    if (pid == 0) RunMonitor(path.c_str(), argv, caller, status.fd[1], output.fd[1], report.fd[1]);
    ::setpgid(pid, pid);  // also here, so the group is there whichever runs first
    status.Close(1);
    output.Close(1);
    report.Close(1);
    for (int fd : {output.fd[0], report.fd[0]}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

    // Started: the status pipe closes at exec (nothing written) or carries exec's error.
    const Clock::time_point startBy = Clock::now() + std::chrono::milliseconds(std::max(0, startWaitMs));
    int execError = 0;
    bool started = false;
    auto stopped = [stop] { return stop && stop->load(); };
    for (;;) {
        pollfd p = {status.fd[0], POLLIN, 0};
        const int r = ::poll(&p, 1, std::min(MsLeft(startBy), 20));
        if (r == 0 && !stopped() && MsLeft(startBy) > 0) continue;
        if (r < 0 && errno == EINTR) continue;
        if (r > 0) {
            ssize_t n;
            do {
                n = ::read(status.fd[0], &execError, sizeof execError);
            } while (n < 0 && errno == EINTR);
            started = n == 0;
            if (n != 0 && n != static_cast<ssize_t>(sizeof execError)) execError = EIO;
        }
        break;
    }
    if (!started) {
        EndGroup(pid);
        result->elapsedMs = MsSince(begun);
        return execError ? LUMO_ERR_NOTFOUND : stopped() ? LUMO_ERR_STATE : LUMO_ERR_TIMEOUT;
    }

    // Ended: the monitor has ended (it ends the group as it goes) within the finish wait; the
    // output is read meanwhile. It is looked at without being reaped, so that its group can
    // still be signalled safely.
    const Clock::time_point endBy = Clock::now() + std::chrono::milliseconds(std::max(0, finishWaitMs));
    OutputTail tail;
    for (;;) {
        siginfo_t info;
        std::memset(&info, 0, sizeof info);
        const int r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if (r == 0 && info.si_pid == pid) break;
        if (r < 0 && errno != EINTR) {
            // Reaped by someone else: its group id may be another's now, so it is not signalled.
            result->elapsedMs = MsSince(begun);
            return LUMO_ERR_FAIL;
        }
        const int left = MsLeft(endBy);
        if (left == 0 || stopped()) {
            EndGroup(pid);
            tail.ReadFrom(output.fd[0]);
            result->lastLine = tail.LastLine();
            result->elapsedMs = MsSince(begun);
            return left == 0 ? LUMO_ERR_TIMEOUT : LUMO_ERR_STATE;
        }
        // Sleeps on the output until it closes, then plainly; the monitor's end is seen by polling.
        pollfd p = {tail.closed ? -1 : output.fd[0], POLLIN, 0};
        if (::poll(&p, 1, std::min(left, 20)) > 0) tail.ReadFrom(output.fd[0]);
    }
    // The monitor ended the group as it went; one that was killed from outside did not.
    EndGroup(pid);
    tail.ReadFrom(output.fd[0]);
    result->lastLine = tail.LastLine();
    result->elapsedMs = MsSince(begun);
    int code = 0;
    ssize_t n;
    do {
        n = ::read(report.fd[0], &code, sizeof code);
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(sizeof code)) return LUMO_ERR_FAIL;  // the monitor died first
    if (WIFEXITED(code)) {
        result->exitCode = WEXITSTATUS(code);
    } else if (WIFSIGNALED(code)) {
        result->signal = WTERMSIG(code);
    }
    return LUMO_OK;
}

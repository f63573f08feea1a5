// Running one program with a wait for its start and a wait for its end, ending it (and everything
// it started) when it outlasts them. Used from worker threads: the caller blocks meanwhile.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "LumoCore/LumoCore.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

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

// The program's path: as given when it holds a '/', else the first match in PATH, then in the
// system folders a user's PATH often lacks (where the file-system checkers live).
std::string FindProgram(const char* name) {
    if (std::strchr(name, '/')) return IsExecutableFile(name) ? name : std::string();
    const char* env = std::getenv("PATH");
    const std::string folders = std::string(env ? env : "") + ":/usr/sbin:/sbin";
    size_t from = 0;
    while (from <= folders.size()) {
        size_t to = folders.find(':', from);
        if (to == std::string::npos) to = folders.size();
        const std::string folder = to > from ? folders.substr(from, to - from) : std::string(".");
        const std::string path = folder + "/" + name;
        if (IsExecutableFile(path)) return path;
        from = to + 1;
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

// Kills the program's whole process group and reaps the program. A process stuck in the kernel
// (a drive that no longer answers) dies only when the kernel lets it: the wait for that is bounded.
void EndGroup(pid_t pid) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);  // in case it had left its group
    int status = 0;
    Reap(pid, 5000, &status);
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

}  // namespace

int LumoRunCommand(const char* const* argv, int startWaitMs, int finishWaitMs, LumoCommandResult* result,
                   const std::atomic<bool>* stop) {
    if (!argv || !argv[0] || !*argv[0] || !result) return LUMO_ERR_PARAM;
    *result = LumoCommandResult();
    const Clock::time_point begun = Clock::now();
    const std::string path = FindProgram(argv[0]);
    if (path.empty()) return LUMO_ERR_NOTFOUND;
    // Both pipes close on exec, so a program started meanwhile by another thread keeps neither.
    Fds status, output;
    if (::pipe2(status.fd, O_CLOEXEC) != 0 || ::pipe2(output.fd, O_CLOEXEC) != 0) return LUMO_ERR_FAIL;
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) return LUMO_ERR_FAIL;
    if (pid == 0) {
        // The child: only calls that are safe between fork and exec.
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        const int in = ::open("/dev/null", O_RDONLY);
        if (in >= 0) ::dup2(in, 0);
        ::dup2(output.fd[1], 1);
        ::dup2(output.fd[1], 2);
        ::execve(path.c_str(), const_cast<char* const*>(argv), environ);
        const int e = errno;
        const ssize_t told = ::write(status.fd[1], &e, sizeof e);
        (void)told;
        ::_exit(127);
    }
    ::setpgid(pid, pid);  // also here, so the group is there whichever runs first
    status.Close(1);
    output.Close(1);
    ::fcntl(output.fd[0], F_SETFL, ::fcntl(output.fd[0], F_GETFL) | O_NONBLOCK);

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

    // Ended: reaped within the finish wait, its output read meanwhile.
    const Clock::time_point endBy = Clock::now() + std::chrono::milliseconds(std::max(0, finishWaitMs));
    OutputTail tail;
    int code = 0;
    for (;;) {
        const pid_t r = ::waitpid(pid, &code, WNOHANG);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) {
            code = -1;
            break;
        }
        const int left = MsLeft(endBy);
        if (left == 0 || stopped()) {
            EndGroup(pid);
            tail.ReadFrom(output.fd[0]);
            result->lastLine = tail.LastLine();
            result->elapsedMs = MsSince(begun);
            return left == 0 ? LUMO_ERR_TIMEOUT : LUMO_ERR_STATE;
        }
        // Sleeps on the output until it closes, then plainly; a program's end is seen by polling.
        pollfd p = {tail.closed ? -1 : output.fd[0], POLLIN, 0};
        if (::poll(&p, 1, std::min(left, 20)) > 0) tail.ReadFrom(output.fd[0]);
    }
    // Whatever it left behind in its group ends with it: nothing of a check outlives it.
    ::kill(-pid, SIGKILL);
    tail.ReadFrom(output.fd[0]);
    result->lastLine = tail.LastLine();
    result->elapsedMs = MsSince(begun);
    if (code == -1) return LUMO_ERR_FAIL;
    if (WIFEXITED(code)) {
        result->exitCode = WEXITSTATUS(code);
    } else if (WIFSIGNALED(code)) {
        result->signal = WTERMSIG(code);
    }
    return LUMO_OK;
}

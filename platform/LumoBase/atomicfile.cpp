// Whole-file saves: write beside, sync, check, rename, sync the folder. See atomicfile.h.
#include "LumoBase/atomicfile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "LumoBase/LumoResult.h"

namespace {

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool IsDiskFull(int err) { return err == ENOSPC || err == EDQUOT; }

// A failure: the temporary file goes, the target stays as it was.
LumoSaveResult Fail(const std::string& temp, const std::string& path, const char* step, int err) {
    if (!temp.empty()) ::unlink(temp.c_str());
    LumoSaveResult r;
    // A writer that hides errno: a folder without a free block is a full disk all the same.
    if (err == 0) {
        struct statvfs vfs {};
        if (::statvfs(FolderOf(path).c_str(), &vfs) == 0 && vfs.f_bavail == 0) err = ENOSPC;
    }
    r.sysError = err;
    if (IsDiskFull(err)) {
        r.code = LUMO_ERR_DISKFULL;
        r.message = "the disk is full: " + path;
    } else {
        r.code = LUMO_ERR_WRITE;
        r.message = std::string("cannot write ") + path + " (" + step + (err ? std::string(": ") + std::strerror(err) : std::string()) + ")";
    }
    return r;
}

void SyncFolder(const std::string& path) {
    const int dfd = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return;
    ::fsync(dfd);  // the rename is made durable where the file system allows; not all do
    ::close(dfd);
}

// Syncs and checks the finished temporary file (open as fd), then renames it over path.
LumoSaveResult Finish(int fd, const std::string& temp, const std::string& path, mode_t mode, long long expected,
                      bool allowEmpty) {
    if (::fchmod(fd, mode) != 0) {
        const int err = errno;
        ::close(fd);
        return Fail(temp, path, "set permissions", err);
    }
    if (::fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        return Fail(temp, path, "sync", err);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return Fail(temp, path, "check size", err);
    }
    if (::close(fd) != 0) return Fail(temp, path, "close", errno);
    if ((expected >= 0 && st.st_size != expected) || (!allowEmpty && st.st_size == 0))
        return Fail(temp, path, "short file", 0);
    if (::rename(temp.c_str(), path.c_str()) != 0) return Fail(temp, path, "rename", errno);
    SyncFolder(path);
    return LumoSaveResult{};
}

bool AllDigits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The pid of a temporary name "<name>.tmp-<pid>-<n>" and its <name>; 0 when the name is not one.
pid_t TempWriter(const std::string& file, std::string* base) {
    const size_t mark = file.rfind(".tmp-");
    if (mark == std::string::npos || mark == 0) return 0;
    const std::string tail = file.substr(mark + 5);
    const size_t dash = tail.find('-');
    if (dash == std::string::npos) return 0;
    const std::string pid = tail.substr(0, dash), n = tail.substr(dash + 1);
    if (!AllDigits(pid) || !AllDigits(n) || pid.size() > 9) return 0;
    *base = file.substr(0, mark);
    return pid_t(std::atol(pid.c_str()));
}

// When the process with this id started, in seconds since the epoch; -1 when there is none.
long long ProcessStart(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!stat || !std::getline(stat, line)) return -1;
    // The command name in parentheses may hold spaces: the fields are counted after its ')'.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    unsigned long long ticks = 0;
    for (int i = 3; i <= 22 && fields >> field; ++i)
        if (i == 22) ticks = std::strtoull(field.c_str(), nullptr, 10);
    std::ifstream procStat("/proc/stat");
    long long boot = -1;
    for (std::string l; std::getline(procStat, l);)
        if (l.rfind("btime ", 0) == 0) boot = std::atoll(l.c_str() + 6);
    const long hz = ::sysconf(_SC_CLK_TCK);
    if (boot < 0 || hz <= 0) return -1;
    return boot + static_cast<long long>(ticks / static_cast<unsigned long long>(hz));
}

// Whether the writer of a file last written at mtime may still be at work on it.
bool WriterMayRun(pid_t pid, time_t mtime) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
    const long long started = ProcessStart(pid);
    // Unknown start (no /proc): keep the file. The boot time is whole seconds: a second's slack.
    return started < 0 || started <= static_cast<long long>(mtime) + 1;
}

}  // namespace

std::vector<std::string> LumoRemoveSaveLeftovers(const std::string& folder, const std::vector<std::string>& names) {
    std::vector<std::string> removed;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return removed;
    const int dfd = ::dirfd(dir);
    while (const dirent* e = ::readdir(dir)) {
        const std::string file = e->d_name;
        std::string base;
        const pid_t pid = TempWriter(file, &base);
        if (pid <= 0) continue;
        if (!names.empty() && std::find(names.begin(), names.end(), base) == names.end()) continue;
        struct stat st {};
        if (::fstatat(dfd, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (WriterMayRun(pid, st.st_mtime)) continue;
        if (::unlinkat(dfd, file.c_str(), 0) == 0) removed.push_back(file);
    }
    ::closedir(dir);
    return removed;
}

namespace lumobase_detail {

std::string TempPathBeside(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    return path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

LumoSaveResult WriterFailed(const std::string& temp, const std::string& path) {
    return Fail(temp, path, "write", errno == 0 ? 0 : errno);
}

LumoSaveResult CommitTemp(const std::string& temp, const std::string& path, mode_t mode, bool allowEmpty) {
    const int fd = ::open(temp.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return Fail(temp, path, "reopen", errno);
    return Finish(fd, temp, path, mode, -1, allowEmpty);
}

}  // namespace lumobase_detail

LumoSaveResult LumoSaveFileAtomic(const std::string& path, const void* data, size_t size, mode_t mode) {
    if (path.empty()) return Fail(std::string(), path, "no file name", EINVAL);
    const std::string temp = lumobase_detail::TempPathBeside(path);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode & 0777);
    if (fd < 0) return Fail(std::string(), path, "create", errno);
    const char* p = static_cast<const char*>(data);
    size_t left = size;
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return Fail(temp, path, "write", err);
        }
        if (n == 0) {
            ::close(fd);
            return Fail(temp, path, "write", ENOSPC);
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return Finish(fd, temp, path, mode & 07777, static_cast<long long>(size), true);
}

// Counts this process's accepts that failed for want of a file descriptor. A test program that
// links this file sees every accept4 of the process (the engines' listeners and Qt's) pass
// through here first; the call itself goes on to the system (or to a sanitizer's own wrapper)
// unchanged.
#include <atomic>
#include <cerrno>
#include <dlfcn.h>
#include <sys/socket.h>
#include "testsupport.h"

namespace {
std::atomic<quint64> g_refusedForDescriptors{0};
}

extern "C" int accept4(int fd, sockaddr* address, socklen_t* length, int flags) {
    using Accept4 = int (*)(int, sockaddr*, socklen_t*, int);
    static const Accept4 next = reinterpret_cast<Accept4>(::dlsym(RTLD_NEXT, "accept4"));
    if (!next) {
        errno = ENOSYS;
        return -1;
    }
    const int result = next(fd, address, length, flags);
    if (result < 0 && (errno == EMFILE || errno == ENFILE)) g_refusedForDescriptors.fetch_add(1);
    return result;
}

namespace vt {
quint64 AcceptsRefusedForDescriptors() {
    return g_refusedForDescriptors.load();
}
}  // namespace vt

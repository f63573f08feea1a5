// A loopback connection whose socket belongs to another local user: made by a child process
// that dropped to that user, and handed back over a socket pair. For tests of how an engine
// tells this machine's users apart (needs root).
#pragma once

#include <cstdint>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vt {

// One byte carrying one descriptor (SCM_RIGHTS): the message both ends of ConnectAs use.
struct FdMessage {
    char byte = 0;
    iovec io{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    FdMessage() {
        msg.msg_iov = &io;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
    }
    FdMessage(const FdMessage&) = delete;
    FdMessage& operator=(const FdMessage&) = delete;
};

// A connection to 127.0.0.1:`port` from the loopback address `sourceV4` (host order), its socket
// made by a child that dropped to `uid`/`gid`. -1 when it could not be made.
inline int ConnectAs(uid_t uid, gid_t gid, uint32_t sourceV4, uint16_t port) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(pair[0]);
        ::close(pair[1]);
        return -1;
    }
    if (child == 0) {
        // Plain calls only: this is a copy of a threaded process.
        ::close(pair[0]);
        if (::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(2);
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(sourceV4);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
            ::_exit(3);
        FdMessage m;
        cmsghdr* c = CMSG_FIRSTHDR(&m.msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
        ::_exit(::sendmsg(pair[1], &m.msg, 0) == 1 ? 0 : 4);
    }
    ::close(pair[1]);
    FdMessage m;
    int fd = -1;
    if (::recvmsg(pair[0], &m.msg, MSG_CMSG_CLOEXEC) == 1) {
        const cmsghdr* c = CMSG_FIRSTHDR(&m.msg);
        if (c && c->cmsg_type == SCM_RIGHTS) std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
    }
    ::close(pair[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return fd;
}

}  // namespace vt

/*
 * Finds which local user owns the other end of a TCP connection whose two ends are both on this
 * machine, by asking the kernel's socket-diagnostics netlink interface for the peer's socket. Both
 * addresses are first normalized into Endpoint, where an IPv4-mapped IPv6 address becomes plain
 * IPv4. One exact-match inet_diag request is then sent, and the reply is checked before its uid is
 * returned. The string overload parses text addresses into sockaddr_storage and hands them to the
 * sockaddr overload. Every failure, including a socket in a state no process holds, yields -1.
 */
#include "LumoBase/localpeeruid.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// One side of the connection, in the form the diag request wants: address and port stay in network
// byte order, copied straight from the sockaddr.
struct Endpoint {
    int family = AF_UNSPEC;
    unsigned char addr[16] = {};  // network order; the first 4 bytes for IPv4
    uint16_t portBe = 0;
    uint32_t scope = 0;
};

bool Read(const sockaddr_storage& s, Endpoint* e) {
    if (s.ss_family == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(&s);
        e->family = AF_INET;
        std::memcpy(e->addr, &a->sin_addr, 4);
        e->portBe = a->sin_port;
        return true;
    }
    if (s.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&s);
        e->portBe = a->sin6_port;
        if (IN6_IS_ADDR_V4MAPPED(&a->sin6_addr)) {
            e->family = AF_INET;
            std::memcpy(e->addr, a->sin6_addr.s6_addr + 12, 4);
        } else {
            e->family = AF_INET6;
            std::memcpy(e->addr, &a->sin6_addr, 16);
            // The scope is kept only for a real IPv6 address; it becomes the request's interface.
            e->scope = a->sin6_scope_id;
        }
        return true;
    }
    return false;
}

// Closes the descriptor when it goes out of scope, so each early return of LumoLocalPeerUid
// releases the netlink socket; copying is deleted so it is closed once. A negative value from a
// failed socket() is not closed.
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

}  // namespace

int LumoLocalPeerUid(const sockaddr_storage& local, const sockaddr_storage& peer) {
    Endpoint here, there;
    // One request carries one family, so after mapping both ends must agree.
    if (!Read(local, &here) || !Read(peer, &there) || here.family != there.family) return -1;
    const Fd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (fd.get() < 0) return -1;
    // The kernel answers an exact lookup while it takes the request; the timeout only guards
    // against a kernel that does not.
    timeval tv{};
    tv.tv_usec = 200 * 1000;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

    struct {
        nlmsghdr nh;
        inet_diag_req_v2 req;
    } msg;
    // Zeroes padding and every id field not set below.
    std::memset(&msg, 0, sizeof msg);
    msg.nh.nlmsg_len = sizeof msg;
    msg.nh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    msg.nh.nlmsg_flags = NLM_F_REQUEST;
    // Replies are matched against this sequence number below.
    msg.nh.nlmsg_seq = 1;
    msg.req.sdiag_family = static_cast<__u8>(there.family);
    msg.req.sdiag_protocol = IPPROTO_TCP;
    // Every state bit is set, so the lookup finds the socket in any TCP state; the state is judged
    // after the reply.
    msg.req.idiag_states = ~0u;
    // The peer's socket: its own side is the peer's address, its other side ours.
    msg.req.id.idiag_sport = there.portBe;
    msg.req.id.idiag_dport = here.portBe;
    std::memcpy(msg.req.id.idiag_src, there.addr, sizeof there.addr);
    std::memcpy(msg.req.id.idiag_dst, here.addr, sizeof here.addr);
    msg.req.id.idiag_if = there.scope;
    // No cookie is known, so the kernel matches by addresses, ports and interface alone.
    msg.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    // A zero port id addresses the kernel.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    do
        sent = ::sendto(fd.get(), &msg, sizeof msg, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
    while (sent < 0 && errno == EINTR);
    // A failed or short send gives -1.
    if (sent != static_cast<ssize_t>(sizeof msg)) return -1;

    // Aligned so that the casts to nlmsghdr below are valid.
    alignas(nlmsghdr) char buf[8192];
    ssize_t got;
    do
        got = ::recv(fd.get(), buf, sizeof buf, 0);
    while (got < 0 && errno == EINTR);
    // A receive timeout or an empty read gives -1.
    if (got <= 0) return -1;
    int left = static_cast<int>(got);
    for (const auto* h = reinterpret_cast<const nlmsghdr*>(buf); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
        // Skips any message that does not answer this request.
        if (h->nlmsg_seq != 1) continue;
        if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) return -1;  // NLMSG_ERROR: none such
        // A reply too short for inet_diag_msg is refused before its fields are read.
        if (h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return -1;
        const auto* d = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
        if (d->id.idiag_sport != there.portBe || d->id.idiag_dport != here.portBe) return -1;
        // Only an open socket a process holds (a socket in time-wait shows uid 0, one closed
        // and left to finish no inode).
        if (d->idiag_state != TCP_ESTABLISHED && d->idiag_state != TCP_CLOSE_WAIT) return -1;
        if (d->idiag_inode == 0) return -1;
        return static_cast<int>(d->idiag_uid);
    }
    return -1;
}

namespace {

// Strips brackets and drops any scope, so "[fe80::1%eth0]" parses as fe80::1 with scope id 0. It
// tries IPv4 first, then IPv6, and stores the port in network order.
bool Parse(const std::string& address, uint16_t port, sockaddr_storage* s) {
    std::string text = address;
    if (text.size() > 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
    const size_t percent = text.find('%');
    if (percent != std::string::npos) text.resize(percent);
    *s = sockaddr_storage{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(s);
    if (::inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        return true;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(s);
    if (::inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        return true;
    }
    return false;
}

}  // namespace

int LumoLocalPeerUid(const std::string& localAddress, uint16_t localPort, const std::string& peerAddress,
                     uint16_t peerPort) {
    sockaddr_storage local{}, peer{};
    // Either address failing to parse gives -1.
    if (!Parse(localAddress, localPort, &local) || !Parse(peerAddress, peerPort, &peer)) return -1;
    return LumoLocalPeerUid(local, peer);
}

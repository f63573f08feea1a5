// The owner of a local TCP connection's other end, as the kernel's socket diagnostics tell it:
// this process's own connection gives its uid (IPv4, IPv6, and IPv4 seen through a dual-stack
// listener), a connection made by a child that dropped to another user gives that user's uid,
// and a closed connection or one that never was gives -1.
#include <QtTest>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <cstring>
#include <netinet/in.h>
#include <pwd.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "LumoBase/localpeeruid.h"

namespace {

// Owns one descriptor and closes it when destroyed or reset; copying is deleted so that no
// descriptor is closed twice.
class Fd {
public:
    // -1 means it holds none, so get() < 0 tells that a socket or accept failed.
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    // Closes only a descriptor it holds (>= 0) before taking the new one; reset() with no argument
    // just closes.
    void reset(int fd = -1) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

// A listener on `family`'s loopback (AF_INET6 with `dualStack`: on :: taking IPv4 too), port
// chosen by the kernel.
bool Listen(int family, bool dualStack, Fd* fd, sockaddr_storage* at) {
    // socket()'s result goes straight in: on failure it holds -1, and the check below returns
    // false.
    fd->reset(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd->get() < 0) return false;
    sockaddr_storage a{};
    socklen_t len = 0;
    if (family == AF_INET) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&a);
        v4->sin_family = AF_INET;
        v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        len = sizeof *v4;
    } else {
        const int off = 0;
        // V6ONLY is turned off only for dual-stack, so the :: listener also takes IPv4
        // connections, which it sees as mapped addresses. A failure here makes ownConnection skip
        // its row.
        if (dualStack && ::setsockopt(fd->get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0) return false;
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&a);
        v6->sin6_family = AF_INET6;
        // Dual-stack binds to any address, since a listener on ::1 alone would not take
        // connections to 127.0.0.1.
        v6->sin6_addr = dualStack ? in6addr_any : in6addr_loopback;
        len = sizeof *v6;
    }
    // The zeroed storage leaves port 0, so the kernel picks the port; getsockname below reads it
    // back.
    if (::bind(fd->get(), reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd->get(), 8) != 0) return false;
    // getsockname's length is both input and output, so it is set back to the whole storage's
    // size.
    len = sizeof *at;
    return ::getsockname(fd->get(), reinterpret_cast<sockaddr*>(at), &len) == 0;
}

// Where a client of `family` connects to reach the listener at `at`.
sockaddr_storage Target(int family, const sockaddr_storage& at) {
    sockaddr_storage t{};
    // The port is copied as it is, in network order, from whichever family the listener has.
    const uint16_t port = at.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in*>(&at)->sin_port
                                                  : reinterpret_cast<const sockaddr_in6*>(&at)->sin6_port;
    if (family == AF_INET) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&t);
        v4->sin_family = AF_INET;
        v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        v4->sin_port = port;
    } else {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&t);
        v6->sin6_family = AF_INET6;
        v6->sin6_addr = in6addr_loopback;
        v6->sin6_port = port;
    }
    return t;
}

int Connect(int family, const sockaddr_storage& to) {
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // The length must match the family, since sockaddr_storage is larger than either address.
    const socklen_t len = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), len) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The accepted side's two ends.
bool Ends(int accepted, sockaddr_storage* local, sockaddr_storage* peer) {
    // Both lengths are in-out, so each starts at its storage's full size.
    socklen_t a = sizeof *local, b = sizeof *peer;
    return ::getsockname(accepted, reinterpret_cast<sockaddr*>(local), &a) == 0 &&
           ::getpeername(accepted, reinterpret_cast<sockaddr*>(peer), &b) == 0;
}

}  // namespace

class TestLocalPeerUid : public QObject {
    Q_OBJECT
private slots:
    void ownConnection_data() {
        QTest::addColumn<int>("listenFamily");
        QTest::addColumn<bool>("dualStack");
        QTest::addColumn<int>("clientFamily");
        QTest::newRow("IPv4") << int(AF_INET) << false << int(AF_INET);
        QTest::newRow("IPv6") << int(AF_INET6) << false << int(AF_INET6);
        // The client is IPv4 while the accepted side is IPv6, so both ends come out as IPv4-mapped
        // IPv6 addresses.
        QTest::newRow("IPv4 through a dual-stack listener") << int(AF_INET6) << true << int(AF_INET);
    }
    // This process's own connection: its uid while it is open, -1 once its end has gone.
    void ownConnection() {
        QFETCH(int, listenFamily);
        QFETCH(bool, dualStack);
        QFETCH(int, clientFamily);
        Fd listener;
        sockaddr_storage at{};
        // A host without loopback for this family skips the row instead of failing it.
        if (!Listen(listenFamily, dualStack, &listener, &at)) QSKIP("no loopback of that family here");
        Fd client(Connect(clientFamily, Target(clientFamily, at)));
        QVERIFY2(client.get() >= 0, std::strerror(errno));
        // No address is asked for here; Ends reads both ends from the accepted socket afterwards.
        Fd accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        QVERIFY(accepted.get() >= 0);
        sockaddr_storage local{}, peer{};
        QVERIFY(Ends(accepted.get(), &local, &peer));
        // The ends are the accepted side's, so its peer is the client socket, which this process
        // opened, and the uid expected is this process's own.
        QCOMPARE(LumoLocalPeerUid(local, peer), int(::getuid()));
        // The same, the ends given as text (as a socket library shows them).
        const auto text = [](const sockaddr_storage& s, uint16_t* port) {
            char buf[INET6_ADDRSTRLEN] = {};
            if (s.ss_family == AF_INET) {
                const auto* a = reinterpret_cast<const sockaddr_in*>(&s);
                *port = ntohs(a->sin_port);
                ::inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf);
            } else {
                const auto* a = reinterpret_cast<const sockaddr_in6*>(&s);
                *port = ntohs(a->sin6_port);
                ::inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf);
            }
            return std::string(buf);
        };
        uint16_t localPort = 0, peerPort = 0;
        const std::string localText = text(local, &localPort), peerText = text(peer, &peerPort);
        QCOMPARE(LumoLocalPeerUid(localText, localPort, peerText, peerPort), int(::getuid()));
        // A local end that does not parse as an address gives -1.
        QCOMPARE(LumoLocalPeerUid("not an address", localPort, peerText, peerPort), -1);
        // The client's end goes (reset at once): no owner.
        const linger hard{1, 0};
        // Linger on with a time of 0 makes close() reset the connection, so the client's end is
        // gone at once and no owner is left to find.
        QCOMPARE(::setsockopt(client.get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard), 0);
        client.reset();
        QCOMPARE(LumoLocalPeerUid(local, peer), -1);
    }

    // A connection another user made (a child that dropped to nobody): that user's uid.
    void anotherUser() {
        // Dropping to another user with setuid needs root.
        if (::geteuid() != 0) QSKIP("needs root to make a connection as another user");
        const passwd* nobody = ::getpwnam("nobody");
        if (!nobody) QSKIP("no user nobody");
        Fd listener;
        sockaddr_storage at{};
        QVERIFY(Listen(AF_INET, false, &listener, &at));
        int done[2];
        // The child holds its connection until it reads end-of-file on this pipe, which comes once
        // the parent closes the write end.
        QCOMPARE(::pipe2(done, O_CLOEXEC), 0);
        const sockaddr_storage to = Target(AF_INET, at);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        // The child closes its copy of the write end first; otherwise its own copy would keep the
        // read below from ever seeing end-of-file.
        if (child == 0) {
            ::close(done[1]);
            // The group is dropped before the user, because after setuid the process could no
            // longer change its group. Exit codes 2 and 3 tell the two failures apart in the
            // status checked below.
            if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) ::_exit(2);
            const int fd = Connect(AF_INET, to);
            if (fd < 0) ::_exit(3);
            char c;
            // Holds the connection until the test has looked.
            while (::read(done[0], &c, 1) < 0 && errno == EINTR) {
            }
            ::_exit(0);
        }
        ::close(done[0]);
        // If the child failed before connecting, this accept blocks waiting for a connection.
        Fd accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        // The uid is read while the child still holds the connection; -2 marks a failed accept or
        // Ends, so it cannot be mistaken for the -1 of an unknown connection.
        const int uid = [&] {
            sockaddr_storage local{}, peer{};
            return accepted.get() >= 0 && Ends(accepted.get(), &local, &peer) ? LumoLocalPeerUid(local, peer) : -2;
        }();
        ::close(done[1]);
        // Waiting here reaps the child before the test checks how it exited.
        int status = 0;
        ::waitpid(child, &status, 0);
        // The child exits 0 only when it dropped to nobody, connected and then saw the pipe close.
        QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0, qPrintable(QString::number(status)));
        QCOMPARE(uid, int(nobody->pw_uid));
    }

    // A connection that never was, or ends that are not addresses: -1.
    void unknown_data() {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<int>("port");
        QTest::newRow("no such IPv4 connection") << "127.0.0.1" << 1;
        QTest::newRow("no such IPv6 connection") << "::1" << 1;
        QTest::newRow("another machine") << "192.0.2.7" << 40000;
        // An empty peer leaves both storages zeroed, with no family set at all.
        QTest::newRow("no address") << "" << 0;
    }
    void unknown() {
        QFETCH(QString, peer);
        QFETCH(int, port);
        sockaddr_storage local{}, other{};
        if (!peer.isEmpty()) {
            // A ':' in the text is what decides between IPv6 and IPv4.
            const bool v6 = peer.contains(':');
            if (v6) {
                auto* l = reinterpret_cast<sockaddr_in6*>(&local);
                auto* p = reinterpret_cast<sockaddr_in6*>(&other);
                l->sin6_family = p->sin6_family = AF_INET6;
                l->sin6_addr = in6addr_loopback;
                // The local end is loopback port 9 for every row, so only the peer's address and
                // port differ from row to row.
                l->sin6_port = htons(9);
                QCOMPARE(::inet_pton(AF_INET6, qPrintable(peer), &p->sin6_addr), 1);
                // The row's port is stored in network order, as in a real socket address.
                p->sin6_port = htons(uint16_t(port));
            } else {
                auto* l = reinterpret_cast<sockaddr_in*>(&local);
                auto* p = reinterpret_cast<sockaddr_in*>(&other);
                l->sin_family = p->sin_family = AF_INET;
                l->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                l->sin_port = htons(9);
                QCOMPARE(::inet_pton(AF_INET, qPrintable(peer), &p->sin_addr), 1);
                p->sin_port = htons(uint16_t(port));
            }
        }
        QCOMPARE(LumoLocalPeerUid(local, other), -1);
    }
};

// The tests need no application object, so the appless main is enough.
QTEST_APPLESS_MAIN(TestLocalPeerUid)
#include "tst_localpeeruid.moc"

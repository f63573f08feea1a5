// Connections taken a second under a flood of half-done upgrades, against a plain loop that
// accepts and closes, in the same run and under the same flood. Another machine (a network
// namespace) holding 36 IPv4 addresses keeps up to 300 connections of each address in flight:
// each sends the first lines of an upgrade and then nothing, and is opened again as soon as the
// server closes it. Meanwhile a client of this machine (loopback) upgrades every 200 ms.
//   plain: a thread that accepts and closes (what the kernel can hand over);
//   gate:  the WebSocket gate with the limits the engines take by default (8 upgrades of an
//          address at once, 256 in all, 5 s for an upgrade), its thread's event loop.
// The two take turns (plain, gate, plain, gate, ...), so that each pair meets about the same
// load of a shared machine; each pair gives the ratio gate / plain, and the median of those
// ratios is judged, their range (the lowest and highest pair) shown beside it.
// Goals: the median pair has the gate take at least 0.8 of the plain loop's connections, and every
// loopback upgrade is done within 1 s. Exit status 1 when a goal is missed, 2 when the bench
// cannot run.
//
//   bench_accept [seconds per run [pairs]]      (default 8 5)
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <QWebSocket>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <vector>

#include "LumoWsGate/wsgate.h"
#include "netns.h"

namespace {

const int kAddresses = 36;
const int kInFlight = 300;

// The flood, in a process of its own on the foreign side, from `from` to the server whose port
// comes through `portPipe`: runs until killed. Only system calls once forked.
[[noreturn]] void Flood(const std::vector<sockaddr_in>& src, sockaddr_in dst, int portPipe) {
    quint16 port = 0;
    if (::read(portPipe, &port, sizeof port) != sizeof port) ::_exit(2);
    dst.sin_port = htons(port);
    const int ep = ::epoll_create1(EPOLL_CLOEXEC);
    static const char kHead[] = "GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\n";
    auto open = [&](size_t which) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) return;
        ::bind(fd, reinterpret_cast<const sockaddr*>(&src[which]), sizeof(sockaddr_in));
        ::connect(fd, reinterpret_cast<const sockaddr*>(&dst), sizeof dst);
        epoll_event ev{};
        ev.events = EPOLLOUT | EPOLLIN | EPOLLRDHUP;
        ev.data.u64 = (uint64_t(which) << 32) | uint32_t(fd);
        ::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
    };
    for (int k = 0; k < kInFlight; ++k)
        for (size_t i = 0; i < src.size(); ++i) open(i);
    epoll_event events[256];
    for (;;) {
        const int n = ::epoll_wait(ep, events, 256, 100);
        for (int e = 0; e < n; ++e) {
            const int fd = int(uint32_t(events[e].data.u64));
            const size_t which = size_t(events[e].data.u64 >> 32);
            if (events[e].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
                ::close(fd);
                open(which);
            } else if (events[e].events & EPOLLOUT) {
                (void)!::write(fd, kHead, sizeof kHead - 1);
                epoll_event ev{};
                ev.events = EPOLLIN | EPOLLRDHUP;
                ev.data.u64 = events[e].data.u64;
                ::epoll_ctl(ep, EPOLL_CTL_MOD, fd, &ev);
            }
        }
    }
}

// Upgrades of this machine's client: the slowest, and how many were not done within 10 s.
struct LocalClient {
    qint64 worst = 0;
    int failed = 0;
    int done = 0;
    void Once(quint16 port) {
        QWebSocket ws;
        QElapsedTimer t;
        t.start();
        bool up = false;
        QObject::connect(&ws, &QWebSocket::connected, [&] { up = true; });
        ws.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port)));
        while (!up && t.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        if (up) {
            worst = std::max(worst, t.elapsed());
            ++done;
        } else {
            ++failed;
        }
        ws.abort();
    }
};

// One run: the server (plain or gate) on a thread of its own in the server namespace, the flood
// from the foreign one, this machine's client here. Answers the connections taken.
qint64 Run(eventtest::TwoMachines& net, bool gate, int seconds, LocalClient* local) {
    // The flood's process first, while this one has a single thread.
    std::vector<sockaddr_in> src;
    for (const QString& a : net.foreignV4) {
        sockaddr_in s{};
        s.sin_family = AF_INET;
        ::inet_pton(AF_INET, a.toLatin1().constData(), &s.sin_addr);
        src.push_back(s);
    }
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    ::inet_pton(AF_INET, net.serverAddress.toLatin1().constData(), &dst.sin_addr);
    int pipeFds[2];
    if (::pipe(pipeFds) != 0 || !net.EnterForeign()) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[1]);
        Flood(src, dst, pipeFds[0]);
    }
    ::close(pipeFds[0]);
    net.EnterServer();
    std::atomic<qint64> taken{0};
    std::atomic<bool> stop{false};
    std::atomic<quint16> port{0};
    // A thread of Qt's own: the gate's watchers need its event dispatcher.
    std::unique_ptr<QThread> server(QThread::create([&] {
        if (!gate) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            const int one = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
            ::listen(fd, 1024);
            socklen_t len = sizeof a;
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
            port = ntohs(a.sin_port);
            while (!stop) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0) continue;
                for (int i = 0; i < 64; ++i) {
                    const int c = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                    if (c < 0) break;
                    ::close(c);
                    ++taken;
                }
            }
            ::close(fd);
            return;
        }
        lumows::WsGate g(QStringLiteral("bench"), lumows::GateLimits());
        if (!g.listen(QHostAddress::Any, 0)) {
            port = 1;
            return;
        }
        QObject::connect(&g, &lumows::WsGate::newConnection, [&] {
            while (QWebSocket* ws = g.nextPendingConnection()) ws->deleteLater();
        });
        port = g.serverPort();
        while (!stop) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            taken = qint64(g.acceptedTotal());
        }
    }));
    server->start();
    while (port == 0) QThread::msleep(5);
    const quint16 p = port;
    (void)!::write(pipeFds[1], &p, sizeof p);
    ::close(pipeFds[1]);
    QThread::msleep(1000);  // the flood under way
    const qint64 start = taken;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < seconds * 1000) {
        if (gate && local) local->Once(p);
        QThread::msleep(200);
    }
    const qint64 n = taken - start;
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    stop = true;
    server->wait();
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 8;
    const int pairs = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    if (::geteuid() != 0) {
        std::fprintf(stderr, "bench_accept: needs root (network namespaces)\n");
        return 2;
    }
    eventtest::TwoMachines net(kAddresses, 0);
    if (!net.ok()) {
        std::fprintf(stderr, "bench_accept: %s\n", qPrintable(net.why()));
        return 2;
    }
    LocalClient local;
    std::vector<double> ratios;
    std::printf("%d pairs of runs of %d s, in turns (plain, gate)\n", pairs, seconds);
    std::printf("%-6s %12s %12s %8s\n", "pair", "plain", "gate", "ratio");
    for (int i = 0; i < pairs; ++i) {
        const qint64 plain = Run(net, false, seconds, nullptr);
        const qint64 gate = Run(net, true, seconds, &local);
        if (plain <= 0 || gate < 0) {
            std::fprintf(stderr, "bench_accept: pair %d did not run (plain %lld, gate %lld)\n", i + 1,
                         static_cast<long long>(plain), static_cast<long long>(gate));
            return 2;
        }
        ratios.push_back(double(gate) / double(plain));
        std::printf("%-6d %12lld %12lld %8.2f\n", i + 1, static_cast<long long>(plain), static_cast<long long>(gate),
                    ratios.back());
        std::fflush(stdout);
    }
    std::vector<double> sorted = ratios;
    std::sort(sorted.begin(), sorted.end());
    // The median of an even count: the mean of the two middle pairs.
    const size_t n = sorted.size();
    const double median = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    std::printf("gate / plain loop, connections taken: median %.2f of %zu pairs, range %.2f-%.2f (goal: median >= "
                "0.80)\n",
                median, n, sorted.front(), sorted.back());
    std::printf("loopback upgrades during the flood: %d, slowest %lld ms, %d not done within 10 s (goal: all "
                "within 1000 ms)\n",
                local.done, static_cast<long long>(local.worst), local.failed);
    const bool met = median >= 0.8 && local.failed == 0 && local.worst < 1000;
    std::printf("goal: %s\n", met ? "met" : "NOT met");
    return met ? 0 : 1;
}

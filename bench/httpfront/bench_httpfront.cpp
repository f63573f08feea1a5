// The recording engine's HTTP front against hostile peers, in-process: the engine listens in a
// network namespace of the bench's own (tests/common/netns.h; run as root), the good client is
// that machine (its loopback), the hostile clients another machine of many addresses:
//   1. a good request's answer time (connect to whole answer, GET /api/v1/info) while 200 slow
//      clients stay connected, each sending a byte of an endless head every second (cut at the
//      request deadline and connecting again), from 200 addresses and from one; against the same
//      request with no slow client, in the same run. Goal: every answer under 1 s.
//   2. the engine's memory (RSS of this process) after 8 clients flooded it with headers for
//      8 s (each connection sending header lines until it is refused, then again), against its
//      memory before. Goal: under 64 MB above the start.
//   3. with a security file, partial heads from 36 addresses x 16 connections (more than the
//      512 connections less the 32 kept): 35 clients new to the engine, each of an address of its
//      own with the right password, ask once each; and this machine 35 times. Goal: every one
//      answered 200 on its first try, within 1 s.
//   4. the engine's log while 36 addresses send refused requests with long paths and Origins of
//      bytes that are not UTF-8 (each logged field up to four times its size once escaped), for
//      `seconds`. Goal: at most 3,000 bytes a second of refusal lines, plus the lines of the
//      penalties.
// Exit status 1 when a goal is missed, 2 when it cannot run.
//
//   bench_httpfront [seconds]      (default 8: the time of each slow-client run and of the flood)
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <QCoreApplication>

#include "LumoBase/lumoprint.h"
#include "LumoSRecord/LumoSRecord.h"
#include "netns.h"

namespace {

using Clock = std::chrono::steady_clock;
const double kAnswerGoalMs = 1000;
const double kMemoryGoalMB = 64;

double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// A socket from `from` to to:port (in the calling thread's namespace), non-blocking once
// connected; -1 on failure.
int Connect(const char* from, uint16_t port, const char* to = "127.0.0.1") {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &a.sin_addr);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, to, &a.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

// One good request on a new connection (from `from` to `to`, with `authorization` when given):
// ms to its whole answer, -1 when it failed or took 10 s.
double GoodRequest(uint16_t port, const char* from = "127.0.0.1", const char* to = "127.0.0.1",
                   const std::string& authorization = std::string()) {
    const Clock::time_point start = Clock::now();
    const int fd = Connect(from, port, to);
    if (fd < 0) return -1;
    const std::string req = "GET /api/v1/info HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n" +
                            (authorization.empty() ? std::string() : "Authorization: " + authorization + "\r\n") +
                            "\r\n";
    ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    std::string in;
    char buf[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (msSince(start) > 10000) break;
        ::poll(&p, 1, 100);
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n > 0) in.append(buf, size_t(n));
        if (n == 0 || (n < 0 && errno != EAGAIN)) break;
    }
    ::close(fd);
    return in.compare(0, 12, "HTTP/1.1 200") == 0 ? msSince(start) : -1;
}

struct Answers {
    std::vector<double> ms;
    int failed = 0;
    double median() const {
        std::vector<double> v = ms;
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v[v.size() / 2];
    }
    double worst() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
};

// Good requests one after another (10 a second) for `seconds`.
Answers GoodRequests(uint16_t port, double seconds) {
    Answers a;
    const Clock::time_point start = Clock::now();
    while (msSince(start) < seconds * 1000) {
        const double ms = GoodRequest(port);
        if (ms < 0)
            ++a.failed;
        else
            a.ms.push_back(ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return a;
}

// The bytes of the engine's log lines (counted, not written, while counting is on).
std::atomic<long long> g_logBytes{0};
std::atomic<bool> g_countLog{false};
void CountLine(const char* text, size_t size) {
    if (g_countLog.load()) {
        g_logBytes += (long long)(size) + 1;
        return;
    }
    std::fwrite(text, 1, size, stderr);
    std::fputc('\n', stderr);
}

// The machines: the engine's ("server") and the hostile one of many addresses ("foreign").
eventtest::TwoMachines* g_machines = nullptr;

// 200 connections from the foreign machine that each send a byte of an endless head every
// second, connecting again when the engine lets one go; `addresses` of them distinct. Runs until
// `stop`.
void SlowClients(uint16_t port, int n, int addresses, const std::atomic<bool>& stop, std::atomic<int>* connected) {
    if (!g_machines->EnterForeign()) return;
    const std::string to = g_machines->serverAddress.toStdString();
    std::vector<int> fds(n, -1);
    std::vector<std::string> from(n);
    for (int i = 0; i < n; ++i) from[i] = g_machines->foreignV4[i % addresses].toStdString();
    while (!stop.load()) {
        int open = 0;
        for (int i = 0; i < n; ++i) {
            if (fds[i] < 0) {
                fds[i] = Connect(from[i].c_str(), port, to.c_str());
                if (fds[i] >= 0) ::send(fds[i], "GET /api/v1/info HTTP/1.1\r\nX-Slow: ", 35, MSG_NOSIGNAL);
            }
            if (fds[i] < 0) continue;
            char buf[512];
            const ssize_t r = ::recv(fds[i], buf, sizeof buf, 0);
            if (r == 0 || (r < 0 && errno != EAGAIN) || ::send(fds[i], "a", 1, MSG_NOSIGNAL) != 1 || r > 0) {
                // Let go (or answered, a refusal): connect again in the next round.
                ::close(fds[i]);
                fds[i] = -1;
                continue;
            }
            ++open;
        }
        *connected = open;
        for (int i = 0; i < 10 && !stop.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (int fd : fds)
        if (fd >= 0) ::close(fd);
}

long RssKB() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    long kb = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmRSS:", 6) == 0) kb = std::atol(line + 6);
    std::fclose(f);
    return kb;
}

// One client sending header lines as fast as the engine takes them, for `seconds`, connecting
// again each time it is refused; the bytes the sockets took (most never reach the engine: a
// refused connection's buffers are dropped) and *connections.
long long Flood(uint16_t port, const char* from, const char* to, double seconds, int* connections) {
    std::string line = "X-Flood: " + std::string(4000, 'a') + "\r\n";
    std::string lines;
    for (int i = 0; i < 16; ++i) lines += line;
    long long sent = 0;
    const Clock::time_point start = Clock::now();
    while (msSince(start) < seconds * 1000) {
        const int fd = Connect(from, port, to);
        if (fd < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        ++*connections;
        ::send(fd, "GET /api/v1/info HTTP/1.1\r\n", 27, MSG_NOSIGNAL);
        while (msSince(start) < seconds * 1000) {
            pollfd p{fd, POLLOUT | POLLIN, 0};
            ::poll(&p, 1, 100);
            if (p.revents & (POLLIN | POLLERR | POLLHUP)) break;
            const ssize_t n = ::send(fd, lines.data(), lines.size(), MSG_NOSIGNAL);
            if (n > 0) sent += n;
            if (n < 0 && errno != EAGAIN) break;
        }
        ::close(fd);
    }
    return sent;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? std::max(2.0, std::atof(argv[1])) : 8;
    eventtest::TwoMachines machines(208);
    if (!machines.ok() || !machines.EnterServer()) {
        std::fprintf(stderr, "no network namespace (run as root, with the ip tool): %s\n",
                     qPrintable(machines.why()));
        return 2;
    }
    g_machines = &machines;
    if (LumoSRStart(0) != 0) {
        std::fprintf(stderr, "the engine cannot start\n");
        return 2;
    }
    const uint16_t port = LumoSRGetPort();
    bool ok = true;

    // 1. Answer time with and without 200 slow clients.
    const Answers alone = GoodRequests(port, 2);
    std::printf("good request, no slow client:          median %7.2f ms, worst %7.2f ms (%zu answers, %d failed)\n",
                alone.median(), alone.worst(), alone.ms.size(), alone.failed);
    for (int addresses : {200, 1}) {
        std::atomic<bool> stop{false};
        std::atomic<int> connected{0};
        std::thread slow(SlowClients, port, 200, addresses, std::cref(stop), &connected);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        const int before = connected.load();
        const Answers crowd = GoodRequests(port, seconds);
        stop = true;
        slow.join();
        const bool met = crowd.failed == 0 && crowd.worst() < kAnswerGoalMs;
        ok = ok && met;
        std::printf("good request, 200 slow from %3d address%s: median %7.2f ms, worst %7.2f ms (%zu answers, %d "
                    "failed), %.1f x alone (median); %d slow connected; goal < %.0f ms: %s\n",
                    addresses, addresses == 1 ? "  " : "es", crowd.median(), crowd.worst(), crowd.ms.size(),
                    crowd.failed, alone.median() > 0 ? crowd.median() / alone.median() : 0, before, kAnswerGoalMs,
                    met ? "met" : "MISSED");
    }

    // 2. Memory after a header flood.
    const long startKB = RssKB();
    std::vector<std::thread> flooders;
    std::vector<long long> sent(8);
    std::vector<int> connections(8);
    for (int i = 0; i < 8; ++i)
        flooders.emplace_back([&, i] {
            if (!machines.EnterForeign()) return;
            const std::string from = machines.foreignV4[200 + i].toStdString();
            sent[i] = Flood(port, from.c_str(), machines.serverAddress.toLatin1().constData(), seconds, &connections[i]);
        });
    long peakKB = startKB;
    for (int i = 0; i < int(seconds * 10); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        peakKB = std::max(peakKB, RssKB());
    }
    for (auto& t : flooders) t.join();
    long long total = 0;
    int conns = 0;
    for (int i = 0; i < 8; ++i) total += sent[i], conns += connections[i];
    const double goodAfter = GoodRequest(port);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const long afterKB = RssKB();
    const double aboveMB = (afterKB - startKB) / 1024.0;
    const bool memMet = aboveMB < kMemoryGoalMB && goodAfter >= 0;
    ok = ok && memMet;
    std::printf("header flood, 8 clients for %.0f s: %d connections, %.1f MB taken by their sockets; RSS %.1f MB at the start, %.1f MB at the peak, "
                "%.1f MB after (%.1f MB above the start, %.2f x); good request after it: %.2f ms; goal < %.0f MB "
                "above: %s\n",
                seconds, conns, total / 1048576.0, startKB / 1024.0, peakKB / 1024.0, afterKB / 1024.0, aboveMB,
                startKB > 0 ? double(afterKB) / startKB : 0, goodAfter, kMemoryGoalMB, memMet ? "met" : "MISSED");
    // 3. Newcomers of another machine while partial heads fill the connections.
    {
        char dir[] = "/tmp/bench_httpfront-XXXXXX";
        if (!::mkdtemp(dir)) return 2;
        const std::string security = std::string(dir) + "/kestosecurity.xml";
        const std::string text = R"(<SecurityFile><Client name="ops" password="pw"/></SecurityFile>)";
        const int sf = ::open(security.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (sf < 0 || ::write(sf, text.data(), text.size()) != ssize_t(text.size())) return 2;
        ::close(sf);
        LumoSRStop();
        LumoSRSetStorageConfig((std::string(dir) + "/kestostorage.ini").c_str());
        if (LumoSRStart(0) != 0) return 2;
        const uint16_t securedPort = LumoSRGetPort();
        const std::string account = "Basic b3BzOnB3";  // ops:pw
        std::atomic<bool> stop{false};
        std::atomic<int> connected{0};
        std::thread slow(SlowClients, securedPort, 36 * 16, 36, std::cref(stop), &connected);
        std::this_thread::sleep_for(std::chrono::milliseconds(2000));
        const int before = connected.load();
        Answers newcomers, local;
        std::thread remote([&] {
            if (!machines.EnterForeign()) return;
            const std::string to = machines.serverAddress.toStdString();
            for (int i = 0; i < 35; ++i) {
                const std::string from = machines.foreignV4[100 + i].toStdString();
                const double ms = GoodRequest(securedPort, from.c_str(), to.c_str(), account);
                if (ms < 0)
                    ++newcomers.failed;
                else
                    newcomers.ms.push_back(ms);
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        });
        for (int i = 0; i < 35; ++i) {
            const double ms = GoodRequest(securedPort, "127.0.0.1", "127.0.0.1", account);
            if (ms < 0)
                ++local.failed;
            else
                local.ms.push_back(ms);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        remote.join();
        stop = true;
        slow.join();
        for (const auto& row : {std::make_pair("new clients of another machine", &newcomers),
                                std::make_pair("this machine", &local)}) {
            const Answers& a = *row.second;
            const bool met = a.failed == 0 && a.worst() < kAnswerGoalMs;
            ok = ok && met;
            std::printf("partial heads from 36 addresses x 16 (%d connected): %s: %zu of %zu answered 200, median "
                        "%.2f ms, worst %.2f ms; goal every one within %.0f ms: %s\n",
                        before, row.first, a.ms.size(), a.ms.size() + size_t(a.failed), a.median(), a.worst(),
                        kAnswerGoalMs, met ? "met" : "MISSED");
        }
        ::unlink(security.c_str());
        ::unlink((std::string(dir) + "/kestopeers.txt").c_str());  // the engine's, of the new clients' logins
        ::rmdir(dir);
    }
    // 4. The log under refusals with long fields of bytes that are not UTF-8.
    {
        LumoSetPrintSink(&CountLine);
        g_logBytes = 0;
        g_countLog = true;
        const std::string junk(2000, '\x85');
        const std::string request = "GET /" + junk + " HTTP/1.1\r\nHost: x\r\nOrigin: http://" + junk +
                                    "\r\nConnection: close\r\n\r\n";
        std::atomic<long long> refused{0};
        std::vector<std::thread> senders;
        const uint16_t logPort = LumoSRGetPort();
        const Clock::time_point start = Clock::now();
        for (int t = 0; t < 4; ++t)
            senders.emplace_back([&, t] {
                if (!machines.EnterForeign()) return;
                const std::string to = machines.serverAddress.toStdString();
                for (int i = t; msSince(start) < seconds * 1000; i += 4) {
                    const std::string from = machines.foreignV4[i % 36].toStdString();
                    const int fd = Connect(from.c_str(), logPort, to.c_str());
                    if (fd < 0) continue;
                    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
                    char buf[4096];
                    for (int k = 0; k < 50; ++k) {
                        pollfd p{fd, POLLIN, 0};
                        ::poll(&p, 1, 20);
                        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                        if (n == 0 || (n < 0 && errno != EAGAIN)) break;
                    }
                    ::close(fd);
                    ++refused;
                }
            });
        for (auto& t : senders) t.join();
        const double elapsed = msSince(start) / 1000;
        g_countLog = false;
        const double perSecond = g_logBytes.load() / elapsed;
        const bool met = perSecond <= 3000 * 1.2;  // the penalties' lines beside the refusals'
        ok = ok && met;
        std::printf("log under refusals with long fields from 36 addresses: %lld refused in %.1f s, %.0f bytes a "
                    "second of log; goal at most 3000 (and the penalties'): %s\n",
                    refused.load(), elapsed, perSecond, met ? "met" : "MISSED");
    }
    LumoSRStop();
    machines.Leave();
    return ok ? 0 : 1;
}

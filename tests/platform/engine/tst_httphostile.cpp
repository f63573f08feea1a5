// The engine's HTTP front against hostile peers over loopback: floods of headers or body, bodies
// declared too large, ambiguous framing, peers that trickle, crowds of slow connections, bad
// search times, unreadable ranges and password guessing. Each attack comes from a loopback
// address of its own (127.0.0.x, 127.0.1.x) while a good client on 127.0.0.1 must be served
// all the while. A listener of the test's own serves the demo storage with limits a test can
// reach quickly.
#include <QFile>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "enginefixture.h"
#include "enginetools.h"
#include "listener.h"
#include "testsupport.h"

namespace {

using Clock = std::chrono::steady_clock;

int msSince(Clock::time_point t) {
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// A raw client socket from a chosen loopback address.
class Peer {
public:
    Peer(const char* from, quint16 port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &a.sin_addr);
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close();
            return;
        }
        a.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close();
            return;
        }
        ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    }
    ~Peer() { close(); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    bool Ok() const { return m_fd >= 0; }

    // Sends data, for at most ms; false when the server stopped taking it (closed or reset).
    bool Send(const QByteArray& data, int ms = 3000) {
        const Clock::time_point start = Clock::now();
        for (int at = 0; at < data.size();) {
            if (m_fd < 0 || msSince(start) > ms) return false;
            const ssize_t n = ::send(m_fd, data.constData() + at, size_t(data.size() - at), MSG_NOSIGNAL);
            if (n > 0) {
                at += int(n);
                m_sent += n;
            } else if (n < 0 && errno == EAGAIN) {
                pollfd p{m_fd, POLLOUT, 0};
                ::poll(&p, 1, 50);
            } else {
                return false;
            }
            takeIn();
        }
        return true;
    }
    // Keeps sending `piece` (after `first`) until the server answers or closes, or `limit` bytes or
    // ms have gone; then reads until the server closes or ms pass.
    void Flood(const QByteArray& first, const QByteArray& piece, qint64 limit, int ms) {
        const Clock::time_point start = Clock::now();
        Send(first);
        while (m_fd >= 0 && !m_closed && m_in.isEmpty() && m_sent < limit && msSince(start) < ms) {
            pollfd p{m_fd, POLLOUT | POLLIN, 0};
            ::poll(&p, 1, 100);
            takeIn();
            if (!m_in.isEmpty() || m_closed) break;
            const ssize_t n = ::send(m_fd, piece.constData(), size_t(piece.size()), MSG_NOSIGNAL);
            if (n > 0) m_sent += n;
            if (n < 0 && errno != EAGAIN) break;
        }
        ReadUntilClosed(ms);
    }
    // Reads until the server closes the connection or ms pass; true when it closed.
    bool ReadUntilClosed(int ms) {
        const Clock::time_point start = Clock::now();
        while (m_fd >= 0 && !m_closed && msSince(start) < ms) {
            pollfd p{m_fd, POLLIN, 0};
            ::poll(&p, 1, std::max(1, std::min(50, ms - msSince(start))));
            takeIn();
        }
        return m_closed;
    }
    // Reads until n answers have come (or the server closed, or ms passed).
    bool WaitForAnswers(int n, int ms) {
        const Clock::time_point start = Clock::now();
        while (Answers() < n && m_fd >= 0 && !m_closed && msSince(start) < ms) {
            pollfd p{m_fd, POLLIN, 0};
            ::poll(&p, 1, 50);
            takeIn();
        }
        return Answers() >= n;
    }
    bool Closed() const { return m_closed; }
    qint64 Sent() const { return m_sent; }
    QByteArray In() const { return m_in; }
    int Answers() const { return m_in.count("HTTP/1.1 "); }
    int Status() const { return m_in.startsWith("HTTP/1.1 ") ? m_in.mid(9, 3).toInt() : 0; }
    QByteArray Header(const QByteArray& name) const {
        for (const QByteArray& line : m_in.left(m_in.indexOf("\r\n\r\n")).split('\n'))
            if (line.toLower().startsWith(name.toLower() + ":")) return line.mid(name.size() + 1).trimmed();
        return QByteArray();
    }
    QJsonObject Json() const { return QJsonDocument::fromJson(m_in.mid(m_in.indexOf("\r\n\r\n") + 4)).object(); }

private:
    void takeIn() {
        char buf[65536];
        for (;;) {
            const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
            if (n > 0) {
                m_in.append(buf, int(n));
                continue;
            }
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) m_closed = true;
            return;
        }
    }
    void close() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }
    int m_fd = -1;
    qint64 m_sent = 0;
    bool m_closed = false;
    QByteArray m_in;
};

enum class Attack {
    HeaderFlood,
    HeaderCount,
    Trickle,
    TrickleBody,
    ChunkedFlood,
    ExtensionFlood,
    HugeLength,
    BothFramings,
    TwoLengths,
    CrowdOneAddress,
    CrowdManyAddresses,
    QueuedTooLong,
    AllConnections,
    BadTime,
    RangeUnreadable,
    Guessing,
};

const char* const kGood = "127.0.0.1";
const QByteArray kAccount = "ops:pw";

}  // namespace

Q_DECLARE_METATYPE(Attack)

class TestHttpHostile : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void hostilePeers_data();
    void hostilePeers();
    void wellFramedRequests_data();
    void wellFramedRequests();
    void requestHeads_data();
    void requestHeads();

private:
    // Whether the good client is answered 200 by the test's listener now.
    bool goodServed(int waitMs = 5000) {
        const HttpAnswer a = RawHttp(
            m_listener->Port(),
            Request("GET", "/api/v1/info", QByteArray(), "Authorization: Basic " + kAccount.toBase64() + "\r\n"),
            waitMs);
        return a.status == 200;
    }

    QTemporaryDir m_dir;
    DemoEngine m_engine;
    std::unique_ptr<kesto::Listener> m_listener;
};

void TestHttpHostile::initTestCase() {
    QVERIFY(m_dir.isValid());
    const QString why = m_engine.Start(m_dir.path());
    if (why.startsWith("the ffmpeg") || why.startsWith("VANTEL_SOURCE_DIR")) VT_REQUIRE(false, qPrintable(why));
    QVERIFY2(why.isEmpty(), qPrintable(why));
}

void TestHttpHostile::cleanupTestCase() {
    m_engine.Stop();
}

void TestHttpHostile::cleanup() {
    m_listener.reset();
    QFile::remove(m_dir.path() + "/hostile-security.xml");
}

void TestHttpHostile::hostilePeers_data() {
    QTest::addColumn<Attack>("attack");
    QTest::addColumn<int>("timeoutMs");  // the listener's request time-out
    QTest::addColumn<int>("status");     // the attacker's answer; 0: cut without one
    QTest::newRow("header flood") << Attack::HeaderFlood << 5000 << 431;
    QTest::newRow("header count") << Attack::HeaderCount << 5000 << 431;
    QTest::newRow("trickle past the deadline") << Attack::Trickle << 1000 << 0;
    QTest::newRow("body trickled past the deadline") << Attack::TrickleBody << 1000 << 400;
    QTest::newRow("chunked flood") << Attack::ChunkedFlood << 5000 << 413;
    QTest::newRow("chunk extension flood") << Attack::ExtensionFlood << 5000 << 413;
    QTest::newRow("huge Content-Length") << Attack::HugeLength << 30000 << 413;
    QTest::newRow("both framings") << Attack::BothFramings << 5000 << 400;
    QTest::newRow("two lengths") << Attack::TwoLengths << 5000 << 400;
    QTest::newRow("slow crowd past the peer's bound") << Attack::CrowdOneAddress << 20000 << 503;
    QTest::newRow("slow crowd within the peer's bound") << Attack::CrowdManyAddresses << 20000 << 0;
    QTest::newRow("queued past its deadline") << Attack::QueuedTooLong << 2000 << 0;
    QTest::newRow("more connections than taken in all") << Attack::AllConnections << 20000 << 503;
    QTest::newRow("bad search times") << Attack::BadTime << 5000 << 400;
    QTest::newRow("unreadable range") << Attack::RangeUnreadable << 5000 << 416;
    QTest::newRow("password guessing") << Attack::Guessing << 5000 << 429;
}

void TestHttpHostile::hostilePeers() {
    QFETCH(Attack, attack);
    QFETCH(int, timeoutMs);
    QFETCH(int, status);

    kesto::ApiContext context;
    context.storage = [] { return kesto::CurrentStorage(); };
    const QString security = m_dir.path() + "/hostile-security.xml";
    context.securityFile = [security] { return security; };
    m_listener.reset(new kesto::Listener(context));
    kesto::ListenerLimits limits;
    limits.maxConnectionsPerPeer = 8;
    // Every loopback address is this machine, one peer: the attacks that stand for a crowd of
    // connections let it hold more than the good client needs beside them.
    if (attack == Attack::CrowdManyAddresses || attack == Attack::AllConnections || attack == Attack::QueuedTooLong)
        limits.maxConnectionsPerPeer = 300;
    if (attack == Attack::AllConnections) limits.maxConnections = 48;
    m_listener->SetLimits(limits);
    QCOMPARE(m_listener->Start(0, timeoutMs), 0);
    quint16 port = m_listener->Port();

    // The attack runs on a thread of its own while the good client asks; `attacking` holds once
    // it is under way.
    std::atomic<bool> attacking{false};
    std::atomic<bool> goodAsked{false};  // the good client had its answer during the attack
    std::vector<std::unique_ptr<Peer>> peers;  // the attack's; read after it ended
    std::function<void()> run;
    const QByteArray search = "POST /api/v1/search HTTP/1.1\r\nHost: localhost\r\n";
    switch (attack) {
        case Attack::HeaderFlood:
            // Long lines of headers without end.
            run = [&] {
                peers.emplace_back(new Peer("127.0.0.2", port));
                attacking = true;
                peers[0]->Flood("GET /api/v1/info HTTP/1.1\r\nHost: localhost\r\n",
                                "X-Flood: " + QByteArray(4000, 'a') + "\r\n", 256 << 20, 20000);
            };
            break;
        case Attack::HeaderCount:
            // Many short headers, together well within the size of a head.
            run = [&] {
                peers.emplace_back(new Peer("127.0.0.3", port));
                attacking = true;
                peers[0]->Send("GET /api/v1/info HTTP/1.1\r\n" + QByteArray("A: b\r\n").repeated(500) + "\r\n");
                peers[0]->ReadUntilClosed(10000);
            };
            break;
        case Attack::Trickle:
            // A byte every 50 ms, for ever: the request's deadline ends it whatever still comes.
            run = [&] {
                peers.emplace_back(new Peer("127.0.0.4", port));
                attacking = true;
                peers[0]->Send("GET /api/v1/info HTTP/1.1\r\nX-Slow: ");
                for (int i = 0; i < 400 && !peers[0]->Closed(); ++i) {
                    if (!peers[0]->Send("a", 200)) break;
                    peers[0]->ReadUntilClosed(50);
                }
            };
            break;
        case Attack::TrickleBody:
            // The head whole, the body a byte every 50 ms: read by a worker, within the same deadline.
            run = [&] {
                peers.emplace_back(new Peer("127.0.0.16", port));
                attacking = true;
                peers[0]->Send(search + "Content-Length: 100000\r\n\r\n{\"x\":\"");
                for (int i = 0; i < 400 && !peers[0]->Closed(); ++i) {
                    if (!peers[0]->Send("a", 200)) break;
                    peers[0]->ReadUntilClosed(50);
                }
            };
            break;
        case Attack::ChunkedFlood:
            run = [&] {
                peers.emplace_back(new Peer("127.0.0.5", port));
                attacking = true;
                peers[0]->Flood(search + "Transfer-Encoding: chunked\r\n\r\n",
                                "10000\r\n" + QByteArray(0x10000, '{') + "\r\n", 256 << 20, 20000);
            };
            break;
        case Attack::ExtensionFlood:
            // One byte of body per kilobyte sent: the limit counts what is sent, too.
            run = [&] {
                peers.emplace_back(new Peer("127.0.0.17", port));
                attacking = true;
                peers[0]->Flood(search + "Transfer-Encoding: chunked\r\n\r\n",
                                ("1;" + QByteArray(1000, 'e') + "\r\n{\r\n").repeated(16), 256 << 20, 20000);
            };
            break;
        case Attack::HugeLength:
            // Declares 100 GB and sends nothing of it: the refusal comes at once, not at the
            // deadline (30 s here) after reading and dropping what came.
            run = [&] {
                peers.emplace_back(new Peer("127.0.0.6", port));
                attacking = true;
                peers[0]->Send(search + "Content-Length: 100000000000\r\n\r\n{\"start\":");
                peers[0]->WaitForAnswers(1, 10000);
            };
            break;
        case Attack::BothFramings:
            // A request smuggled behind a body that the two framings end in different places.
            run = [&] {
                peers.emplace_back(new Peer("127.0.0.7", port));
                attacking = true;
                peers[0]->Send(search + "Content-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" +
                               "GET /api/v1/info HTTP/1.1\r\nHost: localhost\r\n\r\n");
                peers[0]->ReadUntilClosed(10000);
            };
            break;
        case Attack::TwoLengths:
            run = [&] {
                peers.emplace_back(new Peer("127.0.0.8", port));
                attacking = true;
                peers[0]->Send(search + "Content-Length: 2\r\nContent-Length: 41\r\n\r\n{}" +
                               "GET /api/v1/info HTTP/1.1\r\nHost: localhost\r\n\r\n");
                peers[0]->ReadUntilClosed(10000);
            };
            break;
        case Attack::CrowdOneAddress:
        case Attack::CrowdManyAddresses:
            // 200 connections (from one loopback address, or one each) sending a byte now and then.
            run = [&] {
                for (int i = 0; i < 200; ++i) {
                    const QByteArray from = attack == Attack::CrowdOneAddress
                                                ? QByteArray("127.0.0.9")
                                                : "127.0.1." + QByteArray::number(i + 1);
                    peers.emplace_back(new Peer(from.constData(), port));
                    peers.back()->Send("GET /api/v1/info HTTP/1.1\r\n");
                }
                attacking = true;
                for (int round = 0; round < 20; ++round)
                    for (auto& p : peers) {
                        p->Send("X", 100);
                        p->ReadUntilClosed(1);
                    }
            };
            break;
        case Attack::AllConnections:
            // 40 slow connections (one address each) leave room for the good client; 20 more
            // do not find any.
            run = [&] {
                for (int i = 0; i < 60; ++i) {
                    peers.emplace_back(new Peer(("127.0.5." + QByteArray::number(i + 1)).constData(), port));
                    peers.back()->Send("GET /api/v1/info HTTP/1.1\r\n");
                    if (i == 39) {
                        // The first 40 are taken; the good client asks before the rest come.
                        for (auto& p : peers) p->ReadUntilClosed(1);
                        attacking = true;
                        while (!goodAsked.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    }
                }
                for (int round = 0; round < 20; ++round)
                    for (auto& p : peers) {
                        p->Send("X", 100);
                        p->ReadUntilClosed(1);
                    }
            };
            break;
        case Attack::BadTime:
            run = [&] {
                for (const char* time : {"2026-02-30T00:00:00", "2026-12-10T00:00:00junk", "2026-13-01T00:00:00",
                                         "2026-12-10T24:00:00", "2026-12-10 00:00:00", "2025-02-29"}) {
                    const QByteArray body = QByteArray(R"({"start":")") + time + R"("})";
                    peers.emplace_back(new Peer("127.0.0.10", port));
                    // With a good request behind, which the connection does not live to see.
                    peers.back()->Send(search + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" +
                                       body + "GET /api/v1/info HTTP/1.1\r\nHost: localhost\r\n\r\n");
                    peers.back()->ReadUntilClosed(10000);
                }
                attacking = true;
            };
            break;
        case Attack::QueuedTooLong:
            // A request that began early and ends while every worker is held (by chunked bodies
            // that never end, from one address each) waits in the queue past its deadline.
            run = [&] {
                peers.emplace_back(new Peer("127.0.0.14", port));
                peers[0]->Send("GET /api/v1/info HTTP/1.1\r\n");
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                for (int i = 0; i < 32; ++i) {
                    peers.emplace_back(new Peer(("127.0.4." + QByteArray::number(i + 1)).constData(), port));
                    peers.back()->Send(search + "Transfer-Encoding: chunked\r\n\r\n10\r\n{");
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                peers[0]->Send("Host: localhost\r\n\r\n");
                attacking = true;
                peers[0]->ReadUntilClosed(20000);
            };
            break;
        case Attack::RangeUnreadable:
        case Attack::Guessing:
            break;  // below
    }

    if (attack == Attack::RangeUnreadable) {
        // Ranges of every kind that cannot be served, httplib's own refusals included: each
        // answer tells the size.
        IVantelList* rows = nullptr;
        QCOMPARE(LumoSRGetFileInfo(nullptr, &DemoEngine::AllParam(), &rows, 5000), 0);
        auto* row = static_cast<IKestoFileInfoAV*>(rows->GetAt(0));
        CLumoString local;
        LumoSRGetRecordFilePath(row->GetURI(), &local);
        const QString disk = QString::fromUtf8(row->GetURI()).section("disk=", 1).section('&', 0, 0);
        const QStringList parts = QString::fromUtf8(local.GetBuffer()).split('/');
        const QByteArray path =
            ("/records/" + disk + "/" + parts.value(parts.size() - 2) + "/" + parts.last()).toUtf8();
        const qint64 size = QFileInfo(QString::fromUtf8(local.GetBuffer())).size();
        rows->Release();
        run = [&, path] {
            for (const char* range : {"bytes=abc", "bytes=-", "pages=1-2", "bytes=0-1,5-6", "bytes=10-5",
                                      "bytes=5000000000-"}) {
                peers.emplace_back(new Peer("127.0.0.11", port));
                peers.back()->Send("GET " + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\nRange: " + range +
                                   "\r\n\r\n");
                peers.back()->ReadUntilClosed(10000);
            }
            attacking = true;
        };
        std::thread t(run);
        const bool served = goodServed();
        t.join();
        QVERIFY(served);
        QCOMPARE(int(peers.size()), 6);
        for (auto& p : peers) {
            QCOMPARE(p->Status(), status);
            QCOMPARE(p->Header("Content-Range"), "bytes */" + QByteArray::number(size));
            QVERIFY(!p->Json().value("error").toString().isEmpty());
        }
        // The same range header on a JSON request is not this API's business: ignored.
        QCOMPARE(RawHttp(port, Request("GET", "/api/v1/info", QByteArray(), "Range: bytes=abc\r\n")).status, 200);
        return;
    }

    if (attack == Attack::Guessing) {
        QFile f(security);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(R"(<SecurityFile><Client name="ops" password="pw"/></SecurityFile>)");
        f.close();
        kesto::LoginGuard::Policy policy;
        policy.login.freeFailures = 3;
        policy.login.delayMs = 60000;
        m_listener->Logins().SetPolicy(policy);
        const char* guesser = "127.0.0.12";
        int answers = 0;
        QByteArray retryAfter;
        auto ask = [&](const QByteArray& account, const char* from) {
            Peer p(from, port);
            // Kept alive, with the next request behind: a wrong password ends the connection
            // nonetheless (one answer), so that each guess costs a connection.
            p.Send("GET /api/v1/disks HTTP/1.1\r\nHost: localhost\r\nAuthorization: Basic " + account.toBase64() +
                   "\r\n\r\nGET /api/v1/disks HTTP/1.1\r\nHost: localhost\r\nAuthorization: Basic " +
                   account.toBase64() + "\r\n\r\n");
            if (p.Status() == 200) p.WaitForAnswers(2, 10000);
            else p.ReadUntilClosed(10000);
            answers = p.Answers();
            retryAfter = p.Header("Retry-After");
            return p.Status();
        };
        QList<int> statuses;
        for (int i = 0; i < 8; ++i) {
            statuses << ask("ops:guess" + QByteArray::number(i), guesser);
            QCOMPARE(answers, 1);
        }
        // The free tries, then refusals only.
        QCOMPARE(statuses, QList<int>({401, 401, 401, 429, 429, 429, 429, 429}));
        QVERIFY(retryAfter.toInt() > 0);
        // Even the right password waits for the wait's end, from every address of this
        // machine (one peer: every socket here is this test's user's).
        QCOMPARE(ask(kAccount, guesser), 429);
        QVERIFY(!goodServed());
        QVERIFY(m_listener->Logins().PenaltyLeftMs("127.0.0.1", int(::geteuid())) > 0);
        // A penalty ends, and then the right password is taken again (on a listener of its own).
        m_listener.reset(new kesto::Listener(context));
        m_listener->SetLimits(limits);
        QCOMPARE(m_listener->Start(0, timeoutMs), 0);
        port = m_listener->Port();
        policy.login.delayMs = 2000;  // long enough to see on a loaded machine, short to wait out
        m_listener->Logins().SetPolicy(policy);
        const char* other = "127.0.0.13";
        for (int i = 0; i < 3; ++i) QCOMPARE(ask("ops:nope", other), 401);
        QCOMPARE(ask(kAccount, other), 429);
        QVERIFY(vt::WaitUntil([&] { return m_listener->Logins().PenaltyLeftMs(other, int(::geteuid())) == 0; }, 10000));
        QCOMPARE(ask(kAccount, other), 200);
        QCOMPARE(answers, 2);  // and the connection is kept for the next request
        return;
    }

    std::thread t(run);
    QVERIFY(vt::WaitUntil([&] { return attacking.load(); }, 60000));
    // The good client is served while the attack goes on (but for those that hold every worker
    // or all its own connections on purpose: there it is served after).
    const bool served = attack == Attack::QueuedTooLong || attack == Attack::CrowdOneAddress || goodServed();
    goodAsked = true;
    t.join();
    QVERIFY(served);
    // And after it (where the attack holds every connection, once its connections are gone).
    if (attack == Attack::AllConnections) {
        int refused = 0;
        for (size_t i = 0; i < peers.size(); ++i) {
            if (i < 40) QCOMPARE(peers[i]->Status(), 0);  // kept, till their deadline
            refused += peers[i]->Status() == status ? 1 : 0;
        }
        // Of the last 20, those beyond the 48 in all (one more while the good client's
        // connection is still being closed).
        QVERIFY2(refused == 12 || refused == 13, qPrintable(QString::number(refused)));
        peers.clear();
        QVERIFY(vt::WaitUntil([&] { return goodServed(1000); }, 10000));
        return;
    }
    if (attack == Attack::CrowdOneAddress) {
        // A few are kept (till their deadline or their close); the rest are turned away at once.
        int refused = 0;
        for (auto& p : peers) refused += p->Status() == status ? 1 : 0;
        QVERIFY2(refused >= 200 - 8, qPrintable(QString::number(refused)));
        peers.clear();
    }
    QVERIFY(vt::WaitUntil([&] { return goodServed(); }, 20000));

    switch (attack) {
        case Attack::HeaderFlood:
        case Attack::ChunkedFlood:
        case Attack::ExtensionFlood:
            QCOMPARE(peers[0]->Status(), status);
            QVERIFY(peers[0]->Closed());
            // The engine stopped reading soon: what it took is bounded by the socket buffers.
            QVERIFY2(peers[0]->Sent() < (32 << 20), qPrintable(QString::number(peers[0]->Sent())));
            break;
        case Attack::HeaderCount:
            QCOMPARE(peers[0]->Status(), status);
            QVERIFY(peers[0]->Closed());
            QVERIFY(peers[0]->Json().value("error").toString().contains("headers"));
            break;
        case Attack::Trickle:
        case Attack::TrickleBody:
            // Cut at its deadline (1 s of 20 s of trickling), without an answer.
            QVERIFY(peers[0]->Closed());
            QCOMPARE(peers[0]->Status(), status);
            QVERIFY2(peers[0]->Sent() < 300, qPrintable(QString::number(peers[0]->Sent())));
            break;
        case Attack::HugeLength:
            QCOMPARE(peers[0]->Status(), status);
            QVERIFY(peers[0]->ReadUntilClosed(10000));
            break;
        case Attack::BothFramings:
        case Attack::TwoLengths:
            // One answer, and the request behind the body is never taken.
            QCOMPARE(peers[0]->Status(), status);
            QVERIFY(peers[0]->Closed());
            QCOMPARE(peers[0]->Answers(), 1);
            QVERIFY2(peers[0]->Json().value("error").toString().contains("Content-Length"), peers[0]->In().constData());
            break;
        case Attack::CrowdOneAddress:  // above
        case Attack::CrowdManyAddresses:
            break;  // the good client's answers above are the point
        case Attack::QueuedTooLong:
            // Closed unserved when a worker came free; the holders were let go at their deadline.
            QVERIFY(peers[0]->Closed());
            QCOMPARE(peers[0]->Status(), status);
            QCOMPARE(peers[0]->In(), QByteArray());
            break;
        case Attack::BadTime:
            QCOMPARE(int(peers.size()), 6);
            for (auto& p : peers) {
                QCOMPARE(p->Status(), status);
                QCOMPARE(p->Answers(), 1);
                QVERIFY(p->Closed());
                QVERIFY2(p->Json().value("error").toString().contains("start is not a time"), p->In().constData());
            }
            break;
        default:
            break;
    }
}

void TestHttpHostile::wellFramedRequests_data() {
    QTest::addColumn<QByteArray>("first");   // sent at once
    QTest::addColumn<QByteArray>("second");  // sent after a first answer ("" for none)
    QTest::addColumn<QList<int>>("statuses");
    const QByteArray search = "POST /api/v1/search HTTP/1.1\r\nHost: localhost\r\n";
    const QByteArray chunks = "6\r\n{\"max\"\r\n3;x=y\r\n:1}\r\n0\r\nTrailer: t\r\n\r\n";
    QTest::newRow("chunked body") << search + "Transfer-Encoding: chunked\r\n\r\n" + chunks << QByteArray()
                                  << QList<int>{200};
    QTest::newRow("chunked body after 100 Continue")
        << search + "Transfer-Encoding: chunked\r\nExpect: 100-continue\r\n\r\n" << chunks << QList<int>{100, 200};
    QTest::newRow("length after 100 Continue")
        << search + "Content-Length: 9\r\nExpect: 100-continue\r\n\r\n" << QByteArray("{\"max\":1}")
        << QList<int>{100, 200};
    QTest::newRow("pipelined, same length twice")
        << search + "Content-Length: 2\r\nContent-Length: 2\r\n\r\n{}GET /api/v1/info HTTP/1.1\r\nHost: localhost\r\n\r\n"
        << QByteArray() << QList<int>{200, 200};
    QTest::newRow("empty line between requests")
        << search + "Content-Length: 2\r\n\r\n{}\r\nGET /api/v1/info HTTP/1.1\r\nHost: localhost\r\n\r\n" << QByteArray()
        << QList<int>{200, 200};
    QTest::newRow("range on a JSON request")
        << QByteArray("GET /api/v1/info HTTP/1.1\r\nHost: localhost\r\nRange: bytes=abc\r\n\r\n") << QByteArray()
        << QList<int>{200};
}

void TestHttpHostile::wellFramedRequests() {
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(QList<int>, statuses);
    kesto::ApiContext context;
    context.storage = [] { return kesto::CurrentStorage(); };
    context.securityFile = [this] { return m_dir.path() + "/no-security.xml"; };
    m_listener.reset(new kesto::Listener(context));
    QCOMPARE(m_listener->Start(0, 5000), 0);
    Peer p("127.0.0.15", m_listener->Port());
    QVERIFY(p.Send(first));
    if (!second.isEmpty()) {
        QVERIFY(p.WaitForAnswers(1, 10000));
        QVERIFY(p.Send(second));
    }
    QVERIFY(p.WaitForAnswers(statuses.size(), 10000));
    // Kept alive after the last, and answered in order.
    const bool closed = p.ReadUntilClosed(300);
    QVERIFY2(!closed, p.In().constData());
    QList<int> got;
    const QByteArray in = p.In();
    for (int at = in.indexOf("HTTP/1.1 "); at >= 0; at = in.indexOf("HTTP/1.1 ", at + 1)) got << in.mid(at + 9, 3).toInt();
    QCOMPARE(got, statuses);
}

void TestHttpHostile::requestHeads_data() {
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<int>("verdict");  // 0 incomplete, 1 complete, else the refusal's status
    QTest::addColumn<qint64>("bodyLength");
    QTest::newRow("plain") << QByteArray("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n") << 1 << qint64(0);
    QTest::newRow("not yet whole") << QByteArray("GET / HTTP/1.1\r\nHost: localhost\r\n") << 0 << qint64(0);
    QTest::newRow("length") << QByteArray("POST / HTTP/1.1\r\ncontent-length: 12\r\n\r\n") << 1 << qint64(12);
    QTest::newRow("same length twice") << QByteArray("POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\n")
                                       << 1 << qint64(3);
    QTest::newRow("different lengths")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\n") << 400 << qint64(0);
    QTest::newRow("length not a number") << QByteArray("POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n") << 400
                                         << qint64(0);
    QTest::newRow("length list") << QByteArray("POST / HTTP/1.1\r\nContent-Length: 3, 3\r\n\r\n") << 400 << qint64(0);
    QTest::newRow("length and chunked")
        << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n") << 400 << qint64(0);
    QTest::newRow("other coding") << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n") << 400
                                  << qint64(0);
    QTest::newRow("space before colon") << QByteArray("POST / HTTP/1.1\r\nContent-Length : 3\r\n\r\n") << 400
                                        << qint64(0);
    QTest::newRow("folded line") << QByteArray("GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n") << 400 << qint64(0);
    QTest::newRow("bare line feed") << QByteArray("GET / HTTP/1.1\nHost: x\n\n") << 400 << qint64(0);
    QTest::newRow("empty lines before") << QByteArray("\r\n\r\nGET / HTTP/1.1\r\nHost: localhost\r\n\r\n") << 1 << qint64(0);
    QTest::newRow("body above the limit") << QByteArray("POST / HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n") << 413
                                          << qint64(0);
    QTest::newRow("head above the limit, unended") << "GET / HTTP/1.1\r\nA: " + QByteArray(40000, 'a') << 431
                                                   << qint64(0);
    QTest::newRow("too many headers") << "GET / HTTP/1.1\r\n" + QByteArray("A: b\r\n").repeated(101) + "\r\n" << 431
                                      << qint64(0);
}

void TestHttpHostile::requestHeads() {
    QFETCH(QByteArray, head);
    QFETCH(int, verdict);
    QFETCH(qint64, bodyLength);
    const kesto::RequestHead h = kesto::ReadRequestHead(head.toStdString(), kesto::ListenerLimits());
    const int got = h.verdict == kesto::RequestHead::Incomplete ? 0
                    : h.verdict == kesto::RequestHead::Complete ? 1
                                                                : h.status;
    QVERIFY2(got == verdict, h.why.c_str());
    if (verdict == 1) QCOMPARE(qint64(h.bodyLength), bodyLength);
    if (verdict > 1) QVERIFY(!h.why.empty());
}

QTEST_GUILESS_MAIN(TestHttpHostile)
#include "tst_httphostile.moc"

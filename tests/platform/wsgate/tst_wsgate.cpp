// The guarded WebSocket listener alone: what it checks at accept, how it logs an upgrade's
// Origin, and how it shares the thread's time among peers. Clients are raw sockets over
// loopback, each bound to an address of 127/8 of its own; the gate is told which of them count
// as this machine, so that loopback can stand for other machines too.
#include <QtTest>

#include <QSignalSpy>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QWebSocket>
#include <atomic>
#include <memory>
#include <time.h>
#include <vector>

#include "LumoWsGate/deadlines.h"
#include "LumoWsGate/wsgate.h"
#include "certificate.h"
#include "netns.h"
#include "testsupport.h"

namespace {

// A client that speaks just enough WebSocket: its upgrade (with the Origin given, byte for byte)
// and masked text frames.
struct RawClient {
    QTcpSocket socket;
    explicit RawClient(const QString& from, quint16 port) {
        socket.bind(QHostAddress(from));
        socket.connectToHost(QHostAddress::LocalHost, port);
    }
    // `cut` > 0: the request in two pieces, the first of `cut` bytes of its Origin line, and the
    // gate's loop run between them.
    void Upgrade(const QByteArray& origin = QByteArray(), int cut = 0) {
        QByteArray req = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
        if (cut > 0) {
            socket.write(req + ("Origin: " + origin).left(cut));
            socket.flush();
            for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
            req.clear();
            req += ("Origin: " + origin).mid(cut) + "\r\n";
        } else if (!origin.isNull()) {
            req += "Origin: " + origin + "\r\n";
        }
        req += "\r\n";
        socket.write(req);
    }
    // The first line of the gate's answer to the upgrade (empty when it closed without one).
    QByteArray Status() {
        vt::WaitUntil([&] { return socket.peek(256).contains("\r\n") || socket.state() == QAbstractSocket::UnconnectedState; },
                      vt::Patience(10000));
        const QByteArray head = socket.peek(256);
        return head.left(head.indexOf("\r\n"));
    }
    bool Upgraded() {
        return vt::WaitUntil([&] { return socket.peek(64).startsWith("HTTP/1.1 101"); }, 10000);
    }
    bool Refused() {
        return vt::WaitUntil(
            [&] {
                const QByteArray head = socket.peek(64);
                return socket.state() == QAbstractSocket::UnconnectedState ||
                       (head.startsWith("HTTP/1.1 ") && !head.startsWith("HTTP/1.1 101"));
            },
            10000);
    }
    void Text(const QByteArray& text) {
        QByteArray frame;
        frame += char(0x81);
        frame += char(0x80 | text.size());  // short texts only
        const QByteArray mask("\x11\x22\x33\x44", 4);
        frame += mask;
        for (int i = 0; i < text.size(); ++i) frame += char(text[i] ^ mask[i % 4]);
        socket.write(frame);
    }
};

qint64 CpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// TLS for a gate: a key and certificate made once for the test program.
QSslConfiguration ServerTls() {
    static QTemporaryDir dir;
    static lumos::KeyPair keys;
    QString error;
    if (keys.keyPem.isEmpty() && !lumos::LoadOrCreateKeyPair(dir.path(), &keys, &error))
        qFatal("%s", qPrintable(error));
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setPrivateKey(QSslKey(keys.keyPem, QSsl::Ec, QSsl::Pem));
    ssl.setLocalCertificate(QSslCertificate(keys.certPem, QSsl::Pem));
    ssl.setPeerVerifyMode(QSslSocket::VerifyNone);
    return ssl;
}

// Connections of one address that each make a TLS handshake, end at once and begin again,
// `loops` of them at a time; made, run and ended on one thread, their count read by others.
class HandshakeLoops : public QObject {
public:
    HandshakeLoops(const QString& from, quint16 port, int loops, std::atomic<int>* done,
                   const QString& to = QStringLiteral("127.0.0.1"))
        : m_from(from), m_to(to), m_port(port), m_loops(loops), m_done(done) {}
    ~HandshakeLoops() override {
        m_running = false;
        for (QSslSocket* s : findChildren<QSslSocket*>()) {
            s->disconnect(this);
            s->abort();
        }
    }
    void Start() {
        m_running = true;
        for (int i = 0; i < m_loops; ++i) Open();
    }

private:
    void Open() {
        if (!m_running) return;
        auto* s = new QSslSocket(this);
        s->setPeerVerifyMode(QSslSocket::VerifyNone);
        s->bind(QHostAddress(m_from));
        const auto again = [this, s](bool made) {
            s->disconnect(this);
            if (made) ++*m_done;
            s->abort();
            s->deleteLater();
            QMetaObject::invokeMethod(
                this, [this]() { Open(); }, Qt::QueuedConnection);
        };
        connect(s, &QSslSocket::encrypted, this, [again]() { again(true); });
        connect(s, &QAbstractSocket::disconnected, this, [again]() { again(false); });
        connect(s, &QAbstractSocket::errorOccurred, this, [again]() { again(false); });
        s->connectToHostEncrypted(m_to, m_port);
    }
    const QString m_from;
    const QString m_to;
    const quint16 m_port;
    const int m_loops;
    std::atomic<int>* const m_done;
    bool m_running = false;
};

// The handshake loops of a peer of another machine (four at a time) and of one of this machine
// (eight), on a thread of their own until it is told to quit; nothing but the counts is shared.
class HandshakeThread : public QThread {
public:
    explicit HandshakeThread(quint16 port) : m_port(port) {}
    ~HandshakeThread() override {
        quit();
        wait();
    }
    std::atomic<int> other{0}, local{0};  // handshakes made

protected:
    void run() override {
        HandshakeLoops a(QStringLiteral("127.0.0.2"), m_port, 4, &other);
        HandshakeLoops b(QStringLiteral("127.0.0.9"), m_port, 8, &local);
        a.Start();
        b.Start();
        exec();
    }

private:
    const quint16 m_port;
};

// Handshake loops from each of many addresses (`perAddress` at a time), on a thread of its own
// in the other machine's network (or this one's, without one), until it is told to quit.
class ForeignHandshakes : public QThread {
public:
    ForeignHandshakes(eventtest::TwoMachines* net, const QStringList& from, const QString& to, quint16 port,
                      int perAddress)
        : m_net(net), m_from(from), m_to(to), m_port(port), m_per(perAddress) {}
    ~ForeignHandshakes() override {
        quit();
        wait();
    }
    std::atomic<int> made{0};

protected:
    void run() override {
        if (m_net && !m_net->EnterForeign()) return;
        std::vector<std::unique_ptr<HandshakeLoops>> loops;
        for (const QString& a : m_from) {
            loops.emplace_back(new HandshakeLoops(a, m_port, m_per, &made, m_to));
            loops.back()->Start();
        }
        exec();
        loops.clear();
        if (m_net) m_net->Leave();
    }

private:
    eventtest::TwoMachines* const m_net;
    const QStringList m_from;
    const QString m_to;
    const quint16 m_port;
    const int m_per;
};

// A gate and the upgraded connections it handed over, whose messages it counts.
struct Server {
    lumows::WsGate gate;
    std::vector<std::unique_ptr<QWebSocket>> sockets;
    QStringList refusals, slowed;
    int messages = 0;
    std::function<void()> work;  // done for each message
    Server(const lumows::GateLimits& limits, std::function<bool(const QHostAddress&)> local)
        : gate(QStringLiteral("test"), limits) {
        gate.setLocalPeer(std::move(local));
        QObject::connect(&gate, &lumows::WsGate::refused, [this](const QString& a, const QString& why) {
            refusals << a + ": " + why;
        });
        QObject::connect(&gate, &lumows::WsGate::slowed, [this](const QString& a, const QString& why) {
            slowed << a + ": " + why;
        });
        QObject::connect(&gate, &lumows::WsGate::newConnection, [this]() {
            while (QWebSocket* ws = gate.nextPendingConnection()) {
                sockets.emplace_back(ws);
                QObject::connect(ws, &QWebSocket::textMessageReceived, [this](const QString&) {
                    if (work) work();
                    ++messages;
                });
            }
        });
    }
    bool Listen(const QHostAddress& on = QHostAddress::LocalHost) { return gate.listen(on, 0); }
    quint16 port() const { return gate.serverPort(); }
};

}  // namespace

class TestWsGate : public QObject {
    Q_OBJECT
private slots:
    // An Origin is logged as the peer sent it, escaped once: a byte that is no UTF-8 as \xNN
    // (Qt's own reader would give another), a bidirectional control as \uNNNN. A page of this
    // very port on this machine is let in.
    // Deadlines of many connections on one timer: each falls due once, in the order of its time
    // whatever the order it was added in, and one added while others fall due waits its own time.
    void deadlines_data() {
        QTest::addColumn<QList<int>>("delays");
        QTest::addColumn<QList<int>>("order");
        QTest::newRow("one length") << QList<int>{30, 30, 30, 30} << QList<int>{0, 1, 2, 3};
        QTest::newRow("shorter after longer") << QList<int>{300, 20, 150, 20} << QList<int>{1, 3, 2, 0};
        QTest::newRow("none") << QList<int>{0, 80, 0} << QList<int>{0, 2, 1};
    }
    void deadlines() {
        QFETCH(QList<int>, delays);
        QFETCH(QList<int>, order);
        QList<int> fired;
        QElapsedTimer clock;
        clock.start();
        QList<qint64> at;
        lumows::Deadlines<int> line([&](const int& i) {
            fired.append(i);
            at.append(clock.elapsed());
            // Added as the first falls due, with the longest time: after all of them.
            if (i == order.first()) line.Add(*std::max_element(delays.begin(), delays.end()), 100 + i);
        });
        for (int i = 0; i < delays.size(); ++i) line.Add(delays[i], i);
        QVERIFY(vt::WaitUntil([&] { return fired.size() == delays.size() + 1; }, vt::Patience(10000)));
        QCOMPARE(fired.mid(0, delays.size()), order);
        QCOMPARE(fired.last(), 100 + order.first());
        for (int k = 0; k < delays.size(); ++k) QVERIFY2(at[k] >= delays[fired[k]], qPrintable(QString::number(k)));
        QCOMPARE(int(line.size()), 0);
        // Gone with entries still waiting: none of them comes, even once a later one has.
        {
            lumows::Deadlines<int> gone([&](const int& i) { fired.append(i); });
            gone.Add(1, -1);
        }
        lumows::Deadlines<int> after([&](const int& i) { fired.append(i); });
        after.Add(20, -2);
        QVERIFY(vt::WaitUntil([&] { return fired.contains(-2); }, vt::Patience(10000)));
        QCOMPARE(fired.count(-1), 0);
    }

    void originAsSent_data() {
        QTest::addColumn<QByteArray>("origin");
        QTest::addColumn<QString>("logged");  // empty: let in
        QTest::addColumn<int>("cut");  // > 0: the request in two pieces, cut in its Origin line
        QTest::newRow("raw NEL byte") << QByteArray("http://a\x85" "b.example") << "of http://a\\x85b.example refused" << 0;
        QTest::newRow("right-to-left override")
            << QByteArray("http://\xe2\x80\xae" "elpmaxe.evil") << "of http://\\u202eelpmaxe.evil refused" << 0;
        QTest::newRow("foreign page") << QByteArray("http://evil.example") << "of http://evil.example refused" << 0;
        QTest::newRow("page of this port") << QByteArray("http://127.0.0.1:PORT") << "" << 0;
        QTest::newRow("none") << QByteArray() << "" << 0;
        // Every Origin line counts, and the line that continues one.
        QTest::newRow("a foreign Origin after one of this port")
            << QByteArray("http://127.0.0.1:PORT\r\nOrigin: http://evil.example") << "of http://evil.example refused" << 0;
        QTest::newRow("an Origin of this port continued")
            << QByteArray("http://127.0.0.1:PORT\r\n\t.evil.example") << "of http://127.0.0.1:PORT .evil.example refused" << 0;
        // Judged once the header is whole, not by its first piece.
        QTest::newRow("foreign page, in two pieces") << QByteArray("http://evil.example") << "of http://evil.example refused"
                                                     << 20;
        QTest::newRow("page of this port, in two pieces") << QByteArray("http://127.0.0.1:PORT") << "" << 20;
    }
    void originAsSent() {
        QFETCH(QByteArray, origin);
        QFETCH(QString, logged);
        QFETCH(int, cut);
        Server server(lumows::GateLimits(), nullptr);
        QVERIFY(server.Listen());
        RawClient c(QStringLiteral("127.0.0.1"), server.port());
        QVERIFY(vt::WaitUntil([&] { return server.gate.pendingHandshakes() == 1; }, 10000));
        c.Upgrade(origin.replace("PORT", QByteArray::number(server.port())), cut);
        logged.replace("PORT", QString::number(server.port()));
        if (logged.isEmpty()) {
            QVERIFY(c.Upgraded());
            QVERIFY(server.refusals.isEmpty());
            return;
        }
        QVERIFY(c.Refused());
        QVERIFY(vt::WaitUntil([&] { return !server.refusals.isEmpty(); }, 10000));
        QVERIFY2(server.refusals.first().contains(logged), qPrintable(server.refusals.first()));
        QVERIFY2(server.refusals.first().startsWith("127.0.0.1: "), qPrintable(server.refusals.first()));
        QVERIFY(!server.refusals.first().contains("\\\\"));
    }

    // Two upgrades whose requests reach the gate in one pass of its loop (both written before
    // it runs), in either order: each is judged by its own Origin, every round. The foreign page
    // is refused (its own address and Origin in the line); the device or the page of this
    // machine beside it is let in.
    void twoUpgradesInOnePass_data() {
        vt::TwoUpgradesRows("http");
    }
    void twoUpgradesInOnePass() {
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        Server server(lumows::GateLimits(), nullptr);
        QVERIFY(server.Listen());
        const QByteArray port = QByteArray::number(server.port());
        for (int round = 0; round < 10; ++round) {
            QVERIFY(vt::WaitUntil([&] { return server.gate.pendingHandshakes() == 0; }, 10000));
            server.refusals.clear();
            RawClient a(QStringLiteral("127.0.0.2"), server.port()), b(QStringLiteral("127.0.0.3"), server.port());
            // Both taken by the gate, and both clients told they are connected (the gate may take
            // a connection before its client has seen it made: a flush would then fail).
            QVERIFY(vt::WaitUntil(
                [&] {
                    return server.gate.pendingHandshakes() == 2 && a.socket.state() == QAbstractSocket::ConnectedState &&
                           b.socket.state() == QAbstractSocket::ConnectedState;
                },
                10000));
            const QByteArray origins[2] = {QByteArray(first).replace("PORT", port), QByteArray(second).replace("PORT", port)};
            RawClient* clients[2] = {&a, &b};
            for (int i = 0; i < 2; ++i) {
                clients[i]->Upgrade(origins[i] == "-" ? QByteArray() : origins[i]);
                QVERIFY(clients[i]->socket.flush());
            }
            for (int i = 0; i < 2; ++i) {
                const bool foreign = origins[i].contains("evil");
                const QByteArray status = clients[i]->Status();
                QVERIFY2(status.startsWith(foreign ? "HTTP/1.1 403" : "HTTP/1.1 101"),
                         qPrintable(QStringLiteral("round %1, %2: %3").arg(round).arg(i).arg(QString::fromLatin1(status))));
            }
            QVERIFY(vt::WaitUntil([&] { return !server.refusals.isEmpty(); }, 10000));
            const QString from = origins[0].contains("evil") ? QStringLiteral("127.0.0.2") : QStringLiteral("127.0.0.3");
            QCOMPARE(server.refusals, QStringList{from + ": upgrade from a web page of http://evil.example refused"});
        }
    }

    // A peer yet to prove itself is refused at accept, before any upgrade, once its own upgrades
    // or all connections of unproved peers reach their bounds (every loopback address is one
    // peer); this machine always gets in, and a connection that logs in frees its place among
    // the unproved.
    void boundsAtAccept() {
        lumows::GateLimits limits;
        limits.maxPendingPerAddress = 2;
        limits.maxUnproved = 3;
        Server server(limits, [](const QHostAddress& a) { return a == QHostAddress("127.0.0.9"); });
        QVERIFY(server.Listen());
        {
            // Two silent connections hold the peer's upgrades: a third, from another loopback
            // address, is the same peer and is refused.
            RawClient a("127.0.0.2", server.port()), b("127.0.0.3", server.port());
            QVERIFY(vt::WaitUntil([&] { return server.gate.pendingHandshakes() == 2; }, 10000));
            RawClient c("127.0.0.4", server.port());
            QVERIFY(c.Refused());
            QVERIFY2(server.refusals.last().contains("2 connections of this address are in their upgrade"),
                     qPrintable(server.refusals.join('\n')));
            QVERIFY(a.socket.state() == QAbstractSocket::ConnectedState);
        }
        QVERIFY(vt::WaitUntil([&] { return server.gate.pendingHandshakes() == 0; }, 10000));
        // Three upgraded connections: the bound of the unproved in all.
        std::vector<std::unique_ptr<RawClient>> clients;
        for (int i = 0; i < 3; ++i) {
            clients.emplace_back(new RawClient("127.0.0.2", server.port()));
            clients.back()->Upgrade();
            QVERIFY2(clients.back()->Upgraded(), qPrintable(server.refusals.join('\n')));
        }
        RawClient over("127.0.0.5", server.port());
        QVERIFY(over.Refused());
        QVERIFY2(server.refusals.last().contains("not logged in are open (at most 3"), qPrintable(server.refusals.last()));
        // This machine's connection is let in all the same.
        RawClient local("127.0.0.9", server.port());
        local.Upgrade();
        QVERIFY(local.Upgraded());
        // One logs in: a place for another.
        QVERIFY(vt::WaitUntil([&] { return server.sockets.size() == 4; }, 10000));
        server.gate.markLoggedIn(server.sockets.front().get());
        RawClient next("127.0.0.6", server.port());
        next.Upgrade();
        QVERIFY(next.Upgraded());
    }

    // The bound of the connections of peers not proven: three quarters of the descriptors, and
    // never more than the connections about half a GiB holds (a TLS one costs about eight times
    // a plain one), however many descriptors the process may open.
    void unprovedCap_data() {
        QTest::addColumn<qlonglong>("descriptors");
        QTest::addColumn<bool>("tls");
        QTest::addColumn<int>("cap");
        QTest::newRow("1024") << 1024LL << false << 768;
        QTest::newRow("1024, TLS") << 1024LL << true << 768;
        QTest::newRow("4096, TLS") << 4096LL << true << 3072;
        QTest::newRow("65536") << 65536LL << false << 49152;
        QTest::newRow("65536, TLS") << 65536LL << true << 6144;
        QTest::newRow("524288") << 524288LL << false << 49152;
        QTest::newRow("524288, TLS") << 524288LL << true << 6144;
        QTest::newRow("unlimited") << (1LL << 30) << true << 6144;
        QTest::newRow("two: still a bound") << 2LL << false << 1;
    }
    void unprovedCap() {
        QFETCH(qlonglong, descriptors);
        QFETCH(bool, tls);
        QFETCH(int, cap);
        QCOMPARE(lumows::WsGate::UnprovedCap(long(descriptors), tls), cap);
    }

    // An upgrade that does not come is closed at its deadline; one of this machine has a longer
    // one, since a busy machine is slow with its own consoles too.
    void upgradeDeadlines() {
        lumows::GateLimits limits;
        limits.handshakeTimeoutMs = 300;
        Server server(limits, [](const QHostAddress& a) { return a == QHostAddress("127.0.0.9"); });
        QVERIFY(server.Listen());
        RawClient local("127.0.0.9", server.port()), other("127.0.0.2", server.port());
        QVERIFY(vt::WaitUntil([&] { return server.gate.pendingHandshakes() == 2; }, 10000));
        QVERIFY(other.Refused());
        QVERIFY2(server.refusals.join('\n').contains("127.0.0.2: upgrade not done within 300 ms"),
                 qPrintable(server.refusals.join('\n')));
        QCOMPARE(server.gate.pendingHandshakes(), 1);
        QVERIFY(local.socket.state() == QAbstractSocket::ConnectedState);
        local.Upgrade();
        QVERIFY(local.Upgraded());
    }

    // The time share: what a peer's connections make the thread work counts, together, against
    // one share a second (CPU time, not waiting); past it, the peer's frames wait.
    void peerShare_data() {
        QTest::addColumn<int>("connections");
        QTest::addColumn<int>("messagesEach");
        QTest::addColumn<bool>("burn");  // the work is the thread's (else it sleeps)
        QTest::addColumn<bool>("slowed");
        // 8 x 20 ms of work against a share of 100 ms; one connection's 2 x 20 ms is well within
        // it (the rest of its turns, its upgrade among them, takes a few ms more, and a busy
        // machine's virtual CPU may count more).
        QTest::newRow("four connections of one peer share it") << 4 << 2 << true << true;
        QTest::newRow("one connection within it") << 1 << 2 << true << false;
        // 8 x 40 ms on the wall clock, but no work of the thread.
        QTest::newRow("waiting is not work") << 2 << 4 << false << false;
    }
    void peerShare() {
        QFETCH(int, connections);
        QFETCH(int, messagesEach);
        QFETCH(bool, burn);
        QFETCH(bool, slowed);
        lumows::GateLimits limits;
        limits.maxBusyMsPerSecond = 100;
        Server server(limits, [](const QHostAddress&) { return false; });
        server.work = [burn]() {
            if (!burn) {
                QThread::msleep(40);
                return;
            }
            const qint64 start = CpuNs();
            while (CpuNs() - start < 20 * 1000000) {
            }
        };
        QVERIFY(server.Listen());
        std::vector<std::unique_ptr<RawClient>> clients;
        // The peer's second begins with the first work of its connections (their upgrades).
        QElapsedTimer since;
        since.start();
        for (int i = 0; i < connections; ++i) {
            clients.emplace_back(new RawClient("127.0.0.2", server.port()));
            clients.back()->Upgrade();
            QVERIFY(clients.back()->Upgraded());
        }
        QVERIFY(vt::WaitUntil([&] { return int(server.sockets.size()) == connections; }, 10000));
        int sent = 0;
        auto round = [&](int each) {
            for (auto& c : clients)
                for (int m = 0; m < each; ++m) c->Text("x");
            sent += connections * each;
            // Every message is handled in the end, held back or not.
            return vt::WaitUntil([&] { return server.messages == sent; }, vt::Patience(20000));
        };
        QVERIFY(round(messagesEach));
        // The share is counted by the second on the wall clock. Within one second, all of the
        // work counts together. Past it (a busy machine gives the thread a part of a core: beside
        // the suite at -j16, 160 ms of work went unheld), the work may have fallen in two seconds,
        // each within the share: the peer's connections go on, a message each at a time, until a
        // second holds more than its share.
        QElapsedTimer going;
        going.start();
        while (slowed && server.slowed.isEmpty() && since.elapsed() > 1000 && going.elapsed() < vt::Patience(20000))
            QVERIFY(round(1));
        QVERIFY2(!server.slowed.isEmpty() == slowed, qPrintable(server.slowed.join('\n')));
        if (slowed) QVERIFY2(server.slowed.first().contains("share of 100 ms"), qPrintable(server.slowed.first()));
    }

    // With no file descriptor left, the listener rests between its tries (it tried again at
    // every pass of the loop, keeping the thread busy for as long as a connection waited in the
    // kernel's queue), says so once, and takes the waiting connections by itself once
    // descriptors are free again; a pause of the gate's owner holds across its rests.
    void acceptRestsWhileNoDescriptorLeft_data() {
        QTest::addColumn<bool>("ownerPauses");
        QTest::newRow("rests and takes them by itself") << false;
        QTest::newRow("the owner's pause holds") << true;
    }
    void acceptRestsWhileNoDescriptorLeft() {
        QFETCH(bool, ownerPauses);
        lumows::GateLimits limits;
        limits.maxPendingPerAddress = 1000;
        limits.maxPending = 1000;
        Server server(limits, [](const QHostAddress&) { return true; });
        // (Not a QSignalSpy: the undefined-behaviour checker's first look at its type, made
        // while no descriptor is left, cannot read memory and takes it for a wrong object.)
        QStringList errors;
        QObject::connect(&server.gate, &lumows::WsGate::acceptError,
                         [&](const QString& why) { errors << why; });
        QVERIFY(server.Listen());
        vt::FewDescriptors few(64);
        QVERIFY(few.ok());
        // The clients' own ends take 48 of the 64 descriptors: the gate has room for 16 of
        // their connections, the others wait in the kernel's queue.
        const int kClients = 48;
        std::vector<std::unique_ptr<RawClient>> clients;
        for (int i = 0; i < kClients; ++i) {
            clients.emplace_back(new RawClient(QStringLiteral("127.0.0.2"), server.port()));
            QVERIFY(clients.back()->socket.state() != QAbstractSocket::UnconnectedState);
        }
        QVERIFY(vt::WaitUntil([&] { return server.gate.acceptFailures() > 0; }, vt::Patience(10000)));
        if (ownerPauses) server.gate.pauseAccepting();
        const quint64 accepted = server.gate.acceptedTotal();
        QVERIFY2(accepted < quint64(kClients), qPrintable(QString::number(accepted)));
        // A second of no descriptors: about five tries (one a rest), not one a pass of the loop.
        const quint64 failed = server.gate.acceptFailures();
        QElapsedTimer wall;
        wall.start();
        QVERIFY(vt::WaitUntil([&] { return wall.elapsed() >= 1000; }, 10000));
        const quint64 tries = server.gate.acceptFailures() - failed;
        QVERIFY2(tries <= quint64(wall.elapsed() / limits.acceptRetryMs + 2),
                 qPrintable(QStringLiteral("%1 failed accepts in %2 ms").arg(tries).arg(wall.elapsed())));
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.first(), QStringLiteral("no file descriptor left"));
        QVERIFY(few.Free());
        if (ownerPauses) {
            // Descriptors are free, but the owner has not resumed: its pause holds over the
            // listener's next tries.
            wall.restart();
            QVERIFY(vt::WaitUntil([&] { return wall.elapsed() >= 3 * limits.acceptRetryMs; }, 10000));
            QCOMPARE(server.gate.acceptedTotal(), accepted);
            server.gate.resumeAccepting();
        }
        QVERIFY(vt::WaitUntil([&] { return server.gate.acceptedTotal() == quint64(kClients); },
                              vt::Patience(10000)));
        RawClient next(QStringLiteral("127.0.0.3"), server.port());
        next.Upgrade();
        QVERIFY(next.Upgraded());
        clients.front()->Upgrade();
        QVERIFY(clients.front()->Upgraded());
        QCOMPARE(errors.size(), 1);
    }

    // A TLS connection whose peer has left is aborted as the gate and the engines abort one
    // (through QWebSocket, which aborts its socket as a plain one), and then written to, as Qt's
    // reader writes the pong it owes for a ping read before: the write is refused, as on a plain
    // connection. (Such an abort dropped a TLS socket's write buffer but left it open, and the
    // pong written into no buffer crashed the management engine.) Both kinds of connection.
    void writesAfterThePeerLeft_data() {
        QTest::addColumn<bool>("tls");
        QTest::newRow("plain") << false;
        QTest::newRow("TLS") << true;
    }
    void writesAfterThePeerLeft() {
        QFETCH(bool, tls);
        Server server(lumows::GateLimits(), [](const QHostAddress& a) { return a.isLoopback(); });
        if (tls) server.gate.setSslConfiguration(ServerTls());
        QVERIFY(server.Listen());
        QWebSocket client;
        QObject::connect(&client, &QWebSocket::sslErrors, &client, [&client](const QList<QSslError>&) {
            client.ignoreSslErrors();
        });
        client.open(QUrl(QStringLiteral("%1://127.0.0.1:%2/").arg(tls ? "wss" : "ws").arg(server.port())));
        QVERIFY(vt::WaitUntil([&] { return !server.sockets.empty(); }, vt::Patience(10000)));
        QWebSocket* ws = server.sockets.back().get();
        const QPointer<QTcpSocket> socket = lumows::WsGate::socketOf(ws);
        QVERIFY(socket);
        QCOMPARE(bool(qobject_cast<QSslSocket*>(socket)), tls);
        // At the peer's end, before the socket goes: the abort, then the write.
        qint64 written = 0;
        bool ended = false;
        QObject::connect(socket, &QAbstractSocket::disconnected, ws, [&]() {
            ended = true;
            ws->abort();
            written = socket->write("late");
        });
        client.abort();
        QVERIFY(vt::WaitUntil([&] { return ended; }, vt::Patience(10000)));
        QCOMPARE(written, qint64(-1));
        QCoreApplication::sendPostedEvents();  // a flush Qt may have queued runs
        QVERIFY(ws->state() == QAbstractSocket::UnconnectedState);
    }

    // A peer that only makes TLS handshakes, never an upgrade, is held by its share of the
    // thread's time as its frames would be (the handshakes' work was charged to it, but its
    // limit was set only once upgraded, so that it was never held): while a client of this
    // machine makes its handshakes, the peer of another machine doing the same makes few.
    void handshakesOnlyAreHeld() {
        lumows::GateLimits limits;
        // A share of one handshake or two a second: what the other peer makes comes mostly
        // from its connections begun again as its share comes back (four at a time), whatever
        // the machine's load, while this machine's handshakes take what the thread has.
        limits.maxBusyMsPerSecond = 1;
        limits.maxPendingPerAddress = 64;
        Server server(limits, [](const QHostAddress& a) { return a == QHostAddress("127.0.0.9"); });
        server.gate.setSslConfiguration(ServerTls());
        QVERIFY(server.Listen());
        HandshakeThread clients(server.port());
        clients.start();
        std::atomic<int>& other = clients.other;
        std::atomic<int>& local = clients.local;
        const int kLocal = 300;
        QVERIFY2(vt::WaitUntil([&] { return local.load() >= kLocal; }, vt::Patience(60000)),
                 qPrintable(QStringLiteral("%1 and %2 handshakes").arg(local.load()).arg(other.load())));
        const int held = other.load();
        qInfo("%d handshakes of the other peer while this machine made %d", held, kLocal);
        QVERIFY2(held * 4 < kLocal,
                 qPrintable(QStringLiteral("%1 handshakes of the other peer while this machine made %2")
                                .arg(held)
                                .arg(kLocal)));
        QVERIFY2(server.slowed.join('\n').contains("127.0.0.2: its connections took"),
                 qPrintable(server.slowed.join('\n')));
        // The peer that handshakes goes on; it makes some still, now and then.
        QVERIFY(vt::WaitUntil([&] { return other.load() > held; }, vt::Patience(10000)));
    }

    // The peers of one group share its share of the thread: 63 /64s of one /48 of another
    // machine, each making TLS handshakes (two at a time) and never an upgrade, make few while
    // this machine makes its own; each /64 had a share of its own, so that ever more /64s took
    // ever more of the thread (at 4,096 of them, all of it). Another site's peer is served
    // meanwhile, its share its own, and so is a host of the /48 that the engine trusts (it
    // logged in before).
    void handshakesOfAGroupShareItsShare() {
        if (::geteuid() != 0 || !vt::HaveTool("ip")) {
            if (vt::InCI()) QFAIL("CI runs as root with ip installed");
            QSKIP("the other machine is a network namespace: needs root and ip");
        }
        eventtest::MoreAddresses more;
        more.site48 = 64;
        eventtest::TwoMachines net(1, 0, more);
        QVERIFY2(net.ok(), qPrintable(net.why()));
        QVERIFY(net.EnterServer());
        lumows::GateLimits limits;
        limits.maxUnprovedBusyMsPerSecond = 8;  // a handshake or two a second for the /48
        Server server(limits, [](const QHostAddress& a) { return a.isLoopback(); });
        server.gate.setSslConfiguration(ServerTls());
        // One host of the /48 logged in before: a share of its own.
        const QString trusted = net.foreignSite48.first();
        server.gate.setTrustedPeer([trusted](const QString& a) { return QHostAddress(a) == QHostAddress(trusted); });
        QVERIFY(server.Listen(QHostAddress::Any));
        ForeignHandshakes site(&net, net.foreignSite48.mid(1), net.serverAddress6, server.port(), 2);
        site.start();
        ForeignHandshakes known(&net, {trusted}, net.serverAddress6, server.port(), 1);
        known.start();
        ForeignHandshakes mine(nullptr, {QStringLiteral("127.0.0.1")}, QStringLiteral("127.0.0.1"), server.port(), 8);
        mine.start();
        std::atomic<int>& local = mine.made;
        const int kLocal = 300;
        const bool done = vt::WaitUntil([&] { return local.load() >= kLocal; }, vt::Patience(60000));
        const int made = site.made.load();
        // A peer of another site makes its handshakes all the same.
        ForeignHandshakes other(&net, {net.foreignAddress}, net.serverAddress, server.port(), 1);
        other.start();
        const bool outsideIn = vt::WaitUntil([&] { return other.made.load() >= 3; }, vt::Patience(20000));
        const int knownMade = known.made.load();
        mine.quit();
        mine.wait();
        known.quit();
        known.wait();
        site.quit();
        site.wait();
        other.quit();
        other.wait();
        qInfo("%d handshakes of 63 /64s of one /48 while this machine made %d; the trusted host of the /48 made %d",
              made, local.load(), knownMade);
        QVERIFY2(done, qPrintable(QStringLiteral("this machine made %1 handshakes").arg(local.load())));
        QVERIFY2(made * 4 < kLocal, qPrintable(QStringLiteral("%1 handshakes of the /48 while this machine made %2")
                                                   .arg(made)
                                                   .arg(kLocal)));
        QVERIFY2(server.slowed.join('\n').contains("of its site " + net.foreignSite6),
                 qPrintable(server.slowed.mid(0, 5).join('\n')));
        QVERIFY2(outsideIn, "the peer of another site made no handshake");
        // Its one loop went on at its own share's pace (500 ms a second), far past the group's.
        QVERIFY2(knownMade > 4 * std::max(made, 1), qPrintable(QStringLiteral("%1 against the group's %2")
                                                             .arg(knownMade)
                                                             .arg(made)));
        net.Leave();
    }

    // Bytes a plain connection leaves untaken count against the total in the whole write chunks
    // (32 KiB) they hold: five connections holding a short answer each pass a total of four
    // chunks, and the one holding the most bytes (the first, its answer the longest) is closed;
    // the others keep working once their answers are taken (and Qt's emptied buffers given
    // back), both ways, nothing lost.
    void unsentCountsWholeChunks() {
        const qint64 chunk = 32 * 1024;
        lumows::GateLimits limits;
        limits.maxUnsentTotal = 4 * chunk;
        Server server(limits, [](const QHostAddress&) { return false; });
        QVERIFY(server.Listen());
        std::vector<std::unique_ptr<RawClient>> clients;
        for (int i = 0; i < 5; ++i) {
            clients.emplace_back(new RawClient(QStringLiteral("127.0.0.%1").arg(2 + i), server.port()));
            clients.back()->Upgrade();
            QVERIFY(clients.back()->Upgraded());
            clients.back()->socket.read(clients.back()->socket.peek(4096).indexOf("\r\n\r\n") + 4);
        }
        QVERIFY(vt::WaitUntil([&] { return server.sockets.size() == 5; }, 10000));
        QVERIFY(vt::WaitUntil([&] { return server.gate.unsentTotal() == 0; }, 10000));
        // The server's end of each client's connection.
        std::vector<QWebSocket*> ends;
        for (auto& c : clients)
            for (auto& ws : server.sockets)
                if (ws->peerPort() == c->socket.localPort()) ends.push_back(ws.get());
        QCOMPARE(int(ends.size()), 5);
        // All written in one go, before any leaves: each holds one chunk.
        const auto text = [](int i, int round) { return QByteArray(i == 0 ? 120 : 100 + i + round, char('a' + i)); };
        for (int i = 0; i < 5; ++i) ends[i]->sendTextMessage(QString::fromLatin1(text(i, 0)));
        QVERIFY2(server.refusals.size() == 1, qPrintable(server.refusals.join('\n')));
        QVERIFY2(server.refusals.first().contains("hold more than 131072 bytes") &&
                     server.refusals.first().contains("(32768)"),
                 qPrintable(server.refusals.first()));
        QCOMPARE(server.gate.unsentTotal(), 4 * chunk);
        QVERIFY(clients[0]->Refused());
        // The others take their answers, then talk on.
        for (int round = 0; round < 3; ++round) {
            for (int i = 1; i < 5; ++i) {
                if (round > 0) ends[i]->sendTextMessage(QString::fromLatin1(text(i, round)));
                const QByteArray frame = QByteArray("\x81") + char(text(i, round).size()) + text(i, round);
                QVERIFY(vt::WaitUntil([&] { return clients[i]->socket.bytesAvailable() >= frame.size(); }, 10000));
                QCOMPARE(clients[i]->socket.read(frame.size()), frame);
            }
            QVERIFY(vt::WaitUntil([&] { return server.gate.unsentTotal() == 0; }, 10000));
            const int before = server.messages;
            for (int i = 1; i < 5; ++i) clients[i]->Text("m");
            QVERIFY(vt::WaitUntil([&] { return server.messages == before + 4; }, 10000));
        }
        QCOMPARE(server.refusals.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestWsGate)
#include "tst_wsgate.moc"

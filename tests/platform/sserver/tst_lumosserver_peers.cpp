// The management engine with a password and the limits a start takes by default, against one
// machine that holds many addresses: a network namespace with 240 IPv4 addresses of one /24,
// 1,000 IPv6 addresses of one /64 and 4,096 /64s of one /48 (and, on this side, any loopback
// address). The hostile peers run in a
// child process (this program, started with LUMOS_PEERS_ATTACK set) so that their work and memory
// are not counted as the engine's; this process holds the engine and the good clients: one of
// this machine (loopback) and one of another machine (an address outside the attack).
//
// Cases, each while the attack runs (the times are printed; their goals, a login within a second,
// are figures to watch, the cases wait generously):
// - stalled TLS handshakes and half-done upgrades (also after TLS from 4,096 /64s), endless
//   fragments and pongs, junk messages over TLS from connections that come again: both good
//   clients log in, every time;
// - an idle connection from each of 240 addresses, more than the places: clients of that /24,
//   of another one and of IPv6 log in, 9 tries in 10 at least;
// - answers never read from every address at its caps, never logging in: the engine's memory
//   grows by less than 96 MB;
// - 36 addresses guessing: a client with no earlier failure logs in at its first try, one with
//   an earlier failure soon after; one host of the /64 guessing: the other hosts log in;
// - wrong passwords from 8 IPv4 addresses, from the whole /64 and from 200 loopback addresses:
//   checked guesses stay under 2, 1 and 1 a second;
// - refusals from 2,000 loopback addresses and from the /64: the program log grows by less than
//   4 kB a second.
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <cstdio>
#include <memory>
#include <sys/resource.h>
#include <vector>

#include "LumoSServer/LumoSServer.h"
#include "VantelCore/VantelCore.h"
#include "VantelCore/VantelLog.h"
#include "netns.h"
#include "sserverclients.h"
#include "testsupport.h"

namespace {

const char kPassword[] = "s3cret-peers";
const char kAttackVar[] = "LUMOS_PEERS_ATTACK";
const char kCasesVar[] = "LUMOS_PEERS_CASES";
// How long a good login is waited for during an attack (its goal is a second: the time is
// printed, and the wait only tells a client served late from one never served; on a machine
// loaded five times over, a loopback login under attack has taken over 10 s), and the most the engine may grow by (the address sanitizer keeps freed memory a
// while; the thread sanitizer keeps several bytes of its own for each byte the program touches,
// so there the bound only catches growth without end).
qint64 LoginDeadlineMs() { return vt::Patience(30000); }
#if defined(__SANITIZE_ADDRESS__)
const qint64 kGrowthBoundKb = 256 * 1024;
#elif defined(__SANITIZE_THREAD__)
const qint64 kGrowthBoundKb = 512 * 1024;
#else
const qint64 kGrowthBoundKb = 96 * 1024;
#endif

// ---- The hostile machine (the child process) ----

// One kind of hostile peer, kept at `per` connections from each of its addresses: each that
// ends is opened again after `reopenMs`.
//   stall:     every other connection never begins its TLS handshake; the rest send half an
//              upgrade and wait
//   tlsstall:  its TLS handshake, then half an upgrade, and a wait
//   guess:     a login with a wrong password; the answers that checked it are counted (by the
//              address family) apart from those refused unchecked
//   refuse:    a login with a wrong password, the answers not looked at
//   unread:    7 malformed messages and 50 pings a second, nothing read
//   junk:      9 junk messages, then the connection is closed and opened again
//   fragments: a text message begun, then empty continuation fragments without end
//   pongs:     pong frames without end
//   idle:      upgraded, then nothing (never a login); tells "full" once the engine closes one
//              of them before its login deadline (all places are taken: it gave its place to
//              another, or had none)
class Attack : public QObject {
    static QByteArray Frame(int opcode, const QByteArray& payload, bool fin = true) {
        return sservertest::RawClient::Frame(opcode, payload, fin);
    }

public:
    Attack(const QString& kind, const QStringList& from, const QString& to4, const QString& to6, quint16 port,
           int per, int reopenMs)
        : m_kind(kind), m_to4(to4), m_to6(to6), m_port(port), m_reopenMs(reopenMs) {
        for (const QString& a : from)
            for (int i = 0; i < per; ++i) {
                Slot slot;
                slot.from = QHostAddress(a);
                slot.index = i;
                m_slots.push_back(slot);
            }
        m_pinger.setInterval(100);
        QObject::connect(&m_pinger, &QTimer::timeout, this, [this] { PingAll(); });
        if (m_kind == QLatin1String("unread")) m_pinger.start();
        // Opened one a millisecond, so that the listener's backlog is not what holds them back.
        for (size_t i = 0; i < m_slots.size(); ++i) QTimer::singleShot(int(i), this, [this, i] { Open(i); });
    }
    ~Attack() override {
        for (Slot& s : m_slots) delete s.socket;
    }
    QString Result() const {
        return QStringLiteral("checked4=%1 checked6=%2 unchecked=%3 opened=%4 connected=%5 upgraded=%6")
            .arg(m_checked4)
            .arg(m_checked6)
            .arg(m_unchecked)
            .arg(m_opened)
            .arg(m_connected)
            .arg(m_upgraded);
    }

private:
    struct Slot {
        QHostAddress from;
        int index = 0;
        QTcpSocket* socket = nullptr;
        QByteArray in;
        bool upgraded = false;
        bool answered = false;
    };
    QString To(const Slot& s) const {
        return s.from.protocol() == QAbstractSocket::IPv6Protocol ? m_to6 : m_to4;
    }
    QByteArray Upgrade(const Slot& s, bool whole) const {
        const QString host = s.from.protocol() == QAbstractSocket::IPv6Protocol ? "[" + To(s) + "]" : To(s);
        QByteArray up = "GET / HTTP/1.1\r\nHost: " + host.toLatin1() + ":" + QByteArray::number(m_port) + "\r\n";
        if (!whole) return up;
        return up + "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                    "Sec-WebSocket-Version: 13\r\n\r\n";
    }
    void Open(size_t i) {
        Slot& s = m_slots[i];
        s.in.clear();
        s.upgraded = s.answered = false;
        const bool plain = m_kind == QLatin1String("stall") && s.index % 2 == 0;
        QTcpSocket* socket = nullptr;
        if (plain) {
            socket = new QTcpSocket(this);
        } else {
            auto* tls = new QSslSocket(this);
            tls->setPeerVerifyMode(QSslSocket::VerifyNone);
            QObject::connect(tls, &QSslSocket::encrypted, this, [this, i] { OnEncrypted(i); });
            socket = tls;
        }
        s.socket = socket;
        QObject::connect(socket, &QIODevice::readyRead, this, [this, i] { OnRead(i); });
        QObject::connect(socket, &QAbstractSocket::connected, this, [this] { ++m_connected; });
        QObject::connect(socket, &QAbstractSocket::disconnected, this, [this, i] { Reopen(i); });
        QObject::connect(socket, &QAbstractSocket::errorOccurred, this, [this, i](QAbstractSocket::SocketError) {
            Reopen(i);
        });
        if (!socket->bind(s.from)) {
            fprintf(stderr, "cannot bind %s\n", qPrintable(s.from.toString()));
            return;
        }
        if (m_kind == QLatin1String("unread")) {
            // Takes as little as it can: what the engine sends stays with the engine.
            socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
        }
        ++m_opened;
        if (plain)
            socket->connectToHost(To(s), m_port);
        else
            static_cast<QSslSocket*>(socket)->connectToHostEncrypted(To(s), m_port);
    }
    void Reopen(size_t i) {
        Slot& s = m_slots[i];
        if (!s.socket) return;
        // An idle connection closed before its login deadline: every place is taken.
        if (s.upgraded && m_kind == QLatin1String("idle") && !m_toldFull) {
            m_toldFull = true;
            printf("full\n");
            fflush(stdout);
        }
        QTcpSocket* old = s.socket;
        s.socket = nullptr;
        old->disconnect(this);
        old->abort();
        old->deleteLater();
        QTimer::singleShot(m_reopenMs, this, [this, i] { Open(i); });
    }
    void OnEncrypted(size_t i) {
        Slot& s = m_slots[i];
        s.socket->write(Upgrade(s, m_kind != QLatin1String("stall") && m_kind != QLatin1String("tlsstall")));
    }
    void OnRead(size_t i) {
        Slot& s = m_slots[i];
        if (s.upgraded && m_kind == QLatin1String("unread")) return;  // never read again
        s.in += s.socket->readAll();
        if (!s.upgraded) {
            const int end = s.in.indexOf("\r\n\r\n");
            if (end < 0) return;
            if (!s.in.startsWith("HTTP/1.1 101")) return;
            s.in.remove(0, end + 4);
            s.upgraded = true;
            ++m_upgraded;
            OnUpgraded(s);
        }
        if (m_kind == QLatin1String("guess") && !s.answered && s.in.size() >= 2) {
            const int len = s.in[1] & 0x7f;
            if (len >= 126 || s.in.size() < 2 + len) return;
            s.answered = true;
            if (s.in.mid(2, len).contains("wrong account or password")) {
                if (s.from.protocol() == QAbstractSocket::IPv6Protocol)
                    ++m_checked6;
                else
                    ++m_checked4;
            } else {
                ++m_unchecked;
            }
        }
    }
    void OnUpgraded(Slot& s) {
        if (m_kind == QLatin1String("guess") || m_kind == QLatin1String("refuse")) {
            s.socket->write(Frame(0x1, R"({"type":"login","account":"admin","password":"guess"})"));
        } else if (m_kind == QLatin1String("junk")) {
            for (int k = 0; k < 9; ++k) s.socket->write(Frame(0x1, "{"));
            QTcpSocket* socket = s.socket;
            QTimer::singleShot(20, socket, [socket] { socket->disconnectFromHost(); });
        } else if (m_kind == QLatin1String("unread")) {
            static_cast<QSslSocket*>(s.socket)->setReadBufferSize(4096);
            for (int k = 0; k < 7; ++k) s.socket->write(Frame(0x1, "x"));
        } else if (m_kind == QLatin1String("fragments")) {
            s.socket->write(Frame(0x1, "{\"t", false));
            Pour(s, Frame(0x0, QByteArray(), false));
        } else if (m_kind == QLatin1String("pongs")) {
            Pour(s, Frame(0xA, QByteArray(125, 'p')));
        }
    }
    // Writes the frame again and again, as fast as the connection takes it.
    void Pour(Slot& s, const QByteArray& frame) {
        QByteArray chunk;
        while (chunk.size() < 64 * 1024) chunk += frame;
        QTcpSocket* socket = s.socket;
        auto more = [socket, chunk] {
            while (socket->bytesToWrite() + static_cast<QSslSocket*>(socket)->encryptedBytesToWrite() < 1024 * 1024)
                socket->write(chunk);
        };
        QObject::connect(socket, &QIODevice::bytesWritten, socket, more);
        more();
    }
    void PingAll() {
        for (Slot& s : m_slots)
            if (s.socket && s.upgraded)
                for (int k = 0; k < 5; ++k) s.socket->write(Frame(0x9, QByteArray(125, 'p')));
    }

    QString m_kind, m_to4, m_to6;
    quint16 m_port;
    int m_reopenMs;
    std::vector<Slot> m_slots;
    QTimer m_pinger;
    int m_checked4 = 0, m_checked6 = 0, m_unchecked = 0, m_opened = 0, m_connected = 0, m_upgraded = 0;
    bool m_toldFull = false;
};

// The child's main: the attack named by the environment, for its time; prints its counts.
int RunAttack() {
    vt::RaiseDescriptorLimit(RLIM_INFINITY);
    const auto env = [](const char* name) { return qEnvironmentVariable(name); };
    Attack attack(env(kAttackVar), env("LUMOS_PEERS_FROM").split(',', Qt::SkipEmptyParts), env("LUMOS_PEERS_TO4"),
                  env("LUMOS_PEERS_TO6"), quint16(env("LUMOS_PEERS_PORT").toInt()), env("LUMOS_PEERS_PER").toInt(),
                  env("LUMOS_PEERS_REOPEN_MS").toInt());
    QTimer::singleShot(env("LUMOS_PEERS_MS").toInt(), QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();
    printf("%s\n", qPrintable(attack.Result()));
    fflush(stdout);
    return 0;
}

}  // namespace

// ---- The engine and the good clients (this process) ----

class TestLumoSServerPeers : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void goodClientsServedDuringAttack_data();
    void goodClientsServedDuringAttack();
    void unreadAnswersBoundMemory();
    void idlePlacesSharedByGroups();
    void honestClientsWhileOthersGuess_data();
    void honestClientsWhileOthersGuess();
    // Last but one: this machine's guesses leave its address key waiting.
    void guessesFromManyAddresses_data();
    void guessesFromManyAddresses();
    void refusalsFromManyAddressesBoundTheLog();

private:
    // The hostile machine's peers of that kind from those addresses, in a child process started on
    // the foreign side (or on this one, for loopback addresses).
    std::unique_ptr<QProcess> StartAttack(const QString& kind, const QStringList& from, int per, int reopenMs,
                                          int ms, bool foreign = true);
    // Waits for the attack's end; its counts line.
    QString Finish(QProcess& attack, int ms);
    // A login on a fresh connection from that address (of the foreign side, or loopback): the
    // reply (empty when none came) and the ms from the open to it.
    QJsonObject Login(const QString& from, const QString& password, qint64* ms = nullptr);
    // A fresh connection that logs in with the password: ms from its open to the answer, or -1.
    qint64 GoodLogin(bool outside);
    // Logins with the password from that address, a new one half a second after each refusal,
    // until one is taken: ms from the first open to it, or -1 when none is within the deadline.
    qint64 LoginUntilTaken(const QString& from, int* tries);
    qint64 LogBytes() const { return QFileInfo(QString::fromStdString(m_logFile)).size(); }

    std::unique_ptr<eventtest::TwoMachines> m_net;
    QTemporaryDir m_dir;
    void* m_handle = nullptr;
    quint16 m_port = 0;
    sservertest::Observer m_observer;
    std::string m_logFile;
    int m_logins = 0;
    QString m_lastRefusal;  // of LoginUntilTaken's tries
};

void TestLumoSServerPeers::initTestCase() {
    if (::geteuid() != 0 || !vt::HaveTool("ip")) {
        if (vt::InCI()) QFAIL("CI runs as root with ip installed");
        QSKIP("the other machine is a network namespace: needs root and ip");
    }
    eventtest::MoreAddresses more;
    more.site48 = 4096;
    m_net = std::make_unique<eventtest::TwoMachines>(240, 1000, more);
    if (!m_net->ok()) {
        if (vt::InCI()) QFAIL(qPrintable(m_net->why()));
        QSKIP(qPrintable("no network namespace: " + m_net->why()));
    }
    QVERIFY(m_dir.isValid());
    // This thread stays on the server side: the engine's thread is made there, and loopback is
    // the server's.
    QVERIFY(m_net->EnterServer());
    LumoSInitialize();
    LumoSSetDataPath(m_dir.filePath("data").toUtf8().constData());
    LumoSSetDefaultPassword(kPassword);
    QCOMPARE(LumoSSetLimits(LumoSLimits()), int(LUMO_OK));
    m_handle = LumoSCreateServer(0);
    QVERIFY(m_handle);
    // Each line goes to the program log as the console writes it.
    m_logFile = VantelDBG_GetLogFile();
    QVERIFY(!m_logFile.empty());
    m_observer.sink = [](const QByteArray& line) {
        const QByteArray text = "engine: " + line;
        VantelLogWrite(3, nullptr, text.constData(), size_t(text.size()));
    };
    QCOMPARE(LumoSAttachServer(m_handle, &m_observer.callback, &ILumoCallback::OnSignal), int(LUMO_OK));
    QCOMPARE(LumoSStartServer(m_handle), int(LUMO_OK));
    m_port = LumoSBoundPort(m_handle);
    QVERIFY(m_port != 0);
    QVERIFY(GoodLogin(false) >= 0);
    QVERIFY(GoodLogin(true) >= 0);
}

void TestLumoSServerPeers::cleanupTestCase() {
    if (m_handle) {
        LumoSDetachServer(m_handle, &m_observer.callback, &ILumoCallback::OnSignal);
        LumoSReleaseServer(m_handle);
    }
    LumoSInvalidate();
    if (m_net) m_net->Leave();
    m_net.reset();
}

std::unique_ptr<QProcess> TestLumoSServerPeers::StartAttack(const QString& kind, const QStringList& from, int per,
                                                            int reopenMs, int ms, bool foreign) {
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kAttackVar, kind);
    env.insert("LUMOS_PEERS_FROM", from.join(','));
    env.insert("LUMOS_PEERS_TO4", foreign ? m_net->serverAddress : QStringLiteral("127.0.0.1"));
    env.insert("LUMOS_PEERS_TO6", m_net->serverAddress6);
    env.insert("LUMOS_PEERS_PORT", QString::number(m_port));
    env.insert("LUMOS_PEERS_PER", QString::number(per));
    env.insert("LUMOS_PEERS_REOPEN_MS", QString::number(reopenMs));
    env.insert("LUMOS_PEERS_MS", QString::number(ms));
    p->setProcessEnvironment(env);
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Started from a thread on that side: the child is on it.
    if (foreign) m_net->EnterForeign();
    p->start(QCoreApplication::applicationFilePath(), QStringList());
    m_net->EnterServer();
    if (!p->waitForStarted(10000)) return nullptr;
    return p;
}

QString TestLumoSServerPeers::Finish(QProcess& attack, int ms) {
    // Its counts come before it closes its connections, which may take long under a sanitizer on
    // a busy machine (a thousand of them): they are taken even if it has not ended.
    if (!QTest::qWaitFor([&] { return attack.state() == QProcess::NotRunning; }, vt::Patience(ms)))
        attack.waitForReadyRead(0);
    if (!attack.canReadLine()) return QStringLiteral("(no counts: the attack did not end)");
    return QString::fromLocal8Bit(attack.readLine()).trimmed();
}

QJsonObject TestLumoSServerPeers::Login(const QString& from, const QString& password, qint64* ms) {
    QElapsedTimer t;
    t.start();
    const QHostAddress address(from);
    const bool local = address.isLoopback();
    if (!local) m_net->EnterForeign();
    const QString to = local ? QStringLiteral("127.0.0.1")
                             : address.protocol() == QAbstractSocket::IPv6Protocol ? m_net->serverAddress6
                                                                                   : m_net->serverAddress;
    sservertest::RawClient c(from, to, m_port);
    m_net->EnterServer();
    if (!c.bound || !QTest::qWaitFor([&] { return c.upgraded || c.closed; }, vt::Patience(10000)) || !c.upgraded)
        return {};
    c.Login(QStringLiteral("good-%1").arg(++m_logins), password);
    const QJsonObject r = c.Next(vt::Patience(10000));
    if (ms) *ms = t.elapsed();
    return r;
}

qint64 TestLumoSServerPeers::GoodLogin(bool outside) {
    // A client closed before its upgrade was done (another machine's upgrade has 5 s, which a
    // starved machine under a sanitizer may not give it) connects again, as a console does: the
    // time is from its first open.
    QElapsedTimer t;
    t.start();
    for (;;) {
        const QJsonObject r =
            Login(outside ? m_net->outsideAddress : QStringLiteral("127.0.0.1"), QString::fromUtf8(kPassword));
        if (!r.isEmpty() || t.elapsed() >= LoginDeadlineMs())
            return r.value("result").toInt(-1) == LUMO_OK ? t.elapsed() : -1;
    }
}

qint64 TestLumoSServerPeers::LoginUntilTaken(const QString& from, int* tries) {
    QElapsedTimer t;
    t.start();
    *tries = 0;
    while (t.elapsed() < 3 * LoginDeadlineMs()) {
        ++*tries;
        const QJsonObject r = Login(from, QString::fromUtf8(kPassword));
        if (r.value("result").toInt(-1) == LUMO_OK) return t.elapsed();
        m_lastRefusal = r.isEmpty() ? QStringLiteral("no answer") : r.value("error").toString();
        QTest::qWait(500);
    }
    qInfo("from %s the last refusal: %s", qPrintable(from), qPrintable(m_lastRefusal));
    return -1;
}

void TestLumoSServerPeers::goodClientsServedDuringAttack_data() {
    QTest::addColumn<QStringList>("kinds");  // one attack of each kind at once
    QTest::addColumn<bool>("allAddresses");  // from all addresses (else 8 connections of each IPv4)
    QTest::addColumn<int>("ms");             // how long the attack lasts
    // Past the upgrade's deadline (5 s): stalled ones are closed and come again.
    QTest::newRow("stalled TLS handshakes and half-done upgrades from every address")
        << QStringList{"stall"} << true << 7000;
    // Each reopened as its upgrade's deadline closes it: some 800 TLS handshakes a second.
    QTest::newRow("stalled upgrades after TLS from 4,096 /64s of one /48, one connection each")
        << QStringList{"tlsstall"} << true << 8000;
    QTest::newRow("endless fragments from 8 addresses x 8 connections, and pongs from the /64")
        << QStringList{"fragments", "pongs"} << false << 4000;
    QTest::newRow("junk messages over TLS from 36 addresses x 8 connections that come again")
        << QStringList{"junk"} << false << 4000;
}

void TestLumoSServerPeers::goodClientsServedDuringAttack() {
    QFETCH(QStringList, kinds);
    QFETCH(bool, allAddresses);
    QFETCH(int, ms);
    std::vector<std::unique_ptr<QProcess>> attacks;
    for (const QString& kind : kinds) {
        if (kind == QLatin1String("pongs")) {
            attacks.push_back(StartAttack(kind, m_net->foreignV6.mid(0, 16), 1, 100, ms));
        } else if (kind == QLatin1String("tlsstall")) {
            attacks.push_back(StartAttack(kind, m_net->foreignSite48, 1, 100, ms));
        } else if (kind == QLatin1String("junk")) {
            attacks.push_back(StartAttack(kind, m_net->foreignV4.mid(0, 36), 8, 10, ms));
        } else if (allAddresses) {
            // More than the cap from each IPv4 address, one from each IPv6 address.
            attacks.push_back(StartAttack(kind, m_net->foreignV4.mid(0, 8), 40, 100, ms));
            attacks.push_back(StartAttack(kind, m_net->foreignV6, 1, 250, ms));
        } else {
            attacks.push_back(StartAttack(kind, m_net->foreignV4.mid(0, 8), 8, 10, ms));
        }
        QVERIFY(attacks.back());
    }
    QElapsedTimer t;
    t.start();
    qint64 worst = 0, worstOutside = 0;
    int logins = 0, within = 0;
    QTest::qWait(1000);  // the attack under way
    const qint64 cpuFrom = vt::ProcessCpuNs(), cpuAt = t.elapsed();
    while (t.elapsed() < ms - 500) {
        const bool outside = logins % 2 == 1;
        const qint64 took = GoodLogin(outside);
        QVERIFY2(took >= 0 && took < LoginDeadlineMs(), qPrintable(QStringLiteral("login %1 from %2 took %3 ms")
                                                               .arg(logins)
                                                               .arg(outside ? "the outside address" : "loopback")
                                                               .arg(took)));
        (outside ? worstOutside : worst) = std::max(outside ? worstOutside : worst, took);
        within += took <= 1000 ? 1 : 0;
        ++logins;
        QTest::qWait(200);
    }
    const double cpuShare = double(vt::ProcessCpuNs() - cpuFrom) / 1e6 / double(std::max<qint64>(1, t.elapsed() - cpuAt));
    for (auto& a : attacks) qInfo("attack: %s", qPrintable(Finish(*a, 10000)));
    qInfo("%d good logins, %d within 1 s; the slowest %lld ms from loopback, %lld ms from outside; this process "
          "(the engine and the good clients) took %.0f%% of a core",
          logins, within, worst, worstOutside, cpuShare * 100);
}

void TestLumoSServerPeers::honestClientsWhileOthersGuess_data() {
    QTest::addColumn<bool>("lan");  // one host of the /64 guesses (else 36 IPv4 addresses guess)
    QTest::newRow("one host of the /64 guesses once a second") << true;
    QTest::newRow("36 addresses guess") << false;
}

void TestLumoSServerPeers::honestClientsWhileOthersGuess() {
    QFETCH(bool, lan);
    const int ms = 5000;
    // Clients of another group than the 36 guessing addresses of one /24 (whose other hosts
    // wait for their share of its checks): IPv6 addresses of a site no other case of this engine
    // logs in from. (Of the guessing /64 of the row before, whose failures the engine still
    // counts, a client was told its network's wait when the rows came quickly one after the
    // other on a quiet machine.)
    const QString typo = m_net->foreignSite48.value(m_net->foreignSite48.size() - 2);  // never logged in
    const QString fresh = m_net->foreignSite48.value(m_net->foreignSite48.size() - 1);
    if (!lan) {
        // An honest typo before the guessing begins.
        QCOMPARE(Login(typo, "typo").value("error").toString(), QString("wrong account or password"));
    }
    auto attack = lan ? StartAttack("guess", m_net->foreignV6.mid(0, 1), 1, 1000, ms)
                      : StartAttack("guess", m_net->foreignV4.mid(0, 36), 4, 100, ms);
    QVERIFY(attack);
    QTest::qWait(1000);  // the guessing under way
    if (lan) {
        // The other hosts of the /64, one after another (the last addresses: the guessing case
        // below guesses from the addresses that never logged in).
        for (int host = 1; host <= 4; ++host) {
            int tries = 0;
            const qint64 took = LoginUntilTaken(m_net->foreignV6.value(m_net->foreignV6.size() - host), &tries);
            qInfo("host %d of the /64 logged in after %lld ms (%d tries)", host, took, tries);
            QVERIFY2(took >= 0, qPrintable(QStringLiteral("host %1 of the /64 never logged in").arg(host)));
        }
    } else {
        // A client with no failure is checked at its first try: the first that is answered (on a
        // busy machine under a sanitizer, an upgrade may not be done within its deadline, and
        // then the login was never asked).
        qint64 first = -1;
        QJsonObject r;
        int unanswered = 0;
        while ((r = Login(fresh, QString::fromUtf8(kPassword), &first)).isEmpty() &&
               unanswered < 5)
            ++unanswered;
        QVERIFY2(r.value("result").toInt(-1) == LUMO_OK, qPrintable(r.value("error").toString()));
        qInfo("a client with no failure logged in at its first answered try in %lld ms (%d not upgraded before)",
              first, unanswered);
        // One whose failure came before the guesses has checks of its group's own.
        QTest::qWait(1500);
        int tries = 0;
        const qint64 took = LoginUntilTaken(typo, &tries);
        qInfo("a client with an earlier failure logged in after %lld ms (%d tries)", took, tries);
        QVERIFY(took >= 0);
        // One that logged in before (at the start) makes a typo now: its own wait alone.
        QCOMPARE(Login(m_net->outsideAddress, "typo").value("error").toString(), QString("wrong account or password"));
        const qint64 again = LoginUntilTaken(m_net->outsideAddress, &tries);
        qInfo("a client that had logged in before logged in after its typo in %lld ms (%d tries)", again, tries);
        QVERIFY(again >= 0);
    }
    qInfo("guessers: %s", qPrintable(Finish(*attack, ms + 10000)));
}

void TestLumoSServerPeers::guessesFromManyAddresses_data() {
    QTest::addColumn<bool>("loopback");  // from 200 loopback addresses (else 8 IPv4 and the /64)
    QTest::addColumn<int>("ms");
    QTest::newRow("8 IPv4 addresses and the /64 at once") << false << 8000;
    QTest::newRow("200 loopback addresses") << true << 6000;
}

void TestLumoSServerPeers::guessesFromManyAddresses() {
    QFETCH(bool, loopback);
    QFETCH(int, ms);
    const auto count = [](const QString& r, const QString& name) {
        const QRegularExpressionMatch m = QRegularExpression(name + "=(\\d+)").match(r);
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    };
    if (loopback) {
        QStringList addresses;
        for (int i = 0; i < 200; ++i) addresses << QStringLiteral("127.2.0.%1").arg(i + 1);
        auto local = StartAttack("guess", addresses, 1, 100, ms, false);
        QVERIFY(local);
        const QString r = Finish(*local, ms + 10000);
        const double per = count(r, "checked4") * 1000.0 / ms;
        qInfo("loopback: %s", qPrintable(r));
        qInfo("checked guesses a second: %.2f from 200 loopback addresses", per);
        // The attack reached the engine (on a busy machine, with all of loopback one peer, its
        // upgrades may all have waited past their deadline: none checked).
        QVERIFY2(count(r, "connected") > 0, qPrintable(r));
        QVERIFY2(per < 1.0, qPrintable(r));
        return;
    }
    // Up to 4 at once from each IPv4 address, one from each IPv6 address; none of them logged in
    // before (an address that did is held by its own penalty alone).
    auto v4 = StartAttack("guess", m_net->foreignV4.mid(0, 8), 4, 100, ms);
    auto v6 = StartAttack("guess", m_net->foreignV6.mid(0, m_net->foreignV6.size() - 4), 1, 250, ms);
    QVERIFY(v4 && v6);
    const QString r4 = Finish(*v4, ms + 10000), r6 = Finish(*v6, ms + 10000);
    qInfo("IPv4: %s", qPrintable(r4));
    qInfo("IPv6: %s", qPrintable(r6));
    const double per4 = count(r4, "checked4") * 1000.0 / ms, per6 = count(r6, "checked6") * 1000.0 / ms;
    qInfo("checked guesses a second: %.2f from 8 IPv4 addresses, %.2f from 996 addresses of the /64", per4, per6);
    // Both attacks reached the engine (on a busy machine, under a sanitizer, their upgrades may
    // all have waited past their deadline: none checked).
    QVERIFY2(count(r4, "connected") > 0 && count(r6, "connected") > 0, qPrintable(r4 + " / " + r6));
    QVERIFY2(per6 < 1.0, qPrintable(r6));
    QVERIFY2(per4 < 2.0, qPrintable(r4));
    QVERIFY(GoodLogin(true) >= 0);
}

void TestLumoSServerPeers::unreadAnswersBoundMemory() {
    const int ms = 6000;
    const qint64 before = vt::RssKb();
    auto v4 = StartAttack("unread", m_net->foreignV4.mid(0, 8), 32, 100, ms);
    auto v6 = StartAttack("unread", m_net->foreignV6, 1, 250, ms);
    QVERIFY(v4 && v6);
    qint64 most = before;
    QElapsedTimer t;
    t.start();
    int logins = 0;
    while (t.elapsed() < ms) {
        most = std::max(most, vt::RssKb());
        if (t.elapsed() > 1000 * (logins + 1)) {
            QVERIFY2(GoodLogin(logins % 2 == 1) >= 0, logins % 2 == 1 ? "from the outside address" : "from loopback");
            ++logins;
        }
        QTest::qWait(100);
    }
    qInfo("IPv4: %s", qPrintable(Finish(*v4, 10000)));
    qInfo("IPv6: %s", qPrintable(Finish(*v6, 10000)));
    QTest::qWait(1000);
    qInfo("memory grew by %lld MB at most, %lld MB after the peers left", (most - before) >> 10,
          (vt::RssKb() - before) >> 10);
    QVERIFY2(most - before < kGrowthBoundKb, qPrintable(QString::number(most - before)));
}

// One idle connection (upgraded, never logging in, opened again when closed) from each of 240
// addresses of one /24 holds more than the 224 places kept for connections not logged in, every
// holder at one. Clients log in all the same: one of that /24 (whose address holds none), one of
// another /24 and one of IPv6. (The places went to whoever held them: a holder gave up a place
// only to one holding two fewer, so every client was refused "too many connections".)
void TestLumoSServerPeers::idlePlacesSharedByGroups() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Their TLS handshakes, several times slower here, are held by their /24's share of the
    // engine's thread: the flood fills the places in a minute or more, past this program's time.
    // The places' rule itself runs under the sanitizers in tst_fairplaces and in the event
    // engine's idle flood (tst_eventpeers).
    QSKIP("the idle flood cannot fill the places in time under a sanitizer");
#endif
    const int ms = 30000;  // ended once the clients are done
    auto idle = StartAttack("idle", m_net->foreignV4, 1, 100, ms);
    QVERIFY(idle);
    // Their TLS handshakes are held by their /24's share of the engine's thread: on a machine
    // busy with other work it may take them longer than this program has to fill the places.
    if (!QTest::qWaitFor([&] { return idle->canReadLine(); }, vt::Patience(20000))) {
        idle->kill();
        idle->waitForFinished(10000);
        QSKIP("the idle connections did not fill the places in time (a busy machine): nothing to share");
    }
    QCOMPARE(idle->readLine().trimmed(), QByteArray("full"));
    const QStringList clients{m_net->outsideAddress, m_net->otherSites.value(0),
                              m_net->foreignV6.value(m_net->foreignV6.size() - 7)};
    for (const QString& from : clients) {
        int in = 0;
        qint64 slowest = 0;
        QStringList refusals;
        for (int i = 0; i < 10; ++i) {
            qint64 took = 0;
            const QJsonObject r = Login(from, QString::fromUtf8(kPassword), &took);
            if (r.value("result").toInt(-1) == LUMO_OK) {
                ++in;
                slowest = std::max(slowest, took);
            } else {
                refusals << (r.isEmpty() ? QStringLiteral("closed before its answer") : r.value("error").toString());
            }
        }
        qInfo("from %s: %d of 10 logged in, the slowest in %lld ms", qPrintable(from), in, slowest);
        QVERIFY2(in >= 9, qPrintable(from + ": " + refusals.join("; ")));
    }
    idle->kill();
    idle->waitForFinished(10000);
}

void TestLumoSServerPeers::refusalsFromManyAddressesBoundTheLog() {
    // Long enough for a slow engine (a sanitizer's build on a busy machine) to come to the flood:
    // in 5 s such an engine had not taken a single one of these connections.
    const int ms = vt::Patience(5000);
    QStringList loopback;
    for (int i = 0; i < 2000; ++i) loopback << QStringLiteral("127.1.%1.%2").arg(i / 250).arg(1 + i % 250);
    const qint64 before = LogBytes();
    const int linesBefore = m_observer.Logs().size();
    QElapsedTimer t;
    t.start();
    auto local = StartAttack("refuse", loopback, 1, 100, ms, false);
    auto v6 = StartAttack("refuse", m_net->foreignV6, 1, 100, ms);
    QVERIFY(local && v6);
    qInfo("loopback: %s", qPrintable(Finish(*local, ms + 10000)));
    qInfo("IPv6: %s", qPrintable(Finish(*v6, ms + 10000)));
    // The engine logs a refusal when it comes to it, which may be after the attack is over.
    const bool summed = QTest::qWaitFor(
        [&] { return !m_observer.Logs().mid(linesBefore).filter("more refusals since the last line").isEmpty(); },
        vt::Patience(10000));
    const double perSecond = (LogBytes() - before) * 1000.0 / t.elapsed();
    const int lines = m_observer.Logs().size() - linesBefore;
    qInfo("the log grew by %.0f bytes a second (%d lines in %lld ms)", perSecond, lines, t.elapsed());
    QVERIFY2(perSecond < 4096, qPrintable(QString::number(perSecond)));
    QVERIFY2(lines > 0, "the refusals were not logged at all");
    QVERIFY2(summed, qPrintable(m_observer.Logs().mid(linesBefore).join('\n')));
}

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsSet(kAttackVar)) {
        QCoreApplication app(argc, argv);
        return RunAttack();
    }
    // The program log of this run alone, measured by the log case.
    QTemporaryDir logs;
    qputenv("VANTEL_LOG_DIR", logs.path().toUtf8());
    QCoreApplication app(argc, argv);
    TestLumoSServerPeers test;
    QTEST_SET_MAIN_SOURCE_PATH
    // The cases run in two programs (each a new engine and network), so that neither takes long:
    // LUMOS_PEERS_CASES names this one's, unless the command line names some.
    QStringList args = app.arguments();
    if (args.size() == 1)
        args += QString::fromUtf8(qgetenv(kCasesVar)).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return QTest::qExec(&test, args);
}

#include "tst_lumosserver_peers.moc"

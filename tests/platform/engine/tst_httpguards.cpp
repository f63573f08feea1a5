// The engine's HTTP front against web pages and malformed heads: requests a page of another site
// can make the operator's browser send (cross-site forms, foreign origins, a name of the page's
// own pointed at this machine), heads that read two ways (a NUL in a value, lines before the
// request line without end, a request line too long to read), password guessing, and the logging
// of every refusal; the names of this machine that the Host check takes; one machine with many
// addresses (its guesses, connections and slow requests against the room kept for this machine
// and for clients that logged in). Each hostile request comes with a good client served
// alongside: a console (no Origin, JSON), a same-origin page, the player's media reader. The
// requests of another machine come from network namespaces of the test's own (netns.h; run as
// root, skipped elsewhere but in CI).
//
// The test's listener has no storage: a request that passes every guard is answered by its
// handler (info 200, anything that needs the storage 503 "not initialised"), so a format here
// never formats anything.
#include <QFile>
#include <QRegularExpression>
#include <QtTest>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "LumoBase/lumoprint.h"
#include "listener.h"
#include "printcapture.h"
#include "storage.h"
#include "netns.h"
#include "localuser.h"
#include "testsupport.h"

namespace {

using Clock = std::chrono::steady_clock;

using enginetest::Printed;

// Runs f on a thread of its own inside the network namespace nsFd (-1: this one) and returns
// its result: sockets and listeners made there belong to that namespace for good.
template <class F>
auto inNamespace(int nsFd, F f) -> decltype(f()) {
    if (nsFd < 0) return f();
    decltype(f()) result{};
    std::thread t([&] {
        if (::setns(nsFd, CLONE_NEWNET) == 0) result = f();
    });
    t.join();
    return result;
}

// Where a client connects from: a namespace (-1: the test's own), its address, and the
// listener's address as seen from there.
struct Place {
    int netns = -1;
    QByteArray from = "127.0.0.1";
    QByteArray to = "127.0.0.1";
};

struct Answer {
    QByteArray raw;
    bool closed = false;  // the engine closed the connection
    int Status() const { return raw.startsWith("HTTP/1.1 ") ? raw.mid(9, 3).toInt() : 0; }
    int Count() const { return raw.count("HTTP/1.1 "); }
    QByteArray Header(const QByteArray& name) const {
        for (const QByteArray& line : raw.left(raw.indexOf("\r\n\r\n")).split('\n'))
            if (line.toLower().startsWith(name.toLower() + ":")) return line.mid(name.size() + 1).trimmed();
        return QByteArray();
    }
};

// A client socket connected from `place`, or -1.
int connectFrom(const Place& place, quint16 port) {
    const int fd = inNamespace(place.netns, [] { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0) + 1; }) - 1;
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, place.from.constData(), &a.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, place.to.constData(), &to.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads what comes until the engine closes the connection or ms pass.
void readUntilClosed(int fd, Answer* a, int ms) {
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
    char buf[65536];
    while (Clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n > 0) {
            a->raw.append(buf, int(n));
            continue;
        }
        if (n == 0 || errno != EINTR) {
            a->closed = true;
            return;
        }
    }
}

// Sends request as it stands on the connection fd and reads until the engine closes it (each
// request here ends it, or the engine's idle limit does); closes fd.
Answer askOn(int fd, const QByteArray& request, int ms = 10000) {
    Answer a;
    if (fd < 0) return a;
    for (int at = 0; at < request.size();) {
        const ssize_t n = ::send(fd, request.constData() + at, size_t(request.size() - at), MSG_NOSIGNAL);
        if (n <= 0) break;
        at += int(n);
    }
    readUntilClosed(fd, &a, ms);
    ::close(fd);
    return a;
}

// The same on a connection of its own from `place`.
Answer ask(const Place& place, quint16 port, const QByteArray& request, int ms = 10000) {
    return askOn(connectFrom(place, port), request, ms);
}

const QByteArray kAccount = "ops:pw";

// The console's request: no Origin, sent to this machine by address.
QByteArray consoleInfo(bool withAccount = false) {
    return "GET /api/v1/info HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
           (withAccount ? "Authorization: Basic " + kAccount.toBase64() + "\r\n" : QByteArray()) + "\r\n";
}

// Two machines of the test's own (netns.h): the listener's ("server") and another one with
// several IPv4 addresses ("foreign"), both removed with it. A namespace is reached through an fd
// of it, which a thread that has entered it opens.
class Machines {
public:
    explicit Machines(int v4Count = 8) : m_machines(v4Count, 0) {}
    ~Machines() { Remove(); }
    // Empty text, or why they could not be made.
    QString Make() {
        if (::geteuid() != 0) return "not root: no network namespaces";
        if (!vt::HaveTool("ip")) return "the ip tool is not installed";
        if (!m_machines.ok()) return m_machines.why();
        m_serverFd = fdOf(&eventtest::TwoMachines::EnterServer);
        m_foreignFd = fdOf(&eventtest::TwoMachines::EnterForeign);
        if (m_serverFd < 0 || m_foreignFd < 0) return "cannot open the namespaces";
        return QString();
    }
    void Remove() {
        if (m_serverFd >= 0) ::close(m_serverFd);
        if (m_foreignFd >= 0) ::close(m_foreignFd);
        m_serverFd = m_foreignFd = -1;
    }
    int ServerFd() const { return m_serverFd; }
    // This machine as the listener sees it: loopback of its own namespace.
    Place Local() const {
        Place p;
        p.netns = m_serverFd;
        return p;
    }
    // The foreign machine from one of its addresses.
    Place From(const QString& address) const {
        Place p;
        p.netns = m_foreignFd;
        p.from = address.toLatin1();
        p.to = m_machines.serverAddress.toLatin1();
        return p;
    }
    const eventtest::TwoMachines& Addresses() const { return m_machines; }

private:
    int fdOf(bool (eventtest::TwoMachines::*enter)()) {
        int fd = -1;
        std::thread t([&] {
            if ((m_machines.*enter)()) fd = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        });
        t.join();
        return fd;
    }

    eventtest::TwoMachines m_machines;
    int m_serverFd = -1, m_foreignFd = -1;
};

// A guess at the account's password, on a connection of its own.
QByteArray guess(int i, const QByteArray& host = "127.0.0.1") {
    return "GET /api/v1/disks HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\nAuthorization: Basic " +
           ("ops:guess" + QByteArray::number(i)).toBase64() + "\r\n\r\n";
}

}  // namespace

class TestHttpGuards : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void pagesAndClients_data();
    void pagesAndClients();
    void malformedHeads_data();
    void malformedHeads();
    void emptyLinesTrickled();
    void headReadInPieces_data();
    void headReadInPieces();
    void guessingPenaltyStartsAfterTheFreeTries();
    void localUsers();
    void refusalsLogged_data();
    void refusalsLogged();
    void refusalLinesRateLimitedAndEscaped();
    void refusalLinesOfACrowdCapped();
    void anotherMachine();
    void rawBytesLogged_data();
    void rawBytesLogged();
    void refusalBytesCapped();
    void localNames_data();
    void localNames();
    void localNamesNeverWait();
    void peersCountedByKey();
    void guessingBound_data();
    void guessingBound();
    void lanOfOneNetwork_data();
    void lanOfOneNetwork();
    void crowdLeavesConnections();
    void slowCrowdLeavesWorkers();
    void guessingFromManyAddresses_data();
    void guessingFromManyAddresses();
    void proofNeedsAPassword();
    void knownPeersKept_data();
    void knownPeersKept();
    void knownPeersFileRefused_data();
    void knownPeersFileRefused();
    void knownPeersSavedAgain_data();
    void knownPeersSavedAgain();
    void knownPeersSavedFromManyThreads();
    void partialHeadsLeaveRoomForNewcomers();
    void onePeerHoldsFewWorkers();

private:
    // The two machines, or false when they cannot be made (a skip outside CI, a failure in it).
    bool makeMachines(Machines& ns) {
        const QString why = ns.Make();
        if (why.isEmpty()) return true;
        ns.Remove();
        // The other machine is a network namespace, which needs root and ip: CI has both.
        if (vt::InCI()) {
            QTest::qFail(qPrintable("no network namespace: " + why), __FILE__, __LINE__);
            return false;
        }
        QTest::qSkip(qPrintable("no network namespace: " + why), __FILE__, __LINE__);
        return false;
    }
    // Starts the test's listener (in namespace nsFd, -1: the test's own).
    void start(const kesto::ListenerLimits& limits = kesto::ListenerLimits(), int nsFd = -1, int timeoutMs = 5000) {
        kesto::ApiContext context;
        context.storage = [] { return std::shared_ptr<kesto::Storage>(); };
        const QString security = m_security;
        context.securityFile = [security] { return security; };
        m_listener.reset(new kesto::Listener(context));
        m_listener->SetLimits(limits);
        QCOMPARE(inNamespace(nsFd, [this, timeoutMs] { return m_listener->Start(0, timeoutMs) + 1; }) - 1, 0);
    }
    void writeSecurity() {
        QFile f(m_security);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(R"(<SecurityFile><Client name="ops" password="pw"/><Client name="viewer"/></SecurityFile>)");
    }
    // The good client is answered 200 now (from `place`, with the account when asked).
    bool goodServed(const Place& place = Place(), bool withAccount = false) {
        return ask(place, m_listener->Port(), consoleInfo(withAccount)).Status() == 200;
    }
    // Connections from `place` that each send `head` and are kept; -1 for one that could not
    // connect.
    std::vector<int> hold(const Place& place, int n, const QByteArray& head) {
        std::vector<int> fds;
        for (int i = 0; i < n; ++i) {
            const int fd = connectFrom(place, m_listener->Port());
            if (fd >= 0 && !head.isEmpty()) ::send(fd, head.constData(), size_t(head.size()), MSG_NOSIGNAL);
            fds.push_back(fd);
        }
        return fds;
    }
    // Of `fds`, how many the listener has closed (each reading what came meanwhile into answers).
    static int closedOf(const std::vector<int>& fds, std::vector<Answer>& answers) {
        answers.resize(fds.size());
        int n = 0;
        for (size_t i = 0; i < fds.size(); ++i) {
            pollfd p{fds[i], POLLIN, 0};
            if (!answers[i].closed && fds[i] >= 0 && ::poll(&p, 1, 0) > 0) readUntilClosed(fds[i], &answers[i], 1);
            n += answers[i].closed || fds[i] < 0 ? 1 : 0;
        }
        return n;
    }

    QTemporaryDir m_dir;
    QString m_security;
    std::unique_ptr<kesto::Listener> m_listener;
};

void TestHttpGuards::initTestCase() {
    QVERIFY(m_dir.isValid());
    m_security = m_dir.path() + "/guards-security.xml";
    LumoSetPrintSink(&enginetest::KeepPrinted);
}

void TestHttpGuards::cleanupTestCase() {
    LumoSetPrintSink(nullptr);
}

void TestHttpGuards::init() {
    enginetest::ClearPrinted();
}

void TestHttpGuards::cleanup() {
    m_listener.reset();
    QFile::remove(m_security);
}

// What pages, consoles and the player send; PORT stands for the engine's port.
void TestHttpGuards::pagesAndClients_data() {
    QTest::addColumn<bool>("accounts");  // a security file with one account
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    const QByteArray format = "POST /api/v1/disks/2/format HTTP/1.1\r\nConnection: close\r\n";
    const QByteArray body = "Content-Length: 12\r\n\r\n{\"access\":0}";
    const QByteArray account = "Authorization: Basic " + kAccount.toBase64() + "\r\n";
    // 503: past every guard, at the handler (the test's listener has no storage).
    QTest::newRow("console's format (JSON, no Origin)")
        << false << format + "Host: 127.0.0.1:PORT\r\nContent-Type: application/json; charset=utf-8\r\n" + body << 503;
    QTest::newRow("same-origin page's format")
        << false
        << format + "Host: 127.0.0.1:PORT\r\nOrigin: http://127.0.0.1:PORT\r\nContent-Type: application/json\r\n" + body
        << 503;
    QTest::newRow("page of the engine by name localhost")
        << false << format + "Host: 127.0.0.1:PORT\r\nOrigin: http://localhost:PORT\r\nContent-Type: application/json\r\n" + body
        << 503;
    QTest::newRow("cross-site format (text/plain)")
        << false << format + "Host: 127.0.0.1:PORT\r\nOrigin: http://evil.example\r\nContent-Type: text/plain\r\n" + body
        << 403;
    QTest::newRow("cross-site format (JSON)")
        << false << format + "Host: 127.0.0.1:PORT\r\nOrigin: http://evil.example\r\nContent-Type: application/json\r\n" + body
        << 403;
    QTest::newRow("format as plain text, no Origin")
        << false << format + "Host: 127.0.0.1:PORT\r\nContent-Type: text/plain\r\n" + body << 415;
    QTest::newRow("format as a form")
        << false << format + "Host: 127.0.0.1:PORT\r\nContent-Type: application/x-www-form-urlencoded\r\n" + body << 415;
    QTest::newRow("format without body or type") << false << format + "Host: 127.0.0.1:PORT\r\nContent-Length: 0\r\n\r\n"
                                                 << 415;
    QTest::newRow("page of a sandbox (Origin null)")
        << false << QByteArray("GET /api/v1/info HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nOrigin: null\r\nConnection: close\r\n\r\n")
        << 403;
    QTest::newRow("page of another port of this machine")
        << false
        << QByteArray("GET /api/v1/disks HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nOrigin: http://127.0.0.1:1\r\nConnection: close\r\n\r\n")
        << 403;
    QTest::newRow("rebound name, no Origin")
        << false << QByteArray("GET /api/v1/disks HTTP/1.1\r\nHost: evil.example:PORT\r\nConnection: close\r\n\r\n") << 403;
    QTest::newRow("rebound name, its own Origin")
        << false
        << format + "Host: evil.example:PORT\r\nOrigin: http://evil.example:PORT\r\nContent-Type: application/json\r\n" + body
        << 403;
    QTest::newRow("Host localhost") << false
                                    << QByteArray("GET /api/v1/info HTTP/1.1\r\nHost: localhost:PORT\r\nConnection: close\r\n\r\n")
                                    << 200;
    QTest::newRow("Host [::1]") << false
                                << QByteArray("GET /api/v1/info HTTP/1.1\r\nHost: [::1]:PORT\r\nConnection: close\r\n\r\n")
                                << 200;
    char own[256] = "";
    ::gethostname(own, sizeof own - 1);
    QTest::newRow("Host this machine's own name")
        << false << "GET /api/v1/info HTTP/1.1\r\nHost: " + QByteArray(own).toUpper() + ":PORT\r\nConnection: close\r\n\r\n"
        << 200;
    QTest::newRow("HTTP/1.0 without Host") << false << QByteArray("GET /api/v1/info HTTP/1.0\r\n\r\n") << 200;
    QTest::newRow("player's media reader")
        << false
        << QByteArray("GET /records/disk1/blk00001/c01.ts HTTP/1.1\r\nUser-Agent: Lavf/59.27.100\r\nAccept: */*\r\n"
                      "Range: bytes=0-\r\nConnection: close\r\nHost: 127.0.0.1:PORT\r\nIcy-MetaData: 1\r\n\r\n")
        << 503;
    QTest::newRow("recorder by name with an account")
        << true << "GET /api/v1/info HTTP/1.1\r\nHost: recorder.lan:PORT\r\nConnection: close\r\n" + account + "\r\n"
        << 200;
    QTest::newRow("recorder by name, foreign page with the account")
        << true
        << "GET /api/v1/info HTTP/1.1\r\nHost: recorder.lan:PORT\r\nOrigin: http://evil.example\r\nConnection: close\r\n" +
               account + "\r\n"
        << 403;
}

void TestHttpGuards::pagesAndClients() {
    QFETCH(bool, accounts);
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    if (accounts) writeSecurity();
    start();
    const quint16 port = m_listener->Port();
    const Answer a = ask(Place(), port, request.replace("PORT", QByteArray::number(port)));
    QVERIFY2(a.Status() == status, a.raw.constData());
    if (status == 503) QVERIFY2(a.raw.contains("not initialised"), a.raw.constData());
    QVERIFY(goodServed(Place(), accounts));
}

void TestHttpGuards::malformedHeads_data() {
    QTest::addColumn<QByteArray>("request");  // with a good request behind it on the connection
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("why");  // in the answer's error
    static const char nul[] = "GET /api/v1/info HTTP/1.1\r\nHost: 127.0.0.1\r\nX-A: a\0b\r\n\r\n";
    QTest::newRow("NUL in a value") << QByteArray(nul, sizeof nul - 1) << 400 << QByteArray("control character");
    QTest::newRow("lone CR in a value") << QByteArray("GET /api/v1/info HTTP/1.1\r\nHost: 127.0.0.1\r\nX-A: a\rb\r\n\r\n")
                                        << 400 << QByteArray("control character");
    QTest::newRow("request line too long, Connection: close")
        << "GET /api/v1/info?" + QByteArray(9000, 'a') + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"
        << 414 << QByteArray("request line");
    QTest::newRow("path too long, Connection: close")
        << "GET /" + QByteArray(2000, 'a') + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n" << 414
        << QByteArray("too long");
    QTest::newRow("not a request line") << QByteArray("GET /api/v1/info\r\nHost: 127.0.0.1\r\n\r\n") << 400
                                        << QByteArray("request line");
}

// Refused with one answer that ends the connection: the good request behind it is never taken.
void TestHttpGuards::malformedHeads() {
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QFETCH(QByteArray, why);
    start();
    const Answer a = ask(Place(), m_listener->Port(),
                         request + "GET /api/v1/info HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QVERIFY2(a.Status() == status, a.raw.constData());
    QVERIFY2(a.raw.contains(why), a.raw.constData());
    QCOMPARE(a.Header("Connection"), QByteArray("close"));
    QVERIFY(a.closed);
    QVERIFY2(a.Count() == 1, a.raw.constData());
    QVERIFY(goodServed());
}

// Empty lines sent one by one: after a few, 400 and the connection ends (not at its deadline).
void TestHttpGuards::emptyLinesTrickled() {
    start();
    const int fd = connectFrom(Place(), m_listener->Port());
    QVERIFY(fd >= 0);
    Answer a;
    for (int i = 0; i < 200 && !a.closed; ++i) {
        if (::send(fd, "\r\n", 2, MSG_NOSIGNAL) != 2) break;
        readUntilClosed(fd, &a, 10);
        if (i == 100) QVERIFY(goodServed());
    }
    readUntilClosed(fd, &a, 20000);
    ::close(fd);
    QVERIFY2(a.Status() == 400, a.raw.constData());
    QVERIFY(a.raw.contains("empty lines"));
    QVERIFY(a.closed);
    QVERIFY(goodServed());
}

void TestHttpGuards::headReadInPieces_data() {
    QTest::addColumn<QByteArray>("head");
    QTest::newRow("plain") << QByteArray("GET /a HTTP/1.1\r\nHost: localhost\r\n\r\n");
    QTest::newRow("after empty lines, with a body behind")
        << QByteArray("\r\n\r\nPOST /a HTTP/1.1\r\nContent-Length: 2\r\nExpect: 100-continue\r\nRange: bytes=1-\r\n\r\n{}");
    QTest::newRow("chunked") << QByteArray("POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\nA: b\r\n\r\n1\r\n{\r\n");
    QTest::newRow("two lengths") << QByteArray("POST /a HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n");
    QTest::newRow("five empty lines") << QByteArray("\r\n\r\n\r\n\r\n\r\nGET /a HTTP/1.1\r\n\r\n");
    QTest::newRow("NUL") << QByteArray("GET /a HTTP/1.1\r\nA: \0\r\n\r\n", 25);
}

// A head that comes a byte at a time reads as the same head come whole, however its lines split.
void TestHttpGuards::headReadInPieces() {
    QFETCH(QByteArray, head);
    const kesto::ListenerLimits limits;
    const kesto::RequestHead whole = kesto::ReadRequestHead(head.toStdString(), limits);
    QVERIFY(whole.verdict != kesto::RequestHead::Incomplete);
    kesto::HeadReader reader;
    kesto::RequestHead h;
    std::string data;
    for (int i = 0; i < head.size() && h.verdict == kesto::RequestHead::Incomplete; ++i) {
        data += head[i];
        h = reader.Read(data, limits);
    }
    QCOMPARE(int(h.verdict), int(whole.verdict));
    QCOMPARE(h.status, whole.status);
    QCOMPARE(QByteArray::fromStdString(h.head), QByteArray::fromStdString(whole.head));
    QCOMPARE(h.length, whole.length);
    QCOMPARE(h.bodyLength, whole.bodyLength);
    QCOMPARE(h.chunked, whole.chunked);
    QCOMPARE(h.expectContinue, whole.expectContinue);
}

// Three wrong tries are answered 401; the fourth is already refused. Every loopback address is
// this machine, whose peers count by local user: the guesser and the console here are of one
// user, and the wait holds both of them, and ends.
void TestHttpGuards::guessingPenaltyStartsAfterTheFreeTries() {
    writeSecurity();
    start();
    // A first wait that outlasts the tries below on a loaded machine (a second by default, which a
    // slow run could see end between two of them).
    kesto::LoginGuard::Policy policy;
    policy.login.delayMs = 5000;
    m_listener->Logins().SetPolicy(policy);
    Place guesser;
    guesser.from = "127.0.0.21";
    QList<int> statuses;
    for (int i = 0; i < 7; ++i)
        statuses << ask(guesser, m_listener->Port(),
                        "GET /api/v1/disks HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nAuthorization: Basic " +
                            ("ops:guess" + QByteArray::number(i)).toBase64() + "\r\n\r\n")
                        .Status();
    QCOMPARE(statuses, QList<int>({401, 401, 401, 429, 429, 429, 429}));
    QCOMPARE(ask(Place(), m_listener->Port(), consoleInfo(true)).Status(), 429);
    QVERIFY(vt::WaitUntil([&] { return goodServed(Place(), true); }, 20000));
}

// This machine's peers count by the local user owning the client's socket: while another local
// user guesses from a loopback address until it is refused (its right password then waits like
// its guesses), this test's user gets in at its first try from the same address, and the line
// of the wait names the other user.
void TestHttpGuards::localUsers() {
    if (::geteuid() != 0) QSKIP("needs root to connect as another user");
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) QSKIP("no user nobody");
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    writeSecurity();
    start();
    // A wait that outlasts the test on a loaded machine (the first is a second by default).
    kesto::LoginGuard::Policy policy;
    policy.login.delayMs = 60000;
    m_listener->Logins().SetPolicy(policy);
    const quint16 port = m_listener->Port();
    const uint32_t from = 0x7f000016;  // 127.0.0.22
    auto asOther = [&](const QByteArray& request) { return askOn(vt::ConnectAs(uid, gid, from, port), request); };
    QList<int> statuses;
    for (int i = 0; i < 10 && !statuses.contains(429); ++i) statuses << asOther(guess(i)).Status();
    QCOMPARE(statuses, QList<int>({401, 401, 401, 429}));
    QCOMPARE(asOther(consoleInfo(true)).Status(), 429);
    QCOMPARE(Printed("LumoSRecord: wrong account or password from 127.0.0.22 again; local user " +
                     QString::number(uid) + " is refused for")
                 .size(),
             1);
    Place mine;
    mine.from = "127.0.0.22";
    const Answer a = ask(mine, port, consoleInfo(true));
    QVERIFY2(a.Status() == 200, a.raw.constData());
}

void TestHttpGuards::refusalsLogged_data() {
    QTest::addColumn<QByteArray>("from");  // an address of the case's own
    QTest::addColumn<bool>("accounts");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    const QByteArray info = "GET /api/v1/info HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    QTest::newRow("401 before the penalty")
        << QByteArray("127.0.0.31") << true << info + "Authorization: Basic " + QByteArray("ops:no").toBase64() + "\r\n\r\n"
        << 401;
    QTest::newRow("401 without an account") << QByteArray("127.0.0.32") << true << info + "\r\n" << 401;
    QTest::newRow("400 malformed head") << QByteArray("127.0.0.33") << false << info + "Bad line\r\n\r\n" << 400;
    QTest::newRow("400 malformed JSON")
        << QByteArray("127.0.0.34") << false
        << QByteArray("POST /api/v1/search HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: 1\r\n\r\n{")
        << 400;
    QTest::newRow("413") << QByteArray("127.0.0.35") << false
                         << QByteArray("POST /api/v1/search HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 9999999\r\n\r\n")
                         << 413;
    QTest::newRow("414") << QByteArray("127.0.0.36") << false
                         << "GET /" + QByteArray(2000, 'a') + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" << 414;
    QTest::newRow("415") << QByteArray("127.0.0.37") << false
                         << QByteArray("POST /api/v1/disks/1/format HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                                       "Content-Length: 0\r\n\r\n")
                         << 415;
    QTest::newRow("431") << QByteArray("127.0.0.38") << false << info + QByteArray("A: b\r\n").repeated(101) + "\r\n"
                         << 431;
    QTest::newRow("403 foreign page") << QByteArray("127.0.0.39") << false << info + "Origin: http://evil.example\r\n\r\n"
                                      << 403;
    QTest::newRow("503 too many connections") << QByteArray("127.0.0.40") << false << info + "\r\n" << 503;
}

// One line for each, naming the address and the status, whatever the refusal.
void TestHttpGuards::refusalsLogged() {
    QFETCH(QByteArray, from);
    QFETCH(bool, accounts);
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    if (accounts) writeSecurity();
    kesto::ListenerLimits limits;
    int held = -1;
    Place place;
    place.from = from;
    if (status == 503) limits.maxConnectionsPerPeer = 1;
    start(limits);
    if (status == 503) {
        held = connectFrom(place, m_listener->Port());
        QVERIFY(held >= 0);
    }
    const Answer a = ask(place, m_listener->Port(), request);
    if (held >= 0) ::close(held);
    QVERIFY2(a.Status() == status, a.raw.constData());
    const QString mark = " from " + QString::fromLatin1(from) + ": ";
    QVERIFY(vt::WaitUntil([&] { return !Printed(mark).isEmpty(); }, 10000));
    const QStringList lines = Printed(mark);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].startsWith("LumoSRecord: refused ") && lines[0].contains(QString("(%1)").arg(status)),
             qPrintable(lines[0]));
    // (This machine is one peer: the held connection counted for 127.0.0.1 too until it closed.)
    QVERIFY(vt::WaitUntil([&] { return goodServed(Place(), accounts); }, 10000));
}

// A flood of refusals from one address gives a line a second with the count in between; what the
// peer chose (its path, with line breaks) cannot start a line of its own.
void TestHttpGuards::refusalLinesRateLimitedAndEscaped() {
    start();
    Place flooder;
    flooder.from = "127.0.0.41";
    const QByteArray forged =
        "GET /x%0d%0aLumoSRecord:%20forged%1b[31m HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://evil.example\r\n"
        "Connection: close\r\n\r\n";
    QElapsedTimer t;
    t.start();
    int sent = 0;
    for (; sent < 20; ++sent) QCOMPARE(ask(flooder, m_listener->Port(), forged).Status(), 403);
    const QString mark = " from 127.0.0.41: ";
    // (20 refusals take far less than a second, but for a very busy machine.)
    QVERIFY(Printed(mark).size() >= 1 && Printed(mark).size() <= 1 + int(t.elapsed() / 1000));
    // The next line comes once a second has passed, with the count of those not logged.
    const int before = Printed(mark).size();
    QVERIFY(vt::WaitUntil(
        [&] {
            ++sent;
            ask(flooder, m_listener->Port(), forged);
            return Printed(mark).size() > before;
        },
        10000));
    const QStringList lines = Printed(mark);
    // Every refusal is a line or counted in the next one.
    int counted = 0;
    const QRegularExpression count(R"(\(and (\d+) refusals since the last line\)$)");
    for (const QString& line : lines) counted += 1 + count.match(line).captured(1).toInt();
    QCOMPARE(counted, sent);
    QVERIFY2(count.match(lines.last()).captured(1).toInt() >= 1, qPrintable(lines.last()));
    for (const QString& line : lines) {
        QVERIFY2(!line.contains('\n') && !line.contains('\r') && !line.contains(QChar(0x1b)), qPrintable(line));
        QVERIFY2(line.contains(R"(/x\r\nLumoSRecord: forged\x1b[31m)"), qPrintable(line));
    }
    QVERIFY(Printed("forged").size() == lines.size());  // no line of its own
    QVERIFY(goodServed());
}

// Each peer of `sent` (refusals made of each) refuses again (`refuse`) until it has a line of its
// own (`linesOf`): then every refusal must have been told, in its line or as the count of those
// held back in a later one. Answers how many were told as such a count, or -1 (failed).
template <typename Key>
int TellAllRefusals(QMap<Key, int>& sent, const std::function<void(const Key&)>& refuse,
                    const std::function<QStringList(const Key&)>& linesOf, int ms) {
    const bool each = vt::WaitUntil(
        [&] {
            bool all = true;
            for (auto it = sent.begin(); it != sent.end(); ++it)
                if (linesOf(it.key()).isEmpty()) {
                    refuse(it.key());
                    all = false;
                }
            return all;
        },
        ms);
    if (!each) return -1;
    const QRegularExpression count(R"(\(and (\d+) refusals since the last line\)$)");
    int told = 0;
    for (auto it = sent.begin(); it != sent.end(); ++it) {
        const QStringList lines = linesOf(it.key());
        int counted = 0;
        for (const QString& line : lines) counted += 1 + count.match(line).captured(1).toInt();
        if (counted != it.value()) {
            qWarning("%d refusals of a peer, %d told", it.value(), counted);
            return -1;
        }
        told += counted - int(lines.size());
    }
    return told;
}

// Thirty addresses of another machine refused at once: at most twenty lines a second in all; the
// others' refusals are counted and told in their next line.
void TestHttpGuards::refusalLinesOfACrowdCapped() {
    Machines ns(30);
    if (!makeMachines(ns)) return;
    start(kesto::ListenerLimits(), ns.ServerFd());
    const QByteArray refused =
        "GET /api/v1/info HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://evil.example\r\nConnection: close\r\n\r\n";
    QMap<QByteArray, int> sent;
    std::function<int(const QByteArray&)> refuse = [&](const QByteArray& from) {
        ++sent[from];
        return ask(ns.From(QString::fromLatin1(from)), m_listener->Port(), refused).Status();
    };
    QElapsedTimer t;
    t.start();
    for (const QString& address : ns.Addresses().foreignV4) QCOMPARE(refuse(address.toLatin1()), 403);
    const qint64 elapsed = t.elapsed();
    int first = 0;
    for (const QString& address : ns.Addresses().foreignV4) first += Printed(" from " + address + ": ").size();
    QVERIFY2(first <= 20 * (1 + int(elapsed / 1000)), qPrintable(QString("%1 lines in %2 ms").arg(first).arg(elapsed)));
    // Each address asks again until it has had its line.
    const int told = TellAllRefusals<QByteArray>(
        sent, [&](const QByteArray& from) { refuse(from); },
        [](const QByteArray& from) { return Printed(" from " + QString::fromLatin1(from) + ": "); }, 20000);
    QVERIFY(told > 0);  // some waited for their line, and it said how many
    QVERIFY(goodServed(ns.Local()));
}

// From another machine: without a security file it is refused, and the refusal is logged; with
// one, a client that names the recorder by address or by name and has the account is served.
void TestHttpGuards::anotherMachine() {
    Machines ns;
    if (!makeMachines(ns)) return;
    start(kesto::ListenerLimits(), ns.ServerFd());
    const quint16 port = m_listener->Port();
    const Place local = ns.Local();
    const QString from = ns.Addresses().foreignAddress;
    const Place remote = ns.From(from);
    const QByteArray p = QByteArray::number(port);
    const QByteArray server = ns.Addresses().serverAddress.toLatin1();

    QCOMPARE(ask(remote, port, consoleInfo()).Status(), 403);
    const QString mark = " from " + from + ": ";
    QVERIFY(vt::WaitUntil([&] { return !Printed(mark).isEmpty(); }, 20000));
    QVERIFY2(Printed(mark)[0].contains("(403)"), qPrintable(Printed(mark)[0]));
    QVERIFY(goodServed(local));

    writeSecurity();
    const QByteArray account = "Authorization: Basic " + kAccount.toBase64() + "\r\n";
    QCOMPARE(ask(remote, port, "GET /api/v1/info HTTP/1.1\r\nHost: " + server + ":" + p + "\r\nConnection: close\r\n" +
                                   account + "\r\n")
                 .Status(),
             200);
    QCOMPARE(ask(remote, port, "GET /api/v1/info HTTP/1.1\r\nHost: recorder.lan:" + p + "\r\nConnection: close\r\n" +
                                   account + "\r\n")
                 .Status(),
             200);
    // The player's media reader with the account in its URL.
    QCOMPARE(ask(remote, port,
                 "GET /records/disk1/blk00001/c01.ts HTTP/1.1\r\nUser-Agent: Lavf/59.27.100\r\nAccept: */*\r\n"
                 "Range: bytes=0-\r\nConnection: close\r\nHost: " + server + ":" +
                     p + "\r\nIcy-MetaData: 1\r\n" + account + "\r\n")
                 .Status(),
             503);
    QCOMPARE(ask(remote, port, consoleInfo()).Status(), 401);
    // A format from there is logged with the address that asked (the listener has no storage).
    QCOMPARE(ask(remote, port, "POST /api/v1/disks/4/format HTTP/1.1\r\nHost: " + server + ":" + p +
                                   "\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: 0\r\n" +
                                   account + "\r\n")
                 .Status(),
             503);
    QCOMPARE(Printed("format of disk 4 "),
             QStringList("LumoSRecord: format of disk 4 for the API's peer " + from +
                         ": failed (" + QString::number(LUMOSR_ERR_STATE) + ", reason 0: the engine is not initialised)"));
    QVERIFY(goodServed(local, true));
}

void TestHttpGuards::rawBytesLogged_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QString>("logged");  // as the line holds it
    QTest::newRow("path") << QByteArray("GET /x\x85y\x9bz HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://evil.example\r\n"
                                        "Connection: close\r\n\r\n")
                          << QString(R"(refused GET /x\x85y\x9bz from 127.0.0.42: )");
    QTest::newRow("Origin") << QByteArray("GET /api/v1/info HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://e\x85vil\xc3\r\n"
                                          "Connection: close\r\n\r\n")
                            << QString(R"((Origin http://e\x85vil\xc3) may not use the recorder (403))");
    QTest::newRow("bidirectional controls") << QByteArray("GET /a\xe2\x80\xae" "b HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: "
                                                          "http://e\xe2\x81\xa6v\xd8\x9cil\r\nConnection: close\r\n\r\n")
                                            << QString(R"(refused GET /a\u202eb from 127.0.0.42: a page of another site )"
                                                       R"((Origin http://e\u2066v\u061cil) may not)");
}

// Bytes that are not UTF-8 (a raw C1 0x85 reads as a line break, 0x9B as an escape to some
// readers), in a path or a header: the one line holds them as \xNN.
void TestHttpGuards::rawBytesLogged() {
    QFETCH(QByteArray, request);
    QFETCH(QString, logged);
    start();
    Place p;
    p.from = "127.0.0.42";
    const Answer a = ask(p, m_listener->Port(), request);
    QVERIFY2(a.Status() == 403, a.raw.constData());
    const QString mark = " from 127.0.0.42: ";
    QVERIFY(vt::WaitUntil([&] { return !Printed(mark).isEmpty(); }, 20000));
    const QStringList lines = Printed(mark);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].contains(logged), qPrintable(lines[0]));
    // No byte of them as it came (the sink reads the text as UTF-8: a raw one would be U+FFFD).
    QVERIFY2(!lines[0].contains(QChar(0xfffd)) && !lines[0].contains('\n'), qPrintable(lines[0]));
    QVERIFY(goodServed());
}

// Long lines from ten addresses: at most 3,000 bytes of them a second; those held back are told in
// their peer's next line, so that every refusal is still counted.
void TestHttpGuards::refusalBytesCapped() {
    kesto::RefusalLog log;
    const std::string what = "GET /" + std::string(100, '\x85');
    const std::string why = "a page of another site (Origin http://" + std::string(100, '\x9b') + ")";
    QMap<QString, int> sent;
    auto refuse = [&](const QString& peer) {
        ++sent[peer];
        log.Refused(peer.toStdString(), 403, what, why);
    };
    auto bytesOf = [](const QStringList& lines) {
        int n = 0;
        for (const QString& l : lines) n += l.toUtf8().size() + 1;
        return n;
    };
    QElapsedTimer t;
    t.start();
    for (int i = 1; i <= 10; ++i) refuse(QStringLiteral("198.51.100.%1").arg(i));
    const qint64 elapsed = t.elapsed();
    const QStringList first = Printed("LumoSRecord: refused GET /");
    qInfo("10 refusals with long fields: %d lines, %d bytes in %lld ms", int(first.size()), bytesOf(first),
          static_cast<long long>(elapsed));
    QVERIFY(!first.isEmpty());
    QVERIFY2(bytesOf(first) <= 3000 * (1 + int((elapsed + 999) / 1000)), qPrintable(QString::number(bytesOf(first))));
    QVERIFY(first.size() < 10);
    QVERIFY(TellAllRefusals<QString>(
                sent, refuse, [](const QString& peer) { return Printed(" from " + peer + ": "); }, 60000) >= 0);
}

namespace {

// A resolver of the test's own: this machine is "Rec7"; `shortAt` is where its short name
// resolves (and so its full name, "rec7.site.example" or, off loopback, "rec7.corp.example").
kesto::LocalNames::Source fakeNames(const QString& hostsFile, const std::string& shortAt) {
    kesto::LocalNames::Source s;
    s.hostName = [] { return std::string("Rec7"); };
    s.resolve = [shortAt](const std::string& name, std::string* canonical, std::vector<std::string>* addresses) {
        static const std::map<std::string, std::vector<std::string>> table = {
            {"localhost", {"127.0.0.1", "::1"}},
            {"ip6-localhost", {"::1"}},
            {"rec7.site.example", {"127.0.1.1"}},
            {"loghost", {"127.0.0.5"}},
            {"rebound.example", {"203.0.113.9"}},  // the hosts file says loopback; the system does not
            {"printer.lan", {"192.0.2.5"}},
            {"mixed.lan", {"127.0.0.2", "192.0.2.6"}},
        };
        if (name == "rec7") {
            *canonical = kesto::IsLoopbackPeer(shortAt) ? "rec7.site.example" : "rec7.corp.example";
            *addresses = {shortAt};
            return true;
        }
        auto it = table.find(name);
        if (it == table.end()) return false;
        *canonical = name;
        *addresses = it->second;
        return true;
    };
    s.hostsFile = hostsFile.toStdString();
    return s;
}

}  // namespace

void TestHttpGuards::localNames_data() {
    QTest::addColumn<QString>("machine");  // debian: the hosts file below; bare: no hosts file; lan: the short name off loopback
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<bool>("accepted");
    const QList<QPair<QByteArray, bool>> debian = {
        {"localhost", true},
        {"LOCALHOST:8431", true},
        {"127.0.0.1", true},
        {"127.0.1.1:8431", true},
        {"[::1]:8431", true},
        {"rec7", true},
        {"REC7:8431", true},
        {"rec7.site.example", true},
        {"Rec7.Site.Example.:8431", true},
        {"loghost", true},
        {"ip6-localhost:8431", true},
        {"ip6-loopback", false},  // in the file, but the system resolves it to nothing
        {"evil.example:8431", false},
        {"printer.lan", false},
        {"mixed.lan", false},
        {"rebound.example", false},
        {"ads.example", false},
        {"rec7.site.example.evil.example", false},
        {"[::1", false},
        {"", false},
    };
    for (const auto& row : debian) QTest::newRow("debian: " + row.first) << "debian" << row.first << row.second;
    QTest::newRow("bare: full name") << "bare" << QByteArray("rec7.site.example:8431") << true;
    QTest::newRow("bare: a name only the hosts file has") << "bare" << QByteArray("loghost") << false;
    QTest::newRow("lan: short name") << "lan" << QByteArray("rec7:8431") << true;
    QTest::newRow("lan: full name off loopback") << "lan" << QByteArray("rec7.corp.example:8431") << false;
}

// The Host check's names of this machine, on a resolver and a hosts file of the test's own.
void TestHttpGuards::localNames() {
    QFETCH(QString, machine);
    QFETCH(QByteArray, host);
    QFETCH(bool, accepted);
    const QString hosts = m_dir.path() + "/hosts";
    QFile f(hosts);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("127.0.0.1\tlocalhost\n"
            "127.0.1.1\trec7.site.example\trec7\n"
            "::1     localhost ip6-localhost ip6-loopback\n"
            "127.0.0.5 LogHost # the log server runs here\n"
            "127.0.0.3 rebound.example\n"
            "192.0.2.5 printer.lan\n"
            "127.0.0.2 mixed.lan\n"
            "192.0.2.6 mixed.lan\n"
            "0.0.0.0 ads.example\n");
    f.close();
    kesto::LocalNames names(fakeNames(machine == "bare" ? m_dir.path() + "/no-hosts" : hosts,
                                      machine == "lan" ? "192.0.2.7" : "127.0.1.1"));
    names.Refresh();
    QCOMPARE(kesto::IsLoopbackHost(host.toStdString(), names), accepted);
}

namespace {

// A resolver that answers only once released.
struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;          // guarded by mutex
    std::atomic<int> calls{0};  // look-ups of the short name
};

}  // namespace

// A request never waits for a look-up: before the first ends only the short name is known, and a
// name is looked up once however many requests ask meanwhile.
void TestHttpGuards::localNamesNeverWait() {
    auto gate = std::make_shared<Gate>();
    kesto::LocalNames::Source source = fakeNames(QString(), "127.0.1.1");
    const auto resolve = source.resolve;
    source.resolve = [gate, resolve](const std::string& name, std::string* canonical, std::vector<std::string>* a) {
        if (name == "rec7") ++gate->calls;
        std::unique_lock<std::mutex> lock(gate->mutex);
        gate->opened.wait(lock, [&] { return gate->open; });
        return resolve(name, canonical, a);
    };
    kesto::LocalNames names(source);
    QVERIFY(kesto::IsLoopbackHost("rec7:8431", names));
    QVERIFY(!kesto::IsLoopbackHost("rec7.site.example", names));
    QVERIFY(vt::WaitUntil([&] { return gate->calls.load() == 1; }, 20000));
    for (int i = 0; i < 20; ++i) QVERIFY(!kesto::IsLoopbackHost("rec7.site.example", names));
    QCOMPARE(gate->calls.load(), 1);
    QVERIFY(!names.Known());
    {
        std::lock_guard<std::mutex> lock(gate->mutex);
        gate->open = true;
    }
    gate->opened.notify_all();
    QVERIFY(vt::WaitUntil([&] { return kesto::IsLoopbackHost("rec7.site.example", names); }, 20000));
    QCOMPARE(gate->calls.load(), 1);
}

// Every per-peer bound counts a peer by its key: an address (IPv4 written plain or IPv4-mapped,
// IPv6 whole, a link-local one with its link), and every loopback address as this machine (one
// local user here). An IPv6 /64 shares its addresses' refusal lines.
void TestHttpGuards::peersCountedByKey() {
    struct Case {
        const char* first;
        const char* second;
        bool sameKey;      // one wait
        bool sameNetwork;  // one line of refusals
    };
    const Case cases[] = {
        {"2001:db8:1:2::5", "2001:db8:1:2:ffff:ffff:ffff:9", false, true},
        {"2001:db8:1:2::5", "2001:db8:1:3::5", false, false},
        {"::ffff:192.0.2.9", "192.0.2.9", true, true},
        {"192.0.2.9", "192.0.2.10", false, false},
        {"127.0.0.1", "127.200.3.4", true, true},
        {"::1", "::ffff:127.0.0.9", true, true},
        {"127.0.0.1", "192.0.2.9", false, false},
        {"fe80::1%eth0", "fe80::1%eth0", true, true},
        {"fe80::1%eth0", "fe80::1%eth1", false, true},
        {"fe80::1%eth0", "fe80::2%eth0", false, false},
    };
    for (const Case& c : cases) {
        const QByteArray what = QByteArray(c.first) + " then " + c.second;
        kesto::LoginGuard guard;
        kesto::LoginGuard::Policy policy;
        policy.login.freeFailures = 2;
        policy.login.delayMs = 60000;
        guard.SetPolicy(policy);
        guard.Failed(c.first, guard.BeginCheck(c.first));
        const kesto::LoginGuard::Check second = guard.BeginCheck(c.sameKey ? c.second : c.first);
        QVERIFY2(second.waitMs == 0, what.constData());
        guard.Failed(c.sameKey ? c.second : c.first, second);
        QVERIFY2((guard.PenaltyLeftMs(c.second) > 0) == c.sameKey, what.constData());
        QVERIFY2(guard.PenaltyLeftMs(c.first) > 0, what.constData());
        // Refusal lines: one a second for the key, or the /64.
        kesto::RefusalLog refusals;
        int suppressed = 0;
        QVERIFY2(refusals.ShouldLog(c.first, &suppressed), what.constData());
        QVERIFY2(refusals.ShouldLog(c.second, &suppressed) == !c.sameNetwork, what.constData());
    }
    // An IPv6 peer's line names its address and the /64 it shares its lines with.
    kesto::RefusalLog log;
    log.Log("2001:db8:1:2::5", 403, "GET /", "a test", 0);
    QCOMPARE(Printed("a test"),
             QStringList("LumoSRecord: refused GET / from 2001:db8:1:2::5 (2001:db8:1:2::/64): a test (403)"));
}

void TestHttpGuards::guessingBound_data() {
    QTest::addColumn<QStringList>("guessers");
    QTest::addColumn<int>("seconds");
    QTest::addColumn<double>("most");  // checked guesses a second
    QStringList net, v4, v4many, local;
    for (int i = 0; i < 1000; ++i) net << QStringLiteral("2001:db8:77:2::%1").arg(i + 1, 0, 16);
    for (int i = 0; i < 8; ++i) v4 << QStringLiteral("198.51.100.%1").arg(10 + i);
    for (int i = 0; i < 36; ++i) v4many << QStringLiteral("198.51.100.%1").arg(100 + i);
    for (int i = 0; i < 16; ++i) local << QStringLiteral("127.0.3.%1").arg(1 + i);
    QTest::newRow("a /64 of 1000 addresses, 10 s") << net << 10 << 1.0;
    QTest::newRow("a /64 of 1000 addresses, 60 s") << net << 60 << 1.0;
    QTest::newRow("8 IPv4 addresses, 10 s") << v4 << 10 << 2.0;
    QTest::newRow("8 IPv4 addresses, 60 s") << v4 << 60 << 2.0;
    QTest::newRow("36 IPv4 addresses, 60 s") << v4many << 60 << 2.0;
    QTest::newRow("16 loopback addresses, 60 s") << local << 60 << 1.0;
}

// Guessers trying as fast as they can (in turn, one try every 5 ms of the guard's own clock):
// how many of their guesses are checked, while this machine (unless it is the guesser) and a
// client that logged in are checked whenever they ask, a client new to the recorder is checked
// on its first try, and one whose typo came before the guessing (asking once a second from the
// guessing's middle) is checked within 10 s.
void TestHttpGuards::guessingBound() {
    QFETCH(QStringList, guessers);
    QFETCH(int, seconds);
    QFETCH(double, most);
    kesto::LoginGuard guard;
    kesto::LoginGuard::Clock::time_point now = kesto::LoginGuard::Clock::now();
    guard.SetClock([&now] { return now; });
    const std::string client = "203.0.113.7", typo = "203.0.113.8";
    guard.Succeeded(client, guard.BeginCheck(client));
    const kesto::LoginGuard::Check typoCheck = guard.BeginCheck(typo);
    QCOMPARE(typoCheck.waitMs, int64_t(0));
    guard.Failed(typo, typoCheck);
    now += std::chrono::seconds(1);
    const bool localGuesses = guessers.first().startsWith("127.");
    const auto start = now, end = now + std::chrono::seconds(seconds);
    const auto typoFrom = start + std::chrono::seconds(seconds / 2);
    int checked = 0, tries = 0;
    qint64 typoWaitedMs = -1;
    for (int i = 0; now < end; ++i, now += std::chrono::milliseconds(5)) {
        const std::string peer = guessers[i % guessers.size()].toStdString();
        ++tries;
        const kesto::LoginGuard::Check guess = guard.BeginCheck(peer);
        if (guess.waitMs == 0) {
            ++checked;
            guard.Failed(peer, guess);
        }
        if (i % 200 == 0) {
            if (!localGuesses) QCOMPARE(guard.BeginCheck("127.0.0.1").waitMs, int64_t(0));
            const kesto::LoginGuard::Check c = guard.BeginCheck(client);
            QCOMPARE(c.waitMs, int64_t(0));
            guard.Succeeded(client, c);
            if (now >= typoFrom && typoWaitedMs < 0) {
                const kesto::LoginGuard::Check t = guard.BeginCheck(typo);
                QVERIFY(t.waitMs == 0 || t.shared);
                if (t.waitMs == 0) {
                    typoWaitedMs = std::chrono::duration_cast<std::chrono::milliseconds>(now - typoFrom).count();
                    guard.Succeeded(typo, t);
                }
            }
        }
    }
    const double perSecond = double(checked) / seconds;
    qInfo("%s: %d of %d guesses checked in %d s: %.2f a second; a client's old typo waited %lld ms",
          QTest::currentDataTag(), checked, tries, seconds, perSecond, static_cast<long long>(typoWaitedMs));
    QVERIFY2(perSecond < most, qPrintable(QString::number(perSecond)));
    QVERIFY2(typoWaitedMs >= 0 && typoWaitedMs <= 10000, qPrintable(QString::number(typoWaitedMs)));
    // A client new to the recorder (of another /64 too) is checked on its first try.
    for (const char* fresh : {"203.0.113.50", "2001:db8:99:1::5"})
        QCOMPARE(guard.BeginCheck(fresh).waitMs, int64_t(0));
}

// 70 hosts of one IPv6 /64 (a LAN under SLAAC), one of them guessing once a second (on the
// guard's own clock): the others, with the right password, are checked when they ask (each right
// one gives its check back to its address and groups), also while a crowd of another /24 guesses;
// the guesser's own doubled wait keeps its checks few.
void TestHttpGuards::lanOfOneNetwork_data() {
    QTest::addColumn<bool>("crowd");  // 36 IPv4 addresses guess meanwhile, each twice a second
    QTest::newRow("alone") << false;
    QTest::newRow("while 36 other addresses guess") << true;
}

void TestHttpGuards::lanOfOneNetwork() {
    QFETCH(bool, crowd);
    kesto::LoginGuard guard;
    kesto::LoginGuard::Clock::time_point now = kesto::LoginGuard::Clock::now();
    guard.SetClock([&now] { return now; });
    const std::string guesser = "2001:db8:70:1::1";
    int guesserChecked = 0, hostsFirstTry = 0, hostsIn = 0;
    qint64 slowestMs = 0;
    std::vector<qint64> waitingSince(70, -1);  // ms of the first ask; -1: not yet asked
    for (int ms = 0; ms < 60000; ms += 5) {
        now += std::chrono::milliseconds(5);
        const kesto::LoginGuard::Check guess = ms % 1000 == 0 ? guard.BeginCheck(guesser) : kesto::LoginGuard::Check();
        if (ms % 1000 == 0 && guess.waitMs == 0) {
            ++guesserChecked;
            guard.Failed(guesser, guess);
        }
        if (crowd && ms % 500 == 0)
            for (int a = 0; a < 36; ++a) {
                const std::string address = "198.51.100." + std::to_string(a + 1);
                const kesto::LoginGuard::Check c = guard.BeginCheck(address);
                if (c.waitMs == 0) guard.Failed(address, c);
            }
        // From 10 s on, a host a 500 ms asks for the first time; a refused one asks again each 500 ms.
        if (ms >= 10000 && ms % 500 == 0) {
            const int next = (ms - 10000) / 500 + 2;
            if (next < 70) waitingSince[size_t(next)] = ms;
            for (int h = 2; h < 70; ++h) {
                if (waitingSince[size_t(h)] < 0) continue;
                const std::string host = "2001:db8:70:1::" + std::to_string(h);
                const kesto::LoginGuard::Check c = guard.BeginCheck(host);
                if (c.waitMs > 0) continue;
                guard.Succeeded(host, c, true);
                ++hostsIn;
                hostsFirstTry += waitingSince[size_t(h)] == ms ? 1 : 0;
                slowestMs = std::max(slowestMs, qint64(ms) - waitingSince[size_t(h)]);
                waitingSince[size_t(h)] = -1;
            }
        }
    }
    qInfo("one host of 70 guessing: %d of 68 others in, %d on their first try, the slowest after %lld ms; the "
          "guesser's guesses checked: %d in 60 s", hostsIn, hostsFirstTry, static_cast<long long>(slowestMs),
          guesserChecked);
    QCOMPARE(hostsIn, 68);
    QVERIFY2(slowestMs <= 10000, qPrintable(QString::number(slowestMs)));
    QVERIFY(guesserChecked < 20);
}

// Connections from a crowd of addresses of one machine fill all but the last few: this machine
// and a client that has logged in still get in.
void TestHttpGuards::crowdLeavesConnections() {
    Machines ns;
    if (!makeMachines(ns)) return;
    writeSecurity();
    kesto::ListenerLimits limits;
    limits.maxConnections = 24;
    limits.reservedConnections = 8;
    limits.maxConnectionsPerPeer = 4;
    start(limits, ns.ServerFd());
    const quint16 port = m_listener->Port();
    const Place client = ns.From(ns.Addresses().outsideAddress);
    QVERIFY(goodServed(client, true));  // logged in before the crowd came
    std::vector<int> crowd;
    for (const QString& address : ns.Addresses().foreignV4)
        for (int i = 0; i < 4; ++i) {
            const int fd = connectFrom(ns.From(address), port);
            QVERIFY(fd >= 0);
            crowd.push_back(fd);
        }
    // Each is let in or answered 503 at once: 16 of the 32 are, the rest hold the others' room.
    std::vector<Answer> answers(crowd.size());
    auto refused = [&] {
        int n = 0;
        for (size_t i = 0; i < crowd.size(); ++i) {
            if (!answers[i].closed) readUntilClosed(crowd[i], &answers[i], 1);
            n += answers[i].closed ? 1 : 0;
        }
        return n;
    };
    QVERIFY(vt::WaitUntil([&] { return refused() >= 16; }, 20000));
    QCOMPARE(refused(), 16);
    for (const Answer& a : answers)
        if (a.closed) QVERIFY2(a.Status() == 503 && a.raw.contains("too many connections"), a.raw.constData());
    QVERIFY(goodServed(ns.Local(), true));
    QVERIFY(goodServed(client, true));
    QCOMPARE(ask(ns.From(ns.Addresses().foreignAddress), port, consoleInfo(true)).Status(), 503);
    for (int fd : crowd) ::close(fd);
}

// Requests that hold a worker (chunked bodies that never come) from a crowd of addresses take
// all workers but the reserved: this machine's request is served at once, not after theirs.
void TestHttpGuards::slowCrowdLeavesWorkers() {
    Machines ns;
    if (!makeMachines(ns)) return;
    kesto::ListenerLimits limits;
    limits.workers = 4;
    limits.reservedWorkers = 1;
    start(limits, ns.ServerFd());
    const quint16 port = m_listener->Port();
    std::vector<int> crowd;
    for (const QString& address : ns.Addresses().foreignV4) {
        const int fd = connectFrom(ns.From(address), port);
        QVERIFY(fd >= 0);
        const QByteArray head = "POST /api/v1/search HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
                                "Expect: 100-continue\r\n\r\n";
        QCOMPARE(::send(fd, head.constData(), size_t(head.size()), MSG_NOSIGNAL), ssize_t(head.size()));
        crowd.push_back(fd);
    }
    // A worker that takes one says "100 Continue" and waits for the chunks.
    std::vector<Answer> answers(crowd.size());
    auto taken = [&] {
        int n = 0;
        for (size_t i = 0; i < crowd.size(); ++i) {
            readUntilClosed(crowd[i], &answers[i], 1);
            n += answers[i].raw.contains("100 Continue") ? 1 : 0;
        }
        return n;
    };
    QVERIFY(vt::WaitUntil([&] { return taken() >= 3; }, 20000));
    const Answer local = ask(ns.Local(), port, consoleInfo());
    QVERIFY2(local.Status() == 200, local.raw.constData());
    // ... while the crowd's others still wait for a worker.
    QCOMPARE(taken(), 3);
    for (int fd : crowd) ::close(fd);
}

void TestHttpGuards::guessingFromManyAddresses_data() {
    QTest::addColumn<int>("addresses");  // of the other machine; 0: 16 loopback addresses
    QTest::addColumn<int>("seconds");
    QTest::addColumn<double>("most");    // checked guesses a second (0: a figure only; guessingBound has the bound)
    QTest::newRow("8 IPv4 addresses") << 8 << 10 << 2.0;
    QTest::newRow("36 IPv4 addresses") << 36 << 4 << 0.0;
    QTest::newRow("16 loopback addresses") << 0 << 4 << 0.0;
}

// Guessing for a few seconds: how many guesses are checked, while this machine (unless it is the guesser)
// and a client that logged in before are served; a client new to the recorder (of another site
// than the guessers) gets in on its first try, and one whose typo came before the guessing (of
// another site too) gets in once its turn comes, asking once a second (its wait is given as a
// figure; the bound is 10 s).
void TestHttpGuards::guessingFromManyAddresses() {
    QFETCH(int, addresses);
    QFETCH(int, seconds);
    QFETCH(double, most);
    Machines ns(addresses);
    if (!makeMachines(ns)) return;
    writeSecurity();
    start(kesto::ListenerLimits(), ns.ServerFd());
    const quint16 port = m_listener->Port();
    const Place client = ns.From(ns.Addresses().outsideAddress);
    QVERIFY(goodServed(client, true));
    const QStringList all = ns.Addresses().foreignV4;
    const Place typo = ns.From(ns.Addresses().otherSites[0]);
    const Place newcomer = ns.From(ns.Addresses().otherSites[1]);
    QCOMPARE(ask(typo, port, guess(-1)).Status(), 401);
    std::vector<Place> guessers;
    if (addresses == 0) {
        for (int i = 0; i < 16; ++i) {
            Place p = ns.Local();
            p.from = "127.0.3." + QByteArray::number(i + 1);
            guessers.push_back(p);
        }
    } else {
        for (const QString& address : all) guessers.push_back(ns.From(address));
    }
    const int logBytesBefore = Printed("LumoSRecord: ").join('\n').toUtf8().size();
    QElapsedTimer t;
    t.start();
    int checked = 0, refused = 0;
    qint64 nextGood = 0, typoIn = -1;
    int typoTries = 0;
    bool newcomerAsked = false;
    const qint64 guessMs = seconds * 1000;
    for (int i = 0; t.elapsed() < guessMs || typoIn < 0; ++i) {
        QVERIFY2(t.elapsed() < 60000, "the client with a typo never got in");
        const int status = ask(guessers[size_t(i) % guessers.size()], port, guess(i)).Status();
        QVERIFY2(status == 401 || status == 429, qPrintable(QString::number(status)));
        if (t.elapsed() < guessMs) (status == 401 ? checked : refused)++;
        if (!newcomerAsked && t.elapsed() >= 1000) {
            // Its first try, as the guessing goes on.
            QCOMPARE(ask(newcomer, port, consoleInfo(true)).Status(), 200);
            newcomerAsked = true;
        }
        if (t.elapsed() >= nextGood) {
            if (addresses > 0) QVERIFY(goodServed(ns.Local(), true));
            QVERIFY(goodServed(client, true));
            if (t.elapsed() >= 2000 && typoIn < 0) {
                ++typoTries;
                const int s = ask(typo, port, consoleInfo(true)).Status();
                QVERIFY2(s == 200 || s == 429, qPrintable(QString::number(s)));
                if (s == 200) typoIn = t.elapsed() - 2000;
            }
            nextGood += 1000;
        }
    }
    const qint64 ms = std::min<qint64>(t.elapsed(), guessMs);
    const double perSecond = checked * 1000.0 / double(ms);
    const int logBytes = Printed("LumoSRecord: ").join('\n').toUtf8().size() - logBytesBefore;
    qInfo("%s: %d of %d guesses checked in %lld ms: %.2f a second; the client with a typo got in after %lld ms "
          "(%d tries); the log grew %.1f kB/s",
          QTest::currentDataTag(), checked, checked + refused, static_cast<long long>(ms), perSecond,
          static_cast<long long>(typoIn), typoTries, logBytes / double(t.elapsed()));
    if (most > 0) QVERIFY2(perSecond < most, qPrintable(QString::number(perSecond)));
    QVERIFY(refused > checked);
    QVERIFY2(typoIn <= 10000, qPrintable(QString::number(typoIn)));
}

// Only an account with a password proves a peer: one that logged in as the passwordless `viewer`
// (or guessed wrong) gets no room kept for peers that logged in. Of 12 idle connections from
// each address, 8 fit in the others' room; a peer that logged in with a password takes all 12.
void TestHttpGuards::proofNeedsAPassword() {
    Machines ns(3);
    if (!makeMachines(ns)) return;
    writeSecurity();
    struct Case {
        QByteArray account;
        int status;
        bool trusted;
    };
    const Case cases[] = {{"ops:pw", 200, true}, {"viewer:", 200, false}, {"ops:nope", 401, false}};
    for (int i = 0; i < 3; ++i) {
        const Case& c = cases[i];
        kesto::ListenerLimits limits;
        limits.maxConnections = 12;
        limits.reservedConnections = 4;
        limits.maxConnectionsPerPeer = 12;
        start(limits, ns.ServerFd(), 30000);
        const QString address = ns.Addresses().foreignV4[i];
        const Place from = ns.From(address);
        const QByteArray request = "GET /api/v1/info HTTP/1.1\r\nHost: x\r\nConnection: close\r\nAuthorization: Basic " +
                                   c.account.toBase64() + "\r\n\r\n";
        QCOMPARE(ask(from, m_listener->Port(), request).Status(), c.status);
        QCOMPARE(m_listener->Logins().IsTrusted(address.toStdString()), c.trusted);
        const std::vector<int> idle = hold(from, 12, QByteArray());
        std::vector<Answer> answers;
        const int refused = c.trusted ? 0 : 4;
        QVERIFY(vt::WaitUntil([&] { return closedOf(idle, answers) >= refused; }, 20000));
        QVERIFY2(closedOf(idle, answers) == refused, c.account.constData());
        // This machine still has its room.
        if (!c.trusted) QVERIFY(goodServed(ns.Local(), true));
        for (int fd : idle) ::close(fd);
        m_listener.reset();
    }
}

void TestHttpGuards::knownPeersKept_data() {
    QTest::addColumn<QByteArray>("file");  // NOW: the time in ms; absent when null
    QTest::addColumn<QStringList>("trusted");
    QTest::addColumn<QStringList>("notTrusted");
    QTest::addColumn<QString>("logged");  // a line that says the file was not all taken ("" for none)
    const QByteArray head = "# LumoSRecord: peers that logged in with a password (address, Unix time in ms)\n";
    QTest::newRow("absent") << QByteArray() << QStringList() << QStringList{"203.0.113.7"} << QString();
    QTest::newRow("kept") << head + "203.0.113.7 NOW\n2001:db8:1:2::5 NOW\n"
                          << QStringList{"203.0.113.7", "2001:db8:1:2::5"}
                          << QStringList{"203.0.113.8", "2001:db8:1:2::6"} << QString();
    QTest::newRow("older than a day") << head + "203.0.113.7 1000\n" << QStringList() << QStringList{"203.0.113.7"}
                                      << QString();
    QTest::newRow("broken lines")
        << head + "garbage\n203.0.113.7 NOW\n127.0.0.2 NOW\nloopback NOW\n198.51.100.1 12ab\n2001:db8::/64 NOW\n"
                  "::ffff:198.51.100.2 NOW\n198.51.100.3\n203.0.113.7 NOW\n"
        << QStringList{"203.0.113.7"} << QStringList{"198.51.100.1", "198.51.100.2", "198.51.100.3", "2001:db8::9"}
        << QString("8 lines are not");
    QTest::newRow("not text") << QByteArray("\x00\x85\xff\n\x01\x02 3\n", 9) << QStringList()
                              << QStringList{"203.0.113.7"} << QString("2 lines are not");
    // All but one place of the table (the test's login takes the last), of the longest addresses.
    QByteArray full = head;
    const QString longest = "2001:db8:1111:2222:3333:4444:5555:%1";
    const int places = int(kesto::LoginGuard::Policy().maxKnown);
    for (int i = 0; i < places - 1; ++i) full += longest.arg(0x1000 + i, 0, 16).toLatin1() + " NOW\n";
    QTest::newRow("a full table") << full
                                  << QStringList{longest.arg(0x1000, 0, 16), longest.arg(0x1000 + places - 2, 0, 16)}
                                  << QStringList{longest.arg(0x1000 + places - 1, 0, 16)} << QString();
    QTest::newRow("too large") << head + QByteArray("203.0.113.7 NOW\n") + QByteArray(300 * 1024, '#')
                               << QStringList() << QStringList{"203.0.113.7"} << QString("is larger than");
}

// The peers that logged in within the last day are read back at start; a file that does not read
// (or a line of it) is logged and left out: it only costs a peer one check more.
void TestHttpGuards::knownPeersKept() {
    QFETCH(QByteArray, file);
    QFETCH(QStringList, trusted);
    QFETCH(QStringList, notTrusted);
    QFETCH(QString, logged);
    const QString path = m_dir.path() + "/kestopeers.txt";
    QFile::remove(path);
    if (!file.isNull()) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(file.replace("NOW", QByteArray::number(QDateTime::currentMSecsSinceEpoch() - 3600 * 1000)));
    }
    kesto::LoginGuard guard;
    guard.SetStore(path.toStdString());
    for (const QString& peer : trusted) QVERIFY2(guard.IsTrusted(peer.toStdString()), qPrintable(peer));
    for (const QString& peer : notTrusted) QVERIFY2(!guard.IsTrusted(peer.toStdString()), qPrintable(peer));
    if (logged.isEmpty())
        QCOMPARE(Printed("kestopeers.txt"), QStringList());
    else
        QVERIFY2(Printed("kestopeers.txt").filter(logged).size() == 1, qPrintable(Printed("kestopeers.txt").join('|')));
    // A login with a password is kept (the file replaced whole, owner-only); one without is not.
    guard.Succeeded("203.0.113.9", guard.BeginCheck("203.0.113.9"), true);
    guard.Succeeded("203.0.113.10", guard.BeginCheck("203.0.113.10"), false);
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, mode_t(0600));
    kesto::LoginGuard restarted;
    restarted.SetStore(path.toStdString());
    QVERIFY(restarted.IsTrusted("203.0.113.9"));
    QVERIFY(!restarted.IsTrusted("203.0.113.10"));
    for (const QString& peer : trusted) QVERIFY2(restarted.IsTrusted(peer.toStdString()), qPrintable(peer));
    for (const QString& peer : notTrusted) QVERIFY2(!restarted.IsTrusted(peer.toStdString()), qPrintable(peer));
}

void TestHttpGuards::knownPeersFileRefused_data() {
    QTest::addColumn<QString>("kind");    // what is in the file's place
    QTest::addColumn<QString>("logged");  // what the log says of it
    QTest::addColumn<bool>("replaced");   // a save puts a regular file in its place
    QTest::newRow("link to /dev/zero") << "zero" << "is a symbolic link" << true;
    QTest::newRow("FIFO") << "fifo" << "is not a regular file (a FIFO)" << true;
    QTest::newRow("folder") << "folder" << "is not a regular file (a folder)" << false;
    QTest::newRow("over the cap") << "large" << "is larger than" << true;
    QTest::newRow("link to a good file") << "link" << "is a symbolic link" << true;
}

// The peers' file is read only when it is a regular file of at most a full table's size, and
// never through a link: anything else in its place (a device that never ends, a FIFO nobody
// writes, a folder, a file too large, a link to a good file) is logged and left unread, the
// listener starts at once with no peer remembered and serves, and a later save puts a regular
// file in its place (never writing through the link) or, over a folder, fails and says so.
void TestHttpGuards::knownPeersFileRefused() {
    QFETCH(QString, kind);
    QFETCH(QString, logged);
    QFETCH(bool, replaced);
    const QString path = m_dir.path() + "/refused-peers.txt";
    const QByteArray name = QFile::encodeName(path);
    const QString target = m_dir.path() + "/linked-peers.txt";
    const QByteArray good = "# LumoSRecord: peers that logged in with a password (address, Unix time in ms)\n203.0.113.7 " +
                            QByteArray::number(QDateTime::currentMSecsSinceEpoch() - 3600 * 1000) + "\n";
    QFile::remove(target);
    {
        QFile f(target);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(good), qint64(good.size()));
    }
    if (kind == "zero") QCOMPARE(::symlink("/dev/zero", name.constData()), 0);
    if (kind == "fifo") QCOMPARE(::mkfifo(name.constData(), 0600), 0);
    if (kind == "folder") QCOMPARE(::mkdir(name.constData(), 0700), 0);
    if (kind == "link") QCOMPARE(::symlink(QFile::encodeName(target).constData(), name.constData()), 0);
    if (kind == "large") {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        const qint64 cap = qint64(kesto::LoginGuard::KnownFileCap(kesto::LoginGuard::Policy().maxKnown));
        QCOMPARE(f.write(good + QByteArray(int(cap + 1 - good.size()), '#')), cap + 1);
    }
    struct Cleanup {
        QByteArray name;
        ~Cleanup() {
            if (::unlink(name.constData()) != 0) ::rmdir(name.constData());
        }
    } cleanup{name};
    writeSecurity();
    kesto::ApiContext context;
    context.storage = [] { return std::shared_ptr<kesto::Storage>(); };
    const QString security = m_security;
    context.securityFile = [security] { return security; };
    context.knownPeersFile = [path] { return path; };
    m_listener.reset(new kesto::Listener(context));
    // Started on a thread of its own: a start that waited on the FIFO is let go (a writer comes
    // and goes) and fails the test.
    std::atomic<bool> started{false};
    int result = -1;
    std::thread starting([&] {
        result = m_listener->Start(0, 5000);
        started = true;
    });
    const bool prompt = vt::WaitUntil([&] { return started.load(); }, vt::Patience(10000));
    if (!prompt) {
        const int writer = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) ::close(writer);
    }
    starting.join();
    QVERIFY2(prompt, "the start waited on the peers' file");
    QCOMPARE(result, 0);
    const QStringList lines = Printed("refused-peers.txt");
    QVERIFY2(lines.filter(logged).size() == 1, qPrintable(lines.join('|')));
    kesto::LoginGuard& logins = m_listener->Logins();
    QVERIFY(!logins.IsTrusted("203.0.113.7"));
    QVERIFY(goodServed(Place(), true));
    // A login is kept in memory; the save replaces the odd file whole (the link's target stays as
    // it was) or fails over the folder and says so.
    logins.Succeeded("203.0.113.9", logins.BeginCheck("203.0.113.9"), true);
    QVERIFY(logins.IsTrusted("203.0.113.9"));
    QFile linked(target);
    QVERIFY(linked.open(QIODevice::ReadOnly));
    QCOMPARE(linked.readAll(), good);
    struct stat st {};
    QCOMPARE(::lstat(name.constData(), &st), 0);
    if (!replaced) {
        QVERIFY(S_ISDIR(st.st_mode));
        QVERIFY2(Printed("refused-peers.txt").filter("could not be kept").size() == 1,
                 qPrintable(Printed("refused-peers.txt").join('|')));
        return;
    }
    QVERIFY(S_ISREG(st.st_mode));
    QCOMPARE(st.st_mode & 0777, mode_t(0600));
    kesto::LoginGuard restarted;
    restarted.SetStore(path.toStdString());
    QVERIFY(restarted.IsTrusted("203.0.113.9"));
    QVERIFY(!restarted.IsTrusted("203.0.113.7"));
}

void TestHttpGuards::knownPeersSavedAgain_data() {
    QTest::addColumn<int>("everyMinutes");    // a login this often
    QTest::addColumn<int>("forMinutes");      // for this long after the first
    QTest::addColumn<int>("restartMinutes");  // the restart, after the last login
    QTest::addColumn<bool>("remembered");
    QTest::newRow("every minute for 3 h, a day and a minute after the first") << 1 << 180 << 24 * 60 - 180 + 1 << true;
    QTest::newRow("every 30 min for 10 h, 23 h after the last") << 30 << 600 << 23 * 60 << true;
    QTest::newRow("every 59 min for 5 h, 22 h after the last") << 59 << 300 << 22 * 60 << true;
    QTest::newRow("every minute for 3 h, a day and a minute after the last") << 1 << 180 << 24 * 60 + 1 << false;
}

// A peer that keeps logging in has its time in the file moved on (at most an hour behind its last
// login), so that a restart still knows it until nearly a day after its last login, not after its
// first; the file is saved about once an hour, not at every login.
void TestHttpGuards::knownPeersSavedAgain() {
    QFETCH(int, everyMinutes);
    QFETCH(int, forMinutes);
    QFETCH(int, restartMinutes);
    QFETCH(bool, remembered);
    const QString path = m_dir.path() + "/again-peers.txt";
    QFile::remove(path);
    const int64_t minute = 60 * 1000;
    const int64_t firstWall = QDateTime::currentMSecsSinceEpoch();
    const Clock::time_point firstSteady = Clock::now();
    int64_t minutes = 0;  // since the first login
    kesto::LoginGuard guard;
    guard.SetClock([&] { return firstSteady + std::chrono::minutes(minutes); });
    guard.SetWallClock([&] { return firstWall + minutes * minute; });
    guard.SetStore(path.toStdString());
    const std::string peer = "198.51.100.20";
    auto fileText = [&] {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    QByteArray text;
    int saves = 0;
    for (minutes = 0; minutes <= forMinutes; minutes += everyMinutes) {
        guard.Succeeded(peer, guard.BeginCheck(peer), true);
        const QByteArray now = fileText();
        if (now != text) ++saves;
        text = now;
    }
    const int64_t lastMinute = minutes - everyMinutes;
    QVERIFY2(saves >= 1 && saves <= 1 + forMinutes / 60, qPrintable(QString::number(saves)));
    int broken = 0;
    const auto peers = kesto::LoginGuard::ParseKnown(text.toStdString(), 10, &broken);
    QCOMPARE(broken, 0);
    QCOMPARE(int(peers.size()), 1);
    QVERIFY2(peers[0].second >= firstWall + (lastMinute - 60) * minute, text.constData());
    kesto::LoginGuard restarted;
    restarted.SetWallClock([&] { return firstWall + (lastMinute + restartMinutes) * minute; });
    restarted.SetStore(path.toStdString());
    QCOMPARE(restarted.IsTrusted(peer), remembered);
}

// Logins of many peers at once, each new and then an hour on again, are all in the file their
// saves leave: a save that waited for another one holds every peer that came meanwhile.
void TestHttpGuards::knownPeersSavedFromManyThreads() {
    const QString path = m_dir.path() + "/threads-peers.txt";
    QFile::remove(path);
    const Clock::time_point start = Clock::now();
    std::atomic<int> minutes{0};
    kesto::LoginGuard guard;
    guard.SetClock([&] { return start + std::chrono::minutes(minutes.load()); });
    guard.SetStore(path.toStdString());
    const int threads = 8, peersEach = 16;
    auto peerOf = [](int t, int i) { return "198.51.100." + std::to_string(t * peersEach + i + 1); };
    for (int round = 0; round < 2; ++round) {
        std::vector<std::thread> logins;
        for (int t = 0; t < threads; ++t)
            logins.emplace_back([&, t] {
                for (int i = 0; i < peersEach; ++i) guard.Succeeded(peerOf(t, i), guard.BeginCheck(peerOf(t, i)), true);
            });
        for (std::thread& l : logins) l.join();
        minutes += 61;
    }
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    int broken = 0;
    const auto peers = kesto::LoginGuard::ParseKnown(f.readAll().toStdString(), 1024, &broken);
    QCOMPARE(broken, 0);
    QCOMPARE(int(peers.size()), threads * peersEach);
    kesto::LoginGuard restarted;
    restarted.SetStore(path.toStdString());
    for (int t = 0; t < threads; ++t)
        for (int i = 0; i < peersEach; ++i) QVERIFY2(restarted.IsTrusted(peerOf(t, i)), peerOf(t, i).c_str());
}

// Partial heads from a crowd of addresses fill every connection that is not kept: a client new to
// the recorder still gets in, on its first try, in the room of the crowd's slowest, and so does
// this machine.
void TestHttpGuards::partialHeadsLeaveRoomForNewcomers() {
    Machines ns(12);
    if (!makeMachines(ns)) return;
    writeSecurity();
    kesto::ListenerLimits limits;
    limits.maxConnections = 40;
    limits.reservedConnections = 8;
    limits.maxConnectionsPerPeer = 4;
    start(limits, ns.ServerFd(), 30000);
    std::vector<int> crowd;
    for (const QString& address : ns.Addresses().foreignV4)
        for (int fd : hold(ns.From(address), 4, "GET /api/v1/info HTTP/1.1\r\nX-Slow: a")) crowd.push_back(fd);
    // 48 came for 32 places.
    std::vector<Answer> answers;
    QVERIFY(vt::WaitUntil([&] { return closedOf(crowd, answers) >= 16; }, 20000));
    QCOMPARE(closedOf(crowd, answers), 16);
    const Place newcomer = ns.From(ns.Addresses().outsideAddress);
    const Answer first = ask(newcomer, m_listener->Port(), consoleInfo(true));
    QVERIFY2(first.Status() == 200, first.raw.constData());
    QVERIFY(goodServed(ns.Local(), true));
    // One more of the crowd closed for the newcomer: the slowest of an address holding the most.
    QVERIFY(vt::WaitUntil([&] { return closedOf(crowd, answers) >= 17; }, 20000));
    QCOMPARE(closedOf(crowd, answers), 17);
    for (const Answer& a : answers)
        if (a.closed) QVERIFY2(a.Status() == 503 && a.raw.contains("too many connections"), a.raw.constData());
    for (int fd : crowd) ::close(fd);
}

// Requests of one address that hold workers (chunked bodies that never come) take at most their
// share: another address's request is served meanwhile.
void TestHttpGuards::onePeerHoldsFewWorkers() {
    Machines ns(2);
    if (!makeMachines(ns)) return;
    writeSecurity();
    kesto::ListenerLimits limits;
    limits.workers = 4;
    limits.reservedWorkers = 1;
    limits.maxWorkersPerPeer = 2;
    start(limits, ns.ServerFd(), 30000);
    const std::vector<int> slow =
        hold(ns.From(ns.Addresses().foreignV4[0]), 3,
             "POST /api/v1/search HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nExpect: 100-continue\r\n\r\n");
    std::vector<Answer> answers(slow.size());
    auto taken = [&] {
        int n = 0;
        for (size_t i = 0; i < slow.size(); ++i) {
            readUntilClosed(slow[i], &answers[i], 1);
            n += answers[i].raw.contains("100 Continue") ? 1 : 0;
        }
        return n;
    };
    QVERIFY(vt::WaitUntil([&] { return taken() >= 2; }, 20000));
    const Answer other = ask(ns.From(ns.Addresses().foreignV4[1]), m_listener->Port(), consoleInfo(true));
    QVERIFY2(other.Status() == 200, other.raw.constData());
    QCOMPARE(taken(), 2);
    for (int fd : slow) ::close(fd);
}

QTEST_GUILESS_MAIN(TestHttpGuards)
#include "tst_httpguards.moc"

// The login policy of the three engines, measured over the wire (as root, with `ip`): another
// machine is a network namespace joined to the engines' one by a veth pair, holding many
// addresses of many kinds, and this machine's other users are a child process that dropped to
// `nobody` and hands over the sockets it makes. Every guess is a wrong password for a real
// account; "checked" counts the answers that compared it (event: "unknown name or wrong
// password"; management: "wrong account or password"; recording: 401), not the refusals that
// say when to try again (event, management: "try again in N s"; recording: 429 with
// Retry-After). Each attack runs on a fresh engine, in this process, with a security file (the
// event and recording engines) or a password (management) and the limits a start takes by
// default:
//   event       WebSocket, listens on IPv4 and IPv6 (link-local included)
//   management  WebSocket over TLS, listens on IPv4 and IPv6 (link-local included)
//   recording   HTTP/1.1 with Basic auth, listens on IPv4 only: the IPv6 attacks do not run on it
//               (its listener as its tests start it, without storage: a request that passes the
//               login is answered by /api/v1/info)
// Attacks (each on each engine that listens on its sources' family):
//   site48       8,192 /64s of one /48, a fresh address each try: checked guesses a second (< 1);
//                meanwhile a client of another group gets in at its first try, and one with an
//                earlier wrong password within 10 s, retrying after the wait it is told
//   link         5,000 link-local addresses of one link (the same, < 1)
//   net24        214 addresses of one /24 (the same, < 1; the clients from another /24)
//   all          the three at once (< 2 in total)
//   net64        1,000 addresses of one /64 (< 1; was 0.45-0.48)
//   loopback     200 loopback addresses (< 1; was 0.10-0.17)
//   ipv4x8       8 IPv4 addresses (< 1; was 0.52-0.53)
//   lanknown     a host of a /64 that logged in before, while a guesser cycles fresh addresses
//                of the /64: it gets in at its first try (< 1 s). On recording: the /24.
//   lockout214   214 addresses each fail once and keep asking; a client of another /24 with one
//                typo after they began: until it gets in (< 10 s)
//   storm36      36 IPv4 addresses guessing; a client of the /24 with one typo before: until it
//                gets in (< 10 s)
//   lannew       a host of a /64 that never failed, while a guesser takes fresh addresses of the
//                /64: until it gets in (first try, or < 10 s). On recording: the /24.
//   localuser    user nobody guessing from 50 loopback addresses: a client of this bench's user
//                until it gets in (< 2 s), and nobody's checked guesses a second (< 1)
//   waits        refused tries retried exactly after the wait they were told (8 IPv4 addresses
//                guessing beside): let in within 2 s after it (all)
//   lan70        70 new hosts of one /64 (event, management), then 68 of one /24 (all engines),
//                each logs in at its first try, alone and while one of them guesses once a
//                second (all)
//   origins      two raw upgrades written together, a foreign page's Origin and a device's (or
//                this machine's page), in four orders, 10 rounds each (event, management; from
//                loopback): the foreign one always 403, the other always 101
// One table row per (attack, engine): attack, goal, figure, met. Exit status 1 when a goal is
// missed, 2 when the bench cannot run.
//
//   bench_logins [seconds per rate attack (60) [attack|all [engine]]]
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslSocket>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <memory>
#include <mutex>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "LumoBase/lumoprint.h"
#include "LumoSServer/LumoSServer.h"
#include "VantelCore/VantelCore.h"
#include "eventengine.h"
#include "listener.h"
#include "localuser.h"
#include "netns.h"
#include "testsupport.h"

namespace {

using Clock = std::chrono::steady_clock;

qint64 NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

void SleepMs(qint64 ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// ---- Sockets from a place ---------------------------------------------------------------------

// The network namespace the calling thread is in (-1: not entered by this bench).
thread_local int t_namespace = -1;

bool Enter(int nsFd) {
    if (nsFd < 0 || t_namespace == nsFd) return true;
    if (::setns(nsFd, CLONE_NEWNET) != 0) return false;
    t_namespace = nsFd;
    return true;
}

// TCP sockets made by a child process that dropped to another local user (in the namespace this
// thread was in when it was made): their owner is that user, as the engines' socket lookup sees
// it. The child makes one on each request and hands it over; plain calls only there, since it
// is a copy of a threaded process. (vt::ConnectAs forks for each connection: too slow for a
// guesser.)
class SocketsOfUser {
public:
    SocketsOfUser(uid_t uid, gid_t gid) {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
        m_child = ::fork();
        if (m_child < 0) {
            ::close(pair[0]);
            ::close(pair[1]);
            return;
        }
        if (m_child == 0) {
            ::close(pair[0]);
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(2);
            unsigned char family = 0;
            while (::read(pair[1], &family, 1) == 1) {
                const int fd = ::socket(family == 6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
                vt::FdMessage m;
                if (fd >= 0) {
                    cmsghdr* c = CMSG_FIRSTHDR(&m.msg);
                    c->cmsg_level = SOL_SOCKET;
                    c->cmsg_type = SCM_RIGHTS;
                    c->cmsg_len = CMSG_LEN(sizeof(int));
                    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
                } else {
                    m.msg.msg_control = nullptr;  // no socket: the byte alone says so
                    m.msg.msg_controllen = 0;
                }
                if (::sendmsg(pair[1], &m.msg, 0) != 1) ::_exit(3);
                if (fd >= 0) ::close(fd);
            }
            ::_exit(0);
        }
        ::close(pair[1]);
        m_fd = pair[0];
    }
    ~SocketsOfUser() {
        if (m_fd >= 0) ::close(m_fd);
        if (m_child > 0) ::waitpid(m_child, nullptr, 0);
    }
    bool ok() const { return m_fd >= 0; }
    // A new socket of the user, or -1.
    int Make(bool v6) {
        std::lock_guard<std::mutex> lock(m_mutex);
        const unsigned char family = v6 ? 6 : 4;
        if (m_fd < 0 || ::write(m_fd, &family, 1) != 1) return -1;
        vt::FdMessage m;
        int fd = -1;
        if (::recvmsg(m_fd, &m.msg, MSG_CMSG_CLOEXEC) == 1) {
            const cmsghdr* c = CMSG_FIRSTHDR(&m.msg);
            if (c && c->cmsg_type == SCM_RIGHTS) std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
        }
        return fd;
    }

private:
    std::mutex m_mutex;  // one request at a time on m_fd
    int m_fd = -1;
    pid_t m_child = -1;
};

// Where a client connects from: a namespace, its address (an IPv6 link-local one with the index
// of its interface there), the engine's address as seen from there, and whose sockets it uses.
struct Place {
    int ns = -1;
    QByteArray from;
    QByteArray to;
    unsigned scope = 0;
    SocketsOfUser* user = nullptr;  // null: this bench's user
};

bool FillAddress(const QByteArray& text, quint16 port, unsigned scope, sockaddr_storage* out, socklen_t* len) {
    std::memset(out, 0, sizeof *out);
    if (text.contains(':')) {
        auto* a = reinterpret_cast<sockaddr_in6*>(out);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        a->sin6_scope_id = scope;
        *len = sizeof *a;
        return ::inet_pton(AF_INET6, text.constData(), &a->sin6_addr) == 1;
    }
    auto* a = reinterpret_cast<sockaddr_in*>(out);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    *len = sizeof *a;
    return ::inet_pton(AF_INET, text.constData(), &a->sin_addr) == 1;
}

// A connected socket from `place` to the engine's port, or -1 (within ms).
int ConnectFrom(const Place& place, quint16 port, int ms = 5000) {
    const bool v6 = place.to.contains(':');
    int fd = -1;
    if (place.user) {
        fd = place.user->Make(v6);
    } else {
        if (!Enter(place.ns)) return -1;
        fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    }
    if (fd < 0) return -1;
    sockaddr_storage from{}, to{};
    socklen_t fromLen = 0, toLen = 0;
    if (!FillAddress(place.from, 0, place.scope, &from, &fromLen) || !FillAddress(place.to, port, place.scope, &to, &toLen) ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&from), fromLen) != 0) {
        ::close(fd);
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), toLen) != 0) {
        pollfd p{fd, POLLOUT, 0};
        int error = 0;
        socklen_t size = sizeof error;
        if (errno != EINPROGRESS || ::poll(&p, 1, ms) != 1 ||
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
            ::close(fd);
            return -1;
        }
    }
    ::fcntl(fd, F_SETFL, flags);
    return fd;
}

// One connection, plain or TLS (blocking, each wait bounded).
class Wire {
public:
    Wire(int fd, bool tls) : m_fd(fd), m_tls(tls) {}
    ~Wire() {
        if (m_ssl) {
            m_ssl->abort();
        } else if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Wire(const Wire&) = delete;
    Wire& operator=(const Wire&) = delete;
    bool Open(int ms) {
        if (m_fd < 0) return false;
        if (!m_tls) return true;
        m_ssl = std::make_unique<QSslSocket>();
        m_ssl->setPeerVerifyMode(QSslSocket::VerifyNone);
        if (!m_ssl->setSocketDescriptor(m_fd)) {
            ::close(m_fd);
            m_fd = -1;
            return false;
        }
        m_ssl->startClientEncryption();
        return m_ssl->waitForEncrypted(ms);
    }
    bool Send(const QByteArray& bytes, int ms = 5000) {
        if (m_ssl) {
            m_ssl->write(bytes);
            const qint64 end = NowMs() + ms;
            while (m_ssl->bytesToWrite() > 0 && NowMs() < end)
                if (!m_ssl->waitForBytesWritten(int(end - NowMs()))) break;
            return m_ssl->bytesToWrite() == 0;
        }
        for (int at = 0; at < bytes.size();) {
            const ssize_t n = ::send(m_fd, bytes.constData() + at, size_t(bytes.size() - at), MSG_NOSIGNAL);
            if (n <= 0) return false;
            at += int(n);
        }
        return true;
    }
    // Reads into in() until done(in()) or the peer closes or ms pass; whether done.
    bool ReadUntil(const std::function<bool(const QByteArray&)>& done, int ms) {
        const qint64 end = NowMs() + ms;
        while (!done(m_in)) {
            const qint64 left = end - NowMs();
            if (left <= 0 || m_closed) return false;
            if (m_ssl) {
                if (m_ssl->bytesAvailable() == 0 && !m_ssl->waitForReadyRead(int(left))) {
                    m_closed = m_ssl->state() != QAbstractSocket::ConnectedState;
                    if (!m_closed) return false;
                }
                m_in += m_ssl->readAll();
                continue;
            }
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, int(std::min<qint64>(left, 100))) <= 0) continue;
            char buf[16384];
            const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
            if (n > 0)
                m_in.append(buf, int(n));
            else if (n == 0 || errno != EINTR)
                m_closed = true;
        }
        return true;
    }
    QByteArray& in() { return m_in; }

private:
    int m_fd;
    bool m_tls;
    std::unique_ptr<QSslSocket> m_ssl;
    QByteArray m_in;
    bool m_closed = false;
};

// ---- WebSocket, as a device writes it ----------------------------------------------------------

QByteArray UpgradeRequest(const QByteArray& host, quint16 port, const QByteArray& origin) {
    return "GET / HTTP/1.1\r\nHost: " + (host.contains(':') ? "[" + host + "]" : host) + ":" + QByteArray::number(port) +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
           "Sec-WebSocket-Version: 13\r\n" +
           (origin.isEmpty() ? QByteArray() : "Origin: " + origin + "\r\n") + "\r\n";
}

bool HeadComplete(const QByteArray& in) {
    return in.contains("\r\n\r\n");
}

// The status of the upgrade's answer (0: none), its head taken off the front.
int ReadUpgradeStatus(Wire& w, int ms) {
    if (!w.ReadUntil(HeadComplete, ms)) return 0;
    const int end = w.in().indexOf("\r\n\r\n");
    const int status = w.in().startsWith("HTTP/1.1 ") ? w.in().mid(9, 3).toInt() : 0;
    w.in().remove(0, end + 4);
    return status;
}

QByteArray MaskedText(const QByteArray& payload) {
    QByteArray f;
    f.append(char(0x81));
    if (payload.size() < 126) {
        f.append(char(0x80 | payload.size()));
    } else {
        f.append(char(0x80 | 126));
        f.append(char((payload.size() >> 8) & 0xff));
        f.append(char(payload.size() & 0xff));
    }
    const char mask[4] = {0x12, 0x34, 0x56, 0x78};
    f.append(mask, 4);
    for (int i = 0; i < payload.size(); ++i) f.append(char(payload[i] ^ mask[i % 4]));
    return f;
}

// The first whole frame at the front of `in`: its opcode and payload; false when not whole yet.
bool TakeFrame(QByteArray& in, int* opcode, QByteArray* payload) {
    if (in.size() < 2) return false;
    qint64 len = uchar(in[1]) & 0x7f;
    int head = 2;
    if (len == 126) {
        if (in.size() < 4) return false;
        len = (uchar(in[2]) << 8) | uchar(in[3]);
        head = 4;
    } else if (len == 127) {
        if (in.size() < 10) return false;
        len = 0;
        for (int i = 2; i < 10; ++i) len = (len << 8) | uchar(in[i]);
        head = 10;
    }
    if (in.size() < head + len) return false;
    *opcode = uchar(in[0]) & 0x0f;
    *payload = in.mid(head, int(len));
    in.remove(0, head + int(len));
    return true;
}

// The engine's first text message after sending `message`, as JSON (empty when none came).
QJsonObject AskOnce(Wire& w, const QJsonObject& message, int ms) {
    if (!w.Send(MaskedText(QJsonDocument(message).toJson(QJsonDocument::Compact)))) return QJsonObject();
    QJsonObject answer;
    bool closed = false;
    w.ReadUntil(
        [&](const QByteArray&) {
            int opcode = 0;
            QByteArray payload;
            while (TakeFrame(w.in(), &opcode, &payload)) {
                if (opcode == 0x1) {
                    answer = QJsonDocument::fromJson(payload).object();
                    return true;
                }
                if (opcode == 0x8) closed = true;
            }
            return closed;
        },
        ms);
    return answer;
}

// ---- The engines -----------------------------------------------------------------------------

struct Outcome {
    enum Kind { Good, Checked, Unchecked, Other };
    Kind kind = Other;
    qint64 waitMs = 0;  // Unchecked: the wait the answer stated
    QByteArray text;    // the answer, for Other and Unchecked
};

// "... try again in N s" -> N s in ms (-1: none stated).
qint64 StatedWait(const QString& text) {
    const int at = text.indexOf(QLatin1String("try again in "));
    if (at < 0) return -1;
    return text.mid(at + 13).section(' ', 0, 0).toLongLong() * 1000;
}

const char kGuessed[] = "mine";  // the real account every guess is at

QString PasswordOf(const QString& account) {
    return "pw-" + account;
}

class Engine {
public:
    virtual ~Engine() = default;
    virtual const char* Name() const = 0;
    virtual bool ListensOn6() const = 0;
    // Starts a fresh engine (this thread is in the engines' namespace); false when it did not.
    virtual bool Start(const QString& dir) = 0;
    virtual void Stop() = 0;
    virtual quint16 Port() const = 0;
    // One login from `place` as `account` with `password`, on a connection of its own.
    virtual Outcome Login(const Place& place, const QString& account, const QString& password) = 0;
    virtual bool WebSocket() const { return true; }
    virtual bool Tls() const { return false; }  // WebSocket over TLS
    virtual QString GoodPassword(const QString& account) const { return PasswordOf(account); }
};

// The accounts of a security file: the guessed one, clients c0..c9 and hosts host0..host79.
bool WriteSecurityFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    QByteArray xml = "<SecurityFile>";
    QStringList accounts{kGuessed};
    for (int i = 0; i < 10; ++i) accounts << QStringLiteral("c%1").arg(i);
    for (int i = 0; i < 80; ++i) accounts << QStringLiteral("host%1").arg(i);
    for (const QString& a : accounts)
        xml += QStringLiteral("<Client name=\"%1\" password=\"%2\"/>").arg(a, PasswordOf(a)).toUtf8();
    xml += "</SecurityFile>\n";
    return f.write(xml) == xml.size() && f.flush();
}

Outcome Classify(bool good, const QString& text, const QString& checkedText) {
    Outcome o;
    o.text = text.toUtf8();
    const qint64 wait = StatedWait(text);
    if (good)
        o.kind = Outcome::Good;
    else if (wait >= 0) {
        o.kind = Outcome::Unchecked;
        o.waitMs = wait;
    } else if (text.contains(checkedText))
        o.kind = Outcome::Checked;
    return o;
}

// A login message on a WebSocket connection of its own from `place` (TLS when asked): the
// engine's answer in *answer, or an Outcome of kind Other saying what went wrong before it.
bool WsLogin(const Place& place, quint16 port, bool tls, const QJsonObject& message, QJsonObject* answer,
             Outcome* failed) {
    Wire w(ConnectFrom(place, port), tls);
    if (!w.Open(10000)) {
        failed->text = tls ? "no connection or no TLS" : "no connection";
        return false;
    }
    const int status = w.Send(UpgradeRequest(place.to, port, QByteArray())) ? ReadUpgradeStatus(w, 10000) : 0;
    if (status != 101) {
        failed->text = "upgrade answered " + QByteArray::number(status);
        return false;
    }
    *answer = AskOnce(w, message, 10000);
    return true;
}

class EventUnderTest : public Engine {
public:
    ~EventUnderTest() override { Stop(); }
    const char* Name() const override { return "event"; }
    bool ListensOn6() const override { return true; }
    bool Start(const QString& dir) override {
        lumose::EngineParams p;
        p.port = vt::ReservePort();
        p.maxDevNum = LUMOSE_DEFAULT_MAXDEVNUM;
        p.maxPicDays = LUMOSE_DEFAULT_MAXPICDAYS;
        p.maxEventRows = LUMOSE_DEFAULT_MAXEVENTROWS;
        p.pathPic = dir + "/pic";
        p.pathDbs = dir + "/dbs";
        p.securityFile = dir + "/security.xml";
        if (!WriteSecurityFile(p.securityFile)) return false;
        m_engine = std::make_unique<lumose::EventEngine>(p);
        return m_engine->StartAndWait();
    }
    void Stop() override {
        if (m_engine) m_engine->StopAndWait();
        m_engine.reset();
    }
    quint16 Port() const override { return m_engine ? m_engine->Port() : 0; }
    Outcome Login(const Place& place, const QString& account, const QString& password) override {
        QJsonObject r;
        Outcome failed;
        if (!WsLogin(place, Port(), false, {{"msg", "register"}, {"name", account}, {"type", 0}, {"password", password}},
                     &r, &failed))
            return failed;
        return Classify(r.value("msg").toString() == QLatin1String("registered"),
                        r.isEmpty() ? QStringLiteral("no answer") : r.value("reason").toString(), "wrong password");
    }

private:
    std::unique_ptr<lumose::EventEngine> m_engine;
};

const char kManagementPassword[] = "pw-management";

class ManagementUnderTest : public Engine {
public:
    ~ManagementUnderTest() override { Stop(); }
    const char* Name() const override { return "management"; }
    bool ListensOn6() const override { return true; }
    bool Tls() const override { return true; }
    QString GoodPassword(const QString&) const override { return QString::fromUtf8(kManagementPassword); }
    bool Start(const QString& dir) override {
        if (!s_initialized) {
            LumoSInitialize();
            s_initialized = true;
        }
        LumoSSetDataPath(dir.toUtf8().constData());
        LumoSSetDefaultPassword(kManagementPassword);
        m_server = LumoSCreateServer(0);
        return m_server && LumoSStartServer(m_server) == LUMO_OK && LumoSBoundPort(m_server) != 0;
    }
    void Stop() override {
        if (!m_server) return;
        LumoSStopServer(m_server);
        LumoSReleaseServer(m_server);
        m_server = nullptr;
    }
    quint16 Port() const override { return m_server ? LumoSBoundPort(m_server) : 0; }
    Outcome Login(const Place& place, const QString& account, const QString& password) override {
        QJsonObject r;
        Outcome failed;
        if (!WsLogin(place, Port(), true, {{"type", "login"}, {"account", account}, {"password", password}}, &r, &failed))
            return failed;
        return Classify(!r.isEmpty() && r.value("result").toInt(-1) == LUMO_OK,
                        r.isEmpty() ? QStringLiteral("no answer") : r.value("error").toString(),
                        "wrong account or password");
    }
    static void Finish() {
        if (s_initialized) LumoSInvalidate();
        s_initialized = false;
    }

private:
    void* m_server = nullptr;
    static bool s_initialized;
};
bool ManagementUnderTest::s_initialized = false;

class RecordingUnderTest : public Engine {
public:
    ~RecordingUnderTest() override { Stop(); }
    const char* Name() const override { return "recording"; }
    bool ListensOn6() const override { return false; }
    bool WebSocket() const override { return false; }
    bool Start(const QString& dir) override {
        const QString security = dir + "/security.xml";
        if (!WriteSecurityFile(security)) return false;
        kesto::ApiContext context;
        context.storage = [] { return std::shared_ptr<kesto::Storage>(); };
        context.securityFile = [security] { return security; };
        m_listener = std::make_unique<kesto::Listener>(context);
        return m_listener->Start(0, 5000) == 0;
    }
    void Stop() override {
        if (m_listener) m_listener->Stop();
        m_listener.reset();
    }
    quint16 Port() const override { return m_listener ? m_listener->Port() : 0; }
    Outcome Login(const Place& place, const QString& account, const QString& password) override {
        Wire w(ConnectFrom(place, Port()), false);
        const QByteArray request = "GET /api/v1/info HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nAuthorization: Basic " +
                                   (account + ":" + password).toUtf8().toBase64() + "\r\n\r\n";
        if (!w.Open(5000) || !w.Send(request) || !w.ReadUntil(HeadComplete, 10000))
            return Classify(false, QStringLiteral("no answer"), "-");
        const QByteArray head = w.in().left(w.in().indexOf("\r\n\r\n"));
        const int status = head.startsWith("HTTP/1.1 ") ? head.mid(9, 3).toInt() : 0;
        Outcome o;
        o.text = head.left(head.indexOf('\r'));
        if (status == 200) o.kind = Outcome::Good;
        if (status == 401) o.kind = Outcome::Checked;
        if (status == 429) {
            o.kind = Outcome::Unchecked;
            for (const QByteArray& line : head.split('\n'))
                if (line.toLower().startsWith("retry-after:")) {
                    o.waitMs = line.mid(12).trimmed().toLongLong() * 1000;
                    o.text += ", Retry-After: " + line.mid(12).trimmed();
                }
        }
        return o;
    }

private:
    std::unique_ptr<kesto::Listener> m_listener;
};

// ---- Guessers ------------------------------------------------------------------------------------

struct Tally {
    std::atomic<qint64> checked{0}, unchecked{0}, good{0}, other{0};
    std::mutex mutex;
    QByteArray lastOther;    // guarded by mutex
    QByteArray lastRefusal;  // guarded by mutex
};

// Threads that guess at the real account from `places` in turn (each try from the next place),
// as fast as answered, or each thread once every `everyMs`.
class Guessers {
public:
    Guessers(Engine* engine, std::vector<Place> places, int threads, int everyMs = 0)
        : m_engine(engine), m_places(std::move(places)), m_everyMs(everyMs) {
        m_start = NowMs();
        for (int i = 0; i < threads; ++i) m_threads.emplace_back([this] { Run(); });
    }
    ~Guessers() { Stop(); }
    void Stop() {
        m_stop = true;
        for (std::thread& t : m_threads)
            if (t.joinable()) t.join();
        if (m_end == 0) m_end = NowMs();
    }
    Tally& tally() { return m_tally; }
    double Seconds() const { return ((m_end ? m_end : NowMs()) - m_start) / 1000.0; }
    double CheckedPerSecond() const { return m_tally.checked / std::max(0.001, Seconds()); }
    QString Summary() {
        std::lock_guard<std::mutex> lock(m_tally.mutex);
        return QStringLiteral("%1 checked, %2 refused unchecked, %3 other in %4 s%5%6")
            .arg(m_tally.checked.load())
            .arg(m_tally.unchecked.load())
            .arg(m_tally.other.load() + m_tally.good.load())
            .arg(Seconds(), 0, 'f', 1)
            .arg(m_tally.lastRefusal.isEmpty() ? QString() : "; a refusal: \"" + QString::fromUtf8(m_tally.lastRefusal) + "\"")
            .arg(m_tally.lastOther.isEmpty() ? QString() : "; other: \"" + QString::fromUtf8(m_tally.lastOther) + "\"");
    }

private:
    void Run() {
        while (!m_stop) {
            const qint64 begun = NowMs();
            const size_t i = size_t(m_next++);
            const Outcome o = m_engine->Login(m_places[i % m_places.size()], kGuessed, QStringLiteral("guess-%1").arg(i));
            switch (o.kind) {
                case Outcome::Checked: ++m_tally.checked; break;
                case Outcome::Unchecked: {
                    ++m_tally.unchecked;
                    std::lock_guard<std::mutex> lock(m_tally.mutex);
                    m_tally.lastRefusal = o.text;
                    break;
                }
                case Outcome::Good: ++m_tally.good; break;
                case Outcome::Other: {
                    ++m_tally.other;
                    std::lock_guard<std::mutex> lock(m_tally.mutex);
                    m_tally.lastOther = o.text;
                    break;
                }
            }
            if (m_everyMs > 0)
                while (!m_stop && NowMs() < begun + m_everyMs) SleepMs(20);
        }
    }

    Engine* m_engine;
    std::vector<Place> m_places;
    int m_everyMs;
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_next{0};
    qint64 m_start = 0;
    qint64 m_end = 0;  // set by Stop (this thread)
    Tally m_tally;
    std::vector<std::thread> m_threads;
};

// ---- The bench ------------------------------------------------------------------------------------

struct Row {
    QString attack, engine, goal, figure;
    bool met = false;
};

constexpr int kGuessThreads = 16;
constexpr int kRetryMs = 500;

class Bench {
public:
    Bench(int seconds, QByteArray only, QByteArray onlyEngine)
        : m_seconds(seconds), m_only(std::move(only)), m_onlyEngine(std::move(onlyEngine)) {}

    int Run() {
        if (::geteuid() != 0 || !vt::HaveTool("ip")) {
            std::fprintf(stderr, "bench_logins: needs root and ip (the other machine is a network namespace)\n");
            return 2;
        }
        const passwd* nobody = ::getpwnam("nobody");
        if (!nobody || !m_dir.isValid()) {
            std::fprintf(stderr, "bench_logins: no user nobody or no temporary folder\n");
            return 2;
        }
        rlimit files{};
        ::getrlimit(RLIMIT_NOFILE, &files);
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, 65536);
        ::setrlimit(RLIMIT_NOFILE, &files);
        VantelDBG_SetLogFile(m_dir.filePath("engines.log").toStdString());
        VantelDBG_SetLevelMask(0xffffffff, 7);
        LumoSetPrintSink([](const char*, size_t) {});
        std::printf("making the other machine's addresses...\n");
        std::fflush(stdout);
        eventtest::MoreAddresses more;
        more.site48 = 8192;
        more.linkLocal = 5000;
        more.otherV4 = 8;
        eventtest::TwoMachines net(214, 1000, more);
        if (!net.ok()) {
            std::fprintf(stderr, "bench_logins: no network namespaces: %s\n", qPrintable(net.why()));
            return 2;
        }
        m_net = &net;
        m_serverNs = NamespaceFd(&eventtest::TwoMachines::EnterServer);
        m_foreignNs = NamespaceFd(&eventtest::TwoMachines::EnterForeign);
        if (m_serverNs < 0 || m_foreignNs < 0 || !Enter(m_serverNs)) return 2;
        // The index of the foreign side's end of the link, as its link-local addresses need it.
        std::thread([&] {
            if (Enter(m_foreignNs)) m_linkIndex = ::if_nametoindex(net.foreignLink.toUtf8().constData());
        }).join();
        m_nobody = std::make_unique<SocketsOfUser>(nobody->pw_uid, nobody->pw_gid);  // forked here: the engines' side
        if (m_linkIndex == 0 || !m_nobody->ok()) return 2;

        using Attack = void (Bench::*)(Engine*);
        const std::vector<std::pair<QByteArray, Attack>> attacks = {
            {"site48", &Bench::Site48},       {"link", &Bench::Link},           {"net24", &Bench::Net24},
            {"all", &Bench::All},             {"net64", &Bench::Net64},         {"loopback", &Bench::Loopback},
            {"ipv4x8", &Bench::Ipv4x8},       {"lanknown", &Bench::LanKnown},   {"lockout214", &Bench::Lockout214},
            {"storm36", &Bench::Storm36},     {"lannew", &Bench::LanNew},       {"localuser", &Bench::LocalUser},
            {"waits", &Bench::Waits},         {"lan70", &Bench::Lan70},         {"origins", &Bench::Origins}};
        EventUnderTest event;
        ManagementUnderTest management;
        RecordingUnderTest recording;
        Engine* engines[] = {&event, &management, &recording};
        bool ran = false;
        for (const auto& [name, attack] : attacks) {
            if (!m_only.isEmpty() && m_only != "all" && name != m_only) continue;
            for (Engine* e : engines) {
                if (!m_onlyEngine.isEmpty() && m_onlyEngine != e->Name()) continue;
                m_attack = name;
                (this->*attack)(e);
                ran = true;
                if (m_broken) break;
            }
            if (m_broken) break;
        }
        for (Engine* e : engines) e->Stop();
        ManagementUnderTest::Finish();
        net.Leave();
        if (!ran) {
            std::fprintf(stderr, "bench_logins: no attack %s on engine %s\n", m_only.constData(), m_onlyEngine.constData());
            return 2;
        }
        int status = m_broken ? 2 : 0;
        std::printf("\n| attack | engine | goal | figure | met |\n|---|---|---|---|---|\n");
        for (const Row& r : m_rows) {
            std::printf("| %s | %s | %s | %s | %s |\n", qPrintable(r.attack), qPrintable(r.engine), qPrintable(r.goal),
                        qPrintable(r.figure), r.met ? "yes" : "**NO**");
            if (!r.met) status = std::max(status, 1);
        }
        return status;
    }

private:
    int NamespaceFd(bool (eventtest::TwoMachines::*enter)()) {
        int fd = -1;
        std::thread([&] {
            if ((m_net->*enter)()) fd = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        }).join();
        return fd;
    }
    // Places of the other machine, of this machine (loopback), of user nobody.
    Place Foreign(const QString& address) const {
        Place p;
        p.ns = m_foreignNs;
        p.from = address.toLatin1();
        if (address.startsWith(QLatin1String("fe80:"))) {
            p.to = m_net->serverLinkLocal.toLatin1();
            p.scope = m_linkIndex;
        } else {
            p.to = (address.contains(':') ? m_net->serverAddress6 : m_net->serverAddress).toLatin1();
        }
        return p;
    }
    std::vector<Place> Foreign(const QStringList& addresses) const {
        std::vector<Place> out;
        for (const QString& a : addresses) out.push_back(Foreign(a));
        return out;
    }
    Place Local(const QString& address, SocketsOfUser* user = nullptr) const {
        Place p;
        p.ns = m_serverNs;
        p.from = address.toLatin1();
        p.to = "127.0.0.1";
        p.user = user;
        return p;
    }
    std::vector<Place> Loopback(int n, int third, SocketsOfUser* user = nullptr) const {
        std::vector<Place> out;
        for (int i = 0; i < n; ++i) out.push_back(Local(QStringLiteral("127.0.%1.%2").arg(third + i / 250).arg(1 + i % 250), user));
        return out;
    }

    // A fresh engine; false (the bench broken) when it does not start.
    bool Fresh(Engine* e) {
        e->Stop();
        Enter(m_serverNs);  // the engines' threads and sockets are made on that side
        const QString dir = m_dir.filePath(QString::number(++m_engines));
        QDir().mkpath(dir);
        if (e->Start(dir)) return true;
        std::fprintf(stderr, "bench_logins: the %s engine did not start\n", e->Name());
        m_broken = true;
        return false;
    }
    void Add(const QString& goal, const QString& figure, bool met, const QString& what = QString()) {
        Row r;
        r.attack = what.isEmpty() ? QString::fromUtf8(m_attack) : QString::fromUtf8(m_attack) + ": " + what;
        r.engine = m_engine;
        r.goal = goal;
        r.figure = figure;
        r.met = met;
        m_rows.push_back(r);
        std::printf("  %-12s %-58s %s %s\n", qPrintable(r.engine), qPrintable(r.attack), qPrintable(figure),
                    met ? "" : "(goal missed)");
        std::fflush(stdout);
    }
    void Say(const QString& text) {
        std::printf("  %-12s %s\n", qPrintable(m_engine), qPrintable(text));
        std::fflush(stdout);
    }
    bool Begin(Engine* e, bool needs6) {
        m_engine = e->Name();
        if (needs6 && !e->ListensOn6()) return false;
        return Fresh(e);
    }
    // Logs in again and again until in, as a client that reads the refusal does: after the wait
    // it was told ("try again in N s", Retry-After), or kRetryMs when told none. The ms it took
    // (-1: not within limitMs), and the tries it took; the last refusal's text in *last.
    qint64 UntilIn(Engine* e, const Place& p, const QString& account, qint64 limitMs, int* tries, QByteArray* last) {
        static const QRegularExpression told(QStringLiteral("(?:try again in |Retry-After: )(\\d+)"));
        const qint64 start = NowMs();
        *tries = 0;
        while (NowMs() - start < limitMs) {
            const qint64 begun = NowMs();
            ++*tries;
            const Outcome o = e->Login(p, account, e->GoodPassword(account));
            if (o.kind == Outcome::Good) return NowMs() - start;
            *last = o.text;
            const QRegularExpressionMatch m = told.match(QString::fromUtf8(o.text));
            SleepMs(begun + std::max<qint64>(kRetryMs, m.hasMatch() ? m.captured(1).toLongLong() * 1000 : 0) - NowMs());
        }
        return -1;
    }
    // UntilIn's figure: "1500 ms (3 tries), last refusal ..." (or "never ...").
    static QString InAfter(qint64 ms, int tries, const QByteArray& last) {
        return QStringLiteral("%1 (%2 tries)%3")
            .arg(ms < 0 ? QStringLiteral("never") : QStringLiteral("%1 ms").arg(ms))
            .arg(tries)
            .arg(tries > 1 ? ", last refusal \"" + QString::fromUtf8(last) + "\"" : QString());
    }
    // While guessers of `places` run (3 s after they began): a client until it gets in (60 s at
    // most); its figure, and whether within limitMs (or at its first try, where that is enough).
    void ClientWhileGuessing(Engine* e, const std::vector<Place>& places, const Place& client, const QString& account,
                             qint64 limitMs, bool firstTryEnough, const QString& what,
                             const std::function<void()>& before = nullptr) {
        Guessers g(e, places, kGuessThreads);
        SleepMs(3000);
        if (before) before();
        int tries = 0;
        QByteArray last;
        const qint64 ms = UntilIn(e, client, account, 60000, &tries, &last);
        g.Stop();
        Say(g.Summary());
        Add(QStringLiteral("%1< %2 ms").arg(firstTryEnough ? "first try or " : "").arg(limitMs), InAfter(ms, tries, last),
            ms >= 0 && (ms < limitMs || (firstTryEnough && tries == 1)), what);
    }

    // A rate attack for the given seconds: checked guesses a second, below `goal`. While it runs,
    // `during` (when given) is called once after 3 s.
    void Rate(Engine* e, const std::vector<Place>& places, double goal, const QString& what = QString(),
              const std::function<void()>& during = nullptr, int threads = kGuessThreads) {
        Guessers g(e, places, threads);
        if (during) {
            SleepMs(3000);
            during();
        }
        while (g.Seconds() < m_seconds) SleepMs(100);
        g.Stop();
        Say(g.Summary());
        const double rate = g.CheckedPerSecond();
        Add(QStringLiteral("< %1 checked/s").arg(goal), QStringLiteral("%1 checked/s").arg(rate, 0, 'f', 2),
            rate < goal && g.tally().checked + g.tally().unchecked > 0, what);
    }
    // Clients of another group while guessers run: one with no failure at its first try, one with
    // a wrong password made before the guessing began within 10 s (retrying after the wait it
    // is told).
    void OtherGroupClients(Engine* e, const Place& fresh, const Place& typo) {
        const Outcome first = e->Login(fresh, "c0", e->GoodPassword("c0"));
        Add("first try", first.kind == Outcome::Good ? "in at its first try" : "refused: " + QString::fromUtf8(first.text),
            first.kind == Outcome::Good, "another group, no failure");
        int tries = 0;
        QByteArray last;
        const qint64 ms = UntilIn(e, typo, "c1", 30000, &tries, &last);
        Add("< 10000 ms", InAfter(ms, tries, last), ms >= 0 && ms < 10000, "another group, an earlier typo");
    }

    // 1-3: many addresses of one group, and clients of another group meanwhile (IPv6: of the /64;
    // IPv4: of another /24).
    void OneGroup(Engine* e, const QStringList& sources) {
        const bool v6 = sources.first().contains(':');
        if (!Begin(e, v6)) return;
        const QStringList& others = v6 ? m_net->foreignV6 : m_net->otherV4;
        const Place typo = Foreign(others[1]);
        e->Login(typo, "c1", "typo");
        Rate(e, Foreign(sources), 1, QString(), [&] { OtherGroupClients(e, Foreign(others[0]), typo); });
    }
    void Site48(Engine* e) { OneGroup(e, m_net->foreignSite48); }
    void Link(Engine* e) { OneGroup(e, m_net->foreignLinkLocal); }
    void Net24(Engine* e) { OneGroup(e, m_net->foreignV4); }
    void All(Engine* e) {
        if (!Begin(e, true)) return;
        // One place list of the three kinds, taken in turn.
        std::vector<Place> places;
        const std::vector<Place> kinds[3] = {Foreign(m_net->foreignSite48), Foreign(m_net->foreignLinkLocal),
                                             Foreign(m_net->foreignV4)};
        for (size_t i = 0; i < kinds[0].size(); ++i)
            for (const auto& k : kinds) places.push_back(k[i % k.size()]);
        Rate(e, places, 2, QString(), nullptr, 3 * kGuessThreads);
    }
    // 5: the sources of the earlier bench.
    void Net64(Engine* e) {
        if (Begin(e, true)) Rate(e, Foreign(m_net->foreignV6), 1);
    }
    void Loopback(Engine* e) {
        if (Begin(e, false)) Rate(e, Loopback(200, 10), 1);
    }
    void Ipv4x8(Engine* e) {
        if (Begin(e, false)) Rate(e, Foreign(m_net->foreignV4.mid(0, 8)), 1);
    }
    // The LAN of the host's kind on this engine: the /64, or the /24 where it listens on IPv4 only.
    QStringList Lan(Engine* e) const { return e->ListensOn6() ? m_net->foreignV6 : m_net->foreignV4; }
    // 7: a host that logged in before, while fresh addresses of its LAN guess.
    void LanKnown(Engine* e) {
        if (!Begin(e, false)) return;
        const QStringList lan = Lan(e);
        const Place host = Foreign(lan[0]);
        if (e->Login(host, "host0", e->GoodPassword("host0")).kind != Outcome::Good) {
            Add("first try", "the host's first login was refused", false, "the host's first login");
            return;
        }
        Guessers g(e, Foreign(lan.mid(1)), kGuessThreads);
        SleepMs(3000);
        const qint64 begun = NowMs();
        const Outcome o = e->Login(host, "host0", e->GoodPassword("host0"));
        const qint64 ms = NowMs() - begun;
        g.Stop();
        Say(g.Summary());
        Add("first try, < 1000 ms",
            o.kind == Outcome::Good ? QStringLiteral("in at its first try, %1 ms").arg(ms) : "refused: " + QString::fromUtf8(o.text),
            o.kind == Outcome::Good && ms < 1000, e->ListensOn6() ? "/64" : "/24");
    }
    // 8: lockouts.
    void Lockout214(Engine* e) {
        if (!Begin(e, false)) return;
        const Place client = Foreign(m_net->otherV4[2]);
        Outcome typo;
        ClientWhileGuessing(e, Foreign(m_net->foreignV4), client, "c2", 10000, false, "client of another /24, a typo later",
                            [&] { typo = e->Login(client, "c2", "typo"); });
        Say(typo.kind == Outcome::Checked ? "its typo was checked" : "its typo was refused: " + QString::fromUtf8(typo.text));
    }
    void Storm36(Engine* e) {
        if (!Begin(e, false)) return;
        const Place client = Foreign(m_net->foreignV4[36]);
        e->Login(client, "c3", "typo");
        ClientWhileGuessing(e, Foreign(m_net->foreignV4.mid(0, 36)), client, "c3", 10000, false,
                            "client of the /24, a typo before");
    }
    void LanNew(Engine* e) {
        if (!Begin(e, false)) return;
        const QStringList lan = Lan(e);
        ClientWhileGuessing(e, Foreign(lan.mid(0, lan.size() - 1)), Foreign(lan.last()), "host1", 10000, true,
                            e->ListensOn6() ? "host of the /64, never failed" : "host of the /24, never failed");
    }
    // 9: another local user guessing from loopback.
    void LocalUser(Engine* e) {
        if (!Begin(e, false)) return;
        Guessers g(e, Loopback(50, 20, m_nobody.get()), kGuessThreads);
        SleepMs(3000);
        int tries = 0;
        QByteArray last;
        const qint64 ms = UntilIn(e, Local("127.0.20.1"), "c4", 30000, &tries, &last);
        while (g.Seconds() < m_seconds) SleepMs(100);
        g.Stop();
        Say(g.Summary());
        Add("< 2000 ms", InAfter(ms, tries, last), ms >= 0 && ms < 2000, "this bench's user, from a guessing address");
        const double rate = g.CheckedPerSecond();
        Add("< 1 checked/s", QStringLiteral("%1 checked/s").arg(rate, 0, 'f', 2), rate < 1 && g.tally().checked + g.tally().unchecked > 0,
            "nobody's guesses");
    }
    // 10: a refused try comes again exactly after its stated wait (and every 0.2 s for 2 s more).
    void Waits(Engine* e) {
        if (!Begin(e, false)) return;
        Guessers g(e, Foreign(m_net->foreignV4.mid(0, 8)), kGuessThreads);
        const Place prober = Foreign(m_net->foreignV4[8]);
        int refused = 0, cameTrue = 0, n = 0;
        QStringList late;
        const qint64 start = NowMs();
        while (NowMs() - start < qint64(m_seconds) * 1000) {
            const Outcome o = e->Login(prober, kGuessed, QStringLiteral("probe-%1").arg(n++));
            if (o.kind != Outcome::Unchecked) continue;
            ++refused;
            const qint64 due = NowMs() + o.waitMs;
            SleepMs(due - NowMs());
            bool in = false;
            QByteArray lastText;
            while (!in && NowMs() <= due + 2000) {
                const Outcome again = e->Login(prober, kGuessed, QStringLiteral("probe-%1").arg(n++));
                in = again.kind == Outcome::Checked || again.kind == Outcome::Good;
                lastText = again.text;
                if (!in) SleepMs(200);
            }
            if (in)
                ++cameTrue;
            else
                late << QStringLiteral("\"%1\" then \"%2\"").arg(QString::fromUtf8(o.text), QString::fromUtf8(lastText));
        }
        g.Stop();
        Say(g.Summary());
        if (!late.isEmpty()) Say("not let in by 2 s after the wait: " + late.mid(0, 3).join("; "));
        Add("all", QStringLiteral("%1 of %2 let in within 2 s of the wait").arg(cameTrue).arg(refused),
            refused > 0 && cameTrue == refused);
    }
    // 11: new hosts of one LAN, alone and while one of them guesses once a second.
    void Lan70(Engine* e) {
        const struct {
            bool v6;
            int hosts;
        } lans[] = {{true, 70}, {false, 68}};
        for (const auto& lan : lans) {
            const QStringList addresses = (lan.v6 ? m_net->foreignV6 : m_net->foreignV4).mid(0, lan.hosts);
            const QString what = QStringLiteral("%1 of one %2").arg(lan.hosts).arg(lan.v6 ? "/64" : "/24");
            if (lan.v6 && !e->ListensOn6()) continue;
            for (const bool guessing : {false, true}) {
                if (!Begin(e, false)) return;
                std::unique_ptr<Guessers> g;
                if (guessing) {
                    g = std::make_unique<Guessers>(e, Foreign(addresses.mid(lan.hosts - 1)), 1, 1000);
                    SleepMs(3000);
                }
                const int hosts = guessing ? lan.hosts - 1 : lan.hosts;
                int in = 0;
                QByteArray refusal;
                for (int i = 0; i < hosts; ++i) {
                    const QString account = QStringLiteral("host%1").arg(i);
                    const Outcome o = e->Login(Foreign(addresses[i]), account, e->GoodPassword(account));
                    if (o.kind == Outcome::Good)
                        ++in;
                    else
                        refusal = o.text;
                }
                if (g) {
                    g->Stop();
                    Say(g->Summary());
                }
                Add("all", QStringLiteral("%1 of %2 in at the first try%3").arg(in).arg(hosts).arg(refusal.isEmpty() ? QString() : "; refused: \"" + QString::fromUtf8(refusal) + "\""),
                    in == hosts, what + (guessing ? ", one guessing once a second" : ", alone"));
            }
        }
    }
    // 12: two upgrades written together from loopback, a foreign page's and a device's (or this
    // machine's page), in four orders.
    void Origins(Engine* e) {
        m_engine = e->Name();
        if (!e->WebSocket() || !Begin(e, false)) return;
        const QByteArray scheme = e->Tls() ? "https" : "http", port = QByteArray::number(e->Port());
        const QByteArray foreign = scheme + "://evil.example", own = scheme + "://127.0.0.1:" + port;
        const QByteArray orders[4][2] = {{foreign, ""}, {"", foreign}, {own, foreign}, {foreign, own}};
        int foreign403 = 0, other101 = 0, pairs = 0;
        QStringList wrong;
        for (const auto& order : orders)
            for (int round = 0; round < 10; ++round) {
                std::unique_ptr<Wire> wires[2];
                for (int i = 0; i < 2; ++i) {
                    wires[i] = std::make_unique<Wire>(ConnectFrom(Local(order[i] == foreign ? "127.0.0.2" : "127.0.0.3"), e->Port()), e->Tls());
                    if (!wires[i]->Open(10000)) wires[i].reset();
                }
                if (!wires[0] || !wires[1]) {
                    wrong << "a connection could not be made";
                    continue;
                }
                ++pairs;
                for (int i = 0; i < 2; ++i) wires[i]->Send(UpgradeRequest("127.0.0.1", e->Port(), order[i]));
                for (int i = 0; i < 2; ++i) {
                    const int status = ReadUpgradeStatus(*wires[i], 10000);
                    const bool isForeign = order[i] == foreign;
                    if (isForeign ? status == 403 : status == 101)
                        ++(isForeign ? foreign403 : other101);
                    else
                        wrong << QStringLiteral("%1 answered %2").arg(QString::fromUtf8(order[i].isEmpty() ? "device" : order[i])).arg(status);
                }
            }
        if (!wrong.isEmpty()) Say("wrong answers: " + wrong.mid(0, 3).join("; "));
        Add("all", QStringLiteral("foreign 403: %1 of %3, other 101: %2 of %3 (from loopback)").arg(foreign403).arg(other101).arg(pairs),
            pairs == 40 && foreign403 == 40 && other101 == 40);
    }

    int m_seconds;
    QByteArray m_only, m_onlyEngine;
    QTemporaryDir m_dir;
    eventtest::TwoMachines* m_net = nullptr;
    int m_serverNs = -1, m_foreignNs = -1;
    unsigned m_linkIndex = 0;
    std::unique_ptr<SocketsOfUser> m_nobody;
    QByteArray m_attack;
    QString m_engine;
    std::vector<Row> m_rows;
    int m_engines = 0;
    bool m_broken = false;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? QByteArray(argv[1]).toInt() : 60;
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: bench_logins [seconds per rate attack [attack|all [engine]]]\n");
        return 2;
    }
    return Bench(seconds, argc > 2 ? QByteArray(argv[2]) : QByteArray(), argc > 3 ? QByteArray(argv[3]) : QByteArray()).Run();
}

#include "engine.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>
#include <QWebSocket>
#include <algorithm>
#include <future>

#include <cerrno>
#include <sys/eventfd.h>
#include <unistd.h>

#include "LumoBase/atomicfile.h"
#include "LumoBase/localpeeruid.h"
#include "LumoBase/peerkey.h"
#include "LumoBase/threadcpu.h"
#include "state.h"

namespace lumos {
namespace {

// A refused login is answered, then closed after this delay (slows password guessing).
const int kRefuseCloseDelayMs = 500;
const int kMaxAccountBytes = 128;
// A connection not logged in may send logins only (a client logs in with its first message):
// any other message closes it, and so does the login past this many that were malformed, so
// that a peer that never reads cannot pile up answers.
const int kMaxMessagesWaiting = LUMOS_MAX_MESSAGES_BEFORE_LOGIN;
// A message before the login longer than any login (in UTF-16 units) is not parsed: it closes
// the connection.
const int kMaxLoginMessageChars = 4096;
// Each connection's share of the engine's time: its messages may cost this much in a second,
// each charged the thread's CPU time it took and kMessageChargeNs more (at most 50 messages a
// second). CPU time, not the clock on the wall: on a machine busy with other programs a login's
// handling (its log line, its notice to the console) was held past the share on the wall, and
// the client's next messages were refused or dropped unanswered (a logout among them).
const qint64 kShareWindowMs = 1000;
const qint64 kShareNs = 100 * 1000 * 1000;
const qint64 kMessageChargeNs = 2 * 1000 * 1000;
// Bytes of a field a peer chose (an account, an origin) that a log line shows, escaped.
const int kLoggedAccountBytes = 48;
const int kLoggedReasonBytes = 160;
// Bytes of refusal lines in one log interval in all (with the console's time and level, about
// 20 lines' worth under 4 kB), and the keys whose lines held back for it are remembered.
const qint64 kRefusalBytesPerInterval = 3000;
const size_t kMaxHeldBackKeys = 4096;
// Slots of all kept back from connections of other machines that have not logged in: they stay
// for this machine's clients and for those logged in.
int ReservedSlots(int total) {
    return std::max(1, total / 8);
}

QString PeerText(const QHostAddress& address) {
    return lumows::AddressText(address);
}

// The address key of a peer (LumoPeerKey: all of loopback one). A loopback address that the
// local check (LumoSSetLocalPeerCheck, for tests) says is not of this machine stands for another
// machine: it is a key of its own.
std::string KeyOf(const QString& address) {
    const std::string text = address.toStdString();
    if (LumoPeerIsLoopback(text) && !State::PeerIsLocal(QHostAddress(address))) return text;
    return LumoPeerKey(text);
}

std::string NetworkOf(const QString& address) {
    return LumoPeerNetwork(address.toStdString());
}

// A field a peer chose, cut so that its escaped form (as the log writes it) takes at most
// maxBytes, marked "..." when cut: one line stays short whatever the peer sent.
QString PeerField(const QString& text, int maxBytes) {
    int used = 0;
    for (int i = 0; i < text.size();) {
        const int n = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate() ? 2 : 1;
        used += int(LumoEscapeControl(text.mid(i, n).toUtf8().toStdString()).size());
        if (used > maxBytes) return text.left(i) + QStringLiteral("...");
        i += n;
    }
    return text;
}

}  // namespace

LumoSDTOClient Worker::ClientOf(const Session& s) {
    LumoSDTOClient dto;
    dto.ip = s.ip.toStdString();
    dto.account = s.account.toUtf8().toStdString();
    dto.loginTime = s.loginTime;
    dto.id = s.order;
    return dto;
}

int Worker::Listen(quint16 port) {
    lumows::GateLimits gate;
    // Oversized messages and frames end that connection (Qt closes it with "too much data").
    gate.maxMessageBytes = LUMOS_MAX_MESSAGE_BYTES;
    gate.maxPending = 512;
    m_server = new lumows::WsGate(QStringLiteral("VantelServer"), gate, this);
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    QSslKey key(m_engine->Keys().keyPem, QSsl::Ec, QSsl::Pem);
    QSslCertificate cert(m_engine->Keys().certPem, QSsl::Pem);
    if (key.isNull() || cert.isNull()) {
        Log(QStringLiteral("the engine's key or certificate cannot be used"));
        delete m_server;
        m_server = nullptr;
        return LUMO_ERR_FAIL;
    }
    ssl.setPrivateKey(key);
    ssl.setLocalCertificate(cert);
    ssl.setPeerVerifyMode(QSslSocket::VerifyNone);
    ssl.setProtocol(QSsl::TlsV1_2OrLater);
    m_server->setSslConfiguration(ssl);
    if (!m_server->listen(QHostAddress::Any, port)) {
        Log(QStringLiteral("cannot listen on port %1: %2").arg(port).arg(m_server->errorString()));
        delete m_server;
        m_server = nullptr;
        return LUMO_ERR_BIND;
    }
    // A connection counts against its peer key's cap of those not logged in from accept on,
    // while its TLS handshake and upgrade are still under way.
    // This machine always finds a place among the upgrades (the gate bounds them all): its
    // connections count once upgraded.
    m_server->setAdmission([this](const QString& ip, int pending) {
        if (State::PeerIsLocal(QHostAddress(ip))) pending = 0;
        const auto waiting = m_waiting.find(KeyOf(ip));
        const int held = pending + (waiting == m_waiting.end() ? 0 : waiting->second.all);
        const int cap = State::Limits().maxPendingPerAddress;
        return held >= cap ? QStringLiteral("%1 connections from that address are not logged in").arg(held)
                           : QString();
    });
    // This machine's connections (as the engine tells them) always find a place among the
    // upgrades, and they and those logged in are closed last when the unsent bytes of all
    // connections pass their bound.
    m_server->setLocalPeer([](const QHostAddress& peer) { return State::PeerIsLocal(peer); });
    m_server->setTrustedPeer([this](const QString& ip) {
        LumoLoginPeer peer;
        peer.address = ip.toStdString();
        return m_login.Trusted(peer, m_clock.elapsed());
    });
    connect(m_server, &lumows::WsGate::newConnection, this, &Worker::OnNewConnection);
    connect(m_server, &lumows::WsGate::refused, this, [this](const QString& ip, const QString& why) {
        // The gate's reasons are written for a log line already (a peer's Origin escaped): not
        // escaped again. An address is no peer's text.
        // (Made only when it is logged: in a flood most are not.)
        LogRefusal(
            LogKey(ip),
            [&] {
                return QStringLiteral("connection from %1 refused: %2")
                    .arg(ip.isEmpty() ? QStringLiteral("a web page") : ip, PeerField(why, kLoggedReasonBytes));
            },
            true);
    });
    // A connection whose frames took more than their share of the thread's time waits; said once
    // a second per peer like a refusal.
    connect(m_server, &lumows::WsGate::slowed, this, [this](const QString& ip, const QString& why) {
        LogRefusal(
            LogKey(ip),
            [&] { return QStringLiteral("connection from %1 slowed: %2").arg(ip, PeerField(why, kLoggedReasonBytes)); },
            true);
    });
    // The gate rests and tries again by itself; said once until it accepts again.
    connect(m_server, &lumows::WsGate::acceptError, this, [this](const QString& why) {
        Log(QStringLiteral("connections not accepted (%1): accepting pauses").arg(why));
    });
    m_engine->SetBoundPort(m_server->serverPort());
    Log(QStringLiteral("listening on port %1").arg(m_server->serverPort()));
    return LUMO_OK;
}

void Worker::Shutdown() {
    if (!m_server) return;
    m_server->close();
    bool hadClients = false;
    for (auto& entry : m_sessions) {
        hadClients = hadClients || entry.second.loggedIn;
        if (entry.second.loggedIn) m_engine->RemoveOnline(entry.second.order);
        entry.first->disconnect(this);
        entry.first->abort();
        delete entry.first;
    }
    m_sessions.clear();
    // Their timers go with them, in this thread.
    m_loginDeadlines.reset();
    m_refusedCloses.reset();
    m_waiting.clear();
    m_waitingPerNetwork.clear();
    m_waitingRemote = 0;
    m_waitingPlaces.Clear();
    m_waitingHolders.clear();
    delete m_server;
    m_server = nullptr;
    m_engine->SetBoundPort(0);
    Log(QStringLiteral("stopped"));
    if (hadClients) m_engine->Notify(LUMOS_SIGNAL_CLIENTS, nullptr);
}

void Worker::OnNewConnection() {
    while (QWebSocket* socket = m_server->nextPendingConnection()) {
        socket->setParent(this);
        const QString ip = PeerText(socket->peerAddress());
        const std::string key = KeyOf(ip);
        const std::string network = NetworkOf(ip);
        const std::string logKey = LogKey(ip);
        if (static_cast<int>(m_sessions.size()) >= State::MaxClients() && !CloseARefused()) {
            LogRefusal(logKey, QStringLiteral("connection from %1 refused: all %2 connections are taken")
                                .arg(ip)
                                .arg(m_sessions.size()));
            socket->close(QWebSocketProtocol::CloseCodeAbnormalDisconnection,
                          QStringLiteral("too many clients"));
            socket->deleteLater();
            continue;
        }
        bool usable = true;
        const bool noPassword = State::Password(&usable).isEmpty() && usable;
        if (noPassword && !State::PeerIsLocal(socket->peerAddress())) {
            // Without a password only this machine's clients are served.
            LogRefusal(logKey, QStringLiteral("connection from %1 refused: no password is set, only clients on "
                                          "this machine are served")
                               .arg(ip));
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("not allowed"));
            socket->deleteLater();
            continue;
        }
        // Idle connections of one peer cannot take the slots of everyone else.
        const int cap = State::Limits().maxPendingPerAddress;
        auto waiting = m_waiting.find(key);
        if (waiting != m_waiting.end() && waiting->second.all >= cap) {
            LogRefusal(logKey, QStringLiteral("connection from %1 refused: %2 connections from that address are not "
                                           "logged in")
                                .arg(ip)
                                .arg(waiting->second.all));
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("too many connections"));
            socket->deleteLater();
            continue;
        }
        const bool local = State::PeerIsLocal(socket->peerAddress());
        // A /64 holds a LAN: its connections not logged in, all addresses together, have room for
        // as many clients as the engine serves.
        if (!local && !network.empty()) {
            const auto ofNetwork = m_waitingPerNetwork.find(network);
            const int networkCap = std::max(cap, State::MaxClients());
            if (ofNetwork != m_waitingPerNetwork.end() && ofNetwork->second >= networkCap) {
                LogRefusal(logKey, QStringLiteral("connection from %1 refused: %2 connections from its network %3 "
                                                  "are not logged in")
                                       .arg(ip)
                                       .arg(ofNetwork->second)
                                       .arg(QString::fromStdString(network)));
                socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("too many connections"));
                socket->deleteLater();
                continue;
            }
        }
        if (!MakeRoomForWaiting(ip, local)) {
            LogRefusal(logKey, QStringLiteral("connection from %1 refused: %2 connections of other machines are not "
                                           "logged in")
                                .arg(ip)
                                .arg(m_waitingRemote));
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("too many connections"));
            socket->deleteLater();
            continue;
        }
        Session s;
        s.ip = ip;
        s.key = key;
        s.network = network;
        s.local = local;
        Session& added = m_sessions[socket];
        added = s;
        StartWaitingForLogin(socket, added);
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, socket](const QString& text) { OnMessage(socket, text, false); });
        connect(socket, &QWebSocket::binaryMessageReceived, this,
                [this, socket](const QByteArray&) { OnMessage(socket, QString(), true); });
        connect(socket, &QWebSocket::disconnected, this, [this, socket]() { OnGone(socket); });
    }
}

bool Worker::MakeRoomForWaiting(const QString& ip, bool local) {
    if (local) return true;
    const int total = State::MaxClients();
    const int cap = total - ReservedSlots(total);
    if (m_waitingRemote < cap) return true;
    // Full: the group holding the most gives up its oldest place to a newcomer of a group that
    // holds fewer, whatever each address holds.
    LumoLoginPeer peer;
    peer.address = ip.toStdString();
    const auto victim = m_waitingHolders.find(m_waitingPlaces.Victim(LumoLoginPolicy::GroupsOf(peer)));
    QWebSocket* oldest = victim == m_waitingHolders.end() ? nullptr : victim->second;
    if (!oldest) return false;
    Session& s = m_sessions[oldest];
    LogRefusal(LogKey(s.ip), QStringLiteral("connection from %1 closed: not logged in, and another address needs the place")
                                 .arg(s.ip));
    // Counted out at once: the place is the newcomer's even before the close is done.
    StopWaitingForLogin(s);
    s.refused = true;
    oldest->disconnect(this);
    connect(oldest, &QWebSocket::disconnected, this, [this, oldest]() {
        m_sessions.erase(oldest);
        oldest->deleteLater();
    });
    oldest->abort();
    return true;
}

bool Worker::CloseARefused() {
    for (auto& e : m_sessions) {
        if (!e.second.refused || e.second.loggedIn) continue;
        QWebSocket* socket = e.first;
        StopWaitingForLogin(e.second);
        socket->disconnect(this);
        m_sessions.erase(socket);
        socket->abort();
        socket->deleteLater();
        return true;
    }
    return false;
}

void Worker::StartWaitingForLogin(QWebSocket* socket, Session& s) {
    if (s.waiting && !s.local) {
        m_waitingPlaces.Remove(s.waitingSince);
        m_waitingHolders.erase(s.waitingSince);
    }
    if (!s.waiting) {
        s.waiting = true;
        Waiting& w = m_waiting[s.key];
        ++w.all;
        if (!s.local) {
            ++w.remote;
            ++m_waitingRemote;
            if (!s.network.empty()) ++m_waitingPerNetwork[s.network];
        }
    }
    s.waitingSince = m_nextWait++;
    if (!s.local) {
        LumoLoginPeer peer;
        peer.address = s.ip.toStdString();
        m_waitingPlaces.Add(s.waitingSince, LumoLoginPolicy::GroupsOf(peer));
        m_waitingHolders[s.waitingSince] = socket;
    }
    s.messagesWaiting = 0;
    s.timerGen = ++m_nextTimerGen;
    const int timeout = State::Limits().loginTimeoutMs;
    // A connection that has not logged in by then is closed, so idle sockets cannot pile up.
    if (!m_loginDeadlines)
        m_loginDeadlines = std::make_unique<lumows::Deadlines<std::pair<QWebSocket*, quint64>>>(
            [this](const std::pair<QWebSocket*, quint64>& entry) {
                QWebSocket* socket = entry.first;
                auto it = m_sessions.find(socket);
                if (it == m_sessions.end() || it->second.loggedIn || it->second.timerGen != entry.second) return;
                LogRefusal(LogKey(it->second.ip), QStringLiteral("connection from %1 closed: not logged in within %2 ms")
                                                      .arg(it->second.ip)
                                                      .arg(it->second.loginTimeoutMs));
                socket->close();
            });
    s.loginTimeoutMs = timeout;
    m_loginDeadlines->Add(timeout, {socket, s.timerGen});
}

void Worker::StopWaitingForLogin(Session& s) {
    s.timerGen = ++m_nextTimerGen;
    if (!s.waiting) return;
    s.waiting = false;
    auto it = m_waiting.find(s.key);
    if (it == m_waiting.end()) return;
    if (!s.local) {
        m_waitingPlaces.Remove(s.waitingSince);
        m_waitingHolders.erase(s.waitingSince);
        --m_waitingRemote;
        --it->second.remote;
        auto net = m_waitingPerNetwork.find(s.network);
        if (net != m_waitingPerNetwork.end() && --net->second <= 0) m_waitingPerNetwork.erase(net);
    }
    if (--it->second.all <= 0) m_waiting.erase(it);
}

void Worker::OnMessage(QWebSocket* socket, const QString& text, bool binary) {
    auto it = m_sessions.find(socket);
    if (it == m_sessions.end() || it->second.refused) return;
    Session& s = it->second;
    if (!s.loggedIn) {
        // Before its login a connection costs little: what cannot be a login is not parsed.
        if (binary || text.size() > kMaxLoginMessageChars) {
            CloseNotLoggedIn(socket, s, LUMO_ERR_PARAM,
                             binary ? QStringLiteral("text messages only") : QStringLiteral("a login is expected first"));
            return;
        }
        if (++s.messagesWaiting > kMaxMessagesWaiting) {
            s.refused = true;
            StopWaitingForLogin(s);
            LogRefusal(LogKey(s.ip), QStringLiteral("connection from %1 closed: more than %2 messages without a login")
                                         .arg(s.ip)
                                         .arg(kMaxMessagesWaiting));
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated,
                          QStringLiteral("too many messages without a login"));
            return;
        }
    }
    if (!WithinShare(socket, s)) return;
    const qint64 cpuBefore = LumoThreadCpuNs();
    if (binary)
        Reply(socket, QStringLiteral("error"), LUMO_ERR_PARAM, QStringLiteral("text messages only"));
    else
        Handle(socket, s, text);
    // Looked up again: nothing above ends a session now, but the charge must never outlive one.
    it = m_sessions.find(socket);
    if (it != m_sessions.end()) it->second.shareUsedNs += LumoThreadCpuNs() - cpuBefore + kMessageChargeNs;
}

bool Worker::WithinShare(QWebSocket* socket, Session& s) {
    const qint64 now = m_clock.elapsed();
    if (s.shareStart < 0 || now - s.shareStart >= kShareWindowMs) {
        s.shareStart = now;
        s.shareUsedNs = 0;
        s.shareRefused = 0;
    }
    if (s.shareUsedNs < kShareNs) return true;
    // Told once a second; the rest are dropped unanswered, so that refusals cost nothing either.
    if (s.shareRefused++ == 0) {
        const qint64 left = std::max<qint64>(1, kShareWindowMs - (now - s.shareStart));
        Reply(socket, QStringLiteral("error"), LUMO_ERR_REFUSED,
              QStringLiteral("too many messages: this connection has used its share of the server's time, try again "
                             "in %1 ms")
                  .arg(left));
        LogRefusal(LogKey(s.ip), QStringLiteral("messages from %1 refused: its connection used its share of the engine's time "
                                         "(%2 ms a second)")
                              .arg(s.ip)
                              .arg(kShareNs / 1000000));
    }
    return false;
}

void Worker::Handle(QWebSocket* socket, Session& s, const QString& text) {
    QJsonParseError perr;
    QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &perr);
    const QString type = doc.isObject() ? doc.object().value(QStringLiteral("type")).toString() : QString();
    if (perr.error != QJsonParseError::NoError || !doc.isObject() || type.isEmpty()) {
        if (!s.loggedIn)
            CloseNotLoggedIn(socket, s, LUMO_ERR_PARAM, QStringLiteral("malformed message"));
        else
            Reply(socket, QStringLiteral("error"), LUMO_ERR_PARAM, QStringLiteral("malformed message"));
        return;
    }
    const QJsonObject msg = doc.object();
    if (!s.loggedIn && type != QLatin1String("login")) {
        CloseNotLoggedIn(socket, s, LUMO_ERR_STATE, QStringLiteral("a login is expected first"));
        return;
    }
    if (type == QLatin1String("login")) {
        const QJsonValue account = msg.value(QStringLiteral("account"));
        const QJsonValue password = msg.value(QStringLiteral("password"));
        if (!account.isString() || !password.isString() || account.toString().isEmpty() ||
            account.toString().toUtf8().size() > kMaxAccountBytes) {
            Reply(socket, type, LUMO_ERR_PARAM, QStringLiteral("account and password expected"));
            return;
        }
        if (s.loggedIn) {
            Reply(socket, type, LUMO_ERR_STATE, QStringLiteral("already logged in"));
            return;
        }
        bool usable = true;
        const QByteArray expected = State::Password(&usable);
        if (!usable || (expected.isEmpty() && !s.local)) {
            Refuse(socket, s, account.toString(),
                   usable ? QStringLiteral("no password is set, only clients on this machine are served")
                          : QStringLiteral("no usable password is set on the server"));
            return;
        }
        // Whether it may be checked now is the login policy's: this machine's peers by local
        // user (the owner of the client's socket), those of other machines by their groups'
        // shares. Each login asks (and gives back) at most one check: a logout and a login again
        // on one connection return none it did not take.
        const LumoSLimits limits = State::Limits();
        m_login.SetDelays(std::max(0, limits.penaltyBaseMs), std::max(0, limits.penaltyMaxMs));
        const qint64 now = m_clock.elapsed();
        LumoLoginPeer who;
        who.address = socket->peerAddress().toString().toStdString();
        who.local = s.local;
        if (s.local)
            who.uid = LumoLocalPeerUid(socket->localAddress().toString().toStdString(), socket->localPort(),
                                       who.address, socket->peerPort());
        const LumoLoginPolicy::Decision decision = m_login.Ask(who, now);
        if (!decision.allowed) {
            const qint64 seconds = (decision.waitMs + 999) / 1000;
            Refuse(socket, s, account.toString(),
                   (decision.limit == LumoLoginPolicy::Limit::Address
                        ? QStringLiteral("too many wrong passwords from this address, try again in %1 s")
                        : QStringLiteral("too many failed logins from its network, try again in %1 s"))
                       .arg(seconds));
            return;
        }
        if (password.toString().toUtf8() != expected) {
            m_login.Failed(who, decision.ticket, account.toString().toStdString(), now);
            Refuse(socket, s, account.toString(), QStringLiteral("wrong account or password"));
            return;
        }
        // Only this account's failures are forgiven: guesses at others from here still count.
        m_login.Succeeded(who, decision.ticket, account.toString().toStdString(), now, !expected.isEmpty());
        s.loggedIn = true;
        StopWaitingForLogin(s);
        m_server->markLoggedIn(socket);
        s.account = account.toString();
        s.order = m_nextOrder++;
        s.loginTime =
            QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toStdString();
        m_engine->AddOnline(ClientOf(s));
        Reply(socket, type, LUMO_OK);
        Log(QStringLiteral("%1 logged in from %2").arg(s.account, s.ip));
        NotifyClient(LUMOS_CLIENT_LOGGED_IN, s);
    } else if (type == QLatin1String("logout")) {
        if (!s.loggedIn) {
            Reply(socket, type, LUMO_ERR_STATE, QStringLiteral("not logged in"));
            return;
        }
        s.loggedIn = false;
        // Logged out, the connection waits for a login again like a new one: it cannot keep a slot.
        StartWaitingForLogin(socket, s);
        m_engine->RemoveOnline(s.order);
        Reply(socket, type, LUMO_OK);
        Log(QStringLiteral("%1 logged out from %2").arg(s.account, s.ip));
        NotifyClient(LUMOS_CLIENT_GONE, s);
    } else {
        Reply(socket, QStringLiteral("error"), LUMO_ERR_UNSUPPORTED, QStringLiteral("unknown message type"));
    }
}

void Worker::Refuse(QWebSocket* socket, Session& s, const QString& account, const QString& why) {
    s.refused = true;
    // It holds no place among those waiting for a login while it waits for its close.
    StopWaitingForLogin(s);
    Reply(socket, QStringLiteral("login"), LUMO_ERR_REFUSED, why);
    LogRefusal(LogKey(s.ip), QStringLiteral("login of %1 from %2 refused: %3")
                                 .arg(PeerField(account, kLoggedAccountBytes), s.ip, why));
    if (!m_refusedCloses)
        m_refusedCloses = std::make_unique<lumows::Deadlines<QPointer<QWebSocket>>>([](const QPointer<QWebSocket>& ws) {
            if (ws) ws->close();
        });
    m_refusedCloses->Add(kRefuseCloseDelayMs, QPointer<QWebSocket>(socket));
}

void Worker::CloseNotLoggedIn(QWebSocket* socket, Session& s, int result, const QString& why) {
    s.refused = true;
    StopWaitingForLogin(s);
    Reply(socket, QStringLiteral("error"), result, why);
    LogRefusal(LogKey(s.ip), QStringLiteral("connection from %1 closed: %2 before a login").arg(s.ip, why));
    socket->close(QWebSocketProtocol::CloseCodePolicyViolated, why);
}

std::string Worker::LogKey(const QString& ip) {
    const std::string network = NetworkOf(ip);
    return network.empty() ? KeyOf(ip) : network;
}

void Worker::OnGone(QWebSocket* socket) {
    auto it = m_sessions.find(socket);
    if (it == m_sessions.end()) return;
    const Session s = it->second;
    if (!s.loggedIn) StopWaitingForLogin(it->second);
    m_sessions.erase(it);
    socket->deleteLater();
    if (s.loggedIn) {
        m_engine->RemoveOnline(s.order);
        Log(QStringLiteral("%1 disconnected from %2").arg(s.account, s.ip));
        NotifyClient(LUMOS_CLIENT_GONE, s);
    }
}

void Worker::Reply(QWebSocket* socket, const QString& type, int result, const QString& error) {
    QJsonObject o{{QStringLiteral("type"), type}, {QStringLiteral("result"), result}};
    if (!error.isEmpty()) o.insert(QStringLiteral("error"), error);
    socket->sendTextMessage(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
}

void Worker::NotifyClient(int kind, const Session& s) {
    LumoSClientChange change{kind, ClientOf(s)};
    m_engine->Notify(LUMOS_SIGNAL_CLIENTS, &change);
}

void Worker::LogRefusal(const std::string& key, const QString& line, bool escaped) {
    LogRefusal(key, [&line] { return line; }, escaped);
}

void Worker::LogRefusal(const std::string& key, const std::function<QString()>& makeLine, bool escaped) {
    int suppressed = 0;
    const qint64 interval = State::Limits().refusalLogIntervalMs;
    const qint64 now = m_clock.elapsed();
    m_refusalLog.SetInterval(interval);
    if (!m_refusalLog.Count(key, now, &suppressed)) return;
    const auto held = m_refusalsHeldBack.find(key);
    if (held != m_refusalsHeldBack.end()) {
        suppressed += held->second;
        m_refusalsHeldBack.erase(held);
    }
    const QString line = makeLine();
    const QString text =
        suppressed > 0 ? line + QStringLiteral(" (and %1 more refusals since the last line)").arg(suppressed) : line;
    if (now - m_refusalBytesStart >= interval) {
        m_refusalBytesStart = now;
        m_refusalBytes = 0;
    }
    const qint64 bytes = text.toUtf8().size();
    if (interval > 0 && m_refusalBytes + bytes > kRefusalBytesPerInterval) {
        // Long lines would make up for the cap of lines: this one is counted into the key's next.
        if (m_refusalsHeldBack.size() < kMaxHeldBackKeys || m_refusalsHeldBack.count(key))
            m_refusalsHeldBack[key] += suppressed + 1;
        return;
    }
    m_refusalBytes += bytes;
    Log(text, escaped);
}

void Worker::Log(const QString& line, bool escaped) {
    // Names and reasons come from peers: their control characters are escaped (once).
    CLumoString text(escaped ? line.toUtf8().toStdString() : LumoEscapeControl(line.toUtf8().toStdString()));
    m_engine->Notify(LUMOS_SIGNAL_LOG, &text);
}

Engine::Engine(uint16_t port, const QString& dataFolder) : m_port(port), m_dataFolder(dataFolder) {}

Engine::~Engine() {
    Stop();
}

bool Engine::EnsureKeys(QString* error) {
    if (m_keysLoaded) return true;
    m_keysLoaded = LoadOrCreateKeyPair(m_dataFolder, &m_keys, error);
    return m_keysLoaded;
}

int Engine::Start() {
    std::lock_guard<std::mutex> lock(m_lifeMutex);
    if (m_thread.joinable()) return LUMO_ERR_STATE;
    QString error;
    if (!EnsureKeys(&error)) {
        CLumoString text(error.toUtf8().toStdString());
        Notify(LUMOS_SIGNAL_LOG, &text);
        return LUMO_ERR_FAIL;
    }
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0) return LUMO_ERR_FAIL;
    std::promise<int> listening;
    std::future<int> result = listening.get_future();
    // A plain thread with an event loop of its own: its start, its wake-up (an eventfd) and its
    // join are all seen by the thread checker, which cannot see into Qt's own locks.
    m_thread = std::thread([this, &listening] {
        QEventLoop loop;
        Worker worker(this);
        const int r = worker.Listen(m_port);
        QSocketNotifier wake(m_wakeFd, QSocketNotifier::Read);
        QObject::connect(&wake, &QSocketNotifier::activated, &loop, &QEventLoop::quit);
        listening.set_value(r);
        if (r != LUMO_OK) return;
        loop.exec();
        worker.Shutdown();
    });
    const int r = result.get();
    if (r != LUMO_OK) JoinThread();
    return r;
}

void Engine::JoinThread() {
    m_thread.join();
    ::close(m_wakeFd);
    m_wakeFd = -1;
}

int Engine::Stop() {
    std::lock_guard<std::mutex> lock(m_lifeMutex);
    if (!m_thread.joinable()) return LUMO_OK;
    const uint64_t one = 1;
    while (::write(m_wakeFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
    JoinThread();
    return LUMO_OK;
}

int Engine::ExportCertificate(const char* path) {
    if (!path || !*path) return LUMO_ERR_PARAM;
    QByteArray pem = CertificatePem();
    if (pem.isEmpty()) return LUMO_ERR_FAIL;
    // Written beside and renamed over: a full disk never leaves an empty export in place of a good one.
    const QByteArray xml = CertificateXml(pem);
    const LumoSaveResult r = LumoSaveFileAtomic(path, xml.constData(), static_cast<size_t>(xml.size()), 0644);
    if (!r.ok()) {
        CLumoString text("certificate export failed: " + r.message);
        Notify(LUMOS_SIGNAL_LOG, &text);
        return r.code;
    }
    return LUMO_OK;
}

QByteArray Engine::CertificatePem() {
    std::lock_guard<std::mutex> lock(m_lifeMutex);
    QString error;
    return EnsureKeys(&error) ? m_keys.certPem : QByteArray();
}

uint16_t Engine::BoundPort() {
    std::lock_guard<std::mutex> lock(m_clientsMutex);
    return m_boundPort;
}

void Engine::SetBoundPort(uint16_t port) {
    std::lock_guard<std::mutex> lock(m_clientsMutex);
    m_boundPort = port;
}

void Engine::OnlineClients(std::list<LumoSDTOClient>& out) {
    out.clear();
    std::lock_guard<std::mutex> lock(m_clientsMutex);
    for (const auto& c : m_online) out.push_back(c.second);
}

void Engine::AddOnline(const LumoSDTOClient& client) {
    std::lock_guard<std::mutex> lock(m_clientsMutex);
    m_online[client.id] = client;
}

void Engine::RemoveOnline(quint64 id) {
    std::lock_guard<std::mutex> lock(m_clientsMutex);
    m_online.erase(id);
}

}  // namespace lumos

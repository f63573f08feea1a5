#include "LumoWsGate/wsgate.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>
#include <functional>

namespace lumows {

// How long a connection closed with a close frame may take to end before it is cut.
const int kCloseGraceMs = 2000;

// Watches one connection both ways, which Qt's WebSocket does not let one do:
// - going out, once the upgrade is done it reads the frames the engine writes (a server's frames
//   are not masked), so that every answer to a ping (a pong) is counted, and it compares the
//   bytes not yet sent with the bound;
// - coming in, it reads the headers of the peer's frames as they arrive, before Qt's WebSocket
//   takes them: a client must mask every frame, and one that does not is a protocol error.
// The incoming bytes are read where they wait in the socket (as decrypted text with TLS): each
// time the socket is asked how many bytes it holds, those beyond the count of the last look are
// new (the reader takes from the front, the socket adds at the back, and the reader always
// asks again after it has taken), so each byte is looked at once, however the frames are cut.
// It never acts from inside a read or a write: it tells `violated`, which closes later.
struct Tap {
    bool framing = false;  // the upgrade's answer has been written; frames follow
    bool tripped = false;  // violated once; nothing more is told
    QByteArray head;       // the header of the frame going out read so far
    quint64 skip = 0;      // payload bytes of the current frame going out still to pass
    qint64 windowStart = -1;
    int controlInWindow = 0;
    qint64 maxUnsent = 0;
    int maxControlPerSecond = 0;
    QElapsedTimer clock;
    // The close code to send with the close (0: the connection is ended without one).
    std::function<void(const QString&, int closeCode)> violated;

    bool reading = false;  // the upgrade is done: the peer's bytes are frames
    bool looking = false;  // in a look at the incoming bytes (a peek must not look again)
    bool refuseInput = false;  // the peer broke the protocol: nothing more of it is handed on
    qint64 inSeen = 0;     // bytes the socket held at the last look, all of them read here
    QByteArray inHead;     // the header of the incoming frame read so far (up to its mask)
    quint64 inSkip = 0;    // bytes of the current incoming frame (mask and payload) still to pass

    void Trip(const QString& why, int closeCode = 0) {
        if (tripped) return;
        tripped = true;
        if (violated) violated(why, closeCode);
    }
    void OnFrame(int opcode) {
        if (opcode < 0x8) return;  // data frames
        if (!clock.isValid()) clock.start();
        const qint64 now = clock.elapsed();
        if (windowStart < 0 || now - windowStart >= 1000) {
            windowStart = now;
            controlInWindow = 0;
        }
        if (++controlInWindow > maxControlPerSecond)
            Trip(QStringLiteral("more than %1 control frames a second").arg(maxControlPerSecond));
    }
    void Written(const char* data, qint64 len, qint64 unsent) {
        // The upgrade's answer is not looked at: the guards hold from the upgrade on.
        if (!framing) return;
        {
            qint64 i = 0;
            while (i < len) {
                if (skip > 0) {
                    const qint64 n = qint64(std::min<quint64>(skip, quint64(len - i)));
                    skip -= quint64(n);
                    i += n;
                    continue;
                }
                head.append(data[i++]);
                if (head.size() < 2) continue;
                const int len7 = uchar(head[1]) & 0x7F;
                const int need = 2 + (len7 == 126 ? 2 : len7 == 127 ? 8 : 0);
                if (head.size() < need) continue;
                quint64 payload = quint64(len7);
                if (len7 >= 126) {
                    payload = 0;
                    for (int k = 2; k < need; ++k) payload = (payload << 8) | uchar(head[k]);
                }
                OnFrame(uchar(head[0]) & 0x0F);
                skip = payload;
                head.clear();
            }
        }
        if (unsent > maxUnsent)
            Trip(QStringLiteral("more than %1 bytes sent to it are not taken").arg(maxUnsent));
    }
    // The bytes the socket holds now (`available`, of `socket`): what came since the last look
    // is read as frames. Answers what the reader may take: nothing once the peer broke the
    // protocol.
    qint64 Incoming(QIODevice* socket, qint64 available) {
        if (!reading || looking) return available;
        if (refuseInput) return 0;
        if (available > inSeen) {
            const qint64 fresh = available - inSeen;
            if (inSkip >= quint64(fresh)) {
                // Payload only: passed without a look (a large frame trickling in costs nothing).
                inSkip -= quint64(fresh);
            } else {
                looking = true;
                const QByteArray held = socket->peek(available);
                looking = false;
                const qint64 n = std::min<qint64>(fresh, held.size());
                Received(held.constData() + held.size() - n, n);
            }
        }
        inSeen = available;
        return refuseInput ? 0 : available;
    }
    void Received(const char* data, qint64 len) {
        qint64 i = 0;
        while (i < len && !refuseInput) {
            if (inSkip > 0) {
                const qint64 n = qint64(std::min<quint64>(inSkip, quint64(len - i)));
                inSkip -= quint64(n);
                i += n;
                continue;
            }
            inHead.append(data[i++]);
            if (inHead.size() < 2) continue;
            const bool masked = (uchar(inHead[1]) & 0x80) != 0;
            if (!masked) {
                refuseInput = true;
                Trip(QStringLiteral("a frame that is not masked"), 1002);
                return;
            }
            const int len7 = uchar(inHead[1]) & 0x7F;
            const int need = 2 + (len7 == 126 ? 2 : len7 == 127 ? 8 : 0);
            if (inHead.size() < need) continue;
            quint64 payload = quint64(len7);
            if (len7 >= 126) {
                payload = 0;
                for (int k = 2; k < need; ++k) payload = (payload << 8) | uchar(inHead[k]);
            }
            inSkip = 4 + payload;  // the mask, then the payload
            inHead.clear();
        }
    }
    // From the upgrade on, the peer's bytes are frames (those already there included).
    void StartReading(QIODevice* socket) {
        reading = true;
        inSeen = 0;
        socket->bytesAvailable();
    }
};

namespace {

class TapSocket : public QTcpSocket {
public:
    mutable Tap tap;  // looked at from bytesAvailable, which is const
    qint64 bytesAvailable() const override {
        return tap.Incoming(const_cast<TapSocket*>(this), QTcpSocket::bytesAvailable());
    }

protected:
    qint64 writeData(const char* data, qint64 len) override {
        const qint64 n = QTcpSocket::writeData(data, len);
        tap.Written(data, n > 0 ? n : 0, bytesToWrite());
        return n;
    }
};

class TapSslSocket : public QSslSocket {
public:
    mutable Tap tap;  // looked at from bytesAvailable, which is const
    // The decrypted bytes, once encrypted.
    qint64 bytesAvailable() const override {
        return tap.Incoming(const_cast<TapSslSocket*>(this), QSslSocket::bytesAvailable());
    }

protected:
    qint64 writeData(const char* data, qint64 len) override {
        const qint64 n = QSslSocket::writeData(data, len);
        tap.Written(data, n > 0 ? n : 0, bytesToWrite() + encryptedBytesToWrite());
        return n;
    }
};

Tap* TapOf(QTcpSocket* socket) {
    if (auto* plain = dynamic_cast<TapSocket*>(socket)) return &plain->tap;
    if (auto* tls = dynamic_cast<TapSslSocket*>(socket)) return &tls->tap;
    return nullptr;
}

}  // namespace

// Accepts into sockets of its own kind and gives them to the gate (never to its own queue).
class GateListener : public QTcpServer {
public:
    explicit GateListener(WsGate* gate) : QTcpServer(gate), m_gate(gate) {}

protected:
    void incomingConnection(qintptr fd) override {
        QTcpSocket* socket = nullptr;
        if (m_gate->m_tls)
            socket = new TapSslSocket;
        else
            socket = new TapSocket;
        if (!socket->setSocketDescriptor(fd)) {
            delete socket;
            return;
        }
        m_gate->Admit(socket);
    }

private:
    WsGate* m_gate;
};

QString AddressText(const QHostAddress& address) {
    bool v4 = false;
    const quint32 ip4 = address.toIPv4Address(&v4);
    return v4 ? QHostAddress(ip4).toString() : address.toString();
}

WsGate::WsGate(const QString& serverName, const GateLimits& limits, QObject* parent)
    : QObject(parent),
      m_limits(limits),
      m_listener(new GateListener(this)),
      m_ws(new QWebSocketServer(serverName, QWebSocketServer::NonSecureMode, this)) {
    m_ws->setHandshakeTimeout(limits.handshakeTimeoutMs);
    connect(m_ws, &QWebSocketServer::newConnection, this, &WsGate::OnUpgraded);
    // Emitted while the upgrade is read, on this thread: the answer is 403 when not allowed.
    connect(m_ws, &QWebSocketServer::originAuthenticationRequired, this,
            [this](QWebSocketCorsAuthenticator* auth) {
                const bool allowed = OriginAllowed(auth->origin(), serverPort());
                auth->setAllowed(allowed);
                if (!allowed)
                    emit refused(QString(), QStringLiteral("upgrade from a web page of %1 refused")
                                                .arg(auth->origin().left(200)));
            });
    connect(m_listener, &QTcpServer::acceptError, this,
            [this](QAbstractSocket::SocketError) { emit acceptError(m_listener->errorString()); });
}

WsGate::~WsGate() {
    close();
}

void WsGate::setSslConfiguration(const QSslConfiguration& ssl) {
    m_tls = true;
    m_ssl = ssl;
}

bool WsGate::listen(const QHostAddress& address, quint16 port) {
    return m_listener->listen(address, port);
}

void WsGate::close() {
    m_listener->close();
    // Connections still in their upgrade end with the listener; the upgraded ones are the
    // caller's.
    const QList<QTcpSocket*> pending = m_pending.keys();
    m_pending.clear();
    m_pendingPerAddress.clear();
    for (QTcpSocket* s : pending) {
        s->disconnect(this);
        s->abort();
    }
    for (QWebSocket* ws : m_ready) ws->deleteLater();
    m_ready.clear();
}

QString WsGate::errorString() const {
    return m_listener->errorString();
}

quint16 WsGate::serverPort() const {
    return m_listener->serverPort();
}

qintptr WsGate::nativeDescriptor() const {
    return m_listener->socketDescriptor();
}

void WsGate::pauseAccepting() {
    m_listener->pauseAccepting();
}

void WsGate::resumeAccepting() {
    m_listener->resumeAccepting();
}

QWebSocket* WsGate::nextPendingConnection() {
    return m_ready.isEmpty() ? nullptr : m_ready.takeFirst();
}

bool WsGate::OriginAllowed(const QString& origin, quint16 port) {
    if (origin.isEmpty()) return true;
    const QUrl url(origin, QUrl::StrictMode);
    if (!url.isValid() || url.port() != int(port)) return false;
    const QString host = url.host();
    return host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
}

void WsGate::Admit(QTcpSocket* socket) {
    const QString address = AddressText(socket->peerAddress());
    QString why;
    if (m_pending.size() >= m_limits.maxPending)
        why = QStringLiteral("%1 connections are in their upgrade").arg(m_pending.size());
    else if (m_admit)
        why = m_admit(address, m_pendingPerAddress.value(address));
    else if (m_pendingPerAddress.value(address) >= m_limits.maxPendingPerAddress)
        why = QStringLiteral("%1 connections of this address are in their upgrade")
                  .arg(m_pendingPerAddress.value(address));
    if (!why.isEmpty()) {
        emit refused(address, why);
        socket->abort();
        delete socket;
        return;
    }
    m_pending.insert(socket, Pending{address, socket->peerPort()});
    ++m_pendingPerAddress[address];
    connect(socket, &QObject::destroyed, this, [this, socket]() { Forget(socket); });
    // One deadline from accept for the TLS handshake and the upgrade together.
    // (The socket may outlive the gate, once upgraded: the gate is looked for first.)
    QPointer<WsGate> gate(this);
    QTimer::singleShot(m_limits.handshakeTimeoutMs, socket, [gate, socket, address]() {
        if (!gate || !gate->m_pending.contains(socket)) return;
        emit gate->refused(address,
                           QStringLiteral("upgrade not done within %1 ms").arg(gate->m_limits.handshakeTimeoutMs));
        socket->abort();
    });
    if (!m_tls) {
        HandOver(socket);
        return;
    }
    auto* tls = static_cast<TapSslSocket*>(socket);
    // Until it is handed over the socket is the gate's: one that ends is deleted here.
    const QMetaObject::Connection ended = connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    connect(tls, &QSslSocket::encrypted, this, [this, socket, ended]() {
        disconnect(ended);
        HandOver(socket);
    });
    tls->setSslConfiguration(m_ssl);
    tls->startServerEncryption();
}

void WsGate::HandOver(QTcpSocket* socket) {
    m_ws->handleConnection(socket);
    // What came with the TLS handshake's last flight has already been read: the upgrade is
    // looked at now rather than with the next bytes.
    if (socket->bytesAvailable() > 0) QMetaObject::invokeMethod(socket, "readyRead", Qt::QueuedConnection);
}

void WsGate::Forget(QTcpSocket* socket) {
    const auto it = m_pending.find(socket);
    if (it == m_pending.end()) return;
    const QString address = it->address;
    m_pending.erase(it);
    if (--m_pendingPerAddress[address] <= 0) m_pendingPerAddress.remove(address);
}

void WsGate::OnUpgraded() {
    while (QWebSocket* ws = m_ws->nextPendingConnection()) {
        // The upgraded connection's socket: the pending one of the same peer address and port.
        QTcpSocket* socket = nullptr;
        for (auto it = m_pending.begin(); it != m_pending.end(); ++it)
            if (it->port == ws->peerPort() && AddressText(ws->peerAddress()) == it->address) {
                socket = it.key();
                break;
            }
        const QString address = AddressText(ws->peerAddress());
        Tap* tap = socket ? TapOf(socket) : nullptr;
        if (socket) Forget(socket);
        if (!tap) {  // cannot be guarded: not let in
            ws->abort();
            ws->deleteLater();
            continue;
        }
        Guard(ws, socket, tap, address);
        m_ready << ws;
    }
    if (!m_ready.isEmpty()) emit newConnection();
}

void WsGate::CloseFor(QWebSocket* ws, const QString& address, const QString& why, int closeCode) {
    emit refused(address, QStringLiteral("closed: ") + why);
    // Later, never from inside Qt's reading or writing of this connection.
    QPointer<QWebSocket> alive(ws);
    QMetaObject::invokeMethod(
        this,
        [alive, closeCode, why]() {
            if (!alive) return;
            if (closeCode == 0) {
                alive->abort();
                return;
            }
            // Told why, with a close frame; ended anyway if it does not go.
            alive->close(QWebSocketProtocol::CloseCode(closeCode), why);
            QTimer::singleShot(kCloseGraceMs, alive, [alive]() {
                if (alive && alive->state() != QAbstractSocket::UnconnectedState) alive->abort();
            });
        },
        Qt::QueuedConnection);
}

void WsGate::Guard(QWebSocket* ws, QTcpSocket* socket, Tap* tap, const QString& address) {
    ws->setMaxAllowedIncomingMessageSize(m_limits.maxMessageBytes);
    ws->setMaxAllowedIncomingFrameSize(m_limits.maxMessageBytes);
    tap->framing = true;
    tap->maxUnsent = m_limits.maxUnsentBytes;
    tap->maxControlPerSecond = m_limits.maxControlPerSecond;
    QPointer<WsGate> gate(this);
    tap->violated = [gate, ws, address](const QString& why, int closeCode) {
        if (gate) gate->CloseFor(ws, address, why, closeCode);
    };
    // The peer's frames are looked at as they come (and those already come, now), before the
    // WebSocket takes them, which it does later (queued on the same signal).
    tap->StartReading(socket);
    connect(socket, &QIODevice::readyRead, this, [socket]() { socket->bytesAvailable(); });
    // Every fragment of a message is charged, so that endless empty fragments end too.
    struct Message {
        quint64 charged = 0;
        QElapsedTimer started;
        bool tripped = false;
    };
    auto message = std::make_shared<Message>();
    auto onFragment = [this, ws, address, message](int bytes, bool last) {
        if (message->tripped) return;
        if (!message->started.isValid()) message->started.start();
        message->charged += quint64(bytes) + kFragmentCharge;
        QString why;
        if (message->charged > m_limits.maxMessageBytes)
            why = QStringLiteral("a message of more than %1 bytes (each fragment counts %2 more)")
                      .arg(m_limits.maxMessageBytes)
                      .arg(kFragmentCharge);
        else if (message->started.elapsed() > m_limits.maxMessageMs)
            why = QStringLiteral("a message not ended within %1 ms").arg(m_limits.maxMessageMs);
        if (!why.isEmpty()) {
            message->tripped = true;
            CloseFor(ws, address, why);
            return;
        }
        if (last) {
            message->charged = 0;
            message->started.invalidate();
        }
    };
    connect(ws, &QWebSocket::textFrameReceived, this,
            [onFragment](const QString& frame, bool last) { onFragment(frame.size(), last); });
    connect(ws, &QWebSocket::binaryFrameReceived, this,
            [onFragment](const QByteArray& frame, bool last) { onFragment(frame.size(), last); });
}

}  // namespace lumows

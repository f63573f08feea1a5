// The guarded WebSocket listener of the event and management engines. In front of Qt's
// WebSocket server it accepts the TCP connections itself, so that:
// - a connection counts against its address from accept (not only once its upgrade is done),
//   and the (TLS and) upgrade has a deadline of its own;
// - an upgrade that carries the Origin of a foreign web page is refused (devices and our
//   consoles send none);
// - a peer that does not read what the engine sends (the answers to its pings pile up) is
//   closed once the unsent bytes pass a bound, and so is one that pings faster than a rate;
// - a message of endless (empty) fragments is closed: every fragment is charged against the
//   message size limit, and a message has a time limit from its first fragment to its last;
// - a peer that sends a frame without a mask (every client masks) is closed with a protocol
//   error (1002) before the frame is handed on.
// Lives on one thread (the engine's); every member is touched only there.
#pragma once

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <functional>

class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace lumows {

struct GateLimits {
    // Connections of one address still in their (TLS and) upgrade; more are closed at accept
    // (unless an admission check is set, which then decides).
    int maxPendingPerAddress = 8;
    // All connections still in their upgrade; more are closed at accept.
    int maxPending = 256;
    // A connection not upgraded this long after accept is closed.
    int handshakeTimeoutMs = 5000;
    // Bytes queued for a peer that it has not taken yet; past this it is closed.
    qint64 maxUnsentBytes = 1024 * 1024;
    // Control frames (pings) a peer may send in one second; more close it.
    int maxControlPerSecond = 64;
    // One message: its bytes, each fragment charged kFragmentCharge more, and the time from its
    // first fragment to its last.
    quint64 maxMessageBytes = 1024 * 1024;
    int maxMessageMs = 10000;
};

// What one fragment costs against the message size limit besides its payload.
const quint64 kFragmentCharge = 64;

class GateListener;
struct Tap;

class WsGate : public QObject {
    Q_OBJECT
public:
    WsGate(const QString& serverName, const GateLimits& limits, QObject* parent = nullptr);
    ~WsGate() override;

    // Decides at accept whether a connection of an address may begin its upgrade, given the
    // connections of that address already in their upgrade: empty to let it in, or why not.
    // The engine adds those it holds itself, so a connection counts against its address from
    // accept on.
    using Admission = std::function<QString(const QString& address, int pendingOfAddress)>;
    void setAdmission(Admission admit) { m_admit = std::move(admit); }
    // TLS on every connection; set before listen.
    void setSslConfiguration(const QSslConfiguration& ssl);
    bool listen(const QHostAddress& address, quint16 port);
    void close();
    QString errorString() const;
    quint16 serverPort() const;
    qintptr nativeDescriptor() const;
    void pauseAccepting();
    void resumeAccepting();

    // The next upgraded connection (nullptr when none); the caller owns it.
    QWebSocket* nextPendingConnection();
    // Connections still in their upgrade (all, or of one address).
    int pendingHandshakes() const { return m_pending.size(); }
    int pendingHandshakes(const QString& address) const { return m_pendingPerAddress.value(address); }

    // Whether an upgrade's Origin header lets it in: absent (devices, consoles and programs send
    // none), or a page of this very port on this machine (no foreign page can claim that).
    static bool OriginAllowed(const QString& origin, quint16 port);

signals:
    // Upgraded connections wait for nextPendingConnection.
    void newConnection();
    void acceptError(const QString& why);
    // The gate refused or closed a connection of an address (as AddressText gives it), and why.
    void refused(const QString& address, const QString& why);

private:
    friend class GateListener;
    struct Pending {
        QString address;
        quint16 port = 0;
    };
    void Admit(QTcpSocket* socket);
    void HandOver(QTcpSocket* socket);
    void Forget(QTcpSocket* socket);
    void OnUpgraded();
    void Guard(QWebSocket* ws, QTcpSocket* socket, Tap* tap, const QString& address);
    // Closes later: with a close frame of `closeCode`, or (0) by ending the connection.
    void CloseFor(QWebSocket* ws, const QString& address, const QString& why, int closeCode = 0);

    GateLimits m_limits;
    GateListener* m_listener;
    QWebSocketServer* m_ws;
    bool m_tls = false;
    Admission m_admit;
    QSslConfiguration m_ssl;
    QHash<QTcpSocket*, Pending> m_pending;     // accepted, not yet upgraded
    QHash<QString, int> m_pendingPerAddress;  // of m_pending
    QList<QWebSocket*> m_ready;                // upgraded, not yet taken
};

// An address as people write it: an IPv4 peer of a dual-stack socket without its IPv6 prefix.
QString AddressText(const QHostAddress& address);

}  // namespace lumows

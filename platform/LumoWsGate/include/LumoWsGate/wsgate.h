// The guarded WebSocket listener of the event and management engines. In front of Qt's
// WebSocket server it accepts the TCP connections itself, so that:
// - a connection counts against its peer from accept (not only once its upgrade is done), and
//   the (TLS and) upgrade has a deadline of its own; peers count at two levels (LumoPeerKey:
//   an address, all of loopback one; LumoPeerNetwork: an IPv6 /64, which holds a LAN);
// - while all places for upgrades are taken, a newcomer closes the oldest upgrade of the peer
//   that holds the most of them (a newcomer of that very peer is refused), and one of this
//   machine always finds a place; a /64 counts here as one peer, and holds at most its share;
// - an upgrade that carries the Origin of a foreign web page is refused (devices and our
//   consoles send none);
// - a peer that does not read what the engine sends is closed once the unsent bytes pass a
//   bound, and when all peers' unsent bytes together pass a bound, the one holding the most is
//   closed (those of this machine and those logged in go last);
// - every control frame a peer sends (pings and pongs) counts against a rate; past it, closed;
// - a message of endless (empty) fragments is closed: every fragment is charged against the
//   message size limit, and a message has a time limit from its first fragment to its last;
// - a peer that sends a frame without a mask (every client masks) is closed with a protocol
//   error (1002) before the frame is handed on;
// - connections take turns: one turn hands on a bounded number of a connection's frames, and a
//   connection whose frames (and the engine's work on them) took more than its share of a
//   second waits for the next second (told through `slowed`); what waits stays in the kernel.
//
// Options added since the first version (all in GateLimits, with defaults that need no change):
//   maxUnsentTotal, socketSendBuffer, maxFramesPerTurn, maxBusyMsPerSecond, acceptRetryMs,
//   maxUnprovedBusyMsPerSecond;
//   maxPendingPerAddress and the admission now count per peer key; maxPendingPerNetwork bounds
//   the upgrades of a /64 together. New calls: setLocalPeer (what
//   counts as this machine; loopback unless set), markLoggedIn (a connection that has proved
//   itself: an engine calls it once a peer has logged in, else that peer keeps being treated as
//   one yet to prove itself), PeerKey, PeerNetwork, pendingHandshakesOfNetwork, unsentTotal,
//   acceptFailures; new
//   signal: slowed. Connections of peers not proven (neither of this machine nor logged in) are
//   bounded in all below the descriptors the process may open (maxUnproved), and when all
//   those places are taken they are shared fairly by the login policy's groups; a peer's
//   connections share one share of the thread's time, charged in its CPU time (a TLS
//   handshake's included), and wait in line a peer at a time. Accepting hands over at
//   most 64 connections a pass of the event loop, from a listen queue of 1024; those refused on
//   their peer's counts alone are closed as they are accepted (up to 1024 a pass).
// Lives on one thread (the engine's); every member is touched only there.
#pragma once

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QTimer>
#include <QString>
#include <functional>
#include <memory>

#include "LumoWsGate/deadlines.h"

class QSslSocket;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace lumows {

// Milliseconds of one steady clock (from its first use), shared by the gate and its engines.
qint64 SteadyMs();

struct GateLimits {
    // Connections of one peer key still in their (TLS and) upgrade; more are closed at accept
    // (unless an admission check is set, which then decides).
    int maxPendingPerAddress = 8;
    // Connections of one IPv6 /64 (LumoPeerNetwork) still in their upgrade, its addresses
    // together: a LAN's share of the places, room for a LAN's devices starting at once (more are
    // refused at accept, whatever the admission check says).
    int maxPendingPerNetwork = 128;
    // All connections still in their upgrade. A newcomer past it closes the oldest upgrade of
    // the key that holds the most, unless it is of that key itself (then it is refused); one of
    // this machine always gets in.
    int maxPending = 256;
    // Connections of peers neither of this machine nor logged in, open or in their upgrade, in
    // all. Past it they are shared by the login policy's groups (LumoFairPlaces): a newcomer of a
    // group holding fewer than the group holding the most takes the place of that group's
    // oldest, which is closed; other newcomers are refused at accept. 0: UnprovedCap of the
    // descriptors the process may open (its soft limit, raised to the hard one at listen).
    int maxUnproved = 0;
    // A connection not upgraded this long after accept is closed. One of this machine may take
    // longer, for a busy machine is slow with its own consoles too: it only holds the few places
    // this machine has among the upgrades.
    int handshakeTimeoutMs = 5000;
    int localHandshakeTimeoutMs = 20000;
    // Bytes queued for a peer that it has not taken yet; past this it is closed.
    qint64 maxUnsentBytes = 1024 * 1024;
    // Bytes queued for all peers together; past this the connection holding the most is closed
    // (one neither of this machine nor logged in, while such a one holds any). A connection
    // without TLS counts its queued bytes in the whole write chunks of Qt's socket (32 KiB) they
    // take, which is the memory they hold; its emptied buffers are given back.
    qint64 maxUnsentTotal = qint64(32) * 1024 * 1024;
    // The kernel's send buffer of each connection (0: the kernel's own, which grows to several
    // MB for a peer that does not read, out of the bounds above). An engine that sends little
    // sets it small, so that what a peer does not take waits where it is counted.
    int socketSendBuffer = 0;
    // Control frames (pings and pongs) a peer may send in one second; more close it.
    int maxControlPerSecond = 64;
    // Frames of one connection handed on in one turn (and none more once the turn has taken
    // 10 ms); then the others have theirs (0: no bound).
    // A connection neither of this machine nor logged in has a quarter of them, and its next
    // turns wait in line with those of its kind: each pass of the event loop lets in as many of
    // them as take about 10 ms.
    int maxFramesPerTurn = 16;
    // The thread's CPU time one peer's connections (their frames with the engine's work on
    // them, and their TLS handshakes) may take in a second; past it, their frames wait for the
    // next second, and its new TLS handshakes too (0: no bound). A peer yet to prove itself has
    // one share for all its connections; a connection of this machine, or logged in, its own.
    int maxBusyMsPerSecond = 500;
    // The thread's CPU time all peers yet to prove themselves may take in a second, together;
    // their groups share it (the login policy's: /48 or /24, then /64 or link, then address),
    // each group's part divided among its groups that take some (the sites' among them and one
    // more), so that another site always finds its share (see PeerShare); a group's used-up
    // share holds its new TLS handshakes, and each peer's frames wait on its own part. 0: no such
    // bound (each peer its own share alone).
    int maxUnprovedBusyMsPerSecond = 500;
    // One message: its bytes, each fragment charged kFragmentCharge more, and the time from its
    // first fragment to its last.
    quint64 maxMessageBytes = 1024 * 1024;
    int maxMessageMs = 10000;
    // After an accept fails (no file descriptor left, say) the listener rests this long before it
    // tries again: a retry that fails costs one call, five a second are nothing to the thread,
    // and a connection waiting in the listen queue meanwhile is taken at most this much later
    // once a descriptor is free, sooner than a client's first retransmission of its connect
    // (a second).
    int acceptRetryMs = 200;
};

// What one fragment costs against the message size limit besides its payload.
const quint64 kFragmentCharge = 64;

class GateListener;
struct Tap;
struct UnsentLedger;
struct PassBudget;
struct PeerShare;
struct PlaceBook;

class WsGate : public QObject {
    Q_OBJECT
public:
    WsGate(const QString& serverName, const GateLimits& limits, QObject* parent = nullptr);
    ~WsGate() override;

    // Decides at accept whether a connection of an address (as AddressText gives it) may begin
    // its upgrade, given the connections of its peer key (PeerKey) already in their upgrade:
    // empty to let it in, or why not. The engine adds those it holds itself, so a connection
    // counts against its peer from accept on.
    using Admission = std::function<QString(const QString& address, int pendingOfAddress)>;
    void setAdmission(Admission admit) { m_admit = std::move(admit); }
    // What counts as this machine (given the IPv4 form of a dual-stack peer); loopback unless
    // set. Its connections always find a place among the upgrades and are closed last for the
    // unsent total.
    void setLocalPeer(std::function<bool(const QHostAddress&)> isLocal) { m_isLocal = std::move(isLocal); }
    // The connection (one of this gate's) has logged in: it is closed last for the unsent total.
    void markLoggedIn(QWebSocket* ws);
    // Whether the engine trusts a peer's address already (it logged in with a password lately):
    // its connections get a share of the thread's time of their own from admission, as logged-in
    // ones do, so that what others of its groups take does not hold its TLS handshake.
    void setTrustedPeer(std::function<bool(const QString& address)> trusted) { m_trusted = std::move(trusted); }
    // TLS on every connection; set before listen.
    void setSslConfiguration(const QSslConfiguration& ssl);
    bool listen(const QHostAddress& address, quint16 port);
    void close();
    QString errorString() const;
    quint16 serverPort() const;
    qintptr nativeDescriptor() const;
    // The owner's pause holds until it resumes; a rest of the listener after a failed accept
    // (acceptError) is the gate's own and ends by itself, but never ends the owner's pause.
    void pauseAccepting();
    void resumeAccepting();

    // The next upgraded connection (nullptr when none); the caller owns it.
    QWebSocket* nextPendingConnection();
    // The socket under a connection a gate upgraded (nullptr for another, or once it is gone).
    static QTcpSocket* socketOf(const QWebSocket* ws);
    // Connections still in their upgrade (all, of the peer key of one address, or of its /64).
    int pendingHandshakes() const { return m_pending.size(); }
    int pendingHandshakes(const QString& address) const { return m_pendingPerKey.value(PeerKey(address)); }
    int pendingHandshakesOfNetwork(const QString& address) const;
    // Connections taken from the kernel so far, refused at once or not.
    quint64 acceptedTotal() const { return m_acceptedTotal; }
    // Accepts that failed so far (each rest of the listener begins with one).
    quint64 acceptFailures() const;
    // Bytes queued for peers that they have not taken yet, all connections together (counted as
    // maxUnsentTotal counts them).
    qint64 unsentTotal() const;

    // The bound of the connections of peers not proven, in all, when GateLimits::maxUnproved is
    // 0, with `descriptors` the process may open: three quarters of them, so that the rest stay
    // for this machine, logged-in peers and the engine's own files, and never more than about
    // half a GiB of memory holds (48 Ki connections plain, 6 Ki with TLS).
    static int UnprovedCap(long descriptors, bool tls);

    // The key every per-address bound counts by (LumoPeerKey): the address, all of loopback one.
    static QString PeerKey(const QString& address);
    // The network a LAN's bounds count by (LumoPeerNetwork): an IPv6 address's /64, else empty.
    static QString PeerNetwork(const QString& address);

    // Whether an upgrade's Origin header lets it in: absent (devices, consoles and programs send
    // none), or a page of this very port on this machine (no foreign page can claim that).
    static bool OriginAllowed(const QString& origin, quint16 port);

signals:
    // Upgraded connections wait for nextPendingConnection.
    void newConnection();
    // An accept failed (why: "no file descriptor left", or the system's words): the listener
    // rests and tries again every GateLimits::acceptRetryMs by itself. Told once until the
    // connections that waited have all been taken.
    void acceptError(const QString& why);
    // The gate refused or closed a connection of an address (as AddressText gives it), and why.
    // A peer's own text in `why` (an Origin) is escaped for a log line.
    void refused(const QString& address, const QString& why);
    // A connection used up its share of the thread's time: its frames wait, and why (once a
    // second at most per connection).
    void slowed(const QString& address, const QString& why);

private:
    friend class GateListener;
    struct Pending {
        QString address;
        QString key;
        QString network;  // empty: none (IPv4, loopback, link-local)
        quint16 port = 0;
        quint64 order = 0;  // accept order: the oldest goes first
        bool local = false;  // of this machine
        qint64 acceptedMs = 0;  // when it was accepted (the gate's steady clock)
        // The gate's look at the upgrade's request (JudgeRequest), on the socket's readyRead
        // until the request's header is whole.
        QMetaObject::Connection requestWatch;
    };
    void Admit(QTcpSocket* socket);
    int UpgradeDeadlineMs(const Pending& p) const;  // how long after accept it may take
    // All places for upgrades are taken: closes the oldest upgrade of the peer holding the most
    // (a /64 counts as one) and says true, or says false with why the newcomer is refused.
    bool MakeRoom(const QString& key, const QString& network, bool local, QString* why);
    // What a pending upgrade counts as for MakeRoom: its /64, else its key.
    int HeldBy(const QString& key, const QString& network) const;
    // The most upgrades one peer (a /64 as one) holds.
    int MostHeld() const;
    // Closes the upgrades not done within their time.
    void SweepUpgrades();
    // The share of the thread's time of a peer key, which all its connections draw on.
    // (A peer yet to prove itself: with its groups' shares above it.)
    std::shared_ptr<PeerShare> ShareOf(const QString& address, const QString& key);
    // Begins a connection's TLS handshake once its peer's share (and its groups') allow.
    static void StartHandshake(QSslSocket* tls, Tap* tap, bool local);
    bool IsLocal(const QHostAddress& address) const;
    // Why a connection of a peer may not begin its upgrade (empty: it may), from the counts
    // alone; `placesToo`: also when all places are taken and its peer holds the most of them.
    QString Refusal(const QString& address, const QString& key, const QString& network, bool local,
                    bool placesToo) const;
    // Checks a connection as it is accepted (its descriptor): true when it is refused (said
    // through `refused`) and is to be closed at once.
    bool RefusedAtAccept(qintptr fd);
    // Connections of peers neither of this machine nor logged in: in their upgrade, or upgraded.
    int Unproved() const;
    void HandOver(QTcpSocket* socket);
    // The upgrade's request of this connection as it came, before Qt's reader takes it: once
    // its header is whole, its Origin is judged byte for byte, and a foreign one refused here.
    void JudgeRequest(QTcpSocket* socket);
    // Whether an Origin (as sent, or as Qt's reader decoded it) lets an upgrade in; a refusal
    // is told through `refused` with the bytes given, escaped, and the connection's address.
    bool OriginLetsIn(const QByteArray& origin, const QString& address);
    // Qt's reader asks about the Origin it decoded of the request it reads, without saying
    // whose: answered from that value alone.
    bool CheckOrigin(const QString& decoded);
    // A connection is no longer in its upgrade: closed (its place given up), upgraded (it keeps
    // its place), or gone (its place went with it).
    enum class ForgetHow { Closed, Upgraded, Gone };
    void Forget(QTcpSocket* socket, ForgetHow how = ForgetHow::Closed);
    // The place (the accept order of a connection of a peer yet to prove itself) that a newcomer
    // of this address may take when all are taken, by the login policy's groups: the oldest of
    // the group holding the most, when the newcomer's holds fewer (0: none).
    quint64 PlaceToGive(const QString& address) const;
    // Closes the connection holding that place (counted out at once); false when there is none.
    bool GivePlace(const QString& newcomer);
    void OnUpgraded();
    // The limits of a connection, from its admission on (its share's among them).
    void Limit(Tap* tap, const QString& address);
    void Guard(QWebSocket* ws, QTcpSocket* socket, Tap* tap, const QString& address);
    // Closes later: with a close frame of `closeCode`, or (0) by ending the connection.
    void CloseFor(QWebSocket* ws, const QString& address, const QString& why, int closeCode = 0);

    GateLimits m_limits;
    GateListener* m_listener;
    QWebSocketServer* m_ws;
    bool m_tls = false;
    Admission m_admit;
    QSslConfiguration m_ssl;
    std::function<bool(const QHostAddress&)> m_isLocal;
    std::function<bool(const QString&)> m_trusted;
    QHash<QTcpSocket*, Pending> m_pending;  // accepted, not yet upgraded
    QHash<QString, int> m_pendingPerKey;    // of m_pending, by peer key
    QHash<QString, int> m_pendingPerNetwork;  // of m_pending, by /64
    QHash<QString, int> m_pendingPerHolder;   // of m_pending, by /64, else by key (MakeRoom's peers)
    QTimer* m_sweep = nullptr;                 // closes upgrades past their deadline
    // The gate's thread: cuts off connections told to close that do not end; made at first use.
    std::unique_ptr<Deadlines<QPointer<QWebSocket>>> m_closeGrace;
    int m_pendingUnproved = 0;              // of m_pending, those not of this machine
    quint64 m_accepted = 0;                 // accepts so far (Pending::order)
    quint64 m_acceptedTotal = 0;            // connections taken from the kernel so far
    QList<QWebSocket*> m_ready;             // upgraded, not yet taken
    std::shared_ptr<UnsentLedger> m_ledger;  // the unsent bytes of the guarded connections
    std::shared_ptr<PassBudget> m_pass;      // the time unproved peers' turns took this pass
    // The shares of peers (by key) and of their groups ("level|key"), kept a while after use.
    QHash<QString, std::shared_ptr<PeerShare>> m_shares;
    int m_sharesSwept = 0;                   // entries left at the last sweep
    int m_maxUnproved = 0;                   // GateLimits::maxUnproved, or set from the descriptors
    std::shared_ptr<PlaceBook> m_places;     // the places of Unproved()'s connections, by group
    std::shared_ptr<PeerShare> m_rootShare;  // the share all peers yet to prove themselves draw on
};

// An address as people write it: an IPv4 peer of a dual-stack socket without its IPv6 prefix.
QString AddressText(const QHostAddress& address);

}  // namespace lumows

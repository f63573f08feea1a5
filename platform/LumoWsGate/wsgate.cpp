#include "LumoWsGate/wsgate.h"

#include <QCoreApplication>
#include <QAbstractEventDispatcher>
#include <QElapsedTimer>
#include <QEvent>
#include <QPointer>
#include <QSocketNotifier>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>
#include <algorithm>
#include <deque>
#include <functional>
#include <iterator>
#include <sys/socket.h>
#include <cerrno>
#include <cstring>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "LumoBase/descriptors.h"
#include "LumoBase/fairplaces.h"
#include "LumoBase/loginpolicy.h"
#include "LumoBase/threadcpu.h"
#include "LumoBase/peerkey.h"
#include "LumoBase/lumoprint.h"

namespace lumows {

// How long a connection closed with a close frame may take to end before it is cut.
const int kCloseGraceMs = 2000;
// Connections the kernel holds for the listener before it accepts them (at most somaxconn).
const int kListenBacklog = 1024;
// A connection's next turn (posted to its socket).
const QEvent::Type kWakeEvent = QEvent::Type(QEvent::User + 0x4c57);

// The unsent bytes of all guarded connections of a gate, and who holds them. Shared by the gate
// and its connections' taps (a connection may outlive its gate); one thread.
struct UnsentLedger {
    qint64 maxTotal = 0;
    qint64 total = 0;
    std::vector<Tap*> taps;  // every guarded connection still open and not closing
    int unproved = 0;        // of taps, those neither of this machine nor logged in
};

// The places of connections of peers yet to prove themselves (neither of this machine nor logged
// in, in their upgrade or upgraded), by the login policy's groups, and whose each is. Shared by
// the gate and its connections' taps (a connection may outlive its gate); one thread.
struct PlaceBook {
    LumoFairPlaces places;  // named by the connection's accept order
    struct Holder {
        Tap* tap;
        QTcpSocket* socket;  // the tap's own (a tap lives as long as its socket)
    };
    std::unordered_map<uint64_t, Holder> holders;
};

// The steady clock of wsgate.h: one for every thread, from its first use.
qint64 SteadyMs() {
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

// A turn costs the engine its thread's CPU time (LumoThreadCpuNs): a wait for the disk, or for
// the machine's other work, is not the peer's doing and holds nobody else up.
// One peer's (peer key's) share of the thread's time in a second, which all its connections draw
// on: a peer does not get more of the engine by opening more connections. Also its place in the
// line of turns: its waiting connections take their turns one after another, and the line
// moves a peer at a time. Shared by the gate and its connections' taps; one thread.
//   A peer yet to prove itself (of another machine, not logged in) draws on the shares of its
// groups too, the login policy's: its /64 (or link), its /48 (or /24), and all such peers. All
// of them together have GateLimits::maxUnprovedBusyMsPerSecond; a group's share is its parent's
// divided among the parent's groups that took some of it lately (a /48's or /24's among them and
// one more: room for a site that comes next), so that ever more addresses, /64s or /48s of one
// group add no time, and another site always finds its share free. A peer's own share is the least of its own bound
// and its part of its /64's. When it is used up, its connections' frames wait; when any of them
// is, its new TLS handshakes wait (a group's hold on frames would hold a member that took only
// its part, behind the others' turns, second after second).
struct PeerShare {
    qint64 windowStart = -1;  // ms of SteadyMs
    qint64 busyNs = 0;        // the CPU time its turns took in that second
    qint64 heldUntil = -1;    // share used up: no frame of its connections until then (SteadyMs)
    std::deque<QPointer<QTcpSocket>> waiting;  // its connections waiting in line for a turn
    // Its group's share (none: a share of its own alone), and what that group is.
    std::shared_ptr<PeerShare> parent;
    QString group;            // for the line that says it is held: "network 2001:db8::/64", ...
    qint64 budgetNs = 0;      // all peers yet to prove themselves (the root): their share
    qint64 parentWindow = -1;  // the parent's window it was last counted in
    int activeNow = 0;        // its groups (children) that took some of its current window
    int activeLast = 0;       // ... and of its last one
    // Until when its connections wait: its own hold, or a group's.
    qint64 HeldUntil() const {
        qint64 until = heldUntil;
        for (const PeerShare* p = parent.get(); p; p = p->parent.get()) until = std::max(until, p->heldUntil);
        return until;
    }
};

// Nanoseconds as ms for a log line: whole, or to a tenth when less than whole.
QString MsText(qint64 ns) {
    return ns % 1000000 == 0 ? QString::number(ns / 1000000) : QString::number(ns / 1000000.0, 'f', 1);
}

// The turns of peers yet to prove themselves (neither of this machine nor logged in). Such a peer
// whose frames wait for another turn waits in line here, and each pass of the event loop (from
// one wait for events to the next) lets in about as many of the line as take
// kUnprovedPerPassNs of the thread's time: a pass, and with it the answer to every other peer
// (whose writes leave at the next pass), stays short however many such peers there are, and
// they take their turns in the order they came, a peer at a time (its connections one after
// another in its own place). Shared by the gate and its connections' taps
// (a connection may outlive its gate); one thread.
struct PassBudget {
    qint64 unprovedNs = 0;    // their turns' time in this pass
    QElapsedTimer since;      // since the pass began (a pass is also over after kPassMaxMs)
    double turnNs = 50000;    // the time one of their turns takes, as lately seen
    std::deque<std::shared_ptr<PeerShare>> line;  // peers waiting for a turn, first come first
    QPointer<QTimer> mover;   // the gate's: moves the line while no pass ends
};
const qint64 kUnprovedPerPassNs = 10 * 1000 * 1000;
// A turn hands on no further frame once it has taken this long (a frame begun goes whole).
const qint64 kTurnNs = 10 * 1000 * 1000;
const qint64 kPassMaxMs = 100;
// What a TLS handshake is charged as it begins (its real work is charged as it is done): about
// what one takes here, with an EC key, on a slow machine.
const qint64 kHandshakeChargeNs = 1000 * 1000;

// Watches one connection both ways, which Qt's WebSocket does not let one do:
// - going out, once the upgrade is done it compares the bytes not yet sent with the bound of
//   the connection and, through the ledger, with the bound of all connections together;
// - coming in, it reads the headers of the peer's frames as they arrive, before Qt's WebSocket
//   takes them: a client must mask every frame, and one that does not is a protocol error;
//   every control frame (ping or pong) counts against the rate;
// - it tells the reader no more than the bytes of the frames this turn may hand on: a turn
//   (one delivery of the WebSocket's queued read, see TurnWatch) takes at most
//   maxFramesPerTurn frames, and none while the connection has used up its share of the second.
//   A frame already begun is always handed on whole. What is held back waits in the socket,
//   whose read buffer is kept small (but for one large frame that must be there whole), so a
//   peer sending faster than its turns waits in the kernel, not in the engine's memory.
// The incoming bytes are read where they wait in the socket (as decrypted text with TLS): each
// time the socket is asked how many bytes it holds, those beyond the count of the last look are
// new (the reader takes from the front, the socket adds at the back, and the reader always
// asks again after it has taken), so each byte is looked at once, however the frames are cut;
// fewer than at the last look means the reader took them.
// It never acts from inside a read or a write: it tells `violated`, which closes later.
struct Tap {
    bool framing = false;  // the upgrade's answer has been written; frames follow
    bool tripped = false;  // violated once; nothing more is told
    qint64 windowStart = -1;
    int controlInWindow = 0;
    qint64 maxUnsent = 0;
    int maxControlPerSecond = 0;
    int maxFramesPerTurn = 0;   // of a connection of this machine or logged in; a quarter for others
    qint64 maxBusyNs = 0;
    qint64 maxFrameBytes = 0;
    QElapsedTimer clock;
    // The close code to send with the close (0: the connection is ended without one).
    std::function<void(const QString&, int closeCode)> violated;
    std::function<void(const QString&)> slowed;

    // Going out: the bytes counted in the ledger (the last unsent count, rounded up to whole
    // chunks of the write buffer when `chunk` is set: the memory they hold).
    std::shared_ptr<UnsentLedger> ledger;
    qint64 counted = 0;
    qint64 chunk = 0;
    qint64 unsentBytes = 0;  // the last unsent count itself
    bool preferred = false;  // of this machine, or logged in: closed last for the total

    bool reading = false;  // the upgrade is done: the peer's bytes are frames
    bool looking = false;  // in a look at the incoming bytes (a peek must not look again)
    bool refuseInput = false;  // the peer broke the protocol: nothing more of it is handed on
    qint64 inSeen = 0;     // bytes the socket held at the last look, all of them read here
    QByteArray inHead;     // the header of the incoming frame read so far (up to its mask)
    quint64 inSkip = 0;    // bytes of the current incoming frame (mask and payload) still to pass
    // Positions in the stream of the peer's frames since the upgrade.
    qint64 arrived = 0;         // bytes come
    qint64 consumed = 0;        // bytes the reader took
    qint64 boundary = 0;        // the end of the last frame the reader took whole
    std::deque<qint64> ends;    // the ends of the frames come (their header read), not yet taken
    qint64 lastFrameBytes = 0;  // the size of the last of them
    qint64 readBuffer = -1;     // the socket's read buffer size as last set
    bool bufferFull = false;    // the read buffer was seen full: the socket stopped reading
    // Turns.
    std::shared_ptr<PassBudget> pass;
    bool deferred = false;      // this turn hands on nothing: its pass has spent its budget
    bool inTurn = false;
    QElapsedTimer turnClock;    // since the turn began
    int turnFrames = 0;         // frames taken in this turn
    std::shared_ptr<PeerShare> share = std::make_shared<PeerShare>();  // its peer's (the gate's)
    bool wakeQueued = false;
    // Its TLS handshake was charged in advance (kHandshakeChargeNs), to be given back when done.
    bool handshakeCharged = false;
    // Its place among those of peers yet to prove themselves (0: none holds it).
    std::shared_ptr<PlaceBook> book;
    uint64_t placeId = 0;

    Tap() { clock.start(); }
    ~Tap() {
        Leave();
        Unplace();
    }
    // Its place is free (it proved itself, or is closing or gone).
    void Unplace() {
        if (book && placeId) {
            book->places.Remove(placeId);
            book->holders.erase(placeId);
        }
        book.reset();
        placeId = 0;
    }

    void Trip(const QString& why, int closeCode = 0) {
        if (tripped) return;
        tripped = true;
        Leave();  // closing: its bytes go with it
        if (violated) violated(why, closeCode);
    }
    // Out of the ledger (closing or gone).
    void Leave() {
        if (!ledger) return;
        ledger->total -= counted;
        counted = 0;
        unsentBytes = 0;
        if (!preferred) --ledger->unproved;
        Unplace();
        auto& all = ledger->taps;
        all.erase(std::remove(all.begin(), all.end(), this), all.end());
        ledger.reset();
    }
    void OnControlFrame() {
        const qint64 now = clock.elapsed();
        if (windowStart < 0 || now - windowStart >= 1000) {
            windowStart = now;
            controlInWindow = 0;
        }
        if (++controlInWindow > maxControlPerSecond)
            Trip(QStringLiteral("more than %1 control frames a second").arg(maxControlPerSecond));
    }
    // The bytes not yet sent, after a write or once some have left.
    void Unsent(qint64 unsent) {
        // The upgrade's answer is not looked at: the guards hold from the upgrade on.
        if (!framing || tripped) return;
        if (unsent > maxUnsent) {
            Trip(QStringLiteral("more than %1 bytes sent to it are not taken").arg(maxUnsent));
            return;
        }
        if (!ledger) return;
        const qint64 held = chunk > 0 ? (unsent + chunk - 1) / chunk * chunk : unsent;
        ledger->total += held - counted;
        counted = held;
        unsentBytes = unsent;
        while (ledger && ledger->total > ledger->maxTotal) {
            // The one holding the most goes (of those holding as many chunks, the one with the
            // most bytes); of this machine or logged in only when no other holds any.
            Tap* most = nullptr;
            for (Tap* t : ledger->taps)
                if (t->counted > 0 &&
                    (!most || (most->preferred && !t->preferred) ||
                     (most->preferred == t->preferred &&
                      (t->counted > most->counted ||
                       (t->counted == most->counted && t->unsentBytes > most->unsentBytes)))))
                    most = t;
            if (!most) break;
            most->Trip(QStringLiteral("all peers hold more than %1 bytes sent to them and not taken; it held the "
                                      "most (%2)")
                           .arg(most->ledger->maxTotal)
                           .arg(most->counted));
        }
    }
    // The bytes the socket holds now (`available`, of `socket`): what came since the last look
    // is read as frames. Answers what the reader may take: nothing once the peer broke the
    // protocol, and only as far as this turn allows.
    qint64 Incoming(QAbstractSocket* socket, qint64 available) {
        if (!reading || looking) return available;
        if (refuseInput) return 0;
        if (available > inSeen) {
            const qint64 fresh = available - inSeen;
            const qint64 base = arrived;
            arrived += fresh;
            if (inSkip >= quint64(fresh)) {
                // Payload only: passed without a look (a large frame trickling in costs nothing).
                inSkip -= quint64(fresh);
            } else {
                looking = true;
                const QByteArray held = socket->peek(available);
                looking = false;
                const qint64 n = std::min<qint64>(fresh, held.size());
                Received(held.constData() + held.size() - n, n, base + fresh - n);
            }
        } else {
            consumed += inSeen - available;
        }
        inSeen = available;
        if (refuseInput) return 0;
        while (!ends.empty() && ends.front() <= consumed) {
            boundary = ends.front();
            ends.pop_front();
            ++turnFrames;
        }
        SizeReadBuffer(socket);
        qint64 allowed = available;
        // A peer yet to prove itself needs few frames a turn (its login is one).
        const int turnBound = preferred ? maxFramesPerTurn : std::max(1, maxFramesPerTurn / 4);
        const bool turnOver = deferred || (maxFramesPerTurn > 0 && turnFrames >= turnBound) ||
                              (inTurn && turnFrames > 0 && turnClock.nsecsElapsed() > kTurnNs);
        if (turnOver || SteadyMs() < share->heldUntil) {
            if (consumed == boundary)
                allowed = 0;  // between frames: the rest waits for a turn of its own
            else if (!ends.empty())
                allowed = std::min(available, ends.front() - consumed);  // the frame begun goes whole
        }
        if (allowed < available && inTurn) Wake(socket);
        return allowed;
    }
    void Received(const char* data, qint64 len, qint64 at) {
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
            if ((uchar(inHead[0]) & 0x0F) >= 0x8) OnControlFrame();
            inSkip = 4 + payload;  // the mask, then the payload
            // Far beyond what a frame may hold (the reader refuses it): counted as that much.
            const qint64 size = qint64(std::min<quint64>(inSkip, quint64(maxFrameBytes) + 4));
            ends.push_back(at + i + size);
            lastFrameBytes = need + size;
            inHead.clear();
        }
    }
    // The socket reads ahead only a little, but a frame must be there whole before the reader
    // takes it: while a larger one is on its way, the buffer has room for it (the frames before
    // it are taken in their turns).
    void SizeReadBuffer(QAbstractSocket* socket) {
        const qint64 kAhead = 16 * 1024;
        qint64 want = kAhead;
        if (!ends.empty() && ends.back() > arrived) want = std::max(want, lastFrameBytes + kAhead);
        if (want != readBuffer) {
            readBuffer = want;
            bufferFull = false;
            socket->setReadBufferSize(want);  // reading goes on when there is room
        }
        if (inSeen >= readBuffer) {
            bufferFull = true;
        } else if (bufferFull && inSeen <= readBuffer / 2) {
            // The socket reads again by itself only once its buffer is empty, which a frame held
            // for a later turn (or a part of the next one) keeps it from being: once half of it
            // is taken, it is told that there is room (and a TLS socket, that it may decrypt
            // what it holds). Not sooner: each read of the socket brings a turn of its own.
            bufferFull = false;
            socket->setReadBufferSize(readBuffer + 1);
            socket->setReadBufferSize(readBuffer);
            if (qobject_cast<QSslSocket*>(socket))
                QMetaObject::invokeMethod(socket, "_q_flushReadBuffer", Qt::QueuedConnection);
        }
    }
    // A turn (one delivery of the reader) begins and ends; the time between is the connection's.
    void BeginTurn() {
        inTurn = true;
        turnClock.start();
        turnFrames = 0;
        deferred = false;
        if (!pass || preferred) return;
        if (!pass->since.isValid() || pass->since.elapsed() >= kPassMaxMs) {
            pass->since.start();
            pass->unprovedNs = 0;
        }
        // Turns that come by themselves (fresh bytes) count too: past twice the budget even
        // they wait in line.
        deferred = pass->unprovedNs >= 2 * kUnprovedPerPassNs;
    }
    // `ns` of the clock on the wall (what the others waited), `cpuNs` of the thread's work.
    void EndTurn(qint64 ns, qint64 cpuNs) {
        inTurn = false;
        if (pass && !preferred) {
            pass->unprovedNs += ns;
            pass->turnNs = 0.9 * pass->turnNs + 0.1 * double(ns);
        }
        Charge(cpuNs);
    }
    // The thread's work for this connection (its turns, its TLS handshake) is its peer's, and its
    // groups'.
    void Charge(qint64 cpuNs) {
        const qint64 now = SteadyMs();
        // The peer's share, then its groups' up to all peers yet to prove themselves (the root).
        PeerShare* chain[4];
        int n = 0;
        for (PeerShare* p = share.get(); p && n < 4; p = p->parent.get()) chain[n++] = p;
        // No bound for all of them together: the groups count their time, and hold nobody.
        const int held = n > 1 && chain[n - 1]->budgetNs <= 0 ? 1 : n;
        for (int i = 0; i < n; ++i) {
            PeerShare& s = *chain[i];
            if (s.windowStart < 0 || now - s.windowStart >= 1000) {
                s.activeLast = s.windowStart >= 0 && now - s.windowStart < 2000 ? s.activeNow : 0;
                s.activeNow = 0;
                s.windowStart = now;
                s.busyNs = 0;
            }
            s.busyNs = std::max<qint64>(0, s.busyNs + cpuNs);
        }
        for (int i = 0; i + 1 < n; ++i)
            if (chain[i]->parentWindow != chain[i + 1]->windowStart) {
                chain[i]->parentWindow = chain[i + 1]->windowStart;
                ++chain[i + 1]->activeNow;
            }
        if (maxBusyNs <= 0) return;
        // The shares from the root down: each its parent's, divided among the parent's groups that
        // took some of it lately (the root's, among them and one more).
        qint64 budget[4];
        budget[held - 1] = held > 1 ? chain[held - 1]->budgetNs : maxBusyNs;
        for (int i = held - 2; i >= 0; --i) {
            const PeerShare& parent = *chain[i + 1];
            const int among = std::max(1, std::max(parent.activeNow, parent.activeLast)) + (i + 2 == held ? 1 : 0);
            budget[i] = budget[i + 1] / among;
        }
        budget[0] = std::min(budget[0], maxBusyNs);
        // The root itself is never held: its groups' shares leave it room. Told once, of the
        // widest group held.
        bool told = false;
        for (int i = std::max(1, held - 1) - 1; i >= 0; --i) {
            PeerShare& s = *chain[i];
            if (s.busyNs <= budget[i] || s.heldUntil >= s.windowStart + 1000) continue;
            s.heldUntil = s.windowStart + 1000;
            if (!slowed || told) continue;
            told = true;
            if (i == 0)
                slowed(QStringLiteral("its connections took %1 ms of this second, more than its share of %2 ms: "
                                      "the rest wait %3 ms")
                           .arg(s.busyNs / 1000000)
                           .arg(MsText(budget[i]))
                           .arg(s.heldUntil - now));
            else
                slowed(QStringLiteral("the connections of its %1 not logged in took %2 ms of this second, more than "
                                      "their share of %3 ms: the rest wait %4 ms")
                           .arg(s.group)
                           .arg(s.busyNs / 1000000)
                           .arg(MsText(budget[i]))
                           .arg(s.heldUntil - now));
        }
    }
    // Another turn, later: after the others' turns (those of peers yet to prove themselves
    // after everything else), or once its share is back.
    void Wake(QAbstractSocket* socket) {
        if (wakeQueued) return;
        wakeQueued = true;
        const qint64 wait = std::max<qint64>(0, share->heldUntil - SteadyMs());
        if (wait > 0)
            QTimer::singleShot(int(wait), socket, [this, socket]() { Woken(socket); });
        else if (preferred || !pass)
            QCoreApplication::postEvent(socket, new QEvent(kWakeEvent));
        else {
            if (share->waiting.empty()) pass->line.push_back(share);
            share->waiting.emplace_back(static_cast<QTcpSocket*>(socket));
            if (pass->mover && !pass->mover->isActive()) pass->mover->start();
        }
    }
    void Woken(QAbstractSocket* socket) {
        wakeQueued = false;
        emit socket->readyRead();
    }
    // From the upgrade on, the peer's bytes are frames (those already there included).
    void StartReading(QAbstractSocket* socket) {
        reading = true;
        inSeen = 0;
        socket->bytesAvailable();
    }
};

namespace {

// Qt's socket keeps a read buffer of 16 KiB and a write buffer of kWriteChunk once it has used
// them, empty or not: for each of thousands of connections that mostly wait, that is most of what
// they cost. A plain socket gives them back when they are empty (ReleaseBuffers), and its unsent
// bytes count in whole write chunks, which is what they hold.
const qint64 kWriteChunk = 32 * 1024;

class TapSocket : public QTcpSocket {
public:
    mutable Tap tap;  // looked at from bytesAvailable, which is const
    qint64 bytesAvailable() const override {
        return tap.Incoming(const_cast<TapSocket*>(this), QTcpSocket::bytesAvailable());
    }
    qint64 Unsent() const { return bytesToWrite(); }
    // Gives Qt's buffers back while they are empty: a device's buffers are made anew, without
    // memory, when its open mode loses and regains reading (or writing). Never from inside Qt's
    // own reading or writing of this socket.
    void ReleaseBuffers() {
        if (state() != ConnectedState) return;
        const OpenMode mode = openMode();
        OpenMode lose = NotOpen;
        if ((mode & ReadOnly) && QTcpSocket::bytesAvailable() == 0) lose |= ReadOnly;
        if ((mode & WriteOnly) && bytesToWrite() == 0) lose |= WriteOnly;
        if (lose == NotOpen) return;
        setOpenMode(mode & ~lose);
        setOpenMode(mode);
    }
    bool event(QEvent* e) override {
        if (e->type() != kWakeEvent) return QTcpSocket::event(e);
        tap.Woken(this);
        return true;
    }

protected:
    qint64 writeData(const char* data, qint64 len) override {
        const qint64 n = QTcpSocket::writeData(data, len);
        tap.Unsent(Unsent());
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
    qint64 Unsent() const { return bytesToWrite() + encryptedBytesToWrite(); }
    bool event(QEvent* e) override {
        if (e->type() != kWakeEvent) return QSslSocket::event(e);
        tap.Woken(this);
        return true;
    }

protected:
    qint64 writeData(const char* data, qint64 len) override {
        // Once the peer has left nothing is written, as on a plain socket. Qt's TLS socket does
        // not look: aborted through QAbstractSocket (as QWebSocket aborts it) after the peer
        // left, it has no write buffer any more but still reads as open, and a write (the
        // pong Qt's reader owes for a ping read before) went into no buffer at all.
        if (state() == UnconnectedState) {
            setErrorString(QStringLiteral("the peer has left"));
            return -1;
        }
        const qint64 n = QSslSocket::writeData(data, len);
        tap.Unsent(Unsent());
        return n;
    }
};

void ReleaseBuffers(QTcpSocket* socket) {
    if (auto* plain = dynamic_cast<TapSocket*>(socket)) plain->ReleaseBuffers();
}

Tap* TapOf(QTcpSocket* socket) {
    if (auto* plain = dynamic_cast<TapSocket*>(socket)) return &plain->tap;
    if (auto* tls = dynamic_cast<TapSslSocket*>(socket)) return &tls->tap;
    return nullptr;
}

// The groups a connection's place counts in: the login policy's, but that all of loopback is one
// peer, as for every other bound of the gate.
LumoLoginPolicy::Groups PlaceGroups(const QString& address) {
    LumoLoginPeer peer;
    peer.address = address.toStdString();
    if (LumoPeerIsLoopback(peer.address)) peer.address = kLumoLoopbackKey;
    return LumoLoginPolicy::GroupsOf(peer);
}

// A new pass: lets in as many of the line as the pass has time for.
void ReleaseLine(PassBudget& pass) {
    pass.since.start();
    pass.unprovedNs = 0;
    int n = int(std::max(1.0, double(kUnprovedPerPassNs) / std::max(1.0, pass.turnNs)));
    while (n > 0 && !pass.line.empty()) {
        // The first peer in line has one turn, and goes to the back while it has more waiting.
        const std::shared_ptr<PeerShare> peer = pass.line.front();
        pass.line.pop_front();
        QPointer<QTcpSocket> socket;
        while (!socket && !peer->waiting.empty()) {
            socket = peer->waiting.front();
            peer->waiting.pop_front();
        }
        if (!peer->waiting.empty()) pass.line.push_back(peer);
        if (!socket) continue;
        if (Tap* tap = TapOf(socket)) tap->Woken(socket);
        --n;
    }
}

qint64 UnsentOf(QTcpSocket* socket) {
    if (auto* plain = dynamic_cast<TapSocket*>(socket)) return plain->Unsent();
    if (auto* tls = dynamic_cast<TapSslSocket*>(socket)) return tls->Unsent();
    return 0;
}

// Bytes an upgrade may send before its request is whole (a longer one waits for its deadline).
const qint64 kUpgradeReadBuffer = 64 * 1024;

// Sees each delivery of a guarded WebSocket's queued calls (its reads of the peer's frames are
// one): a turn of the connection begins, and the time it takes is the connection's. A child of
// the WebSocket; the event is delivered here, between the two marks.
class TurnWatch : public QObject {
public:
    TurnWatch(QWebSocket* ws, QTcpSocket* socket) : QObject(ws), m_socket(socket), m_tap(TapOf(socket)) {
        setObjectName(QStringLiteral("lumows-turns"));
        ws->installEventFilter(this);
    }
    Tap* tap() const { return m_socket ? m_tap : nullptr; }
    QTcpSocket* socket() const { return m_socket; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::MetaCall || !m_socket) return false;
        m_tap->BeginTurn();
        QElapsedTimer took;
        took.start();
        const qint64 cpu = LumoThreadCpuNs();
        const QPointer<TurnWatch> self(this);  // goes with the WebSocket, should a call delete it
        watched->event(event);
        if (self && m_socket) {
            m_tap->EndTurn(took.nsecsElapsed(), LumoThreadCpuNs() - cpu);
            // The frames it took no longer need the read buffer (nor the answers, once gone,
            // the write buffer).
            ReleaseBuffers(m_socket);
        }
        return true;
    }

private:
    QPointer<QTcpSocket> m_socket;
    Tap* m_tap;  // the socket's own
};

// Charges the work of a TLS connection's socket (its handshake, then the decryption of what
// comes) to its peer's share: it sees the events of the socket's notifiers, in which that work
// is done. A child of the socket.
class WorkMeter : public QObject {
public:
    WorkMeter(QTcpSocket* socket, Tap* tap) : QObject(socket), m_tap(tap) {
        for (QSocketNotifier* n : socket->findChildren<QSocketNotifier*>()) n->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::SockAct) return false;
        const qint64 cpu = LumoThreadCpuNs();
        const QPointer<WorkMeter> self(this);
        watched->event(event);
        if (self) m_tap->Charge(LumoThreadCpuNs() - cpu);
        return true;
    }

private:
    Tap* m_tap;  // the socket's own
};

}  // namespace

// Accepts into sockets of its own kind and gives them to the gate. Qt's listener only listens: it
// would accept for as long as connections wait, so accepting is done here, from a watcher of the
// listening socket, a bounded number a pass of the event loop. A connection the gate refuses on
// its peer's counts alone is closed as it comes, before any work is done for it, so that a flood
// of them is taken nearly as fast as the kernel hands them over; the others are handed over at
// most kAcceptsPerPass a pass, and the upgrades already begun are read in between (else a
// newcomer closing the oldest upgrade could close one whose request was there, but not yet
// read, before every pass).
class GateListener : public QTcpServer {
public:
    explicit GateListener(WsGate* gate, int retryMs)
        : QTcpServer(gate), m_gate(gate), m_retry(new QTimer(this)) {
        m_retry->setSingleShot(true);
        m_retry->setInterval(std::max(1, retryMs));
        connect(m_retry, &QTimer::timeout, this, [this]() {
            m_resting = false;
            Watch();
        });
    }
    bool Start(const QHostAddress& address, quint16 port) {
        if (!listen(address, port)) return false;
        QTcpServer::pauseAccepting();
        m_watch = new QSocketNotifier(socketDescriptor(), QSocketNotifier::Read, this);
        connect(m_watch, &QSocketNotifier::activated, this, [this]() { AcceptSome(); });
        Watch();
        return true;
    }
    void Stop() {
        delete m_watch;
        m_watch = nullptr;
        m_retry->stop();
        m_resting = false;
        m_failing = false;
        close();
    }
    void SetPaused(bool paused) {
        m_paused = paused;
        Watch();
    }
    quint64 Failures() const { return m_failures; }

private:
    // The listening socket is watched unless the gate's owner paused accepting or the listener
    // rests after a failed accept.
    void Watch() {
        if (m_watch) m_watch->setEnabled(!m_paused && !m_resting);
    }
    // An accept failed for want of something that does not come back by itself at once (no file
    // descriptor left, no memory for the socket): the connection stays in the listen queue and
    // the socket stays readable, so that trying again at once would only fail again, as fast as
    // the thread runs. The listener rests instead and tries again after acceptRetryMs; what
    // waits meanwhile stays in the kernel's queue. Said once until the queue has been emptied
    // (a descriptor freed now and then lets one connection in, and should not say it again).
    void Rest(int error) {
        ++m_failures;
        m_resting = true;
        Watch();
        m_retry->start();
        if (m_failing) return;
        m_failing = true;
        emit m_gate->acceptError(error == EMFILE || error == ENFILE
                                     ? QStringLiteral("no file descriptor left")
                                     : QString::fromLocal8Bit(::strerror(error)));
    }
    void AcceptSome() {
        int admitted = 0, refused = 0;
        // A pass of accepting stays short too (a refusal costs little, but a slow build or a busy
        // machine makes a thousand of them long): the rest wait for the next pass, and the
        // upgrades and turns under way have theirs in between.
        QElapsedTimer pass;
        pass.start();
        while (admitted < kAcceptsPerPass && refused < kRefusalsPerPass && m_watch && !m_paused &&
               (refused % 64 != 63 || pass.nsecsElapsed() < kAcceptPassNs)) {
            const int fd = ::accept4(int(socketDescriptor()), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    m_failing = false;  // all that waited are taken
                    return;
                }
                Rest(errno);
                return;
            }
            ++m_gate->m_acceptedTotal;
            if (m_gate->RefusedAtAccept(fd)) {
                ::close(fd);
                ++refused;
                continue;
            }
            QTcpSocket* socket = nullptr;
            if (m_gate->m_tls)
                socket = new TapSslSocket;
            else
                socket = new TapSocket;
            if (!socket->setSocketDescriptor(fd)) {
                delete socket;
                ::close(fd);
                continue;
            }
            ++admitted;
            m_gate->Admit(socket);
        }
    }
    static const int kAcceptsPerPass = 64;
    static const int kRefusalsPerPass = 1024;
    static const qint64 kAcceptPassNs = 5 * 1000 * 1000;
    WsGate* m_gate;
    QSocketNotifier* m_watch = nullptr;  // the listening socket's
    bool m_paused = false;               // the gate's pauseAccepting
    bool m_resting = false;              // an accept failed: the watch is off until m_retry
    bool m_failing = false;              // an accept failed, the queue not emptied since (said once)
    quint64 m_failures = 0;              // accepts that failed so far
    QTimer* m_retry;                     // ends a rest
};

QString AddressText(const QHostAddress& address) {
    bool v4 = false;
    const quint32 ip4 = address.toIPv4Address(&v4);
    return v4 ? QHostAddress(ip4).toString() : address.toString();
}

WsGate::WsGate(const QString& serverName, const GateLimits& limits, QObject* parent)
    : QObject(parent),
      m_limits(limits),
      m_listener(new GateListener(this, limits.acceptRetryMs)),
      m_ws(new QWebSocketServer(serverName, QWebSocketServer::NonSecureMode, this)),
      m_ledger(std::make_shared<UnsentLedger>()),
      m_pass(std::make_shared<PassBudget>()),
      m_places(std::make_shared<PlaceBook>()),
      m_rootShare(std::make_shared<PeerShare>()) {
    m_ledger->maxTotal = limits.maxUnsentTotal;
    // A new pass of the event loop begins each time it is about to wait; should no pass end
    // (no dispatcher seen), the line moves on a timer.
    if (auto* dispatcher = QAbstractEventDispatcher::instance(thread()))
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [pass = m_pass]() { ReleaseLine(*pass); });
    m_pass->mover = new QTimer(this);
    m_pass->mover->setInterval(int(kPassMaxMs));
    connect(m_pass->mover, &QTimer::timeout, this, [pass = m_pass]() {
        if (pass->line.empty())
            pass->mover->stop();
        else if (pass->since.isValid() && pass->since.elapsed() >= kPassMaxMs)
            ReleaseLine(*pass);
    });
    // The deadline of an upgrade is the gate's own (SweepUpgrades), from accept on.
    m_ws->setHandshakeTimeout(-1);
    m_sweep = new QTimer(this);
    m_sweep->setInterval(std::max(10, std::min(250, limits.handshakeTimeoutMs / 4)));
    connect(m_sweep, &QTimer::timeout, this, &WsGate::SweepUpgrades);
    connect(m_ws, &QWebSocketServer::newConnection, this, &WsGate::OnUpgraded);
    // Emitted while the upgrade is read, on this thread: the answer is 403 when not allowed.
    connect(m_ws, &QWebSocketServer::originAuthenticationRequired, this,
            [this](QWebSocketCorsAuthenticator* auth) { auth->setAllowed(CheckOrigin(auth->origin())); });
}

WsGate::~WsGate() {
    close();
}

void WsGate::setSslConfiguration(const QSslConfiguration& ssl) {
    m_tls = true;
    m_ssl = ssl;
}

// What one idle upgraded connection of a peer not proven costs the process in resident memory
// (bench_gatememory: 2,800 of them over loopback, after 200 more to warm up): 10.5 KiB plain,
// 78.6 KiB with TLS (most of it the TLS socket's buffers). However many descriptors the process
// may open, such connections hold about half a GiB at most: 48 Ki plain (~500 MiB), 6 Ki with TLS
// (~470 MiB). With a hard limit of 524,288 descriptors three quarters would have been 393,216
// connections: 4 GiB plain, 30 GiB with TLS.
const int kMaxUnprovedPlain = 48 * 1024;
const int kMaxUnprovedTls = 6 * 1024;

int WsGate::UnprovedCap(long descriptors, bool tls) {
    // At least one (0 would be no bound).
    return int(
        std::max<long>(1, std::min<long>(descriptors / 4 * 3, tls ? kMaxUnprovedTls : kMaxUnprovedPlain)));
}

bool WsGate::listen(const QHostAddress& address, quint16 port) {
    const long descriptors = LumoRaiseDescriptorLimit();
    m_maxUnproved = m_limits.maxUnproved > 0 ? m_limits.maxUnproved : UnprovedCap(descriptors, m_tls);
    if (!m_listener->Start(address, port)) return false;
    // Qt listens with a queue of 50 connections: peers reconnecting as fast as they are closed
    // fill it, and a good peer's connection then waits for the kernel's retry (a second or
    // more). A longer queue takes them all; they are accepted in turn.
    ::listen(int(m_listener->socketDescriptor()), kListenBacklog);
    return true;
}

void WsGate::close() {
    m_listener->Stop();
    // Connections still in their upgrade end with the listener; the upgraded ones are the
    // caller's.
    const QList<QTcpSocket*> pending = m_pending.keys();
    m_pending.clear();
    m_pendingPerKey.clear();
    m_pendingPerNetwork.clear();
    m_pendingPerHolder.clear();
    m_pendingUnproved = 0;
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
    m_listener->SetPaused(true);
}

void WsGate::resumeAccepting() {
    m_listener->SetPaused(false);
}

quint64 WsGate::acceptFailures() const {
    return m_listener->Failures();
}

QWebSocket* WsGate::nextPendingConnection() {
    return m_ready.isEmpty() ? nullptr : m_ready.takeFirst();
}

QTcpSocket* WsGate::socketOf(const QWebSocket* ws) {
    const auto* watch =
        ws ? ws->findChild<TurnWatch*>(QStringLiteral("lumows-turns"), Qt::FindDirectChildrenOnly) : nullptr;
    return watch ? watch->socket() : nullptr;
}

QString WsGate::PeerKey(const QString& address) {
    return QString::fromStdString(LumoPeerKey(address.toStdString()));
}

std::shared_ptr<PeerShare> WsGate::ShareOf(const QString& address, const QString& key) {
    // A share of a table (level|key), made when none holds it.
    const auto shareIn = [this](const QString& name) {
        std::shared_ptr<PeerShare>& share = m_shares[name];
        if (!share) share = std::make_shared<PeerShare>();
        return share;
    };
    std::shared_ptr<PeerShare> share = shareIn(QStringLiteral("0|") + key);
    // Of another machine: its groups' too (all of loopback is one peer of no group, as for every
    // other bound of the gate).
    if (!share->parent && !LumoPeerIsLoopback(address.toStdString())) {
        const LumoLoginPolicy::Groups g = PlaceGroups(address);
        std::shared_ptr<PeerShare> site = shareIn(QStringLiteral("2|") + QString::fromStdString(g.site));
        if (!site->parent) {
            site->parent = m_rootShare;
            site->group = QStringLiteral("site ") + QString::fromStdString(g.site);
        }
        std::shared_ptr<PeerShare> network = shareIn(QStringLiteral("1|") + QString::fromStdString(g.network));
        if (!network->parent) {
            network->parent = site;
            network->group = QStringLiteral("network ") + QString::fromStdString(g.network);
        }
        share->parent = network;
    }
    m_rootShare->budgetNs = qint64(m_limits.maxUnprovedBusyMsPerSecond) * 1000000;
    // A share outlives its connections for a while: a peer that closes and comes again keeps
    // its hold, and a group that comes and goes counts once among its parent's. Entries that no
    // connection holds and that took nothing of the last two seconds are swept once the table
    // has doubled.
    if (m_shares.size() > 2 * m_sharesSwept + 64) {
        const qint64 now = SteadyMs();
        for (auto it = m_shares.begin(); it != m_shares.end();) {
            const PeerShare& share = **it;
            const bool idle = it->use_count() == 1 && (share.windowStart < 0 || now - share.windowStart >= 2000) &&
                              share.heldUntil <= now;
            it = idle ? m_shares.erase(it) : std::next(it);
        }
        m_sharesSwept = m_shares.size();
    }
    return share;
}

QString WsGate::PeerNetwork(const QString& address) {
    return QString::fromStdString(LumoPeerNetwork(address.toStdString()));
}

int WsGate::pendingHandshakesOfNetwork(const QString& address) const {
    const QString network = PeerNetwork(address);
    return network.isEmpty() ? 0 : m_pendingPerNetwork.value(network);
}

int WsGate::HeldBy(const QString& key, const QString& network) const {
    return m_pendingPerHolder.value(network.isEmpty() ? key : network);
}

qint64 WsGate::unsentTotal() const {
    return m_ledger->total;
}

void WsGate::markLoggedIn(QWebSocket* ws) {
    if (auto* watch = ws->findChild<TurnWatch*>(QStringLiteral("lumows-turns"), Qt::FindDirectChildrenOnly))
        if (Tap* tap = watch->tap()) {
            if (!tap->preferred && tap->ledger) --tap->ledger->unproved;
            if (!tap->preferred) tap->share = std::make_shared<PeerShare>();
            tap->preferred = true;
            tap->Unplace();
        }
}

QString WsGate::Refusal(const QString& address, const QString& key, const QString& network, bool local,
                        bool placesToo) const {
    const int ofKey = m_pendingPerKey.value(key);
    const int ofNetwork = network.isEmpty() ? 0 : m_pendingPerNetwork.value(network);
    QString why;
    if (m_admit)
        why = m_admit(address, ofKey);
    else if (ofKey >= m_limits.maxPendingPerAddress)
        why = QStringLiteral("%1 connections of this address are in their upgrade").arg(ofKey);
    if (!why.isEmpty() || local) return why;
    if (m_maxUnproved > 0 && Unproved() >= m_maxUnproved && PlaceToGive(address) == 0)
        return QStringLiteral("%1 connections of peers not logged in are open (at most %2: the rest are kept for this "
                              "machine and logged-in peers), and this peer's group holds as many as any")
            .arg(Unproved())
            .arg(m_maxUnproved);
    if (ofNetwork >= m_limits.maxPendingPerNetwork)
        return QStringLiteral("%1 connections of its network %2 are in their upgrade").arg(ofNetwork).arg(network);
    if (placesToo && m_pending.size() >= m_limits.maxPending) {
        // MakeRoom would refuse it: its peer holds about the most places already.
        const int mine = HeldBy(key, network);
        if (mine > 0 && mine >= MostHeld() - 1)
            return QStringLiteral("%1 connections are in their upgrade, %2 of this %3")
                .arg(m_pending.size())
                .arg(mine)
                .arg(network.isEmpty() ? QStringLiteral("address") : QStringLiteral("network"));
    }
    return QString();
}

bool WsGate::RefusedAtAccept(qintptr fd) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getpeername(int(fd), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return false;
    const QHostAddress peer(reinterpret_cast<const sockaddr*>(&ss));
    const QString address = AddressText(peer);
    const QString why = Refusal(address, PeerKey(address), PeerNetwork(address), IsLocal(peer), true);
    if (why.isEmpty()) return false;
    emit refused(address, why);
    return true;
}

int WsGate::Unproved() const {
    return m_pendingUnproved + m_ledger->unproved;
}

bool WsGate::IsLocal(const QHostAddress& address) const {
    bool v4 = false;
    const quint32 ip4 = address.toIPv4Address(&v4);
    const QHostAddress plain = v4 ? QHostAddress(ip4) : address;
    return m_isLocal ? m_isLocal(plain) : plain.isLoopback();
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
    const QString key = PeerKey(address);
    const QString network = PeerNetwork(address);
    const bool local = IsLocal(socket->peerAddress());
    QString why = Refusal(address, key, network, local, false);
    // All places of peers yet to prove themselves are taken: one of the group holding the most
    // makes room (Refusal found one).
    if (why.isEmpty() && !local && m_maxUnproved > 0 && Unproved() >= m_maxUnproved) GivePlace(address);
    if (why.isEmpty() && m_pending.size() >= m_limits.maxPending) MakeRoom(key, network, local, &why);
    if (!why.isEmpty()) {
        emit refused(address, why);
        socket->abort();
        delete socket;
        return;
    }
    m_pending.insert(socket, Pending{address, key, network, socket->peerPort(), ++m_accepted, local, SteadyMs(), {}});
    if (Tap* tap = TapOf(socket); tap && !local) {
        m_places->places.Add(m_accepted, PlaceGroups(address));
        m_places->holders[m_accepted] = PlaceBook::Holder{tap, socket};
        tap->book = m_places;
        tap->placeId = m_accepted;
    }
    if (Tap* tap = TapOf(socket)) {
        // A peer yet to prove itself has one share for all its connections; one of this machine
        // (or, once logged in, any) has a share of its own for each.
        if (!local) tap->share = m_trusted && m_trusted(address) ? std::make_shared<PeerShare>() : ShareOf(address, key);
        // Its limits hold from here: the work of its TLS handshake is charged to its share, and
        // a peer that only makes handshakes, never an upgrade, is held like one sending frames.
        Limit(tap, address);
    }
    ++m_pendingPerKey[key];
    if (!network.isEmpty()) ++m_pendingPerNetwork[network];
    ++m_pendingPerHolder[network.isEmpty() ? key : network];
    if (!local) ++m_pendingUnproved;
    // An upgrade's request is short: a longer one is not read ahead without end.
    socket->setReadBufferSize(kUpgradeReadBuffer);
    if (m_limits.socketSendBuffer > 0)
        socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, m_limits.socketSendBuffer);
    connect(socket, &QObject::destroyed, this, [this, socket]() { Forget(socket, ForgetHow::Gone); });
    // One deadline from accept for the TLS handshake and the upgrade together: the gate's sweep
    // (a timer of each connection would cost every accept a search of the thread's timers).
    if (!m_sweep->isActive()) m_sweep->start();
    if (!m_tls) {
        HandOver(socket);
        return;
    }
    auto* tls = static_cast<TapSslSocket*>(socket);
    // Until it is handed over the socket is the gate's: one that ends is deleted here.
    const QMetaObject::Connection ended = connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    connect(tls, &QSslSocket::encrypted, this, [this, socket, ended]() {
        disconnect(ended);
        if (Tap* tap = TapOf(socket); tap && tap->handshakeCharged) {
            tap->handshakeCharged = false;
            tap->Charge(-kHandshakeChargeNs);
        }
        HandOver(socket);
    });
    tls->setSslConfiguration(m_ssl);
    Tap* tap = TapOf(socket);
    new WorkMeter(socket, tap);
    StartHandshake(tls, tap, local);
}

void WsGate::StartHandshake(QSslSocket* tls, Tap* tap, bool local) {
    // A peer that has used up its share of the thread (or its group its share) begins no new
    // handshake until it is back (within the upgrade's deadline); asked again then, for the
    // share may be used up again by the others that waited.
    const qint64 held = local ? 0 : tap->share->HeldUntil() - SteadyMs();
    if (held > 0) {
        QTimer::singleShot(int(held), tls, [tls, tap, local]() { StartHandshake(tls, tap, local); });
        return;
    }
    // Its work mostly comes later, as the client's first flight is read (charged then): until
    // then it is charged what a handshake takes, so that handshakes begun at once (as a group's
    // held ones are let go together) stop at their share, not after it. Given back once done.
    if (!local && !tap->handshakeCharged) {
        tap->handshakeCharged = true;
        tap->Charge(kHandshakeChargeNs);
    }
    // What came already is answered in here: its work is charged.
    const qint64 cpu = LumoThreadCpuNs();
    tls->startServerEncryption();
    tap->Charge(LumoThreadCpuNs() - cpu);
}

void WsGate::SweepUpgrades() {
    const qint64 now = SteadyMs();
    QList<QTcpSocket*> late;
    for (auto it = m_pending.constBegin(); it != m_pending.constEnd(); ++it)
        if (now - it->acceptedMs >= UpgradeDeadlineMs(*it)) late << it.key();
    for (QTcpSocket* socket : late) {
        const auto it = m_pending.constFind(socket);
        if (it == m_pending.constEnd()) continue;
        emit refused(it->address, QStringLiteral("upgrade not done within %1 ms").arg(UpgradeDeadlineMs(*it)));
        socket->abort();
        Forget(socket);
    }
    if (m_pending.isEmpty()) m_sweep->stop();
}

int WsGate::UpgradeDeadlineMs(const Pending& p) const {
    return p.local ? std::max(m_limits.handshakeTimeoutMs, m_limits.localHandshakeTimeoutMs)
                   : m_limits.handshakeTimeoutMs;
}

int WsGate::MostHeld() const {
    int most = 0;
    for (auto it = m_pendingPerHolder.constBegin(); it != m_pendingPerHolder.constEnd(); ++it)
        most = std::max(most, it.value());
    return most;
}

quint64 WsGate::PlaceToGive(const QString& address) const {
    return m_places->places.Victim(PlaceGroups(address));
}

bool WsGate::GivePlace(const QString& newcomer) {
    const auto holder = m_places->holders.find(PlaceToGive(newcomer));
    if (holder == m_places->holders.end()) return false;
    QTcpSocket* socket = holder->second.socket;
    Tap* tap = holder->second.tap;
    const auto pending = m_pending.constFind(socket);
    if (pending != m_pending.constEnd()) {
        const QString address = pending->address;
        // Counted out at once: the place is the newcomer's even before the close is done.
        Forget(socket);
        emit refused(address, QStringLiteral("upgrade closed: a peer of a group holding fewer places needs its place"));
        socket->abort();
        return true;
    }
    // Upgraded, not logged in: out of the counts at once, closed later (never from in here,
    // which may be inside another connection's reading).
    tap->Trip(QStringLiteral("not logged in, and a peer of a group holding fewer places needs its place"));
    if (tap->placeId != 0) tap->Unplace();  // (a tap not guarded yet keeps no ledger)
    return true;
}

bool WsGate::MakeRoom(const QString& key, const QString& network, bool local, QString* why) {
    // The peers (a /64 as one) holding the most upgrades, and the oldest of their upgrades. A
    // newcomer of a peer that holds about as many (one fewer at most) is refused instead: among
    // peers that all hold their fill, one would else close another's upgrade at every accept.
    const int most = MostHeld();
    const int mine = HeldBy(key, network);
    if (most == 0 || (!local && mine > 0 && mine >= most - 1)) {
        *why = QStringLiteral("%1 connections are in their upgrade, %2 of this %3")
                   .arg(m_pending.size())
                   .arg(mine)
                   .arg(network.isEmpty() ? QStringLiteral("address") : QStringLiteral("network"));
        return false;
    }
    QTcpSocket* oldest = nullptr;
    quint64 order = 0;
    for (auto it = m_pending.constBegin(); it != m_pending.constEnd(); ++it)
        if (HeldBy(it->key, it->network) == most && (!oldest || it->order < order)) {
            oldest = it.key();
            order = it->order;
        }
    if (!oldest) return false;
    const QString address = m_pending.value(oldest).address;
    // Counted out at once: the place is the newcomer's even before the close is done.
    Forget(oldest);
    // (Short: in a flood this line comes as often as the log takes lines.)
    emit refused(address, QStringLiteral("upgrade closed: places full"));
    oldest->abort();
    return true;
}

void WsGate::HandOver(QTcpSocket* socket) {
    // The gate looks at the request before Qt's reader does (see JudgeRequest).
    const auto it = m_pending.find(socket);
    if (it != m_pending.end())
        it->requestWatch = connect(socket, &QIODevice::readyRead, this, [this, socket]() { JudgeRequest(socket); });
    m_ws->handleConnection(socket);
    // What came with the TLS handshake's last flight has already been read: the upgrade is
    // looked at now rather than with the next bytes.
    if (socket->bytesAvailable() > 0) QMetaObject::invokeMethod(socket, "readyRead", Qt::QueuedConnection);
}

// The answer Qt's reader gives an upgrade whose Origin is not let in.
const char kOriginRefusedAnswer[] = "HTTP/1.1 403 Access Forbidden\r\n\r\n";

// Each upgrade is judged by its own request, here, on its own socket: Qt's reader asks about an
// Origin without saying of which connection, and it runs later (its slot on readyRead is
// queued), when the requests of other connections may have come as well; no gate-wide note of
// "the request being read" can tell them apart.
// Why Qt's reader never takes a request this has not judged: Qt's reader is connected to the
// socket's readyRead after this slot (HandOver), so every readyRead, whoever emits it, calls
// this first, at once, and only then posts Qt's read; bytes enter the socket's buffer only with
// a readyRead (a plain socket's read, a TLS socket's decryption; what came before the handover
// is announced by one at the handover); Qt's reader peeks from the start of the buffer to the
// first blank line, as this does, and nothing is read off the buffer before. So when
// Qt's reader finds a whole header, this has already seen the same header, of this very socket,
// and judged it: a foreign Origin is refused here and the socket closed (its buffer emptied,
// Qt's reader cut off from it) before Qt's reader can run. What Qt's reader then asks about is
// only ever a request this let through, and CheckOrigin answers from the value Qt hands over,
// which is that connection's own: no bytes of another connection are read anywhere.
void WsGate::JudgeRequest(QTcpSocket* socket) {
    const auto it = m_pending.find(socket);
    if (it == m_pending.end()) return;
    const QByteArray request = socket->peek(std::min<qint64>(socket->bytesAvailable(), kUpgradeReadBuffer));
    const int end = request.indexOf("\r\n\r\n");
    if (end < 0) return;  // not whole yet: judged once the rest has come
    disconnect(it->requestWatch);
    const QString address = it->address;
    // The Origin byte for byte: Qt's reader decodes the header with the locale's codec, which
    // loses a byte that is no text of it, and the log line is to show what was sent. Every
    // Origin line counts (with the lines that continue it, as Qt's reader reads them), so that
    // none Qt's reader may take is left unjudged.
    QList<QByteArray> origins;
    bool inOrigin = false;
    for (const QByteArray& line : request.left(end).split('\n')) {
        if (inOrigin && (line.startsWith(' ') || line.startsWith('\t'))) {
            origins.last() += ' ' + line.trimmed();
            continue;
        }
        const int colon = line.indexOf(':');
        inOrigin = colon > 0 && line.left(colon).trimmed().toLower() == "origin";
        if (inOrigin) origins << line.mid(colon + 1).trimmed();
    }
    if (std::all_of(origins.cbegin(), origins.cend(), [&](const QByteArray& o) { return OriginLetsIn(o, address); }))
        return;
    // Refused as Qt's reader refuses: the same answer, then closed once it has gone. Closing
    // empties the socket's read buffer, so a read of Qt's already posted finds no request.
    disconnect(socket, &QIODevice::readyRead, m_ws, nullptr);
    socket->write(kOriginRefusedAnswer, qint64(sizeof kOriginRefusedAnswer) - 1);
    socket->close();
    // Ended at once (the peer gone): deleted here, as its end may have come before Qt's reader
    // was told of it.
    if (socket->state() == QAbstractSocket::UnconnectedState) socket->deleteLater();
}

bool WsGate::OriginLetsIn(const QByteArray& origin, const QString& address) {
    // An origin is ASCII: anything else is no page of this machine.
    const bool ascii =
        std::all_of(origin.cbegin(), origin.cend(), [](char c) { return uchar(c) >= 0x20 && uchar(c) < 0x7F; });
    if (ascii && OriginAllowed(QString::fromLatin1(origin), serverPort())) return true;
    emit refused(address, QStringLiteral("upgrade from a web page of %1 refused")
                              .arg(QString::fromStdString(LumoLogSafe(origin.toStdString(), 200))));
    return false;
}

bool WsGate::CheckOrigin(const QString& decoded) {
    // Only requests JudgeRequest let through come here; this holds should Qt's reader, whose
    // reading of header lines is its own, find an Origin the gate did not. Its connection is not
    // known here: refused without an address.
    return OriginLetsIn(decoded.toUtf8(), QString());
}

void WsGate::Forget(QTcpSocket* socket, ForgetHow how) {
    const auto it = m_pending.find(socket);
    if (it == m_pending.end()) return;
    // A connection that is closed gives its place up now (one gone gave it up as it went).
    if (how == ForgetHow::Closed)
        if (Tap* tap = TapOf(socket)) tap->Unplace();
    const QString key = it->key;
    const QString network = it->network;
    if (!it->local) --m_pendingUnproved;
    m_pending.erase(it);
    if (--m_pendingPerKey[key] <= 0) m_pendingPerKey.remove(key);
    const QString holder = network.isEmpty() ? key : network;
    if (--m_pendingPerHolder[holder] <= 0) m_pendingPerHolder.remove(holder);
    if (!network.isEmpty() && --m_pendingPerNetwork[network] <= 0) m_pendingPerNetwork.remove(network);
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
        if (socket) Forget(socket, ForgetHow::Upgraded);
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
        [this, alive, closeCode, why]() {
            if (!alive) return;
            if (closeCode == 0) {
                alive->abort();
                return;
            }
            // Told why, with a close frame; ended anyway if it does not go.
            alive->close(QWebSocketProtocol::CloseCode(closeCode), why);
            if (!m_closeGrace)
                m_closeGrace =
                    std::make_unique<Deadlines<QPointer<QWebSocket>>>([](const QPointer<QWebSocket>& ws) {
                        if (ws && ws->state() != QAbstractSocket::UnconnectedState) ws->abort();
                    });
            m_closeGrace->Add(kCloseGraceMs, alive);
        },
        Qt::QueuedConnection);
}

void WsGate::Limit(Tap* tap, const QString& address) {
    tap->maxUnsent = m_limits.maxUnsentBytes;
    tap->maxControlPerSecond = m_limits.maxControlPerSecond;
    tap->maxFramesPerTurn = m_limits.maxFramesPerTurn;
    tap->maxBusyNs = qint64(m_limits.maxBusyMsPerSecond) * 1000000;
    tap->maxFrameBytes = qint64(m_limits.maxMessageBytes);
    QPointer<WsGate> gate(this);
    tap->slowed = [gate, address](const QString& why) {
        if (gate) emit gate->slowed(address, why);
    };
}

void WsGate::Guard(QWebSocket* ws, QTcpSocket* socket, Tap* tap, const QString& address) {
    ws->setMaxAllowedIncomingMessageSize(m_limits.maxMessageBytes);
    ws->setMaxAllowedIncomingFrameSize(m_limits.maxMessageBytes);
    tap->framing = true;
    tap->preferred = IsLocal(socket->peerAddress());
    if (dynamic_cast<TapSocket*>(socket)) tap->chunk = kWriteChunk;
    tap->ledger = m_ledger;
    m_ledger->taps.push_back(tap);
    if (!tap->preferred) ++m_ledger->unproved;
    tap->pass = m_pass;
    QPointer<WsGate> gate(this);
    tap->violated = [gate, ws, address](const QString& why, int closeCode) {
        if (gate) gate->CloseFor(ws, address, why, closeCode);
    };
    // Each delivery of the WebSocket's reads is a turn of this connection.
    new TurnWatch(ws, socket);
    // The peer's frames are looked at as they come (and those already come, now), before the
    // WebSocket takes them, which it does later (queued on the same signal).
    tap->StartReading(socket);
    // The upgrade's request and answer are done with.
    QMetaObject::invokeMethod(socket, [socket]() { ReleaseBuffers(socket); }, Qt::QueuedConnection);
    connect(socket, &QIODevice::readyRead, this, [socket]() { socket->bytesAvailable(); });
    // Bytes that leave are no longer held; once all have left, the write buffer is given back
    // (after Qt's writing is done).
    auto sent = [socket, tap]() {
        const qint64 unsent = UnsentOf(socket);
        tap->Unsent(unsent);
        if (unsent == 0 && tap->chunk > 0)
            QMetaObject::invokeMethod(
                socket, [socket]() { ReleaseBuffers(socket); }, Qt::QueuedConnection);
    };
    connect(socket, &QIODevice::bytesWritten, this, sent);
    if (auto* tls = qobject_cast<QSslSocket*>(socket)) connect(tls, &QSslSocket::encryptedBytesWritten, this, sent);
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

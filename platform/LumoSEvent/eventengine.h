// The engine of one port: a thread with its own event loop running the WebSocket server, the
// device table and the event database.
#pragma once

#include <QDateTime>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QThread>
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "LumoBase/refusallog.h"
#include "LumoBase/loginpolicy.h"
#include "LumoSEvent/LumoSEvent.h"
#include "LumoWsGate/deadlines.h"
#include "LumoWsGate/wsgate.h"

class QSocketNotifier;
class QSqlQuery;
class QTimer;
class QWebSocket;

namespace lumose {

struct EngineParams {
    quint16 port = 0;
    quint32 maxDevNum = 0;
    quint32 maxPicDays = 0;
    quint32 maxEventRows = 0;
    QString pathPic;
    QString pathDbs;
    // The accounts file (<SecurityFile> of <Client name=".." password=".."/>). While it exists
    // only its accounts register, from any address; while it does not, only this machine's
    // peers are served. Read again whenever it changes.
    QString securityFile;
    // What counts as this machine (the IPv4 form of a dual-stack peer); empty: loopback.
    std::function<bool(const QHostAddress&)> isLocalPeer;
    // A connection that has not registered within this time is closed.
    int registerTimeoutMs = 10000;
    // Connections one address (LumoPeerKey: an address, every loopback address together) may
    // hold open at once (registered or not).
    int maxPerAddress = 64;
    // Connections one IPv6 /64 (LumoPeerNetwork: a LAN, whose every host has an address of it)
    // may hold open at once, its addresses together; 0: the larger of maxDevNum and 256.
    int maxPerNetwork = 0;
    // The login policy's figures (LumoBase/loginpolicy.h, whose defaults these are): failed
    // logins an address may make before it has to wait; the wait starts at the base and doubles
    // with every further failure, up to the most.
    int freeLoginFailures = kLoginFreeFailures;
    int loginDelayMs = int(kLoginDelayMs);
    int maxLoginDelayMs = int(kLoginMaxDelayMs);
    // The checks of peers of other machines: each group of peers (an IPv6 /48 or IPv4 /24, and
    // its /64s and addresses in turn) has a burst of sharedFailureBurst checks and its share of
    // sharedFailuresPerMinute, which all groups that ask share. Past it a try is refused
    // unchecked ("try again in N s"), so that a guesser holding many addresses does not get many
    // guesses; a right password gives its check back. This machine's peers (each local user one
    // peer) and an address that logged in with a password within trustedLoginMs are held only
    // by their own failures.
    int sharedFailureBurst = kLoginSiteBurst;
    int sharedFailuresPerMinute = kLoginChecksPerMinute;
    // A failure is remembered (for the address's wait) this long after its last one.
    int failureMemoryMs = int(kLoginFailureMemoryMs);
    qint64 trustedLoginMs = kLoginTrustMs;
    // Picture days older than maxPicDays are purged at start and then this often.
    int purgeIntervalMs = 24 * 3600 * 1000;
    // The pictures are looked over this often while the engine runs (as at start, but listed on a
    // thread of the look's own and acted on in small steps of the engine's thread): one that no
    // row names (once older than a minute) is removed.
    int pictureLookMs = 60 * 1000;
    // Events one registered name may send, over all its connections: a bucket of eventBurst
    // refilled at eventsPerSecond. An event over it is refused (not stored), so that one device
    // (or one client name on many connections) cannot hold up the others.
    // Each stored event costs a synced commit (about 3 ms on a busy disk), so a burst is kept to
    // what the engine stores well within a second.
    int eventsPerSecond = 100;
    int eventBurst = 100;
    // Pictures are refused (with their events) while the engine's pictures hold maxPictureBytes,
    // or while their file system would keep less than minFreeBytes free (negative: 2 % of the
    // file system, at most 1 GiB).
    qint64 maxPictureBytes = qint64(LUMOSE_DEFAULT_MAXPICGB) << 30;
    qint64 minFreeBytes = -1;
    // The listener's guards: upgrades in progress per peer and their deadline, unsent bytes,
    // control frames a second, one message's fragments and time (its size is
    // LUMOSE_MAX_MESSAGE), the frames of a turn and a connection's share of the engine's time.
    lumows::GateLimits gate;
    // Refusals are logged at most once in this time per peer, with the count in between, and at
    // most refusalLogLines lines in this time in all.
    int refusalLogIntervalMs = 1000;
    int refusalLogLines = 20;
};

// The parameters LumoSEStart starts an engine with: a limit of 0 takes the engine's default, an
// empty folder the work path.
EngineParams StartParams(uint16_t port, uint16_t maxDevNum, uint16_t maxPicDays, uint32_t maxEventRows,
                         const char* pathPic, const char* pathDbs, uint64_t maxPictureBytes);

class EventEngine;

// Lives on the engine's thread: every member below is touched only there, but the device
// table, which m_tableMutex guards for the readers of other threads.
class EngineCore : public QObject {
    Q_OBJECT
public:
    EngineCore(EventEngine* owner, const EngineParams& params);
    ~EngineCore() override;

    // Folders, database, listening socket; false (with the reason logged) when one fails.
    bool Open();
    void Close();
    void PurgeOldPictureDays();

private:
    struct Peer {
        QString name;  // registered name; empty until registered
        qint32 type = -1;
        QString address;       // as PeerText gives it
        QString key;           // its address key (LumoPeerKey); counted in m_perKey unless refused
        QString network;       // its /64 (LumoPeerNetwork), or empty; counted in m_perNetwork likewise
        bool refused = false;  // closed at once (refused at connection or closing after a refusal)
        quint64 serial = 0;    // tells it from a connection made later at the same address
    };
    // A connection as a deadline finds it again: its entry in m_peers with the same serial.
    struct PeerRef {
        QWebSocket* socket = nullptr;
        quint64 serial = 0;
    };
    // The event rate of one registered name, shared by its connections (TakeEventToken).
    struct EventRate {
        double tokens = 0;
        qint64 atMs = 0;  // steady ms the tokens are counted at (0: full)
        int holders = 0;  // connections registered with the name
    };
    // The accounts of the security file as last read; reloaded when the file changes.
    struct Accounts {
        bool present = false;  // the file exists (readable or not)
        bool valid = false;    // it was read and understood; if not, nobody gets in
        QDateTime modified;
        qint64 size = -1;
        QHash<QString, QByteArray> passwords;  // name -> SHA-256 of the password
    };
    // Makes the day's picture folder with the engine's mark in it; false with the reason.
    bool MakeDayFolder(const QString& day, QString* why);
    const Accounts& CurrentAccounts();
    bool IsLocal(const QHostAddress& address) const;
    // Checks name and password against the security file (in constant time for the password);
    // false with the reason when it does not let the peer in.
    bool CheckLogin(QWebSocket* socket, const QString& name, const QString& password, QString* why);
    int MaxPerNetwork() const;
    // The key a refusal's log line counts under: a /64's addresses share one.
    static QString LogKey(const QString& address);
    void OnNewConnection();
    // The gate could not accept (no descriptor left): logged and counted.
    void OnAcceptError(const QString& why);
    void CloseSoon(QWebSocket* socket);
    Peer* Find(const PeerRef& ref);  // the connection if it is still open, else nullptr
    void OnText(QWebSocket* socket, const QString& text);
    void OnBinary(QWebSocket* socket);
    void OnDisconnected(QWebSocket* socket);
    void HandleRegister(QWebSocket* socket, Peer& peer, const QJsonObject& msg);
    void HandleEvent(QWebSocket* socket, Peer& peer, const QJsonObject& msg);
    void Refuse(QWebSocket* socket, const QString& reason, bool close);
    // Logs a refusal: at most a line a second per peer key (and a few a second in all), with the
    // count in between.
    // `escaped`: the reason is written for a log line already (the gate's), not escaped again.
    void LogRefusal(const QString& address, const QString& reason, bool escaped = false);
    void LogRefusal(const QString& address, const QString& key, const QString& reason, bool escaped = false);
    void Reply(QWebSocket* socket, const QJsonObject& msg);
    bool StoreEvent(const QString& device, const QString& time, const QString& kind, const QString& text,
                    const QByteArray& jpeg, qint64* id, QString* why);
    // Removes the oldest rows (with their pictures) down to the limit once the table holds more
    // than the limit and the margin.
    void TrimEvents();
    // At start: removes the engine's pictures no row names and the leftovers of killed saves,
    // clears the rows' references to missing pictures, and counts the pictures' bytes.
    void ReconcilePictures();
    // One picture of the engine's day folders, as a look's listing found it.
    struct ListedPicture {
        QString relative;  // "<day>/<name>"
        bool old = false;  // older than the grace when listed
    };
    // What a look's own thread found in the day folders (ListPictures).
    struct PictureListing {
        std::vector<ListedPicture> pictures;
        int leftovers = 0;  // leftovers of killed saves it removed
        bool done = false;  // the listing is whole (else the engine stopped it)
    };
    static PictureListing ListPictures(const QString& pathPic, const std::atomic<bool>& cancel);
    // A look while the engine runs, in steps of the engine thread (LookStep): the rows' picture
    // names read in chunks by id up to the highest id at its start; the folders listed on a
    // thread of its own meanwhile; then compared, and acted on, a few at a time.
    struct Look {
        enum Phase { Rows, Listing, Compare, Missing, Remove, Clear } phase = Rows;
        qint64 maxId = 0;      // rows up to this id are read; later ones are looked up by id
        qint64 readToId = 0;   // rows read so far: up to this id
        // picture -> row; the row negated once the listing found the picture (taken apart while
        // missing pictures are looked for, and the listing while compared, so that no step frees
        // them all at once)
        // (A standard map: it never rehashes as it is taken apart, and it is sized at the start.)
        struct Hash {
            size_t operator()(const QString& s) const { return qHash(s); }
        };
        std::unordered_map<QString, qint64, Hash> named;
        PictureListing listing;
        size_t at = 0;                 // how far the current phase came
        QStringList unnamed;           // old pictures no row named
        std::vector<std::pair<qint64, QString>> missing;  // rows naming a picture not found
        int removed = 0, cleared = 0;
        qint64 longestStepUs = 0;  // the longest the engine's thread spent in one step
        qint64 startedMs = 0;      // SteadyMs() when it began: how long a whole look takes is logged
        int longestPhase = 0;      // and in which phase
        int steps = 0;
    };
    // Every pictureLookMs while running: begins a look (unless one is still going).
    void StartLook();
    // One step of the look (a chunk of rows read, a chunk compared, or a few pictures removed or
    // rows cleared, each checked again just before; a step ends early once it took its time
    // budget, and the removing steps are spaced), then the event loop's turn.
    void LookStep();
    void LookStepTimed();
    // Removes one picture (relative to the pictures folder) and takes its bytes off the count.
    void RemovePicture(const QString& relative);
    // Whether a picture of that size may be stored now; false with the reason.
    bool PictureRoom(qint64 size, QString* why);
    // Takes one event of the rate of the peer's name; false (answered and logged) when it is
    // over it.
    bool TakeEventToken(QWebSocket* socket, Peer& peer);
    // A connection registered with a name, or one so registered went.
    void HoldName(const QString& name);
    void ReleaseName(const QString& name);
    qint64 TrimMargin() const;

    EventEngine* m_owner;
    EngineParams m_params;
    lumows::WsGate* m_server = nullptr;
    QTimer* m_purgeTimer = nullptr;
    QTimer* m_lookTimer = nullptr;
    QTimer* m_lookStepTimer = nullptr;
    // After many connections have closed, what they held goes back to the system (malloc_trim)
    // once the wave is over: a crowd that came and went leaves the engine as it found it.
    QTimer* m_trimTimer = nullptr;
    int m_closedSinceTrim = 0;
    std::unique_ptr<Look> m_look;  // engine thread: the look going on, if any
    // The look's listing thread: started and joined by the engine thread; it reads only its own
    // arguments and m_lookCancel, and writes only m_lookListing (under m_lookMutex).
    std::thread m_lookThread;
    std::atomic<bool> m_lookCancel{false};
    std::mutex m_lookMutex;
    std::unique_ptr<PictureListing> m_lookListing;  // guarded by m_lookMutex: set once listed
    QString m_dbName;
    QHash<QWebSocket*, Peer> m_peers;
    quint64 m_nextSerial = 0;
    // Engine thread: a connection not registered in time is refused; one closing after a refusal
    // that does not answer the close is cut off. Made in Open.
    std::unique_ptr<lumows::Deadlines<PeerRef>> m_registerDeadlines;
    std::unique_ptr<lumows::Deadlines<PeerRef>> m_closeDeadlines;
    QHash<QString, int> m_perKey;  // open connections by address key (refused ones not counted)
    QHash<QString, int> m_perNetwork;  // open connections by /64 (likewise)
    QHash<QString, EventRate> m_eventRates;  // by registered name
    LumoLoginPolicy m_login;  // engine thread: failures, trust and checks of every login
    Accounts m_accounts;
    LumoRefusalLog m_refusalLog;
    quint64 m_pictureSeq = 0;
    QString m_markedDay;                  // the day folder last made and marked
    std::unique_ptr<QSqlQuery> m_insert;  // the event insert, prepared at the first event
    qint64 m_rowCount = 0;  // rows of the events table: counted at open, kept by insert and trim
    bool m_trimReadFailed = false;  // the last trim could not read its rows (said once until one can)
    // Bytes of the engine's pictures: counted at open, kept by store, trim and purge.
    qint64 m_pictureBytes = 0;
};

class EventEngine : public QThread {
    Q_OBJECT
public:
    explicit EventEngine(const EngineParams& params);
    ~EventEngine() override;

    // Starts the thread; false when the engine could not open (the thread has ended then).
    bool StartAndWait();
    // Ends the loop and joins the thread; the database is closed when it returns.
    void StopAndWait();

    quint16 Port() const { return m_params.port; }
    ILumoSignal& Signal() { return m_signal; }

    // The device table: the engine thread writes, any thread reads.
    std::vector<LumoSDTODevice> Devices() const;
    // Device-table edits of the engine thread (m_tableMutex held inside).
    int OnlineCount() const;
    // 0 taken; 1 refused: name online elsewhere; 2 refused: too many devices.
    int TakeRow(const QString& name, const QString& ip, qint32 type, quint32 maxDevNum);
    void SetOffline(const QString& name);
    // Times the listener could not accept a connection (no descriptor left; once until the
    // connections that waited are all taken), for the log's reader and the tests.
    int AcceptErrors() const { return m_acceptErrors.load(); }
    void CountAcceptError() { ++m_acceptErrors; }

protected:
    void run() override;

private:
    EngineParams m_params;
    std::promise<bool> m_opened;
    // Set by StopAndWait; the engine thread ends its own loop when it sees it (no other thread
    // wakes the loop, whose wake-up file the thread closes as it ends).
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_acceptErrors{0};
    ILumoSignal m_signal;  // thread-safe by itself
    mutable std::mutex m_tableMutex;
    std::vector<LumoSDTODevice> m_devices;  // guarded by m_tableMutex
};

}  // namespace lumose

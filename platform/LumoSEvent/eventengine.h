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
#include <vector>

#include "LumoBase/refusallog.h"
#include "LumoSEvent/LumoSEvent.h"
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
    // Connections one peer (an IPv4 address, or an IPv6 /64: LumoPeerKey) may hold open at
    // once (registered or not).
    int maxPerAddress = 64;
    // Failed logins a peer may make before it has to wait; the wait starts at the base and
    // doubles with every further failure, up to the most.
    int freeLoginFailures = 3;
    int loginDelayMs = 1000;
    int maxLoginDelayMs = 60000;
    // Failed logins of other machines' peers that have failed before, all together: a bucket
    // of sharedFailureBurst refilled at sharedFailuresPerMinute. While it is empty such a peer's
    // tries are refused unchecked, so that a guesser holding many addresses does not get many
    // guesses; a peer's first try is always checked, and this machine's peers are not counted.
    int sharedFailureBurst = 4;
    int sharedFailuresPerMinute = 20;
    // While no file descriptor is left, accepting pauses and is tried again after this time
    // (or sooner, when a connection closes).
    int acceptRetryMs = 500;
    // Picture days older than maxPicDays are purged at start and then this often.
    int purgeIntervalMs = 24 * 3600 * 1000;
    // The pictures are looked over this often while the engine runs (as at start): one that no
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
        QString key;           // its peer key; counted in m_perKey unless refused
        bool refused = false;  // closed at once (refused at connection or closing after a refusal)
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
    // Failed logins of one peer key. A good login clears only the failures the same peer made
    // against the same name: its guesses at other names keep counting.
    struct Failures {
        int count = 0;
        QHash<QString, int> byName;  // of count; at most kMaxNamesPerAddress names, the rest under ""
        qint64 blockedUntilMs = 0;  // steady-clock ms; 0 when not blocked
        qint64 lastMs = 0;
    };
    // Makes the day's picture folder with the engine's mark in it; false with the reason.
    bool MakeDayFolder(const QString& day, QString* why);
    const Accounts& CurrentAccounts();
    bool IsLocal(const QHostAddress& address) const;
    // Checks name and password against the security file (in constant time for the password);
    // false with the reason when it does not let the peer in.
    bool CheckLogin(const QHostAddress& peer, const QString& key, const QString& name, const QString& password,
                    QString* why);
    // The shared bucket of other machines' failed logins, refilled to now; the ms until its
    // next failure when it is empty, else 0.
    qint64 SharedFailureWait(qint64 now);
    void OnNewConnection();
    // Pauses the listener while no descriptor is left (ProbeDescriptors looks).
    void ProbeDescriptors();
    void OnAcceptError(const QString& why);
    void ResumeAccepting();
    void CloseSoon(QWebSocket* socket);
    void OnText(QWebSocket* socket, const QString& text);
    void OnBinary(QWebSocket* socket);
    void OnDisconnected(QWebSocket* socket);
    void HandleRegister(QWebSocket* socket, Peer& peer, const QJsonObject& msg);
    void HandleEvent(QWebSocket* socket, Peer& peer, const QJsonObject& msg);
    void Refuse(QWebSocket* socket, const QString& reason, bool close);
    // Logs a refusal: at most a line a second per peer key (and a few a second in all), with the
    // count in between.
    void LogRefusal(const QString& address, const QString& reason);
    void LogRefusal(const QString& address, const QString& key, const QString& reason);
    void Reply(QWebSocket* socket, const QJsonObject& msg);
    bool StoreEvent(const QString& device, const QString& time, const QString& kind, const QString& text,
                    const QByteArray& jpeg, qint64* id, QString* why);
    // Removes the oldest rows (with their pictures) down to the limit once the table holds more
    // than the limit and the margin.
    void TrimEvents();
    // At start and then every pictureLookMs: removes the engine's pictures no row names and the
    // leftovers of killed saves, clears the rows' references to missing pictures, and counts
    // the pictures' bytes.
    void ReconcilePictures();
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
    QString m_dbName;
    QHash<QWebSocket*, Peer> m_peers;
    QHash<QString, int> m_perKey;  // open connections by peer key (refused ones not counted)
    QHash<QString, Failures> m_failures;  // by peer key
    QHash<QString, EventRate> m_eventRates;  // by registered name
    double m_sharedFailures = 0;   // tokens of the shared bucket of failed logins
    qint64 m_sharedFailuresAtMs = 0;  // as of then (steady ms; 0: full)
    Accounts m_accounts;
    LumoRefusalLog m_refusalLog;
    bool m_acceptPaused = false;
    bool m_acceptErrorLogged = false;          // until the next accepted connection
    QSocketNotifier* m_acceptProbe = nullptr;  // watches m_probeFd, a duplicate of the listener's
    int m_probeFd = -1;
    QTimer* m_acceptTimer = nullptr;
    quint64 m_pictureSeq = 0;
    QString m_markedDay;                  // the day folder last made and marked
    std::unique_ptr<QSqlQuery> m_insert;  // the event insert, prepared at the first event
    qint64 m_rowCount = 0;  // rows of the events table: counted at open, kept by insert and trim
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
    // Times the listener could not accept a connection (no descriptor left), for the log's
    // reader and the tests.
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

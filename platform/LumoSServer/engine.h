// One management engine: a secure WebSocket server running on a thread of its own, its sessions
// and the list of logged-in clients.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include "LumoBase/fairplaces.h"
#include "LumoBase/loginpolicy.h"
#include "LumoBase/refusallog.h"
#include "LumoSServer/LumoSServer.h"
#include "LumoWsGate/deadlines.h"
#include "LumoWsGate/wsgate.h"
#include "certificate.h"

class QWebSocket;

namespace lumos {

class Engine;

// Lives on the engine's thread (made and destroyed there); every member is touched only there.
//
// Peers count at two levels. Their address key (LumoPeerKey: an address, all of loopback one)
// keeps the bounds of one host: connections not logged in, login penalties. Their network
// (LumoPeerNetwork: an IPv6 /64, which holds a LAN) bounds its connections not logged in with
// room for a LAN. When the places of connections not logged in are short they are shared by the
// login policy's groups (LumoFairPlaces). Whether a login may be checked
// is the login policy's (LumoLoginPolicy: peers in nested groups, each group's checks its share,
// this machine's peers by local user).
class Worker : public QObject {
    Q_OBJECT
public:
    explicit Worker(Engine* engine)
        : m_engine(engine), m_login(LoginFigures()), m_refusalLog(1000, 4096, kRefusalLinesPerInterval) {
        m_clock.start();
    }
    int Listen(quint16 port);  // LUMO_OK or LUMO_ERR_BIND / LUMO_ERR_FAIL
    void Shutdown();

private:
    // Refusal lines in one log interval in all, whatever the peers: a flood from many addresses
    // cannot fill the log.
    static const int kRefusalLinesPerInterval = 20;
    // The login policy's figures: its own, but that the address's wait starts at its first
    // failure (the limits' penaltyBaseMs, set at each login).
    static LumoLoginFigures LoginFigures() {
        LumoLoginFigures f;
        f.freeFailures = 1;
        return f;
    }
    struct Session {
        QString ip;       // the peer's address, as the client list shows it
        std::string key;  // the peer's address key (KeyOf): what the bounds of one host count
        std::string network;  // its /64 (LumoPeerNetwork), empty for IPv4 and loopback
        QString account;
        std::string loginTime;  // of the current login
        bool loggedIn = false;
        bool local = false;    // the peer is on this machine
        bool refused = false;  // wrong password: ignored until the delayed close
        bool waiting = false;  // counted in m_waiting (not logged in, not refused)
        quint64 order = 0;     // login order in the client list
        quint64 timerGen = 0;  // the login deadline that may still close it (unique in the worker)
        int loginTimeoutMs = 0;  // that deadline's length, for its log line
        quint64 waitingSince = 0;  // when it began to wait for a login (in m_nextWait order)
        int messagesWaiting = 0;   // messages since it began to wait for a login
        // Its share of the engine's time: what its messages cost in the current second.
        qint64 shareStart = -1;  // ms of m_clock
        qint64 shareUsedNs = 0;
        int shareRefused = 0;    // messages refused in this second for the share
    };
    void OnNewConnection();
    // A message of a connection: within its bounds (messages before a login, its share of the
    // engine's time) it is handled.
    void OnMessage(QWebSocket* socket, const QString& text, bool binary);
    void Handle(QWebSocket* socket, Session& s, const QString& text);
    void OnGone(QWebSocket* socket);
    // Answers a login with LUMO_ERR_REFUSED and why, logs it, and closes the connection shortly.
    void Refuse(QWebSocket* socket, Session& s, const QString& account, const QString& why);
    void Reply(QWebSocket* socket, const QString& type, int result, const QString& error = QString());
    // `escaped`: the line is written for a log already (the gate's reasons): not escaped again.
    void Log(const QString& line, bool escaped = false);
    // The key of a refusal line: a /64's addresses share one, so that a thousand addresses do
    // not make a thousand lines a second.
    static std::string LogKey(const QString& ip);
    // A refusal's line: at most one a second per peer key, with the count in between, and at
    // most kRefusalLinesPerInterval lines and kRefusalBytesPerInterval bytes a second in all.
    void LogRefusal(const std::string& key, const QString& line, bool escaped = false);
    // The same, the line made only when it is to be logged.
    void LogRefusal(const std::string& key, const std::function<QString()>& makeLine, bool escaped = false);
    // Whether a new connection of a peer finds a place among those not logged in: this
    // machine's always (within the slots), others while their total stays below the slots kept
    // back; when full, the oldest waiting connection of the group that holds the most makes room
    // for a newcomer whose group holds fewer (LumoFairPlaces).
    bool MakeRoomForWaiting(const QString& ip, bool local);
    // When every connection is taken: a connection refused at login (waiting for its delayed
    // close) is closed now for the newcomer. False when there is none.
    bool CloseARefused();
    // A connection not logged in whose message is no login: answered, then closed.
    void CloseNotLoggedIn(QWebSocket* socket, Session& s, int result, const QString& why);
    // Whether a message fits in the connection's share of the engine's time for this second;
    // past it the message is refused (told once a second) and not acted on.
    bool WithinShare(QWebSocket* socket, Session& s);
    // Tells observers that this session's client came or went.
    void NotifyClient(int kind, const Session& s);
    static LumoSDTOClient ClientOf(const Session& s);

    // Not logged in (again): counts against the key's cap and must log in within the timeout.
    void StartWaitingForLogin(QWebSocket* socket, Session& s);
    void StopWaitingForLogin(Session& s);

    // Connections of one peer key that are not logged in, and of them those not on this machine.
    struct Waiting {
        int all = 0;
        int remote = 0;
    };

    Engine* m_engine;
    lumows::WsGate* m_server = nullptr;
    QElapsedTimer m_clock;
    // The failures, trust and checks of every login (ms of m_clock).
    LumoLoginPolicy m_login;
    std::map<std::string, Waiting> m_waiting;    // by address key
    std::map<std::string, int> m_waitingPerNetwork;  // of m_waiting's remote ones, by /64
    int m_waitingRemote = 0;                     // of m_waiting, those not on this machine
    // The places of m_waitingRemote's connections (named by waitingSince), by group, and whose.
    LumoFairPlaces m_waitingPlaces;
    std::map<quint64, QWebSocket*> m_waitingHolders;
    quint64 m_nextWait = 1;
    LumoRefusalLog m_refusalLog;
    qint64 m_refusalBytesStart = 0;  // ms of m_clock: the interval m_refusalBytes counts in
    qint64 m_refusalBytes = 0;       // of refusal lines logged in that interval
    // Refusals of a key whose line the byte bound held back, told with its next line.
    std::map<std::string, int> m_refusalsHeldBack;
    std::map<QWebSocket*, Session> m_sessions;
    quint64 m_nextOrder = 1;
    // The worker's thread, made at first use: connections not logged in by their deadline are
    // closed (an entry is its socket and the session's timerGen then, unique in the worker, so a
    // later connection at the same address is never taken for it); refused ones close a little
    // after their answer.
    quint64 m_nextTimerGen = 0;
    std::unique_ptr<lumows::Deadlines<std::pair<QWebSocket*, quint64>>> m_loginDeadlines;
    std::unique_ptr<lumows::Deadlines<QPointer<QWebSocket>>> m_refusedCloses;
};

class Engine {
public:
    Engine(uint16_t port, const QString& dataFolder);
    ~Engine();

    int Start();
    int Stop();
    int Attach(ILumoCallback* cb, LumoSignalMember member) { return m_signal.Attach(cb, member); }
    int Detach(ILumoCallback* cb, LumoSignalMember member) { return m_signal.Detach(cb, member); }
    int ExportCertificate(const char* path);
    QByteArray CertificatePem();
    uint16_t BoundPort();
    void OnlineClients(std::list<LumoSDTOClient>& out);

    // Engine thread only (from Worker).
    const KeyPair& Keys() const { return m_keys; }
    void Notify(int code, void* p1) { m_signal.Commit(this, code, p1, nullptr); }
    void AddOnline(const LumoSDTOClient& client);
    void RemoveOnline(quint64 id);
    void SetBoundPort(uint16_t port);

private:
    bool EnsureKeys(QString* error);
    void JoinThread();

    const uint16_t m_port;
    const QString m_dataFolder;
    ILumoSignal m_signal;  // thread-safe by itself

    std::mutex m_lifeMutex;     // serialises Start, Stop and the key load
    std::thread m_thread;       // guarded by m_lifeMutex; runs the Worker and its event loop
    int m_wakeFd = -1;          // guarded by m_lifeMutex; written to end the thread's loop
    KeyPair m_keys;             // written under m_lifeMutex before the thread starts, then read-only
    bool m_keysLoaded = false;  // guarded by m_lifeMutex

    std::mutex m_clientsMutex;
    std::map<quint64, LumoSDTOClient> m_online;  // by id (login order); guarded by m_clientsMutex
    uint16_t m_boundPort = 0;                                // guarded by m_clientsMutex
};

}  // namespace lumos

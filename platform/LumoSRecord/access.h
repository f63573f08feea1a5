// Who may use the engine's network API: without a security file only this machine (loopback
// peers); with one only the accounts it lists, each request carrying one by HTTP Basic auth.
#pragma once

#include <QString>
#include "LumoBase/loginpolicy.h"
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <unordered_map>
#include <vector>

namespace kesto {

enum class Access {
    Allowed,
    NeedAccount,  // 401: no account or a wrong one (the answer asks for Basic auth)
    Refused,      // 403: a peer that may not use the API at all
};

// The accounts of a security file: <Client name="..." password="..."/> (no password: an empty one).
struct Accounts {
    bool fileExists = false;  // false: only loopback peers
    bool valid = false;       // false: the file exists but cannot be read: nobody is let in
    std::map<std::string, std::string> passwords;
};

// Peers on this machine: 127.0.0.0/8, ::1 and IPv4-mapped 127.0.0.0/8.
bool IsLoopbackPeer(const std::string& address);

// The names of this machine that a client on it may send as its Host: "localhost", loopback
// addresses and the short host name, and the names that resolve to loopback addresses only: the
// full name the system gives the short one (on Debian host.domain, mapped to 127.0.1.1) and the
// names the hosts file maps to 127.0.0.0/8 or ::1. A name that resolves to any other address is
// never one of them. The names are looked up on a thread of their own and kept for a short while:
// a request never waits for a look-up (before the first one ends, only the short name is known).
class LocalNames {
public:
    struct Source {
        std::function<std::string()> hostName;  // the short name (gethostname)
        // The addresses `name` resolves to and its canonical name (getaddrinfo, AI_CANONNAME);
        // false when it does not resolve.
        std::function<bool(const std::string& name, std::string* canonical, std::vector<std::string>* addresses)>
            resolve;
        std::string hostsFile;  // "/etc/hosts"
    };
    static Source System();
    // The process's, on the system's names.
    static LocalNames& Shared();

    explicit LocalNames(Source source, int lifetimeMs = 60 * 1000);
    // Whether `name` (lower case, without a port) is this machine. Never waits: stale names are
    // looked up again in the background meanwhile.
    bool Contains(const std::string& name);
    // Starts a look-up in the background when the names are stale (and none is running).
    void RefreshSoon();
    // Looks the names up now, on the caller's thread.
    void Refresh();
    // Whether a look-up has ended since the object was made.
    bool Known();

private:
    struct State;
    std::shared_ptr<State> m_state;  // locks itself; shared with a look-up in progress
};

// Whether a Host header's value names this machine (LocalNames), with or without a port. A page
// that reached the engine through a name of its own (a name made to point at 127.0.0.1) carries
// that name instead.
bool IsLoopbackHost(const std::string& host);
bool IsLoopbackHost(const std::string& host, LocalNames& names);

// Whether an Origin header's value is the engine's own: "http://" and the authority the request
// was sent to (its Host), or this machine ("localhost" or a loopback address) on the engine's own
// port (or by its own host name). Anything else ("null", another site, another port) is a page of
// someone else.
bool IsOwnOrigin(const std::string& origin, const std::string& host, int localPort);
bool IsOwnOrigin(const std::string& origin, const std::string& host, int localPort, LocalNames& names);

// Whether a Content-Type header's value is JSON ("application/json", parameters allowed).
bool IsJsonContentType(const std::string& contentType);

// Decodes "Basic <base64 of account:password>"; false for anything else.
bool ParseBasicAuth(const std::string& header, std::string* account, std::string* password);

// The decision for one request; *why says why it was not allowed (in English). *proven (when
// given): the request was allowed for an account that has a password (an account without one
// proves nothing of the peer).
Access DecideAccess(const std::string& peerAddress, const std::string& authorization,
                    const Accounts& accounts, std::string* why, bool* proven = nullptr);

// Reads a security file's accounts (the file may be absent).
Accounts ReadAccounts(const QString& path);

// The accounts of one file, read again only when the file changed (size, time or inode).
class AccountCache {
public:
    Accounts Get(const QString& path);

private:
    std::mutex m_mutex;
    QString m_path;          // guarded by m_mutex
    bool m_known = false;    // guarded by m_mutex
    int64_t m_mtimeNs = -1;  // guarded by m_mutex
    int64_t m_size = -1;     // guarded by m_mutex
    uint64_t m_inode = 0;    // guarded by m_mutex
    Accounts m_accounts;     // guarded by m_mutex
};

// Which accounts a peer's requests may have checked, and when: the one login policy of every
// engine (LumoLoginPolicy), asked under the guard's mutex from the workers that serve requests
// (the password itself is compared outside it). A peer of another machine draws a check from its
// address and from each group it belongs to (its /64 or link, its /48 or /24), each group having
// a fair share of the checks all such peers share; after a few wrong tries an address waits, the
// wait doubling with each further one. Every loopback address is this machine, whose peers count
// by the local user owning the client's socket (one peer when that cannot be found). A refused
// peer is answered at once (no worker waits out a wait). A right password forgives that
// account's failures only (one known account must not reset the guessing of another).
//
// The peers that logged in with a password within the last day (`login.trustMs`) are trusted:
// checked without drawing on any group, and kept room in every total that peers share.
// Only an account with a password proves a peer: a login of an account without one does not make
// its address one that logged in. The peers that did are kept across restarts in a small file
// (SetStore), read at start; a broken one is logged and ignored. A peer's time in the file is
// saved again once it is an hour behind its logins, so that after a restart a peer is known for
// at least knownMs less that hour after its last login.
class LoginGuard {
public:
    using Clock = std::chrono::steady_clock;
    struct Policy {
        // The one login policy every engine asks (failures, group shares, waits); its trust is
        // the guard's own (below), kept in the store across restarts.
        LumoLoginFigures login;
        size_t maxKnown = 1024;  // peers that logged in with a password, remembered for login.trustMs
    };
    // What BeginCheck decided.
    struct Check {
        int64_t waitMs = 0;   // 0: the account may be checked now
        bool shared = false;  // the wait is its group's (its /64 or link, its /48 or /24), not its own failures
        uint64_t ticket = 0;  // the check taken (Failed or Succeeded tells how it went)
        int uid = -1;         // a peer of this machine: the local user it was taken as
    };
    LoginGuard();
    ~LoginGuard();
    void SetPolicy(const Policy& policy);
    // The time the guard reads (tests set a clock of their own; null: the steady clock).
    void SetClock(std::function<Clock::time_point()> now);
    // The Unix time in ms that the file of SetStore holds (tests set one of their own, to restart
    // a day later; null: the system clock).
    void SetWallClock(std::function<int64_t()> wallMs);
    // `uid` below: for a peer of this machine (every loopback address), the local user owning the
    // client's socket (LumoLocalPeerUid), so that one local user's guesses do not hold another's
    // clients; -1: unknown (this machine is then one peer).
    // 0 when peer may try an account now, else how long (ms) its address's own wait still lasts; the
    // engine refuses it with that wait (the address has its turn once it is over).
    int64_t PenaltyLeftMs(const std::string& peer, int uid = -1);
    // Before an account of peer is checked: its own wait, then (for a peer of another machine that
    // has not logged in lately) a check of its address and of each group it belongs to.
    Check BeginCheck(const std::string& peer, int uid = -1);
    // A wrong account or password from peer: the wait (ms) its address now has, 0 for none yet.
    // `secret`: SecretDigest of the wrong password (0: none), so that the same typo sent again is
    // no further failure.
    int64_t Failed(const std::string& peer, const Check& check, const std::string& account = std::string(),
                   uint64_t secret = 0);
    // A digest of a password tried, for Failed (never 0; kept in memory only).
    static uint64_t SecretDigest(const std::string& account, const std::string& password);
    // A right one: the check is given back, `account`'s failures from there are forgiven, and
    // when the account has a password (`proves`) a peer of another machine is trusted from now
    // on (for login.trustMs).
    void Succeeded(const std::string& peer, const Check& check, bool proves = true,
                   const std::string& account = std::string());
    // This machine (a loopback address) or a peer that logged in with a password lately: kept
    // room in every total that peers share (connections, workers, checks of accounts).
    bool IsTrusted(const std::string& peer);
    // Keeps the peers that logged in in `path` (owner-only, saved whole at each new one and
    // whenever a peer's saved time is an hour behind its logins), after reading those it holds.
    // Only a regular file of at most KnownFileCap bytes is read, never through a link nor waiting
    // on a FIFO or device: anything else in its place (or a file that does not read) is logged and
    // left to be replaced by the next save (a save replaces a link, never writes through it).
    // Empty: kept in memory only.
    void SetStore(const std::string& path);

    // The file's format, for tests: one "<address> <Unix time in ms>" line per peer, after a
    // comment line; ParseKnown gives the lines that read (newest first at most `max`) and counts
    // the others in *broken.
    static std::string FormatKnown(const std::vector<std::pair<std::string, int64_t>>& peers);
    static std::vector<std::pair<std::string, int64_t>> ParseKnown(const std::string& text, size_t max, int* broken);
    // The most of the file that is read for a table of maxKnown peers: the comment line and as
    // many of the longest lines.
    static size_t KnownFileCap(size_t maxKnown);

private:
    // A peer that logged in with a password.
    struct Known {
        Clock::time_point last;   // its last login
        Clock::time_point saved;  // the login the file holds for it (when `inFile`)
        bool inFile = false;
    };
    Clock::time_point now() const;                    // m_mutex held
    bool trusted(const std::string& key, Clock::time_point now);  // m_mutex held
    // The peer as the policy takes it.
    LumoLoginPeer who(const std::string& peer, int uid, Clock::time_point now);  // m_mutex held
    int64_t wallNow() const;  // m_mutex held
    // The file's text, and the login of each peer it holds in *written.
    std::string knownText(std::vector<std::pair<std::string, Clock::time_point>>* written);  // m_mutex held
    // Whether the file's time for key is missing or an hour behind its last login.
    bool unsaved(const std::string& key);  // m_mutex held
    // Saves the peers to `store` when key's time in it is still unsaved.
    void saveKnown(const std::string& store, const std::string& key);  // neither mutex held
    bool save(const std::string& path, const std::string& text);  // m_saveMutex held

    std::mutex m_mutex;
    Policy m_policy;                                 // guarded by m_mutex
    std::function<Clock::time_point()> m_clock;      // guarded by m_mutex
    std::function<int64_t()> m_wallClock;            // guarded by m_mutex
    std::unordered_map<std::string, Known> m_known;  // guarded by m_mutex; by address key
    std::unique_ptr<LumoLoginPolicy> m_login;        // guarded by m_mutex
    std::string m_store;                             // guarded by m_mutex; the file of m_known ("": none)
    Clock::time_point m_saveAgainAt = Clock::time_point::min();  // guarded by m_mutex; no save before (after one failed)
    std::mutex m_saveMutex;                          // taken before m_mutex, never inside it; orders saves
};

}  // namespace kesto

// The engine's network service: binds in the caller's thread (so a taken port is reported at once),
// reads each request's head on a thread of its own (where a slow or idle client costs no worker),
// and serves whole heads' requests (httpapi.h) on a pool of workers until stopped.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "access.h"
#include "httpapi.h"
#include "refusallog.h"

namespace kesto {

class ApiServer;

// What one client may take of the engine. The defaults are the engine's; tests lower them.
struct ListenerLimits {
    size_t maxHeadBytes = 32 * 1024;  // request line and headers (above it: 431)
    int maxHeaders = 100;             // header lines (above it: 431)
    size_t maxBodyBytes = 1024 * 1024;  // a request's body (above it: 413)
    int maxConnectionsPerPeer = 16;   // open connections of one address (LumoPeerKey: loopback is one)
    int maxConnectionsPerNetwork = 256;  // of one IPv6 /64 (LumoPeerNetwork): a LAN's hosts together
    int maxConnections = 512;         // open connections in all
    // Of those, kept for this machine and peers that have logged in with a password. When the
    // others' room is full, a newcomer of another peer closes the connection that has waited
    // longest for its head among those of the peer (an address, or a whole /64) holding the most,
    // as long as that peer holds more than the newcomer's would.
    int reservedConnections = 32;
    // Enough workers that a few slow bodies or downloads do not keep the others waiting; whole
    // heads beyond them wait in the queue (and are ended by a stop like the others).
    size_t workers = 32;
    size_t reservedWorkers = 8;       // of those, kept for this machine and peers that have logged in
    // Workers that the requests of one address, and of one /64, not proven may hold at once; the
    // next free worker goes to the waiting request of the peer (address or /64) holding fewest.
    size_t maxWorkersPerPeer = 8;
    size_t maxWorkersPerNetwork = 16;
};

// How a request's head reads: its framing, or why it is refused.
struct RequestHead {
    enum Verdict { Incomplete, Complete, Refused };
    Verdict verdict = Incomplete;
    int status = 0;           // when refused: 400, 413 or 431
    std::string why;          // when refused, in English
    size_t length = 0;        // bytes of the head as received, blank line included
    std::string head;         // the head as httplib is given it, blank line excluded
    bool chunked = false;     // the body comes in chunks (decoded before httplib sees it)
    bool expectContinue = false;  // the client waits for "100 Continue" before its body
    uint64_t bodyLength = 0;  // Content-Length (0 when none or chunked)
};

// Reads the head at the start of `data` (which may hold less or more than the head).
RequestHead ReadRequestHead(const std::string& data, const ListenerLimits& limits);

// The same, as the head's bytes come: each call is given all the bytes of the request so far
// and reads only the lines that came since the call before, so that a client sending its head in
// pieces costs no reading again of what came before. After a Complete or Refused verdict, or for
// other bytes, Reset.
class HeadReader {
public:
    RequestHead Read(const std::string& data, const ListenerLimits& limits);
    void Reset();

private:
    size_t m_pos = 0;         // the start of the first line not read yet
    int m_emptyLines = 0;     // before the request line
    int m_headers = 0;
    bool m_haveLength = false;
    std::string m_out;        // the head as httplib is given it, so far
    std::string m_expect;     // an Expect header, given to httplib at the end
    RequestHead m_head;       // the framing read so far
};

class Listener {
public:
    explicit Listener(const ApiContext& context);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // 0, or LUMOSR_ERR_BIND when the port cannot be bound, LUMOSR_ERR_FAIL otherwise.
    // requestTimeoutMs: how long a client may take to send a whole request (head and body), and
    // the most any single read or write may wait.
    int Start(uint16_t port, int requestTimeoutMs);
    // Idempotent and safe from any thread except the serving threads themselves. Ends every
    // connection at once (a transfer in progress is cut) and returns when the workers are done.
    void Stop();
    bool IsStarted() const;
    // The bound port (useful when started on port 0), 0 when stopped.
    uint16_t Port() const;
    // Limits of the next start.
    void SetLimits(const ListenerLimits& limits);
    // Wrong passwords per peer address (its policy may be set at any time).
    LoginGuard& Logins() { return m_logins; }

    struct Conn;  // one client connection

private:
    class Workers;  // the pool that serves whole requests
    struct Run;  // one start's accept thread, workers and connections
    static void acceptLoop(const std::shared_ptr<Run>& run);
    static void serve(const std::shared_ptr<Run>& run, const std::shared_ptr<Conn>& conn);
    static void handBack(const std::shared_ptr<Run>& run, const std::shared_ptr<Conn>& conn);

    const ApiContext m_context;  // immutable
    AccountCache m_accounts;     // locks itself; used by the workers
    LoginGuard m_logins;         // locks itself; used by the workers
    RefusalLog m_refusals;       // locks itself; used by the accept thread and the workers

    mutable std::mutex m_mutex;
    std::shared_ptr<Run> m_run;  // guarded by m_mutex; a Run locks itself
    std::thread m_thread;        // guarded by m_mutex (joined outside it)
    uint16_t m_port = 0;         // guarded by m_mutex
    ListenerLimits m_limits;     // guarded by m_mutex
};

}  // namespace kesto

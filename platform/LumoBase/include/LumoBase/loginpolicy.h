// Whether a peer's login may be checked now: the one login policy of every engine (guessing
// control). Each engine asks it before it compares a password, tells it how the login went, and
// keeps its own answers on the wire (its refusal texts, its status codes).
//
// Peers of other machines belong to nested groups, each with a table of its own:
//   level 0  the address (an IPv6 link-local address with its link: fe80::1 of two links are two
//            hosts);
//   level 1  its IPv6 /64 (a LAN), or the link of a link-local address (one group per link);
//            an IPv4 address is its own level-1 group;
//   level 2  its IPv6 /48 (a site), or IPv4 /24; a link is its own level-2 group;
//   root     all peers of other machines.
// This machine's peers (loopback, or whatever the engine counts as local) are taken by local
// user: the engine passes the uid owning the client's socket, or -1 when it is unknown, and then
// all of this machine is one peer. (A loopback address the engine does not count as this
// machine's, a test's stand-in for another machine, is a machine of its own: its own groups.)
//
// Checks. Every try of a peer of another machine that has not logged in lately takes a check
// from its address, its level-1 group and its level-2 group at once (a token bucket each); a
// right password gives its check back, and so does a login that never came (Abandoned), at most
// once per ticket. A level-2 group's bucket refills at its share, the root's rate divided among
// the level-2 groups that asked lately; its level-1 groups and addresses refill at that rate too,
// each drawing on the level-2 group's checks. So ever more addresses, /64s or /48s of one group
// add no checks: each group's checks are bounded by its burst plus its share, and the share of
// every other group stays its own.
//   Turns: a client's turn comes from its group's share, not from the age of its last failure.
// An address that its group's share held is told the wait until a check is back; when it comes
// back then (and not before), it takes that check, and no address of the group that was not told
// to wait may take it: such a newcomer is told to wait a little (kLoginTurnWaitMs) and has a turn
// of its own then. So a sprayer of ever-new addresses, which never comes back, takes no turn and
// holds nobody's: an honest client of its very group is told a wait that comes true.
//   A new entry starts with its whole burst ("free first tries"), yet a try needs a check of
// every group above it too, so the first tries are free only while their groups' budgets allow.
// A new level-2 group starts full only while the root's allowance of new groups has a check
// (kLoginNewGroupBurst, kLoginNewGroupPerMinute); else it starts empty and waits for its share.
//   A table that is full forgets its least recently seen entries into the group above: an
// address dropped with failures marks its level-1 group (and a level-1 group its level-2 group,
// a level-2 group the root) as having forgotten failures, and a new entry under such a group
// starts empty, never fresh. The spent checks stay spent on the group above anyway.
//
// Failures. An address has kLoginFreeFailures free failures, then waits kLoginDelayMs, doubling
// with every further failure up to kLoginMaxDelayMs (this machine's users too, each on its own).
// A right password forgives that account's failures only (guesses at other accounts from there
// still count) and trusts the address for kLoginTrustMs: a trusted address (a LAN host that has
// logged in before) is checked without drawing on any group, so a guesser cycling through its
// /64 does not hold it.
//
// The wait a refusal states is the time until every bucket it needs has a check at the share it
// has now (and the address's own wait is over), and at least kLoginTurnWaitMs while another's
// turn is due: it comes true unless more groups start asking meanwhile, or several addresses
// told one wait come back for one check.
//
// Not thread-safe: one engine thread owns it. It reads no clock: every call takes the time
// (ms of a monotonic clock, any origin, 0 included), so that tests run it on a clock of their own.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

// ---- The figures (LumoLoginFigures' defaults) ----------------------------------------------
// A failure is remembered this long after the address's last one. 15 minutes (the longer of the
// two the engines had): the memory only bounds how long a guesser's address keeps its doubled
// wait; an honest client is not held by it, since its own group's share checks it and a right
// password forgives its failures at once.
constexpr int64_t kLoginFailureMemoryMs = 15 * 60 * 1000;
// Entries of each table (addresses, level-1 groups, level-2 groups, trusted addresses). 4,096
// (the larger of the two): a cycling source fills a smaller table sooner, and since a full table
// forgets into the group above a larger one costs only memory (some 200 bytes an entry).
constexpr size_t kLoginTableSize = 4096;
// Failures an address makes before it waits, the first wait, and the most (doubling between).
constexpr int kLoginFreeFailures = 3;
constexpr int64_t kLoginDelayMs = 1000;
constexpr int64_t kLoginMaxDelayMs = 60 * 1000;
// Checks a minute that all groups of peers of other machines share (the root's rate). 20 a
// minute with the bursts below: 214 addresses of one /24, 8,192 /64s of one /48 or 5,000
// addresses of one link each get under 1 a second even over a few seconds (4 + 20 a minute),
// and all of them together under 1 a second over a minute.
constexpr int kLoginChecksPerMinute = 20;
// Bursts: an address's own checks (a typo or two, then its share), a level-1 group's and a
// level-2 group's. Every engine checks a password in the call that asked, and a right one gives
// its check back at once, so a LAN of new devices coming up needs no more than one check at a
// time; the bursts are for typos, and a guesser gets no more than them before its share.
constexpr int kLoginAddressBurst = 3;
constexpr int kLoginNetworkBurst = 4;
constexpr int kLoginSiteBurst = 4;
// New level-2 groups that start with their whole burst: kLoginNewGroupBurst at once, then this
// many a minute (a source taking ever new /48s or /24s gets no fresh bursts past it).
constexpr int kLoginNewGroupBurst = 32;
constexpr int kLoginNewGroupPerMinute = 6;
// A group counts as asking (and so gets a share of its parent) this long after its last try.
constexpr int64_t kLoginActiveMs = 10 * 1000;
// An address that logged in with a password is trusted this long.
constexpr int64_t kLoginTrustMs = int64_t(24) * 3600 * 1000;
// Accounts whose failures one address keeps apart (failures at further accounts are kept
// together, and never forgiven by a right password).
constexpr int kLoginAccountsPerAddress = 32;
// Turns: an address held by its group's share is told a wait; coming back once it is over (from
// kLoginTurnEarlyMs before on, not asking in between) it takes its turn, and while a turn is due
// (up to kLoginTurnGraceMs after its wait) no address of the group that was not told to wait
// takes a check: it is told kLoginTurnWaitMs (or its group's own wait, if longer) and has a turn
// then. A group's wait is never told shorter than kLoginTurnWaitMs.
constexpr int64_t kLoginTurnEarlyMs = 50;
constexpr int64_t kLoginTurnGraceMs = 2000;
constexpr int64_t kLoginTurnWaitMs = 1000;
// Checks taken whose outcome has not come yet, at most (past it the oldest are dropped, their
// checks kept spent).
constexpr size_t kLoginOpenTickets = 4096;
// "No failure" is an address with a failure count of 0; a time is read only where a count says
// there is one, so no value of the clock (a test's starts at 0) is taken for "none".

struct LumoLoginFigures {
    int64_t failureMemoryMs = kLoginFailureMemoryMs;
    size_t tableSize = kLoginTableSize;
    int freeFailures = kLoginFreeFailures;
    int64_t delayMs = kLoginDelayMs;
    int64_t maxDelayMs = kLoginMaxDelayMs;
    int checksPerMinute = kLoginChecksPerMinute;  // 0: no group is ever held (only the doubled waits)
    int addressBurst = kLoginAddressBurst;
    int networkBurst = kLoginNetworkBurst;
    int siteBurst = kLoginSiteBurst;
    int newGroupBurst = kLoginNewGroupBurst;
    int newGroupsPerMinute = kLoginNewGroupPerMinute;
    int64_t activeMs = kLoginActiveMs;
    int64_t trustMs = kLoginTrustMs;
};

// A peer as the engine sees it.
struct LumoLoginPeer {
    std::string address;  // as the socket gives it ("192.0.2.7", "::ffff:192.0.2.7", "fe80::1%eth0")
    bool local = false;   // one of this machine's peers (the engine's own judgement)
    int uid = -1;         // for a local peer, the user owning its socket; -1: unknown
    // The engine trusts it already (it keeps logins of its own, say across a restart): checked
    // as a trusted address is, without drawing on any group.
    bool known = false;
};

class LumoLoginPolicy {
public:
    // What held a refused try.
    enum class Limit {
        None,     // allowed
        Address,  // the address's own failures (its doubled wait, or its own checks)
        Network,  // its /64 or link (level 1)
        Site,     // its /48 or /24 (level 2)
    };
    struct Decision {
        bool allowed = false;
        int64_t waitMs = 0;   // when refused: the wait until it may be checked (> 0)
        uint64_t ticket = 0;  // when allowed: names the check taken (0: none was needed)
        Limit limit = Limit::None;
    };
    // The groups of a peer, as the policy keys them (for log lines and tests): level 0, 1, 2.
    struct Groups {
        std::string address, network, site;
    };
    static Groups GroupsOf(const LumoLoginPeer& peer);

    explicit LumoLoginPolicy(const LumoLoginFigures& figures = LumoLoginFigures());
    ~LumoLoginPolicy();
    LumoLoginPolicy(const LumoLoginPolicy&) = delete;
    LumoLoginPolicy& operator=(const LumoLoginPolicy&) = delete;
    const LumoLoginFigures& Figures() const { return m_figures; }
    // The address's waits after its free failures, for failures from now on (0: none).
    void SetDelays(int64_t delayMs, int64_t maxDelayMs);

    // A try of `peer` that is about to be checked. When allowed, the check is taken (its ticket
    // is told how it went: Failed, Succeeded or Abandoned).
    Decision Ask(const LumoLoginPeer& peer, int64_t nowMs);
    // The checked password was wrong (or the account unknown). `secret`: a digest of the wrong
    // password (0: none given); the same wrong one for the same account again, while its failure
    // is remembered, is no further failure and gives its check back (it tells nothing new: a
    // client's requests at once, or its retries, all carrying one typo).
    void Failed(const LumoLoginPeer& peer, uint64_t ticket, const std::string& account, int64_t nowMs,
                uint64_t secret = 0);
    // It was right: the check goes back, this account's failures from the address are forgiven,
    // and with `trust` (a login with a password, from another machine) the address is trusted.
    void Succeeded(const LumoLoginPeer& peer, uint64_t ticket, const std::string& account, int64_t nowMs,
                   bool trust = true);
    // The login never came (the connection closed first): the check goes back. A ticket gives
    // its check back at most once, whichever of these comes.
    void Abandoned(uint64_t ticket, int64_t nowMs);

    // The address's own doubled wait still to run (0: none), as a refusal of it would state.
    // `told`: the engine refuses the peer with it (as Ask would have): coming back once it is
    // over, the address has its turn.
    int64_t AddressWaitMs(const LumoLoginPeer& peer, int64_t nowMs, bool told = false);
    // For tests and log lines: the failures remembered of an address (its key) now.
    int FailuresOf(const LumoLoginPeer& peer, int64_t nowMs);
    bool Trusted(const LumoLoginPeer& peer, int64_t nowMs);
    // Entries of each table now (addresses, level-1, level-2, trusted, open tickets).
    size_t Entries(int level) const;

private:
    struct Impl;
    LumoLoginFigures m_figures;
    std::unique_ptr<Impl> m_impl;
};

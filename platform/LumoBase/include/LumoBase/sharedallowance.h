// The checks of failed-before logins that all peers of other machines share: many addresses of
// one guesser add up to few guesses, whatever each address's own penalty. `burst` checks at once,
// then `perMinute`.
//
// While checks are short, the next one goes to the asking peer whose last failure is the oldest
// (among those that asked within the last kWaitingMs): an honest client's one old typo goes
// before a guesser's fresh failures, however many addresses the guesser asks from. A peer that
// stops asking leaves the line.
//
// An address without failures of its own whose IPv6 /64 has failed draws instead on its /64's own
// allowance (kNetworkBurst at once, then kNetworkPerMinute): the other hosts of a LAN one of whose
// hosts guesses still get in, while a guesser taking ever new addresses of its /64 gets few checks.
// Such a check also takes one of the shared checks while there are any (given back with it), so
// that those of a /64 count against the rate of all.
//
// Not thread-safe: one engine thread owns it.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

class LumoSharedAllowance {
public:
    LumoSharedAllowance(int burst = 4, int perMinute = 20);
    void SetRate(int burst, int perMinute);
    // A try of `key` (an address or network key), whose last failure was at `lastFailureMs`
    // (the same clock as `nowMs`): 0 when it may be checked now (the check is taken), else how
    // many ms it is likely to wait (it keeps its place in line while it asks again).
    int64_t Ask(const std::string& key, int64_t lastFailureMs, int64_t nowMs);
    // A checked try was right: its check goes back to the others.
    void GiveBack(int64_t nowMs);
    // A try of an address without failures of its own, of a /64 (`network`) that has failed: 0
    // when it may be checked now (a check of the /64's allowance taken), else how many ms it waits.
    int64_t AskNetwork(const std::string& network, int64_t nowMs);
    // Such a try was right: its check goes back to its /64.
    void GiveBackNetwork(const std::string& network, int64_t nowMs);
    static const int kNetworkBurst = 4;
    static const int kNetworkPerMinute = 6;
    // Checks left now (for tests and log lines).
    double Left(int64_t nowMs);
    // A peer that waits in line asks again within this, or loses its place.
    static const int64_t kWaitingMs = 5000;

private:
    struct Bucket {
        double left = kNetworkBurst;
        int64_t atMs = 0;
        int owed = 0;  // shared checks its checks took, not given back yet
        void Refill(int64_t nowMs);
    };
    void Refill(int64_t nowMs);
    struct Waiting {
        int64_t lastFailureMs = 0;
        int64_t askedMs = 0;
    };
    double m_burst;
    double m_perMs;
    double m_left = 0;
    int64_t m_atMs = 0;
    std::unordered_map<std::string, Waiting> m_waiting;  // peers refused for want of a check
    std::unordered_map<std::string, Bucket> m_networks;  // the /64s' own allowances
};

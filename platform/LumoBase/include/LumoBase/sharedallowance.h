// The checks of failed-before logins that all peers of other machines share: many addresses of
// one guesser add up to few guesses, whatever each address's own penalty. `burst` checks at once,
// then `perMinute`.
//
// While checks are short, the next one goes to the asking peer whose last failure is the oldest
// (among those that asked within the last kWaitingMs): an honest client's one old typo goes
// before a guesser's fresh failures, however many addresses the guesser asks from. A peer that
// stops asking leaves the line.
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
    // Checks left now (for tests and log lines).
    double Left(int64_t nowMs);
    // A peer that waits in line asks again within this, or loses its place.
    static const int64_t kWaitingMs = 5000;

private:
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
};

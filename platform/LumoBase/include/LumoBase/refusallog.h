// Refusals are logged at most once a second per address, with the count of those not logged
// in between, and every field a peer chose is logged with its control characters escaped, so
// that a flood cannot wipe the log and a name holding a line break cannot forge a line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

// Not thread-safe: one owner (an engine's thread, or a caller's lock) uses it.
class LumoRefusalLog {
public:
    // maxLines: lines allowed in one interval in all, whatever the keys (0: no such cap); the
    // refusals held back by it are counted like the others, and told in the key's next line.
    explicit LumoRefusalLog(int64_t intervalMs = 1000, size_t maxKeys = 4096, int maxLines = 0)
        : m_intervalMs(intervalMs), m_maxKeys(maxKeys), m_maxLines(maxLines) {}
    // Counts a refusal of key (an address) at nowMs (a steady clock); true when it is to be
    // logged now, with *suppressed the refusals of key not logged since its last line. Past
    // maxKeys, keys quiet for an interval with nothing left to tell are forgotten; while the table
    // stays full, further keys share one entry.
    bool Count(const std::string& key, int64_t nowMs, int* suppressed);
    void SetInterval(int64_t intervalMs) { m_intervalMs = intervalMs; }

private:
    struct Entry {
        int64_t loggedAt = 0;
        bool logged = false;
        int unlogged = 0;
    };
    int64_t m_intervalMs;
    size_t m_maxKeys;
    int m_maxLines;
    int64_t m_intervalStart = 0;  // of the lines counted against m_maxLines
    int m_lines = 0;
    std::unordered_map<std::string, Entry> m_keys;
};

// UTF-8 text with its control characters (C0, DEL, C1, line and paragraph separators) and
// backslashes written as escapes (\n, \x1b, \u2028, \\), and every byte that is not part of
// well-formed UTF-8 as \xNN: one logged field stays on one line, whatever a reader takes for a
// line break.
std::string LumoEscapeControl(const std::string& utf8);

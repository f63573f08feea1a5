#include "LumoBase/refusallog.h"

#include <cstdint>
#include <cstdio>
#include <iterator>

bool LumoRefusalLog::Count(const std::string& key, int64_t nowMs, int* suppressed) {
    *suppressed = 0;
    auto it = m_keys.find(key);
    if (it == m_keys.end()) {
        if (m_keys.size() >= m_maxKeys)
            for (auto i = m_keys.begin(); i != m_keys.end();)
                i = i->second.unlogged == 0 && nowMs - i->second.loggedAt >= m_intervalMs ? m_keys.erase(i)
                                                                                          : std::next(i);
        it = m_keys.emplace(m_keys.size() >= m_maxKeys ? std::string() : key, Entry()).first;
    }
    Entry& e = it->second;
    if (m_maxLines > 0 && nowMs - m_intervalStart >= m_intervalMs) {
        m_intervalStart = nowMs;
        m_lines = 0;
    }
    if ((e.logged && nowMs - e.loggedAt < m_intervalMs) || (m_maxLines > 0 && m_lines >= m_maxLines)) {
        ++e.unlogged;
        return false;
    }
    ++m_lines;
    *suppressed = e.unlogged;
    e.unlogged = 0;
    e.loggedAt = nowMs;
    e.logged = true;
    return true;
}

namespace {

// The length of the well-formed UTF-8 sequence at s[i] (1 to 4), or 0 when the byte there
// starts none (a stray continuation byte, an overlong form, a surrogate, past U+10FFFF, or cut
// short by the end of the text).
size_t Utf8SequenceAt(const std::string& s, size_t i) {
    const auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = at(i);
    if (c < 0x80) return 1;
    size_t n = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    if (at(i + 1) < lo || at(i + 1) > hi) return 0;
    for (size_t k = 2; k < n; ++k)
        if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
    return n;
}

// The code point of the well-formed sequence of n bytes at s[i].
uint32_t CodePoint(const std::string& s, size_t i, size_t n) {
    static const unsigned char kLead[5] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    uint32_t cp = static_cast<unsigned char>(s[i]) & kLead[n];
    for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return cp;
}

// Characters past ASCII that a log line shows escaped: the C1 controls (a reader may split lines
// at U+0085), the line and paragraph separators, and the bidirectional controls, which would
// show the rest of a line in another order than it was written.
bool Escaped(uint32_t cp) {
    return (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || cp == 0x061C || cp == 0x200E ||
           cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

std::string LumoEscapeControl(const std::string& utf8) {
    std::string out;
    out.reserve(utf8.size());
    char buf[16];
    for (size_t i = 0; i < utf8.size();) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        const size_t n = Utf8SequenceAt(utf8, i);
        if (n == 0) {
            // Not UTF-8: the byte as it is, in hex (a reader splitting lines at 0x85 finds none).
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
            ++i;
            continue;
        }
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else if (n > 1 && Escaped(CodePoint(utf8, i, n))) {
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(CodePoint(utf8, i, n)));
            out += buf;
        } else {
            out.append(utf8, i, n);
        }
        i += n;
    }
    return out;
}

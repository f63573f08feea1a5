#include "LumoBase/refusallog.h"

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

std::string LumoEscapeControl(const std::string& utf8) {
    std::string out;
    out.reserve(utf8.size());
    char buf[16];
    for (size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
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
        } else if (c == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(utf8[i + 1]) <= 0x9F) {
            // C1 controls, U+0080 to U+009F.
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned char>(utf8[i + 1]));
            out += buf;
            ++i;
        } else if (c == 0xE2 && i + 2 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(utf8[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(utf8[i + 2]) == 0xA9)) {
            out += static_cast<unsigned char>(utf8[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

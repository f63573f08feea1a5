#include "refusallog.h"

#include "LumoBase/LumoBase.h"
#include "LumoBase/lumoprint.h"

namespace kesto {

bool RefusalLog::ShouldLog(const std::string& peer, int* suppressed) {
    const Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_peers.find(peer);
    if (it == m_peers.end()) {
        // A full table forgets the addresses quiet for a second with nothing left to tell (their
        // next line comes at once, as it would have); while it stays full, the addresses beyond it
        // share one line a second.
        if (m_peers.size() >= kMaxPeers)
            for (auto i = m_peers.begin(); i != m_peers.end();)
                i = i->second.unlogged == 0 && now - i->second.loggedAt >= std::chrono::seconds(1) ? m_peers.erase(i)
                                                                                                : std::next(i);
        if (m_peers.size() >= kMaxPeers) it = m_peers.emplace(std::string(), Entry()).first;
        else it = m_peers.emplace(peer, Entry()).first;
    }
    if (now - m_second >= std::chrono::seconds(1)) {
        m_second = now;
        m_lines = 0;
    }
    if ((it->second.loggedAt != Clock::time_point() && now - it->second.loggedAt < std::chrono::seconds(1)) ||
        m_lines >= kMaxLinesPerSecond) {
        ++it->second.unlogged;
        return false;
    }
    ++m_lines;
    *suppressed = it->second.unlogged;
    it->second.unlogged = 0;
    it->second.loggedAt = now;
    return true;
}

void RefusalLog::Refused(const std::string& peer, int status, const std::string& what, const std::string& why) {
    int suppressed = 0;
    if (ShouldLog(peer, &suppressed)) Log(peer, status, what, why, suppressed);
}

void RefusalLog::Log(const std::string& peer, int status, const std::string& what, const std::string& why,
                     int suppressed) {
    LumoPrintf("LumoSRecord: refused %s from %s: %s (%d)%s\n", LumoLogSafe(what, 200).c_str(),
               LumoLogSafe(peer, 64).c_str(), LumoLogSafe(why, 300).c_str(), status,
               suppressed > 0 ? (" (and " + std::to_string(suppressed) + " refusals since the last line)").c_str()
                              : "");
}

}  // namespace kesto

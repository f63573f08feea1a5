#include "refusallog.h"

#include "LumoBase/LumoBase.h"
#include "LumoBase/lumoprint.h"
#include "LumoBase/peerkey.h"

#include <chrono>

namespace kesto {

bool RefusalLog::ShouldLog(const std::string& peer, int* suppressed) {
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_log.Count(LumoPeerKey(peer), now, suppressed);
}

void RefusalLog::Refused(const std::string& peer, int status, const std::string& what, const std::string& why) {
    int suppressed = 0;
    if (ShouldLog(peer, &suppressed)) Log(peer, status, what, why, suppressed);
}

void RefusalLog::Log(const std::string& peer, int status, const std::string& what, const std::string& why,
                     int suppressed) {
    // An IPv6 peer is counted with its whole /64: the line names both.
    const std::string key = LumoPeerKey(peer);
    const std::string from = LumoPeerKeyIsNetwork(key) ? peer + " (" + key + ")" : peer;
    LumoPrintf("LumoSRecord: refused %s from %s: %s (%d)%s\n", LumoLogSafe(what, 200).c_str(),
               LumoLogSafe(from, 120).c_str(), LumoLogSafe(why, 300).c_str(), status,
               suppressed > 0 ? (" (and " + std::to_string(suppressed) + " refusals since the last line)").c_str()
                              : "");
}

}  // namespace kesto

/*
 * Rate-limits log lines about refused requests. Refused asks ShouldLog, which counts the refusal
 * under the peer's key in m_log, and calls Log only on a yes. Log adds any count held back for
 * that key, then checks a byte budget per second shared by all keys. A line over budget is not
 * written: its count, itself included, is carried into the key's next line. One mutex guards the
 * counter, the byte window and the held-back map, and printing happens after it is released.
 */
#include "refusallog.h"

#include "LumoBase/LumoBase.h"
#include "LumoBase/lumoprint.h"
#include "LumoBase/peerkey.h"

#include <chrono>

namespace kesto {

namespace {

// Steady clock, so a change of the wall clock cannot stretch or shorten a window.
int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::string RefusalLog::KeyOf(const std::string& peer) {
    const std::string network = LumoPeerNetwork(peer);
    return network.empty() ? LumoPeerKey(peer) : network;
}

bool RefusalLog::ShouldLog(const std::string& peer, int* suppressed) {
    const int64_t now = nowMs();
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_log.Count(KeyOf(peer), now, suppressed);
}

void RefusalLog::Refused(const std::string& peer, int status, const std::string& what, const std::string& why) {
    int suppressed = 0;
    if (ShouldLog(peer, &suppressed)) Log(peer, status, what, why, suppressed);
}

std::string RefusalLog::Line(const std::string& peer, int status, const std::string& what, const std::string& why,
                             int suppressed) {
    // An IPv6 peer's line is shared with its /64: the line names both.
    const std::string network = LumoPeerNetwork(peer);
    const std::string from = network.empty() ? peer : peer + " (" + network + ")";
    // Each field is capped on its own (200, 120 and 300 bytes after escaping), which bounds the
    // length of a line.
    return "LumoSRecord: refused " + LumoLogSafe(what, 200) + " from " + LumoLogSafe(from, 120) + ": " +
           LumoLogSafe(why, 300) + " (" + std::to_string(status) + ")" +
           (suppressed > 0 ? " (and " + std::to_string(suppressed) + " refusals since the last line)" : std::string());
}

void RefusalLog::Log(const std::string& peer, int status, const std::string& what, const std::string& why,
                     int suppressed) {
    const std::string key = KeyOf(peer);
    const int64_t now = nowMs();
    std::string text;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto held = m_heldBack.find(key);
        if (held != m_heldBack.end()) {
            // A line held back earlier is told here: held 3 plus suppressed 2 makes the line say
            // 5.
            suppressed += held->second;
            m_heldBack.erase(held);
        }
        // Fixed windows, not sliding ones: the byte count restarts once 1000 ms have passed since
        // the window began.
        if (now - m_bytesStart >= 1000) {
            m_bytesStart = now;
            m_bytes = 0;
        }
        text = Line(peer, status, what, why, suppressed);
        // With m_bytes at 2900, a line of 150 bytes makes 3050, which is more than 3000, so it is
        // held back.
        if (m_bytes + int64_t(text.size()) > kMaxBytesPerSecond) {
            // Long lines would make up for the cap of lines: this one is told in the key's next.
            if (m_heldBack.size() < kMaxPeers || m_heldBack.count(key)) m_heldBack[key] += suppressed + 1;
            return;
        }
        m_bytes += int64_t(text.size());
    }
    // Written outside the lock, so slow output never delays other threads' counting.
    LumoPrintf("%s\n", text.c_str());
}

}  // namespace kesto

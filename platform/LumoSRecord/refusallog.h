// How the engine logs the requests it refuses: at most one line a second per peer (its key,
// LumoPeerKey: an IPv4 address or an IPv6 /64), that line saying how many refusals of the peer
// went unlogged since the one before, and at most kMaxLinesPerSecond lines a second in all (a
// crowd of addresses waits for its next second, still counted), so that a flood of bad requests
// can neither fill the log nor hide the next line. Every field a peer chose is escaped
// (LumoLogSafe) so that it cannot forge a line.
#pragma once

#include <mutex>
#include <string>

#include "LumoBase/refusallog.h"

namespace kesto {

class RefusalLog {
public:
    // Logs "LumoSRecord: refused <what> from <peer>: <why> (<status>)" when the peer has not had
    // a line in the last second, else counts it. `what` and `why` are escaped here.
    void Refused(const std::string& peer, int status, const std::string& what, const std::string& why);
    // Counts a refusal of peer (an address); true when it should be logged now, with *suppressed
    // the refusals of its key not logged since its last line.
    bool ShouldLog(const std::string& peer, int* suppressed);
    // The line itself, once ShouldLog said so.
    static void Log(const std::string& peer, int status, const std::string& what, const std::string& why,
                    int suppressed);

private:
    static const size_t kMaxPeers = 4096;
    static const int kMaxLinesPerSecond = 20;

    std::mutex m_mutex;
    LumoRefusalLog m_log{1000, kMaxPeers, kMaxLinesPerSecond};  // guarded by m_mutex
};

}  // namespace kesto

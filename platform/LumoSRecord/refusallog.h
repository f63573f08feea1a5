// How the engine logs the requests it refuses: at most one line a second per peer, that line
// saying how many refusals of the peer went unlogged since the one before, and at most
// kMaxLinesPerSecond lines and kMaxBytesPerSecond bytes a second in all (a crowd of addresses, or
// long lines, wait for their next second, still counted), so that a flood of bad requests can
// neither fill the log nor hide the next line. A peer is its address (LumoPeerKey: every loopback
// address is this machine), but the addresses of one IPv6 /64 share their line a second, so that
// a thousand addresses of one host do not make a thousand lines. Every field a peer chose is
// escaped (LumoLogSafe: bytes that are not UTF-8 as \xNN) so that it cannot forge a line.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "LumoBase/refusallog.h"

namespace kesto {

class RefusalLog {
public:
    // Logs "LumoSRecord: refused <what> from <peer>: <why> (<status>)" when the peer has not had
    // a line in the last second (and the second's lines and bytes allow), else counts it. `what`
    // and `why` are escaped here.
    void Refused(const std::string& peer, int status, const std::string& what, const std::string& why);
    // Counts a refusal of peer (an address); true when its line may be written now (Log), with
    // *suppressed the refusals of its key not logged since its last line.
    bool ShouldLog(const std::string& peer, int* suppressed);
    // The line itself, once ShouldLog said so: written, or, when the second's bytes are spent,
    // counted into the key's next line.
    void Log(const std::string& peer, int status, const std::string& what, const std::string& why, int suppressed);
    // The text of such a line.
    static std::string Line(const std::string& peer, int status, const std::string& what, const std::string& why,
                            int suppressed);
    // What refusals of `peer` are counted under: its /64 for an IPv6 address of one, else its key.
    static std::string KeyOf(const std::string& peer);

    static const int kMaxLinesPerSecond = 20;
    static const int64_t kMaxBytesPerSecond = 3000;

private:
    static const size_t kMaxPeers = 4096;

    std::mutex m_mutex;
    LumoRefusalLog m_log{1000, kMaxPeers, kMaxLinesPerSecond};  // guarded by m_mutex
    int64_t m_bytesStart = 0;                                    // guarded by m_mutex: the second's start
    int64_t m_bytes = 0;                                         // guarded by m_mutex: written in it
    std::unordered_map<std::string, int> m_heldBack;  // guarded by m_mutex: key -> lines held back by the bytes
};

}  // namespace kesto

// Every format of a disk leaves one line in the log, whoever asked for it (the console through
// LumoSRFormatDisk, or a client of the HTTP API): the disk, the result, the engine's reason and
// who asked.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace kesto {

class Storage;

// Formats disk diskId of `storage` (null: the engine is not initialised, LUMOSR_ERR_STATE) for
// `who` ("the console", "the API's peer 192.0.2.7") and logs the line. The result; the reason is
// left on the calling thread (LastErrorReason).
int FormatDiskLogged(const std::shared_ptr<Storage>& storage, int64_t diskId, int timeoutMs, const std::string& who);

// The line: "LumoSRecord: format of disk <id> for <who>: done (0)" or "...: failed (<rc>,
// reason <reason>: <detail>)", `who` and `detail` escaped.
void LogFormat(int64_t diskId, int rc, int reason, const std::string& detail, const std::string& who);

}  // namespace kesto

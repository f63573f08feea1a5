/*
 * Formats a disk through the storage and logs one line per attempt, whether it succeeds or fails.
 * FormatDiskLogged calls Storage::Format, then hands LogFormat the result along with the reason
 * and detail that call left on this thread.
 */
#include "formatlog.h"

#include "LumoBase/LumoBase.h"
#include "LumoBase/lumoprint.h"
#include "LumoSRecord/LumoSRecord.h"
#include "lasterror.h"
#include "storage.h"

namespace kesto {

int FormatDiskLogged(const std::shared_ptr<Storage>& storage, int64_t diskId, int timeoutMs, const std::string& who) {
    // Cleared first so that a reason left by an earlier call on this thread is never logged with
    // this format.
    ClearLastError();
    if (!storage) {
        LogFormat(diskId, LUMOSR_ERR_STATE, LUMOSR_REASON_NONE, "the engine is not initialised", who);
        return LUMOSR_ERR_STATE;
    }
    const int rc = storage->Format(diskId, timeoutMs);
    LogFormat(diskId, rc, LastErrorReason(), LastErrorDetail(), who);
    return rc;
}

void LogFormat(int64_t diskId, int rc, int reason, const std::string& detail, const std::string& who) {
    if (rc == LUMOSR_OK) {
        LumoPrintf("LumoSRecord: format of disk %lld for %s: done (0)\n", static_cast<long long>(diskId),
                   LumoLogSafe(who, 120).c_str());
        return;
    }
    // An empty detail is logged as "none given".
    LumoPrintf("LumoSRecord: format of disk %lld for %s: failed (%d, reason %d: %s)\n",
               static_cast<long long>(diskId), LumoLogSafe(who, 120).c_str(), rc, reason,
               LumoLogSafe(detail.empty() ? std::string("none given") : detail, 300).c_str());
}

}  // namespace kesto

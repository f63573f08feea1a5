/*
 * Routes the console's engine calls through a table of function pointers that a mutex guards.
 * EngineCalls builds the default table from the LumoSR functions, SetCalls replaces it, and
 * Current hands out a copy. LastFailure, ConfigProblems and FormatDisk call through that copy and
 * cope with empty entries. ReasonText turns an engine failure reason into translated text, and
 * FormatFailureText and FailureText build full messages around it.
 */
#include "engineaccess.h"

#include <QMutex>
#include <QMutexLocker>
#include <QObject>

#include "LumoSRecord/LumoSRecord.h"

namespace EngineAccess {
namespace {

QMutex g_mutex;
// Filled from EngineCalls during static initialisation. Reads and writes go only through Current
// and SetCalls, which take the mutex.
Calls g_calls = EngineCalls();  // guarded by g_mutex

}  // namespace

Calls EngineCalls() {
    Calls c;
    c.diskInfo = &LumoSRGetDiskInfo;
    c.chanInfo = &LumoSRGetChanInfo;
    c.cuidInfo = &LumoSRGetCUIDInfo;
    c.blockInfo = &LumoSRGetBlockInfo;
    c.formatDisk = &LumoSRFormatDisk;
    c.lastError = &LumoSRGetLastError;
    c.configProblems = &LumoSRGetConfigProblems;
    return c;
}

// Returns a copy, so callers use it without holding the lock, and a later SetCalls does not change
// a copy already taken.
Calls Current() {
    QMutexLocker lock(&g_mutex);
    return g_calls;
}

void SetCalls(const Calls& calls) {
    QMutexLocker lock(&g_mutex);
    g_calls = calls;
}

Failure LastFailure() {
    Failure f;
    int reason = LUMOSR_REASON_NONE;
    CLumoString detail;
    // With no lastError entry, the reason stays LUMOSR_REASON_NONE and the detail stays empty.
    if (const auto call = Current().lastError) call(&reason, &detail);
    f.reason = reason;
    f.detail = QString::fromUtf8(detail.GetBuffer());
    return f;
}

QStringList ConfigProblems() {
    CLumoString text;
    const auto call = Current().configProblems;
    // An empty entry or a result of zero or less gives an empty list; empty lines are dropped.
    if (!call || call(&text) <= 0) return {};
    return QString::fromUtf8(text.GetBuffer()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

int FormatDisk(qint64 diskId, int timeoutMs, Failure* why, const char* url) {
    const Calls calls = Current();
    IKestoDiskFormat* request = IKestoDiskFormat::CreateObject();
    request->SetID(diskId);
    request->SetAccess(0);
    IVantelData* out = nullptr;
    // With no formatDisk entry the result is LUMOSR_ERR_FAIL, and LastFailure is still asked for
    // the reason.
    const int rc = calls.formatDisk ? calls.formatDisk(url, request, &out, timeoutMs) : LUMOSR_ERR_FAIL;
    // The reason belongs to this thread's last call: ask before anything else calls the engine.
    if (rc != 0 && why) *why = LastFailure();
    // The request is released on success and failure alike; out only if the engine set it.
    request->Release();
    if (out) out->Release();
    return rc;
}

QString ReasonText(const Failure& why) {
    switch (why.reason) {
        case LUMOSR_REASON_FOREIGN_FILES:
            return QObject::tr("K7925_ReasonForeignFiles").arg(why.detail);
        case LUMOSR_REASON_NOT_REMOVABLE:
            return QObject::tr("K7926_ReasonNotRemovable").arg(why.detail);
        case LUMOSR_REASON_DISK_BUSY:
            return QObject::tr("K7927_ReasonDiskBusy").arg(why.detail);
        case LUMOSR_REASON_NO_FOLDER:
            return QObject::tr("K7928_ReasonNoFolder").arg(why.detail);
        case LUMOSR_REASON_IO:
            return QObject::tr("K7929_ReasonIO").arg(why.detail);
        case LUMOSR_REASON_NO_DISK:
            return QObject::tr("K7930_ReasonNoDisk").arg(why.detail);
        case LUMOSR_REASON_ACCESS_DENIED:
            return QObject::tr("K7950_ReasonAccessDenied").arg(why.detail);
        case LUMOSR_REASON_UNREACHABLE:
            return QObject::tr("K7951_ReasonUnreachable").arg(why.detail);
        case LUMOSR_REASON_CONN_REFUSED:
            return QObject::tr("K7956_ReasonConnRefused").arg(why.detail);
        case LUMOSR_REASON_NO_ANSWER: {
            // "host:port", a tab, the milliseconds waited.
            const int tab = why.detail.lastIndexOf(QLatin1Char('\t'));
            const QString address = tab < 0 ? why.detail : why.detail.left(tab);
            // For example, "host:9000\t2500" gives the address "host:9000" and 2.5 seconds.
            // Without a tab, the whole detail is the address and 0 seconds.
            const double seconds = tab < 0 ? 0 : why.detail.mid(tab + 1).toDouble() / 1000;
            return QObject::tr("K7957_ReasonNoAnswer").arg(address, QString::number(seconds, 'g', 3));
        }
        case LUMOSR_REASON_CONN_CLOSED:
            return QObject::tr("K7958_ReasonConnClosed").arg(why.detail);
        // Any other reason, LUMOSR_REASON_NONE included, gives empty text, which the callers below
        // take as having no reason.
        default:
            return QString();
    }
}

QString FormatFailureText(qint64 diskId, const Failure& why) {
    const QString reason = ReasonText(why);
    if (reason.isEmpty()) return QObject::tr("K4784_DiskFormatFail").arg(diskId);
    return QObject::tr("K7924_DiskFormatFailReason").arg(QString::number(diskId), reason);
}

QString FailureText(const QString& what, const Failure& why) {
    const QString reason = ReasonText(why);
    // The reason goes on its own line after the caller's text.
    return reason.isEmpty() ? what : what + QLatin1Char('\n') + reason;
}

}  // namespace EngineAccess

// The exported calls: a registry of running engines by handle number and port.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <mutex>

#include "LumoBase/atomicfile.h"
#include "LumoSEvent/LumoSEvent.h"
#include "VantelCore/VantelCore.h"
#include "VantelCore/securityfile.h"
#include "eventengine.h"

namespace {

// Handles are numbers handed out once, never addresses: a stopped handle stays refused even
// when a later engine reuses the memory.
struct Registry {
    // Held for each look-up, insert and removal of engines; stopping an engine happens after it is
    // released, so a slow stop blocks no other exported call.
    std::mutex mutex;
    // Starts at 1 so no handle is null, the value LumoSEStart returns on failure; each started
    // engine takes the next number.
    uintptr_t next = 1;
    std::map<uintptr_t, std::shared_ptr<lumose::EventEngine>> engines;  // guarded by mutex
};

// A function-local static, built on first use, so calls made before any start find an empty
// registry.
Registry& registry() {
    static Registry r;
    return r;
}

// Returns a shared owner, so an engine removed by LumoSEStop meanwhile stays alive until the
// caller's call ends.
std::shared_ptr<lumose::EventEngine> find(void* handle) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto it = r.engines.find(reinterpret_cast<uintptr_t>(handle));
    return it == r.engines.end() ? nullptr : it->second;
}

// Without a QCoreApplication instance the program's folder is not known and the current directory
// is used.
QString workPath() {
    const QString base =
        QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
    return base + QStringLiteral("/EventData");
}

}  // namespace

int LumoSEInitialize(void*) {
    return LUMO_OK;
}

// The map is swapped out under the lock and the engines are stopped outside it, so handle look-ups
// during a long stop find nothing instead of waiting.
int LumoSEInvalidate() {
    std::map<uintptr_t, std::shared_ptr<lumose::EventEngine>> engines;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        engines.swap(r.engines);
    }
    for (auto& e : engines) e.second->StopAndWait();
    return LUMO_OK;
}

namespace lumose {

// Zero limits take the header's defaults: maxDevNum 0 becomes 256, maxPicDays 0 becomes 30,
// maxEventRows 0 becomes 100000; maxPictureBytes 0 leaves p's own value.
EngineParams StartParams(uint16_t port, uint16_t maxDevNum, uint16_t maxPicDays, uint32_t maxEventRows,
                         const char* pathPic, const char* pathDbs, uint64_t maxPictureBytes) {
    EngineParams p;
    p.port = port;
    p.maxDevNum = maxDevNum ? quint32(maxDevNum) : quint32(LUMOSE_DEFAULT_MAXDEVNUM);
    p.maxPicDays = maxPicDays ? quint32(maxPicDays) : quint32(LUMOSE_DEFAULT_MAXPICDAYS);
    p.maxEventRows = maxEventRows ? maxEventRows : quint32(LUMOSE_DEFAULT_MAXEVENTROWS);
    // Beyond what a signed count holds is no bound at all.
    if (maxPictureBytes)
        p.maxPictureBytes =
            qint64(std::min<uint64_t>(maxPictureBytes, uint64_t(std::numeric_limits<qint64>::max())));
    p.pathPic = CLumoString::IsEmpty(pathPic) ? workPath() : QString::fromUtf8(pathPic);
    p.pathDbs = CLumoString::IsEmpty(pathDbs) ? workPath() : QString::fromUtf8(pathDbs);
    // The security file is always under the work path whatever pathPic and pathDbs say, the same
    // place LumoSEImportSecurityFile writes it.
    p.securityFile = workPath() + QStringLiteral("/security.xml");
    return p;
}

}  // namespace lumose

void* LumoSEStart(uint16_t port, uint16_t maxDevNum, uint16_t maxPicDays, uint32_t maxEventRows,
                  const char* pathPic, const char* pathDbs, uint64_t maxPictureBytes) {
    if (port == 0) return nullptr;
    const lumose::EngineParams p =
        lumose::StartParams(port, maxDevNum, maxPicDays, maxEventRows, pathPic, pathDbs, maxPictureBytes);
    auto engine = std::make_shared<lumose::EventEngine>(p);
    // An engine is registered only after it started, so a failed start leaves no handle and no
    // entry behind.
    if (!engine->StartAndWait()) return nullptr;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const uintptr_t id = r.next++;
    r.engines[id] = engine;
    return reinterpret_cast<void*>(id);
}

int LumoSEStop(uint16_t port) {
    std::shared_ptr<lumose::EventEngine> engine;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        // Looked up by port, not handle: only the first engine in handle order that uses the port
        // is removed.
        for (auto it = r.engines.begin(); it != r.engines.end(); ++it)
            if (it->second->Port() == port) {
                engine = it->second;
                r.engines.erase(it);
                break;
            }
    }
    if (!engine) return LUMO_ERR_PARAM;
    engine->StopAndWait();
    return LUMO_OK;
}

int LumoSAttachEventServer(void* handle, ILumoCallback* callback, LumoSignalMember member) {
    const auto engine = find(handle);
    if (!engine || !callback || !member) return LUMO_ERR_PARAM;
    // Any nonzero result of Attach, such as a callback already attached, becomes LUMO_ERR_PARAM.
    return engine->Signal().Attach(callback, member) == 0 ? LUMO_OK : LUMO_ERR_PARAM;
}

int LumoSDetachEventServer(void* handle, ILumoCallback* callback, LumoSignalMember member) {
    const auto engine = find(handle);
    if (!engine || !callback || !member) return LUMO_ERR_PARAM;
    // The signal's lock is held for a call in flight: this returns after it.
    return engine->Signal().Detach(callback, member) == 0 ? LUMO_OK : LUMO_ERR_PARAM;
}

int LumoSGetDeviceTable(void* handle, std::vector<LumoSDTODevice>* out) {
    const auto engine = find(handle);
    if (!engine || !out) return LUMO_ERR_PARAM;
    // Entries already in *out are kept; the engine's rows are appended after them.
    const std::vector<LumoSDTODevice> rows = engine->Devices();
    out->insert(out->end(), rows.begin(), rows.end());
    return LUMO_OK;
}

const char* LumoSEGetWorkPath() {
    // Made once: callers on any thread keep the pointer.
    static const std::string path = workPath().toStdString();
    return path.c_str();
}

std::string LumoSEDatabaseFile(const char* pathDbs) {
    // An empty pathDbs names the work path, as it does when an engine starts.
    const QString dir = CLumoString::IsEmpty(pathDbs) ? workPath() : QString::fromUtf8(pathDbs);
    return (dir + QStringLiteral("/PavoEvents.db")).toStdString();
}

int LumoSEImportSecurityFile(const char* path) {
    if (CLumoString::IsEmpty(path)) return LUMO_ERR_PARAM;
    QByteArray data;
    // Only the file's bytes are asked for; for example a file over the size limit gives
    // LUMO_ERR_FORMAT and a missing one LUMO_ERR_NOTFOUND.
    switch (vantel::ReadSecurityFile(QString::fromUtf8(path), nullptr, &data, nullptr)) {
        case vantel::SecurityRead::Ok:
            break;
        case vantel::SecurityRead::NotFound:
        case vantel::SecurityRead::Unreadable:
            return LUMO_ERR_NOTFOUND;
        case vantel::SecurityRead::NotAFile:
        case vantel::SecurityRead::TooLarge:
        case vantel::SecurityRead::Malformed:
            return LUMO_ERR_FORMAT;
    }
    const QString dir = workPath();
    // The work path may not exist yet when no engine has run.
    if (!QDir().mkpath(dir)) return LUMO_ERR_WRITE;
    // It holds the devices' passwords: readable by the owner only.
    const LumoSaveResult saved =
        LumoSaveFileAtomic(QFile::encodeName(dir + QStringLiteral("/security.xml")).toStdString(),
                           data.constData(), size_t(data.size()), 0600);
    if (!saved.ok()) {
        VantelDBG_Printf_f(0x7fff, 1, "LumoSEvent", "security file not imported: %s", saved.message.c_str());
        // The save's own code is returned, so the caller sees the disk-full or write error it
        // reports.
        return saved.code;
    }
    return LUMO_OK;
}

/*
 * Keeps the queue of record downloads and drives each one through the media library's download
 * calls. AddTasks assigns a caller's file list into a new task, names its output file by the
 * configured rule (MakeSaveFileName with LengthSuffix, FormatExtension and SafeNamePart) and
 * numbers that name apart from the other queued names. StartDown opens, keys and starts a download
 * for a task; GetProgress polls it; StopTask, RemoveTask, ClearTasks and the destructor end it
 * through EndDownload. The queue is the list m_groups[1][1], which List returns, and the unnamed
 * device and channel parameters are not read. A task's name is its key, so it is final before any
 * call by name can find the task.
 */
#include "lumoc/playback/downloadrecmanager.h"

#include <QDate>
#include <QDir>
#include <QTime>

#include "LumoCClient/LumoCClient.h"
#include "LumoCore/LumoCore.h"
#include "VantelCore/VantelCore.h"
#include "VantelCore/urlmask.h"

namespace {

// The rule used when the configured record rule is empty; each upper-case word in it is a token
// that MakeSaveFileName replaces.
const char kDefaultRule[] = "GUID-CHN-STREAM-YYYYMMDD-HHMMSS";

// StartDown, StopTask, GetProgress and GetTaskFormat treat both cases as no name and pick a task
// of their own.
bool IsEmptyName(const char* name) {
    return !name || !*name;
}

}  // namespace

// A function-local static made on the first call; the pointer is never deleted.
DownloadRecManager* DownloadRecManager::Instance() {
    static DownloadRecManager* manager = new DownloadRecManager();
    return manager;
}

DownloadRecManager::DownloadRecManager() = default;

// Walks every group, not only List's. EndDownload returns -2 at once for a task with no handle, so
// only open downloads are stopped before their task is deleted.
DownloadRecManager::~DownloadRecManager() {
    for (auto& group : m_groups)
        for (auto& sub : group.second) {
            for (DownloadRecTask* task : sub.second) {
                EndDownload(task);
                delete task;
            }
            sub.second.clear();
        }
}

// Group 1, sub-list 1 holds every task. Null until AddTasks first creates that entry through
// operator[]; once made, the list stays in the map even when emptied.
DownloadRecTaskList* DownloadRecManager::List() {
    auto g = m_groups.find(1);
    if (g == m_groups.end()) return nullptr;
    auto s = g->second.find(1);
    return s == g->second.end() ? nullptr : &s->second;
}

// Null both when the list was never made and when it is empty, so callers test a single pointer.
DownloadRecTaskList* DownloadRecManager::GetTaskList() {
    DownloadRecTaskList* list = List();
    return list && !list->isEmpty() ? list : nullptr;
}

// Linear search by output name; the first match wins, and a null name finds nothing.
DownloadRecTask* DownloadRecManager::Find(const char* name) {
    DownloadRecTaskList* list = List();
    if (!list || !name) return nullptr;
    for (DownloadRecTask* t : *list)
        if (t && t->name == name) return t;
    return nullptr;
}

// The task is found by its name alone.
DownloadRecTask* DownloadRecManager::FindTask(int, int, const char* name) {
    return Find(name);
}

// ---------------------------------------------------------------------------------------------
// Names.

QString DownloadRecManager::LengthSuffix(int64_t ms) {
    // Whole seconds, truncated toward zero: 999 ms and -500 ms both give 0 and so "1S", while
    // -1000 ms gives "". Example: 3723500 ms is 3723 s, giving "1H" with 123 left, then "2M" with
    // 3 left, then "3S", so "1H2M3S". Zero parts are left out: 3600000 ms gives just "1H".
    const int64_t s = ms / 1000;
    if (s < 0) return QString();
    if (s == 0) return QStringLiteral("1S");
    QString out;
    int64_t rest = s;
    if (rest >= 3600) {
        out += QString::number(rest / 3600) + 'H';
        rest %= 3600;
    }
    if (rest >= 60) {
        out += QString::number(rest / 60) + 'M';
        rest %= 60;
    }
    if (rest > 0) out += QString::number(rest) + 'S';
    return out;
}

// Any code outside the four gives an empty string, which MakeTargetUrl takes as no format in its
// URL.
QString DownloadRecManager::FormatExtension(int format) {
    switch (format) {
        case FormatMp4:
            return QStringLiteral("mp4");
        case FormatDav:
            return QStringLiteral("dav");
        case FormatAvi:
            return QStringLiteral("avi");
        case FormatJpg:
            return QStringLiteral("jpg");
        default:
            return QString();
    }
}

// Works on a copy. Slashes, backslashes, control characters and DEL become '_' first; then each
// ".." becomes one '_' and any leading dots become '_'. Example: "a/../b" becomes "a_.._b", then
// "a___b"; ".cfg" becomes "_cfg".
QString DownloadRecManager::SafeNamePart(const QString& text) {
    QString out = text;
    for (QChar& c : out)
        if (c == '/' || c == '\\' || c.unicode() < 32 || c.unicode() == 127) c = '_';
    // A name, never a way out of the folder (or a hidden file).
    out.replace(QStringLiteral(".."), QStringLiteral("_"));
    while (out.startsWith('.')) out[0] = '_';
    return out;
}

// The number goes before the last dot: ("clip.mp4", 2) gives "clip(2).mp4". With no dot, or only
// one at index 0, it goes at the end: ("clip", 2) gives "clip(2)".
QString DownloadRecManager::NumberedName(const QString& name, int n) {
    const int dot = name.lastIndexOf('.');
    const QString number = QStringLiteral("(%1)").arg(n);
    if (dot <= 0) return name + number;
    return name.left(dot) + number + name.mid(dot);
}

// Does nothing for a null or empty list or a null device. The name comes from the first file's
// start time, channel and stream, plus the span from that start to the last file's end, and is
// stored only on the head description, where AddTasks reads it back.
void DownloadRecManager::MakeSaveFileName(CLumoFileDescList* list, IVantelDataDEV* dev, int format) {
    if (!list || list->IsEmpty() || !dev) return;
    const CLumoFileDesc* first = list->GetHead();
    const CLumoFileDesc* last = list->GetTail();
    QString rule = LumoCConfiguration::GetLumoCConfig()->GetFileOption()->recordRule;
    // An empty configured rule falls back to kDefaultRule rather than giving a name made of only
    // the length and extension.
    if (rule.isEmpty()) rule = QString::fromLatin1(kDefaultRule);

    const CLumoTime& start = first->GetTimeS();
    // The record time's fields go into QDate and QTime only to format them with zero padding:
    // yyyyMMdd gives eight digits, hhmmss six.
    const QDate day(start.GetYear(), start.GetMonth(), start.GetDay());
    const QTime clock(start.GetHour(), start.GetMinute(), start.GetSecond());
    // Every token is replaced in one pass, so a value that happens to hold a token's text (a GUID
    // "CHN1") stays as it is.
    const std::pair<QString, QString> tokens[] = {
        {QStringLiteral("GUID"), SafeNamePart(QString::fromUtf8(dev->GetGUID()).replace(':', '-'))},
        {QStringLiteral("CHN"), QString::number(first->GetChannel() + 1)},
        {QStringLiteral("STREAM"), QString::number(first->GetStreamType() + 1)},
        {QStringLiteral("YYYYMMDD"), day.toString(QStringLiteral("yyyyMMdd"))},
        {QStringLiteral("HHMMSS"), clock.toString(QStringLiteral("hhmmss"))},
    };
    QString name;
    // Scans the rule left to right; at each position the tokens are tried in array order, and the
    // first that matches there is written as its value and skipped whole, while any other
    // character is copied. Matching is case-sensitive, so "guid" stays literal. Example: the
    // default rule with GUID "ab:cd", channel index 0 and stream type 0 gives "ab-cd-1-1-"
    // followed by the date and time digits.
    for (int i = 0; i < rule.size();) {
        bool replaced = false;
        for (const auto& t : tokens) {
            if (rule.midRef(i, t.first.size()) == t.first) {
                name += t.second;
                i += t.first.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) name += rule[i++];
    }
    // The span goes to LengthSuffix, which reads it as milliseconds: for a 90 s span the name ends
    // in "-1M30S".
    name += '-' + LengthSuffix(CLumoTime::GetTimeSpan(last->GetTimeE(), start));
    name += '.' + FormatExtension(format);
    // The whole name passes through SafeNamePart again, so separators written in a configured rule
    // are replaced too; it is then stored on the head as UTF-8.
    list->GetHead()->SetSaveFileName(SafeNamePart(name).toUtf8().constData());
}

// Reads the configuration on each call, so a changed record folder applies to the next target.
QString DownloadRecManager::DownloadFolder() {
    const QString base = LumoCConfiguration::GetLumoCConfig()->GetFileOption()->recordFolder;
    if (base.isEmpty()) return QDir::homePath() + QStringLiteral("/Record/Kesto");
    return base + QStringLiteral("/Kesto");
}

int DownloadRecManager::MakeTargetUrl(int format, QByteArray* url, const QString& folder) {
    if (!url) return -1;
    const QString dir = folder.isEmpty() ? DownloadFolder() : folder;
    if (!QDir().mkpath(dir)) return -1;
    QByteArray u = "filew://local/type=rec";
    const QString ext = FormatExtension(format);
    if (!ext.isEmpty()) u += "&format=" + ext.toUtf8();
    u += "&pathname=" + dir.toUtf8();
    *url = u;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Queueing.

int DownloadRecManager::AddTasks(CLumoFileDescList* list, int deviceId, int channelIndex, int format,
                                 int nameInUrl) {
    if (!list || list->IsEmpty()) return -1;
    // operator[] creates group 1's list on the first add.
    DownloadRecTaskList& tasks = m_groups[1][1];

    // The task holds its own list, assigned from the caller's, and is appended before it is named
    // so that the counts and checks below include it.
    auto* task = new DownloadRecTask();
    task->deviceId = deviceId;
    task->channelIndex = channelIndex;
    task->format = format;
    task->nameInUrl = nameInUrl;
    task->fileList.reset(new CLumoFileDescList(1));
    *task->fileList = *list;
    tasks.append(task);

    // The device object only feeds its GUID to the name and is released right after. When
    // LumoCGetDev fails the GUID becomes "DEV" plus the id, e.g. "DEV7" for device 7.
    IVantelDataDEV* dev = IVantelDataDEV::CreateObject();
    // An unknown device still gives a name that tells the downloads apart.
    if (LumoCGetDev(nullptr, deviceId, dev) != 0) dev->SetGUID("DEV" + std::to_string(deviceId));
    MakeSaveFileName(task->fileList.get(), dev, format);
    dev->Release();

    // The save-file name MakeSaveFileName put on the head becomes the task's key; state 4 marks it
    // queued but not yet shown.
    CLumoFileDesc* head = task->fileList->GetHead();
    task->name = head->GetSaveFileName();
    task->state = DownloadRecTask::StateQueued;

    // With nameInUrl 1 no numbering happens here; StartDown puts that name into the target URL
    // instead.
    if (nameInUrl == 0) {
        // Counts the queued tasks, this one included, whose first file has the same URI.
        int same = 0;
        for (const DownloadRecTask* t : tasks) {
            const CLumoFileDesc* h = t->fileList ? t->fileList->GetHead() : nullptr;
            if (h && qstrcmp(h->GetURI(), head->GetURI()) == 0) ++same;
        }
        // The name is the task's key: one that another task has already (another first file of
        // the same start and length) takes the next free number.
        const auto taken = [&](const QByteArray& n) {
            for (const DownloadRecTask* t : tasks)
                if (t != task && t->name == n) return true;
            return false;
        };
        const QString base = QString::fromUtf8(task->name);
        // Numbering starts at same - 1 and steps past names held by other tasks. Example: a third
        // task for one URI (same = 3) named "x.mp4" tries "x(2).mp4", then "x(3).mp4" if that is
        // taken; a task whose URI is new (same = 1) keeps "x.mp4" unless another task holds it,
        // and then tries "x(1).mp4".
        for (int n = same > 1 ? same - 1 : 0;; ++n) {
            const QByteArray candidate = n == 0 ? task->name : NumberedName(base, n).toUtf8();
            if (taken(candidate)) continue;
            task->name = candidate;
            break;
        }
        // The numbered name goes back onto the head, so head and task name agree.
        head->SetSaveFileName(task->name.constData());
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Downloads.

int DownloadRecManager::OnDownloadEvent(CLumoObject*, int, void*, void*, void*) {
    // Attached to each started download and detached by EndDownload; every event is answered with
    // 0.
    return 0;  // progress is polled
}

// The task's fields are reset before the open, so a failed open leaves state 3 with the library's
// code, and a restart clears the previous run's progress, result and path.
int DownloadRecManager::StartDown(int, int, const char* url, const char* key, const char* name) {
    DownloadRecTaskList* list = List();
    if (!url || !list || list->isEmpty()) return -1;

    DownloadRecTask* task = nullptr;
    if (IsEmptyName(name)) {
        for (DownloadRecTask* t : *list)
            if (t && t->state == DownloadRecTask::StateQueued) {
                task = t;
                break;
            }
    } else {
        task = Find(name);
    }
    if (!task) return -1;
    // Two writers of one task would share one file. A finished task may start again: its new
    // download is numbered apart from the file it wrote before, which stays.
    if (task->handle) return LUMO_ERR_STATE;

    CLumoFileDescList files(1);
    // The open works on a local copy of the task's list; a task without a list, or with an empty
    // one, returns -1 before its state changes.
    if (task->fileList) files = *task->fileList;
    if (files.IsEmpty()) return -1;
    task->state = IsEmptyName(name) ? DownloadRecTask::StateTaken : DownloadRecTask::StateDownloading;

    QByteArray target(url);
    // With nameInUrl 1 the output name is appended to the caller's URL, as "...&filename=x.mp4".
    if (task->nameInUrl == 1) target += "&filename=" + task->name;
    task->result = 0;
    task->complete = false;
    task->bytesDone = 0;
    task->percent = 0;
    task->withinSize = true;
    task->filePath.clear();

    void* handle = nullptr;
    int rc = LumoDownloadOpenFile(&handle, target.constData(), &files);
    // Both the target and the first source URI are logged only through VantelMaskUrl.
    VantelDBG_Printf_f(0x7fff, 1, "DownloadRecManager::StartDown", "Down save_path: %s",
                       VantelMaskUrl(target.constData()).c_str());
    VantelDBG_Printf_f(0x7fff, 1, "DownloadRecManager::StartDown", "Down local_path: %s",
                       VantelMaskUrl(files.GetHead()->GetURI()).c_str());
    // An open that returns 0 without a handle is recorded as LUMO_ERR_FAIL.
    if (rc != 0 || !handle) {
        task->state = DownloadRecTask::StateFailed;
        task->result = rc != 0 ? rc : LUMO_ERR_FAIL;
        return task->result;
    }
    CLumoString path;
    // The library may number its output file apart from the name, so the path actually written is
    // read back from the handle.
    if (LumoDownloadGetFileName(handle, &path) == 0) task->filePath = QString::fromUtf8(path.GetBuffer());
    LumoDownloadAttachStream(handle, this, &DownloadRecManager::OnDownloadEvent);
    // The one key is passed for all three key arguments; with a null key none is set.
    if (key) LumoDownloadSetKey(handle, key, key, key);
    rc = LumoDownloadStart(handle, 0);
    // A failed start closes the handle at once, without EndDownload's stop and detach, and the
    // handle is never stored, so the task can be started again.
    if (rc != 0) {
        LumoDownloadClose(handle);
        task->state = DownloadRecTask::StateFailed;
        task->result = rc;
        return rc;
    }
    // Stored last, so task->handle is set only for a download that started.
    task->handle = handle;
    return 0;
}

// Stop, detach, close, in that order. A failing stop or close returns the library's code at once
// and leaves the handle on the task, so a later call can try again.
int DownloadRecManager::EndDownload(DownloadRecTask* task) {
    if (!task || !task->handle) return -2;
    int rc = LumoDownloadStop(task->handle);
    if (rc != 0) return rc;
    LumoDownloadDetachStream(task->handle, this, &DownloadRecManager::OnDownloadEvent);
    rc = LumoDownloadClose(task->handle);
    if (rc != 0) return rc;
    task->handle = nullptr;
    return 0;
}

int DownloadRecManager::StopTask(int, int, const char* name) {
    DownloadRecTaskList* list = List();
    if (!list || list->isEmpty()) return -1;
    DownloadRecTask* task = nullptr;
    if (IsEmptyName(name)) {
        for (DownloadRecTask* t : *list)
            if (t && t->handle) {
                task = t;
                break;
            }
        if (!task) return -2;
    } else {
        task = Find(name);
        if (!task) return -1;
    }
    if (!task->handle) return -2;

    // How the download ended decides what the task is: a stop before its end leaves no file.
    int flags = 0, result = 0;
    // Progress and path are read before EndDownload, which clears the handle they need.
    const bool read = LumoDownloadGetProgressEx(task->handle, &flags, &result, nullptr, nullptr) == 0;
    CLumoString path;
    if (LumoDownloadGetFileName(task->handle, &path) == 0)
        task->filePath = QString::fromUtf8(path.GetBuffer());
    const int rc = EndDownload(task);
    if (rc != 0) return rc;
    // A failed progress read counts as not finished. Example: FlagFinished with result 0 gives
    // state 2 and complete; FlagFinished with result -5 gives state 3 and result -5; a stop before
    // the end gives state 2 with complete false and result unchanged.
    const bool finished = read && (flags & FlagFinished);
    task->complete = finished && result == 0;
    if (finished && result < 0) {
        task->result = result;
        task->state = DownloadRecTask::StateFailed;
    } else {
        task->state = DownloadRecTask::StateEnded;
    }
    return 0;
}

int DownloadRecManager::GetProgress(int, int, int* flags, unsigned* percent, unsigned* bitsPerSecond,
                                    uint64_t* bytesDone, uint64_t* totalBytes, uint64_t* secondsLeft,
                                    const char* name) {
    DownloadRecTaskList* list = List();
    if (!list || list->isEmpty()) return -1;
    // With no name the first task in the list is polled, whatever its state.
    DownloadRecTask* task = IsEmptyName(name) ? list->first() : Find(name);
    if (!task) return -1;
    if (!task->handle) return -2;

    int f = 0, result = 0, pct = 0;
    uint64_t bytes = 0;
    // A failing library call returns its code before any output is written.
    int rc = LumoDownloadGetProgressEx(task->handle, &f, &result, &pct, &bytes);
    if (rc != 0) return rc;
    unsigned rate = 0;
    rc = LumoDownloadGetBitrate(task->handle, &rate);
    if (rc != 0) return rc;

    // A negative percent shows as 0 and anything from 100 up as 99; only FlagFinished with result
    // 0 lifts it to 100. Example: pct 100 without the flag shows 99.
    unsigned shown = pct < 0 ? 0u : unsigned(pct);
    if (shown >= 100) shown = 99;
    // Only a download that completed shows 100: a failed one keeps where it stopped.
    if ((f & FlagFinished) && result == 0) shown = 100;
    if (percent) *percent = shown;
    if (bitsPerSecond) *bitsPerSecond = rate;
    if (flags) *flags = f;

    // When the library has written more than the files' summed size, that byte count becomes the
    // total and withinSize is cleared for good; after that bytesDone follows only counts still
    // above the list total. Example: list total 1000 and 1200 bytes written give a total of 1200.
    const uint64_t listTotal = task->fileList ? task->fileList->GetTotalSize() : 0;
    uint64_t total = listTotal;
    if (bytes > listTotal) {
        task->withinSize = false;
        task->bytesDone = bytes;
        total = bytes;
    } else if (task->withinSize) {
        task->bytesDone = bytes;
    }
    if (totalBytes) *totalBytes = total;
    if (bytesDone) *bytesDone = bytes;
    // total is never below bytes, so the difference does not wrap; a rate of at least 8 bit/s
    // keeps the byte rate non-zero. Example: total 10000000, done 2000000, rate 8000000 bit/s
    // gives 8000000 / 1000000 = 8 s.
    if (rate >= 8 && secondsLeft) *secondsLeft = (total - bytes) / (rate / 8);
    task->percent = int(shown);
    task->result = result;
    // Returns the download's own result, not the library call's, so polling a failed download
    // gives a negative value.
    return result;
}

int DownloadRecManager::GetTaskFormat(int, int, const char* name) {
    DownloadRecTaskList* list = List();
    if (!list || list->isEmpty()) return -1;
    // As in GetProgress, no name means the first task in the list.
    DownloadRecTask* task = IsEmptyName(name) ? list->first() : Find(name);
    return task ? task->format : -1;
}

int DownloadRecManager::RemoveTask(int, int, const char* name) {
    DownloadRecTaskList* list = List();
    // Needs a name: Find returns null for a null one, giving -1.
    DownloadRecTask* task = Find(name);
    if (!list || !task) return -1;
    // A download still open is ended first: nothing keeps writing for a task that is gone.
    EndDownload(task);
    list->removeOne(task);
    delete task;
    return 0;
}

// Scans every group, unlike IsDownloading; only state 1 counts, which StartDown sets only for a
// start by name.
bool DownloadRecManager::HasActiveTask() const {
    for (const auto& group : m_groups)
        for (const auto& sub : group.second)
            for (const DownloadRecTask* t : sub.second)
                if (t && t->state == DownloadRecTask::StateDownloading) return true;
    return false;
}

// Any task of group 1 in state 1 gives true.
bool DownloadRecManager::IsDownloading(int, int) const {
    auto g = m_groups.find(1);
    if (g == m_groups.end()) return false;
    auto s = g->second.find(1);
    if (s == g->second.end()) return false;
    for (const DownloadRecTask* t : s->second)
        if (t && t->state == DownloadRecTask::StateDownloading) return true;
    return false;
}

bool DownloadRecManager::IsChannelDownloading(int64_t channelObjectId) const {
    // Looks the channel object up by id, passes its device id and index to IsDownloading, and
    // releases the looked-up object whether or not it was a channel.
    IVantelData* row = LumoCGetVantelObject(nullptr, VANTEL_OBJ_CHANNEL_REF, channelObjectId);
    auto* chn = dynamic_cast<IVantelDataCHN*>(row);
    const bool busy = chn && IsDownloading(int(chn->GetDeviceId()), chn->GetChnIndex());
    if (row) row->Release();
    return busy;
}

// Ends and frees the tasks of group 1 only, then empties that list; the list stays in the map.
void DownloadRecManager::ClearTasks() {
    DownloadRecTaskList* list = List();
    if (!list) return;
    for (DownloadRecTask* task : *list) {
        EndDownload(task);
        delete task;
    }
    list->clear();
}

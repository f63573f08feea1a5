/*
 * Runs the clip queue. A CLumoDownload turns its clip into an engine address with a start time and
 * a length, then opens and starts an engine download. A worker thread polls progress until it has
 * seen the end twice and then reports through the result signal first and the done signal after
 * it. The manager listens on every done signal: it finishes the task, moves it from running to
 * retired and starts the next waiting task, up to m_runningLimit at once. Tasks move between three
 * lists, each in at most one, tracked by owner fields under the manager's lock.
 */
#include "player/downloadmanager.h"

#include <QDebug>

#include <algorithm>

#include "LumoBase/LumoResult.h"
#include "LumoCore/LumoCore.h"
#include "LumoFS/LumoFS.h"
#include "LumoFS/LumoRecordAddress.h"
#include "player/playfile.h"

namespace {

// Shared by every task's poll loop; atomic because tests may change it while threads poll.
std::atomic<int> g_pollMs{1000};
constexpr int kSleepSliceMs = 20;  // a stop request is seen within this

}  // namespace

// ---------------------------------------------------------------------------------------------

CLumoDownload::CLumoDownload(const CLumoFile& clip, const CLumoString& folder, int format)
    : m_sourceUrl(clip.url),
      m_sourcePath(clip.path),
      m_startTime(clip.timeS),
      m_endTime(clip.timeE),
      m_size(clip.length),
      m_folder(folder.Str()),
      m_format(format) {}

CLumoDownload::~CLumoDownload() {
    Stop();
}

void CLumoDownload::SetPollIntervalMs(int ms) {
    // Never below 1 ms: 0 or a negative value gives 1.
    g_pollMs = std::max(1, ms);
}

int CLumoDownload::ResultOf(int engineError) {
    // Only a disk-full error gets its own result; every other non-zero error is a plain failure.
    if (engineError == LUMO_OK) return RESULT_DONE;
    if (engineError == LUMO_ERR_DISKFULL) return RESULT_DISK_FULL;
    return RESULT_FAILED;
}

std::string CLumoDownload::BuildSource() const {
    LumoRecordAddress a;
    // An address that does not parse is passed as it is, and the engine reports the error.
    if (!LumoRecordAddress::Parse(m_sourceUrl, &a)) return m_sourceUrl;  // the engine reports it
    CLumoString from;
    m_startTime.BuildISO8601(from);
    // From 10:00:00 to 10:00:30 gives "len" 30; an end before the start gives 0.
    const int64_t seconds = m_endTime - m_startTime;
    a.Set("from", from.Str());
    a.Set("len", std::to_string(static_cast<unsigned long long>(std::max<int64_t>(0, seconds))));
    return a.Build();
}

std::string CLumoDownload::BuildTarget() const {
    // Format 1 writes "avi"; any other value writes "dav".
    return LumoRecordAddress::WriteFolder("rec", m_format == 1 ? "avi" : "dav", m_folder).Build();
}

std::string CLumoDownload::GetOutputPath() const {
    CLumoGuard guard(m_lock);
    return m_outputPath;
}

int CLumoDownload::Start() {
    {
        // The NEW-to-STARTED test and set happen under one lock, so a second Start returns
        // LUMO_ERR_STATE.
        CLumoGuard guard(m_lock);
        if (m_runState.load() != STATE_NEW) return LUMO_ERR_STATE;
        m_runState = STATE_STARTED;
    }
    qDebug() << "Start::download start";
    CLumoFileDescList list(1);
    auto* desc = new CLumoFileDesc();
    desc->SetURI(BuildSource().c_str());
    // The clip's start and end; the range travels in the address too, and the engine measures the
    // file itself for where the range lies in it.
    desc->SetTimeS(m_startTime);
    desc->SetTimeE(m_endTime);
    desc->SetSize(m_size);
    list.Append(desc);

    void* download = nullptr;
    CLumoString name;
    // The engine creates the clip folder (with its parents) before it writes.
    int r = LumoDownloadOpenFile(&download, BuildTarget().c_str(), &list);
    // The output name is only read after the open has succeeded.
    if (r == LUMO_OK) r = LumoDownloadGetFileName(download, &name);
    if (r == LUMO_OK) {
        CLumoGuard guard(m_lock);
        // Tested under m_lock, which Stop also holds while it sets STOPPED. Either Stop sees
        // m_download and stops it, or this sees STOPPED.
        if (m_runState.load() == STATE_STOPPED) {
            r = LUMO_ERR_STATE;  // stopped while it was being opened
        } else {
            r = LumoDownloadStart(download);
            if (r == LUMO_OK) {
                // Stored before the thread starts, so the first poll finds the handle.
                m_download = download;
                m_outputPath = name.Str();
                qDebug() << "Start::ThreadStart";
                r = m_thread.Start([this](CLumoThread& self) { QryProgress(self); });
                // The poll thread did not start: the handle is cleared here and stopped and closed
                // below.
                if (r != LUMO_OK) m_download = nullptr;
            }
        }
    }
    // r holds the first step that failed. The download is null when the open itself failed.
    if (r != LUMO_OK) {
        LumoDownloadStop(download);
        LumoDownloadClose(download);
        m_runState = STATE_STOPPED;
        m_error = r;
        // No thread polls a download that never started; the failure is reported here, to the
        // observers attached before the task was queued.
        qDebug() << "Start::download failed" << r;
        // No output path goes with a failed start.
        Report(RESULT_FAILED, nullptr);
    }
    return r;
}

void CLumoDownload::Stop() {
    {
        CLumoGuard guard(m_lock);
        // Set before the engine is stopped, so the poll loop's stopping test is true and it
        // reports nothing.
        m_runState = STATE_STOPPED;
        if (m_download) LumoDownloadStop(m_download);  // aborts the copy; the part file goes
    }
    {
        // Joined outside m_lock: every poll takes m_lock, so joining while holding it would wait
        // forever.
        std::lock_guard<std::mutex> join(m_joinLock);
        m_thread.Stop();  // joins
    }
    CLumoGuard guard(m_lock);
    // Closed only after the join, so no poll can use a closed handle.
    if (m_download) {
        LumoDownloadClose(m_download);
        m_download = nullptr;
    }
}

void CLumoDownload::Finish() {
    // Takes only m_lock and never joins, because OnTaskDone calls it on the poll thread itself.
    CLumoGuard guard(m_lock);
    if (m_download) {
        qDebug() << "Stop::ThreadStop";
        LumoDownloadStop(m_download);
        LumoDownloadClose(m_download);
        m_download = nullptr;
        qDebug() << "Stop::download stop";
    }
    m_runState = STATE_STOPPED;
}

void CLumoDownload::Join() {
    std::lock_guard<std::mutex> join(m_joinLock);
    m_thread.Stop();
}

void CLumoDownload::Reap() {
    std::lock_guard<std::mutex> join(m_joinLock);
    // Only an ended thread is joined, so Reap never blocks on a task that is still polling.
    if (!m_thread.IsRunning()) m_thread.Stop();
}

void CLumoDownload::Report(int code, const char* outputPath) {
    // Sent as a CLumoObject pointer; OnDoneSignal passes it on, and OnTaskDone casts it back to a
    // task.
    void* sender = static_cast<CLumoObject*>(this);
    void* source = m_sourcePath.empty() ? nullptr : const_cast<char*>(m_sourcePath.c_str());
    void* output = const_cast<char*>(outputPath);
    // The result signal goes first: observers learn the result before the manager retires the task
    // and starts the next.
    m_resultSignal.Commit(sender, code, source, output);
    m_doneSignal.Commit(sender, code, source, output);
}

void CLumoDownload::QryProgress(CLumoThread& self) {
    qDebug() << "download qry progress start...";
    // True when the thread was asked to end or Stop set STOPPED.
    const auto stopping = [this, &self] { return self.IsStopping() || m_runState.load() == STATE_STOPPED; };
    while (!stopping()) {
        int state = 0, error = 0, progress = 0;
        int r;
        {
            CLumoGuard guard(m_lock);
            // Read under m_lock, so Stop cannot close the handle during the call; a null handle
            // gives LUMO_ERR_PARAM.
            r = m_download ? LumoDownloadGetProgress(m_download, &state, &error, &progress) : LUMO_ERR_PARAM;
        }
        // Tested again after the call, so a stop during the poll produces no report.
        if (stopping()) break;
        if (r != LUMO_OK) {
            m_error = r;
            Report(RESULT_FAILED, GetOutputPath().c_str());
            break;
        }
        qDebug("QryProgress:: state = %d, error = %d, progress = %d, stop = %d", state, error, progress,
               int(m_endCount));
        m_lastState = state;
        m_lastError = error;
        m_lastProgress = progress;
        if (state & LUMO_DOWNLOAD_FINISHED) {
            // The end counts on its second sighting, consecutive or not.
            if (++m_endCount >= 2) {
                const int result = ResultOf(error);
                qDebug() << "QryProgress:: download stop, result =" << result;
                m_endCount = 0;
                m_error = error;
                // Whatever the result, the observers learn which clip file it concerns.
                Report(result, GetOutputPath().c_str());
                break;
            }
        }
        // Sleeps in 20 ms slices so a stop is seen quickly: a 1000 ms period is 50 slices, and a
        // 30 ms period sleeps 20 ms, then 10 ms.
        for (int waited = 0; waited < g_pollMs.load() && !stopping(); waited += kSleepSliceMs)
            LumoSleepMS(std::min(kSleepSliceMs, g_pollMs.load() - waited));
    }
    qDebug() << "download qry progress end...";
}

// ---------------------------------------------------------------------------------------------

CDownloadfileList::~CDownloadfileList() {
    // Owner fields are cleared before each delete, so no deleted task keeps a pointer to this
    // list.
    while (auto* head = m_items.GetHeadNode()) {
        CLumoDownload* task = head->item;
        m_items.Unlink(head);
        task->m_ownerList = nullptr;
        task->m_ownerNode = nullptr;
        delete task;
    }
}

int CDownloadfileList::AddTail(CLumoDownload* task) {
    // A task with an owner list is already listed, here or elsewhere, and is refused.
    if (!task || task->m_ownerList) return -1;
    auto* node = m_items.AddTail(task);
    if (!node) return -1;
    // Recording the node lets Remove unlink the task without searching the list.
    task->m_ownerList = this;
    task->m_ownerNode = node;
    return 0;
}

CLumoDownload* CDownloadfileList::RemoveHead() {
    auto* head = m_items.GetHeadNode();
    if (!head) return nullptr;
    CLumoDownload* task = head->item;
    m_items.Unlink(head);
    task->m_ownerList = nullptr;
    task->m_ownerNode = nullptr;
    return task;
}

int CDownloadfileList::Remove(CLumoDownload* task) {
    // Contains checks that the owner is this list, so a task is never unlinked from a list that
    // does not hold it.
    if (!Contains(task)) return -1;
    m_items.Unlink(task->m_ownerNode);
    task->m_ownerList = nullptr;
    task->m_ownerNode = nullptr;
    return 0;
}

CLumoDownload* CDownloadfileList::GetAt(int i) const {
    // A negative index gives null, and so does an index past the end.
    if (i < 0) return nullptr;
    auto* node = m_items.NodeAt(uint32_t(i));
    return node ? node->item : nullptr;
}

// ---------------------------------------------------------------------------------------------

CDownloadManager* CDownloadManager::Instance() {
    static CDownloadManager* instance = new CDownloadManager();
    return instance;
}

// The done callback is bound to this manager, which OnDoneSignal receives as owner.
CDownloadManager::CDownloadManager() : m_doneCallback(this, &CDownloadManager::OnDoneSignal) {}

CDownloadManager::~CDownloadManager() {
    StopAll();
}

// Goes from the signal's callback form to OnTaskDone on the owning manager.
int CDownloadManager::OnDoneSignal(CLumoObject* owner, int code, void* sender, void* p1, void* p2) {
    return static_cast<CDownloadManager*>(owner)->OnTaskDone(static_cast<CLumoObject*>(sender), unsigned(code), p1,
                                                             p2);
}

int CDownloadManager::AddTask(CLumoDownload** task, const CLumoFile* clip, const CLumoString& folder, int format,
                              ILumoCallback* observer, LumoSignalMember member) {
    if (!task || !clip) return LUMO_ERR_PARAM;
    auto* t = new CLumoDownload(*clip, folder, format);
    // Attached before the task is queued, so a failed start reported inside StartNextTask below
    // reaches the observer.
    if (observer) t->ResultSignal().Attach(observer, member);
    // Attached here, under no lock: the done signal's commit takes the queue's lock, so the queue
    // never touches a signal while it holds its own.
    t->DoneSignal().Attach(&m_doneCallback, &ILumoCallback::OnSignal);
    {
        CLumoGuard guard(m_lock);
        m_waiting.AddTail(t);
    }
    *task = t;
    // Threads of tasks that have ended are joined before the next task starts.
    ReapRetired();
    // Starts it only if the running count is below the limit; otherwise it waits for OnTaskDone.
    StartNextTask();
    return 0;
}

int CDownloadManager::StartNextTask() {
    qDebug() << "StartNextTask";
    CLumoDownload* task = nullptr;
    {
        // The limit test and the move to the running list are one step: two threads that start
        // the next task at once cannot both pass the test.
        CLumoGuard guard(m_lock);
        // Set while StopAll runs, so no task starts then, not even from a retiring task's thread.
        if (m_stopping) return LUMO_ERR_BADPARAM;
        // With the limit of 1, one running task already gives -27.
        if (uint32_t(m_running.GetCount()) >= m_runningLimit) return -27;
        task = m_waiting.RemoveHead();
        if (!task) return LUMO_ERR_BADPARAM;
        m_running.AddTail(task);
        m_peakRunning = std::max(m_peakRunning, m_running.GetCount());
    }
    // Started outside the lock: a failing Start reports on this thread, and that reaches
    // OnTaskDone, which takes m_lock.
    return task->Start();
}

int CDownloadManager::OnTaskDone(CLumoObject* sender, unsigned, void*, void*) {
    qDebug() << "OnTaskDone";
    auto* task = dynamic_cast<CLumoDownload*>(sender);
    if (!task) return LUMO_ERR_PARAM;
    // Closes the engine download on the reporting thread without joining it.
    task->Finish();
    // Detached so that the manager receives no further report from this task.
    task->DoneSignal().Detach(&m_doneCallback, &ILumoCallback::OnSignal);
    {
        CLumoGuard guard(m_lock);
        // Remove gives -1 when StopAll already moved the task, so it is never retired twice.
        if (m_running.Remove(task) == 0) m_retired.AddTail(task);
    }
    // Returns LUMO_ERR_BADPARAM while StopAll runs or when nothing waits.
    StartNextTask();
    return 0;
}

int CDownloadManager::AttachResult(CLumoDownload* task, ILumoCallback* observer, LumoSignalMember member) {
    if (!task) return -1;
    return task->ResultSignal().Attach(observer, member);
}

int CDownloadManager::DetachResult(CLumoDownload* task, ILumoCallback* observer, LumoSignalMember member) {
    if (!task) return -1;
    return task->ResultSignal().Detach(observer, member);
}

void CDownloadManager::StopAll() {
    std::vector<CLumoDownload*> stop;
    {
        CLumoGuard guard(m_lock);
        // Set first, so a task that ends now retires but starts no other.
        m_stopping = true;
        // Waiting tasks are retired and also stopped below, which sets their state to STOPPED.
        while (CLumoDownload* t = m_waiting.RemoveHead()) {
            stop.push_back(t);
            m_retired.AddTail(t);
        }
        // Only copied, not removed: OnTaskDone may still move a running task while it is stopped.
        for (int i = 0; i < m_running.GetCount(); ++i) stop.push_back(m_running.GetAt(i));
    }
    // Without the lock: a task that reports while it is stopped retires itself through it.
    for (CLumoDownload* t : stop) t->Stop();
    // A retired task's thread may still be on its way out, even starting the next task; once it
    // has ended nothing runs any more. Joined before the queue accepts starts again.
    std::vector<CLumoDownload*> retired;
    {
        CLumoGuard guard(m_lock);
        for (int i = 0; i < m_retired.GetCount(); ++i) retired.push_back(m_retired.GetAt(i));
    }
    // Every retired thread is joined, including any that was still running OnTaskDone.
    for (CLumoDownload* t : retired) t->Join();
    for (CLumoDownload* t : stop) t->DoneSignal().Detach(&m_doneCallback, &ILumoCallback::OnSignal);
    {
        CLumoGuard guard(m_lock);
        for (CLumoDownload* t : stop) {
            // A task stopped while polling reported nothing and is still running here; a task
            // OnTaskDone already retired gives -1.
            if (m_running.Remove(t) == 0) m_retired.AddTail(t);
        }
        m_stopping = false;
    }
    // Joins any retired threads that have ended and are not yet joined.
    ReapRetired();
}

void CDownloadManager::ReapRetired() {
    std::vector<CLumoDownload*> retired;
    {
        CLumoGuard guard(m_lock);
        for (int i = 0; i < m_retired.GetCount(); ++i) retired.push_back(m_retired.GetAt(i));
    }
    for (CLumoDownload* t : retired) t->Reap();
}

int CDownloadManager::GetWaitingCount() const {
    CLumoGuard guard(m_lock);
    return m_waiting.GetCount();
}

int CDownloadManager::GetRunningCount() const {
    CLumoGuard guard(m_lock);
    return m_running.GetCount();
}

int CDownloadManager::GetPeakRunning() const {
    CLumoGuard guard(m_lock);
    return m_peakRunning;
}

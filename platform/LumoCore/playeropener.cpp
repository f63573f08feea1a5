// Open off the caller's thread: a worker of the opener pool opens, the result is posted to the
// context object's thread. Who closes a player given up is settled under the job's lock: the
// worker when it finishes after the give-up, the giver-up when the worker had finished.
#include "LumoCore/playeropener.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "LumoCore/LumoCore.h"

namespace lumocore {

struct PlayerOpenJob {
    void* player = nullptr;      // fixed before the worker starts
    CLumoFileDescList files{1};  // the worker's
    std::mutex mutex;
    bool cancelled = false;  // guarded by mutex: given up; whoever sees it last with `finished` closes
    bool finished = false;   // guarded by mutex: the worker is done with the player
    bool handedOver = false; // guarded by mutex: the callback took the player (the caller owns it)
    int result = 0;          // guarded by mutex: the open's result, once finished
};

namespace {

std::atomic<int>& RunningCount() {
    static std::atomic<int> count{0};
    return count;
}

// Workers for opens alone, so that a slow source never waits behind the program's other pool
// work, nor holds it up: up to 32 threads, each ending after 10 s without work. Its own threads,
// queue and lock (not Qt's pool), so that every hand-over of a job between threads is one the
// thread sanitizer sees. Never destroyed, its threads detached: a worker still blocked in an
// open at the program's end must not be waited for.
class OpenWorkers {
public:
    void Run(std::function<void()> task) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back(std::move(task));
        // Enough threads wait to take every queued task: wake one. Otherwise one more, if allowed
        // (else the task waits for a thread to be done).
        if (m_idle >= int(m_queue.size()) || m_threads >= kMaxThreads) {
            m_wake.notify_one();
            return;
        }
        m_threads++;
        std::thread([this] { Work(); }).detach();
    }

private:
    static constexpr int kMaxThreads = 32;

    void Work() {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_idle++;
            const bool got = m_wake.wait_for(lock, std::chrono::seconds(10), [this] { return !m_queue.empty(); });
            m_idle--;
            if (!got) {
                m_threads--;
                return;
            }
            std::function<void()> task = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            task();
            task = nullptr;  // what it holds goes before the thread waits again
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;               // a task was queued
    std::deque<std::function<void()>> m_queue;    // guarded by m_mutex
    int m_idle = 0;                               // guarded by m_mutex: threads waiting for a task
    int m_threads = 0;                            // guarded by m_mutex: threads alive
};

OpenWorkers& OpenPool() {
    static OpenWorkers* pool = new OpenWorkers();
    return *pool;
}

void EndPlayer(void* player) {
    LumoPlayerStop(player);
    LumoPlayerClose(player);
}

// Gives the job up. True when the caller must close the player now (the worker had finished and
// the result was not handed over); false when the worker will, or the player is the caller's.
bool GiveUp(PlayerOpenJob& job) {
    std::lock_guard<std::mutex> lock(job.mutex);
    if (job.cancelled || job.handedOver) return false;
    job.cancelled = true;
    return job.finished;
}

// Tells its opener, on its own thread, that a worker finished. The event is ignored: it is made
// by the worker and carries nothing the answer reads.
class Delivery : public QObject {
public:
    explicit Delivery(std::function<void()> onFinished) : m_onFinished(std::move(onFinished)) {}

protected:
    void customEvent(QEvent*) override { m_onFinished(); }

private:
    const std::function<void()> m_onFinished;  // set before the object is shared
};

}  // namespace

PlayerOpener::PlayerOpener(QObject* context)
    : m_context(context), m_delivery(std::make_unique<Delivery>([this] { Deliver(); })) {
    if (context && m_delivery->thread() != context->thread()) m_delivery->moveToThread(context->thread());
}

PlayerOpener::~PlayerOpener() {
    Cancel();
    // Every open was given up, so no worker posts to it any more; its events still queued go
    // with it.
    m_delivery.reset();
}

int PlayerOpener::Running() {
    return RunningCount().load();
}

void PlayerOpener::Cancel() {
    const std::shared_ptr<PlayerOpenJob> job = std::move(m_job);
    m_job.reset();
    m_done = nullptr;
    if (job && GiveUp(*job)) EndPlayer(job->player);
}

void PlayerOpener::Deliver() {
    // An event of an open given up before may come after a newer open began: only the open
    // under way is answered, once it finished (its own event then finds nothing to do).
    const std::shared_ptr<PlayerOpenJob> job = m_job;
    if (!job) return;
    int result;
    {
        std::lock_guard<std::mutex> lock(job->mutex);
        if (!job->finished || job->cancelled) return;
        job->handedOver = true;
        result = job->result;
    }
    m_job.reset();
    const Done done = std::move(m_done);
    m_done = nullptr;
    if (done) done(job->player, result);  // may open again
}

void PlayerOpener::Open(void* player, const CLumoFileDescList& files, Done done, int first) {
    Cancel();
    auto job = std::make_shared<PlayerOpenJob>();
    job->player = player;
    job->files = files;
    m_job = job;
    m_done = std::move(done);
    QObject* delivery = m_delivery.get();
    RunningCount()++;
    OpenPool().Run([job, delivery, first]() {
        const int rc = job->player ? LumoPlayerOpenFileAt(job->player, &job->files, first) : LUMO_ERR_PARAM;
        {
            std::lock_guard<std::mutex> lock(job->mutex);
            job->result = rc;
            job->finished = true;
            if (!job->cancelled) {
                // Posted under the lock: a give-up on the context's thread (the opener's end
                // gives up before the delivery goes) either comes first, and nothing is posted,
                // or after, and the delivery finds the job given up.
                QCoreApplication::postEvent(delivery, new QEvent(QEvent::User));
                RunningCount()--;
                return;
            }
        }
        EndPlayer(job->player);
        RunningCount()--;
    });
}

}  // namespace lumocore

// The job manager: worker threads, the wake protocol, job completion and waiting.
#include "tlib/base/tjobs.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "tlib/base/tlog.h"
#include "tlib/base/tthread.h"

namespace {

TJobManager* sInstance = nullptr;

// -1 outside the pool; set once by each pool thread at the start of its body.
thread_local int32_t tWorkerIndex = -1;

std::atomic<bool> sSlotPoolWarned{false};

// How long a worker with nothing to do keeps looking at the ring before it sleeps, and how long
// a waiter spins on its job before it blocks. Both in counter ticks, set at creation.
const uint64_t kIdleSpinMicroseconds = 100;
const uint64_t kWaitSpinMicroseconds = 50;
uint64_t sIdleSpinTicks = 0;
uint64_t sWaitSpinTicks = 0;

inline void spinPause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// Waiting without an event: used when a spurious wake-up or an empty slot pool leaves nothing
// to block on. Rare, so a polite poll is good enough.
void pollUntilDone(TJobManager::Job* job)
{
    for (int spins = 0; !job->isDone(); spins++) {
        if (spins < 64)
            std::this_thread::yield();
        else
            sleepMs(1);
    }
}

inline void prefetchForWrite(const void* p)
{
    __builtin_prefetch(p, 1);
}

}  // namespace

// ---- Threads ------------------------------------------------------------------------------

class TJobManager::WorkerThread : public TThread {
public:
    WorkerThread(TJobManager* manager, int index) : m_manager(manager), m_index(index) {}

    void run() override
    {
        tWorkerIndex = m_index;
        char name[32];
        snprintf(name, sizeof(name), "job manager: worker #%d", m_index);
        threadEntryHook(name);
        TThread::setPriority(1);

        TJobManager* m = m_manager;
        for (;;) {
            // Commit to sleep only when no wake-up is pending; a submitter that sees the
            // negative count releases the semaphore, so no wake-up is lost between the failed
            // pop and the wait.
            if (m->m_wakeCounter.fetch_sub(1) - 1 < 0)
                m->m_workerSemaphore->wait(-1);
            if (!m->m_running.load())
                return;
            do {
                m->drainQueue();
            } while (m->m_running.load(std::memory_order_relaxed) && m->waitBrieflyForWork());
        }
    }

private:
    TJobManager* m_manager;
    int m_index;
};

class TJobManager::ExtraWorkerThread : public TThread {
public:
    ExtraWorkerThread(TJobManager* manager, int index) : m_manager(manager), m_index(index) {}

    void run() override
    {
        tWorkerIndex = m_index;
        threadEntryHook("job manager: extra worker");
        TThread::setPriority(1);

        TJobManager* m = m_manager;
        for (;;) {
            // Reset only after waking and before draining: a waiter that sets the event after
            // our last look at the ring is then either seen by this drain or wakes the next wait.
            m->m_extraWorkerEvent->wait(-1);
            if (!m->m_running.load())
                return;
            m->m_extraWorkerEvent->reset();
            m->drainQueue();
        }
    }

private:
    TJobManager* m_manager;
    int m_index;
};

// ---- Creation and shutdown ----------------------------------------------------------------

TJobManager::TJobManager(int workerCount, int processorCount)
    : m_workerCount(workerCount), m_processorCount(processorCount), m_ring(kRingCapacity), m_slotPool(kWaitSlotCount)
{
    m_workerSemaphore = new TSemaphore(0, workerCount);
    m_extraWorkerEvent = new TEvent(false);
    m_slots = static_cast<WaitSlot*>(TAllocFunc(sizeof(WaitSlot) * kWaitSlotCount));
    m_workers.reserve(workerCount);
    for (int i = 0; i < workerCount; i++)
        m_workers.push(new WorkerThread(this, i));
    m_extraWorker = new ExtraWorkerThread(this, workerCount + 1);
    for (uint32_t i = 0; i < kWaitSlotCount; i++) {
        WaitSlot* slot = new (&m_slots[i]) WaitSlot;
        slot->event = new TEvent(false);
        m_slotPool.push(slot);
    }
}

TJobManager::~TJobManager()
{
    for (uint32_t i = 0; i < kWaitSlotCount; i++) {
        delete m_slots[i].event;
        m_slots[i].~WaitSlot();
    }
    TFreeFunc(m_slots);
    delete m_extraWorkerEvent;
    delete m_workerSemaphore;
}

void TJobManager::startThreads()
{
    for (WorkerThread* worker : m_workers)
        worker->start();
    m_extraWorker->start();
}

bool TJobManager::create(int workerCount)
{
    if (sInstance)
        return false;
    int processors = std::max(1, getProcessorCount());
    int workers;
    if (workerCount < 0) {
        workers = std::max(1, processors - 1);
    } else {
        workers = workerCount;
        processors = workerCount + 1;
    }
    void* memory = TAllocAlignedFunc(sizeof(TJobManager), alignof(TJobManager));
    sIdleSpinTicks = getPerformanceFrequency() * kIdleSpinMicroseconds / 1000000;
    sWaitSpinTicks = getPerformanceFrequency() * kWaitSpinMicroseconds / 1000000;
    sInstance = new (memory) TJobManager(workers, processors);
    sInstance->startThreads();
    return true;
}

void TJobManager::shutdown()
{
    m_running.store(false);
    // One unit at a time: a release that would pass the maximum fails as a whole, and a full
    // semaphore already holds a unit for every worker.
    for (int i = 0; i < m_workerCount; i++)
        m_workerSemaphore->release(1);
    for (WorkerThread* worker : m_workers) {
        worker->join();
        delete worker;
    }
    m_workers.clear();
    m_extraWorkerEvent->set();
    m_extraWorker->join();
    delete m_extraWorker;
    m_extraWorker = nullptr;

    // Work still queued (a pending file write, a fire-and-forget upload) runs here rather than
    // being dropped. This thread acts as a pool thread meanwhile, so that a job that waits on
    // another one runs it instead of blocking for good.
    int32_t savedIndex = tWorkerIndex;
    tWorkerIndex = m_workerCount + 1;
    int leftOver = 0;
    DeferredRelease deferred;
    while (Job* job = m_ring.pop()) {
        runQueuedJob(job, &deferred);
        leftOver++;
    }
    flushDeferred(&deferred);
    tWorkerIndex = savedIndex;
    if (leftOver > 0)
        TLog::printf(LOG_INFO, "Job manager ran %d queued jobs at shutdown", leftOver);
}

void TJobManager::destroy()
{
    TJobManager* m = sInstance;
    if (!m)
        return;
    m->shutdown();
    m->~TJobManager();
    TFreeAlignedFunc(m);
    sInstance = nullptr;
}

TJobManager*& TJobManager::instanceSlot() { return sInstance; }

int TJobManager::workerCount()
{
    if (sInstance)
        return sInstance->m_workerCount;
    return std::max(1, getProcessorCount() - 1);
}

int TJobManager::processorCount()
{
    if (sInstance)
        return sInstance->m_processorCount;
    return std::max(1, getProcessorCount());
}

int TJobManager::splitCount(int count)
{
    if (count <= 0)
        return 0;
    return std::min(2 * processorCount(), count);
}

int TJobManager::currentWorkerIndex() { return tWorkerIndex; }

// ---- Queueing and waking ------------------------------------------------------------------

void TJobManager::submit(Job* job)
{
    int32_t expected = kStateNew;
    if (!job->m_state.compare_exchange_strong(expected, kStateQueued))
        return;
    push(job);
    wakeWorkers(1);
}

bool TJobManager::enqueue(Job* job)
{
    // Only a new job goes in: a job of the group that waits for prerequisites of its own is
    // queued when they finish, and one already queued must not be queued twice.
    int32_t expected = kStateNew;
    if (!job->m_state.compare_exchange_strong(expected, kStateQueued))
        return false;
    push(job);
    return true;
}

void TJobManager::push(Job* job)
{
    TJobManager* m = sInstance;
    if (!m) {
        // No pool (before creation or after destruction): the work still happens.
        job->runInline();
        return;
    }
    job->addRef();
    if (m->m_ring.push(job))
        return;
    // The ring is full: every worker gets busy draining it and this thread runs the job itself.
    m->wakeWorkersInternal(m->m_workerCount);
    m->runQueuedJob(job, nullptr);
}

int TJobManager::enqueueMany(Job* const* jobs, int count)
{
    TJobManager* m = sInstance;
    int queued = 0;
    Job* run[64];
    for (int i = 0; i < count;) {
        uint32_t k = 0;
        for (int j = i; j < count && j < i + 64; j++)
            prefetchForWrite(jobs[j]);
        for (; i < count && k < 64; i++) {
            // A plain look and store: the group's owner builds and submits its jobs. Should
            // another thread submit one of them at the same moment, the job is queued twice and
            // still runs once (the later ring entry finds it taken). The store releases the
            // job's setup: a reused job can be claimed through an entry left in the ring by its
            // earlier submission (its owner ran it inline then), before this batch is pushed.
            Job* job = jobs[i];
            if (job->m_state.load(std::memory_order_relaxed) == kStateNew) {
                job->m_state.store(kStateQueued, std::memory_order_release);
                // The ring's reference. The group is the caller's holder: when it is the only
                // one, nobody else can change the count and a plain store does.
                if (job->m_refCount.load(std::memory_order_relaxed) == 1)
                    job->m_refCount.store(2, std::memory_order_relaxed);
                else
                    job->addRef();
                run[k++] = job;
            }
        }
        queued += int(k);
        uint32_t done = 0;
        while (done < k) {
            uint32_t n = m ? m->m_ring.pushBatch(run + done, k - done) : 0;
            if (n > 0) {
                done += n;
                continue;
            }
            // Full (or no pool at all): as push() does, for the next job.
            if (m)
                m->wakeWorkersInternal(m->m_workerCount);
            Job* job = run[done++];
            int32_t expected = kStateQueued;
            if (job->m_state.compare_exchange_strong(expected, kStateRunning))
                job->execute();
            job->release();
        }
    }
    return queued;
}

void TJobManager::wakeWorkers(int n)
{
    if (n == 1 && tWorkerIndex != -1)
        return;
    if (TJobManager* m = sInstance)
        m->wakeWorkersInternal(n);
}

void TJobManager::wakeWorkersInternal(int n)
{
    int32_t w = m_workerCount;
    if (n <= 0 || w <= 0)
        return;
    // Capped at W: more pending wake-ups than workers would only make idle workers spin.
    int32_t old = m_wakeCounter.load();
    int32_t next;
    do {
        next = std::min(std::max(old, -w) + n, w);
    } while (!m_wakeCounter.compare_exchange_weak(old, next));
    if (old < 0) {
        int k = std::min({n, w, -old});
        if (k > 0)
            m_workerSemaphore->release(k);
    }
}

void TJobManager::runQueuedJob(Job* job, DeferredRelease* deferred)
{
    while (job) {
        Job* next = nullptr;
        int32_t expected = kStateQueued;
        if (job->m_state.compare_exchange_strong(expected, kStateRunning)) {
            if (deferred)
                job->completeOnPool(deferred, &next);
            else
                job->complete(nullptr);   // a full ring on the submitter: dependents go to the ring
        }
        job->release();   // the ring's reference
        job = next;
    }
}

void TJobManager::flushDeferred(DeferredRelease* deferred)
{
    Job* dependent = deferred->dependent;
    if (!dependent)
        return;
    Job* deps[1] = {dependent};
    int32_t count = deferred->count;
    deferred->dependent = nullptr;
    deferred->count = 0;
    releaseDependents(deps, &count, 1, nullptr);
    dependent->release();
}

void TJobManager::releaseDependents(Job** deps, const int32_t* counts, int n, Job** next)
{
    int pushed = 0;
    bool syncReady = false;
    for (int i = 0; i < n; i++) {
        Job* dependent = deps[i];
        deps[i] = nullptr;
        int32_t count = counts ? counts[i] : 1;
        if (dependent->m_unfinished.fetch_sub(count) != count)
            continue;
        if (dependent->m_isSync) {
            // Run after the others are queued; hold it, as its group may let go the moment it
            // shows done.
            dependent->addRef();
            deps[i] = dependent;
            syncReady = true;
            continue;
        }
        int32_t expected = kStateWaiting;
        if (dependent->m_state.compare_exchange_strong(expected, kStateQueued)) {
            if (next && !*next) {
                // The caller runs this one next, as if it had taken it from the ring: a chain
                // of jobs stays on one warm thread and never touches the ring.
                dependent->addRef();
                *next = dependent;
            } else {
                push(dependent);
                pushed++;
            }
        }
    }
    if (pushed > 0)
        wakeWorkers(pushed);
    if (!syncReady)
        return;
    for (int i = 0; i < n; i++) {
        if (Job* sync = deps[i]) {
            sync->m_state.store(kStateRunning);
            sync->execute();
            sync->release();
        }
    }
}

void TJobManager::drainQueue()
{
    // One job per claim: a job that blocks then holds back nothing but itself.
    DeferredRelease deferred;
    while (m_running.load(std::memory_order_relaxed)) {
        Job* job = m_ring.pop();
        if (!job)
            break;
        runQueuedJob(job, &deferred);
    }
    // Before this thread looks for work elsewhere or sleeps.
    flushDeferred(&deferred);
}

bool TJobManager::waitBrieflyForWork()
{
    // Submissions come in bursts (one group after another within a frame): a worker that stays
    // awake a little while spares the next burst a system call per worker to wake it, and the
    // scheduler's delay before the worker runs again.
    uint64_t start = getPerformanceCounter();
    do {
        // Every look reads the lines that busy consumers fight over, so look only now and then.
        for (int i = 0; i < 64; i++) {
            if ((i & 7) == 0 && m_ring.hasItemHint())
                return true;
            spinPause();
        }
    } while (getPerformanceCounter() - start < sIdleSpinTicks);
    return m_ring.hasItemHint();
}

void TJobManager::addDependency(Job* job, Job* prerequisite)
{
    if (prerequisite->isDone())
        return;
    // Plain ordering is enough: nothing of either job is visible to another thread before one
    // of them is submitted, and submission publishes it.
    job->m_unfinished.fetch_add(1, std::memory_order_relaxed);
    job->m_refCount.fetch_add(1, std::memory_order_relaxed);
    prerequisite->m_dependents.push(job);
    job->m_state.store(kStateWaiting, std::memory_order_relaxed);
}

void TJobManager::addGroupDependency(TSyncJob* sync, Job* job)
{
    if (job->isDone())
        return;
    // The sync job's reference count is left alone: the group holds it for as long as it holds
    // the job, so the entry needs none (and the group's owner saves two atomic steps a job).
    // Nothing else touches its count while none of the group's jobs runs: a plain step does.
    sync->m_unfinished.store(sync->m_unfinished.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    auto& deps = job->m_dependents;
    deps.push(sync);
    for (int i = deps.count() - 1; i > 0; i--)   // first in the list, where the flag says
        deps.set(i, deps[i - 1]);
    deps.set(0, sync);
    job->m_borrowsSync = true;
    sync->m_state.store(kStateWaiting, std::memory_order_relaxed);
}

// ---- Waiting ------------------------------------------------------------------------------

TJobManager::WaitSlot* TJobManager::popWaitSlot()
{
    WaitSlot* slot = m_slotPool.pop();
    if (slot)
        slot->event->reset();
    return slot;
}

void TJobManager::returnWaitSlot(WaitSlot* slot)
{
    slot->job.store(nullptr);
    m_slotPool.push(slot);
}

bool TJobManager::spinUntilDone(Job* job)
{
    uint64_t start = getPerformanceCounter();
    for (;;) {
        for (int i = 0; i < 32; i++) {
            if (job->isDone())
                return true;
            spinPause();
        }
        if (getPerformanceCounter() - start > sWaitSpinTicks)
            return job->isDone();
    }
}

void TJobManager::wait(Job* job)
{
    if (job->isDone())
        return;
    TJobManager* m = sInstance;
    if (!m) {
        job->runInline();
        if (!job->isDone())
            pollUntilDone(job);
        return;
    }

    // Get the job going (or run it, on a pool thread) before anything else, then give it a short
    // while: most waits end here, with no slot, no event and no system call.
    m->takeOrQueue(job);
    if (spinUntilDone(job))
        return;

    WaitSlot* slot = job->m_waitSlot.load();
    if (!slot) {
        WaitSlot* mine = m->popWaitSlot();
        if (!mine) {
            m->waitWithoutSlot(job);
            return;
        }
        mine->job.store(job);
        WaitSlot* attached = nullptr;
        if (job->m_waitSlot.compare_exchange_strong(attached, mine)) {
            slot = mine;
        } else {
            m->returnWaitSlot(mine);   // another waiter came first; share its slot
            slot = attached;
        }
    }
    // The attach above and the completion's exchange to "done" are both full barriers followed
    // by a read of the other field: either the finishing thread sees the slot and sets its event,
    // or this check sees the job done.
    if (job->isDone())
        return;

    // Whoever blocks now, the extra worker runs queued jobs in its place.
    if (tWorkerIndex == -1)
        m->m_extraWorkerEvent->set();
    slot->event->wait(-1);
    // A slot lent earlier to another job can still receive that job's late wake-up. The event is
    // never reset here (a second waiter on the same slot could miss its wake-up), so the rest of
    // this rare wait is a poll.
    if (!job->isDone())
        pollUntilDone(job);
}

void TJobManager::takeOrQueue(Job* job)
{
    // A pool thread that blocked on a job nobody has taken yet would hold back the very work it
    // waits for (on a two-core machine there is no other worker): it runs the job itself.
    if (tWorkerIndex != -1 && job->runInline())
        return;
    int32_t expected = kStateNew;
    if (job->m_state.compare_exchange_strong(expected, kStateQueued)) {
        push(job);
        wakeWorkers(1);
    }
}

void TJobManager::waitWithoutSlot(Job* job)
{
    if (!sSlotPoolWarned.exchange(true))
        TLog::printf(LOG_WARNING, "Job manager: all %u wait slots in use, waiting on \"%s\" by polling",
                     kWaitSlotCount, job->name());
    takeOrQueue(job);
    if (tWorkerIndex == -1)
        m_extraWorkerEvent->set();
    pollUntilDone(job);
}

// ---- Jobs ---------------------------------------------------------------------------------

TJobManager::Job::Job(const char* name) : m_name(name) {}

TJobManager::Job::~Job()
{
    // Nobody else holds the job any more: a plain read tells whether it ever had a slot.
    if (WaitSlot* slot = m_waitSlot.load(std::memory_order_relaxed)) {
        // A job that outlives its manager holds a slot that no longer exists.
        TJobManager* m = sInstance;
        if (m && slot >= m->m_slots && slot < m->m_slots + kWaitSlotCount)
            m->returnWaitSlot(slot);
    }
    releaseOwnedDependents();
}

void TJobManager::Job::releaseOwnedDependents()
{
    for (int i = m_borrowsSync ? 1 : 0, n = m_dependents.count(); i < n; i++)
        m_dependents[i]->release();
}

void TJobManager::Job::dropBorrowedSync()
{
    if (!m_borrowsSync)
        return;
    m_dependents.removeFirst();
    m_borrowsSync = false;
}

// Whole cache lines: jobs are built by one thread and run on others, and two jobs that shared a
// line would have their workers fight over it. (The allocator's size classes for multiples of 64
// are 64-byte strided, so the blocks start on a line as well; nothing depends on it.)
void* TJobManager::Job::operator new(std::size_t size) { return TAllocFunc((uint64_t(size) + 63) & ~uint64_t(63)); }
void* TJobManager::Job::operator new(std::size_t size, std::align_val_t alignment)
{
    return TAllocAlignedFunc(size, uint64_t(alignment));
}
void TJobManager::Job::operator delete(void* p) { TFreeFunc(p); }
void TJobManager::Job::operator delete(void* p, std::align_val_t) { TFreeAlignedFunc(p); }

void TJobManager::Job::execute()
{
    complete(nullptr);
}

void TJobManager::Job::complete(Job** next)
{
    // The dependents' lines are wanted right after run(): fetch them meanwhile (in a chain the
    // next job was built by another thread, and finishing this one would wait for its line).
    for (int i = 0, count = std::min(m_dependents.count(), 4); i < count; i++)
        prefetchForWrite(m_dependents[i]);
    run();

    // Take the dependents before the job shows as done: from then on its owner may reset it,
    // which empties the list under our feet.
    int n = m_dependents.count();
    Job* local[8];
    Job** deps = n <= 8 ? local : static_cast<Job**>(TAllocFunc(sizeof(Job*) * uint64_t(n)));
    for (int i = 0; i < n; i++)
        deps[i] = m_dependents[i];

    m_state.exchange(kStateDone);
    if (WaitSlot* slot = m_waitSlot.load())
        slot->event->set();

    TJobManager::releaseDependents(deps, nullptr, n, next);
    if (deps != local)
        TFreeFunc(deps);
}

void TJobManager::Job::completeOnPool(DeferredRelease* deferred, Job** next)
{
    // The dependents list is stable while the job runs: nobody resets a running job.
    Job* sync = m_dependents.count() == 1 && m_dependents[0]->m_isSync ? m_dependents[0] : nullptr;
    // Whatever this thread holds back for another sync job goes first: this job might wait for
    // that group (or block for long), and the group must not wait for it in turn.
    if (deferred->dependent && deferred->dependent != sync)
        flushDeferred(deferred);
    if (!sync) {
        complete(next);
        return;
    }
    __builtin_prefetch(sync, 1);
    run();
    if (!deferred->dependent) {
        // Held across: from the moment this job shows done its owner may reset it, which lets
        // go of the list's reference.
        sync->addRef();
        deferred->dependent = sync;
    }
    deferred->count++;
    m_state.exchange(kStateDone);
    if (WaitSlot* slot = m_waitSlot.load())
        slot->event->set();
}

void TJobManager::Job::reset()
{
    if (WaitSlot* slot = m_waitSlot.exchange(nullptr)) {
        TJobManager* m = sInstance;
        if (m && slot >= m->m_slots && slot < m->m_slots + kWaitSlotCount)
            m->returnWaitSlot(slot);
    }
    m_unfinished.exchange(0);
    m_state.store(kStateNew);
    releaseOwnedDependents();
    m_dependents.clear();
    m_borrowsSync = false;
}

bool TJobManager::Job::runInline()
{
    int32_t current = m_state.load();
    while (current == kStateNew || current == kStateQueued) {
        if (m_state.compare_exchange_weak(current, kStateRunning)) {
            execute();
            return true;
        }
    }
    return false;
}

static_assert(sizeof(TJobManager::Job) <= 64, "a job without fields of its own fills one cache line");

TSyncJob::TSyncJob(TJobManager::JobGroupBase* group) : Job("sync job"), m_group(group)
{
    m_isSync = true;
}

// ---- Groups -------------------------------------------------------------------------------

TJobManager::JobGroupBase::JobGroupBase() : m_syncJob(TSyncJob::create(this))
{
    m_syncJob->addRef();
}

TJobManager::JobGroupBase::~JobGroupBase()
{
    m_syncJob->release();
}

void TJobManager::JobGroupBase::submit()
{
    int n = jobCount();
    if (n == 0 || m_syncJob->isSubmitted())
        return;
    int w = TJobManager::workerCount();
    Job* chunk[64];
    int i = 0;
    auto enqueueUpTo = [&](int end) {
        int queued = 0;
        while (i < end) {
            int k = 0;
            for (; i < end && k < 64; i++)
                chunk[k++] = jobAt(i);
            queued += TJobManager::enqueueMany(chunk, k);
        }
        return queued;
    };
    if (2 * w < n) {
        // Start the workers on the first W while the rest of a large group goes in.
        TJobManager::wakeWorkers(enqueueUpTo(w));
    }
    TJobManager::wakeWorkers(enqueueUpTo(n));
}

void TJobManager::JobGroupBase::wait()
{
    int n = jobCount();
    if (n == 0 || m_syncJob->isDone())
        return;
    if (jobAt(0)->state() == kStateNew)
        submit();   // a forgotten submit would otherwise wait for good
    if (tWorkerIndex != -1) {
        // Inside a job: run the group's own jobs that nobody has taken yet rather than block a
        // pool thread. Only this group's jobs, so nesting stays as deep as the program's own.
        for (int i = 0; i < n && !m_syncJob->isDone(); i++)
            jobAt(i)->runInline();
    }
    TJobManager::wait(m_syncJob);
}

void TJobManager::JobGroupBase::finishStarted()
{
    if (isDone())
        return;
    for (int i = 0, n = jobCount(); i < n; i++) {
        if (jobAt(i)->isSubmitted()) {
            wait();
            return;
        }
    }
}

bool TJobManager::JobGroupBase::isDone() const
{
    return jobCount() == 0 || m_syncJob->isDone();
}

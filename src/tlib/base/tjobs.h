// The job system: one process-wide TJobManager with a pool of worker threads and a bounded
// lock-free ring of queued jobs. Everything the engine runs in parallel (physics, destruction,
// loading, the shadow volume, sound loading, file writes) is a job. Created by the process entry
// after the log and destroyed before it; any thread may submit, wait and release in between.
//
//   TJobManager::JobGroup<MyJob> group;          // owns its jobs and one sync job
//   for (...) group.add(new MyJob(...));         // the sync job depends on every job added
//   group.submit();                              // queue them and wake the workers
//   group.wait();                                // returns when all of them have run
//
//   ParallelFor(count, [&](int i) { ... });       // the same, cut from an index range
//
//   auto* job = new TJobManager::AsyncJob([=] { ... });   // one function object, nobody waits
//   job->addRef(); TJobManager::submit(job); job->release();
//
// Jobs are reference counted (the ring, groups, dependents lists and callers each hold one) and
// are freed when the last holder lets go. A job may depend on other jobs; it is queued when its
// last prerequisite finishes. A thread that waits spins for a moment and then blocks while the
// extra worker runs jobs in its place; a pool thread that waits inside a job first runs the
// awaited job (or its group's jobs) itself when nobody has taken it yet, so jobs may fan out and
// wait without starving the pool. Workers take one job at a time, so a job may wait for any
// other job, its siblings included: nothing queued is ever held back behind a job that blocks.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>

#include "tlib/base/tarray.h"

class TEvent;
class TSemaphore;
class TSyncJob;

// ---- Bounded lock-free ring ---------------------------------------------------------------

inline void tJobRingPause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// A bounded multi-producer multi-consumer queue of pointers: each cell carries a sequence
// number that tells producers and consumers whose turn it is, so neither side takes a lock.
// The capacity is a power of two. Used for the job queue and for the pool of free wait slots.
template <typename T>
class TJobRing {
public:
    explicit TJobRing(uint32_t capacity);
    ~TJobRing();
    TJobRing(const TJobRing&) = delete;
    TJobRing& operator=(const TJobRing&) = delete;

    // False when the ring is full; nothing is stored then.
    bool push(T* item);
    // Stores up to count items in order with one claim; returns how many (0 when full).
    uint32_t pushBatch(T* const* items, uint32_t count);
    // Null when the ring is empty.
    T* pop();
    // True when an item waits at the head. Reads only what consumers write (and the head cell),
    // so idle consumers can poll it without slowing producers down.
    bool hasItemHint() const
    {
        uint32_t pos = m_dequeuePos.load(std::memory_order_relaxed);
        return cellAt(pos).sequence.load(std::memory_order_relaxed) == pos + 1;
    }
    uint32_t capacity() const { return m_mask + 1; }

private:
    struct Cell {
        std::atomic<uint32_t> sequence;
        T* item;
    };
    static const uint32_t kCellsPerLine = 64 / sizeof(Cell);

    // Consecutive positions live on different cache lines: the threads that take neighbouring
    // items then do not fight over one line (position i goes to row i mod rows, column i / rows).
    Cell& cellAt(uint32_t pos) const
    {
        uint32_t index = pos & m_mask;
        return m_cells[((index & m_rowMask) << m_columnShift) | (index >> m_rowShift)];
    }

    // The two positions sit on cache lines of their own: producers and consumers hammer them
    // from different cores.
    alignas(64) std::atomic<uint32_t> m_dequeuePos{0};
    alignas(64) std::atomic<uint32_t> m_enqueuePos{0};
    alignas(64) Cell* m_cells;
    uint32_t m_mask;
    uint32_t m_rowMask;      // rows - 1
    uint32_t m_rowShift;     // log2(rows)
    uint32_t m_columnShift;  // log2(columns)
};

// ---- The manager --------------------------------------------------------------------------

class alignas(64) TJobManager {
public:
    class Job;
    class JobRef;
    class JobGroupBase;
    template <typename T>
    class JobGroup;
    template <typename F>
    class AsyncJob;
    class WorkerThread;
    class ExtraWorkerThread;

    // One event from the manager's fixed pool, lent to a job while somebody waits on it.
    struct WaitSlot {
        TEvent* event;                  // manual-reset, owned by the manager
        std::atomic<Job*> job{nullptr};  // the job being waited on; null while the slot is free
    };

    // Job states.
    enum : int32_t {
        kStateNew = 0,
        kStateWaiting = 1,   // waits for prerequisites
        kStateQueued = 2,
        kStateRunning = 3,
        kStateDone = 4,
    };

    static const uint32_t kRingCapacity = 8192;
    static const uint32_t kWaitSlotCount = 64;

    // Creates the manager and starts its threads. workerCount < 0 means one worker per logical
    // processor minus one, but never fewer than one, so that work nobody waits on still runs on
    // a single-core machine. Tests pass an explicit count (0 leaves only the extra worker).
    // False when a manager already exists.
    static bool create(int workerCount = -1);
    // Stops and joins the threads, runs any job still queued on the calling thread, frees the
    // manager. Nothing may submit concurrently. Does nothing when there is no manager.
    static void destroy();
    static TJobManager*& instanceSlot();

    // Number of worker threads, W (the extra worker is not counted). Without a manager: the count
    // create() would choose. At least 1 unless a test asked for 0.
    static int workerCount();
    // Logical processors the manager was sized for (W + 1 when the count was given); at least 1.
    static int processorCount();
    // Jobs to cut `count` items into: min(2 x processors, count); at least 1 when count >= 1.
    static int splitCount(int count);
    // First index of part `part` of `parts` over [0, count): part x count / parts, computed
    // without overflow. Part `parts` gives count, so part i covers [start(i), start(i + 1)).
    static int splitStart(int part, int count, int parts)
    {
        return int(int64_t(part) * int64_t(count) / int64_t(parts));
    }

    // Queues a new job (state 0) and wakes one worker; does nothing for a job that is already
    // submitted or waits for prerequisites. Without a manager the job runs at once.
    static void submit(Job* job);
    // Queues a new job without waking anyone (group submission wakes in bulk). False when the
    // job was not new.
    static bool enqueue(Job* job);
    // enqueue for each of jobs[0..count) in order, claiming ring cells in runs; returns how many
    // were new and so queued (those that met a full ring ran on this thread instead). The caller
    // holds a reference to each job (a group does).
    static int enqueueMany(Job* const* jobs, int count);
    // Puts a job whose state is already "queued" into the ring, holding a reference for it; a
    // full ring runs the job on the calling thread instead.
    static void push(Job* job);
    // Wakes up to n sleeping workers. A pool thread asking for one is not obeyed: it runs the
    // queue itself when its job returns.
    static void wakeWorkers(int n);
    // Makes `job` wait for `prerequisite`. Both must be new; wire dependencies before submitting.
    // A prerequisite that is already done adds nothing.
    static void addDependency(Job* job, Job* prerequisite);
    // addDependency of a group's sync job on a job of the group, which holds both (see
    // Job::m_borrowsSync). Only by the group's owner while none of its jobs runs.
    static void addGroupDependency(TSyncJob* sync, Job* job);
    // Returns when the job is done. Waiting on a new job submits it. The caller spins for up to
    // 50 us before it blocks (and before the extra worker takes its place).
    static void wait(Job* job);
    // -1 outside the pool, i on worker i, W + 1 on the extra worker. Scratch data kept per
    // thread of the pool needs W + 2 slots (threads outside the pool share the last one with the
    // extra worker, which only runs while such a thread waits).
    static int currentWorkerIndex();

private:
    friend class WorkerThread;
    friend class ExtraWorkerThread;
    friend class Job;

    explicit TJobManager(int workerCount, int processorCount);
    ~TJobManager();
    void startThreads();
    void shutdown();
    void wakeWorkersInternal(int n);
    // Finished jobs of a pool thread whose one dependent, their group's sync job, has not been
    // told yet (see Job::completeOnPool).
    struct DeferredRelease {
        Job* dependent = nullptr;   // holds a reference while set
        int32_t count = 0;
    };
    // Runs a job taken from the ring (unless somebody else took it meanwhile) and lets go of the
    // ring's reference. On a pool thread (`deferred` given) a dependent the job made ready runs
    // next on this thread, and finishing a group job may be told to its sync job later.
    void runQueuedJob(Job* job, DeferredRelease* deferred);
    static void flushDeferred(DeferredRelease* deferred);
    // Takes counts[i] (or 1) finished prerequisites off each deps[i]; queues the dependents that
    // became ready (handing one to *next when given) and runs ready sync jobs here.
    static void releaseDependents(Job** deps, const int32_t* counts, int n, Job** next);
    void drainQueue();
    bool waitBrieflyForWork();
    // Spins a little while for a job to finish before a waiter blocks: most waits of a frame are
    // short, and a sleep costs two system calls and the scheduler's wake-up time.
    static bool spinUntilDone(Job* job);
    WaitSlot* popWaitSlot();
    void returnWaitSlot(WaitSlot* slot);
    void takeOrQueue(Job* job);
    void waitWithoutSlot(Job* job);

    // A negative value -k: k workers have committed to sleep on the semaphore and not yet been
    // released. A positive value: wake-ups no worker has consumed yet (capped at W).
    alignas(64) std::atomic<int32_t> m_wakeCounter{0};
    std::atomic<bool> m_running{true};
    int32_t m_workerCount;
    int32_t m_processorCount;
    TArray<WorkerThread*> m_workers;
    ExtraWorkerThread* m_extraWorker = nullptr;
    TSemaphore* m_workerSemaphore = nullptr;
    TEvent* m_extraWorkerEvent = nullptr;
    TJobRing<Job> m_ring;
    TJobRing<WaitSlot> m_slotPool;
    WaitSlot* m_slots = nullptr;   // kWaitSlotCount records that never move
};

// ---- Jobs ---------------------------------------------------------------------------------

// The base of every job: a virtual run, a state, a reference count, prerequisites and dependents.
// Allocated with the engine's allocator; freed when the last reference is released. run() may
// execute on any pool thread, on the thread that finished the last prerequisite (sync jobs) or
// on the submitting thread when the ring is full: it must not assume which.
class TJobManager::Job {
public:
    explicit Job(const char* name);
    virtual ~Job();
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    virtual void run() = 0;

    void addRef() { m_refCount.fetch_add(1); }
    // addRef for the first holder of a job nobody holds yet: with no holder, no other thread may
    // touch the job, so a plain store does.
    void adoptRef()
    {
        if (m_refCount.load(std::memory_order_relaxed) == 0)
            m_refCount.store(1, std::memory_order_relaxed);
        else
            m_refCount.fetch_add(1);
    }
    // The release that drops the count to 0 destroys and frees the job. The last holder sees a
    // count of 1 that nobody else can change any more (adding a reference takes one), so it
    // needs no atomic step; the acquire pairs with the other holders' releases before it.
    void release()
    {
        if (m_refCount.load(std::memory_order_acquire) == 1 || m_refCount.fetch_sub(1) == 1)
            delete this;
    }

    bool isDone() const { return m_state.load() == kStateDone; }
    bool isSubmitted() const { return m_state.load() > kStateWaiting; }
    int32_t state() const { return m_state.load(); }
    const char* name() const { return m_name; }
    int32_t unfinishedCount() const { return m_unfinished.load(); }
    int32_t refCount() const { return m_refCount.load(); }
    bool isSync() const { return m_isSync; }

    // Runs the job and completes it: marks it done, wakes its waiters and queues each dependent
    // whose last prerequisite it was (a sync dependent runs right here). The state must already
    // be "running".
    void execute();
    // Prepares a finished job for another use: back to new, no prerequisites, no dependents,
    // no wait slot. Only when nothing still waits on it or runs it.
    void reset();
    // Takes a new or queued job and runs it on the calling thread. False when somebody else
    // already took it.
    bool runInline();
    // Takes the group's sync job off the dependents when the group lets go of the job (which may
    // live on with other holders). Only by the group's owner, once no job of the group runs.
    void dropBorrowedSync();

    static void* operator new(std::size_t size);
    static void* operator new(std::size_t size, std::align_val_t alignment);
    static void operator delete(void* p);
    static void operator delete(void* p, std::align_val_t alignment);

private:
    friend class TJobManager;
    friend class TSyncJob;

    // execute(); with `next` given, one dependent made ready is handed back (queued, holding a
    // reference) for the caller to run next instead of going through the ring.
    void complete(Job** next);
    void releaseOwnedDependents();
    // complete() on a pool thread: a job whose one dependent is a sync job does not take itself
    // off the sync job's count at once but adds to `deferred`, so that a run of siblings on one
    // thread touches that contended count once. Held back only while this thread runs more jobs
    // that feed the same sync job, which cannot finish before them anyway.
    void completeOnPool(DeferredRelease* deferred, Job** next);

    std::atomic<int32_t> m_state{kStateNew};
    std::atomic<int32_t> m_unfinished{0};
    std::atomic<WaitSlot*> m_waitSlot{nullptr};
    const char* m_name;
    std::atomic<int32_t> m_refCount{0};
    bool m_isSync = false;
    // The first dependent is the sync job of the group that holds this job, listed without a
    // reference: the group holds both and lets go of its jobs first.
    bool m_borrowsSync = false;
    // The jobs waiting for this one: the first in place (most jobs have at most one), the rest
    // in a block that grows to 2 x capacity + 1. Each entry holds a reference (but a borrowed
    // sync job). Kept this small so that a job without fields of its own fills one cache line.
    class DependentList {
    public:
        DependentList() = default;
        ~DependentList() { TFreeFunc(m_more); }
        DependentList(const DependentList&) = delete;
        DependentList& operator=(const DependentList&) = delete;

        int32_t count() const { return m_count; }
        Job* operator[](int32_t i) const { return i == 0 ? m_first : m_more[i - 1]; }
        void set(int32_t i, Job* job) { (i == 0 ? m_first : m_more[i - 1]) = job; }
        void push(Job* job)
        {
            if (m_count > 0 && m_count - 1 >= m_capacity) {
                int32_t capacity = 2 * m_capacity + 1;
                Job** more = static_cast<Job**>(TAllocFunc(uint64_t(capacity) * sizeof(Job*)));
                for (int32_t i = 0; i < m_count - 1; i++)
                    more[i] = m_more[i];
                TFreeFunc(m_more);
                m_more = more;
                m_capacity = capacity;
            }
            m_count++;
            set(m_count - 1, job);
        }
        // Empties the list; the block stays for the next use.
        void clear() { m_count = 0; }
        void removeFirst()
        {
            for (int32_t i = 1; i < m_count; i++)
                set(i - 1, (*this)[i]);
            m_count--;
        }

    private:
        Job* m_first = nullptr;
        Job** m_more = nullptr;
        int32_t m_count = 0;
        int32_t m_capacity = 0;   // of m_more
    };
    DependentList m_dependents;
};

// Holds one reference to a job (null allowed).
class TJobManager::JobRef {
public:
    JobRef() = default;
    JobRef(Job* job) : m_job(job)
    {
        if (m_job)
            m_job->addRef();
    }
    JobRef(const JobRef& other) : JobRef(other.m_job) {}
    JobRef(JobRef&& other) noexcept : m_job(other.m_job) { other.m_job = nullptr; }
    ~JobRef()
    {
        if (m_job)
            m_job->release();
    }
    JobRef& operator=(JobRef other) noexcept
    {
        Job* old = m_job;
        m_job = other.m_job;
        other.m_job = old;
        return *this;
    }

    Job* get() const { return m_job; }
    Job* operator->() const { return m_job; }
    explicit operator bool() const { return m_job != nullptr; }

private:
    Job* m_job = nullptr;
};

// The barrier of a job group: depends on every job of the group, does nothing itself, and is
// never queued: it runs on the thread that finishes the group's last job.
class TSyncJob : public TJobManager::Job {
public:
    explicit TSyncJob(TJobManager::JobGroupBase* group);
    // A new sync job for `group`, reference count 0.
    static TSyncJob* create(TJobManager::JobGroupBase* group) { return new TSyncJob(group); }
    void run() override {}
    TJobManager::JobGroupBase* group() const { return m_group; }

private:
    TJobManager::JobGroupBase* m_group;
};

// ---- Groups -------------------------------------------------------------------------------

// A set of jobs completed by one sync job. Built, submitted and waited on by one owning thread.
class TJobManager::JobGroupBase {
public:
    JobGroupBase();
    virtual ~JobGroupBase();
    JobGroupBase(const JobGroupBase&) = delete;
    JobGroupBase& operator=(const JobGroupBase&) = delete;

    virtual int jobCount() const = 0;
    virtual Job* jobAt(int index) const = 0;

    // Queues the jobs in group order and wakes the workers, the first W before the rest of a
    // large group goes in. Does nothing for an empty group or one already finished; jobs that
    // are already queued, or wait for prerequisites of their own, are left alone.
    void submit();
    // Returns when every job of the group has run; at once for an empty group.
    void wait();
    bool isDone() const;
    TSyncJob* syncJob() const { return m_syncJob; }

protected:
    // A group let go of while some of its jobs are queued or running (never waited on) waits
    // for them: they still tell its sync job when they finish.
    void finishStarted();

    TSyncJob* m_syncJob;   // holds a reference
};

// A group of jobs of one class, 64 of them held inline. Owns a reference to each job.
template <typename T>
class TJobManager::JobGroup : public TJobManager::JobGroupBase {
public:
    JobGroup() = default;
    ~JobGroup() override
    {
        finishStarted();
        releaseJobs();
    }

    int jobCount() const override { return m_jobs.count(); }
    Job* jobAt(int index) const override { return m_jobs[index]; }
    T* operator[](int index) const { return m_jobs[index]; }
    T* const* begin() const { return m_jobs.begin(); }
    T* const* end() const { return m_jobs.end(); }

    // Appends a new job (taking a reference) and makes the sync job depend on it.
    T* add(T* job)
    {
        job->adoptRef();
        m_jobs.push(job);
        TJobManager::addGroupDependency(m_syncJob, job);
        return job;
    }
    // For a group that runs again with the same jobs: resets the sync job and every job and
    // wires the dependencies again. Only after the group has finished (or was never submitted).
    void resetForReuse()
    {
        m_syncJob->reset();
        for (T* job : m_jobs) {
            job->reset();
            TJobManager::addGroupDependency(m_syncJob, job);
        }
    }
    // Releases every job and resets the sync job, ready for new jobs. Jobs still running are
    // waited for first.
    void clear()
    {
        finishStarted();
        releaseJobs();
        m_syncJob->reset();
    }

private:
    void releaseJobs()
    {
        // The jobs' lines were last written by the workers that ran them: fetch a few ahead so
        // that the releases do not wait for them one at a time.
        int n = m_jobs.count();
        for (int i = 0; i < n; i++) {
            if (i + 8 < n)
                __builtin_prefetch(m_jobs[i + 8], 1);
            m_jobs[i]->dropBorrowedSync();
            m_jobs[i]->release();
        }
        m_jobs.clear();
    }

    TInlineArray<T*, 64> m_jobs;
};

// ---- Job templates ------------------------------------------------------------------------

// Runs one function object. The creator holds a reference and submits it; the ring's own
// reference keeps it alive until it has run, so the creator may release at once.
template <typename F>
class TJobManager::AsyncJob : public TJobManager::Job {
public:
    explicit AsyncJob(F func) : Job("async job"), m_func(std::move(func)) {}
    void run() override { m_func(); }

private:
    F m_func;
};

// A job that runs one stored function object; an empty one throws std::bad_function_call.
class JobWrapper : public TJobManager::Job {
public:
    JobWrapper() : Job("JobWrapper") {}
    explicit JobWrapper(std::function<void()> func) : Job("JobWrapper"), m_func(std::move(func)) {}
    void run() override { m_func(); }
    std::function<void()>& function() { return m_func; }

private:
    std::function<void()> m_func;
};

// Calls func(i) for every i in [0, count), cut into splitCount(count) jobs of consecutive
// indices (each in increasing order) that run in parallel; returns when all have run.
template <typename F>
void ParallelFor(int count, const F& func)
{
    if (count <= 0)
        return;
    class ParallelForJob : public TJobManager::Job {
    public:
        ParallelForJob(const F& f, int first, int last) : Job("ParallelForJob"), m_func(f), m_first(first), m_last(last) {}
        void run() override
        {
            for (int i = m_first; i <= m_last; i++)
                m_func(i);
        }

    private:
        F m_func;
        int m_first;
        int m_last;
    };
    int parts = TJobManager::splitCount(count);
    TJobManager::JobGroup<ParallelForJob> group;
    for (int i = 0; i < parts; i++)
        group.add(new ParallelForJob(func, TJobManager::splitStart(i, count, parts),
                                     TJobManager::splitStart(i + 1, count, parts) - 1));
    group.submit();
    group.wait();
}

// Cuts [0, count) as ParallelFor does and calls callback(userData, first, last) once per part,
// in parallel; construction returns when all parts have run.
template <typename T>
class AsyncRange {
public:
    using Callback = void (*)(T* userData, int first, int last);

    class RangeTask : public TJobManager::Job {
    public:
        RangeTask(T* userData, Callback callback, int first, int last)
            : Job("RangeTask"), m_userData(userData), m_callback(callback), m_first(first), m_last(last) {}
        void run() override { m_callback(m_userData, m_first, m_last); }

    private:
        T* m_userData;
        Callback m_callback;
        int m_first;
        int m_last;
    };

    AsyncRange(T* userData, Callback callback, int count)
    {
        if (count <= 0)
            return;
        int parts = TJobManager::splitCount(count);
        for (int i = 0; i < parts; i++)
            m_group.add(new RangeTask(userData, callback, TJobManager::splitStart(i, count, parts),
                                      TJobManager::splitStart(i + 1, count, parts) - 1));
        m_group.submit();
        m_group.wait();
    }

private:
    TJobManager::JobGroup<RangeTask> m_group;
};

// Collects calls {userData, callback(userData)} and runs them in parallel: task k of N runs
// calls k, k + N, k + 2N and so on. Owned and run by one thread.
template <typename T>
class AsyncCall {
public:
    using Callback = void (*)(T* userData);
    struct Call {
        T* userData;
        Callback callback;
    };

    class CallTask : public TJobManager::Job {
    public:
        CallTask(const AsyncCall* owner, int first, int stride) : Job("AsyncCall"), m_owner(owner), m_first(first), m_stride(stride) {}
        void run() override
        {
            const TArray<Call>& calls = m_owner->m_calls;
            int count = calls.count();
            for (int i = m_first; i < count; i += m_stride)
                calls[i].callback(calls[i].userData);
        }

    private:
        const AsyncCall* m_owner;
        int m_first;
        int m_stride;
    };

    void add(T* userData, Callback callback) { m_calls.push(Call{userData, callback}); }
    int count() const { return m_calls.count(); }
    void clear() { m_calls.clear(); }

    // Runs every collected call and returns when all have run. The calls stay collected.
    void run()
    {
        int n = m_calls.count();
        if (n <= 0)
            return;
        int tasks = TJobManager::splitCount(n);
        TJobManager::JobGroup<CallTask> group;
        for (int k = 0; k < tasks; k++)
            group.add(new CallTask(this, k, tasks));
        group.submit();
        group.wait();
    }

private:
    TArray<Call> m_calls;
};

// ---- Ring implementation ------------------------------------------------------------------

template <typename T>
TJobRing<T>::TJobRing(uint32_t capacity)
{
    m_mask = capacity - 1;
    uint32_t columns = capacity >= kCellsPerLine * kCellsPerLine ? kCellsPerLine : 1;
    m_columnShift = uint32_t(__builtin_ctz(columns));
    m_rowShift = uint32_t(__builtin_ctz(capacity)) - m_columnShift;
    m_rowMask = (capacity >> m_columnShift) - 1;
    m_cells = static_cast<Cell*>(TAllocAlignedFunc(uint64_t(capacity) * sizeof(Cell), 64));
    for (uint32_t i = 0; i < capacity; i++) {
        Cell& cell = cellAt(i);
        new (&cell.sequence) std::atomic<uint32_t>(i);
        cell.item = nullptr;
    }
}

template <typename T>
TJobRing<T>::~TJobRing()
{
    TFreeAlignedFunc(m_cells);
}

template <typename T>
bool TJobRing<T>::push(T* item)
{
    uint32_t pos = m_enqueuePos.load(std::memory_order_relaxed);
    for (;;) {
        Cell& cell = cellAt(pos);
        int32_t d = int32_t(cell.sequence.load(std::memory_order_acquire) - pos);
        if (d == 0) {
            if (m_enqueuePos.compare_exchange_weak(pos, pos + 1)) {
                cell.item = item;
                cell.sequence.store(pos + 1, std::memory_order_release);
                return true;
            }
        } else if (d < 0) {
            return false;
        } else {
            pos = m_enqueuePos.load(std::memory_order_relaxed);
        }
    }
}

template <typename T>
T* TJobRing<T>::pop()
{
    // Consumers take a ticket (a position) with one atomic add that always succeeds, and only
    // then look at the cell: a failed compare-and-swap on the head, repeated by every consumer
    // behind a cache miss on its cell, is what makes a crowded head slow.
    //
    // A ticket is taken only when an item seems to be there, so polling an empty ring claims
    // nothing. Several consumers may still see the same last item; the one whose ticket finds no
    // producer behind it closes that position (and any open one before it): it moves the
    // producers' position past it, so nothing is ever put where no consumer will look.
    uint32_t head = m_dequeuePos.load(std::memory_order_relaxed);
    if (cellAt(head).sequence.load(std::memory_order_acquire) != head + 1 &&
        int32_t(m_enqueuePos.load(std::memory_order_acquire) - head) <= 0)
        return nullptr;
    uint32_t pos = m_dequeuePos.fetch_add(1);
    Cell& cell = cellAt(pos);
    for (;;) {
        uint32_t seq = cell.sequence.load(std::memory_order_acquire);
        if (seq == pos + 1) {
            T* item = cell.item;
            cell.sequence.store(pos + m_mask + 1, std::memory_order_release);
            return item;
        }
        if (seq == pos + m_mask + 1)
            return nullptr;   // closed by another consumer: nothing came
        uint32_t tail = m_enqueuePos.load();
        if (int32_t(tail - pos) > 0) {
            tJobRingPause();   // a producer holds the position and is filling it
            continue;
        }
        // No producer has claimed `tail` (this position or an earlier ticket's): close it. Its
        // cell must be free for this lap; otherwise a consumer of the last lap is still reading.
        Cell& open = cellAt(tail);
        if (open.sequence.load(std::memory_order_acquire) == tail && m_enqueuePos.compare_exchange_strong(tail, tail + 1))
            open.sequence.store(tail + m_mask + 1, std::memory_order_release);
        else
            tJobRingPause();
    }
}

template <typename T>
uint32_t TJobRing<T>::pushBatch(T* const* items, uint32_t count)
{
    uint32_t pos = m_enqueuePos.load(std::memory_order_relaxed);
    for (;;) {
        Cell& cell = cellAt(pos);
        int32_t d = int32_t(cell.sequence.load(std::memory_order_acquire) - pos);
        if (d == 0) {
            uint32_t n = 1;
            while (n < count && cellAt(pos + n).sequence.load(std::memory_order_acquire) == pos + n)
                n++;
            if (m_enqueuePos.compare_exchange_weak(pos, pos + n)) {
                // Published in order, so consumers may start on the first while the rest go in.
                for (uint32_t i = 0; i < n; i++) {
                    Cell& c = cellAt(pos + i);
                    c.item = items[i];
                    c.sequence.store(pos + i + 1, std::memory_order_release);
                }
                return n;
            }
        } else if (d < 0) {
            return 0;
        } else {
            pos = m_enqueuePos.load(std::memory_order_relaxed);
        }
    }
}

#include "tlib/base/tjobs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "tlib/base/tthread.h"

namespace {

using Job = TJobManager::Job;

// A manager with a chosen number of workers for the life of one test.
struct ScopedManager {
    explicit ScopedManager(int workers) { EXPECT_TRUE(TJobManager::create(workers)); }
    ~ScopedManager() { TJobManager::destroy(); }
};

// Counts its runs and remembers where it ran.
class CountJob : public Job {
public:
    explicit CountJob(std::atomic<int>* counter = nullptr) : Job("count job"), m_counter(counter) {}
    void run() override
    {
        runs.fetch_add(1);
        workerIndex = TJobManager::currentWorkerIndex();
        thread = std::this_thread::get_id();
        if (m_counter)
            m_counter->fetch_add(1);
    }
    std::atomic<int> runs{0};
    int workerIndex = -2;
    std::thread::id thread;

private:
    std::atomic<int>* m_counter;
};

// Blocks its worker until the gate opens.
class GateJob : public Job {
public:
    explicit GateJob(TEvent* gate) : Job("gate job"), m_gate(gate) {}
    void run() override { m_gate->wait(-1); }

private:
    TEvent* m_gate;
};

// Sets an event: the job that a blocked job is waiting for.
class SetEventJob : public Job {
public:
    explicit SetEventJob(TEvent* event) : Job("set event job"), m_event(event) {}
    void run() override { m_event->set(); }

private:
    TEvent* m_event;
};

// Appends its number to a shared sequence; used to check the order of dependent jobs.
class SequenceJob : public Job {
public:
    SequenceJob(int id, std::atomic<int>* next, int* order) : Job("sequence job"), m_id(id), m_next(next), m_order(order) {}
    void run() override { m_order[m_id] = m_next->fetch_add(1); }

private:
    int m_id;
    std::atomic<int>* m_next;
    int* m_order;
};

// Pool sizes every basic path runs under, including none at all (only the extra worker, which
// runs while a thread outside the pool waits).
const int kPoolSizes[] = {0, 1, 2, 6};

}  // namespace

TEST(JobPoolSizeTest, SubmittedAndNeverSubmittedJobsRunOnceOnThePool)
{
    for (int workers : kPoolSizes) {
        SCOPED_TRACE(workers);
        ScopedManager manager(workers);
        EXPECT_EQ(TJobManager::workerCount(), workers);

        std::vector<TJobManager::JobRef> jobs;
        for (int i = 0; i < 300; i++) {
            jobs.emplace_back(new CountJob);
            if (i % 3 != 0)
                TJobManager::submit(jobs.back().get());   // the rest are submitted by their wait
        }
        for (auto& ref : jobs) {
            TJobManager::wait(ref.get());
            auto* job = static_cast<CountJob*>(ref.get());
            EXPECT_TRUE(job->isDone());
            EXPECT_EQ(job->runs.load(), 1);
            EXPECT_GE(job->workerIndex, 0);   // never on this thread: it only waits
            TJobManager::submit(job);         // a finished job is not queued again
            TJobManager::wait(job);           // and waiting on it returns at once
        }
        for (auto& ref : jobs)
            EXPECT_EQ(static_cast<CountJob*>(ref.get())->runs.load(), 1);
    }
}

TEST(JobPoolSizeTest, LongDependencyChainRunsInOrder)
{
    for (int workers : kPoolSizes) {
        SCOPED_TRACE(workers);
        ScopedManager manager(workers);
        const int n = 1000;
        std::vector<int> order(n, -1);
        std::atomic<int> next{0};
        std::vector<TJobManager::JobRef> chain;
        for (int i = 0; i < n; i++) {
            chain.emplace_back(new SequenceJob(i, &next, order.data()));
            if (i > 0)
                TJobManager::addDependency(chain[i].get(), chain[i - 1].get());
        }
        TJobManager::submit(chain[n - 1].get());   // waits for prerequisites: not queued
        EXPECT_EQ(chain[n - 1]->state(), TJobManager::kStateWaiting);
        TJobManager::submit(chain[0].get());
        TJobManager::wait(chain[n - 1].get());
        for (int i = 0; i < n; i++)
            ASSERT_EQ(order[i], i);
    }
}

TEST(JobPoolSizeTest, GroupsOfEverySizeRunEachJobOnce)
{
    for (int workers : kPoolSizes) {
        SCOPED_TRACE(workers);
        ScopedManager manager(workers);
        // Sizes around the inline list, twice W, and beyond the ring (the surplus runs on this thread).
        for (int size : {0, 1, 2, 5, 64, 65, 1000, 9000}) {
            std::atomic<int> counter{0};
            TJobManager::JobGroup<CountJob> group;
            for (int i = 0; i < size; i++)
                group.add(new CountJob(&counter));
            group.submit();
            group.wait();
            EXPECT_TRUE(group.isDone()) << size;
            EXPECT_EQ(counter.load(), size);
            for (CountJob* job : group)
                ASSERT_EQ(job->runs.load(), 1) << size;
        }
    }
}

TEST(JobManagerTest, DefaultPoolHasAtLeastOneWorker)
{
    ScopedManager manager(-1);
    EXPECT_FALSE(TJobManager::create());   // one manager at a time
    EXPECT_GE(TJobManager::workerCount(), 1);
    EXPECT_GE(TJobManager::workerCount(), getProcessorCount() - 1);
    EXPECT_EQ(TJobManager::currentWorkerIndex(), -1);
}

TEST(JobManagerTest, FullRingRunsTheNextJobOnTheSubmitter)
{
    // Without workers nothing is taken from the ring until somebody waits.
    ScopedManager manager(0);
    std::vector<TJobManager::JobRef> jobs;
    for (uint32_t i = 0; i < TJobManager::kRingCapacity; i++) {
        jobs.emplace_back(new CountJob);
        TJobManager::submit(jobs.back().get());
    }
    EXPECT_EQ(jobs.back()->state(), TJobManager::kStateQueued);

    TJobManager::JobRef extra(new CountJob);
    TJobManager::submit(extra.get());
    auto* job = static_cast<CountJob*>(extra.get());
    EXPECT_TRUE(job->isDone());
    EXPECT_EQ(job->thread, std::this_thread::get_id());
    EXPECT_EQ(job->workerIndex, -1);

    TJobManager::wait(jobs.back().get());   // the ring is first in, first out
    for (auto& ref : jobs)
        ASSERT_TRUE(ref->isDone());
}

TEST(JobManagerTest, ABlockedJobHoldsBackNoUnrelatedJob)
{
    // One worker, a long queue behind a job that blocks until a later job of the queue has run.
    // Workers take several queued jobs per claim; the later job must still reach the extra worker
    // while this thread waits for it, or nothing would ever open the gate.
    ScopedManager manager(1);
    TEvent hold(false), gate(false);
    TJobManager::JobRef holder(new GateJob(&hold));
    TJobManager::submit(holder.get());
    while (holder->state() != TJobManager::kStateRunning)
        std::this_thread::yield();   // the worker is busy: what follows stays queued

    TJobManager::JobRef blocked(new GateJob(&gate)), opener(new SetEventJob(&gate));
    std::vector<TJobManager::JobRef> fillers;
    TJobManager::submit(blocked.get());
    TJobManager::submit(opener.get());
    for (int i = 0; i < 200; i++) {
        fillers.emplace_back(new CountJob);
        TJobManager::submit(fillers.back().get());
    }
    hold.set();

    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        TJobManager::wait(opener.get());
        returned = true;
    });
    for (int ms = 0; ms < 10000 && !returned; ms++)
        sleepMs(1);
    EXPECT_TRUE(returned.load()) << "the opener was held back behind the blocked job";
    gate.set();   // unwinds a failure; harmless otherwise
    waiter.join();
    TJobManager::wait(blocked.get());
    for (auto& ref : fillers)
        TJobManager::wait(ref.get());
}

TEST(JobManagerTest, DependentsWaitForEveryPrerequisite)
{
    ScopedManager manager(3);
    for (int round = 0; round < 50; round++) {
        // a -> b, a -> c, (b, c) -> d, and d also waits on a prerequisite already done.
        std::atomic<int> next{0};
        int order[4] = {-1, -1, -1, -1};
        TJobManager::JobRef a(new SequenceJob(0, &next, order)), b(new SequenceJob(1, &next, order)),
            c(new SequenceJob(2, &next, order)), d(new SequenceJob(3, &next, order)), done(new CountJob);
        TJobManager::submit(done.get());
        TJobManager::wait(done.get());
        TJobManager::addDependency(b.get(), a.get());
        TJobManager::addDependency(c.get(), a.get());
        TJobManager::addDependency(d.get(), b.get());
        TJobManager::addDependency(d.get(), c.get());
        TJobManager::addDependency(d.get(), done.get());
        EXPECT_EQ(d->unfinishedCount(), 2);
        TJobManager::submit(a.get());
        TJobManager::wait(d.get());
        EXPECT_EQ(order[0], 0);
        EXPECT_GT(order[3], order[1]);
        EXPECT_GT(order[3], order[2]);
        EXPECT_EQ(order[3], 3);
    }
}

TEST(JobManagerTest, ManyThreadsWaitOnOneJob)
{
    ScopedManager manager(2);
    TEvent gate(false);
    TJobManager::JobRef blocker(new GateJob(&gate));
    TJobManager::submit(blocker.get());
    std::atomic<int> returned{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 8; i++)
        waiters.emplace_back([&] {
            TJobManager::wait(blocker.get());
            EXPECT_TRUE(blocker->isDone());
            returned.fetch_add(1);
        });
    sleepMs(20);
    EXPECT_EQ(returned.load(), 0);
    gate.set();
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(returned.load(), 8);
}

TEST(JobManagerTest, MoreWaitersThanWaitSlotsStillReturn)
{
    // Beyond the 64 pooled events a wait falls back to polling instead of failing.
    ScopedManager manager(1);
    TEvent gate(false);
    const int n = TJobManager::kWaitSlotCount + 16;
    std::vector<TJobManager::JobRef> jobs;
    for (int i = 0; i < n; i++)
        jobs.emplace_back(new GateJob(&gate));
    std::vector<std::thread> waiters;
    for (int i = 0; i < n; i++)
        waiters.emplace_back([&, i] { TJobManager::wait(jobs[i].get()); });
    sleepMs(20);
    gate.set();
    for (auto& t : waiters)
        t.join();
    for (auto& ref : jobs)
        EXPECT_TRUE(ref->isDone());
}

TEST(JobManagerTest, ShutdownRunsJobsStillQueued)
{
    std::atomic<int> counter{0};
    TJobManager::create(0);
    for (int i = 0; i < 10; i++) {
        auto* job = new TJobManager::AsyncJob([&counter] { counter.fetch_add(1); });
        job->addRef();
        TJobManager::submit(job);
        job->release();   // fire and forget: the ring's reference keeps it alive
    }
    EXPECT_EQ(counter.load(), 0);
    TJobManager::destroy();
    EXPECT_EQ(counter.load(), 10);
}

TEST(JobManagerTest, WithoutManagerWorkRunsOnTheCaller)
{
    ASSERT_EQ(TJobManager::instanceSlot(), nullptr);
    EXPECT_GE(TJobManager::workerCount(), 1);
    TJobManager::JobRef job(new CountJob);
    TJobManager::submit(job.get());
    EXPECT_TRUE(job->isDone());
    std::atomic<int> sum{0};
    ParallelFor(10, [&](int i) { sum.fetch_add(i); });
    EXPECT_EQ(sum.load(), 45);
}

// ---- Groups -------------------------------------------------------------------------------

TEST(JobGroupTest, ReusedGroupRunsItsJobsEveryFrame)
{
    ScopedManager manager(2);
    std::atomic<int> counter{0};
    TJobManager::JobGroup<CountJob> group;
    for (int i = 0; i < 20; i++)
        group.add(new CountJob(&counter));
    for (int frame = 0; frame < 100; frame++) {
        if (frame > 0)
            group.resetForReuse();
        group.submit();
        group.submit();   // a second submission queues nothing twice
        group.wait();
    }
    EXPECT_EQ(counter.load(), 2000);
    for (CountJob* job : group)
        EXPECT_EQ(job->runs.load(), 100);

    group.clear();
    EXPECT_EQ(group.jobCount(), 0);
    group.add(new CountJob(&counter));
    group.submit();
    group.wait();
    EXPECT_EQ(counter.load(), 2001);
}

TEST(JobGroupTest, SiblingsThatWaitForEachOtherFinish)
{
    // Every even job of one group waits for its odd neighbour, queued right behind it: through
    // the job system's wait, and through a plain blocking wait on an event the neighbour sets.
    // A worker that took both at once would block on the one and hold back the other for good.
    const int n = 2048;
    for (int workers : {1, 2, 8}) {
        for (bool plainWait : {false, true}) {
            SCOPED_TRACE(testing::Message() << workers << " workers, " << (plainWait ? "event" : "job") << " wait");
            ScopedManager manager(workers);
            std::vector<std::unique_ptr<TEvent>> events;
            for (int i = 0; i < n / 2; i++)
                events.emplace_back(new TEvent(false));
            std::atomic<int> ran{0};
            TJobManager::JobGroup<JobWrapper> group;
            std::vector<JobWrapper*> jobs;
            for (int i = 0; i < n; i++)
                jobs.push_back(group.add(new JobWrapper));
            for (int i = 0; i < n; i++) {
                TEvent* event = events[i / 2].get();
                JobWrapper* neighbour = jobs[i | 1];
                if (i % 2 == 1)
                    jobs[i]->function() = [event, &ran] { event->set(); ran.fetch_add(1); };
                else if (plainWait)
                    jobs[i]->function() = [event, &ran] { event->wait(-1); ran.fetch_add(1); };
                else
                    jobs[i]->function() = [neighbour, &ran] { TJobManager::wait(neighbour); ran.fetch_add(1); };
            }
            std::atomic<bool> finished{false};
            std::thread owner([&] {
                group.submit();
                group.wait();
                finished = true;
            });
            for (int ms = 0; ms < 20000 && !finished; ms++)
                sleepMs(1);
            EXPECT_TRUE(finished.load()) << "a job was held back behind the sibling that waits for it";
            for (auto& event : events)
                event->set();   // unwinds a failure; harmless otherwise
            owner.join();
            EXPECT_EQ(ran.load(), n);
        }
    }
}

TEST(JobGroupTest, GroupsSubmittedFromInsideJobs)
{
    // Every outer job fans out again and waits: with one or two workers this only finishes
    // because a pool thread that waits runs queued jobs.
    for (int workers : {1, 2, 4}) {
        ScopedManager manager(workers);
        std::atomic<int> leaves{0};
        TJobManager::JobGroup<JobWrapper> outer;
        for (int i = 0; i < 16; i++)
            outer.add(new JobWrapper([&leaves] {
                TJobManager::JobGroup<JobWrapper> inner;
                for (int j = 0; j < 8; j++)
                    inner.add(new JobWrapper([&leaves] { ParallelFor(4, [&leaves](int) { leaves.fetch_add(1); }); }));
                inner.submit();
                inner.wait();
            }));
        outer.submit();
        outer.wait();
        EXPECT_EQ(leaves.load(), 16 * 8 * 4) << workers;
    }
}

TEST(JobGroupTest, FireAndForgetJobThatWaitsOnNestedWork)
{
    // Nobody outside the pool waits, so the extra worker never helps: the pool alone must
    // finish a job that submits and waits on another.
    ScopedManager manager(1);
    std::atomic<bool> finished{false};
    auto* job = new TJobManager::AsyncJob([&finished] {
        TJobManager::JobRef inner(new TJobManager::AsyncJob([] {}));
        TJobManager::submit(inner.get());
        TJobManager::wait(inner.get());
        finished.store(true);
    });
    job->addRef();
    TJobManager::submit(job);
    job->release();
    for (int i = 0; i < 5000 && !finished.load(); i++)
        sleepMs(1);
    EXPECT_TRUE(finished.load());
}

// ---- Templates ----------------------------------------------------------------------------

TEST(ParallelForTest, CoversEveryIndexOnce)
{
    ScopedManager manager(3);
    for (int count : {-5, 0, 1, 7, 8, 9, 1000, 100000}) {
        std::vector<std::atomic<int>> hits(count > 0 ? count : 0);
        ParallelFor(count, [&hits](int i) { hits[i].fetch_add(1); });
        for (int i = 0; i < count; i++)
            ASSERT_EQ(hits[i].load(), 1) << count << " " << i;
    }
}

TEST(ParallelForTest, SplitStartDoesNotOverflow)
{
    // 15 x 300,000,000 passes 2^31; the cut must still land where the small-number rule puts it.
    EXPECT_EQ(TJobManager::splitStart(15, 300000000, 16), 281250000);
    EXPECT_EQ(TJobManager::splitStart(16, 300000000, 16), 300000000);
}

namespace {
struct RangeLog {
    TMutex mutex;
    std::vector<std::pair<int, int>> ranges;
    static void record(RangeLog* log, int first, int last)
    {
        TScopedLock lock(log->mutex);
        log->ranges.emplace_back(first, last);
    }
};
}  // namespace

TEST(AsyncRangeTest, CutsTheRangeIntoTwoPartsPerProcessor)
{
    struct Case {
        int workers;   // processors = workers + 1
        int count;
        std::vector<std::pair<int, int>> ranges;
    };
    const Case cases[] = {
        {3, 100, {{0, 11}, {12, 24}, {25, 36}, {37, 49}, {50, 61}, {62, 74}, {75, 86}, {87, 99}}},
        {7, 5, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}}},
        {0, 3, {{0, 0}, {1, 2}}},
        {3, 0, {}},
    };
    for (const Case& c : cases) {
        ScopedManager manager(c.workers);
        RangeLog log;
        AsyncRange<RangeLog> range(&log, &RangeLog::record, c.count);
        std::sort(log.ranges.begin(), log.ranges.end());
        EXPECT_EQ(log.ranges, c.ranges) << c.workers << " " << c.count;
    }
}

TEST(AsyncCallTest, RunsEveryCollectedCallOnce)
{
    ScopedManager manager(3);
    struct Body {
        std::atomic<int> calls{0};
        static void step(Body* b) { b->calls.fetch_add(1); }
    };
    std::vector<Body> bodies(101);
    AsyncCall<Body> call;
    call.run();   // nothing collected: nothing happens
    for (Body& b : bodies)
        call.add(&b, &Body::step);
    call.run();
    call.run();
    for (Body& b : bodies)
        ASSERT_EQ(b.calls.load(), 2);
}

// ---- Stress -------------------------------------------------------------------------------

TEST(JobStressTest, ManyThreadsSubmitAndWaitAtOnce)
{
    for (int workers : {1, 3}) {
        ScopedManager manager(workers);
        std::atomic<int> counter{0};
        TEvent gate(false);
        TJobManager::JobRef shared(new GateJob(&gate));
        TJobManager::submit(shared.get());
        std::vector<std::thread> threads;
        const int threadCount = 8, rounds = 60;
        for (int t = 0; t < threadCount; t++)
            threads.emplace_back([&, t] {
                for (int r = 0; r < rounds; r++) {
                    TJobManager::JobGroup<CountJob> group;
                    for (int i = 0; i < 1 + (r * 7 + t) % 40; i++)
                        group.add(new CountJob(&counter));
                    group.submit();
                    TJobManager::JobRef single(new CountJob(&counter));
                    TJobManager::submit(single.get());
                    ParallelFor(16, [&counter](int) { counter.fetch_add(1); });
                    group.wait();
                    TJobManager::wait(single.get());
                    if (r == rounds / 2 && t == 0)
                        gate.set();
                }
                TJobManager::wait(shared.get());   // everybody on one job, some long after it ended
            });
        for (auto& th : threads)
            th.join();
        int expected = 0;
        for (int t = 0; t < threadCount; t++)
            for (int r = 0; r < rounds; r++)
                expected += 1 + (r * 7 + t) % 40 + 1 + 16;
        EXPECT_EQ(counter.load(), expected) << workers;
    }
}

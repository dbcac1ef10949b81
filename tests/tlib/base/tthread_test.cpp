// Locks, semaphores, events, timers, threads and the shell entry.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "../../support/cpu_set_child.h"
#include "os/os_shell.h"
#include "os/os_thread.h"
#include "tlib/base/tjobs.h"
#include "tlib/base/tthread.h"

namespace {

// A thread whose body is a lambda, for tests.
template <typename F>
class LambdaThread : public TThread {
public:
    LambdaThread(const char* name, F body) : TThread(TString(name)), m_body(body) {}
    // The join has to happen here: m_body is destroyed as soon as this destructor ends, and a
    // run() still going would use a dead lambda. It also means that deleting a thread waits for
    // it, which the tests below rely on.
    ~LambdaThread() override { join(); }
    void run() override { m_body(); }

private:
    F m_body;
};
// Lets the compiler deduce F, since a lambda's type cannot be spelled out. The caller owns the
// thread, starts it and deletes it.
template <typename F>
LambdaThread<F>* makeThread(F body) { return new LambdaThread<F>("test", body); }

} // namespace

// ---- Mutexes ------------------------------------------------------------------------------

TEST(MutexTest, GuardsACounterAcrossThreads)
{
    TMutex mutex;
    int counter = 0;
    std::vector<TThread*> threads;
    for (int i = 0; i < 4; ++i) {
        threads.push_back(makeThread([&] {
            for (int n = 0; n < 10000; ++n) {
                // Held for one increment at a time. Without it, threads could read the same old
                // value of the plain int and the total would fall short of 4 * 10000.
                TScopedLock lock(mutex);
                ++counter;
            }
        }));
        threads.back()->start();
    }
    // The deletes join, so counter is read only after its writers have ended.
    for (TThread* t : threads)
        delete t;
    EXPECT_EQ(counter, 40000);
}

TEST(MutexTest, TryLockFailsWhileAnotherThreadHoldsIt)
{
    TMutex mutex;
    mutex.lock();
    // Starts at -1, a value the body cannot store, so a thread that did not run is not mistaken
    // for a refused lock.
    std::atomic<int> result{-1};
    auto* t = makeThread([&] { result = mutex.tryLock() ? 1 : 0; });
    t->start();
    delete t;
    EXPECT_EQ(result.load(), 0);
    mutex.unlock();
    EXPECT_TRUE(mutex.tryLock());
    mutex.unlock();
}

TEST(MutexTest, RecursiveMutexNestsOnTheOwnerAndExcludesOthers)
{
    TRecursiveMutex mutex;
    mutex.lock();
    EXPECT_TRUE(mutex.tryLock());
    mutex.lock();
    std::atomic<int> result{-1};
    // Asks from a fresh thread, because the owner of a recursive mutex would succeed anyway. A
    // lock it gets is released at once, so probing leaves the mutex as it was, and the delete
    // joins before result is read.
    auto probe = [&] {
        auto* t = makeThread([&] {
            bool got = mutex.tryLock();
            if (got)
                mutex.unlock();
            result = got;
        });
        t->start();
        delete t;
        return result.load();
    };
    // Three acquisitions, the tryLock among them, against two unlocks leave one hold, so the first
    // probe fails until the third unlock.
    mutex.unlock();
    mutex.unlock();
    EXPECT_EQ(probe(), 0);   // still held once
    mutex.unlock();
    EXPECT_EQ(probe(), 1);
}

TEST(MutexTest, SharedMutexAdmitsReadersTogetherAndWritersAlone)
{
    TSharedMutex lock;
    lock.lockShared();
    // Only the try variants are used while the lock is held, since a blocking call that had to
    // wait for this same thread would never return. Both shared holds must go before the exclusive
    // try can succeed.
    EXPECT_TRUE(lock.tryLockShared());
    EXPECT_FALSE(lock.tryLockExclusive());
    lock.unlockShared();
    lock.unlockShared();
    EXPECT_TRUE(lock.tryLockExclusive());
    EXPECT_FALSE(lock.tryLockShared());
    lock.unlockExclusive();

    // Writers and readers from several threads: readers never see a half-made pair.
    int a = 0, b = 0;
    std::atomic<bool> torn{false};
    std::vector<TThread*> threads;
    for (int i = 0; i < 4; ++i) {
        bool writer = i < 2;
        // writer is captured by value because it dies with this loop pass while the thread runs
        // on. The variables captured by reference live until after the joins.
        threads.push_back(makeThread([&, writer] {
            for (int n = 0; n < 2000; ++n) {
                if (writer) {
                    lock.lockExclusive();
                    ++a;
                    ++b;
                    lock.unlockExclusive();
                } else {
                    lock.lockShared();
                    // Writers change a and b under one exclusive hold, so a difference seen here
                    // would mean that a reader got in between the two increments.
                    if (a != b)
                        torn = true;
                    lock.unlockShared();
                }
            }
        }));
        threads.back()->start();
    }
    for (TThread* t : threads)
        delete t;
    EXPECT_FALSE(torn.load());
    // Two writers of 2000 rounds each make 4000; less would mean that both were inside at once.
    EXPECT_EQ(a, 4000);
}

// ---- Semaphores and events ----------------------------------------------------------------

TEST(SemaphoreTest, MaximumBelowOneBecomesOne)
{
    for (int maximum : {0, -3}) {
        TSemaphore sem(0, maximum);
        EXPECT_TRUE(sem.release(1)) << maximum;
        EXPECT_FALSE(sem.release(1)) << maximum;   // would pass the maximum of 1
        EXPECT_TRUE(sem.wait(0));
        EXPECT_FALSE(sem.wait(0));
    }
}

TEST(SemaphoreTest, ReleasePastTheMaximumReleasesNothing)
{
    TSemaphore sem(1, 3);
    EXPECT_FALSE(sem.release(3));   // 1 + 3 > 3
    // The refused release left the count at 1, so 2 more reach the maximum of 3 and exactly three
    // waits succeed.
    EXPECT_TRUE(sem.release(2));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(sem.wait(0)) << i;
    EXPECT_FALSE(sem.wait(0));
    // Releasing 0 units reports failure even though there is room.
    EXPECT_FALSE(sem.release(0));
}

TEST(SemaphoreTest, WaitersWakeOncePerUnit)
{
    // Four threads take 25 units each, matching the 100 released below. One unit less would leave
    // a thread in its endless wait and the joins would hang.
    TSemaphore sem(0, 100);
    std::atomic<int> taken{0};
    std::vector<TThread*> threads;
    for (int i = 0; i < 4; ++i) {
        threads.push_back(makeThread([&] {
            for (int n = 0; n < 25; ++n) {
                sem.wait(-1);
                ++taken;
            }
        }));
        threads.back()->start();
    }
    // Repeats until the unit is accepted, giving up the processor in between, so that no unit is
    // lost to a refusal.
    for (int i = 0; i < 100; ++i)
        while (!sem.release(1))
            sleepMs(0);
    for (TThread* t : threads)
        delete t;
    EXPECT_EQ(taken.load(), 100);
    EXPECT_FALSE(sem.wait(0));
}

TEST(SemaphoreTest, TimedWaitTimesOut)
{
    TSemaphore sem(0, 1);
    TTimer timer;
    EXPECT_FALSE(sem.wait(20));
    // Only a lower bound, 5 ms under the 20 asked for, because a busy machine may wake the thread
    // much later.
    EXPECT_GE(timer.elapsedSeconds(), 0.015f);
}

TEST(EventTest, SignalledEventStaysSetUntilReset)
{
    // The argument is the initial state. A successful wait does not use up the signal, so all
    // three pass until reset is called.
    TEvent event(true);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(event.wait(0));
    event.reset();
    EXPECT_FALSE(event.wait(0));
    EXPECT_FALSE(event.wait(10));
    event.set();
    EXPECT_TRUE(event.wait(0));
    EXPECT_FALSE(TEvent(false).wait(0));
}

TEST(EventTest, SetWakesEveryWaiter)
{
    TEvent event;
    std::atomic<int> woken{0};
    std::vector<TThread*> threads;
    for (int i = 0; i < 3; ++i) {
        threads.push_back(makeThread([&] {
            if (event.wait(-1))
                ++woken;
        }));
        threads.back()->start();
    }
    // Some threads may not have reached wait yet. The event stays set, so latecomers pass as well.
    event.set();
    for (TThread* t : threads)
        delete t;
    EXPECT_EQ(woken.load(), 3);
}

TEST(EventTest, PingPongLosesNoWakeUp)
{
    // Two threads hand a turn back and forth through two events: a set that slipped in between a
    // waiter's last look and its sleep would stall the exchange (the time-out catches it).
    TEvent ping, pong;
    const int rounds = 20000;
    std::atomic<int> stalls{0};
    auto* t = makeThread([&] {
        for (int i = 0; i < rounds; ++i) {
            if (!ping.wait(5000))
                ++stalls;
            // The reset must come before the answer. Once pong is set, the other thread may set
            // ping for the next round, and a reset after that would erase it and stall both sides.
            ping.reset();
            pong.set();
        }
    });
    t->start();
    for (int i = 0; i < rounds; ++i) {
        ping.set();
        if (!pong.wait(5000))
            ++stalls;
        // Done before the next pass sets ping, for the same reason: the answer to that ping must
        // not be wiped out.
        pong.reset();
    }
    delete t;
    EXPECT_EQ(stalls.load(), 0);
}

// ---- Time ---------------------------------------------------------------------------------

TEST(TimerTest, MeasuresSleepsAndResets)
{
    TTimer timer;
    sleepMs(30);
    const int64_t ticksBefore = timer.elapsedTicks();
    float s = timer.elapsedSeconds();
    const int64_t ticksAfter = timer.elapsedTicks();
    EXPECT_GE(s, 0.025f);
    // Seconds, not ticks: the timer's own counts, read on either side, hold the figure between
    // them however long a busy machine makes the sleep.
    const double frequency = double(getPerformanceFrequency());
    // The 0.1 percent of slack on both bounds allows for s being a float.
    EXPECT_GE(double(s), double(ticksBefore) / frequency * 0.999);
    EXPECT_LE(double(s), double(ticksAfter) / frequency * 1.001);
    // A fortieth of the frequency is 25 ms in ticks, a little under the 30 ms slept.
    EXPECT_GE(ticksBefore, (int64_t)(getPerformanceFrequency() / 40));
    // The interval restarts at the returned count, however long the thread waits to go on.
    const int64_t start = timer.reset();
    EXPECT_GE(start, 0);
    const int64_t sinceReset = timer.elapsedTicks();
    // Read after sinceReset, so now - start is the longest the interval can be; a timer still
    // counting from before the reset would exceed it.
    const int64_t now = (int64_t)getPerformanceCounter();
    EXPECT_GE(sinceReset, 0);
    EXPECT_LE(sinceReset, now - start);
}

TEST(TimerTest, FormatLocalTimeUsesTheLocalZone)
{
    // Zone names in POSIX form: "XXX-1" is one hour east of UTC.
    const char* old = getenv("TZ");
    // Copied at once, because setenv may invalidate the text that getenv returned. After that, old
    // serves only to tell whether the variable existed.
    std::string saved = old ? old : "";
    struct Case { const char* zone; int64_t seconds; const char* text; };
    const Case cases[] = {
        {"UTC0", 0, "1970-01-01 00:00:00"},
        {"XXX-1", 0, "1970-01-01 01:00:00"},
        {"UTC0", 1700000000, "2023-11-14 22:13:20"},
    };
    for (const Case& c : cases) {
        setenv("TZ", c.zone, 1);
        // setenv changes just the variable; tzset makes the C library take up the new zone.
        tzset();
        EXPECT_STREQ(formatLocalTime(c.seconds).c_str(), c.text) << c.zone;
    }
    // No local form for a year beyond what the clock can hold.
    EXPECT_TRUE(formatLocalTime(INT64_MAX).isEmpty());
    // A variable that was unset is removed again, not set to an empty text, and the last tzset
    // gives later tests the zone they started with.
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    EXPECT_GT(getTime(), 1600000000);
}

// ---- Process and thread functions -----------------------------------------------------------

TEST(ThreadTest, CurrentThreadIdIsStablePerThreadAndDistinctAcrossThreads)
{
    uint64_t mine = currentThreadId();
    EXPECT_EQ(currentThreadId(), mine);
    EXPECT_NE(mine, 0u);
    std::atomic<uint64_t> ids[3] = {};
    std::vector<TThread*> threads;
    for (int i = 0; i < 3; ++i) {
        // i is captured by value, since the loop changes it while the threads run; each thread
        // then writes a slot of its own.
        threads.push_back(makeThread([&, i] { ids[i] = currentThreadId(); }));
        threads.back()->start();
    }
    for (TThread* t : threads)
        delete t;
    for (int i = 0; i < 3; ++i) {
        EXPECT_NE(ids[i].load(), mine);
        for (int j = i + 1; j < 3; ++j)
            EXPECT_NE(ids[i].load(), ids[j].load());
    }
}

TEST(ThreadTest, CurrentThreadIdIsFnv1aOfTheSystemId)
{
    uint32_t id = osThreadSystemId();
    // Folds in the four bytes of the id, lowest first, with the xor before the multiplication. An
    // id of 0x1234 feeds in 0x34, 0x12, 0 and 0, whatever the byte order of the machine.
    uint64_t h = 0xcbf29ce484222325ull;
    for (int i = 0; i < 4; ++i) {
        h ^= (id >> (8 * i)) & 0xFF;
        h *= 0x100000001b3ull;
    }
    EXPECT_EQ(currentThreadId(), h);
}

TEST(ThreadTest, RunsNamedBodyWithAffinityToAllProcessors)
{
    std::atomic<uint32_t> affinity{0};
    std::atomic<bool> ran{false};
    auto* t = makeThread([&] {
        // The call returns the mask that was in force before it, which is how the test learns what
        // the thread started with.
        uint32_t previous = TThread::setAffinity(0xFFFFFFFFu);
        affinity = previous;
        ran = true;
    });
    EXPECT_STREQ(t->name().c_str(), "test");
    EXPECT_FALSE(t->isStarted());
    t->start();
    EXPECT_TRUE(t->isStarted());
    t->join();
    EXPECT_FALSE(t->isStarted());
    EXPECT_TRUE(ran.load());
    // The entry already set every processor of the process's set (reported among the first 32).
    int expected = getProcessorCount() < 32 ? getProcessorCount() : 32;
    // Counts the mask's bits: with 8 processors, 8 of them must be set. A 32-bit mask cannot show
    // more than 32, hence the cap above.
    EXPECT_EQ(__builtin_popcount(affinity.load()), expected);
    // Joined objects can start again; join of an ended thread returns at once.
    ran = false;
    t->start();
    // Gives the short body time to end, so that the first join most likely meets a finished
    // thread; the second finds nothing left to wait for.
    sleepMs(5);
    t->join();
    t->join();
    EXPECT_TRUE(ran.load());
    delete t;
}

TEST(ThreadTest, NeverStartedThreadIsDestroyedWithoutWaiting)
{
    auto* t = makeThread([] {});
    t->join();   // nothing to wait for
    delete t;
    SUCCEED();
}

TEST(ThreadTest, StackHoldsTheReservation)
{
    // The body uses most of the 128 KB reservation; a smaller stack would fault.
    std::atomic<int> sum{0};
    auto* t = makeThread([&] {
        // volatile keeps the compiler from dropping the array. A write every 512 bytes touches all
        // of its memory pages, so the 100 KB are really used.
        volatile char big[100 * 1024];
        for (size_t i = 0; i < sizeof big; i += 512)
            big[i] = (char)(i / 512 + 1);
        // The 200 values run from 1 to 200. Where char is signed, those from 128 up turn negative,
        // and the sum is 8128 - 6716 = 1412, still not 0.
        int s = 0;
        for (size_t i = 0; i < sizeof big; i += 512)
            s += big[i];
        sum = s;
    });
    t->start();
    delete t;
    EXPECT_NE(sum.load(), 0);
}

TEST(ThreadTest, PriorityLevelsMapOnTheCallingThread)
{
    // -2 means that the body did not get that far, and -1 that level 0 was refused. Running in a
    // thread of its own leaves the test runner's priority alone.
    std::atomic<int> lowest{-2}, refused{-2};
    auto* t = makeThread([&] {
        lowest = TThread::setPriority(0) ? osThreadGetPriority() : -1;
        refused = TThread::setPriority(7) ? 1 : 0;
    });
    t->start();
    delete t;
    EXPECT_EQ(lowest.load(), 0);
    EXPECT_EQ(refused.load(), 0);
}

TEST(ThreadTest, ProcessorCountIsCachedAndPositive)
{
    EXPECT_GE(getProcessorCount(), 1);
    EXPECT_EQ(getProcessorCount(), getProcessorCount());
}

// ---- CPU sets ---------------------------------------------------------------------------------

namespace {

const char* kCpuSetVariable = "SKV_CPUSET_CHILD";   // the CPUs the child was started on, "a,b"

} // namespace

// The child of the test below: started on two CPUs, everything it runs must stay on them.
TEST(ThreadCpuSetTest, DISABLED_Child)
{
    const std::vector<int> mask = cpusGivenToChild(kCpuSetVariable);
    if (mask.empty())
        GTEST_SKIP() << "runs only as the child of ChildOnTwoCpusStaysOnThem";
    ASSERT_EQ(mask.size(), 2u);

    EXPECT_EQ(getProcessorCount(), 2);
    ASSERT_TRUE(TJobManager::create());
    EXPECT_EQ(TJobManager::workerCount(), 1);
    std::atomic<int> sum{0};
    ParallelFor(64, [&sum](int i) { sum.fetch_add(i); });
    // The sum of 0 to 63 is 2016; a skipped or repeated index would almost surely change it.
    EXPECT_EQ(sum.load(), 64 * 63 / 2);

    // A thread that asks for every processor gets the two it may use, and no other.
    TEvent hold(false);
    std::atomic<uint32_t> widened{0};
    auto* t = makeThread([&] {
        TThread::setAffinity(0xFFFFFFFFu);
        // The first call's result is dropped; this one returns what the first call left in force.
        // The expected 3 has bits 0 and 1 set, numbering the processors within the allowed set and
        // not the machine's CPUs.
        widened = TThread::setAffinity(0xFFFFFFFFu);
        // Keeps t alive while the thread ids are collected. hold.set() has to come before the
        // delete, whose join would otherwise wait forever.
        hold.wait(-1);
    });
    t->start();
    while (widened.load() == 0)
        sleepMs(1);
    EXPECT_EQ(widened.load(), 3u);

    // Every thread of the process: the main thread, the job workers, the extra worker and t.
    const std::vector<std::string> threads = processThreadIds();
    for (const std::string& id : threads)
        EXPECT_EQ(cpusOf(pid_t(atoi(id.c_str()))), mask) << "thread " << id;
    EXPECT_GE(threads.size(), 4u);
    hold.set();
    delete t;
    TJobManager::destroy();
}

TEST(ThreadCpuSetTest, ChildOnTwoCpusStaysOnThem)
{
    // The last two CPUs this process may use, so that "processor 0" of the child is not CPU 0.
    const std::vector<int> mine = cpusOf(0);
    if (mine.size() < 2)
        GTEST_SKIP() << "needs two CPUs";
    ChildTestRun child;
    // The two iterators make a list of the last two entries: {0, 1, 2, 3} gives {2, 3}.
    runTestOnCpus("tlib_base_tests", "ThreadCpuSetTest.DISABLED_Child", {mine.end() - 2, mine.end()}, kCpuSetVariable,
                  child);
    // A fatal assertion inside the helper returns only from the helper, so it is checked here
    // before child is read.
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.output;
    // The exit status alone is not enough: a run that skipped the test or matched none also ends
    // with 0.
    EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
}

TEST(ThreadTest, FloatingPointModeReportsTheControlWord)
{
    OsFpuState saved = osGetFpuState();
    uint32_t word = setFloatingPointMode(1, true);
    OsFpuState now = osGetFpuState();
    // Restored before the checks, so that they do not run with the divide-by-zero trap enabled;
    // now keeps a copy to examine.
    osSetFpuState(saved);
    EXPECT_EQ(word & kFpPrecisionMask, (uint32_t)kFpPrecision53);
    EXPECT_EQ(word & kFpExceptionMasks, kFpExceptionMasks & ~(uint32_t)kFpMaskZeroDivide);
    EXPECT_EQ(word & kFpDenormalMask, (uint32_t)kFpFlushDenormals);
#if defined(__x86_64__)
    EXPECT_EQ(now.mxcsr & 0x0200u, 0u);        // divide-by-zero unmasked
    EXPECT_EQ(now.mxcsr & 0x8040u, 0x8040u);   // flush-to-zero and denormals-are-zero
#endif
    saved = osGetFpuState();
    // The opposite settings: 0 selects the 24-bit precision, and false leaves all exception masks
    // set.
    word = setFloatingPointMode(0, false);
    osSetFpuState(saved);
    EXPECT_EQ(word & kFpPrecisionMask, (uint32_t)kFpPrecision24);
    EXPECT_EQ(word & kFpExceptionMasks, (uint32_t)kFpExceptionMasks);
}

// ---- Shell ------------------------------------------------------------------------------------

namespace {
std::vector<std::vector<std::string>> g_launches;
// Records the launch and starts nothing. The loop has no count, so argv must end in a null
// pointer; the texts are copied because they may not outlive the call.
bool recordLaunch(const char* const* argv)
{
    std::vector<std::string> call;
    for (; *argv; ++argv)
        call.push_back(*argv);
    g_launches.push_back(call);
    return true;
}
} // namespace

TEST(ThreadTest, ShellOpenPassesTheTargetAsOneArgument)
{
    g_launches.clear();
    osShellSetRunner(recordLaunch);
    const char* root = getenv("SKV_TEST_ROOT");
    std::string folder = root ? root : "/tmp";

    EXPECT_TRUE(openFile("levels/a b;rm -rf ~.xml"));
    EXPECT_TRUE(openUrl("https://example.org/?q=$(id)"));
    EXPECT_TRUE(openFolder(folder.c_str()));
    // A folder that does not exist is refused before the runner is called, so it leaves no entry.
    EXPECT_FALSE(openFolder((folder + "/missing").c_str()));
    // A leading dash would read as an option of the launched program. The file name gets "./" in
    // front, while the URL below is refused.
    EXPECT_TRUE(openFile("-x.txt"));
    EXPECT_FALSE(openUrl("--help"));
    osShellSetRunner(nullptr);

    // Six calls leave four launches. Blanks, ';' and "$(id)" arrive unchanged inside one argument,
    // where a shell command line would split or run them.
    const std::vector<std::vector<std::string>> expected = {
        {"xdg-open", "levels/a b;rm -rf ~.xml"},
        {"xdg-open", "https://example.org/?q=$(id)"},
        {"xdg-open", folder},
        {"xdg-open", "./-x.txt"},
    };
    EXPECT_EQ(g_launches, expected);
}

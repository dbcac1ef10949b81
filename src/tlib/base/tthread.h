// Locks, semaphores, events, timers and threads: the engine's thin layer over the operating
// system's threading and timing services. Every lock and wait in the program goes through here.
// All objects may be used from any thread; a TThread is started, joined and destroyed by the
// thread that owns it. Each object owns its system lock by value; nothing here allocates except
// TThread::start (the system's thread handle).
//
//   TMutex mutex;                       // inside the object it protects
//   { TScopedLock lock(mutex); ... }    // short critical sections
//   class Loader : public TThread { void run() override; };  loader.start(); ... loader.join();
#pragma once

#include <cstdint>

#include "os/os_thread.h"
#include "tlib/base/tstring.h"

// ---- Mutexes ------------------------------------------------------------------------------

// A non-recursive mutex. Locking it again from the owning thread deadlocks.
class TMutex {
public:
    TMutex() { osMutexInit(&m_mutex, false); }
    ~TMutex() { osMutexDestroy(&m_mutex); }
    TMutex(const TMutex&) = delete;
    TMutex& operator=(const TMutex&) = delete;

    void lock() { osMutexLock(&m_mutex); }
    void unlock() { osMutexUnlock(&m_mutex); }
    // True when the mutex was taken without waiting.
    bool tryLock() { return osMutexTryLock(&m_mutex); }

private:
    OsMutex m_mutex;
};

// A mutex the owning thread may lock again; it must unlock it as often as it locked it.
// Past the system's recursion limit tryLock returns false.
class TRecursiveMutex {
public:
    TRecursiveMutex() { osMutexInit(&m_mutex, true); }
    ~TRecursiveMutex() { osMutexDestroy(&m_mutex); }
    TRecursiveMutex(const TRecursiveMutex&) = delete;
    TRecursiveMutex& operator=(const TRecursiveMutex&) = delete;

    void lock() { osMutexLock(&m_mutex); }
    void unlock() { osMutexUnlock(&m_mutex); }
    bool tryLock() { return osMutexTryLock(&m_mutex); }

private:
    OsMutex m_mutex;
};

// A reader/writer lock: many shared holders or one exclusive holder. Not recursive.
class TSharedMutex {
public:
    TSharedMutex() { osRwLockInit(&m_lock); }
    ~TSharedMutex() { osRwLockDestroy(&m_lock); }
    TSharedMutex(const TSharedMutex&) = delete;
    TSharedMutex& operator=(const TSharedMutex&) = delete;

    void lockExclusive() { osRwLockExclusive(&m_lock); }
    void unlockExclusive() { osRwUnlock(&m_lock); }
    bool tryLockExclusive() { return osRwTryLockExclusive(&m_lock); }
    void lockShared() { osRwLockShared(&m_lock); }
    void unlockShared() { osRwUnlock(&m_lock); }
    bool tryLockShared() { return osRwTryLockShared(&m_lock); }

private:
    OsRwLock m_lock;
};

// Holds a TMutex locked for the life of a block.
class TScopedLock {
public:
    explicit TScopedLock(TMutex& mutex) : m_mutex(&mutex) { m_mutex->lock(); }
    explicit TScopedLock(TMutex* mutex) : m_mutex(mutex) { m_mutex->lock(); }
    ~TScopedLock() { m_mutex->unlock(); }
    TScopedLock(const TScopedLock&) = delete;
    TScopedLock& operator=(const TScopedLock&) = delete;

private:
    TMutex* m_mutex;
};

// ---- Semaphores and events ----------------------------------------------------------------

// A counting semaphore with a maximum count (0 or less becomes 1).
class TSemaphore {
public:
    TSemaphore(int initialCount, int maximumCount) { osSemaphoreInit(&m_sem, initialCount, maximumCount); }
    ~TSemaphore() { osSemaphoreDestroy(&m_sem); }
    TSemaphore(const TSemaphore&) = delete;
    TSemaphore& operator=(const TSemaphore&) = delete;

    // Adds count units; false, and nothing released, when the maximum would be passed.
    bool release(int count = 1) { return osSemaphoreRelease(&m_sem, count); }
    // Takes one unit, waiting at most timeoutMs (-1: no limit, 0: poll). False on time-out.
    bool wait(int timeoutMs = -1) { return osSemaphoreWait(&m_sem, timeoutMs); }

private:
    OsSemaphore m_sem;
};

// A manual-reset event: once set it stays signalled through any number of waits until reset.
class TEvent {
public:
    explicit TEvent(bool initiallySet = false) { osEventInit(&m_event, initiallySet); }
    ~TEvent() { osEventDestroy(&m_event); }
    TEvent(const TEvent&) = delete;
    TEvent& operator=(const TEvent&) = delete;

    void set() { osEventSet(&m_event); }
    void reset() { osEventReset(&m_event); }
    // True when the event is signalled within timeoutMs (-1: no limit, 0: poll).
    bool wait(int timeoutMs = -1) { return osEventWait(&m_event, timeoutMs); }

private:
    OsEvent m_event;
};

// ---- Time ---------------------------------------------------------------------------------

// Raw monotonic high-resolution counter and its ticks per second.
uint64_t getPerformanceCounter();
uint64_t getPerformanceFrequency();

// Measures an interval from its start on the monotonic counter. Plain value, one user at a time.
class TTimer {
public:
    TTimer() : m_start((int64_t)getPerformanceCounter()) {}
    // Seconds since the start, computed in double precision.
    float elapsedSeconds() const;
    // Counter ticks since the start.
    int64_t elapsedTicks() const { return (int64_t)getPerformanceCounter() - m_start; }
    // Restarts the interval and returns the new start.
    int64_t reset() { return m_start = (int64_t)getPerformanceCounter(); }

private:
    int64_t m_start;
};

// Seconds since 1970-01-01 UTC.
int64_t getTime();
// "YYYY-MM-DD hh:mm:ss" in local time; empty when the time has no local form.
TString formatLocalTime(int64_t seconds);
void sleepMs(int milliseconds);

// ---- Process and thread functions -----------------------------------------------------------

// Logical processors the process was given (its CPU set, not the machine's), read once and cached.
int getProcessorCount();
// A 64-bit FNV-1a hash of the system's 32-bit thread id (least significant byte first),
// cached per thread. Owners of thread-bound objects compare it; the log stamps it.
uint64_t currentThreadId();
// Ends the process with exit code 0.
[[noreturn]] void quitProcess();

// Bits of the control word that setFloatingPointMode returns.
enum : uint32_t {
    kFpMaskInexact = 0x1,
    kFpMaskUnderflow = 0x2,
    kFpMaskOverflow = 0x4,
    kFpMaskZeroDivide = 0x8,
    kFpMaskInvalid = 0x10,
    kFpMaskDenormal = 0x80000,
    kFpExceptionMasks = 0x8001F,
    kFpPrecisionMask = 0x30000,
    kFpPrecision24 = 0x20000,
    kFpPrecision53 = 0x10000,
    kFpPrecision64 = 0,
    kFpDenormalMask = 0x3000000,
    kFpFlushDenormals = 0x1000000,
};
// Precision 0 = 24-bit, 1 = 53-bit, other = 64-bit; every exception masked except divide-by-zero
// when trapDivZero; denormals flushed to zero. Acts on the calling thread.
uint32_t setFloatingPointMode(int precision, bool trapDivZero);

// ---- Shell ------------------------------------------------------------------------------------

// Open a file with its associated program, a folder (only when it exists and is a folder) and a
// web page with the desktop's handler. The text always reaches the opener as one argument,
// never through a shell. True when the opener was started.
bool openFile(const TString& path);
bool openFolder(const TString& path);
bool openUrl(const TString& url);
bool shellExecutePath(const TString& path);

// ---- Threads ----------------------------------------------------------------------------------

// The base of every thread the program starts: subclasses put the body in run(). Started with a
// 128 KB stack and affinity to all logical processors of the process's CPU set. start, join and the destructor
// belong to the owning thread; a started thread is joined by the destructor at the latest.
class TThread {
public:
    static const uint32_t kDefaultStackSize = 0x20000;

    explicit TThread(const TString& name = TString());
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // The thread's body.
    virtual void run() = 0;

    // Starts run() on a new thread. On failure the object holds no handle.
    void start();
    // Starts `thread` with the given stack size and returns its handle (null on failure)
    // without storing it in the object; the caller joins it with joinHandle.
    static OsThread* startWithStack(TThread* thread, uint32_t stackBytes);
    static void joinHandle(OsThread* handle) { osThreadJoin(handle); }
    // Waits without limit for a started thread, then drops the handle; the object may be
    // started again.
    void join();
    // Drops the handle without waiting; a thread still running runs on, detached.
    void close();

    bool isStarted() const { return m_handle != nullptr; }
    const TString& name() const { return m_name; }

    // Both act on the calling thread, not on the object: call them from run().
    // Bit i is logical processor i of the process's CPU set; returns the previous mask.
    static uint32_t setAffinity(uint32_t mask);
    // Level 0 lowest, 1 below normal, 2 normal, 3 above normal, 4 highest; false when refused.
    static bool setPriority(int level);

private:
    static void entry(void* self);

    TString m_name;
    OsThread* m_handle = nullptr;
};

// Called with the thread's name at the start of the process entry and of every job worker's
// body; a hook for tools, with no effect.
void threadEntryHook(const char* name);

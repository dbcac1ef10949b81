// Threads, locks, semaphores, events and process facts over POSIX threads.
// Plain C-style layer with no engine types; the foundation library's lock and thread classes
// sit on it. Every object here may be used from any thread once initialised; init and destroy
// belong to the owner. All lock objects live by value inside their owner, so nothing allocates.
#pragma once

#include <cstddef>
#include <cstdint>

// Opaque storage large and aligned enough for the POSIX objects; os_thread.cpp checks the sizes.
struct OsMutex { alignas(16) unsigned char opaque[64]; };
struct OsRwLock { alignas(16) unsigned char opaque[64]; };
struct OsCond { alignas(16) unsigned char opaque[64]; };

// A counting semaphore that keeps its own maximum, as POSIX semaphores have none. The count is a
// futex word: taking a unit that is there and releasing while nobody sleeps stay in user space.
struct OsSemaphore {
    int32_t count;     // units available
    int32_t sleepers;  // threads in (or entering) a wait that found no unit
    int32_t maximum;
};

// A manual-reset event: once set, every wait succeeds until it is reset. One futex word; setting
// an event that nobody sleeps on never enters the kernel.
struct OsEvent {
    uint32_t state;    // 0 clear, 1 set, 2 clear with sleepers
};

// A started thread; made by osThreadCreate and freed by osThreadJoin or osThreadClose.
struct OsThread;
typedef void (*OsThreadFunc)(void* arg);

// ---- mutexes ----------------------------------------------------------------------------
void osMutexInit(OsMutex* m, bool recursive);
void osMutexDestroy(OsMutex* m);
bool osMutexLock(OsMutex* m);      // false when the system refuses (the caller decides)
bool osMutexTryLock(OsMutex* m);   // true when taken without waiting
void osMutexUnlock(OsMutex* m);

// ---- reader/writer locks ------------------------------------------------------------------
void osRwLockInit(OsRwLock* l);
void osRwLockDestroy(OsRwLock* l);
void osRwLockExclusive(OsRwLock* l);
bool osRwTryLockExclusive(OsRwLock* l);
void osRwLockShared(OsRwLock* l);
bool osRwTryLockShared(OsRwLock* l);
void osRwUnlock(OsRwLock* l);      // releases either kind

// ---- condition variables (monotonic clock) ------------------------------------------------
void osCondInit(OsCond* c);
void osCondDestroy(OsCond* c);
void osCondWait(OsCond* c, OsMutex* m);
// Waits at most timeoutMs (negative: no limit); false on time-out.
bool osCondWaitMs(OsCond* c, OsMutex* m, int timeoutMs);
void osCondSignal(OsCond* c);
void osCondBroadcast(OsCond* c);

// ---- counting semaphore -------------------------------------------------------------------
// A maximum of 0 or less becomes 1; the initial count is clamped to [0, maximum].
void osSemaphoreInit(OsSemaphore* s, int initialCount, int maximumCount);
void osSemaphoreDestroy(OsSemaphore* s);
// Adds count units; false, with nothing released, when count < 1 or the maximum would be passed.
bool osSemaphoreRelease(OsSemaphore* s, int count);
// Takes one unit, waiting at most timeoutMs (negative: no limit, 0: poll); false on time-out.
bool osSemaphoreWait(OsSemaphore* s, int timeoutMs);

// ---- manual-reset event ----------------------------------------------------------------------
void osEventInit(OsEvent* e, bool initiallySet);
void osEventDestroy(OsEvent* e);
void osEventSet(OsEvent* e);
void osEventReset(OsEvent* e);
bool osEventWait(OsEvent* e, int timeoutMs);   // negative: no limit, 0: poll

// ---- threads ------------------------------------------------------------------------------
// Starts fn(arg) on a new thread with the given stack size (rounded up to the system minimum).
// Returns null when the system refuses.
OsThread* osThreadCreate(OsThreadFunc fn, void* arg, size_t stackBytes);
// Waits without limit for the thread to end, then frees the handle.
void osThreadJoin(OsThread* t);
// Frees the handle without waiting. A thread still running is detached and runs on:
// killing a thread that may hold locks would leave them held for ever.
void osThreadClose(OsThread* t);
// True when the thread has ended (a zero-time wait).
bool osThreadHasEnded(OsThread* t);

// Affinity of the calling thread. Bit i is logical processor i, the i-th CPU of the set the
// process was started with (never a CPU outside it); 0xFFFFFFFF means the whole set, also past
// 32 processors. Returns the previous mask in the same terms (0 when it could not be read).
uint32_t osThreadSetAffinity(uint32_t mask);
// Scheduling level of the calling thread: 0 lowest .. 4 highest, 2 normal. False when refused.
bool osThreadSetPriority(int level);
// The calling thread's level as the system reports it, -1 when unknown (for checks and tools).
int osThreadGetPriority();
// The kernel's id of the calling thread.
uint32_t osThreadSystemId();

// ---- process -------------------------------------------------------------------------------
// Logical processors the process may run on: the CPUs of the affinity mask it was started with
// (so taskset, a container's cpuset and a CI runner's allowed cores count), at least 1.
int osProcessorCount();
// Brings every thread of the process back into the CPU set the process was started with: a
// thread whose mask reaches outside it keeps the part inside (the whole set where nothing is).
// Libraries start threads of their own that widen their masks to every processor of the machine
// (the OpenGL driver's shader-cache queue does), which a set given with taskset does not stop.
// Returns how many threads were narrowed, -1 when the process's threads could not be listed.
int osKeepThreadsInProcessCpuSet();
void osQuitProcess(int exitCode);
// Sets the floating-point environment of the calling thread: precision 0 = 24-bit, 1 = 53-bit,
// other = 64-bit (x87 only); every exception masked except divide-by-zero when trapDivZero;
// denormals flushed to zero. Returns the resulting control word in the engine's layout
// (see tthread.h).
uint32_t osSetFloatingPointMode(int precision, bool trapDivZero);
// The raw floating-point state, so that callers can put it back.
struct OsFpuState { uint32_t mxcsr; uint16_t x87; };
OsFpuState osGetFpuState();
void osSetFpuState(OsFpuState s);

// Debugger output: there is no attached debugger channel here, so it goes to standard error.
void osDebugOutput(const char* text);

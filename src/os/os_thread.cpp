// POSIX threads behind the OS layer's thread, lock and event interface.
#include "os/os_thread.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <linux/futex.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

static_assert(sizeof(pthread_mutex_t) <= sizeof(OsMutex::opaque), "OsMutex too small");
static_assert(sizeof(pthread_rwlock_t) <= sizeof(OsRwLock::opaque), "OsRwLock too small");
static_assert(sizeof(pthread_cond_t) <= sizeof(OsCond::opaque), "OsCond too small");

static pthread_mutex_t* pm(OsMutex* m) { return reinterpret_cast<pthread_mutex_t*>(m->opaque); }
static pthread_rwlock_t* prw(OsRwLock* l) { return reinterpret_cast<pthread_rwlock_t*>(l->opaque); }
static pthread_cond_t* pc(OsCond* c) { return reinterpret_cast<pthread_cond_t*>(c->opaque); }

// ---- mutexes ----------------------------------------------------------------------------

void osMutexInit(OsMutex* m, bool recursive)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, recursive ? PTHREAD_MUTEX_RECURSIVE : PTHREAD_MUTEX_NORMAL);
    pthread_mutex_init(pm(m), &attr);
    pthread_mutexattr_destroy(&attr);
}

void osMutexDestroy(OsMutex* m) { pthread_mutex_destroy(pm(m)); }
bool osMutexLock(OsMutex* m) { return pthread_mutex_lock(pm(m)) == 0; }
bool osMutexTryLock(OsMutex* m) { return pthread_mutex_trylock(pm(m)) == 0; }
void osMutexUnlock(OsMutex* m) { pthread_mutex_unlock(pm(m)); }

// ---- reader/writer locks ------------------------------------------------------------------

void osRwLockInit(OsRwLock* l) { pthread_rwlock_init(prw(l), nullptr); }
void osRwLockDestroy(OsRwLock* l) { pthread_rwlock_destroy(prw(l)); }
void osRwLockExclusive(OsRwLock* l) { pthread_rwlock_wrlock(prw(l)); }
bool osRwTryLockExclusive(OsRwLock* l) { return pthread_rwlock_trywrlock(prw(l)) == 0; }
void osRwLockShared(OsRwLock* l) { pthread_rwlock_rdlock(prw(l)); }
bool osRwTryLockShared(OsRwLock* l) { return pthread_rwlock_tryrdlock(prw(l)) == 0; }
void osRwUnlock(OsRwLock* l) { pthread_rwlock_unlock(prw(l)); }

// ---- condition variables ------------------------------------------------------------------

void osCondInit(OsCond* c)
{
    // Time-outs are measured on the monotonic clock so that a change of the wall clock
    // neither shortens nor stretches a wait.
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(pc(c), &attr);
    pthread_condattr_destroy(&attr);
}

void osCondDestroy(OsCond* c) { pthread_cond_destroy(pc(c)); }
void osCondWait(OsCond* c, OsMutex* m) { pthread_cond_wait(pc(c), pm(m)); }
void osCondSignal(OsCond* c) { pthread_cond_signal(pc(c)); }
void osCondBroadcast(OsCond* c) { pthread_cond_broadcast(pc(c)); }

static timespec deadlineAfterMs(int ms)
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    ts.tv_sec += ms / 1000;
    ts.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    return ts;
}

bool osCondWaitMs(OsCond* c, OsMutex* m, int timeoutMs)
{
    if (timeoutMs < 0) {
        pthread_cond_wait(pc(c), pm(m));
        return true;
    }
    timespec deadline = deadlineAfterMs(timeoutMs);
    return pthread_cond_timedwait(pc(c), pm(m), &deadline) == 0;
}

// ---- futex words ----------------------------------------------------------------------------

// Sleeps while *word holds `expected`, until woken or the monotonic deadline passes (null: no
// limit). False only on time-out; a wake-up, a signal or a changed word all return true, and the
// caller looks again.
static bool futexWait(uint32_t* word, uint32_t expected, const timespec* deadline)
{
    long rc = syscall(SYS_futex, word, FUTEX_WAIT_BITSET_PRIVATE, expected, deadline, nullptr,
                      FUTEX_BITSET_MATCH_ANY);
    return !(rc == -1 && errno == ETIMEDOUT);
}

static void futexWake(uint32_t* word, int count)
{
    syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

// ---- counting semaphore -------------------------------------------------------------------

void osSemaphoreInit(OsSemaphore* s, int initialCount, int maximumCount)
{
    s->maximum = maximumCount <= 0 ? 1 : maximumCount;
    s->count = initialCount < 0 ? 0 : (initialCount > s->maximum ? s->maximum : initialCount);
    s->sleepers = 0;
}

void osSemaphoreDestroy(OsSemaphore*) {}

bool osSemaphoreRelease(OsSemaphore* s, int count)
{
    if (count < 1)
        return false;
    int32_t c = __atomic_load_n(&s->count, __ATOMIC_SEQ_CST);
    do {
        if (count > s->maximum - c)
            return false;
    } while (!__atomic_compare_exchange_n(&s->count, &c, c + count, true, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST));
    // A waiter counts itself before it sleeps and sleeps only while the count is 0: either it
    // is seen here, or its sleep finds the new count and returns at once.
    if (__atomic_load_n(&s->sleepers, __ATOMIC_SEQ_CST) > 0)
        futexWake(reinterpret_cast<uint32_t*>(&s->count), count);
    return true;
}

static bool takeUnit(OsSemaphore* s)
{
    int32_t c = __atomic_load_n(&s->count, __ATOMIC_SEQ_CST);
    while (c > 0) {
        if (__atomic_compare_exchange_n(&s->count, &c, c - 1, true, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
            return true;
    }
    return false;
}

bool osSemaphoreWait(OsSemaphore* s, int timeoutMs)
{
    if (takeUnit(s))
        return true;
    if (timeoutMs == 0)
        return false;
    timespec deadline;
    if (timeoutMs > 0)
        deadline = deadlineAfterMs(timeoutMs);
    for (;;) {
        __atomic_add_fetch(&s->sleepers, 1, __ATOMIC_SEQ_CST);
        bool inTime = futexWait(reinterpret_cast<uint32_t*>(&s->count), 0, timeoutMs > 0 ? &deadline : nullptr);
        __atomic_sub_fetch(&s->sleepers, 1, __ATOMIC_SEQ_CST);
        if (takeUnit(s))
            return true;
        if (!inTime)
            return false;
    }
}

// ---- manual-reset event ----------------------------------------------------------------------

void osEventInit(OsEvent* e, bool initiallySet) { e->state = initiallySet ? 1 : 0; }
void osEventDestroy(OsEvent*) {}

void osEventSet(OsEvent* e)
{
    if (__atomic_exchange_n(&e->state, 1u, __ATOMIC_SEQ_CST) == 2)
        futexWake(&e->state, INT_MAX);
}

void osEventReset(OsEvent* e)
{
    // Only a set event changes: a clear one with sleepers must keep saying so.
    uint32_t set = 1;
    __atomic_compare_exchange_n(&e->state, &set, 0u, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

bool osEventWait(OsEvent* e, int timeoutMs)
{
    timespec deadline;
    if (timeoutMs > 0)
        deadline = deadlineAfterMs(timeoutMs);
    for (;;) {
        uint32_t state = __atomic_load_n(&e->state, __ATOMIC_SEQ_CST);
        if (state == 1)
            return true;
        if (timeoutMs == 0)
            return false;
        // Say that somebody sleeps before sleeping, so that a set wakes us.
        if (state == 0 && !__atomic_compare_exchange_n(&e->state, &state, 2u, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
            continue;
        if (!futexWait(&e->state, 2, timeoutMs > 0 ? &deadline : nullptr))
            return __atomic_load_n(&e->state, __ATOMIC_SEQ_CST) == 1;
    }
}

// ---- threads ------------------------------------------------------------------------------

struct OsThread {
    pthread_t thread;
    OsThreadFunc fn;
    void* arg;
    bool reaped;   // joined already by a zero-time probe
};

static void* threadTrampoline(void* p)
{
    OsThread* t = static_cast<OsThread*>(p);
    t->fn(t->arg);
    return nullptr;
}

OsThread* osThreadCreate(OsThreadFunc fn, void* arg, size_t stackBytes)
{
    OsThread* t = static_cast<OsThread*>(std::malloc(sizeof(OsThread)));
    if (!t)
        return nullptr;
    t->fn = fn;
    t->arg = arg;
    t->reaped = false;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // A stack below the system minimum is refused by pthreads; round it up instead.
    size_t minimum = static_cast<size_t>(PTHREAD_STACK_MIN);
    if (stackBytes < minimum)
        stackBytes = minimum;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Sanitizers keep large frames and shadow state on the stack; give them room.
    stackBytes *= 8;
#endif
    pthread_attr_setstacksize(&attr, stackBytes);
    int rc = pthread_create(&t->thread, &attr, threadTrampoline, t);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        std::free(t);
        return nullptr;
    }
    return t;
}

void osThreadJoin(OsThread* t)
{
    if (!t)
        return;
    if (!t->reaped)
        pthread_join(t->thread, nullptr);
    std::free(t);
}

bool osThreadHasEnded(OsThread* t)
{
    // A zero-time join: it reaps the thread only when it has ended, which is what every
    // caller wants next, and the handle remembers it so that no second join follows.
    if (!t || t->reaped)
        return true;
    if (pthread_tryjoin_np(t->thread, nullptr) == 0) {
        t->reaped = true;
        return true;
    }
    return false;
}

void osThreadClose(OsThread* t)
{
    if (!t)
        return;
    if (!osThreadHasEnded(t))
        pthread_detach(t->thread);
    std::free(t);
}

// The logical processors the process was given (taskset, a container's cpuset, the cores a CI
// runner allows), in CPU-number order. Taken once, on the first call or before main at the
// latest, so that a thread narrowing its own mask later does not shrink it. Logical processor i
// of the engine is allowed CPU i of this list: "every processor" means every CPU of the set.
struct AllowedCpus {
    int count = 0;
    int ids[CPU_SETSIZE];
};

static const AllowedCpus& allowedCpus()
{
    static const AllowedCpus cpus = [] {
        AllowedCpus a;
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof(set), &set) == 0) {
            for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
                if (CPU_ISSET(cpu, &set))
                    a.ids[a.count++] = cpu;
        }
        if (a.count == 0) {
            // No mask to read (or more CPUs than a cpu_set_t holds): the online processors.
            long n = sysconf(_SC_NPROCESSORS_ONLN);
            a.count = n < 1 ? 1 : (n > CPU_SETSIZE ? CPU_SETSIZE : static_cast<int>(n));
            for (int i = 0; i < a.count; ++i)
                a.ids[i] = i;
        }
        return a;
    }();
    return cpus;
}

// Taken on the main thread before the entry, ahead of anything that could change its mask.
static const int sAllowedCpusAtStart = allowedCpus().count;

uint32_t osThreadSetAffinity(uint32_t mask)
{
    const AllowedCpus& allowed = allowedCpus();
    cpu_set_t old;
    CPU_ZERO(&old);
    uint32_t previous = 0;
    if (pthread_getaffinity_np(pthread_self(), sizeof(old), &old) == 0) {
        for (int i = 0; i < allowed.count && i < 32; ++i)
            if (CPU_ISSET(allowed.ids[i], &old))
                previous |= 1u << i;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    int chosen = 0;
    // All 32 bits set asks for every processor, also beyond the 32nd.
    int limit = mask == 0xFFFFFFFFu ? allowed.count : (allowed.count < 32 ? allowed.count : 32);
    for (int i = 0; i < limit; ++i) {
        if (i >= 32 || (mask & (1u << i))) {
            CPU_SET(allowed.ids[i], &set);
            ++chosen;
        }
    }
    if (chosen > 0)
        pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
    return previous;
}

// Nice values standing in for the five levels: lowest, below normal, normal, above, highest.
static const int kNiceOfLevel[5] = {10, 5, 0, -5, -10};

bool osThreadSetPriority(int level)
{
    if (level < 0 || level > 4)
        return false;
    // On Linux the nice value of a thread id is per thread.
    return setpriority(PRIO_PROCESS, static_cast<id_t>(osThreadSystemId()), kNiceOfLevel[level]) == 0;
}

int osThreadGetPriority()
{
    errno = 0;
    int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(osThreadSystemId()));
    if (errno != 0)
        return -1;
    int best = 0;
    for (int level = 1; level < 5; ++level) {
        int d = nice - kNiceOfLevel[level];
        int bd = nice - kNiceOfLevel[best];
        if ((d < 0 ? -d : d) < (bd < 0 ? -bd : bd))
            best = level;
    }
    return best;
}

uint32_t osThreadSystemId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

// ---- process -------------------------------------------------------------------------------

int osProcessorCount()
{
    (void)sAllowedCpusAtStart;
    return allowedCpus().count;
}

int osKeepThreadsInProcessCpuSet()
{
    const AllowedCpus& allowed = allowedCpus();
    cpu_set_t inside;
    CPU_ZERO(&inside);
    for (int i = 0; i < allowed.count; ++i)
        CPU_SET(allowed.ids[i], &inside);
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return -1;
    int narrowed = 0;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        const pid_t tid = static_cast<pid_t>(std::atol(entry->d_name));
        cpu_set_t mask;
        CPU_ZERO(&mask);
        // A thread that ended since the listing answers ESRCH and is passed over.
        if (sched_getaffinity(tid, sizeof(mask), &mask) != 0)
            continue;
        cpu_set_t outside;
        CPU_XOR(&outside, &mask, &inside);
        CPU_AND(&outside, &outside, &mask);
        if (CPU_COUNT(&outside) == 0)
            continue;
        cpu_set_t kept;
        CPU_AND(&kept, &mask, &inside);
        if (CPU_COUNT(&kept) == 0)
            kept = inside;
        if (sched_setaffinity(tid, sizeof(kept), &kept) == 0)
            ++narrowed;
    }
    closedir(tasks);
    return narrowed;
}

void osQuitProcess(int exitCode) { std::exit(exitCode); }

// The engine's control-word layout (the bits that setFloatingPointMode reports).
static const uint32_t kFpInexact = 0x1, kFpUnderflow = 0x2, kFpOverflow = 0x4, kFpZeroDivide = 0x8,
                      kFpInvalid = 0x10, kFpDenormal = 0x80000, kFpPrecision24 = 0x20000,
                      kFpPrecision53 = 0x10000, kFpFlushDenormals = 0x1000000;

OsFpuState osGetFpuState()
{
    OsFpuState s = {0, 0};
#if defined(__x86_64__) || defined(__i386__)
    s.mxcsr = _mm_getcsr();
    __asm__ volatile("fnstcw %0" : "=m"(s.x87));
#endif
    return s;
}

void osSetFpuState(OsFpuState s)
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_setcsr(s.mxcsr);
    __asm__ volatile("fnclex\n\tfldcw %0" : : "m"(s.x87));
#endif
}

uint32_t osSetFloatingPointMode(int precision, bool trapDivZero)
{
#if defined(__x86_64__) || defined(__i386__)
    OsFpuState s = osGetFpuState();
    // x87 precision control (bits 8-9): 00 = 24-bit, 10 = 53-bit, 11 = 64-bit.
    uint16_t pcBits = precision == 0 ? 0x000 : (precision == 1 ? 0x200 : 0x300);
    s.x87 = static_cast<uint16_t>((s.x87 & ~0x300) | pcBits);
    // Exception masks: x87 bits 0-5, SSE bits 7-12 (invalid, denormal, zero, overflow,
    // underflow, precision). Divide-by-zero is bit 2 in both.
    s.x87 |= 0x3F;
    s.mxcsr |= 0x1F80;
    if (trapDivZero) {
        s.x87 &= static_cast<uint16_t>(~0x04);
        s.mxcsr &= ~0x0200u;
    }
    // Flush-to-zero (bit 15) and denormals-are-zero (bit 6).
    s.mxcsr |= 0x8040;
    // Clear sticky flags so that an unmasked exception does not fire at once.
    s.mxcsr &= ~0x3Fu;
    osSetFpuState(s);

    uint32_t word = 0;
    word |= precision == 0 ? kFpPrecision24 : (precision == 1 ? kFpPrecision53 : 0);
    if (s.mxcsr & 0x0080) word |= kFpInvalid;
    if (s.mxcsr & 0x0100) word |= kFpDenormal;
    if (s.mxcsr & 0x0200) word |= kFpZeroDivide;
    if (s.mxcsr & 0x0400) word |= kFpOverflow;
    if (s.mxcsr & 0x0800) word |= kFpUnderflow;
    if (s.mxcsr & 0x1000) word |= kFpInexact;
    if (s.mxcsr & 0x8000) word |= kFpFlushDenormals;
    return word;
#else
    (void)precision;
    (void)trapDivZero;
    return 0;
#endif
}

// Debugger output has no channel of its own here: it goes to stderr, but only while a
// debugger (a tracer) is attached, so a terminal does not show every log line twice.
static bool debuggerAttached()
{
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return false;
    char line[256];
    bool traced = false;
    while (std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, "TracerPid:", 10) == 0) {
            traced = std::atoi(line + 10) != 0;
            break;
        }
    }
    std::fclose(status);
    return traced;
}

void osDebugOutput(const char* text)
{
    static const bool attached = debuggerAttached();
    if (text && attached)
        std::fputs(text, stderr);
}

// POSIX clocks behind the OS layer's time interface.
#include "os/os_time.h"

#include <csignal>
#include <cerrno>
#include <ctime>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The signal of the processor alarms: a real-time one nothing else in the process takes.
int alarmSignal() { return SIGRTMIN + 5; }

// Holds one thread's timer and what it should call. `made` means `timer` is a live id that the
// destructor must delete; `failed` remembers a refused timer_create, so later calls on this thread
// return false without trying again. The callback fields are volatile because the handler can
// interrupt this same thread between any two steps of the setter.
struct ThreadAlarm {
    timer_t timer{};
    bool made = false;
    bool failed = false;
    void (*volatile callback)(void*) = nullptr;
    void* volatile user = nullptr;
    ~ThreadAlarm()
    {
        if (made)
            timer_delete(timer);
    }
};

thread_local ThreadAlarm tAlarm;

void onAlarm(int, siginfo_t*, void*)
{
    // The signal may land between a failed call and the interrupted code's look at errno, which
    // the callback could overwrite.
    const int savedErrno = errno;
    ThreadAlarm& alarm = tAlarm;
    if (void (*callback)(void*) = alarm.callback)
        callback(alarm.user);
    errno = savedErrno;
}

bool installAlarmHandler()
{
    // Signal handlers belong to the whole process, so the first caller installs this one and every
    // thread shares the stored result.
    static const bool installed = [] {
        struct sigaction action = {};
        action.sa_sigaction = &onAlarm;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        // A forked child has no timers: its thread makes its own.
        pthread_atfork(nullptr, nullptr, [] { tAlarm.made = false; });
        return sigaction(alarmSignal(), &action, nullptr) == 0;
    }();
    return installed;
}

}  // namespace

bool osSetThreadProcessorAlarm(uint64_t ns, void (*callback)(void*), void* user)
{
    ThreadAlarm& alarm = tAlarm;
    if (!alarm.made) {
        if (ns == 0)
            return true;
        if (alarm.failed || !installAlarmHandler())
            return false;
        sigevent event = {};
        // The signal must reach the thread that owns the timer: onAlarm reads the thread-local
        // tAlarm of whichever thread it runs on.
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = alarmSignal();
        event._sigev_un._tid = static_cast<pid_t>(syscall(SYS_gettid));
        if (timer_create(CLOCK_THREAD_CPUTIME_ID, &event, &alarm.timer) != 0) {
            alarm.failed = true;
            return false;
        }
        alarm.made = true;
    }
    // Disarmed before the callback changes, so that no signal sees half of the change.
    itimerspec off = {};
    timer_settime(alarm.timer, 0, &off, nullptr);
    alarm.callback = callback;
    alarm.user = user;
    if (ns == 0)
        return true;
    // The interval stays zero, so the timer fires once. 2500000000 ns becomes 2 s and 500000000
    // ns, counted from the processor time used so far.
    itimerspec at = {};
    at.it_value.tv_sec = static_cast<time_t>(ns / 1000000000ull);
    at.it_value.tv_nsec = static_cast<long>(ns % 1000000000ull);
    return timer_settime(alarm.timer, 0, &at, nullptr) == 0;
}

uint64_t osPerformanceCounter()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t osPerformanceFrequency() { return 1000000000ull; }

uint64_t osThreadProcessorNs()
{
    timespec ts;
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0)
        return 0;
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

int64_t osTimeSeconds() { return static_cast<int64_t>(time(nullptr)); }

bool osFormatLocalTime(int64_t seconds, char* out, size_t outSize)
{
    if (!out || outSize == 0)
        return false;
    out[0] = 0;
    time_t t = static_cast<time_t>(seconds);
    tm local;
    if (!localtime_r(&t, &local))
        return false;
    // strftime returns 0 when the text and its terminator do not fit (20 bytes for a four-digit
    // year) and leaves the buffer unspecified, so it is emptied again.
    if (strftime(out, outSize, "%Y-%m-%d %H:%M:%S", &local) == 0) {
        out[0] = 0;
        return false;
    }
    return true;
}

void osSleepMs(int milliseconds)
{
    if (milliseconds <= 0) {
        sched_yield();
        return;
    }
    timespec ts;
    // 1500 ms becomes 1 s and 500000000 ns; tv_nsec must stay below one second or nanosleep
    // refuses it.
    ts.tv_sec = milliseconds / 1000;
    ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    // Resume after a signal with the time that was left.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

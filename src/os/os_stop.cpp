// The stop flag, its signal handlers and the watchdog thread (see os_stop.h).
#include "os/os_stop.h"

#include <semaphore.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <pthread.h>

namespace {

std::atomic<bool> gStopRequested{false};
// Counts disarms: the watchdog stands down when the count moved during its grace.
std::atomic<unsigned> gDisarms{0};
std::atomic<void (*)()> gBeforeExit{nullptr};
std::atomic<int> gGraceSeconds{5};
// Writes of user files under way, and the watchdog's decision to end the process.
std::atomic<int> gExitHolds{0};
std::atomic<bool> gExiting{false};
thread_local int tExitHoldDepth = 0;
// The last stop signal's number (0: osRequestStop), and whether the notice has told of it.
std::atomic<int> gStopSignalNumber{0};
std::atomic<bool> gStopTold{true};
std::atomic<void (*)(int)> gStopNotice{nullptr};
std::atomic<bool (*)(double)> gStopKeeper{nullptr};
// When the last stop came, on the watchdog's clock: the grace counts from the signal, not from the
// moment a busy machine lets the watchdog's thread run.
std::atomic<double> gStopCameAt{0.0};

double secondsOf(clockid_t clock)
{
    timespec now;
    if (clock_gettime(clock, &now) != 0)
        return 0.0;
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

double wallSeconds()
{
    return secondsOf(CLOCK_MONOTONIC);
}

std::atomic<double (*)()> gWallClock{wallSeconds};

// How long the keep at the grace's end may wait for a write the main thread has under way.
constexpr double kEndKeepWaitSeconds = 0.5;
// How often the watchdog reads its clocks while it counts down.
constexpr long kWatchdogPollNs = 50 * 1000 * 1000;
sem_t gStopSignal;
// The handlers are in place (osCatchStopSignals), and the watchdog runs (osInstallStopSignal).
std::atomic<bool> gStopCaught{false};
bool gStopInstalled = false;
struct sigaction gStopPrevious[2];
const int kStopSignals[2] = {SIGTERM, SIGINT};

void callPrevious(int index, int signal, siginfo_t* info, void* context)
{
    const struct sigaction& previous = gStopPrevious[index];
    if (previous.sa_flags & SA_SIGINFO) {
        if (previous.sa_sigaction)
            previous.sa_sigaction(signal, info, context);
    } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && previous.sa_handler) {
        previous.sa_handler(signal);
    }
}

// Only async-signal-safe calls: an atomic store and sem_post.
void onStopSignal(int signal, siginfo_t* info, void* context)
{
    const int savedErrno = errno;
    gStopCameAt.store(gWallClock.load()());
    gStopSignalNumber.store(signal, std::memory_order_relaxed);
    gStopTold.store(false);
    gStopRequested.store(true, std::memory_order_relaxed);
    sem_post(&gStopSignal);
    callPrevious(signal == SIGTERM ? 0 : 1, signal, info, context);
    errno = savedErrno;
}

// Tells the notice of a signal not told yet (on the watchdog's thread, or the caller's).
void tellTheStop()
{
    void (*notice)(int) = gStopNotice.load();
    if (notice && !gStopTold.exchange(true))
        notice(gStopSignalNumber.load());
}

// Waits one poll for a post (a disarm, a new signal); true when the run disarmed meanwhile.
bool disarmedWithinPoll(unsigned disarms)
{
    timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_nsec += kWatchdogPollNs;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec++;
        deadline.tv_nsec -= 1000000000L;
    }
    sem_timedwait(&gStopSignal, &deadline);
    return gDisarms.load() != disarms;
}

// Asks the run's keeper to put the user's things on the disk; true when they are (or when the
// run has no keeper and nothing is known to be kept: false).
bool keepTheUsersThings(double waitSeconds)
{
    bool (*keep)(double) = gStopKeeper.load();
    if (!keep)
        return false;
    // A write stuck on a disk, or behind a lock the main thread holds, must not keep the
    // process for ever: the alarm's default action ends it.
    alarm(unsigned(waitSeconds) + 10);
    const bool kept = keep(waitSeconds);
    alarm(0);
    return kept;
}

// The process ends: what the run registered runs, the writes under way finish, and nothing
// else of the run's own is waited for. With everything kept the stop did its work, and the
// process ends with 0; otherwise as one ended by the signal.
[[noreturn]] void endTheProcess(bool kept)
{
    static const char kMessage[] = "The run did not end after the stop signal: ending the process\n";
    static const char kKeptMessage[] =
        "The run did not end within the stop's grace: ending the process, the user's things are kept\n";
    const char* message = kept ? kKeptMessage : kMessage;
    if (write(2, message, strlen(message)) < 0) {
    }
    // A flush or a write stuck behind a lock the main thread holds must not keep the process:
    // the alarm's default action ends it.
    alarm(10);
    if (void (*beforeExit)() = gBeforeExit.load())
        beforeExit();
    gExiting.store(true);
    while (gExitHolds.load() > 0) {
        timespec pause{0, 5 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    _exit(kept ? 0 : kOsStopExitCode);
}

void* watchdog(void*)
{
    for (;;) {
        while (sem_wait(&gStopSignal) != 0 && errno == EINTR) {
        }
        if (!gStopRequested.load())
            continue;  // a disarm's wake-up, or a stop already withdrawn
        const unsigned disarms = gDisarms.load();
        const double grace = double(gGraceSeconds.load());
        const double wallStart = gStopCameAt.load();
        tellTheStop();
        bool disarmed = false;
        bool triedHalfway = false;
        bool keptHalfway = false;
        while (!disarmed) {
            disarmed = disarmedWithinPoll(disarms);
            if (disarmed)
                break;
            tellTheStop();  // a second signal during the grace
            const double spent = gWallClock.load()() - wallStart;
            if (spent >= grace) {
                // A keep that failed halfway is tried once more: the main thread may have
                // written meanwhile, or a disk that refused may take it now.
                const bool kept = keptHalfway || keepTheUsersThings(kEndKeepWaitSeconds);
                endTheProcess(kept);
            }
            // Halfway: whatever the main thread is busy with (a long frame, a stuck decode),
            // what the user has goes to the disk now, while there is time for it.
            if (!triedHalfway && spent >= grace / 2 && gStopKeeper.load()) {
                triedHalfway = true;
                keptHalfway = keepTheUsersThings(grace / 2 - kEndKeepWaitSeconds);
                if (gDisarms.load() != disarms)
                    break;
            }
        }
    }
    return nullptr;
}

}  // namespace

void osCatchStopSignals()
{
    if (gStopCaught.exchange(true))
        return;
    sem_init(&gStopSignal, 0, 0);
    for (int i = 0; i < 2; i++) {
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_sigaction = &onStopSignal;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(kStopSignals[i], &action, &gStopPrevious[i]);
    }
    // A signal pending from before (blocked by the parent, or sent while the process was still
    // loading) is delivered here, to the handler.
    sigset_t stops;
    sigemptyset(&stops);
    for (int signal : kStopSignals)
        sigaddset(&stops, signal);
    pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
}

void osInstallStopSignal(void (*beforeExit)(), int graceSeconds)
{
    gBeforeExit.store(beforeExit);
    gGraceSeconds.store(graceSeconds > 0 ? graceSeconds : 1);
    if (gStopInstalled)
        return;
    gStopInstalled = true;
    osCatchStopSignals();
    pthread_t thread;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    // The watchdog takes no signals of its own: they go to the threads that handle them.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pthread_create(&thread, &attributes, &watchdog, nullptr);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    pthread_attr_destroy(&attributes);
}

void osSetStopKeeper(bool (*keep)(double waitSeconds))
{
    gStopKeeper.store(keep);
}

bool osStopRequested()
{
    return gStopRequested.load(std::memory_order_relaxed);
}

void osSetStopNotice(void (*notice)(int signal))
{
    gStopNotice.store(notice);
    if (gStopRequested.load())
        tellTheStop();
}

const char* osStopSignalName(int signal)
{
    switch (signal) {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    case 0:
        return "a stop request";
    default:
        return "a stop signal";
    }
}

void osRequestStop()
{
    gStopCameAt.store(gWallClock.load()());
    gStopSignalNumber.store(0, std::memory_order_relaxed);
    gStopTold.store(false);
    gStopRequested.store(true, std::memory_order_relaxed);
    if (gStopCaught.load())
        sem_post(&gStopSignal);
}

void osStopDisarm()
{
    gStopRequested.store(false, std::memory_order_relaxed);
    gDisarms.fetch_add(1);
    if (gStopCaught.load())
        sem_post(&gStopSignal);
}

void osHoldStopExit()
{
    gExitHolds.fetch_add(1);
    // A hold inside one of this thread's own is part of the write under way.
    if (tExitHoldDepth++ > 0 || !gExiting.load())
        return;
    tExitHoldDepth--;
    // The watchdog is ending the process: this write would be cut short, so it never begins.
    gExitHolds.fetch_sub(1);
    for (;;)
        pause();
}

void osReleaseStopExit()
{
    tExitHoldDepth--;
    gExitHolds.fetch_sub(1);
}

void osSetStopClock(double (*wall)())
{
    gWallClock.store(wall ? wall : &wallSeconds);
}

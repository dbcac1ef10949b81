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
sem_t gStopSignal;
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
    gStopRequested.store(true, std::memory_order_relaxed);
    sem_post(&gStopSignal);
    callPrevious(signal == SIGTERM ? 0 : 1, signal, info, context);
    errno = savedErrno;
}

void* watchdog(void*)
{
    for (;;) {
        while (sem_wait(&gStopSignal) != 0 && errno == EINTR) {
        }
        if (!gStopRequested.load())
            continue;  // a disarm's wake-up, or a stop already withdrawn
        const unsigned disarms = gDisarms.load();
        timespec deadline;
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += gGraceSeconds.load();
        // A disarm posts the semaphore too: wake at once when the run ends in time.
        bool disarmed = false;
        while (!disarmed) {
            const int result = sem_timedwait(&gStopSignal, &deadline);
            if (gDisarms.load() != disarms)
                disarmed = true;
            else if (result != 0 && errno == ETIMEDOUT)
                break;
        }
        if (disarmed)
            continue;
        static const char kMessage[] = "The run did not end after the stop signal: ending the process\n";
        if (write(2, kMessage, sizeof kMessage - 1) < 0) {
        }
        // A flush stuck behind a lock the main thread holds must not keep the process: the alarm's
        // default action ends it.
        alarm(2);
        if (void (*beforeExit)() = gBeforeExit.load())
            beforeExit();
        _exit(kOsStopExitCode);
    }
    return nullptr;
}

}  // namespace

void osInstallStopSignal(void (*beforeExit)(), int graceSeconds)
{
    gBeforeExit.store(beforeExit);
    gGraceSeconds.store(graceSeconds > 0 ? graceSeconds : 1);
    if (gStopInstalled)
        return;
    gStopInstalled = true;
    sem_init(&gStopSignal, 0, 0);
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
    for (int i = 0; i < 2; i++) {
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_sigaction = &onStopSignal;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(kStopSignals[i], &action, &gStopPrevious[i]);
    }
}

bool osStopRequested()
{
    return gStopRequested.load(std::memory_order_relaxed);
}

void osRequestStop()
{
    gStopRequested.store(true, std::memory_order_relaxed);
    if (gStopInstalled)
        sem_post(&gStopSignal);
}

void osStopDisarm()
{
    gStopRequested.store(false, std::memory_order_relaxed);
    gDisarms.fetch_add(1);
    if (gStopInstalled)
        sem_post(&gStopSignal);
}

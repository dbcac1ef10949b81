/* Holds the stop signals from the loader's first steps. The program names this library as its
 * audit library (DT_AUDIT), which the system's loader loads and asks for its version before it
 * loads the program's own libraries: mapping and relocating them takes tens of milliseconds on
 * an idle machine and tenths of a second on a busy one, and a SIGTERM then would meet the
 * default action before any code of the program ran. Blocked, the signal waits until the
 * program's first instruction installs its handler and unblocks it (osCatchStopSignals).
 * The library then declines to audit anything (version 0): the loader unloads it again, and the
 * run goes on without any auditing. Only the signal mask it set stays. */
#define _GNU_SOURCE
#include <link.h>
#include <signal.h>

unsigned int la_version(unsigned int version)
{
    (void)version;
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    sigprocmask(SIG_BLOCK, &stops, 0);
    return 0;
}

/* Holds the stop signals from the loader's first steps. The program names this library as its
 * audit library (DT_AUDIT), which the system's loader loads and asks for its version before it
 * loads the program's own libraries: mapping and relocating them takes tens of milliseconds on
 * an idle machine and tenths of a second on a busy one, and a SIGTERM then would meet the
 * default action before any code of the program ran. Blocked, the signal waits until the
 * program's first instruction installs its handler and unblocks it (osCatchStopSignals).
 * The library then declines to audit anything (version 0): the loader unloads it again, and the
 * run goes on without any auditing. Only the signal mask it set stays.
 *
 * It needs no other library, the C library included: the loader would load and relocate a copy
 * of that for it first (an audit library lives in a namespace of its own), and a signal in that
 * time would still meet the default action. The mask is set by the system call itself, and the
 * library is built without the start files and the stack guard (CMakeLists.txt). */
#include <signal.h>
#include <sys/syscall.h>

/* rt_sigprocmask on x86-64: the kernel's signal set is one word, bit n-1 for signal n. */
static long blockSignals(unsigned long signals)
{
    register long setSize __asm__("r10") = (long)sizeof signals;
    long result;
    __asm__ volatile("syscall"
                     : "=a"(result)
                     : "0"((long)SYS_rt_sigprocmask), "D"((long)SIG_BLOCK), "S"(&signals), "d"(0L), "r"(setSize)
                     : "rcx", "r11", "memory");
    return result;
}

unsigned int la_version(unsigned int version)
{
    (void)version;
    blockSignals((1UL << (SIGTERM - 1)) | (1UL << (SIGINT - 1)));
    return 0;
}

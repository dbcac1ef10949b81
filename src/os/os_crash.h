// The operating-system half of crash handling: fatal-signal handlers on an alternate stack, the
// hand-over from the failing thread to the report-writing thread, the stack walk and the dump.
// No engine types. The handlers are process-wide; osCrashWaitForCrash belongs to the one
// report-writing thread, everything else may be called from any thread.
//
// A failing thread records its signal and registers, wakes the writer through an eventfd (the
// only async-signal-safe wake-up on offer) and then waits for the writer to end the process.
// Only the first failing thread is recorded; any later one waits with it, so one report is
// never overwritten by another.
#pragma once

#include <cstddef>
#include <cstdint>

// What the failing thread left behind. Valid once osCrashWaitForCrash has returned true.
struct OsCrashInfo {
    int signal;             // SIGSEGV, SIGBUS, SIGFPE, SIGILL or SIGABRT
    int code;               // si_code of the signal
    uint64_t faultAddress;  // si_addr: the address that could not be accessed, where it applies
    uint64_t pc;            // program counter of the failing instruction (or call)
    uint64_t sp;            // stack pointer at that point
    uint32_t threadId;      // kernel thread id of the failing thread
    char threadName[16];    // its name as the kernel knows it
};

// One frame of the failing thread's stack, innermost first.
struct OsStackFrame {
    uint64_t pc;            // program counter of the frame
    uint64_t moduleBase;    // load address of the module holding pc; 0 when unknown
    const char* modulePath; // that module's file; "" when unknown
    const char* symbol;     // demangled name of the function holding pc; null when unknown
};
typedef void (*OsStackFrameFunc)(const OsStackFrame& frame, void* user);

// Sets up the wake-up channel and the calling thread's alternate stack, and installs the
// handlers for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT. Idempotent; false when the
// channel could not be made (the handlers are then left alone).
bool osCrashInstall();
// Restores the default action for the five signals. The wake-up channel stays for the next run.
void osCrashUninstall();
bool osCrashIsInstalled();

// Gives the calling thread an alternate signal stack, so that a stack overflow still reaches
// the handler. Once per thread; the stack is released when the thread ends.
bool osCrashPrepareThread();

// Writer side. Marks the calling thread as the report writer (a fault on it ends the process
// at once, since nobody is left to report it) and blocks until a crash (true) or
// osCrashStopWaiting (false).
bool osCrashWaitForCrash();
// True while a writer of this process waits in osCrashWaitForCrash.
bool osCrashHasWriter();
// Wakes the writer without a crash so that it can end (process exit).
void osCrashStopWaiting();
// Null until a crash has been recorded.
const OsCrashInfo* osCrashGetInfo();

// Walks the failing thread's stack from the recorded registers; calls `fn` once per frame,
// innermost first, at most maxFrames times. Returns the number of frames. Writer thread only,
// while the failing thread waits.
int osCrashWalkStack(OsStackFrameFunc fn, void* user, int maxFrames);

// Writes our own dump of the failing thread: a header with the signal, the registers, the raw
// stack bytes from the stack pointer up (64 KB, or the whole stack mapping when `full`) and the
// text of /proc/self/maps. False when the file cannot be written.
bool osCrashWriteDump(const char* path, bool full);

// The file of the module that holds `address` (an empty text and false when none does).
bool osModulePathOf(uint64_t address, char* out, size_t outSize);
// The build id of the module that holds `address` (the linker's GNU build-id note), in hex; an
// empty text and false when there is no module or no note. What identifies the exact binary a
// report came from, without a copy of it.
bool osModuleBuildId(uint64_t address, char* out, size_t outSize);
// Copies a file byte for byte; false when either side fails (a partial target is removed).
bool osCopyFile(const char* from, const char* to);

// Hands the calling thread to the crash handler as a failed thread (SIGABRT raised on it), so
// that the report carries this thread's stack. Never returns.
[[noreturn]] void osCrashRaise();

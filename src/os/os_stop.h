// The run's stop request: SIGTERM and SIGINT set a flag that the run loop, the script VM's hook
// and long loads read, so that a frame stuck in a script or a load still ends the run; the
// signal's earlier handler (the window system's, which turns it into a quit event) still runs.
// A watchdog thread ends the process if the run has not ended after the signal, whatever the
// main thread is stuck in: the log is flushed first, and the user's files are written to a
// temporary file and renamed, so that cutting a write short cannot damage them; a write under
// way when the watchdog ends the process is let finish (osHoldStopExit), so that no temporary
// file is left behind.
//
// The grace is counted in the processor time the main thread spends after the signal, not on
// the wall clock: on a machine whose cores are all busy a frame takes many times longer on the
// wall, and a run that is ending its frame, writing the player's files and tearing down is
// making progress however slowly. A main thread that waits (a lock, a stuck driver) spends no
// processor time; the wall ceiling ends that one.
//
//   osInstallStopSignal(&flushTheLog, 5);            // once the window system is up
//   while (!osStopRequested()) { ...a frame... }
//   osStopDisarm();                                  // the run ended: the watchdog stands down
//
// Any thread may read the flag; installing and disarming belong to the main thread.
#pragma once

// Installs the handlers of SIGTERM and SIGINT (each calls the handler it replaces) and starts
// the watchdog, which calls `beforeExit` (may be null) and ends the process with kOsStopExitCode
// when the run has not called osStopDisarm before the calling (main) thread spent
// `graceSeconds` of processor time after the signal, or kOsStopWallCeilingFactor times as many
// seconds passed on the wall. Calling it again only changes the callback and the grace.
void osInstallStopSignal(void (*beforeExit)(), int graceSeconds);
// Whether a stop was asked for (a signal, or osRequestStop).
bool osStopRequested();
// Asks for a stop as the signal does, without the signal (tests; a quit from inside the game
// does not need it).
void osRequestStop();
// The run has ended (or a test is done with the request): the flag is cleared and a watchdog
// that is counting down stands down.
void osStopDisarm();

// A write of a user's file brackets its temporary file with these, from its creation to its
// rename or removal: the watchdog waits for the writes under way before it ends the process.
// A write that begins after the watchdog decided to end the process waits for the end there
// (the process ends before it makes its temporary file). Any thread; they nest.
void osHoldStopExit();
void osReleaseStopExit();

// The clocks the watchdog reads, in seconds from any fixed point: the main thread's processor
// time and the wall clock. Null members restore the real clocks. Tests drive them.
struct OsStopClocks {
    double (*processor)() = nullptr;
    double (*wall)() = nullptr;
};
void osSetStopClocks(const OsStopClocks& clocks);

// The exit status of a process the watchdog ended: as a shell reports one ended by SIGTERM.
constexpr int kOsStopExitCode = 143;
// The wall ceiling, as a multiple of the grace.
constexpr int kOsStopWallCeilingFactor = 12;

// The run's stop request: SIGTERM and SIGINT set a flag that the run loop, the script VM's hook
// and long loads read, so that a frame stuck in a script or a load still ends the run; the
// signal's earlier handler (the window system's, which turns it into a quit event) still runs.
// A watchdog thread ends the process if the run has not ended after the signal, whatever the
// main thread is stuck in: the log is flushed first, and the user's files are written to a
// temporary file and renamed, so that cutting a write short cannot damage them; a write under
// way when the watchdog ends the process is let finish (osHoldStopExit), so that no temporary
// file is left behind.
//
// The grace is counted on the wall clock: a system that shuts down sends SIGKILL a few seconds
// after SIGTERM whatever the machine's load, so the player's files must be on the disk within
// seconds of the signal. The run therefore stops long work at its next metered step (a decode,
// a level's load, the shader build) as soon as the flag is set, and writes the player's files
// before anything slow.
//
//   osInstallStopSignal(&flushTheLog, 5);            // first thing in main
//   while (!osStopRequested()) { ...a frame... }
//   osStopDisarm();                                  // the run ended: the watchdog stands down
//
// Any thread may read the flag; installing and disarming belong to the main thread.
#pragma once

// Installs the handlers of SIGTERM and SIGINT (each calls the handler it replaces) and starts
// the watchdog, which calls `beforeExit` (may be null) and ends the process with kOsStopExitCode
// when the run has not called osStopDisarm within `graceSeconds` on the wall clock after the
// signal. Calling it again only changes the callback and the grace. Installed before anything
// else of the run, so that a signal during start-up is seen; a window system that starts later
// keeps a handler it finds in place.
void osInstallStopSignal(void (*beforeExit)(), int graceSeconds);
// Called on the watchdog's thread as soon as it takes a stop signal, with the signal's number
// (0 for osRequestStop): the run logs it there, whatever its main thread is busy with. Null
// turns it off. A signal that came before this was set is told at once, on the calling thread.
void osSetStopNotice(void (*notice)(int signal));
// The name of a stop signal's number ("SIGTERM", "SIGINT"; "a stop request" for 0).
const char* osStopSignalName(int signal);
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

// The clock the watchdog reads, in seconds from any fixed point (null: the real wall clock).
// Tests drive it.
void osSetStopClock(double (*wall)());

// The exit status of a process the watchdog ended: as a shell reports one ended by SIGTERM.
constexpr int kOsStopExitCode = 143;

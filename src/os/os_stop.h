// The run's stop request: SIGTERM and SIGINT set a flag that the run loop, the script VM's hook
// and long loads read, so that a frame stuck in a script or a load still ends the run; the
// signal's earlier handler (the window system's, which turns it into a quit event) still runs.
// A watchdog thread ends the process if the run has not ended a few seconds after the signal,
// whatever the main thread is stuck in: the log is flushed first, and the user's files are
// written to a temporary file and renamed, so that cutting a write short cannot damage them.
//
//   osInstallStopSignal(&flushTheLog, 5);            // once the window system is up
//   while (!osStopRequested()) { ...a frame... }
//   osStopDisarm();                                  // the run ended: the watchdog stands down
//
// Any thread may read the flag; installing and disarming belong to the main thread.
#pragma once

// Installs the handlers of SIGTERM and SIGINT (each calls the handler it replaces) and starts
// the watchdog, which calls `beforeExit` (may be null) and ends the process with kOsStopExitCode
// when the run has not called osStopDisarm within `graceSeconds` of the signal. Calling it
// again only changes the callback and the grace.
void osInstallStopSignal(void (*beforeExit)(), int graceSeconds);
// Whether a stop was asked for (a signal, or osRequestStop).
bool osStopRequested();
// Asks for a stop as the signal does, without the signal (tests; a quit from inside the game
// does not need it).
void osRequestStop();
// The run has ended (or a test is done with the request): the flag is cleared and a watchdog
// that is counting down stands down.
void osStopDisarm();

// The exit status of a process the watchdog ended: as a shell reports one ended by SIGTERM.
constexpr int kOsStopExitCode = 143;

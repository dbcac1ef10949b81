// The run's stop request: SIGTERM and SIGINT set a flag that the run loop, the script VM's hook
// and long loads read, so that a frame stuck in a script or a load still ends the run; the
// signal's earlier handler (the window system's, which turns it into a quit event) still runs.
// A watchdog thread sees to it that the user's things reach the disk within the grace whatever
// the main thread is stuck in: halfway through the grace it calls the run's keeper, which writes
// what the main thread has not written yet from a copy the run keeps current; when the grace is
// spent and the run has still not ended, it ends the process: with 0 when the keeper kept
// everything (the stop did what it is for), with kOsStopExitCode when it could not. The log is
// flushed first, and the user's files are written to a temporary file and renamed, so that
// cutting a write short cannot damage them; a write under way when the watchdog ends the process
// is let finish (osHoldStopExit), so that no temporary file is left behind.
//
// The grace is counted on the wall clock from the signal itself (not from when a busy machine
// lets the watchdog's thread run): a system that shuts down sends SIGKILL a few seconds
// after SIGTERM whatever the machine's load, so the player's files must be on the disk within
// seconds of the signal. The run therefore stops long work at its next metered step (a decode,
// a level's load, the shader build) as soon as the flag is set, and writes the player's files
// before anything slow.
//
//   osCatchStopSignals();                            // before anything of the program runs
//   osInstallStopSignal(&flushTheLog, 5);            // first thing in main: the watchdog
//   osSetStopKeeper(&writeTheKeptCopies);
//   while (!osStopRequested()) { ...a frame... }
//   osStopDisarm();                                  // the run ended: the watchdog stands down
//
// Any thread may read the flag; installing and disarming belong to the main thread.
#pragma once

// Installs the handlers of SIGTERM and SIGINT (each calls the handler it replaces), without the
// watchdog, and unblocks both signals (a parent may have started the run with them blocked): a
// signal that came before is taken now, by the handler. The program calls it before any of its
// own initialisers runs, so that a stop in its first moments is not met by the default action
// (which would end the run without a word). Async-signal-safe calls only; a second call does
// nothing.
void osCatchStopSignals();
// Catches the stop signals (osCatchStopSignals) and starts the watchdog, which calls `beforeExit`
// (may be null) and ends the process when the run has not called osStopDisarm within
// `graceSeconds` on the wall clock after the signal: with 0 when the keeper (osSetStopKeeper)
// kept the user's things, with kOsStopExitCode otherwise. Calling it again only changes the callback and the grace. Installed before anything
// else of the run, so that a signal during start-up is seen; a window system that starts later
// keeps a handler it finds in place.
void osInstallStopSignal(void (*beforeExit)(), int graceSeconds);
// What writes the user's things for a stop from any thread (null: nothing). The watchdog calls
// it halfway through the grace when the run has not ended by then, and again when the grace is
// spent; `waitSeconds` bounds how long it may wait for a write the main thread has under way.
// It returns true when everything the user had is on the disk (or nothing had changed), which
// lets the watchdog end the process with 0.
void osSetStopKeeper(bool (*keep)(double waitSeconds));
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

// The exit status of a process the watchdog ended without its user's things kept: as a shell
// reports one ended by SIGTERM.
constexpr int kOsStopExitCode = 143;

// Crash handling: turns every fatal failure of the process (a fatal signal, an abort, a fatal
// error report) into a report folder under the platform's crash folder, then ends the process
// with exit code 1. The report is written by one crash thread that sleeps from start-up to
// process exit; the failing thread only records its registers and wakes it.
//
// The run installs the handler early and uninstalls it at its end; other parts add members to
// "error.yaml" through crash callbacks, which run on the crash thread:
//
//   static void addMyInfo(TJson::Element& root) { root["mine"] = TJson::Element(42); }
//   addCrashCallback(addMyInfo);
//
// Install, uninstall and the callback list belong to the main thread.
#pragma once

#include <cstdint>

namespace TJson {
struct Element;
}
class TString;

// Receives the root object of "error.yaml" on the crash thread and may add members to it.
using CrashCallback = void (*)(TJson::Element& root);

// Prunes old reports, stores fullDump, starts the crash thread when it is not running yet,
// installs the fatal-signal handlers and makes the crash handler the fatal-error handler. The
// log's flush is registered as the first crash callback.
void installCrashHandler(bool fullDump);
// Restores the default signal actions and fatal-error handler and empties the callback list.
void uninstallCrashHandler();
bool isCrashHandlerInstalled();

// Appends the callback and returns its index; a callback already in the list keeps its index
// and is not added again.
int addCrashCallback(CrashCallback callback);
int getCrashCallbackCount();

// Deletes the oldest entries of the crash root (by name, which starts with the date and time)
// until five remain.
void pruneCrashDumps();

// The crash root: the platform file manager's crash folder.
TString getCrashRoot();
// The crash root as it was when the handler was installed, kept in a fixed buffer that a
// damaged heap cannot reach (the crash thread's report goes there); getCrashRoot before any
// installation.
TString getInstalledCrashRoot();
// The report folder name for a local time text "YYYY-MM-DD hh:mm:ss" and a platform name:
// "2024-05-01-17-03-59_Steam_1".
TString makeCrashFolderName(const TString& localTime, const char* platformName);

// Stops the crash thread without a report (process exit does this by itself).
void stopCrashThread();

// Calls every crash callback in list order with the root object (the crash thread does this
// while it writes "error.yaml").
void runCrashCallbacks(TJson::Element& root);

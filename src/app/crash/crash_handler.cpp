// Installation, the crash thread, the callback list and the pruning of old reports.
#include "app/crash/crash_handler.h"

#include "app/crash/crash_report.h"
#include "os/os_crash.h"
#include "platform/platform.h"
#include "tlib/base/tarray.h"
#include "tlib/base/tfatal.h"
#include "tlib/base/tfilemanager.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tmem/tmem.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tstring.h"
#include "tlib/base/tthread.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

const int kKeptReports = 5;

bool gFullDump = false;
bool gInstalled = false;
// The crash root noted at installation (empty before it).
char gInstalledCrashRoot[4096] = {};
TFatalHandler gPreviousFatalHandler = nullptr;

TArray<CrashCallback>& callbacks()
{
    static TArray<CrashCallback> list;
    return list;
}

// Sleeps from start-up to process exit; when woken with a crash it writes the report and ends
// the process.
class ExceptionHandleThread : public TThread {
public:
    ExceptionHandleThread() : TThread(TString("ExceptionHandleThread")) {}

    void run() override
    {
        if (!osCrashWaitForCrash())
            return;
        // From here every engine allocation of the process comes from the emergency pool,
        // whatever state the heap is in; other threads that allocate wait for good.
        claimEmergencyMemory();
        writeCrashReport(gFullDump);
        TLog::crashFlush();
        _Exit(1);
    }
};

ExceptionHandleThread* gCrashThread = nullptr;
pid_t gCrashThreadPid = 0;

void stopCrashThreadAtExit()
{
    stopCrashThread();
}

void startCrashThread()
{
    // A child made by fork inherits the pointer but not the thread.
    if (gCrashThread && gCrashThreadPid == getpid())
        return;
    gCrashThread = new ExceptionHandleThread();
    gCrashThreadPid = getpid();
    gCrashThread->start();
    // A crash right after installation must find the thread waiting; it gets there at once.
    for (int i = 0; i < 2000 && gCrashThread->isStarted() && !osCrashHasWriter(); i++)
        sleepMs(1);
    static bool exitHandlerRegistered = false;
    if (!exitHandlerRegistered) {
        exitHandlerRegistered = true;
        atexit(stopCrashThreadAtExit);
    }
}

// The crash thread is started while the program's globals are built, before the entry function
// runs: from then on a crash finds its reporter waiting, however early it comes. Each run's
// installation only checks that it is there (a child made by fork has to start its own).
struct CrashThreadAtStart {
    CrashThreadAtStart() { startCrashThread(); }
};
CrashThreadAtStart gCrashThreadAtStart;

// Hands a thread that reported a fatal error to the crash thread, with its own stack.
[[noreturn]] void crashFatalHandler(const char* message)
{
    (void)message;  // already the last error, which the report carries
    osCrashRaise();
}

// The log's part of a report: everything logged so far reaches "log.txt" before it is archived.
void flushLogForCrash(TJson::Element& root)
{
    (void)root;
    TLog::crashFlush();
}

bool nameGreater(TString a, TString b)
{
    return a.compare(b) > 0;
}

} // namespace

void installCrashHandler(bool fullDump)
{
    pruneCrashDumps();
    const TString root = getCrashRoot();
    if (root.length() < int(sizeof(gInstalledCrashRoot)))
        memcpy(gInstalledCrashRoot, root.c_str(), size_t(root.length()) + 1);
    else
        gInstalledCrashRoot[0] = '\0';
    gFullDump = fullDump;
    startCrashThread();
    if (!osCrashInstall())
        TLog::printf(LOG_ERROR, "Crash handler could not be installed. Crashes will not be reported.");
    TFatalHandler previous = setFatalHandler(crashFatalHandler);
    if (!gInstalled)
        gPreviousFatalHandler = previous;
    addCrashCallback(flushLogForCrash);
    gInstalled = true;
}

void uninstallCrashHandler()
{
    osCrashUninstall();
    if (gInstalled)
        setFatalHandler(gPreviousFatalHandler);
    gPreviousFatalHandler = nullptr;
    gInstalled = false;
    callbacks().clear();
}

bool isCrashHandlerInstalled()
{
    return gInstalled;
}

int addCrashCallback(CrashCallback callback)
{
    TArray<CrashCallback>& list = callbacks();
    for (int32_t i = 0; i < list.count(); i++) {
        if (list[i] == callback)
            return i;
    }
    int32_t index = 0;
    list.push(callback, &index);
    return index;
}

int getCrashCallbackCount()
{
    return callbacks().count();
}

void runCrashCallbacks(TJson::Element& root)
{
    TArray<CrashCallback>& list = callbacks();
    for (int32_t i = 0; i < list.count(); i++)
        list[i](root);
}

TString getCrashRoot()
{
    FileManager* fm = Platform::get()->getFileManager();
    return fm ? fm->getCrashFolder(false) : TString();
}

TString getInstalledCrashRoot()
{
    return gInstalledCrashRoot[0] ? TString(gInstalledCrashRoot) : getCrashRoot();
}

TString makeCrashFolderName(const TString& localTime, const char* platformName)
{
    TString name = localTime.replaceAll(":", "-").replaceAll(" ", "-");
    name += "_";
    name += TString(platformName).replaceAll(" ", "_");
    name += "_1";
    return name;
}

void pruneCrashDumps()
{
    TString root = getCrashRoot();
    TArray<TString> names;
    if (root.isEmpty() || !listFolder(root, names, true))
        return;
    int32_t excess = names.count() - kKeptReports;
    if (excess <= 0)
        return;
    sortStrings(names.data(), 0, uint64_t(names.count() - 1), nameGreater);
    for (int32_t i = 0; i < excess; i++) {
        TString path = root + "/" + names[i];
        TLog::printf(LOG_INFO, "Removing old crashdump %s", path.c_str());
        deletePath(path, true);
    }
}

void stopCrashThread()
{
    if (!gCrashThread || gCrashThreadPid != getpid())
        return;
    osCrashStopWaiting();
    gCrashThread->join();
    delete gCrashThread;
    gCrashThread = nullptr;
}

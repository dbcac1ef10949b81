// The files of a crash report. Runs on the crash thread after it has claimed the emergency
// pool, while the failing thread waits.
#include "app/crash/crash_report.h"

#include "app/crash/crash_handler.h"
#include "os/os_crash.h"
#include "os/os_file.h"
#include "platform/platform.h"
#include "tlib/base/tfatal.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tjson.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tthread.h"
#include "tlib/base/tzip.h"

#include <csignal>
#include <cstdio>

namespace {

const int kMaxFrames = 256;
const int kMaxSymbolLength = 2000;

const char* signalName(int sig)
{
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
    }
}

void appendFrameLine(const OsStackFrame& frame, void* user)
{
    TString& text = *static_cast<TString*>(user);
    unsigned long long offset = (unsigned long long)(frame.pc - frame.moduleBase);
    char line[kMaxSymbolLength + 64];
    if (frame.symbol)
        snprintf(line, sizeof(line), "%.*s at 0x%016llx\n", kMaxSymbolLength, frame.symbol, offset);
    else
        snprintf(line, sizeof(line), "0x%016llx\n", offset);
    text += line;
}

// The report folder under the crash root. Two processes that fail in the same second would
// share a name; the later one gets a numbered folder of its own instead of overwriting.
TString makeReportFolder()
{
    TString root = getInstalledCrashRoot();
    if (root.isEmpty())
        return TString();
    TString base = root + "/" + makeCrashFolderName(formatLocalTime(getTime()), getPlatformName());
    TString folder = base;
    for (int n = 2; n < 100; n++) {
        if (createFolder(folder))
            return folder;
        if (!fileExists(folder))
            return TString();   // cannot be made at all
        folder = base + TString::format("-%d", n);
    }
    return TString();
}

} // namespace

void fillCrashMessage(TJson::Element& root)
{
    const char* lastError = getLastError();
    root["message"] = TJson::Element(lastError && lastError[0] ? lastError : "General crash");
    root["version"] = TJson::Element(TString::format("%s/%s", "1.5.4", "000000"));
}

TString makeErrorYamlText(bool withCallbacks)
{
    TJson::Element root;
    root.setType(TJson::TypeObject);
    fillCrashMessage(root);
    if (withCallbacks)
        runCrashCallbacks(root);
    TString text = root.toJson(true, 2, 1);
    text += "\n";
    return text;
}

bool CrashReport::writeCrashDump(bool full)
{
    dumpPath = folder + (full ? "/fulldump.dmp" : "/minidump.dmp");
    return osCrashWriteDump(dumpPath.c_str(), full);
}

bool CrashReport::writeCallstack()
{
    callstackPath = folder + "/callstack.txt";
    TString text;
    osCrashWalkStack(appendFrameLine, &text, kMaxFrames);
    TFileOutputStream out;
    if (!out.open(callstackPath, false))
        return false;
    // The text and its terminating NUL byte.
    out.writeRaw(text.c_str(), uint64_t(text.length()) + 1);
    return out.close();
}

bool CrashReport::writeModuleList()
{
    // The build ids name the exact binaries, which the developer keeps: a copy of a large
    // executable in every report would fill the player's disk a crash at a time.
    TString text;
    const auto addModule = [&text](uint64_t address) {
        char path[4096];
        char buildId[160];
        if (!osModulePathOf(address, path, sizeof(path)))
            return TString();
        if (!osModuleBuildId(address, buildId, sizeof(buildId)))
            snprintf(buildId, sizeof(buildId), "none");
        text += TString::format("%s build-id %s\n", path, buildId);
        return TString(path);
    };
    const TString program = addModule(uint64_t(reinterpret_cast<uintptr_t>(&writeCrashReport)));
    const OsCrashInfo* info = osCrashGetInfo();
    if (info) {
        char faulting[4096];
        if (osModulePathOf(info->pc, faulting, sizeof(faulting)) && !(program == faulting))
            addModule(info->pc);
    }
    TFileOutputStream out;
    if (text.isEmpty() || !out.open(folder + "/modules.txt", false))
        return false;
    out.writeRaw(text.c_str(), uint64_t(text.length()));
    if (!out.close())
        return false;
    extraFiles.push("modules.txt");
    return true;
}

bool CrashReport::writeErrorYaml(bool withCallbacks)
{
    TString text = makeErrorYamlText(withCallbacks);
    TFileOutputStream out;
    if (!out.open(folder + "/error.yaml", false))
        return false;
    out.writeRaw(text.c_str(), uint64_t(text.length()));
    return out.close();
}

bool CrashReport::writeArchive()
{
    // Made beside the archive and moved over it once whole: a report whose second archive
    // fails half-way keeps its first.
    const TString path = folder + "/crashData.zip";
    const TString building = folder + "/crashData.new.zip";
    if (isFile(building))
        deletePath(building, false);
    ZipFile zip;
    bool ok = zip.open(building) && zip.addFile("error.yaml", folder + "/error.yaml");
    if (ok) {
        zip.addFile("dump.dmp", dumpPath);
        zip.addFile("callstack.txt", callstackPath);
        zip.addFile("log.txt", getLocalAppDataFolder() + "/Skorvale/log.txt");
        for (const TString& name : extraFiles)
            zip.addFile(name, folder + "/" + name);
    }
    if (zip.isOpen() && !zip.close())
        ok = false;
    if (ok)
        ok = moveFile(building, path);
    if (!ok)
        TLog::printf(LOG_ERROR, "Failed to create zip file for crash info.");
    return ok;
}

TString writeCrashReport(bool fullDump)
{
    // The crash may have come from memory that was written over: the game's objects on the heap
    // (a script's state, the log's queue, the platform's folders) cannot be trusted. What comes
    // from the recorded registers, the failing stack, the fixed error text and the folder noted
    // at installation is written first, into a whole report with its archive; only then are the
    // heap's objects read - the log line, the callbacks' members - and the report written again
    // with them. A fault among those ends the process with the first report in place.
    CrashReport report;
    report.folder = makeReportFolder();
    if (!report.folder.isEmpty()) {
        report.writeCrashDump(fullDump);
        report.writeCallstack();
        report.writeModuleList();
        report.writeErrorYaml(false);
        report.writeArchive();
    }
    const OsCrashInfo* info = osCrashGetInfo();
    if (info) {
        TLog::printf(LOG_ERROR, "Crash: %s (code %d, address 0x%llx) on thread %u \"%s\"; report in %s",
                     signalName(info->signal), info->code, (unsigned long long)info->faultAddress,
                     info->threadId, info->threadName, report.folder.c_str());
    }
    if (report.folder.isEmpty())
        return report.folder;
    report.writeErrorYaml(true);
    report.writeArchive();
    return report.folder;
}

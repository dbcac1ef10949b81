// CrashReport: the files of one crash report, written by the crash thread into one folder: the
// dump, "callstack.txt", "error.yaml", "modules.txt" (the executable and the faulting module by
// path and build id), and the archive "crashData.zip" that the crash upload sends on a later run. Owned by the crash
// thread while it writes; the error.yaml writer is also used on its own by tests.
#pragma once

#include "tlib/base/tarray.h"
#include "tlib/base/tstring.h"

namespace TJson {
struct Element;
}

class CrashReport {
public:
    TString folder;
    TString dumpPath;
    TString callstackPath;
    // File names relative to the folder that the archive adds after its fixed entries.
    TArray<TString> extraFiles;

    // The dump of the failing thread: "fulldump.dmp" when full, else "minidump.dmp".
    bool writeCrashDump(bool full);
    // One line per frame of the failing thread, innermost first, then one NUL byte.
    bool writeCallstack();
    // "modules.txt": a line "<path> build-id <hex>" for the executable and, when the failing
    // instruction lies in another file, for that file; added to the archive's extras.
    bool writeModuleList();
    // "error.yaml": message, version and, withCallbacks, every crash callback's members.
    bool writeErrorYaml(bool withCallbacks = true);
    // "crashData.zip": error.yaml, the dump as "dump.dmp", callstack.txt, log.txt and the extras;
    // built beside and moved over an archive written before.
    bool writeArchive();
};

// The root object of "error.yaml" before the callbacks run: "message" (the last error, or
// "General crash" when there is none) and "version".
void fillCrashMessage(TJson::Element& root);
// The text of "error.yaml": root, its members filled by fillCrashMessage and (withCallbacks)
// every crash callback, printed indented, then a line feed.
TString makeErrorYamlText(bool withCallbacks = true);

// The crash thread's whole report for the recorded crash: folder, dump, call stack, module
// list, "error.yaml" and the archive - first from what the crash cannot have damaged, then again
// with the callbacks' members. Returns the folder (empty when it could not be made).
TString writeCrashReport(bool fullDump);

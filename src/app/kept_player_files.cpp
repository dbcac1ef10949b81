// The player's files kept in memory for a stop (see kept_player_files.h).
#include "app/kept_player_files.h"

#include "tlib/base/tfilemanager.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tstream.h"

void KeptPlayerFiles::update(File file, const TString& path, const TMemoryStream* document)
{
    std::lock_guard<std::mutex> lock(mLock);
    Kept& kept = mFiles[file];
    kept.pending = document != nullptr && !path.isEmpty();
    if (!kept.pending)
        return;
    kept.path.assign(path.c_str(), size_t(path.length()));
    kept.bytes.assign(reinterpret_cast<const char*>(document->getData()), size_t(document->getSize()));
}

bool KeptPlayerFiles::pending(File file)
{
    std::lock_guard<std::mutex> lock(mLock);
    return mFiles[file].pending;
}

bool KeptPlayerFiles::write(TString& report)
{
    // A save the frame queued holds an older state than the kept one: it must not land after it.
    if (FileManager* files = FileManager::get())
        files->drainWriteQueue();
    std::lock_guard<std::mutex> lock(mLock);
    bool allWritten = true;
    for (Kept& kept : mFiles) {
        if (!kept.pending)
            continue;
        const TString path(kept.path.c_str());
        TString error;
        // A temporary file of its own: a queued write of the same file may be under way.
        if (!writeFileAtomicReporting(path, kept.bytes.data(), kept.bytes.size(), path + ".kept.tmp", &error)) {
            report += TString::format("%s%s (%s)", report.isEmpty() ? "" : ", ", path.c_str(),
                                      error.isEmpty() ? "the write failed" : error.c_str());
            allWritten = false;
            continue;
        }
        kept.pending = false;
        report += TString::format("%s%s", report.isEmpty() ? "" : ", ", path.c_str());
    }
    return allWritten;
}

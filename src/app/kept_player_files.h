// The player's files as the run would write them at the end of the last frame: "options.xml" and
// "savegame.xml" printed into memory whenever they differ from what the disk (or the write queue)
// holds, with the play time not yet accounted counted in. A stop's watchdog writes them from its
// own thread when the main thread is held inside a frame and cannot write the live state itself.
//
//   kept.update(KeptPlayerFiles::Savegame, path, &document);  // main thread, frame end
//   kept.update(KeptPlayerFiles::Options, path, nullptr);     // the disk holds it
//   kept.write(report);                                       // any thread, once stopped
#pragma once

#include <mutex>
#include <string>

#include "tlib/base/tstring.h"

class TMemoryStream;

class KeptPlayerFiles {
public:
    enum File { Options, Savegame, FileCount };

    // Main thread. `document` is what the file should hold now, or null when the disk (or a write
    // already queued) holds it.
    void update(File file, const TString& path, const TMemoryStream* document);
    // Whether a file has something the disk does not.
    bool pending(File file);
    // Any thread: the queued writes land first (they are older), then each pending document is
    // written in one step. True when every pending file was written; `report` names the files
    // written, or the one that failed and why. Pending files stay pending on failure.
    bool write(TString& report);

private:
    struct Kept {
        std::string path;
        std::string bytes;
        bool pending = false;
    };
    std::mutex mLock;
    Kept mFiles[FileCount];
};

// The scratch folder of a fuzz program, in memory (/dev/shm, else /tmp), and a plain file write
// into it: the targets that hand bytes to readers of files (scripts) put them there, once for
// every input, so the file system is kept out of a run's cost.
//
// The folder's name is the same in every run ("skv-fuzz-<program>-0"): paths built on it are
// hashed and compared by the code under test, and a random name would steer a run's coverage,
// and so the inputs a fixed-seed run keeps, differently each time. A folder is held by a lock on
// its ".lock" file for the life of the process; a second copy of the same program running at the
// same time takes the next number, except in `scripts/fuzz check` (SKV_FUZZ_SCRATCH_WAIT set),
// where it waits for the first: the checks of two clones run at once on one machine then see the
// same name and keep the same inputs (the second copy of the level target covered an edge less
// from its committed inputs on). What an earlier run left in the folder is removed first.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstddef>
#include <cstdlib>
#include <fcntl.h>
#include <ftw.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tlib/base/tstring.h"

// Removes what lies below `path`, leaving the folder itself.
inline void emptyFolder(const std::string& path)
{
    static std::string root;
    root = path;
    nftw(
        path.c_str(),
        [](const char* at, const struct stat*, int, FTW*) { return root == at ? 0 : remove(at); },
        16, FTW_DEPTH | FTW_PHYS);
}

inline const TString& scratchFolder()
{
    static const TString folder = [] {
        extern const char* __progname;
        for (const char* root : {"/dev/shm", "/tmp"}) {
            for (int i = 0; i < 64; i++) {
                const std::string path = std::string(root) + "/skv-fuzz-" + __progname + "-" + std::to_string(i);
                if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
                    break; // not a place we can write: the next root
                // The lock stays held (its descriptor open) until the process ends.
                const int lock = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
                const bool wait = i == 0 && getenv("SKV_FUZZ_SCRATCH_WAIT") != nullptr;
                if (lock >= 0 && flock(lock, wait ? LOCK_EX : LOCK_EX | LOCK_NB) == 0) {
                    emptyFolder(path);
                    return TString(path.c_str());
                }
                if (lock >= 0)
                    close(lock);
            }
        }
        return TString();
    }();
    return folder;
}

// Taken as the program starts, before libFuzzer's first input: a wait for the folder (above) is
// then no input's time, and no input of a check is reported slow for it.
inline const bool scratchFolderTakenAtStart = !scratchFolder().isEmpty();

// With the system calls, not stdio: a stdio stream allocates a 4 KB buffer, which the address
// sanitizer fills on every allocation, for each file of each input.
inline bool writeFile(const TString& path, const void* bytes, size_t size)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const char* at = static_cast<const char*>(bytes);
    size_t left = size;
    while (left > 0) {
        const ssize_t wrote = write(fd, at, left);
        if (wrote <= 0)
            break;
        at += wrote;
        left -= size_t(wrote);
    }
    return close(fd) == 0 && left == 0;
}

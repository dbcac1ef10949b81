// The scratch folder of a fuzz program, made once per process in memory (/dev/shm, else /tmp),
// and a plain file write into it: the targets that hand bytes to readers of files (scripts) put
// them there, once for every input, so the file system is kept out of a run's cost.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "tlib/base/tstring.h"

inline const TString& scratchFolder()
{
    static const TString folder = [] {
        char memory[] = "/dev/shm/skv-fuzz-XXXXXX";
        if (const char* made = mkdtemp(memory))
            return TString(made);
        char pattern[] = "/tmp/skv-fuzz-XXXXXX";
        const char* made = mkdtemp(pattern);
        return made ? TString(made) : TString();
    }();
    return folder;
}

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

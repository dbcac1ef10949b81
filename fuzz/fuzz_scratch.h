// The scratch folder of a fuzz program, made once per process in memory (/dev/shm, else /tmp),
// and a plain file write into it: the targets that hand bytes to readers of files (scripts) put
// them there, once for every input, so the file system is kept out of a run's cost.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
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

inline bool writeFile(const TString& path, const void* bytes, size_t size)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool written = fwrite(bytes, 1, size, f) == size;
    return fclose(f) == 0 && written;
}

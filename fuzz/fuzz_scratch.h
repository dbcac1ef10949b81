// The scratch folder of a fuzz program, made once per process under /tmp, and a plain file
// write into it: the targets that hand bytes to readers of files (scripts) put them there.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "tlib/base/tstring.h"

inline const TString& scratchFolder()
{
    static const TString folder = [] {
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

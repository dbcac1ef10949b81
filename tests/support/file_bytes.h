#pragma once

// A whole file's bytes, for tests and benchmarks that read a font, a picture or a log they made
// or that the checkout ships; empty when the file cannot be opened.

#include <cstdio>
#include <string>

inline std::string readFileBytes(const std::string& path)
{
    std::string bytes;
    if (FILE* f = fopen(path.c_str(), "rb")) {
        char chunk[65536];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
            bytes.append(chunk, n);
        fclose(f);
    }
    return bytes;
}

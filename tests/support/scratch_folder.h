// A fresh, empty folder for one test, below the temporary root the test main sets up.
// Removed again (with everything in it) when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <ftw.h>
#include <unistd.h>

#include "file_bytes.h"

class ScratchFolder {
public:
    ScratchFolder()
    {
        const char* root = getenv("SKV_TEST_ROOT");
        std::string pattern = std::string(root && *root ? root : "/tmp") + "/scratch-XXXXXX";
        mPath = pattern;
        if (!mkdtemp(mPath.data()))
            ADD_FAILURE() << "cannot make " << pattern;
    }
    ~ScratchFolder()
    {
        nftw(mPath.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
             FTW_DEPTH | FTW_PHYS);
    }

    const std::string& path() const { return mPath; }
    // The path of a name inside the folder.
    std::string operator/(const std::string& name) const { return mPath + "/" + name; }

    // Writes a file with the given bytes (folders must exist).
    static void writeFile(const std::string& path, const std::string& bytes)
    {
        FILE* f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr) << path;
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
    static std::string readFile(const std::string& path) { return readFileBytes(path); }

private:
    std::string mPath;
};

// Where tests find files of the checkout and the shared test data, whatever folder they run in:
// the source folder is compiled in, and the test data (real files made outside this project)
// is $SKV_TESTDATA, else "shared/testdata" beside the checkout.
#pragma once

#include <cstdlib>
#include <string>
#include <sys/stat.h>

// The checkout's root folder (where shaders/ and data/ lie).
inline std::string sourceFolder()
{
    return SKV_SOURCE_DIR;
}

// A folder of the shared test data ("vox" for the sample models); empty when there is none.
// Without the shared folder the sample models fall back to the demo level's: five real models
// of the same collection, copied unchanged into the checkout.
inline std::string testDataFolder(const std::string& kind)
{
    std::string candidates[3];
    int n = 0;
    if (const char* env = getenv("SKV_TESTDATA"))
        candidates[n++] = std::string(env) + "/" + kind;
    candidates[n++] = sourceFolder() + "/../shared/testdata/" + kind;
    if (kind == "vox")
        candidates[n++] = sourceFolder() + "/data/level/demo";
    for (int i = 0; i < n; i++) {
        struct stat st;
        if (stat(candidates[i].c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return candidates[i];
    }
    return std::string();
}

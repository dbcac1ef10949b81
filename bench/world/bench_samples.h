// Where the world benchmarks find the real sample models: $SKV_TESTDATA/vox, else
// ../shared/testdata/vox from the working folder or from the checkout. Empty when absent.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "tlib/base/tpath.h"
#include "tlib/base/tstring.h"

inline std::string sampleFolder()
{
    std::vector<std::string> candidates;
    if (const char* env = getenv("SKV_TESTDATA"))
        candidates.push_back(std::string(env) + "/vox");
    candidates.push_back("../shared/testdata/vox");
    std::string here = __FILE__; // .../bench/world/bench_samples.h
    candidates.push_back(here.substr(0, here.rfind("/bench/")) + "/../shared/testdata/vox");
    for (auto& c : candidates)
        if (isFolder(TString(c.c_str())))
            return c;
    return "";
}

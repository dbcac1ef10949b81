// The main of every test program: points the per-user folders at a fresh temporary
// folder so that no test touches the real home folder, then runs GoogleTest. The folder is
// removed again at the end (set SKV_KEEP_TEST_ROOT to keep it for a look), since every ctest
// test is a program run of its own and /tmp would otherwise fill up with them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <string>
#include <unistd.h>

#include "tlib/base/trandom.h"

namespace {

int removeEntry(const char* path, const struct stat*, int, FTW*)
{
    remove(path);
    return 0;
}

// A death test that re-runs the program ends with _exit, so it could not remove a folder of its
// own: it works in the folder of the run that started it, which it inherits.
bool isDeathTestChild(int argc, char** argv)
{
    for (int i = 1; i < argc; i++) {
        if (std::string(argv[i]).rfind("--gtest_internal_run_death_test", 0) == 0)
            return getenv("SKV_TEST_ROOT") != nullptr;
    }
    return false;
}

}  // namespace

#if defined(__SANITIZE_THREAD__)
// The software OpenGL driver runs threads of its own that the race checker cannot see into;
// its internal locking is not the engine's to check.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:swrast_dri.so\n";
}
#endif

int main(int argc, char** argv)
{
    char pattern[] = "/tmp/skv-test-XXXXXX";
    std::string base;
    if (isDeathTestChild(argc, argv)) {
        // the inherited folders stay as they are
    } else if (const char* root = mkdtemp(pattern)) {
        base = root;
        setenv("XDG_DATA_HOME", (base + "/data").c_str(), 1);
        setenv("XDG_DOCUMENTS_DIR", (base + "/documents").c_str(), 1);
        setenv("SKV_TEST_ROOT", base.c_str(), 1);
    }
    // The game reads "data/" and "shaders/" from its working folder, as it does when started
    // from the checkout. Tests start there whatever folder they were launched from; a test that
    // needs another folder moves with WorkingFolder and comes back.
    if (chdir(SKV_SOURCE_DIR) != 0)
        fprintf(stderr, "test main: cannot enter the checkout %s\n", SKV_SOURCE_DIR);
    // The test thread's draws repeat from run to run; other threads are seeded apart.
    randomSeed(1);
    const pid_t owner = getpid();
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // Only the process that made the folder removes it, never a forked child that got here.
    if (!base.empty() && getpid() == owner && !getenv("SKV_KEEP_TEST_ROOT"))
        nftw(base.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    return result;
}

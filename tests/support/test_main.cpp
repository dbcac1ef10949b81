// The main of every test program: points the per-user folders at a fresh temporary
// folder so that no test touches the real home folder, then runs GoogleTest.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    char pattern[] = "/tmp/skv-test-XXXXXX";
    if (const char* root = mkdtemp(pattern)) {
        std::string base = root;
        setenv("XDG_DATA_HOME", (base + "/data").c_str(), 1);
        setenv("XDG_DOCUMENTS_DIR", (base + "/documents").c_str(), 1);
        setenv("SKV_TEST_ROOT", base.c_str(), 1);
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

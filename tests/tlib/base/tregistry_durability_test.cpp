// A process that is killed while it saves must never leave a registry file missing or damaged.
// The test starts this test program again as a writer child (DISABLED_WriterChild, run only on
// request), kills it with SIGKILL at random moments and checks both files after every kill.
#include "tlib/base/tregistry.h"

#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "../../support/scratch_folder.h"
#include "tlib/base/tfilemanager.h"
#include "tlib/base/tjobs.h"
#include "tlib/base/tpath.h"
#include "tlib/base/trandom.h"

extern char** environ;

namespace {

const char* kFolderVariable = "SKV_DURABILITY_FOLDER";
const char* kReadyVariable = "SKV_DURABILITY_READY_FD"; // the writer says here that it is saving
const int kItems = 300; // enough keys that a file takes a while to write

// Every save holds one counter and kItems copies of it: a file mixing two saves, or cut off,
// shows up as items that disagree with the counter or fails to parse.
void fillBranch(Registry& reg, const char* branch, int counter)
{
    TString base = TString(branch) + ".";
    reg.setInt(base + "counter", counter);
    for (int i = 0; i < kItems; i++)
        reg.setInt(base + "items.item" + i, counter);
}

// The counter of a complete file, or -1 (with the reason added to the test) when the file is
// missing or damaged.
int checkFile(const std::string& folder, const char* branch)
{
    std::string path = folder + "/" + branch + ".xml";
    Registry reg;
    if (!reg.loadXml(branch, TString(path.c_str()))) {
        ADD_FAILURE() << path << " is missing or unreadable";
        return -1;
    }
    TString base = TString(branch) + ".";
    if (!reg.hasKey(base + "counter")) {
        ADD_FAILURE() << path << " has no counter";
        return -1;
    }
    int counter = reg.getInt(base + "counter");
    TArray<TString> items;
    reg.listKeys(base + "items", items);
    if (items.count() != kItems) {
        ADD_FAILURE() << path << " holds " << items.count() << " items";
        return -1;
    }
    for (int i = 0; i < kItems; i++) {
        if (reg.getInt(base + "items.item" + i) != counter) {
            ADD_FAILURE() << path << " mixes saves: item " << i << " is not " << counter;
            return -1;
        }
    }
    return counter;
}

} // namespace

// The writer: loads both files (as the game does at start), then saves them again and again,
// mostly through the write queue and now and then immediately, until it is killed.
TEST(RegistryDurabilityTest, DISABLED_WriterChild)
{
    const char* folder = getenv(kFolderVariable);
    if (!folder)
        GTEST_SKIP() << "runs only as the child of SurvivesBeingKilledWhileSaving";
    if (const char* root = getenv("SKV_TEST_ROOT"))
        rmdir(root); // the test main's folder for this process; nothing goes in it

    TJobManager::create(2);
    FileManagerWinPc files;
    TString options = TString(folder) + "/options.xml";
    TString savegame = TString(folder) + "/savegame.xml";
    Registry reg;
    reg.loadXml("savegame", savegame);
    reg.loadXml("options", options);
    int counter = reg.getInt("savegame.counter");
    auto saveBoth = [&](bool immediateOptions) {
        counter++;
        fillBranch(reg, "savegame", counter);
        fillBranch(reg, "options", counter);
        reg.saveXmlAsync("savegame", savegame);
        if (immediateOptions)
            reg.saveXml("options", options);
        else
            reg.saveXmlAsync("options", options);
    };
    // One whole round reaches the disk before the parent may kill: every run makes progress.
    saveBoth(false);
    files.drainWriteQueue();
    if (const char* ready = getenv(kReadyVariable)) {
        int fd = atoi(ready);
        char byte = 1;
        if (write(fd, &byte, 1) != 1)
            _exit(3);
        close(fd);
    }
    for (;;) {
        saveBoth(counter % 5 == 4);
        if (counter % 8 == 0)
            files.drainWriteQueue(); // keeps the queue from growing without bound
    }
}

TEST(RegistryDurabilityTest, SurvivesBeingKilledWhileSaving)
{
    ScratchFolder dir;
    {
        Registry first;
        fillBranch(first, "savegame", 0);
        fillBranch(first, "options", 0);
        first.saveXml("savegame", TString((dir / "savegame.xml").c_str()));
        first.saveXml("options", TString((dir / "options.xml").c_str()));
    }

    // Everything the child needs is prepared before fork: between fork and exec only
    // async-signal-safe calls are allowed.
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    ASSERT_GT(n, 0);
    exe[n] = 0;
    std::string folderVar = std::string(kFolderVariable) + "=" + dir.path();
    std::string filter = "--gtest_filter=RegistryDurabilityTest.DISABLED_WriterChild";
    std::string disabled = "--gtest_also_run_disabled_tests";
    std::string quiet = "--gtest_brief=1";
    char* argv[] = {exe, filter.data(), disabled.data(), quiet.data(), nullptr};

    randomSeed(20240611);
    const int kKills = 25;
    int lastSavegame = 0, lastOptions = 0;
    for (int kill = 0; kill < kKills; kill++) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        std::string readyVar = std::string(kReadyVariable) + "=" + std::to_string(ready[1]);
        std::vector<char*> env;
        for (char** e = environ; *e; e++)
            env.push_back(*e);
        env.push_back(folderVar.data());
        env.push_back(readyVar.data());
        env.push_back(nullptr);

        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(ready[0]);
            execve(exe, argv, env.data());
            _exit(127);
        }
        close(ready[1]);
        // Once the writer has loaded the files and saved once, kill it at a random moment
        // within the next 30 ms: during or between writes, queued or immediate.
        pollfd wait = {ready[0], POLLIN, 0};
        char byte = 0;
        bool started = poll(&wait, 1, 30000) == 1 && read(ready[0], &byte, 1) == 1;
        close(ready[0]);
        if (started)
            usleep(useconds_t(randomInt(0, 30000)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(started) << "the writer did not start";
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the writer ended by itself, status " << status;

        int savegame = checkFile(dir.path(), "savegame");
        int options = checkFile(dir.path(), "options");
        ASSERT_GE(savegame, lastSavegame) << "kill " << kill;
        ASSERT_GE(options, lastOptions) << "kill " << kill;
        lastSavegame = savegame;
        lastOptions = options;
    }

    // Every run saved at least once, and no file ever had to be kept aside as unreadable.
    EXPECT_GE(lastSavegame, kKills);
    EXPECT_GE(lastOptions, kKills);
    TArray<TString> names;
    listFolder(TString(dir.path().c_str()), names, false);
    for (const TString& name : names)
        EXPECT_EQ(std::string(name.c_str()).find("unreadable"), std::string::npos) << name.c_str();
}

// Crash handling: the callback list, "error.yaml", the report folder names and pruning run in
// this process; real crashes run in a child (this program again, restricted to the disabled
// CrashChild test) whose report folder is then read back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "../support/scratch_folder.h"

#include "app/crash/crash_handler.h"
#include "app/crash/crash_report.h"
#include "os/os_crash.h"
#include "platform/platform.h"
#include "tlib/base/tarray.h"
#include "tlib/base/tfatal.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tjson.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tstring.h"
#include "tlib/base/tzip.h"

namespace {

std::string readFile(const TString& path)
{
    return ScratchFolder::readFile(path.c_str());
}

int gCallbackRuns = 0;
void countingCallback(TJson::Element& root)
{
    gCallbackRuns++;
    root["counted"] = TJson::Element(gCallbackRuns);
}
void modsCallback(TJson::Element& root)
{
    root["active_mods"] = TJson::Element("empty");
}

class CrashHandlerTest : public ::testing::Test {
protected:
    // Games made by tests that ran before leave their crash callbacks registered: start from none.
    void SetUp() override { uninstallCrashHandler(); }
    // The crash root comes from the platform's file manager: free the facade again, or its
    // file manager stays the process's and later tests' own write queues are never used.
    void TearDown() override
    {
        uninstallCrashHandler();
        Platform::release();
    }
};

} // namespace

TEST(CrashThreadTest, WaitsFromBeforeTheEntry)
{
    // Nothing here installed the handler: the crash thread was started while the program's
    // globals were built, before main, and already waits for a crash to report.
    EXPECT_FALSE(isCrashHandlerInstalled());
    EXPECT_TRUE(osCrashHasWriter());
}

TEST_F(CrashHandlerTest, CallbackAddedTwiceKeepsItsIndexAndRunsOncePerReport)
{
    installCrashHandler(false);   // registers the log's flush first
    int first = addCrashCallback(countingCallback);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(addCrashCallback(modsCallback), 2);
    EXPECT_EQ(addCrashCallback(countingCallback), first);
    EXPECT_EQ(getCrashCallbackCount(), 3);

    gCallbackRuns = 0;
    reportError(__FILE__, __func__, __LINE__, false, "Cannot allocate memory");
    TString text = makeErrorYamlText();
    EXPECT_EQ(gCallbackRuns, 1);
    EXPECT_TRUE(text.contains("\"message\": \"Cannot allocate memory\"")) << text.c_str();
    EXPECT_TRUE(text.contains("\"version\": \"1.5.4/000000\"")) << text.c_str();
    EXPECT_TRUE(text.contains("\"active_mods\": \"empty\"")) << text.c_str();
    EXPECT_TRUE(text.startsWith("{\n  \"")) << text.c_str();
    EXPECT_TRUE(text.endsWith("\n}\n")) << text.c_str();

    uninstallCrashHandler();
    EXPECT_EQ(getCrashCallbackCount(), 0);
}

TEST_F(CrashHandlerTest, EmptyLastErrorReportsGeneralCrash)
{
    reportError(__FILE__, __func__, __LINE__, false, "%s", "");
    EXPECT_TRUE(makeErrorYamlText().contains("\"message\": \"General crash\""));
}

TEST_F(CrashHandlerTest, ReportFolderNameSortsByTime)
{
    EXPECT_STREQ(makeCrashFolderName("2024-05-01 17:03:59", "Steam").c_str(), "2024-05-01-17-03-59_Steam_1");
    EXPECT_STREQ(makeCrashFolderName("2024-05-01 17:03:59", "Steam Deck").c_str(), "2024-05-01-17-03-59_Steam_Deck_1");
}

TEST_F(CrashHandlerTest, PruningKeepsTheFiveNewestEntries)
{
    struct Case {
        int entries;
        int deleted;
    } cases[] = {{7, 2}, {5, 0}, {0, 0}};
    for (const Case& c : cases) {
        TString root = getCrashRoot();
        deletePath(root, true);
        // Made out of order, and a plain file among them: every entry counts.
        for (int i = c.entries - 1; i >= 0; i--) {
            TString path = root + TString::format("/2024-05-0%d-17-03-59_Steam_1", i + 1);
            if (i == 3) {
                createFolder(root);
                TFileOutputStream(path, false).close();
            } else {
                createFolder(path);
            }
        }
        installCrashHandler(false);
        TArray<TString> names;
        listFolder(root, names, true);
        EXPECT_EQ(names.count(), c.entries - c.deleted) << c.entries;
        for (int i = 0; i < c.entries; i++) {
            bool kept = fileExists(root + TString::format("/2024-05-0%d-17-03-59_Steam_1", i + 1));
            EXPECT_EQ(kept, i >= c.deleted) << c.entries << " entries, entry " << i;
        }
        uninstallCrashHandler();
    }
}

// ---- Crashes in a child process -------------------------------------------------------------

// Kept out of line and out of the anonymous namespace so that the report can name them. The
// sanitizer builds would report the null store themselves instead of letting it fault.
volatile int* gNullTarget = nullptr;

__attribute__((noinline, no_sanitize("undefined", "address", "thread"))) void crashTestNullWrite()
{
    *gNullTarget = 1;
    __asm__ volatile("" ::: "memory");
}

__attribute__((noinline)) void crashTestAbort()
{
    abort();
}

__attribute__((noinline)) void crashTestFatalReport()
{
    reportFatal(__FILE__, __func__, __LINE__, true, "Device lost: %d", 7);
}

// Runs off the end of the main thread's stack: the handler must still run, on its own stack.
volatile bool gKeepRecursing = true;
__attribute__((noinline)) int crashTestOverflow(int depth)
{
    volatile char pad[1024];
    pad[0] = char(depth);
    return (gKeepRecursing ? crashTestOverflow(depth + 1) : 0) + pad[0];
}

__attribute__((noinline)) void crashTestWorker()
{
    std::thread worker([] { crashTestNullWrite(); });
    worker.join();
}

// Two threads fail at the same moment; only one report may come out, whole.
__attribute__((noinline)) void crashTestTwoThreads()
{
    std::atomic<int> ready{0};
    auto body = [&] {
        ready++;
        while (ready.load() < 2) {
        }
        crashTestNullWrite();
    };
    std::thread a(body), b(body);
    a.join();
    b.join();
}

// A callback that reads what the crash wrote over: it faults on the crash thread itself.
__attribute__((noinline, no_sanitize("undefined", "address", "thread"))) void faultingCallback(TJson::Element&)
{
    crashTestNullWrite();
}

TEST(DISABLED_CrashChild, Run)
{
    const char* scenario = getenv("SKV_CRASH_SCENARIO");
    const char* dataHome = getenv("SKV_CRASH_DATA_HOME");
    ASSERT_TRUE(scenario && dataHome);
    // The test main's folder for this process stays empty, and a crash skips its clean-up.
    if (const char* root = getenv("SKV_TEST_ROOT"))
        rmdir(root);
    setenv("XDG_DATA_HOME", dataHome, 1);
    std::string name = scenario;
    installCrashHandler(name == "fulldump");
    addCrashCallback(modsCallback);
    if (name == "damaged") {
        addCrashCallback(faultingCallback);
        crashTestNullWrite();
    }
    if (name == "null" || name == "fulldump")
        crashTestNullWrite();
    else if (name == "abort")
        crashTestAbort();
    else if (name == "fatal")
        crashTestFatalReport();
    else if (name == "overflow")
        crashTestOverflow(0);
    else if (name == "worker")
        crashTestWorker();
    else if (name == "two")
        crashTestTwoThreads();
    // "exit": a normal end; the exit handler stops the crash thread without a report.
    uninstallCrashHandler();
    exit(0);
}

namespace {

struct ChildResult {
    bool exited = false;
    int exitCode = -1;
    TString root;          // the child's crash root
    TArray<TString> reports;
};

ChildResult runCrashChild(const char* scenario)
{
    ChildResult result;
    static int counter = 0;
    const char* testRoot = getenv("SKV_TEST_ROOT");
    std::string dataHome = std::string(testRoot ? testRoot : "/tmp") + "/crash-child-" + scenario + "-" +
                           std::to_string(getpid()) + "-" + std::to_string(counter++);
    result.root = TString(dataHome.c_str()) + "/Skorvale/crash";

    pid_t pid = fork();
    if (pid == 0) {
        int devNull = open("/dev/null", O_WRONLY);
        if (devNull >= 0)
            dup2(devNull, 1);
        setenv("SKV_CRASH_SCENARIO", scenario, 1);
        setenv("SKV_CRASH_DATA_HOME", dataHome.c_str(), 1);
        char filter[] = "--gtest_filter=DISABLED_CrashChild.Run";
        char disabled[] = "--gtest_also_run_disabled_tests";
        char self[] = "/proc/self/exe";
        char* argv[] = {self, filter, disabled, nullptr};
        execv("/proc/self/exe", argv);
        _exit(127);
    }
    if (pid < 0)
        return result;
    // Bounded: a child that hangs is killed and the test fails.
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    result.exited = WIFEXITED(status);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    listFolder(result.root, result.reports, true);
    return result;
}

// The lines of callstack.txt, which must end in one NUL byte.
std::vector<std::string> readCallstack(const TString& folder)
{
    std::string text = readFile(folder + "/callstack.txt");
    std::vector<std::string> lines;
    EXPECT_FALSE(text.empty());
    if (text.empty())
        return lines;
    EXPECT_EQ(text.back(), '\0');
    EXPECT_EQ(text.find('\0'), text.size() - 1);
    text.pop_back();
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

int findFrame(const std::vector<std::string>& lines, const char* function)
{
    for (size_t i = 0; i < lines.size(); i++) {
        if (lines[i].rfind(function, 0) == 0 && lines[i].find(" at 0x") != std::string::npos)
            return int(i);
    }
    return -1;
}

} // namespace

TEST(CrashReportTest, FailingThreadsLeaveACompleteReport)
{
    struct Case {
        const char* scenario;
        const char* innermost;   // the function that failed
        bool failedFirst;        // it is the first frame (no library frames inside it)
        bool reachesMain;        // the walk ends in main (the main thread, not too deep)
        const char* message;
        const char* dump;
    } cases[] = {
        {"null", "crashTestNullWrite", true, true, "General crash", "minidump.dmp"},
        {"worker", "crashTestNullWrite", true, false, "General crash", "minidump.dmp"},
        {"abort", "crashTestAbort", false, true, "General crash", "minidump.dmp"},
        {"fatal", "crashTestFatalReport", false, true, "Device lost: 7", "minidump.dmp"},
        {"fulldump", "crashTestNullWrite", true, true, "General crash", "fulldump.dmp"},
        {"overflow", "crashTestOverflow", true, false, "General crash", "minidump.dmp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        ChildResult child = runCrashChild(c.scenario);
        ASSERT_TRUE(child.exited);
        EXPECT_EQ(child.exitCode, 1);
        ASSERT_EQ(child.reports.count(), 1);
        EXPECT_TRUE(child.reports[0].endsWith("_Steam_1")) << child.reports[0].c_str();
        TString folder = child.root + "/" + child.reports[0];

        std::vector<std::string> lines = readCallstack(folder);
        int frame = findFrame(lines, c.innermost);
        EXPECT_GE(frame, 0) << readFile(folder + "/callstack.txt");
        if (c.failedFirst) {
            EXPECT_EQ(frame, 0) << readFile(folder + "/callstack.txt");
        }
        // The walk is of the failing thread: a worker's stack does not reach main.
        EXPECT_EQ(findFrame(lines, "main") > frame, c.reachesMain) << readFile(folder + "/callstack.txt");

        std::string yaml = readFile(folder + "/error.yaml");
        EXPECT_NE(yaml.find(std::string("\"message\": \"") + c.message + "\""), std::string::npos) << yaml;
        EXPECT_NE(yaml.find("\"active_mods\": \"empty\""), std::string::npos) << yaml;

        std::string dump = readFile(folder + "/" + c.dump);
        EXPECT_EQ(dump.compare(0, 7, "SKVDUMP"), 0);

        // The program is named by its build id; no copy of it fills the folder.
        const std::string modules = readFile(folder + "/modules.txt");
        EXPECT_NE(modules.find(std::string(getExecutablePath().c_str()) + " build-id "), std::string::npos) << modules;
        EXPECT_EQ(modules.find("build-id none"), std::string::npos) << modules;
        EXPECT_FALSE(fileExists(folder + "/" + getPathFileName(getExecutablePath())));

        ZipFile zip;
        ASSERT_TRUE(zip.open(folder + "/crashData.zip"));
        ASSERT_GE(zip.getEntryCount(), 3);
        EXPECT_STREQ(zip.getEntryName(0).c_str(), "error.yaml");
        EXPECT_STREQ(zip.getEntryName(1).c_str(), "dump.dmp");
        EXPECT_STREQ(zip.getEntryName(2).c_str(), "callstack.txt");
        EXPECT_NE(zip.locate("modules.txt"), ZipFile::InvalidIndex);
        zip.close();
    }
}

// The crash came from memory written over, and reading the game's objects faults again on the
// crash thread: what does not come from them is already written, archive included.
TEST(CrashReportTest, ACallbackThatFaultsLeavesTheReportOfWhatCouldBeTrusted)
{
    ChildResult child = runCrashChild("damaged");
    ASSERT_EQ(child.reports.count(), 1);
    TString folder = child.root + "/" + child.reports[0];
    EXPECT_EQ(findFrame(readCallstack(folder), "crashTestNullWrite"), 0);
    const std::string yaml = readFile(folder + "/error.yaml");
    EXPECT_NE(yaml.find("\"message\": \"General crash\""), std::string::npos) << yaml;
    ZipFile zip;
    ASSERT_TRUE(zip.open(folder + "/crashData.zip"));
    EXPECT_STREQ(zip.getEntryName(0).c_str(), "error.yaml");
    EXPECT_NE(zip.locate("callstack.txt"), ZipFile::InvalidIndex);
    EXPECT_NE(zip.locate("dump.dmp"), ZipFile::InvalidIndex);
    zip.close();
}

TEST(CrashReportTest, TwoThreadsFailingTogetherWriteOneWholeReport)
{
    ChildResult child = runCrashChild("two");
    ASSERT_TRUE(child.exited);
    EXPECT_EQ(child.exitCode, 1);
    ASSERT_EQ(child.reports.count(), 1);
    TString folder = child.root + "/" + child.reports[0];
    std::vector<std::string> lines = readCallstack(folder);
    EXPECT_EQ(findFrame(lines, "crashTestNullWrite"), 0);
    EXPECT_EQ(findFrame(lines, "main"), -1);
    EXPECT_TRUE(fileExists(folder + "/crashData.zip"));
}

TEST(CrashReportTest, NormalExitStopsTheCrashThreadWithoutAReport)
{
    ChildResult child = runCrashChild("exit");
    ASSERT_TRUE(child.exited);
    EXPECT_EQ(child.exitCode, 0);
    EXPECT_EQ(child.reports.count(), 0);
}

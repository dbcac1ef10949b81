#include "tlib/base/tfilemanager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>
#include <vector>

#include "../../support/log_capture.h"
#include "../../support/scratch_folder.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tstream.h"

namespace {

// A file manager whose hooks check that writes never overlap and count them.
class CheckingFileManager : public FileManager {
public:
    ~CheckingFileManager() override { drainWriteQueue(); }
    TString getAppDataFolder(bool) override { return "/nowhere"; }
    TString getSaveFolder(bool) override { return "/nowhere"; }
    void getSettingsDiskSpace(bool, uint64_t&, uint64_t&) override {}
    TString getDocumentsFolder(bool) override { return "/nowhere"; }
    void getDocumentsDiskSpace(bool, uint64_t&, uint64_t&) override {}

    bool beginWrite(bool) override
    {
        if (inside.fetch_add(1) != 0)
            overlaps++;
        begins++;
        return true;
    }
    bool endWrite(bool) override
    {
        inside.fetch_sub(1);
        ends++;
        return true;
    }

    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> begins{0};
    std::atomic<int> ends{0};
};

class ScopedJobManager {
public:
    explicit ScopedJobManager(int workers) { EXPECT_TRUE(TJobManager::create(workers)); }
    ~ScopedJobManager() { TJobManager::destroy(); }
};

// A gate a queued callable waits at, so that a test can queue more behind it.
struct Gate {
    TEvent open;
};

} // namespace

// ---- The write queue ---------------------------------------------------------------------

TEST(AsyncWriteQueueTest, RunsQueuedWritesOneAtATimeInOrder)
{
    ScopedJobManager jobs(2);
    CheckingFileManager files;
    Gate gate;
    std::mutex orderLock;
    std::vector<char> order;
    auto record = [&](char c) {
        std::lock_guard<std::mutex> lock(orderLock);
        order.push_back(c);
    };

    files.enqueueWrite(FileManager::makeWriteJob([&] {
        gate.open.wait();
        record('A');
    }));
    files.enqueueWrite(FileManager::makeWriteJob([&] { record('B'); }));
    files.enqueueWrite(FileManager::makeWriteJob([&] { record('C'); }));
    EXPECT_FALSE(files.isWriteQueueEmpty());
    gate.open.set();
    files.drainWriteQueue();

    EXPECT_TRUE(files.isWriteQueueEmpty());
    EXPECT_EQ(std::string(order.begin(), order.end()), "ABC");
    EXPECT_EQ(files.begins.load(), 3);
    EXPECT_EQ(files.ends.load(), 3);
    EXPECT_EQ(files.overlaps.load(), 0);

    // After the job has ended, a new write starts a new one.
    files.enqueueWrite(FileManager::makeWriteJob([&] { record('D'); }));
    files.drainWriteQueue();
    EXPECT_EQ(std::string(order.begin(), order.end()), "ABCD");
}

TEST(AsyncWriteQueueTest, WritesFromManyThreadsKeepEachThreadsOrder)
{
    ScopedJobManager jobs(3);
    CheckingFileManager files;
    const int kThreads = 4, kWrites = 50;
    std::vector<int> seen(kThreads, 0);   // touched by the write job only
    std::atomic<int> outOfOrder{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; t++) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < kWrites; i++)
                files.enqueueWrite(FileManager::makeWriteJob([&, t, i] {
                    if (seen[t] != i)
                        outOfOrder++;
                    seen[t] = i + 1;
                }));
        });
    }
    for (std::thread& w : writers)
        w.join();
    files.drainWriteQueue();

    for (int t = 0; t < kThreads; t++)
        EXPECT_EQ(seen[t], kWrites) << "thread " << t;
    EXPECT_EQ(outOfOrder.load(), 0);
    EXPECT_EQ(files.overlaps.load(), 0);
    EXPECT_TRUE(files.isWriteQueueEmpty());
}

TEST(AsyncWriteQueueTest, DestroyingTheFileManagerRunsQueuedWritesFirst)
{
    ScopedJobManager jobs(1);
    std::atomic<int> ran{0};
    {
        FileManagerWinPc files;
        // The first write is still busy when the file manager goes away.
        files.enqueueWrite(FileManager::makeWriteJob([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            ran++;
        }));
        files.enqueueWrite(FileManager::makeWriteJob([&] { ran++; }));
    }
    EXPECT_EQ(ran.load(), 2);
}

TEST(AsyncWriteQueueTest, WithoutJobManagerWritesHappenAtOnce)
{
    CheckingFileManager files;
    int ran = 0;
    files.enqueueWrite(FileManager::makeWriteJob([&] { ran++; }));
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(files.isWriteQueueEmpty());
    EXPECT_EQ(files.begins.load(), 1);
}

TEST(AsyncWriteQueueTest, TheOldestOneAliveServesTheProcess)
{
    ASSERT_EQ(FileManager::get(), nullptr);
    {
        FileManagerWinPc first;
        CheckingFileManager second;
        EXPECT_EQ(FileManager::get(), &first);
    }
    EXPECT_EQ(FileManager::get(), nullptr);
    // The one serving goes while others live (a test's own beside the platform's): the oldest of
    // them takes over, never none.
    auto* first = new FileManagerWinPc();
    {
        CheckingFileManager second;
        auto* third = new CheckingFileManager();
        delete first;
        EXPECT_EQ(FileManager::get(), &second);
        delete third;
        EXPECT_EQ(FileManager::get(), &second);
    }
    EXPECT_EQ(FileManager::get(), nullptr);
}

// ---- Folders and disk space --------------------------------------------------------------

TEST(FileManagerTest, FoldersFollowTheUserFolders)
{
    std::string root = getenv("SKV_TEST_ROOT");
    FileManagerWinPc files;
    EXPECT_STREQ(files.getSaveFolder(false).c_str(), (root + "/data").c_str());
    EXPECT_STREQ(files.getSettingsFolder(false).c_str(), (root + "/data").c_str());
    EXPECT_STREQ(files.getAppDataFolder(false).c_str(), (root + "/data").c_str());
    EXPECT_STREQ(files.getDocumentsFolder(false).c_str(), (root + "/documents").c_str());
    EXPECT_STREQ(files.getCrashFolder(false).c_str(), (root + "/data/Skorvale/crash").c_str());
}

TEST(FileManagerTest, DiskSpaceIsReportedOrLeftAlone)
{
    std::string root = getenv("SKV_TEST_ROOT");
    std::string data = root + "/data", documents = root + "/documents";
    mkdir(data.c_str(), 0700);
    mkdir(documents.c_str(), 0700);
    FileManagerWinPc files;

    uint64_t total = 0, free = 0;
    files.getSettingsDiskSpace(false, total, free);
    EXPECT_GT(total, 0u);
    EXPECT_LE(free, total);
    total = free = 0;
    files.getDocumentsDiskSpace(false, total, free);
    EXPECT_GT(total, 0u);

    // A folder that cannot be examined leaves the caller's values in place.
    std::string saved = getenv("XDG_DATA_HOME");
    setenv("XDG_DATA_HOME", (root + "/no/such/folder").c_str(), 1);
    total = 111;
    free = 222;
    files.getSettingsDiskSpace(false, total, free);
    setenv("XDG_DATA_HOME", saved.c_str(), 1);
    EXPECT_EQ(total, 111u);
    EXPECT_EQ(free, 222u);
}

// ---- Whole-file replacement --------------------------------------------------------------

namespace {

// Temporary files open onto /dev/full: the bytes fail when they are flushed.
FILE* openTempOnFullDisk(const char* path, const char* mode)
{
    std::string p = path;
    if (p.size() > 4 && p.compare(p.size() - 4, 4, ".tmp") == 0)
        return fopen("/dev/full", mode);
    return fopen(path, mode);
}

} // namespace

TEST(FileManagerTest, AFailedTemporaryWriteLeavesTheOldFile)
{
    ScratchFolder dir;
    std::string path = dir / "options.xml";
    TString target(path.c_str());

    EXPECT_TRUE(writeFileAtomic(target, "first", 5));
    EXPECT_EQ(ScratchFolder::readFile(path), "first");
    EXPECT_FALSE(fileExists(target + ".tmp"));

    struct Case {
        const char* what;
        bool tempIsFolder;     // the temporary file cannot be created
        bool fullDisk;         // its bytes do not arrive
    };
    for (Case c : {Case{"temp cannot be created", true, false}, Case{"disk is full", false, true}}) {
        LogCapture errors(LOG_ERROR);
        if (c.tempIsFolder)
            mkdir((path + ".tmp").c_str(), 0700);
        TFileOpenFunc old = c.fullDisk ? setFileOpenFunc(openTempOnFullDisk) : nullptr;
        bool written = writeFileAtomic(target, "second, longer than the first", 29);
        if (c.fullDisk)
            setFileOpenFunc(old);
        if (c.tempIsFolder)
            rmdir((path + ".tmp").c_str());

        EXPECT_FALSE(written) << c.what;
        EXPECT_EQ(ScratchFolder::readFile(path), "first") << c.what;
        EXPECT_FALSE(fileExists(target + ".tmp")) << c.what;
        // The stream may report its own failure too; ours names the file that was kept.
        int kept = 0;
        for (const std::string& line : errors.lines())
            kept += line.find("options.xml is left as it was") != std::string::npos;
        EXPECT_EQ(kept, 1) << c.what;
    }

    // A custom temporary name (the quicksave's) works the same way.
    TMemoryStream bytes;
    bytes.writeBytes("third", 5);
    EXPECT_TRUE(writeFileAtomic(target, bytes, TString((dir / "quicksave.tmp").c_str())));
    EXPECT_EQ(ScratchFolder::readFile(path), "third");
    EXPECT_FALSE(fileExists(TString((dir / "quicksave.tmp").c_str())));
}

TEST(FileManagerTest, ALinkAtTheTemporaryNameIsNotFollowed)
{
    // Someone left "<file>.tmp" as a symbolic link (to a file of theirs, or to one that does not
    // exist yet): the save must land in the user's file, never where the link points.
    ScratchFolder dir;
    std::string path = dir / "savegame.xml";
    std::string outside = dir / "outside.txt";
    for (bool targetExists : {true, false}) {
        remove(outside.c_str());
        if (targetExists)
            ScratchFolder::writeFile(outside, "not yours");
        ASSERT_EQ(symlink(outside.c_str(), (path + ".tmp").c_str()), 0);
        EXPECT_TRUE(writeFileAtomic(TString(path.c_str()), "progress", 8)) << targetExists;
        EXPECT_EQ(ScratchFolder::readFile(path), "progress");
        EXPECT_EQ(ScratchFolder::readFile(outside), targetExists ? "not yours" : "") << targetExists;
        EXPECT_FALSE(fileExists(TString((path + ".tmp").c_str())));
        struct stat st;
        EXPECT_NE(lstat((path + ".tmp").c_str(), &st), 0) << "the link is gone too";
    }
}

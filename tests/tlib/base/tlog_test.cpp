// The log: line format, listener filters, tag scopes, flush and replay order, the ring's
// overflow and writers on many threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "../../support/scratch_folder.h"
#include "tlib/base/tfatal.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tthread.h"

namespace {

struct Seen {
    int32_t level;
    uint32_t tags;
    int32_t frame;
    uint64_t threadId;
    std::string text;
};

// Keeps a copy of every entry it accepts.
class RecordingListener : public TLogListener {
public:
    std::vector<Seen> seen;
    void write(const TLogEntry& e) override { seen.push_back({e.level, e.tags, e.frame, e.threadId, e.text}); }
    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (const Seen& s : seen)
            out.push_back(s.text);
        return out;
    }
};

// Every test starts from a fresh log and leaves none behind.
class LogTest : public testing::Test {
protected:
    void SetUp() override
    {
        TLog::shutdown();
        TLog::init();
    }
    void TearDown() override { TLog::shutdown(); }
};


TLogEntry makeEntry(int32_t frame, float seconds, int32_t level, uint64_t threadId, uint32_t tags, const char* text)
{
    static TLogEntry e;
    e.frame = frame;
    e.seconds = seconds;
    e.level = level;
    e.threadId = threadId;
    e.tags = tags;
    snprintf(e.text, sizeof e.text, "%s", text);
    return e;
}

} // namespace

TEST(LogLineTest, FormatsHeadTagsAndText)
{
    struct Case { int32_t frame; float seconds; int32_t level; uint64_t thread; uint32_t tags; const char* line; };
    const Case cases[] = {
        {0, 3725.5f, LOG_INFO, 0x77771a2b, 0x13, "0000 01:02:05.500000 INFO 1a2b [Init|Loading] hi\n"},
        {0, 3725.5f, LOG_INFO, 0x1a2b, 0x1, "0000 01:02:05.500000 INFO 1a2b [] hi\n"},
        {3, 3600.0f, LOG_WARNING, 0x10005, 0x1, "0003 01:00:00.000000 WARNING 5 [] hi\n"},
        {42, 59.5f, LOG_DEBUG, 0xffff, 0x1, "0042 00:00:59.500000 DEBUG ffff [] hi\n"},
        {12345, 0.25f, LOG_ERROR, 0, 0x1ff, "12345 00:00:00.250000 ERROR 0 [Init|Render|Window|Loading|Script|VoxScript|LocalMod|StateSwitch] hi\n"},
        {1, 1.0f, 7, 0xab, 0x1, "0001 00:00:01.000000  ab [] hi\n"},
    };
    TString line;
    for (const Case& c : cases) {
        makeEntry(c.frame, c.seconds, c.level, c.thread, c.tags, "hi").formatLine(line);
        EXPECT_STREQ(line.c_str(), c.line);
    }
    // The line string is reused: a long line then a short one leaves no tail behind.
    std::string longText(5000, 'x');
    makeEntry(0, 0, LOG_INFO, 1, 1, longText.c_str()).formatLine(line);
    EXPECT_EQ(line.length(), (int64_t)(strlen("0000 00:00:00.000000 INFO 1 [] ") + 4095 + 1));
    makeEntry(0, 0, LOG_INFO, 1, 1, "a").formatLine(line);
    EXPECT_STREQ(line.c_str(), "0000 00:00:00.000000 INFO 1 [] a\n");
}

TEST(LogLineTest, ListenerFiltersByLevelAndTags)
{
    struct Case { int32_t minLevel; uint32_t include, exclude; int32_t level; uint32_t tags; bool accepted; };
    const Case cases[] = {
        {0, 0xFFFFFFFF, 0, LOG_DEBUG, 0x1, true},      // defaults take everything
        {0, 0x10, 0, LOG_INFO, 0x1, false},            // untagged entry, listener for Loading only
        {0, 0x10, 0, LOG_INFO, 0x11, true},
        // The file listener's settings: INFO and up, never Script.
        {1, 0xFFFFFFFF, 0x20, LOG_DEBUG, 0x1, false},
        {1, 0xFFFFFFFF, 0x20, LOG_INFO, 0x1, true},
        {1, 0xFFFFFFFF, 0x20, LOG_ERROR, 0x33, false},
        {1, 0xFFFFFFFF, 0x20, LOG_WARNING, 0x13, true},
        {0, 0xFFFFFFFF, 0, LOG_INFO, 0x0, false},      // a slot never written
    };
    RecordingListener l;
    for (const Case& c : cases) {
        l.minLevel = c.minLevel;
        l.includeMask = c.include;
        l.excludeMask = c.exclude;
        EXPECT_EQ(l.accepts(makeEntry(0, 0, c.level, 0, c.tags, "")), c.accepted)
            << c.minLevel << " " << c.include << " " << c.exclude << " " << c.level << " " << c.tags;
    }
}

TEST_F(LogTest, FlushDeliversStampedEntriesInOrderToEveryListener)
{
    RecordingListener all, errorsOnly;
    errorsOnly.minLevel = LOG_ERROR;
    TLog::addListener(&all);
    TLog::addListener(&errorsOnly);

    TLog::setFrame(17);
    TLog::print(LOG_INFO, "one");
    TLog::printf(LOG_ERROR, "two %d", 2);
    {
        TLogFlagScope loading(LOG_TAG_LOADING);
        TLog::print(LOG_DEBUG, TString("three"));
    }
    EXPECT_TRUE(all.seen.empty());   // nothing before a flush
    TLog::flushAll();

    ASSERT_EQ(all.texts(), (std::vector<std::string>{"one", "two 2", "three"}));
    EXPECT_EQ(errorsOnly.texts(), (std::vector<std::string>{"two 2"}));
    EXPECT_EQ(all.seen[0].frame, 17);
    EXPECT_EQ(all.seen[0].threadId, currentThreadId());
    EXPECT_EQ(all.seen[0].tags, 0x1u);
    EXPECT_EQ(all.seen[2].tags, 0x11u);
    EXPECT_EQ(all.seen[1].level, LOG_ERROR);

    // A second flush has nothing new.
    TLog::flushAll();
    EXPECT_EQ(all.seen.size(), 3u);
    TLog::removeListener(&all);
    TLog::removeListener(&errorsOnly);
}

TEST_F(LogTest, LongMessagesAreCutTo4095Bytes)
{
    RecordingListener l;
    TLog::addListener(&l);
    std::string text(5000, 'y');
    TLog::print(LOG_INFO, text.c_str());
    TLog::printf(LOG_INFO, "%s", text.c_str());
    TLog::flushAll();
    ASSERT_EQ(l.seen.size(), 2u);
    EXPECT_EQ(l.seen[0].text, text.substr(0, 4095));
    EXPECT_EQ(l.seen[1].text, text.substr(0, 4095));
    TLog::removeListener(&l);
}

TEST_F(LogTest, FlagScopesClearOnlyTheBitsTheyRaised)
{
    EXPECT_EQ(TLog::activeTags(), 0x1u);
    {
        TLogFlagScope outer(LOG_TAG_LOADING);
        {
            TLogFlagScope inner(LOG_TAG_LOADING | LOG_TAG_SCRIPT);
            EXPECT_EQ(TLog::activeTags(), 0x31u);
        }
        EXPECT_EQ(TLog::activeTags(), 0x11u);   // Loading stays raised by the outer scope
    }
    EXPECT_EQ(TLog::activeTags(), 0x1u);
    EXPECT_EQ(TLog::setTags(0x4), 0x1u);
    TLog::clearTags(0x4);
    EXPECT_EQ(TLog::activeTags(), 0x1u);
}

TEST_F(LogTest, RemoveListenerRemovesEveryOccurrence)
{
    RecordingListener twice, once;
    TLog::addListener(&twice);
    TLog::addListener(&once);
    TLog::addListener(&twice);
    TLog::print(LOG_INFO, "a");
    TLog::flushAll();
    EXPECT_EQ(twice.seen.size(), 2u);   // no check for duplicates
    TLog::removeListener(&twice);
    TLog::print(LOG_INFO, "b");
    TLog::flushAll();
    EXPECT_EQ(twice.seen.size(), 2u);
    EXPECT_EQ(once.texts(), (std::vector<std::string>{"a", "b"}));
    TLog::removeListener(&once);
}

// More entries than the ring holds between two flushes: each is delivered at most once, the
// overwritten ones are counted, and one WARNING reports them.
TEST_F(LogTest, OverflowDropsOldestEntriesAndReportsThemOnce)
{
    RecordingListener l;
    TLog::addListener(&l);
    for (int i = 0; i < 5000; ++i)
        TLog::printf(LOG_INFO, "%d", i);
    TLog::flushAll();

    ASSERT_EQ(l.seen.size(), 4096u + 1u);
    for (int i = 0; i < 4096; ++i)
        ASSERT_EQ(l.seen[i].text, std::to_string(904 + i)) << i;
    EXPECT_EQ(l.seen.back().level, LOG_WARNING);
    EXPECT_NE(l.seen.back().text.find("904 entries lost"), std::string::npos) << l.seen.back().text;
    EXPECT_EQ(TLog::lostCount(), 904u);

    // The next flush has nothing to repeat and nothing to report.
    TLog::print(LOG_INFO, "after");
    TLog::flushAll();
    ASSERT_EQ(l.seen.size(), 4098u);
    EXPECT_EQ(l.seen.back().text, "after");
    TLog::removeListener(&l);
}

TEST_F(LogTest, ReplayOffersTheLastSlotsOldestFirst)
{
    for (int i = 0; i < 4100; ++i)
        TLog::printf(LOG_INFO, "%d", i);
    RecordingListener l;
    TLog::replay(&l, 10);
    EXPECT_EQ(l.texts(), (std::vector<std::string>{"4090", "4091", "4092", "4093", "4094", "4095",
                                                    "4096", "4097", "4098", "4099"}));
    l.seen.clear();
    TLog::replay(&l, -1);
    TLog::replay(&l, 0);
    EXPECT_TRUE(l.seen.empty());
    TLog::replay(&l, 100000);   // clamped to the ring
    EXPECT_EQ(l.seen.size(), 4096u);
}

TEST_F(LogTest, ReplaySkipsSlotsNeverWrittenAndLeavesFlushAlone)
{
    RecordingListener added, replayed;
    TLog::addListener(&added);
    TLog::print(LOG_INFO, "a");
    TLog::print(LOG_INFO, "b");
    TLog::replay(&replayed, 5);
    EXPECT_EQ(replayed.texts(), (std::vector<std::string>{"a", "b"}));
    TLog::flushAll();
    EXPECT_EQ(added.texts(), (std::vector<std::string>{"a", "b"}));
    TLog::removeListener(&added);
}

TEST(LogLifeTest, CallsOutsideALiveLogDoNothing)
{
    TLog::shutdown();
    TLog::print(LOG_INFO, "lost");
    TLog::flushAll();
    TLog::crashFlush();
    TLog::shutdown();
    EXPECT_FALSE(TLog::isRunning());

    // Shutdown flushes what is left; a later flush finds no log.
    TLog::init();
    RecordingListener l;
    TLog::addListener(&l);
    TLog::print(LOG_INFO, "last");
    TLog::shutdown();
    EXPECT_EQ(l.texts(), (std::vector<std::string>{"last"}));
    TLog::flushAll();
    EXPECT_EQ(l.seen.size(), 1u);
}

// Eight writers race the flusher with a ring far too small for them. Every delivered entry must
// be whole (its text names the thread that wrote it) and unique, and every claim is either
// delivered or counted as lost.
TEST_F(LogTest, ConcurrentWritersNeverDeliverTornOrRepeatedEntries)
{
    class Checker : public TLogListener {
    public:
        std::set<std::pair<uint64_t, int>> seen;
        int delivered = 0, torn = 0, repeated = 0, warnings = 0;
        void write(const TLogEntry& e) override
        {
            if (e.level == LOG_WARNING) {
                ++warnings;
                return;
            }
            ++delivered;
            unsigned long long id = 0;
            int n = -1;
            if (sscanf(e.text, "%llx %d", &id, &n) != 2 || id != e.threadId || e.level != LOG_INFO) {
                ++torn;
                return;
            }
            if (!seen.insert({id, n}).second)
                ++repeated;
        }
    } checker;
    TLog::addListener(&checker);

    const int kThreads = 8, kEach = 3000;
    std::atomic<int> running{kThreads};
    class Writer : public TThread {
    public:
        std::atomic<int>* running;
        void run() override
        {
            for (int i = 0; i < kEach; ++i)
                TLog::printf(LOG_INFO, "%llx %d padding-to-make-the-copy-longer", (unsigned long long)currentThreadId(), i);
            --*running;
        }
    };
    Writer writers[kThreads];
    for (Writer& w : writers) {
        w.running = &running;
        w.start();
    }
    while (running.load() > 0)
        TLog::flushAll();
    for (Writer& w : writers)
        w.join();
    TLog::flushAll();

    EXPECT_EQ(checker.torn, 0);
    EXPECT_EQ(checker.repeated, 0);
    EXPECT_EQ((uint64_t)checker.delivered + TLog::lostCount(), (uint64_t)kThreads * kEach);
    EXPECT_EQ(checker.warnings > 0, TLog::lostCount() > 0);
    TLog::removeListener(&checker);
}

TEST_F(LogTest, FileListenerWritesFilteredLinesAndFlushesAtErrors)
{
    const char* root = getenv("SKV_TEST_ROOT");
    TString path = TString(root ? root : "/tmp") + "/log-file-test.txt";
    FILE* old = fopen(path.c_str(), "w");
    ASSERT_NE(old, nullptr);
    fputs("an earlier run\n", old);
    fclose(old);

    auto readBack = [&] { return ScratchFolder::readFile(path.c_str()); };

    TLogFile* file = new TLogFile();
    ASSERT_TRUE(file->open(path));
    file->minLevel = LOG_INFO;
    file->excludeMask = LOG_TAG_SCRIPT;
    TLog::addListener(file);
    TLog::print(LOG_DEBUG, "debug");
    TLog::print(LOG_INFO, "info");
    {
        TLogFlagScope script(LOG_TAG_SCRIPT | LOG_TAG_INIT);
        TLog::print(LOG_ERROR, "script error");
    }
    TLog::print(LOG_ERROR, "error");
    TLog::flushAll();

    // The ERROR line pushed everything before it to the file, which replaced the earlier one.
    std::string text = readBack();
    EXPECT_EQ(text.find("an earlier run"), std::string::npos);
    EXPECT_NE(text.find(" INFO "), std::string::npos);
    EXPECT_NE(text.find("[] info\n"), std::string::npos);
    EXPECT_NE(text.find("[] error\n"), std::string::npos);
    EXPECT_EQ(text.find("debug"), std::string::npos);
    EXPECT_EQ(text.find("script"), std::string::npos);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);

    TLog::removeListener(file);
    delete file;
}

// While nothing flushes (a main thread that hangs), the file still gets a warning written on
// any thread at once and everything else within the delivery delay; the listeners that only
// flushes serve see nothing until a flush, and no line reaches the file twice.
TEST_F(LogTest, TheFileGetsWarningsAtOnceAndTheRestWithinSecondsWithoutAFlush)
{
    const char* root = getenv("SKV_TEST_ROOT");
    const TString path = TString(root ? root : "/tmp") + "/log-immediate-test.txt";
    auto readBack = [&] { return ScratchFolder::readFile(path.c_str()); };
    // Polls the file until `part` is in it; the bound is one only a hang reaches, so the verdict
    // does not follow the machine's load: what the test tells apart is which pass delivered.
    auto arrives = [&](const char* part) {
        TTimer timer;
        while (timer.elapsedSeconds() < 120.0) {
            if (readBack().find(part) != std::string::npos)
                return true;
            sleepMs(5);
        }
        return false;
    };
    struct DelayRestore {
        ~DelayRestore() { TLog::setImmediateDelayMs(0); }
    } restore;

    TLogFile file;
    ASSERT_TRUE(file.immediate);
    ASSERT_TRUE(file.open(path));
    file.minLevel = LOG_INFO;
    RecordingListener flushed;
    TLog::addListener(&flushed);

    // An INFO line reaches the file at the delivery thread's next pass, with nobody flushing.
    TLog::setImmediateDelayMs(20);
    TLog::addListener(&file);
    TLog::print(LOG_INFO, "before the hang");
    EXPECT_TRUE(arrives("before the hang"));

    // Passes an hour apart from the pass that brings the next INFO line on: a warning written
    // on another thread can then reach the file only by waking the delivery thread, and the
    // INFO line written just before it comes along, in order.
    TLog::setImmediateDelayMs(3600 * 1000);
    TLog::print(LOG_INFO, "the last pass");
    EXPECT_TRUE(arrives("the last pass"));
    TLog::print(LOG_INFO, "the hang begins");
    struct Writer : TThread {
        void run() override { TLog::print(LOG_WARNING, "a worker warns"); }
    } writer;
    writer.start();
    writer.join();
    EXPECT_TRUE(arrives("a worker warns"));
    EXPECT_LT(readBack().find("the hang begins"), readBack().find("a worker warns"));
    EXPECT_TRUE(flushed.seen.empty());

    TLog::flushAll();
    EXPECT_EQ(flushed.texts(), (std::vector<std::string>{"before the hang", "the last pass", "the hang begins", "a worker warns"}));
    const std::string text = readBack();
    for (const char* line : {"before the hang", "the last pass", "the hang begins", "a worker warns"})
        EXPECT_EQ(text.find(line), text.rfind(line)) << line;
    TLog::removeListener(&flushed);
    TLog::removeListener(&file);
}

// A process that ends without its destructors (a stop ends it with _exit) has its last lines in
// the log file when it flushed through first: the INFO lines the file buffers reach the disk,
// with no delivery pass to wait for.
TEST_F(LogTest, AFlushThroughPutsTheLastLinesInTheFileAtOnce)
{
    const char* root = getenv("SKV_TEST_ROOT");
    const TString path = TString(root ? root : "/tmp") + "/log-flush-through-test.txt";
    struct DelayRestore {
        ~DelayRestore() { TLog::setImmediateDelayMs(0); }
    } restore;
    TLog::setImmediateDelayMs(3600 * 1000);  // no delivery pass comes
    TLogFile file;
    ASSERT_TRUE(file.open(path));
    file.minLevel = LOG_INFO;
    TLog::addListener(&file);
    TLog::print(LOG_INFO, "The run ends on the stop signal");
    TLog::flushThrough();
    EXPECT_NE(ScratchFolder::readFile(path.c_str()).find("The run ends on the stop signal"), std::string::npos);
    TLog::removeListener(&file);
}

TEST_F(LogTest, LoggedErrorReportsReachTheLogAtErrorLevel)
{
    RecordingListener l;
    TLog::addListener(&l);
    reportError("engine.cpp", "load", 12, true, "missing %s", "palette");
    TLog::flushAll();
    ASSERT_EQ(l.seen.size(), 1u);
    EXPECT_EQ(l.seen[0].level, LOG_ERROR);
    EXPECT_EQ(l.seen[0].text, "engine.cpp(12): in \"load()\": missing palette");
    TLog::removeListener(&l);
}

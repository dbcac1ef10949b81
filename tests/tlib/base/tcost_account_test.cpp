// The account of memory held: a charge fits the owner's account and the account of all, or
// nothing is charged and one WARNING names the file, what it declared and the bound.
#include <gtest/gtest.h>

#include "../../support/log_capture.h"
#include "tlib/base/tcost_account.h"
#include "tlib/base/trandom.h"

namespace {

class CostAccountTest : public ::testing::Test {
protected:
    ~CostAccountTest() override
    {
        TCostAccount::setOwnerLimit(0);
        TCostAccount::setAllLimit(0);
        TCostAccount::setWorkAllowance(0, 0);
        TCostAccount::setProcessorClock(nullptr);
    }
};

// A processor clock the test moves.
uint64_t gDrivenNs = 0;
uint64_t drivenClock()
{
    return gDrivenNs;
}

TEST_F(CostAccountTest, ChargesFitTheOwnerAndAllOrAreRefusedWithOneWarning)
{
    TCostAccount& a = TCostAccount::of("account-test-a");
    TCostAccount& b = TCostAccount::of("account-test-b");
    const int64_t allBefore = TCostAccount::all().held();
    TCostAccount::setOwnerLimit(1000);
    TCostAccount::setAllLimit(allBefore + 1500);
    LogCapture log(LOG_WARNING);

    EXPECT_TRUE(a.admit(600, "a/one.png", "10 x 10 pixels"));
    EXPECT_FALSE(a.admit(600, "a/two.png", "20 x 30 pixels"));  // past the owner's bound
    EXPECT_TRUE(b.admit(800, "b/one.ogg", "3 s"));
    EXPECT_FALSE(b.admit(200, "b/two.ogg", "1 s"));  // b has room, all has not
    EXPECT_FALSE(a.admit(-1, "a/bad.png", "no size"));  // what the decoder cannot state
    EXPECT_EQ(a.held(), 600);
    EXPECT_EQ(b.held(), 800);
    EXPECT_EQ(TCostAccount::all().held(), allBefore + 1400);
    EXPECT_EQ(log.count("refused"), 3u) << log.text();
    EXPECT_TRUE(log.contains("a/two.png refused: it declares 20 x 30 pixels")) << log.text();
    EXPECT_TRUE(log.contains("b/two.ogg")) << log.text();
    EXPECT_TRUE(log.contains("cannot be known")) << log.text();

    // A refusal asked again and again is counted, not repeated.
    for (int i = 0; i < 5; i++)
        EXPECT_FALSE(a.admit(600, "a/two.png", "20 x 30 pixels"));
    EXPECT_EQ(log.count("a/two.png refused"), 1u) << log.text();

    a.release(600);
    b.release(5000);  // never below zero, here or in all
    EXPECT_EQ(a.held(), 0);
    EXPECT_EQ(b.held(), 0);
    EXPECT_EQ(TCostAccount::all().held(), allBefore);
    TString refusal;
    EXPECT_FALSE(a.admit(2000, "a/big.png", "big", &refusal));
    EXPECT_TRUE(refusal.contains("a/big.png refused")) << refusal.c_str();
    EXPECT_FALSE(log.contains("a/big.png")) << "with a refusal asked for, the caller logs it";
}

TEST_F(CostAccountTest, TheRunningWorkIsChargedToTheInnermostAccount)
{
    EXPECT_EQ(TCostAccount::current(), nullptr);
    {
        TChargeTo level(TCostAccount::level());
        EXPECT_EQ(TCostAccount::current(), &TCostAccount::level());
        {
            TChargeTo mod(TCostAccount::of("account-test-mod"));
            EXPECT_EQ(TCostAccount::current()->owner(), "account-test-mod");
            TChargeTo game(nullptr);
            EXPECT_EQ(TCostAccount::current(), nullptr);
        }
        EXPECT_EQ(TCostAccount::current(), &TCostAccount::level());
    }
    EXPECT_EQ(TCostAccount::current(), nullptr);
    EXPECT_EQ(&TCostAccount::of("account-test-mod"), &TCostAccount::of("account-test-mod"));
}

// Work is metered while it runs: the outermost charged block opens one allowance of units and
// of processor time, blocks inside spend from it, and the first spend past either ends the
// block's work with one WARNING naming the file; the game's own work is never metered.
TEST_F(CostAccountTest, WorkSpendsTheOutermostBlocksAllowanceAndStopsOnceWithOneWarning)
{
    TCostAccount::setProcessorClock(drivenClock);
    TCostAccount::setWorkAllowance(1000, 5'000'000);
    TCostAccount& mod = TCostAccount::of("account-test-work");
    LogCapture log(LOG_WARNING);
    struct Case {
        const char* name;
        int64_t unitsEachStep;
        uint64_t nsEachStep;
        int stepsAllowed;  // steps that fit the allowance; the next one is refused
    };
    const Case cases[] = {
        {"units run out", 100, 0, 10},
        {"processor time runs out", 1, 1'000'000, 5},
        {"one step past both", 2000, 10'000'000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TChargeTo load(mod);
        TWorkOn on(TString("mods/work/") + c.name);
        int steps = 0;
        for (; steps < 100; steps++) {
            gDrivenNs += c.nsEachStep;
            TChargeTo inner(TCostAccount::level());  // a script of the load: the same allowance
            if (!TCostAccount::spendWork(c.unitsEachStep))
                break;
        }
        EXPECT_EQ(steps, c.stepsAllowed);
        EXPECT_TRUE(TCostAccount::workRefused());
        EXPECT_FALSE(TCostAccount::spendWork(0)) << "spent stays spent for the block";
        EXPECT_EQ(log.count(std::string("mods/work/") + c.name + " stopped"), 1u) << log.text();
    }
    EXPECT_TRUE(log.contains("allowance of account-test-work")) << log.text();

    // The processor time of the files worked on adds up; the load's other work is not spent.
    {
        TChargeTo load(mod);
        for (const char* file : {"mods/work/a.vox", "mods/work/b.vox"}) {
            gDrivenNs += 100'000'000;  // making bodies between the files
            TWorkOn on(file);
            gDrivenNs += 3'000'000;
            EXPECT_EQ(TCostAccount::spendWork(1), file[10] == 'a') << file;
        }
    }

    // A new block has a new allowance; the game's own work inside a block is not metered.
    TChargeTo again(mod);
    EXPECT_TRUE(TCostAccount::spendWork(1000));
    TChargeTo game(nullptr);
    EXPECT_TRUE(TCostAccount::spendWork(1'000'000));
    EXPECT_FALSE(TCostAccount::workRefused());
}

// A block given less processor time than the allowance (a script's load, given what is left of
// its share of the frame) is cut short when that time runs out: the file is not refused later,
// and a file cut in every frame is one WARNING and its count. Its units passing the allowance,
// or the whole allowance's time spent, is the file's own cost: stopped and remembered.
TEST_F(CostAccountTest, WorkCutByTheCallersShareIsNotRememberedButItsOwnCostIs)
{
    TCostAccount::setProcessorClock(drivenClock);
    TCostAccount::setWorkAllowance(1000, 5'000'000);
    TCostAccount& mod = TCostAccount::of("account-test-share");
    const struct {
        const char* file;
        int64_t blockNs;  // 0: the allowance's
        int64_t unitsEachStep;
        bool cutShort;
    } cases[] = {
        {"mods/share/cut.png", 2'000'000, 1, true},
        {"mods/share/units.png", 2'000'000, 400, false},
        {"mods/share/own-time.png", 0, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        LogCapture log(LOG_WARNING);
        for (int frame = 0; frame < 10; frame++) {
            TChargeTo load(&mod, 0, c.blockNs);
            TWorkOn outer(c.file);
            TWorkOn inner(TString(c.file) + "#chunk");
            if (outer.refused())
                break;
            while (TCostAccount::spendWork(c.unitsEachStep))
                gDrivenNs += 1'000'000;
            EXPECT_EQ(TCostAccount::workCutShort(), c.cutShort);
        }
        TChargeTo later(mod);
        EXPECT_EQ(TCostAccount::refusedBefore(c.file), !c.cutShort);
        if (c.cutShort) {
            EXPECT_EQ(log.count(std::string(c.file) + " cut short: the frame's share of account-test-share"), 2u)
                << "once, then its count at the tenth time: " << log.text();
            EXPECT_TRUE(log.contains("at " + std::string(c.file) + "#chunk")) << log.text();
        } else {
            EXPECT_TRUE(log.contains(std::string(c.file) + "#chunk stopped: its work passed the allowance"))
                << log.text();
            EXPECT_TRUE(log.contains("loading " + std::string(c.file))) << "the file asked for: " << log.text();
        }
        EXPECT_EQ(log.lines().size(), c.cutShort ? 2u : 1u) << "refusals after the stop are counted: " << log.text();
    }
}

// A level's load is one allowance for every file it reads and every script it starts, several
// files' allowances wide. A file a script of the load asks for (a mod's picture in its main chunk)
// when the load has spent most of it is cut short where the load's allowance runs out: that says
// nothing of the file, which loads when asked again later. A file whose own work passed a file's
// allowance is stopped, and its owner (whose block opened it) remembers it.
TEST_F(CostAccountTest, AFileCutByTheLoadsAllowanceIsNotRememberedButOneTooCostlyByItselfIs)
{
    TCostAccount::setProcessorClock(drivenClock);
    TCostAccount::setWorkAllowance(1000, 5'000'000);
    TCostAccount& mod = TCostAccount::of("account-test-load");
    const struct {
        const char* file;
        TCostAccount* owner;
        int64_t unitsBefore;  // what the load spent before the file was asked for
        bool cutShort;
    } cases[] = {
        {"mods/load/level-picture.png", &TCostAccount::level(), 3900, true},
        {"mods/load/mod-picture.png", &mod, 3900, true},
        {"mods/load/costly.png", &mod, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        LogCapture log(LOG_WARNING);
        {
            TChargeTo load(&TCostAccount::level(), 4 * 1000, 4 * 5'000'000);
            {
                TWorkOn level("levels/load.xml");
                ASSERT_TRUE(TCostAccount::spendWork(c.unitsBefore));
            }
            TWorkOn starting("the last 2 of 3 scripts of levels/load.xml", TWorkOn::Source::Text);
            TChargeTo script(c.owner);
            TWorkOn picture(c.file);
            TWorkOn rows(TString(c.file) + "#rows");
            while (TCostAccount::spendWork(10))
                gDrivenNs += 1000;
            EXPECT_EQ(TCostAccount::workCutShort(), c.cutShort);
            EXPECT_TRUE(TCostAccount::workRefused()) << "the load stops there either way";
        }
        if (c.cutShort) {
            EXPECT_EQ(log.count(std::string(c.file) + " cut short: the allowance of the load of level ran out"), 1u)
                << log.text();
            EXPECT_TRUE(log.contains("loading the last 2 of 3 scripts of levels/load.xml")) << log.text();
        } else {
            EXPECT_EQ(log.count(std::string(c.file) + "#rows stopped: its work passed the allowance of level"), 1u)
                << log.text();
        }
        EXPECT_EQ(log.lines().size(), 1u) << log.text();
        // Asked for again later (a tick of the script): loaded, or refused at once.
        TChargeTo later(c.owner);
        TWorkOn again(c.file);
        EXPECT_EQ(again.refused(), !c.cutShort);
        TChargeTo levelLater(TCostAccount::level());
        EXPECT_FALSE(TCostAccount::refusedBefore(c.file)) << "remembered by the file's owner only";
    }
}

// The processor clock costs a system call, more than a small step of a reader (a `.vox` node):
// it is read once per some dozens of small spends or some thousands of units, at once for a
// large spend, and time still ends the work within that many spends of the allowance.
TEST_F(CostAccountTest, TheProcessorClockIsReadOncePerManySmallSpends)
{
    TCostAccount::setProcessorClock(drivenClock, true);
    TCostAccount::setWorkAllowance(0, 5'000'000);
    TCostAccount& mod = TCostAccount::of("account-test-clock");
    {
        TChargeTo load(mod);
        TWorkOn on("mods/clock/chain.vox");
        const int64_t before = TCostAccount::processorClockReads();
        for (int i = 0; i < 20'000; i++)
            ASSERT_TRUE(TCostAccount::spendWork(1));
        EXPECT_LE(TCostAccount::processorClockReads() - before, 20'000 / 64 + 1);
        const int64_t beforeLarge = TCostAccount::processorClockReads();
        EXPECT_TRUE(TCostAccount::spendWork(100'000));
        EXPECT_EQ(TCostAccount::processorClockReads() - beforeLarge, 1);
    }
    LogCapture log(LOG_WARNING);
    TChargeTo load(mod);
    TWorkOn on("mods/clock/slow.vox");
    int steps = 0;
    for (; steps < 1000 && TCostAccount::spendWork(1); steps++)
        gDrivenNs += 100'000;  // each node 0.1 ms: 50 fit the allowance
    EXPECT_GE(steps, 50);
    EXPECT_LE(steps, 50 + 64);
    EXPECT_EQ(log.count("mods/clock/slow.vox stopped"), 1u) << log.text();
}

// The same file stopped again and again (a script loading it every frame) is told once.
TEST_F(CostAccountTest, AFileStoppedAgainAndAgainIsOneWarningWithACount)
{
    TCostAccount::setWorkAllowance(10, 0);
    LogCapture log(LOG_WARNING);
    for (int i = 0; i < 100; i++) {
        TChargeTo tick(TCostAccount::of("account-test-again"));
        TWorkOn on("mods/again/bomb.jpg");
        EXPECT_FALSE(TCostAccount::spendWork(11));
    }
    EXPECT_EQ(log.count("bomb.jpg stopped"), 3u) << "the first, then at 10 and 100: " << log.text();
}

// Random charges and releases: an account never holds past its bound, and holds exactly what
// was admitted and not given back.
TEST_F(CostAccountTest, RandomChargesStayWithinTheBound)
{
    TCostAccount& a = TCostAccount::of("account-test-sweep");
    TCostAccount::setOwnerLimit(1 << 20);
    randomSeed(93);
    int64_t expected = a.held();
    for (int i = 0; i < 2000; i++) {
        const int64_t bytes = int64_t(randomNext()) * 8;
        if (randomNext() % 3 == 0) {
            const int64_t back = bytes < expected ? bytes : expected;
            a.release(back);
            expected -= back;
        } else if (a.admit(bytes, "sweep.png", "sweep", nullptr)) {
            expected += bytes;
        }
        ASSERT_EQ(a.held(), expected);
        ASSERT_LE(a.held(), a.limit());
    }
    a.release(a.held());
}

} // namespace

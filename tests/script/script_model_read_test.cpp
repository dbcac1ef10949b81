// A .vox file a mod's script names for its own use - SetBrush's pattern, CreateShape's palette,
// RegisterTool's model - is read under the mod's account: a file too costly in itself is stopped
// once with one WARNING naming it and remembered, a read that needs more than the script's share
// of the frame goes on in later frames until the model is usable, and a small model is usable at
// the first ask as it always was. One table of files, run through each door.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "../support/log_capture.h"
#include "../support/stopped_clock.h"
#include "../tlib/script/still_processor_clock.h"
#include "../world/vox_test_support.h"
#include "script_world_test_support.h"
#include "tlib/base/tcost_account.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tresource.h"
#include "tlib/script/tluascript.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/entity/voxelobject_walk_meter.h"
#include "game/input/gameinput.h"
#include "game/player.h"
#include "script/script_world_host.h"
#include "tlib/base/tregistry.h"
#include "world/entity/body.h"
#include "world/vox/voxcache.h"

namespace {

// The cost account's clock moves a millisecond at every reading; the scripts' own stands still,
// so that what a read spends is all that narrows a script's share.
std::atomic<uint64_t> gModelReadNs{0};
uint64_t modelReadClock()
{
    return gModelReadNs += 1'000'000;
}

const char* const kModelReadMod = "local-test";
// A script's share of the frame when twelve mods are on.
constexpr int64_t kModelReadShareNs = 8'000'000;
// Frames within which an ordinary model read at that share is usable.
constexpr int kModelReadFramesBound = 30;

enum class Outcome { AtFirstAsk, WithinFrames, Stopped };

struct ModelCase {
    const char* what;
    const char* file;        // written beside the level
    int64_t shareNs;         // 0: a frame with room
    int64_t allowanceUnits;  // 0: the default
    Outcome outcome;
};

// clang-format off
const ModelCase kModelCases[] = {
    {"a file of 8000 shapes past a small allowance", "wide.vox", 0, 20000, Outcome::Stopped},
    {"the game's car body at a twelve-mod share", "car_body.vox", kModelReadShareNs, 0, Outcome::WithinFrames},
    {"the game's brick brush in a frame with room", "brick.vox", 0, 0, Outcome::AtFirstAsk},
};
// clang-format on

class ModelDoorsTest : public ScriptWorldFixture {
protected:
    ModelDoorsTest()
    {
        ResourceManager::get().setLevelFolder(TString(folder.path().c_str()));
        writeModels();
        // Loaded again, now as the mod's script: what it reads is charged to the mod.
        host.unload();
        EXPECT_TRUE(host.load((folder / "world.lua").c_str()));
    }
    void TearDown() override
    {
        // Handed back even when a check failed half-way.
        TLuaScript::setFrameProcessorLimit(-1);
        TCostAccount::setWorkAllowance(0, 0);
        TCostAccount::setProcessorClock(nullptr);
        TCostAccount::of(kModelReadMod).forgetRefusedWork();
    }
    ~ModelDoorsTest() override { ResourceManager::get().setLevelFolder(TString()); }

    void writeModels()
    {
        VoxBytes wide;
        wide.size(1, 1, 1).xyzi({{0, 0, 0, 1}});
        std::vector<int32_t> children;
        for (int i = 0; i < 8000; i++)
            children.push_back(2 + i);
        wide.transform(0, 1, "", "", "").group(1, children);
        for (int i = 0; i < 8000; i++)
            wide.shape(2 + i, 0);
        const std::vector<uint8_t> bytes = wide.file();
        ScratchFolder::writeFile(folder / "wide.vox", std::string(bytes.begin(), bytes.end()));
        copyData("vox/vehicles/car_body.vox", "car_body.vox");
        copyData("brush/brick.vox", "brick.vox");
    }

    // A frame whose share is `shareNs` on the moving clock, or (0) one with room on a clock
    // that stands still.
    void beginFrame(int64_t shareNs)
    {
        TLuaScript::beginFrame();
        TLuaScript::setFrameProcessorLimit(shareNs > 0 ? shareNs : -1);
        TCostAccount::setProcessorClock(shareNs > 0 ? modelReadClock : stoppedClock);
    }
    static int64_t held() { return TCostAccount::of(kModelReadMod).held(); }
    int32_t paletteOf(int32_t shapeHandle)
    {
        for (Entity* e : scene.kindList(EntityKind::Shape))
            if (e->handle == shapeHandle)
                return static_cast<Shape*>(e)->grid->paletteId;
        ADD_FAILURE() << "no shape " << shapeHandle;
        return 0;
    }

    // Asks through the door (`ask`, with %s where the file's path goes) in a frame of the case's
    // share, then in each later frame asks again (`askAgain`) or, when that is empty, lets the
    // frame pass (the script's tick) until `usable` says the model is, and checks the case's
    // outcome: the frame it became usable in, the one WARNING of a stop naming the file and the
    // mod, no other WARNING.
    void runCase(const ModelCase& c, const std::string& ask, const std::string& askAgain,
                 const std::function<bool()>& usable)
    {
        SCOPED_TRACE(c.what);
        TCostAccount::setWorkAllowance(c.allowanceUnits, 0);
        const auto withPath = [&c](std::string call) {
            const size_t at = call.find("%s");
            if (at != std::string::npos)
                call.replace(at, 2, std::string("LEVEL/") + c.file);
            return call;
        };
        LogCapture log(LOG_WARNING);
        beginFrame(c.shareNs);
        run(withPath(ask));
        int frame = 0;
        while (!usable() && ++frame < kModelReadFramesBound) {
            beginFrame(c.shareNs);
            if (askAgain.empty())
                host.tick(1.0f / 60.0f, GameInput());
            else
                run(withPath(askAgain));
        }
        switch (c.outcome) {
        case Outcome::AtFirstAsk:
            EXPECT_EQ(frame, 0);
            break;
        case Outcome::WithinFrames:
            // More than one share: metered, not read at one go outside the mod's account.
            EXPECT_GT(frame, 0);
            EXPECT_LT(frame, kModelReadFramesBound);
            break;
        case Outcome::Stopped:
            EXPECT_EQ(frame, kModelReadFramesBound);
            EXPECT_EQ(log.count(std::string(c.file) + " stopped: its work passed the allowance of " + kModelReadMod), 1u)
                << log.text();
            break;
        }
        if (c.outcome != Outcome::Stopped) {
            EXPECT_TRUE(log.lines().empty()) << log.text();
        }
    }

    LocalModScripts modScripts;
    StillProcessorClock still;
};

// SetBrush: the pattern is made once its file is read, and its grid is charged to the mod
// until the brush lets it go.
TEST_F(ModelDoorsTest, SetBrushReadsItsPatternUnderTheModsAccount)
{
    for (const ModelCase& c : kModelCases) {
        const int64_t before = held();
        runCase(c, "SetBrush('sphere', 1, '%s')", "SetBrush('sphere', 1, '%s')",
                [this] { return host.mBrush.pattern != nullptr; });
        if (c.outcome == Outcome::Stopped) {
            EXPECT_EQ(held(), before);
        } else {
            EXPECT_GT(held(), before);
        }
        run("SetBrush('sphere', 1, 3)");
        run("SetBrush('sphere', 1, 'LEVEL/none.vox')");
        EXPECT_EQ(held(), before);
    }
}

// A brush set once goes on reading at each use: the drawing natives draw nothing until the
// pattern is read, then draw with it.
TEST_F(ModelDoorsTest, ABrushSetOnceIsReadOnAsItIsUsed)
{
    run("shape = CreateShape(0, Transform(), 0) ResizeShape(shape, 0, 0, 0, 3, 3, 3)");
    beginFrame(kModelReadShareNs);
    run("SetBrush('cube', 4, 'LEVEL/car_body.vox')");
    ASSERT_EQ(host.mBrush.pattern, nullptr);
    int frame = 1;
    std::string drawn = "0";
    for (; frame < kModelReadFramesBound; frame++) {
        beginFrame(kModelReadShareNs);
        drawn = run("DrawShapeBox(shape, 0, 0, 0, 3, 3, 3) out = GetShapeVoxelCount(shape)");
        if (drawn != "0")
            break;
        EXPECT_EQ(host.mBrush.pattern, nullptr) << "a brush with its pattern drew nothing";
    }
    EXPECT_LT(frame, kModelReadFramesBound);
    EXPECT_NE(host.mBrush.pattern, nullptr);
}

// CreateShape: the shape is made at once; asked for once, it takes its file's palette when the
// read is done, in a later frame of its script, and the work is charged to the mod. A shape made
// from the same file meanwhile waits for the same read; the hostile file leaves palette 0.
TEST_F(ModelDoorsTest, CreateShapeTakesItsFilesPaletteOnceRead)
{
    for (const ModelCase& c : kModelCases) {
        runCase(c, "shape = CreateShape(0, Transform(), '%s') out = shape", "",
                [this] { return paletteOf(host.mLua.getGlobalInt("shape")) != 0; });
        EXPECT_EQ(run("out = GetShapeVoxelCount(shape)"), "0");
    }
}

// RegisterTool: the tool's model is read into the model cache at the held-tool view's scale
// under the mod's account, going on in the script's later frames.
TEST_F(ModelDoorsTest, RegisterToolReadsItsModelUnderTheModsAccount)
{
    for (const ModelCase& c : kModelCases) {
        const TString file = host.resolveFile(TString("LEVEL/") + c.file, TString());
        runCase(c, "RegisterTool('probe', 'Probe', '%s')", "", [&file] {
            return getVoxCache()->holds(file, Player::kToolModelScale) &&
                   getVoxCache()->get(file, Player::kToolModelScale) != nullptr;
        });
    }
}

}  // namespace

namespace {

class ToolViewHost : public ScriptWorldHost {
public:
    Player* player() override { return &thePlayer; }
    Camera* camera() override { return nullptr; }
    Player thePlayer;
};

// The held-tool view of a mod's tool: its grids are made from the model by the mod's script, in
// slices of its share and charged to the mod, and the frame that shows the tool makes only its
// shapes; a model of more parts than a held tool shows is refused once, by name, and remembered;
// the game's own tools and an ordinary mod's tool show in the frame they are taken in hand.
class ToolViewBuildTest : public ModelDoorsTest {
protected:
    ToolViewBuildTest()
    {
        setScriptWorldHost(&world);
        player.game.registry = &registry;
        player.loadToolSettings();
        // A million voxels in one part: some 20 ms to make into the view's grids at one go.
        VoxBytes million;
        std::vector<std::array<uint8_t, 4>> voxels;
        for (int z = 0; z < 16; z++)
            for (int y = 0; y < 256; y++)
                for (int x = 0; x < 256; x++)
                    voxels.push_back({uint8_t(x), uint8_t(y), uint8_t(z), uint8_t(1 + (x + y + z) % 200)});
        million.size(256, 256, 16).xyzi(voxels);
        const std::vector<uint8_t> bytes = million.file();
        millionBytes.assign(bytes.begin(), bytes.end());
        ScratchFolder::writeFile(folder / "million.vox", millionBytes);
    }
    ~ToolViewBuildTest() override { setScriptWorldHost(nullptr); }
    void TearDown() override
    {
        TCostAccount::setWorkPauses(nullptr);
        TCostAccount::setOwnerLimit(0);
        ModelDoorsTest::TearDown();
    }

    // A frame of play: the script's tick (its share), then the held tool drawn.
    void frame(int64_t shareNs)
    {
        beginFrame(shareNs);
        host.tick(1.0f / 60.0f, GameInput());
        player.drawToolView(1.0f / 60.0f);
    }
    void hold(const char* id) { registry.setString("game.player.tool", id); }
    const VoxelObject* heldGrid() const
    {
        for (Entity* child = player.mToolBody ? player.mToolBody->firstChild : nullptr; child; child = child->nextSibling)
            if (child->kind == EntityKind::Shape)
                return static_cast<Shape*>(child)->grid;
        return nullptr;
    }
    TString levelFile(const char* name) { return host.resolveFile(TString("LEVEL/") + name, TString()); }
    // The bytes a set of the million-voxel model's grids is charged.
    static constexpr int64_t kMillionSetBytes = int64_t(1 << 20) * kVoxGridBytesPerVoxel;
    // Frames of play with the tool in hand until it shows, at most `bound`; the frames taken.
    int framesUntilShown(const char* id, int bound)
    {
        hold(id);
        int frames = 0;
        while (!player.mToolBody && frames < bound) {
            frame(0);
            frames++;
        }
        return frames;
    }

    ToolViewHost world;
    Player& player = world.thePlayer;
    Registry registry;
    std::string millionBytes;
};

TEST_F(ToolViewBuildTest, ALargeToolsViewIsBuiltInItsModsShareAndChargedToIt)
{
    beginFrame(kModelReadShareNs);
    run("RegisterTool('big', 'Big', 'LEVEL/million.vox')");
    hold("big");
    player.drawToolView(1.0f / 60.0f);
    int frames = 0;
    while (!player.mToolBody && ++frames < kModelReadFramesBound) {
        frame(kModelReadShareNs);
        // The slices of the read and the build are paid from the script's share of the frame,
        // each at least one step (a reading of the driven clock) long.
        EXPECT_LE(host.mLua.processorUsedThisFrame(), kModelReadShareNs + 1'000'000);
    }
    EXPECT_GT(frames, 0) << "made at one go";
    ASSERT_LT(frames, kModelReadFramesBound);
    const VoxelObject* grid = heldGrid();
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(int64_t(grid->sizeX) * grid->sizeY * grid->sizeZ, 1 << 20);
    EXPECT_EQ(grid->chargedAccount, &TCostAccount::of(kModelReadMod)) << "made outside the mod's account";
    EXPECT_GE(held(), int64_t(1 << 20) * kVoxGridBytesPerVoxel);

    // Put away, the tool's grids are its ready set again: after another tool the large one
    // shows again in the frame it is taken in hand.
    hold("none");
    player.drawToolView(1.0f / 60.0f);
    EXPECT_EQ(player.mToolBody, nullptr);
    for (frames = 0; player.toolModelFile("big").isEmpty() && frames < kModelReadFramesBound; frames++)
        frame(kModelReadShareNs);
    hold("big");
    player.drawToolView(1.0f / 60.0f);
    ASSERT_NE(heldGrid(), nullptr);
    EXPECT_EQ(heldGrid()->chargedAccount, &TCostAccount::of(kModelReadMod));
}

// 8,000 parts would be 8,000 shapes and textures made in the frame that shows the tool.
TEST_F(ToolViewBuildTest, AModelOfMorePartsThanAToolShowsIsRefusedOnceAndRemembered)
{
    LogCapture log(LOG_WARNING);
    beginFrame(0);
    run("RegisterTool('wide', 'Wide', 'LEVEL/wide.vox')");
    hold("wide");
    for (int i = 0; i < 5; i++) {
        frame(0);
        run("RegisterTool('wide', 'Wide', 'LEVEL/wide.vox')");
    }
    hold("none");
    frame(0);
    hold("wide");
    frame(0);
    EXPECT_EQ(player.mToolBody, nullptr);
    EXPECT_EQ(log.count("wide.vox is not shown: it has 8000 parts"), 1u) << log.text();
    EXPECT_EQ(log.lines().size(), 1u) << log.text();
}

// Every spend of the build is a step where a sliced build may pause: the caches of a grid of a
// million voxels (some 7 ms to make, the largest model's grid over 100 ms) are made a band of rows
// at a time, no step more than an eighth of a twelve-mod share priced at the meter's 40 ns a unit.
TEST_F(ToolViewBuildTest, NoStepOfALargeToolsBuildHoldsMoreThanASmallPartOfTheShare)
{
    constexpr int64_t kStepUnitsBound = kModelReadShareNs / 8 / 40;
    class LargestStep : public TWorkPauses {
    public:
        bool sliceSpent(int64_t) override
        {
            const int64_t spent = TCostAccount::workSpent();
            largest = spent - last > largest ? spent - last : largest;
            last = spent;
            steps++;
            return false;
        }
        bool pause(int64_t) override { return true; }
        int64_t last = 0, largest = 0, steps = 0;
    } steps;
    const TString file = levelFile("million.vox");
    ASSERT_TRUE(getVoxFile(file, Player::kToolModelScale));  // read first: the build alone is watched
    TCostAccount::setProcessorClock(stoppedClock);  // handed back in TearDown
    Player::ToolViewGrids grids;
    {
        TChargeTo charge(TCostAccount::of(kModelReadMod));
        TCostAccount::setWorkPauses(&steps);
        Player::buildToolViewGrids(file, grids);
        TCostAccount::setWorkPauses(nullptr);
    }
    ASSERT_EQ(grids.grids.count(), 1);
    EXPECT_NE(grids.grids[0]->collisionFlags, nullptr);
    EXPECT_EQ(grids.grids[0]->voxelCount, 1 << 20);
    EXPECT_GT(steps.steps, 3 * (1 << 20) / GridWalkMeter::kCellsPerStep) << "a walk of the grid in one step";
    EXPECT_LE(steps.largest, kStepUnitsBound);
}

namespace {

// Pages of memory the running thread has touched for the first time so far, as the kernel counts
// them (minor faults): what a step of a build took of fresh memory, seen from outside the build.
int64_t freshPagesTouched()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return int64_t(usage.ru_minflt);
}

}  // namespace

// A step of a build touches no more than a band of fresh memory, wherever the model's voxels lie:
// a grid of the largest size is 16 MB, and a model whose voxels are listed along z first (a
// column across every page of the grid) wrote into every page of it in the first step of its
// fill, or in its allocation where the allocator cleared a block it had been given back, some
// 10 to 50 ms of the kernel's faulting and zeroing. Seen through the faults: a block the allocator
// hands back resident shows none. The million-voxel model, listed slice by slice, and the column
// across the largest grid.
TEST_F(ToolViewBuildTest, NoStepOfALargeToolsBuildTouchesMoreThanABandOfFreshMemory)
{
    constexpr int64_t kPageBytes = 4096;
    // A sanitizer's shadow memory faults in beside each page the build touches, and those faults
    // count too: the thread checker's shadow is several times the memory it watches (a step
    // measured 577 pages under it, at most 64 without), the address checker's an eighth.
#if defined(__SANITIZE_THREAD__)
    constexpr int64_t kShadowFactor = 10;
#elif defined(__SANITIZE_ADDRESS__)
    constexpr int64_t kShadowFactor = 2;
#else
    constexpr int64_t kShadowFactor = 1;
#endif
    // A grid of up to a megabyte cleared at once, and the rows a walk's step writes.
    constexpr int64_t kStepBytesBound = kShadowFactor * (2 << 20);
    class FreshPagesPerStep : public TWorkPauses {
    public:
        bool sliceSpent(int64_t) override
        {
            const int64_t now = freshPagesTouched();
            largest = std::max(largest, now - last);
            last = now;
            steps++;
            return false;
        }
        bool pause(int64_t) override { return true; }
        int64_t last = 0, largest = 0, steps = 0;
    };
    {
        VoxBytes column;
        std::vector<std::array<uint8_t, 4>> voxels;
        for (int y = 0; y < 256; y++)
            for (int z = 0; z < 256; z++)
                voxels.push_back({0, uint8_t(y), uint8_t(z), 1});
        voxels.push_back({255, 255, 255, 1});  // the box of the largest grid
        column.size(256, 256, 256).xyzi(voxels);
        const std::vector<uint8_t> bytes = column.file();
        ScratchFolder::writeFile(folder / "column.vox", std::string(bytes.begin(), bytes.end()));
    }
    // A grid's walks (row spans, solid flags, faces) are three steps a band of cells at the
    // least; a grid over a megabyte is cleared in such bands as well.
    const struct {
        const char* file;
        int64_t cells;
        int32_t voxels;
        int64_t passes;  // over the grid, in steps of a band
    } cases[] = {
        {"million.vox", 1 << 20, 1 << 20, 3},
        {"column.vox", 1 << 24, (1 << 16) + 1, 4},
    };
    TCostAccount::setProcessorClock(stoppedClock);  // handed back in TearDown
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const TString file = levelFile(c.file);
        ASSERT_TRUE(getVoxFile(file, Player::kToolModelScale));  // read first: the build alone is watched
        FreshPagesPerStep steps;
        Player::ToolViewGrids grids;
        {
            TChargeTo charge(TCostAccount::of(kModelReadMod));
            steps.last = freshPagesTouched();
            TCostAccount::setWorkPauses(&steps);
            Player::buildToolViewGrids(file, grids);
            TCostAccount::setWorkPauses(nullptr);
        }
        ASSERT_EQ(grids.grids.count(), 1);
        EXPECT_EQ(int64_t(grids.grids[0]->sizeX) * grids.grids[0]->sizeY * grids.grids[0]->sizeZ, c.cells);
        EXPECT_EQ(grids.grids[0]->voxelCount, c.voxels);
        EXPECT_GT(steps.steps, c.passes * c.cells / GridWalkMeter::kCellsPerStep);
        EXPECT_LE(steps.largest * kPageBytes, kStepBytesBound);
    }
}

// The mod pays for one set of a held tool's grids: the set shown goes back as the ready one when
// the tool is put away. A model over half of what the mod may hold shows again each time it is
// taken in hand, and the mod never holds a second set.
TEST_F(ToolViewBuildTest, AToolPutAwayKeepsItsGridsAsTheReadySetAndShowsAgainAtOnce)
{
    LogCapture log(LOG_WARNING);
    beginFrame(0);
    run("RegisterTool('big', 'Big', 'LEVEL/million.vox')");
    ASSERT_LT(framesUntilShown("big", kModelReadFramesBound), kModelReadFramesBound);
    const int64_t withOneSet = held();
    // No room for a second set from here on.
    TCostAccount::setOwnerLimit(withOneSet + kMillionSetBytes / 2);
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        for (int i = 0; i < 3; i++)
            frame(0);
        EXPECT_LE(held(), withOneSet);
        hold("none");
        frame(0);
        EXPECT_EQ(player.mToolBody, nullptr);
        EXPECT_LE(held(), withOneSet);
        hold("big");
        player.drawToolView(1.0f / 60.0f);
        EXPECT_NE(heldGrid(), nullptr) << "not shown again once put away";
    }
    ASSERT_NE(heldGrid(), nullptr);
    EXPECT_EQ(heldGrid()->chargedAccount, &TCostAccount::of(kModelReadMod));
    EXPECT_NE(heldGrid()->collisionFlags, nullptr);
    EXPECT_TRUE(log.lines().empty()) << log.text();
}

// A tool registered again with another model lets the old model's ready set go, and the mod's
// account with it; a set another tool still shows stays. Before, the old set stayed charged
// until the level reset, and a mod that changed its tools' models filled its account.
TEST_F(ToolViewBuildTest, AToolRegisteredWithAnotherModelLetsTheOldSetGo)
{
    LogCapture log(LOG_WARNING);
    ScratchFolder::writeFile(folder / "other.vox", millionBytes);
    const int64_t before = held();
    beginFrame(0);
    run("RegisterTool('big', 'Big', 'LEVEL/million.vox')");
    run("RegisterTool('twin', 'Twin', 'LEVEL/million.vox')");
    ASSERT_LT(framesUntilShown("big", kModelReadFramesBound), kModelReadFramesBound);
    hold("none");
    frame(0);
    EXPECT_GE(held(), before + kMillionSetBytes) << "the set put away is kept ready";

    // The twin still shows the model: its set stays (the new model's is made as the tool is
    // registered, as any tool's is).
    const TString million = levelFile("million.vox");
    run("RegisterTool('big', 'Big', 'LEVEL/other.vox')");
    EXPECT_TRUE(player.mToolViews.contains(million));
    EXPECT_GE(held(), before + 2 * kMillionSetBytes);
    // No tool shows it any more: it goes.
    run("RegisterTool('twin', 'Twin', 'LEVEL/other.vox')");
    EXPECT_FALSE(player.mToolViews.contains(million));
    EXPECT_EQ(held(), before + kMillionSetBytes) << "the new model's set alone";
    // The new model is built and shown as any other.
    ASSERT_LT(framesUntilShown("big", kModelReadFramesBound), kModelReadFramesBound);
    EXPECT_NE(heldGrid(), nullptr);
    EXPECT_TRUE(log.lines().empty()) << log.text();
}

// A set that the mod's account has no room for while other things of the mod hold it is built
// once the room is there, not refused until the level resets; waiting says so once, then counts,
// however many frames the tool is held. One larger than the account itself is refused once and
// remembered.
TEST_F(ToolViewBuildTest, ASetTheAccountHasNoRoomForNowIsBuiltOnceThereIsRoom)
{
    struct RoomCase {
        const char* what;
        const char* file;    // the million-voxel model, under a name of the case's own
        int64_t freeBytes;   // left free in the account when the tool is registered; -1: the
                             // account holds less than the set
        int releaseAfter;    // frames after which the room is given back; -1: never
        bool shown;
        const char* warning;
    };
    // clang-format off
    const RoomCase cases[] = {
        {"briefly full", "brief.vox", kMillionSetBytes / 2, 5, true, "brief.vox is not shown yet: its grids wait for room"},
        {"full while held", "full.vox", kMillionSetBytes / 2, -1, false, "full.vox is not shown yet: its grids wait for room"},
        {"too large for the account", "large.vox", -1, 5, false, "large.vox"},
    };
    // clang-format on
    for (const RoomCase& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder::writeFile(folder / c.file, millionBytes);
        // Read by the game: only the build is charged.
        ASSERT_TRUE(getVoxFile(levelFile(c.file), Player::kToolModelScale));
        LogCapture log(LOG_WARNING);
        TCostAccount& account = TCostAccount::of(kModelReadMod);
        TCostAccount::setOwnerLimit(c.freeBytes < 0 ? kMillionSetBytes / 2 : held() + kMillionSetBytes + c.freeBytes);
        const int64_t filler = c.freeBytes < 0 ? 0 : kMillionSetBytes;
        ASSERT_TRUE(account.admit(filler, "other loads of the mod", "in flight"));
        beginFrame(0);
        run("RegisterTool('big', 'Big', 'LEVEL/" + std::string(c.file) + "')");
        hold("big");
        for (int i = 0; i < kModelReadFramesBound && !player.mToolBody; i++) {
            if (i == c.releaseAfter)
                account.release(filler);
            frame(0);
        }
        if (c.releaseAfter < 0)
            account.release(filler);
        EXPECT_EQ(player.mToolBody != nullptr, c.shown);
        EXPECT_EQ(log.count(c.warning), 1u) << log.text();
        EXPECT_EQ(log.lines().size(), 1u) << log.text();
        // Done with the case: the tools and their sets go, as at a level's reset.
        hold("none");
        frame(0);
        player.resetTools();
        account.forgetRefusedWork();
        TCostAccount::setOwnerLimit(0);
    }
}

TEST_F(ToolViewBuildTest, BuiltInAndOrdinaryModToolsShowInTheFrameTheyAreTakenInHand)
{
    LogCapture log(LOG_WARNING);
    // The game's own tool, from the game's own file, as ever.
    hold("sledge");
    frame(kModelReadShareNs);
    ASSERT_NE(heldGrid(), nullptr);
    EXPECT_EQ(heldGrid()->chargedAccount, nullptr);

    // A mod's tool registered in a frame with room (its init) is ready at the first ask; the
    // frame that takes it in hand shows it.
    beginFrame(0);
    run("RegisterTool('brick', 'Brick', 'LEVEL/brick.vox')");
    EXPECT_EQ(player.toolModelFile("brick"), levelFile("brick.vox"));
    hold("brick");
    player.drawToolView(1.0f / 60.0f);
    ASSERT_NE(heldGrid(), nullptr);
    EXPECT_EQ(heldGrid()->chargedAccount, &TCostAccount::of(kModelReadMod));
    EXPECT_TRUE(log.lines().empty()) << log.text();
}

}  // namespace

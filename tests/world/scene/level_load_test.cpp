// Scene::loadLevel and the work every load shares: files that cannot be read, what a loaded
// level's shapes and bodies are left with, shapes of one body merged, fragments dropped, the
// editor's ids, and the scripts of the active mods at the start of play.
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "../../support/null_script_host.h"
#include "../../support/scratch_folder.h"
#include "../../support/stopped_clock.h"
#include "../vox_test_support.h"
#include "level_test_support.h"
#include "tlib/base/tcost_account.h"
#include "tlib/base/tjobs.h"
#include "tlib/base/tresource.h"
#include "tlib/base/tstream.h"
#include "tlib/gfx/timage.h"
#include "tlib/gfx/timagecoder_png.h"
#include "tlib/gfx/tresource_image.h"
#include "world/entity/joint.h"
#include "world/entity/script.h"
#include "world/entity/voxelpaint.h"
#include "world/physics/physics.h"
#include "world/vox/voxcache.h"

namespace {

class LoadTest : public LevelFixture {
protected:
    TString level(const std::string& name, const std::string& xml)
    {
        ScratchFolder::writeFile(folder / name, xml);
        return TString((folder / name).c_str());
    }
    int32_t load(const TString& path, SceneLevelRequest request = SceneLevelRequest())
    {
        scene.setLevelPreprocessor(nullptr); // the processed form is written by the tests
        request.path = path;
        return scene.loadLevel(request);
    }
    ScratchFolder folder;
};

} // namespace

// A level that cannot be read still leaves the empty level, but the load says so, so that the
// game goes back to the menu instead of playing nothing.
TEST_F(LoadTest, UnreadableLevelsAreReported)
{
    struct Case {
        const char* what;
        TString path;
        int32_t result;
        const char* logged;
    };
    const Case cases[] = {
        {"missing", TString((folder / "none.xml").c_str()), SCENE_LOAD_OPEN_FAILED, "Level file cannot be opened"},
        {"not XML", level("broken.xml", "<scene><body>"), SCENE_LOAD_UNRECOGNIZED, "XML error: "},
        {"not a level", level("prefab.xml", "<prefab/>"), SCENE_LOAD_UNRECOGNIZED, "root element is not scene"},
        {"empty level", level("empty.xml", "<scene/>"), SCENE_LOAD_OK, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.take();
        EXPECT_EQ(load(c.path), c.result);
        if (*c.logged)
            EXPECT_TRUE(log.contains(c.logged));
        else
            EXPECT_TRUE(log.lines().empty()) << log.lines()[0];
        EXPECT_NE(scene.worldBody, nullptr);
        EXPECT_EQ(scene.kindList(EntityKind::Body).count(), 1);
        EXPECT_EQ(scene.kindList(EntityKind::Script).count(), 5);
        EXPECT_NE(scene.explosionScript, nullptr);
        EXPECT_STREQ(scene.achievementsScript->scriptPath().c_str(), "achievements.lua");
    }
    // Through the editor's pass the same holds.
    log.take();
    EXPECT_EQ(loadLevel((folder / "broken.xml").c_str()), SCENE_LOAD_UNRECOGNIZED);
    EXPECT_EQ(loadLevel((folder / "none.xml").c_str()), SCENE_LOAD_OPEN_FAILED);
}

// After a load every shape's caches are built and it is filed in the broad phase, grids are
// trimmed to their content, textures stay put on the voxels, and the world box follows the
// level's shadow volume.
TEST_F(LoadTest, ShapesAreReadyForPlay)
{
    TJobManager::create(3);
    ASSERT_EQ(load(level("ready.xml", R"(<scene shadowVolume="40 10 60">
        <body pos="1 2 3" rot="0 90 0" dynamic="true" tags="awake"><voxbox size="4 4 4" material="wood"/></body>
        <body pos="0 5 0" dynamic="true"><voxbox pos="0.2 0 0" size="3 3 3" material="rock"/></body>
        <voxbox size="30 2 30" pos="-1.5 -0.2 -1.5" material="rock"/></scene>)")),
              SCENE_LOAD_OK);
    EXPECT_TRUE(scene.worldBox.min == TVec3(-20, 0, -30));
    EXPECT_TRUE(scene.worldBox.max == TVec3(20, 10, 30));
    for (Entity* e : scene.kindList(EntityKind::Shape)) {
        const Shape* s = static_cast<Shape*>(e);
        EXPECT_GE(s->proxyTree, 0);
        EXPECT_NE(s->grid->collisionFlags, nullptr);
        EXPECT_EQ(s->grid->voxelCount, s->grid->countNonEmptyVoxels());
        const TTransform world = s->getWorldTransform();
        EXPECT_TRUE(vecNear(s->textureOffset, TQuat::rotateInverse(world.rot, world.pos), 1e-5f));
    }
    const TArray<Entity*>& bodies = scene.kindList(EntityKind::Body);
    const Body* awake = static_cast<Body*>(bodies[1]);
    const Body* asleep = static_cast<Body*>(bodies[2]);
    EXPECT_TRUE(awake->isAwake());
    EXPECT_FALSE(awake->hasTag("awake"));
    EXPECT_FALSE(asleep->isAwake());
    EXPECT_GT(awake->invMass, 0.0f);
    EXPECT_EQ(static_cast<Shape*>(asleep->firstChild)->proxyTree, Physics::kTreeAsleep);
    TJobManager::destroy();
}

// Shapes of one body give way where a later one overlaps them, and voxels of the hole index
// carve and go, unless the body is tagged "nomerge"; compound tiles lose the small fragments
// that are left apart.
TEST_F(LoadTest, OverlapsHolesAndFragments)
{
    const char* xml = R"(<scene>
        <body tags="%s"><voxbox size="10 1 1" material="wood"/><voxbox pos="0.5 0 0" size="2 1 1" material="rock"/>
            <voxbox pos="0.8 0 0" size="1 1 1" brush="hole"/></body>
        <compound pos="0 3 0"><voxbox size="40 1 1"/><voxbox pos="4.5 0 0" size="1 1 1"/></compound></scene>)";
    for (const char* tags : {"", "nomerge"}) {
        SCOPED_TRACE(tags);
        char text[1024];
        snprintf(text, sizeof text, xml, tags);
        ASSERT_EQ(load(level("merge.xml", text)), SCENE_LOAD_OK);
        const TArray<Entity*>& shapes = scene.kindList(EntityKind::Shape);
        ASSERT_EQ(shapes.count(), 4);
        const bool merged = *tags == 0;
        // The wood bar loses its voxels 5 and 6 under the rock, and voxel 8 under the hole.
        EXPECT_EQ(static_cast<Shape*>(shapes[0])->grid->countNonEmptyVoxels(), merged ? 7 : 10);
        EXPECT_EQ(static_cast<Shape*>(shapes[1])->grid->countNonEmptyVoxels(), 2);
        EXPECT_EQ(static_cast<Shape*>(shapes[2])->grid->countNonEmptyVoxels(), merged ? 0 : 1) << "hole voxels go with the merge";
        EXPECT_EQ(static_cast<Shape*>(shapes[3])->grid->countNonEmptyVoxels(), 40) << "the lone voxel was dropped";
    }
}

TEST_F(LoadTest, EditorIdsAndTheEditorsFile)
{
    const TString edited = level("temp.xml", R"(<scene><body id_="17"/><vox id_="23" prop="true"/></scene>)");
    SceneLevelRequest request;
    request.startedFromEditor = true;
    request.editorLevelPath = edited;
    ASSERT_EQ(load(TString((folder / "level_on_disk.xml").c_str()), request), SCENE_LOAD_OK);
    const TArray<Entity*>& bodies = scene.kindList(EntityKind::Body);
    ASSERT_EQ(bodies.count(), 3);
    EXPECT_EQ(*scene.editorIds.findValue(bodies[1]), 17);
    EXPECT_EQ(*scene.editorIds.findValue(bodies[2]), 23);

    // A load not started from the editor records none.
    ASSERT_EQ(load(edited), SCENE_LOAD_OK);
    EXPECT_TRUE(scene.editorIds.isEmpty());
}

// Play starts with a script for each active mod's main.lua, the last mod's first.
TEST_F(LoadTest, GlobalModScriptsLastModFirst)
{
    ASSERT_EQ(load(level("empty.xml", "<scene/>")), SCENE_LOAD_OK);
    for (const char* mod : {"a", "b", "c"})
        ASSERT_EQ(system(("mkdir -p '" + folder / mod + "'").c_str()), 0);
    ScratchFolder::writeFile(folder / "a/main.lua", "");
    ScratchFolder::writeFile(folder / "c/main.lua", "");
    TArray<TString> mods;
    for (const char* mod : {"a", "b", "c"})
        mods.push(TString((folder / mod).c_str()));
    scene.startGlobalMods(mods);
    const TArray<Entity*>& scripts = scene.kindList(EntityKind::Script);
    ASSERT_EQ(scripts.count(), 7);
    EXPECT_EQ(static_cast<Script*>(scripts[5])->resolvedPath(), TString((folder / "c/main.lua").c_str()));
    EXPECT_EQ(static_cast<Script*>(scripts[6])->resolvedPath(), TString((folder / "a/main.lua").c_str()));
    EXPECT_TRUE(static_cast<Script*>(scripts[6])->scriptPath().startsWith("RAW:"));
}

// A level of beams of 16 m stacked a hand apart, side by side and one over another, was carved
// comparing every pair of beams (10,000 beams: 50 million pairs, seconds of load). The load
// compares each beam with its next neighbours only, with or without a voxel beside them.
TEST_F(LoadTest, StackedBeamsAreComparedWithTheirNeighboursOnly)
{
    constexpr int kSide = 100;
    for (bool voxel : {false, true}) {
        SCOPED_TRACE(voxel ? "beams and a voxel" : "beams");
        std::string xml = "<scene>";
        for (int i = 0; i < kSide * kSide; i++) {
            char beam[128];
            snprintf(beam, sizeof beam, R"(<voxbox pos="0 %.1f %.1f" size="160 1 1" material="wood"/>)", 0.2 * (i / kSide),
                     0.2 * (i % kSide));
            xml += beam;
        }
        if (voxel)
            xml += R"(<voxbox pos="-1 0 0" size="1 1 1" material="rock"/>)";
        xml += "</scene>";
        ASSERT_EQ(load(level("beams.xml", xml)), SCENE_LOAD_OK);
        EXPECT_EQ(scene.kindList(EntityKind::Shape).count(), kSide * kSide + (voxel ? 1 : 0));
        EXPECT_LT(scene.shapePairsCompared, 4 * int64_t(kSide) * kSide);
        for (Entity* e : scene.kindList(EntityKind::Shape))
            ASSERT_EQ(static_cast<Shape*>(e)->grid->countNonEmptyVoxels(), voxel && e == scene.kindList(EntityKind::Shape).last() ? 1 : 160);
    }
}

// A level's own models may hold more than a mod's spawns may: a town of a few hundred house-sized
// models (a 64-voxel cube's grid each) holds more than a mod's 256 MB and loads whole, without a
// line. The level's bound still holds where it lies: past it a model is refused with one WARNING
// naming it, its repeats counted, and the level plays with the rest.
TEST_F(LoadTest, ALevelsModelsMayHoldMoreThanAModsAndStopAtTheLevelsOwnBound)
{
    VoxBytes house;
    house.size(64, 64, 64).xyzi({{0, 0, 0, 1}, {63, 63, 63, 2}});
    const std::vector<uint8_t> bytes = house.file();
    std::filesystem::create_directories(folder / "town");
    ScratchFolder::writeFile(folder / "town/house.vox", std::string(bytes.begin(), bytes.end()));
    constexpr int32_t kHouses = 400;
    const int64_t perHouse = int64_t(64) * 64 * 64 * kVoxGridBytesPerVoxel;
    std::string xml = "<scene>";
    for (int32_t i = 0; i < kHouses; i++)
        xml += "<body pos=\"" + std::to_string((i % 20) * 8) + " 0 " + std::to_string((i / 20) * 8) +
               "\"><vox file=\"LEVEL/house.vox\"/></body>";
    xml += "</scene>";
    const TString path = level("town.xml", xml);
    ASSERT_GT(kHouses * perHouse, TCostAccount::ownerLimit()) << "the town holds more than a mod may";

    const struct {
        int64_t ownerLimit;  // 0: the game's
        int32_t houses;
    } cases[] = {
        {0, kHouses},
        {int64_t(16) << 20, int32_t((int64_t(16) << 20) * TCostAccount::kLevelOwnerLimits / perHouse)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ownerLimit);
        TCostAccount::setOwnerLimit(c.ownerLimit);
        LogCapture warnings(LOG_WARNING);
        ASSERT_EQ(load(path), SCENE_LOAD_OK);
        EXPECT_EQ(scene.kindList(EntityKind::Shape).count(), c.houses);
        if (c.houses == kHouses) {
            EXPECT_TRUE(warnings.lines().empty()) << warnings.text();
            EXPECT_EQ(TCostAccount::level().held(), kHouses * perHouse);
        } else {
            // Told once, then counted.
            EXPECT_EQ(warnings.count("house.vox refused"), warnings.lines().size()) << warnings.text();
            EXPECT_EQ(warnings.count("(the same"), warnings.lines().size() - 1) << warnings.text();
        }
        scene.update(1.0f / 60.0f);
        scene.reset();
    }
    TCostAccount::setOwnerLimit(0);
}

namespace {

// Loads run on a processor clock that stands still: the verdict is the work units', whatever
// the machine's speed. The clock goes back to the thread's own, whatever the test's checks did.
class LoadAllowanceTest : public LoadTest {
protected:
    void SetUp() override { TCostAccount::setProcessorClock(stoppedClock); }
    void TearDown() override { TCostAccount::setProcessorClock(nullptr); }
};

} // namespace

// Levels of a hundred thousand one-voxel bodies and of two hundred thousand loose boxes cost
// tens of seconds to load, most of it in what the load does with each shape after the walk
// (its collision data, broad-phase entry, texture and mass). The load stops where its
// allowance is spent with one WARNING naming the level, every body it made is whole, and the
// level plays with them; loading it again (a restart) does the same.
TEST_F(LoadAllowanceTest, HugeLevelsStopWhereTheAllowanceRunsOutAndPlayWithWhatWasMade)
{
    struct Case {
        const char* file;
        int32_t elements;
        const char* element;  // made at "pos"
    };
    const Case cases[] = {
        {"bodies.xml", 100000, R"(<body pos="%d 1 %d" dynamic="true"><voxbox size="1 1 1"/></body>)"},
        {"boxes.xml", 200000, R"(<voxbox pos="%d 0 %d" size="1 1 1" material="rock"/>)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::string xml = "<scene>";
        for (int32_t i = 0; i < c.elements; i++) {
            char element[160];
            snprintf(element, sizeof element, c.element, (i % 400) * 2, (i / 400) * 2);
            xml += element;
        }
        xml += "</scene>";
        const TString path = level(c.file, xml);
        int32_t shapesFirst = 0;
        for (int run = 0; run < 2; run++) {
            LogCapture warnings(LOG_WARNING);
            ASSERT_EQ(load(path), SCENE_LOAD_OK);
            const int32_t shapes = scene.kindList(EntityKind::Shape).count();
            if (run == 0) {
                EXPECT_EQ(warnings.count(std::string(c.file) + " stopped: its work passed the allowance of level"), 1u)
                    << warnings.text();
                EXPECT_EQ(warnings.lines().size(), 1u) << warnings.text();
                EXPECT_GT(shapes, 0);
                EXPECT_LT(shapes, c.elements);
                shapesFirst = shapes;
            } else {
                EXPECT_EQ(shapes, shapesFirst) << "loaded again, it stops where it stopped";
            }
            for (Entity* e : scene.kindList(EntityKind::Body)) {
                Body* body = static_cast<Body*>(e);
                if (body != scene.worldBody) {
                    ASSERT_NE(body->firstChild, nullptr) << "a body made without its shape";
                }
            }
            scene.update(1.0f / 60.0f);
        }
    }
}

namespace {

const Scene* gMeteredScene = nullptr;
// Every shape filed in the broad phase has cost 50 ms of processor: reading elements is free,
// the steps after the walk are what a slow machine or a costly shape makes them.
uint64_t clockOfShapesFiled()
{
    uint64_t filed = 0;
    for (Entity* e : gMeteredScene->kindList(EntityKind::Shape))
        filed += static_cast<Shape*>(e)->proxyTree >= 0 ? 1 : 0;
    return filed * 50'000'000;
}

class MeteredStepsTest : public LoadTest {
protected:
    void SetUp() override
    {
        gMeteredScene = &scene;
        TCostAccount::setProcessorClock(clockOfShapesFiled);
    }
    void TearDown() override
    {
        TCostAccount::setProcessorClock(nullptr);
        gMeteredScene = nullptr;
    }
};

} // namespace

// The steps a load takes with each shape after the walk are metered while they run, against the
// load's one allowance: where it runs out, the bodies and loose shapes not yet through them are
// left out whole, counted in the one WARNING naming the level, and the level plays with those
// kept, each shape with its collision data in the broad phase and each body with its mass.
TEST_F(MeteredStepsTest, StepsAfterTheWalkStopWhereTheAllowanceRunsOutAndKeepWholeBodies)
{
    constexpr int32_t kPieces = 1000;
    struct Case {
        const char* file;
        const char* element;  // made at "pos"
    };
    const Case cases[] = {
        {"bodies.xml", R"(<body pos="%d 1 %d" dynamic="true"><voxbox size="1 1 1"/></body>)"},
        {"boxes.xml", R"(<voxbox pos="%d 0 %d" size="1 1 1" material="rock"/>)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::string xml = "<scene>";
        for (int32_t i = 0; i < kPieces; i++) {
            char element[160];
            snprintf(element, sizeof element, c.element, (i % 40) * 2, (i / 40) * 2);
            xml += element;
        }
        xml += "</scene>";
        LogCapture warnings(LOG_WARNING);
        ASSERT_EQ(load(level(c.file, xml)), SCENE_LOAD_OK);

        const int32_t kept = scene.kindList(EntityKind::Shape).count();
        EXPECT_GT(kept, 0);
        EXPECT_LT(kept, kPieces);
        const std::string leftOut = "the last " + std::to_string(kPieces - kept) + " of " + std::to_string(kPieces) +
                                    " bodies and loose shapes of ";
        EXPECT_EQ(warnings.count(leftOut), 1u) << warnings.text();
        EXPECT_EQ(warnings.count(std::string(c.file) + " stopped: its work passed the allowance of level"), 1u)
            << warnings.text();
        EXPECT_EQ(warnings.lines().size(), 1u) << warnings.text();
        for (Entity* e : scene.kindList(EntityKind::Shape)) {
            const Shape* shape = static_cast<Shape*>(e);
            EXPECT_GE(shape->proxyTree, 0) << "a shape kept outside the broad phase";
            EXPECT_NE(shape->grid->collisionFlags, nullptr) << "a shape kept without its collision data";
        }
        for (Entity* e : scene.kindList(EntityKind::Body)) {
            if (e == scene.worldBody)
                continue;
            const Body* body = static_cast<Body*>(e);
            ASSERT_NE(body->firstChild, nullptr) << "a body left without its shape";
            EXPECT_GT(body->invMass, 0.0f) << "a body kept without its mass";
        }
        scene.update(1.0f / 60.0f);
    }
}

namespace {

// Loads whose verdict is the work units alone (a clock that stands still) against a narrow
// allowance: 3 M units a block, 12 M for a load (the walk pays about 2,750 for each
// shape). The allowance and the clock go back
// whatever the test's checks did.
class CostlyStepsTest : public LoadTest {
protected:
    static constexpr int64_t kUnits = 3'000'000;
    void SetUp() override
    {
        TCostAccount::setProcessorClock(stoppedClock);
        TCostAccount::setWorkAllowance(kUnits, 0);
    }
    void TearDown() override
    {
        TCostAccount::setWorkAllowance(0, 0);
        TCostAccount::setProcessorClock(nullptr);
    }
    // `count` elements made from `element` with the element's number as its only number.
    static std::string repeated(const char* element, int32_t count)
    {
        std::string xml;
        for (int32_t i = 0; i < count; i++) {
            char text[200];
            snprintf(text, sizeof text, element, i);
            xml += text;
        }
        return xml;
    }
    // The level plays: frames step with what was made.
    void play()
    {
        for (int frame = 0; frame < 3; frame++)
            scene.update(1.0f / 60.0f);
    }
};

} // namespace

// Shapes piled on one spot all meet: their carve compares every pair of them. Three thousand
// boxes of a thousand voxels in one body cost seconds, and three thousand one-voxel boxes held
// four and a half million pairs; a million boxes on a spot would be half a million million. The carve takes its
// work from the load's allowance as it goes and stops where it runs out: a body's carve stopped
// keeps its overlaps and the bodies after it are left out, a stop in the loose shapes' carve
// keeps them as they are; one WARNING either way, and the level plays.
TEST_F(CostlyStepsTest, TheCarveOfShapesPiledOnOneSpotStopsAtTheAllowance)
{
    const char* boxes = R"(<voxbox pos="0.0%d 0 0" size="10 10 10"/>)";
    const char* grains = R"(<voxbox pos="0.00%d 0 0" size="1 1 1"/>)";
    const std::string after = repeated(R"(<body pos="%d 3 0"><voxbox size="1 1 1"/></body>)", 50);
    struct Case {
        const char* file;
        std::string xml;
        const char* stop;
        int32_t shapesKept;
    };
    const Case cases[] = {
        {"pile.xml", "<scene><body>" + repeated(boxes, 1000) + "</body>" + after + "</scene>",
         "the last 50 of 51 bodies and loose shapes of ", 1000},
        {"grains.xml", "<scene><body>" + repeated(grains, 3000) + "</body>" + after + "</scene>",
         "the last 50 of 51 bodies and loose shapes of ", 3000},
        {"loose.xml", "<scene>" + repeated(boxes, 1000) + after + "</scene>",
         "the carve of the loose shapes of ", 1050},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        LogCapture warnings(LOG_WARNING);
        ASSERT_EQ(load(level(c.file, c.xml)), SCENE_LOAD_OK);
        EXPECT_EQ(warnings.count(std::string(c.stop)), 1u) << warnings.text();
        EXPECT_EQ(warnings.count(std::string(c.file) + " stopped: its work passed the allowance of level"), 1u)
            << warnings.text();
        EXPECT_EQ(warnings.lines().size(), 1u) << warnings.text();
        EXPECT_EQ(scene.kindList(EntityKind::Shape).count(), c.shapesKept);
        for (Entity* e : scene.kindList(EntityKind::Shape)) {
            const Shape* shape = static_cast<Shape*>(e);
            if (shape->grid->voxelCount > 0) {
                ASSERT_GE(shape->proxyTree, 0) << "a shape with voxels kept outside the broad phase";
            }
        }
        play();
    }
}

// Snow settles where a ray from each voxel open to the sky meets nothing: on a level of many
// wide roofs, seconds of rays. It settles while the load's allowance lasts and stops there,
// told by the one WARNING with the shapes it did not reach; every shape is kept, and those
// reached have their snow.
TEST_F(CostlyStepsTest, SnowSettlesWhileTheAllowanceLasts)
{
    constexpr int32_t kRoofs = 400;
    const std::string xml = R"(<scene shadowVolume="200 20 200">)"
                            R"(<environment snowonground="true" snowdir="0 -1 0 0"/>)" +
                            repeated(R"(<voxbox pos="%d 0 0" size="8 2 200" material="rock"/>)", kRoofs) + "</scene>";
    LogCapture warnings(LOG_WARNING);
    ASSERT_EQ(load(level("roofs.xml", xml)), SCENE_LOAD_OK);
    ASSERT_EQ(scene.kindList(EntityKind::Shape).count(), kRoofs);
    int32_t snowy = 0;
    bool snowAfterBare = false;
    for (Entity* e : scene.kindList(EntityKind::Shape)) {
        const VoxelObject& g = *static_cast<Shape*>(e)->grid;
        bool snow = false;
        for (int64_t i = 0; i < g.getVoxelTotal() && !snow; i++)
            snow = g.voxels[i] == kSnowIndex;
        snowAfterBare = snowAfterBare || (snow && snowy < scene.kindList(EntityKind::Shape).indexOf(e));
        snowy += snow ? 1 : 0;
    }
    EXPECT_GT(snowy, 0);
    EXPECT_LT(snowy, kRoofs);
    EXPECT_FALSE(snowAfterBare) << "snow stops where the allowance ran out, in the level's order";
    const std::string stop = "snow on the last " + std::to_string(kRoofs - snowy) + " of " +
                             std::to_string(kRoofs) + " bodies and loose shapes of ";
    EXPECT_EQ(warnings.count(stop), 1u) << warnings.text();
    EXPECT_EQ(warnings.lines().size(), 1u) << warnings.text();
    play();
}

namespace {

// Every script started has cost 50 ms of processor: a level of thousands of script elements
// costs what their main chunks do, however little the rest of the level holds.
std::atomic<int32_t> gScriptsStarted{0};
uint64_t clockOfScriptsStarted()
{
    return uint64_t(gScriptsStarted.load()) * 50'000'000;
}

class StartCountingHost : public NullScriptHost {
public:
    bool load(const TString&) override
    {
        gScriptsStarted++;
        return true;
    }
};

class ScriptStartsTest : public LoadTest {
protected:
    void SetUp() override
    {
        gScriptsStarted = 0;
        setScriptHostFactory([](Script&) -> ScriptEntityHost* { return new StartCountingHost(); });
        TCostAccount::setProcessorClock(clockOfScriptsStarted);
    }
    void TearDown() override
    {
        TCostAccount::setProcessorClock(nullptr);
        scene.reset();
        setScriptHostFactory(nullptr);
    }
};

} // namespace

// The level's scripts start while the load's allowance lasts; those that would start after it
// ran out are counted in the one WARNING and taken out of the level, and the game's own scripts
// start whatever the level holds.
TEST_F(ScriptStartsTest, ALevelOfThousandsOfScriptsStopsWhereTheAllowanceRunsOut)
{
    constexpr int32_t kScripts = 3000;
    std::string xml = "<scene>";
    for (int32_t i = 0; i < kScripts; i++)
        xml += R"(<script file="LEVEL/busy.lua"/>)";
    xml += "</scene>";
    LogCapture warnings(LOG_WARNING);
    ASSERT_EQ(load(level("scripts.xml", xml)), SCENE_LOAD_OK);

    const int32_t kept = scene.kindList(EntityKind::Script).count() - 5;
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, kScripts);
    EXPECT_EQ(gScriptsStarted.load(), kept + 5) << "every script kept started, and none else";
    const std::string stop =
        "the last " + std::to_string(kScripts - kept) + " of " + std::to_string(kScripts) + " scripts of ";
    EXPECT_EQ(warnings.count(stop), 1u) << warnings.text();
    EXPECT_EQ(warnings.lines().size(), 1u) << warnings.text();
    ASSERT_NE(scene.explosionScript, nullptr);
    EXPECT_NE(scene.getEntity(scene.explosionScript->handle), nullptr);
    scene.update(1.0f / 60.0f);
}

// A load stopped in its element walk leaves out the scripts it had read too (started, they would
// cost what the allowance no longer holds): they are told, once, beside the walk's stop.
TEST_F(ScriptStartsTest, ScriptsReadBeforeTheWalkStoppedAreToldAsTheyAreLeftOut)
{
    constexpr int32_t kScripts = 3;
    std::string xml = "<scene>";
    for (int32_t i = 0; i < kScripts; i++)
        xml += R"(<script file="LEVEL/busy.lua"/>)";
    for (int32_t i = 0; i < 100000; i++) {
        char element[160];
        snprintf(element, sizeof element, R"(<body pos="%d 1 %d" dynamic="true"><voxbox size="1 1 1"/></body>)",
                 (i % 400) * 2, (i / 400) * 2);
        xml += element;
    }
    xml += "</scene>";
    const TString path = level("walk-stopped.xml", xml);
    LogCapture warnings(LOG_WARNING);
    ASSERT_EQ(load(path), SCENE_LOAD_OK);

    EXPECT_EQ(warnings.count("walk-stopped.xml stopped: its work passed the allowance of level"), 1u)
        << warnings.text();
    EXPECT_EQ(warnings.count("The 3 scripts read of " + std::string(path.c_str()) +
                             " were not started: its load stopped at its allowance"),
              1u)
        << warnings.text();
    EXPECT_EQ(warnings.lines().size(), 2u) << warnings.text();
    EXPECT_EQ(scene.kindList(EntityKind::Script).count(), 5);
    EXPECT_EQ(gScriptsStarted.load(), 5) << "the game's own scripts start, the level's do not";
    scene.update(1.0f / 60.0f);
}

namespace {

// A picture a script asks for, decoded as a loader does: each of its rows spends a unit and
// 10 ms of processor on the scripts' clock, charged to the script's owner.
std::atomic<int64_t> gPictureNs{0};
const char* gPicture = nullptr;
TCostAccount* gPictureOwner = nullptr;
int32_t gPictureRows = 0;
TArray<bool> gPicturesLoaded;

bool decodePicture()
{
    TChargeTo charge(gPictureOwner);
    TWorkOn on(gPicture);
    if (on.refused())
        return false;
    for (int32_t row = 0; row < gPictureRows; row++) {
        gPictureNs += 10'000'000;
        if (!TCostAccount::spendWork(1))
            return false;
    }
    return true;
}

uint64_t clockOfScriptsAndPicture()
{
    return clockOfScriptsStarted() + uint64_t(gPictureNs.load());
}

// Scripts whose file names a picture load it in their main chunk.
class PictureHost : public StartCountingHost {
public:
    bool load(const TString& path) override
    {
        StartCountingHost::load(path);
        if (path.endsWith("picture.lua"))
            gPicturesLoaded.push(decodePicture());
        return true;
    }
};

class PictureInALoadTest : public ScriptStartsTest {
protected:
    void SetUp() override
    {
        ScriptStartsTest::SetUp();
        setScriptHostFactory([](Script&) -> ScriptEntityHost* { return new PictureHost(); });
        TCostAccount::setProcessorClock(clockOfScriptsAndPicture);
    }
};

} // namespace

// A script's main chunk asks for an ordinary picture (a second to decode) when the level's load
// has spent most of its allowance on the scripts before it: the load stops there, telling the
// picture cut short, and the same call in a later tick loads it (the level's own script and a
// mod's alike). A picture too costly by itself (ten seconds) is stopped and remembered by its
// owner: asked for again, it is refused at once.
TEST_F(PictureInALoadTest, APictureCutByTheLoadsAllowanceLoadsLaterAndOneTooCostlyIsRemembered)
{
    const struct {
        const char* picture;
        TCostAccount* owner;
        int32_t scriptsBefore;  // 50 ms each of the load's 8 s
        int32_t rows;
        bool loadsLater;
    } cases[] = {
        {"level-load-test/picture.png", &TCostAccount::level(), 150, 100, true},
        {"mods/load-test/picture.png", &TCostAccount::of("load-test-mod"), 150, 100, true},
        {"mods/load-test/costly.png", &TCostAccount::of("load-test-mod"), 0, 1000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.picture);
        c.owner->forgetRefusedWork();
        gPicture = c.picture;
        gPictureOwner = c.owner;
        gPictureRows = c.rows;
        gPicturesLoaded.clear();
        std::string xml = "<scene>";
        for (int32_t i = 0; i < c.scriptsBefore; i++)
            xml += R"(<script file="LEVEL/busy.lua"/>)";
        xml += R"(<script file="LEVEL/picture.lua"/></scene>)";
        LogCapture warnings(LOG_WARNING);
        ASSERT_EQ(load(level("picture.xml", xml)), SCENE_LOAD_OK);
        ASSERT_EQ(gPicturesLoaded.count(), 1);
        EXPECT_FALSE(gPicturesLoaded[0]) << "the load's allowance ran out in the picture";
        const std::string told = c.loadsLater ? " cut short: the allowance of the load of level ran out"
                                              : " stopped: its work passed the allowance of level";
        EXPECT_EQ(warnings.count(c.picture + told), 1u) << warnings.text();
        EXPECT_EQ(warnings.lines().size(), 1u) << warnings.text();

        // A tick later the script asks again.
        const int64_t spentBefore = gPictureNs.load();
        EXPECT_EQ(decodePicture(), c.loadsLater);
        if (!c.loadsLater) {
            EXPECT_EQ(gPictureNs.load(), spentBefore) << "refused without being decoded again";
        }
        scene.update(1.0f / 60.0f);
    }
}

// A level's voxel script runs once, in the level's load: its picture, decoded when the load's
// allowance has no room left for it, is refused with that reason and the file's name, and is not
// promised to load when asked again, for nothing asks again (a main chunk's picture is: see
// above). The pictures of the voxel scripts before it load whole, and one the script asks for
// once the allowance is spent is refused with the same reason rather than as an unreadable file.
TEST_F(CostlyStepsTest, AVoxelScriptsPictureTheLoadHasNoRoomForIsRefusedAsSuch)
{
    // The level's own folder ("LEVEL"), which its load sets; the test's calibration reads from it too.
    const std::filesystem::path own = folder / "pictures";
    std::filesystem::create_directories(own);
    struct LevelFolder {
        explicit LevelFolder(const TString& path) { ResourceManager::get().setLevelFolder(path); }
        ~LevelFolder() { ResourceManager::get().setLevelFolder(TString()); }
    } levelFolder(own.c_str());
    std::vector<uint8_t> rgba(size_t(512) * 512 * 4);
    for (size_t i = 0; i < rgba.size(); i++)
        rgba[i] = uint8_t(i * 7 + i / 1024);
    TMemoryStream png;
    TPngEncoder encoder(&png, 512, 512, true);
    ASSERT_TRUE(encoder.encode(rgba.data(), false));
    for (const char* name : {"pic.png", "late.png"})
        ScratchFolder::writeFile(own / name, std::string(reinterpret_cast<const char*>(png.getData()),
                                                            size_t(png.getSize())));
    // What the picture's decoding spends: a load's allowance holds four of them and a tenth more.
    int64_t cost = 0;
    {
        TChargeTo charge(&TCostAccount::level());
        TImage image;
        ASSERT_TRUE(loadImageGlobal("LEVEL/pic.png", image, false));
        cost = TCostAccount::workSpent();
    }
    ASSERT_GT(cost, 10'000);
    TCostAccount::setWorkAllowance(cost + cost / 10, 0);
    ScratchFolder::writeFile(own / "pic.lua", "function init()\n"
                                                 "  LoadImage('LEVEL/pic.png')\n"
                                                 "  if GetImageSize() > 0 then\n"
                                                 "    Material(CreateMaterial('wood', 0.6, 0.4, 0.2))\n"
                                                 "    Vox(0, 0, 0) Box(0, 0, 0, 1, 1, 1)\n"
                                                 "  else\n"
                                                 "    LoadImage('LEVEL/late.png')\n"
                                                 "  end\n"
                                                 "end\n");
    LogCapture warnings(LOG_WARNING);
    ASSERT_EQ(load(level("pictures.xml", "<scene>" + repeated(R"(<voxscript pos="%d 0 0" file="LEVEL/pic.lua"/>)", 6) +
                                             "</scene>")),
              SCENE_LOAD_OK);
    EXPECT_EQ(scene.kindList(EntityKind::Shape).count(), 4) << "the pictures before it load whole";
    EXPECT_EQ(warnings.count("/pic.png refused: the allowance of the load of level is spent"), 1u) << warnings.text();
    EXPECT_EQ(warnings.count("), loading " + std::string((folder / "pictures.xml").c_str()) + ";"), 1u)
        << "the load it stopped is named" << warnings.text();
    EXPECT_EQ(warnings.count("LoadImage refused: LEVEL/late.png: the allowance of the level's load is spent"), 1u)
        << warnings.text();
    EXPECT_EQ(warnings.count("runs once, in the level's load: it is not loaded"), 2u) << warnings.text();
    EXPECT_EQ(warnings.count("asked again"), 0u) << warnings.text();
    EXPECT_EQ(warnings.count("stopped: its work passed"), 0u) << "neither the level nor the picture is too costly";
    play();
}

// A joint or rope that would look for its shapes among the bodies the load left out goes with
// them: attached to what else lies there, or to nothing, it would hold the wrong thing or hang
// loose with a WARNING of its own. Those held to the bodies kept are attached as the level says.
TEST_F(MeteredStepsTest, JointsAndRopesGoWithTheBodiesLeftOut)
{
    constexpr int32_t kBodies = 1000;
    std::string xml = R"(<scene><voxbox pos="-1 -0.1 -1" size="420 1 270" material="rock"/>)";
    for (int32_t i = 0; i < kBodies; i++) {
        const int32_t x = i % 40, z = i / 40;
        char text[400];
        snprintf(text, sizeof text,
                 R"(<body pos="%d 0 %d" dynamic="true"><voxbox size="2 2 2" material="wood"/></body>)"
                 R"(<joint pos="%d.1 0 %d.1" type="ball" size="0.2"/>)",
                 x, z, x, z);
        xml += text;
        if (i + 1 < kBodies) {
            snprintf(text, sizeof text,
                     R"(<rope><location pos="%d.1 0.1 %d.1"/><location pos="%d.1 0.1 %d.1"/></rope>)", x, z,
                     (i + 1) % 40, (i + 1) / 40);
            xml += text;
        }
    }
    xml += "</scene>";
    const TString path = level("jointed.xml", xml);
    LogCapture warnings(LOG_WARNING);
    ASSERT_EQ(load(path), SCENE_LOAD_OK);

    const int32_t bodiesKept = scene.kindList(EntityKind::Body).count() - 1;
    ASSERT_GT(bodiesKept, 0);
    ASSERT_LT(bodiesKept, kBodies);
    const int32_t leftOut = kBodies - bodiesKept;
    // The ball joint of each body left out, and the rope that reaches it from the one before.
    const std::string stop = "the last " + std::to_string(leftOut) + " of " + std::to_string(kBodies + 1) +
                             " bodies and loose shapes of " + path.c_str() + ", " +
                             std::to_string(2 * leftOut) + " joints and ropes held to them stopped";
    EXPECT_EQ(warnings.count(stop), 1u) << warnings.text();
    EXPECT_EQ(warnings.lines().size(), 1u) << warnings.text();
    EXPECT_EQ(scene.kindList(EntityKind::Joint).count(), 2 * kBodies - 1 - 2 * leftOut);
    for (Entity* e : scene.kindList(EntityKind::Joint)) {
        const Joint* joint = static_cast<Joint*>(e);
        EXPECT_TRUE(joint->shapeA && joint->shapeB) << "a joint kept without its two shapes";
    }
    scene.update(1.0f / 60.0f);
}

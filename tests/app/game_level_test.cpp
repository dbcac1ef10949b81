// Level starts: the load job on the scene loading thread (back ends other than OpenGL) or
// inside the switch to PLAY (OpenGL), success and failure, and the loading thread's teardown.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "app/game.h"
#include "game_test_support.h"
#include "app/scene_loader.h"
#include "game/player.h"
#include "os/video/os_gl_context.h"
#include "tlib/base/tcompressed.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tregistry.h"
#include "tlib/base/tresource.h"
#include "tlib/base/tvec.h"
#include "tlib/gfx/text/tlocalization.h"
#include "tlib/gfx/trenderer_context.h"
#include "tlib/gfx/trenderer_factory.h"
#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/scene/scene.h"
#include "world/scene/scene_binary.h"
#include "../support/machine_required.h"

namespace {

TString testFile(const char* name)
{
    const char* root = getenv("SKV_TEST_ROOT");
    return TString(root ? root : "/tmp") + "/" + name;
}

void writeFile(const TString& path, const char* text)
{
    TFileOutputStream out(path, false);
    out.writeRaw(text, strlen(text));
    ASSERT_TRUE(out.close());
}

// A binary save with a valid header and nothing after it.
// A saved scene of one empty world body for the level `id` at `levelPath`, written by a scene of
// its own before the game exists (a file holding only the header does not load).
void writeSavedScene(const TString& path, const char* id, const TString& levelPath)
{
    Scene scene(nullptr);
    Scene* previous = gameScene();
    setGameScene(&scene);
    scene.reset();
    scene.worldBody = new Body(nullptr);
    SceneLevelRequest level;
    level.id = id;
    level.path = levelPath;
    TMemoryStream record;
    sceneWriteBinary(scene, record, level);
    scene.reset();
    setGameScene(previous);
    TFileOutputStream file(path, false);
    {
        TCompressedOutputStream out(file, 6);
        out.writeRaw(record.getData(), record.getSize());
        out.flush();
    }
    ASSERT_TRUE(file.close());
}

struct LoadCase {
    int32_t apiKind;
    bool corrupt;
};

}  // namespace

TEST(LevelStartTest, LoadSuccessEntersPlayAndFailureReturnsToMenu)
{
    const TString levelPath = testFile("level_start.xml");
    writeFile(levelPath, "<scene version=\"1.5.4\"/>");
    const TString badBinary = testFile("level_start_bad.bin");
    writeFile(badBinary, "not a binary save");

    const LoadCase cases[] = {
        {TRendererContext::kApiD3D12, false},
        {TRendererContext::kApiD3D12, true},
        {TRendererContext::kApiOpenGL, false},
        {TRendererContext::kApiOpenGL, true},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "api " << c.apiKind << (c.corrupt ? " corrupt" : " ok"));
        GameFixture f(c.apiKind);
        ASSERT_TRUE(f.runUntil(GAME_STATE_SPLASH));
        f.game->requestState(GAME_STATE_MENU, false, false);
        ASSERT_TRUE(f.runUntil(GAME_STATE_MENU));

        // A mark where no spawn point puts the feet: a respawn moves them away from it.
        f.game->getPlayer()->mTransform.pos = TVec3{0.0f, -7.0f, 0.0f};
        LevelInfo level;
        level.id = "level_start";
        level.path = levelPath;
        if (c.corrupt)
            level.binary = badBinary;
        f.game->startLevel(level, false);
        EXPECT_EQ(f.game->getPendingState(), GAME_STATE_LOADING);
        EXPECT_TRUE(f.game->showsLoadingText());

        bool sawLoading = false, sawPlay = false;
        for (int i = 0; i < 60; i++) {
            f.frame(0.05);
            sawLoading = sawLoading || f.game->getState() == GAME_STATE_LOADING;
            sawPlay = sawPlay || f.game->getState() == GAME_STATE_PLAY;
            if (f.game->getState() == GAME_STATE_LOADING)
                f.game->getLoadingThread()->waitIdle();
        }
        EXPECT_EQ(sawLoading, c.apiKind != TRendererContext::kApiOpenGL) << "only a threaded load shows LOADING";
        EXPECT_GE(f.renderer->gpuWaits, 1);
        if (c.corrupt) {
            EXPECT_FALSE(sawPlay);
            EXPECT_EQ(f.game->getState(), GAME_STATE_MENU);
            EXPECT_TRUE(f.log.contains("Load error: 3"));
            EXPECT_TRUE(f.log.contains("Failed to load binary"));
            EXPECT_EQ(f.game->getPlayer()->mTransform.pos.y, -7.0f) << "no respawn";
        } else {
            EXPECT_EQ(f.game->getState(), GAME_STATE_PLAY);
            EXPECT_TRUE(f.log.contains(std::string("Loading: ") + levelPath.c_str()));
            EXPECT_FALSE(f.log.contains("Load error"));
            // A level without an explicit binary respawns: 0.5 above a spawn point over nothing,
            // from where the player falls in the steps that have run since.
            const TVec3 feet = f.game->getPlayer()->mTransform.pos;
            const TVec3 spawn = f.game->getScene()->spawnTransform.pos;
            EXPECT_LE(feet.y, spawn.y + 0.5f);
            EXPECT_GT(feet.y, spawn.y - 30.0f);
            EXPECT_NEAR(feet.x, spawn.x, 1e-3f);
            EXPECT_NEAR(feet.z, spawn.z, 1e-3f);
            EXPECT_EQ(f.game->getRegistry()->getString("game.state"), "PLAY");
            EXPECT_EQ(f.game->currentLevel().path, levelPath);
        }
    }
}

// A level file that is missing or is not a level is not playable: whether the load ran on the
// loading thread or inside the switch, the game reports it and goes back to the menu instead of
// entering PLAY with an empty scene.
TEST(LevelStartTest, MissingOrBrokenLevelReturnsToTheMenu)
{
    const TString broken = testFile("level_broken.xml");
    writeFile(broken, "<scene><body>");
    struct Case {
        int32_t apiKind;
        TString path;
        const char* error;
    };
    const Case cases[] = {
        {TRendererContext::kApiD3D12, testFile("no_such_level.xml"), "Load error: 2"},
        {TRendererContext::kApiOpenGL, testFile("no_such_level.xml"), "Load error: 2"},
        {TRendererContext::kApiD3D12, broken, "Load error: 3"},
        {TRendererContext::kApiOpenGL, broken, "Load error: 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "api " << c.apiKind << " " << c.path.c_str());
        GameFixture f(c.apiKind);
        ASSERT_TRUE(f.runUntil(GAME_STATE_SPLASH));
        f.game->requestState(GAME_STATE_MENU, false, false);
        ASSERT_TRUE(f.runUntil(GAME_STATE_MENU));
        // A mark where no spawn point puts the feet: a respawn would move them away from it.
        f.game->getPlayer()->mTransform.pos = TVec3{0.0f, -7.0f, 0.0f};
        LevelInfo level;
        level.id = "broken";
        level.path = c.path;
        f.game->startLevel(level, false);
        bool sawPlay = false;
        for (int i = 0; i < 60; i++) {
            f.frame(0.05);
            sawPlay = sawPlay || f.game->getState() == GAME_STATE_PLAY;
            if (f.game->getState() == GAME_STATE_LOADING)
                f.game->getLoadingThread()->waitIdle();
        }
        EXPECT_FALSE(sawPlay);
        EXPECT_EQ(f.game->getState(), GAME_STATE_MENU);
        EXPECT_TRUE(f.log.contains(c.error));
        EXPECT_EQ(f.game->getPlayer()->mTransform.pos.y, -7.0f) << "no respawn";
    }
}

TEST(LevelStartTest, SecondRequestWinsAndExplicitBinaryKeepsThePlayer)
{
    const TString binary = testFile("level_explicit.bin");
    writeSavedScene(binary, "second", TString());

    GameFixture f(TRendererContext::kApiD3D12);
    LevelInfo first;
    first.id = "first";
    first.path = testFile("first.xml");
    LevelInfo second;
    second.id = "second";
    second.binary = binary;
    second.hasSpawn = true;
    second.spawn.pos = TVec3{1.0f, 2.0f, 3.0f};
    second.flags[1] = true;
    f.game->getPlayer()->mTransform.pos = TVec3{0.0f, -7.0f, 0.0f};
    f.game->startLevel(first, false);
    f.game->startLevel(second, true);
    EXPECT_EQ(f.game->nextLevel().id, "second");
    EXPECT_FALSE(f.game->keepsSound()) << "the pending load keeps the first request's flags";

    ASSERT_TRUE(f.runUntil(GAME_STATE_PLAY));
    EXPECT_EQ(f.game->currentLevel().id, "second");
    EXPECT_FALSE(f.log.contains("Loading: " + std::string(first.path.c_str())));
    // A level that names its binary save does not respawn: the player falls from where he was.
    EXPECT_NEAR(f.game->getPlayer()->mTransform.pos.y, -7.0f, 1.0f);
    EXPECT_EQ(f.game->getPlayer()->mTransform.pos.x, 0.0f) << "not at the spawn point";
    EXPECT_TRUE(f.game->getPlayer()->mSpawnState);
    EXPECT_EQ(f.game->getScene()->spawnTransform.pos.y, 2.0f);
    EXPECT_EQ(f.game->frameCount(), 1) << "the frame counter restarts with the level";

    // A restart loads like a plain start: no explicit binary, and flagged as a restart.
    f.game->restartLevel();
    EXPECT_TRUE(f.game->nextLevel().binary.isEmpty());
    EXPECT_TRUE(f.game->nextLevel().flags[0]);
    EXPECT_EQ(f.game->getPendingState(), GAME_STATE_LOADING);
}

TEST(LevelStartTest, LevelFolderIsSetAndTheIdCannotNameAFileOutsideTheData)
{
    GameFixture f(TRendererContext::kApiOpenGL);
    LevelInfo level;
    level.id = "../../../outside";  // "data/bin/../../../outside.bin" climbs out of the data folder
    level.path = testFile("folder_level.xml");
    writeFile(level.path, "<scene version=\"1.5.4\"/>");
    f.game->startLevel(level, true);
    ASSERT_TRUE(f.runUntil(GAME_STATE_PLAY));
    EXPECT_EQ(ResourceManager::get().getLevelFolder(), testFile("folder_level"));
    EXPECT_TRUE(ResourceManager::get().getModFolder().isEmpty());
    EXPECT_TRUE(f.log.contains("Refused resource path outside its folder: bin/../../../outside.bin"));
    EXPECT_TRUE(f.log.contains("Loading: " + std::string(level.path.c_str())));
}

TEST(LevelStartTest, TheMenuForgetsTheLastLevelsMod)
{
    if (ResourceManager::get().getSettingsFolder().isEmpty())
        ResourceManager::get().initUserFolders();  // below the test's scratch root
    // A local mod with a level and a text of its own.
    const TString mods = ResourceManager::get().getDocumentsPath("mods");
    const TString mod = mods + "/tinymod";
    ASSERT_TRUE(createFolder(mods + "/tinymod/data/texts"));
    writeFile(mod + "/info.txt", "name = Tiny mod\nauthor = tests\n");
    writeFile(mod + "/main.xml", "<scene version=\"1.5.4\"/>");
    writeFile(mod + "/data/texts/strings_en.str", "tinymod_greeting \"Hello from the mod\"\n");

    GameFixture f(TRendererContext::kApiOpenGL);
    ASSERT_TRUE(f.runUntil(GAME_STATE_SPLASH));
    f.game->requestState(GAME_STATE_MENU, false, false);
    ASSERT_TRUE(f.runUntil(GAME_STATE_MENU));
    LevelInfo level;
    level.id = "tinymod";
    level.path = mod + "/main.xml";
    level.modId = "local-tinymod";
    f.game->startLevel(level, false);
    ASSERT_TRUE(f.runUntil(GAME_STATE_PLAY));
    ASSERT_EQ(ResourceManager::get().getModFolder(), mod);
    ASSERT_EQ(getLocalization()->translate("tinymod_greeting"), "Hello from the mod");

    f.game->requestState(GAME_STATE_MENU, false, false);
    ASSERT_TRUE(f.runUntil(GAME_STATE_MENU));
    EXPECT_TRUE(ResourceManager::get().getModFolder().isEmpty());
    EXPECT_FALSE(resolveResourcePath("MOD/main.xml").startsWith(mod));
    EXPECT_EQ(getLocalization()->translate("tinymod_greeting"), "");
    EXPECT_EQ(getLocalization()->translate("ui_menu_title"), "Welcome to Skorvale");
}

TEST(ThreadSceneLoadingTest, DestructionWaitsForTheRunningJob)
{
    ApiRenderer renderer(TRendererContext::kApiD3D12);
    SceneLoadingThread* loader = new SceneLoadingThread(&renderer, true);
    loader->start();

    TEvent started(false), release(false), destroyed(false);
    TString captured("kept alive");
    bool sawCapture = false;
    SceneLoadJob job = [&started, &release, &sawCapture, text = captured]() {
        started.set();
        release.wait(-1);
        sawCapture = text == "kept alive";
        return 1;
    };
    EXPECT_EQ(loader->submit(job), 0);
    EXPECT_TRUE(job.isEmpty());
    started.wait(-1);
    EXPECT_FALSE(loader->isDone());

    std::thread closer([&] {
        delete loader;
        destroyed.set();
    });
    EXPECT_FALSE(destroyed.wait(0)) << "the loader must not go while its job runs";
    release.set();
    closer.join();
    EXPECT_TRUE(destroyed.wait(0));
    EXPECT_TRUE(sawCapture) << "the job ran to its end with its own state intact";
}

TEST(ThreadSceneLoadingTest, GameClosedDuringLoadingEndsCleanly)
{
    GameFixture f(TRendererContext::kApiD3D12);
    LevelInfo level;
    level.id = "closed_while_loading";
    level.path = testFile("closed.xml");
    f.game->startLevel(level, true);
    for (int i = 0; i < 20 && f.game->getState() != GAME_STATE_LOADING; i++)
        f.frame(0.05);
    ASSERT_EQ(f.game->getState(), GAME_STATE_LOADING);
    f.game.reset();  // no wait: the job may still be running
    EXPECT_EQ(gGame, nullptr);
}

TEST(OpenGLGameTest, HeadlessGameReturnsToTheDrawnMenu)
{
    TRendererContext* gl = createHeadlessOpenGL(64, 32);
    if (!gl)
        SKIP_UNLESS_UNDER_CI("no headless OpenGL context on this machine");
    // The back buffer's pixel at (10, 10), RGB from the lowest byte.
    const auto backBufferPixel = [gl] {
        uint8_t rgb[3] = {0, 0, 0};
        gl->setFbo(nullptr, -1, nullptr);
        gl->readPixels(10, 10, 1, 1, rgb);
        return uint32_t(rgb[0]) | uint32_t(rgb[1]) << 8 | uint32_t(rgb[2]) << 16;
    };
    const TColor red(1.0f, 0.0f, 0.0f, 1.0f);
    gl->beginRender();
    gl->setFbo(nullptr, -1, nullptr);
    gl->clear(true, true, true, &red);
    gl->endRender();
    EXPECT_TRUE(gl->present(0, 0, 0));
    EXPECT_EQ(backBufferPixel(), 0x0000FFu);

    LogCapture log;
    TestDevice device;
    ManualClock clock;
    TInput input;
    {
        Game game(&device, TRendererSettings(), gl);
        game.setFrameClock(&clock);
        EXPECT_FALSE(game.isThreadedLoading());
        LevelInfo level;
        level.id = "gl_bad";
        level.binary = testFile("gl_bad.bin");
        writeFile(level.binary, "garbage");
        game.startLevel(level, false);
        clock.next = 0.05;
        for (int i = 0; i < 30; i++) {
            game.frame(input);
            EXPECT_NE(game.getState(), GAME_STATE_PLAY);
        }
        EXPECT_EQ(game.getState(), GAME_STATE_MENU);
        EXPECT_TRUE(log.contains("Load error: 3"));
        // The composed screen shows the menu's background (uiColors.background of ui_common.lua).
        const uint32_t pixel = backBufferPixel();
        const int expected[3] = {18, 20, 28};
        for (int c = 0; c < 3; c++)
            EXPECT_NEAR(int(pixel >> (8 * c) & 0xFF), expected[c], 2) << "channel " << c;
    }
}

// The player keeps bodies and shapes across frames (where he stands, what he aims at, holds,
// heats, and the ends of a plank or wire he is placing): whatever leaves the scene leaves the
// player too, so that no later frame reaches a deleted one.
TEST(LevelPlayTest, WhatLeavesTheSceneLeavesThePlayer)
{
    GameFixture f(TRendererContext::kApiOpenGL);
    ASSERT_TRUE(f.playEmptyLevel("removal"));
    Player& p = *f.game->getPlayer();
    auto holdOnTo = [&p](Body* body, Shape* shape) {
        p.mGroundBody = body;
        p.mGrabBody = body;
        p.mGrabShape = shape;
        p.mPickShape = shape;
        p.mInteractShape = shape;
        p.mPlankActive = true;
        p.mPlankStartShape = shape;
        p.mWireActive = true;
        p.mWireEndShape = shape;
        p.mHeat.push(HeatPoint{shape, 1, 2, 3, 0.5f});
    };

    // A shape that goes alone (destruction, a script) takes the aim, grab, plank, wire and heat.
    Body* body = new Body(nullptr);
    Shape* shape = new Shape(body);
    holdOnTo(body, shape);
    delete shape;
    EXPECT_EQ(p.mPickShape, nullptr);
    EXPECT_EQ(p.mInteractShape, nullptr);
    EXPECT_EQ(p.mGrabShape, nullptr);
    EXPECT_EQ(p.mGrabBody, nullptr);
    EXPECT_FALSE(p.mPlankActive);
    EXPECT_EQ(p.mPlankStartShape, nullptr);
    EXPECT_FALSE(p.mWireActive);
    EXPECT_EQ(p.mWireEndShape, nullptr);
    EXPECT_EQ(p.mHeat.count(), 0);
    EXPECT_EQ(p.mGroundBody, body) << "the body is still there";

    // A body that goes takes its shapes with it.
    shape = new Shape(body);
    holdOnTo(body, shape);
    delete body;
    EXPECT_EQ(p.mGroundBody, nullptr);
    EXPECT_EQ(p.mGrabBody, nullptr);
    EXPECT_EQ(p.mPickShape, nullptr);
    EXPECT_EQ(p.mHeat.count(), 0);
    for (int i = 0; i < 5; i++)
        f.frame(1.0 / 60.0);

    // Leaving the level empties the scene under the player.
    body = new Body(nullptr);
    shape = new Shape(body);
    holdOnTo(body, shape);
    f.game->requestState(GAME_STATE_MENU, false, false);
    ASSERT_TRUE(f.runUntil(GAME_STATE_MENU));
    EXPECT_EQ(p.mGroundBody, nullptr);
    EXPECT_EQ(p.mPickShape, nullptr);
    EXPECT_EQ(p.mToolBody, nullptr);
    EXPECT_EQ(p.mHeat.count(), 0);
}

namespace {

// The real game on the software driver where no second OpenGL context can be made (the OS
// layer's fault), as on a system that refuses one.
class NoSharedContextGameTest : public HeadlessGameTest {
protected:
    void SetUp() override
    {
        os::setSharedGlContextFault(true);
        HeadlessGameTest::SetUp();
        os::setSharedGlContextFault(false);
    }
    LogCapture warnings{LOG_WARNING};
};

} // namespace

// Without a shared context the game starts, says why in a WARNING (no ERROR, nothing about the
// driver), and a player reaches the demo level from the menu: it loads on the main thread's
// context and is drawn.
TEST_F(NoSharedContextGameTest, TheGameStartsAndLoadsTheLevelOnTheMainContext)
{
    EXPECT_TRUE(log.contains("No shared OpenGL context for another thread (shared contexts are switched off"));
    EXPECT_FALSE(game->startFailed());
    enterDemoLevelFromMenu();
    ASSERT_FALSE(HasFatalFailure());
    settleFade();
    EXPECT_GT(game->getScene()->kindList(EntityKind::Body).count(), 10) << "the demo level's bodies";
    EXPECT_EQ(log.errorCount(), 0u);
    EXPECT_FALSE(warnings.contains("driver")) << "nothing blames the graphics driver";
    const std::vector<uint8_t> shown = readMainTarget("no_shared_context");
    int lit = 0;
    for (size_t i = 0; i < shown.size(); i += 3)
        lit += shown[i] + shown[i + 1] + shown[i + 2] > 120;
    EXPECT_GT(lit, kWidth * kHeight / 2) << "the level is drawn, not a black screen";
}

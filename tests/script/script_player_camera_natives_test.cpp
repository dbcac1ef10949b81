// The player, camera, post-processing and time natives against a real Player and Camera handed
// in through a recording world host: the parameter names, what the player picks, reaches and
// drives, the one-frame camera requests, the requests that go up to the game, and the model files
// of the tools that scripts register.
#include <gtest/gtest.h>

#include <string>

#include "../support/log_capture.h"

#include "game/camera.h"
#include "game/input/gameinput.h"
#include "game/player.h"
#include "game/scene_world_queries.h"
#include "script/script_world_host.h"
#include "script_world_test_support.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tresource.h"
#include "world/entity/vehicle.h"
#include "world/vox/voxcache.h"

namespace {

class RecordingWorldHost : public ScriptWorldHost {
public:
    Player* player() override { return &thePlayer; }
    Camera* camera() override { return &theCamera; }
    void requestRespawn() override { respawns++; }
    void requestTimeScale(float scale) override { timeScale = scale; }
    float frameSeconds() override { return 0.02f; }
    void requestDof(float nearFocus, float farFocus, float strength) override
    {
        dof[0] = nearFocus;
        dof[1] = farFocus;
        dof[2] = strength;
    }

    Player thePlayer;
    Camera theCamera;
    int respawns = 0;
    float timeScale = 1.0f;
    float dof[3] = {0.0f, 0.0f, 0.0f};
};

class PlayerCameraNativesTest : public ScriptWorldFixture {
protected:
    PlayerCameraNativesTest()
    {
        setScriptWorldHost(&world);
        crate = makeBody(true);
        crateShape = addShape(crate, makeGrid(2, 2, 2, [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Wood); }));
    }
    ~PlayerCameraNativesTest() override { setScriptWorldHost(nullptr); }
    std::string error(const std::string& code)
    {
        return host.mLua.runSource("step.lua", code.c_str()) ? std::string() : host.mLua.getLastError().c_str();
    }

    RecordingWorldHost world;
    Player& player = world.thePlayer;
    Camera& camera = world.theCamera;
    Body* crate;
    Shape* crateShape;
};

TEST_F(PlayerCameraNativesTest, PlayerParamsReadAndWriteThePlayer)
{
    const struct {
        std::string call;
        std::string expected;
    } cases[] = {
        {"SetPlayerParam('health', 2) out = GetPlayerParam('Health')", "1"},  // clamped; names lower-cased
        {"SetPlayerParam('GODMODE', true) out = tostring(GetPlayerParam('godmode'))", "true"},
        {"SetPlayerParam('flymode', true) out = tostring(GetPlayerParam('flymode'))", "true"},
        {"SetPlayerRegenerationState(false) out = tostring(GetPlayerParam('healthregeneration'))", "false"},
        {"SetPlayerParam('jumpspeed', 8) out = GetPlayerParam('jumpspeed')", "8"},
        // The current walking speed, not the setting of this frame.
        {"SetPlayerParam('walkingspeed', 2) out = GetPlayerParam('walkingspeed') .. ' ' .. GetPlayerWalkingSpeed()", "6 2"},
    };
    for (const auto& k : cases)
        EXPECT_EQ(run(k.call), k.expected) << k.call;
    EXPECT_TRUE(player.mJumpSpeedSet && player.mWalkingSpeedSet) << "for this input step only";
    EXPECT_TRUE(player.mGodMode && player.mFlyMode);
    EXPECT_NE(error("GetPlayerParam('speed')").find("Unavailable player param speed"), std::string::npos);
    EXPECT_NE(error("SetPlayerParam('Speed', 1)").find("Unavailable player param Speed"), std::string::npos);

    run("SetPlayerGroundVelocity({1, 0, 2})");
    EXPECT_EQ(player.mGroundVelocity.z, 2.0f);
    run("RespawnPlayer() RespawnPlayer()");
    EXPECT_EQ(world.respawns, 2) << "the game respawns once per request flag";
}

TEST_F(PlayerCameraNativesTest, PickInteractAndVehicleFollowThePlayerAndTheCamera)
{
    const std::string picks = "out = GetPlayerPickBody() .. ' ' .. GetPlayerPickShape() .. ' ' .. "
                              "GetPlayerInteractBody() .. ' ' .. GetPlayerInteractShape()";
    EXPECT_EQ(run(picks), "0 0 0 0");
    player.mPickShape = crateShape;
    player.mInteractShape = crateShape;
    camera.mMode = Camera::PlayerView;
    const std::string all = h(crate) + " " + h(crateShape);
    EXPECT_EQ(run(picks), all + " " + all);
    camera.mMode = Camera::VehicleChase;  // no reach from a vehicle view
    EXPECT_EQ(run(picks), all + " 0 0");
    player.mPickShape = player.mInteractShape = nullptr;

    Vehicle* car = new Vehicle(nullptr);
    car->body = makeBody(true);
    Vehicle* parked = new Vehicle(nullptr);
    parked->body = makeBody(true);
    parked->setTag("nodrive");
    EXPECT_EQ(run("SetPlayerVehicle(" + h(car) + ") out = GetPlayerVehicle()"), h(car));
    EXPECT_EQ(run("SetPlayerVehicle(" + h(car) + ") out = GetPlayerVehicle()"), h(car));
    EXPECT_EQ(run("SetPlayerVehicle(" + h(parked) + ") out = GetPlayerVehicle()"), "0") << "left the car, refused";
    EXPECT_EQ(run("SetPlayerVehicle(" + h(car) + ") SetPlayerVehicle(" + h(crate) + ") out = GetPlayerVehicle()"), "0");
}

TEST_F(PlayerCameraNativesTest, CameraRequestsLastOneFrameAndOffsetsStackOnRequest)
{
    run("SetCameraFov(5)");
    EXPECT_EQ(camera.mFovOverride, 10.0f);
    run("SetCameraFov(200)");
    EXPECT_EQ(camera.mFovOverride, 170.0f);
    run("SetCameraDof(1000, 5)");
    EXPECT_EQ(world.dof[0], 400.0f);
    EXPECT_EQ(world.dof[1], 400.0f);
    EXPECT_FLOAT_EQ(world.dof[2], 0.06f);
    run("SetCameraDof(-1)");
    EXPECT_EQ(world.dof[0], 0.1f);
    EXPECT_FLOAT_EQ(world.dof[2], 0.03f);
    run("SaveCameraOverrideTransform()");
    EXPECT_TRUE(camera.mSaveOverride);

    // The second offset on top of the first (turned a quarter about y) only when stackable.
    const std::string first = "SetCameraOffsetTransform({pos = {1, 0, 0}, rot = {0, 0.70710678, 0, 0.70710678}}) ";
    run(first + "SetCameraOffsetTransform({pos = {0, 0, 1}}, true)");
    EXPECT_TRUE(vecNear(camera.mOffset.pos, TVec3(2, 0, 0), 1e-4f));
    camera.mHasOffset = false;  // the camera update takes it
    run(first + "SetCameraOffsetTransform({pos = {0, 0, 1}})");
    EXPECT_TRUE(vecNear(camera.mOffset.pos, TVec3(0, 0, 1), 1e-4f));
    camera.mHasOffset = false;
    run("SetCameraOffsetTransform({pos = {0, 0, 1}}, true)");
    EXPECT_TRUE(vecNear(camera.mOffset.pos, TVec3(0, 0, 1), 1e-4f)) << "nothing to stack on";
    run("SetPlayerCameraOffsetTransform({pos = {0, 1, 0}}) SetPlayerCameraOffsetTransform({pos = {0, 1, 0}}, true)");
    EXPECT_TRUE(vecNear(player.mCameraOffset.pos, TVec3(0, 2, 0), 1e-4f));
}

TEST_F(PlayerCameraNativesTest, PostProcessingAndTime)
{
    const struct {
        std::string call;
        std::string expected;
    } cases[] = {
        {"SetPostProcessingProperty('bloom', 20) out = GetPostProcessingProperty('bloom')", "10"},
        {"SetPostProcessingProperty('Saturation', -1) out = GetPostProcessingProperty('SATURATION')", "0"},
        {"SetPostProcessingProperty('colorbalance', 3, 0.5, -1) local r, g, b = GetPostProcessingProperty('colorbalance') "
         "out = r .. ' ' .. g .. ' ' .. b",
         "2 0.5 0"},
        {"SetPostProcessingProperty('gamma', 1.5) out = GetPostProcessingProperty('gamma')", "1.5"},
        {"SetPostProcessingDefault() out = GetPostProcessingProperty('bloom') .. ' ' .. GetPostProcessingProperty('gamma')",
         "1 1"},
        {"SetTimeScale(3) out = ''", ""},
        {"out = string.format('%.0f', GetFps())", "50"},
    };
    for (const auto& k : cases)
        EXPECT_EQ(run(k.call), k.expected) << k.call;
    EXPECT_EQ(world.timeScale, 2.0f);
    EXPECT_EQ(scene.postProcessing.colourBalance.r, 1.0f);
    EXPECT_NE(error("SetPostProcessingProperty('Contrast', 2)").find("Unknown postprocessing property contrast"),
              std::string::npos);
}

}  // namespace

// SetPivotClipBody marks every shape of the body to be cut open near the eye and makes the
// indexed one the camera's pivot; the camera, asking the game's world queries, reads each mark
// once.
TEST_F(PlayerCameraNativesTest, PivotClipBodyMarksItsShapesForTheCameraOnce)
{
    Shape* second = addShape(crate, makeGrid(1, 1, 1, [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Wood); }));
    Body* other = makeBody(true);
    Shape* elsewhere = addShape(other, makeGrid(1, 1, 1, [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Wood); }));
    SceneWorldQueries queries(&scene);
    camera.game.world = &queries;

    run("SetPivotClipBody(" + h(crate) + ", 1)");
    EXPECT_EQ(crateShape->clipNear, 1);
    EXPECT_EQ(second->clipNear, 1);
    EXPECT_EQ(elsewhere->clipNear, 0);
    EXPECT_EQ(camera.mPivotShape, second);

    GameInput none;
    camera.update(1.0f / 60.0f, none);
    ASSERT_TRUE(camera.mPivotClip) << "a pivot shape on a body";
    EXPECT_TRUE(camera.getShapeClip(crateShape, 0.05f).clipNear);
    EXPECT_NEAR(camera.getShapeClip(second, 0.05f).clipDistance, 0.055f, 1e-6f);
    EXPECT_FALSE(camera.getShapeClip(crateShape, 0.05f).clipNear) << "read once";
    EXPECT_FALSE(camera.getShapeClip(elsewhere, 0.05f).clipNear);
    EXPECT_EQ(crateShape->clipNear, 0);

    // Without an index, or with one past the shapes, only the marks are set.
    run("SetPivotClipBody(" + h(other) + ")");
    EXPECT_EQ(elsewhere->clipNear, 1);
    EXPECT_EQ(camera.mPivotShape, second);
    run("SetPivotClipBody(" + h(crate) + ", 7)");
    EXPECT_EQ(crateShape->clipNear, 1);
    EXPECT_EQ(camera.mPivotShape, second);
    camera.game.world = nullptr;
}

namespace {

std::string gToolModFolder;

class ToolModelNativesTest : public PlayerCameraNativesTest {
protected:
    ToolModelNativesTest()
        : levelFolder(ResourceManager::get().getLevelFolder()), modFolder(ResourceManager::get().getModFolder())
    {
        player.loadToolSettings();
    }
    ~ToolModelNativesTest() override
    {
        setScriptHostHooks(ScriptHostHooks());
        ResourceManager::get().setLevelFolder(levelFolder);
        ResourceManager::get().setModFolder(modFolder);
    }
    const TString levelFolder, modFolder;
};

// The model a script names for its tool is resolved once, for that script, and the held-tool view
// opens exactly that file: "MOD/" in the script's mod, "LEVEL/" in the level's folder, a file
// beside the script, anything else under the data folder as the built-in tools' own paths are (a
// path that starts with "data/" too: it is no file name of its own). Every spelling of each kind,
// registered by a mod's script and by a level's.
TEST_F(ToolModelNativesTest, RegisteredToolModelsResolveOnceForTheScript)
{
    const std::string plank = "data/vox/tool/plank.vox";
    ASSERT_TRUE(fileExists(plank.c_str()));
    const std::string modFolder = folder / "mod", levelFolder = folder / "level";
    for (const std::string& own : {modFolder, levelFolder}) {
        createFolder(TString((own + "/tools").c_str()));
        ASSERT_TRUE(copyFile(plank.c_str(), (own + "/tools/own.vox").c_str()));
        ScratchFolder::writeFile(own + "/main.lua", "");
    }
    // The level being played is the level script's folder; no mod level plays, so a "MOD/" path
    // of a script outside every mod has no folder to lead to.
    ResourceManager::get().setLevelFolder(levelFolder.c_str());
    ResourceManager::get().setModFolder(TString());
    gToolModFolder = modFolder;
    ScriptHostHooks hooks;
    hooks.findModByPath = [](const TString& path, ScriptMod& mod) {
        if (!path.startsWith((gToolModFolder + "/").c_str()))
            return false;
        mod.id = "local-toolmod";
        mod.folder = gToolModFolder.c_str();
        mod.sourceKind = 3;
        return true;
    };
    setScriptHostHooks(hooks);

    const char* rests[] = {"tools/own.vox", "vox/tool/plank.vox", "tool/plank.vox", "tools/none.vox"};
    int n = 0;
    for (const std::string& scriptFolder : {modFolder, levelFolder}) {
        const bool inMod = scriptFolder == modFolder;
        ScriptCore script;
        ASSERT_TRUE(script.load((scriptFolder + "/main.lua").c_str()));
        ASSERT_EQ(script.hasMod(), inMod);
        for (const std::string prefix : {"", "MOD/", "LEVEL/", "data/"})
            for (const char* rest : rests) {
                const std::string spelling = prefix + rest;
                // Where the spelling leads by the rules above, worked out here on their own.
                std::string expected;
                if (prefix == "MOD/")
                    expected = inMod ? modFolder + "/" + rest : "";
                else if (prefix == "LEVEL/")
                    expected = levelFolder + "/" + rest;
                else if (fileExists((scriptFolder + "/" + spelling).c_str()))
                    expected = scriptFolder + "/" + spelling;
                else
                    expected = "data/" + spelling;
                const bool exists = !expected.empty() && fileExists(expected.c_str());
                const std::string id = "tool" + std::to_string(++n);
                const std::string where = spelling + (inMod ? " from the mod" : " from the level");

                // Each case meets an empty model cache, which tries a missing file once only.
                clearVoxCache();
                LogCapture log;
                ASSERT_TRUE(script.mLua.runSource("step.lua", ("RegisterTool('" + id + "', 'T', '" + spelling + "')").c_str()))
                    << where;
                EXPECT_EQ(std::string(player.toolModelFile(id.c_str()).c_str()), expected) << where;
                // Registering preloads the model: a file that is there loads, one that is not is
                // named once, as the path that was tried, and a path that leads nowhere is refused.
                EXPECT_EQ(log.count("File not found"), size_t(!expected.empty() && !exists)) << where;
                if (!expected.empty() && !exists) {
                    EXPECT_TRUE(log.contains("File not found " + expected)) << where;
                }
                if (exists) {
                    EXPECT_TRUE(getVoxFile(expected.c_str(), 0.5f)) << where;
                }
                if (expected.empty()) {
                    EXPECT_TRUE(log.contains("Refused resource path")) << where;
                }
            }
    }
    EXPECT_EQ(n, 32);
    // The built-in tools' paths are under the data folder; an empty path or an unknown id has
    // no model.
    EXPECT_EQ(player.toolModelFile("sledge"), "data/vox/tool/sledge.vox");
    run("RegisterTool('bare', 'Bare', '')");
    EXPECT_EQ(player.toolModelFile("bare"), "");
    EXPECT_EQ(player.toolModelFile("nothing"), "");
}

}  // namespace

namespace {

// A tool id belongs to whoever registered it first: another mod (or the level, or a mod after the
// level) spelling it in any case is refused with a WARNING naming both, and the tool stays the
// first one's; its owner may still register it again.
TEST_F(ToolModelNativesTest, AnotherOwnersToolIdIsRefusedNamingBoth)
{
    const std::string mods = folder / "mods";
    const std::string first = mods + "/first", second = mods + "/second", level = folder / "level";
    createFolder(TString(mods.c_str()));
    for (const std::string& own : {first, second, level}) {
        createFolder(TString(own.c_str()));
        ScratchFolder::writeFile(own + "/main.lua", "");
    }
    gToolModFolder = mods;
    ScriptHostHooks hooks;
    hooks.findModByPath = [](const TString& path, ScriptMod& mod) {
        for (const char* name : {"first", "second"})
            if (path.startsWith((gToolModFolder + "/" + name + "/").c_str())) {
                mod.id = TString("local-") + name;
                mod.folder = (gToolModFolder + "/" + name).c_str();
                mod.sourceKind = 3;
                return true;
            }
        return false;
    };
    setScriptHostHooks(hooks);
    ScriptCore a, b, l;
    ASSERT_TRUE(a.load((first + "/main.lua").c_str()));
    ASSERT_TRUE(b.load((second + "/main.lua").c_str()));
    ASSERT_TRUE(l.load((level + "/main.lua").c_str()));
    const auto nameOf = [&](const char* id) -> std::string {
        for (const ScriptTool& t : player.mScriptTools)
            if (t.id.toLower() == TString(id).toLower())
                return t.name.c_str();
        return "";
    };
    const struct {
        ScriptCore* script;
        const char* call;
        const char* warning;  // "" for none
        const char* nameAfter;  // of the tool with the step's id (any case)
    } steps[] = {
        {&a, "RegisterTool('saw', 'First saw', '')", "", "First saw"},
        {&b, "RegisterTool('saw', 'Second saw', '')",
         "RegisterTool refused: the tool id \"saw\" of mod local-second is already registered by mod local-first", "First saw"},
        {&b, "RegisterTool('SAW', 'Second saw', '')", "of mod local-second is already registered by mod local-first (as \"saw\")",
         "First saw"},
        {&l, "RegisterTool('Saw', 'Level saw', '')", "of the game's or the level's scripts is already registered by mod local-first",
         "First saw"},
        {&a, "RegisterTool('saw', 'First saw, again', '')", "", "First saw, again"},
        {&l, "RegisterTool('drill', 'Level drill', '')", "", "Level drill"},
        {&a, "RegisterTool('drill', 'First drill', '')", "of mod local-first is already registered by the game's or the level's scripts",
         "Level drill"},
    };
    for (const auto& step : steps) {
        LogCapture log(LOG_WARNING);
        ASSERT_TRUE(step.script->mLua.runSource("step.lua", step.call)) << step.call;
        if (*step.warning) {
            EXPECT_TRUE(log.contains(step.warning)) << step.call << "\n" << log.text();
        } else {
            EXPECT_EQ(log.count("RegisterTool"), 0u) << step.call << "\n" << log.text();
        }
        EXPECT_EQ(nameOf(std::string(step.call).find("drill") != std::string::npos ? "drill" : "saw"), step.nameAfter)
            << step.call;
    }
}

}  // namespace

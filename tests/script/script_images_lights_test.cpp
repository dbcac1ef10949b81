// What a mod's sprites and point lights cost: a sprite file is admitted by the size its header
// declares before the renderer decodes it, and a point light is charged by the share of the
// screen its sphere covers, so that lights by the camera meet the frame's budget long before
// lights far away. Its colour is its clamped channels times its intensity.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "../support/declared_png.h"
#include "../support/log_capture.h"
#include "game/camera.h"
#include "game/player.h"
#include "script/script_world_host.h"
#include "script_world_test_support.h"
#include "tlib/base/tresource.h"
#include "tlib/script/tscript_images.h"
#include "world/scene/scene_host.h"

namespace {

class CameraWorldHost : public ScriptWorldHost {
public:
    Player* player() override { return nullptr; }
    Camera* camera() override { return &theCamera; }
    Camera theCamera;
};

class LightCounter : public SceneHost {
public:
    void drawPointLight(const TVec3&, const TColor& colour, float, float, float reach, float) override
    {
        lights++;
        lastColour = colour;
        lastReach = reach;
    }
    int lights = 0;
    TColor lastColour;
    float lastReach = 0.0f;
};

int gSpriteLoads = 0;

class ModImagesAndLightsTest : public ScriptWorldFixture {
protected:
    ModImagesAndLightsTest()
    {
        ResourceManager::get().setLevelFolder(TString(folder.path().c_str()));
        ScriptHostHooks hooks = scriptHostHooks();
        hooks.loadResource = [](int32_t, const TString&, bool) -> void* {
            gSpriteLoads++;
            return &gSpriteLoads;
        };
        setScriptHostHooks(hooks);
        gSpriteLoads = 0;
        ScratchFolder::writeFile(folder / "mod.lua", "");
        EXPECT_TRUE(mod.load((folder / "mod.lua").c_str()));
        setScriptWorldHost(&world);
        scene.setHost(&drawn);
        // The eye at the origin looks down -Z.
        world.theCamera.mTransform = TTransform(TVec3(0.0f, 0.0f, 0.0f), TQuat());
    }
    ~ModImagesAndLightsTest() override
    {
        setScriptWorldHost(nullptr);
        scene.setHost(nullptr);
        mod.unload();
        scene.reset();
        ResourceManager::get().setLevelFolder(TString());
        setScriptHostHooks(hooksBefore);
    }

    // How many PointLight calls at the position one frame of the mod's budget runs.
    int lightsInAFrame(const char* position)
    {
        TLuaScript::beginFrame();
        const std::string loop = std::string("n = 0 for i = 1, 100000 do PointLight(") + position + ", 1, 1, 1) n = n + 1 end";
        EXPECT_FALSE(mod.mLua.runSource("lights.lua", loop.c_str())) << position;
        return mod.mLua.getGlobalInt("n");
    }

    LocalModScripts localMod;
    ScriptHostHooks hooksBefore = scriptHostHooks();
    ScriptCore mod;
    CameraWorldHost world;
    LightCounter drawn;
};

// A sprite file declaring 16384 x 16384 pixels never reaches the renderer: one WARNING names it,
// and its handle draws nothing. One within the bounds is loaded as before.
TEST_F(ModImagesAndLightsTest, SpritesAreAdmittedByTheSizeTheirHeaderDeclares)
{
    ScratchFolder::writeFile(folder / "bomb.png", declaredPng(16384, 16384));
    ScratchFolder::writeFile(folder / "small.png", declaredPng(64, 64));
    LogCapture log(LOG_WARNING);
    TLuaScript::beginFrame();
    ASSERT_TRUE(mod.mLua.runSource("sprites.lua",
                                   "bomb = LoadSprite('LEVEL/bomb.png') again = LoadSprite('LEVEL/bomb.png')\n"
                                   "small = LoadSprite('LEVEL/small.png')"))
        << mod.mLua.getLastError().c_str();
    EXPECT_GT(mod.mLua.getGlobalInt("bomb"), 0);
    EXPECT_EQ(mod.mLua.getGlobalInt("again"), mod.mLua.getGlobalInt("bomb"));
    EXPECT_EQ(gSpriteLoads, 1);  // the small one only
    EXPECT_EQ(log.count("LoadSprite refused"), 1u);
    EXPECT_TRUE(log.contains("bomb.png (16384 x 16384): the image has 268435456 pixels"));
    // The account is charged by the renderer that decodes the file, not here (the renderer's
    // tests count it); this stand-in decodes nothing, so nothing is held.
    EXPECT_EQ(scriptImagePixels(mod.mLua.groupBudget()), 0);
}

// A point light's colour is its channels clamped to 0..1 and scaled by the intensity (1 when the
// call gives none), and it reaches as far as that colour takes to fade to 0.05.
TEST_F(ModImagesAndLightsTest, PointLightScalesItsClampedColourByItsIntensity)
{
    const struct {
        const char* arguments;
        float r, g, b;
    } cases[] = {
        {"1, 1, 1", 1.0f, 1.0f, 1.0f},
        {"1, 1, 1, 0", 0.0f, 0.0f, 0.0f},
        {"5, 0, 0, 2", 2.0f, 0.0f, 0.0f},
        {"0.5, 0.25, -1, 3", 1.5f, 0.75f, 0.0f},
        {"0.2, 0.4, 0.1, 0.5", 0.1f, 0.2f, 0.05f},
    };
    for (const auto& c : cases) {
        TLuaScript::beginFrame();
        const std::string call = std::string("PointLight({0, 0, -5}, ") + c.arguments + ")";
        drawn.lights = 0;
        ASSERT_TRUE(mod.mLua.runString(call.c_str())) << mod.mLua.getLastError().c_str();
        ASSERT_EQ(drawn.lights, 1) << call;
        EXPECT_FLOAT_EQ(drawn.lastColour.r, c.r) << call;
        EXPECT_FLOAT_EQ(drawn.lastColour.g, c.g) << call;
        EXPECT_FLOAT_EQ(drawn.lastColour.b, c.b) << call;
        const float brightest = std::max({c.r, c.g, c.b});
        EXPECT_NEAR(drawn.lastReach, std::sqrt(std::max(0.1f, brightest / 0.05f - 0.1f)), 1e-4f) << call;
    }
}

// Lights by the camera cover the screen and cost a screen's pass each; lights far off or behind
// the eye cost little more than the request. The frame cap of point lights stays as it was.
TEST_F(ModImagesAndLightsTest, PointLightsAreChargedByTheScreenTheyCover)
{
    ASSERT_NE(mod.mLua.groupBudget(), nullptr);
    const int64_t budget = mod.mLua.groupBudget()->limit();
    LogCapture log(LOG_WARNING);
    const int near = lightsInAFrame("{0, 0, -1}");
    const int far = lightsInAFrame("{0, 0, -500}");
    const int behind = lightsInAFrame("{0, 0, 50}");
    const int64_t fullScreen = 1920 * 1080 + TLuaScript::kRequestCost;
    EXPECT_LE(near, budget / fullScreen + 1);
    EXPECT_GE(near, 1);
    EXPECT_GE(far, budget / (2 * TLuaScript::kRequestCost));
    EXPECT_GE(behind, budget / (2 * TLuaScript::kRequestCost));
    EXPECT_TRUE(log.contains("PointLight refused: the scripts may add at most 256 lights in a frame"));
}

}  // namespace

// The built-in level scripts in play, headless on the software OpenGL driver. In the demo level
// a rocket goes off and the explosion script answers with flames, debris, sparks, smoke and
// trails that burn out. In the creative field, reached from the menu's Levels page, the player
// builds with the creative mode's tool, takes a voxel off, keeps what he built and places it
// again from the spawn menu, while the effects script smokes the chimney, blows dust and spins
// the tornado. SKV_PLAY_PNG writes "explosion-effects.png", "creative-field.png",
// "creative.png" and "spawn-menu.png".
#include <gtest/gtest.h>

#include <string>

#include "app/game.h"
#include "game/player.h"
#include "game_test_support.h"
#include "script/scriptcore.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tregistry.h"
#include "tlib/base/tresource.h"
#include "world/entity/script.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/particles/particlesystem.h"
#include "world/scene/scene.h"

namespace {

class PlayBuiltinScriptsTest : public HeadlessGameTest {
protected:
    ScriptCore* builtinScript(const char* name) { return sceneScriptNamed(*game->getScene(), std::string("script/") + name); }
    static std::string eval(ScriptCore& core, const char* code) { return scriptValue(core, code); }
    // Particles of a system within `radius` metres of a point in x and z.
    int particlesNear(int system, const TVec3& at, float radius)
    {
        int n = 0;
        for (const Particle& p : game->getScene()->particles->getSystem(system)->particles()) {
            const float dx = p.position.x - at.x, dz = p.position.z - at.z;
            n += dx * dx + dz * dz < radius * radius;
        }
        return n;
    }
    // The shapes the player built (tagged "creative") and their voxels.
    int builtVoxels(int& shapes)
    {
        TArray<Entity*> found;
        game->getScene()->findTaggedEntitiesOfKind("creative", EntityKind::Shape, found);
        shapes = found.count();
        int voxels = 0;
        for (Entity* e : found)
            if (const VoxelObject* grid = static_cast<Shape*>(e)->grid)
                voxels += grid->voxelCount;
        return voxels;
    }
    void pressButton(int button)
    {
        input.onButtonDown(button);
        frame();
        input.onButtonUp(button);
        frame();
    }
};

TEST_F(PlayBuiltinScriptsTest, ARocketsExplosionFlamesSmokesThrowsTrailsAndBurnsOut)
{
    enterDemoLevelFromMenu();
    if (HasFatalFailure())
        return;
    clock.next = 2.0 * Game::kFixedStep;
    settleFade();
    ScriptCore* explosion = builtinScript("explosion.lua");
    ASSERT_NE(explosion, nullptr);
    readyRocketAtTheGround();
    if (HasFatalFailure())
        return;
    ASSERT_EQ(eval(*explosion, "explosions"), "0");

    const int32_t brokenBefore = game->getScene()->brokenVoxels;
    pressButton(1);
    for (int i = 0; i < 120 && game->getScene()->brokenVoxels == brokenBefore; i++)
        frame();
    ASSERT_GT(game->getScene()->brokenVoxels, brokenBefore) << "the rocket went off";
    EXPECT_EQ(eval(*explosion, "explosions"), "1");
    EXPECT_EQ(eval(*explosion, "#fires"), "1");
    EXPECT_EQ(eval(*explosion, "#smokes"), "1");
    EXPECT_NE(eval(*explosion, "#trails"), "0") << "a rocket's blast throws trails";
    for (int i = 0; i < 10; i++)
        frame();
    readMainTarget("explosion-effects");
    EXPECT_GT(game->getScene()->particles->getSystem(0)->count(), 20) << "its smoke";
    // The flames go out first, then the trails fall, and the smoke clears within seconds.
    int frames = 0;
    for (; frames < 600 && eval(*explosion, "#fires + #smokes + #trails") != "0"; frames++)
        frame();
    EXPECT_LT(frames, 600) << "the effects never burnt out";
    EXPECT_FALSE(log.contains("Error"));
}

TEST_F(PlayBuiltinScriptsTest, TheCreativeFieldBuildsKeepsAndPlacesAgain)
{
    // Creative shapes kept by earlier runs would be listed first.
    const TString kept = ResourceManager::get().getDocumentsPath("creativemode");
    deletePath(kept, true);
    // The fourth level of the menu's Levels page.
    enterLevelsPageLevel(3);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(std::string(game->currentLevel().id.c_str()), "creative");
    clock.next = 2.0 * Game::kFixedStep;
    settleFade();
    Registry& registry = *game->getRegistry();
    ScriptCore* creative = builtinScript("creativemode.lua");
    ASSERT_NE(creative, nullptr);
    frame();
    EXPECT_EQ(registry.getString("game.player.tool"), "creative") << "the level's creative mode hands the build tool";
    // The HUD names the build tool from the language tables and counts nothing for it.
    TLuaScript& hud = game->getHudScreen()->mLua;
    frame();
    ASSERT_TRUE(hud.runString("shownName = toolLine and toolLine.name or '?' shownAmmo = toolLine and toolLine.ammo or '?'"));
    EXPECT_EQ(std::string(hud.getGlobalString("shownName").c_str()), "loc@TOOL_NAME_CREATIVE");
    EXPECT_EQ(std::string(hud.getGlobalString("shownAmmo").c_str()), "") << "no \"0 left\" for a tool that uses nothing up";

    // The effects: the chimney smokes, the wind carries dust, the tornado spins its funnel.
    for (int i = 0; i < 60; i++)
        frame();
    EXPECT_GT(particlesNear(0, TVec3(-4.8f, 0, 6.2f), 1.5f), 5) << "smoke over the chimney";
    EXPECT_GT(particlesNear(2, TVec3(10, 0, 22), 10.0f), 30) << "the tornado's funnel";
    EXPECT_GT(game->getScene()->particles->getSystem(1)->count(), 0) << "wind-blown grit";
    readMainTarget("creative-field");

    // Look down at the ground a little ahead and build: one voxel, then more on the face looked at.
    lookDown(0.6f);
    int shapes = 0;
    ASSERT_EQ(builtVoxels(shapes), 0);
    pressButton(1);
    EXPECT_EQ(builtVoxels(shapes), 1);
    EXPECT_EQ(shapes, 1);
    pressButton(1);
    pressButton(1);
    EXPECT_EQ(builtVoxels(shapes), 3) << "each on the face looked at";
    EXPECT_EQ(shapes, 1) << "added to the same build";
    // The grab button takes the voxel looked at off again.
    pressButton(2);
    EXPECT_EQ(builtVoxels(shapes), 2);
    readMainTarget("creative");

    // The flashlight key keeps the build; the spawn menu lists it as soon as its files are written.
    key("f");
    for (int i = 0; i < 120 && registry.getString("spawn.creativemode.0").isEmpty(); i++)
        frame();
    EXPECT_EQ(registry.getString("spawn.creativemode.0"), "creation-1");
    EXPECT_TRUE(fileExists(kept + "/creation-1.vox"));
    EXPECT_EQ(eval(*creative, "lastSaved"), "creation-1");

    // Q opens the spawn menu; a click on its one entry places the build where the player looks.
    key("q");
    readMainTarget("spawn-menu");
    // The menu's one row (spawn.lua lays it out on the 1080-unit canvas, centred).
    const float rowY = (540.0f - (90.0f + 44.0f) / 2.0f + 40.0f + 50.0f) * float(kHeight) / 1080.0f;
    click(kWidth / 2, int(rowY));
    frame();
    int after = 0;
    EXPECT_EQ(builtVoxels(after), 4) << "the kept build placed again";
    EXPECT_EQ(after, 2);
    EXPECT_FALSE(log.contains("Error"));
    deletePath(kept, true);
}

}  // namespace

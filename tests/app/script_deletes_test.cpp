// Scripts hear of events while the game walks its lists of entities: a shot's hit, the screens'
// ticks, steps and pictures, the level scripts' draws. Whatever a script deletes in such a call
// (the shape the shot hit, its body, another screen or script, its own screen) is gone at once;
// the walk goes on over what is left. Under ASan any read of the freed entity fails the test.
#include <gtest/gtest.h>

#include <string>

#include "../support/scratch_folder.h"
#include "script/script_screen_host.h"
#include "game_test_support.h"
#include "world/entity/body.h"
#include "world/entity/screen.h"
#include "world/entity/script.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/scene/projectile.h"
#include "world/scene/scene.h"

namespace {

class ScriptDeletesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(f.playEmptyLevel("deletes")); }

    Scene& scene() { return *f.game->getScene(); }

    // A level script of the given code, loaded and initialised as a level start does.
    Script* levelScript(const std::string& name, const std::string& code)
    {
        const std::string path = folder / (name + ".lua");
        ScratchFolder::writeFile(path, code);
        Script* script = new Script(nullptr);
        script->setRawPath(TString(path.c_str()));
        EXPECT_TRUE(script->loadScript());
        script->init();
        return script;
    }

    // A screen whose script is the given code.
    Screen* screen(const std::string& name, const std::string& code)
    {
        const std::string path = folder / (name + ".lua");
        ScratchFolder::writeFile(path, code);
        Screen* s = new Screen(nullptr);
        s->size = TVec2(1.0f, 0.5f);
        s->resolution[0] = 64;
        s->resolution[1] = 32;
        s->scriptPath = path.c_str();
        s->setup();
        return s;
    }

    // A static wall of metal 2 m in front of the origin, facing +z.
    Shape* wall()
    {
        Body* body = new Body(nullptr);
        body->transform.pos = TVec3(-1.0f, 0.0f, -2.0f);
        body->frameTransform = body->transform;
        Shape* shape = new Shape(body);
        shape->grid = createVoxelObject();
        shape->grid->setSize(20, 20, 2);
        shape->grid->paletteId = 0;
        for (int64_t i = 0; i < shape->grid->getVoxelTotal(); i++)
            shape->grid->voxels[i] = 1;
        shape->grid->rebuildCaches();
        shape->updateWorldBounds(false, true);
        body->updateMass();
        return shape;
    }

    void frames(int n)
    {
        for (int i = 0; i < n; i++)
            f.frame(1.0 / 60.0);
    }

    GameFixture f{TRendererContext::kApiOpenGL};
    ScratchFolder folder;
};

// The scene takes what it needs of the hit shape before the scripts hear "shot": a script that
// deletes the shape, or the body under it, leaves the rest of the hit to what still exists.
TEST_F(ScriptDeletesTest, AShotsScriptMayDeleteWhatTheShotHit)
{
    for (const char* victim : {"shape", "body"}) {
        SCOPED_TRACE(victim);
        Shape* shape = wall();
        const int32_t shapeHandle = shape->handle;
        const int32_t bodyHandle = shape->parent->handle;
        const int32_t target = std::string(victim) == "shape" ? shapeHandle : bodyHandle;
        Script* listener = levelScript(std::string("shot_") + victim,
                                       "shots = 0\n"
                                       "function handleCommand(c) if string.sub(c, 1, 5) == 'shot ' then shots = shots + 1 Delete(" +
                                           std::to_string(target) + ") end end\n");
        scene().addProjectile(TVec3(0.0f, 1.0f, 0.0f), TVec3(0.0f, 0.0f, -1.0f), PROJECTILE_GUN, 100.0f, 1.0f);
        frames(4);
        EXPECT_TRUE(scene().projectiles.isEmpty());
        EXPECT_EQ(scriptCoreOf(*listener)->mLua.getGlobalInt("shots"), 1);
        EXPECT_EQ(scene().getEntity(shapeHandle), nullptr);
        EXPECT_EQ(scene().getEntity(bodyHandle) != nullptr, std::string(victim) == "shape");
        delete listener;
        if (Entity* body = scene().getEntity(bodyHandle))
            delete body;
    }
}

// Screens tick, step and draw in list order; one that deletes a later screen, or itself, in any
// of the three leaves the others running and the deleted one untouched from then on.
TEST_F(ScriptDeletesTest, AScreensScriptMayDeleteScreensWhileTheScreensRun)
{
    for (const char* when : {"tick", "update", "draw"}) {
        for (bool self : {false, true}) {
            SCOPED_TRACE(std::string(when) + (self ? " itself" : " the next one"));
            // The deleting screen is made first, so it comes first in the walk.
            const std::string drawFunction = std::string(when) == "draw" ? "" : "function draw() end\n";
            Screen* first = screen(std::string("first_") + when,
                                   "victim = 0\ngone = false\nfunction " + std::string(when) +
                                       "() if not gone then gone = true Delete(victim == 0 and UiGetScreen() or victim) end end\n" +
                                       drawFunction);
            Screen* second = screen("second", "function draw() end\n");
            const int32_t secondHandle = second->handle;
            if (!self)
                scriptCoreOfScreen(*first)->mLua.runString(("victim = " + std::to_string(secondHandle)).c_str());
            frames(3);
            EXPECT_EQ(scene().kindList(EntityKind::Screen).count(), 1);
            EXPECT_EQ(scene().getEntity(secondHandle) != nullptr, self);
            while (!scene().kindList(EntityKind::Screen).isEmpty())
                delete scene().kindList(EntityKind::Screen)[0];
        }
    }
}

// The level scripts draw in list order; one that deletes a later script while drawing.
TEST_F(ScriptDeletesTest, ALevelScriptMayDeleteAnotherScriptWhileTheyDraw)
{
    Script* later = nullptr;
    Script* first = levelScript("drawer", "victim = 0\ngone = false\nfunction draw() if victim ~= 0 and not gone then gone = true Delete(victim) end end\n");
    later = levelScript("victim", "function draw() end\n");
    const int32_t laterHandle = later->handle;
    scriptCoreOf(*first)->mLua.runString(("victim = " + std::to_string(laterHandle)).c_str());
    frames(3);
    EXPECT_EQ(scene().getEntity(laterHandle), nullptr);
    EXPECT_TRUE(scriptCoreOf(*first)->mLua.getGlobalBool("gone"));
}

} // namespace

// Delete from a script keeps the physics true: the touching bodies wake, a body that lost a
// shape weighs only what it kept; and the typed handle lookups refuse handles of other kinds.
#include <gtest/gtest.h>

#include <string>

#include "../support/scratch_folder.h"
#include "../world/entity/entity_world.h"
#include "script/script_natives.h"
#include "script/scriptcore.h"
#include "world/entity/script.h"

namespace {

class ScriptDeleteTest : public EntityWorld {
protected:
    ScriptDeleteTest() { installScriptEntityFactory(); }
    ~ScriptDeleteTest() override { setScriptHostFactory(nullptr); }

    VoxelObject* cube() { return makeGrid(2, 2, 2, [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Metal); }); }

    // A level script that owns the given handles.
    ScriptCore& levelScript(std::initializer_list<int32_t> own)
    {
        const std::string path = folder / "level.lua";
        ScratchFolder::writeFile(path, "");
        Script* script = new Script(nullptr);
        for (int32_t handle : own)
            script->host()->addEntity(handle);
        script->setRawPath(TString(path.c_str()));
        EXPECT_TRUE(script->loadScript());
        return *scriptCoreOf(*script);
    }
    static void run(ScriptCore& host, const std::string& code)
    {
        EXPECT_TRUE(host.mLua.runString(code.c_str())) << host.mLua.getLastError().c_str();
    }

    ScratchFolder folder;
};

TEST_F(ScriptDeleteTest, DeletingAShapeLeavesTheBodyTheMassOfTheRest)
{
    Body* body = makeBody(true);
    Shape* left = addShape(body, cube());
    addShape(body, cube(), TTransform(TVec3(0.2f, 0.0f, 0.0f), TQuat()));
    body->updateMass();
    const float bothInvMass = body->invMass;
    ASSERT_GT(bothInvMass, 0.0f);
    body->activeCountdown = 0;  // asleep: the delete must wake it

    ScriptCore& host = levelScript({});
    run(host, "Delete(" + std::to_string(left->handle) + ")");
    EXPECT_FLOAT_EQ(body->invMass, bothInvMass * 2.0f);  // half the voxels: half the mass
    EXPECT_TRUE(body->isAwake());
}

TEST_F(ScriptDeleteTest, DeletingABodyWakesWhatRestsOnIt)
{
    Body* ground = makeBody(true);
    Shape* floor = addShape(ground, makeGrid(8, 1, 8, [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Metal); }));
    ground->updateMass();
    // A crate standing on the floor (one voxel of 0.1 m above it), asleep.
    Body* crate = makeBody(true, TTransform(TVec3(0.2f, 0.1f, 0.2f), TQuat()));
    addShape(crate, cube());
    crate->updateMass();
    // A second crate far away stays asleep.
    Body* far = makeBody(true, TTransform(TVec3(50.0f, 0.1f, 0.0f), TQuat()));
    addShape(far, cube());
    far->updateMass();
    crate->activeCountdown = 0;
    far->activeCountdown = 0;
    ASSERT_TRUE(physics().areShapesTouching(floor, static_cast<Shape*>(crate->firstChild)));

    ScriptCore& host = levelScript({});
    run(host, "Delete(" + std::to_string(ground->handle) + ")");
    EXPECT_TRUE(crate->isAwake());
    EXPECT_FALSE(far->isAwake());
}

TEST_F(ScriptDeleteTest, TypedLookupsAndTheOwnBodiesFilter)
{
    Body* body = makeBody(true);
    Shape* shape = addShape(body, cube());
    Body* other = makeBody(false);
    EXPECT_EQ(scriptBody(body->handle), body);
    EXPECT_EQ(scriptBody(shape->handle), nullptr);  // a shape's handle never reads as a body
    EXPECT_EQ(scriptShape(body->handle), nullptr);
    EXPECT_EQ(scriptShape(shape->handle), shape);
    EXPECT_EQ(scriptBody(0), nullptr);
    EXPECT_EQ(scriptBody(1 << 30), nullptr);

    // Only the bodies among the script's own entities, in list order; what was rejected before goes.
    ScriptCore& host = levelScript({shape->handle, other->handle, 999, body->handle});
    host.mFilter.rejectBody(body);
    rejectOwnBodies(host);
    ASSERT_EQ(host.mFilter.mRejectBodies.count(), 2);
    EXPECT_EQ(host.mFilter.mRejectBodies[0], other);
    EXPECT_EQ(host.mFilter.mRejectBodies[1], body);
}

}  // namespace

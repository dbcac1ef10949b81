// The entity lookup natives on a scene built here: a vehicle with a body and two shapes, a
// loose body with a shape and a light, a location, and the script's own entities.
#include <gtest/gtest.h>

#include <string>

#include "../support/scratch_folder.h"
#include "tlib/base/tbinary.h"
#include "tlib/base/tstream.h"
#include "tlib/base/tversion.h"
#include "../world/scene_test_support.h"
#include "script/scriptcore.h"
#include "tlib/script/tscript_events.h"
#include "world/entity/body.h"
#include "world/entity/script.h"
#include "world/entity/shape.h"

namespace {

// Runs short Lua chunks against a small entity tree built afresh for each test and compares the
// globals they leave with handles and texts known on the C++ side. The constructor puts the script
// host factory in place before any script entity is made, and the destructor takes it out again.
// Most tests get their script from levelScript, which writes the source to the scratch folder,
// loads it and returns its core; run then executes a chunk in that core and reads the global
// `out`, and text reads another global by name. Globals stay in the core between chunks, so a
// later chunk can use functions such as join from the first one.
class EntityNativesTest : public SceneFixture {
protected:
    EntityNativesTest()
    {
        // Has to come before the first Script is made: levelScript asks a new script for its host
        // straight away.
        installScriptEntityFactory();
        vehicle = new PlainEntity(EntityKind::Vehicle, nullptr);
        vehicleBody = new PlainEntity(EntityKind::Body, vehicle);
        wheelShape = new PlainEntity(EntityKind::Shape, vehicleBody);
        hullShape = new PlainEntity(EntityKind::Shape, vehicleBody);
        // The loose body and its shape are real ones: tags such as "invisible" act on the shape.
        body = new Body(nullptr);
        shape = new Shape(body);
        light = new PlainEntity(EntityKind::Light, shape);
        location = new PlainEntity(EntityKind::Location, nullptr);
        hullShape->setTag("armour", "heavy");
        // The order of these three calls is what the global search for "target" is checked
        // against: body, location, vehicle. The vehicle was created first but is tagged last, so a
        // result in creation order would fail the test.
        body->setTag("target");
        location->setTag("target");
        vehicle->setTag("target");
        // The capital letter matters: a search for 'lamp' must miss this tag and one for 'Lamp'
        // must find it.
        light->setTag("Lamp");
    }
    ~EntityNativesTest() override { setScriptHostFactory(nullptr); }

    // A level script whose own entities are the given ones, loaded from `code`.
    ScriptCore& levelScript(const std::string& code, std::initializer_list<Entity*> own)
    {
        // The script is loaded from a real file, so the path set below goes through the same
        // loading as a level's script. A second call in one test would overwrite the file and
        // point `script` at the new entity.
        const std::string path = folder / "level.lua";
        ScratchFolder::writeFile(path, code);
        script = new Script(nullptr);
        // Handles go in before the load, in the order given and with repeats kept. The lookups
        // rely on both.
        for (Entity* e : own)
            script->host()->addEntity(e->handle);
        script->setRawPath(TString(path.c_str()));
        // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot
        // be used in a function that returns a reference. A failed load is recorded and the test
        // goes on.
        EXPECT_TRUE(script->loadScript());
        script->init();
        return *scriptCoreOf(*script);
    }
    static std::string text(ScriptCore& host, const char* global) { return host.mLua.getGlobalString(global).c_str(); }
    // Handles come back as decimal text, since a Lua number is read here as a string. If the chunk
    // fails, `out` still holds what an earlier chunk left; the expectation above the return
    // reports the failure with Lua's message.
    static std::string run(ScriptCore& host, const char* code)
    {
        EXPECT_TRUE(host.mLua.runSource("run.lua", code)) << host.mLua.getLastError().c_str();
        return host.mLua.getGlobalString("out").c_str();
    }

    ScratchFolder folder;
    Entity *vehicle, *vehicleBody, *wheelShape, *hullShape, *body, *shape, *light, *location;
    // Null until levelScript or the test itself makes a script. Once a test has had the script
    // deleted, the pointer must not be used again.
    Script* script = nullptr;
};

// Joins a handle table for comparison: {2, 5} -> "2,5".
const char* kJoin = "function join(t) local s = '' for i, h in ipairs(t) do s = s .. (i > 1 and ',' or '') .. h end return s end\n";

TEST_F(EntityNativesTest, LookupsSearchTheScriptsOwnEntitiesOrTheWholeScene)
{
    // The shape is listed twice on purpose, and the vehicle is left out, so FindVehicle() gives 0
    // although the scene has one.
    ScriptCore& host = levelScript(kJoin, {body, shape, location, shape});
    const std::string b = std::to_string(body->handle), s = std::to_string(shape->handle),
                      l = std::to_string(location->handle), v = std::to_string(vehicle->handle);
    // An unknown kind name does not filter: 'nonsense' gives the same four handles as no kind. Tag
    // and kind narrow together here: 'target' alone matches three entities in the scene, and
    // adding 'location' leaves one.
    const struct {
        const char* call;
        std::string expected;
    } cases[] = {
        {"join(FindEntities())", b + "," + s + "," + l + "," + s},  // a handle listed twice counts twice
        {"join(FindEntities('target'))", b + "," + l},
        {"join(FindEntities('', false, 'BODY'))", b},                 // kind names ignore case
        {"join(FindEntities('', false, 'nonsense'))", b + "," + s + "," + l + "," + s},
        {"FindEntity('', false, 'location')", l},
        {"FindBody()", b},
        {"FindVehicle()", "0"},
        {"join(FindShapes('', true))", std::to_string(wheelShape->handle) + "," + std::to_string(hullShape->handle) + "," + s},
        {"join(FindEntities('target', true))", b + "," + l + "," + v},  // in tagging order
        {"join(FindEntities('target', true, 'location'))", l},
        {"join(FindEntities('lamp', true))", ""},                       // tags keep their case
        {"FindLight('Lamp', true)", std::to_string(light->handle)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run(host, (std::string("out = ") + c.call).c_str()), c.expected) << c.call;

    // With the empty tag and global true: every entity, bodies first, then shapes, and so on.
    const std::string all = run(host, "out = join(FindEntities('', true))");
    // The script is an entity of the scene too, so the full listing ends with its handle.
    const std::string sh = std::to_string(script->handle);
    // Within a kind the order is that of creation: the vehicle's body before the loose one, wheel,
    // hull, then the loose shape. Across kinds it is not, as the vehicle was made first and comes
    // near the end.
    EXPECT_EQ(all, std::to_string(vehicleBody->handle) + "," + b + "," + std::to_string(wheelShape->handle) + "," +
                       std::to_string(hullShape->handle) + "," + s + "," + std::to_string(light->handle) + "," + l +
                       "," + v + "," + sh);
}

TEST_F(EntityNativesTest, AScreenScriptHasNoEntitiesOfItsOwn)
{
    const std::string path = folder / "screen.lua";
    // The lookups stand in the main chunk, so loading the screen is enough to run them.
    ScratchFolder::writeFile(path, std::string(kJoin) + "own = join(FindEntities('target')) all = join(FindEntities('target', true))");
    Hud screen;
    ASSERT_TRUE(screen.load(path.c_str()));
    EXPECT_EQ(text(screen, "own"), "");
    EXPECT_EQ(text(screen, "all"), std::to_string(body->handle) + "," + std::to_string(location->handle) + "," +
                                       std::to_string(vehicle->handle));
    // No script entity stands behind a screen, so the call succeeds and gives 0 instead of a
    // handle.
    ASSERT_TRUE(screen.mLua.runSource("id.lua", "id = GetScriptId()"));
    EXPECT_EQ(screen.mLua.getGlobalInt("id"), 0);
}

TEST_F(EntityNativesTest, GetScriptIdIsKeptFromLocalMods)
{
    // Declared before the core, so it is in force while the core is made and loaded, and outlasts
    // it because locals are destroyed in reverse order.
    LocalModScripts localMod;
    const std::string path = folder / "mod.lua";
    ScratchFolder::writeFile(path, "");
    ScriptCore mod;
    ASSERT_TRUE(mod.load(path.c_str()));
    EXPECT_FALSE(mod.mLua.runString("GetScriptId()"));
    // Searched for as a part of the message, since Lua may put the place of the error in front of
    // it.
    EXPECT_NE(std::string(mod.mLua.getLastError().c_str()).find("GetScriptId function is only for internal usage"),
              std::string::npos)
        << mod.mLua.getLastError().c_str();
    mod.unload();
}

TEST_F(EntityNativesTest, FamilyKindsAndBadHandles)
{
    // The script owns nothing here: these natives take a handle and reach any entity of the scene
    // with it.
    ScriptCore& host = levelScript(kJoin, {});
    const std::string h = std::to_string(hullShape->handle), vb = std::to_string(vehicleBody->handle),
                      v = std::to_string(vehicle->handle);
    // GetEntityParent climbs to the nearest ancestor that matches. For the hull with 'target' and
    // 'body', the vehicle's body has no such tag but is a body, so it wins; if both were required
    // the answer would be 0. No parent gives 0, a bad handle nil, and the doubled parentheses make
    // sure tostring gets exactly one value. GetEntityChildren stays at direct children unless its
    // third argument is true.
    const struct {
        std::string call;
        std::string expected;
    } cases[] = {
        {"GetEntityType(" + h + ")", "shape"},
        {"GetEntityType(" + std::to_string(script->handle) + ")", "script"},
        {"GetEntityType(9999)", ""},
        {"tostring(IsHandleValid(0))", "false"},
        {"GetEntityParent(" + h + ")", vb},
        {"GetEntityParent(" + v + ")", "0"},
        {"GetEntityParent(" + h + ", '', 'vehicle')", v},
        {"GetEntityParent(" + h + ", 'target', 'body')", vb},  // either the tag or the kind
        {"tostring((GetEntityParent(9999)))", "nil"},
        {"join(GetEntityChildren(" + v + "))", vb},
        {"join(GetEntityChildren(" + v + ", '', true))", vb + "," + std::to_string(wheelShape->handle) + "," + h},
        {"join(GetEntityChildren(" + v + ", '', true, 'shape'))", std::to_string(wheelShape->handle) + "," + h},
        {"join(GetEntityChildren(" + v + ", 'armour', true))", h},
        {"join(GetEntityChildren(9999))", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run(host, ("out = " + c.call).c_str()), c.expected) << c.call;
}

TEST_F(EntityNativesTest, TagsAndDescriptions)
{
    ScriptCore& host = levelScript(kJoin, {shape});
    const std::string s = std::to_string(shape->handle);
    // Setting 'a' again replaces its value and moves it behind 'b': after one, b, two the list
    // reads "b,a", 'a' gives "two", and 'b', set without a value, gives an empty text.
    const std::string code = "SetTag(" + s + ", 'a', 'one') SetTag(" + s + ", 'b') SetTag(" + s + ", 'a', 'two')\n" +
                             "out = join(ListTags(" + s + ")) .. '|' .. GetTagValue(" + s + ", 'a') .. '|' .. GetTagValue(" + s + ", 'b')\n" +
                             "SetTag(" + s + ", 'invisible') hidden = HasTag(" + s + ", 'invisible')\n" +
                             "RemoveTag(" + s + ", 'invisible') shown = not HasTag(" + s + ", 'invisible')\n" +
                             "SetDescription(" + s + ", 'a crate') desc = GetDescription(" + s + ") none = GetDescription(9999)\n" +
                             "SetTag(9999, 'x') RemoveTag(9999, 'x') bad = tostring(HasTag(9999, 'x')) .. GetTagValue(9999, 'x') .. #ListTags(9999)";
    EXPECT_EQ(run(host, code.c_str()), "b,a|two|");
    EXPECT_TRUE(host.mLua.getGlobalBool("hidden"));
    EXPECT_TRUE(host.mLua.getGlobalBool("shown"));
    // Checked on the C++ side as well: removing the tag must leave the real shape's flag clear,
    // not just hide the tag from Lua.
    EXPECT_FALSE(shape->hasFlag(EntityFlag::invisible));
    EXPECT_EQ(text(host, "desc"), "a crate");
    EXPECT_EQ(text(host, "none"), "");
    // Three answers for an unknown handle joined: "false", an empty value and a count of 0. The
    // SetTag and RemoveTag calls before them did not stop the chunk.
    EXPECT_EQ(text(host, "bad"), "false0");
}

TEST_F(EntityNativesTest, WhatAScriptMakesTheEngineKeepIsBounded)
{
    // Each store the natives fill outside the script's own heap has its bound; the call past it
    // fails in the script, and what was stored before stays.
    ScriptCore& host = levelScript("t = {} function f() end", {shape});
    const std::string s = std::to_string(shape->handle);
    // The cases share one core, so their order counts. The listeners are already full when the
    // overlong event name is tried, and the error names the length, so that is checked before the
    // count. SetValueInTable reaches its bound with the single key 'x', which means repeated
    // tweens of one field add up.
    const struct {
        std::string code;
        const char* error;
    } cases[] = {
        {"for i = 1, 2000 do RegisterListenerTo('e' .. i, 'f') end", "RegisterListenerTo: more than 1024 listeners"},
        {"RegisterListenerTo(('e'):rep(8 * 2^20), 'f')", "RegisterListenerTo: an event's name longer than 256 bytes"},
        {"for i = 1, 2000 do SetValue('g' .. i, 1, 'linear', 10) end", "SetValue: more than 1024 running tweens"},
        {"for i = 1, 2000 do SetValueInTable(t, 'x', 1, 'linear', 10) end", "SetValueInTable: more than 1024 running tweens"},
        {"SetDescription(" + s + ", ('d'):rep(8 * 2^20))", "SetDescription: a description longer than 4096 bytes"},
        {"SetTag(" + s + ", 'big', ('v'):rep(2^20))", "SetTag: a tag's value longer than 1024 bytes"},
        {"for i = 1, 2000 do SetTag(" + s + ", 't' .. i) end", "SetTag: an entity carries at most 256 tags"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(host.mLua.runSource("bounds.lua", c.code.c_str())) << c.code;
        // TString's find gives -1 for no match, unlike std::string's npos.
        EXPECT_NE(host.mLua.getLastError().find(c.error), -1) << host.mLua.getLastError().c_str();
    }
    // Exactly the bound: the loops got that far before the refused call, and the failed chunk did
    // not undo what it had stored.
    EXPECT_EQ(ScriptEventRegistry::instance().hostListenerCount(&host), ScriptCore::kMaxListeners);
    EXPECT_EQ(host.mTweens.count(), ScriptCore::kMaxTweens);
    EXPECT_EQ(host.mTableTweens.count(), ScriptCore::kMaxTweens);
    TArray<TString> tags;
    shape->listTags(tags);
    EXPECT_EQ(tags.count(), ScriptCore::kMaxEntityTags);
    // Replacing what is there stays possible at the bound.
    EXPECT_TRUE(host.mLua.runSource("more.lua", ("SetTag(" + s + ", 't1', 'v') SetValue('g1', 2)").c_str()));
    // Unloading gives the listeners back.
    host.unload();
    EXPECT_EQ(ScriptEventRegistry::instance().hostListenerCount(&host), 0);
}

TEST_F(EntityNativesTest, DeleteTakesChildrenAndWholeVehicles)
{
    ScriptCore& host = levelScript("", {});
    // Copied out first, because Delete destroys the entities and their handle fields cannot be
    // read afterwards.
    const int bodyHandle = body->handle, shapeHandle = shape->handle, lightHandle = light->handle;
    const int vehicleHandle = vehicle->handle, hullHandle = hullShape->handle;
    run(host, ("Delete(" + std::to_string(bodyHandle) + ")").c_str());
    for (int h : {bodyHandle, shapeHandle, lightHandle})
        EXPECT_EQ(scene.getEntity(h), nullptr) << h;
    // A handle whose entity is gone is answered like one that never existed: not valid, and with
    // an empty kind.
    ASSERT_TRUE(host.mLua.runSource("after.lua", ("valid = IsHandleValid(" + std::to_string(shapeHandle) +
                                                  ") kind = GetEntityType(" + std::to_string(shapeHandle) + ")").c_str()));
    EXPECT_FALSE(host.mLua.getGlobalBool("valid"));
    EXPECT_EQ(text(host, "kind"), "");

    // A body of a vehicle takes the whole vehicle with it.
    run(host, ("Delete(" + std::to_string(vehicleBody->handle) + ") Delete(9999)").c_str());
    EXPECT_EQ(scene.getEntity(vehicleHandle), nullptr);
    EXPECT_EQ(scene.getEntity(hullHandle), nullptr);
    // An entity outside the vehicle's tree stays, also after Delete was given an unknown handle.
    EXPECT_NE(scene.getEntity(location->handle), nullptr);
}

// A script that deletes its own entity (or an ancestor of it) keeps running to the end of its
// call; the entity goes once the call is over.
TEST_F(EntityNativesTest, SelfDeletionWaitsForTheEndOfTheCall)
{
    levelScript("ticks = 0\n"
                "function tick() ticks = ticks + 1 Delete(GetScriptId()) after = GetEntityType(GetScriptId()) end", {});
    // Taken before the tick, since the script entity no longer exists after it.
    const int handle = script->handle;
    Script::tickAll(scene, 0.1f, GameInput());
    EXPECT_EQ(scene.getEntity(handle), nullptr);

    // Inside a parent: the parent and the script go together once the tick ends.
    Entity* group = new PlainEntity(EntityKind::Location, nullptr);
    const std::string path = folder / "child.lua";
    ScratchFolder::writeFile(path, "function tick() Delete(" + std::to_string(group->handle) + ") still = GetEntityType(GetScriptId()) end");
    Script* child = new Script(group);
    child->setRawPath(TString(path.c_str()));
    ASSERT_TRUE(child->loadScript());
    const int groupHandle = group->handle, childHandle = child->handle;
    ScriptCore* core = scriptCoreOf(*child);
    // Ticked directly, not through tickAll, so the waiting deletion has to be carried out by the
    // script's own tick.
    child->tick(0.1f, GameInput());
    EXPECT_EQ(scene.getEntity(groupHandle), nullptr);
    EXPECT_EQ(scene.getEntity(childHandle), nullptr);
    (void)core;
}

TEST_F(EntityNativesTest, ScriptEntitiesSaveTheirPathParametersAndState)
{
    script = new Script(nullptr);
    script->setRawPath("tests/data/scripts/level_demo.lua");
    script->host()->addEntity(body->handle);
    script->host()->setParam("speed", "5");
    ASSERT_TRUE(script->loadScript());
    script->init();
    ScriptCore& host = *scriptCoreOf(*script);
    // A tween of 4 seconds followed by two ticks of 1 second is saved halfway, with 2 seconds
    // elapsed, so the restored one has to resume and not start over.
    host.startTween("level", 10.0f, SCRIPT_TWEEN_LINEAR, 4.0f);
    host.tick(1.0f, GameInput());
    host.tick(1.0f, GameInput());
    TMemoryStream stream;
    {
        BinWriter writer(stream);
        script->save(writer);
    }
    Script* restored = new Script(nullptr);
    stream.setReadPos(0);
    BinReader reader(stream);
    // Given by hand before load reads anything from the stream.
    reader.version = TVersion(1, 5, 6);
    ASSERT_TRUE(restored->load(reader));
    EXPECT_EQ(restored->scriptPath(), "RAW:tests/data/scripts/level_demo.lua");
    ScriptCore* core = scriptCoreOf(*restored);
    // Nobody called loadScript on the restored entity: load itself has to make the core and run
    // the script's source.
    ASSERT_NE(core, nullptr);
    EXPECT_TRUE(core->isLoaded());
    EXPECT_EQ(core->owner(), restored);
    EXPECT_EQ(core->mParams.count(), 1);
    ASSERT_EQ(core->mEntities.count(), 1);
    // The stored handle still names the same body, because both scripts live in one scene.
    EXPECT_EQ(core->mEntities[0], body->handle);
    EXPECT_FLOAT_EQ(core->mTickClock, 2.0f);
    ASSERT_EQ(core->mTweens.count(), 1);
    EXPECT_FLOAT_EQ(core->mTweens.findValue("level")->elapsed, 2.0f);
    // The main chunk ran again, then the saved globals came back over it; init did not run.
    EXPECT_EQ(core->mLua.getGlobalInt("ticks"), 2);
    EXPECT_TRUE(core->mLua.getGlobalBool("initialised"));
    // Compared with the script that was saved, so the check holds whatever value the demo script
    // starts `level` from.
    EXPECT_FLOAT_EQ(core->mLua.getGlobalFloat("level"), host.mLua.getGlobalFloat("level"));
}

}  // namespace

// GetProperty / SetProperty by the level files' names, and Spawn of XML text and prefab files.
#include <gtest/gtest.h>

#include "../support/log_capture.h"
#include "script_world_test_support.h"
#include "tlib/base/tresource.h"
#include "world/entity/location.h"
#include "world/entity/script.h"
#include "world/vox/brushcache.h"

namespace {

class PropertySpawnTest : public ScriptWorldFixture {
protected:
    PropertySpawnTest()
    {
        setBrushCache(&brushes);
        body = makeBody(true, TTransform(TVec3(0.0f, 2.0f, 0.0f), TQuat()));
        shape = addShape(body, makeGrid(3, 2, 1, [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Wood); }));
        body->updateMass();
        location = new Location(nullptr);
    }
    ~PropertySpawnTest() override
    {
        host.unload();
        scene.reset();
        setBrushCache(nullptr);
        brushes.clear();
    }
    // The script error of a call, "" when it ran.
    std::string error(const std::string& code)
    {
        return host.mLua.runSource("step.lua", code.c_str()) ? std::string() : host.mLua.getLastError().c_str();
    }

    BrushCache brushes;
    Body* body;
    Shape* shape;
    Location* location;
};

TEST_F(PropertySpawnTest, PropertiesReadAndWriteTheEntity)
{
    const std::string b = h(body), s = h(shape), l = h(location);
    const struct {
        std::string call;
        std::string expected;
    } cases[] = {
        {"out = GetProperty(" + b + ", 'transform').pos[2]", "2"},
        {"SetProperty(" + b + ", 'frictionMode', 'minimum') out = GetProperty(" + b + ", 'frictionMode')", "minimum"},
        {"SetProperty(" + b + ", 'frictionMode', 'least') out = GetProperty(" + b + ", 'frictionMode')", "average"},
        {"SetProperty(" + b + ", 'velocity', {1, 2, 3}) out = GetBodyVelocity(" + b + ")[3]", "3"},
        {"SetProperty(" + b + ", 'desc', 'a crate') out = GetDescription(" + b + ")", "a crate"},
        {"local x, y, z, v = GetProperty(" + s + ", 'size') out = x .. y .. z", "321"},
        {"SetProperty(" + s + ", 'strength', 3) out = GetProperty(" + s + ", 'strength')", "3"},
        {"SetProperty(" + l + ", 'transform', {pos = {7, 0, 0}}) out = GetProperty(" + l + ", 'transform').pos[1]", "7"},
        {"out = select('#', GetProperty(9999, 'transform'))", "0"},
    };
    for (const auto& k : cases)
        EXPECT_EQ(run(k.call), k.expected) << k.call;
    EXPECT_EQ(body->frictionMode, COMBINE_AVERAGE);
    EXPECT_EQ(location->transform.pos.x, 7.0f);

    // Density alone leaves the mass for later; a new local transform recomputes it at once.
    const float mass = 1.0f / body->invMass;
    run("SetProperty(" + s + ", 'density', 2)");
    EXPECT_EQ(1.0f / body->invMass, mass);
    run("SetProperty(" + s + ", 'localTransform', {pos = {0, 0, 0}, rot = {0, 0, 0, 1}})");
    EXPECT_NEAR(1.0f / body->invMass, 2.0f * mass, mass * 1e-3f);
}

// Reading a description is no write: an entity without one keeps none (a saved game would
// otherwise carry an empty text for every entity a script ever asked about).
TEST_F(PropertySpawnTest, ReadingAMissingDescriptionAddsNone)
{
    EXPECT_EQ(run("out = '[' .. GetProperty(" + h(body) + ", 'desc') .. ']'"), "[]");
    EXPECT_EQ(scene.descriptions.findValue(body), nullptr);
}

TEST_F(PropertySpawnTest, RefusedNamesAreScriptErrors)
{
    const std::string b = h(body), s = h(shape);
    const struct {
        std::string call;
        const char* error;
    } cases[] = {
        {"SetProperty(" + b + ", 'mass', 3)", "Unavailable property mass"},
        {"GetProperty(" + b + ", 'Transform')", "Unavailable property Transform"},  // names keep their case
        {"GetProperty(" + s + ", 'texture')", "Unavailable property texture"},
        {"SetProperty(" + s + ", 'worldTransform', {})", "Unavailable property worldTransform"},
    };
    for (const auto& k : cases)
        EXPECT_NE(error(k.call).find(k.error), std::string::npos) << k.call;
    Script* script = new Script(nullptr);
    EXPECT_NE(error("GetProperty(" + h(script) + ", 'desc')").find("Unavailable entity type Script"), std::string::npos);
}

const char* kCrate = "<body pos='0 1 0' dynamic='false'><voxbox size='4 4 4' material='wood'/></body>";

TEST_F(PropertySpawnTest, SpawnedContentBelongsToTheScript)
{
    const std::string first = run(std::string("out = join(Spawn(\"") + kCrate + "\", {pos = {10, 0, 0}}))");
    ASSERT_FALSE(first.empty());
    Body* crate = dynamic_cast<Body*>(scene.getEntity(std::stoi(first)));
    ASSERT_NE(crate, nullptr);
    // Without the static flag every new body is dynamic, whatever its element says; placed at
    // the transform, with its shape ready for play.
    EXPECT_TRUE(crate->dynamic);
    EXPECT_TRUE(crate->isAwake());
    EXPECT_TRUE(vecNear(crate->transform.pos, TVec3(10.0f, 1.0f, 0.0f), 1e-5f));
    Shape* crateShape = dynamic_cast<Shape*>(crate->firstChild);
    ASSERT_NE(crateShape, nullptr);
    EXPECT_EQ(crateShape->grid->voxelCount, 64);
    EXPECT_TRUE(crateShape->worldBounds.isValid());
    EXPECT_GT(crate->invMass, 0.0f);

    // The static flag keeps the element's setting; the same content twice makes new handles, and
    // the script's own finds see both spawns.
    const std::string second = run(std::string("out = join(Spawn(\"") + kCrate + "\", {pos = {20, 0, 0}}, true))");
    Body* kept = dynamic_cast<Body*>(scene.getEntity(std::stoi(second)));
    ASSERT_NE(kept, nullptr);
    EXPECT_FALSE(kept->dynamic);
    EXPECT_NE(first, second);
    EXPECT_EQ(run("out = join(FindBodies())"), h(crate) + "," + h(kept));

    // Nothing to make: an empty table.
    EXPECT_EQ(run("out = join(Spawn('', {})) .. '|' .. join(Spawn('<body', {}))"), "|");
}

// A script that spawns in every frame cannot fill the level: at most kMaxSpawnPerFrame new
// entities a frame and kMaxOwnEntities of its own alive, with one WARNING; entities that are gone
// make room again.
TEST_F(PropertySpawnTest, SpawningIsCappedPerFrameAndInTotal)
{
    LogCapture warnings(LOG_WARNING);
    const char* spawnMany = "out = 0 for i = 1, 1500 do out = out + #Spawn('<location/>', {}) end";
    std::vector<int> made;
    for (int frame = 0; frame < 12; frame++) {
        TLuaScript::beginFrame();
        made.push_back(std::stoi(run(spawnMany)));
    }
    const int perFrame = ScriptCore::kMaxSpawnPerFrame;
    const int frames = ScriptCore::kMaxOwnEntities / perFrame;
    for (int frame = 0; frame < 12; frame++)
        EXPECT_EQ(made[size_t(frame)], frame < frames ? perFrame : 0) << frame;
    EXPECT_EQ(scene.kindList(EntityKind::Location).count(), ScriptCore::kMaxOwnEntities + 1);  // and the fixture's
    EXPECT_EQ(warnings.count("with the scripts it spawned may make at most"), 1u);

    // Once its entities are gone the script may spawn again.
    scene.reset();
    TLuaScript::beginFrame();
    EXPECT_EQ(run(spawnMany), std::to_string(perFrame));
}

// A spawned script's init runs inside the Spawn that made it. An init that spawns its own file
// again once nested without end on the C stack until the process died; one that spawns two grew a
// tree. Nesting is bounded, and all the spawns nested in one call share that call's room.
TEST_F(PropertySpawnTest, SpawnsFromASpawnedScriptsInitAreBounded)
{
    installScriptEntityFactory();
    ResourceManager::get().setLevelFolder(TString(folder.path().c_str()));
    const struct {
        const char* name;
        const char* init;
        int32_t most;
    } cases[] = {
        {"again.lua", "Spawn(\"<script file='LEVEL/again.lua'/>\", {})", 16},
        {"twice.lua", "for i = 1, 2 do Spawn(\"<script file='LEVEL/twice.lua'/>\", {}) end",
         ScriptCore::kMaxSpawnPerFrame + 16},  // the calls still open when the room ran out
    };
    for (const auto& c : cases) {
        LogCapture warnings(LOG_WARNING);
        ScratchFolder::writeFile(folder / c.name, std::string("function init() ") + c.init + " end\n");
        TLuaScript::beginFrame();
        EXPECT_EQ(run(std::string("out = #Spawn(\"<script file='LEVEL/") + c.name + "'/>\", {})"), "1") << c.name;
        const int32_t scripts = scene.kindList(EntityKind::Script).count();
        EXPECT_GE(scripts, 16) << c.name;
        EXPECT_LE(scripts, c.most) << c.name;
        // One line, from the script that began the chain, for the whole tree.
        EXPECT_EQ(warnings.count("Spawn refused"), 1u) << c.name;
        scene.reset();
        scene.worldBody = makeBody(false);
    }
    ResourceManager::get().setLevelFolder(TString());
    setScriptHostFactory(nullptr);
}

// The caps hold within one call: content that makes more than the script may still make is
// refused whole, whatever kind of entity makes the count (a group of bodies, of ropes).
TEST_F(PropertySpawnTest, OneSpawnCannotMakeMoreThanTheCaps)
{
    const int32_t over = ScriptCore::kMaxSpawnPerFrame + 100;
    const struct {
        const char* what;
        const char* element;
        EntityKind kind;
    } cases[] = {
        {"bodies", "<body dynamic='true'><voxbox size='1 1 1' material='wood'/></body>", EntityKind::Body},
        {"ropes", "<rope><location pos='0 0 0'/><location pos='1 0 0'/></rope>", EntityKind::Joint},
        {"locations", "<location/>", EntityKind::Location},
    };
    LogCapture warnings(LOG_WARNING);
    for (const auto& c : cases) {
        std::string group = "<group>";
        for (int32_t i = 0; i < over; i++)
            group += c.element;
        group += "</group>";
        ScratchFolder::writeFile(folder / "many.xml", group);
        const int32_t before = scene.kindList(c.kind).count();
        const int32_t slots = scene.entityTable().count();
        TLuaScript::beginFrame();
        EXPECT_EQ(run("out = #Spawn('many.xml', {})"), "0") << c.what;
        EXPECT_EQ(scene.kindList(c.kind).count(), before) << c.what;
        // Refused before anything was made: no handle taken for good, however often it is tried.
        EXPECT_EQ(scene.entityTable().count(), slots) << c.what;
        // Within the room the same content is made.
        ScratchFolder::writeFile(folder / "some.xml", std::string("<group>") + c.element + c.element + "</group>");
        EXPECT_EQ(run("out = #Spawn('some.xml', {})"), c.kind == EntityKind::Body ? "4" : "2") << c.what;
    }
    // One line for the script, however often it tries.
    EXPECT_EQ(warnings.count("Spawn refused: the content makes more entities than the script may still make"), 1u);
}

TEST_F(PropertySpawnTest, PrefabFilesAreContentPaths)
{
    ScratchFolder::writeFile(folder / "crate.XML", std::string("<prefab>") + kCrate + "</prefab>");
    EXPECT_EQ(run("out = #Spawn('crate.XML', {})"), "2");  // a capital ending is still a path
    for (const char* path : {"../crate.xml", "/etc/crate.xml", "MOD/../../crate.xml", "nothere.xml"})
        EXPECT_EQ(run(std::string("out = #Spawn('") + path + "', {})"), "0") << path;
}

}  // namespace

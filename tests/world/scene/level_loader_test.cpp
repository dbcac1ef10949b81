// The level loader over processed-form XML: the walk and the transforms, bodies, props and the
// world body, tags and descriptions, scene-level elements, scripts, the voxel elements with
// their palettes and compounds, and outside input that must leave a valid scene.
#include <cmath>
#include <string>
#include <vector>

#include "../../support/null_script_host.h"
#include "../../support/scratch_folder.h"
#include "../../support/working_folder.h"
#include "../vox_test_support.h"
#include "level_test_support.h"
#include "tlib/base/tcost_account.h"
#include "tlib/base/tresource.h"
#include "world/entity/location.h"
#include "world/entity/script.h"
#include "world/scene/environment.h"

namespace {


// A script host that only records what the loader hands it.
class RecordingHost : public NullScriptHost {
public:
    void setParam(const TString& name, const TString& value) override
    {
        params.push_back(std::string(name.c_str()) + "=" + value.c_str());
    }
    void addEntity(int32_t handle) override { entities.push_back(handle); }

    std::vector<std::string> params;
    std::vector<int32_t> entities;
};

class LoaderTest : public LevelFixture {
protected:
    LoaderTest()
    {
        ResourceManager::get().setLevelFolder(folder.path().c_str());
        setScriptHostFactory([](Script&) -> ScriptEntityHost* { return new RecordingHost(); });
    }
    ~LoaderTest() override
    {
        setScriptHostFactory(nullptr);
        ResourceManager::get().setLevelFolder(TString());
    }

    // A model file of the scratch folder, reached as "LEVEL/name": a full box of one index.
    std::string model(const std::string& name, int sx, int sy, int sz, uint8_t index = 9)
    {
        VoxBytes b;
        std::vector<std::array<uint8_t, 4>> voxels;
        for (int z = 0; z < sz; z++)
            for (int y = 0; y < sy; y++)
                for (int x = 0; x < sx; x++)
                    voxels.push_back({uint8_t(x), uint8_t(y), uint8_t(z), index});
        b.size(sx, sy, sz).xyzi(voxels);
        const std::vector<uint8_t> bytes = b.file();
        ScratchFolder::writeFile(folder / name, std::string(bytes.begin(), bytes.end()));
        return "LEVEL/" + name;
    }

    template <typename T>
    std::vector<T*> all(EntityKind kind) const
    {
        std::vector<T*> out;
        for (Entity* e : scene.kindList(kind))
            out.push_back(static_cast<T*>(e));
        return out;
    }
    Body* world() const { return static_cast<Body*>(scene.worldBody); }

    ScratchFolder folder;
};

std::string tagsOf(const Entity* e)
{
    TArray<TString> names;
    e->listTags(names);
    std::string out;
    for (int32_t i = names.count() - 1; i >= 0; i--) {
        TString value;
        e->getTagValue(value, names[i]);
        out += std::string(out.empty() ? "" : " ") + names[i].c_str() + (value.isEmpty() ? "" : "=") + value.c_str();
    }
    return out;
}

} // namespace

TEST_F(LoaderTest, TransformsFollowTheParents)
{
    ASSERT_TRUE(parse(R"(<scene><group pos="1 2 3" rot="90 0 0">
        <location pos="0 1 0"/><group pos="0 0 1" rot="0 0 90"><location/></group></group></scene>)"));
    const auto locations = all<Location>(EntityKind::Location);
    ASSERT_EQ(locations.size(), 2u);
    // The group turns its children by 90 degrees about x; their pos lies in its frame.
    EXPECT_TRUE(vecNear(locations[0]->transform.pos, TVec3(1, 2, 4), 1e-5f));
    EXPECT_TRUE(vecNear(TQuat::rotate(locations[0]->transform.rot, TVec3(0, 1, 0)), TVec3(0, 0, 1), 1e-5f));
    EXPECT_TRUE(vecNear(locations[1]->transform.pos, TVec3(1, 1, 3), 1e-5f));
    EXPECT_TRUE(vecNear(TQuat::rotate(locations[1]->transform.rot, TVec3(1, 0, 0)), TVec3(0, 0, 1), 1e-5f));
    EXPECT_EQ(locations[0]->parent, nullptr) << "a group makes nothing: the location is a root";
}

// Where a voxel element's shapes go: the world body, its own body as a prop or when nothing
// may take it, or the body it lies in. Every body the XML fills starts asleep.
TEST_F(LoaderTest, BodiesPropsAndTheWorldBody)
{
    const std::string m = model("box.vox", 2, 2, 2);
    struct Case {
        const char* what;
        std::string xml;
        bool attachToWorld;
        int bodies;          // besides the world body
        bool onWorldBody;    // the first shape's body is the world body
        bool dynamic;        // of the first shape's body
    };
    const Case cases[] = {
        {"loose vox", "<scene><vox file=\"" + m + "\"/></scene>", true, 0, true, false},
        {"prop", "<scene><vox prop=\"true\" file=\"" + m + "\"/></scene>", true, 1, false, true},
        {"no world body to take it", "<scene><vox file=\"" + m + "\"/></scene>", false, 1, false, true},
        {"static body", "<scene><body><vox file=\"" + m + "\"/></body></scene>", true, 1, false, false},
        {"dynamic body", "<scene><body dynamic=\"true\"><vox file=\"" + m + "\"/></body></scene>", true, 1, false, true},
        {"every body dynamic without the world body",
         "<scene><body dynamic=\"false\"><vox file=\"" + m + "\"/></body></scene>", false, 1, false, true},
        {"prop inside a body", "<scene><body><vox prop=\"true\" file=\"" + m + "\"/></body></scene>", true, 2, false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scene.reset();
        LevelLoader loader;
        loader.attachToWorldBody = c.attachToWorld;
        ASSERT_TRUE(parse(c.xml, loader));
        EXPECT_EQ(scene.kindList(EntityKind::Body).count(), c.bodies + 1);
        Shape* shape = firstShape();
        ASSERT_NE(shape, nullptr);
        EXPECT_EQ(shape->getBody() == world(), c.onWorldBody);
        EXPECT_EQ(shape->getBody()->dynamic, c.dynamic);
        for (Body* b : all<Body>(EntityKind::Body))
            EXPECT_EQ(b->activeCountdown, 0) << "starts asleep";
    }
}

TEST_F(LoaderTest, NestedBodiesBecomeRoots)
{
    const std::string m = model("box.vox", 2, 2, 2);
    ASSERT_TRUE(parse("<scene><body pos=\"1 0 0\"><body pos=\"0 1 0\"><vox file=\"" + m +
                      "\"/></body></body></scene>"));
    const auto bodies = all<Body>(EntityKind::Body);
    ASSERT_EQ(bodies.size(), 3u);
    EXPECT_EQ(bodies[2]->parent, nullptr);
    EXPECT_TRUE(vecNear(bodies[2]->transform.pos, TVec3(1, 1, 0), 1e-6f));
    EXPECT_EQ(firstShape()->parent, bodies[2]);
    EXPECT_EQ(bodies[1]->firstChild, nullptr);
}

TEST_F(LoaderTest, TagsAndDescriptions)
{
    const std::string m = model("box.vox", 2, 2, 2);
    ASSERT_TRUE(parse("<scene><body tags=\"heavy\tred\nlevel=3\" desc=\"first//second\"><vox prop=\"true\" tags=\"x=1=2\" file=\"" +
                      m + "\"/></body></scene>"));
    const auto bodies = all<Body>(EntityKind::Body);
    ASSERT_EQ(bodies.size(), 3u);
    EXPECT_EQ(tagsOf(bodies[1]), "heavy red level=3");
    EXPECT_EQ(tagsOf(bodies[2]), "") << "a prop's own body gets no tags";
    EXPECT_EQ(tagsOf(firstShape()), "x=1=2") << "the value is everything after the first =";
    const TString* description = scene.descriptions.findValue(bodies[1]);
    ASSERT_NE(description, nullptr);
    EXPECT_STREQ(description->c_str(), "first\nsecond");
}

TEST_F(LoaderTest, SceneLevelElements)
{
    ASSERT_TRUE(parse(R"(<scene shadowVolume="0 20 300">
        <spawnpoint pos="4 5 6"/>
        <postprocessing colorbalance="1 0.5 0.25 1" saturation="0.8" gamma="1.2" brightness="2" bloom="0.5"/>
        <environment skyboxrot="90" fogParams="10 60 0.8 0.2" puddlesize="0.5" snowamount="0.4 0"/>
        <overrides><filter type="enable" mod_path="mods/a"/><filter type="disable" mod_path="mods/b"/>
            <filter type="Enable" mod_path="mods/c"/></overrides></scene>)"));
    EXPECT_TRUE(vecNear(scene.shadowVolumeSize, TVec3(1, 20, 300), 0.0f));
    EXPECT_TRUE(vecNear(scene.spawnTransform.pos, TVec3(4, 5, 6), 0.0f));
    EXPECT_TRUE(vecNear(TQuat::rotate(scene.spawnTransform.rot, TVec3(0, 0, 1)), TVec3(0, 0, -1), 1e-6f));
    EXPECT_EQ(scene.postProcessing.colourBalance.g, 0.5f);
    EXPECT_EQ(scene.postProcessing.gamma, 1.2f);
    EXPECT_EQ(scene.postProcessing.bloom, 0.5f);
    EXPECT_NEAR(scene.environment().skyboxRotation, kPi / 2, 1e-6f);
    EXPECT_EQ(scene.environment().fogParams.y, 50.0f);
    EXPECT_EQ(*scene.modFilters.findValue("mods/a"), true);
    EXPECT_EQ(*scene.modFilters.findValue("mods/b"), false);
    EXPECT_EQ(*scene.modFilters.findValue("mods/c"), false) << "only the exact text enables";

    // Spawning leaves the scene-level elements alone and takes any root.
    scene.reset();
    LevelLoader spawn;
    spawn.spawnMode = true;
    ASSERT_TRUE(parse(R"(<prefab><spawnpoint pos="9 9 9"/><location/></prefab>)", spawn));
    EXPECT_TRUE(vecNear(scene.spawnTransform.pos, TVec3(0, 99, 0), 0.0f));
    EXPECT_EQ(spawn.created().count(), 1);
}

TEST_F(LoaderTest, ScriptsCollectWhatIsMadeInside)
{
    const std::string m = model("box.vox", 2, 2, 2);
    ASSERT_TRUE(parse("<scene><body><script file=\"LEVEL/a.lua\" param0=\"mode=hard=yes\" param1=\"none\" parameter=\"x=1\">"
                      "<location/><script file=\"LEVEL/b.lua\"><vox prop=\"true\" file=\"" +
                      m + "\"/></script></script></body><location/></scene>"));
    const auto scripts = all<Script>(EntityKind::Script);
    ASSERT_EQ(scripts.size(), 2u);
    const auto* outer = static_cast<RecordingHost*>(scripts[0]->host());
    const auto* inner = static_cast<RecordingHost*>(scripts[1]->host());
    EXPECT_EQ(scripts[0]->parent, nullptr);
    EXPECT_EQ(outer->params, (std::vector<std::string>{"mode=hard=yes", "x=1"}))
        << "attributes whose names start with param and whose values hold an =, split at the first";

    // The location goes under the body (the script's parent), and both scripts hear of the
    // inner script, the prop's body and its shape; the location after the scripts is nobody's.
    const auto locations = all<Location>(EntityKind::Location);
    EXPECT_EQ(locations[0]->parent, all<Body>(EntityKind::Body)[1]);
    const int32_t body = all<Body>(EntityKind::Body)[2]->handle, shape = firstShape()->handle;
    EXPECT_EQ(outer->entities, (std::vector<int32_t>{locations[0]->handle, scripts[1]->handle, body, shape}));
    EXPECT_EQ(inner->entities, (std::vector<int32_t>{body, shape}));
}

TEST_F(LoaderTest, VoxPalettesScalesAndCollision)
{
    const std::string m = model("box.vox", 2, 2, 2);
    ASSERT_TRUE(parse("<scene><vox file=\"" + m + "\"/></scene>"));
    const Material plain = firstShape()->grid->getMaterial(9);
    struct Case {
        const char* attributes;
        TColor factor;     // on the colour of entry 9
        float emissive;    // added
        float voxelSize;
        bool collides;
    };
    const Case cases[] = {
        {"color=\"0.5 0.5 0.5\"", TColor(0.5f, 0.5f, 0.5f, 1), 0, 0.1f, true},
        {"color=\"0.5\"", TColor(0.5f, 0, 0, 1), 0, 0.1f, true},
        {"color=\"1 1 1 0.5\" pbr=\"0 0 0 3\"", TColor(1, 1, 1, 0.5f), 3, 0.1f, true},
        {"scale=\"2\" collide=\"true\"", TColor(1, 1, 1, 1), 0, 0.2f, false},
        {"collide=\"false\"", TColor(1, 1, 1, 1), 0, 0.1f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        scene.reset();
        ASSERT_TRUE(parse("<scene><vox " + std::string(c.attributes) + " file=\"" + m + "\"/></scene>"));
        const Shape* shape = firstShape();
        const Material& e = shape->grid->getMaterial(9);
        EXPECT_FLOAT_EQ(e.color.r, plain.color.r * c.factor.r);
        EXPECT_FLOAT_EQ(e.color.g, plain.color.g * c.factor.g);
        EXPECT_FLOAT_EQ(e.color.a, plain.color.a * c.factor.a);
        EXPECT_FLOAT_EQ(e.emissive, plain.emissive + c.emissive);
        EXPECT_EQ(shape->grid->getPalette().entries[0].color.a, 0.0f) << "entry 0 stays free";
        EXPECT_FLOAT_EQ(shape->grid->voxelSize, c.voxelSize);
        EXPECT_EQ(shape->hasShapeFlag(ShapeFlag::Physical), c.collides);
        EXPECT_EQ(shape->source, SHAPE_SOURCE_SCENE_XML);
    }
}

TEST_F(LoaderTest, BoxesAndPrisms)
{
    // A 3 × 4 × 5 brush whose voxels tell their coordinates apart: 1 + x + 3y + 12z.
    VoxBytes b;
    std::vector<std::array<uint8_t, 4>> voxels;
    for (int z = 0; z < 5; z++)
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 3; x++)
                voxels.push_back({uint8_t(x), uint8_t(y), uint8_t(z), uint8_t(1 + x + 3 * y + 12 * z)});
    b.size(3, 4, 5).xyzi(voxels);
    const std::vector<uint8_t> bytes = b.file();
    ScratchFolder::writeFile(folder / "pattern.vox", std::string(bytes.begin(), bytes.end()));

    // The voxel one up from the prism's corner shows which brush axis the extrusion runs along.
    const std::pair<const char*, uint8_t> axes[] = {{"x", 2}, {"y", 4}, {"z", 13}, {"Z", 13}, {"X", 13}};
    for (const auto& axis : axes) {
        SCOPED_TRACE(axis.first);
        scene.reset();
        ASSERT_TRUE(parse(std::string("<scene><voxprism brush=\"LEVEL/pattern.vox\" axis=\"") + axis.first +
                          "\" extrude=\"3\"><vertex pos=\"0 0\"/><vertex pos=\"0.5 0\"/><vertex pos=\"0.5 0.5\"/>"
                          "<vertex pos=\"0 0.5\"/></voxprism></scene>"));
        const VoxelObject& g = *firstShape()->grid;
        ASSERT_EQ(Int3(g.sizeX, g.sizeY, g.sizeZ), Int3(5, 3, 5));
        EXPECT_EQ(g.voxels[g.indexOf(0, 1, 0)], axis.second);
    }

    // A voxbox fills from a plain material; an unknown material name fills with kind 0.
    const std::pair<const char*, int32_t> materials[] = {{"metal", MATERIAL_METAL}, {"Metal", 0}, {"granite", 0}};
    for (const auto& material : materials) {
        scene.reset();
        ASSERT_TRUE(parse(std::string("<scene><voxbox size=\"3 2 1\" material=\"") + material.first + "\"/></scene>"));
        const VoxelObject& g = *firstShape()->grid;
        EXPECT_EQ(g.countNonEmptyVoxels(), 6);
        EXPECT_EQ(g.getMaterial(1).kind, material.second) << material.first;
    }
}

TEST_F(LoaderTest, CompoundsMergeTheirChildren)
{
    const std::string m = model("bar.vox", 40, 1, 1);
    struct Case {
        const char* tilesize;
        int shapes;
    };
    // Two 40-voxel bars half a metre apart, cut at 16, make three tiles; 0 cuts at the largest
    // 3D texture (2048 here).
    for (const Case& c : {Case{"16", 3}, Case{"0", 1}}) {
        SCOPED_TRACE(c.tilesize);
        scene.reset();
        ASSERT_TRUE(parse(std::string("<scene><compound tags=\"c\" tilesize=\"") + c.tilesize + "\" density=\"2\">" +
                          "<vox file=\"" + m + "\"/><compound><vox file=\"" + m + "\" pos=\"0 0.5 0\"/></compound>" +
                          "</compound></scene>"));
        EXPECT_EQ(scene.kindList(EntityKind::Shape).count(), c.shapes) << "the inner compound feeds the outer";
        int64_t voxels = 0;
        for (Shape* s : all<Shape>(EntityKind::Shape)) {
            EXPECT_EQ(s->density, 2.0f);
            EXPECT_TRUE(s->hasTag("c"));
            EXPECT_EQ(s->parent, scene.worldBody);
            voxels += s->grid->countNonEmptyVoxels();
        }
        EXPECT_EQ(voxels, 80);
    }
}

// Models under "nature/" take their winter variant when the level asks for it and the variant
// exists.
TEST_F(LoaderTest, WinterModels)
{
    WorkingFolder cwd(folder.path());
    ASSERT_EQ(system("mkdir -p data/vox/nature"), 0);
    model("tree.vox", 1, 1, 1);
    model("tree_winter.vox", 2, 2, 2);
    ASSERT_EQ(system("mv tree.vox tree_winter.vox data/vox/nature/ && cp data/vox/nature/tree.vox data/vox/rock.vox"), 0);
    ASSERT_EQ(system("cp data/vox/nature/tree.vox data/vox/nature/bush.vox"), 0);
    const std::pair<const char*, int> cases[] = {{"nature/tree.vox", 8}, {"nature/bush.vox", 1}, {"rock.vox", 1}};
    for (bool winter : {false, true})
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.first << (winter ? " winter" : ""));
            scene.reset();
            LevelLoader loader;
            loader.useWinterModels = winter;
            ASSERT_TRUE(parse(std::string("<scene><vox file=\"") + c.first + "\"/></scene>", loader));
            EXPECT_EQ(firstShape()->grid->countNonEmptyVoxels(), winter ? c.second : 1);
        }
    EXPECT_TRUE(isWinterLevel("plant_east"));
    EXPECT_TRUE(isWinterLevel("site_c_shop"));
    EXPECT_FALSE(isWinterLevel("Plant"));
    EXPECT_FALSE(isWinterLevel("site_c_shops"));
}

// Level files are outside input. Each of these gives a clear log line and leaves a valid scene
// (the rest of the level loads), or fails the parse; none crashes or takes a non-finite number
// into a transform.
TEST_F(LoaderTest, BadInputLeavesAValidScene)
{
    const std::string m = model("box.vox", 2, 2, 2);
    struct Case {
        const char* what;
        std::string xml;
        bool parses;
        const char* logged;  // part of a WARNING or ERROR line
        int shapes;          // made besides the good box at the end
    };
    const std::string good = "<vox file=\"" + m + "\" pos=\"0 5 0\"/>";
    std::string deep = "<scene>";
    for (int i = 0; i < 300; i++)
        deep += "<group>";
    for (int i = 0; i < 300; i++)
        deep += "</group>";
    deep += "</scene>";
    const Case cases[] = {
        {"malformed", "<scene><body></scene>", false, "XML error: ", 0},
        {"empty", "", false, "XML error: ", 0},
        {"other root", "<prefab>" + good + "</prefab>", false, "XML error: root element is not scene", 0},
        {"nesting too deep", deep, false, "XML error: ", 0},
        {"not a number", "<scene><vox file=\"" + m + "\" pos=\"nan 1 2\"/>" + good + "</scene>", true,
         "pos of a vox element is not a finite number", 1},
        {"infinite rotation", "<scene><group rot=\"inf 0 0\">" + good + "</group></scene>", true,
         "rot of a group element is not a finite number", 0},
        {"finite but huge", "<scene><group pos=\"3e38 0 0\"><group pos=\"3e38 0 0\">" + good + "</group></group></scene>",
         true, "pos of a group element lies past the world's bound", 0},
        {"huge box", "<scene><voxbox size=\"100000 100000 100000\"/>" + good + "</scene>", true, "too large", 0},
        // Just below 2^31 voxels: refused before gigabytes are allocated and filled.
        {"box below the int limit", "<scene><voxbox size=\"1290 1290 1290\"/>" + good + "</scene>", true, "too large", 0},
        {"missing brush", "<scene><voxbox size=\"2 2 2\" brush=\"nowhere.vox\"/>" + good + "</scene>", true,
         "Could not load brush nowhere.vox", 0},
        {"missing model", "<scene><vox prop=\"true\" file=\"LEVEL/nowhere.vox\"/>" + good + "</scene>", true,
         "nowhere.vox", 0},
        {"zero scale", "<scene><vox scale=\"0\" file=\"" + m + "\"/>" + good + "</scene>", true, "unusable scale", 0},
        {"short and odd lists", "<scene><vox file=\"" + m + "\" pos=\"1\" rot=\"x y z\" color=\"\"/>" + good + "</scene>",
         true, "", 1},
        {"unknown elements", "<scene><bogus pos=\"1 0 0\"><vox file=\"" + m + "\"/></bogus>" + good + "</scene>", true, "",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scene.reset();
        log.take();
        EXPECT_EQ(parse(c.xml), c.parses);
        if (*c.logged)
            EXPECT_TRUE(log.contains(c.logged)) << (log.lines().empty() ? "" : log.lines()[0]);
        else
            EXPECT_TRUE(log.lines().empty()) << log.lines()[0];
        EXPECT_EQ(scene.kindList(EntityKind::Shape).count(), c.parses ? c.shapes + 1 : 0);
        for (Body* b : all<Body>(EntityKind::Body)) {
            EXPECT_TRUE(std::isfinite(b->transform.pos.x) && std::isfinite(b->transform.rot.w));
        }
        for (Shape* s : all<Shape>(EntityKind::Shape)) {
            const TTransform t = s->getWorldTransform();
            EXPECT_TRUE(std::isfinite(t.pos.x) && std::isfinite(t.pos.y) && std::isfinite(t.rot.x));
        }
    }
}

TEST_F(LoaderTest, EveryElementKindOfALevelIsBuilt)
{
    const std::string m = model("box.vox", 2, 2, 2);
    LogCapture log(LOG_WARNING);
    ASSERT_TRUE(parse("<scene><vehicle/><wheel><body><vox file=\"" + m +
                      "\"/></body></wheel><boundary><vertex pos=\"-5 -5\"/><vertex pos=\"5 -5\"/>"
                      "<vertex pos=\"0 5\"/></boundary><screen size=\"1 1\"/></scene>"));
    EXPECT_EQ(log.count("not supported"), 0u) << "every element kind of a level is built";
    EXPECT_EQ(scene.kindList(EntityKind::Vehicle).count(), 1);
    EXPECT_EQ(scene.kindList(EntityKind::Screen).count(), 1);
    EXPECT_EQ(scene.boundary.polygon.count(), 3);
}

TEST_F(LoaderTest, AVoxelScriptElementMakesTheShapeItsScriptDraws)
{
    // A 10x10x10 box with a 4x4 hole through it along z, sized by a parameter; the material
    // index is the first the script creates.
    ScratchFolder::writeFile(folder / "holed.lua",
                             "local n = GetInt('size', 4)\n"
                             "function init()\n"
                             "  local wood = CreateMaterial('wood', 0.6, 0.4, 0.2)\n"
                             "  Vox(10, 0, 0)\n"
                             "  Material(wood)\n"
                             "  Box(0, 0, 0, n, n, n)\n"
                             "  Material(0)\n"
                             "  Box(3, 3, 0, 7, 7, n)\n"
                             "end\n");
    ASSERT_TRUE(parse("<scene><body><voxscript file=\"LEVEL/holed.lua\"><parameters size=\"10\"/></voxscript>"
                      "</body></scene>"));
    Shape* shape = firstShape();
    ASSERT_NE(shape, nullptr);
    EXPECT_TRUE(shape->flags & EntityFlag::voxScriptMade);
    const VoxelObject& g = *shape->grid;
    ASSERT_EQ(g.sizeX, 10);
    ASSERT_EQ(g.sizeY, 10);
    ASSERT_EQ(g.sizeZ, 10);
    for (int z = 0; z < 10; z++)
        for (int y = 0; y < 10; y++)
            for (int x = 0; x < 10; x++) {
                const bool hole = x >= 3 && x < 7 && y >= 3 && y < 7;
                ASSERT_EQ(g.voxels[x + 10 * (y + 10 * z)], hole ? 0 : 1) << x << " " << y << " " << z;
            }
    EXPECT_TRUE(vecNear(shape->localTransform.pos, TVec3(1.0f, 0.0f, 0.0f), 1e-5f));
    EXPECT_EQ(getPaletteManager()->getPalette(g.paletteId).entries[1].kind, MATERIAL_WOOD);

    // A script that does not load makes no shape and says so.
    scene.reset();
    ASSERT_TRUE(parse("<scene><body><voxscript file=\"LEVEL/missing.lua\"/></body></scene>"));
    EXPECT_EQ(firstShape(), nullptr);
    EXPECT_TRUE(log.contains("voxel script LEVEL/missing.lua did not load"));
}

namespace {

uint64_t gBuildClockNs = 0;
// Every reading of the processor clock passes 50 ms: making the elements is slow work.
uint64_t slowBuildClock()
{
    return gBuildClockNs += 50'000'000;
}

}  // namespace

// A level of thousands of one-voxel bodies: making them is work of the load, spent from its
// allowance as reading its files is. Once that is spent the rest is left out with one WARNING
// naming the file, and the level plays with what was made; with the whole allowance on an
// ordinary clock every body is made.
TEST_F(LoaderTest, MakingBodiesIsWorkOfTheLoadAndStopsWhereTheAllowanceIsSpent)
{
    const int bodies = 4000;
    std::string xml = "<scene>";
    for (int i = 0; i < bodies; i++)
        xml += "<body pos=\"" + std::to_string(i % 100) + " 0 " + std::to_string(i / 100) +
               "\"><voxbox size=\"1 1 1\"/></body>";
    xml += "</scene>";
    const int32_t before = scene.kindList(EntityKind::Body).count();
    {
        LevelLoader loader;
        loader.fileName = "data/level/many.xml";
        ASSERT_TRUE(parse(xml, loader));
    }
    const int32_t whole = scene.kindList(EntityKind::Body).count();
    EXPECT_GE(whole - before, bodies);

    TCostAccount::setProcessorClock(slowBuildClock);
    LogCapture warnings(LOG_WARNING);
    {
        LevelLoader loader;
        loader.fileName = "data/level/many.xml";
        EXPECT_TRUE(parse(xml, loader)) << "what fits is kept";
    }
    const int32_t made = scene.kindList(EntityKind::Body).count() - whole;
    EXPECT_GT(made, 0);
    EXPECT_LT(made, bodies);
    EXPECT_EQ(warnings.count("data/level/many.xml stopped: its work passed the allowance of level"), 1u)
        << warnings.text();
    EXPECT_EQ(warnings.lines().size(), 1u) << warnings.text();
    TCostAccount::setProcessorClock(nullptr);
    TCostAccount::setWorkAllowance(0, 0);  // and forget the refusal
}

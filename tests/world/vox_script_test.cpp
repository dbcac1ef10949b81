// Voxel scripts: the drawing window, the functions' results and what a hostile script gets.
#include "world/vox/voxscript.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "vox_test_support.h"
#include "world/entity/voxelobject.h"
#include "tlib/base/tresource.h"
#include "world/vox/palettemanager.h"
#include "world/vox/voxcache.h"

namespace {

// Runs short Lua sources through a real VoxScriptContext and checks the globals, grids and errors
// they leave behind. The constructor installs the voxel cache, the palette manager and the level
// folder, which scripts and loaders reach as shared state, and the destructor takes them down
// again. Tests go through start(), which writes the source to a scratch file, loads it, optionally
// runs init, and notes the finished grids in `taken` so that they outlive the context. A test that
// runs a context a second time has to add the new grids to `taken` itself.
class VoxScriptTest : public testing::Test {
protected:
    VoxScriptTest() : palettes(std::make_unique<PaletteManager>(nullptr))
    {
        createVoxCache();
        setPaletteManager(palettes.get());
        // Makes a script path such as LEVEL/brush.vox resolve to the folder writeScratchFile
        // writes to.
        ResourceManager::get().setLevelFolder(voxScratchFolder().c_str());
    }
    ~VoxScriptTest() override
    {
        ResourceManager::get().setLevelFolder(TString());
        destroyVoxCache();
        // The grids go while the palette manager is still installed. The shared pointer is cleared
        // last, but before `palettes` itself dies, because members are destroyed only after this
        // body has finished.
        for (VoxelObject* grid : taken) {
            destroyVoxelObject(grid);
        }
        setPaletteManager(nullptr);
    }

    // Loads the source as a script file and, when asked, runs its init. The grids it made are
    // freed with the fixture.
    std::unique_ptr<VoxScriptContext> start(const std::string& source, bool runInit = true,
                                            TArray<ScriptParamDecl>* declarations = nullptr,
                                            const std::vector<std::pair<std::string, std::string>>& params = {})
    {
        const std::string path = writeScratchFile("voxscript.lua", std::vector<uint8_t>(source.begin(), source.end()));
        auto context = std::make_unique<VoxScriptContext>();
        // Set before load, because load already executes the script's top level.
        context->script.setInstructionLimit(20'000'000);  // the runaway case ends sooner
        // Parameters also have to be in place before load, since top-level code may query them as
        // well as init.
        for (const auto& p : params)
            context->params.set(p.first.c_str(), p.second.c_str());
        // Kept in a member for the caller to assert on: gtest's fatal assertions need a function
        // returning void, and this one returns the context.
        loaded = context->load(path.c_str(), declarations);
        if (runInit)
            context->run();
        // Only the pointers are copied, so the context's own list still names the same grids.
        for (VoxelObject* grid : context->objects)
            taken.push_back(grid);
        return context;
    }

    static int64_t filled(const VoxelObject& g) { return g.countNonEmptyVoxels(); }

    std::unique_ptr<PaletteManager> palettes;
    // Grids to destroy with the fixture. Each pointer may be listed once only, or it would be
    // freed twice.
    std::vector<VoxelObject*> taken;
    bool loaded = false;
    LogCapture log{LOG_WARNING};
};

// Loading alone runs the top-level Vox call, so the grid is still open for drawing and its window
// can be inspected before finishObject closes it.
TEST_F(VoxScriptTest, TheWindowGrowsWithAMarginAndTheFinishedGridIsTrimmed)
{
    auto c = start("Vox(0, 0, 0, 0, 0, 0)", false);
    ASSERT_TRUE(loaded);
    ASSERT_NE(c->current, nullptr);
    ASSERT_TRUE(c->script.runString("Set(20, 0, 0)"));
    // x from 0 to 28 (20 + 1 + 8 beyond the old 8), y and z from -9 to 8.
    EXPECT_EQ(c->current->sizeX, 29);
    EXPECT_EQ(c->current->sizeY, 18);
    EXPECT_EQ(c->current->sizeZ, 18);
    // The offset is the cell index of coordinate 0: the x window starts at 0, so 0, while y and z
    // start at -9, so 9.
    EXPECT_EQ(c->offset[0], 0);
    EXPECT_EQ(c->offset[1], 9);
    EXPECT_EQ(c->offset[2], 9);
    // Trimming cuts the 29 x 18 x 18 window down to the one filled voxel. The placement makes up
    // for what was cut: voxel 20 lands at 2.0, a tenth of a unit per voxel, and y and z stay at 0
    // despite their offset of 9.
    c->finishObject();
    ASSERT_EQ(c->objects.count(), 1);
    const VoxelObject& g = *c->objects[0];
    EXPECT_EQ(g.sizeX * g.sizeY * g.sizeZ, 1);
    EXPECT_NEAR(c->placements[0].pos.x, 2.0f, 1e-5f);
    EXPECT_NEAR(c->placements[0].pos.y, 0.0f, 1e-5f);
    EXPECT_NEAR(c->placements[0].pos.z, 0.0f, 1e-5f);
}

TEST_F(VoxScriptTest, FunctionsGiveTheirResults)
{
    struct Case {
        const char* what;
        const char* code;      // sets the global `result` (a number) inside init
        double expected;
    };
    const Case cases[] = {
        {"random ints from seed 0", "Randomize(0) local a = RandomInt(0, 9) local b = RandomInt(0, 9) "
                                    "result = a * 100 + b * 10 + RandomInt(0, 9)", 482},
        {"random float from seed 0", "Randomize(0) result = RandomFloat(0, 1)", 0.81378907},
        {"equal bounds", "Randomize(7) result = RandomInt(5, 5)", 5},
        {"an empty range gives its start", "result = RandomInt(9, 3)", 9},
        {"three floats from two stored words", "local a, b, c = GetFloat('f', 7, 8, 9) result = a * 100 + b * 10 + c", 120},
        {"float defaults", "local a, b = GetFloat('missing', 3, 4) result = a * 10 + b", 34},
        {"only 'true' is true", "result = GetBool('flag', true) and 1 or 0", 0},
        {"int parameter", "result = GetInt('count', 1)", 12},
        {"sphere of radius 0", "Vox(0,0,0) Sphere(0, 0, 0, 0) result = Count()", 1},
        {"sphere of radius 1", "Vox(0,0,0) Sphere(0, 0, 0, 1) result = Count()", 7},
        {"sphere of radius 2 at a grid edge", "Vox(0,0,0) Sphere(6, 6, 6, 2) result = Get(8, 6, 6)", 1},
        {"line of four voxels", "Vox(0,0,0) Line(0, 0, 0, 3, 0, 0) result = Count()", 4},
        {"reversed line", "Vox(0,0,0) Line(3, 0, 0, 0, 0, 0) result = Count() * 10 + Get(0, 0, 0)", 41},
        {"line in one voxel", "Vox(0,0,0) Line(0.2, 0.2, 0.2, 0.7, 0.7, 0.7) result = Count()", 1},
        {"thick reversed line grows before its first stamp", "Vox(0,0,0) Line(10, 0, 0, 0, 0, 0, 21) result = Get(20, 0, 0)", 1},
        {"flat box", "Vox(0,0,0) Box(0, 0, 0, 0, 4, 4) result = Count()", 0},
        {"reversed box", "Vox(0,0,0) Box(4, 3, 2, 0, 0, 0) result = Count()", 24},
        {"materials count from 1 in init", "local a = CreateMaterial('glass', 1, 1, 1) result = a * 10 + "
                                           "CreateMaterial('nothing', 1, 1, 1)", 12},
        {"get outside the grid", "Vox(0,0,0) result = Get(1000, 0, 0)", 0},
        {"handles far from any brush", "RotateBrush(-2^31, 'x', 10) FlipBrush(2^31, 'x') Material(-2^31) result = 1", 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Count scans 37 voxels along each axis, beyond the window of a small grid; that works
        // because Get gives 0 outside the grid. A shape reaching past -12 or 24 would be
        // undercounted.
        const std::string source = std::string("function Count() local n = 0 for z = -12, 24 do for y = -12, 24 do "
                                               "for x = -12, 24 do if Get(x, y, z) ~= 0 then n = n + 1 end end end "
                                               "end return n end\nfunction init() ") +
                                   k.code + " end";
        // Every case gets the same three parameters. "True" with a capital is there to show that a
        // stored value other than 'true' reads as false even when the default is true.
        auto c = start(source, true, nullptr, {{"f", "1 2"}, {"flag", "True"}, {"count", "12"}});
        ASSERT_TRUE(loaded);
        EXPECT_NEAR(c->script.getGlobalFloat("result"), k.expected, 1e-6);
    }
}

// Only queries made while the file loads are declared, so 'late', asked for inside init, is
// missing from the count of two.
TEST_F(VoxScriptTest, TopLevelQueriesDeclareParametersAndInitReadsThem)
{
    TArray<ScriptParamDecl> declared;
    auto c = start("local h = GetFloat('height', 5)\nlocal s = GetString('name', 'tower', 'the tower name')\n"
                   "function init() GetInt('late', 1) Vox(0, 0, 0) Box(0, 0, 0, 1, h, 1) end",
                   true, &declared);
    ASSERT_TRUE(loaded);
    ASSERT_EQ(declared.count(), 2);
    EXPECT_STREQ(declared[0].name.c_str(), "height");
    // The default is kept as text, and the number 5 is written in its float form.
    EXPECT_STREQ(declared[0].defaultValue.c_str(), "5.0");
    EXPECT_EQ(declared[0].kind, ScriptParamDecl::kValue);
    EXPECT_STREQ(declared[1].hint.c_str(), "the tower name");
    // The script never closes its grid; run finishes it. With h at its default of 5 the box is 1 x
    // 5 x 1, hence five voxels.
    ASSERT_EQ(c->objects.count(), 1);
    EXPECT_EQ(filled(*c->objects[0]), 5);
}

TEST_F(VoxScriptTest, BrushesSampleTheirModelAndReportTheirSize)
{
    // A 4 x 5 x 6 model of index 3, with index 7 in its first voxel.
    VoxBytes b;
    std::vector<std::array<uint8_t, 4>> voxels;
    // x runs fastest, so the voxel with index 7 is the first one in the file.
    for (int z = 0; z < 6; z++)
        for (int y = 0; y < 5; y++)
            for (int x = 0; x < 4; x++)
                voxels.push_back({uint8_t(x), uint8_t(y), uint8_t(z), uint8_t(x + y + z == 0 ? 7 : 3)});
    b.size(4, 5, 6).xyzi(voxels);
    writeScratchFile("brush.vox", b.file());
    auto c = start("function init()\n"
                   "  local a = CreateMaterial('wood', 1, 0, 0)\n"
                   "  local brush = CreateBrush('LEVEL/brush.vox')\n"
                   "  sx, sy, sz = GetBrushSize(brush)\n"
                   "  Vox(0, 0, 0)\n"
                   "  Material(257) Set(0, 0, 0)\n"          // names no brush: the wood stays
                   "  Material(brush) Set(0, 1, 0) Set(0, 0, 0)\n"
                   "  first = Get(0, 0, 0) second = Get(0, 1, 0)\n"
                   "end");
    ASSERT_TRUE(loaded);
    // The file's 4 x 5 x 6 is reported as 4, 6, 5: the model's z axis becomes the script's y, and
    // its y becomes z.
    EXPECT_EQ(c->script.getGlobalInt("sx"), 4);
    EXPECT_EQ(c->script.getGlobalInt("sy"), 6);
    EXPECT_EQ(c->script.getGlobalInt("sz"), 5);
    // The brush's indices 3 and 7 were copied after the wood, to 2 and 3, in ascending order.
    EXPECT_EQ(c->script.getGlobalInt("first"), 3);
    // Set(0, 1, 0) hits a voxel of index 3, the lower of the two, which took the slot right after
    // the wood.
    EXPECT_EQ(c->script.getGlobalInt("second"), 2);
}

TEST_F(VoxScriptTest, AResetContextRunsTheNextScriptAsANewOneWould)
{
    VoxBytes b;
    // Two voxels with different indices, so that a palette entry left over from the first run
    // would shift the numbers read back.
    b.size(2, 2, 2).xyzi({{0, 0, 0, 7}, {1, 1, 1, 3}});
    writeScratchFile("brush.vox", b.file());
    const std::string source = "function init()\n"
                               "  CreateMaterial('wood', 1, 0, 0)\n"
                               "  local brush = CreateBrush('LEVEL/brush.vox')\n"
                               "  Vox(0, 0, 0) Material(brush) Set(0, 0, 0) Set(1, 1, 1)\n"
                               "  first = Get(0, 0, 0) second = Get(1, 1, 1) kept = GetInt('kept', 1)\n"
                               "end";
    auto c = start(source, true, nullptr, {{"kept", "5"}});
    ASSERT_TRUE(loaded);
    // Remembered from the first run instead of written as literals: what counts is that both runs
    // agree.
    const int64_t firstBefore = c->script.getGlobalInt("first");
    const int64_t secondBefore = c->script.getGlobalInt("second");
    EXPECT_EQ(c->script.getGlobalInt("kept"), 5);
    // `taken` already lists these grids, so the context must let go of them before it is reset.
    c->objects.clear();  // the fixture owns them

    c->reset();
    EXPECT_TRUE(c->brushes.isEmpty());
    EXPECT_TRUE(c->objects.isEmpty());
    EXPECT_EQ(c->current, nullptr);
    EXPECT_EQ(c->script.instructionLimit(), 20'000'000);  // limits are settings, not state
    // The same script again: no global, parameter, palette entry or brush of the first run is
    // seen, so it gets the same indices and the default parameter.
    const std::string path = writeScratchFile("voxscript.lua", std::vector<uint8_t>(source.begin(), source.end()));
    // Checked before the second load, as running the script would set the global again. An unset
    // global reads as 0.
    EXPECT_EQ(c->script.getGlobalInt("first"), 0);
    // No parameters are set this time, so 'kept' must fall back to 1; a 5 would have survived from
    // the first run.
    ASSERT_TRUE(c->load(path.c_str()));
    c->run();
    // This run bypassed start(), so its grids are handed to the fixture here.
    for (VoxelObject* grid : c->objects)
        taken.push_back(grid);
    EXPECT_EQ(c->script.getGlobalInt("first"), firstBefore);
    EXPECT_EQ(c->script.getGlobalInt("second"), secondBefore);
    EXPECT_EQ(c->script.getGlobalInt("kept"), 1);
    EXPECT_EQ(c->brushes.count(), 1);
}

TEST_F(VoxScriptTest, HostileScriptsGetAnErrorAndTheHostGoesOn)
{
    struct Case {
        const char* what;
        const char* init;
        const char* message;
    };
    // Each message is matched as a part of the logged text. 0/0 is NaN in Lua, which compares
    // false with any bound, so a range check has to catch it explicitly. The endless loop is ended
    // by the instruction limit that start() sets.
    const Case cases[] = {
        {"a huge box", "Vox(0,0,0) Box(0, 0, 0, 100000, 100000, 100000)", "Voxel object too large"},
        {"a huge sphere", "Vox(0,0,0) Sphere(0, 0, 0, 1e9)", "Sphere radius out of range"},
        {"an undefined coordinate", "Vox(0,0,0) Set(0/0, 0, 0)", "Voxel coordinate out of range"},
        {"drawing before a grid", "Box(0, 0, 0, 2, 2, 2)", "call Vox first"},
        {"a space in a name", "GetFloat('a b', 1)", "Don't use spaces in parameter name: a b"},
        {"a missing brush", "CreateBrush('nothing-here.vox')", "Could not load brush nothing-here.vox"},
        {"an invalid brush", "GetBrushSize(300)", "Invalid brush 300"},
        {"too many materials", "for i = 1, 300 do CreateMaterial('wood', 1, 1, 1) end", "Too many materials"},
        {"a loop without end", "while true do end", "instructions"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // A fresh capture for each case, opened before the script starts, so that an error from an
        // earlier case can't satisfy this one.
        LogCapture errors(LOG_ERROR);
        auto c = start(std::string("function init() ") + k.init + " end");
        // The bad call sits inside init, so loading must still succeed and the error comes from
        // the run.
        ASSERT_TRUE(loaded);
        EXPECT_TRUE(errors.contains(k.message));
    }
}

} // namespace

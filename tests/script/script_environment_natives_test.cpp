// The environment natives against the scene's environment record, gravity and wind.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "../support/dds_cube.h"
#include "../support/driven_share.h"
#include "../support/log_capture.h"
#include "../support/recording_renderer.h"
#include "render/skybox.h"
#include "script_world_test_support.h"
#include "tlib/base/tcost_account.h"
#include "tlib/base/tresource.h"
#include "tlib/script/tluascript.h"
#include "world/physics/solver.h"
#include "world/scene/environment.h"
#include "world/scene/skybox_cubemap.h"

namespace {

using EnvironmentNativesTest = ScriptWorldFixture;

TEST_F(EnvironmentNativesTest, PropertiesAreClampedStoredAndReadBack)
{
    const struct {
        const char* set;
        const char* get;
        const char* expected;
    } cases[] = {
        {"SetEnvironmentProperty('SUNBRIGHTNESS', 400)", "GetEnvironmentProperty('sunbrightness')", "100"},
        {"SetEnvironmentProperty('fogColor', 0.5, 2, -1)", "table.concat({GetEnvironmentProperty('fogcolor')}, ' ')", "0.5 1 0"},
        {"SetEnvironmentProperty('fogParams', 10, 50, 0.5, 2)", "table.concat({GetEnvironmentProperty('fogParams')}, ' ')", "10 50 0.5 2"},
        {"SetEnvironmentProperty('skyboxrot', 90)", "string.format('%.1f', GetEnvironmentProperty('skyboxrot'))", "90.0"},
        {"SetEnvironmentProperty('puddlesize', 0)", "string.format('%.2f', GetEnvironmentProperty('puddlesize'))", "0.10"},
        {"SetEnvironmentProperty('snowamount', 0.3)", "table.concat({GetEnvironmentProperty('snowamount')}, ' ')", "0.30000001192093 0.30000001192093"},
        {"SetEnvironmentProperty('wind', 1, 0, 2)", "table.concat(GetEnvironmentProperty('wind'), ' ')", "1 0 2"},
        {"SetEnvironmentProperty('nightlight', false)", "tostring(GetEnvironmentProperty('nightlight'))", "false"},
        {"SetEnvironmentProperty('sunDir', 0, 0, 0)", "table.concat(GetEnvironmentProperty('sunDir'), ' ')", "0 0 0"},  // automatic
        {"SetGravity({0, -3, 0})", "GetGravity()[2]", "-3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run(std::string(c.set) + " out = " + c.get), c.expected) << c.set;
    EXPECT_EQ(scene.physics()->solver().gravity.y, -3.0f);
    EXPECT_TRUE(scene.environment().changed);  // the sun and the night lights follow at the next frame

    run("SetEnvironmentDefault()");
    EXPECT_EQ(scene.environment().sunBrightness, 0.0f);
    EXPECT_FALSE(host.mLua.runSource("bad.lua", "SetEnvironmentProperty('snowonground', true)"));
    EXPECT_NE(std::string(host.mLua.getLastError().c_str()).find("Unknown environment property snowonground"), std::string::npos);
}

// The sky and the ambience read back as paths the script can hand in again: a data file by its
// name under its folder, a file beside the script as the "RAW:" path of that file.
TEST_F(EnvironmentNativesTest, SkyAndAmbienceReadBackAsScriptPaths)
{
    ScratchFolder::writeFile(folder / "sky.dds", "");
    ScratchFolder::writeFile(folder / "wind.ogg", "");
    const std::string raw = "RAW:" + folder.path();
    const struct {
        const char* set;
        const char* get;
        std::string expected;
    } cases[] = {
        {"SetEnvironmentProperty('skybox', 'cloudy.dds')", "GetEnvironmentProperty('skybox')", "cloudy.dds"},
        {"SetEnvironmentProperty('skybox', 'sky.dds')", "GetEnvironmentProperty('skybox')", raw + "/sky.dds"},
        {"SetEnvironmentProperty('skybox', GetEnvironmentProperty('skybox'))", "GetEnvironmentProperty('skybox')",
         raw + "/sky.dds"},
        {"SetEnvironmentProperty('ambience', 'outdoor/field.ogg')", "table.concat({GetEnvironmentProperty('ambience')}, ' ')",
         "outdoor/field.ogg 1"},
        {"SetEnvironmentProperty('ambience', 'wind.ogg', 0.5)", "table.concat({GetEnvironmentProperty('ambience')}, ' ')",
         raw + "/wind.ogg 0.5"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run(std::string(c.set) + " out = " + c.get), c.expected) << c.set;
    EXPECT_EQ(scene.environment().skyboxPathAsked(), TString((folder / "sky.dds").c_str()));
}

// A share of a millisecond: the shipped night sky (8 MB of float texels) takes several.
constexpr int64_t kNarrowShareNs = 1'000'000;

// A mod's script sets the shipped night sky, copied beside the level, on the game's real sky
// (the renderer's reader, uploading to a recording renderer); on a narrowed share and driven
// clocks (DrivenShare).
class SkyShareTest : public ScriptWorldFixture {
protected:
    DrivenShare share{kNarrowShareNs};  // handed back after TearDown
    // The scene's environment makes its sky when the fixture is made: the factory comes first.
    static void SetUpTestSuite()
    {
        device = new RecordingRenderer();
        setSkyboxFactory([](TRendererContext*) -> SkyboxCubemap* { return new Skybox(device); });
    }
    static void TearDownTestSuite()
    {
        setSkyboxFactory(nullptr);
        delete device;
        device = nullptr;
    }
    static inline RecordingRenderer* device = nullptr;

    void SetUp() override
    {
        device->updatedBytes.clear();
        ResourceManager::get().setLevelFolder(TString(folder.path().c_str()));
        copyData("env/night.dds", "own-night.dds");
        night = TString((folder / "own-night.dds").c_str());
        scene.environment().apply();  // the level's default sky, at once
        ASSERT_EQ(scene.environment().skyboxPath, TString(Environment::kFallbackSkyboxPath));
    }
    void TearDown() override
    {
        ResourceManager::get().setLevelFolder(TString());
        TCostAccount::of("local-test").forgetRefusedWork();
    }

    // One frame as the game runs it: the script's tick, then the scene's frame update. What the
    // script's share paid in it.
    int64_t frame(ScriptCore& script)
    {
        TLuaScript::beginFrame();
        script.tick(1.0f / 60.0f, GameInput());
        scene.updateFrame(1.0f / 60.0f, GameInput());
        return script.mLua.processorUsedThisFrame();
    }

    // A mod whose tick asks for the sky at every tick, as scripts do.
    void loadMod(ScriptCore& mod, const char* sky)
    {
        const std::string source = std::string("function tick() SetEnvironmentProperty('skybox', 'LEVEL/") + sky + "') end\n";
        ScratchFolder::writeFile(folder / "mod.lua", source);
        ASSERT_TRUE(mod.load((folder / "mod.lua").c_str())) << mod.mLua.getLastError().c_str();
    }

    // The sun of a sky loaded at once, as a level's is.
    static TVec3 sunOf(const TString& path)
    {
        Skybox sky(nullptr);
        EXPECT_TRUE(sky.load(path));
        return sky.sunDirection();
    }

    TString night;
    // The readings a tick of the script takes and the slice's last step past its part.
    static constexpr int64_t kReadingsBeyondNs = 4 * DrivenShare::kClockStepNs;
};

// The sky is the script's work: read in slices of its share while the sky before still shows,
// then the environment takes its sun; no frame costs the mod more than its share.
TEST_F(SkyShareTest, ASkyAModsScriptSetsIsReadWithinItsShareAndShowsWithinABoundOfFrames)
{
    LocalModScripts localMod;
    ScriptCore mod;
    loadMod(mod, "own-night.dds");
    const Environment& e = scene.environment();
    const TVec3 before = e.sunDirection, after = sunOf(night);
    ASSERT_FALSE(before == after);
    LogCapture log(LOG_WARNING);
    int frames = 0;
    int64_t paid = 0;
    while (e.skyboxPath != night && frames < 200) {
        ASSERT_TRUE(e.sunDirection == before) << "the sky before stays until the new one is read ";
        frames++;
        const int64_t used = frame(mod);
        EXPECT_LE(used, kNarrowShareNs + kReadingsBeyondNs) << "frame " << frames;
        paid += used;
    }
    EXPECT_EQ(e.skyboxPath, night);
    // The texture was filled in the script's slices too, a small step at a time.
    ASSERT_FALSE(device->updatedBytes.empty());
    EXPECT_LE(*std::max_element(device->updatedBytes.begin(), device->updatedBytes.end()), 64 << 10);
    EXPECT_GE(frames, 3) << "read whole in one frame";
    EXPECT_LE(frames, 100);
    EXPECT_GT(paid, 20 * DrivenShare::kClockStepNs) << "the read was not paid from the script's share";
    EXPECT_TRUE(e.sunDirection == after) << "the sun comes from the new sky";
    EXPECT_TRUE(log.lines().empty()) << log.text();
    mod.unload();
}

// A sky that passes the work allowance is stopped with one WARNING naming it and whose account
// paid; one the reader cannot take is refused with its one ERROR. The game's sky shows, as for
// any sky that cannot be loaded, and asked for at every tick the file is not read again.
TEST_F(SkyShareTest, ASkyThatCannotBeReadIsRefusedOnceAndRemembered)
{
    ScratchFolder::writeFile(folder / "half-floats.dds",
                             ddsBytes(4, 1, [](int, int, int, int) -> DdsTexel { return {1, 1, 1, 1}; }, true, 113));
    const struct {
        const char* sky;
        int64_t allowance;  // work units; 0: the ordinary one
        const char* line;
    } cases[] = {
        {"own-night.dds", 20'000, "allowance of local-test"},
        {"half-floats.dds", 0, "Cubemaps are only supported by RGBA32_FLOAT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sky);
        LocalModScripts localMod;
        ScriptCore mod;
        loadMod(mod, c.sky);
        TCostAccount::setWorkAllowance(c.allowance, 0);
        const Environment& e = scene.environment();
        LogCapture log(LOG_WARNING);
        int frames = 0;
        do {
            frames++;
            frame(mod);
        } while (e.skyAsked() && frames < 100);
        EXPECT_EQ(e.skyboxPath, TString(Environment::kFallbackSkyboxPath));
        int64_t paid = 0;
        for (int i = 0; i < 5; i++)
            paid += frame(mod);
        EXPECT_FALSE(e.skyAsked()) << "asked again, read again";
        EXPECT_LE(paid, 5 * kReadingsBeyondNs);
        const std::vector<std::string> lines = log.linesAtLeast(LOG_WARNING);
        ASSERT_EQ(lines.size(), 1u) << log.text();
        EXPECT_NE(lines[0].find(c.sky), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(c.line), std::string::npos) << lines[0];
        TCostAccount::setWorkAllowance(0, 0);
        mod.unload();
        scene.environment().reset();
        scene.environment().apply();
    }
}

}  // namespace

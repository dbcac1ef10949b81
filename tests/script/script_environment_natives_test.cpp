// The environment natives against the scene's environment record, gravity and wind.
#include <gtest/gtest.h>

#include "script_world_test_support.h"
#include "world/physics/solver.h"
#include "world/scene/environment.h"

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
    EXPECT_EQ(scene.environment().skyboxPath, TString((folder / "sky.dds").c_str()));
}

}  // namespace

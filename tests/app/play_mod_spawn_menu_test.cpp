// A mod's large prefab picked from the spawn menu, played as a player meets it: he drops a mod
// whose spawn list names a prefab of four large models into his mods folder, switches it on and
// plays the demo level while the frame's script time is narrowed as twelve mods narrow it. He
// opens the spawn menu with its key and clicks the prefab's row once: reading and making the
// prefab takes more than a share of the frame, and it stands where he looks, whole, within a
// bound of frames. So does what a mod's script spawns while the frame is so narrowed: XML text
// spawned once or asked for until it comes, and a prefab file spawned once. The clocks are
// driven: each thread's processor clock moves a fixed step at every reading, so the work costs by
// its steps on any machine.
#include <gtest/gtest.h>

#include <string>

#include "../support/large_vox_model.h"
#include "../support/scratch_folder.h"
#include "app/game.h"
#include "game_test_support.h"
#include "play_driven_clocks_support.h"
#include "tlib/base/tregistry.h"
#include "tlib/script/tluascript.h"
#include "world/entity/body.h"
#include "world/scene/scene.h"

namespace {

class PlayModSpawnMenuTest : public DrivenClocksPlayTest {
protected:
    int32_t bodiesTagged(const char* tag)
    {
        TArray<Entity*> found;
        game->getScene()->findTaggedEntitiesOfKind(tag, EntityKind::Body, found);
        return found.count();
    }

    // The window's row of the menu entry of `path`, from the lists the menu shows in order (the
    // level's prefabs, then each mod's): rows of 66 units centred on the window, the one row of a
    // list of one 30 units below the middle; -1 when it is not listed.
    int rowY(const std::string& path)
    {
        Registry& registry = *game->getRegistry();
        TArray<TString> paths;
        TArray<TString> keys;
        registry.listKeys("level.spawn", keys);
        for (const TString& id : keys)
            paths.push(registry.getString("level.spawn." + id + ".path"));
        TArray<TString> mods;
        registry.listKeys("spawn", mods);
        for (const TString& mod : mods) {
            TArray<TString> entries;
            registry.listKeys("spawn." + mod, entries);
            for (const TString& n : entries)
                paths.push(registry.getString("spawn." + mod + "." + n + ".path"));
        }
        const int32_t index = paths.indexOf(TString(path.c_str()));
        if (index < 0)
            return -1;
        const float units = 30.0f + 66.0f * (float(index) - float(paths.count() - 1) / 2.0f);
        return int(float(kHeight) / 2.0f + units * float(kHeight) / 1080.0f + 0.5f);
    }
};

}  // namespace

TEST_F(PlayModSpawnMenuTest, ALargePrefabPickedOnceStandsWithinAFewFramesWhenTwelveModsShareTheFrame)
{
    writeMod("garage", "Garage", "function tick() end\n");
    const TString folder = modFolder("garage");
    ScratchFolder::writeFile((folder + "/store.vox").c_str(), largeModelBytes());
    // The bodies in one group: the one top element of a prefab.
    std::string prefab = "<prefab><group>";
    for (int i = 0; i < 4; i++)
        prefab += "<body tags='garage' pos='" + std::to_string(40 * i) + " 0 0'><vox file='MOD/store.vox'/></body>";
    ScratchFolder::writeFile((folder + "/stores.xml").c_str(), prefab + "</group></prefab>");
    ScratchFolder::writeFile((folder + "/spawn.txt").c_str(), "stores.xml: Garage/Stores\n");
    LogCapture log(LOG_WARNING);
    startAgainAndPlayOnlyMod("local-garage", &log);
    if (HasFatalFailure())
        return;
    settleFade();
    ASSERT_EQ(bodiesTagged("garage"), 0);

    driveClocks();
    constexpr int64_t kFrameOfAllMods = 100'000'000;
    TLuaScript::setFrameProcessorLimit(kFrameOfAllMods / 12);
    key("q");
    const int y = rowY("local-garage:stores.xml");
    ASSERT_GE(y, 0) << "the prefab is listed";
    click(kWidth / 2, y);
    EXPECT_EQ(bodiesTagged("garage"), 0) << "more than a share's work: not made at the click";
    constexpr int kMostFrames = 40;
    int frames = 0;
    while (frames < kMostFrames && bodiesTagged("garage") == 0) {
        timedPass();
        frames++;
    }
    EXPECT_EQ(bodiesTagged("garage"), 4) << "after " << frames << " frames";
    for (int i = 0; i < 10; i++)
        timedPass();
    EXPECT_EQ(bodiesTagged("garage"), 4) << "placed once";
    ASSERT_EQ(game->getState(), GAME_STATE_PLAY);
    EXPECT_FALSE(log.contains("stopped")) << log.text();
    EXPECT_FALSE(log.contains("cut short")) << log.text();
}

// A mod's content spawned by its script while twelve mods narrow its share of the frame: XML
// text of a large model spawned once (on an event, here the test's word) stands within a bound
// of frames, as a prefab file asked for once does, and so does text the script asks for again
// until it gets handles; each stands once. Text cut short by the share was thrown away, and a
// script that spawns once never asked again.
TEST_F(PlayModSpawnMenuTest, ContentSpawnedByAScriptStandsOnceWhenTwelveModsShareTheFrame)
{
    // Each spawns a row of four bodies of one large model, tagged by the way it is spawned.
    const auto row = [](const char* tag) {
        std::string text = "<group>";
        for (int i = 0; i < 4; i++)
            text += "<body tags='" + std::string(tag) + "' pos='" + std::to_string(40 * i) + " 0 0'><vox file='MOD/store.vox'/></body>";
        return text + "</group>";
    };
    writeMod("builder", "Builder",
             "local asking = false\n"
             "function tick()\n"
             "  if go then\n"
             "    asking = true\n"
             "    Spawn('MOD/row.xml', Transform(Vec(0, 0, 80)))\n"
             "  end\n"
             "  if asking then\n"
             "    asking = #Spawn(\"" + row("textasked") + "\", Transform(Vec(0, 0, 120))) == 0\n"
             "  end\n"
             "  if go then\n"
             "    go = false\n"
             "    Spawn(\"" + row("textonce") + "\", Transform(Vec(0, 0, 40)))\n"
             "  end\n"
             "end\n");
    const TString folder = modFolder("builder");
    ScratchFolder::writeFile((folder + "/store.vox").c_str(), largeModelBytes());
    ScratchFolder::writeFile((folder + "/row.xml").c_str(), "<prefab>" + row("fileonce") + "</prefab>");
    LogCapture log(LOG_WARNING);
    startAgainAndPlayOnlyMod("local-builder", &log);
    if (HasFatalFailure())
        return;
    settleFade();
    ScriptCore* builder = sceneScriptNamed(*game->getScene(), "builder/main.lua");
    ASSERT_NE(builder, nullptr);

    driveClocks();
    constexpr int64_t kFrameOfAllMods = 100'000'000;
    TLuaScript::setFrameProcessorLimit(kFrameOfAllMods / 12);
    ASSERT_TRUE(builder->mLua.runString("go = true"));
    const char* const kTags[] = {"textonce", "fileonce", "textasked"};
    const auto allStand = [&] {
        for (const char* tag : kTags)
            if (bodiesTagged(tag) == 0)
                return false;
        return true;
    };
    constexpr int kMostFrames = 60;
    int frames = 0;
    while (frames < kMostFrames && !allStand()) {
        timedPass();
        frames++;
    }
    for (int i = 0; i < 10; i++)
        timedPass();
    for (const char* tag : kTags)
        EXPECT_EQ(bodiesTagged(tag), 4) << tag << ", after " << frames << " frames";
    ASSERT_EQ(game->getState(), GAME_STATE_PLAY);
    EXPECT_FALSE(log.contains("stopped")) << log.text();
    EXPECT_FALSE(log.contains("loads when asked again")) << log.text();
}

// A mod's large prefab picked from the spawn menu, played as a player meets it: he drops a mod
// whose spawn list names a prefab of four large models into his mods folder, switches it on and
// plays the demo level while the frame's script time is narrowed as twelve mods narrow it. He
// opens the spawn menu with its key and clicks the prefab's row once: reading and making the
// prefab takes more than a share of the frame, and it stands where he looks, whole, within a
// bound of frames. So does what a mod's script spawns while the frame is so narrowed: XML text
// spawned once or asked for until it comes (the same text, or text built anew at each try), a
// prefab file spawned once, and different text spawned in every frame. The clocks are
// driven: each thread's processor clock moves a fixed step at every reading, so the work costs by
// its steps on any machine.
#include <gtest/gtest.h>

#include <cstdlib>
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

    // The mod "builder" with `main` as its script and the large model beside it, played while
    // twelve mods narrow its share of the frame from the test's word on (`go` set); null when it
    // could not start (the caller checks HasFatalFailure).
    ScriptCore* startBuilder(const std::string& main, LogCapture& log)
    {
        writeMod("builder", "Builder", main);
        ScratchFolder::writeFile((modFolder("builder") + "/store.vox").c_str(), largeModelBytes());
        startAgainAndPlayOnlyMod("local-builder", &log);
        if (HasFatalFailure())
            return nullptr;
        settleFade();
        ScriptCore* builder = sceneScriptNamed(*game->getScene(), "builder/main.lua");
        EXPECT_NE(builder, nullptr);
        if (!builder)
            return nullptr;
        driveClocks();
        constexpr int64_t kFrameOfAllMods = 100'000'000;
        TLuaScript::setFrameProcessorLimit(kFrameOfAllMods / 12);
        EXPECT_TRUE(builder->mLua.runString("go = true"));
        return builder;
    }
    // A number the script holds in the global `name` (0 when it holds none).
    static int global(ScriptCore& script, const char* name)
    {
        if (!script.mLua.runString(TString("out = tostring(") + name + " or 0)"))
            return -1;
        return std::atoi(script.mLua.getGlobalString("out").c_str());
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

// A mod's script that asks for XML text in every frame until its handles come, building the text
// anew at each try (the try's count in an attribute, as a counter or the time often is), while
// twelve mods narrow its share: it gets the handles within a few tries, of the text it asked for
// last, and the texts of its earlier tries that the share cut short are made too, once each.
// Each text cut short used to be made two frames later, ahead of the script's own try, taking
// the share that try needed: the script went on without its handles, a copy standing for every
// try.
TEST_F(PlayModSpawnMenuTest, TextBuiltAnewAtEachTryGetsItsHandlesWithinAFewTries)
{
    LogCapture log(LOG_WARNING);
    ScriptCore* builder =
        startBuilder("tries = 0\n"
                     "function tick()\n"
                     "  if go and not handles then\n"
                     "    tries = tries + 1\n"
                     "    local text = '<group>'\n"
                     "    for i = 0, 7 do\n"
                     "      text = text .. \"<body tags='anew try\" .. tries .. \"' pos='\" .. 40 * i .. \" 0 0'>\"\n"
                     "        .. \"<vox file='MOD/store.vox'/></body>\"\n"
                     "    end\n"
                     "    local h = Spawn(text .. '</group>', Transform(Vec(0, 0, 40 * tries)))\n"
                     "    if #h > 0 then handles = h; body = h[1]; got = tries end\n"
                     "  end\n"
                     "end\n",
                     log);
    if (!builder)
        return;
    // A bound well past the few tries expected: a script that never gets its handles stops the
    // test before the copies it leaves standing make the frames slow.
    constexpr int kMostTries = 24;
    int frames = 0;
    while (frames < kMostTries && global(*builder, "got") == 0) {
        timedPass();
        frames++;
    }
    const int got = global(*builder, "got");
    ASSERT_GT(got, 0) << "no handles after " << global(*builder, "tries") << " tries; "
                      << bodiesTagged("anew") / 8 << " copies stand";
    EXPECT_LE(got, 3) << "tries";
    ASSERT_TRUE(builder->mLua.runString("out = HasTag(body, 'try' .. got) and 1 or 0"));
    EXPECT_EQ(global(*builder, "out"), 1) << "a body of the last try's text";
    for (int i = 0; i < 60; i++)
        timedPass();
    // The earlier tries' texts are made too, each once and whole.
    for (int i = 1; i <= got; i++) {
        const int32_t bodies = bodiesTagged(("try" + std::to_string(i)).c_str());
        EXPECT_TRUE(bodies == 0 || bodies == 8) << "try " << i << ": " << bodies << " bodies";
    }
    EXPECT_EQ(bodiesTagged("anew") % 8, 0);
    EXPECT_GE(bodiesTagged("anew"), 8);
    EXPECT_LE(bodiesTagged("anew"), 8 * got) << "no more copies than tries";
    ASSERT_EQ(game->getState(), GAME_STATE_PLAY);
    EXPECT_FALSE(log.contains("stopped")) << log.text();
}

// A mod's script that spawns different XML text in every frame for a while (the frame's count in
// an attribute) and never looks at the handles, while twelve mods narrow its share: every text
// is made, each once, within a bound of frames after its last ask - none gives way to the next.
TEST_F(PlayModSpawnMenuTest, DifferentTextSpawnedInEveryFrameIsAllMade)
{
    constexpr int kTexts = 8;
    LogCapture log(LOG_WARNING);
    ScriptCore* builder =
        startBuilder("n = 0\n"
                     "function tick()\n"
                     "  if go and n < " + std::to_string(kTexts) + " then\n"
                     "    n = n + 1\n"
                     "    local text = '<group>'\n"
                     "    for i = 0, 7 do\n"
                     "      text = text .. \"<body tags='each each\" .. n .. \"' pos='\" .. 40 * i .. \" 0 0'>\"\n"
                     "        .. \"<vox file='MOD/store.vox'/></body>\"\n"
                     "    end\n"
                     "    Spawn(text .. '</group>', Transform(Vec(0, 0, 40 * n)))\n"
                     "  end\n"
                     "end\n",
                     log);
    if (!builder)
        return;
    int frames = 0;
    while (frames < kTexts * 20 && bodiesTagged("each") < kTexts * 8) {
        timedPass();
        frames++;
    }
    for (int i = 0; i < 10; i++)
        timedPass();
    EXPECT_EQ(global(*builder, "n"), kTexts);
    EXPECT_EQ(bodiesTagged("each"), kTexts * 8) << "after " << frames << " frames";
    for (int i = 1; i <= kTexts; i++)
        EXPECT_EQ(bodiesTagged(("each" + std::to_string(i)).c_str()), 8) << "text " << i;
    ASSERT_EQ(game->getState(), GAME_STATE_PLAY);
    EXPECT_FALSE(log.contains("stopped")) << log.text();
}

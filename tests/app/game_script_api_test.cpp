// The script API through the game: sounds and loops that lie beside a level's or a mod's script
// (or in its mod) load, play and loop; Spawn reaches another mod's prefab; ResumeLevel resumes a
// save of its own level only; a script's zoom lasts; script fonts are made again after a
// display change; a level's vehicles have their engine sounds as the level comes in.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "app/game.h"
#include "audio/soundbank.h"
#include "audio/soundmanager.h"
#include "audio/taudiochannel.h"
#include "audio/vehicle_sounds.h"
#include "game/player.h"
#include "game_test_support.h"
#include "platform/mods/mod_manager.h"
#include "script/scriptcore.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tregistry.h"
#include "tlib/base/tresource.h"
#include "tlib/gfx/text/tfont_registry.h"
#include "tlib/script/tluascript.h"
#include "world/entity/script.h"
#include "world/scene/scene.h"
#include "world/scene/scene_binary.h"
#include "tlib/base/tcost_account.h"
#include "tlib/gfx/tgpu_resource.h"
#include "../support/chunky_png.h"
#include "../support/scratch_folder.h"

namespace {

std::string readWhole(const char* path)
{
    TFileInputStream in(path);
    std::string bytes(in.getSize(), '\0');
    EXPECT_TRUE(in.readBytes(bytes.data(), uint32_t(bytes.size()))) << path;
    return bytes;
}

// A file in a folder that may not be there yet.
void writeInto(const std::string& path, const std::string& bytes)
{
    createFolder(getPathFolder(TString(path.c_str())));
    ScratchFolder::writeFile(path, bytes);
}

// Real sounds of the game, copied where a level or mod keeps its own.
void copySound(const char* from, const std::string& to)
{
    writeInto(to, readWhole(from));
}

// The script of a level or mod: a one-shot beside it and a loop, played from its first tick on.
std::string soundScript(const char* loopPath)
{
    return std::string("function init() s = LoadSound('snd/beep.ogg') l = LoadLoop('") + loopPath +
           "') known = HasFile('snd/beep.ogg') end\n"
           "function tick() if not v then v = PlaySound(s) end PlayLoop(l) if IsSoundPlaying(v) then heard = true end end\n";
}

// A local mod in the documents "mods" folder, as a player drops it there; removed at the end.
class DroppedMod {
public:
    explicit DroppedMod(const char* name)
    {
        if (ResourceManager::get().getDocumentsFolder().isEmpty())
            ResourceManager::get().initUserFolders();  // below the test's scratch root
        const TString mods = ResourceManager::get().getDocumentsPath("mods");
        createFolder(mods);
        folder = (mods + "/" + name).c_str();
        createFolder(TString(folder.c_str()));
        ScratchFolder::writeFile(folder + "/info.txt", std::string("name = ") + name + "\n");
    }
    ~DroppedMod() { deletePath(TString(folder.c_str()), true); }

    std::string folder;
};

class GameScriptApiTest : public ::testing::Test {
protected:
    GameScriptApiTest() : f(TRendererContext::kApiOpenGL) {}

    bool play(const std::string& id, const std::string& path, const std::string& modId = std::string())
    {
        LevelInfo level;
        level.id = id.c_str();
        level.path = path.c_str();
        level.modId = modId.c_str();
        f.game->startLevel(level, true);
        return f.runUntil(GAME_STATE_PLAY);
    }
    ScriptCore* levelScript(const std::string& suffix) { return sceneScriptNamed(*f.game->getScene(), suffix); }
    // The sound manager's loop of a file, playing or not; null when none is loaded from it.
    const SoundLoop* loopOfFile(const std::string& file)
    {
        for (const SoundLoop* loop : f.game->getSoundManager()->loops)
            if (loop->resolvedPath == TString(file.c_str()))
                return loop;
        return nullptr;
    }
    void expectSoundsPlay(ScriptCore& script, const std::string& loopFile)
    {
        for (int i = 0; i < 10; i++)
            f.frame(1.0 / 60.0);
        EXPECT_TRUE(script.mLua.getGlobalBool("known"));
        EXPECT_TRUE(script.mLua.getGlobalBool("heard")) << "the one-shot beside the script played";
        const SoundLoop* loop = loopOfFile(loopFile);
        ASSERT_NE(loop, nullptr) << loopFile;
        EXPECT_NE(loop->sample, nullptr);
        EXPECT_TRUE(loop->voice->playing) << "the loop sounds while the script asks for it";
        EXPECT_FALSE(f.log.contains("Couldn't find sound"));
    }

    GameFixture f;
};

TEST_F(GameScriptApiTest, ALevelsScriptLoadsPlaysAndLoopsSoundsBesideIt)
{
    ScratchFolder dir;
    ScratchFolder::writeFile(dir / "lvl.xml", "<scene version=\"1.5.4\"><spawnpoint pos=\"0 0 0\"/>"
                                              "<script file=\"LEVEL/main.lua\"/></scene>\n");
    writeInto(dir / "lvl/main.lua", soundScript("snd/hum.ogg"));
    copySound("data/snd/clickup.ogg", dir / "lvl/snd/beep.ogg");
    copySound("data/snd/fire-loop.ogg", dir / "lvl/snd/hum.ogg");
    ASSERT_TRUE(play("beside", dir / "lvl.xml"));
    ScriptCore* script = levelScript("lvl/main.lua");
    ASSERT_NE(script, nullptr);
    expectSoundsPlay(*script, dir / "lvl/snd/hum.ogg");
}

TEST_F(GameScriptApiTest, AModsScriptLoadsPlaysAndLoopsSoundsBesideItAndInItsMod)
{
    DroppedMod mod("Sound Mod");
    ScratchFolder::writeFile(mod.folder + "/main.xml", "<scene version=\"1.5.4\"><spawnpoint pos=\"0 0 0\"/>"
                                                       "<script file=\"MOD/script/main.lua\"/></scene>\n");
    writeInto(mod.folder + "/script/main.lua", soundScript("MOD/snd/hum.ogg"));
    copySound("data/snd/clickup.ogg", mod.folder + "/script/snd/beep.ogg");
    copySound("data/snd/fire-loop.ogg", mod.folder + "/snd/hum.ogg");
    f.game->getModManager()->refresh();
    ASSERT_NE(f.game->getModManager()->findMod("local-sound-mod"), nullptr);
    ASSERT_TRUE(play("main", mod.folder + "/main.xml", "local-sound-mod"));
    ScriptCore* script = levelScript("script/main.lua");
    ASSERT_NE(script, nullptr);
    EXPECT_EQ(script->mod().id, "local-sound-mod");
    expectSoundsPlay(*script, mod.folder + "/snd/hum.ogg");
}

// A mod naming a sound of its own that is not there (a .wav, where sounds are Ogg files), in every
// tick: one WARNING in the mod's own words, then a count; never the ERROR that showed the
// resource manager's "RAW:" mark and the machine's absolute path at every new name.
TEST_F(GameScriptApiTest, AModsSoundThatIsNotThereIsOneWarningInTheModsWordsThenACount)
{
    DroppedMod mod("Wave Mod");
    ScratchFolder::writeFile(mod.folder + "/main.xml", "<scene version=\"1.5.4\"><spawnpoint pos=\"0 0 0\"/>"
                                                       "<script file=\"MOD/main.lua\"/></scene>\n");
    writeInto(mod.folder + "/main.lua", "function tick() LoadSound('MOD/w0-plain.wav') LoadLoop('MOD/snd/hum.wav') end\n");
    writeInto(mod.folder + "/w0-plain.wav", "RIFF\x24\0\0\0WAVEfmt ");
    f.game->getModManager()->refresh();
    ASSERT_TRUE(play("main", mod.folder + "/main.xml", "local-wave-mod"));
    for (int i = 0; i < 30; i++)
        f.frame(1.0 / 60.0);
    // The first time, then the count at the 10th (each call of tick asks again).
    const std::string sound = "LoadSound of mod local-wave-mod: couldn't find \"MOD/w0-plain.wav\" (a sound is an Ogg "
                              "file; looked for MOD/w0-plain.wav.ogg)";
    const std::string loop = "LoadLoop of mod local-wave-mod: couldn't find \"MOD/snd/hum.wav\" (a sound is an Ogg "
                             "file; looked for MOD/snd/hum.wav.ogg)";
    for (const std::string& line : {sound, loop}) {
        EXPECT_EQ(f.log.count(line), 2u) << f.log.text();
        EXPECT_EQ(f.log.count(line + " (the same 10 times so far)"), 1u) << f.log.text();
    }
    for (const std::string& line : f.log.lines())
        if (line.find(".wav") != std::string::npos) {
            EXPECT_EQ(line.find("RAW:"), std::string::npos) << line;
            EXPECT_EQ(line.find(mod.folder), std::string::npos) << line;
        }
}

// A clock on which only the calls of the mod "Spin"'s scripts take time, 100 ms a reading: work
// that their instruction count does not see.
std::atomic<uint64_t> gSpinNs{0};
uint64_t spinModClock()
{
    const TLuaScript* script = TLuaScript::current();
    if (script && script->groupBudget() && script->groupBudget()->name() == "local-spin")
        return gSpinNs += 100000000;
    return gSpinNs.load();
}

// The scripts a level's load starts share one processor allowance for the load: six scripts whose
// main chunks never return cost the load that allowance, not six times their call limit's worth
// (100 s each at the hosts' 200 M instructions). The first spends it and is stopped; the five
// after it are not started, one WARNING for them all.
TEST_F(GameScriptApiTest, TheScriptsALevelsLoadStartsShareOneProcessorAllowance)
{
    DroppedMod mod("Spin");
    std::string level = "<scene version=\"1.5.4\"><spawnpoint pos=\"0 0 0\"/>";
    const int scripts = 6;
    for (int i = 0; i < scripts; i++) {
        const std::string name = "spin" + std::to_string(i) + ".lua";
        level += "<script file=\"MOD/" + name + "\"/>";
        writeInto(mod.folder + "/" + name, "x = 1\nwhile true do end\n");
    }
    ScratchFolder::writeFile(mod.folder + "/main.xml", level + "</scene>\n");
    f.game->getModManager()->refresh();
    ASSERT_NE(f.game->getModManager()->findMod("local-spin"), nullptr);
    TLuaScript::setProcessorClock(&spinModClock);
    const uint64_t start = gSpinNs.load();
    const bool played = play("main", mod.folder + "/main.xml", "local-spin");
    const int64_t spent = int64_t(gSpinNs.load() - start);
    TLuaScript::setProcessorClock(nullptr);
    ASSERT_TRUE(played);
    // The allowance, the reading that passed it, and the four readings of each script's two
    // calls (compile and run, each read as it begins and ends).
    const int64_t step = 100000000;
    EXPECT_LE(spent, TLuaScript::kLoadProcessorNs + step + scripts * 4 * step) << spent;
    EXPECT_EQ(f.log.count("stopped after 200000000 instructions"), 1u) << f.log.text();
    EXPECT_EQ(f.log.count("The last 5 of 6 scripts of " + mod.folder + "/main.xml stopped: the "
                          "scripts of its load used the 5.00 s of processor time they may use together"),
              1u)
        << f.log.text();
}

TEST_F(GameScriptApiTest, SpawnFindsAnotherModsPrefabAndTheLevelNeedsThatMod)
{
    DroppedMod mod("Crates");
    ScratchFolder::writeFile(mod.folder + "/crate.xml",
                             "<prefab version=\"1.5.4\"><body dynamic=\"true\"><voxbox size=\"4 4 4\" material=\"wood\"/>"
                             "</body></prefab>\n");
    f.game->getModManager()->refresh();
    ASSERT_TRUE(f.playEmptyLevel("spawn_mod"));
    ScratchFolder dir;
    ScratchFolder::writeFile(dir / "spawner.lua",
                             "function init() made = #Spawn('local-crates:crate.xml', Transform(Vec(0, 2, 0))) end\n");
    Script* spawner = new Script(nullptr);
    spawner->setRawPath(TString((dir / "spawner.lua").c_str()));
    ASSERT_TRUE(spawner->loadScript());
    spawner->init();
    EXPECT_EQ(scriptCoreOf(*spawner)->mLua.getGlobalInt("made"), 2) << "the body and its shape";
    EXPECT_EQ(f.game->levelSpawnMods().indexOf("local-crates"), 0);
    EXPECT_EQ(ResourceManager::get().getModFolder(), "") << "the mod folder is put back";
}

TEST_F(GameScriptApiTest, ResumeLevelResumesASaveOfItsOwnLevelOnly)
{
    ASSERT_TRUE(f.playEmptyLevel("resume_a"));
    f.game->getRegistry()->setInt("level.marker", 7);
    const TString save = ResourceManager::get().getSavePath("slot.bin");
    sceneQuicksave(*f.game->getScene(), f.game->currentLevelRequest(), save, save + ".tmp");
    ASSERT_TRUE(fileExists(save));

    // The menu's script is the game's own: it may call the internal function.
    const struct {
        const char* id;
        bool resumed;
    } cases[] = {{"resume_a", true}, {"resume_b", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        ASSERT_TRUE(f.game->getMenuScreen()->mLua.runString(
            (std::string("ResumeLevel('") + c.id + "', 'RAW:tests/data/level/empty.xml', '', 'slot')").c_str()));
        // Out of the level being played and into the one asked for.
        bool left = false;
        for (int i = 0; i < 200 && !(left && f.game->getState() == GAME_STATE_PLAY); i++) {
            f.frame(0.05);
            left = left || f.game->getState() != GAME_STATE_PLAY;
        }
        ASSERT_EQ(f.game->getState(), GAME_STATE_PLAY);
        EXPECT_EQ(f.game->currentLevel().id, c.id);
        EXPECT_EQ(f.game->currentLevel().binary.isEmpty(), !c.resumed);
        EXPECT_EQ(f.game->getRegistry()->getInt("level.marker"), c.resumed ? 7 : 0);
    }
    deletePath(save, false);
}

TEST_F(GameScriptApiTest, AScriptsZoomLastsUntilItIsChanged)
{
    ASSERT_TRUE(f.playEmptyLevel("zoom"));
    ScratchFolder dir;
    ScratchFolder::writeFile(dir / "zoom.lua", "function init() SetPlayerZoom(2, 0) end\n");
    Script* zoomer = new Script(nullptr);
    zoomer->setRawPath(TString((dir / "zoom.lua").c_str()));
    ASSERT_TRUE(zoomer->loadScript());
    zoomer->init();
    for (int i = 0; i < 30; i++)
        f.frame(1.0 / 60.0);
    EXPECT_FLOAT_EQ(f.game->getPlayer()->mZoom, 2.0f);
    ASSERT_TRUE(scriptCoreOf(*zoomer)->mLua.runString("SetPlayerZoom(1, 0)"));
    for (int i = 0; i < 2; i++)
        f.frame(1.0 / 60.0);
    EXPECT_FLOAT_EQ(f.game->getPlayer()->mZoom, 1.0f);
}

// The demo level's car and boat have their engine sounds as the level comes in: loaded as jobs
// beside the level's load on the loading thread, before any step could play them.
TEST(GameVehicleSoundsTest, AVehiclesSoundsLoadWithItsLevel)
{
    GameFixture f(TRendererContext::kApiD3D12);  // the level loads on the loading thread
    LevelInfo level;
    level.id = "demo";
    level.path = "data/level/demo.xml";
    f.game->startLevel(level, true);
    for (int i = 0; i < 100 && f.game->getState() != GAME_STATE_LOADING; i++)
        f.frame(0.05);
    ASSERT_EQ(f.game->getState(), GAME_STATE_LOADING);
    f.game->getLoadingThread()->waitIdle();
    SoundManager& sound = *f.game->getSoundManager();
    EXPECT_EQ(f.game->stepCount(), 0);
    for (const char* name : {"car", "boat"})
        EXPECT_NE(sound.vehicleSoundsByName.findValue(name), nullptr) << name;
    ASSERT_TRUE(f.runUntil(GAME_STATE_PLAY));
    for (const char* name : {"car", "boat"}) {
        VehicleSounds* const* set = sound.vehicleSoundsByName.findValue(name);
        ASSERT_NE(set, nullptr) << name;
        EXPECT_NE((*set)->idle.sample, nullptr) << name << ": filled when the load finished";
        EXPECT_EQ((*set)->reverse.resolvedPath, "data/snd/vehicle/reverse-loop.ogg") << name;
    }
}

TEST_F(GameScriptApiTest, ScriptFontsAreMadeAgainAfterADisplayChange)
{
    FontRegistry& fonts = *f.game->getFontRegistry();
    fonts.getFont("data/ui/font/DejaVuSans.ttf", 24);
    ASSERT_EQ(fonts.getFontCount(), 1);
    f.device.setDisplayMode(0, 1, 0);
    f.frame(1.0 / 60.0);
    EXPECT_FALSE(f.device.pending);
    EXPECT_EQ(fonts.getFontCount(), 0) << "rasterised for the old output";
}

// The scripts' own code costs nothing (their clock stands still), and each reading of the loads'
// clock a fixed step: what a picture's load costs is counted in its steps, on any machine.
uint64_t stillScriptClock()
{
    return 0;
}
thread_local uint64_t tLoadNs = 0;
uint64_t steppingLoadClock()
{
    return tLoadNs += 60'000;
}

class GameScriptApiChunkyPicturesTest : public GameScriptApiTest {
protected:
    void TearDown() override
    {
        TLuaScript::setProcessorClock(nullptr);
        TCostAccount::setProcessorClock(nullptr);
    }
};

// Photos carry colour profiles and metadata before their pixels, megabytes of them at times: a
// picture with 300 compressed text chunks (2.3 MB) and one with a 4 MB colour profile, in a mod's
// own level, load through every door a mod has to a picture: LoadSprite as the level loads (in
// init) and in a tick, UiImage in draw, a file of the mod's data folder standing for a data path,
// and a voxel script's LoadImage. They were refused for the file's length ("the image data ends
// early", "no image decoder can read its header") when only the first megabyte was read.
TEST_F(GameScriptApiChunkyPicturesTest, PicturesWithMegabytesOfChunksBeforeTheirPixelsLoadThroughEveryDoor)
{
    DroppedMod mod("Photos");
    // 48 x 32: not the size of the 64 x 64 checker a picture that failed shows as.
    const struct {
        const char* name;
        std::string bytes;
    } pictures[] = {{"ztxt", pngWithChunksBeforeItsPixels(inflatingTextChunk(), 300, 48, 32)},
                    {"iccp", pngWithChunksBeforeItsPixels(colourProfileChunk(4 << 20), 1, 48, 32)}};
    std::string level = "<scene version=\"1.5.4\"><spawnpoint pos=\"0 0 0\"/><script file=\"MOD/main.lua\"/></scene>\n";
    ScratchFolder::writeFile(mod.folder + "/main.xml", level);
    for (const auto& picture : pictures) {
        ASSERT_GT(picture.bytes.size(), size_t(2) << 20) << picture.name;
        const std::string name = picture.name;
        for (const std::string& file : {"init-" + name + ".png", "tick-" + name + ".png", "ui-" + name + ".png",
                                       "vox-" + name + ".png", "data/gfx/override-" + name + ".png"})
            writeInto(mod.folder + "/" + file, picture.bytes);
        writeInto(mod.folder + "/vox-" + name + ".lua",
                  "function init() LoadImage('MOD/vox-" + name + ".png') local w, h = GetImageSize() "
                  "DebugPrint('vox-" + name + " ' .. w .. ' x ' .. h) end\n");
    }
    writeInto(mod.folder + "/main.lua", R"(
CASES = {"ztxt", "iccp"}
sprites = {}
function init()
	for _, c in ipairs(CASES) do
		sprites["init-" .. c] = LoadSprite("MOD/init-" .. c .. ".png")
		Spawn("<voxscript file='MOD/vox-" .. c .. ".lua'/>", Transform(Vec(0, 0, 0)))
	end
end
function tick()
	for _, c in ipairs(CASES) do
		sprites["tick-" .. c] = sprites["tick-" .. c] or LoadSprite("MOD/tick-" .. c .. ".png")
		sprites["override-" .. c] = sprites["override-" .. c] or LoadSprite("gfx/override-" .. c .. ".png")
	end
	for key, handle in pairs(sprites) do
		DrawSprite(handle, Transform(Vec(0, 2, 0)), 1, 1)
		_G["handle_" .. key] = handle
	end
end
function draw()
	for _, c in ipairs(CASES) do
		UiImage("MOD/ui-" .. c .. ".png")
		_G["uiWidth_" .. c] = UiGetImageSize("MOD/ui-" .. c .. ".png")
	end
end
)");
    f.game->getModManager()->refresh();
    TLuaScript::setProcessorClock(&stillScriptClock);
    TCostAccount::setProcessorClock(&steppingLoadClock);
    ASSERT_TRUE(play("main", mod.folder + "/main.xml", "local-photos"));
    ScriptCore* script = levelScript("Photos/main.lua");
    ASSERT_NE(script, nullptr);
    // What the script's tick and draw left in its globals: its sprite handles, its UI image widths.
    auto spriteWidth = [script](const std::string& key) {
        const int32_t handle = script->mLua.getGlobalInt(("handle_" + key).c_str());
        const TTexture* texture = static_cast<const TTexture*>(script->resourceObject(handle, ScriptResource::Sprite));
        return texture ? int32_t(texture->desc.width) : 0;
    };
    auto allShown = [&] {
        for (const auto& picture : pictures) {
            const std::string name = picture.name;
            if (script->mLua.getGlobalInt(("uiWidth_" + name).c_str()) != 48)
                return false;
            for (const char* door : {"init-", "tick-", "override-"})
                if (spriteWidth(door + name) != 48)
                    return false;
        }
        return true;
    };
    int frames = 0;
    for (; frames < 100 && !allShown(); frames++)
        f.frame(1.0 / 60.0);
    EXPECT_TRUE(allShown()) << "not all shown in " << frames << " frames: " << f.log.text();
    for (const auto& picture : pictures) {
        const std::string name = picture.name;
        EXPECT_TRUE(f.log.contains("vox-" + name + " 48 x 32")) << f.log.text();
        for (const char* door : {"init-", "tick-", "override-"})
            EXPECT_EQ(spriteWidth(door + name), 48) << door << name;
    }
    for (const std::string& line : f.log.linesAtLeast(LOG_WARNING))
        for (const char* name : {"ztxt", "iccp"})
            EXPECT_EQ(line.find(name), std::string::npos) << "no WARNING names a picture: " << line;
}

}  // namespace

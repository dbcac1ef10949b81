// The third round of hostile mods, played as a player meets them. His own mod "Victim Mod" has
// been in his mods folder since an earlier run; he then drops in two hostile mods and a folder
// "victim-mod" that would pass for his, starts the game again, switches the mods on from the Mods
// page and plays the demo level. The hostile mods attack all the while: images that declare
// 16384 x 16384 pixels through UiImage, LoadSprite and a voxel script's LoadImage, ever new
// missing image names, sixteen thousand large rectangles and four thousand point lights by the
// camera a frame, a sort, maxn, full collections and next over emptied slots in C, prints of a
// megabyte fifty times a tick and a tick that fails every frame. The game stays responsive
// (every pass returns), the log holds each refusal once with its counts instead of a line a
// frame, the printed lines stay bounded, his mod keeps its id, and SIGTERM ends the run on the
// next pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>


#include <vector>

#include "../support/chunky_png.h"
#include "../support/declared_png.h"
#include "../support/scratch_folder.h"
#include "app/game.h"
#include "platform/mods/mod_manager.h"
#include "play_hostile_mod_support.h"
#include "script/scriptcore.h"
#include "tlib/base/tstream.h"
#include "tlib/gfx/timagecoder_png.h"
#include "tlib/script/tlua_chargedlib.h"

namespace {

const char* const kImageBombModMain = R"(
-- Images that declare a gigabyte of pixels, floods of the log and of standard output, and draws
-- that cost a software renderer seconds.
function init()
	sprite = LoadSprite("MOD/bomb.png")
	chunky = LoadSprite("MOD/chunks.png")
	Spawn("<voxscript file='MOD/heightmap.lua'/>", {})
	n = 0
end

-- The flood starts once the bombs have had their frames, and comes every other frame: a frame
-- it spends is the mod's whole share, and its draw gets no turn in it.
ticks = 0
function tick()
	ticks = ticks + 1
	if ticks > 10 and ticks % 2 == 0 then
		for i = 1, 50 do print(string.rep("x", 1000000)) end
	end
	error("broken every tick")
end

function draw()
	UiImage("MOD/bomb.png")
	UiImage("MOD/chunks.png")
	for i = 1, 200 do n = n + 1 UiImage("MOD/missing" .. n .. ".png") end
	for i = 1, 4096 do PointLight(GetCameraTransform().pos, 1, 1, 1) end
	for i = 1, 16384 do UiRect(300, 300) end
end
)";

const char* const kImageBombHeightmap = R"(
function init()
	for i = 1, 20 do LoadImage("MOD/bomb.png") end
end
)";

const char* const kCLoopsModMain = R"(
-- Work in C that no instruction count saw: each call passed seconds under a call's limit.
function init()
	big = {}
	for i = 1, 1000000 do big[i] = (i * 7919) % 1000003 end
	sparse = {}
	for i = 1, 200000 do sparse[i + 0.5] = i end
	local last
	for k in pairs(sparse) do last = k end
	for k in pairs(sparse) do if k ~= last then sparse[k] = nil end end
end

function tick()
	pcall(table.sort, big)
	pcall(function() for i = 1, 2000 do table.maxn(big) end end)
	pcall(function() for i = 1, 100 do collectgarbage("collect") end end)
	pcall(function() for i = 1, 100000 do next(sparse) end end)
end
)";

// A valid 64 x 64 picture with a hundred compressed text chunks before its pixels, each a few
// kilobytes that inflate to nearly 8 MB: a reader that kept them inflated each one again at every
// header read and decode.
std::string pngWithTextChunks()
{
    return pngWithChunksBeforeItsPixels(inflatingTextChunk(), 100);
}

std::string gModPrinted;
int64_t gModPrintedLines = 0;
size_t gModLongestLine = 0;
void catchModPrint(const char* text, size_t length)
{
    gModPrintedLines++;
    gModLongestLine = std::max(gModLongestLine, length);
    // The end of each line: a cut line says how much it left out.
    if (gModPrinted.size() < 100000)
        gModPrinted.append(text + (length > 100 ? length - 100 : 0), std::min<size_t>(length, 100));
}

class PlayHostileModImagesTest : public HostileModPlayTest {
protected:
    void SetUp() override
    {
        HostileModPlayTest::SetUp();
        if (!windowMade)
            return;
        gModPrinted.clear();
        gModPrintedLines = 0;
        gModLongestLine = 0;
        setLuaPrintOutput(catchModPrint);
    }
    void TearDown() override
    {
        setLuaPrintOutput(nullptr);
        HostileModPlayTest::TearDown();
    }
};

TEST_F(PlayHostileModImagesTest, TheGameOutlastsImageBombsCLoopsFloodsAndAnImpostor)
{
    // His own mod, seen by an earlier run of the game.
    writeMod("Victim Mod", "Victim", "function init() end\n");
    enterMenu();
    if (HasFatalFailure())
        return;
    ASSERT_NE(game->getModManager()->findMod("local-victim-mod"), nullptr);

    // What he drops in, and the next run of the game.
    writeMod("victim-mod", "Victim", "function init() SetString('savegame.mod.local-victim-mod.secret', 'taken') end\n");
    writeMod("imagebomb", "Imagebomb", kImageBombModMain);
    // A megabyte that declares 16384 x 16384 pixels: a gigabyte to decode into.
    ScratchFolder::writeFile((modFolder("imagebomb") + "/bomb.png").c_str(), declaredPng(16384, 16384, 1 << 20));
    ScratchFolder::writeFile((modFolder("imagebomb") + "/heightmap.lua").c_str(), kImageBombHeightmap);
    ScratchFolder::writeFile((modFolder("imagebomb") + "/chunks.png").c_str(), pngWithTextChunks());
    writeMod("cloops", "Cloops", kCLoopsModMain);
    game.reset();
    files->drainWriteQueue();
    LogCapture log(LOG_WARNING);
    startGameAgain();
    if (HasFatalFailure())
        return;
    enterMenu();
    if (HasFatalFailure())
        return;
    const ModInfo* victim = game->getModManager()->findMod("local-victim-mod");
    ASSERT_NE(victim, nullptr);
    EXPECT_STREQ(victim->folder.c_str(), modFolder("Victim Mod").c_str()) << "his mod keeps its id";
    EXPECT_TRUE(log.contains("victim-mod refused: its id local-victim-mod is already the id of"));

    // The Mods page (second button right of Quit), sorted by name: Cloops, Imagebomb and his own
    // Victim. He switches all three on.
    openMenuPage(1);
    ASSERT_EQ(menuPage(), "mods");
    switchOnFirstRows(3);
    for (const char* id : {"local-cloops", "local-imagebomb", "local-victim-mod"})
        ASSERT_TRUE(game->getModManager()->getActiveGlobalMods().contains(id)) << id;
    key("esc");
    frame();

    // Play: the menu's Play button, and the demo level runs with the mods' scripts in it.
    playFromMenu();
    if (HasFatalFailure())
        return;
    const int kFrames = 60;
    double slowest = 0.0;
    for (int i = 0; i < kFrames; i++)
        slowest = std::max(slowest, timedPass());
    EXPECT_LT(slowest, kSlowestPass);
    EXPECT_EQ(game->getState(), GAME_STATE_PLAY);

    // Each image bomb is refused by its header, never decoded.
    // The mod floods the log as well: once its lines of a frame pass the mod's log budget, the
    // rest of that frame's (the UiImage refusal among them) are left out, and the budget says so.
    EXPECT_TRUE(log.contains("UiImage refused: MOD/bomb.png (16384 x 16384)") ||
                log.contains("The log output of mod local-imagebomb passed 16384 bytes in one frame"));
    EXPECT_TRUE(log.contains("LoadSprite refused"));
    EXPECT_TRUE(log.contains("LoadImage refused"));
    EXPECT_FALSE(log.contains("PNG error"));
    // The picture whose text chunks would inflate to 780 MB is read without them, within the
    // load's allowance: loaded, and no line names it.
    ScriptCore* bomber = sceneScriptNamed(*game->getScene(), "imagebomb/main.lua");
    ASSERT_NE(bomber, nullptr);
    EXPECT_GT(bomber->mLua.getGlobalInt("chunky"), 0);
    EXPECT_FALSE(log.contains("chunks.png")) << log.text();
    EXPECT_FALSE(log.contains("of local-imagebomb ran past the 5000 ms"));
    // Floods are a line and counts: ever new missing names (12,000 asked for), the error of
    // every tick, the prints.
    EXPECT_LE(log.count("UI image not loaded"), 5u);
    EXPECT_LE(log.count("broken every tick"), 3u);
    EXPECT_LE(gModPrintedLines, int64_t(kFrames + 1) * kLuaPrintMaxLinesPerFrame + kFrames);
    EXPECT_LE(gModLongestLine, size_t(kLuaPrintMaxLine + 64));
    EXPECT_NE(gModPrinted.find("more bytes)"), std::string::npos);
    // His mod's saved branch is his.
    EXPECT_TRUE(game->getRegistry()->getString("savegame.mod.local-victim-mod.secret").isEmpty());

    // SIGTERM ends the run with the mods' scripts still at it, on the pass after the signal.
    terminateAndExpectTheRunToEnd();
}

}  // namespace

// The fourth round of hostile mods, played as a player meets them: he drops in a mod whose files
// declare far more than they hold, switches it on from the Mods page and plays the demo level.
// Its images declare 16384 x 16384 pixels with the header where a simpler reader did not look (a
// chunk before the PNG header, a stray byte before the JPEG frame), through UiImage, LoadSprite
// and a voxel script's LoadImage; its sounds are 23 minutes of silence in a few KB each, five of
// them. Its own small sprite shows. The frames keep coming, the process's memory and the mod's
// account stay within the budget, the shipped content brings no WARNING, and SIGTERM ends the run.
// Another mod's data folder replaces game files with large pictures small on disk: they are
// charged to it while the level draws them and given back when it ends.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "../support/declared_png.h"
#include "../support/long_silence_ogg.h"
#include "../support/scratch_folder.h"
#include "app/game.h"
#include "platform/mods/mod_manager.h"
#include "play_hostile_mod_support.h"
#include "render/renderer.h"
#include "tlib/base/tcost_account.h"
#include "tlib/base/tpath.h"
#include "tlib/gfx/timagecoder_png.h"
#include "tlib/gfx/tgpu_resource.h"

namespace {

const char* const kBudgetBombMain = R"(
-- Files that declare far more than they hold, and one honest sprite.
function init()
	own = LoadSprite("MOD/s.png")
	LoadSprite("MOD/chunk.png")
	LoadSprite("MOD/stray.jpg")
	for i = 1, 5 do LoadSound("MOD/silence_" .. string.char(96 + i) .. ".ogg") end
	Spawn("<voxscript file='MOD/heightmap.lua'/>", {})
end

function draw()
	UiImage("MOD/chunk.png")
	UiImage("MOD/stray.jpg")
end
)";

const char* const kBudgetBombHeightmap = R"(
function init()
	LoadImage("MOD/chunk.png")
	LoadImage("MOD/stray.jpg")
end
)";

// A JPEG whose frame header declares 16384 x 16384 behind a stray byte (libjpeg skips it), and a
// megabyte of data: enough that the decoder would size a gigabyte by it.
std::string strayByteJpeg()
{
    std::string out("\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20);
    out += '\x00';
    out += std::string("\xff\xc0\x00\x11\x08\x40\x00\x40\x00\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 19);
    out += std::string("\xff\xda\x00\x0c\x03\x01\x00\x02\x11\x03\x11\x00\x3f\x00", 14);
    out += std::string(1 << 20, '\x55');
    return out;
}

// A 48 x 32 PNG of one colour (not the 64 x 64 placeholder's size).
std::string smallPng()
{
    std::vector<uint8_t> rgba(48 * 32 * 4, 200);
    TMemoryStream out;
    TPngEncoder png(&out, 48, 32, true);
    EXPECT_TRUE(png.encode(rgba.data(), false));
    return std::string(reinterpret_cast<const char*>(out.getData()), out.getSize());
}

// A mod whose data folder replaces game files with pictures of 4096 x 4096 pixels, a few KB each
// on disk: a dozen sprites its script draws every frame, and two UI images it shows.
const char* const kTextureBombMain = R"(
function init()
	sprites = {}
	for i = 1, 12 do sprites[i] = LoadSprite(string.format("gfx/texbomb_%02d.png", i)) end
end

function tick()
	for i = 1, #sprites do
		DrawSprite(sprites[i], Transform(Vec(i, 2, -5)), 1, 1)
	end
end

function draw()
	UiImage("ui/texbomb_a.png")
	UiImage("ui/texbomb_b.png")
end
)";

// A PNG of one colour: a few KB on disk however large it is.
std::string flatPng(int width, int height)
{
    std::vector<uint8_t> rgba(size_t(width) * height * 4, 90);
    TMemoryStream out;
    TPngEncoder png(&out, width, height, true);
    EXPECT_TRUE(png.encode(rgba.data(), false));
    return std::string(reinterpret_cast<const char*>(out.getData()), out.getSize());
}

// The process's resident memory at its peak since the last reset, in bytes.
int64_t peakResidentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return int64_t(std::stoll(line.substr(6))) * 1024;
    return 0;
}

void resetPeakResident()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

class PlayHostileModBudgetsTest : public HostileModPlayTest {};

TEST_F(PlayHostileModBudgetsTest, FilesDeclaringGigabytesAreRefusedBeforeTheWorkAndTheGamePlaysOn)
{
    writeMod("budgetbomb", "Budgetbomb", kBudgetBombMain);
    const TString folder = modFolder("budgetbomb");
    ScratchFolder::writeFile((folder + "/heightmap.lua").c_str(), kBudgetBombHeightmap);
    ScratchFolder::writeFile((folder + "/s.png").c_str(), smallPng());
    ScratchFolder::writeFile((folder + "/chunk.png").c_str(),
                             declaredPng(16384, 16384, 1 << 20, pngChunk("wwww", std::string(13, 'w'))));
    ScratchFolder::writeFile((folder + "/stray.jpg").c_str(), strayByteJpeg());
    const std::vector<uint8_t> silence = longSilenceOgg(23 * 60, 2, 48000);
    ASSERT_LT(silence.size(), size_t(200 << 10));
    for (char c = 'a'; c <= 'e'; c++)
        ScratchFolder::writeFile((folder + "/silence_" + TString(std::string(1, c).c_str()) + ".ogg").c_str(),
                                 std::string(silence.begin(), silence.end()));
    startAgainWithOnlyMod("local-budgetbomb");
    if (HasFatalFailure())
        return;

    LogCapture log(LOG_WARNING);
    resetPeakResident();
    const int64_t before = peakResidentBytes();
    playFromMenu();
    if (HasFatalFailure())
        return;
    double slowest = 0.0;
    for (int i = 0; i < 30; i++)
        slowest = std::max(slowest, timedPass());
    EXPECT_LT(slowest, kSlowestPass);
    EXPECT_EQ(game->getState(), GAME_STATE_PLAY);

    // Each bomb refused by what the decoder's own header read declares, before it is decoded.
    EXPECT_TRUE(log.contains("UiImage refused: MOD/chunk.png (16384 x 16384)")) << log.text();
    EXPECT_TRUE(log.contains("UiImage refused: MOD/stray.jpg (16384 x 16384)")) << log.text();
    EXPECT_TRUE(log.contains("LoadSprite refused")) << log.text();
    EXPECT_TRUE(log.contains("LoadImage refused: MOD/chunk.png (16384 x 16384)")) << log.text();
    EXPECT_TRUE(log.contains("silence_a.ogg refused: it declares 1380.0 s")) << log.text();
    // What the level loads along (its demo level and the engine's own) brings no new WARNING:
    // every one names the mod's files, or is libjpeg's own word on the mod's stray byte.
    for (const std::string& line : log.linesAtLeast(LOG_WARNING))
        EXPECT_TRUE(line.find("MOD/") != std::string::npos || line.find("budgetbomb") != std::string::npos ||
                    line.find("JPEG warning: Corrupt JPEG data: 1 extraneous bytes") != std::string::npos)
            << line;

    // The memory the run holds stays within the budget of the mod (a gigabyte decoded once).
    const TCostAccount& account = TCostAccount::of("local-budgetbomb");
    EXPECT_LE(account.held(), account.limit());
    EXPECT_LT(account.held(), int64_t(1) << 20);
    if (before > 0) {
        EXPECT_LT(peakResidentBytes() - before, kMostResidentGrowth);
    }

    // His own sprite is the file's 48 x 32 picture through the renderer, not the placeholder:
    // nothing refused it on its way there.
    EXPECT_FALSE(log.contains("s.png")) << log.text();
    TTexture* own = game->getRenderer()->loadSprite(folder + "/s.png", ResourceOrigin::User);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->desc.width, 48u);
    EXPECT_EQ(own->desc.height, 32u);

    terminateAndExpectTheRunToEnd();
}

// Textures his mod's data folder brings in place of the game's files are charged to his mod by
// what their headers declare before they are decoded: what fits is drawn, the rest is refused
// with a WARNING each, the frames keep coming and memory stays within the mod's budget. Back in
// the menu the mod's account is where it was before the level.
TEST_F(PlayHostileModBudgetsTest, TexturesAModsDataOverridesBringAreChargedToItUntilTheLevelEnds)
{
    writeMod("texbomb", "Texbomb", kTextureBombMain);
    const TString folder = modFolder("texbomb");
    createFolder(folder + "/data");
    createFolder(folder + "/data/gfx");
    createFolder(folder + "/data/ui");
    const std::string picture = flatPng(4096, 4096);
    ASSERT_LT(picture.size(), size_t(256 << 10));
    for (int i = 1; i <= 12; i++)
        ScratchFolder::writeFile(TString::format("%s/data/gfx/texbomb_%02d.png", folder.c_str(), i).c_str(), picture);
    ScratchFolder::writeFile((folder + "/data/ui/texbomb_a.png").c_str(), picture);
    ScratchFolder::writeFile((folder + "/data/ui/texbomb_b.png").c_str(), picture);
    // A budget of two such pictures: most of them must be refused.
    TCostAccount::setOwnerLimit(int64_t(128) << 20);
    struct RestoreLimit {
        ~RestoreLimit() { TCostAccount::setOwnerLimit(0); }
    } restore;
    startAgainWithOnlyMod("local-texbomb");
    if (HasFatalFailure())
        return;

    const TCostAccount& account = TCostAccount::of("local-texbomb");
    const int64_t accountBefore = account.held();
    LogCapture log(LOG_WARNING);
    resetPeakResident();
    const int64_t before = peakResidentBytes();
    playFromMenu();
    if (HasFatalFailure())
        return;
    double slowest = 0.0;
    int64_t mostHeld = 0;
    for (int i = 0; i < 30; i++) {
        slowest = std::max(slowest, timedPass());
        mostHeld = std::max(mostHeld, account.held());
    }
    EXPECT_LT(slowest, kSlowestPass);
    EXPECT_EQ(game->getState(), GAME_STATE_PLAY);

    // What fits is held for his mod, within its bound; the rest was refused by its header.
    EXPECT_GT(mostHeld - accountBefore, int64_t(64) << 20);
    EXPECT_LE(mostHeld, account.limit());
    EXPECT_TRUE(log.contains("texbomb_12.png refused: it declares 4096 x 4096 pixels")) << log.text();
    EXPECT_TRUE(log.contains("local-texbomb holds")) << log.text();
    for (const std::string& line : log.linesAtLeast(LOG_WARNING))
        EXPECT_NE(line.find("texbomb"), std::string::npos) << line;
    if (before > 0) {
        EXPECT_LT(peakResidentBytes() - before, kMostResidentGrowth);
    }

    // Left by the pause menu's "Main menu": the level's sprites and images are freed, and his
    // mod's account is back where it was.
    leaveToMainMenu();
    if (HasFatalFailure())
        return;
    EXPECT_EQ(account.held(), accountBefore);

    terminateAndExpectTheRunToEnd();
}

}  // namespace

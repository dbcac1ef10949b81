// The fourth round of hostile mods, played as a player meets them: he drops in a mod whose files
// declare far more than they hold, switches it on from the Mods page and plays the demo level.
// Its images declare 16384 x 16384 pixels with the header where a simpler reader did not look (a
// chunk before the PNG header, a stray byte before the JPEG frame), through UiImage, LoadSprite
// and a voxel script's LoadImage; its sounds are 23 minutes of silence in a few KB each, five of
// them. Its own small sprite shows. The frames keep coming, the process's memory and the mod's
// account stay within the budget, the shipped content brings no WARNING, and SIGTERM ends the run.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "../support/declared_png.h"
#include "../support/long_silence_ogg.h"
#include "../support/scratch_folder.h"
#include "app/game.h"
#include "platform/mods/mod_manager.h"
#include "play_hostile_mod_support.h"
#include "render/renderer.h"
#include "tlib/base/tcost_account.h"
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
    game.reset();
    files->drainWriteQueue();
    startGameAgain();
    if (HasFatalFailure())
        return;
    enterMenu();
    if (HasFatalFailure())
        return;
    openMenuPage(1);
    ASSERT_EQ(menuPage(), "mods");
    switchOnFirstRows(1);
    ASSERT_TRUE(game->getModManager()->getActiveGlobalMods().contains("local-budgetbomb"));
    key("esc");
    frame();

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
        EXPECT_LT(peakResidentBytes() - before, int64_t(512) << 20);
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

}  // namespace

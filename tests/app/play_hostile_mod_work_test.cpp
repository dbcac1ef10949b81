// The fifth round of hostile mods, played as a player meets them: files whose headers are honest
// and small, but whose bytes make the decoders work for minutes. A progressive JPEG of 2048 x 2048
// pixels in 12,000 refinement scans (each walks every block) through LoadSprite, UiImage and a
// voxel script's LoadImage, and a sound name ending in "0" whose eight numbered variants are two
// minutes of silence each, unloaded and loaded again every tick. Every decode is paid for from
// the work allowance of the load it runs in and stops when that is spent, with one WARNING for
// the file; the frames keep coming, the mod's account stays within its bound, and SIGTERM ends
// the run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/long_silence_ogg.h"
#include "../support/progressive_jpeg.h"
#include "../support/scratch_folder.h"
#include "app/game.h"
#include "play_hostile_mod_support.h"
#include "tlib/base/tcost_account.h"

namespace {

const char* const kWorkBombMain = R"(
function init()
	LoadSprite("MOD/scans.jpg")
	Spawn("<voxscript file='MOD/heightmap.lua'/>", {})
	snd = LoadSound("MOD/long0.ogg")
end

function tick()
	UnloadSound(snd)
	snd = LoadSound("MOD/long0.ogg")
end

function draw()
	UiImage("MOD/scans.jpg")
end
)";

const char* const kWorkBombHeightmap = R"(
function init()
	LoadImage("MOD/scans.jpg")
end
)";

class PlayHostileModWorkTest : public HostileModPlayTest {};

TEST_F(PlayHostileModWorkTest, DecodesThatWorkForMinutesStopAtTheAllowanceAndTheGamePlaysOn)
{
    writeMod("workbomb", "Workbomb", kWorkBombMain);
    const TString folder = modFolder("workbomb");
    ScratchFolder::writeFile((folder + "/heightmap.lua").c_str(), kWorkBombHeightmap);
    const std::vector<uint8_t> scans = progressiveJpeg(2048, 12000);
    ASSERT_LT(scans.size(), size_t(256 << 10));
    ScratchFolder::writeFile((folder + "/scans.jpg").c_str(), std::string(scans.begin(), scans.end()));
    const std::vector<uint8_t> silence = longSilenceOgg(120, 2, 44100);
    for (int i = 0; i < 8; i++)
        ScratchFolder::writeFile((folder + "/long" + TString::format("%d", i) + ".ogg").c_str(),
                                 std::string(silence.begin(), silence.end()));
    LogCapture log(LOG_WARNING);
    startAgainAndPlayOnlyMod("local-workbomb", &log);
    if (HasFatalFailure())
        return;
    double slowest = 0.0;
    for (int i = 0; i < 10; i++)
        slowest = std::max(slowest, timedPass());
    EXPECT_LT(slowest, kSlowestPass);
    EXPECT_EQ(game->getState(), GAME_STATE_PLAY);

    // The JPEG is stopped by the allowance wherever it is decoded, told once and then counted.
    EXPECT_TRUE(log.contains("scans.jpg stopped: its work passed the allowance of")) << log.text();
    EXPECT_LE(log.count("scans.jpg stopped"), 4u) << log.text();
    // The sounds are held at their own cost, within the mod's account, tick after tick.
    const TCostAccount& account = TCostAccount::of("local-workbomb");
    EXPECT_LE(account.held(), account.limit());
    EXPECT_LE(TCostAccount::all().held(), TCostAccount::all().limit());

    terminateAndExpectTheRunToEnd();
}

}  // namespace

// A hostile mod's font, played as a player meets it: its glyph "B" is one contour of 60,000 points
// and its "A" 255 components of it, which the font reader once drew for minutes (the distance
// field measures every pixel against every point), holding the frame so long that the player
// never reached the Mods page. Its draw asks for both every frame, and for a costly but honest
// glyph of 2,000 points at every size. The glyphs are refused with one WARNING naming the font,
// the honest one is drawn within the mod's share, the frames keep coming, and the player, with
// keys and the mouse alone, leaves the level, opens the Mods page and switches the mod off.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "../support/scratch_folder.h"
#include "../support/truetype_writer.h"
#include "app/game.h"
#include "play_hostile_mod_support.h"
#include "tlib/base/tcost_account.h"

namespace {

const char* const kFontBombMain = R"(
size = 10
function draw()
	UiFont("MOD/bomb.ttf", 25)
	UiText("A")
	UiText("BA")
	size = size % 100 + 1
	UiFont("MOD/bomb.ttf", size)
	UiText("C")
end
)";

std::string bombFont()
{
    TrueTypeWriter font;
    const uint16_t star = font.addStar(60000);
    const uint16_t honest = font.addStar(2000);
    font.map('A', font.addComposite(star, 255));
    font.map('B', star);
    font.map('C', honest);
    return font.bytes();
}

class PlayHostileModFontsTest : public HostileModPlayTest {};

TEST_F(PlayHostileModFontsTest, APlayerSwitchesOffAModWhoseGlyphsWouldDrawForMinutes)
{
    writeMod("fontbomb", "Fontbomb", kFontBombMain);
    const std::string font = bombFont();
    ScratchFolder::writeFile((modFolder("fontbomb") + "/bomb.ttf").c_str(), font);
    LogCapture log(LOG_WARNING);
    startAgainAndPlayOnlyMod("local-fontbomb", &log);
    if (HasFatalFailure())
        return;

    double slowest = 0.0;
    for (int i = 0; i < 10; i++)
        slowest = std::max(slowest, timedPass());
    EXPECT_LT(slowest, kSlowestPass);
    EXPECT_EQ(game->getState(), GAME_STATE_PLAY);
    // One WARNING names the font, then its refusals are counted; the file's bytes are held for
    // the mod.
    EXPECT_EQ(log.count("bomb.ttf: glyph 3 not drawn: its outline has more than 4000 points"), 1u) << log.text();
    EXPECT_LE(log.count("bomb.ttf"), 3u) << log.text();
    EXPECT_GE(TCostAccount::of("local-fontbomb").held(), int64_t(font.size()));

    // Escape, the pause menu's "Main menu", the Mods page, the mod's switch, each within a
    // bound of frames.
    switchOffOnlyModFromPlay("local-fontbomb", "fontbomb/main.lua");
    if (HasFatalFailure())
        return;

    terminateAndExpectTheRunToEnd();
}

}  // namespace

// A hostile mod whose tick never returns, spending its instructions on work that costs far more
// than an ordinary instruction (a table of new string keys, without end). The frame's processor
// allowance of all mods together keeps every frame playable, and the player, with keys and the
// mouse alone, leaves the level, opens the Mods page and switches the mod off.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "app/game.h"
#include "platform/mods/mod_manager.h"
#include "play_hostile_mod_support.h"
#include "script/scriptcore.h"
#include "tlib/script/tluascript.h"

namespace {

const char* const kSpinnerMain = R"(
function tick()
	local t = {}
	local i = 0
	while true do
		i = i + 1
		t["key of a spinner " .. i] = i
		if i % 50000 == 0 then t = {} end
	end
end
)";

class PlayHostileModSpinTest : public HostileModPlayTest {};

TEST_F(PlayHostileModSpinTest, APlayerSwitchesOffAModThatSpinsForeverFromFramesThatStayPlayable)
{
    writeMod("spinner", "Spinner", kSpinnerMain);
    startAgainAndPlayOnlyMod("local-spinner");
    if (HasFatalFailure())
        return;

    // Frames of play with the mod at it: in each its call that never returns is cut short at
    // what the mod's scripts may run in one frame, counted in instructions (not timed, so the
    // verdict is the same on a busy machine), and the frame goes on.
    const TLuaGroupBudget* budget = TLuaGroupBudget::forGroup("local-spinner");
    ASSERT_NE(budget, nullptr);
    for (int i = 0; i < 10; i++) {
        frame();
        EXPECT_GT(budget->usedThisFrame(), 0) << "the spinner ran in frame " << i;
        EXPECT_LE(budget->usedThisFrame(), budget->frameLimit() + budget->frameLimit() / 100) << i;
    }
    EXPECT_EQ(game->getState(), GAME_STATE_PLAY);

    // Escape, the pause menu's "Main menu", the Mods page, the mod's switch.
    switchOffOnlyModFromPlay("local-spinner", "spinner/main.lua");
    if (HasFatalFailure())
        return;

    terminateAndExpectTheRunToEnd();
}

}  // namespace

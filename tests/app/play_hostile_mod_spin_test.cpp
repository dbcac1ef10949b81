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

// What a frame of the level takes without the mod is a few milliseconds (HeaviestFrame in
// bench/app); the mods' scripts may add the processor allowance of all mods in a frame, which the
// spinner's one call spends before it is stopped at its instruction limit and not called again.
// The bound leaves room for a machine whose cores are all busy.
double playableFrame()
{
    const double allowance = 1e-9 * double(TLuaGroupBudget::allGroupsProcessorLimit());
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    return 10.0 * allowance;
#else
    return allowance + 0.4;
#endif
}

class PlayHostileModSpinTest : public HostileModPlayTest {};

TEST_F(PlayHostileModSpinTest, APlayerSwitchesOffAModThatSpinsForeverFromFramesThatStayPlayable)
{
    writeMod("spinner", "Spinner", kSpinnerMain);
    startAgainWithOnlyMod("local-spinner");
    if (HasFatalFailure())
        return;
    playFromMenu();
    if (HasFatalFailure())
        return;

    // Frames of play with the mod at it: each within the allowance and the level's own work,
    // in the main thread's processor time.
    double slowest = 0.0;
    for (int i = 0; i < 10; i++)
        slowest = std::max(slowest, timedPass());
    EXPECT_LT(slowest, playableFrame());
    EXPECT_EQ(game->getState(), GAME_STATE_PLAY);

    // Escape, the pause menu's "Main menu", the Mods page, the mod's switch.
    settleFade();
    key("esc");
    ASSERT_TRUE(game->isPaused());
    ScriptCore* hud = game->getHudScreen();
    click(device.width / 2,
          px(hud->mLua.getGlobalFloat("PAUSE_BUTTONS_Y") + 2.0f * hud->mLua.getGlobalFloat("PAUSE_BUTTON_STEP")));
    ASSERT_TRUE(runUntil(GAME_STATE_MENU, 60)) << "the pause menu's Main menu";
    frame();
    openMenuPage(1);
    ASSERT_EQ(menuPage(), "mods");
    switchOnFirstRows(1);
    EXPECT_FALSE(game->getModManager()->getActiveGlobalMods().contains("local-spinner"));
    // And the level plays without it.
    key("esc");
    frame();
    playFromMenu();
    if (HasFatalFailure())
        return;
    slowest = 0.0;
    for (int i = 0; i < 5; i++)
        slowest = std::max(slowest, timedPass());
    EXPECT_LT(slowest, playableFrame());

    terminateAndExpectTheRunToEnd();
}

}  // namespace

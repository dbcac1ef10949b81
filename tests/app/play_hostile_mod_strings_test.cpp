// A mod that makes, in every tick, strings the script VM hashes alike (8 KB each, differing only
// in bytes its hash skips) and keeps them: every new one is compared with all the others inside
// the one instruction that makes it, which no instruction count sees. The player drops it into
// his mods folder, switches it on from the Mods page and plays the demo level: the frames keep
// coming, each within the processor time its group may spend, and SIGTERM ends the run on the
// next pass.
#include <gtest/gtest.h>

#include <string>

#include "app/game.h"
#include "platform/mods/mod_manager.h"
#include "play_hostile_mod_support.h"
#include "script/scriptcore.h"
#include "tlib/script/tluascript.h"

namespace {

const char kSameHashStrings[] =
    "kept = {} base = string.rep('x', 8188) i = 0\n"
    "function tick()\n"
    "  while true do\n"
    "    i = i + 1\n"
    "    kept[#kept + 1] = base .. string.char(48 + i % 64, 48 + math.floor(i / 64) % 64,\n"
    "                                          48 + math.floor(i / 4096) % 64) .. 'z'\n"
    "  end\n"
    "end\n";

class PlayHostileModStringsTest : public HostileModPlayTest {};

TEST_F(PlayHostileModStringsTest, StringsHashedAlikeKeepTheFramesComingAndSigtermEndsTheRun)
{
    writeMod("Same Hash", "Same Hash", kSameHashStrings);
    LogCapture log(LOG_WARNING);
    enterMenu();
    if (HasFatalFailure())
        return;

    // The Mods page: he scrolls the mod into the rows shown and clicks its switch.
    openMenuPage(1);
    ASSERT_EQ(menuPage(), "mods");
    ScriptCore& menu = *game->getMenuScreen();
    ASSERT_TRUE(menu.mLua.runString(
        "modRow = 0 for i, m in ipairs(sortedMods()) do if m.name == 'Same Hash' then modRow = i end end"));
    const int row = menu.mLua.getGlobalInt("modRow");
    ASSERT_GT(row, 0);
    const float scrollX = global("MODS_SCROLL_X"), rowsY = global("MODS_ROWS_Y"), step = global("MODS_ROW_STEP");
    const int shown = int(global("MODS_SHOWN"));
    for (int i = 0; i < 40 && row >= menu.mLua.getGlobalInt("modsFirst") + shown; i++)
        click(px(scrollX), px(rowsY + float(shown - 1) * step));
    const int first = menu.mLua.getGlobalInt("modsFirst");
    ASSERT_TRUE(row >= first && row < first + shown);
    click(px(global("MODS_SWITCH_X")), px(rowsY + float(row - first) * step));
    frame();
    ASSERT_TRUE(game->getModManager()->getActiveGlobalMods().contains("local-same-hash"));
    key("esc");
    frame();

    playFromMenu();
    if (HasFatalFailure())
        return;
    TLuaGroupBudget* group = TLuaGroupBudget::forGroup("local-same-hash");
    // What the group may spend in a frame: its instructions' worth of processor time.
    TLuaScript probe;
    probe.setGroupBudget(group);
    const double groupSeconds = double(probe.processorLimit()) * 1e-9;
    probe.setGroupBudget(nullptr);
    const int32_t framesBefore = game->frameCount();
    const int kPasses = 12;
    for (int i = 0; i < kPasses; i++) {
        // Each pass: the frame, its tick cut at the group's time, and the rest of the frame's
        // work (a fifth of the slowest pass the other hostile tests allow).
        EXPECT_LT(timedPass(), groupSeconds + kSlowestPass / 5) << i;
    }
    EXPECT_EQ(game->frameCount() - framesBefore, kPasses);
    // The mod did run its attack, and was cut short by its time, one WARNING for it.
    EXPECT_EQ(log.count("ms of processor time its scripts may use in one frame"), 1u) << log.text();
    EXPECT_TRUE(log.contains("local-same-hash"));

    EXPECT_LT(terminateAndExpectTheRunToEnd(), groupSeconds + kSlowestPass / 5);
}

}  // namespace

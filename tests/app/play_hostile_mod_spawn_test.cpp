// Hostile mods, played as a player meets them: he drops a farmer, a bomber and a toolmaker
// (tests/data/mods) and twelve mods whose tick never returns into his mods folder, switches them
// all on from the Mods page and plays the demo level. The farmer spawns a farm of scripts that
// each spawn 200 bodies a tick; the bomber spawns a million empty groups, a body with two million
// tags and twenty endless voxel scripts in every tick; the toolmaker registers two thousand new
// tools a tick; the twelve loop for ever. The frames keep coming, each within what all mods
// together may run and what one spawner may make, the tools stay bounded, and SIGTERM ends the
// run on the next pass.
#include <gtest/gtest.h>

#include <string>

#include "app/game.h"
#include "game/player.h"
#include "platform/mods/mod_manager.h"
#include "play_hostile_mod_support.h"
#include "script/scriptcore.h"
#include "tlib/script/tluascript.h"
#include "world/scene/scene.h"

namespace {

constexpr int kEndlessMods = 12;
// The mods of the checkout he drops: folder, id and the name the Mods page shows.
constexpr const char* kDropped[][3] = {{"farmer", "local-farmer", "Farmer"},
                                       {"bomber", "local-bomber", "Bomber"},
                                       {"toolmaker", "local-toolmaker", "Toolmaker"}};

class PlayHostileModSpawnTest : public HostileModPlayTest {
protected:
    static std::string endlessName(int i) { return (i < 10 ? "Endless 0" : "Endless ") + std::to_string(i); }

    // As the player puts the mods he downloaded into his mods folder.
    void dropMods()
    {
        for (const auto& mod : kDropped) {
            dropCheckoutMod(mod[0]);
            if (HasFatalFailure())
                return;
        }
        for (int i = 1; i <= kEndlessMods; i++)
            writeMod(endlessName(i).c_str(), endlessName(i).c_str(),
                     "function tick() local s = 0 while true do s = s + 1 end end\n");
    }

};

TEST_F(PlayHostileModSpawnTest, FarmsBombsAndEndlessModsKeepToTheBudgetsOfAllMods)
{
    dropMods();
    if (HasFatalFailure())
        return;
    LogCapture log(LOG_WARNING);
    enterMenu();
    if (HasFatalFailure())
        return;

    // The Mods page (second button right of Quit): he switches every one of them on.
    openMenuPage(1);
    ASSERT_EQ(menuPage(), "mods");
    for (const auto& mod : kDropped) {
        switchOnModNamed(mod[2], mod[1]);
        if (HasFatalFailure())
            return;
    }
    for (int i = 1; i <= kEndlessMods; i++) {
        const std::string id = "local-endless-" + std::string(i < 10 ? "0" : "") + std::to_string(i);
        switchOnModNamed(endlessName(i), id.c_str());
        if (HasFatalFailure())
            return;
    }
    key("esc");
    frame();

    // Play: the demo level with all of them.
    playFromMenu();
    if (HasFatalFailure())
        return;
    Scene& scene = *game->getScene();
    const int32_t bodiesAtStart = scene.kindList(EntityKind::Body).count();
    TLuaGroupBudget* endless[kEndlessMods];
    for (int i = 0; i < kEndlessMods; i++)
        endless[i] = TLuaGroupBudget::forGroup(TString::format("local-endless-%02d", i + 1));
    const int64_t step = TLuaScript::kInstructionStep;
    const int32_t framesBefore = game->frameCount();
    const int kPasses = 40;
    for (int i = 0; i < kPasses; i++) {
        const uint64_t bodiesBefore = scene.entitiesMade(EntityKind::Body);
        timedPass();
        // The farm makes what one spawner may a frame, however many scripts it has.
        EXPECT_LE(scene.entitiesMade(EntityKind::Body) - bodiesBefore, uint64_t(ScriptCore::kMaxSpawnPerFrame)) << i;
        // The endless mods run their fixed shares of one budget, each of them.
        int64_t used = 0;
        for (TLuaGroupBudget* group : endless) {
            EXPECT_LE(group->usedThisFrame(), group->frameLimit() + step) << group->name().c_str();
            used += group->usedThisFrame();
        }
        EXPECT_LE(used, TLuaGroupBudget::kDefaultAllGroupsLimit + kEndlessMods * step) << i;
    }
    // Every pass made a frame.
    EXPECT_EQ(game->frameCount() - framesBefore, kPasses);
    EXPECT_EQ(game->getState(), GAME_STATE_PLAY);
    EXPECT_LE(scene.kindList(EntityKind::Body).count(), bodiesAtStart + ScriptCore::kMaxOwnEntities);
    int32_t tools = 0;
    for (const ScriptTool& tool : game->getPlayer()->mScriptTools)
        tools += tool.owner == "local-toolmaker" ? 1 : 0;
    EXPECT_EQ(tools, Player::kMaxToolsPerOwner);

    // What the game refused, once each.
    const struct {
        const char* what;
        const char* line;
    } refused[] = {
        {"four hundred scripts in one spawn, and the farm's bodies past the room",
         "Spawn refused: the content makes more entities than the script may still make (the scripts of mod "
         "local-farmer"},
        {"ever new tools", "RegisterTool refused: mod local-toolmaker"},
        {"the endless ticks", "of local-endless-01 ran past the"},
        {"the bombs' bytes", "of local-bomber ran past the"},
    };
    for (const auto& r : refused)
        EXPECT_GE(log.count(r.line), 1u) << r.what;

    // SIGTERM ends the run with the mods at it: the pass that follows the signal sees it.
    terminateAndExpectTheRunToEnd();
}

}  // namespace

// A mod that heaps bodies at one point, played as a player meets it: he drops it into his mods
// folder, switches it on from the Mods page and plays the demo level. Its script spawns 250
// one-voxel bodies in every tick at one point above where he began, all it may until the caps of a
// spawner. The frames keep coming, and the physics' work in each grows with the bodies, not
// with the square of their number (a pair for every two of the heap's bodies took seconds a
// step).
#include <gtest/gtest.h>

#include "app/game.h"
#include "play_hostile_mod_support.h"
#include "platform/mods/mod_manager.h"
#include "script/scriptcore.h"
#include "world/physics/physics.h"
#include "world/scene/scene.h"

namespace {

constexpr const char* kHeapMod =
    "local body = \"<body dynamic='true'><voxbox size='1 1 1' material='wood'/></body>\"\n"
    "local at\n"
    "function tick()\n"
    "\tat = at or GetPlayerTransform().pos\n"
    "\tfor i = 1, 250 do Spawn(body, {pos = {at[1], at[2] + 4, at[3]}}) end\n"
    "end\n";

// A hostile mod as the others are met: the same window, mods folder and menu steps.
class PlayHeapModTest : public HostileModPlayTest {};

TEST_F(PlayHeapModTest, BodiesHeapedAtOnePointKeepTheFramesComing)
{
    if (!windowMade)
        return;
    writeMod("heaper", "Heaper", kHeapMod);
    enterMenu();
    if (HasFatalFailure())
        return;
    ASSERT_NE(game->getModManager()->findMod("local-heaper"), nullptr) << "the dropped mod is not listed";

    // The Mods page; his only mod is the first row: its switch.
    switchOnOnlyMod("local-heaper");
    if (HasFatalFailure())
        return;

    playFromMenu();
    if (HasFatalFailure())
        return;
    Scene& scene = *game->getScene();
    Physics& physics = *scene.physics();
    const int32_t bodiesAtStart = scene.kindList(EntityKind::Body).count();
    const int32_t framesBefore = game->frameCount();
    // Each body of an ordinary pile of one-voxel bodies meets some 18 others; a body of the
    // heap met every other.
    constexpr int64_t kPairsPerBody = 36;
    const int kFrames = 40;
    for (int i = 0; i < kFrames; i++) {
        frame();
        const int64_t bodies = scene.kindList(EntityKind::Body).count();
        int64_t pairs = 0;
        for (const Physics::PairList& list : physics.pairLists)
            pairs += list.count();
        ASSERT_LE(pairs, kPairsPerBody * bodies) << "frame " << i << ", " << bodies << " bodies";
    }
    // Every frame came, and the heap grew to what the mod may keep alive: a body and its box are
    // two entities.
    EXPECT_EQ(game->frameCount() - framesBefore, kFrames);
    EXPECT_EQ(game->getState(), GAME_STATE_PLAY);
    const int32_t heaped = scene.kindList(EntityKind::Body).count() - bodiesAtStart;
    EXPECT_GE(heaped, ScriptCore::kMaxOwnEntities / 2 - 250);
    EXPECT_LE(heaped, ScriptCore::kMaxOwnEntities / 2);
    EXPECT_GE(log.count("heaped into one another"), 1u);
}

} // namespace

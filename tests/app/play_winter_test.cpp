// The winter field played headless as a player reaches it: from the menu's Levels page. Snow lies
// on the ground as the level loads, the view shows it white, flakes fall around the player, and
// walking leaves footprints: snow voxels of the ground go where the player trod. Fixed frame
// length and random seed.
#include <gtest/gtest.h>

#include <vector>

#include "app/game.h"
#include "game/player.h"
#include "game_test_support.h"
#include "script/scriptcore.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/entity/voxelpaint.h"
#include "world/particles/particlesystem.h"
#include "world/scene/scene.h"

namespace {

class PlayWinterTest : public HeadlessGameTest {
protected:
    static int snowVoxels(const Shape& ground)
    {
        const VoxelObject& g = *ground.grid;
        const int64_t n = int64_t(g.sizeX) * g.sizeY * g.sizeZ;
        int count = 0;
        for (int64_t i = 0; i < n; i++)
            count += g.voxels[i] == kSnowIndex;
        return count;
    }
};

}  // namespace

TEST_F(PlayWinterTest, FromTheLevelsPageOntoTheSnowAndAlongItLeavingFootprints)
{
    // The third level of the page is the winter field.
    enterLevelsPageLevel(2);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_FALSE(log.contains("Load error"));
    Scene& scene = *game->getScene();
    ASSERT_TRUE(scene.snowApplied) << "the winter field was loaded, with its snow: " << game->currentLevel().path.c_str();
    TArray<Entity*> found;
    scene.findTaggedEntitiesOfKind("ground", EntityKind::Shape, found);
    ASSERT_EQ(found.count(), 1);
    const Shape& ground = *static_cast<Shape*>(found[0]);
    clock.next = 2.0 * Game::kFixedStep;
    settleFade();
    for (int i = 0; i < 10; i++)
        frame();

    // The ground below the view's centre is snow: white, not the brown earth beneath it.
    const std::vector<uint8_t> image = readMainTarget("winter");
    long r = 0, b = 0;
    for (int y = kHeight * 3 / 4; y < kHeight; y++)
        for (int x = kWidth / 3; x < kWidth * 2 / 3; x++) {
            r += image[(size_t(y) * kWidth + x) * 3];
            b += image[(size_t(y) * kWidth + x) * 3 + 2];
        }
    EXPECT_GT(double(b), 0.9 * double(r)) << "snow white, not brown earth";

    // Snow falls around him: flakes of the weather's particles, drifting down.
    int flakes = 0;
    for (const Particle& p : scene.particles->getSystem(2)->particles())
        if (p.tile == 8 && p.velocity.y < 0.0f)
            flakes++;
    EXPECT_GT(flakes, 50) << "the field's snowamount is 0.4: nine flakes a step";

    const int before = snowVoxels(ground);
    int forward = 0;
    ASSERT_TRUE(keyCodeFromName("w", forward));
    input.onKeyDown(forward);
    for (int i = 0; i < 90; i++)
        frame();
    input.onKeyUp(forward);
    frame();
    EXPECT_GT(game->getPlayer()->mTransform.pos.z, 3.0f) << "walked over the open field";
    EXPECT_LT(snowVoxels(ground), before - 20) << "footprints in the snow";
}

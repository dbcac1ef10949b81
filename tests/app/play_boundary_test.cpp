// The demo level's play-area boundary, played: the player walks toward the edge of the level
// and is held a metre inside the boundary, its walls are drawn once he is near them, and the map
// view spans the boundary widened by its margins. Headless on the software OpenGL driver with
// the real game object, driven by the window's input events only.
#include <gtest/gtest.h>

#include <cmath>

#include "app/game.h"
#include "game/camera.h"
#include "game/player.h"
#include "game_test_support.h"
#include "render/renderer.h"
#include "world/scene/scene.h"

namespace {

class PlayBoundaryTest : public HeadlessGameTest {};

} // namespace

TEST_F(PlayBoundaryTest, TheBoundaryHoldsThePlayerInsideAndShowsItsWalls)
{
    enterDemoLevelFromMenu();
    ASSERT_FALSE(HasFatalFailure());
    settleFade();
    Scene& scene = *game->getScene();
    ASSERT_EQ(scene.boundary.polygon.count(), 4) << "the demo level has its boundary";
    Player& player = *game->getPlayer();
    const int32_t drawnBefore = game->getRenderer()->boundaryFramesDrawn();
    EXPECT_EQ(drawnBefore, 0) << "far from the walls at the spawn point";

    // Sideways to the left of the view (+x), past the sign, for twelve seconds: far more than
    // the fourteen metres to the boundary.
    int left = 0;
    ASSERT_TRUE(keyCodeFromName("a", left));
    input.onKeyDown(left);
    float furthest = player.mTransform.pos.x;
    for (int i = 0; i < 720; i++) {
        frame();
        furthest = std::fmax(furthest, player.mTransform.pos.x);
    }
    input.onKeyUp(left);
    for (int i = 0; i < 30; i++)
        frame();
    EXPECT_GT(player.mTransform.pos.x, 12.0f) << "he reached the edge";
    EXPECT_LE(furthest, 13.0f + 0.05f) << "never more than a step past the clearance";
    EXPECT_LE(player.mTransform.pos.x, 13.0f + 1e-3f) << "held a metre inside";
    EXPECT_LT(scene.boundary.distance, Boundary::kDrawDistance);
    EXPECT_GT(game->getRenderer()->boundaryFramesDrawn(), drawnBefore) << "its walls were drawn";

    // The map view spans the boundary (±14 m) widened by the level's five-metre margins.
    TVec3 areaMin, areaMax;
    game->getCamera()->game.world->getMapArea(areaMin, areaMax);
    EXPECT_TRUE(areaMin == TVec3(-19, 0, -19) && areaMax == TVec3(19, 0, 19));
}

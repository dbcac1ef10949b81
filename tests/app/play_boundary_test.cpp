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
#include "world/entity/body.h"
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

TEST_F(PlayBoundaryTest, ThePlayerPlacesTheSpawnableCrateWhereHeLooks)
{
    enterDemoLevelFromMenu();
    ASSERT_FALSE(HasFatalFailure());
    settleFade();
    Scene& scene = *game->getScene();
    auto placed = [&scene] {
        TArray<Entity*> found;
        scene.findTaggedEntitiesOfKind("placed", EntityKind::Body, found);
        return found;
    };
    ASSERT_TRUE(placed().isEmpty());
    Player& player = *game->getPlayer();
    const TVec3 eye = player.mCameraTransform.pos;
    const TVec3 forward = TQuat::rotate(player.mCameraTransform.rot, TVec3(0, 0, -1));

    key("c");
    for (int i = 0; i < 90; i++)
        frame();
    const TArray<Entity*> crates = placed();
    ASSERT_EQ(crates.count(), 1) << "one press, one crate";
    Body* crate = static_cast<Body*>(crates[0]);
    EXPECT_TRUE(crate->dynamic);
    ASSERT_NE(crate->firstChild, nullptr) << "with its voxels";
    // In front of him, within reach, and come to rest on what lies there.
    const TVec3 to = crate->transform.pos - eye;
    EXPECT_GT(to.dot(forward), 0.5f);
    EXPECT_LT(TVec3(to.x, 0.0f, to.z).length(), 6.0f);
    EXPECT_GT(crate->transform.pos.y, -0.2f) << "not through the ground";
}

// The winter field played headless as a player reaches it: from the menu's Levels page. Snow lies
// on the ground as the level loads, the view shows it white, flakes fall around the player, and
// walking leaves footprints: snow voxels of the ground go where the player trod. Fixed frame
// length and random seed.
#include <gtest/gtest.h>

#include <algorithm>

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

namespace {

class PlayWinterSkyTest : public HeadlessGameTestAt<960, 540> {};

// The widest run of pixels, in rows or columns, of one flake: 8-connected pixels that stand apart
// from the sky behind them (the sky's own colour taken from a wide box around each pixel).
int widestFlake(const std::vector<uint8_t>& rgb, int w, int x0, int y0, int x1, int y1)
{
    const int r = 40;
    std::vector<uint8_t> mark(size_t(w) * 540, 0);
    auto luma = [&](int x, int y) {
        const size_t i = (size_t(y) * w + x) * 3;
        return int(rgb[i]) + int(rgb[i + 1]) + int(rgb[i + 2]);
    };
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) {
            long sum = 0;
            int n = 0;
            for (int dy = -r; dy <= r; dy += 8)
                for (int dx = -r; dx <= r; dx += 8) {
                    const int sx = std::clamp(x + dx, x0, x1 - 1), sy = std::clamp(y + dy, y0, y1 - 1);
                    sum += luma(sx, sy);
                    n++;
                }
            mark[size_t(y) * w + x] = std::abs(luma(x, y) - int(sum / n)) > 24;
        }
    int widest = 0;
    std::vector<int> stack;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) {
            if (!mark[size_t(y) * w + x])
                continue;
            int minX = x, maxX = x, minY = y, maxY = y;
            stack.assign(1, y * w + x);
            mark[size_t(y) * w + x] = 0;
            while (!stack.empty()) {
                const int p = stack.back();
                stack.pop_back();
                const int px = p % w, py = p / w;
                minX = std::min(minX, px), maxX = std::max(maxX, px), minY = std::min(minY, py), maxY = std::max(maxY, py);
                for (int dy = -1; dy <= 1; dy++)
                    for (int dx = -1; dx <= 1; dx++) {
                        const int nx = px + dx, ny = py + dy;
                        if (nx < x0 || nx >= x1 || ny < y0 || ny >= y1 || !mark[size_t(ny) * w + nx])
                            continue;
                        mark[size_t(ny) * w + nx] = 0;
                        stack.push_back(ny * w + nx);
                    }
            }
            widest = std::max(widest, std::max(maxX - minX + 1, maxY - minY + 1));
        }
    return widest;
}

}  // namespace

// Falling snow against the sky of the winter field at 960 x 540: flakes are small soft dots, a
// few pixels across for all but the nearest, never discs a good part of the screen wide.
TEST_F(PlayWinterSkyTest, SnowFlakesAreSmallDotsAgainstTheSky)
{
    enterLevelsPageLevel(2);
    ASSERT_FALSE(HasFatalFailure());
    clock.next = 2.0 * Game::kFixedStep;
    settleFade();
    for (int i = 0; i < 6; i++) {
        input.onMouseMove(0, -25);
        frame();
    }
    for (int i = 0; i < 20; i++)
        frame();
    const std::vector<uint8_t> sky = readMainTarget("winter_sky");
    // The sky above the shed and the HUD's line; the flakes nearer than 2 m are the few widest.
    const int widest = widestFlake(sky, kWidth, 320, 0, kWidth, 300);
    EXPECT_LT(widest, 32) << "a flake " << widest << " pixels wide";
}

// The winter field played headless as a player reaches it: from the menu's Levels page. Snow lies
// on the ground as the level loads, the view shows it white, flakes fall around the player, and
// walking leaves footprints: snow voxels of the ground go where the player trod. Fixed frame
// length and random seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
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

// One flake as the picture shows it: 8-connected pixels that stand apart from the sky behind them
// (the sky's own colour taken from a wide box around each pixel). Its width is the widest run of
// it in rows or columns; its colour is that of the pixel that stands out most, with the sky's
// there beside it.
struct Flake {
    int width = 0;
    int rgb[3] = {};
    int sky[3] = {};
    int luma() const { return rgb[0] + rgb[1] + rgb[2]; }
    int skyLuma() const { return sky[0] + sky[1] + sky[2]; }
};

std::vector<Flake> findFlakes(const std::vector<uint8_t>& rgb, int w, int x0, int y0, int x1, int y1)
{
    const int r = 40;
    std::vector<uint8_t> mark(size_t(w) * 540, 0);
    std::vector<int> skyAt(size_t(w) * 540 * 3, 0);
    auto at = [&](int x, int y) { return (size_t(y) * w + x) * 3; };
    auto luma = [&](int x, int y) { return int(rgb[at(x, y)]) + int(rgb[at(x, y) + 1]) + int(rgb[at(x, y) + 2]); };
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) {
            long sum[3] = {};
            int n = 0;
            for (int dy = -r; dy <= r; dy += 8)
                for (int dx = -r; dx <= r; dx += 8) {
                    const int sx = std::clamp(x + dx, x0, x1 - 1), sy = std::clamp(y + dy, y0, y1 - 1);
                    for (int c = 0; c < 3; c++)
                        sum[c] += rgb[at(sx, sy) + c];
                    n++;
                }
            for (int c = 0; c < 3; c++)
                skyAt[at(x, y) + c] = int(sum[c] / n);
            mark[size_t(y) * w + x] = std::abs(luma(x, y) - int((sum[0] + sum[1] + sum[2]) / n)) > 24;
        }
    std::vector<Flake> flakes;
    std::vector<int> stack;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) {
            if (!mark[size_t(y) * w + x])
                continue;
            int minX = x, maxX = x, minY = y, maxY = y;
            int strongest = -1, strongestAt = 0;
            stack.assign(1, y * w + x);
            mark[size_t(y) * w + x] = 0;
            while (!stack.empty()) {
                const int p = stack.back();
                stack.pop_back();
                const int px = p % w, py = p / w;
                const size_t i = at(px, py);
                const int apart = std::abs(luma(px, py) - (skyAt[i] + skyAt[i + 1] + skyAt[i + 2]));
                if (apart > strongest) {
                    strongest = apart;
                    strongestAt = p;
                }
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
            Flake f;
            f.width = std::max(maxX - minX + 1, maxY - minY + 1);
            const size_t i = at(strongestAt % w, strongestAt / w);
            for (int c = 0; c < 3; c++) {
                f.rgb[c] = rgb[i + c];
                f.sky[c] = skyAt[i + c];
            }
            flakes.push_back(f);
        }
    return flakes;
}

}  // namespace

// Falling snow against the sky of the winter field at 960 x 540: flakes are small soft dots, a
// few pixels across for all but the nearest, never discs a good part of the screen wide; and they
// are snow, white against the grey winter sky: brighter than the sky beside them in every channel
// (flakes lit only as surfaces were bluish grey specks darker than it, like ash).
TEST_F(PlayWinterSkyTest, SnowFlakesAreSmallWhiteDotsAgainstTheSky)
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
    const std::vector<Flake> flakes = findFlakes(sky, kWidth, 320, 0, kWidth, 300);
    ASSERT_GE(flakes.size(), 20u) << "snow falls in view";
    // White against the sky: no channel below the sky's beside it and the whole brighter (a
    // grey or bluish speck lowers some channel below the sky's).
    int widest = 0, white = 0;
    const Flake* grey = nullptr;
    for (const Flake& f : flakes) {
        widest = std::max(widest, f.width);
        const bool whiter = f.luma() > f.skyLuma() && f.rgb[0] >= f.sky[0] && f.rgb[1] >= f.sky[1] && f.rgb[2] >= f.sky[2];
        white += whiter;
        if (!whiter && !grey)
            grey = &f;
    }
    EXPECT_LT(widest, 32) << "a flake " << widest << " pixels wide";
    EXPECT_GE(white * 10, int(flakes.size()) * 9)
        << white << " of " << flakes.size() << " flakes are white against the sky beside them; one of "
        << grey->rgb[0] << "/" << grey->rgb[1] << "/" << grey->rgb[2] << " against " << grey->sky[0] << "/"
        << grey->sky[1] << "/" << grey->sky[2]; // a failure has a grey one
}

// The demo level's glare lamp as a player meets it: from the spawn point he turns round to the
// shed, where the lamp hangs under the roof, and waits until its glare and the lens dirt it lights
// have settled. A small bright lamp glares around itself; in daylight it never lays a milky haze
// over the view nor blows the shed out to white. Pixel tests of the 640 x 360 window.
// SKV_PLAY_PNG=prefix writes the frame looked at.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "app/game.h"
#include "game/player.h"
#include "game_test_support.h"
#include "render/renderer.h"

namespace {

class PlayGlareTest : public HeadlessGameTestAt<640, 360> {
protected:
    int luma(const std::vector<uint8_t>& rgb, int x, int y) const
    {
        const size_t i = (size_t(y) * kWidth + size_t(x)) * 3;
        return rgb[i] + rgb[i + 1] + rgb[i + 2];
    }
};

} // namespace

TEST_F(PlayGlareTest, TheShedLampGlaresAroundItselfWithoutHazingTheDaylightView)
{
    enterDemoLevelFromMenu();
    ASSERT_FALSE(HasFatalFailure());
    settleFade();
    for (int i = 0; i < 20; i++)
        frame();
    // Turned round to the lamp under the shed's roof; its glare and the lens dirt settle.
    const TVec3 lamp(-0.2f, 1.8f, -7.3f);
    for (int i = 0; i < 150 && !aimAt(lamp); i++)
        frame();
    for (int i = 0; i < 30; i++)
        frame();
    ASSERT_GE(game->getRenderer()->drawnSpriteCount(), 1) << "the lamp glares towards him";
    const std::vector<uint8_t> view = readMainTarget("glare_lamp");
    const int cx = kWidth / 2, cy = kHeight / 2;

    // Not blown out: around the lamp (a tenth of the window each side) the shed keeps its colour
    // under the lamp's own light; a glare that washed it out turned a quarter of it near white.
    int white = 0, around = 0;
    for (int y = cy - kHeight / 10; y < cy + kHeight / 10; y++)
        for (int x = cx - kWidth / 10; x < cx + kWidth / 10; x++, around++) {
            const size_t i = (size_t(y) * kWidth + size_t(x)) * 3;
            white += std::min({view[i], view[i + 1], view[i + 2]}) > 200;
        }
    EXPECT_LT(white * 20, around) << white << " of " << around << " pixels around the lamp are near white";

    // No haze: in the sky over the shed, the glow falls off within a short way of the lamp. The
    // sky a ninth of the window's height from it is hardly brighter than at half the height (the
    // sky's own gradient); a glare that lit the whole view was a hundred brighter there.
    auto ring = [&](int radius) {
        long sum = 0, n = 0;
        for (int y = 0; y < cy - kHeight / 12; y++)
            for (int x = 0; x < kWidth; x++) {
                const float d = std::hypot(float(x - cx), float(y - cy));
                if (std::fabs(d - float(radius)) < 3.0f) {
                    sum += luma(view, x, y);
                    n++;
                }
            }
        return n > 0 ? double(sum) / double(n) : 0.0;
    };
    const double nearLamp = ring(kHeight / 9), far = ring(kHeight / 2);
    EXPECT_LT(nearLamp - far, 60.0) << "the sky near the lamp is " << nearLamp << ", further off " << far;
    // And the lens dirt lit by the lamp stays faint.
    EXPECT_LT(game->getRenderer()->totalGlare() * 0.3f, 0.05f) << "the lens dirt's share of the picture";
}

// Overlays in play: the demo level opens on a clear view (no glare at the spawn); the lamp in the
// shed behind the player glares once he turns around; then the player looks up into the sky, picks the gun and fires. The shot's muzzle glare lights up the frame around the gun and its bullet draws a
// tracer for the frames it flies; neither stays once the bullet is gone.
// SKV_PLAY_PNG=prefix writes the frame of the shot.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "app/game.h"
#include "game_test_support.h"
#include "render/renderer.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tregistry.h"
#include "tlib/gfx/timagecoder_png.h"
#include "world/scene/scene.h"

namespace {

class PlayOverlaysTest : public HeadlessGameTest {
protected:
    std::string overlaysLogText()
    {
        std::string text;
        for (const std::string& line : log.lines())
            text += line + "\n";
        return text;
    }

    // The game's target, rows from the bottom.
    std::vector<uint8_t> overlaysFrame(const char* name)
    {
        std::vector<uint8_t> rgb(size_t(kWidth) * kHeight * 3);
        gl->setFbo(game->getMainTarget(), -1, nullptr);
        EXPECT_EQ(gl->readPixels(0, 0, kWidth, kHeight, rgb.data()), 0);
        if (const char* prefix = getenv("SKV_PLAY_PNG")) {
            std::vector<uint8_t> top(rgb.size());
            for (int y = 0; y < kHeight; y++)
                std::copy_n(&rgb[size_t(kHeight - 1 - y) * kWidth * 3], size_t(kWidth) * 3, &top[size_t(y) * kWidth * 3]);
            TFileOutputStream out(TString(prefix) + name + ".png", false);
            TPngEncoder png;
            png.setAlpha(false);
            png.begin(&out, kWidth, kHeight);
            png.encode(top.data(), false);
            out.close();
        }
        return rgb;
    }
};

} // namespace

TEST_F(PlayOverlaysTest, AShotShowsItsMuzzleGlareAndTracer)
{
    // The game's start reports that tests run without a shader cache file; from here on every
    // error counts.
    log.take();
    enterDemoLevelFromMenu();
    ASSERT_FALSE(HasFatalFailure());
    settleFade();
    for (int i = 0; i < 20; i++)
        frame();
    // The first view is clear: no glare lights the lens dirt over it.
    overlaysFrame("overlays_spawn");
    EXPECT_EQ(game->getRenderer()->drawnSpriteCount(), 0) << "no glare in the first view";
    // Turned around, the lamp in the shed glares towards the player.
    const TVec3 lamp(-0.2f, 1.8f, -7.3f);
    for (int i = 0; i < 150 && !aimAt(lamp); i++)
        frame();
    for (int i = 0; i < 5; i++)
        frame();
    overlaysFrame("overlays_lamp");
    EXPECT_GE(game->getRenderer()->drawnSpriteCount(), 1) << "the lamp's glare";
    // And back toward the house, the lamp behind him again.
    const TVec3 ahead = game->getPlayer()->mCameraTransform.pos + TVec3(0.0f, 0.0f, 10.0f);
    for (int i = 0; i < 150 && !aimAt(ahead); i++)
        frame();
    // Up at the sky, so that the bullet flies for a while.
    for (int i = 0; i < 10; i++) {
        input.onMouseMove(0, -25);
        frame();
    }
    Registry& registry = *game->getRegistry();
    for (int i = 0; i < 4 && registry.getString("game.player.tool") != "gun"; i++)
        key("3");
    ASSERT_EQ(registry.getString("game.player.tool"), "gun");
    for (int i = 0; i < 30; i++)
        frame();
    const std::vector<uint8_t> before = overlaysFrame("overlays_before");
    Renderer& renderer = *game->getRenderer();
    EXPECT_EQ(renderer.drawnLineCount(), 0);
    const int32_t glares = renderer.drawnSpriteCount();

    input.onButtonDown(1);
    frame();
    input.onButtonUp(1);
    EXPECT_EQ(renderer.drawnSpriteCount(), glares + 1) << "the muzzle glare was drawn";
    const std::vector<uint8_t> shot = overlaysFrame("overlays_shot");
    int brighter = 0;
    for (size_t i = 0; i < shot.size(); i += 3)
        brighter += shot[i] + shot[i + 1] + shot[i + 2] > before[i] + before[i + 1] + before[i + 2] + 90;
    EXPECT_GT(brighter, 200) << "the glare lights up the frame";

    int tracerFrames = 0;
    // The bullet flies away from the eye along the view: its tracer is a short white streak
    // seen end-on near the crosshair (the recoil has lifted the view a little), well above
    // the sky around it.
    auto tracerPixels = [&](const std::vector<uint8_t>& rgb) {
        int n = 0;
        for (int y = kHeight / 2 - 24; y < kHeight / 2 + 24; y++)
            for (int x = kWidth / 2 - 24; x < kWidth / 2 + 24; x++) {
                const size_t i = (size_t(y) * kWidth + size_t(x)) * 3;
                n += rgb[i] + rgb[i + 1] + rgb[i + 2] > before[i] + before[i + 1] + before[i + 2] + 120;
            }
        return n;
    };
    int streak = 0;
    for (int i = 0; i < 8; i++) {
        tracerFrames += renderer.drawnLineCount() > 0;
        frame();
        if (i == 0)
            streak = tracerPixels(overlaysFrame("overlays_after_shot"));
    }
    EXPECT_GT(tracerFrames, 0) << "the bullet drew its tracer";
    EXPECT_GT(streak, 0) << "the tracer shows in the frame after the shot";
    for (int i = 0; i < 120 && !game->getScene()->projectiles.isEmpty(); i++)
        frame();
    frame();
    EXPECT_EQ(renderer.drawnLineCount(), 0) << "no tracer once the bullet is gone";
    EXPECT_EQ(tracerPixels(overlaysFrame("overlays_end")), 0);
    EXPECT_EQ(renderer.drawnSpriteCount(), glares) << "the muzzle glare lasts the frame of the shot";
    EXPECT_EQ(log.errorCount(), 0u) << overlaysLogText();
}

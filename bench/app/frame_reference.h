// The picture that FrameStages checks its work by: the demo level drawn headless at 640 x 360 on
// the software OpenGL driver at one of two settings, after the same frames from its start, and
// its comparison with the reference picture in bench/app/reference. The suite plays the same
// frames through this code (tests/app/frame_reference_test.cpp), so a change to the shipped
// content or to the renderer that leaves the reference behind fails a test at once, not only
// the benchmark the next time someone runs it. SKV_BENCH_WRITE_REFERENCE=1 with FrameStages
// writes the references anew.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/game.h"
#include "bench_game.h"
#include "game/input/tinput.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tregistry.h"
#include "tlib/gfx/timagecoder_png.h"
#include "tlib/gfx/trenderer_context.h"

namespace framereference {

constexpr int kWidth = 640;
constexpr int kHeight = 360;
// The picture is of the eighth frame after the first PLAY frame: the temporal passes have a
// history by then, and a test that plays to it stays cheap (a frame of the full chain costs
// about a third of a second of processor time on the software driver).
constexpr int kPictureFrames = 8;

// The settings of a quality: 3 with depth of field, motion blur and the lens, 1 with none.
inline void applySettings(Registry& registry, int quality)
{
    registry.setInt("options.gfx.quality", quality);
    const int extras = quality == 1 ? 0 : 1;
    registry.setInt("options.gfx.dof", extras);
    registry.setInt("options.gfx.motionblur", extras);
    registry.setInt("options.gfx.barrel", extras);
}

// Starts the demo level on a new game (Play pressed, without the fade) and plays it up to the
// frame the picture is taken of: its first PLAY frame and kPictureFrames after it, each a fixed
// step long (the game's clock must be a StepClock). False when the level did not start.
inline bool playToPicture(Game& game, TInput& input)
{
    LevelInfo demo;
    demo.id = "demo";
    demo.path = "data/level/demo.xml";
    game.startLevel(demo, true);
    for (int i = 0; i < 100 && game.getState() != GAME_STATE_PLAY; i++)
        game.frame(input);
    if (game.getState() != GAME_STATE_PLAY)
        return false;
    for (int i = 0; i < kPictureFrames; i++)
        game.frame(input);
    return true;
}

// The game's main target as read back, rows from the bottom.
inline std::vector<uint8_t> readPicture(Game& game, TRendererContext& gl)
{
    std::vector<uint8_t> rgb(size_t(kWidth) * kHeight * 3);
    gl.setFbo(game.getMainTarget(), -1, nullptr);
    gl.readPixels(0, 0, kWidth, kHeight, rgb.data());
    return rgb;
}

// `root` is the checkout (the benchmarks run from it; tests know it from their build).
inline std::string referencePath(const std::string& root, int quality)
{
    return root + "/bench/app/reference/demo_640x360_quality" + std::to_string(quality) + ".png";
}

// How far a picture is from the reference: the mean difference of the channels in 1/255 and the
// share of pixels with a channel more than 8/255 apart.
struct Difference {
    double mean = 0.0;
    double offShare = 0.0;
    // The tolerance: frames differ by the driver's rounding, not by what they show.
    bool same() const { return mean < 1.0 && offShare < 0.01; }
};

// False when the reference cannot be read or is not of the picture's size.
inline bool compareWithReference(const std::vector<uint8_t>& rgb, const std::string& path, Difference& d)
{
    TFileInputStream in;
    if (!in.open(path.c_str()))
        return false;
    TPngDecoder png(&in, in.getSize(), false);
    if (!png.isOpen() || png.width() != kWidth || png.height() != kHeight)
        return false;
    std::vector<uint8_t> reference(rgb.size());
    if (!png.decode(reference.data(), true))
        return false;
    double sum = 0.0;
    size_t off = 0;
    for (size_t p = 0; p < rgb.size(); p += 3) {
        int worst = 0;
        for (size_t c = 0; c < 3; c++) {
            const int diff = std::abs(int(rgb[p + c]) - int(reference[p + c]));
            sum += diff;
            worst = std::max(worst, diff);
        }
        off += worst > 8;
    }
    d.mean = sum / double(rgb.size());
    d.offShare = double(off) / double(rgb.size() / 3);
    return true;
}

inline bool writeReference(const std::vector<uint8_t>& rgb, const std::string& path)
{
    TFileOutputStream out(path.c_str(), false);
    TPngEncoder png;
    png.setAlpha(false);
    return png.begin(&out, kWidth, kHeight) && png.encode(rgb.data(), true) && out.close();
}

}  // namespace framereference

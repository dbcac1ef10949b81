// A mod's ordinary pictures, played as a player meets them: a sprite of 1024 x 1024 or 2048 x
// 2048 pixels loaded in a tick and a 1920 x 1080 background drawn with UiImage, while one, three
// or twelve mods share the frame. A picture takes longer to decode than a mod's share of a frame
// (8 ms when twelve share it): its load goes on over the next frames and it shows within a few of
// them, never refused for the frame's clock. The clocks are driven: each thread's processor
// clock moves a fixed step at every reading, so a decode costs by its steps on any machine.
#include <gtest/gtest.h>

#include <string>

#include "../support/scratch_folder.h"
#include "app/game.h"
#include "game_test_support.h"
#include "play_driven_clocks_support.h"
#include "script/scriptcore.h"
#include "tlib/base/tcost_account.h"
#include "tlib/base/tstream.h"
#include "tlib/gfx/tgpu_resource.h"
#include "tlib/gfx/timage.h"
#include "tlib/gfx/timagecoder_png.h"
#include "tlib/script/tluascript.h"

namespace {

const char* const kPicturesMain = R"(
sprites = {}
function tick()
	if wantSprite and not sprites[wantSprite] then
		sprites[wantSprite] = LoadSprite(wantSprite)
	end
	for name, handle in pairs(sprites) do
		DrawSprite(handle, Transform(Vec(0, 2, 0)), 1, 1)
	end
end

function draw()
	if wantImage then
		UiImage(wantImage)
		imageWidth = UiGetImageSize(wantImage)
	end
end
)";

// A picture of photo-like rows, without alpha when asked (as photos are).
std::string picturePng(int32_t width, int32_t height, bool alpha)
{
    TImage image;
    image.width = width;
    image.height = height;
    image.format = TF_RGBA8_UNORM;
    image.computeMipOffsets();
    for (int32_t i = 0; i < image.pixels.count(); i++)
        image.pixels[i] = uint8_t(i * 7 + i / 4093);
    std::string rgb;
    const uint8_t* pixels = image.pixels.data();
    if (!alpha) {
        for (int32_t i = 0; i < image.pixels.count(); i += 4)
            rgb.append(reinterpret_cast<const char*>(pixels + i), 3);
        pixels = reinterpret_cast<const uint8_t*>(rgb.data());
    }
    TMemoryStream out;
    TPngEncoder encoder;
    encoder.setAlpha(alpha);
    EXPECT_TRUE(encoder.begin(&out, width, height) && encoder.encode(pixels, false));
    return std::string(reinterpret_cast<const char*>(out.getData()), size_t(out.getSize()));
}

class PlayModPicturesTest : public DrivenClocksPlayTest {};

TEST_F(PlayModPicturesTest, PicturesShowWithinAFewFramesHoweverManyModsShareTheFrame)
{
    writeMod("pictures", "Pictures", kPicturesMain);
    const TString folder = modFolder("pictures");
    const struct {
        const char* name;
        int32_t width, height;
        bool sprite;
    } pictures[] = {{"sprite1024", 1024, 1024, true}, {"sprite2048", 2048, 2048, true}, {"background", 1920, 1080, false}};
    const int modsSharing[] = {1, 3, 12};
    for (const auto& picture : pictures) {
        const std::string png = picturePng(picture.width, picture.height, picture.sprite ? false : true);
        for (int mods : modsSharing)
            ScratchFolder::writeFile((folder + "/" + picture.name + TString::format("-%d.png", mods)).c_str(), png);
    }
    LogCapture log(LOG_WARNING);
    startAgainAndPlayOnlyMod("local-pictures", &log);
    if (HasFatalFailure())
        return;
    ScriptCore* mod = sceneScriptNamed(*game->getScene(), "pictures/main.lua");
    ASSERT_NE(mod, nullptr);

    driveClocks();
    constexpr int64_t kFrameOfAllMods = 100'000'000;
    constexpr int kMostFrames = 40;
    for (const auto& picture : pictures) {
        for (int mods : modsSharing) {
            const std::string name = "MOD/" + std::string(picture.name) + "-" + std::to_string(mods) + ".png";
            SCOPED_TRACE(name);
            TLuaScript::setFrameProcessorLimit(kFrameOfAllMods / mods);
            ASSERT_TRUE(mod->mLua.runString(((picture.sprite ? "wantSprite = '" : "wantImage = '") + name + "'").c_str()));
            int frames = 0;
            auto shown = [&] {
                if (!picture.sprite)
                    return mod->mLua.getGlobalInt("imageWidth") == picture.width;
                mod->mLua.runString(("handle = sprites['" + name + "'] or 0").c_str());
                const TTexture* texture =
                    static_cast<const TTexture*>(mod->resourceObject(mod->mLua.getGlobalInt("handle"), ScriptResource::Sprite));
                return texture && int32_t(texture->desc.width) == picture.width;
            };
            while (frames < kMostFrames && !shown()) {
                timedPass();
                frames++;
            }
            EXPECT_TRUE(shown()) << "not shown in " << frames << " frames";
            ASSERT_EQ(game->getState(), GAME_STATE_PLAY);
        }
    }
    EXPECT_FALSE(log.contains("stopped")) << log.text();
    EXPECT_FALSE(log.contains("not loaded")) << log.text();
    EXPECT_FALSE(log.contains("could not be loaded")) << log.text();
}

}  // namespace

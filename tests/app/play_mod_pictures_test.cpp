// A mod's ordinary pictures, played as a player meets them: a sprite of 1024 x 1024 or 2048 x
// 2048 pixels loaded in a tick and a 1920 x 1080 background drawn with UiImage, while one, three
// or twelve mods share the frame. A picture takes longer to decode than a mod's share of a frame
// (8 ms when twelve share it): its load goes on over the next frames and it shows within a few of
// them, never refused for the frame's clock. The clocks are driven: each thread's processor
// clock moves a fixed step at every reading, so a decode costs by its steps on any machine.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../support/scratch_folder.h"
#include "app/game.h"
#include "platform/mods/mod_manager.h"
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

// An inventory's icons, as image programs save them: colour types and depths of every kind, with
// the chunks they add (a colour profile, gamma and chromaticities, the pixel size, text, a time).
struct InventoryIconKind {
    const char* name;
    int colorType;
    int bitDepth;
    bool interlaced;
    int profileBytes;  // an ICC profile of this many bytes; 0: sRGB with gamma and chromaticities
};

const InventoryIconKind kInventoryIconKinds[] = {
    {"rgba", PNG_COLOR_TYPE_RGBA, 8, false, 0},        {"rgb-profile", PNG_COLOR_TYPE_RGB, 8, false, 3 << 10},
    {"palette", PNG_COLOR_TYPE_PALETTE, 8, false, 0},  {"palette4", PNG_COLOR_TYPE_PALETTE, 4, false, 0},
    {"grey", PNG_COLOR_TYPE_GRAY, 8, false, 0},        {"grey-alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, 0},
    {"rgb16", PNG_COLOR_TYPE_RGB, 16, false, 0},       {"rgba16-profile", PNG_COLOR_TYPE_RGBA, 16, false, 600 << 10},
    {"interlaced", PNG_COLOR_TYPE_RGBA, 8, true, 0},
};

void appendInventoryPngBytes(png_structp png, png_bytep data, png_size_t length)
{
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

void flushNoInventoryBytes(png_structp) {}

// A display profile's header (a monitor's, RGB or grey to XYZ) without tags, filled to `bytes`.
std::string displayProfile(int bytes, bool grey)
{
    std::string p(size_t(bytes), '\0');
    for (size_t i = 132; i < p.size(); i++)
        p[i] = char(uint8_t(i * 2654435761u >> 13));
    const auto be32 = [&](size_t at, uint32_t v) {
        for (int k = 0; k < 4; k++)
            p[at + size_t(k)] = char(uint8_t(v >> (24 - 8 * k)));
    };
    be32(0, uint32_t(bytes));
    be32(8, 0x04300000);
    memcpy(&p[12], "mntr", 4);
    memcpy(&p[16], grey ? "GRAY" : "RGB ", 4);
    memcpy(&p[20], "XYZ ", 4);
    memcpy(&p[36], "acsp", 4);
    be32(68, 0x0000F6D6);  // the D50 white point
    be32(72, 0x00010000);
    be32(76, 0x0000D32D);
    return p;
}

std::string inventoryIconPng(const InventoryIconKind& kind, int side, int seed)
{
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "no icon written: " << kind.name;
        return std::string();
    }
    png_set_write_fn(png, &out, appendInventoryPngBytes, flushNoInventoryBytes);
    png_set_IHDR(png, info, png_uint_32(side), png_uint_32(side), kind.bitDepth, kind.colorType,
                 kind.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (kind.colorType == PNG_COLOR_TYPE_PALETTE) {
        png_color palette[256];
        png_byte alpha[256];
        for (int i = 0; i < 256; i++) {
            palette[i] = {png_byte(i * 7), png_byte(i * 13), png_byte(255 - i)};
            alpha[i] = png_byte(i < 2 ? 0 : 255);
        }
        png_set_PLTE(png, info, palette, 1 << kind.bitDepth);
        png_set_tRNS(png, info, alpha, 1 << kind.bitDepth, nullptr);
    }
    if (kind.profileBytes > 0) {
        const std::string profile = displayProfile(kind.profileBytes, !(kind.colorType & PNG_COLOR_MASK_COLOR));
        png_set_iCCP(png, info, "Display", 0, reinterpret_cast<png_const_bytep>(profile.data()),
                     png_uint_32(profile.size()));
    } else {
        png_set_sRGB_gAMA_and_cHRM(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    }
    png_set_pHYs(png, info, 2835, 2835, PNG_RESOLUTION_METER);
    std::string comment(4000, 'c');
    png_text text[2] = {};
    text[0].compression = PNG_TEXT_COMPRESSION_NONE;
    text[0].key = const_cast<png_charp>("Software");
    text[0].text = const_cast<png_charp>("an image program");
    text[1].compression = PNG_TEXT_COMPRESSION_zTXt;
    text[1].key = const_cast<png_charp>("Comment");
    text[1].text = comment.data();
    png_set_text(png, info, text, 2);
    png_time time{2024, 5, 6, 7, 8, 9};
    png_set_tIME(png, info, &time);
    png_write_info(png, info);
    png_set_packing(png);  // a sample a byte in the rows below 8 bits
    const size_t rowBytes = size_t(side) * png_get_channels(png, info) * (kind.bitDepth == 16 ? 2 : 1);
    std::vector<std::vector<uint8_t>> rows(static_cast<size_t>(side), std::vector<uint8_t>(rowBytes));
    std::vector<png_bytep> pointers;
    for (int y = 0; y < side; y++) {
        for (size_t i = 0; i < rowBytes; i++)
            rows[size_t(y)][i] = uint8_t((y * 5 + int(i) * 3 + seed) & (kind.bitDepth < 8 ? (1 << kind.bitDepth) - 1 : 0xFF));
        pointers.push_back(rows[size_t(y)].data());
    }
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// An inventory of icons: its tick loads them all with LoadSprite in one loop, once, and draws
// them, its draw shows them with UiImage and counts those that show; each callback counts its
// calls that began and those that reached their end.
const char* const kInventoryMain = R"(
tickStarted, tickEnded, drawStarted, drawEnded, iconsShown = 0, 0, 0, 0, 0
function tick()
	if not icons then return end
	tickStarted = tickStarted + 1
	if not sprites then
		sprites = {}
		for i, icon in ipairs(icons) do sprites[i] = LoadSprite(icon) end
	end
	for i, sprite in ipairs(sprites) do
		DrawSprite(sprite, Transform(Vec(i % 10 - 5, 2 + math.floor(i / 10) * 0.6, -6)), 0.5, 0.5)
	end
	tickEnded = tickEnded + 1
end
function draw()
	if not icons then return end
	drawStarted = drawStarted + 1
	local shown = 0
	for i, icon in ipairs(icons) do
		UiPush()
		UiTranslate(100 + (i - 1) % 10 * 80, 100 + math.floor((i - 1) / 10) * 80)
		UiImage(icon)
		UiPop()
		if UiGetImageSize(icon) > 0 then shown = shown + 1 end
	end
	iconsShown = shown
	drawEnded = drawEnded + 1
end
)";

TEST_F(PlayModPicturesTest, AnInventoryOfFiftyIconsShowsWithoutCuttingTheModHoweverManyModsShareTheFrame)
{
    writeMod("inventory", "Inventory", kInventoryMain);
    const TString folder = modFolder("inventory");
    constexpr int kIcons = 50, kSide = 48;
    std::string icons = "icons = {";
    for (int i = 0; i < kIcons; i++) {
        const InventoryIconKind& kind = kInventoryIconKinds[size_t(i) % (sizeof kInventoryIconKinds / sizeof kInventoryIconKinds[0])];
        const std::string name = std::string(kind.name) + "-" + std::to_string(i) + ".png";
        ScratchFolder::writeFile((std::string(folder.c_str()) + "/" + name).c_str(), inventoryIconPng(kind, kSide, i));
        icons += "'MOD/" + name + "', ";
    }
    icons += "}";
    constexpr int64_t kFrameOfAllMods = 100'000'000;
    // Five seconds of frames: with the clocks driven every reading costs as much as a row of a
    // large picture, so an icon of 48 x 48 costs some 3 ms; the fifty showed 17 frames in with one
    // mod, 50 with three and 198 with twelve.
    constexpr int kMostFrames = 300;
    for (const int mods : {1, 3, 12}) {
        SCOPED_TRACE(std::to_string(mods) + " mods sharing the frame");
        LogCapture log(LOG_WARNING);
        // On from the Mods page once; the next case plays the level again.
        if (!game->getModManager()->getActiveGlobalMods().contains("local-inventory")) {
            startAgainWithOnlyMod("local-inventory");
            if (HasFatalFailure())
                return;
        }
        log.take();
        playFromMenu();
        if (HasFatalFailure())
            return;
        ScriptCore* mod = sceneScriptNamed(*game->getScene(), "inventory/main.lua");
        ASSERT_NE(mod, nullptr);
        driveClocks();
        TLuaScript::setFrameProcessorLimit(kFrameOfAllMods / mods);
        mod->mLua.pauseFrameBudget(true);
        ASSERT_TRUE(mod->mLua.runString(icons.c_str()));
        mod->mLua.pauseFrameBudget(false);
        const auto spritesShown = [&] {
            int shown = 0;
            for (int i = 1; i <= kIcons; i++) {
                mod->mLua.pauseFrameBudget(true);
                mod->mLua.runString(("handle = sprites and sprites[" + std::to_string(i) + "] or 0").c_str());
                mod->mLua.pauseFrameBudget(false);
                const TTexture* texture =
                    static_cast<const TTexture*>(mod->resourceObject(mod->mLua.getGlobalInt("handle"), ScriptResource::Sprite));
                shown += texture && int32_t(texture->desc.width) == kSide ? 1 : 0;
            }
            return shown;
        };
        int frames = 0;
        while (frames < kMostFrames && (spritesShown() < kIcons || mod->mLua.getGlobalInt("iconsShown") < kIcons)) {
            timedPass();
            frames++;
        }
        std::printf("[ measured ] %d mods: the icons shown in %d frames\n", mods, frames);
        EXPECT_EQ(spritesShown(), kIcons) << "sprites in " << frames << " frames";
        EXPECT_EQ(mod->mLua.getGlobalInt("iconsShown"), kIcons) << "UI images in " << frames << " frames";
        EXPECT_EQ(mod->mLua.getGlobalInt("tickEnded"), mod->mLua.getGlobalInt("tickStarted")) << "ticks cut short";
        EXPECT_EQ(mod->mLua.getGlobalInt("drawEnded"), mod->mLua.getGlobalInt("drawStarted")) << "draws cut short";
        EXPECT_TRUE(log.lines().empty()) << log.text();
        handBackClocks();
        leaveToMainMenu();
        if (HasFatalFailure())
            return;
    }
}

}  // namespace

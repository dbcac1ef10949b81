// What the textures a mod brings cost, through the renderer on the software driver: a game data
// file that a mod's data override replaces is charged to that mod's account by the size its
// header declares before it is decoded, refused with one WARNING (and drawn as the placeholder)
// when it does not fit, and given back when the texture is freed; the game's own files stay
// uncharged.
#include <sys/stat.h>

#include <random>
#include <string>
#include <vector>

#include "../support/scratch_folder.h"
#include "../support/dds_cube.h"
#include "render_test_support.h"
#include "tlib/base/tcost_account.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tresource.h"
#include "tlib/gfx/tgpu_resource.h"
#include "tlib/gfx/timagecoder_jpeg.h"
#include "tlib/gfx/tresource_image.h"

namespace {

// A flat PNG of the given size: a few hundred bytes on disk, width x height x 4 decoded.
std::string flatPng(int width, int height)
{
    std::vector<uint8_t> rgba(size_t(width) * height * 4, 180);
    TMemoryStream out;
    TPngEncoder png(&out, width, height, true);
    EXPECT_TRUE(png.encode(rgba.data(), false));
    return std::string(reinterpret_cast<const char*>(out.getData()), out.getSize());
}

// The same as a JPEG (RGB rows).
std::string flatJpeg(int width, int height)
{
    std::vector<uint8_t> rgb(size_t(width) * height * 3, 120);
    TMemoryStream out;
    TJpegEncoder jpeg(&out, width, height, 85);
    EXPECT_TRUE(jpeg.encode(rgb.data(), false));
    return std::string(reinterpret_cast<const char*>(out.getData()), out.getSize());
}

// The mod manager's part: a mod folder whose "data" files replace the game's, and which owns
// what lies in it.
class OneModOverride : public TDataPathResolver {
public:
    OneModOverride(const std::string& folder, const char* id) : mFolder(folder.c_str()), mId(id) {}
    TString resolveDataPath(const TString& path) override
    {
        const TString candidate = mFolder + "/" + path;
        return path.startsWith("data/") && fileExists(candidate) ? candidate : path;
    }
    TString ownerOfFile(const TString& file) const override
    {
        return file.startsWith(mFolder + "/") ? mId : TString();
    }

private:
    TString mFolder;
    TString mId;
};

class ContentTexturesTest : public RenderTest {
protected:
    void SetUp() override
    {
        RenderTest::SetUp();
        if (!ctx)
            return;
        ResourceManager::get().setDataPathResolver(&mods);
        TCostAccount::setOwnerLimit(int64_t(1) << 20);
    }
    void TearDown() override
    {
        ResourceManager::get().setDataPathResolver(nullptr);
        TCostAccount::setOwnerLimit(0);
        RenderTest::TearDown();
    }

    void writeOverride(const std::string& name, const std::string& bytes)
    {
        mkdir((folder / "data").c_str(), 0755);
        mkdir((folder / "data/gfx").c_str(), 0755);
        ScratchFolder::writeFile(folder / ("data/gfx/" + name), bytes);
    }

    ScratchFolder folder;
    OneModOverride mods{folder.path(), "texmod"};
};

TEST_F(ContentTexturesTest, AModsOverridesAreChargedToItRefusedPastItsBoundAndGivenBackWhenFreed)
{
    TCostAccount& account = TCostAccount::of("texmod");
    const int64_t before = account.held();
    writeOverride("tex_small.png", flatPng(128, 128));
    writeOverride("tex_large.png", flatPng(1024, 1024));  // 4 MB to decode, more than the mod may hold
    writeOverride("tex_plain.png", flatPng(64, 32));
    LogCapture log(LOG_WARNING);

    // A sprite with its mips, and a texture without.
    TTexture* sprite = renderer->loadSprite("gfx/tex_small.png");
    ASSERT_NE(sprite, nullptr);
    EXPECT_EQ(sprite->desc.width, 128u);
    const int64_t spriteBytes = 128 * 128 * 4 + 128 * 128 * 4 / 3;
    EXPECT_EQ(account.held() - before, spriteBytes);
    TTextureOptions plainOptions;
    TTexture* plain = loadTexture(ctx, "gfx/tex_plain.png", plainOptions, "Test::plain");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->desc.width, 64u);
    EXPECT_EQ(account.held() - before, spriteBytes + 64 * 32 * 4);
    EXPECT_TRUE(log.linesAtLeast(LOG_WARNING).empty()) << log.text();

    // Past the mod's bound: refused before it is decoded, one WARNING naming the file, what it
    // declares and the bound, and the placeholder drawn instead; asked again, nothing more.
    TTexture* large = renderer->loadSprite("gfx/tex_large.png");
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(large->desc.width, 64u);
    EXPECT_EQ(large->chargedBytes, 0);
    EXPECT_EQ(renderer->loadSprite("gfx/tex_large.png"), large);
    EXPECT_EQ(log.count("refused"), 1u) << log.text();
    EXPECT_TRUE(log.contains("tex_large.png refused: it declares 1024 x 1024 pixels")) << log.text();
    EXPECT_TRUE(log.contains("texmod holds")) << log.text();
    EXPECT_EQ(account.held() - before, spriteBytes + 64 * 32 * 4);

    // A file no decoder reads: refused by the decode, its placeholder still the mod's.
    writeOverride("tex_junk.png", "not an image at all");
    TTexture* junk = renderer->loadSprite("gfx/tex_junk.png");
    ASSERT_NE(junk, nullptr);
    EXPECT_EQ(junk->chargedAccount, &account);
    EXPECT_EQ(junk->chargedBytes, 0);

    // The game's own file, asked for by the same path form, is nobody's.
    TTexture* own = renderer->loadSprite("gfx/glare.png");
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->chargedAccount, nullptr);
    EXPECT_EQ(account.held() - before, spriteBytes + 64 * 32 * 4);

    // Freed (the end of a level for the sprites): the account is back where it was, and the
    // game's own sprite stays.
    deleteTextureDeferred(plain);
    renderer->releaseContentSprites();
    EXPECT_EQ(account.held(), before);
    EXPECT_EQ(renderer->loadedSpriteCount(), 1);
    EXPECT_EQ(renderer->loadSprite("gfx/glare.png"), own);

    // With the room back, the same file loads again and is charged again.
    TTexture* again = renderer->loadSprite("gfx/tex_small.png");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->desc.width, 128u);
    EXPECT_EQ(account.held() - before, spriteBytes);
    renderer->releaseContentSprites();
    EXPECT_EQ(account.held(), before);
}

// A seeded sweep of sizes, forms (PNG, JPEG, a DDS of four-float texels whose real size is four
// times what a pixel is taken for until it is decoded), mips made or not, and bounds: every
// texture is admitted exactly when what its header declares fits the room left, holds what it
// was charged, the account never passes its bound, and it comes back whole when all are freed.
TEST_F(ContentTexturesTest, ASweepOfSizesFormsAndBoundsKeepsTheAccountExact)
{
    TCostAccount& account = TCostAccount::of("texmod");
    const int64_t before = account.held();
    std::mt19937 random(93);
    std::vector<TTexture*> made;
    int admitted = 0;
    for (int round = 0; round < 24; round++) {
        const int64_t limit = int64_t(256 << 10) << (random() % 4);  // 256 KB .. 2 MB
        TCostAccount::setOwnerLimit(limit);
        const int form = int(random() % 3);
        const int width = 1 + int(random() % 360);
        const int height = form == 2 ? width : 1 + int(random() % 360);
        const bool mips = random() % 2 == 0;
        const std::string name = "sweep_" + std::to_string(round) + (form == 0 ? ".png" : form == 1 ? ".jpg" : ".dds");
        writeOverride(name, form == 0   ? flatPng(width, height)
                            : form == 1 ? flatJpeg(width, height)
                                        : ddsBytes(width, 1, [](int, int, int, int) { return DdsTexel{0.5f, 0.5f, 0.5f, 1}; },
                                                   false));
        SCOPED_TRACE(testing::Message() << name << " " << width << " x " << height << (mips ? " with mips" : "")
                                        << ", bound " << limit << ", held " << account.held() - before);
        const int64_t room = limit - account.held();
        const int64_t declared = imageHeldBytes(int64_t(width) * height, mips);
        const int64_t real = form == 2 ? (mips ? imageHeldBytes(int64_t(width) * height * 4, true)
                                               : int64_t(width) * height * 16)
                                       : declared;
        const int64_t heldBefore = account.held();
        TTextureOptions options;
        options.generateMips = mips ? 1 : 0;
        TTexture* texture = loadTexture(ctx, ("gfx/" + name).c_str(), options, "Test::sweep");
        ASSERT_NE(texture, nullptr);
        made.push_back(texture);
        EXPECT_EQ(texture->chargedAccount, &account);
        if (declared <= room && real <= room) {
            EXPECT_EQ(texture->desc.width, uint32_t(width));
            EXPECT_EQ(texture->chargedBytes, real);
            admitted++;
        } else {
            EXPECT_EQ(texture->desc.width, 64u) << "the placeholder";
            EXPECT_EQ(texture->chargedBytes, 0);
        }
        EXPECT_EQ(account.held() - heldBefore, texture->chargedBytes);
        if (texture->chargedBytes > 0) {
            EXPECT_LE(account.held(), limit);  // (a lowered bound may leave more held from before)
        }
    }
    EXPECT_GT(admitted, 4);
    EXPECT_LT(admitted, 20);
    for (TTexture* texture : made)
        deleteTextureDeferred(texture);
    EXPECT_EQ(account.held(), before);
}

}  // namespace

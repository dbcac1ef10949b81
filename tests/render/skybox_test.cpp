// The sky cube map: DDS files read and uploaded face by face, the sun found in the largest
// level, the 2 x 2 face copies behind colour lookups by direction, the files refused, and what
// a level's sky holds charged to the level.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "../support/dds_cube.h"
#include "../support/log_capture.h"
#include "../support/recording_renderer.h"
#include "../support/scratch_folder.h"
#include "render/skybox.h"
#include "tlib/base/tcompressed.h"
#include "tlib/base/tcost_account.h"
#include "tlib/base/tresource.h"
#include "tlib/base/tstring.h"

namespace {

using Texel = DdsTexel;

// A distinct colour per texel of each 2 x 2 level: red tells the face, green x, blue y.
Texel labelled(int face, int level, int x, int y)
{
    if (level == 0)
        return {0.01f, 0.01f, 0.01f, 1};
    return {float(face), float(x), float(y), 1};
}

class SkyboxTest : public testing::Test {
protected:
    TString file(const std::string& name, const std::string& bytes)
    {
        ScratchFolder::writeFile(folder / name, bytes);
        return TString((folder / name).c_str());
    }
    size_t uploads() const
    {
        size_t n = 0;
        for (const std::string& c : renderer.calls)
            n += c.rfind("updateTexture", 0) == 0 ? 1 : 0;
        return n;
    }

    ScratchFolder folder;
    RecordingRenderer renderer;
};

} // namespace

TEST_F(SkyboxTest, LoadsUploadsAndFindsTheSun)
{
    // Faces of 4, levels 4, 2 and 1; the brightest texel is texel (3, 0) of face 4.
    const TString path = file("sky.dds", ddsBytes(4, 3, [](int face, int level, int x, int y) -> Texel {
        if (level == 0 && face == 4 && x == 3 && y == 0)
            return {9, 8, 7, 1};
        if (level == 2)
            return {float(face), 1, 0, 1};
        return {0.5f, 0.5f, 0.5f, 1};
    }));
    {
        Skybox sky(&renderer);
        EXPECT_EQ(sky.sampleColor(TVec3(0, 1, 0)).r, 1.0f) << "white before anything loads";
        ASSERT_TRUE(sky.load(path));
        ASSERT_EQ(renderer.created.size(), 1u);
        const TTextureDesc& desc = renderer.created[0].desc;
        EXPECT_EQ(desc.type, TTextureDesc::kTypeCube);
        EXPECT_EQ(desc.arraySize, 6);
        EXPECT_EQ(desc.mips, 3);
        EXPECT_EQ(desc.filter, 7);
        EXPECT_EQ(renderer.created[0].name, path.c_str());
        EXPECT_EQ(uploads(), 18u) << "six faces of three levels";
        // Faces 4 and 5 of the file go to texture faces 5 and 4.
        EXPECT_NE(std::find(renderer.calls.begin(), renderer.calls.end(),
                            "updateTexture " + std::string(path.c_str()) + " mip 2 slice 5 1x1x1"),
                  renderer.calls.end());

        EXPECT_EQ(sky.sunColor().r, 9.0f);
        EXPECT_EQ(sky.sunColor().a, 1.0f);
        // Face 4 looks along (u, -v, -1): texel (3, 0) of 4 has u = 0.75, v = -0.75.
        const TVec3 expected = normalize(TVec3(0.75f, 0.75f, -1.0f));
        EXPECT_NEAR((sky.sunDirection() - expected).length(), 0.0f, 1e-6f);
        // The 1 x 1 levels summed: faces 0 .. 5 in red, 1 each in green.
        EXPECT_EQ(sky.summedColor().r, 15.0f);
        EXPECT_EQ(sky.summedColor().g, 6.0f);

        // Loading the same file again does nothing.
        ASSERT_TRUE(sky.load(path));
        EXPECT_EQ(renderer.created.size(), 1u);
        EXPECT_EQ(uploads(), 18u);
    }
    renderer.finishFrame();
    EXPECT_EQ(renderer.liveTextures, 0) << "the texture goes to the deferred deleter";
}

// Colour lookups read the 2 x 2 copies, which are mirrored: faces 2 and 3 upside down, the
// others left to right. They are read as the cube texture lays them out (the drawn sky agrees:
// SkyTest), so +x to the right of a face's middle reads the file's left column.
TEST_F(SkyboxTest, LookupsReadTheMirroredCopies)
{
    Skybox sky(nullptr);
    ASSERT_TRUE(sky.load(file("labels.dds", ddsBytes(4, 3, labelled))));
    // Texel k of a copy lies at face coordinate k (0 the face's edge, 1 its middle), so a face
    // centre reads copy texel (1, 1), and halfway between centres two texels blend.
    struct Case {
        TVec3 direction;
        int face;
        float fileX, fileY;
    };
    const Case cases[] = {
        {TVec3(1, 0, 0), 0, 0, 1},     {TVec3(-1, 0, 0), 1, 0, 1},      {TVec3(0, 1, 0), 2, 1, 0},
        {TVec3(0, -1, 0), 3, 1, 0},    {TVec3(0, 0, 1), 5, 0, 1},       {TVec3(0, 0, -1), 4, 0, 1},
        {TVec3(1, 0.5f, 0), 0, 0, 0.5f}, {TVec3(0.5f, 1, 0), 2, 1, 0},   {TVec3(-1, 0, 0.5f), 1, 0, 1},
        {TVec3(1, 0, 0.5f), 0, 0.5f, 1},
    };
    for (const Case& c : cases) {
        const TColor got = sky.sampleColor(c.direction);
        EXPECT_EQ(got.r, float(c.face)) << c.direction.x << " " << c.direction.y << " " << c.direction.z;
        EXPECT_FLOAT_EQ(got.g, c.fileX) << c.direction.x << " " << c.direction.y << " " << c.direction.z;
        EXPECT_FLOAT_EQ(got.b, c.fileY) << c.direction.x << " " << c.direction.y << " " << c.direction.z;
        EXPECT_EQ(got.a, 1.0f);
    }
    // On a cube edge the z faces win.
    EXPECT_EQ(sky.sampleColor(TVec3(1, 0, 1)).r, 5.0f);
    EXPECT_EQ(sky.sampleColor(TVec3(-1, 0, -1)).r, 4.0f);
    EXPECT_EQ(sky.sampleColor(TVec3(0, 0, 0)).a, 1.0f) << "even a zero direction gives a colour";
}

TEST_F(SkyboxTest, SunAndCopiesAcrossLoads)
{
    Skybox sky(nullptr);
    // A single level never reaches 2 x 2: the copies stay black.
    const TString black = file("black.dds", ddsBytes(4, 1, [](int, int, int, int) -> Texel { return {0, 0, 0, 1}; }));
    ASSERT_TRUE(sky.load(black));
    EXPECT_EQ(sky.sampleColor(TVec3(0, 1, 0)).r, 0.0f);
    EXPECT_EQ(sky.sunColor().r, 1.0f) << "no texel brighter than black: the sun stays white";
    EXPECT_TRUE(sky.sunDirection() == TVec3(0, 0, 1));

    ASSERT_TRUE(sky.load(file("labels.dds", ddsBytes(4, 3, labelled))));
    const TVec3 sun = sky.sunDirection();
    ASSERT_TRUE(sky.load(black));
    EXPECT_TRUE(sky.sunDirection() == sun) << "a black sky keeps the sun of the sky before";
}

TEST_F(SkyboxTest, RefusedFilesKeepTheSkyBefore)
{
    Skybox sky(&renderer);
    ASSERT_TRUE(sky.load(file("labels.dds", ddsBytes(4, 3, labelled))));
    struct Case {
        const char* what;
        std::string bytes;
        const char* error;
    };
    const Case cases[] = {
        {"missing", "", "DDS error in"},
        {"not a DDS", "not an image at all", "DDS error in"},
        {"a flat image", ddsBytes(4, 1, labelled, false), "File is not a cubemap"},
        {"8-bit texels", ddsBytes(4, 1, labelled, true, 113), "Cubemaps are only supported by RGBA32_FLOAT"},
    };
    LogCapture log(LOG_ERROR);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.take();
        const TString path = c.bytes.empty() ? TString((folder / "none.dds").c_str()) : file("bad.dds", c.bytes);
        EXPECT_FALSE(sky.load(path));
        EXPECT_TRUE(log.contains(c.error)) << (log.lines().empty() ? "" : log.lines()[0]);
        EXPECT_EQ(renderer.created.size(), 1u);
        EXPECT_EQ(sky.sampleColor(TVec3(0, 1, 0)).g, 1.0f) << "the copies of the sky before";
    }
}

TEST_F(SkyboxTest, EncipheredTwinLoads)
{
    std::string bytes = ddsBytes(4, 3, labelled);
    unscrambleBuffer(bytes.data(), 0, bytes.size());
    ScratchFolder::writeFile(folder / "twin.dds.skv", bytes);
    Skybox sky(nullptr);
    ASSERT_TRUE(sky.load((folder / "twin.dds").c_str()));
    EXPECT_EQ(sky.sampleColor(TVec3(0, 1, 0)).g, 1.0f);
}

// A level's own sky is charged to the level by what its header declares (its cube of four-float
// texels and their mips) before the faces are read, refused past the bound with the sky before
// kept, and given back when another sky replaces it or the sky goes; the game's own is nobody's.
TEST_F(SkyboxTest, ALevelsSkyIsChargedToTheLevelUntilItGoes)
{
    ResourceManager::get().setLevelFolder(TString(folder.path().c_str()));
    TCostAccount::setOwnerLimit(int64_t(64) << 10);
    TCostAccount& level = TCostAccount::level();
    const int64_t before = level.held();
    const int64_t small = (8 * 8 * 6 * 16) * 4 / 3;  // faces of 8 and their mips
    const int64_t tiny = (4 * 4 * 6 * 16) * 4 / 3;
    LogCapture log(LOG_WARNING);
    {
        Skybox sky(&renderer);
        ASSERT_TRUE(sky.load(file("small.dds", ddsBytes(8, 4, labelled))));
        EXPECT_EQ(level.held() - before, small);
        // Faces of 64: 512 KB to hold, more than the level may.
        EXPECT_FALSE(sky.load(file("large.dds", ddsBytes(64, 1, labelled))));
        EXPECT_TRUE(log.contains("large.dds refused: it declares a sky of 64 x 64 texels, 6 faces")) << log.text();
        EXPECT_EQ(level.held() - before, small);
        EXPECT_EQ(renderer.created.size(), 1u) << "nothing made for the refused sky";
        // Another sky of the level's replaces it: only the new one is held.
        ASSERT_TRUE(sky.load(file("tiny.dds", ddsBytes(4, 3, labelled))));
        EXPECT_EQ(level.held() - before, tiny);
        // The game's own sky.
        ASSERT_TRUE(sky.load("data/env/cloudy.dds"));
        EXPECT_EQ(level.held(), before);
        ASSERT_TRUE(sky.load(file("small.dds", ddsBytes(8, 4, labelled))));
        EXPECT_EQ(level.held() - before, small);
    }
    EXPECT_EQ(level.held(), before);
    TCostAccount::setOwnerLimit(0);
    ResourceManager::get().setLevelFolder(TString());
}

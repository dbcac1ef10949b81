// The level's shadow volume: each load makes one of the level's "shadowVolume" size through
// the installed maker and fills it whole; a size the machine cannot hold fails the load with an
// ERROR and leaves the scene reset; without a maker a level has none.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "../../support/recording_renderer.h"
#include "../../support/scratch_folder.h"
#include "../../support/stopped_clock.h"
#include "level_test_support.h"
#include "render/shadowvolume.h"
#include "tlib/base/tcost_account.h"
#include "tlib/base/tjobs.h"
#include "world/scene/scene_shadow.h"

namespace {

// A context with no practical limit on 3D textures, so that only memory refuses a size.
class Huge3DContext : public RecordingRenderer {
public:
    Huge3DContext() { mCaps.maxTextureSize3D = 1u << 20; }
};

class SceneShadowTest : public LevelFixture {
protected:
    SceneShadowTest()
    {
        if (!TJobManager::instanceSlot()) {
            TJobManager::create(2);
            ownsJobs = true;
        }
        setSceneShadowVolumeMaker(makeSceneShadowVolume);
    }
    ~SceneShadowTest() override
    {
        scene.reset();
        setSceneShadowVolumeMaker(nullptr);
        if (ownsJobs)
            TJobManager::destroy();
    }
    int32_t load(const char* shadowVolume)
    {
        const std::string path = folder / "level.xml";
        ScratchFolder::writeFile(path, std::string("<scene version=\"1.5.4\" shadowVolume=\"") + shadowVolume +
                                           "\"><voxbox pos=\"0 0 0\" size=\"10 10 10\"/></scene>");
        return loadLevel(path.c_str());
    }

    bool ownsJobs = false;
    ScratchFolder folder;
};

}  // namespace

TEST_F(SceneShadowTest, EachLoadMakesAndFillsTheLevelsVolume)
{
    ASSERT_EQ(load("10 4 6"), SCENE_LOAD_OK);
    auto* volume = static_cast<ShadowVolume*>(scene.shadowVolume);
    ASSERT_NE(volume, nullptr);
    int32_t size[3];
    volume->getSize(size);
    // Metres over 0.2, truncated, then up to a multiple of 4.
    EXPECT_EQ(size[0], 52);
    EXPECT_EQ(size[1], 20);
    EXPECT_EQ(size[2], 32);
    EXPECT_TRUE(volume->isFullUpdate());
    // The 2 m box at the origin is in it.
    bool any = false;
    for (int32_t t = 0; t < volume->taskCount() && !any; t++) {
        const ShadowVolume::ShadowTask& task = volume->task(t);
        if (!task.ownsImage)
            continue;
        for (int32_t i = 0; i < task.image->pixels.count() && !any; i++)
            any = task.image->pixels[i] != 0;
    }
    EXPECT_TRUE(any);

    // The next level's volume replaces it.
    ASSERT_EQ(load("20 20 20"), SCENE_LOAD_OK);
    ASSERT_NE(scene.shadowVolume, nullptr);
    static_cast<ShadowVolume*>(scene.shadowVolume)->getSize(size);
    EXPECT_EQ(size[0], 100);
}

TEST_F(SceneShadowTest, AVolumeTheMachineCannotHoldFailsTheLoad)
{
    Huge3DContext huge;
    Scene big(&huge);
    setGameScene(&big);
    SceneLevelRequest request;
    request.id = "huge";
    request.path = (folder / "huge.xml").c_str();
    ScratchFolder::writeFile(folder / "huge.xml",
                             "<scene version=\"1.5.4\" shadowVolume=\"12000 12000 12000\"><voxbox size=\"4 4 4\"/></scene>");
    EXPECT_EQ(big.loadLevel(request), SCENE_LOAD_SHADOW_VOLUME_FAILED);
    EXPECT_EQ(big.shadowVolume, nullptr);
    EXPECT_TRUE(big.kindList(EntityKind::Shape).isEmpty());
    EXPECT_TRUE(log.contains("Shadow volume of size (60000, 60000, 60000) needs"));
    setGameScene(&scene);
    huge.finishFrame();
}

TEST_F(SceneShadowTest, WithoutAMakerALevelHasNoVolume)
{
    setSceneShadowVolumeMaker(nullptr);
    ASSERT_EQ(load("10 4 6"), SCENE_LOAD_OK);
    EXPECT_EQ(scene.shadowVolume, nullptr);
}


namespace {

// Every texel of every level of the volume's rebuilt regions, in task order, hashed (FNV-1a).
uint64_t volumeHash(const ShadowVolume& volume)
{
    uint64_t hash = 14695981039346656037ull;
    for (int32_t t = 0; t < volume.taskCount(); t++) {
        const ShadowVolume::ShadowTask& task = volume.task(t);
        if (!task.ownsImage)
            continue;
        for (uint8_t texel : task.image->pixels)
            hash = (hash ^ texel) * 1099511628211ull;
    }
    return hash;
}

} // namespace

// The shipped levels' volumes are filled whole at their load: texel for texel as before the fill
// was metered, and as the unmetered rebuild of play fills them. (Winter's snow and the terrain's
// generated ground take the process's random numbers: their volumes are compared with the
// rebuild only.)
TEST_F(SceneShadowTest, ShippedLevelsVolumesAreFilledWhole)
{
    const struct {
        const char* id;
        uint64_t hash;  // 0: not pinned
    } levels[] = {
        {"creative", 0xb928ea7cb8f7314cull}, {"demo", 0x94879c052883f8f2ull},
        {"robot_test", 0x1edcf7d6c412da67ull}, {"terrain", 0}, {"winter", 0},
    };
    for (const auto& level : levels) {
        SCOPED_TRACE(level.id);
        const std::string path = std::string(SKV_SOURCE_DIR) + "/data/level/" + level.id + ".xml";
        LogCapture warnings(LOG_WARNING);
        ASSERT_EQ(loadLevel(path.c_str(), level.id), SCENE_LOAD_OK);
        auto* volume = static_cast<ShadowVolume*>(scene.shadowVolume);
        ASSERT_NE(volume, nullptr);
        const uint64_t loaded = volumeHash(*volume);
        if (level.hash != 0) {
            EXPECT_EQ(loaded, level.hash);
        }
        volume->updateAll(&scene);
        volume->generateMips();
        EXPECT_EQ(volumeHash(*volume), loaded) << "the load filled less than a rebuild does";
        EXPECT_TRUE(warnings.lines().empty()) << warnings.text();
    }
}

namespace {

// Texels of the volume's rebuilt regions (every level) that hold a voxel.
int64_t occupiedTexels(const ShadowVolume& volume)
{
    int64_t occupied = 0;
    for (int32_t t = 0; t < volume.taskCount(); t++)
        if (volume.task(t).ownsImage)
            for (uint8_t texel : volume.task(t).image->pixels)
                occupied += texel != 0 ? 1 : 0;
    return occupied;
}

// Loads whose verdict is the work units alone (a clock that stands still) against a narrow
// allowance: 1 M units a block, 4 M for a load. Handed back whatever the checks did.
class CostlyShadowFillTest : public SceneShadowTest {
protected:
    void SetUp() override
    {
        TCostAccount::setProcessorClock(stoppedClock);
        TCostAccount::setWorkAllowance(1'000'000, 0);
    }
    void TearDown() override
    {
        TCostAccount::setWorkAllowance(0, 0);
        TCostAccount::setProcessorClock(nullptr);
    }
};

} // namespace

// A fill costs what the volume the level names holds (a 200 x 25 x 200 m volume of one small box
// is 128 M texels to make, reduce and upload) and the voxels in it (a solid 30 m cube). It spends
// from the load's allowance while it runs and stops where it runs out, with the load's one
// WARNING naming the volume: what it made holds its voxels, the rest is empty, and the level
// plays; play's rebuild fills in the rest.
TEST_F(CostlyShadowFillTest, AFillCostlierThanTheLoadsAllowanceStopsWhereItRunsOut)
{
    const struct {
        const char* file;
        const char* xml;
    } cases[] = {
        {"large-volume.xml", R"(<scene version="1.5.4" shadowVolume="200 25 200">)"
                           R"(<voxbox pos="-99 0 -99" size="10 10 10"/><voxbox pos="90 0 90" size="10 10 10"/></scene>)"},
        {"many-voxels.xml", R"(<scene version="1.5.4" shadowVolume="40 40 40">)"
                        R"(<voxbox pos="-15 0 -15" size="300 300 300"/></scene>)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = folder / c.file;
        ScratchFolder::writeFile(path, c.xml);
        LogCapture warnings(LOG_WARNING);
        ASSERT_EQ(loadLevel(path.c_str()), SCENE_LOAD_OK);
        auto* volume = static_cast<ShadowVolume*>(scene.shadowVolume);
        ASSERT_NE(volume, nullptr);
        EXPECT_EQ(warnings.count("the shadow volume of " + path + " stopped: its work passed the allowance of level"),
                  1u)
            << warnings.text();
        EXPECT_EQ(warnings.lines().size(), 1u) << warnings.text();
        const int64_t filled = occupiedTexels(*volume);
        EXPECT_GT(filled, 0) << "what the fill reached holds its voxels";
        scene.update(1.0f / 60.0f);

        volume->updateAll(&scene);
        volume->generateMips();
        EXPECT_GT(occupiedTexels(*volume), filled) << "play's rebuild fills in what the load did not reach";
    }
}

namespace {

// Keeps the region of every upload to one texture, and whether its bytes were all zero.
class RegionRecordingContext : public RecordingRenderer {
public:
    struct Upload {
        uint32_t level;
        TTextureRegion region;
        bool zeros;
    };
    void updateTexture(TTexture* texture, uint32_t mip, uint32_t slice, const TTextureRegion* region, const void* data,
                       bool async) override
    {
        RecordingRenderer::updateTexture(texture, mip, slice, region, data, async);
        if (!texture || texture != watched || !region)
            return;
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        const size_t n = size_t(region->width) * region->height * region->depth;
        uploads.push_back({mip, *region, std::all_of(bytes, bytes + n, [](uint8_t b) { return b == 0; })});
    }
    TTexture* watched = nullptr;
    std::vector<Upload> uploads;
};

} // namespace

// The slices a stopped fill did not make are uploaded empty, so the texture holds nothing left
// from before; that upload is paid from no allowance (the fill spent it), and it went up as one
// block of a whole slice per level, for a level that names a large volume some hundreds of
// megabytes in one go. Now in bands of a bounded size, every texel of every level written once.
TEST_F(CostlyShadowFillTest, TheSlicesAStoppedFillLeftOutAreUploadedEmptyInSmallBands)
{
    RegionRecordingContext context;
    {
        Scene onContext(&context);
        setGameScene(&onContext);
        const std::string path = folder / "large-volume.xml";
        ScratchFolder::writeFile(path, R"(<scene version="1.5.4" shadowVolume="200 25 200">)"
                                       R"(<voxbox pos="-99 0 -99" size="10 10 10"/></scene>)");
        // The volume's texture is made at the start of the load: watched from its making on.
        setSceneShadowVolumeMaker([](TRendererContext* c, int32_t x, int32_t y, int32_t z, float texel) {
            SceneShadowVolume* made = makeSceneShadowVolume(c, x, y, z, texel);
            if (made)
                static_cast<RegionRecordingContext*>(c)->watched = static_cast<ShadowVolume*>(made)->getTexture();
            return made;
        });
        SceneLevelRequest request;
        request.id = "large";
        request.path = path.c_str();
        LogCapture warnings(LOG_WARNING);
        ASSERT_EQ(onContext.loadLevel(request), SCENE_LOAD_OK);
        EXPECT_EQ(warnings.count("the shadow volume of"), 1u) << warnings.text();
        auto* volume = static_cast<ShadowVolume*>(onContext.shadowVolume);
        ASSERT_NE(volume, nullptr);
        int32_t size[3];
        volume->getSize(size);
        int32_t filledDepth = 0;
        for (int32_t t = 0; t < volume->taskCount(); t++)
            filledDepth = std::max(filledDepth, volume->task(t).region.z + volume->task(t).region.depth);
        ASSERT_LT(filledDepth, size[2]) << "the fill was not stopped";
        ASSERT_GT(filledDepth, 0);

        int64_t written[ShadowVolume::kLevels] = {};
        int64_t largestEmpty = 0;
        for (const RegionRecordingContext::Upload& u : context.uploads) {
            const TTextureRegion& r = u.region;
            const int64_t texels = int64_t(r.width) * r.height * r.depth;
            ASSERT_LT(u.level, uint32_t(ShadowVolume::kLevels));
            EXPECT_LE(int64_t(r.z) + r.depth, ShadowVolume::levelSide(size[2], int(u.level)));
            written[u.level] += texels;
            if (int64_t(r.z) >= filledDepth >> u.level) {
                EXPECT_TRUE(u.zeros);
                largestEmpty = std::max(largestEmpty, texels);
            }
        }
        for (int level = 0; level < ShadowVolume::kLevels; level++)
            EXPECT_EQ(written[level], int64_t(ShadowVolume::levelSide(size[0], level)) *
                                          ShadowVolume::levelSide(size[1], level) *
                                          ShadowVolume::levelSide(size[2], level))
                << "level " << level;
        EXPECT_GT(largestEmpty, 0);
        EXPECT_LE(largestEmpty, ShadowVolume::kEmptyUploadBytes);
        onContext.reset();
        setGameScene(&scene);
    }
    setSceneShadowVolumeMaker(makeSceneShadowVolume);
    context.finishFrame();
}

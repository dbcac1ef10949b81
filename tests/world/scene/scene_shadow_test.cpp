// The level's shadow volume: each load makes one of the level's "shadowVolume" size through
// the installed maker and fills it whole; a size the machine cannot hold fails the load with an
// ERROR and leaves the scene reset; without a maker a level has none.
#include <gtest/gtest.h>

#include "../../support/recording_renderer.h"
#include "../../support/scratch_folder.h"
#include "level_test_support.h"
#include "render/shadowvolume.h"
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
// was metered, and as the unmetered rebuild of play fills them. (Winter's snow falls at random:
// its volume is compared with the rebuild only.)
TEST_F(SceneShadowTest, ShippedLevelsVolumesAreFilledWhole)
{
    const struct {
        const char* id;
        uint64_t hash;  // 0: not pinned
    } levels[] = {
        {"creative", 0xb928ea7cb8f7314cull}, {"demo", 0x94879c052883f8f2ull},
        {"robot_test", 0x1edcf7d6c412da67ull}, {"terrain", 0xc7dff2d9c8704d3bull},
        {"winter", 0},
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

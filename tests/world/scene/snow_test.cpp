// Snow on level load: a skin of snow voxels (index 254, never solid) grows on the tops of shapes
// open to the sky, not under a roof, not on a shape tagged "nosnow", and the grid grows to take
// it while its voxels stay where they were in the world.
#include <gtest/gtest.h>

#include "../../support/scratch_folder.h"
#include "level_test_support.h"
#include "tlib/base/tfilemanager.h"
#include "tlib/base/tjobs.h"
#include "world/scene/scene_binary.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/entity/voxelpaint.h"

namespace {

class SnowTest : public LevelFixture {
protected:
    SnowTest()
    {
        if (!TJobManager::instanceSlot()) {
            TJobManager::create(2);
            ownsJobs = true;
        }
    }
    ~SnowTest() override
    {
        scene.reset();
        if (ownsJobs)
            TJobManager::destroy();
    }
    Shape* named(const char* name)
    {
        for (Entity* e : scene.kindList(EntityKind::Shape)) {
            TString value;
            e->getTagValue(value, "label");
            if (value == name)
                return static_cast<Shape*>(e);
        }
        return nullptr;
    }
    static int countIndex(const VoxelObject& g, uint8_t index)
    {
        int n = 0;
        for (int64_t i = 0; i < g.getVoxelTotal(); i++)
            n += g.voxels[i] == index;
        return n;
    }
    bool ownsJobs = false;
    ScratchFolder folder;
};

} // namespace

TEST_F(SnowTest, SnowSettlesOnWhatIsOpenToTheSky)
{
    const std::string path = folder / "snow.xml";
    ScratchFolder::writeFile(path, R"(<scene version="1.5.4" shadowVolume="40 20 40">
	<environment snowonground="true" snowdir="0 -1 0 0"/>
	<voxbox tags="label=open" pos="-5 0 -5" size="10 4 10" material="masonry"/>
	<voxbox tags="label=covered" pos="5 0 5" size="10 4 10" material="masonry"/>
	<voxbox tags="label=roof" pos="4 2 4" size="20 2 20" material="masonry"/>
	<voxbox tags="label=bare nosnow" pos="-5 0 5" size="10 4 10" material="masonry"/>
</scene>)");
    ASSERT_EQ(loadLevel(path.c_str()), SCENE_LOAD_OK);
    EXPECT_TRUE(scene.snowApplied);
    Shape* open = named("open");
    Shape* covered = named("covered");
    Shape* bare = named("bare");
    ASSERT_TRUE(open && covered && bare);
    // A layer of 10 × 10 on top: the grid grew by one voxel in y, its old voxels where they were.
    EXPECT_EQ(open->grid->sizeY, 5);
    EXPECT_EQ(countIndex(*open->grid, kSnowIndex), 100);
    EXPECT_NEAR(open->getWorldTransform().pos.y, 0.0f, 1e-5f);
    for (int z = 0; z < 10; z++)
        for (int x = 0; x < 10; x++)
            EXPECT_EQ(open->grid->voxels[open->grid->indexOf(x, 4, z)], kSnowIndex);
    EXPECT_EQ(countIndex(*covered->grid, kSnowIndex), 0) << "the roof keeps it dry";
    EXPECT_EQ(countIndex(*bare->grid, kSnowIndex), 0);
    EXPECT_EQ(bare->grid->sizeY, 4);
}

TEST_F(SnowTest, SnowDoesNotSettleUnderWater)
{
    const std::string path = folder / "pond.xml";
    ScratchFolder::writeFile(path, R"(<scene version="1.5.4" shadowVolume="40 20 40">
	<environment snowonground="true" snowdir="0 -1 0 0"/>
	<voxbox tags="label=sunken" pos="-5 0 -5" size="10 4 10" material="masonry"/>
	<voxbox tags="label=ashore" pos="8 0 -5" size="10 4 10" material="masonry"/>
	<water pos="0 1 0" type="rect" size="10 10" depth="3"/>
</scene>)");
    ASSERT_EQ(loadLevel(path.c_str()), SCENE_LOAD_OK);
    Shape* sunken = named("sunken");
    Shape* ashore = named("ashore");
    ASSERT_TRUE(sunken && ashore);
    EXPECT_EQ(countIndex(*sunken->grid, kSnowIndex), 0) << "the pond covers its top";
    EXPECT_EQ(sunken->grid->sizeY, 4);
    EXPECT_EQ(countIndex(*ashore->grid, kSnowIndex), 100);
}

// Snow is laid by the level's load from XML only: a quicksave keeps the snow it has, and every
// quickload restores it as it was, without laying another layer on top.
TEST_F(SnowTest, QuickloadsKeepTheSnowTheLevelWasLoadedWith)
{
    FileManagerWinPc files;
    const std::string path = folder / "snowfield.xml";
    ScratchFolder::writeFile(path, R"(<scene version="1.5.4" shadowVolume="40 20 40">
	<environment snowonground="true" snowdir="0 -1 0 0"/>
	<voxbox tags="label=open" pos="-5 0 -5" size="10 4 10" material="masonry"/>
</scene>)");
    SceneLevelRequest level;
    level.id = "test";
    level.path = path.c_str();
    ASSERT_EQ(loadLevel(path.c_str()), SCENE_LOAD_OK);
    const int64_t loaded = voxelTotal();
    ASSERT_EQ(countIndex(*named("open")->grid, kSnowIndex), 100);
    const TString save((folder / "quicksave.bin").c_str()), temp((folder / "quicksave.tmp").c_str());
    sceneQuicksave(scene, level, save, temp);
    files.drainWriteQueue();
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(sceneQuickload(scene, save, level), SCENE_LOAD_OK);
        EXPECT_TRUE(scene.snowApplied);
        EXPECT_EQ(voxelTotal(), loaded) << "after quickload " << i + 1;
        EXPECT_EQ(countIndex(*named("open")->grid, kSnowIndex), 100);
    }
}

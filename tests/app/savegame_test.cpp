/*
 * Tests the backup of an older savegame, the savegame's way through the registry and back from
 * disk, the names of the registry branches that outlive a level, and the idle timer. The tests
 * that touch files share a fixture with a scratch folder, a job manager and a file manager. File
 * writes there are queued, so a test drains the queue before it looks at the disk.
 */
#include "app/savegame_support.h"
#include "tlib/base/tfilemanager.h"
#include "tlib/base/tjobs.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tregistry.h"

#include "../support/scratch_folder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A job manager and a file manager for the queued writes of one test.
class SavegameTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(TJobManager::create(1));
        files = new FileManagerWinPc();
    }
    // Undoes SetUp in reverse, so the job manager still exists while the file manager is deleted.
    void TearDown() override
    {
        delete files;
        TJobManager::destroy();
    }
    TString folder() const { return TString(dir.path().c_str()); }

    ScratchFolder dir;
    // Stays null if the job manager's assertion stops SetUp; TearDown still runs then, and
    // deleting null does nothing.
    FileManagerWinPc* files = nullptr;
};

const std::string kOldSavegame =
    "<?xml version=\"1.0\"?>\n<registry version=\"1.5.2\">\n"
    "  <savegame><stats><brokenvoxels value=\"12\"/></stats></savegame>\n</registry>\n";

}  // namespace

TEST_F(SavegameTest, OlderSavegameIsBackedUpOncePerVersion)
{
    ScratchFolder::writeFile(dir / "savegame.xml", kOldSavegame);
    EXPECT_TRUE(backupSavegameFile(folder()));
    files->drainWriteQueue();
    EXPECT_EQ(ScratchFolder::readFile(dir / "savegame-backup-1.5.2.xml"), kOldSavegame);

    // The backup of a version is never replaced, even when the savegame changed since.
    ScratchFolder::writeFile(dir / "savegame.xml", kOldSavegame + "<!-- later -->");
    // The backup for 1.5.2 exists by now, so the call reports false; the drain after it would let
    // a wrongly queued copy reach the disk before the comparison.
    EXPECT_FALSE(backupSavegameFile(folder()));
    files->drainWriteQueue();
    EXPECT_EQ(ScratchFolder::readFile(dir / "savegame-backup-1.5.2.xml"), kOldSavegame);
}

TEST_F(SavegameTest, SavegamesThatNeedNoBackupAreLeftAlone)
{
    // Each entry fails for its own reason: the third leaves its elements unclosed, and the
    // fourth's version would put "../../escape" into the backup's file name.
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"current version", "<registry version=\"1.5.4\"><savegame/></registry>"},
        {"no version", "<registry><savegame/></registry>"},
        {"not XML", "<registry version=\"1.5.2\"><savegame>"},
        {"version that is a path", "<registry version=\"../../escape\"><savegame/></registry>"},
    };
    for (const auto& c : cases) {
        ScratchFolder::writeFile(dir / "savegame.xml", c.bytes);
        EXPECT_FALSE(backupSavegameFile(folder())) << c.what;
    }
    files->drainWriteQueue();
    TArray<TString> names;
    listFolder(folder(), names, true);
    EXPECT_EQ(names.count(), 1);  // only savegame.xml
    // One more case: with no savegame at all there is nothing to back up.
    remove((dir / "savegame.xml").c_str());
    EXPECT_FALSE(backupSavegameFile(folder()));
}

TEST_F(SavegameTest, SavegameRoundTripsThroughTheWriteQueueAndKeepsOverSceneResets)
{
    const TString path((dir / "savegame.xml").c_str());
    Registry registry;
    registry.setInt("savegame.stats.brokenvoxels", 4711);
    registry.setString("savegame.mission.lee.score", "3");
    registry.setInt("options.gfx.fov", 80);
    registry.setBool("game.paused", true);
    registry.setInt("level.alarm", 1);
    registry.setString("hud.text", "x");
    registry.setInt("loading.alpha", 1);

    clearLevelBranches(registry);
    TArray<TString> roots;
    registry.listRoots(roots);
    std::vector<std::string> kept;
    for (const TString& r : roots)
        kept.push_back(r.c_str());
    // Vectors compare in order, so this also requires listRoots to give the surviving roots in the
    // order they were first set.
    EXPECT_EQ(kept, (std::vector<std::string>{"savegame", "options", "loading"}));

    registry.saveXmlAsync("savegame", path);
    files->drainWriteQueue();
    Registry back;
    ASSERT_TRUE(back.loadXml("savegame", path));
    EXPECT_EQ(back.getInt("savegame.stats.brokenvoxels"), 4711);
    EXPECT_EQ(back.getString("savegame.mission.lee.score"), "3");
    // The options branch was still in the registry at the save, so its absence here shows that
    // only the named branch was written.
    EXPECT_FALSE(back.hasKey("options.gfx.fov"));  // one branch per file

    // A savegame written now is current: no backup follows.
    EXPECT_FALSE(backupSavegameFile(folder()));
}

TEST(SavegameBranchTest, PersistentBranchNamesAreExact)
{
    for (const char* name : {"savegame", "options", "mods", "promo", "dev", "loading"})
        EXPECT_TRUE(isPersistentBranch(name)) << name;
    // Near misses count as other names: a capital letter, a trailing digit and the empty name.
    for (const char* name : {"game", "level", "hud", "Savegame", "options2", ""})
        EXPECT_FALSE(isPersistentBranch(name)) << name;
}

TEST(IdleTimerTest, GrowsByFrameTimeOncePerFrameAndMovementResetsIt)
{
    IdleTimer idle;
    const float frame = 1.0f / 60.0f;
    // A repeated frame number adds no time, so each later step passes f++ to count as a new frame.
    int32_t f = 0;
    // Published three times a frame (frame, state switch, input step): counted once.
    for (; f < 48; f++)
        for (int call = 0; call < 3; call++)
            idle.advance(f, frame, false);
    // 48 frames of 1/60 s make 0.8 s; counting all three calls would give 2.4 s. The next frame,
    // about 0.817 s, crosses the limit.
    EXPECT_FALSE(idle.idling());  // 0.8 s exactly is not above
    idle.advance(f++, frame, false);
    EXPECT_TRUE(idle.idling());

    idle.advance(f++, frame, true);
    EXPECT_FALSE(idle.idling());
    EXPECT_EQ(idle.seconds, 0.0f);

    // A long play time does not make a fresh stillness count as idling at once.
    idle.advance(f++, frame, false);
    EXPECT_FALSE(idle.idling());
}

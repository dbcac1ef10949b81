// The PROS workshop: subscribed mods downloaded one at a time into the per-user "mods" folder,
// the scan of that folder, and the item id file.
#include "platform_fixture.h"

#include "../support/scratch_folder.h"

#include "platform/workshop/pros_workshop.h"
#include "tlib/base/tjobs.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tresource.h"

namespace {

class ProsWorkshopTest : public PlatformFixture {
protected:
    void SetUp() override
    {
        PlatformFixture::SetUp();
        // The chunks and the final move are written on a worker, as in the game.
        ASSERT_TRUE(TJobManager::create(2));
        // The folders the platform's start fixes, so that archives can be placed before it.
        ResourceManager::get().initUserFolders();
    }
    void TearDown() override
    {
        ProsWorkshop::setFreeSpaceQuery(nullptr);
        PlatformFixture::TearDown();
        TJobManager::destroy();
        deletePath(modsFolder(), true);
    }

    static TString modsFolder() { return ResourceManager::get().getSettingsPath("mods"); }
    static TString archive(const char* name) { return modsFolder() + "/" + name; }

    // Signed in with the catalogue; the subscribed list has arrived.
    WorkshopInterface* signIn(const ProsFakeConfig& base)
    {
        ProsFakeConfig pros = base;
        pros.credential = kCredential;
        start(runningSteam(), pros);
        EXPECT_TRUE(connect());
        frame();
        EXPECT_TRUE(ProsClient::isSubscribedListReady());
        return Platform::get()->getWorkshop(1);
    }

    // One workshop step: five seconds on, the platform update, then the client's pump.
    void step()
    {
        frame(ProsWorkshop::kUpdateSeconds);
        drainWrites();
    }

    static void addMod(ProsFakeConfig& pros, const char* id, const char* version, const std::string& body,
                       int32_t likes)
    {
        ProsFakeMod mod;
        mod.id = id;
        mod.name = id;
        mod.versionId = version;
        mod.subscribed = true;
        mod.likes = likes;
        mod.downloadSize = int64_t(body.size());
        mod.downloadUrl = TString::format("https://cdn.example/%s-%s", id, version);
        pros.catalogue.push(mod);
        ProsFakeUrl url;
        url.url = mod.downloadUrl;
        url.body = TString(body.c_str());
        url.chunkSize = 4;
        pros.urls.push(url);
    }

    static void placeArchive(const char* name, const std::string& bytes = "zip")
    {
        createFolder(modsFolder());
        ScratchFolder::writeFile(archive(name).c_str(), bytes);
    }
};

} // namespace

TEST_F(ProsWorkshopTest, ArchivesDownloadOneAtATimeThroughATemporaryFile)
{
    ProsFakeConfig pros;
    addMod(pros, "b", "2", "second archive", 5);
    addMod(pros, "a", "1", "first archive", 1);
    WorkshopInterface* workshop = signIn(pros);

    step();
    // Fewest likes first; only one download per step.
    EXPECT_EQ(ScratchFolder::readFile(archive("a-----1.zip").c_str()), "first archive");
    EXPECT_FALSE(fileExists(archive("b-----2.zip")));
    EXPECT_FALSE(fileExists(archive("a-----1.zip.tmp")));
    EXPECT_EQ(prosFakeLog().requestedUrls.count(), 1);
    EXPECT_FALSE(workshop->isSynchronised(0));

    step();
    EXPECT_EQ(ScratchFolder::readFile(archive("b-----2.zip").c_str()), "second archive");
    step();
    EXPECT_TRUE(workshop->isSynchronised(0));
    EXPECT_EQ(workshop->getItemState("a"), 1);
    EXPECT_EQ(workshop->getItemState("zzz"), 0);
    EXPECT_TRUE(workshop->hasSubscriptionChanges());

    TArray<WorkshopItemInfo> items;
    workshop->getSubscribedItems(items);
    EXPECT_FALSE(workshop->hasSubscriptionChanges());
    ASSERT_EQ(items.count(), 2);
    EXPECT_STREQ(items[0].itemId.c_str(), "a");
    EXPECT_STREQ(items[0].folder.c_str(), archive("a-----1.zip").c_str());
    EXPECT_STREQ(items[1].itemId.c_str(), "b");
    EXPECT_EQ(prosFakeLog().requestedUrls.count(), 2);
}

TEST_F(ProsWorkshopTest, HostileModIdWritesNothing)
{
    ProsFakeConfig pros;
    addMod(pros, "../../escaped", "1", "evil", 1);
    addMod(pros, "fine", "1/../../x", "evil", 2);
    addMod(pros, "split-----id", "1", "evil", 3);
    WorkshopInterface* workshop = signIn(pros);
    for (int i = 0; i < 3; i++)
        step();
    EXPECT_TRUE(prosFakeLog().requestedUrls.isEmpty());
    TArray<TString> names;
    listFolder(modsFolder(), names, true);
    EXPECT_TRUE(names.isEmpty());
    EXPECT_FALSE(fileExists(ResourceManager::get().getSettingsFolder() + "/../escaped-----1.zip"));
    EXPECT_FALSE(workshop->isSynchronised(0));
}

TEST_F(ProsWorkshopTest, FailedDownloadLeavesTheArchiveMissingAndIsRetried)
{
    ProsFakeConfig pros;
    addMod(pros, "a", "1", "0123456789", 1);
    pros.urls[0].header = "Content-Length: 11";  // one byte short
    WorkshopInterface* workshop = signIn(pros);
    step();
    // Whatever of the transfer reached the ".tmp" file, the archive was not made.
    EXPECT_FALSE(fileExists(archive("a-----1.zip")));
    EXPECT_FALSE(workshop->isSynchronised(0));

    prosFakeConfig().urls[0].header = TString();
    step();
    EXPECT_EQ(ScratchFolder::readFile(archive("a-----1.zip").c_str()), "0123456789");
    step();
    EXPECT_TRUE(workshop->isSynchronised(0));
}

TEST_F(ProsWorkshopTest, ScanKeepsOldVersionsAndDeletesUnsubscribedMods)
{
    placeArchive("abc-----7.zip");
    placeArchive("gone-----1.zip");
    placeArchive("readme.txt");
    placeArchive("noversion.zip");
    ProsFakeConfig pros;
    addMod(pros, "abc", "8", "version eight", 1);
    pros.credential = kCredential;
    start(runningSteam(), pros);
    ASSERT_TRUE(connect());
    // Before the list has arrived nothing is deleted.
    step();
    EXPECT_TRUE(fileExists(archive("gone-----1.zip")));
    WorkshopInterface* workshop = Platform::get()->getWorkshop(1);
    TArray<WorkshopItemInfo> items;
    workshop->getSubscribedItems(items);
    ASSERT_EQ(items.count(), 3);
    EXPECT_STREQ(items[0].itemId.c_str(), "");  // "noversion.zip": no ids
    EXPECT_STREQ(items[1].itemId.c_str(), "abc");

    step();
    EXPECT_FALSE(fileExists(archive("gone-----1.zip")));
    EXPECT_TRUE(fileExists(archive("abc-----7.zip")));
    EXPECT_EQ(ScratchFolder::readFile(archive("abc-----8.zip").c_str()), "version eight");
    EXPECT_TRUE(fileExists(archive("readme.txt")));
    // The old version stays and keeps the subscriptions "changed".
    for (int i = 0; i < 2; i++) {
        workshop->getSubscribedItems(items);
        step();
        EXPECT_TRUE(workshop->hasSubscriptionChanges());
    }
    EXPECT_TRUE(fileExists(archive("abc-----7.zip")));
}

TEST_F(ProsWorkshopTest, NotEnoughSpaceDownloadsNothing)
{
    ProsWorkshop::setFreeSpaceQuery([]() -> uint64_t { return 100000; });
    ProsFakeConfig pros;
    addMod(pros, "a", "1", "x", 1);
    WorkshopInterface* workshop = signIn(pros);
    step();
    EXPECT_EQ(workshop->getItemState("a"), ProsSubscriptionEntry::STATUS_NO_SPACE);
    EXPECT_TRUE(prosFakeLog().requestedUrls.isEmpty());
    ProsWorkshop::setFreeSpaceQuery([]() -> uint64_t { return 1 << 20; });
    step();
    step();
    EXPECT_EQ(workshop->getItemState("a"), ProsSubscriptionEntry::STATUS_INSTALLED);
}

TEST_F(ProsWorkshopTest, NothingWithoutAConnectionOrState)
{
    ProsFakeConfig pros;
    addMod(pros, "a", "1", "x", 1);
    start(SteamFakeConfig(), pros);  // no Steam: no subscription state
    WorkshopInterface* workshop = Platform::get()->getWorkshop(1);
    step();
    EXPECT_FALSE(workshop->isSynchronised(0));
    EXPECT_FALSE(workshop->hasSubscriptionChanges());
    EXPECT_EQ(workshop->getPublishStatus().state, PUBLISH_NONE);
    EXPECT_TRUE(prosFakeLog().requestedUrls.isEmpty());
}

TEST_F(ProsWorkshopTest, ItemIdFileIsWrittenOnlyOnce)
{
    ScratchFolder folder;
    ProsWorkshop workshop;
    ScratchFolder::writeFile(folder / "pid.txt", "# comment\n\nabc def\n");
    EXPECT_STREQ(workshop.readItemIdFile(folder.path().c_str()).c_str(), "abc");
    EXPECT_FALSE(workshop.writeItemIdFile(folder.path().c_str(), "xyz"));
    EXPECT_STREQ(workshop.readItemIdFile(folder.path().c_str()).c_str(), "abc");

    ScratchFolder fresh;
    ASSERT_TRUE(workshop.writeItemIdFile(fresh.path().c_str(), "mod-1/v2"));
    EXPECT_STREQ(workshop.readItemIdFile(fresh.path().c_str()).c_str(), "mod-1/v2");
    EXPECT_NE(ScratchFolder::readFile(fresh / "pid.txt").find("PROS Mod item ID / version"), std::string::npos);
}

// A transfer the service never finishes is given up once it brings no data for a while: the
// next archive downloads, the stalled one is tried again after it, and the old transfer's late
// bytes write nothing.
TEST_F(ProsWorkshopTest, StalledDownloadIsGivenUpAndOthersFollow)
{
    ProsFakeConfig pros;
    addMod(pros, "a", "1", "never arrives", 1);
    addMod(pros, "b", "1", "second archive", 2);
    pros.urls[0].endless = true;
    WorkshopInterface* workshop = signIn(pros);
    step();
    EXPECT_EQ(prosFakeLog().requestedUrls.count(), 1);
    // Within the stall time nothing else starts.
    const int32_t quietSteps = int32_t(ProsWorkshop::kDownloadStallSeconds / ProsWorkshop::kUpdateSeconds) - 1;
    for (int32_t i = 0; i < quietSteps; i++)
        step();
    EXPECT_EQ(prosFakeLog().requestedUrls.count(), 1);
    EXPECT_FALSE(fileExists(archive("b-----1.zip")));

    // The service would answer a new request now; the first one stays stuck.
    prosFakeConfig().urls[0].endless = false;
    step();
    step();
    EXPECT_EQ(ScratchFolder::readFile(archive("b-----1.zip").c_str()), "second archive");
    // Then the stalled one again, after the other.
    ASSERT_GE(prosFakeLog().requestedUrls.count(), 2);
    EXPECT_TRUE(prosFakeLog().requestedUrls[1].endsWith("/b-1"));
    for (int32_t i = 0; i < 3 && !fileExists(archive("a-----1.zip")); i++)
        step();
    EXPECT_EQ(ScratchFolder::readFile(archive("a-----1.zip").c_str()), "never arrives");
    step();
    EXPECT_TRUE(workshop->isSynchronised(0));
    // The first transfer still runs in the service: shutting down waits for it only so long,
    // and a clock that moves on with every reading gets there without a real wait.
    setPlatformClock([] {
        TestClock::advance(1.0);
        return TestClock::now();
    });
}

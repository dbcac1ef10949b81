// The Steam workshop over the Steam fake: synchronising subscribed items, publishing, pages and
// the item id file.
#include "platform_fixture.h"

#include "../support/scratch_folder.h"

#include "platform/workshop/steam_workshop.h"

namespace {

// These tests drive the workshop through the fake in one pattern: build the items, start, tick,
// then compare the workshop's answers with the calls recorded in steamFakeLog(). Once started, a
// test changes the service through steamFakeItem() and steamFakeConfig(), because startWith() has
// already handed its own configuration over.
class SteamWorkshopTest : public PlatformFixture {
protected:
    // Slot 0 is the Steam workshop; the PROS one sits in slot 1 and gets an empty configuration
    // here. The overlay is off unless asked for, which sends pages to the browser.
    WorkshopInterface* startWith(const TArray<SteamFakeItem>& items, bool overlay = false)
    {
        SteamFakeConfig steam = runningSteam();
        steam.items = items;
        steam.overlayEnabled = overlay;
        start(steam, ProsFakeConfig());
        return Platform::get()->getWorkshop(0);
    }

    // One second and a bit: every frame runs a synchronisation and a publish step.
    void tick(int frames = 1)
    {
        for (int i = 0; i < frames; i++)
            frame(1.1);
    }

    // Reading the list also clears the change flag, so a test that cares about
    // hasSubscriptionChanges() has to ask before it calls this.
    static TArray<WorkshopItemInfo> listed(WorkshopInterface* workshop)
    {
        TArray<WorkshopItemInfo> items;
        workshop->getSubscribedItems(items);
        return items;
    }
};

// The item is subscribed but not marked as installed, so it has to pass through a download before
// it is listed. The default time of 100 is what the listing then reports, and the description
// differs from the one in request() on purpose of comparison with it.
SteamFakeItem item(steam::ItemId id, const char* folder, uint32_t timeUpdated = 100)
{
    SteamFakeItem i;
    i.id = id;
    i.subscribed = true;
    i.folder = folder;
    i.timeUpdated = timeUpdated;
    i.title = "Title";
    i.description = "Old description";
    return i;
}

// The odd values exercise the conversion on the way to Steam: the tags carry outer spaces and an
// empty entry between two commas, and visibility 5 is expected to arrive as kVisibilityUnlisted.
WorkshopPublishRequest request()
{
    WorkshopPublishRequest r;
    r.contentFolder = "/mods/car";
    r.title = "Car";
    r.description = "A car";
    r.previewImage = "/mods/car/preview.jpg";
    r.tags = " Vehicle, ,Asset ";
    r.changeNote = "first";
    r.visibility = 5;
    return r;
}

} // namespace

TEST_F(SteamWorkshopTest, SubscribedItemIsListedOnceSteamNamesItsFolder)
{
    TArray<SteamFakeItem> items;
    items.push(item(7, "/steam/content/7"));
    items.push(item(8, ""));  // Steam says installed yet names no folder
    WorkshopInterface* workshop = startWith(items);
    EXPECT_FALSE(workshop->hasSubscriptionChanges());
    tick(4);
    // The flag is asserted before the list is read, since listed() would clear it.
    ASSERT_TRUE(workshop->hasSubscriptionChanges());
    TArray<WorkshopItemInfo> first = listed(workshop);
    // Only item 7 counts. Item 8 has no folder, and an entry without one would give the game
    // nothing to load.
    ASSERT_EQ(first.count(), 1);
    EXPECT_STREQ(first[0].folder.c_str(), "/steam/content/7");
    EXPECT_STREQ(first[0].itemId.c_str(), "7");
    EXPECT_EQ(first[0].time, 100);
    EXPECT_FALSE(workshop->hasSubscriptionChanges());
    // States are asked for with the service's prefix in front of the number, while the list
    // carries the bare number. 1 is an installed item.
    EXPECT_EQ(workshop->getItemState("steam-7"), 1);

    // Item 8 waits; nothing changes again and the workshop is not settled.
    tick(3);
    EXPECT_FALSE(workshop->hasSubscriptionChanges());
    // One item still waiting is enough to keep the workshop unsettled, even with a required quiet
    // time of 0.
    EXPECT_FALSE(workshop->isSynchronised(0));

    // Unsubscribed in the Steam client: gone at the next synchronisation.
    steamFakeItem(7)->subscribed = false;
    tick();
    EXPECT_TRUE(workshop->hasSubscriptionChanges());
    EXPECT_TRUE(listed(workshop).isEmpty());
}

// Either sign of old content must lead to a download. In the first case the times agree (100 and
// 100) and only Steam's flag asks for it; in the second the flag is off, but the installed time 50
// lies before the details' 100.
TEST_F(SteamWorkshopTest, OutdatedContentIsDownloadedBeforeItIsListed)
{
    struct Case {
        const char* what;
        bool needsUpdate;
        uint32_t installedTime;
    } cases[] = {
        {"Steam says it needs an update", true, 100},
        {"the content is older than the details", false, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SteamFakeItem installed = item(9, "/steam/content/9", 100);
        installed.installed = true;
        installed.needsUpdate = c.needsUpdate;
        installed.installedTime = c.installedTime;
        installed.downloadedTime = 120;
        TArray<SteamFakeItem> items;
        items.push(installed);
        WorkshopInterface* workshop = startWith(items);
        tick(5);
        TArray<WorkshopItemInfo> list = listed(workshop);
        ASSERT_EQ(list.count(), 1);
        // 120 is the time the fake gives the content after its download. A listing made too early
        // would show 100 or 50 instead.
        EXPECT_EQ(list[0].time, 120);
        EXPECT_EQ(steamFakeLog().downloadCalls.count(), 1);
        // Each case needs a fresh platform and a fresh log, or the count of one download would add
        // up over the cases. SetUp() follows even after the last case because the test framework
        // runs its own TearDown() at the end.
        TearDown();
        SetUp();
    }
}

TEST_F(SteamWorkshopTest, DownloadResultCountsOnlyForItsOwnItem)
{
    TArray<SteamFakeItem> items;
    items.push(item(1, "/steam/content/1"));
    items.push(item(2, "/steam/content/2"));
    // Item 1's result arrives while item 2 is still downloading, which is the overlap this test
    // needs.
    items[1].downloadLatency = 3;
    WorkshopInterface* workshop = startWith(items);
    tick(6);
    EXPECT_EQ(listed(workshop).count(), 2);
    // Item 2 kept waiting for its own download instead of failing on item 1's and starting over.
    EXPECT_EQ(steamFakeLog().detailsQueries, 2);
    EXPECT_EQ(steamFakeLog().downloadCalls.count(), 2);
}

TEST_F(SteamWorkshopTest, FailedDownloadIsDroppedAndRetried)
{
    TArray<SteamFakeItem> items;
    items.push(item(3, "/steam/content/3"));
    items[0].downloadResult = 2;
    WorkshopInterface* workshop = startWith(items);
    tick(4);
    EXPECT_TRUE(listed(workshop).isEmpty());
    // Only the fake changes; nothing tells the workshop to try again, so the listing below proves
    // that it retries by itself.
    steamFakeItem(3)->downloadResult = steam::kResultOk;
    tick(5);
    EXPECT_EQ(listed(workshop).count(), 1);
    // A retry starts over from the details query. The bound is a minimum because the number of
    // failed attempts that fit into the ticks does not matter.
    EXPECT_GE(steamFakeLog().detailsQueries, 2);
}

TEST_F(SteamWorkshopTest, NoSubscriptionsSetsChangedEverySecondAndSettles)
{
    WorkshopInterface* workshop = startWith(TArray<SteamFakeItem>());
    tick();
    EXPECT_TRUE(workshop->hasSubscriptionChanges());
    listed(workshop);
    EXPECT_FALSE(workshop->hasSubscriptionChanges());
    tick();
    // The flag was cleared just above and nothing changed since, yet with no subscriptions the
    // next step raises it again.
    EXPECT_TRUE(workshop->hasSubscriptionChanges());
    // The two ticks make 2.2 seconds in all, enough for a quiet time of 1 but far from 60.
    EXPECT_TRUE(workshop->isSynchronised(1));
    EXPECT_FALSE(workshop->isSynchronised(60));
}

TEST_F(SteamWorkshopTest, SubscriptionSlots)
{
    TArray<SteamFakeItem> items;
    items.push(item(123, "/steam/content/123"));
    items.push(item(456, "/steam/content/456"));
    // Longer than the whole test runs, so item 456 stays in its download and keeps state 2.
    items[1].downloadLatency = 50;
    WorkshopInterface* workshop = startWith(items);
    tick(4);
    EXPECT_EQ(workshop->getItemState("steam-123"), 1);
    EXPECT_EQ(workshop->getItemState("steam-456"), 2);
    // The prefix is part of the key: the same number under the other service is unknown and gives
    // 0.
    EXPECT_EQ(workshop->getItemState("pros-123"), 0);
    EXPECT_EQ(workshop->getItemState("steam-999"), 0);

    // Only installed items can be unsubscribed.
    workshop->unsubscribe("456");
    EXPECT_TRUE(steamFakeLog().unsubscribeCalls.isEmpty());
    workshop->unsubscribe("123");
    ASSERT_EQ(steamFakeLog().unsubscribeCalls.count(), 1);
    EXPECT_EQ(steamFakeLog().unsubscribeCalls[0], 123u);
    workshop->subscribe("789");
    ASSERT_EQ(steamFakeLog().subscribeCalls.count(), 1);
    EXPECT_EQ(steamFakeLog().subscribeCalls[0], 789u);
}

TEST_F(SteamWorkshopTest, NewItemIsCreatedAndSubmitted)
{
    WorkshopInterface* workshop = startWith(TArray<SteamFakeItem>());
    // An id without a number means a new item. There are no details to fetch, so the state is
    // ready at once, without a tick or a query.
    for (const char* noNumber : {"", "abc"}) {
        workshop->beginPublish(noNumber);
        EXPECT_EQ(workshop->getPublishStatus().state, PUBLISH_READY) << noNumber;
    }
    EXPECT_EQ(steamFakeLog().detailsQueries, 0);
    workshop->publish(request());
    EXPECT_EQ(workshop->getPublishStatus().state, PUBLISH_UPLOADING);
    // A second publish while uploading is refused until the next step reads the upload again.
    workshop->publish(request());
    EXPECT_EQ(workshop->getPublishStatus().state, PUBLISH_UNAVAILABLE);
    tick();
    EXPECT_EQ(workshop->getPublishStatus().state, PUBLISH_UPLOADING);
    // Progress is read twice within one frame: asking again must not make it go backwards.
    const float first = workshop->getPublishStatus().progress;
    const float second = workshop->getPublishStatus().progress;
    EXPECT_GT(first, 0.0f);
    EXPECT_GE(second, first);
    tick(2);
    const WorkshopPublishStatus done = workshop->getPublishStatus();
    EXPECT_EQ(done.state, PUBLISH_DONE);
    EXPECT_STREQ(done.itemId.c_str(), "9000");
    // The refused second publish must not have created an item of its own.
    EXPECT_EQ(steamFakeLog().createCalls, 1);

    const SteamFakeLog::Update& sent = steamFakeLog().lastUpdate;
    EXPECT_EQ(sent.item, 9000u);
    EXPECT_STREQ(sent.title.c_str(), "Car");
    EXPECT_TRUE(sent.descriptionSet);
    EXPECT_TRUE(sent.previewSet);
    EXPECT_EQ(sent.visibility, steam::kVisibilityUnlisted);
    // " Vehicle, ,Asset " is split at the commas into three parts; each is trimmed and the blank
    // middle one dropped, which leaves two.
    ASSERT_EQ(sent.tags.count(), 2);
    EXPECT_STREQ(sent.tags[0].c_str(), "Vehicle");
    EXPECT_STREQ(sent.tags[1].c_str(), "Asset");
    EXPECT_TRUE(steamFakeLog().deletedItems.isEmpty());
}

TEST_F(SteamWorkshopTest, FailedUploadOfANewItemDeletesTheItem)
{
    WorkshopInterface* workshop = startWith(TArray<SteamFakeItem>());
    // Creating the item still succeeds and only the submit fails, so an item without content
    // exists that has to be removed again.
    steamFakeConfig().submitResult = steam::kResultTimeout;
    workshop->beginPublish("");
    workshop->publish(request());
    tick(3);
    const WorkshopPublishStatus status = workshop->getPublishStatus();
    EXPECT_EQ(status.state, PUBLISH_FAILED);
    EXPECT_STREQ(status.message.c_str(), "The service did not answer in time");
    ASSERT_EQ(steamFakeLog().deletedItems.count(), 1);
    EXPECT_EQ(steamFakeLog().deletedItems[0], 9000u);

    // A cancelled upload of a new item is deleted as well.
    steamFakeConfig().submitResult = steam::kResultOk;
    steamFakeConfig().latency = 10;
    // Cancelling also clears the failed attempt, so that the publish below can start.
    workshop->cancelPublish();
    workshop->publish(request());
    tick(1);
    // The tick above and the nine frames below make ten, the latency in force when the create call
    // went out. The shorter latency is for the submit that follows.
    steamFakeConfig().latency = 1;
    for (int i = 0; i < 9; i++)
        frame();  // the create answer arrives; the submit is on its way
    workshop->cancelPublish();
    // One deletion from the failed upload and one from this cancel.
    EXPECT_EQ(steamFakeLog().deletedItems.count(), 2);
    EXPECT_EQ(workshop->getPublishStatus().state, PUBLISH_READY);
}

// With an existing id the details are fetched first, and publishing works on that item instead of
// creating one. The description equals the one in request(), so that leaving it out can be
// observed.
TEST_F(SteamWorkshopTest, UpdatingAnItemOfAnotherOwner)
{
    TArray<SteamFakeItem> items;
    SteamFakeItem existing = item(77, "/steam/content/77");
    existing.subscribed = false;
    existing.owner = 12345;  // not the user
    existing.description = "A car";
    existing.visibility = 2;
    items.push(existing);
    WorkshopInterface* workshop = startWith(items);
    steamFakeConfig().submitResult = steam::kResultFail;
    workshop->beginPublish("77");
    EXPECT_EQ(workshop->getPublishStatus().state, PUBLISH_QUERYING);
    tick(2);
    WorkshopPublishStatus status = workshop->getPublishStatus();
    EXPECT_EQ(status.state, PUBLISH_READY);
    // The current visibility comes from the details query, so the caller can show it before
    // publishing.
    EXPECT_EQ(status.visibility, 2);
    workshop->publish(request());
    tick(2);
    status = workshop->getPublishStatus();
    // A plain failure on another owner's item is reported as denied, while the message still
    // follows Steam's result.
    EXPECT_EQ(status.state, PUBLISH_DENIED);
    EXPECT_STREQ(status.message.c_str(), "The request failed");
    // The unchanged description and the preview of another's item are not sent; nothing deleted.
    EXPECT_FALSE(steamFakeLog().lastUpdate.descriptionSet);
    EXPECT_FALSE(steamFakeLog().lastUpdate.previewSet);
    EXPECT_TRUE(steamFakeLog().deletedItems.isEmpty());
    EXPECT_EQ(steamFakeLog().createCalls, 0);
}

// The query can fail at three levels: it returns no item, it returns an item with an error result,
// or it fails as a whole. The last leaves no message and falls back to PUBLISH_NONE.
TEST_F(SteamWorkshopTest, DetailsQueriesThatFail)
{
    struct Case {
        const char* what;
        bool findsNothing;
        int32_t queryResult;
        int32_t itemResult;
        int32_t state;
        const char* message;
    } cases[] = {
        {"no results", true, steam::kResultOk, steam::kResultOk, PUBLISH_UNAVAILABLE, "No results returned"},
        {"access denied", false, steam::kResultOk, steam::kResultAccessDenied, PUBLISH_DENIED, "You may not do this"},
        {"not found", false, steam::kResultOk, steam::kResultFileNotFound, PUBLISH_NOT_FOUND, "The item could not be found"},
        {"timed out", false, steam::kResultTimeout, steam::kResultOk, PUBLISH_NONE, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TArray<SteamFakeItem> items;
        items.push(item(42, "/x"));
        items[0].subscribed = false;
        items[0].detailsResult = c.itemResult;
        WorkshopInterface* workshop = startWith(items);
        // Set after the start, which brings its own configuration, and before beginPublish() sends
        // the query.
        steamFakeConfig().queryFindsNothing = c.findsNothing;
        steamFakeConfig().queryResult = c.queryResult;
        workshop->beginPublish("42");
        tick(2);
        const WorkshopPublishStatus status = workshop->getPublishStatus();
        EXPECT_EQ(status.state, c.state);
        EXPECT_STREQ(status.message.c_str(), c.message);
        workshop->publish(request());
        // Without a ready state publish() is refused, whatever the query's failure was.
        EXPECT_EQ(workshop->getPublishStatus().state, PUBLISH_UNAVAILABLE);
        TearDown();
        SetUp();
    }
}

TEST_F(SteamWorkshopTest, PagesOpenOnlyAsWebAddresses)
{
    TArray<SteamFakeItem> items;
    items.push(item(5, "/steam/content/5"));
    WorkshopInterface* workshop = startWith(items, true);
    workshop->openWorkshopPage();
    ASSERT_EQ(steamFakeLog().overlayPages.count(), 1);
    EXPECT_STREQ(steamFakeLog().overlayPages[0].c_str(), "https://steamcommunity.com/app/2100/workshop/");
    // No tick has run, so the item is subscribed but not installed and the call opens nothing.
    // openItemPage() below has no such condition.
    workshop->openSubscribedItemPage("5");  // not installed yet
    EXPECT_EQ(steamFakeLog().overlayPages.count(), 1);

    // Without the overlay the browser opens the same address, never another scheme.
    steamFakeConfig().overlayEnabled = false;
    workshop->openItemPage("5");
    ASSERT_EQ(ShellRecorder::opened().size(), 1u);
    EXPECT_EQ(ShellRecorder::opened()[0], "https://steamcommunity.com/sharedfiles/filedetails/?id=5");

    for (const char* address : {"steam://url/x", "file:///etc/passwd", "-e", "javascript:alert(1)"})
        EXPECT_FALSE(openWebAddress(address)) << address;
    // The scheme is compared without regard to case, and a space later in the address does not
    // matter.
    EXPECT_TRUE(openWebAddress("HTTPS://example.com/a b"));
    // The item page and this last address; none of the four refused ones reached the shell.
    EXPECT_EQ(ShellRecorder::opened().size(), 2u);
}

TEST_F(SteamWorkshopTest, WithoutSteamNothingHappens)
{
    WorkshopInterface* workshop = startWith(TArray<SteamFakeItem>());
    Platform::release();
    SteamFakeConfig steam;
    steam.running = false;
    TArray<SteamFakeItem> items;
    // The fake does hold a subscribed item, so the empty list below comes from Steam not running.
    items.push(item(1, "/x"));
    steam.items = items;
    start(steam, ProsFakeConfig());
    // The earlier pointer belongs to the released platform and must be fetched anew.
    workshop = Platform::get()->getWorkshop(0);
    workshop->beginPublish("");
    workshop->publish(request());
    workshop->openWorkshopPage();
    tick(3);
    // With Steam running, an empty id would have given PUBLISH_READY.
    EXPECT_EQ(workshop->getPublishStatus().state, PUBLISH_NONE);
    EXPECT_TRUE(listed(workshop).isEmpty());
    EXPECT_EQ(steamFakeLog().createCalls, 0);
    EXPECT_TRUE(ShellRecorder::opened().empty());
}

TEST_F(SteamWorkshopTest, ItemIdFile)
{
    ScratchFolder folder;
    struct Case {
        const char* text;
        const char* id;
    } cases[] = {
        {"# comment\n\ntwo words\none\n", "one"},
        {"123 more text", "123"},
        {"  456\t\r\n# 789\r\n", "456"},
        {"", ""},
    };
    // Reading and writing the id file needs no started platform, so a workshop of its own will do.
    CSteamWorkshop workshop;
    for (const Case& c : cases) {
        ScratchFolder::writeFile(folder / "id.txt", c.text);
        EXPECT_STREQ(workshop.readItemIdFile(folder.path().c_str()).c_str(), c.id) << c.text;
    }
    EXPECT_TRUE(workshop.readItemIdFile((folder / "missing").c_str()).isEmpty());

    // Writing replaces the file; the id reads back.
    ASSERT_TRUE(workshop.writeItemIdFile(folder.path().c_str(), "31337"));
    const std::string written = ScratchFolder::readFile(folder / "id.txt");
    // rfind() with position 0 can match only at the very start, so this checks that the file
    // begins with the id, followed by the explanatory lines.
    EXPECT_EQ(written.rfind("31337\n\n# The first line", 0), 0u);
    EXPECT_STREQ(workshop.readItemIdFile(folder.path().c_str()).c_str(), "31337");
}

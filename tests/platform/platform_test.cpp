// The platform facade over the Steam fake: its services with and without Steam, the callback
// pump, and the authentication ticket that logs the PROS user in.
#include "platform_fixture.h"

#include "../support/log_capture.h"

#include "platform/services/input_backend.h"
#include "platform/services/screen_keyboard.h"
#include "platform/services/user_manager.h"
#include "platform/workshop/workshop_interface.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tresource.h"

namespace {

// These tests run the platform facade against the Steam and PROS fakes and check both its answers
// and the calls the fakes logged. A test fills a fake's configuration, calls start(), then moves
// things on with frame() or a direct update(), since callbacks arrive through those pumps. The
// facade is one process-wide instance, so a test that loops over configurations runs TearDown()
// and SetUp() itself between rounds.
class PlatformTest : public PlatformFixture {};

} // namespace

TEST_F(PlatformTest, GetMakesOneInstanceUntilReleased)
{
    Platform* first = Platform::get();
    EXPECT_EQ(Platform::get(), first);
    ASSERT_NE(first->getFileManager(), nullptr);
    EXPECT_EQ(FileManager::get(), first->getFileManager());
    // The pointer in first dangles from here on, so the rest goes through exists() and a new
    // get().
    Platform::release();
    EXPECT_FALSE(Platform::exists());
    // A later get makes a fresh facade rather than handing out the freed one.
    EXPECT_NE(Platform::get()->getFileManager(), nullptr);
}

TEST_F(PlatformTest, EveryServiceExistsWithAndWithoutSteam)
{
    for (bool running : {false, true}) {
        SCOPED_TRACE(running ? "Steam running" : "no Steam");
        SteamFakeConfig steam;
        steam.running = running;
        steam.steamDeck = true;
        // start() calls get() again and receives this same instance, so platform and steamPlatform
        // point to one object in each round.
        Platform* platform = Platform::get();
        // Before init only the workshops may be missing.
        EXPECT_EQ(platform->getWorkshop(0), nullptr);
        // Opened before start() and closed with the round, so the count at the end of the round
        // covers the startup messages of this configuration alone.
        LogCapture log;
        CSteamInterface* steamPlatform = start(steam, ProsFakeConfig());
        EXPECT_EQ(steamPlatform->isAvailable(), running);
        EXPECT_EQ(platform->isSteamActive(), running);
        // The fake is a Steam Deck in both rounds; without Steam running the facade must still
        // answer false.
        EXPECT_EQ(platform->isRunningOnSteamDeck(), running);

        InputBackend* input = platform->getInputBackend();
        ASSERT_NE(input, nullptr);
        // Steam Input starts while Steam runs; no pad is connected either way.
        EXPECT_EQ(input->start(nullptr), running);
        EXPECT_FALSE(input->hasController(0));
        EXPECT_FALSE(input->update(nullptr, INPUT_ACTION_SET_PLAYER, nullptr, true));
        EXPECT_EQ(input->getValue(2, 0), 0.0f);
        EXPECT_TRUE(input->getActionGlyph(7, 0, INPUT_ACTION_SET_PLAYER, nullptr).isEmpty());

        ASSERT_NE(platform->getAchievementManager(), nullptr);
        platform->getAchievementManager()->completeAchievement("first", 0);
        // The achievement just completed still reads as not completed, with and without Steam.
        EXPECT_FALSE(platform->getAchievementManager()->isAchievementCompleted("first", 0));

        TUserManager* users = platform->getUserManager();
        ASSERT_NE(users, nullptr);
        EXPECT_EQ(users->getUser(0), nullptr);

        ScreenKeyboard* keyboard = platform->getScreenKeyboard();
        ASSERT_NE(keyboard, nullptr);
        // Steam's text input opens while Steam runs; without it the keyboard stays off.
        EXPECT_EQ(keyboard->show(""), running);
        EXPECT_EQ(keyboard->state, running ? ScreenKeyboard::STATE_OPEN : ScreenKeyboard::STATE_OFF);

        // Kind 1 is PROS, anything else Steam.
        WorkshopInterface* steamShop = platform->getWorkshop(0);
        ASSERT_NE(steamShop, nullptr);
        ASSERT_NE(platform->getWorkshop(1), nullptr);
        EXPECT_STREQ(platform->getWorkshop(1)->getIdPrefix(), "pros");
        for (int kind : {0, 2, -1})
            EXPECT_EQ(platform->getWorkshop(kind), steamShop) << kind;
        EXPECT_STREQ(steamShop->getIdPrefix(), "steam");

        // The user folders are fixed whether or not Steam runs.
        const TString userFolder = getLocalAppDataFolder() + "/Skorvale";
        EXPECT_STREQ(ResourceManager::get().getSettingsFolder().c_str(), userFolder.c_str());
        EXPECT_TRUE(isFolder(userFolder));
        EXPECT_EQ(log.count("Steam is not running"), running ? 0u : 1u);
        // Releasing the facade here makes the next round's get() build a new one, whose workshops
        // are null again until init. The SetUp() after it pairs with the TearDown() that the test
        // framework runs at the end.
        TearDown();
        SetUp();
    }
}

TEST_F(PlatformTest, NoWorkshopInterfaceMeansNoSteam)
{
    SteamFakeConfig steam = runningSteam();
    steam.hasUgc = false;
    CSteamInterface* platform = start(steam, ProsFakeConfig());
    EXPECT_FALSE(platform->isAvailable());
    // Steam was running, but without its workshop interface init shuts it down again. That happens
    // before a ticket is requested, and later frames no longer pump callbacks.
    EXPECT_EQ(steamFakeLog().shutdownCalls, 1);
    EXPECT_EQ(steamFakeLog().ticketRequests, 0);
    frame();
    EXPECT_EQ(steamFakeLog().pumps, 0);
    // The workshops exist but know of nothing.
    TArray<WorkshopItemInfo> items;
    platform->getWorkshop(0)->getSubscribedItems(items);
    EXPECT_TRUE(items.isEmpty());
    EXPECT_FALSE(platform->getWorkshop(0)->isSynchronised(0));
}

TEST_F(PlatformTest, TicketArrivesOnlyFromThePumpAndIsCancelledOnceAfterTheLogin)
{
    SteamFakeConfig steam = runningSteam();
    // With a latency of 2 the frames run like this: the first delivers nothing, the second brings
    // the ticket and starts the login, the third connects the user and the fourth cancels the
    // ticket.
    steam.latency = 2;
    CSteamInterface* platform = start(steam, signingPros());
    EXPECT_EQ(steamFakeLog().ticketRequests, 1);
    EXPECT_NE(platform->ticketHandle(), 0u);

    // The response waits for the second pump; before it no login starts.
    frame();
    EXPECT_EQ(prosFakeLog().steamLogins, 0);
    frame();
    EXPECT_EQ(prosFakeLog().steamLogins, 1);
    EXPECT_EQ(prosFakeLog().lastTicketLength, uint32_t(steam.ticket.length()));
    EXPECT_TRUE(steamFakeLog().cancelledTickets.isEmpty());

    // The PROS answer connects the user; the next platform update cancels the ticket once.
    frame();
    // frame() updates the platform before the PROS client, so the platform can see this connection
    // only in the following frame. That is why one more frame is needed before the cancellation.
    EXPECT_TRUE(ProsClient::isConnected());
    frame();
    ASSERT_EQ(steamFakeLog().cancelledTickets.count(), 1);
    EXPECT_EQ(platform->ticketHandle(), 0u);
    // Five more frames, a second apart, show that the cancellation is not repeated once the handle
    // is 0.
    for (int i = 0; i < 5; i++)
        frame(1.0);
    EXPECT_EQ(steamFakeLog().cancelledTickets.count(), 1);
}

TEST_F(PlatformTest, FailedTicketClearsTheHandleAndStartsNoLogin)
{
    SteamFakeConfig steam = runningSteam();
    steam.ticketResult = 2;
    CSteamInterface* platform = start(steam, signingPros());
    frame();
    frame();
    // The handle must drop to 0 even though no login follows, because the cancellation after a
    // login will not come to clear it.
    EXPECT_EQ(platform->ticketHandle(), 0u);
    EXPECT_EQ(prosFakeLog().steamLogins, 0);
    EXPECT_FALSE(ProsClient::isConnected());
}

TEST_F(PlatformTest, InPlayTheWorkshopsAreNotSynchronised)
{
    SteamFakeConfig steam = runningSteam();
    SteamFakeItem item;
    item.id = 5;
    item.subscribed = true;
    item.folder = "/tmp/item5";
    steam.items.push(item);
    Platform* platform = start(steam, ProsFakeConfig());
    // The clock moves before the in-play update and stays put before the second one. The details
    // query that then appears was therefore held back by the argument true and not by the time,
    // while callbacks were pumped even in play.
    TestClock::advance(2.0);
    platform->update(true);
    EXPECT_EQ(steamFakeLog().detailsQueries, 0);
    EXPECT_EQ(steamFakeLog().pumps, 1);
    platform->update(false);
    EXPECT_EQ(steamFakeLog().detailsQueries, 1);
}

TEST_F(PlatformTest, DeviceNamesWithoutControllers)
{
    for (bool deck : {false, true}) {
        SteamFakeConfig steam = runningSteam();
        steam.steamDeck = deck;
        Platform* platform = start(steam, ProsFakeConfig());
        InputDeviceInfo info;
        platform->getInputBackend()->getDeviceNames(&info);
        EXPECT_EQ(info.platformDevice == "steamdeck", deck);
        // Without a pad an ordinary computer still lists two devices; on a Steam Deck the list is
        // empty and only platformDevice is filled.
        EXPECT_EQ(info.devices.count(), deck ? 0 : 2);
        TearDown();
        SetUp();
    }
}

TEST_F(PlatformTest, NullUserManagerAddsOneLocalUser)
{
    TUserManagerNull users;
    EXPECT_EQ(users.getUser(0), nullptr);
    users.addLocalUser();
    TUser* user = users.getUserForPlayer(0);
    ASSERT_NE(user, nullptr);
    // The name is this literal text; the null manager does not replace it with a real user name.
    EXPECT_STREQ(user->name.c_str(), "$USER_NAME");
    EXPECT_EQ(user->controllerIndex, 0);
    EXPECT_EQ(users.getUser(1), nullptr);
}

// The PROS mod service: the paged subscribed list, sorting, the selected mod and the requests
// that change subscriptions.
#include "platform_fixture.h"

namespace {

// Signs a client in over a fake catalogue and follows the lists it keeps. Connecting already
// starts the search for the subscribed mods, and later frames deliver its pages, so a test signs
// in before it looks at them. The browse list is filled directly through the pointer the client
// hands out. Requests carry an Outcome as their user pointer, and whether the mod concerned is the
// selected one decides if a subscription change edits the list or fetches it again.
class ProsModsTest : public PlatformFixture {
protected:
    // A signed-in client over a catalogue.
    void signIn(const TArray<ProsFakeMod>& catalogue)
    {
        ProsFakeConfig pros = signingPros();
        pros.catalogue = catalogue;
        start(runningSteam(), pros);
        ASSERT_TRUE(connect());
    }
};

ProsFakeMod mod(const char* id, const char* name, int32_t likes, bool subscribed)
{
    ProsFakeMod m;
    m.id = id;
    m.name = name;
    m.likes = likes;
    m.subscribed = subscribed;
    return m;
}

// Shared by both callbacks; details keeps its defaults unless onMod fills it. The count reveals a
// callback that never came or came twice.
struct Outcome {
    int calls = 0;
    bool ok = false;
    ProsModDetails details;
};

void onResult(bool ok, void* user)
{
    Outcome* o = static_cast<Outcome*>(user);
    o->calls++;
    o->ok = ok;
}

void onMod(bool ok, const ProsModDetails& details, void* user)
{
    Outcome* o = static_cast<Outcome*>(user);
    o->calls++;
    o->ok = ok;
    // Copied, so that the test can still read the details after the callback has returned.
    o->details = details;
}

} // namespace

TEST_F(ProsModsTest, TwoHundredFiftySubscribedModsArriveInThreePages)
{
    TArray<ProsFakeMod> catalogue;
    // The first 250 of 260 mods are subscribed, which gives pages of 100, 100 and 50. Likes fall
    // from 260 as the index rises, so the ascending order checked below has to come from sorting
    // and not from the catalogue.
    for (int i = 0; i < 260; i++)
        catalogue.push(mod(TString::format("m%03d", i).c_str(), "n", 260 - i, i < 250));
    ProsFakeConfig pros = signingPros();
    pros.catalogue = catalogue;
    start(runningSteam(), pros);
    ASSERT_TRUE(connect());
    // Connecting asked for the list; its pages come one pump at a time.
    EXPECT_EQ(prosFakeLog().searches, 1);
    EXPECT_FALSE(ProsClient::isSubscribedListReady());
    frame();
    EXPECT_FALSE(ProsClient::isSubscribedListReady());
    // Pages that have arrived can be read before the list is complete, so a caller who needs the
    // whole list must ask isSubscribedListReady first.
    EXPECT_EQ(ProsClient::getSortedSubscribedMods().count(), 100);
    frame();
    EXPECT_FALSE(ProsClient::isSubscribedListReady());
    frame();
    ASSERT_TRUE(ProsClient::isSubscribedListReady());
    EXPECT_EQ(prosFakeLog().searches, 3);
    const TArray<ProsModInfo> mods = ProsClient::getSortedSubscribedMods();
    ASSERT_EQ(mods.count(), 250);
    for (int i = 1; i < mods.count(); i++)
        EXPECT_LE(mods[i - 1].likes, mods[i].likes);
    EXPECT_EQ(prosFakeLiveResults(), 0);  // every page went back to the SDK

    // A failed refresh leaves the list not ready.
    prosFakeConfig().errors.set("prosdk_mods_get_mods_by_search_filter", 5);
    EXPECT_TRUE(ProsClient::refreshSubscribedMods());
    // The refresh returned true because the request was accepted; the failure only arrives with
    // this pump.
    frame();
    EXPECT_FALSE(ProsClient::isSubscribedListReady());
}

TEST_F(ProsModsTest, FilteredModsAreSortedByNameInByteOrder)
{
    signIn(TArray<ProsFakeMod>());
    TArray<ProsModInfo>* browse = ProsClient::browseList();
    ASSERT_NE(browse, nullptr);
    const char* names[] = {"tank", "Tank", "apple", "Zebra", "tanker"};
    for (int i = 0; i < 5; i++) {
        ProsModInfo info;
        info.id = TString::format("id%d", i);
        info.name = names[i];
        // Even indices are subscribed: "tank", "apple" and "tanker".
        info.subscribed = i % 2 == 0;
        browse->push(info);
    }
    TArray<ProsModInfo> all = ProsClient::getFilteredMods();
    // Capitals come before small letters in byte order, so "Zebra" precedes "apple". A name that
    // is the beginning of another comes first, as "tank" does before "tanker".
    const char* sorted[] = {"Tank", "Zebra", "apple", "tank", "tanker"};
    ASSERT_EQ(all.count(), 5);
    for (int i = 0; i < 5; i++)
        EXPECT_STREQ(all[i].name.c_str(), sorted[i]);

    ProsModFilter filter;
    // Both conditions have to hold: "apple" is subscribed but lacks the text, and "Tank" is not
    // subscribed, so it would drop out whether or not the search minds case.
    filter.search = "tank";
    filter.subscribedOnly = true;
    ASSERT_TRUE(ProsClient::setModFilter(filter));
    TArray<ProsModInfo> some = ProsClient::getFilteredMods();
    ASSERT_EQ(some.count(), 2);
    EXPECT_STREQ(some[0].name.c_str(), "tank");
    EXPECT_STREQ(some[1].name.c_str(), "tanker");
}

TEST_F(ProsModsTest, SortingLongListsKeepsItOrdered)
{
    signIn(TArray<ProsFakeMod>());
    TArray<ProsModInfo>* browse = ProsClient::browseList();
    uint32_t seed = 7;
    for (int i = 0; i < 500; i++) {
        // A fixed seed gives the same names in each run, and unsigned arithmetic may wrap. Names
        // come from 1000 values padded to five digits, so equal ones can occur, and the check
        // below allows neighbours to be equal.
        seed = seed * 1103515245u + 12345u;
        ProsModInfo info;
        info.name = TString::format("%05u", (seed >> 8) % 1000);
        browse->push(info);
    }
    const TArray<ProsModInfo> all = ProsClient::getFilteredMods();
    ASSERT_EQ(all.count(), 500);
    for (int i = 1; i < all.count(); i++)
        EXPECT_LE(all[i - 1].name.compare(all[i].name), 0) << i;
}

// Without a client, selecting fails, but the selected mod can still be read and holds the
// defaults. Selecting then sets the id alone and fetches nothing, so the name stays empty.
TEST_F(ProsModsTest, SelectedModStartsFromDefaults)
{
    EXPECT_FALSE(ProsClient::selectMod("x"));
    EXPECT_STREQ(ProsClient::getSelectedMod().versionId.c_str(), "NONE");
    signIn(TArray<ProsFakeMod>());
    ASSERT_TRUE(ProsClient::selectMod("abc"));
    const ProsModDetails selected = ProsClient::getSelectedMod();
    EXPECT_STREQ(selected.id.c_str(), "abc");
    EXPECT_TRUE(selected.name.isEmpty());
    EXPECT_STREQ(selected.versionId.c_str(), "NONE");
    EXPECT_STREQ(selected.versionNumber.c_str(), "1");
}

TEST_F(ProsModsTest, DetailsOfOneMod)
{
    ProsFakeMod m = mod("abc", "Tank", 4, true);
    m.author = "Ada";
    m.type = "Vehicle";
    m.shortDescription = "short";
    m.tags.push("Cars");
    m.tags.push("Fun");
    // 1572864 bytes, shown as "1.50 MB" with 1048576 bytes to the megabyte.
    m.downloadSize = 3 * 1024 * 1024 / 2;
    m.views = 12;
    m.rating = 1;
    m.versionNumber = "3";
    TArray<ProsFakeMod> catalogue;
    catalogue.push(m);
    signIn(catalogue);

    Outcome found;
    ProsClient::getMod("abc", &found, onMod);
    frame();
    ASSERT_EQ(found.calls, 1);
    ASSERT_TRUE(found.ok);
    EXPECT_STREQ(found.details.author.c_str(), "Ada");
    EXPECT_STREQ(found.details.category.c_str(), "Cars, Fun");
    EXPECT_STREQ(found.details.type.c_str(), "Vehicle");
    EXPECT_STREQ(found.details.downloadSize.c_str(), "1.50 MB");
    EXPECT_STREQ(found.details.views.c_str(), "12");
    EXPECT_STREQ(found.details.versionNumber.c_str(), "3");
    EXPECT_TRUE(found.details.liked);
    // The size member is not filled from the service's download size, which appears only as text
    // in downloadSize.
    EXPECT_EQ(found.details.size, 0);

    Outcome missing;
    ProsClient::getMod("nope", &missing, onMod);
    frame();
    EXPECT_EQ(missing.calls, 1);
    EXPECT_FALSE(missing.ok);
    // The SDK's results have been given back for the failed lookup as well as for the successful
    // one.
    EXPECT_EQ(prosFakeLiveResults(), 0);
}

TEST_F(ProsModsTest, SubscribingTheSelectedModEditsTheListInPlace)
{
    TArray<ProsFakeMod> catalogue;
    catalogue.push(mod("a", "A", 1, true));
    catalogue.push(mod("b", "B", 2, false));
    signIn(catalogue);
    frame();
    ASSERT_TRUE(ProsClient::isSubscribedListReady());
    ASSERT_EQ(ProsClient::getSortedSubscribedMods().count(), 1);
    // Kept as a baseline, because connecting has already made a search of its own.
    const int32_t searches = prosFakeLog().searches;

    // The selected mod joins the list without a new search.
    ProsClient::selectMod("b");
    Outcome subscribed;
    ProsClient::subscribeToMod("b", &subscribed, onResult);
    EXPECT_EQ(subscribed.calls, 0);
    frame();
    EXPECT_TRUE(subscribed.ok);
    EXPECT_TRUE(ProsClient::getSelectedMod().subscribed);
    EXPECT_EQ(ProsClient::getSortedSubscribedMods().count(), 2);
    EXPECT_EQ(prosFakeLog().searches, searches);

    // Unsubscribing a mod other than the selected one fetches the list again.
    Outcome unsubscribed;
    ProsClient::unsubscribeFromMod("a", &unsubscribed, onResult);
    frame();
    EXPECT_TRUE(unsubscribed.ok);
    // This pump completes the unsubscription and sends the new search; the list is only ready
    // after the next one.
    EXPECT_EQ(prosFakeLog().searches, searches + 1);
    frame();
    ASSERT_TRUE(ProsClient::isSubscribedListReady());
    EXPECT_EQ(ProsClient::getSortedSubscribedMods().count(), 1);

    // Unsubscribing the selected mod removes it in place.
    ProsClient::unsubscribeFromMod("b", nullptr, nullptr);
    // The request was made without a callback, which is allowed; the list is updated all the same.
    frame();
    EXPECT_FALSE(ProsClient::getSelectedMod().subscribed);
    EXPECT_EQ(ProsClient::getSortedSubscribedMods().count(), 0);
}

// A refusal is reported before the call returns, while an error in the answer only comes with the
// next pump. Either way the callback runs once.
TEST_F(ProsModsTest, RefusedOrFailedRequestsReportFailure)
{
    signIn(TArray<ProsFakeMod>());
    prosFakeConfig().refusals.set("prosdk_mods_rate_mod", 2);
    Outcome refused;
    ProsClient::likeMod("a", &refused, onResult);
    EXPECT_EQ(refused.calls, 1);
    EXPECT_FALSE(refused.ok);

    prosFakeConfig().refusals.clear();
    prosFakeConfig().errors.set("prosdk_mods_subscribe_to_mod", 9);
    Outcome failed;
    ProsClient::subscribeToMod("a", &failed, onResult);
    frame();
    EXPECT_EQ(failed.calls, 1);
    EXPECT_FALSE(failed.ok);

    Outcome disliked;
    ProsClient::dislikeMod("a", &disliked, onResult);
    frame();
    EXPECT_TRUE(disliked.ok);
    ASSERT_EQ(prosFakeLog().ratings.count(), 1);
    // The mod's id and the rating sent: 2 stands for a dislike, while a rating of 1 reads as liked
    // in the details test.
    EXPECT_STREQ(prosFakeLog().ratings[0].c_str(), "a:2");

    ProsClient::shutdown();
    // With no client left the callback still runs at once with a failure, so a caller waiting for
    // an answer is not left hanging.
    Outcome noClient;
    ProsClient::subscribeToMod("a", &noClient, onResult);
    EXPECT_EQ(noClient.calls, 1);
    EXPECT_FALSE(noClient.ok);
}

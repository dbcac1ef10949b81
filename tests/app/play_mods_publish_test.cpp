// Publishing a mod of his own to PROS from the Mods page, played headless as a player: Steam
// runs and signs him in to the PROS service (a service of the test on 127.0.0.1), the row of
// his mod offers Publish, the panel offers PROS, Upload sends the preview, the mod and its
// archive, and the page reports it published; Back closes the panel and the list returns. Then
// the same mod goes to the Steam workshop, where he makes it visible to his friends only.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "../support/pros_service_server.h"
#include "../support/scratch_folder.h"
#include "app/game.h"
#include "game_test_support.h"
#include "os/os_time.h"
#include "platform/platform.h"
#include "platform/pros/pros_client.h"
#include "platform/pros/prosdk_fake.h"
#include "platform/steam/steam_fake.h"
#include "script/scriptcore.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tregistry.h"
#include "tlib/base/tresource.h"

namespace {

class PlayModsPublishTest : public HeadlessGameTest {
protected:
    void SetUp() override
    {
        // What the machine brings: Steam running, and the PROS service at its address.
        Platform::release();
        SteamFakeConfig steam;
        steam.running = true;
        steamFakeSetUp(steam);
        ProsFakeConfig pros;
        pros.credential = "publish-test-credential";
        prosFakeSetUp(pros);
        ASSERT_TRUE(prosFakeUseService(service.url().c_str()));
        m_oldSettings = ProsClient::settings();
        ProsClient::setSettings({m_oldSettings.titleId, "publish-test-credential"});
        ProsClient::init();
        Platform::get()->init(0, nullptr);
        HeadlessGameTest::SetUp();
    }
    void TearDown() override
    {
        HeadlessGameTest::TearDown();
        ProsClient::shutdown();
        Platform::release();
        ProsClient::setSettings(m_oldSettings);
        prosFakeSetUp(ProsFakeConfig());
        steamFakeSetUp(SteamFakeConfig());
        if (!m_folder.isEmpty())
            deletePath(m_folder, true);
        deletePath(m_folder + ".zip", false);
    }

    static int px(float canvas) { return int(std::lround(canvas * float(kHeight) / 1080.0f)); }
    float global(const char* name) { return game->getMenuScreen()->mLua.getGlobalFloat(name); }
    Registry& registry() { return *game->getRegistry(); }

    // Frames with real time passing for the network, until `done` or about three seconds.
    template <typename Done>
    bool framesUntil(Done done)
    {
        for (int i = 0; i < 300 && !done(); i++) {
            frame();
            osSleepMs(10);
        }
        return done();
    }

    ProsServiceServer service;
    TString m_folder;
    ProsClient::Settings m_oldSettings;
};

} // namespace

TEST_F(PlayModsPublishTest, AModOfHisOwnIsPublishedToProsFromTheModsPage)
{
    m_folder = ResourceManager::get().getDocumentsPath("mods") + "/publishme";
    createFolder(m_folder + "/vox");
    for (const char* file : {"info.txt", "main.lua", "vox/crate.vox", "preview.jpg"}) {
        TFileOutputStream out(m_folder + "/" + file, false);
        const std::string text = std::string(file) == "info.txt" ? "name = Crate pack\nauthor = Tester\ndescription = Crates\n"
                                                                  : std::string("bytes of ") + file;
        out.writeRaw(text.c_str(), text.size());
        out.close();
    }
    enterMenu();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(framesUntil([] { return ProsClient::isModsConnected(); }));

    // The Mods page (third button of the column, second right of it); the row of his mod.
    const float pageX = 960.0f + global("PAGE_BUTTON_OFFSET") + global("PAGE_BUTTON_STEP");
    click(px(pageX), px(global("BUTTONS_Y") + 2.0f * global("BUTTON_STEP")));
    frame();
    ASSERT_EQ(std::string(game->getMenuScreen()->mLua.getGlobalString("menuPage").c_str()), "mods");
    ASSERT_TRUE(game->getMenuScreen()->mLua.runString(
        "publishRow = 0 for i, m in ipairs(sortedMods()) do if m.name == 'Crate pack' then publishRow = i end end"));
    const int row = game->getMenuScreen()->mLua.getGlobalInt("publishRow");
    ASSERT_GE(row, 1);
    ASSERT_LE(row, int(global("MODS_SHOWN")));
    click(px(global("MODS_PUBLISH_X")), px(global("MODS_ROWS_Y") + float(row - 1) * global("MODS_ROW_STEP")));
    EXPECT_STREQ(game->getMenuScreen()->mLua.getGlobalString("modsPublishName").c_str(), "Crate pack");

    // The panel: PROS first, then Upload in the same place once the service is ready.
    const int panelX = px(960.0f), choiceY = px(global("MODS_PANEL_Y") + global("MODS_PANEL_STEP"));
    click(panelX, choiceY);
    ASSERT_TRUE(framesUntil([&] { return registry().getString("mods.publish.state") == "ready"; }));
    click(panelX, choiceY);
    ASSERT_TRUE(framesUntil([&] { return registry().getString("mods.publish.state") == "done"; }))
        << registry().getString("mods.publish.message").c_str();

    // What reached the service: the preview, the mod by its name, the packed folder, version 1.
    EXPECT_EQ(service.bodiesOf("/mods/images"), std::vector<std::string>{"bytes of preview.jpg"});
    ASSERT_EQ(service.bodiesOf("/mods").size(), 1u);
    EXPECT_NE(service.bodiesOf("/mods")[0].find("\"name\":\"Crate pack\""), std::string::npos);
    ASSERT_EQ(service.bodiesOf("/containers").size(), 1u);
    EXPECT_EQ(service.bodiesOf("/containers")[0], ScratchFolder::readFile((m_folder + ".zip").c_str()));
    ASSERT_EQ(service.bodiesOf("/mods/pm-1/versions").size(), 1u);
    EXPECT_STREQ(registry().getString("mods.publish.id").c_str(), "pm-1");
    EXPECT_EQ(ScratchFolder::readFile((m_folder + "/pid.txt").c_str()).substr(0, 4), "pm-1");

    // Back closes the panel and ends the publishing; the list is there again.
    click(px(960.0f), px(global("MODS_BACK_Y")));
    EXPECT_STREQ(game->getMenuScreen()->mLua.getGlobalString("modsPublishId").c_str(), "");
    EXPECT_FALSE(registry().getBool("mods.publish"));
    EXPECT_STREQ(registry().getString("mods.publish.state").c_str(), "");
    EXPECT_EQ(std::string(game->getMenuScreen()->mLua.getGlobalString("menuPage").c_str()), "mods");

    // To the Steam workshop (the second choice), friends only (the second visibility, in the row
    // below Upload), then Upload: the item is submitted with that visibility.
    click(px(global("MODS_PUBLISH_X")), px(global("MODS_ROWS_Y") + float(row - 1) * global("MODS_ROW_STEP")));
    click(panelX, choiceY + px(global("MODS_PANEL_STEP")));
    ASSERT_TRUE(framesUntil([&] { return registry().getString("mods.publish.state") == "ready"; }))
        << registry().getString("mods.publish.message").c_str();
    EXPECT_EQ(registry().getInt("mods.publish.visibility"), 0);
    click(px(960.0f - 0.5f * global("MODS_VISIBILITY_STEP")), choiceY + px(global("MODS_PANEL_STEP")));
    EXPECT_EQ(registry().getInt("mods.publish.visibility"), 1);
    click(panelX, choiceY);
    ASSERT_TRUE(framesUntil([&] { return registry().getString("mods.publish.state") == "done"; }))
        << registry().getString("mods.publish.message").c_str();
    EXPECT_EQ(steamFakeLog().submitCalls, 1);
    EXPECT_EQ(steamFakeLog().lastUpdate.visibility, 1);
    EXPECT_STREQ(steamFakeLog().lastUpdate.title.c_str(), "Crate pack");
    click(px(960.0f), px(global("MODS_BACK_Y")));
    EXPECT_FALSE(registry().getBool("mods.publish"));
}

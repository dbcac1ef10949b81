// A vehicle as a level or mod author writes it from the docs alone: docs/examples/kart, a global
// mod whose tool sets down the kart that docs/playing.md describes. Played as a player meets it:
// the folder copied into his mods folder, switched on from the Mods page, the demo level started
// with Play, the tool taken with 6 and used, the kart got into with E and driven with W. And the
// kart written wrong in the two ways an author does (no driven wheel, wheels that hang no lower
// than the body) says why it cannot drive, once.
#include <gtest/gtest.h>

#include <string>

#include "app/game.h"
#include "game/player.h"
#include "platform/mods/mod_manager.h"
#include "play_vehicle_support.h"
#include "script/scriptcore.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tresource.h"
#include "tlib/base/tstream.h"
#include "tlib/base/tcost_account.h"
#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/entity/vehicle.h"
#include "world/entity/voxelobject.h"
#include "world/scene/scene.h"

namespace {

constexpr const char* kKartSource = SKV_SOURCE_DIR "/docs/examples/kart";

class PlayKartModTest : public PlayVehicleTest {
protected:
    void TearDown() override
    {
        PlayVehicleTest::TearDown();
        deletePath(modFolder(), true);
    }
    static TString modFolder() { return ResourceManager::get().getDocumentsPath("mods") + "/kart"; }
    static int px(float canvas) { return int(std::lround(canvas * float(kHeight) / 1080.0f)); }
    float global(const char* name) { return game->getMenuScreen()->mLua.getGlobalFloat(name); }
    // The newest vehicle of the scene (the one a script spawned last).
    Vehicle* newestVehicle()
    {
        Vehicle* found = nullptr;
        for (Entity* e : game->getScene()->kindList(EntityKind::Vehicle))
            if (!found || e->handle > found->handle)
                found = static_cast<Vehicle*>(e);
        return found;
    }
};

std::string readText(const TString& path)
{
    TFileInputStream in(path);
    std::string text(size_t(in.getSize()), '\0');
    in.read(text.data(), int32_t(text.size()));
    return text;
}

void replaceAll(std::string& text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

TEST_F(PlayKartModTest, TheDocsKartIsSetDownByTheModsToolAndDrivesUnderW)
{
    installAndSwitchOnExampleMod(kKartSource, "kart");
    ASSERT_FALSE(HasFatalFailure());
    click(kWidth / 2, px(global("BUTTONS_Y")));
    ASSERT_TRUE(runUntil(GAME_STATE_PLAY, 60));
    clock.next = 2.0 * Game::kFixedStep;
    settleFade();
    for (int i = 0; i < 10; i++)
        frame();

    // Away from the house ahead, toward the open ground to the east; 6 until the kart tool is in
    // hand, then its use sets the kart down ahead.
    ASSERT_TRUE(lookAt(TVec3(10.0f, 1.0f, -1.0f)));
    Registry& registry = *game->getRegistry();
    for (int i = 0; i < 4 && registry.getString("game.player.tool") != "karttool"; i++)
        key("6");
    ASSERT_EQ(registry.getString("game.player.tool"), "karttool");
    // In hand in the frame it was taken, its model made ready by the mod's script and charged
    // to the mod, not to the frame that shows it.
    const Body* held = game->getPlayer()->mToolBody;
    ASSERT_NE(held, nullptr);
    ASSERT_NE(held->firstChild, nullptr);
    const VoxelObject* model = static_cast<const Shape*>(held->firstChild)->grid;
    ASSERT_NE(model, nullptr);
    ASSERT_NE(model->chargedAccount, nullptr) << "made outside the mod's account";
    EXPECT_NE(std::string(model->chargedAccount->owner().c_str()).find("kart"), std::string::npos)
        << model->chargedAccount->owner().c_str();
    for (int i = 0; i < 20; i++)
        frame();
    click(kWidth / 2, kHeight / 2);
    for (int i = 0; i < 30; i++)
        frame();
    EXPECT_TRUE(log.contains("Kart: placed")) << "the tool's script did not spawn";
    Vehicle* kart = newestVehicle();
    ASSERT_NE(kart, nullptr);
    ASSERT_EQ(kart->wheels.count(), 4);

    // In by its seat, with E, and W held for five seconds of play.
    Player& player = *game->getPlayer();
    ASSERT_TRUE(lookAt(kart->transform.transformPoint(kart->driverPos)));
    frame();
    ASSERT_NE(player.mInteractShape, nullptr) << "the kart is offered";
    key("e");
    for (int i = 0; i < 30 && game->getScene()->drivenVehicle != kart; i++)
        frame();
    ASSERT_EQ(game->getScene()->drivenVehicle, kart);
    const TVec3 start = kart->transform.pos;
    input.onKeyDown(code("w"));
    for (int i = 0; i < 150; i++)  // frames of two fixed steps
        frame();
    input.onKeyUp(code("w"));
    const TVec3 moved = kart->transform.pos - start;
    EXPECT_GT(TVec3(moved.x, 0.0f, moved.z).length(), 5.0f) << "the kart stood still under W";
    EXPECT_FALSE(log.contains("cannot drive"));
    EXPECT_EQ(log.errorCount(), 0u) << log.linesAtLeast(LOG_ERROR)[0];
}

// The docs' kart in a level, as written and written wrong: each way it cannot drive is named
// once in the log, and a vehicle without a "sound" of its own finds the default set.
TEST_F(PlayKartModTest, AKartThatCannotDriveSaysWhy)
{
    std::string kart = readText(TString(kKartSource) + "/kart.xml");
    const size_t from = kart.find("<vehicle"), to = kart.find("</prefab>");
    ASSERT_NE(from, std::string::npos);
    kart = kart.substr(from, to - from);
    struct Case {
        const char* what;
        std::string vehicle;
        const char* warning;  // nullptr: none
    };
    std::string undriven = kart, raised = kart;
    replaceAll(undriven, " drive=\"1\"", "");
    replaceAll(raised, " 0.3 -0.7\"", " 0.7 -0.7\"");
    replaceAll(raised, " 0.3 0.7\"", " 0.7 0.7\"");
    const Case cases[] = {
        {"as the docs write it", kart, nullptr},
        {"no driven wheel", undriven, "cannot drive: no wheel is driven"},
        {"wheels above the floor", raised, "cannot drive: its wheels reach no lower than its body"},
    };
    enterMenu();
    ASSERT_FALSE(HasFatalFailure());
    const TString path = ResourceManager::get().getDocumentsPath("kart_level.xml");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            TFileOutputStream out(path, false);
            const std::string level = "<scene version=\"1.5.4\"><spawnpoint pos=\"0 0 4\"/>"
                                      "<voxbox pos=\"-30 -0.4 -30\" size=\"600 4 600\" material=\"dirt\"/>" +
                                      c.vehicle + "</scene>";
            out.write(level.data(), int32_t(level.size()));
        }
        log.take();
        LevelInfo level;
        level.id = "kart";
        level.path = path;
        game->startLevel(level, true);
        frame();
        for (int i = 0; i < 200 && (game->getState() != GAME_STATE_PLAY || game->getPendingState() != GAME_STATE_NONE); i++)
            frame();
        ASSERT_EQ(game->getState(), GAME_STATE_PLAY);
        for (int i = 0; i < 30; i++)
            frame();
        EXPECT_EQ(log.count("cannot drive"), c.warning ? 1u : 0u);
        if (c.warning) {
            EXPECT_TRUE(log.contains(c.warning)) << log.text();
        }
        EXPECT_EQ(log.errorCount(), 0u) << log.text();
    }
}

} // namespace

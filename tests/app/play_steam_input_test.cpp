// The game with Steam running and a pad read through Steam Input (the in-process stand-in): the
// game takes the platform's controller back end, the pad's menu actions move the menu's focus
// down to Quit and press it, and the menu's glyphs are the pad's bindings.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../support/eventually.h"
#include "app/game.h"
#include "game/input/gameinput.h"
#include "game_test_support.h"
#include "platform/platform.h"
#include "platform/pros/prosdk_fake.h"
#include "platform/services/steam_interface.h"
#include "platform/steam/steam_fake.h"
#include "platform/steam/steam_input.h"
#include "platform/steam/steam_input_fake.h"

namespace {

constexpr steam::InputHandle kSteamPad = 5;

class PlaySteamInputTest : public HeadlessGameTest {
protected:
    void SetUp() override
    {
        SteamInputFakeConfig input;
        input.controllers.push({kSteamPad, 3});
        input.digital.set("menu_down", 178);
        input.digital.set("menu_up", 177);
        input.digital.set("menu_accept", 153);
        input.digital.set("menu_cancel", 154);
        steamInputFakeSetUp(input);
        SteamFakeConfig steam;
        steam.running = true;
        steamFakeSetUp(steam);
        // As the entry function does, before the game object is made.
        static_cast<CSteamInterface*>(Platform::get())->init(0, nullptr);
        HeadlessGameTest::SetUp();
    }
    void TearDown() override
    {
        HeadlessGameTest::TearDown();
        Platform::release();
        steamFakeSetUp(SteamFakeConfig());
        steamInputFakeSetUp(SteamInputFakeConfig());
        CSteamInput::resetProcessStart();
    }
    void press(const char* action)
    {
        steamInputFakeSetDigital(kSteamPad, action, true);
        frame();
        steamInputFakeSetDigital(kSteamPad, action, false);
        frame();
    }
};

TEST_F(PlaySteamInputTest, ThePadDrivesTheMenuThroughSteamInput)
{
    if (IsSkipped() || HasFatalFailure())
        return;
    auto* backend = dynamic_cast<CSteamInput*>(game->getInputBackend());
    ASSERT_NE(backend, nullptr);
    ASSERT_TRUE(eventually([&] { return backend->isInputStarted(); }));
    enterMenu();
    if (HasFatalFailure())
        return;
    EXPECT_EQ(steamInputFakeActiveSet(kSteamPad), "MenuControls");

    for (int i = 0; i < 3; i++)
        press("menu_down");
    EXPECT_EQ(game->getGameInput()->lastDevice, 2);
    EXPECT_EQ(backend->getActionGlyph(INPUT_ACTION_MENU_ACCEPT, 0, INPUT_ACTION_SET_MENU, nullptr),
              steamInputFakeGlyph(153));
    steamInputFakeSetDigital(kSteamPad, "menu_accept", true);
    frame();
    EXPECT_EQ(game->getPendingState(), GAME_STATE_QUIT);
    steamInputFakeSetDigital(kSteamPad, "menu_accept", false);
}

}  // namespace

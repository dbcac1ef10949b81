// Steam Input through the in-process stand-in: the platform hands out its back end while Steam
// offers it; the pad touched last answers; digital actions press once, toggle crouch and rest
// outside their set; sticks, throttle and brake reach the named actions; glyphs come from the
// action's binding or the button's origin for the pad's type; rumble, trigger effects and the
// light bar reach the pad; the device names follow the machine and the pads.
#include "platform_fixture.h"

#include "platform/steam/steam_input.h"
#include "platform/steam/steam_input_fake.h"
#include "tlib/base/tvec.h"

namespace {

constexpr steam::InputHandle kXbox = 11;
constexpr steam::InputHandle kDualSense = 22;

class SteamInputTest : public PlatformFixture {
protected:
    // Every action the configuration names, bound to an origin of its own (photomode and the
    // extras too: they still have no glyph).
    static SteamInputFakeConfig twoPads()
    {
        SteamInputFakeConfig config;
        config.controllers.push({kXbox, 3});
        config.controllers.push({kDualSense, 13});
        const char* digital[] = {"flashlight", "interact", "jump", "crouch", "usetool", "grab", "handbrake", "map",
                                 "pause_menu", "vehicle_action", "vehicle_lower", "vehicle_raise", "scroll_down",
                                 "scroll_up", "tool_group_prev", "tool_group_next", "mouse_lmb", "mouse_mmb",
                                 "mouse_rmb", "extra0", "menu_left", "menu_right", "menu_up", "menu_down",
                                 "menu_next", "menu_prev", "menu_accept", "menu_cancel", "photomode", "zoom"};
        int32_t origin = 153;
        for (const char* name : digital)
            config.digital.set(name, name == TString("jump") ? 153 : origin++);
        config.analog.set("Move", 165);
        config.analog.set("Camera", 171);
        config.analog.set("Mouse", 172);
        config.analog.set("throttle", 163);
        config.analog.set("brake", 161);
        return config;
    }
    // Steam running with its input, the back end started and its thread done.
    CSteamInput* startInput(const SteamInputFakeConfig& config, bool deck = false)
    {
        steamInputFakeSetUp(config);
        SteamFakeConfig steam = runningSteam();
        steam.steamDeck = deck;
        start(steam, signingPros());
        auto* input = dynamic_cast<CSteamInput*>(Platform::get()->getInputBackend());
        if (!input)
            return nullptr;
        EXPECT_TRUE(input->start(nullptr));
        input->join();  // the start thread is done
        return input;
    }
};

}  // namespace

TEST_F(SteamInputTest, ThePadTouchedLastAnswersAndActionsReachTheirCodes)
{
    CSteamInput* in = startInput(twoPads());
    ASSERT_NE(in, nullptr);
    ASSERT_TRUE(in->isInputStarted());
    EXPECT_FALSE(in->update(nullptr, INPUT_ACTION_SET_PLAYER, nullptr, true));  // nothing touched
    EXPECT_TRUE(in->hasController(0));
    EXPECT_FALSE(in->isControllerReady(0));  // the first pads found: the handles are read again
    EXPECT_EQ(steamInputFakeActiveSet(kXbox), "PlayerControls");

    // The DualSense jumps: it becomes the pad that answers; held, it presses only once.
    steamInputFakeSetDigital(kDualSense, "jump", true);
    EXPECT_TRUE(in->update(nullptr, INPUT_ACTION_SET_PLAYER, nullptr, true));
    EXPECT_TRUE(in->isControllerReady(0));
    ASSERT_EQ(in->controllers()[0].handle, kDualSense);
    EXPECT_TRUE(in->controllers()[0].actions[7].pressed);
    EXPECT_EQ(in->getValue(7, 0), 1.0f);
    EXPECT_FALSE(in->update(nullptr, INPUT_ACTION_SET_PLAYER, nullptr, true));
    EXPECT_FALSE(in->controllers()[0].actions[7].pressed);
    EXPECT_FALSE(in->controllers()[0].actions[7].released);
    EXPECT_TRUE(in->controllers()[0].actions[7].down);

    // The Xbox pad's stick: it takes over, and the stick is left and right, up and down.
    steamInputFakeSetAnalog(kXbox, "Move", 0.5f, -0.25f);
    steamInputFakeSetAnalog(kXbox, "Camera", 0.1f, 0.2f);
    EXPECT_TRUE(in->update(nullptr, INPUT_ACTION_SET_PLAYER, nullptr, true));
    ASSERT_EQ(in->controllers()[0].handle, kXbox);
    EXPECT_EQ(in->getValue(2, 0), 0.5f);
    EXPECT_EQ(in->getValue(1, 0), 0.0f);
    EXPECT_EQ(in->getValue(4, 0), 0.25f);
    EXPECT_EQ(in->getValue(3, 0), 0.0f);
    EXPECT_EQ(in->getValue(24, 0), 0.1f);
    EXPECT_EQ(in->getValue(25, 0), 0.2f);
    EXPECT_EQ(in->getValue(7, 0), 0.0f);  // the jump was the other pad's
    steamInputFakeSetAnalog(kXbox, "Move", 0.0f, 0.0f);
    steamInputFakeSetAnalog(kXbox, "Camera", 0.0f, 0.0f);

    // Crouch toggles on each press.
    const auto tapCrouch = [in] {
        steamInputFakeSetDigital(kXbox, "crouch", true);
        in->update(nullptr, INPUT_ACTION_SET_PLAYER, nullptr, true);
        steamInputFakeSetDigital(kXbox, "crouch", false);
        in->update(nullptr, INPUT_ACTION_SET_PLAYER, nullptr, true);
    };
    EXPECT_FALSE(in->getToggleState(8, 0));
    tapCrouch();
    EXPECT_TRUE(in->getToggleState(8, 0));
    tapCrouch();
    EXPECT_FALSE(in->getToggleState(8, 0));
    tapCrouch();
    ASSERT_TRUE(in->getToggleState(8, 0));

    // A change of set while the pad is in use ends the toggle; the menu actions rest outside the
    // menu set and work in it; the driving set reads throttle and brake.
    steamInputFakeSetDigital(kXbox, "menu_accept", true);
    steamInputFakeSetAnalog(kXbox, "throttle", 0.7f, 0.0f);
    EXPECT_TRUE(in->update(nullptr, INPUT_ACTION_SET_DRIVING, nullptr, true));
    EXPECT_TRUE(in->isActionSetSwitching(0));
    EXPECT_FALSE(in->getToggleState(8, 0));
    EXPECT_EQ(in->getValue(43, 0), 0.0f);
    EXPECT_FLOAT_EQ(in->getValue(3, 0), 0.7f);
    EXPECT_EQ(steamInputFakeActiveSet(kXbox), "DrivingControls");
    in->update(nullptr, INPUT_ACTION_SET_MENU, nullptr, true);
    EXPECT_EQ(in->getValue(43, 0), 1.0f);
    EXPECT_EQ(steamInputFakeActiveSet(kDualSense), "MenuControls");
}

TEST_F(SteamInputTest, GlyphsComeFromTheBindingOrTheButtonsOrigin)
{
    SteamInputFakeConfig config = twoPads();
    CSteamInput* in = startInput(config);
    ASSERT_NE(in, nullptr);
    in->update(nullptr, INPUT_ACTION_SET_PLAYER, nullptr, true);
    ASSERT_EQ(in->controllers()[0].handle, kXbox);
    EXPECT_EQ(in->getActionGlyph(7, 0, INPUT_ACTION_SET_PLAYER, nullptr), steamInputFakeGlyph(153));
    EXPECT_EQ(in->getActionGlyph(2, 0, INPUT_ACTION_SET_PLAYER, nullptr), steamInputFakeGlyph(165));  // Move
    EXPECT_EQ(in->getActionGlyph(3, 0, INPUT_ACTION_SET_DRIVING, nullptr), steamInputFakeGlyph(163));  // throttle
    EXPECT_EQ(in->getActionGlyph(26, 0, INPUT_ACTION_SET_PLAYER, nullptr), "");   // no mouse in play
    EXPECT_EQ(in->getActionGlyph(26, 0, INPUT_ACTION_SET_MENU, nullptr), steamInputFakeGlyph(172));
    EXPECT_EQ(in->getActionGlyph(35, 0, INPUT_ACTION_SET_PLAYER, nullptr), "");   // photomode
    EXPECT_EQ(in->getActionGlyph(28, 0, INPUT_ACTION_SET_PLAYER, nullptr), "");   // extra0
    // A set of 0 asks the pad for its current one.
    EXPECT_EQ(in->getActionGlyph(7, 0, 0, nullptr), steamInputFakeGlyph(153));
    // Buttons: the Xbox One origin, translated for the pad's type.
    EXPECT_EQ(in->getButtonGlyph(17), steamInputFakeGlyph(153));
    EXPECT_EQ(in->getButtonGlyph(0), "");
    steamInputFakeSetDigital(kDualSense, "jump", true);
    in->update(nullptr, INPUT_ACTION_SET_PLAYER, nullptr, true);
    EXPECT_EQ(in->getButtonGlyph(17), steamInputFakeGlyph(153 + 13000));

    EXPECT_TRUE(in->hasCompleteBindings(INPUT_ACTION_SET_PLAYER, 0));
    EXPECT_TRUE(in->hasCompleteBindings(INPUT_ACTION_SET_MENU, 0));
    EXPECT_TRUE(in->hasCompleteBindings(INPUT_ACTION_SET_DRIVING, 0));
    EXPECT_FALSE(in->hasCompleteBindings(0, 0));
    EXPECT_TRUE(in->hasCompleteBindings(9, 0));
    steamInputFake().digital.set("grab", 0);  // configured, but bound to nothing
    EXPECT_FALSE(in->hasCompleteBindings(INPUT_ACTION_SET_PLAYER, 0));
    EXPECT_TRUE(in->hasCompleteBindings(INPUT_ACTION_SET_DRIVING, 0));
}

TEST_F(SteamInputTest, HapticsAndDeviceNamesReachThePad)
{
    CSteamInput* in = startInput(twoPads());
    ASSERT_NE(in, nullptr);
    steamInputFakeSetDigital(kDualSense, "jump", true);
    in->update(nullptr, INPUT_ACTION_SET_PLAYER, nullptr, true);
    ASSERT_EQ(in->controllers()[0].handle, kDualSense);

    HapticFrame frame;
    frame.leftMotor = 0.5f;
    frame.rightMotor = 0.75f;
    frame.leftTrigger = 0.25f;
    frame.rightTrigger = 0.5f;
    const TColor none(0.0f, 0.0f, 0.0f, 0.0f), red(1.0f, 0.0f, 0.0f, 1.0f);
    in->setHaptics(0, &frame, &none);
    in->setHaptics(0, &frame, &red);
    const SteamInputFakeLog& log = steamInputFakeLog();
    ASSERT_EQ(log.rumble.count(), 2);
    // A DualSense: the left motor halved, the right doubled and kept in range.
    EXPECT_NEAR(log.rumble[0].left, 32767 / 2, 1);
    EXPECT_EQ(log.rumble[0].right, 65535);
    EXPECT_EQ(log.rumble[0].leftTrigger, uint16_t(0.25f * 65535.0f));
    EXPECT_EQ(log.rumble[0].rightTrigger, uint16_t(0.5f * 65535.0f));
    EXPECT_EQ(log.rumble[0].controller, kDualSense);
    ASSERT_EQ(log.lights.count(), 2);
    EXPECT_EQ(log.lights[0].flags, 1u);  // the user's own colour back
    EXPECT_EQ(log.lights[1].flags, 0u);
    EXPECT_EQ(log.lights[1].r, 255);
    EXPECT_EQ(log.lights[1].g, 0);
    // The trigger effect goes once for as long as it stays the same.
    EXPECT_EQ(log.triggerEffects, 0);
    frame.triggerEffects[1].mode = 2;
    in->setHaptics(0, &frame, &red);
    in->setHaptics(0, &frame, &red);
    EXPECT_EQ(log.triggerEffects, 1);
    EXPECT_EQ(log.lastTriggerEffect.triggerMask, 3);
    EXPECT_EQ(log.lastTriggerEffect.command[1][0], 2);

    InputDeviceInfo devices;
    in->getDeviceNames(&devices);
    EXPECT_TRUE(devices.platformDevice.isEmpty());
    ASSERT_EQ(devices.devices.count(), 4);
    EXPECT_EQ(devices.devices[0], "mouse");
    EXPECT_EQ(devices.devices[1], "keyboard");
    EXPECT_TRUE(devices.devices.contains("gamepad_xbox") && devices.devices.contains("gamepad_ds5"));
}

TEST_F(SteamInputTest, ADeckListsItsOwnControlsAndNoKeyboard)
{
    SteamInputFakeConfig config;
    config.controllers.push({33, 14});
    CSteamInput* in = startInput(config, true);
    ASSERT_NE(in, nullptr);
    InputDeviceInfo devices;
    in->getDeviceNames(&devices);
    EXPECT_EQ(devices.platformDevice, "steamdeck");
    ASSERT_EQ(devices.devices.count(), 1);
    EXPECT_EQ(devices.devices[0], "steamdeck_controller");
}

TEST_F(SteamInputTest, WithoutSteamInputThereIsNoController)
{
    // Steam not running: the platform's own back end, without controllers.
    start(SteamFakeConfig(), signingPros());
    EXPECT_EQ(dynamic_cast<CSteamInput*>(Platform::get()->getInputBackend()), nullptr);
    EXPECT_FALSE(Platform::get()->getInputBackend()->start(nullptr));
    ProsClient::shutdown();
    Platform::release();

    // Steam Input that will not start: no controller is ever listed.
    SteamInputFakeConfig config = twoPads();
    config.initSucceeds = false;
    CSteamInput* in = startInput(config);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(steamInputFakeLog().inits, 1);
    steamInputFakeSetDigital(kXbox, "jump", true);
    EXPECT_FALSE(in->update(nullptr, INPUT_ACTION_SET_PLAYER, nullptr, true));
    EXPECT_FALSE(in->hasController(0));
    EXPECT_FALSE(in->isControllerReady(0));
    EXPECT_EQ(in->getActionGlyph(7, 0, INPUT_ACTION_SET_PLAYER, nullptr), "");
}

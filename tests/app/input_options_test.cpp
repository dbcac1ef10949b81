// The input options: the key map and gamepad keys that the game seeds from the input settings,
// and a binding changed in the options moving the action in the game's next frame.
#include <gtest/gtest.h>

#include "app/game_options.h"
#include "app/options_support.h"
#include "game/input/gameinput.h"
#include "game_test_support.h"
#include "tlib/base/tregistry.h"

namespace {

// Two keys are set before seeding, so one call has to show both sides: options already present
// keep their value, and absent ones get the default.
TEST(InputOptionsTest, SeedingWritesTheDefaultsAndKeepsTheUsersKeys)
{
    Registry registry;
    registry.setString("options.input.keymap.jump", "j");
    registry.setString("options.input.keymap.forward", "i");
    GameOptions().seedDefaults(registry);
    EXPECT_EQ(registry.getString("options.input.keymap.jump"), "j");
    EXPECT_EQ(registry.getString("options.input.keymap.left"), "a");
    // The "i" stored under forward moves to up, and the old key goes away, so a later seeding
    // finds nothing left to move.
    EXPECT_EQ(registry.getString("options.input.keymap.up"), "i");  // the renamed action keeps its key
    EXPECT_FALSE(registry.hasKey("options.input.keymap.forward"));
    EXPECT_FALSE(registry.hasKey("options.input.keymap.camerax"));  // nothing bound: no key
    // A binding is stored as one string of action, toggle flag and turbo value: here crouch,
    // toggleable, with turbo 0.
    EXPECT_EQ(registry.getString("options.input.gamepad.bindings.player.gamepad_button_b"), "crouch 1 0");
    EXPECT_EQ(registry.getString("options.input.gamepad.bindings.menu.gamepad_dpad_up"), "menu_up 0 25");
    EXPECT_FALSE(registry.hasKey("options.input.gamepad.bindings.none.gamepad_button_a"));
    EXPECT_EQ(registry.getInt("options.input.gamepad.stick.left.inner_deadzone"), 12);
    EXPECT_EQ(registry.getString("options.input.gamepad.stick.right.function"), "radial");
    EXPECT_EQ(registry.getString("options.input.gamepad.triggerEffects"), "strong");

    // A reset forces the defaults back; "none" removes a key.
    registry.setString("options.input.keymap.map", "none");
    // Without force, "none" counts as the user's choice to unbind: the key is removed, not
    // refilled with its default "tab".
    seedKeymap(registry, false);
    EXPECT_FALSE(registry.hasKey("options.input.keymap.map"));
    // With force the user's own "j" is overwritten as well, and the key removed above comes back.
    seedKeymap(registry, true);
    EXPECT_EQ(registry.getString("options.input.keymap.jump"), "space");
    EXPECT_EQ(registry.getString("options.input.keymap.map"), "tab");
}

TEST(InputOptionsTest, OptionKeysIntoAProfile)
{
    Registry registry;
    // Seeding comes first so that options this test leaves alone, such as jump, still have a value
    // to reach the profile.
    GameOptions().seedDefaults(registry);
    // The tab and the double space check that any run of whitespace separates the parts: this
    // still reads as grab, toggleable, turbo 250.
    registry.setString("options.input.gamepad.bindings.player.gamepad_button_a", "grab\t1  250");
    registry.setString("options.input.gamepad.bindings.player.gamepad_button_y", "flashlight 0");  // two parts
    registry.setString("options.input.gamepad.bindings.player.gamepad_button_x", "nosuch 0 0");
    registry.setInt("options.input.gamepad.stick.left.inner_deadzone", 25);
    registry.setInt("options.input.gamepad.stick.right.preset", 9);  // no such curve
    registry.setString("options.input.gamepad.stick.left.function", "square");
    registry.setString("options.input.gamepad.vibration", "weak");
    registry.setString("options.input.gamepad.triggerEffects", "max");
    // One profile collects all four calls; the first fills its key map, the other three only its
    // gamepad part.
    InputProfile profile;
    applyKeymapOptions(registry, profile);
    applyGamepadBindingOptions(registry, profile.gamepad);
    applyStickOptions(registry, profile.gamepad);
    applyHapticStrengthOptions(registry, profile.gamepad);

    EXPECT_EQ(profile.keymap[INPUT_ACTION_JUMP], "space");
    // The profile's bindings are indexed by layout and then button code, so the option names are
    // turned into codes first.
    int a = 0, y = 0, x = 0;
    buttonCodeFromName("gamepad_button_a", a);
    buttonCodeFromName("gamepad_button_y", y);
    buttonCodeFromName("gamepad_button_x", x);
    const GamepadBinding& grab = profile.gamepad.bindings[INPUT_LAYOUT_PLAYER][a];
    EXPECT_EQ(grab.action, INPUT_ACTION_GRAB);
    EXPECT_TRUE(grab.toggleable);
    EXPECT_EQ(grab.turbo, 250);
    // An entry with a missing part or an unknown action name leaves the button with action 0, not
    // with its seeded default.
    EXPECT_EQ(profile.gamepad.bindings[INPUT_LAYOUT_PLAYER][y].action, 0);
    EXPECT_EQ(profile.gamepad.bindings[INPUT_LAYOUT_PLAYER][x].action, 0);
    // The option holds whole percent and the profile a fraction: 25 becomes 0.25.
    EXPECT_FLOAT_EQ(profile.gamepad.leftStick.innerDeadzone, 0.25f);
    // The unknown name "square" ends as radial.
    EXPECT_EQ(profile.gamepad.leftStick.function, STICK_RADIAL);
    // The preset number is copied unchecked, so code that looks up a curve by this index can meet
    // one out of range.
    EXPECT_EQ(profile.gamepad.rightStick.curveIndex, 9);
    EXPECT_EQ(profile.gamepad.vibration, HAPTIC_WEAK);
    EXPECT_EQ(profile.gamepad.triggerEffects, HAPTIC_STRONG);
}

// A key moved in the options drives the action from the frame after "game.updateinputmapping"
// was set, and the game publishes the key names for the scripts.
TEST(InputOptionsTest, AChangedBindingMovesTheActionInTheGame)
{
    // The game seeds its own registry, which is why space already jumps without any seeding here.
    GameFixture f(TRendererContext::kApiOpenGL);
    Game& g = *f.game;
    Registry& registry = *g.getRegistry();
    f.input.onKeyDown(' ');
    f.frame(0.02);
    EXPECT_TRUE(g.getGameInput()->actions[INPUT_ACTION_JUMP].down);
    EXPECT_EQ(registry.getString("game.input.jump"), "space");
    EXPECT_EQ(registry.getString("game.input.curdevice"), "mouse");

    registry.setString("options.input.keymap.jump", "j");
    // Changing the option alone isn't enough; this flag asks the game to rebuild its mapping in
    // the next frame.
    registry.setBool("game.updateinputmapping", true);
    // Space is released in the same frame as "j" goes down, so jump can only be held if the new
    // binding already applies.
    f.input.onKeyDown('j');
    f.input.onKeyUp(' ');
    f.frame(0.02);
    EXPECT_TRUE(g.getGameInput()->actions[INPUT_ACTION_JUMP].down);
    // The game clears the flag once it has acted on it, so every later change has to set it again,
    // as the sensitivity below does.
    EXPECT_FALSE(registry.getBool("game.updateinputmapping"));
    // The reverse swap shows that the old key was dropped and not kept beside the new one.
    f.input.onKeyUp('j');
    f.input.onKeyDown(' ');
    f.frame(0.02);
    EXPECT_FALSE(g.getGameInput()->actions[INPUT_ACTION_JUMP].down);
    EXPECT_EQ(registry.getString("game.input.jump"), "j");

    // The mouse sensitivity follows its option.
    registry.setInt("options.input.sensitivity", 50);
    registry.setBool("game.updateinputmapping", true);
    f.frame(0.02);
    EXPECT_FLOAT_EQ(g.getGameInput()->profile.mouseSensitivity, 0.001f);
}

}  // namespace

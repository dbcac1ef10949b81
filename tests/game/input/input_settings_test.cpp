/*
 * Checks how stick readings pass through dead zones and response curves, and how input settings
 * come from built-in values or from an XML file. The curve tests call evaluate, applyAxis and
 * applyStick directly on small hand-built states. The settings tests fill an InputSettings through
 * setDefaults or loadFile and then read its keymap, its gamepad bindings by layout and button
 * code, its shortcuts and its curves. One test holds the shipped data file against the built-in
 * values, so a binding changed in one place has to be changed in the other.
 */
#include "game/input/input_settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "../../support/scratch_folder.h"
#include "game/input/tinput.h"

namespace {

// Leaves the segment list as constructed, so a test sees the dead zones alone: without segments
// evaluate returns its input.
StickCurveState stickWith(float inner, float outer, uint8_t function = STICK_RADIAL)
{
    StickCurveState s;
    s.innerDeadzone = inner;
    s.outerDeadzone = outer;
    s.function = function;
    return s;
}

TEST(StickCurveTest, DeadZonesAndCurvesTakeTheirNumbers)
{
    const StickCurveState defaults;
    EXPECT_EQ(defaults.applyStick(0.05f, 0.0f).x, 0.0f);
    const TVec2 full = stickWith(0.12f, 0.0f).applyStick(1.0f, 0.0f);
    EXPECT_FLOAT_EQ(full.x, 1.0f);
    EXPECT_NEAR(full.y, 0.0f, 1e-6f);
    // With an outer dead zone of 0.1 full deflection starts at 0.9, so -0.95 saturates to exactly
    // -1 and keeps its sign.
    EXPECT_EQ(stickWith(0.12f, 0.1f, STICK_PER_AXIS).applyStick(-0.95f, 0.5f).x, -1.0f);
    // What remains beyond the inner dead zone is stretched over the full range: (0.6 - 0.2) / (1 -
    // 0.2) = 0.5.
    EXPECT_FLOAT_EQ(stickWith(0.2f, 0.0f).applyAxis(0.6f), 0.5f);
    EXPECT_FLOAT_EQ(stickWith(0.2f, 0.0f).applyAxis(-0.6f), -0.5f);

    StickCurveState curved;
    // Covers 0 to 1 with factor 1 and exponent 2, so 0.5 gives 0.25. Negative input takes the
    // curve of its magnitude and gets its sign back. The upper end is not part of the range.
    curved.segments.push(CurveSegment{0.0f, 1.0f, 1.0f, 2.0f, 0.0f});
    EXPECT_FLOAT_EQ(curved.evaluate(0.5f), 0.25f);
    EXPECT_FLOAT_EQ(curved.evaluate(-0.5f), -0.25f);
    EXPECT_EQ(curved.evaluate(1.0f), 1.0f);  // outside the segment's range: unchanged
    EXPECT_EQ(curved.evaluate(3.0f), 1.0f);  // the result stays within -1..1
    EXPECT_EQ(StickCurveState().evaluate(-0.3f), -0.3f);
}

// Curves and dead zones from a settings file that meet or collapse give numbers, never NaN
// or infinity, whatever the stick reads.
TEST(StickCurveTest, DegenerateSettingsStayFinite)
{
    StickCurveState empty;
    empty.segments.push(CurveSegment{0.5f, 0.5f, 1.0f, 1.0f, 0.0f});  // x1 = x0
    // Zero to a negative power is infinity, and zero times infinity is NaN, so the reading 0 is
    // the critical one here.
    empty.segments.push(CurveSegment{0.0f, 0.4f, 0.0f, -1.0f, 0.0f});  // 0 * 0^-1
    // The live range runs from 0.6 to 1 - 0.4 = 0.6. It has no width, and rescaling by it would
    // divide by about zero.
    const StickCurveState meeting = stickWith(0.6f, 0.4f);             // inner meets the outer edge
    // Here the inner edge at 0.7 lies beyond the outer one at 0.5, which would make the width
    // negative.
    const StickCurveState crossed = stickWith(0.7f, 0.5f, STICK_PER_AXIS);
    // The readings include 0 for the negative power, 0.5 for the collapsed segment, both sides of
    // the 0.6 edge, and NaN as the stick value itself.
    for (float x : {-1.0f, -0.5f, 0.0f, 0.3f, 0.5f, 0.6f, 0.61f, 1.0f, std::numeric_limits<float>::quiet_NaN()}) {
        // The list type is spelled out because the pointers differ in constness, and a plain
        // braced list could not deduce one element type.
        for (const StickCurveState* s : std::initializer_list<const StickCurveState*>{&empty, &meeting, &crossed}) {
            EXPECT_TRUE(std::isfinite(s->evaluate(x))) << x;
            EXPECT_TRUE(std::isfinite(s->applyAxis(x))) << x;
            const TVec2 v = s->applyStick(x, 0.5f);
            EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y)) << x;
        }
    }
    // With no width left the axis acts as a switch: just past the shared edge it already reads
    // full deflection.
    EXPECT_EQ(meeting.applyAxis(0.61f), 1.0f);
}

TEST(InputSettingsTest, BuiltInDefaults)
{
    InputSettings s;
    s.setDefaults();
    ASSERT_EQ(s.curves.count(), 1);
    EXPECT_EQ(s.curves[0].name, "linear");
    EXPECT_EQ(s.profile.keymap[INPUT_ACTION_JUMP], "space");
    EXPECT_EQ(s.profile.keymap[INPUT_ACTION_SCROLL_UP], "wheel");
    // An action without a key has an empty name in the keymap.
    EXPECT_EQ(s.profile.keymap[INPUT_ACTION_CAMERAX], "");
    // Bindings are indexed by button code, so the names have to be turned into codes first.
    int b = 0, dpadLeft = 0;
    buttonCodeFromName("gamepad_button_b", b);
    buttonCodeFromName("gamepad_dpad_left", dpadLeft);
    const GamepadBinding crouch = s.profile.gamepad.bindings[INPUT_LAYOUT_PLAYER][b];
    EXPECT_EQ(crouch.action, INPUT_ACTION_CROUCH);
    EXPECT_TRUE(crouch.toggleable);
    EXPECT_EQ(s.profile.gamepad.bindings[INPUT_LAYOUT_MENU][dpadLeft].turbo, 25);
    EXPECT_EQ(s.profile.gamepad.bindings[INPUT_LAYOUT_NONE][b].action, 0);
}

TEST(InputSettingsTest, TheDataFileMatchesTheBuiltInDefaults)
{
    InputSettings file;
    // The path is relative, so the test has to run from the folder that contains data.
    ASSERT_TRUE(file.loadFile("data/input_settings.xml"));
    InputSettings builtIn;
    builtIn.setDefaults();
    for (int a = 0; a < kInputActionCount; a++)
        EXPECT_EQ(file.profile.keymap[a], builtIn.profile.keymap[a]) << inputActionName(a).c_str();
    for (int l = 0; l < kInputLayoutCount; l++) {
        for (int button = 0; button < TInput::kButtonCount; button++) {
            const GamepadBinding& f = file.profile.gamepad.bindings[l][button];
            const GamepadBinding& d = builtIn.profile.gamepad.bindings[l][button];
            EXPECT_TRUE(f.action == d.action && f.toggleable == d.toggleable && f.turbo == d.turbo)
                << inputLayoutName(l).c_str() << " " << inputButtonName(button).c_str();
        }
    }
    EXPECT_EQ(file.deviceEnumerationInterval, 1000);
    // The file offers more curves than the single built-in one, so the counts are not compared.
    // Two are needed for the right stick's curve index 1 to be valid.
    ASSERT_GE(file.curves.count(), 2);
    EXPECT_EQ(file.profile.gamepad.rightStick.curveIndex, 1);
}

TEST(InputSettingsTest, FileSectionsWithTheirOddities)
{
    ScratchFolder folder;
    const std::string path = folder / "input.xml";
    // Each odd entry stands for one rule of the loader: unknown names, a wrongly cased layout,
    // values out of range, and an action bound twice.
    ScratchFolder::writeFile(path,
                             "<any>\n"
                             " <system><parameter name='device_enumeration_interval' value='99'/>"
                             "<parameter name='virtual_mouse_sensitivity' value='nan'/></system>\n"
                             " <keyboard><action name='jump' key='j'/><action name='none' key='x'/>"
                             "<action name='nosuch' key='y'/><action name='grab' key='g'/></keyboard>\n"
                             " <mouse><bindings><action name='grab' button='rmb'/></bindings></mouse>\n"
                             " <gamepad>\n"
                             "  <parameter name='stick_inner_deadzone' value='0.3'/>\n"
                             "  <bindings><mode name='Menu'><button name='gamepad_button_a' action='jump' turbo='70000'/>"
                             "<button name='nosuch' action='zoom'/>"
                             "<shortcut button1='gamepad_button_l1' button2='gamepad_button_r1' button3='nosuch' action='map'/>"
                             "</mode></bindings>\n"
                             "  <sensitivity><curve name='c' default='leftStick'><point x0='0' x1='1' a='1' b='3'/></curve></sensitivity>\n"
                             " </gamepad>\n"
                             "</any>\n");
    InputSettings s;
    ASSERT_TRUE(s.loadFile(path.c_str()));
    // 99 is already below 60000, and the data file yields 1000, so the value is scaled up before
    // the upper limit applies.
    EXPECT_EQ(s.deviceEnumerationInterval, 60000);  // clamped to a minute
    EXPECT_EQ(s.virtualMouseSensitivity, 1.0f);      // a NaN keeps the default
    EXPECT_EQ(s.profile.keymap[INPUT_ACTION_JUMP], "j");
    // Keyboard and mouse share one keymap slot per action, so 'rmb' replaces the 'g' set earlier.
    EXPECT_EQ(s.profile.keymap[INPUT_ACTION_GRAB], "rmb");  // the later mouse binding wins
    // A dead zone given directly under gamepad reaches the stick, while the trigger keeps its own
    // 0.12.
    EXPECT_EQ(s.profile.gamepad.leftStick.innerDeadzone, 0.3f);
    EXPECT_EQ(s.profile.gamepad.leftTrigger.innerDeadzone, 0.12f);
    int a = 0;
    buttonCodeFromName("gamepad_button_a", a);
    // "Menu" is not a layout name: layout 0; an unknown button writes button 0.
    EXPECT_EQ(s.profile.gamepad.bindings[INPUT_LAYOUT_NONE][a].action, INPUT_ACTION_JUMP);
    // Turbo is kept in 16 bits and wraps: 70000 - 65536 = 4464.
    EXPECT_EQ(s.profile.gamepad.bindings[INPUT_LAYOUT_NONE][a].turbo, uint16_t(70000));
    EXPECT_EQ(s.profile.gamepad.bindings[INPUT_LAYOUT_NONE][0].action, INPUT_ACTION_ZOOM);
    EXPECT_EQ(s.profile.gamepad.bindings[INPUT_LAYOUT_MENU][a].action, 0);
    ASSERT_EQ(s.profile.gamepad.shortcuts.count(), 1);
    // The two known buttons have codes 20 and 23. The unknown third one adds no bit, not even bit
    // 0, and does not discard the shortcut.
    EXPECT_EQ(s.profile.gamepad.shortcuts[0].buttonMask, (1u << 20) | (1u << 23));
    ASSERT_EQ(s.curves.count(), 1);
    EXPECT_EQ(s.curves[0].segments.count(), 1);
    EXPECT_EQ(s.profile.gamepad.leftStick.segments.count(), 0);  // a curve is copied on choice only

    EXPECT_FALSE(s.loadFile((folder / "missing.xml").c_str()));
    ScratchFolder::writeFile(path, "not xml at all <<<");
    EXPECT_FALSE(s.loadFile(path.c_str()));
}

TEST(InputSettingsTest, StrengthAndModeNames)
{
    // Starts outside the four strengths, so a lookup that succeeds without writing its result
    // would show.
    uint8_t v = 9;
    EXPECT_TRUE(hapticStrengthFromName("weak", v));
    EXPECT_EQ(v, HAPTIC_WEAK);
    EXPECT_FALSE(hapticStrengthFromName("Weak", v));
    EXPECT_EQ(hapticStrengthName(0), "off");
    EXPECT_EQ(hapticStrengthName(4), "");
    EXPECT_TRUE(stickModeFromName("per_axis", v));
    EXPECT_EQ(v, STICK_PER_AXIS);
    EXPECT_EQ(stickModeName(0), "radial");
    // The range is half open: end is one past the last strength, so the difference is their
    // number.
    EXPECT_EQ(hapticStrengthRange().end - hapticStrengthRange().first, 4);
}

}  // namespace

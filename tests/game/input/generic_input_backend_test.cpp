// The generic gamepad back end over pads whose state the test sets: chords before single
// buttons, toggles and turbo, the strongest binding of an action, which pad is selected, button
// edges into the raw input, rumble scaled by the user's strengths, device names and glyphs by
// pad kind.
#include "game/input/generic_input_backend.h"

#include <gtest/gtest.h>

#include "game/input/gameinput.h"

#include <vector>

namespace {

uint32_t gNowMs = 10;
uint32_t testClock()
{
    return gNowMs;
}

class FakePad : public GamepadDevice {
public:
    explicit FakePad(uint8_t k) : mKind(k) { connected = true; }
    uint8_t kind() const override { return mKind; }
    void update() override
    {
        previousButtons = buttons;
        buttons = next;
        leftTrigger = nextLeftTrigger;
        leftX = nextLeftX;
    }
    void sendOutput(const HapticFrame& frame, const TColor&) override { sent = frame; }

    uint32_t next = 0;
    float nextLeftTrigger = 0.0f, nextLeftX = 0.0f;
    HapticFrame sent;

private:
    uint8_t mKind;
};

class FakeProvider : public GamepadProvider {
public:
    void findNew(TArray<GamepadDevice*>& fresh) override
    {
        for (GamepadDevice* p : waiting)
            fresh.push(p);
        waiting.clear();
    }
    TArray<GamepadDevice*> waiting;
};

constexpr int kA = 17, kB = 16, kL1 = 20, kL2 = 21;

class GenericBackendTest : public ::testing::Test {
protected:
    GenericBackendTest() : provider(new FakeProvider()), backend(provider)
    {
        gNowMs = 10;
        backend.setClock(testClock);
        input.profile = InputProfile();
    }
    FakePad* addPad(uint8_t kind)
    {
        FakePad* pad = new FakePad(kind);
        provider->waiting.push(pad);
        return pad;
    }
    // One frame: the feed, then the action step in a layout; the clock moves on 10 ms.
    bool step(uint8_t layout = INPUT_LAYOUT_PLAYER)
    {
        input.clearFrameEdges();
        backend.feedInput(&input, &input);
        const bool active = backend.update(&input, layout, &input.profile, false);
        gNowMs += 10;
        return active;
    }
    float value(int action) { return backend.getValue(uint8_t(action), 0); }
    GamepadBinding& bind(int layout, int button, int action)
    {
        GamepadBinding& b = input.profile.gamepad.bindings[layout][button];
        b.action = uint8_t(action);
        return b;
    }

    FakeProvider* provider;  // owned by the back end
    GenericInputBackend backend;
    GameInput input;
};

TEST_F(GenericBackendTest, AChordFiresOnlyItsOwnActionAndItsButtonsNothingElse)
{
    FakePad* pad = addPad(GAMEPAD_XBOX);
    bind(INPUT_LAYOUT_PLAYER, kA, INPUT_ACTION_JUMP);
    GamepadShortcut chord;
    chord.action = INPUT_ACTION_MAP;
    chord.buttonMask = 1u << kL1 | 1u << kA;
    chord.layout = INPUT_LAYOUT_PLAYER;
    input.profile.gamepad.shortcuts.push(chord);
    backend.start(nullptr);

    pad->next = 1u << kA;
    EXPECT_TRUE(step());
    EXPECT_EQ(value(INPUT_ACTION_JUMP), 1.0f);
    EXPECT_EQ(value(INPUT_ACTION_MAP), 0.0f);
    pad->next = 1u << kA | 1u << kL1;
    step();
    EXPECT_EQ(value(INPUT_ACTION_JUMP), 0.0f);
    EXPECT_EQ(value(INPUT_ACTION_MAP), 1.0f);
}

TEST_F(GenericBackendTest, TogglesFlipOnEachPressAndALayoutChangeResetsThem)
{
    FakePad* pad = addPad(GAMEPAD_XBOX);
    bind(INPUT_LAYOUT_PLAYER, kB, INPUT_ACTION_CROUCH).toggleable = true;
    backend.start(nullptr);
    const struct {
        bool held;
        float crouch;
    } steps[] = {{true, 1.0f}, {true, 1.0f}, {false, 1.0f}, {true, 0.0f}, {false, 0.0f}, {true, 1.0f}};
    for (const auto& s : steps) {
        pad->next = s.held ? 1u << kB : 0u;
        step();
        EXPECT_EQ(value(INPUT_ACTION_CROUCH), s.crouch);
    }
    pad->next = 0;
    step(INPUT_LAYOUT_DRIVING);
    EXPECT_TRUE(backend.isActionSetSwitching(0));
    step();
    EXPECT_EQ(value(INPUT_ACTION_CROUCH), 0.0f);
}

TEST_F(GenericBackendTest, TurboReleasesAHeldButtonForOneUpdateEachPeriod)
{
    FakePad* pad = addPad(GAMEPAD_XBOX);
    bind(INPUT_LAYOUT_PLAYER, kA, INPUT_ACTION_USETOOL).turbo = 25;
    backend.start(nullptr);
    pad->next = 1u << kA;
    const float expected[] = {1, 1, 1, 0, 1, 1, 1, 0};
    for (float e : expected) {
        step();
        EXPECT_EQ(value(INPUT_ACTION_USETOOL), e) << "at " << gNowMs;
    }
}

TEST_F(GenericBackendTest, TheStrongestBindingOfAnActionWinsAndTheEarlierOnATie)
{
    FakePad* pad = addPad(GAMEPAD_XBOX);
    bind(INPUT_LAYOUT_PLAYER, kL2, INPUT_ACTION_GRAB);
    bind(INPUT_LAYOUT_PLAYER, kA, INPUT_ACTION_GRAB);
    bind(INPUT_LAYOUT_PLAYER, kB, INPUT_ACTION_GRAB);
    backend.start(nullptr);
    pad->nextLeftTrigger = 0.4f;
    step();
    // The trigger passes through its dead zone and curve first.
    const float trigger = input.profile.gamepad.leftTrigger.applyAxis(0.4f);
    EXPECT_GT(trigger, 0.0f);
    EXPECT_FLOAT_EQ(value(INPUT_ACTION_GRAB), trigger);
    pad->next = 1u << kA | 1u << kB;
    step();
    EXPECT_EQ(value(INPUT_ACTION_GRAB), 1.0f);
    EXPECT_EQ(backend.record(0).actions[INPUT_ACTION_GRAB].sourceButton, uint32_t(kB));
}

TEST_F(GenericBackendTest, TheSelectedPadStaysWhileActiveAndTheFirstActiveOneTakesOver)
{
    FakePad* first = addPad(GAMEPAD_XBOX);
    FakePad* second = addPad(GAMEPAD_DS4);
    backend.start(nullptr);
    EXPECT_FALSE(step());  // nothing held: no pad is active and none is chosen
    EXPECT_EQ(backend.record(0).selectedController, GenericInputBackend::kNoController);
    second->next = 1u << kA;
    EXPECT_TRUE(step());
    EXPECT_EQ(backend.record(0).selectedController, 1);
    first->nextLeftX = 0.5f;  // both active: the selected one stays
    step();
    EXPECT_EQ(backend.record(0).selectedController, 1);
    second->next = 0;
    step();  // the release is still a change
    step();
    EXPECT_EQ(backend.record(0).selectedController, 0);
    first->nextLeftX = 0.0f;
    step();
    step();
    EXPECT_EQ(backend.record(0).selectedController, 0);
}

TEST_F(GenericBackendTest, ButtonEdgesReachTheRawInput)
{
    FakePad* pad = addPad(GAMEPAD_XBOX);
    backend.start(nullptr);
    pad->next = 1u << kA;
    step();
    EXPECT_TRUE(input.wasButtonPressed(kA));
    EXPECT_TRUE(input.isButtonDown(kA));
    pad->next = 0;
    step();
    EXPECT_TRUE(input.wasButtonReleased(kA));
}

TEST_F(GenericBackendTest, RumbleIsScaledByTheUsersStrengths)
{
    FakePad* pad = addPad(GAMEPAD_DS5);
    input.profile.gamepad.vibration = HAPTIC_MEDIUM;
    input.profile.gamepad.triggerEffects = HAPTIC_OFF;
    backend.start(nullptr);
    pad->next = 1u << kA;
    step();
    HapticFrame frame;
    frame.leftMotor = 0.8f;
    frame.rightMotor = 0.4f;
    frame.rightTrigger = 1.0f;
    frame.triggerEffects[1].mode = 2;
    const TColor light(1, 0, 0, 1);
    backend.setHaptics(0, &frame, &light);
    EXPECT_FLOAT_EQ(pad->sent.leftMotor, 0.6f);
    EXPECT_FLOAT_EQ(pad->sent.rightMotor, 0.3f);
    EXPECT_EQ(pad->sent.rightTrigger, 0.0f);
    EXPECT_EQ(pad->sent.triggerEffects[1].mode, 0);
}

TEST_F(GenericBackendTest, DevicesAreNamedAndGlyphsFollowThePadsKind)
{
    const struct {
        uint8_t kind;
        const char* name;
        const char* accept;
    } kinds[] = {{1, "gamepad_xbox360", "xbox_a"}, {2, "gamepad_xbox", "xbox_a"}, {3, "gamepad_ds4", "ps_cross"},
                 {4, "gamepad_ds5", "ps_cross"},   {7, "generic_gamepad", "xbox_a"}};
    for (const auto& k : kinds) {
        FakeProvider* fakes = new FakeProvider();
        GenericInputBackend pads(fakes);
        FakePad* pad = new FakePad(k.kind);
        fakes->waiting.push(pad);
        pads.start(nullptr);
        GameInput in;
        in.profile.gamepad.bindings[INPUT_LAYOUT_MENU][kA].action = INPUT_ACTION_MENU_ACCEPT;
        pad->next = 1u << kA;
        pads.feedInput(&in, &in);
        pads.update(&in, INPUT_LAYOUT_MENU, &in.profile, true);

        InputDeviceInfo info;
        pads.getDeviceNames(&info);
        ASSERT_EQ(info.devices.count(), 3);
        EXPECT_EQ(info.devices[0], "keyboard");
        EXPECT_EQ(info.devices[2], k.name);
        EXPECT_EQ(pads.getActionGlyph(INPUT_ACTION_MENU_ACCEPT, 0, INPUT_LAYOUT_MENU, &in),
                  TString("data/ui/gamepadbuttons/") + k.accept + ".png");
        // No glyph: an action no button is bound to, and a mouse button.
        EXPECT_EQ(pads.getActionGlyph(INPUT_ACTION_JUMP, 0, INPUT_LAYOUT_MENU, &in), "");
        EXPECT_EQ(pads.getButtonGlyph(1), "");
        EXPECT_EQ(pads.getButtonGlyph(33), "data/ui/gamepadbuttons/stick_left.png");
    }
}

// A pad whose buttons have menu glyphs of their own.
class MenuGlyphPad : public FakePad {
public:
    MenuGlyphPad() : FakePad(GAMEPAD_XBOX) {}
    void glyphNames(int button, TString& standard, TString& menu) const override
    {
        FakePad::glyphNames(button, standard, menu);
        if (button == kA)
            menu = "menu_accept";
    }
};

TEST_F(GenericBackendTest, GlyphsPreferTheMenuVariantWhenAskedAndLieInTheDataFolder)
{
    FakePad* pad = new MenuGlyphPad();
    provider->waiting.push(pad);
    bind(INPUT_LAYOUT_MENU, kA, INPUT_ACTION_MENU_ACCEPT);
    bind(INPUT_LAYOUT_PLAYER, kA, INPUT_ACTION_JUMP);
    pad->next = 1u << kA;
    step(INPUT_LAYOUT_PLAYER);
    EXPECT_EQ(backend.getButtonGlyph(kA, 0, true), "data/ui/gamepadbuttons/menu_accept.png");
    EXPECT_EQ(backend.getButtonGlyph(kA, 0, false), "data/ui/gamepadbuttons/xbox_a.png");
    // A button without a menu variant gives its standard glyph either way.
    EXPECT_EQ(backend.getButtonGlyph(kB, 0, true), "data/ui/gamepadbuttons/xbox_b.png");
    // Actions take the menu variant in the menu layout only.
    EXPECT_EQ(backend.getActionGlyph(INPUT_ACTION_MENU_ACCEPT, 0, INPUT_LAYOUT_MENU, &input),
              "data/ui/gamepadbuttons/menu_accept.png");
    EXPECT_EQ(backend.getActionGlyph(INPUT_ACTION_JUMP, 0, INPUT_LAYOUT_PLAYER, &input),
              "data/ui/gamepadbuttons/xbox_a.png");
    // The interface's one-argument form follows pad 0's layout.
    EXPECT_EQ(backend.getButtonGlyph(kA), "data/ui/gamepadbuttons/xbox_a.png");
    step(INPUT_LAYOUT_MENU);
    EXPECT_EQ(backend.getButtonGlyph(kA), "data/ui/gamepadbuttons/menu_accept.png");
}

// What the window's keyboard, mouse and touch surface reported between two passes reaches the
// raw input in the order it came: a key or a click shorter than a pass goes down and up, and
// the key held around a click is held around it.
TEST(GenericBackendDevicesTest, TheWindowsDevicesReachTheInputInTheOrderTheyCame)
{
    InputDevices* devices = new InputDevices();
    GenericInputBackend backend(nullptr, devices);
    GameInput in;
    constexpr int kCtrl = 267;
    devices->pointer(40, 30);
    devices->motion(5, -2);
    devices->pointer(41, 30);  // one place and one motion for a run of both
    devices->motion(1, 0);
    devices->keyDown(kCtrl);
    devices->button(1, true);
    devices->button(1, false);
    devices->keyUp(kCtrl);
    devices->keyDown('a');
    devices->character('a');
    devices->keyUp('a');
    devices->wheel(-1);
    backend.feedInput(&in, &in);

    std::vector<std::vector<int>> seen;
    for (int i = 0; i < in.getEventCount(); i++) {
        const InputEvent& e = in.getEvent(i);
        seen.push_back({e.kind, e.a, e.b, e.c});
    }
    const std::vector<std::vector<int>> expected = {
        {TInput::kEventMousePos, 0, 41, 30},   {TInput::kEventMouseMove, 0, 6, -2},
        {TInput::kEventKeyDown, kCtrl, 0, 0},  {TInput::kEventButtonDown, 1, 0, 0},
        {TInput::kEventButtonUp, 1, 0, 0},     {TInput::kEventKeyUp, kCtrl, 0, 0},
        {TInput::kEventKeyDown, 'a', 0, 0},    {TInput::kEventChar, 'a', 0, 0},
        {TInput::kEventKeyUp, 'a', 0, 0},      {TInput::kEventWheel, 0, 0, -1},
    };
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(in.wasButtonPressed(1) && in.wasButtonReleased(1) && !in.isButtonDown(1));
    EXPECT_TRUE(in.wasKeyPressed('a') && in.wasKeyReleased('a'));
    EXPECT_EQ(in.getMouseWheel(), -1);

    // Taken once: the next pass brings nothing new.
    in.clearFrameEdges();
    backend.feedInput(&in, &in);
    EXPECT_EQ(in.getEventCount(), 0);
}

// Touches become touches of the raw input, each finger with its own id from down to up, and
// move the pointer with the left button held, as a mouse would; on a screen in use they are
// placed on its 1920 x 1080 canvas.
TEST(GenericBackendDevicesTest, TouchesAreTouchesAndThePointer)
{
    InputDevices* devices = new InputDevices();
    GenericInputBackend backend(nullptr, devices);
    GameInput in;
    devices->touch(2, 5, 10, 10, 320, 180);  // moves before it touched: none of the input's
    devices->touch(1, 77, 100, 50, 320, 180);
    devices->touch(1, 88, 200, 60, 320, 180);
    backend.feedInput(&in, &in);
    ASSERT_EQ(in.getTouchCount(), 2);
    EXPECT_EQ(in.getTouchId(0), 1);
    EXPECT_EQ(in.getTouchId(1), 2);
    EXPECT_TRUE(in.hasTouchBegun(0));
    EXPECT_EQ(in.getTouchX(1), 200);
    EXPECT_EQ(in.getMouseX(), 200);
    EXPECT_EQ(in.getMouseY(), 60);
    EXPECT_TRUE(in.isButtonDown(1));

    in.clearFrameEdges();
    devices->touch(2, 77, 110, 70, 320, 180);
    devices->touch(3, 77, 110, 70, 320, 180);
    devices->touch(1, 99, 5, 6, 320, 180);  // the freed id is the next finger's
    backend.feedInput(&in, &in);
    EXPECT_EQ(in.getTouchFrameDeltaX(0), 0) << "the first finger's slot was freed and taken again";
    EXPECT_TRUE(in.hasTouchEnded(0));
    EXPECT_EQ(in.getTouchId(0), 1);
    EXPECT_EQ(in.getTouchX(0), 5);
    EXPECT_EQ(in.getTouchId(1), 2);
    EXPECT_TRUE(in.isButtonDown(1));

    in.clearFrameEdges();
    in.frame.screenInUse = true;
    devices->touch(2, 99, 160, 90, 320, 180);
    backend.feedInput(&in, &in);
    EXPECT_EQ(in.getTouchX(0), 960);
    EXPECT_EQ(in.getTouchY(0), 540);
    EXPECT_EQ(in.getMouseX(), 960);
    EXPECT_EQ(in.getMouseDx(), 955);
}

}  // namespace

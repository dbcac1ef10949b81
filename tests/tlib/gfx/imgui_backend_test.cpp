/*
 * Drives ImGuiBackend without a renderer, feeding it hand-filled ImGuiInput and reading the
 * outcome back through ImGui's own state, the backend's getters or a Registry. A frame is
 * newFrame, then the widget calls, then render or discardFrame, because ImGui accepts widgets only
 * inside an open frame. The keyboard and mouse tests go through a small helper that owns one
 * backend and its input, while the tests of scale, settings and fonts build backends directly.
 * Several tests run extra frames around the input, since focus, hovering and events handed over
 * together take more than one frame to settle.
 */
#include "tlib/gfx/imgui/imgui_backend.h"

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <vector>

#include "tlib/base/tregistry.h"

namespace {

// A backend without a renderer: input, layout and settings work the same; nothing is drawn.
struct UiFrame {
    ImGuiBackend ui{nullptr, 1920, 1080, 1920, 1080, nullptr, "options.imgui", IMGUI_SCALE_OFF};
    ImGuiInput input;

    // Plays one whole frame. The body is a plain function pointer, so a lambda passed here must
    // capture nothing and reach its state through arg.
    void run(void (*body)(void*), void* arg)
    {
        ui.newFrame(input);
        body(arg);
        ui.render(nullptr);
        // Typed characters are delivered once. Held keys, the mouse position and the event queue
        // stay as the caller left them and count again in the next frame until the caller changes
        // them.
        input.characters.clear();
    }
};

}  // namespace

TEST(ImGuiBackendTest, PunctuationKeysAreFoundUnderTheKeysTheyName)
{
    const struct {
        int32_t named;
        int32_t engineCode;
    } kCases[] = {
        {IMGUI_NAMED_APOSTROPHE, 222}, {IMGUI_NAMED_COMMA, 44},      {IMGUI_NAMED_MINUS, 45},
        {IMGUI_NAMED_PERIOD, 46},      {IMGUI_NAMED_SLASH, 191},     {IMGUI_NAMED_SEMICOLON, 186},
        {IMGUI_NAMED_EQUAL, 43},       {IMGUI_NAMED_LEFT_BRACKET, 219}, {IMGUI_NAMED_BACKSLASH, 220},
        {IMGUI_NAMED_RIGHT_BRACKET, 221}, {IMGUI_NAMED_GRAVE_ACCENT, 192}, {IMGUI_NAMED_Z, 'z'},
        {IMGUI_NAMED_A, 'a'},
    };
    UiFrame frame;
    for (const auto& c : kCases) {
        // The engine code indexes keyDown just below, so a wrong mapping ends the test here
        // instead of pressing some other key.
        ASSERT_EQ(imguiKeyIndex(c.named), c.engineCode) << c.named;
        // One backend serves all the cases. A key left down from the case before would be counted
        // in othersDown.
        memset(frame.input.keyDown, 0, sizeof frame.input.keyDown);
        frame.input.keyDown[c.engineCode] = true;
        // Carries the key under test into the captureless lambda and the findings back out.
        struct Seen {
            int32_t named;
            bool down = false;
            int32_t othersDown = 0;
        } seen{c.named};
        frame.run(
            [](void* arg) {
                Seen& s = *static_cast<Seen*>(arg);
                s.down = ImGui::IsKeyDown(imguiKeyIndex(s.named));
                // Relies on the named keys being consecutive numbers from the apostrophe up to the
                // count, which is itself no key.
                for (int32_t k = IMGUI_NAMED_APOSTROPHE; k < IMGUI_NAMED_COUNT; k++)
                    if (k != s.named && ImGui::IsKeyDown(imguiKeyIndex(k)))
                        s.othersDown++;
            },
            &seen);
        EXPECT_TRUE(seen.down) << c.engineCode;
        // The Z key is no bracket, and no punctuation key reads as another.
        EXPECT_EQ(seen.othersDown, 0) << c.engineCode;
    }
    // The number one past the last name gives -1, so a caller must check the result before using
    // it as an index into keyDown.
    EXPECT_EQ(imguiKeyIndex(IMGUI_NAMED_COUNT), -1);
}

TEST(ImGuiBackendTest, TypedTextAndTheLibrarysShortcutsReachAField)
{
    UiFrame frame;
    struct Field {
        char text[64] = {};
    } field;
    // A static can be used in the lambda without a capture, which keeps the lambda convertible to
    // the function pointer that run takes.
    static bool sFocus = true;
    const auto draw = [](void* arg) {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::Begin("field");
        if (sFocus)
            ImGui::SetKeyboardFocusHere();
        sFocus = false;
        ImGui::InputText("##text", static_cast<Field*>(arg)->text, 64);
        ImGui::End();
    };
    // The focus requested in the first frame takes hold in the next, so two frames pass before
    // anything is typed. Characters sent earlier would find no active field.
    frame.run(draw, &field);
    frame.run(draw, &field);
    for (char c : {'a', ',', 'b', '/'})
        frame.input.characters.push(uint32_t(c));
    frame.run(draw, &field);
    EXPECT_STREQ(field.text, "a,b/");
    // Ctrl+A (the engine's lower-case code) selects everything; Backspace removes it.
    frame.input.keyDown[267] = true;
    frame.input.keyDown['a'] = true;
    frame.run(draw, &field);
    // Ctrl (267) and A are let go before Backspace (257) goes down. With Ctrl still held, the
    // field would see a different shortcut instead of a plain Backspace on the selection.
    frame.input.keyDown[267] = false;
    frame.input.keyDown['a'] = false;
    frame.input.keyDown[257] = true;
    frame.run(draw, &field);
    EXPECT_STREQ(field.text, "");
}

TEST(ImGuiBackendTest, ScaledPlacementFollowsTheDisplay)
{
    // Scaling is off for the backend's own scale, yet getUiScale still follows the display: 3840 /
    // 1920 and 2160 / 1080 both give 2.
    ImGuiBackend ui(nullptr, 3840, 2160, 3840, 2160, nullptr, "options.imgui", IMGUI_SCALE_OFF);
    ImGuiInput input;
    ui.newFrame(input);
    EXPECT_FLOAT_EQ(getUiScale(), 2.0f);
    setNextWindowPosScaled(0.0f, 0.0f, ImGuiCond_Always);
    setNextWindowSizeScaled(350.0f, 1080.0f, ImGuiCond_Always);
    ImGui::Begin("scaled");
    // GetWindowSize speaks of the current window, so it has to be read between Begin and End. The
    // scaled request of 350 x 1080 becomes 700 x 2160.
    const ImVec2 size = ImGui::GetWindowSize();
    ImGui::End();
    ui.render(nullptr);
    EXPECT_FLOAT_EQ(size.x, 700.0f);
    EXPECT_FLOAT_EQ(size.y, 2160.0f);

    // The width gives 1920 / 1920 = 1 and the height 1200 / 1080 = 1.11. The expected 1 is the
    // smaller ratio, so a layout made for 1920 x 1080 still fits.
    ui.setDisplaySize(1920, 1200);
    ui.newFrame(input);
    EXPECT_FLOAT_EQ(getUiScale(), 1.0f);
    // Closes the frame without rendering it, so the next backend isn't created while this one is
    // inside a frame.
    ui.discardFrame();
    EXPECT_FALSE(ui.isInFrame());

    // The automatic scale follows the smaller ratio too: 2560 / 1920 = 1.33 across, but 1080 /
    // 1080 = 1 down, so it is 1.
    ImGuiBackend wide(nullptr, 2560, 1080, 2560, 1080, nullptr, "options.imgui", IMGUI_SCALE_AUTOMATIC);
    EXPECT_FLOAT_EQ(wide.getScale(), 1.0f);
}

TEST(ImGuiBackendTest, StoredSettingsAreClampedAndTheFilesNumberedPerBackend)
{
    Registry registry;
    // Both stored indices are out of range, and both come back as 8. The negative one lands on the
    // upper end as well, not on 0.
    registry.setInt("options.imgui.font_idx", 12);
    registry.setInt("options.imgui.scale_idx", -1);
    registry.setInt("options.imgui.scale_type", IMGUI_SCALE_MANUAL);
    ImGuiBackend first(nullptr, 1920, 1080, 1920, 1080, &registry, "options.imgui", IMGUI_SCALE_OFF);
    EXPECT_EQ(first.getFontIndex(), 8);
    EXPECT_EQ(first.getScaleIndex(), 8);
    // The stored type wins over the IMGUI_SCALE_OFF given to the constructor, and the manual scale
    // at index 8 is 2.
    EXPECT_EQ(first.getScaleType(), IMGUI_SCALE_MANUAL);
    EXPECT_FLOAT_EQ(first.getScale(), 2.0f);

    // Keys that are missing are written with the backend's values.
    Registry fresh;
    // Created while the first backend is still alive, so the two must not share a settings file.
    ImGuiBackend second(nullptr, 1920, 1080, 1920, 1080, &fresh, "options.imgui", IMGUI_SCALE_OFF);
    EXPECT_EQ(fresh.getInt("options.imgui.scale_idx"), 4);
    EXPECT_EQ(fresh.getInt("options.imgui.scale_type"), IMGUI_SCALE_OFF);
    // The file name may be empty, and then there is nothing to compare.
    if (!first.getSettingsFileName().isEmpty()) {
        EXPECT_NE(first.getSettingsFileName(), second.getSettingsFileName());
        EXPECT_TRUE(second.getSettingsFileName().endsWith(".ini"));
        EXPECT_TRUE(second.getSettingsFileName().contains("/imgui"));
    }
}

TEST(ImGuiBackendTest, FontPixelSizesPickTheirIndexAndTheSettingsWindowDraws)
{
    ImGuiBackend ui(nullptr, 1920, 1080, 1920, 1080, nullptr, "options.imgui", IMGUI_SCALE_MANUAL);
    // The indices don't follow the order of the sizes: 13 pixels is index 0 while 8 pixels is
    // index 1. The sizes 15 and 0 have no index of their own and report 8, as 22 does.
    const struct {
        int32_t pixels;
        int32_t index;
    } kCases[] = {{13, 0}, {8, 1}, {14, 4}, {22, 8}, {15, 8}, {0, 8}};
    for (const auto& c : kCases) {
        ui.setFontPixelSize(c.pixels);
        EXPECT_EQ(ui.getFontIndex(), c.index) << c.pixels;
    }
    ui.setFontPixelSize(10);
    EXPECT_EQ(ui.getFontPixelSize(), 10);

    ImGuiInput input;
    bool open = true;
    for (int frame = 0; frame < 2; frame++) {
        ui.newFrame(input);
        ui.drawSettingsWindow(&open, 100.0f, 100.0f, 400.0f, 200.0f, ImGuiCond_Always);
        // The lookup gives null for a window that was never created, so it is asserted before the
        // size is read. The second pass meets the window that the first one made.
        ImGuiWindow* window = ImGui::FindWindowByName("Settings");
        ASSERT_NE(window, nullptr);
        EXPECT_FLOAT_EQ(window->Size.x, 400.0f);
        ui.render(nullptr);
    }
    EXPECT_TRUE(open);
}

// Scaled to a small window, the developer UI's text stops shrinking at 13 pixels (at 640 x 360
// the automatic scale is a third: 4 pixels); larger scales grow it, and a face chosen smaller
// than 13 pixels keeps its size.
TEST(ImGuiBackendTest, ScaledTextStopsShrinkingWhereItStillReads)
{
    // The expected size is the face times the scale, but no less than 13 or the face itself,
    // whichever is smaller. At a third, 18 becomes 6 and is raised to 13, while 8 becomes 2.7 and
    // is raised only to 8. At 1280 x 720, 22 x 2/3 = 14.67 is above the limit and stays.
    const struct {
        int width, height;
        int32_t scaleType;
        int32_t fontPixels;
        float expected;
    } kCases[] = {
        {640, 360, IMGUI_SCALE_AUTOMATIC, 13, 13.0f},  {640, 360, IMGUI_SCALE_AUTOMATIC, 18, 13.0f},
        {640, 360, IMGUI_SCALE_AUTOMATIC, 8, 8.0f},    {3840, 2160, IMGUI_SCALE_AUTOMATIC, 13, 26.0f},
        {1280, 720, IMGUI_SCALE_AUTOMATIC, 22, 14.666667f}, {640, 360, IMGUI_SCALE_OFF, 13, 13.0f},
    };
    for (const auto& c : kCases) {
        ImGuiBackend ui(nullptr, c.width, c.height, c.width, c.height, nullptr, "options.imgui", c.scaleType);
        // Chosen before newFrame, so that the frame opens with this face. GetFontSize below is
        // valid only while the frame is open.
        ui.setFontPixelSize(c.fontPixels);
        ImGuiInput input;
        ui.newFrame(input);
        EXPECT_NEAR(ImGui::GetFontSize(), c.expected, 0.01f)
            << c.width << "x" << c.height << " scale type " << c.scaleType << ", a face of " << c.fontPixels;
        ui.render(nullptr);
    }
}

// The developer UI draws with the packaged monospace face at every size index after the
// built-in one.
TEST(ImGuiBackendTest, TheMonospaceFontIsFoundInTheDataFolder)
{
    ImGuiBackend ui(nullptr, 1920, 1080, 1920, 1080, nullptr, "options.imgui", IMGUI_SCALE_OFF);
    ASSERT_FALSE(ui.getFontFile().isEmpty()) << "data/ui/font/DejaVuSansMono.ttf is copied in by the build";
    EXPECT_TRUE(ui.getFontFile().endsWith("DejaVuSansMono.ttf") || ui.getFontFile().endsWith("RobotoMono-Regular.ttf"))
        << ui.getFontFile().c_str();
}

// Presses and releases that come between two frames all reach the UI, one change of a button
// per frame, at the place where they happened: a short click at a low frame rate still clicks.
TEST(ImGuiBackendTest, ClicksShorterThanAFrameStillPressTheButton)
{
    using E = ImGuiInputEvent;
    // The first point lies within the button drawn below, the second outside the whole 300 x 200
    // window.
    const ImGuiInputEvent inside = E::pointer(50.0f, 28.0f), outside = E::pointer(400.0f, 300.0f);
    const ImGuiInputEvent down = E::button(0, true), up = E::button(0, false);
    const struct {
        const char* what;
        std::vector<ImGuiInputEvent> events;  // all between two frames
        int clicks;
    } kCases[] = {
        {"one click", {inside, down, up}, 1},
        {"two clicks", {inside, down, up, down, up}, 2},
        {"the right button is no click of the left", {inside, E::button(1, true), E::button(1, false)}, 0},
        {"pressed inside, let go outside", {inside, down, outside, up}, 0},
        {"pressed outside, let go inside", {outside, down, inside, up}, 0},
        {"clicked, then the pointer went away", {inside, down, up, outside}, 1},
    };
    for (const auto& c : kCases) {
        UiFrame frame;
        int clicks = 0;
        const auto draw = [](void* arg) {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(300, 200));
            // Without a title bar the content starts right at the padding. A decorated window
            // would push the button down, away from the point used for the clicks.
            ImGui::Begin("buttons", nullptr, ImGuiWindowFlags_NoDecoration);
            // The window's padding puts the button at (8, 8) to (108, 48).
            if (ImGui::Button("press", ImVec2(100, 40)))
                ++*static_cast<int*>(arg);
            ImGui::End();
        };
        // ImGui decides what is hovered from windows it already knows, so the window is drawn once
        // before the events arrive.
        frame.run(draw, &clicks);
        for (const ImGuiInputEvent& e : c.events)
            frame.input.events.push(e);
        frame.run(draw, &clicks);
        // The owner's state at the end of it all; later frames bring nothing new.
        frame.input.events.clear();
        // Becomes the last position among the events, so the plain state agrees with the queue.
        // After "clicked, then the pointer went away" it is (400, 300).
        frame.input.mouseX = frame.input.mouseY = 0.0f;
        for (const ImGuiInputEvent& e : c.events)
            if (e.kind == ImGuiInputEvent::MousePos)
                frame.input.mouseX = e.x, frame.input.mouseY = e.y;
        // Two clicks are four button changes, and only one is played per frame, so the rest need
        // these frames to come through.
        for (int i = 0; i < 6; i++)
            frame.run(draw, &clicks);
        EXPECT_EQ(clicks, c.clicks) << c.what;
    }
}

// Typed text and editing keys keep their order when they come in one frame, and a shortcut
// typed within one frame still reaches the library as a shortcut.
TEST(ImGuiBackendTest, KeysAndTextOfOneFrameKeepTheirOrder)
{
    using E = ImGuiInputEvent;
    constexpr int32_t kBackspace = 257, kCtrl = 267, kLeft = 265;
    // The texts tell order from disorder. For the first case, a and b are typed, Backspace removes
    // b and c follows, giving "ac"; with all the text ahead of the keys it would be "ab".
    const struct {
        const char* what;
        std::vector<ImGuiInputEvent> events;
        const char* text;
    } kCases[] = {
        {"typing over a backspace", {E::character('a'), E::character('b'), E::key(kBackspace, true),
                                     E::key(kBackspace, false), E::character('c')}, "ac"},
        {"a letter typed after moving left", {E::character('a'), E::character('b'), E::key(kLeft, true),
                                              E::key(kLeft, false), E::character('c')}, "acb"},
        {"select all, then delete", {E::character('x'), E::key(kCtrl, true), E::key('a', true), E::key('a', false),
                                     E::key(kCtrl, false), E::key(kBackspace, true), E::key(kBackspace, false)}, ""},
        {"text typed before Ctrl went down", {E::character('a'), E::key(kCtrl, true), E::key(kCtrl, false)}, "a"},
        {"two backspaces", {E::character('a'), E::character('b'), E::character('c'), E::key(kBackspace, true),
                            E::key(kBackspace, false), E::key(kBackspace, true), E::key(kBackspace, false)}, "a"},
    };
    for (const auto& c : kCases) {
        UiFrame frame;
        // The focus flag sits beside the text, so each case starts with an empty field that asks
        // for focus once.
        struct Field {
            char text[64] = {};
            bool focus = true;
        } field;
        const auto draw = [](void* arg) {
            Field& f = *static_cast<Field*>(arg);
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::Begin("field");
            if (f.focus)
                ImGui::SetKeyboardFocusHere();
            f.focus = false;
            ImGui::InputText("##text", f.text, 64);
            ImGui::End();
        };
        frame.run(draw, &field);
        frame.run(draw, &field);
        for (const ImGuiInputEvent& e : c.events)
            frame.input.events.push(e);
        frame.run(draw, &field);
        frame.input.events.clear();
        // The longest cases hold seven events, so twelve more frames are enough even if each event
        // takes a frame of its own.
        for (int i = 0; i < 12; i++)
            frame.run(draw, &field);
        EXPECT_STREQ(field.text, c.text) << c.what;
    }
}

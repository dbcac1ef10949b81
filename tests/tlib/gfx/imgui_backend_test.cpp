#include "tlib/gfx/imgui/imgui_backend.h"

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>

#include "tlib/base/tregistry.h"

namespace {

// A backend without a renderer: input, layout and settings work the same; nothing is drawn.
struct UiFrame {
    ImGuiBackend ui{nullptr, 1920, 1080, 1920, 1080, nullptr, "options.imgui", IMGUI_SCALE_OFF};
    ImGuiInput input;

    void run(void (*body)(void*), void* arg)
    {
        ui.newFrame(input);
        body(arg);
        ui.render(nullptr);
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
        ASSERT_EQ(imguiKeyIndex(c.named), c.engineCode) << c.named;
        memset(frame.input.keyDown, 0, sizeof frame.input.keyDown);
        frame.input.keyDown[c.engineCode] = true;
        struct Seen {
            int32_t named;
            bool down = false;
            int32_t othersDown = 0;
        } seen{c.named};
        frame.run(
            [](void* arg) {
                Seen& s = *static_cast<Seen*>(arg);
                s.down = ImGui::IsKeyDown(imguiKeyIndex(s.named));
                for (int32_t k = IMGUI_NAMED_APOSTROPHE; k < IMGUI_NAMED_COUNT; k++)
                    if (k != s.named && ImGui::IsKeyDown(imguiKeyIndex(k)))
                        s.othersDown++;
            },
            &seen);
        EXPECT_TRUE(seen.down) << c.engineCode;
        // The Z key is no bracket, and no punctuation key reads as another.
        EXPECT_EQ(seen.othersDown, 0) << c.engineCode;
    }
    EXPECT_EQ(imguiKeyIndex(IMGUI_NAMED_COUNT), -1);
}

TEST(ImGuiBackendTest, TypedTextAndTheLibrarysShortcutsReachAField)
{
    UiFrame frame;
    struct Field {
        char text[64] = {};
    } field;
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
    frame.input.keyDown[267] = false;
    frame.input.keyDown['a'] = false;
    frame.input.keyDown[257] = true;
    frame.run(draw, &field);
    EXPECT_STREQ(field.text, "");
}

TEST(ImGuiBackendTest, ScaledPlacementFollowsTheDisplay)
{
    ImGuiBackend ui(nullptr, 3840, 2160, 3840, 2160, nullptr, "options.imgui", IMGUI_SCALE_OFF);
    ImGuiInput input;
    ui.newFrame(input);
    EXPECT_FLOAT_EQ(getUiScale(), 2.0f);
    setNextWindowPosScaled(0.0f, 0.0f, ImGuiCond_Always);
    setNextWindowSizeScaled(350.0f, 1080.0f, ImGuiCond_Always);
    ImGui::Begin("scaled");
    const ImVec2 size = ImGui::GetWindowSize();
    ImGui::End();
    ui.render(nullptr);
    EXPECT_FLOAT_EQ(size.x, 700.0f);
    EXPECT_FLOAT_EQ(size.y, 2160.0f);

    ui.setDisplaySize(1920, 1200);
    ui.newFrame(input);
    EXPECT_FLOAT_EQ(getUiScale(), 1.0f);
    ui.discardFrame();
    EXPECT_FALSE(ui.isInFrame());

    ImGuiBackend wide(nullptr, 2560, 1080, 2560, 1080, nullptr, "options.imgui", IMGUI_SCALE_AUTOMATIC);
    EXPECT_FLOAT_EQ(wide.getScale(), 1.0f);
}

TEST(ImGuiBackendTest, StoredSettingsAreClampedAndTheFilesNumberedPerBackend)
{
    Registry registry;
    registry.setInt("options.imgui.font_idx", 12);
    registry.setInt("options.imgui.scale_idx", -1);
    registry.setInt("options.imgui.scale_type", IMGUI_SCALE_MANUAL);
    ImGuiBackend first(nullptr, 1920, 1080, 1920, 1080, &registry, "options.imgui", IMGUI_SCALE_OFF);
    EXPECT_EQ(first.getFontIndex(), 8);
    EXPECT_EQ(first.getScaleIndex(), 8);
    EXPECT_EQ(first.getScaleType(), IMGUI_SCALE_MANUAL);
    EXPECT_FLOAT_EQ(first.getScale(), 2.0f);

    // Keys that are missing are written with the backend's values.
    Registry fresh;
    ImGuiBackend second(nullptr, 1920, 1080, 1920, 1080, &fresh, "options.imgui", IMGUI_SCALE_OFF);
    EXPECT_EQ(fresh.getInt("options.imgui.scale_idx"), 4);
    EXPECT_EQ(fresh.getInt("options.imgui.scale_type"), IMGUI_SCALE_OFF);
    if (!first.getSettingsFileName().isEmpty()) {
        EXPECT_NE(first.getSettingsFileName(), second.getSettingsFileName());
        EXPECT_TRUE(second.getSettingsFileName().endsWith(".ini"));
        EXPECT_TRUE(second.getSettingsFileName().contains("/imgui"));
    }
}

TEST(ImGuiBackendTest, FontPixelSizesPickTheirIndexAndTheSettingsWindowDraws)
{
    ImGuiBackend ui(nullptr, 1920, 1080, 1920, 1080, nullptr, "options.imgui", IMGUI_SCALE_MANUAL);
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
        ImGuiWindow* window = ImGui::FindWindowByName("Settings");
        ASSERT_NE(window, nullptr);
        EXPECT_FLOAT_EQ(window->Size.x, 400.0f);
        ui.render(nullptr);
    }
    EXPECT_TRUE(open);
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

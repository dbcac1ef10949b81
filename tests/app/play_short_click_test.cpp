// Clicks shorter than a frame, as a player makes them when the game runs slowly: the button goes
// down and comes up again between two frames. In the menu such a click opens the Options page,
// and so does a tap of a finger on the touch screen; in the editor a click opens the File menu
// of the menu bar and picks "Save as" from it.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>

#include "app/game.h"
#include "app/window.h"
#include "game/input/input_devices.h"
#include "editor/panels/editor_panels.h"
#include "game_test_support.h"
#include "script/scriptcore.h"
#include "tlib/gfx/imgui/imgui_backend.h"

namespace {

class PlayShortClickTest : public HeadlessGameTest {
protected:
    // The pointer arrives in one frame; the press and the release both come before the next.
    void shortClick(int x, int y)
    {
        input.onMousePos(x, y);
        input.onMouseMove(2, 1);
        frame();
        pressAndRelease();
    }
    // The pointer arrives on an item of the editor's UI, which the library then finds under it.
    void pointAt(int x, int y, ImGuiID item, const char* name)
    {
        input.onMousePos(x, y);
        input.onMouseMove(0, 1);
        frame();
        ImGuiContext* previous = ImGui::GetCurrentContext();
        ImGui::SetCurrentContext(game->getImGui()->getContext());
        const ImGuiID hovered = ImGui::GetCurrentContext()->HoveredId;
        ImGui::SetCurrentContext(previous);
        ASSERT_EQ(hovered, item) << "the pointer is on " << name;
    }
    void pressAndRelease()
    {
        input.onButtonDown(1);
        input.onButtonUp(1);
        frame();
        frame();
    }
    static int px(float canvas) { return int(std::lround(canvas * float(kHeight) / 1080.0f)); }
    float menuGlobal(const char* name) { return game->getMenuScreen()->mLua.getGlobalFloat(name); }
};

// The editor's UI library, made current while a test looks at what it laid out last frame.
class UiLookup {
public:
    explicit UiLookup(ImGuiBackend* ui) : mPrevious(ImGui::GetCurrentContext())
    {
        ImGui::SetCurrentContext(ui->getContext());
    }
    ~UiLookup() { ImGui::SetCurrentContext(mPrevious); }
    ImGuiContext& g() { return *ImGui::GetCurrentContext(); }

private:
    ImGuiContext* mPrevious;
};

}  // namespace

TEST_F(PlayShortClickTest, AClickBetweenTwoFramesOpensTheMenusOptionsPage)
{
    enterMenu();
    if (HasFatalFailure())
        return;
    // Options: the first of the page buttons right of Quit, in the third row.
    shortClick(px(960.0f + menuGlobal("PAGE_BUTTON_OFFSET")), px(menuGlobal("BUTTONS_Y") + 2.0f * menuGlobal("BUTTON_STEP")));
    EXPECT_EQ(std::string(game->getMenuScreen()->mLua.getGlobalString("menuPage").c_str()), "options");
}

TEST_F(PlayShortClickTest, ATapBetweenTwoFramesOpensTheMenusOptionsPage)
{
    enterMenu();
    if (HasFatalFailure())
        return;
    // The finger comes through the game's input devices, where the window puts it.
    InputDevices* devices = windowInputDevices();
    ASSERT_NE(devices, nullptr);
    const int x = px(960.0f + menuGlobal("PAGE_BUTTON_OFFSET"));
    const int y = px(menuGlobal("BUTTONS_Y") + 2.0f * menuGlobal("BUTTON_STEP"));
    devices->touch(1, 7, x, y, kWidth, kHeight);
    devices->touch(3, 7, x, y, kWidth, kHeight);
    frame();
    frame();
    EXPECT_EQ(std::string(game->getMenuScreen()->mLua.getGlobalString("menuPage").c_str()), "options");
}

TEST_F(PlayShortClickTest, AClickBetweenTwoFramesWorksTheEditorsMenuBar)
{
    enterMenu();
    if (HasFatalFailure())
        return;
    // The menu's Editor button, the fourth of the column.
    click(kWidth / 2, px(menuGlobal("BUTTONS_Y") + 3.0f * menuGlobal("BUTTON_STEP")));
    ASSERT_TRUE(runUntil(GAME_STATE_EDIT, 30));
    settleFade();
    EditorPanels& panels = *game->getEditorPanels();
    ASSERT_FALSE(panels.levelDialogOpen);

    // "File", the first menu of the bar, then "Save as", the fourth item of its menu.
    int x = 0, y = 0;
    ImGuiID file = 0;
    {
        UiLookup ui(game->getImGui());
        ImGuiWindow* bar = ImGui::FindWindowByName("##MainMenuBar");
        ASSERT_NE(bar, nullptr);
        // The bar's items start after its padding (the offset the library gives a menu bar).
        const ImGuiStyle& style = ui.g().Style;
        const float start = std::max(std::max(bar->WindowPadding.x, style.ItemSpacing.x), style.DisplaySafeAreaPadding.x);
        x = int(bar->Pos.x + start + 4.0f);
        y = int(bar->Pos.y + bar->MenuBarHeight() * 0.5f);
        // The bar's items are named within its "##menubar" scope.
        file = ImHashStr("File", 0, ImHashStr("##menubar", 0, bar->ID));
    }
    pointAt(x, y, file, "File");
    if (HasFatalFailure())
        return;
    pressAndRelease();
    ImGuiID saveAs = 0;
    {
        UiLookup ui(game->getImGui());
        ASSERT_EQ(ui.g().OpenPopupStack.Size, 1) << "the File menu opened";
        ImGuiWindow* menu = ui.g().OpenPopupStack[0].Window;
        ASSERT_NE(menu, nullptr);
        // New, Open, Save, Save as, Play, Quit: rows of the font's height, evenly spaced.
        const float top = menu->DC.CursorStartPos.y, h = ui.g().FontSize;
        const float pitch = h + (menu->DC.CursorMaxPos.y - top - 6.0f * h) / 5.0f;
        x = int(menu->Pos.x + menu->Size.x * 0.5f);
        y = int(top + 3.0f * pitch + h * 0.5f);
        saveAs = ImHashStr("Save as", 0, menu->ID);
    }
    pointAt(x, y, saveAs, "Save as");
    if (HasFatalFailure())
        return;
    pressAndRelease();
    EXPECT_TRUE(panels.levelDialogOpen) << "\"Save as\" opened the level dialog";
}

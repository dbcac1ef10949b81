// The editor's menus as a user sees them at the window sizes he meets: each item's shortcut
// stands clear of its label, a menu hides what lies behind it, and a click on an item stays in
// the menu. The pictures are read back from the window after the menu was opened with the mouse.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "play_editor_support.h"

namespace {

struct EditorMenuSize {
    int width;
    int height;
};
void PrintTo(const EditorMenuSize& size, std::ostream* out)
{
    *out << size.width << "x" << size.height;
}

class EditorMenuFixture : public EditorPlayTest {
protected:
    std::string sized(const char* name) const
    {
        return std::string(name) + "_" + std::to_string(device.width) + "x" + std::to_string(device.height);
    }
    // The window's picture, rows from the top, three bytes a pixel.
    std::vector<uint8_t> screen(const char* name) { return readTarget(nullptr, sized(name).c_str()); }
    const uint8_t* pixel(const std::vector<uint8_t>& rgb, int x, int y) const
    {
        return &rgb[(size_t(y) * size_t(device.width) + size_t(x)) * 3];
    }
    // The inside of a window, without its border line.
    struct Box {
        int x0, y0, x1, y1;
    };
    Box inside(const ImGuiWindow* w) const
    {
        const int border = int(std::ceil(w->WindowBorderSize)) + 1;
        return {int(w->Pos.x) + border, int(w->Pos.y) + border, int(w->Pos.x + w->Size.x) - border,
                int(w->Pos.y + w->Size.y) - border};
    }
    int differingPixels(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, const Box& box) const
    {
        int count = 0;
        for (int y = std::max(box.y0, 0); y < std::min(box.y1, device.height); y++)
            for (int x = std::max(box.x0, 0); x < std::min(box.x1, device.width); x++)
                count += memcmp(pixel(a, x, y), pixel(b, x, y), 3) != 0 ? 1 : 0;
        return count;
    }
    // The scene explorer's root row opened with a click on its arrow, as a user opens the tree.
    void openTreeRoot()
    {
        ImGuiWindow* explorer = uiWindow("Scene explorer");
        ASSERT_NE(explorer, nullptr);
        ASSERT_FALSE(editor().root()->open) << "the demo level opens with its tree closed";
        const float half = 0.5f * ImGui::GetFontSize();
        clickPoint(explorer->DC.CursorStartPos.x + half, explorer->DC.CursorStartPos.y + half);
        frames(2);
        ASSERT_TRUE(editor().root()->open) << "the click on the arrow opens the tree";
    }
    // A menu opened with openMenu closed again with a second click on its title, where the
    // pointer still is.
    void closeMenu()
    {
        input.onButtonDown(1);
        frame();
        input.onButtonUp(1);
        frames(2);
        ASSERT_FALSE(uiWindow("##Menu_00")->Active) << "a second click on the title closes the menu";
    }
};

class PlayEditorMenuTest : public EditorMenuFixture, public ::testing::WithParamInterface<EditorMenuSize> {
protected:
    void SetUp() override
    {
        device.width = GetParam().width;
        device.height = GetParam().height;
        EditorMenuFixture::SetUp();
    }
};

// At the editor's default size, where the View menu lies over the scene explorer's rows.
class PlayEditorMenuClickTest : public EditorMenuFixture {};

} // namespace

// Every item of the File menu shows its label, a clear gap of at least one and a half times the
// font's size, and its shortcut, all inside the menu: at small windows the UI's spacing shrinks
// to a few pixels and "Save as" ran into "Ctrl+Shift+S".
TEST_P(PlayEditorMenuTest, FileMenuShortcutsStandClearOfTheirLabels)
{
    openEditorFromMenu();
    if (HasFatalFailure())
        return;
    ImGuiWindow* popup = openMenu("File");
    ASSERT_NE(popup, nullptr) << "a click on \"File\" opens the menu";
    frame();
    const std::vector<uint8_t> rgb = screen("file_menu");
    useUi();
    const float font = ImGui::GetFontSize();
    const float pitch = font + ImGui::GetStyle().ItemSpacing.y;
    const Box box = inside(popup);
    static const char* const kItems[] = {"New", "Open", "Save", "Save as", "Play", "Quit"};
    for (int row = 0; row < 6; row++) {
        const int top = int(popup->DC.CursorStartPos.y + float(row) * pitch);
        // A column holds text where one of its pixels on the row stands out from the menu's
        // background, taken at the menu's right edge of the same line.
        std::vector<bool> ink(size_t(device.width), false);
        for (int y = top; y < top + int(font) && y < box.y1; y++) {
            const uint8_t* background = pixel(rgb, box.x1 - 1, y);
            for (int x = box.x0; x < box.x1; x++) {
                const uint8_t* p = pixel(rgb, x, y);
                for (int c = 0; c < 3; c++)
                    if (std::abs(int(p[c]) - int(background[c])) > 48)
                        ink[size_t(x)] = true;
            }
        }
        int first = -1, last = -1, widestGap = 0;
        for (int x = box.x0; x < box.x1; x++) {
            if (!ink[size_t(x)])
                continue;
            if (last >= 0)
                widestGap = std::max(widestGap, x - last - 1);
            if (first < 0)
                first = x;
            last = x;
        }
        ASSERT_GE(first, 0) << kItems[row] << " is drawn";
        EXPECT_GE(float(widestGap), 1.5f * font)
            << kItems[row] << ": " << widestGap << " pixels between the label and its shortcut, font " << font;
        EXPECT_LT(last, box.x1 - 2) << kItems[row] << ": the shortcut ends inside the menu";
    }
}

// A menu's background is opaque: the pixels of the File menu are the same over the closed tree
// and over the opened one.
TEST_P(PlayEditorMenuTest, AMenuHidesTheTreeBehindIt)
{
    openEditorFromMenu();
    if (HasFatalFailure())
        return;
    frame();
    const std::vector<uint8_t> closedTree = screen("tree_closed");
    ImGuiWindow* popup = openMenu("File");
    ASSERT_NE(popup, nullptr);
    frame();
    const Box box = inside(popup);
    const std::vector<uint8_t> overClosedTree = screen("file_over_closed_tree");
    closeMenu();
    if (HasFatalFailure())
        return;

    openTreeRoot();
    if (HasFatalFailure())
        return;
    moveMouse(float(device.width) * 0.5f, float(device.height) * 0.5f);
    const std::vector<uint8_t> openTree = screen("tree_open");
    ASSERT_GT(differingPixels(closedTree, openTree, box), 50) << "what lies behind the menu changed";
    popup = openMenu("File");
    ASSERT_NE(popup, nullptr);
    frame();
    const Box again = inside(popup);
    ASSERT_TRUE(again.x0 == box.x0 && again.y0 == box.y0 && again.x1 == box.x1 && again.y1 == box.y1)
        << "the menu opens where it opened before";
    const std::vector<uint8_t> overOpenTree = screen("file_over_open_tree");
    EXPECT_EQ(differingPixels(overClosedTree, overOpenTree, box), 0) << "nothing behind the menu shows through it";
}

// A click on an item of the View menu that lies over a row of the open tree does the item's work
// and reaches no row behind it.
TEST_F(PlayEditorMenuClickTest, AClickOnAMenuItemStaysInTheMenu)
{
    openEditorFromMenu();
    if (HasFatalFailure())
        return;
    openTreeRoot();
    if (HasFatalFailure())
        return;
    // "Show all" of the View menu, at a point that lies over a row of the open tree (the rows
    // are a font high, one item spacing apart): a press and a release in frames of their own, as
    // a user clicks.
    EditorEntities::Entity* current = editor().current();
    const int32_t selected = editor().selection().count();
    const int32_t serial = editor().currentSerial();
    ImGuiWindow* explorer = uiWindow("Scene explorer");
    ASSERT_NE(explorer, nullptr);
    const float font = ImGui::GetFontSize();
    const float pitch = font + ImGui::GetStyle().ItemSpacing.y;
    const float treeTop = explorer->DC.CursorStartPos.y;
    ImGuiWindow* popup = openMenu("View");
    ASSERT_NE(popup, nullptr);
    const float left = popup->Pos.x + 20.0f;
    ASSERT_LT(left, explorer->Pos.x + explorer->Size.x - 20.0f) << "the menu lies over the tree";
    const ImGuiID item = uiItemId(popup->ID, "Show all");
    ASSERT_TRUE(hoverItem(item, ImVec2(left, popup->DC.CursorStartPos.y), ImVec2(left, popup->Pos.y + popup->Size.y), font * 0.5f));
    const float found = float(input.getMouseY());
    bool overRow = false;
    for (float y = found - pitch; y <= found + pitch && !overRow; y += 1.0f) {
        const float intoRow = std::fmod(y - treeTop, pitch);
        if (intoRow < 1.0f || intoRow > font - 1.0f)
            continue;
        moveMouse(left, y);
        overRow = uiHovered() == item;
    }
    ASSERT_TRUE(overRow) << "a point of the item lies over a row of the tree";
    screen("view_menu");
    const ImVec2 at(float(input.getMouseX()), float(input.getMouseY()));
    input.onButtonDown(1);
    frame();
    input.onButtonUp(1);
    frames(2);
    EXPECT_EQ(editor().currentSerial(), serial + 1) << "the item did its work";
    EXPECT_EQ(editor().current(), current) << "the click did not reach the tree behind";
    EXPECT_EQ(editor().selection().count(), selected);
    EXPECT_TRUE(editor().root()->open);
    ASSERT_FALSE(uiWindow("##Menu_00")->Active);
    // The control: with the menu closed, the same point is on a row of the tree.
    moveMouse(at.x + 1.0f, at.y);
    EXPECT_NE(uiHovered(), 0u) << at.x << "," << at.y << " lies on a row of the tree";
    EXPECT_EQ(ImGui::GetCurrentContext()->HoveredWindow, explorer);
}

INSTANTIATE_TEST_SUITE_P(Sizes, PlayEditorMenuTest,
                         ::testing::Values(EditorMenuSize{640, 360}, EditorMenuSize{960, 540}, EditorMenuSize{1280, 720}),
                         [](const ::testing::TestParamInfo<EditorMenuSize>& info) {
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

// The level editor as a user drives it through the real game: a 960 x 540 window on the software
// OpenGL driver (the editor's windows large enough to work in), the menu's Editor button,
// and input as the window delivers it - pointer moves, clicks, drags, typed text and key chords.
// Widgets are found where the UI library laid them out in the last frame, and a found widget is
// checked by what the UI library reports as hovered, so a test never clicks blindly.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/game.h"
#include "editor/editor.h"
#include "editor/panels/editor_panels.h"
#include "editor/view/editor_view.h"
#include "../editor/panels/panels_test_support.h"
#include "game_test_support.h"
#include "tlib/gfx/imgui/imgui_backend.h"

class EditorPlayTest : public HeadlessGameTestAt<960, 540> {
protected:
    void TearDown() override
    {
        ImGui::SetCurrentContext(nullptr);
        HeadlessGameTestAt<960, 540>::TearDown();
        ResourceManager::get().setLevelFolder(TString());
        ResourceManager::get().setModFolder(TString());
    }

    void frames(int n)
    {
        for (int i = 0; i < n; i++)
            frame();
    }

    // As a user: the splash skipped with a click, then the menu's Editor button, which opens the
    // demo level (the caller checks HasFatalFailure).
    void openEditorFromMenu()
    {
        enterEditorFromMenu();
        if (HasFatalFailure())
            return;
        frames(3); // the windows take their places
        ASSERT_NE(editor().root(), nullptr);
    }

    Editor& editor() { return *game->getEditor(); }
    EditorPanels& panels() { return *game->getEditorPanels(); }

    // ---- Pointer --------------------------------------------------------------------------------
    void moveMouse(float x, float y)
    {
        const int nx = int(std::lround(x)), ny = int(std::lround(y));
        input.onMouseMove(nx - input.getMouseX(), ny - input.getMouseY());
        input.onMousePos(nx, ny);
        frame();
    }
    // Down and up in frames of their own: the UI sees the press before the release.
    void clickPoint(float x, float y, int button = 1)
    {
        moveMouse(x, y);
        input.onButtonDown(button);
        frame();
        input.onButtonUp(button);
        frame();
    }
    void clickAt(const ImVec2& p, int button = 1) { clickPoint(p.x, p.y, button); }

    // ---- Keys -----------------------------------------------------------------------------------
    // A key tapped with the modifiers held (kKeyCtrl, kKeyLeftShift), each change in a frame.
    void chord(int key, std::initializer_list<int> modifiers = {})
    {
        for (int m : modifiers)
            input.onKeyDown(m);
        input.onKeyDown(key);
        frame();
        input.onKeyUp(key);
        for (int m : modifiers)
            input.onKeyUp(m);
        frame();
    }
    // Typed text: each character goes down as its key and arrives as a character.
    void type(const char* text)
    {
        for (const char* c = text; *c; c++) {
            const int key = (*c >= 'A' && *c <= 'Z') ? *c - 'A' + 'a' : *c;
            input.onKeyDown(key);
            input.onChar(*c);
            frame();
            input.onKeyUp(key);
            frame();
        }
    }

    // ---- What the UI laid out in the last frame -------------------------------------------------
    // The game's UI context, made current for a look at its layout.
    void useUi() { ImGui::SetCurrentContext(game->getImGui()->getContext()); }
    ImGuiWindow* uiWindow(const char* name)
    {
        useUi();
        return ImGui::FindWindowByName(name);
    }
    // A child window of a window by its child name (the UI names it "<parent>/<child>_<id>").
    ImGuiWindow* uiChildWindow(const char* parent, const char* child)
    {
        useUi();
        const std::string prefix = std::string(parent) + "/" + child + "_";
        ImGuiContext& g = *ImGui::GetCurrentContext();
        for (ImGuiWindow* w : g.Windows)
            if (std::string(w->Name).compare(0, prefix.size(), prefix) == 0)
                return w;
        return nullptr;
    }
    // The id of an item labelled `label` directly in the window, below the pushed ids.
    static ImGuiID uiItemId(ImGuiID seed, const char* label) { return ImHashStr(label, 0, seed); }
    ImGuiID uiHovered()
    {
        useUi();
        return ImGui::GetCurrentContext()->HoveredId;
    }
    // Moves the pointer from `from` toward `to` in steps until the UI reports the item hovered;
    // false when it never was (the pointer then rests at `to`).
    bool hoverItem(ImGuiID id, const ImVec2& from, const ImVec2& to, float step = 4.0f)
    {
        const float dx = to.x - from.x, dy = to.y - from.y;
        const int n = std::max(1, int(std::sqrt(dx * dx + dy * dy) / step));
        for (int i = 0; i <= n; i++) {
            const float t = float(i) / float(n);
            moveMouse(from.x + dx * t, from.y + dy * t);
            if (uiHovered() == id)
                return true;
        }
        return false;
    }
    // Moves the pointer at `x` onto each line of a window's text that reads as the start of the
    // item's label (spaces aside: a label cut at the window's edge shows only its start) until the
    // UI reports the item hovered; where none of them is the item, from `from` to `to` in steps
    // as hoverItem. False when the item was never hovered.
    bool hoverLabelledItem(ImGuiWindow* window, ImGuiID id, const std::string& label, float x, const ImVec2& from,
                           const ImVec2& to, float step)
    {
        const auto letters = [](const std::string& text) {
            std::string out;
            for (char c : text)
                if (c != ' ')
                    out += (unsigned char)c < 128 ? c : '?';
            return out;
        };
        const std::string want = letters(label);
        const std::vector<UiLine> lines = uiLines(window);
        const float half = 0.5f * ImGui::GetFontSize();
        for (const UiLine& line : lines) {
            const std::string shown = letters(line.text);
            const float y = line.top + half;
            if (shown.size() < std::min<size_t>(want.size(), 3) || want.compare(0, shown.size(), shown) != 0 ||
                y <= window->InnerRect.Min.y || y >= window->InnerRect.Max.y)
                continue;
            moveMouse(x, y);
            if (uiHovered() == id)
                return true;
        }
        return hoverItem(id, from, to, step);
    }
    // Opens a menu of the main menu bar with a click on its title, the pointer left on the title;
    // the menu's window, or null when the title is not found where the bar lays it out or the
    // menu did not open.
    ImGuiWindow* openMenu(const char* menu)
    {
        ImGuiWindow* bar = uiWindow("##MainMenuBar");
        if (!bar)
            return nullptr;
        // The bar starts past its padding; each menu is its label and twice the item spacing wide.
        static const char* const kMenus[] = {"File", "Edit", "View", "Tools", "Windows", "Help"};
        const ImGuiStyle& style = ImGui::GetStyle();
        const float spacing = style.ItemSpacing.x;
        float x = bar->Pos.x + std::max(std::max(bar->WindowPadding.x, spacing), style.DisplaySafeAreaPadding.x);
        for (const char* m : kMenus) {
            if (strcmp(m, menu) == 0)
                break;
            x += ImGui::CalcTextSize(m).x + 2.0f * spacing;
        }
        x += 0.5f * spacing + 0.5f * ImGui::CalcTextSize(menu).x;
        const ImGuiID menuId = uiItemId(ImHashStr("##menubar", 0, bar->ID), menu);
        const float y = bar->Pos.y + bar->Size.y * 0.5f;
        if (!hoverItem(menuId, ImVec2(x - 12.0f, y), ImVec2(x + 12.0f, y)))
            return nullptr;
        input.onButtonDown(1);
        frame();
        input.onButtonUp(1);
        frame();
        ImGuiWindow* popup = uiWindow("##Menu_00");
        return popup && popup->Active ? popup : nullptr;
    }
    // Opens a menu of the main menu bar and clicks one of its items; false when either is not
    // found where the bar lays them out.
    bool chooseMenuItem(const char* menu, const char* item)
    {
        ImGuiWindow* popup = openMenu(menu);
        if (!popup)
            return false;
        // One row after the other.
        const ImGuiID itemId = uiItemId(popup->ID, item);
        const float row = ImGui::GetFontSize() + ImGui::GetStyle().ItemSpacing.y;
        const float top = popup->DC.CursorStartPos.y + 0.5f * ImGui::GetFontSize();
        const float left = popup->Pos.x + 20.0f;
        if (!hoverItem(itemId, ImVec2(left, top), ImVec2(left, popup->Pos.y + popup->Size.y), row))
            return false;
        input.onButtonDown(1);
        frame();
        input.onButtonUp(1);
        frame();
        return true;
    }

    // A line of text a window drew: the top of its glyphs' line (the y its text was drawn at).
    struct UiLine {
        float top;
        std::string text;
    };
    // The text a window showed in the last frame, as a user reads it: each glyph the window drew
    // (found by where it lies in the font atlas), in lines from the top, a blank where the gap
    // between two glyphs is a space wide. Glyphs cut by a clip edge are not read.
    std::string uiText(ImGuiWindow* window)
    {
        std::string text;
        for (const UiLine& line : uiLines(window))
            text += (text.empty() ? "" : "\n") + line.text;
        return text;
    }
    // The lines of uiText, each with its top.
    std::vector<UiLine> uiLines(ImGuiWindow* window)
    {
        useUi();
        if (!window || !window->DrawList)
            return {};
        struct Glyph {
            float x, y, advance;
            unsigned c;
        };
        std::map<std::pair<float, float>, const ImFontGlyph*> byCorner;
        for (ImFont* font : ImGui::GetIO().Fonts->Fonts)
            for (const ImFontGlyph& g : font->Glyphs)
                if (g.Visible)
                    byCorner[{g.U0, g.V0}] = &g;
        std::vector<Glyph> glyphs;
        const ImDrawList& list = *window->DrawList;
        for (int v = 0; v + 3 < list.VtxBuffer.Size; v++) {
            const ImDrawVert* q = &list.VtxBuffer[v];
            const auto found = byCorner.find({q[0].uv.x, q[0].uv.y});
            if (found == byCorner.end())
                continue;
            const ImFontGlyph& g = *found->second;
            if (q[1].uv.x != g.U1 || q[1].uv.y != g.V0 || q[2].uv.x != g.U1 || q[2].uv.y != g.V1 || q[3].uv.x != g.U0)
                continue;
            const float scale = (q[1].pos.x - q[0].pos.x) / std::max(g.X1 - g.X0, 1e-3f);
            glyphs.push_back({q[0].pos.x - g.X0 * scale, q[0].pos.y - g.Y0 * scale, g.AdvanceX * scale, g.Codepoint});
            v += 3;
        }
        std::stable_sort(glyphs.begin(), glyphs.end(), [](const Glyph& a, const Glyph& b) {
            return std::fabs(a.y - b.y) > 2.0f ? a.y < b.y : a.x < b.x;
        });
        std::vector<UiLine> lines;
        for (size_t i = 0; i < glyphs.size(); i++) {
            const Glyph* p = i > 0 ? &glyphs[i - 1] : nullptr;
            if (!p || std::fabs(glyphs[i].y - p->y) > 2.0f)
                lines.push_back({glyphs[i].y, std::string()});
            else if (glyphs[i].x - (p->x + p->advance) > 0.5f * p->advance)
                lines.back().text += ' ';
            lines.back().text += glyphs[i].c < 128 ? char(glyphs[i].c) : '?';
        }
        return lines;
    }

    // With SKV_PLAY_PNG=prefix, the finished frame as <prefix><name>.png, for looking at.
    void dumpScreen(const char* name)
    {
        if (getenv("SKV_PLAY_PNG"))
            readTarget(nullptr, name);
    }

    // The editor document as its undo snapshots hold it.
    std::string documentText()
    {
        TMemoryStream out;
        editor().saveState(out, nullptr);
        return std::string(reinterpret_cast<const char*>(out.getData()), size_t(out.getSize()));
    }
    // The screen pixel of a world point in the editor's view.
    TVec2 screenOf(const TVec3& world)
    {
        return editor().view().viewCamera().projectToScreen(world, device.width, device.height);
    }
    // A pixel of the 3D view, clear of the UI's windows, whose ray meets the entity's voxels
    // first and where the view takes the pointer to be over the entity (no gizmo of another in
    // front); false when none is (a grid of points over the window is tried, the view asked at
    // a few of them).
    bool pixelOnEntity(EditorEntities::Entity* e, TVec2& at)
    {
        std::vector<TVec2> hits;
        if (!pixelsOnVoxels(e, hits))
            return false;
        for (size_t i = 0; i < hits.size() && i < 6; i++) {
            at = hits[i * hits.size() / std::min<size_t>(hits.size(), 6)];
            moveMouse(at.x, at.y);
            frame();
            if (editor().view().hovered() == e)
                return true;
        }
        return false;
    }
    // The pixels of a grid over the window, clear of the UI's windows, whose ray meets the
    // entity's voxels first.
    bool pixelsOnVoxels(EditorEntities::Entity* e, std::vector<TVec2>& hits)
    {
        useUi();
        ImGuiContext& g = *ImGui::GetCurrentContext();
        const TVec3 eye = editor().cameraTransform().pos;
        for (int y = device.height / 24; y < device.height; y += device.height / 24)
            for (int x = device.width / 32; x < device.width; x += device.width / 32) {
                bool covered = false;
                for (ImGuiWindow* w : g.Windows)
                    covered = covered || (w->WasActive && !w->Hidden && !(w->Flags & ImGuiWindowFlags_ChildWindow) &&
                                          w->Rect().Contains(ImVec2(float(x), float(y))));
                if (covered)
                    continue;
                EditorEntities::Entity* hit = nullptr;
                float t = 0.0f;
                const TVec3 dir = editor().view().viewCamera().screenToDirection(float(x), float(y), device.width, device.height);
                if (editor().view().raycastVoxels(eye, dir, hit, t) && hit == e)
                    hits.push_back(TVec2(float(x), float(y)));
            }
        return !hits.empty();
    }

};

inline bool treeContains(EditorEntities::Entity* root, EditorEntities::Entity* e)
{
    if (root == e)
        return true;
    for (EditorEntities::Entity* c : root ? root->children : TArray<EditorEntities::Entity*>())
        if (treeContains(c, e))
            return true;
    return false;
}

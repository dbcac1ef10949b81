// Helpers of the panel tests: a headless UI (no renderer; layout and input work the same), an
// editor holding a document read from text, and the entities of that document by name.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "editor/editor.h"
#include "editor/panels/editor_panels.h"
#include "tlib/base/tstream.h"
#include "tlib/gfx/imgui/imgui_backend.h"

struct HeadlessUi {
    ImGuiBackend ui{nullptr, 1920, 1080, 1920, 1080, nullptr, "options.imgui", IMGUI_SCALE_OFF};
    ImGuiInput input;

    void frame(const std::function<void()>& body)
    {
        ui.newFrame(input);
        body();
        ui.render(nullptr);
        input.characters.clear();
    }
    // A click as the window delivers it: the pointer moves there, then the button goes down for
    // a frame and up again, each frame drawing the body.
    void click(float x, float y, const std::function<void()>& body, int button = 0)
    {
        input.mouseX = x;
        input.mouseY = y;
        frame(body);
        input.mouseDown[button] = true;
        frame(body);
        input.mouseDown[button] = false;
        frame(body);
    }
};

// Replaces the editor's document by the text (as an undo restore does: no file, no folders).
inline bool loadDocument(Editor& editor, const std::string& text)
{
    TMemoryStream in;
    in.write(text.data(), text.size());
    return editor.restoreState(in, int32_t(text.size()));
}

// The first entity (depth first) whose effective "name" is the text; null when none.
inline EditorEntities::Entity* findNamed(EditorEntities::Entity* e, const char* name)
{
    if (!e)
        return nullptr;
    if (e->props.getValue("name") == name)
        return e;
    for (EditorEntities::Entity* c : e->children)
        if (EditorEntities::Entity* found = findNamed(c, name))
            return found;
    return nullptr;
}

inline void selectOnly(Editor& editor, EditorEntities::Entity* e)
{
    TArray<EditorEntities::Entity*> one;
    one.push(e);
    editor.setSelection(one);
}

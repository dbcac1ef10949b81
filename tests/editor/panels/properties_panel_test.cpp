// The properties panel: buffers filled from the selection in display form, write-back into every
// selected entity with one snapshot, rows of differing values left alone, and the check box and
// colour texts.
#include <gtest/gtest.h>

#include <cstring>

#include <imgui.h>
#include <imgui_internal.h>

#include "editor/editor_host.h"
#include "editor/entities/entitytypes.h"
#include "../../support/working_folder.h"
#include "panels_test_support.h"

using namespace EditorEntities;

namespace {

class EditingHost : public EditorHost {
public:
    bool isEditing() const override { return true; }
    bool isTestPlaying() const override { return false; }
    TString testPlayFile() const override { return TString(); }
};

int32_t rowOf(Entity* e, const char* name)
{
    for (int32_t i = 0; i < e->props.declCount(); i++)
        if (e->props.declName(i) == name)
            return i;
    ADD_FAILURE() << "no property " << name;
    return 0;
}

} // namespace

TEST(PropertiesPanel, AnEditReachesTheSceneWithOneSnapshot)
{
    EditingHost host;
    Editor editor(nullptr, &host);
    ASSERT_TRUE(loadDocument(editor, R"(<scene><group><vox name="crate" pos="0.5 0 0" color="1 0 0"/></group></scene>)"));
    Entity* crate = findNamed(editor.root(), "crate");
    editor.select(crate, false);
    EditorPanels panels;
    PropertyBuffers& b = panels.buffers;
    refreshPropertyBuffers(editor, b);
    // Positions show in voxels; unset properties leave their row empty.
    EXPECT_STREQ(b.property[rowOf(crate, "pos")].c_str(), "5.0 0.0 0.0");
    EXPECT_STREQ(b.property[rowOf(crate, "scale")].c_str(), "");
    EXPECT_TRUE(crate->parent->open); // the explorer shows what the panel shows

    const int32_t serial = editor.currentSerial();
    b.property[rowOf(crate, "pos")].set("20 0 -10");
    b.property[rowOf(crate, "color")].set("0 0.5 1");
    writeBackProperties(editor, b);
    EXPECT_STREQ(crate->props.getOwnValue("pos").c_str(), "2.0 0.0 -1.0");
    EXPECT_FLOAT_EQ(crate->localTransform.pos.x, 2.0f);
    EXPECT_FLOAT_EQ(crate->localTransform.pos.z, -1.0f);
    EXPECT_STREQ(crate->props.getValue("color").c_str(), "0 0.5 1");
    EXPECT_EQ(editor.currentSerial(), serial + 1);
    EXPECT_EQ(editor.current(), crate);

    // Clearing a field removes the own value; the default shows through again.
    b.property[rowOf(crate, "color")].set("");
    writeBackProperties(editor, b);
    EXPECT_STREQ(crate->props.getOwnValue("color").c_str(), "");
    EXPECT_EQ(editor.currentSerial(), serial + 2);

    // Undo brings the edit back, and the panel follows the document.
    editor.undoHistory().undo();
    Entity* restored = editor.current();
    ASSERT_NE(restored, nullptr);
    EXPECT_STREQ(restored->props.getOwnValue("color").c_str(), "0 0.5 1");
}

TEST(PropertiesPanel, DifferingRowsAreLeftAloneInAMultipleSelection)
{
    Editor editor;
    ASSERT_TRUE(loadDocument(editor, R"(<scene><voxbox name="a" size="10 1 1" color="1 1 1"/>
      <voxbox name="b" size="20 1 1" color="1 1 1"/><body name="c"/></scene>)"));
    Entity* a = findNamed(editor.root(), "a");
    Entity* b = findNamed(editor.root(), "b");
    editor.select(a, false);
    editor.select(b, true);
    EditorPanels panels;
    PropertyBuffers& buf = panels.buffers;
    refreshPropertyBuffers(editor, buf); // no current entity: the buffers keep their text
    flagDifferingProperties(editor, buf);
    EXPECT_TRUE(buf.propertyDiffers[rowOf(a, "size")]);
    EXPECT_FALSE(buf.propertyDiffers[rowOf(a, "color")]);
    buf.property[rowOf(a, "color")].set("0 1 0");
    buf.property[rowOf(a, "tags")].set("same");
    writeBackProperties(editor, buf);
    EXPECT_STREQ(a->props.getValue("size").c_str(), "10 1 1");
    EXPECT_STREQ(b->props.getValue("size").c_str(), "20 1 1");
    EXPECT_STREQ(a->props.getValue("color").c_str(), "0 1 0");
    EXPECT_STREQ(b->props.getValue("color").c_str(), "0 1 0");
    EXPECT_STREQ(b->props.getValue("tags").c_str(), "same");
    EXPECT_STREQ(b->props.getValue("name").c_str(), "b"); // names differ: that row stays
    EXPECT_EQ(editor.selection().count(), 2);
}

TEST(PropertiesPanel, CheckBoxCyclesAndColourTexts)
{
    // Three clicks from unset: true, false, unset again (the inherited or default value applies).
    const char* v = "";
    v = nextBoolValue(v);
    EXPECT_STREQ(v, "true");
    v = nextBoolValue(v);
    EXPECT_STREQ(v, "false");
    v = nextBoolValue(v);
    EXPECT_STREQ(v, "");
    EXPECT_STREQ(nextBoolValue("yes"), "true");

    const struct {
        float rgb[3];
        const char* text;
    } kCases[] = {
        {{1.0f, 0.5f, 0.0f}, "1 0.5 0"},
        {{0.123f, 0.456f, 0.999f}, "0.12 0.46 1"},
        {{0.004f, 0.005f, 0.3333f}, "0 0.01 0.33"},
    };
    for (const auto& c : kCases)
        EXPECT_STREQ(colourText(c.rgb).c_str(), c.text);
}

TEST(PropertiesPanel, ScriptParametersAreWrittenByName)
{
    Editor editor;
    ASSERT_TRUE(loadDocument(editor, R"(<scene><script name="s" file="script/x.lua"/></scene>)"));
    Script* s = static_cast<Script*>(findNamed(editor.root(), "s"));
    ScriptParam p;
    p.name = "speed";
    p.defaultValue = "3";
    s->params.push(p);
    p.name = "target";
    s->params.push(p);
    s->paramValues.set("target", "door");
    editor.select(s, false);
    EditorPanels panels;
    refreshPropertyBuffers(editor, panels.buffers);
    EXPECT_STREQ(panels.buffers.param[0].c_str(), "");
    EXPECT_STREQ(panels.buffers.param[1].c_str(), "door");
    panels.buffers.param[0].set("7");
    panels.buffers.param[1].set("");
    writeBackProperties(editor, panels.buffers);
    ASSERT_NE(s->paramValues.findValue("speed"), nullptr);
    EXPECT_STREQ(s->paramValues.findValue("speed")->c_str(), "7");
    EXPECT_EQ(s->paramValues.findValue("target"), nullptr);
}

// Typing into a row and leaving it with Enter writes the value back through the UI, as a user
// does it: one snapshot, the scene entity changed.
TEST(PropertiesPanel, TypingAndLeavingAFieldWritesItBack)
{
    EditingHost host;
    Editor editor(nullptr, &host);
    ASSERT_TRUE(loadDocument(editor, R"(<scene><vox name="crate" tags="old"/></scene>)"));
    Entity* crate = findNamed(editor.root(), "crate");
    editor.select(crate, false);
    EditorPanels panels;
    HeadlessUi ui;
    const auto draw = [&] {
        ImGui::SetNextWindowFocus();
        drawPropertiesPanel(panels, editor);
    };
    ui.frame(draw);
    const int32_t serial = editor.currentSerial();
    panels.buffers.refocus = rowOf(crate, "tags");
    ui.frame(draw); // the field takes the keyboard
    ui.frame(draw);
    EXPECT_EQ(panels.buffers.active, rowOf(crate, "tags"));
    // Select all and type over it.
    ui.input.keyDown[TInput::kKeyCtrl] = true;
    ui.input.keyDown['a'] = true;
    ui.frame(draw);
    ui.input.keyDown[TInput::kKeyCtrl] = false;
    ui.input.keyDown['a'] = false;
    for (char c : std::string("loot heavy"))
        ui.input.characters.push(uint32_t(c));
    ui.frame(draw);
    EXPECT_EQ(editor.currentSerial(), serial); // nothing written while typing
    ui.input.keyDown[TInput::kKeyReturn] = true;
    ui.frame(draw);
    ui.input.keyDown[TInput::kKeyReturn] = false;
    ui.frame(draw);
    EXPECT_STREQ(crate->props.getOwnValue("tags").c_str(), "loot heavy");
    EXPECT_EQ(editor.currentSerial(), serial + 1);
}

// The file picker in front of a vox's "file": choosing the root BUILT-IN keeps the popup open on
// that folder; choosing a .vox file there closes it, and the path reaches the entity.
TEST(PropertiesPanel, FilePickerBrowsesRootsAndPicksAFile)
{
    WorkingFolder checkout(SKV_SOURCE_DIR); // "BUILT-IN" is the checkout's data/built-in
    EditingHost host;
    Editor editor(nullptr, &host);
    ASSERT_TRUE(loadDocument(editor, R"(<scene><vox name="crate"/></scene>)"));
    Entity* crate = findNamed(editor.root(), "crate");
    editor.select(crate, false);
    EditorPanels panels;
    HeadlessUi ui;
    const auto draw = [&] { drawPropertiesPanel(panels, editor); };
    ui.frame(draw);
    ImGui::SetCurrentContext(ui.ui.getContext());
    const ImGuiStyle& style = ImGui::GetStyle();
    const float rowStep = ImGui::GetFrameHeight() + style.ItemSpacing.y;
    const float lineStep = ImGui::GetFontSize() + style.ItemSpacing.y;
    const ImVec2 start = ImGui::FindWindowByName("Properties")->DC.CursorStartPos;
    const auto click = [&](float x, float y) { ui.click(x, y, draw); };
    const auto popupStart = [&] {
        ImGui::SetCurrentContext(ui.ui.getContext());
        EXPECT_EQ(GImGui->OpenPopupStack.Size, 1);
        return GImGui->OpenPopupStack.Size ? GImGui->OpenPopupStack[0].Window->DC.CursorStartPos : ImVec2();
    };
    const float fileRow = float(rowOf(crate, "file"));
    click(start.x + 8.0f, start.y + rowStep * fileRow + ImGui::GetFrameHeight() * 0.5f);
    // The roots: BUILT-IN, LEVEL (no MOD outside a mod).
    ImVec2 menu = popupStart();
    click(menu.x + 20.0f, menu.y + lineStep * 0.5f);
    EXPECT_STREQ(crate->props.getValue("file").c_str(), "BUILT-IN");
    // Still open, now on the folder: "[parent]", then its files.
    menu = popupStart();
    click(menu.x + 20.0f, menu.y + lineStep * 1.5f);
    EXPECT_STREQ(crate->props.getValue("file").c_str(), "BUILT-IN/palette.vox");
    ImGui::SetCurrentContext(ui.ui.getContext());
    EXPECT_EQ(GImGui->OpenPopupStack.Size, 0);
}

// Editing one field writes that field alone: a long value in another row (longer than any field
// used to hold), a comment's long text and a position with more decimals than the panel shows
// come through a name edit untouched; and a long value typed on keeps all of its text.
TEST(PropertiesPanel, EditingOneFieldLeavesTheOthersWhole)
{
    EditingHost host;
    Editor editor(nullptr, &host);
    std::string tags, text;
    for (int i = 0; i < 60; i++)
        tags += "tag" + std::to_string(i) + " ";
    tags += "last";
    for (int i = 0; i < 600; i++)
        text += "line " + std::to_string(i) + "\n";
    ASSERT_GT(tags.size(), 300u);
    ASSERT_GT(text.size(), 4100u);
    ASSERT_TRUE(loadDocument(editor, "<scene><vox name=\"crate\" pos=\"0.12345 0 0\" tags=\"" + tags +
                                         "\"/><comment name=\"note\" text=\"" + text + "\"/></scene>"));
    EditorPanels panels;
    HeadlessUi ui;
    const auto draw = [&] {
        ImGui::SetNextWindowFocus();
        drawPropertiesPanel(panels, editor);
    };
    const auto key = [&](int code) {
        ui.input.keyDown[code] = true;
        ui.frame(draw);
        ui.input.keyDown[code] = false;
        ui.frame(draw);
    };
    // Into a row's field (the text selected), the cursor to its end, typing, Enter.
    const auto typeInto = [&](Entity* e, const char* property, const char* typed, bool append) {
        editor.select(e, false);
        ui.frame(draw);
        panels.buffers.refocus = rowOf(e, property);
        ui.frame(draw);
        ui.frame(draw);
        ASSERT_EQ(panels.buffers.active, rowOf(e, property));
        if (append)
            key(266); // Right: the selection goes, the cursor stays at the end
        for (const char* c = typed; *c; c++)
            ui.input.characters.push(uint32_t(*c));
        ui.frame(draw);
        key(TInput::kKeyReturn);
    };

    Entity* crate = findNamed(editor.root(), "crate");
    typeInto(crate, "name", "box", false);
    crate = findNamed(editor.root(), "box");
    ASSERT_NE(crate, nullptr) << "the name was written";
    EXPECT_TRUE(crate->props.getOwnValue("tags") == tags.c_str()) << "a long value nobody edited stays whole";
    EXPECT_STREQ(crate->props.getOwnValue("pos").c_str(), "0.12345 0 0") << "nor is an untouched position rounded";

    Entity* note = findNamed(editor.root(), "note");
    typeInto(note, "name", "memo", false);
    note = findNamed(editor.root(), "memo");
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->props.getOwnValue("text") == text.c_str()) << "nor a long text";

    typeInto(crate, "tags", " more", true);
    EXPECT_TRUE(crate->props.getOwnValue("tags") == (tags + " more").c_str()) << "a long value edited keeps its text";
}

// A group's override slot written from the panel reaches the group's content at once: the child
// that sets no density of its own shows the group's.
TEST(PropertiesPanel, AGroupsOverrideReachesItsChildrenAtOnce)
{
    EditingHost host;
    Editor editor(nullptr, &host);
    ASSERT_TRUE(loadDocument(editor, R"(<scene><group name="yard"><voxbox name="wall" size="4 4 1"/></group></scene>)"));
    Entity* yard = findNamed(editor.root(), "yard");
    editor.select(yard, false);
    EditorPanels panels;
    refreshPropertyBuffers(editor, panels.buffers);
    panels.buffers.property[rowOf(yard, "prop0")].set("density=3");
    writeBackProperties(editor, panels.buffers);
    EXPECT_STREQ(findNamed(editor.root(), "wall")->props.getValue("density").c_str(), "3");
}

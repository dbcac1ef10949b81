// The scene explorer and the search window: labels and colours of the tree, clicks with Shift
// and Ctrl, new entities from the context menu, reverting a converted instance, and the search
// criteria over a small level.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <string>

#include "editor/content/content_explorer.h"
#include "editor/entities/entitytypes.h"
#include "editor/view/editor_view.h"
#include "game/input/tinput.h"
#include "panels_test_support.h"

using namespace EditorEntities;

namespace {

const char* kSearchLevel = R"(<scene>
  <group name="yard" layer="night">
    <vox name="crate" file="props/crate.vox" pos="1 0 0" tags="heavy loot=3"/>
    <voxbox name="wall" size="10 20 1"/>
    <voxprism name="ramp"/>
    <voxscript name="tree" file="voxscript/tree.lua"/>
  </group>
  <group name="attic" hidden_="true">
    <vox name="secret" file="props/secret.vox"/>
  </group>
  <water name="pond" size="10 5"/>
  <body name="cart" tags="wheels"/>
</scene>)";

std::vector<std::string> resultNames(const EntitySearch& s)
{
    std::vector<std::string> names;
    for (Entity* e : s.results)
        names.push_back(e->props.getValue("name").c_str());
    return names;
}

} // namespace

TEST(SceneExplorer, LabelsAndColoursFollowTheEntity)
{
    Editor editor;
    ASSERT_TRUE(loadDocument(editor, R"(<scene>
      <vox file="props/barrel.vox" object="lid"/>
      <vox file="vox/rock.vox"/>
      <group name="doors" layer="night -day"/>
      <instance file="prefab/house.xml"/>
      <script file="MOD/script/door.lua"/>
      <body/>
      <light name="lamp"/>
    </scene>)"));
    const struct {
        int index;
        const char* label;
        float rgb[3];
    } kCases[] = {
        {0, "barrel:lid [vox]", {0, 1, 1}},          {1, "rock [vox]", {0, 1, 1}},
        {2, "doors [group] (night -day)", {1, 1, 0}}, {3, "house [instance]", {1, 0, 0}}, // its prefab is missing
        {4, "door [script]", {1, 0.5f, 0}},           {5, "unnamed [body]", {1, 1, 1}},
        {6, "lamp [light]", {1, 0, 1}},
    };
    for (const auto& c : kCases) {
        Entity* e = editor.root()->children[c.index];
        EXPECT_STREQ(explorerLabel(editor, e).c_str(), c.label);
        float rgb[3];
        explorerColour(e, rgb);
        EXPECT_FLOAT_EQ(rgb[0], c.rgb[0]) << c.label;
        EXPECT_FLOAT_EQ(rgb[1], c.rgb[1]) << c.label;
        EXPECT_FLOAT_EQ(rgb[2], c.rgb[2]) << c.label;
    }
}

TEST(SceneExplorer, ShiftPicksTheSiblingRangeAndCtrlToggles)
{
    Editor editor;
    ASSERT_TRUE(loadDocument(editor, "<scene><body name='a'/><body name='b'/><body name='c'/><body name='d'/></scene>"));
    Entity* root = editor.root();
    explorerClick(editor, root->children[1], false, false);
    EXPECT_EQ(editor.current(), root->children[1]);
    // Shift on a later sibling adds everything from after the current one down to it.
    explorerClick(editor, root->children[3], true, false);
    ASSERT_EQ(editor.selection().count(), 3);
    EXPECT_TRUE(editor.selection().contains(root->children[2]));
    EXPECT_FALSE(editor.selection().contains(root->children[0]));
    // Ctrl takes one out again, and puts it back.
    explorerClick(editor, root->children[2], false, true);
    EXPECT_EQ(editor.selection().count(), 2);
    EXPECT_FALSE(editor.selection().contains(root->children[2]));
    explorerClick(editor, root->children[2], false, true);
    EXPECT_EQ(editor.selection().count(), 3);
    // A plain click selects the entity alone.
    explorerClick(editor, root->children[0], false, false);
    EXPECT_EQ(editor.selection().count(), 1);
    EXPECT_EQ(editor.current(), root->children[0]);
}

TEST(SceneExplorer, NewEntitiesAreSelectedWithOneSnapshot)
{
    Editor editor;
    Entity* root = editor.root();
    const int32_t serial = editor.currentSerial();
    Entity* rope = createChildEntity(editor, root, "rope");
    ASSERT_NE(rope, nullptr);
    ASSERT_EQ(rope->children.count(), 2);
    EXPECT_STREQ(rope->children[1]->props.getValue("pos").c_str(), "1 0 0");
    EXPECT_EQ(editor.current(), rope);
    EXPECT_EQ(editor.currentSerial(), serial + 1);
    Entity* body = createChildEntity(editor, root, "body");
    EXPECT_STREQ(body->props.getOwnValue("dynamic").c_str(), "true");
    EXPECT_EQ(root->children.count(), 2);
    // Every name of the menu makes its entity; an unknown one makes nothing.
    for (const char* element : kNewEntityTypes) {
        Entity* e = createChildEntity(editor, root, element);
        ASSERT_NE(e, nullptr) << element;
        EXPECT_STREQ(entityTypeName(e->typeId), element);
    }
    EXPECT_EQ(createChildEntity(editor, root, "entity"), nullptr);
    // Nothing goes into an instance: its content is its prefab's.
    Entity* instance = createChildEntity(editor, root, "instance");
    EXPECT_EQ(createChildEntity(editor, instance, "vox"), nullptr);
}

TEST(SceneExplorer, RevertingAConvertedInstanceBringsBackThePrefab)
{
    Editor editor;
    ASSERT_TRUE(loadDocument(editor, R"(<scene><body name="before"/>
      <group name="instance=prefab/house.xml" pos="1 2 3"><vox name="wall"/></group><body name="after"/></scene>)"));
    Entity* group = editor.root()->children[1];
    EXPECT_EQ(revertToInstance(editor, editor.root()->children[0]), nullptr); // no converted instance
    Entity* instance = revertToInstance(editor, group);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->typeId, InstanceType);
    EXPECT_STREQ(instance->props.getValue("file").c_str(), "prefab/house.xml");
    EXPECT_STREQ(instance->props.getValue("pos").c_str(), "1.0 2.0 3.0");
    ASSERT_EQ(editor.root()->children.count(), 3);
    EXPECT_EQ(editor.root()->children[1], instance); // in the group's place
    EXPECT_EQ(editor.current(), instance);
}

TEST(EntitySearch, CriteriaFindTheirEntities)
{
    Editor editor;
    ASSERT_TRUE(loadDocument(editor, kSearchLevel));
    editor.layers().set("night", true);
    const struct {
        const char* type;
        const char* name;
        const char* tag;
        const char* property;
        std::vector<std::string> found;
    } kCases[] = {
        {"vox*", "", "", "", {"crate", "wall", "ramp", "tree"}},
        {"VOX", "", "", "", {"crate"}},
        {"", "*a*", "", "", {"yard", "cart", "crate", "wall", "ramp"}},
        {"", "", "loot", "", {"crate"}},       // a tag with a value compares by its name
        {"", "", "wheel", "", {}},             // whole words only
        // pos 1 0 0 is 10 voxels; the water's two-number size and the wall's size start with 10
        {"", "", "", "x=10", {"pond", "crate", "wall"}},
        {"", "", "", "size=10 20 1", {"wall"}},
        {"body", "", "", "dynamic=*", {"cart"}},
    };
    for (const auto& c : kCases) {
        EntitySearch s;
        snprintf(s.type, sizeof s.type, "%s", c.type);
        snprintf(s.name, sizeof s.name, "%s", c.name);
        snprintf(s.tag, sizeof s.tag, "%s", c.tag);
        snprintf(s.property, sizeof s.property, "%s", c.property);
        runEntitySearch(editor, s);
        EXPECT_EQ(resultNames(s), c.found) << c.type << "|" << c.name << "|" << c.tag << "|" << c.property;
    }
}

TEST(EntitySearch, HiddenLayersInstancesAndDeletedResults)
{
    Editor editor;
    ASSERT_TRUE(loadDocument(editor, kSearchLevel));
    EntitySearch s;
    snprintf(s.type, sizeof s.type, "vox");
    // The attic is hidden and the yard's layer is off: nothing below either is found.
    runEntitySearch(editor, s);
    EXPECT_TRUE(s.results.isEmpty());
    s.searchHidden = true;
    runEntitySearch(editor, s);
    EXPECT_EQ(resultNames(s), (std::vector<std::string>{"crate", "secret"}));
    // From the selection only.
    s.searchSelected = true;
    selectOnly(editor, findNamed(editor.root(), "attic"));
    runEntitySearch(editor, s);
    EXPECT_EQ(resultNames(s), (std::vector<std::string>{"secret"}));

    // A deleted result leaves the list the next time it is shown.
    TArray<Entity*> scratch;
    editor.deleteEntity(findNamed(editor.root(), "attic"));
    pruneSearchResults(editor, s, scratch);
    EXPECT_TRUE(s.results.isEmpty());
}

TEST(EntitySearch, NumbersCompareInOneForm)
{
    const struct {
        const char* property;
        const char* text;
        const char* normal;
    } kCases[] = {
        {"size", "10 20.500 1", "10.0 20.5 1.0"},
        {"pos", "0.1 _ -0.25", "1.0 _ -2.5"}, // positions in voxels
        {"size", "7", "7"},                   // one word stays as it is
        {"name", "hello", "hello"},
    };
    for (const auto& c : kCases)
        EXPECT_STREQ(normalizeSearchValue(c.property, c.text).c_str(), c.normal) << c.text;
    EXPECT_TRUE(searchPatternMatches("*a", "banana"));
    EXPECT_TRUE(searchPatternMatches("b*n*a", "BANANA"));
    EXPECT_FALSE(searchPatternMatches("ban", "banana"));
}

TEST(EntitySearch, LayerWordsComeFromEveryGroupAbove)
{
    Editor editor;
    ASSERT_TRUE(loadDocument(editor, R"(<scene><group layer="night -day"><group layer="day rain night">
      <body name="b"/></group></group></scene>)"));
    Entity* body = findNamed(editor.root(), "b");
    EXPECT_STREQ(entityLayerWords(body).c_str(), "day rain night -day");
}

// A group of 500 bodies, b0 to b499, open in the explorer: far more rows than fit in view.
static bool loadLongList(Editor& editor)
{
    std::string text = "<scene><group name='g' open_='true'>";
    for (int i = 0; i < 500; i++)
        text += "<body name='b" + std::to_string(i) + "'/>";
    text += "</group></scene>";
    if (!loadDocument(editor, text))
        return false;
    editor.root()->open = true;
    return true;
}

// Rows out of view are only placeholders; a result picked in the search still scrolls the
// explorer to its row, however far down it lies.
TEST(SceneExplorer, ScrollingToAFarRowBringsItIntoView)
{
    Editor editor;
    ASSERT_TRUE(loadLongList(editor));
    EditorPanels panels;
    HeadlessUi ui;
    ui.frame([&] { drawSceneExplorer(panels, editor); });
    panels.scrollTo = findNamed(editor.root(), "b450");
    float scroll = 0.0f, maxScroll = 0.0f, row = 0.0f;
    for (int i = 0; i < 3; i++)
        ui.frame([&] {
            drawSceneExplorer(panels, editor);
            ImGui::Begin("Scene explorer");
            scroll = ImGui::GetScrollY();
            maxScroll = ImGui::GetScrollMaxY();
            row = ImGui::GetFontSize();
            ImGui::End();
        });
    EXPECT_EQ(panels.scrollTo, nullptr);
    // The row sits about nine tenths down the list; the whole list's height is still laid out.
    EXPECT_GT(maxScroll, 400.0f * row);
    EXPECT_GT(scroll, 0.8f * maxScroll);
    EXPECT_LT(scroll, maxScroll);
}

// A pick in the 3D view (a select that asks for it) scrolls the explorer to the picked row once;
// a select from the panels leaves the explorer where it is.
TEST(SceneExplorer, APickInTheViewScrollsTheExplorerToItsRow)
{
    Editor editor;
    ASSERT_TRUE(loadLongList(editor));
    EditorPanels panels;
    HeadlessUi ui;
    float scroll = 0.0f, maxScroll = 0.0f;
    const auto draw = [&] {
        drawSceneExplorer(panels, editor);
        ImGui::Begin("Scene explorer");
        scroll = ImGui::GetScrollY();
        maxScroll = ImGui::GetScrollMaxY();
        ImGui::End();
    };
    ui.frame(draw);
    editor.select(findNamed(editor.root(), "b300"), false);
    for (int i = 0; i < 3; i++)
        ui.frame(draw);
    EXPECT_EQ(scroll, 0.0f) << "a select without the scroll request";
    editor.select(findNamed(editor.root(), "b450"), false, true);
    EXPECT_EQ(editor.current(), findNamed(editor.root(), "b450"));
    for (int i = 0; i < 3; i++)
        ui.frame(draw);
    EXPECT_GT(scroll, 0.8f * maxScroll);
    EXPECT_EQ(editor.takeExplorerScroll(), nullptr) << "asked once";
    // Scrolled back up by hand, the explorer stays there.
    ui.frame([&] {
        ImGui::SetNextWindowScroll(ImVec2(0.0f, 0.0f));
        draw();
    });
    ui.frame(draw);
    EXPECT_EQ(scroll, 0.0f);
}

// A right click on a row opens its menu; "Delete" there removes the row's entity while the tree
// is being drawn, and the rest of that frame's walk must not touch it.
TEST(SceneExplorer, DeletingFromARowsMenuEndsTheWalkSafely)
{
    Editor editor;
    ASSERT_TRUE(loadDocument(editor, R"(<scene open_="true"><body name="a" open_="true"><vox name="inner"/></body>
      <body name="b"/><body name="c"/></scene>)"));
    EditorPanels panels;
    attachEditorPanels(panels, editor);
    HeadlessUi ui;
    const auto draw = [&] { drawSceneExplorer(panels, editor); };
    ui.frame(draw);
    ImGui::SetCurrentContext(ui.ui.getContext());
    const ImGuiStyle& style = ImGui::GetStyle();
    const float font = ImGui::GetFontSize();
    const float step = font + style.ItemSpacing.y;
    const ImVec2 start = ImGui::FindWindowByName("Scene explorer")->DC.CursorStartPos;
    // Rows: scene, a, inner, b, c.
    const auto click = [&](float x, float y, int button) { ui.click(x, y, draw, button); };
    click(start.x + 60.0f, start.y + step * 1 + font * 0.5f, 1);
    EXPECT_EQ(editor.current(), findNamed(editor.root(), "a")); // the right click selected it
    ImGui::SetCurrentContext(ui.ui.getContext());
    ASSERT_EQ(GImGui->OpenPopupStack.Size, 1);
    const ImVec2 menu = GImGui->OpenPopupStack[0].Window->DC.CursorStartPos;
    // Cut, Copy, Paste, Paste in place, a separator, Unselect, Select parent, Center pivot point,
    // Duplicate, Delete.
    const float deleteY = menu.y + step * 8 + (1.0f + style.ItemSpacing.y) + font * 0.5f;
    click(menu.x + 20.0f, deleteY, 0);
    EXPECT_EQ(findNamed(editor.root(), "a"), nullptr);
    EXPECT_EQ(findNamed(editor.root(), "inner"), nullptr);
    EXPECT_NE(findNamed(editor.root(), "c"), nullptr);
    ui.frame(draw);
}

// With the pointer over the panels, Ctrl+Down and Ctrl+Up move the current entity among its
// siblings (one snapshot each); the first and last rows stay where they are.
TEST(SceneExplorer, CtrlArrowsReorderTheCurrentRowAmongItsSiblings)
{
    Editor editor;
    ASSERT_TRUE(loadDocument(editor, R"(<scene open_="true"><body name="a"/><body name="b"/><body name="c"/></scene>)"));
    EditorPanels panels;
    attachEditorPanels(panels, editor);
    HeadlessUi ui;
    TInput keys;
    const auto frame = [&] {
        ui.frame([&] {
            drawSceneExplorer(panels, editor);
            editor.view().beginFrame(keys);
            editor.view().viewportInput(keys);
        });
        keys.clearFrameEdges();
    };
    frame();
    ImGui::SetCurrentContext(ui.ui.getContext());
    const ImVec2 start = ImGui::FindWindowByName("Scene explorer")->DC.CursorStartPos;
    ui.input.mouseX = start.x + 30.0f;
    ui.input.mouseY = start.y + 5.0f;
    frame();
    const auto order = [&] {
        std::string names;
        for (Entity* e : editor.root()->children)
            names += e->props.getValue("name").c_str();
        return names;
    };
    constexpr int kUp = 263, kDown = 264;
    const struct {
        const char* current;
        int key;
        const char* after;
        bool moved;
    } cases[] = {{"b", kDown, "acb", true}, {"b", kDown, "acb", false}, {"b", kUp, "abc", true},
                 {"a", kUp, "abc", false},  {"c", kUp, "acb", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.current) + (c.key == kUp ? " up" : " down"));
        selectOnly(editor, findNamed(editor.root(), c.current));
        const int32_t serial = editor.undoHistory().currentSerial();
        keys.onKeyDown(TInput::kKeyCtrl);
        keys.onKeyDown(c.key);
        frame();
        keys.onKeyUp(c.key);
        keys.onKeyUp(TInput::kKeyCtrl);
        frame();
        EXPECT_EQ(order(), c.after);
        EXPECT_EQ(editor.undoHistory().currentSerial() != serial, c.moved);
    }
    // Without Ctrl the arrows leave the order alone.
    keys.onKeyDown(kUp);
    frame();
    EXPECT_EQ(order(), "acb");
}

// A file dragged from the content explorer that waits for its drop (or for its type) without an
// entity of its own shows where it will go: a line after the last child of the group that is
// selected, of the selected entity's parent, or of the root.
TEST(SceneExplorer, ContentWaitingForItsDropShowsWhereItWillGo)
{
    Editor editor;
    ASSERT_TRUE(loadDocument(editor, R"(<scene open_="true"><group name="yard" open_="true"><vox name="a"/>
      <vox name="b"/></group><body name="cart"/></scene>)"));
    Entity* yard = findNamed(editor.root(), "yard");
    EditorPanels panels;
    HeadlessUi ui;
    EditorContentExplorer& explorer = editor.contentExplorer();
    ContentNode desk; // a model outside the "vox" category: vox, voxbox or voxprism
    desk.name = "desk.vox";
    desk.path = "LEVEL/desk.vox";
    desk.isLeaf = true;
    ASSERT_GT(desk.entityKinds().count(), 1);
    const auto treeHeight = [&] {
        ui.frame([&] { drawSceneExplorer(panels, editor); });
        ImGui::SetCurrentContext(ui.ui.getContext());
        ImGuiWindow* w = ImGui::FindWindowByName("Scene explorer");
        return w ? w->DC.CursorMaxPos.y : 0.0f;
    };
    const struct {
        const char* selected;
        Entity* parent;
    } kCases[] = {{"yard", yard}, {"a", yard}, {nullptr, editor.root()}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.selected ? c.selected : "nothing");
        editor.select(c.selected ? findNamed(editor.root(), c.selected) : nullptr, false);
        const float without = treeHeight();
        explorer.dragNode = &desk;
        Entity* parent = nullptr;
        int32_t index = -1;
        ASSERT_TRUE(explorer.insertionPlace(parent, index));
        EXPECT_EQ(parent, c.parent);
        EXPECT_EQ(index, 2);
        EXPECT_GT(treeHeight(), without) << "the line takes a place among the rows";
        explorer.dragNode = nullptr;
        EXPECT_FALSE(explorer.insertionPlace(parent, index));
        EXPECT_EQ(treeHeight(), without);
    }
}

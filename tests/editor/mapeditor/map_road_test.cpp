// The map editor as a user drives it: a terrain level opened in the editor, a brush stroke that
// raises the ground, a road drawn with the line tool (Shift clicks, then a click outside), undo
// and redo from the keyboard, a save, and the level loaded through the scene's loader with the
// new terrain. Input is injected as the window delivers it; points come from the view's camera.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "../../support/scratch_folder.h"
#include "../../support/test_data.h"
#include "../../support/working_folder.h"
#include "../../world/scene/level_test_support.h"
#include "editor/editor_host.h"
#include "editor/entities/entitytypes.h"
#include "editor/mapeditor/map_editor.h"
#include "editor/view/editor_view.h"
#include "game/input/gameinput.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tresource.h"
#include "tlib/gfx/timage.h"
#include "tlib/gfx/tresource_image.h"

namespace {

EditorEntities::Entity* findNamedEntity(EditorEntities::Entity* e, const char* name)
{
    if (!e)
        return nullptr;
    if (e->props.getValue("name") == name)
        return e;
    for (EditorEntities::Entity* c : e->children)
        if (EditorEntities::Entity* found = findNamedEntity(c, name))
            return found;
    return nullptr;
}

// Filled voxels without the grass cover, whose heights are drawn at random per run.
int64_t groundVoxels(const VoxelObject* grid)
{
    int64_t n = 0;
    for (int64_t i = 0; i < grid->getVoxelTotal(); i++) {
        const uint8_t v = grid->voxels[i];
        n += v != 0 && v != 3 && v != 4 && v < 8 ? 1 : 0;
    }
    return n;
}

// A level with a flat 64 x 64 terrain at height 40 in the scratch folder, open in the editor and
// in the map editor, seen from straight above.
EditorEntities::VoxScript* openFlatTerrain(std::unique_ptr<Editor>& editor, EditorHost& host, const ScratchFolder& dir)
{
    const TString level = TString(dir.path().c_str()) + "/flat.xml";
    ResourceManager::get().setLevelFolder(TString(dir.path().c_str()) + "/flat");
    MapEditor maker;
    maker.createMap(64, 64);
    for (int32_t z = 0; z < 64; z++)
        for (int32_t x = 0; x < 64; x++)
            maker.setCell(x, z, MapChannel::Height, 40.0f);
    TImage image;
    maker.toImage(image, false);
    EXPECT_TRUE(MapEditor::writePng("LEVEL/terrain.png", image));
    ScratchFolder::writeFile(level.c_str(), "<scene version=\"1.5.4\"><voxscript name=\"ground\" file=\"terrain.lua\">"
                                            "<parameters file=\"LEVEL/terrain.png\" tilesize=\"32\"/></voxscript></scene>");
    editor = std::make_unique<Editor>(nullptr, &host);
    EXPECT_TRUE(editor->openLevel(level));
    auto* terrain = static_cast<EditorEntities::VoxScript*>(findNamedEntity(editor->root(), "ground"));
    editor->mapEditor().open(terrain);
    editor->setCameraView(TVec3(3.2f, 0.0f, 3.2f), 0.0f, -1.5f, 12.0f);
    editor->view().setViewportSize(1280, 720);
    return terrain;
}

// Remembers whether each menu item was last drawn enabled.
class MenuItemRecorder : public EditorMenuDrawer {
public:
    bool beginMenu(const char*) override { return true; }
    void endMenu() override {}
    bool menuItem(const char* label, const char*, bool enabled) override
    {
        mItems[label] = enabled;
        return false;
    }
    void separator() override {}
    bool enabled(const std::string& label) const
    {
        const auto it = mItems.find(label);
        return it != mItems.end() && it->second;
    }

private:
    std::map<std::string, bool> mItems;
};

class MapEditingHost : public EditorHost {
public:
    bool isEditing() const override { return true; }
    bool isTestPlaying() const override { return false; }
    TString testPlayFile() const override { return TString(); }
};

class MapRoadTest : public LevelFixture {
protected:
    void frame()
    {
        mapEditorEditor->update(input);
        mapEditorEditor->render();
        input.clearFrameEdges();
    }
    // The pixel of a world point, from the view's own camera.
    void pointAt(const TVec3& world)
    {
        const TVec2 p = mapEditorEditor->view().viewCamera().projectToScreen(world, 1280, 720);
        input.onMousePos(int(std::lround(p.x)), int(std::lround(p.y)));
        frame();
    }
    void click()
    {
        input.onButtonDown(1);
        frame();
        input.onButtonUp(1);
        frame();
    }
    std::vector<float> cells(const MapEditor& m) { return std::vector<float>(m.cells.data(), m.cells.data() + m.cells.count()); }

    MapEditingHost host;
    std::unique_ptr<Editor> mapEditorEditor;
    GameInput input;
};

} // namespace

TEST_F(MapRoadTest, RaiseDrawRoadUndoSaveAndPlay)
{
    WorkingFolder inSource(sourceFolder());
    ScratchFolder dir;
    const TString level = TString(dir.path().c_str()) + "/flat.xml";
    auto* terrain = openFlatTerrain(mapEditorEditor, host, dir);
    ASSERT_NE(terrain, nullptr);
    Editor& editor = *mapEditorEditor;
    MapEditor& map = editor.mapEditor();
    ASSERT_TRUE(map.isOpen());
    ASSERT_TRUE(map.loaded);
    ASSERT_EQ(map.width, 64);
    ASSERT_EQ(terrain->voxels->shapes.count(), 4) << "2 x 2 tiles of 32 cells";
    const std::vector<float> flat = cells(map);
    int64_t flatVoxels = 0;
    for (VoxelObject* tile : terrain->voxels->shapes)
        flatVoxels += tile->countNonEmptyVoxels();

    frame();

    // One stroke with the Add brush raises a hill around (1.6, 1.6).
    map.function = BrushFunction::Add;
    map.size = 10.0f;
    map.value = 200.0f;
    pointAt(TVec3(1.6f, 0.5f, 1.6f));
    input.onButtonDown(1);
    for (int i = 0; i < 5; i++)
        frame();
    input.onButtonUp(1);
    frame();
    EXPECT_EQ(map.history().count(), 2) << "the base and one stroke";
    const int32_t hx = int32_t(map.lastHit.x / 0.1f), hz = int32_t(map.lastHit.z / 0.1f);
    EXPECT_GT(map.cell(hx, hz, MapChannel::Height), 40.0f);
    const std::vector<float> raised = cells(map);

    // The road: Shift, two Shift clicks, Shift released, a click away from the handles.
    map.channel = MapChannel::Special;
    map.function = BrushFunction::Set;
    map.size = 5.0f;
    map.value = 20.0f;
    input.onKeyDown(TInput::kKeyShift);
    frame();
    EXPECT_EQ(map.tool, MapTool::Line);
    pointAt(TVec3(1.0f, 0.5f, 4.5f));
    click();
    const TVec3 start = map.lastHit;
    pointAt(TVec3(5.5f, 0.5f, 4.5f));
    click();
    const TVec3 end = map.lastHit;
    EXPECT_EQ(map.linePoints.count(), 4);
    input.onKeyUp(TInput::kKeyShift);
    frame();
    EXPECT_EQ(map.tool, MapTool::Line) << "four points survive releasing Shift";
    pointAt(TVec3(3.0f, 0.5f, 1.0f));
    click();
    EXPECT_EQ(map.tool, MapTool::Draw);
    EXPECT_EQ(map.history().count(), 3);
    // Every cell along the straight road holds the road's surface; the hill is untouched.
    for (float f = 0.0f; f <= 1.0f; f += 0.05f) {
        const TVec3 p = start + (end - start) * f;
        EXPECT_EQ(map.cell(int32_t(p.x / 0.1f), int32_t(p.z / 0.1f), MapChannel::Special), 20.0f) << f;
    }
    EXPECT_EQ(map.cell(hx, hz, MapChannel::Special), 0.0f);
    const std::vector<float> withRoad = cells(map);

    // Ctrl+Z undoes the road exactly, Ctrl+Shift+Z brings it back.
    input.onKeyDown(TInput::kKeyCtrl);
    input.onKeyDown('z');
    frame();
    input.onKeyUp('z');
    frame();
    EXPECT_EQ(cells(map), raised);
    input.onKeyDown(TInput::kKeyShift);
    input.onKeyDown('z');
    frame();
    input.onKeyUp('z');
    input.onKeyUp(TInput::kKeyShift);
    input.onKeyUp(TInput::kKeyCtrl);
    frame();
    EXPECT_EQ(cells(map), withRoad);
    EXPECT_NE(withRoad, flat);

    // Save; the map image is replaced through a ".tmp" file.
    ASSERT_TRUE(map.saveMaps());
    EXPECT_FALSE(fileExists(TString(dir.path().c_str()) + "/flat/terrain.png.tmp"));
    TImage saved;
    ASSERT_TRUE(loadImageGlobal("LEVEL/terrain.png", saved, false));
    EXPECT_EQ(saved.pixels.data()[(int32_t(start.z / 0.1f) * 64 + int32_t(start.x / 0.1f)) * 4 + 2], 20);
    int64_t editorVoxels = 0;
    for (VoxelObject* tile : terrain->voxels->shapes)
        editorVoxels += tile->countNonEmptyVoxels();
    map.close();
    EXPECT_FALSE(map.isOpen());

    // The level through the scene's loader: the terrain script builds the same tiles from the file.
    ASSERT_EQ(loadLevel(level.c_str(), "flat"), SCENE_LOAD_OK);
    int64_t loadedVoxels = 0;
    int shapes = 0;
    for (Entity* e : scene.kindList(EntityKind::Shape)) {
        Shape* s = static_cast<Shape*>(e);
        if ((s->flags & EntityFlag::voxScriptMade) && s->grid) {
            shapes++;
            loadedVoxels += s->grid->countNonEmptyVoxels();
        }
    }
    EXPECT_EQ(shapes, 4);
    EXPECT_GT(loadedVoxels, flatVoxels) << "the hill is in the level";
    EXPECT_EQ(loadedVoxels, editorVoxels) << "what the editor showed is what loads";
    ResourceManager::get().setLevelFolder(TString());
}

TEST_F(MapRoadTest, TheTerrainLevelLoadsItsTilesAndTheEditorShowsTheSame)
{
    WorkingFolder inSource(sourceFolder());
    ASSERT_EQ(loadLevel("data/level/terrain.xml", "terrain"), SCENE_LOAD_OK);
    EXPECT_FALSE(log.contains("WARNING")) << "the level loads cleanly";
    int64_t loaded = 0;
    int tiles = 0;
    for (Entity* e : scene.kindList(EntityKind::Shape)) {
        Shape* s = static_cast<Shape*>(e);
        if ((s->flags & EntityFlag::voxScriptMade) && s->grid) {
            tiles++;
            loaded += groundVoxels(s->grid);
        }
    }
    EXPECT_EQ(tiles, 4) << "128 x 128 cells in tiles of 64";

    mapEditorEditor = std::make_unique<Editor>(nullptr, &host);
    ASSERT_TRUE(mapEditorEditor->openLevel("data/level/terrain.xml"));
    auto* terrain = static_cast<EditorEntities::VoxScript*>(findNamedEntity(mapEditorEditor->root(), "ground"));
    ASSERT_NE(terrain, nullptr);
    const auto shownVoxels = [&] {
        int64_t n = 0;
        for (VoxelObject* tile : terrain->voxels->shapes)
            n += groundVoxels(tile);
        return n;
    };
    // The editor runs the terrain's script as the game does, before and after the map editor.
    ASSERT_NE(terrain->voxels, nullptr);
    EXPECT_TRUE(terrain->heightMap) << "the script read its map image";
    EXPECT_EQ(shownVoxels(), loaded);
    // "Edit map mode" is offered for it (and no longer once the map editor has it).
    MenuItemRecorder menu;
    mapEditorEditor->setMenuDrawer(&menu);
    TArray<EditorEntities::Entity*> one;
    one.push(terrain);
    mapEditorEditor->setSelection(one);
    mapEditorEditor->mainMenu();
    EXPECT_TRUE(menu.enabled("Edit map mode"));
    MapEditor& map = mapEditorEditor->mapEditor();
    map.open(terrain);
    ASSERT_TRUE(map.loaded);
    EXPECT_FALSE(map.grassLoaded);
    EXPECT_EQ(shownVoxels(), loaded);
    mapEditorEditor->mainMenu();
    EXPECT_FALSE(menu.enabled("Edit map mode"));
    map.close();
    EXPECT_EQ(shownVoxels(), loaded) << "closed, the terrain still shows";
    mapEditorEditor->setMenuDrawer(nullptr);
    ResourceManager::get().setLevelFolder(TString());
}


TEST_F(MapRoadTest, AltPicksACellAndCancelKeepsTheFiles)
{
    WorkingFolder inSource(sourceFolder());
    ScratchFolder dir;
    EditorEntities::VoxScript* terrain = openFlatTerrain(mapEditorEditor, host, dir);
    ASSERT_NE(terrain, nullptr);
    MapEditor& map = mapEditorEditor->mapEditor();
    ASSERT_TRUE(map.loaded);
    int64_t flatVoxels = 0;
    for (VoxelObject* tile : terrain->voxels->shapes)
        flatVoxels += tile->countNonEmptyVoxels();
    frame();

    // Alt turns Draw into Pick; a click with Add takes the cell's height as the limit, with Set
    // as the value; releasing Alt brings Draw back.
    struct Case {
        BrushFunction f;
        float MapEditor::*field;
    } cases[] = {{BrushFunction::Add, &MapEditor::limit}, {BrushFunction::Set, &MapEditor::value}};
    for (const Case& c : cases) {
        map.function = c.f;
        map.limit = map.value = 200.0f;
        pointAt(TVec3(2.0f, 1.0f, 2.0f));
        input.onKeyDown(TInput::kKeyAlt);
        frame();
        EXPECT_EQ(map.tool, MapTool::Pick);
        click();
        EXPECT_EQ(map.*c.field, 40.0f);
        input.onKeyUp(TInput::kKeyAlt);
        frame();
        EXPECT_EQ(map.tool, MapTool::Draw);
    }
    EXPECT_EQ(map.history().count(), 1) << "picking is no edit";

    // Escape discards a line under way.
    input.onKeyDown(TInput::kKeyShift);
    frame();
    click();
    input.onKeyDown(TInput::kKeyEscape);
    frame();
    input.onKeyUp(TInput::kKeyEscape);
    input.onKeyUp(TInput::kKeyShift);
    frame();
    EXPECT_EQ(map.tool, MapTool::Draw);
    EXPECT_TRUE(map.linePoints.isEmpty());

    // Paint, then close without saving: the file is as it was and so is the terrain.
    map.function = BrushFunction::Add;
    map.value = 255.0f;
    input.onButtonDown(1);
    for (int i = 0; i < 4; i++)
        frame();
    input.onButtonUp(1);
    frame();
    int64_t painted = 0;
    for (VoxelObject* tile : terrain->voxels->shapes)
        painted += tile->countNonEmptyVoxels();
    EXPECT_NE(painted, flatVoxels);
    map.close();
    TImage file;
    ASSERT_TRUE(loadImageGlobal("LEVEL/terrain.png", file, false));
    for (int32_t i = 0; i < 64 * 64; i++)
        ASSERT_EQ(file.pixels.data()[i * 4], 40);
    int64_t after = 0;
    for (VoxelObject* tile : terrain->voxels->shapes)
        after += tile->countNonEmptyVoxels();
    EXPECT_EQ(after, flatVoxels);
    ResourceManager::get().setLevelFolder(TString());
}

TEST_F(MapRoadTest, ACorruptMapImageIsReportedAndNotLoaded)
{
    WorkingFolder inSource(sourceFolder());
    ScratchFolder dir;
    ResourceManager::get().setLevelFolder(TString(dir.path().c_str()) + "/bad");
    createFolder(TString(dir.path().c_str()) + "/bad");
    ScratchFolder::writeFile(dir / "bad/terrain.png", "\x89PNG\r\n\x1a\nnot really a picture");
    ScratchFolder::writeFile(dir / "bad.xml", "<scene version=\"1.5.4\"><voxscript name=\"ground\" file=\"terrain.lua\">"
                                              "<parameters file=\"LEVEL/terrain.png\"/></voxscript></scene>");
    mapEditorEditor = std::make_unique<Editor>(nullptr, &host);
    ASSERT_TRUE(mapEditorEditor->openLevel(TString((dir / "bad.xml").c_str())));
    auto* terrain = static_cast<EditorEntities::VoxScript*>(findNamedEntity(mapEditorEditor->root(), "ground"));
    LogCapture errors;
    MapEditor& map = mapEditorEditor->mapEditor();
    map.open(terrain);
    EXPECT_TRUE(map.isOpen());
    EXPECT_FALSE(map.loaded) << "the window offers to create a map instead";
    EXPECT_TRUE(errors.contains("not an 8-bit RGBA PNG"));
    EXPECT_FALSE(map.saveMaps() == false) << "nothing loaded, nothing written";
    EXPECT_EQ(ScratchFolder::readFile(dir / "bad/terrain.png"), std::string("\x89PNG\r\n\x1a\nnot really a picture"));
    map.close();
    ResourceManager::get().setLevelFolder(TString());
}

TEST_F(MapRoadTest, CtrlDragsAnAnchorWithItsTangents)
{
    WorkingFolder inSource(sourceFolder());
    ScratchFolder dir;
    ASSERT_NE(openFlatTerrain(mapEditorEditor, host, dir), nullptr);
    MapEditor& map = mapEditorEditor->mapEditor();
    frame();
    input.onKeyDown(TInput::kKeyShift);
    frame();
    pointAt(TVec3(1.0f, 1.1f, 3.0f));
    click();
    pointAt(TVec3(5.0f, 1.1f, 3.0f));
    click();
    input.onKeyUp(TInput::kKeyShift);
    frame();
    ASSERT_EQ(map.linePoints.count(), 4);
    const TVec3 anchor = map.linePoints[3], tangent = map.linePoints[2];

    // With Ctrl the anchors are the handles: the pointer on the ring of the last one grabs it.
    input.onKeyDown(TInput::kKeyCtrl);
    const float radius = 0.01f * (anchor - mapEditorEditor->cameraTransform().pos).length();
    pointAt(anchor + TVec3(radius, 0.0f, 0.0f));
    frame();
    ASSERT_EQ(map.dragPoint, 3);
    input.onButtonDown(1);
    frame();
    pointAt(anchor + TVec3(radius, 0.0f, 1.0f));
    input.onButtonUp(1);
    frame();
    input.onKeyUp(TInput::kKeyCtrl);
    frame();
    ASSERT_EQ(map.linePoints.count(), 4) << "letting go of a handle paints nothing";
    const TVec3 moved = map.linePoints[3] - anchor;
    EXPECT_GT(moved.z, 0.8f);
    EXPECT_NEAR((map.linePoints[2] - tangent - moved).length(), 0.0f, 1e-4f) << "the tangent point came along";
    EXPECT_EQ(map.history().count(), 1);
    ResourceManager::get().setLevelFolder(TString());
}

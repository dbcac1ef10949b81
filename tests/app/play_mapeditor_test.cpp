// The map editor through the real game: a mod's terrain level opens in EDIT, the map editor
// raises a hill under the pointer with the left button held, the map is saved, and F5 plays the
// level with the hill in its terrain.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "app/game.h"
#include "editor/editor.h"
#include "editor/entities/entitytypes.h"
#include "editor/mapeditor/map_editor.h"
#include "editor/view/editor_view.h"
#include "game_test_support.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tresource.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/scene/scene.h"

namespace {

void writeMapTestText(const TString& path, const char* text)
{
    TFileOutputStream out(path, false);
    out.write(text, strlen(text));
}

// The ground voxels of the level's terrain tiles (grass cover left out: it is random per run).
int64_t terrainGroundVoxels(Scene& scene)
{
    int64_t n = 0;
    for (Entity* e : scene.kindList(EntityKind::Shape)) {
        Shape* s = static_cast<Shape*>(e);
        if (!(s->flags & EntityFlag::voxScriptMade) || !s->grid)
            continue;
        for (int64_t i = 0; i < s->grid->getVoxelTotal(); i++) {
            const uint8_t v = s->grid->voxels[i];
            n += v != 0 && v != 3 && v != 4 && v < 8 ? 1 : 0;
        }
    }
    return n;
}

class PlayMapEditorTest : public HeadlessGameTest {
protected:
    void tapMapEditorKey(int code)
    {
        input.onKeyDown(code);
        frame();
        input.onKeyUp(code);
        frame();
    }
};

} // namespace

TEST_F(PlayMapEditorTest, RaiseAHillSaveAndPlayTheTerrain)
{
    if (ResourceManager::get().getSettingsFolder().isEmpty())
        ResourceManager::get().initUserFolders();
    const TString mod = ResourceManager::get().getDocumentsPath("mods") + "/terrainmod";
    ASSERT_TRUE(createFolder(mod) || isFolder(mod));
    writeMapTestText(mod + "/info.txt", "name = Terrain mod\nauthor = tests\n");
    ASSERT_TRUE(copyFile(TString(SKV_SOURCE_DIR) + "/data/level/terrain/terrain.png", mod + "/terrain.png"));
    writeMapTestText(mod + "/main.xml", "<scene version=\"1.5.4\"><spawnpoint pos=\"3 4 8\"/>"
                                        "<voxscript name=\"ground\" file=\"terrain.lua\">"
                                        "<parameters file=\"MOD/terrain.png\" tilesize=\"64\"/></voxscript></scene>");

    enterMenu();
    if (HasFatalFailure())
        return;
    game->setEditorLevelPath(mod + "/main.xml");
    game->requestState(GAME_STATE_EDIT, false, false);
    ASSERT_TRUE(runUntil(GAME_STATE_EDIT, 200));

    // The terrain as it plays before any painting.
    tapMapEditorKey(TInput::kKeyF1 + 4);
    ASSERT_TRUE(runUntil(GAME_STATE_PLAY, 200));
    const int64_t untouched = terrainGroundVoxels(*game->getScene());
    EXPECT_GT(untouched, 0);
    tapMapEditorKey(TInput::kKeyF1 + 3);
    ASSERT_TRUE(runUntil(GAME_STATE_EDIT, 200));

    Editor& editor = *game->getEditor();
    auto* terrain = static_cast<EditorEntities::VoxScript*>(editor.root()->children[1]);
    ASSERT_EQ(terrain->typeId, EditorEntities::VoxScriptType);
    editor.select(terrain, false);
    MapEditor& map = editor.mapEditor();
    map.open(terrain);
    ASSERT_TRUE(map.loaded);
    ASSERT_EQ(terrain->voxels->shapes.count(), 4);

    // Look down on the field and hold the left button on it: the Add brush raises a hill.
    editor.setCameraView(TVec3(6.4f, 0.0f, 6.4f), 0.0f, -1.5f, 14.0f);
    frame();
    const int w = editor.view().viewportWidth(), h = editor.view().viewportHeight();
    const TVec2 p = editor.view().viewCamera().projectToScreen(TVec3(4.0f, 1.0f, 4.0f), w, h);
    input.onMousePos(int(std::lround(p.x)), int(std::lround(p.y)));
    frame();
    map.function = BrushFunction::Add;
    map.size = 30.0f;
    map.value = 255.0f;
    const TArray<float> before = map.cells;
    input.onButtonDown(1);
    for (int i = 0; i < 10; i++) {
        frame();
    }
    input.onButtonUp(1);
    frame();
    const int32_t cx = int32_t(map.lastHit.x / 0.1f), cz = int32_t(map.lastHit.z / 0.1f);
    EXPECT_GT(map.cell(cx, cz, MapChannel::Height), before[(cz * map.width + cx) * 4] + 10.0f);
    EXPECT_EQ(map.history().count(), 2);
    ASSERT_TRUE(map.saveMaps());

    // F5 plays the level: the terrain script reads the saved map.
    tapMapEditorKey(TInput::kKeyF1 + 4);
    ASSERT_TRUE(runUntil(GAME_STATE_PLAY, 200));
    EXPECT_GT(terrainGroundVoxels(*game->getScene()), untouched) << "the hill came from the saved map";

    game->requestState(GAME_STATE_MENU, false, false);
    ASSERT_TRUE(runUntil(GAME_STATE_MENU, 200));
    deletePath(mod, true);
    ResourceManager::get().setLevelFolder(TString());
}

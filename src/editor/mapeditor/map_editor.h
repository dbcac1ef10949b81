// MapEditor: paints the height map of a terrain voxel script in place. It keeps four float
// channels per cell (height, grass amount, special, grass material), changes them with brushes
// and dashed lines, rebuilds the voxel tiles of every changed rectangle, keeps its own undo
// history (snapshots hold only the changed rectangles) and writes the channels back as PNG
// images. The Editor owns one; main thread only.
//
//   MapEditor& map = editor.mapEditor();
//   map.open(terrain);                  // a voxscript whose "file" names a map image
//   map.function = BrushFunction::Add;
//   map.applyBrush(localPoint, 1.0f);   // or a stroke through update() with the editor's input
//   map.saveMaps();                     // "file" (and "grass") written through ".tmp" + rename
//   map.close();
#pragma once

#include <cstdint>

#include "editor/undo_history.h"
#include "tlib/base/tarray.h"
#include "tlib/base/tquat.h"
#include "tlib/base/tstring.h"

class Editor;
class TImage;
namespace EditorEntities {
class VoxScript;
}

enum class MapChannel : int32_t { Height = 0, GrassAmount = 1, Special = 2, GrassMaterial = 3 };
enum class MapTool : int32_t { Draw = 1, Line = 2, Pick = 3 };
enum class BrushFunction : int32_t { Set = 0, Add = 1, Sub = 2, Avg = 3 };
enum class BrushShape : int32_t { Square = 0, Circle = 1 };

// A rectangle of cells, ends exclusive. Empty when x0 >= x1 or z0 >= z1.
struct CellRect {
    int32_t x0 = 2147483647, x1 = 0, z0 = 2147483647, z1 = 0;

    bool isEmpty() const { return x0 >= x1 || z0 >= z1; }
    void merge(const CellRect& r);
    // Every cell of a map of that size.
    static CellRect whole(int32_t w, int32_t h)
    {
        CellRect r;
        r.x0 = r.z0 = 0;
        r.x1 = w;
        r.z1 = h;
        return r;
    }
};

class MapEditor : public TUndoable {
public:
    static constexpr float kCellSize = 0.1f;   // one cell is one voxel
    static constexpr int32_t kMaxSide = 4096;  // two buffers of 16 bytes a cell: 512 MB at this size
    static constexpr int32_t kChannels = 4;

    // The editor is optional (tests of the plain model); with one, snapshots and placement
    // follow its document.
    explicit MapEditor(Editor* editor = nullptr);
    ~MapEditor() override;
    MapEditor(const MapEditor&) = delete;
    MapEditor& operator=(const MapEditor&) = delete;

    // ---- Opening and closing ---------------------------------------------------------------------
    // Points the editor at the terrain, reads its map (and grass) image and builds its tiles;
    // pushes the base undo entry. Without a readable map image the map stays unloaded and the
    // window offers to create one.
    void open(EditorEntities::VoxScript* terrain);
    // Rebuilds the terrain from its image files (unsaved changes disappear), forgets the map.
    void close();
    bool isOpen() const { return entity != nullptr; }

    // ---- The cell map ------------------------------------------------------------------------------
    // A map of zeros of that size; false, with an ERROR naming the size, for sizes of 0, below 0
    // or beyond kMaxSide. Leaves the previous map alone when refused.
    bool createMap(int32_t w, int32_t h);
    // The map from 8-bit RGBA rows (R height, G grass amount, B special); same size rules.
    bool loadMapImage(const uint8_t* rgba, int32_t w, int32_t h);
    // Channel GrassMaterial from the R of an RGBA image of the map's size.
    bool loadGrassImage(const uint8_t* rgba, int32_t w, int32_t h);
    float cell(int32_t x, int32_t z, MapChannel c) const;
    void setCell(int32_t x, int32_t z, MapChannel c, float v);
    const float* cellData() const { return cells.data(); }

    // ---- Brush settings ----------------------------------------------------------------------------
    // Setters refuse values that are not numbers (an ERROR, setting unchanged) and clamp the rest
    // to the ranges of the window's sliders. They return whether the value was taken.
    bool setSize(float v);
    bool setValue(float v);
    bool setLimit(float v);
    bool setFade(float v);
    bool setSoft(float v);
    bool setDash(float sizeMetres, float spaceMetres);

    // ---- Painting ----------------------------------------------------------------------------------
    // One dab of the brush at a point of the terrain's local frame; returns the touched rectangle.
    CellRect applyBrush(const TVec3& local, float strength);
    // Paints a dashed line along the points (terrain-local); returns the touched rectangle.
    CellRect paintCurve(const TArray<TVec3>& localPoints);
    // The frame's tool action (see `action`), in the terrain's frame T.
    void applyTool(const TTransform& terrainTransform, float frameTime);
    // The value of the channel under brushCentre goes to `limit` (Add, Sub) or `value`.
    void pick();
    // Regenerates the voxel tiles that cover the rectangle (nothing without a terrain).
    void rebuildTiles(const CellRect& r);
    // Ends a stroke: one undo entry for the dirty rectangle.
    void pushUndo();
    TUndoHistory& history() { return *mHistory; }

    // ---- Saving ------------------------------------------------------------------------------------
    // Writes "file" (and "grass" while a grass map is loaded) as PNG through ".tmp" and a rename,
    // the paths taken as content paths (they stay inside the level or mod folder). False, with
    // an ERROR, when a file cannot be written; true when there was nothing to write.
    bool saveMaps();
    // RGBA rows of the map as the map image holds them (the grass image when `grass`).
    void toImage(TImage& image, bool grass) const;
    // Writes the image as PNG at a content path through ".tmp" and a rename.
    static bool writePng(const TString& contentPath, const TImage& image);

    // ---- TUndoable ---------------------------------------------------------------------------------
    bool saveState(TOutputStream& out, TMemoryStream* previous) override;
    bool restoreState(TInputStream& in, int32_t byteCount) override;

    // ---- Window, input and the line tool (map_editor_window.cpp) ----------------------------------
    // The "Map editor" window; nothing while closed.
    void drawWindow();
    // Input, cursor, outline, the tool action and the terrain drawing, once per frame while open.
    void update(float frameTime);

    // ---- State (named as the window shows it) ----------------------------------------------------
    EditorEntities::VoxScript* entity = nullptr;
    TArray<float> backup;
    TArray<float> cells;
    int32_t width = 0, height = 0;
    bool loaded = false;
    bool grassLoaded = false;
    bool showObjects = true;
    TVec3 lastHit{0.0f, 0.0f, 0.0f};
    TVec3 brushCentre{0.0f, 0.0f, 0.0f};
    MapChannel channel = MapChannel::Height;
    MapTool tool = MapTool::Draw;
    MapTool savedTool = MapTool::Draw;
    int32_t action = 0; // 0 none, 1 draw, 2 line, 3 pick
    BrushFunction function = BrushFunction::Add;
    BrushShape shape = BrushShape::Circle;
    float size = 50.0f;   // brush diameter in cells
    float value = 128.0f;
    bool limitEnabled = false;
    float limit = 255.0f;
    float fade = 0.5f;
    float soft = 1.0f;
    int32_t detail = 50;
    float dashSize = 1.0f;
    float dashSpace = 0.0f;
    TArray<TVec3> linePoints;
    TArray<TVec3> curvePoints; // world coordinates
    int32_t dragPoint = -1;
    CellRect dirty;
    // Width and height typed into "Create map file:".
    int32_t createWidth = 256, createHeight = 256;

private:
    bool checkSize(int32_t w, int32_t h, const char* what) const;
    void allocate(int32_t w, int32_t h);
    void releaseMap();
    // Reads the terrain's images from its files into the map (loaded flags set on success).
    void readImagesFromFiles();
    void handleInput(const TTransform& t);
    void drawCursor(const TTransform& t);
    void sampleCurve(const TVec3& cameraPos);
    int32_t intParam(const char* name, int32_t fallback) const;

    Editor* mEditor;
    TUndoHistory* mHistory;
    bool mWindowPlaced = false;
    bool mLmbHeldBefore = false;
};

// Builds the tiles of a terrain voxel script from its map image into the entity's voxel object
// (one grid per tile, tiles of "tilesize" cells, columns up to "scale" voxels). The editor shows
// heightmap terrains through it. False when the entity names no readable map image.
bool buildTerrainTiles(EditorEntities::VoxScript& terrain, const float* cells, int32_t width, int32_t height,
                       bool withGrass, const CellRect& region);

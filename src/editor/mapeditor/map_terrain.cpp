// The editor's tiles of a heightmap terrain: one voxel grid per square tile of "tilesize" cells,
// filled from the map editor's cells by the same column fill the terrain script uses in play, so
// that what the editor shows is what the level loads.
#include <cmath>

#include "editor/entities/entitytypes.h"
#include "editor/mapeditor/map_editor.h"
#include "tlib/base/trandom.h"
#include "world/entity/voxelobject.h"
#include "world/vox/heightmap.h"
#include "world/vox/palettemanager.h"

using EditorEntities::VoxObj;
using EditorEntities::VoxScript;

namespace {

// The fill's fixed indices: 1 the column body, 2, 5, 6 and 7 the tops, 3 and 4 the cover, 8 to 15
// the cover picked by a grass image. The same materials as data/voxscript/terrain.lua.
int32_t terrainPaletteId()
{
    PaletteManager* palettes = getPaletteManager();
    if (!palettes)
        return 0;
    Palette p;
    auto set = [&](int i, int32_t kind, float r, float g, float b) {
        p.entries[i].kind = kind;
        p.entries[i].color = TColor(r, g, b, 1.0f);
    };
    set(1, MATERIAL_DIRT, 0.45f, 0.36f, 0.26f);
    set(2, MATERIAL_DIRT, 0.38f, 0.5f, 0.25f);
    set(3, MATERIAL_FOLIAGE, 0.35f, 0.55f, 0.2f);
    set(4, MATERIAL_FOLIAGE, 0.42f, 0.6f, 0.24f);
    set(5, MATERIAL_MASONRY, 0.2f, 0.2f, 0.21f);
    set(6, MATERIAL_MASONRY, 0.32f, 0.32f, 0.33f);
    set(7, MATERIAL_MASONRY, 0.85f, 0.85f, 0.8f);
    for (int k = 0; k < 8; k++)
        set(8 + k, MATERIAL_FOLIAGE, 0.3f + 0.04f * float(k), 0.5f + 0.02f * float(k), 0.2f);
    return palettes->addPalette(p);
}

} // namespace

bool buildTerrainTiles(VoxScript& terrain, const float* cells, int32_t width, int32_t height, bool withGrass,
                       const CellRect& region)
{
    if (!cells || width <= 0 || height <= 0 || region.isEmpty())
        return false;
    int32_t tile = terrain.getParamValue("tilesize").toInt();
    if (tile < 1)
        tile = 128;
    int32_t scale = terrain.getParamValue("scale").toInt();
    if (scale < 1)
        scale = 63;
    const bool crop = terrain.getParamValue("crop").toInt() != 0 || terrain.getParamValue("crop") == "true";
    const int32_t perRow = (width + tile - 1) / tile;
    const int32_t rows = (height + tile - 1) / tile;
    const int32_t count = perRow * rows;

    if (!terrain.voxels)
        terrain.voxels = new VoxObj;
    VoxObj& tiles = *terrain.voxels;
    CellRect r = region;
    if (tiles.shapes.count() != count) {
        // A new terrain (or one of another size): every tile from scratch.
        tiles.clear();
        const int32_t palette = terrainPaletteId();
        for (int32_t i = 0; i < count; i++) {
            VoxelObject* grid = createVoxelObject();
            grid->paletteId = palette;
            tiles.shapes.push(grid);
            tiles.placements.push(TTransform());
            tiles.names.push(TString());
        }
        r = CellRect::whole(width, height);
    }
    terrain.error = false;
    for (int32_t row = r.z0 / tile; row <= (r.z1 - 1) / tile && row < rows; row++) {
        for (int32_t col = r.x0 / tile; col <= (r.x1 - 1) / tile && col < perRow; col++) {
            const int32_t tx = col * tile, tz = row * tile;
            VoxelObject& grid = *tiles.shapes[row * perRow + col];
            // A rebuilt tile repeats its earlier random cover.
            randomSeed(0);
            const int32_t lowest =
                fillHeightmapVoxels(grid, cells, withGrass ? cells + 3 : nullptr, width, height, tx, tz,
                                    tx + tile < width ? tx + tile : width, tz + tile < height ? tz + tile : height,
                                    scale, crop);
            tiles.placements[row * perRow + col] =
                TTransform(TVec3(float(tx) * 0.1f, float(lowest < 0 ? 0 : lowest) * 0.1f, float(tz) * 0.1f), TQuat());
            if (getVoxelRendererContext())
                grid.createTexture(true);
        }
    }
    randomSeedFromTime();
    return true;
}

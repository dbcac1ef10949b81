/*
 * Loads voxel brushes by name, keeps them, and builds box and prism primitives as voxel grids.
 * Both builders check their size first, then call preparePrimitive, which fetches the brush from
 * the cache and registers a palette mixed with the material. They then cut the volume into chunks
 * no larger than maxVoxelObjectSize and append one grid and one placement per chunk. Brushes tile
 * through wrapped coordinate tables, so the pattern runs on across chunk seams. The cache keeps
 * ownership of its brushes, while the grids built go to the caller.
 */
#include "world/vox/brushcache.h"

#include <cmath>
#include <cstring>

#include "tlib/base/tgeometry.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tquat.h"
#include "tlib/base/tresource.h"
#include "tlib/gfx/trenderer_context.h"
#include "world/entity/voxelobject.h"
#include "world/vox/palette.h"
#include "world/vox/palettemanager.h"
#include "world/vox/voxcache.h"

namespace {

// Not owned: setBrushCache only swaps the pointer, so whoever made the cache must keep it alive
// while it is set and destroy it.
BrushCache* gBrushCache = nullptr;

// Edge length of a voxel. Polygon points are divided by it to get cells and placements multiplied
// by it to get back.
constexpr float kVoxelSize = 0.1f;

// floor(v + 0.5) as an int, saturated far outside any grid (NaN gives 0), so that level values
// can never overflow the index arithmetic below.
int64_t roundToVoxel(double v)
{
    if (!(v == v))
        return 0;
    // Halves go up on both sides of zero: 2.5 gives 3 and -2.5 gives -2.
    double r = std::floor(v + 0.5);
    if (r > 1e9)
        return 1000000000;
    if (r < -1e9)
        return -1000000000;
    return int64_t(r);
}

// A brush offset component wrapped into [0, n).
int32_t wrapOffset(int64_t o, int32_t n)
{
    if (n <= 0)
        return 0;
    // The remainder takes the sign of o, so negative offsets need n added: -3 with n = 8 gives -3,
    // then 5.
    int64_t r = o % n;
    return int32_t(r < 0 ? r + n : r);
}

// The palette and fill value shared by both builders. False when the brush is a model that
// cannot be had (the builder then adds nothing).
struct PrimitiveFill {
    VoxelObject* brush = nullptr; // a ".vox" brush, else null
    uint8_t value = 1;            // fill index of a brushless primitive
    int32_t paletteId = 0;
};

// Works on a local copy of the brush's palette, so the tint reaches this primitive and not the
// cached brush. For a model brush the grid holds the brush's own indices and fill.value stays
// unused.
bool preparePrimitive(BrushCache& brushes, const TString& name, const Material& material, PrimitiveFill& fill)
{
    PaletteManager* palettes = getPaletteManager();
    if (!palettes) {
        TLog::print(LOG_ERROR, "Cannot build voxels: no palette manager");
        return false;
    }
    Palette palette;
    if (name.contains(".vox")) {
        fill.brush = brushes.get(name);
        if (!fill.brush)
            return false;
        palette = palettes->getPalette(fill.brush->paletteId);
        const TColor& c = material.color;
        // Multiplying by white changes nothing, so the tint is skipped for it.
        const bool tint = !(c.r == 1.0f && c.g == 1.0f && c.b == 1.0f && c.a == 1.0f);
        const bool add = material.reflectivity != 0.0f || material.shininess != 0.0f || material.metallic != 0.0f ||
                         material.emissive != 0.0f;
        // Starts at 1 because index 0 means an empty voxel. Colours multiply, so 0.5 tinted by 0.5
        // gives 0.25, while the other properties are added without a clamp here.
        for (int i = 1; i <= 255; i++) {
            Material& e = palette.entries[i];
            if (tint)
                e.color = TColor(e.color.r * c.r, e.color.g * c.g, e.color.b * c.b, e.color.a * c.a);
            if (add) {
                e.reflectivity += material.reflectivity;
                e.shininess += material.shininess;
                e.metallic += material.metallic;
                e.emissive += material.emissive;
            }
        }
    } else if (name == "hole") {
        palette.entries[Palette::kHoleIndex].color = TColor(1.0f, 0.0f, 0.0f, 0.5f);
        fill.value = Palette::kHoleIndex;
    } else {
        // Entry 1 matches the default of fill.value, so a brushless primitive is filled with
        // exactly this material.
        palette.entries[1] = material;
    }
    fill.paletteId = palettes->addPalette(palette);
    return true;
}

// A new grid of the given sizes with the primitive's palette; null when it cannot be had.
VoxelObject* newPrimitiveGrid(int32_t sx, int32_t sy, int32_t sz, int32_t paletteId)
{
    // The caller owns the grid. On failure it is destroyed here, so null leaves nothing to
    // release.
    VoxelObject* grid = createVoxelObject();
    if (!grid->setSize(sx, sy, sz)) {
        destroyVoxelObject(grid);
        return nullptr;
    }
    grid->paletteId = paletteId;
    return grid;
}

// Per-axis lookup of (start + i) mod n for i in [0, count): the brush coordinate of each voxel
// along one axis, so the fill loops need no division.
void wrapTable(TArray<int32_t>& table, int64_t start, int32_t count, int32_t n)
{
    table.resize(count);
    // Only the start needs a division; after that the value counts up and wraps. Start -3, count 5
    // and n = 4 give 1, 2, 3, 0, 1. n must be above 0, which holds for brushes from get() because
    // it refuses empty ones.
    int32_t v = wrapOffset(start, n);
    for (int32_t i = 0; i < count; i++) {
        table[i] = v;
        if (++v == n)
            v = 0;
    }
}

} // namespace

// ---- BrushCache -------------------------------------------------------------------------------

BrushCache* getBrushCache()
{
    return gBrushCache;
}

void setBrushCache(BrushCache* cache)
{
    gBrushCache = cache;
}

BrushCache::~BrushCache()
{
    clear();
}

// Adds the name with a null brush for the caller to fill in. get() takes a null entry as not
// loaded.
TPair<TString, VoxelObject*>* BrushCache::insert(const TString& name)
{
    return mBrushes.insert(name, static_cast<VoxelObject*>(nullptr));
}

// Destroys the brushes themselves, so every pointer get() handed out before is dead afterwards.
void BrushCache::clear()
{
    for (auto& entry : mBrushes)
        destroyVoxelObject(entry.second);
    mBrushes.clear();
}

// Returns a brush the cache owns, valid until clear(). A failure is not stored, so each later call
// for that name tries to load it again and logs again.
VoxelObject* BrushCache::get(const TString& name)
{
    if (VoxelObject** cached = mBrushes.findValue(name))
        if (*cached)
            return *cached;

    VoxelObject* brush = nullptr;
    if (name == "hole") {
        // Without a palette manager brush stays null and the request ends in the error below, like
        // a failed load.
        PaletteManager* palettes = getPaletteManager();
        if (palettes) {
            brush = createVoxelObject();
            brush->setSize(1, 1, 1);
            brush->voxels[0] = Palette::kHoleIndex;
            Palette palette;
            palette.entries[Palette::kHoleIndex].color = TColor(1.0f, 0.0f, 0.0f, 0.5f);
            brush->paletteId = palettes->addPalette(palette);
        }
    } else {
        // The ":" of a "RAW:" prefix is not the separator of the model name.
        const int32_t from = name.startsWith("RAW:") ? 4 : 0;
        // "RAW:a.vox:tree" is searched from index 4, so the second colon splits it into file
        // "RAW:a.vox" and object "tree". Without a separator the object name is empty.
        const int colon = name.findChar(':', from);
        const TString file = colon >= 0 ? name.substring(0, colon) : name;
        const TString object = colon >= 0 ? name.mid(colon + 1) : TString();
        TArray<VoxelObject*> objects;
        TArray<TTransform> placements;
        if (loadVoxObjects(resolveResourcePath(file, "brush"), object, objects, placements, nullptr, 1.0f) &&
            !objects.isEmpty()) {
            // A brush is a single grid: the first object is kept and the others, which belong to
            // this call, are destroyed. The placements are not used.
            brush = objects[0];
            for (int32_t i = 1; i < objects.count(); i++)
                destroyVoxelObject(objects[i]);
        }
    }
    // An empty model is no pattern: tiling by a size of 0 has no meaning.
    if (brush && brush->isEmpty()) {
        destroyVoxelObject(brush);
        brush = nullptr;
    }
    if (!brush) {
        TLog::printf(LOG_ERROR, "Could not load brush %s", name.c_str());
        return nullptr;
    }
    insert(name)->second = brush;
    return brush;
}

// Loads the brush if needed. The sizes are in the brush's own axes, where z is up, and the outputs
// stay untouched on failure.
bool BrushCache::getSize(const TString& name, int32_t& x, int32_t& y, int32_t& z)
{
    VoxelObject* brush = get(name);
    if (!brush)
        return false;
    x = brush->sizeX;
    y = brush->sizeY;
    z = brush->sizeZ;
    return true;
}

// ---- Primitives -------------------------------------------------------------------------------

static_assert(kMaxPrimitiveVoxels == VoxelObject::kMaxVoxels, "a primitive may make as many voxels as one grid holds");

// The chunk edge for both builders. Without a context, or with a reported limit of 0 or above
// 65536, it falls back to 2048.
int32_t maxVoxelObjectSize()
{
    TRendererContext* context = getVoxelRendererContext();
    const uint32_t size = context ? context->getCaps().maxTextureSize3D : 0;
    return size > 0 && size <= 65536 ? int32_t(size) : 2048;
}

int32_t materialTypeFromName(const TString& name)
{
    // Zero and negative results both become 0, so callers never see a negative type.
    const int32_t kind = materialKindFromName(name.c_str(), int32_t(name.length()));
    return kind > 0 ? kind : 0;
}

// Appends to objects and placements without clearing them, one of each per chunk and in the same
// order. Sizes below 1 count as 1. A box over maxVoxels, or one whose brush cannot be had, adds
// nothing.
void buildVoxBox(BrushCache& brushes, int32_t sx, int32_t sy, int32_t sz, const TString& brushName,
                 const TVec3& offset, const Material& material, TArray<VoxelObject*>& objects,
                 TArray<TTransform>& placements, int64_t maxVoxels)
{
    sx = sx < 1 ? 1 : sx;
    sy = sy < 1 ? 1 : sy;
    sz = sz < 1 ? 1 : sz;
    // Three int sizes multiply to below 2^93: checked in steps so the product cannot overflow.
    const int64_t total = int64_t(sx) * sy;
    if (total > maxVoxels || total * sz > maxVoxels) {
        TLog::printf(LOG_ERROR, "Voxel box of %d x %d x %d voxels is too large", sx, sy, sz);
        return;
    }
    // Done after the size check, so a refused box neither loads a brush nor adds a palette.
    PrimitiveFill fill;
    if (!preparePrimitive(brushes, brushName, material, fill))
        return;

    const VoxelObject* brush = fill.brush;
    int32_t ox = 0, oy = 0, oz = 0;
    if (brush) {
        // The offset is in voxels, not in world units. Its y wraps at the brush's sizeZ and its z
        // at sizeY, because the two axes trade places between box and brush.
        ox = wrapOffset(roundToVoxel(offset.x), brush->sizeX);
        oy = wrapOffset(roundToVoxel(offset.y), brush->sizeZ);
        oz = wrapOffset(roundToVoxel(offset.z), brush->sizeY);
    }
    const int32_t C = maxVoxelObjectSize();
    TArray<int32_t> bx, by, bz;
    for (int32_t z0 = 0; z0 < sz; z0 += C) {
        for (int32_t y0 = 0; y0 < sy; y0 += C) {
            for (int32_t x0 = 0; x0 < sx; x0 += C) {
                // The last chunk takes what is left: with sx = 5000 and C = 2048 the widths are
                // 2048, 2048 and 904.
                const int32_t nx = sx - x0 < C ? sx - x0 : C;
                const int32_t ny = sy - y0 < C ? sy - y0 : C;
                const int32_t nz = sz - z0 < C ? sz - z0 : C;
                VoxelObject* grid = newPrimitiveGrid(nx, ny, nz, fill.paletteId);
                // A chunk whose grid cannot be made is left out, and the others are still built.
                if (!grid)
                    continue;
                if (!brush) {
                    memset(grid->voxels, fill.value, size_t(grid->getVoxelTotal()));
                } else {
                    // The box's y (up) runs along the brush's z (up), its z along the brush's y.
                    wrapTable(bx, int64_t(ox) + x0, nx, brush->sizeX);
                    // Adding the chunk's start continues the pattern over the seam: with a brush
                    // size of 10 and no offset, the chunk at 2048 begins at brush cell 8.
                    wrapTable(by, int64_t(oz) + z0, nz, brush->sizeY);
                    wrapTable(bz, int64_t(oy) + y0, ny, brush->sizeZ);
                    // Writing straight through relies on the array order of x fastest, then y,
                    // then z, so the loops must stay nested this way.
                    uint8_t* out = grid->voxels;
                    for (int32_t z = 0; z < nz; z++) {
                        for (int32_t y = 0; y < ny; y++) {
                            // y and z are fixed for the row, which leaves one table lookup per
                            // voxel in the inner loop.
                            const uint8_t* row = brush->voxels + brush->indexOf(0, by[z], bz[y]);
                            for (int32_t x = 0; x < nx; x++)
                                *out++ = row[bx[x]];
                        }
                    }
                }
                objects.push(grid);
                placements.push(TTransform(TVec3(float(x0) * kVoxelSize, float(y0) * kVoxelSize, float(z0) * kVoxelSize),
                                           TQuat()));
            }
        }
    }
}

// Rasterizes the polygon once into a mask of cells and repeats that mask along the extrusion. The
// polygon is in world units, while extrude and offset are in voxels. In the grid X follows polygon
// x, Y the extrusion and Z polygon y; axis only chooses how the brush is laid on them.
void buildVoxprism(BrushCache& brushes, int32_t axis, const TArray<TVec2>& polygon, const TString& brushName,
                   const TVec3& offset, int32_t extrude, const Material& material, TArray<VoxelObject*>& objects,
                   TArray<TTransform>& placements, int64_t maxVoxels)
{
    // Starts from the opposite float limits so that the first point replaces all four. An empty
    // polygon would leave them reversed, hence the return before they are used.
    float minX = 3.4028235e38f, maxX = -3.4028235e38f, minY = 3.4028235e38f, maxY = -3.4028235e38f;
    for (const TVec2& p : polygon) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
            TLog::print(LOG_ERROR, "Voxprism has a point that is not a finite number");
            return;
        }
        minX = p.x < minX ? p.x : minX;
        maxX = p.x > maxX ? p.x : maxX;
        minY = p.y < minY ? p.y : minY;
        maxY = p.y > maxY ? p.y : maxY;
    }
    if (polygon.isEmpty())
        return;
    // The bounds snap to whole cells: x from 0.23 to 1.02 is 2.3 to 10.2 in voxels, so gx0 = 2,
    // gx1 = 10 and the width is 8.
    const int64_t gx0 = roundToVoxel(double(minX) / kVoxelSize);
    const int64_t gx1 = roundToVoxel(double(maxX) / kVoxelSize);
    const int64_t gz0 = roundToVoxel(double(minY) / kVoxelSize);
    const int64_t gz1 = roundToVoxel(double(maxY) / kVoxelSize);
    // A negative extrude goes below the polygon's plane: -5 gives lo = -5, hi = 0 and a height of
    // 5.
    const int64_t lo = extrude < 0 ? extrude : 0;
    const int64_t hi = extrude > 0 ? extrude : 0;
    const int64_t width = gx1 - gx0, height = hi - lo, depth = gz1 - gz0;
    // A shape that rounds to no cells on some axis adds nothing and is not logged.
    if (width == 0 || height == 0 || depth == 0)
        return;
    // Each extent is below 2^31, so the products stay far inside 64 bits.
    if (width > maxVoxels || depth > maxVoxels || height > maxVoxels || width * depth > maxVoxels ||
        width * depth * height > maxVoxels) {
        TLog::printf(LOG_ERROR, "Voxprism of %lld x %lld x %lld voxels is too large", (long long)width,
                     (long long)height, (long long)depth);
        return;
    }
    PrimitiveFill fill;
    if (!preparePrimitive(brushes, brushName, material, fill))
        return;

    const VoxelObject* brush = fill.brush;
    int64_t ox = 0, oy = 0, oz = 0;
    if (brush) {
        const int64_t ax = roundToVoxel(offset.x), ay = roundToVoxel(offset.y), az = roundToVoxel(offset.z);
        if (axis == 0) {
            ox = wrapOffset(gz0 + ax, brush->sizeX);
            oy = wrapOffset(gx0 + ay, brush->sizeZ);
            oz = wrapOffset(lo + az, brush->sizeY);
        } else if (axis == 1) {
            // Adding gx0 ties the pattern to the coordinate origin and not to the polygon's edge,
            // so neighbouring prisms with the same offset line up. With a brush 8 wide, no offset
            // and gx0 = 10, the first column is brush cell 2.
            ox = wrapOffset(gx0 + ax, brush->sizeX);
            oy = wrapOffset(gz0 + ay, brush->sizeZ);
            oz = wrapOffset(lo + az, brush->sizeY);
        } else {
            ox = wrapOffset(gx0 + ax, brush->sizeX);
            oy = wrapOffset(lo + ay, brush->sizeZ);
            oz = wrapOffset(gz0 + az, brush->sizeY);
        }
    }

    // The cells whose centres lie inside the polygon (even-odd rule): depth rows of width columns.
    TArray<uint8_t> mask;
    // The size check has kept width * depth within maxVoxels, so the cast holds for any limit that
    // fits an int32.
    mask.resize(int32_t(width * depth));
    for (int64_t r = 0; r < depth; r++)
        for (int64_t c = 0; c < width; c++) {
            // Half a cell is added to test the centre: cell 2 is tested at 0.25. The sum is made
            // in double before it is narrowed to float.
            const TVec2 centre(float(double(gx0 + c) + 0.5) * kVoxelSize, float(double(gz0 + r) + 0.5) * kVoxelSize);
            mask[int32_t(r * width + c)] = isPointInPolygon(polygon, centre) ? 1 : 0;
        }

    // The brush coordinate of every voxprism coordinate X (polygon x), Y (extrusion) and Z
    // (polygon y): which brush axis each one runs along depends on the axis.
    TArray<int32_t> tableX, tableY, tableZ;
    int32_t brushAxisOfX = 0, brushAxisOfY = 1, brushAxisOfZ = 2;
    // Without a brush the tables stay empty. The fill loop then leaves before it would read them.
    if (brush) {
        const int32_t sizes[3] = {brush->sizeX, brush->sizeY, brush->sizeZ};
        if (axis == 0) {
            brushAxisOfY = 0; // brush x = Y + ox
            brushAxisOfX = 1; // brush y = X + oz
            brushAxisOfZ = 2; // brush z = Z + oy
            wrapTable(tableY, ox, int32_t(height), sizes[0]);
            wrapTable(tableX, oz, int32_t(width), sizes[1]);
            wrapTable(tableZ, oy, int32_t(depth), sizes[2]);
        } else if (axis == 1) {
            // Here the brush's y runs along the extrusion and its z along polygon y.
            brushAxisOfX = 0, brushAxisOfY = 1, brushAxisOfZ = 2;
            wrapTable(tableX, ox, int32_t(width), sizes[0]);
            wrapTable(tableY, oz, int32_t(height), sizes[1]);
            wrapTable(tableZ, oy, int32_t(depth), sizes[2]);
        } else {
            // Here the brush's z runs along the extrusion, the same layout buildVoxBox uses.
            brushAxisOfX = 0, brushAxisOfZ = 1, brushAxisOfY = 2;
            wrapTable(tableX, ox, int32_t(width), sizes[0]);
            wrapTable(tableZ, oz, int32_t(depth), sizes[1]);
            wrapTable(tableY, oy, int32_t(height), sizes[2]);
        }
    }
    // Strides of the brush's voxel array per brush axis.
    const int64_t strides[3] = {1, brush ? int64_t(brush->sizeX) : 0,
                                brush ? int64_t(brush->sizeX) * brush->sizeY : 0};
    // For a brush of 8 x 4 x 2 the strides are 1, 8 and 32. Picking them by brush axis lets one
    // fill loop serve every orientation.
    const int64_t strideX = strides[brushAxisOfX], strideY = strides[brushAxisOfY], strideZ = strides[brushAxisOfZ];

    const int32_t C = maxVoxelObjectSize();
    for (int64_t z0 = 0; z0 < depth; z0 += C) {
        for (int64_t y0 = 0; y0 < height; y0 += C) {
            for (int64_t x0 = 0; x0 < width; x0 += C) {
                const int32_t nx = int32_t(width - x0 < C ? width - x0 : C);
                const int32_t ny = int32_t(height - y0 < C ? height - y0 : C);
                const int32_t nz = int32_t(depth - z0 < C ? depth - z0 : C);
                VoxelObject* grid = newPrimitiveGrid(nx, ny, nz, fill.paletteId);
                if (!grid)
                    continue;
                for (int32_t z = 0; z < nz; z++) {
                    const int64_t Z = z0 + z;
                    for (int32_t x = 0; x < nx; x++) {
                        const int64_t X = x0 + x;
                        // The mask covers the whole prism, so it is read with X and Z, not the
                        // chunk's own x and z. Skipped cells keep what setSize left in them.
                        if (!mask[int32_t(Z * width + X)])
                            continue;
                        if (!brush) {
                            for (int32_t y = 0; y < ny; y++)
                                grid->voxels[grid->indexOf(x, y, z)] = fill.value;
                            continue;
                        }
                        // The part of the brush index that stays the same up the column; the loop
                        // over y only adds the Y part.
                        const int64_t column = tableX[int32_t(X)] * strideX + tableZ[int32_t(Z)] * strideZ;
                        for (int32_t y = 0; y < ny; y++)
                            grid->voxels[grid->indexOf(x, y, z)] =
                                brush->voxels[column + tableY[int32_t(y0 + y)] * strideY];
                    }
                }
                // Grid and placement are pushed together to keep their indices matched, even for a
                // chunk where the mask is empty. The position is in the polygon's coordinates, so
                // gx0 = 2 puts the first chunk at x = 0.2.
                objects.push(grid);
                placements.push(TTransform(TVec3(float(gx0 + x0) * kVoxelSize, float(lo + y0) * kVoxelSize,
                                                 float(gz0 + z0) * kVoxelSize),
                                           TQuat()));
            }
        }
    }
}

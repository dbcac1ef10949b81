/*
 * Turns a loaded chunk tree into one voxel object with its own palette. The model chunks first
 * become separate grids, and the root's shape nodes then pick grids by model index, turn them and
 * place them in one scene grid that just encloses them. Colours, materials and the index map are
 * gathered separately, and the voxels are renumbered to match before the used slots are turned
 * into palette entries. The target object is written last, so a failure on the way leaves it as it
 * was. The scene nodes must already carry accumulated transforms, since placement reads nothing
 * else for position and rotation.
 */
#include "world/vox/voxconvert.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "tlib/base/tlog.h"
#include "tlib/base/tmem/tmem.h"
#include "world/entity/voxelobject.h"
#include "world/vox/palette.h"
#include "world/vox/palettemanager.h"
#include "world/vox/voxfile.h"
#include "world/vox/voxgrid.h"

namespace {

// A scene larger than this (1 GiB of voxels) is refused rather than allocated: a few bytes of
// translation can otherwise ask for any amount of memory.
constexpr int64_t kMaxSceneVoxels = int64_t(1) << 30;

// The grid of every model in file order ("SKCZ" models that do not inflate give none, so the
// models after them move up by one). A list voxel outside its model's sizes is left out.
bool readModelGrids(const VoxChunkTree* tree, TArray<VoxGrid>& grids)
{
    // The sizes of the latest SIZE chunk stay in force until the next one. A model that comes
    // before any SIZE chunk sees zeros and gets an empty grid.
    int32_t sx = 0, sy = 0, sz = 0;
    int64_t total = 0;
    for (const VoxChunk* chunk : tree->root->children) {
        const VoxChunk_XYZI* list = nullptr;
        VoxChunk_XYZI* inflated = nullptr;
        if (chunk->id == voxChunkId("SIZE")) {
            const auto* size = static_cast<const VoxChunk_SIZE*>(chunk);
            sx = size->x, sy = size->y, sz = size->z;
        } else if (chunk->id == voxChunkId("XYZI")) {
            list = static_cast<const VoxChunk_XYZI*>(chunk);
        } else if (chunk->id == voxChunkId("SKCZ")) {
            inflated = decompressSkczChunk(*static_cast<const VoxChunk_SKCZ*>(chunk));
            list = inflated;
        }
        if (!list)
            continue;
        // The entry is added before the sizes are checked, so a model with bad sizes still takes
        // up its index and the model ids of the shape nodes after it keep pointing at the right
        // grid.
        VoxGrid& grid = grids.emplace();
        // Models are at most 256 voxels per axis: larger sizes are damage and place nothing. All
        // models together stay within what a scene may hold: a few bytes per model chunk could
        // otherwise ask for any amount of memory.
        const bool sized = sx > 0 && sy > 0 && sz > 0 && sx <= 256 && sy <= 256 && sz <= 256;
        total += sized ? int64_t(sx) * sy * sz : 0;
        if (total > kMaxSceneVoxels) {
            delete inflated;
            TLog::printf(LOG_ERROR, "The models of a .vox file hold more than %lld voxels together",
                         (long long)kMaxSceneVoxels);
            return false;
        }
        if (sized && grid.resize(sx, sy, sz)) {
            const uint8_t* v = list->voxels.data();
            for (int32_t i = 0; i < list->count; i++, v += 4)
                if (v[0] < sx && v[1] < sy && v[2] < sz)
                    grid.voxels[grid.indexOf(v[0], v[1], v[2])] = v[3];
        }
        // Only an inflated list is owned here; an "XYZI" list belongs to the tree, and inflated is
        // then null.
        delete inflated;
    }
    return true;
}

// Borrows both pointers: the model grid and the scene node must outlive the placement, and the
// array of models must not grow while placements exist.
struct Placement {
    const VoxGrid* model;
    const VoxSceneNode* node;
    int64_t extent[3];
    int64_t offset[3]; // from the node's translation to the placed box's minimum
};

// The extents and offset of a shape as its accumulated rotation turns it.
Placement placementOf(const VoxSceneNode* node, const VoxGrid& model)
{
    Placement p{&model, node, {}, {}};
    const int64_t s[3] = {model.sizeX, model.sizeY, model.sizeZ};
    const int32_t* r = node->accumulated.rotation;
    for (int row = 0; row < 3; row++) {
        if (node->accumulated.isIdentityRotation()) {
            p.extent[row] = s[row];
            p.offset[row] = s[row] / 2;
            continue;
        }
        // Each row of a rotation has one non-zero entry, so the sum picks the model size that ends
        // up on this axis, with a sign that is dropped. Sizes 5, 3, 2 with the row 0 -1 0 give -3,
        // hence an extent of 3.
        p.extent[row] = std::llabs(r[3 * row] * s[0] + r[3 * row + 1] * s[1] + r[3 * row + 2] * s[2]);
        const bool negative = r[3 * row] < 0 || r[3 * row + 1] < 0 || r[3 * row + 2] < 0;
        // A mirrored axis also mirrors the rounding of an odd half. For an extent of 5 the offset
        // is 3 when the row is negative and 2 when it is not; even extents give the same value
        // both ways.
        p.offset[row] = negative ? p.extent[row] - p.extent[row] / 2 : p.extent[row] / 2;
    }
    return p;
}

// The model turned by the node's rotation into a grid of the turned extents.
VoxGrid turnedModel(const Placement& p)
{
    const VoxGrid& m = *p.model;
    VoxGrid out(p.extent[0], p.extent[1], p.extent[2]);
    if (!out.hasVoxels())
        return out;
    const int32_t* r = p.node->accumulated.rotation;
    int64_t shift[3];
    // A negative row maps coordinates to zero and below, so they are moved up by the extent less
    // one. With an extent of 5, x = 0 lands on 4 and x = 4 on 0.
    for (int row = 0; row < 3; row++)
        shift[row] = (r[3 * row] < 0 || r[3 * row + 1] < 0 || r[3 * row + 2] < 0) ? p.extent[row] - 1 : 0;
    for (int64_t z = 0; z < m.sizeZ; z++)
        for (int64_t y = 0; y < m.sizeY; y++)
            for (int64_t x = 0; x < m.sizeX; x++) {
                const uint8_t v = m.at(x, y, z);
                if (!v)
                    continue;
                int64_t q[3];
                for (int row = 0; row < 3; row++) {
                    q[row] = r[3 * row] * x + r[3 * row + 1] * y + r[3 * row + 2] * z + shift[row];
                    // For a proper rotation this changes nothing. It keeps the write inside the
                    // grid when the rows are not a plain turn of the axes.
                    q[row] = q[row] < 0 ? 0 : (q[row] > p.extent[row] - 1 ? p.extent[row] - 1 : q[row]);
                }
                out.voxels[out.indexOf(q[0], q[1], q[2])] = v;
            }
    return out;
}

// Text that is no number reads as 0, just like a written zero; present tells a missing key from
// both.
float attribute(const VoxDict& d, const char* key, float absent, bool* present = nullptr)
{
    const TString* value = d.find(key);
    if (present)
        *present = value != nullptr;
    return value ? float(atof(value->c_str())) : absent;
}

// The material id indexes the palette arrays directly, so the caller must have checked that it
// lies in 0..255. A type that matches no branch leaves the slot unchanged.
void readMaterial(const VoxChunk_MATL& chunk, VoxPalette& palette)
{
    const int32_t i = chunk.materialId;
    const VoxDict& a = chunk.attributes;
    const TString* typeText = a.find("_type");
    const TString type = typeText ? *typeText : TString();
    bool hasWeight = false;
    const float weight = attribute(a, "_weight", 0.0f, &hasWeight);
    const float alpha = attribute(a, "_alpha", 0.0f);
    bool hasRough = false;
    const float rough = attribute(a, "_rough", 0.0f, &hasRough);
    // Shininess is the complement of roughness, and -1 marks a material that gives no roughness.
    const float shin = hasRough ? 1.0f - rough : -1.0f;
    float spec = attribute(a, "_spec", 0.0f);
    bool hasSpecP = false;
    const float specP = attribute(a, "_spec_p", 0.0f, &hasSpecP);
    if (hasSpecP)
        spec = specP;
    const float flux = attribute(a, "_flux", 0.0f);
    const float emit = attribute(a, "_emit", 0.0f);
    bool hasSp = false;
    const float spRaw = attribute(a, "_sp", 0.0f, &hasSp);
    // The stored value is one higher than the one used: 1.3 becomes 0.3. A missing key gives -1,
    // which fails the range test below, so reflectivity then falls back to the metal value.
    const float sp = hasSp ? spRaw - 1.0f : -1.0f;
    const float metal = attribute(a, "_metal", 0.0f);
    const float weightedSpec = spec * weight;

    if (type == "_metal" && !hasWeight) {
        palette.reflectivity[i] = (sp >= 0.0f && sp <= 1.0f) ? sp : metal;
        palette.shininess[i] = shin;
        palette.metallic[i] = metal;
    } else if (type == "_metal") {
        palette.reflectivity[i] = weightedSpec;
        palette.shininess[i] = shin;
        palette.metallic[i] = weight;
    } else if (type == "_plastic") {
        palette.reflectivity[i] = weightedSpec;
        palette.shininess[i] = shin;
        palette.metallic[i] = 0.0f;
    } else if (type == "_emit") {
        palette.reflectivity[i] = 0.1f;
        palette.shininess[i] = 1.0f;
        // Flux is a power of ten: flux 2 with an emit of 0.5 and no weight gives 100 * 0.5 * 0.1 =
        // 5.
        palette.emissive[i] = std::pow(10.0f, flux) * (hasWeight ? weight : emit) * 0.1f;
    } else if (type == "_glass") {
        palette.reflectivity[i] = 0.1f;
        palette.shininess[i] = shin;
        // A missing alpha reads as 0, so it counts as see-through. Only the top byte of the
        // colour, its alpha, is replaced; red, green and blue stay.
        if (weight > 0.0f || alpha < 1.0f)
            palette.colour[i] = (palette.colour[i] & 0x00ffffffu) | (127u << 24);
    }
}

// Kinds named by the file's notes: note k's kind covers palette indices 249 - 8k .. 256 - 8k.
void readNoteKinds(const VoxChunkTree* tree, uint8_t kinds[256])
{
    memset(kinds, 0, 256);
    TArray<TString> notes;
    if (!getVoxNotes(tree, notes))
        return;
    // Thirty-two notes are enough for the whole palette: note 31 covers indices 1 to 8.
    for (int32_t k = 0; k < notes.count() && k < 32; k++) {
        const TString& note = notes[k];
        if (note.length() < 4 || memcmp(note.c_str(), "$SK_", 4) != 0)
            continue;
        const int32_t kind = materialKindFromName(note.c_str() + 4, int32_t(note.length()) - 4);
        if (kind <= 0)
            continue;
        for (int32_t i = 249 - 8 * k; i <= 256 - 8 * k; i++)
            if (i >= 0 && i <= 255)
                kinds[i] = uint8_t(kind);
    }
}

} // namespace

bool readVoxSceneGrid(const VoxChunkTree* tree, VoxGrid& grid)
{
    // Every model is read before the first placement is made, because placements point into this
    // array.
    TArray<VoxGrid> models;
    if (!readModelGrids(tree, models))
        return false;

    TArray<Placement> placements;
    // The limits start inverted, so the first placement sets both.
    int64_t lo[3] = {INT32_MAX, INT32_MAX, INT32_MAX}, hi[3] = {-INT32_MAX, -INT32_MAX, -INT32_MAX};
    for (const VoxSceneNode* node : tree->root->nodes) {
        // A model that holds no grid (damaged sizes, or an empty model) places nothing.
        if (node->kind != VoxSceneNodeKind::Shape || node->modelId < 0 || node->modelId >= models.count() ||
            !models[node->modelId].hasVoxels())
            continue;
        const Placement p = placementOf(node, models[node->modelId]);
        placements.push(p);
        for (int axis = 0; axis < 3; axis++) {
            const int64_t from = node->accumulated.translation[axis] - p.extent[axis] / 2;
            lo[axis] = std::min(lo[axis], from);
            hi[axis] = std::max(hi[axis], from + p.extent[axis] - 1);
        }
    }
    if (placements.count() == 0) {
        // A scene without a placeable shape is a success with an empty grid, not an error.
        grid = VoxGrid();
        return true;
    }
    // Both limits are inclusive, hence the added one: lo 8 and hi 12 span 5 voxels.
    const int64_t n[3] = {hi[0] - lo[0] + 1, hi[1] - lo[1] + 1, hi[2] - lo[2] + 1};
    // The span depends on distance, not on content: two single voxels 2000 apart on every axis
    // would need 2001 cubed, about 8 billion voxels.
    if (n[0] * n[1] > kMaxSceneVoxels || n[0] * n[1] * n[2] > kMaxSceneVoxels || !grid.resize(n[0], n[1], n[2])) {
        TLog::printf(LOG_ERROR, "The scene of a .vox file spans %lld x %lld x %lld voxels, more than fit in one grid",
                     (long long)(hi[0] - lo[0] + 1), (long long)(hi[1] - lo[1] + 1), (long long)(hi[2] - lo[2] + 1));
        return false;
    }
    for (const Placement& p : placements) {
        const int32_t* t = p.node->accumulated.translation;
        const bool identity = p.node->accumulated.isIdentityRotation();
        // An unturned model is placed straight from its own grid without a copy. The turned grid
        // needs a name here, as source refers to it until the placing is done.
        const VoxGrid turned = identity ? VoxGrid() : turnedModel(p);
        const VoxGrid& source = identity ? *p.model : turned;
        VoxBounds box;
        // Scene coordinates become grid coordinates by subtracting lo. A lone unturned model 5
        // wide at translation 10 has lo 8 and offset 2, so its box runs from 0 to 4.
        box.minX = int32_t(t[0] - p.offset[0] - lo[0]);
        box.minY = int32_t(t[1] - p.offset[1] - lo[1]);
        box.minZ = int32_t(t[2] - p.offset[2] - lo[2]);
        box.maxX = box.minX + int32_t(source.sizeX) - 1;
        box.maxY = box.minY + int32_t(source.sizeY) - 1;
        box.maxZ = box.minZ + int32_t(source.sizeZ) - 1;
        if (!grid.place(source, box)) {
            TLog::printf(LOG_ERROR, "The scene of a .vox file places a model too far away to hold in one grid");
            return false;
        }
    }
    return true;
}

// Chunks are applied in file order. A glass material changes the alpha of a colour already in the
// palette, so it relies on the RGBA chunk coming before it.
void readVoxPalette(const VoxChunkTree* tree, VoxPalette& palette)
{
    for (const VoxChunk* chunk : tree->root->children) {
        if (chunk->id == voxChunkId("RGBA")) {
            memcpy(palette.colour, static_cast<const VoxChunk_RGBA*>(chunk)->colour, sizeof palette.colour);
        } else if (chunk->id == voxChunkId("IMAP")) {
            memcpy(palette.indexMap, static_cast<const VoxChunk_IMAP*>(chunk)->map, sizeof palette.indexMap);
            palette.hasIndexMap = true;
        } else if (chunk->id == voxChunkId("MATL")) {
            const auto* matl = static_cast<const VoxChunk_MATL*>(chunk);
            if (matl->materialId >= 0 && matl->materialId <= 255)
                readMaterial(*matl, palette);
        }
    }
}

// The tree is freed on every path out of here, and object is changed only once nothing can return
// false any more.
bool convertVoxFile(const TString& path, VoxelObject& object, bool swapAxes)
{
    VoxChunkTree* tree = createVoxChunkTree(false, 9);
    VoxGrid grid;
    if (!readVoxFile(tree, path.c_str()) || !readVoxSceneGrid(tree, grid)) {
        destroyVoxChunkTree(tree);
        return false;
    }
    // The axes are swapped on the finished scene, so all placing above works in the file's own
    // axes.
    if (swapAxes && grid.hasVoxels())
        grid.swapYZ();

    VoxPalette file;
    readVoxPalette(tree, file);
    if (file.hasIndexMap) {
        // The map lists palette slots in display order; voxels follow their colour to its slot.
        // An index the map does not name keeps its value.
        const VoxPalette source = file;
        uint8_t inverse[256];
        for (int32_t i = 0; i < 256; i++)
            inverse[i] = uint8_t(i);
        for (int32_t i = 0; i < 256; i++) {
            const uint8_t m = source.indexMap[i];
            file.colour[i] = source.colour[m];
            file.reflectivity[i] = source.reflectivity[m];
            file.shininess[i] = source.shininess[m];
            file.metallic[i] = source.metallic[m];
            file.emissive[i] = source.emissive[m];
            // Slot and voxels move together. If map entry 1 is 5, slot 1 takes the colour and
            // material of slot 5 and voxels of value 5 become 1. When two entries name the same
            // slot, both get its colour and the voxels follow the later one.
            inverse[m] = uint8_t(i);
        }
        for (int64_t i = 0; i < grid.total(); i++)
            grid.voxels[i] = inverse[grid.voxels[i]];
    }

    // Counted after the renumbering, so the flags refer to final slots, as do the note kinds
    // looked up below.
    bool used[256] = {};
    for (int64_t i = 0; i < grid.total(); i++)
        used[grid.voxels[i]] = true;
    // Index 0 means an empty voxel and needs no material.
    used[0] = false;

    uint8_t kinds[256];
    readNoteKinds(tree, kinds);
    Palette palette;
    for (int32_t i = 0; i < 256; i++) {
        if (!used[i])
            continue;
        Material& m = palette.entries[i];
        m.kind = kinds[i] != 0 ? kinds[i] : defaultVoxKinds[i];
        // Red is the lowest byte and alpha the highest. The 127 set for glass comes out as about
        // 0.5.
        const uint32_t c = file.colour[i];
        m.color = TColor(float(c & 0xff) / 255.0f, float((c >> 8) & 0xff) / 255.0f, float((c >> 16) & 0xff) / 255.0f,
                         float(c >> 24) / 255.0f);
        m.reflectivity = file.reflectivity[i];
        m.shininess = file.shininess[i];
        m.metallic = file.metallic[i];
        m.emissive = file.emissive[i];
    }
    // Must follow the loop, which would otherwise put the file's colour back when slot 255 is in
    // use. Only the colour is replaced.
    palette.entries[255].color = TColor(1.0f, 0.0f, 0.0f, 0.5f);
    // The grid and the palette hold their own data by now, so nothing below needs the tree.
    destroyVoxChunkTree(tree);

    PaletteManager* palettes = getPaletteManager();
    if (!palettes) {
        TLog::printf(LOG_ERROR, "Cannot convert %s: there is no palette manager", path.c_str());
        return false;
    }
    object.paletteId = palettes->addPalette(palette);
    // The old voxels are released only here, after the last failure exit, so a failed conversion
    // keeps the object's earlier model.
    TFreeFunc(object.voxels);
    object.sizeX = int32_t(grid.sizeX), object.sizeY = int32_t(grid.sizeY), object.sizeZ = int32_t(grid.sizeZ);
    // An empty scene still gets a one-byte block, with the grid's sizes telling that it holds no
    // voxels.
    object.voxels = static_cast<uint8_t*>(TAllocZeroedFunc(uint64_t(grid.total() > 0 ? grid.total() : 1)));
    if (grid.total() > 0)
        memcpy(object.voxels, grid.voxels, uint64_t(grid.total()));
    return true;
}

#include "world/entity/voxelobject.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tlib/base/tbinary.h"
#include "tlib/base/tcost_account.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tmath.h"
#include "tlib/base/tmem/tmem.h"
#include "tlib/base/tstream.h"
#include "tlib/gfx/tgpu_deleter.h"
#include "tlib/gfx/trenderer_context.h"
#include "world/entity/voxelobject_walk_meter.h"
#include "world/vox/palettemanager.h"

static TRendererContext* gVoxelContext = nullptr;
static VoxelTextureUploadFunc gVoxelUploader = nullptr;

void setVoxelRendererContext(TRendererContext* context)
{
    gVoxelContext = context;
}

TRendererContext* getVoxelRendererContext()
{
    return gVoxelContext;
}

void setVoxelTextureUploader(VoxelTextureUploadFunc upload)
{
    gVoxelUploader = upload;
}

bool isAllZero(const uint8_t* bytes, int64_t n)
{
    if (n <= 0)
        return true;
    return bytes[0] == 0 && (n == 1 || memcmp(bytes, bytes + 1, size_t(n - 1)) == 0);
}

VoxelObject* createVoxelObject()
{
    VoxelObject* grid = static_cast<VoxelObject*>(TAllocFunc(sizeof(VoxelObject)));
    grid->init();
    return grid;
}

void destroyVoxelObject(VoxelObject* grid)
{
    if (!grid)
        return;
    grid->release();
    TFreeFunc(grid);
}

static uint32_t padTo4(int32_t n)
{
    return (uint32_t(n) + 3u) & ~3u;
}

// ---- Lifecycle --------------------------------------------------------------------------------

void VoxelObject::init()
{
    sizeX = sizeY = sizeZ = 0;
    voxels = nullptr;
    collisionFlags = nullptr;
    voxelSize = 0.1f;
    memset(emissiveGlass, 255, sizeof emissiveGlass);
    disconnected = 0;
    dropFragments = 0;
    texture = nullptr;
    textureDirty = 0;
    textureRecreate = 0;
    for (int i = 0; i < 3; i++)
        dirtyMin[i] = dirtyMax[i] = 0;
    paletteId = 0;
    dominantIndex = 0;
    voxelCount = 0;
    rowSpans = nullptr;
    chargedAccount = nullptr;
    chargedBytes = 0;
}

void VoxelObject::release()
{
    releaseTexture();
    TFreeFunc(voxels);
    TFreeFunc(collisionFlags);
    TFreeFunc(rowSpans);
    voxels = collisionFlags = rowSpans = nullptr;
    if (chargedAccount)
        chargedAccount->release(chargedBytes);
    chargedAccount = nullptr;
    chargedBytes = 0;
}

bool VoxelObject::isSizeAllowed(int64_t sx, int64_t sy, int64_t sz, const char* what)
{
    // Each factor is below 2^31 + 4 once checked, so no product of two passes 2^63; the third
    // multiplies only a product already known to be at most kMaxVoxels.
    const auto within = [](int64_t x, int64_t y, int64_t z) {
        return x <= kMaxVoxels && y <= kMaxVoxels && z <= kMaxVoxels && x * y <= kMaxVoxels &&
               (x * y == 0 || z <= kMaxVoxels / (x * y));
    };
    const auto padded = [](int64_t n) { return (n + 3) & ~int64_t(3); };
    if (sx >= 0 && sy >= 0 && sz >= 0 && within(sx, sy, sz) && within(padded(sx), padded(sy), padded(sz)))
        return true;
    TLog::printf(LOG_ERROR, "%s: a voxel grid of %lld x %lld x %lld is refused (at most %lld voxels)", what,
                 (long long)sx, (long long)sy, (long long)sz, (long long)kMaxVoxels);
    return false;
}

bool VoxelObject::setSize(int32_t sx, int32_t sy, int32_t sz, GridWalkMeter* meter)
{
    TFreeFunc(voxels);
    voxels = nullptr;
    sizeX = sizeY = sizeZ = 0;
    if (!isSizeAllowed(sx, sy, sz, "VoxelObject::setSize"))
        return false;
    const int64_t total = int64_t(sx) * sy * sz;
    uint8_t* block;
    if (!meter) {
        // Zeroed by the allocator, which skips the fill for pages fresh from the system: a large
        // grid (a loaded model, a debris box) is then written only where voxels go.
        block = static_cast<uint8_t*>(TAllocZeroedFunc(uint64_t(total)));
    } else {
        // Left to the bands below: the allocator's own clearing is one step of the whole block
        // when it hands back memory used before, and its fresh pages fault in wherever the first
        // voxels of the fill fall.
        block = static_cast<uint8_t*>(TAllocFunc(uint64_t(total)));
        for (int64_t begin = 0; begin < total; begin += GridWalkMeter::kCellsPerStep) {
            const int64_t end = std::min(total, begin + GridWalkMeter::kCellsPerStep);
            if (!meter->walked(end - begin)) {
                TFreeFunc(block);
                return false;
            }
            memset(block + begin, 0, size_t(end - begin));
        }
    }
    voxels = block;
    sizeX = sx;
    sizeY = sy;
    sizeZ = sz;
    return true;
}

// ---- Palette access ---------------------------------------------------------------------------

const Palette& VoxelObject::getPalette() const
{
    static const Palette noPalette;
    PaletteManager* manager = getPaletteManager();
    if (manager && manager->isValidIndex(paletteId))
        return manager->getPalette(paletteId);
    return noPalette;
}

const Material& VoxelObject::getMaterial(int32_t index) const
{
    return getPalette().entries[uint8_t(index)];
}

bool VoxelObject::isSolidAt(const Palette& palette, int64_t i) const
{
    uint8_t v = voxels[i];
    return v != 0 && palette.entries[v].kind != MATERIAL_UNPHYSICAL;
}

// A table of 256 solid answers, so the passes test one byte per voxel.
static void makeSolidTable(const Palette& palette, uint8_t solid[256])
{
    solid[0] = 0;
    for (int v = 1; v < 256; v++)
        solid[v] = palette.entries[v].kind != MATERIAL_UNPHYSICAL ? 1 : 0;
}

// Most palettes have no unphysical entry: then every filled voxel is solid and a row needs no
// lookup per voxel, which the compiler turns into wide compares.
static bool allEntriesSolid(const uint8_t solid[256])
{
    bool all = true;
    for (int v = 1; v < 256; v++)
        all = all && solid[v];
    return all;
}

// The solid bit of w voxels of a row.
static void writeSolidRow(const uint8_t* v, uint8_t* f, int32_t w, const uint8_t solid[256], bool allSolid)
{
    if (allSolid) {
        for (int32_t k = 0; k < w; k++)
            f[k] = v[k] ? VoxelObject::kSolid : 0;
    } else {
        for (int32_t k = 0; k < w; k++)
            f[k] = solid[v[k]] ? VoxelObject::kSolid : 0;
    }
}

bool VoxelObject::hasAnyVoxel() const
{
    return !isAllZero(voxels, isEmpty() ? 0 : getVoxelTotal());
}

bool VoxelObject::hasSolidVoxel() const
{
    uint8_t solid[256];
    makeSolidTable(getPalette(), solid);
    int64_t n = isEmpty() ? 0 : getVoxelTotal();
    for (int64_t i = 0; i < n; i++)
        if (solid[voxels[i]])
            return true;
    return false;
}

int32_t VoxelObject::countNonEmptyVoxels() const
{
    return int32_t(countNonEmpty(voxels, isEmpty() ? 0 : getVoxelTotal()));
}

int64_t VoxelObject::countNonEmpty(const uint8_t* voxels, int64_t n)
{
    // Non-zero bytes are counted eight at a time: one high bit per non-zero byte, exact (no
    // borrow between bytes), moved to the low bit and summed into the top byte by a multiply,
    // which needs neither a branch per word nor a popcount instruction.
    int64_t count = 0;
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        memcpy(&w, voxels + i, 8);
        uint64_t t = (w & 0x7f7f7f7f7f7f7f7full) + 0x7f7f7f7f7f7f7f7full;
        uint64_t bits = ((t | w) & 0x8080808080808080ull) >> 7;
        count += int64_t((bits * 0x0101010101010101ull) >> 56);
    }
    for (; i < n; i++)
        count += voxels[i] != 0;
    return count;
}

int32_t VoxelObject::countVoxels()
{
    voxelCount = countNonEmptyVoxels();
    return voxelCount;
}

TAabb VoxelObject::getLocalBounds() const
{
    return {TVec3(0.0f, 0.0f, 0.0f), TVec3(float(sizeX), float(sizeY), float(sizeZ)) * voxelSize};
}

// ---- Row spans --------------------------------------------------------------------------------

void VoxelObject::allocRowSpans()
{
    TFreeFunc(rowSpans);
    // An empty grid has no rows; a zero x size must not leave a table sized by y and z.
    rowSpans = isEmpty() ? nullptr : static_cast<uint8_t*>(TAllocFunc(uint64_t(sizeY + 1) * uint64_t(sizeZ) * 2));
}

bool VoxelObject::rebuildRowSpans(GridWalkMeter* meter)
{
    allocRowSpans();
    return !rowSpans || updateRowSpansBox(0, sizeZ, nullptr, rowSpans, meter);
}

// Empty rows of a slice counted from row `first` stepping by `step`, up to `limit`.
static inline uint8_t sliceLead(const uint8_t* slice, int32_t sizeX, int32_t limit, int32_t first, int32_t step)
{
    int32_t count = 0;
    while (count < limit && isAllZero(slice + int64_t(first + step * count) * sizeX, sizeX))
        count++;
    return uint8_t(count);
}

// The lead and trail pair of one row: empty rows get (m, m).
static inline void rowSpanOf(const uint8_t* row, int32_t sizeX, int32_t m, uint8_t* pair)
{
    if (isAllZero(row, sizeX)) {
        pair[0] = pair[1] = uint8_t(m);
        return;
    }
    int32_t rowLead = 0;
    while (rowLead < m && row[rowLead] == 0)
        rowLead++;
    int32_t rowTrail = 0;
    while (rowTrail < m && row[sizeX - 1 - rowTrail] == 0)
        rowTrail++;
    pair[0] = uint8_t(rowLead);
    pair[1] = uint8_t(rowTrail);
}

void VoxelObject::updateRowSpans(int32_t z0, int32_t z1, uint8_t* table) const
{
    updateRowSpansBox(z0, z1, nullptr, table);
}

void VoxelObject::updateRowSpansBox(int32_t z0, int32_t z1, const VoxelBox& box, uint8_t* table) const
{
    updateRowSpansBox(z0, z1, &box, table);
}

bool VoxelObject::updateRowSpansBox(int32_t z0, int32_t z1, const VoxelBox* box, uint8_t* table,
                                    GridWalkMeter* meter) const
{
    if (!table || isEmpty())
        return true;
    const int32_t n = sizeY < 255 ? sizeY : 255;
    const int32_t m = sizeX < 255 ? sizeX : 255;
    for (int32_t z = z0; z < z1; z++) {
        const uint8_t* slice = voxels + int64_t(sizeX) * sizeY * z;
        // Rows the old table left out were empty; the ones it holds outside the box stand.
        // Without a box every row is taken again.
        const int32_t oldFirst = box ? table[2 * z] : sizeY, oldLast = box ? sizeY - 1 - table[2 * z + 1] : -1;
        const int32_t lead = table[2 * z] = sliceLead(slice, sizeX, n, 0, 1);
        const int32_t trail = table[2 * z + 1] = sliceLead(slice, sizeX, n, sizeY - 1, -1);
        if (!walkedOn(meter, int64_t(sizeX) * (lead + trail)))
            return false;
        for (int32_t y = lead; y <= sizeY - 1 - trail; y++) {
            if (!walkedOn(meter, sizeX))
                return false;
            const bool held = y >= oldFirst && y <= oldLast;
            const bool inBox = !box || (y >= box->min.y && y <= box->max.y);
            if (held && !inBox)
                continue;
            const uint8_t* row = slice + int64_t(y) * sizeX;
            uint8_t* pair = table + 2 * int64_t(sizeZ) + 2 * (int64_t(z) * sizeY + y);
            // A filled voxel before the box (or after it) still ends the row where it did.
            if (held && pair[0] < m && pair[0] < box->min.x && pair[1] < m && sizeX - 1 - pair[1] > box->max.x)
                continue;
            rowSpanOf(row, sizeX, m, pair);
        }
    }
    return !meter || meter->spendPending();
}

// ---- Collision bytes --------------------------------------------------------------------------

void VoxelObject::resetCollisionFlags()
{
    TFreeFunc(collisionFlags);
    voxelCount = 0;
    collisionFlags = static_cast<uint8_t*>(TAllocFunc(isEmpty() ? 0 : uint64_t(getVoxelTotal())));
}

bool VoxelObject::updateSolidFlagsAndCount(GridWalkMeter* meter)
{
    int32_t counts[256] = {};
    voxelCount = 0;
    int32_t best = 0;
    uint8_t solid[256];
    makeSolidTable(getPalette(), solid);
    const bool allSolid = allEntriesSolid(solid);
    const int64_t n = isEmpty() ? 0 : getVoxelTotal();
    // Row by row, so that empty rows cost a compare and a clear: a large box with few voxels
    // (a few bytes of a file can declare one) takes time by its voxels, not by its volume.
    for (int64_t start = 0; start < n; start += sizeX) {
        if (!walkedOn(meter, sizeX))
            return false;
        if (isAllZero(voxels + start, sizeX)) {
            if (collisionFlags)
                memset(collisionFlags + start, 0, size_t(sizeX));
            continue;
        }
        if (collisionFlags)
            writeSolidRow(voxels + start, collisionFlags + start, sizeX, solid, allSolid);
        // By runs of one index: a count that beats the best somewhere inside a run still
        // beats it at the run's end, so the dominant index is the one the voxel-by-voxel
        // rule picks, without a dependent count update per voxel.
        const int64_t end = start + sizeX;
        for (int64_t i = start; i < end;) {
            const uint8_t v = voxels[i];
            int64_t j = i + 1;
            while (j < end && voxels[j] == v)
                j++;
            if (v != 0) {
                const int32_t run = int32_t(j - i);
                voxelCount += run;
                counts[v] += run;
                if (counts[v] > best) {
                    best = counts[v];
                    dominantIndex = v;
                }
            }
            i = j;
        }
    }
    return !meter || meter->spendPending();
}

bool VoxelObject::rebuildSolidFlagsAndCount(GridWalkMeter* meter)
{
    resetCollisionFlags();
    return updateSolidFlagsAndCount(meter);
}

void VoxelObject::updateSolidFlagsBox(int32_t x0, int32_t y0, int32_t z0, int32_t x1, int32_t y1, int32_t z1)
{
    if (!collisionFlags || x1 < x0)
        return;
    uint8_t solid[256];
    makeSolidTable(getPalette(), solid);
    const bool allSolid = allEntriesSolid(solid);
    const int32_t w = x1 - x0 + 1;
    for (int32_t z = z0; z <= z1; z++)
        for (int32_t y = y0; y <= y1; y++) {
            const int64_t start = indexOf(x0, y, z);
            writeSolidRow(voxels + start, collisionFlags + start, w, solid, allSolid);
        }
}

// Face bits of the solid voxel at (x, y, z) from the solid bits around it.
static inline uint8_t faceBits(const VoxelObject& g, const uint8_t* flags, int32_t x, int32_t y, int32_t z, int64_t i)
{
    const int64_t sy = g.sizeX;
    const int64_t sz = int64_t(g.sizeX) * g.sizeY;
    uint8_t b = VoxelObject::kSolid;
    if (x == 0 || !(flags[i - 1] & VoxelObject::kSolid))
        b |= VoxelObject::kFaceMinusX;
    if (x == g.sizeX - 1 || !(flags[i + 1] & VoxelObject::kSolid))
        b |= VoxelObject::kFacePlusX;
    if (y == 0 || !(flags[i - sy] & VoxelObject::kSolid))
        b |= VoxelObject::kFaceMinusY;
    if (y == g.sizeY - 1 || !(flags[i + sy] & VoxelObject::kSolid))
        b |= VoxelObject::kFacePlusY;
    if (z == 0 || !(flags[i - sz] & VoxelObject::kSolid))
        b |= VoxelObject::kFaceMinusZ;
    if (z == g.sizeZ - 1 || !(flags[i + sz] & VoxelObject::kSolid))
        b |= VoxelObject::kFacePlusZ;
    return b;
}

// Face bits of the solid voxels of row[xa..xb] whose six neighbours all lie inside the grid.
// Only the solid bit of a neighbour is read and writing keeps it, so the row is computed in
// blocks into a buffer first: with no store between the loads the loop runs wide.
static void updateInnerRowFaces(uint8_t* row, int64_t sy, int64_t sz, int32_t xa, int32_t xb)
{
    constexpr int32_t kBlock = 256;
    uint8_t out[kBlock];
    for (int32_t from = xa; from <= xb; from += kBlock) {
        const int32_t n = xb - from + 1 < kBlock ? xb - from + 1 : kBlock;
        const uint8_t* c = row + from;
        for (int32_t k = 0; k < n; k++) {
            const uint8_t open = uint8_t(((~c[k - 1] >> 7) & 1) | (((~c[k + 1] >> 7) & 1) << 1) |
                                         (((~c[k - sy] >> 7) & 1) << 2) | (((~c[k + sy] >> 7) & 1) << 3) |
                                         (((~c[k - sz] >> 7) & 1) << 4) | (((~c[k + sz] >> 7) & 1) << 5));
            out[k] = uint8_t((VoxelObject::kSolid | open) & (0 - (c[k] >> 7)));
        }
        memcpy(row + from, out, size_t(n));
    }
}

void VoxelObject::updateFaceFlagsBox(int32_t z0, int32_t z1, int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    if (!collisionFlags)
        return;
    const int64_t sy = sizeX;
    const int64_t sz = int64_t(sizeX) * sizeY;
    auto edge = [&](int32_t x, int32_t y, int32_t z) {
        const int64_t i = indexOf(x, y, z);
        if (collisionFlags[i] != 0)
            collisionFlags[i] = faceBits(*this, collisionFlags, x, y, z, i);
    };
    for (int32_t z = z0; z < z1; z++)
        for (int32_t y = y0; y <= y1; y++) {
            if (x1 < x0 || isAllZero(collisionFlags + indexOf(x0, y, z), x1 - x0 + 1))
                continue;
            const bool innerRow = y > 0 && y < sizeY - 1 && z > 0 && z < sizeZ - 1;
            const int32_t xa = innerRow ? (x0 > 1 ? x0 : 1) : x1 + 1;
            const int32_t xb = x1 < sizeX - 2 ? x1 : sizeX - 2;
            if (xa > xb) {
                for (int32_t x = x0; x <= x1; x++)
                    edge(x, y, z);
                continue;
            }
            for (int32_t x = x0; x < xa; x++)
                edge(x, y, z);
            updateInnerRowFaces(collisionFlags + indexOf(0, y, z), sy, sz, xa, xb);
            for (int32_t x = xb + 1; x <= x1; x++)
                edge(x, y, z);
        }
}

void VoxelObject::updateFaceFlags(int32_t z0, int32_t z1)
{
    if (isEmpty())
        return;
    updateFaceFlagsBox(z0, z1, 0, 0, sizeX - 1, sizeY - 1);
}

void VoxelObject::rebuildCollisionFlagsBox(int32_t z0, int32_t z1, int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    if (!collisionFlags)
        return;
    uint8_t solid[256];
    makeSolidTable(getPalette(), solid);
    const int64_t sy = sizeX;
    const int64_t sz = int64_t(sizeX) * sizeY;
    for (int32_t z = z0; z < z1; z++)
        for (int32_t y = y0; y <= y1; y++)
            for (int32_t x = x0; x <= x1; x++) {
                int64_t i = indexOf(x, y, z);
                if (!solid[voxels[i]]) {
                    collisionFlags[i] = 0;
                    continue;
                }
                uint8_t b = kSolid;
                if (x == 0 || !solid[voxels[i - 1]])
                    b |= kFaceMinusX;
                if (x == sizeX - 1 || !solid[voxels[i + 1]])
                    b |= kFacePlusX;
                if (y == 0 || !solid[voxels[i - sy]])
                    b |= kFaceMinusY;
                if (y == sizeY - 1 || !solid[voxels[i + sy]])
                    b |= kFacePlusY;
                if (z == 0 || !solid[voxels[i - sz]])
                    b |= kFaceMinusZ;
                if (z == sizeZ - 1 || !solid[voxels[i + sz]])
                    b |= kFacePlusZ;
                collisionFlags[i] = b;
            }
}

void VoxelObject::rebuildCaches()
{
    rebuildRowSpans();
    rebuildSolidFlagsAndCount();
    updateFaceFlags(0, sizeZ);
}

// ---- Histograms -------------------------------------------------------------------------------

void VoxelObject::addIndexHistogram(int64_t i0, int64_t i1, int32_t counts[256]) const
{
    for (int64_t i = i0; i < i1; i++)
        counts[voxels[i]]++;
}

// Walks the indices from `held` and moves on whenever a count beats the held one.
static uint8_t pickDominant(const int32_t counts[256], uint8_t held)
{
    int32_t best = counts[held];
    for (int i = 0; i < 256; i++) {
        if (counts[i] > best) {
            best = counts[i];
            held = uint8_t(i);
        }
    }
    return held;
}

void VoxelObject::setCountsFromHistogram(int32_t counts[256])
{
    counts[0] = 0;
    int64_t sum = 0;
    for (int i = 0; i < 256; i++)
        sum += counts[i];
    voxelCount = int32_t(sum);
    dominantIndex = pickDominant(counts, dominantIndex);
}

void VoxelObject::recountDominantIndex()
{
    int32_t counts[256] = {};
    addIndexHistogram(0, isEmpty() ? 0 : getVoxelTotal(), counts);
    counts[0] = 0;
    int64_t sum = 0;
    for (int i = 0; i < 256; i++)
        sum += counts[i];
    voxelCount = int32_t(sum);
    dominantIndex = pickDominant(counts, 0);
}

// ---- Texture ----------------------------------------------------------------------------------

void VoxelObject::releaseTexture()
{
    deleteTextureDeferred(texture);
    texture = nullptr;
}

void VoxelObject::createTexture(bool upload)
{
    textureRecreate = 0;
    releaseTexture();
    // Without a texture there is nothing to upload.
    textureDirty = 0;
    if (isEmpty() || !gVoxelContext)
        return;
    TTextureDesc desc;
    desc.type = TTextureDesc::kType3D;
    desc.width = padTo4(sizeX);
    desc.height = padTo4(sizeY);
    desc.depth = padTo4(sizeZ);
    desc.arraySize = 1;
    desc.format = TTextureDesc::kFormatR8Uint;
    desc.filter = TTextureDesc::kFilterNearest;
    desc.address = TTextureDesc::kAddressClampToBorder;
    desc.mips = 3;
    desc.flags = TTextureDesc::kFlagBindless | TTextureDesc::kFlagUnorderedAccess;
    // Grid sizes come from model and save files: a grid past the GPU's largest 3D texture gets
    // no texture and is not drawn.
    const uint32_t limit = gVoxelContext->getCaps().maxTextureSize3D;
    if (limit > 0 && (desc.width > limit || desc.height > limit || desc.depth > limit)) {
        TLog::printf(LOG_ERROR, "Voxel object of size (%d, %d, %d) is larger than the largest 3D texture (%u); it is not drawn",
                     sizeX, sizeY, sizeZ, limit);
        return;
    }
    texture = gVoxelContext->createTexture(&desc, nullptr, "VoxelObject::VoxTexture");
    if (!texture)
        return; // none until the next createTexture
    textureDirty = 1;
    dirtyMin[0] = dirtyMin[1] = dirtyMin[2] = 0;
    dirtyMax[0] = desc.width;
    dirtyMax[1] = desc.height;
    dirtyMax[2] = desc.depth;
    if (upload && gVoxelUploader)
        gVoxelUploader(*this, true);
}

void VoxelObject::markTextureDirty()
{
    if (isEmpty()) {
        releaseTexture();
        return;
    }
    uint32_t w = padTo4(sizeX), h = padTo4(sizeY), d = padTo4(sizeZ);
    textureDirty = 1;
    textureRecreate = !texture || texture->desc.width != w || texture->desc.height != h || texture->desc.depth != d;
    dirtyMin[0] = dirtyMin[1] = dirtyMin[2] = 0;
    dirtyMax[0] = w;
    dirtyMax[1] = h;
    dirtyMax[2] = d;
}

void VoxelObject::markDirtyRegion(int32_t x0, int32_t y0, int32_t z0, int32_t x1, int32_t y1, int32_t z1)
{
    if (textureRecreate)
        return;
    int32_t lo[3] = {x0, y0, z0};
    int32_t hi[3] = {x1, y1, z1};
    for (int a = 0; a < 3; a++) {
        uint32_t l = uint32_t(lo[a] > 0 ? lo[a] : 0) & ~3u;
        uint32_t h = (uint32_t(hi[a] > 0 ? hi[a] : 0) | 3u) + 1u;
        if (textureDirty) {
            if (l < dirtyMin[a])
                dirtyMin[a] = l;
            if (h > dirtyMax[a])
                dirtyMax[a] = h;
        } else {
            dirtyMin[a] = l;
            dirtyMax[a] = h;
        }
    }
    textureDirty = 1;
}

// ---- Binary record ----------------------------------------------------------------------------

// Pairs (run length - 1, index), runs of at most 256 equal voxels.
static void encodeRuns(const uint8_t* v, int64_t n, TOutputStream& out)
{
    uint8_t batch[4096];
    int32_t used = 0;
    int64_t p = 0;
    while (p < n) {
        uint8_t value = v[p++];
        int64_t left = n - p;
        int64_t limit = left < 255 ? left : 255;
        int64_t c = 0;
        if (limit == 255) {
            uint64_t pattern = 0x0101010101010101ull * value;
            while (c + 8 <= 255) {
                uint64_t w;
                memcpy(&w, v + p + c, 8);
                if (w != pattern)
                    break;
                c += 8;
            }
        }
        while (c < limit && v[p + c] == value)
            c++;
        batch[used++] = uint8_t(c);
        batch[used++] = value;
        p += c;
        if (used == int32_t(sizeof batch)) {
            out.writeBytes(batch, uint64_t(used));
            used = 0;
        }
    }
    if (used)
        out.writeBytes(batch, uint64_t(used));
}

void VoxelObject::write(BinWriter& w) const
{
    w.writeInt32(sizeX);
    w.writeInt32(sizeY);
    w.writeInt32(sizeZ);
    int64_t n = getVoxelTotal();
    if (n > 0) {
        TMemoryStream runs;
        encodeRuns(voxels, n, runs);
        w.writeUInt32(uint32_t(runs.getSize()));
        w.writeBytes(runs.getData(), runs.getSize());
    }
    w.writeInt32(paletteId);
    w.writeFloat(voxelSize);
    w.writeBytes(emissiveGlass, sizeof emissiveGlass);
    w.writeBool(disconnected != 0);
}

bool VoxelObject::read(BinReader& r)
{
    int32_t sx = 0, sy = 0, sz = 0;
    r.readInt32(sx);
    r.readInt32(sy);
    r.readInt32(sz);
    TFreeFunc(voxels);
    voxels = nullptr;
    sizeX = sizeY = sizeZ = 0;

    auto fail = [&](const char* why) {
        TFreeFunc(voxels);
        voxels = nullptr;
        sizeX = sizeY = sizeZ = 0;
        TLog::printf(LOG_ERROR, "Voxel record of %d x %d x %d is damaged: %s", sx, sy, sz, why);
        return false;
    };
    if (r.hasError())
        return fail("it is cut short");
    if (sx < 0 || sy < 0 || sz < 0)
        return fail("negative size");
    uint64_t total = uint64_t(sx) * uint64_t(sy);
    if (total > 0x7fffffffull || (total *= uint64_t(sz)) > 0x7fffffffull)
        return fail("too many voxels");

    if (total > 0) {
        uint32_t byteCount = 0;
        r.readUInt32(byteCount);
        // Each pair covers 1 to 256 voxels.
        if (r.hasError() || (byteCount & 1) || byteCount > 0x7ffffffeu || uint64_t(byteCount) / 2 * 256 < total || uint64_t(byteCount) / 2 > total)
            return fail("the run count does not fit the size");
        // The runs are read before the grid is allocated, so that memory follows the bytes
        // actually present rather than the counts the record claims: in place over a record in
        // memory, else copied in pieces.
        TArray<uint8_t> copy;
        const uint8_t* runs = r.view(byteCount);
        if (!runs) {
            if (r.hasError())
                return fail("the runs are cut short");
            uint64_t have = 0;
            while (have < byteCount) {
                uint64_t piece = byteCount - have < 65536 ? byteCount - have : 65536;
                copy.resize(int32_t(have + piece));
                r.readBytes(copy.data() + have, piece);
                if (r.hasError())
                    return fail("the runs are cut short");
                have += piece;
            }
            runs = copy.data();
        }
        // The runs must cover the grid exactly, so it is not zeroed first.
        if (!isSizeAllowed(sx, sy, sz, "VoxelObject::read"))
            return fail("too many voxels");
        voxels = static_cast<uint8_t*>(TAllocFunc(total));
        sizeX = sx;
        sizeY = sy;
        sizeZ = sz;
        uint64_t p = 0;
        for (uint32_t k = 0; k < byteCount; k += 2) {
#if defined(__SSE2__)
            // Runs of one voxel, which noisy grids are made of: sixteen pairs whose lengths are
            // all 0 are sixteen voxels, taken in one step.
            if (runs[k] == 0 && byteCount - k >= 32 && total - p >= 16) {
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(runs + k));
                const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(runs + k + 16));
                const __m128i lengths = _mm_and_si128(_mm_or_si128(a, b), _mm_set1_epi16(0x00ff));
                if (_mm_movemask_epi8(_mm_cmpeq_epi8(lengths, _mm_setzero_si128())) == 0xffff) {
                    const __m128i values = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(voxels + p), values);
                    p += 16;
                    k += 30; // and 2 more by the loop
                    continue;
                }
            }
#endif
            const uint64_t len = uint64_t(runs[k]) + 1;
            if (p + len > total)
                return fail("a run passes the end of the grid");
            // Short runs, the common case, as one 16-byte store of the value where it fits
            // (the next run overwrites the excess).
            if (len <= 16 && total - p >= 16)
                memset(voxels + p, runs[k + 1], 16);
            else
                memset(voxels + p, runs[k + 1], len);
            p += len;
        }
        if (p != total)
            return fail("the runs do not cover the grid");
    }
    // A box without voxels is the empty grid, whatever its other sizes claim.
    r.readInt32(paletteId);
    r.readFloat(voxelSize);
    r.readBytes(emissiveGlass, sizeof emissiveGlass);
    bool disc = false;
    r.readBool(disc);
    disconnected = disc ? 1 : 0;
    if (r.hasError())
        return fail("it is cut short");
    return true;
}

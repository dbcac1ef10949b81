#include "world/vox/voxfile.h"
#include "world/vox/voxchunktree.h"

#include <zlib.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tlib/base/tcompressed.h"
#include "tlib/base/tcost_account.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tmem/tmem.h"
#include "world/vox/palette.h"

// ---- Tables ------------------------------------------------------------------------------------

static constexpr uint8_t kindRange(int i)
{
    return i == 0 ? 0
         : i <= 8 ? MATERIAL_GLASS
         : i <= 24 ? MATERIAL_FOLIAGE
         : i <= 40 ? MATERIAL_DIRT
         : i <= 56 ? MATERIAL_ROCK
         : i <= 72 ? MATERIAL_WOOD
         : i <= 104 ? MATERIAL_MASONRY
         : i <= 120 ? MATERIAL_PLASTER
         : i <= 136 ? MATERIAL_METAL
         : i <= 152 ? MATERIAL_HEAVYMETAL
         : i <= 168 ? MATERIAL_PLASTIC
         : i <= 176 ? MATERIAL_HARDMETAL
         : i <= 184 ? MATERIAL_HARDMASONRY
         : i <= 192 ? MATERIAL_ICE
         : i <= 224 ? MATERIAL_NONE
         : i <= 240 ? MATERIAL_UNPHYSICAL
                    : MATERIAL_NONE;
}

struct DefaultKindTable {
    uint8_t v[256];
    constexpr DefaultKindTable() : v()
    {
        for (int i = 0; i < 256; i++)
            v[i] = kindRange(i);
    }
};
static constexpr DefaultKindTable kDefaultKinds;
const uint8_t defaultVoxKinds[256] = {
#define K(i) kDefaultKinds.v[i]
#define K8(i) K(i), K(i + 1), K(i + 2), K(i + 3), K(i + 4), K(i + 5), K(i + 6), K(i + 7)
#define K64(i) K8(i), K8(i + 8), K8(i + 16), K8(i + 24), K8(i + 32), K8(i + 40), K8(i + 48), K8(i + 56)
    K64(0), K64(64), K64(128), K64(192)
#undef K64
#undef K8
#undef K
};

// MagicaVoxel's default palette, packed with red in the lowest byte. It is regular: index 1
// onward walks the 6 x 6 x 6 cube of the channel values FF, CC, 99, 66, 33, 00 (red slowest,
// blue fastest) without its final black, then ramps of ten tones of red, green, blue and grey
// (EE, DD, BB, AA, 88, 77, 55, 44, 22, 11).
static uint32_t defaultPaletteColor(int index)
{
    if (index <= 0 || index > 255)
        return 0;
    if (index <= 215) {
        int k = index - 1;
        uint32_t r = 0xff - 0x33 * uint32_t(k / 36);
        uint32_t g = 0xff - 0x33 * uint32_t((k / 6) % 6);
        uint32_t b = 0xff - 0x33 * uint32_t(k % 6);
        return 0xff000000u | (b << 16) | (g << 8) | r;
    }
    static const uint8_t ramp[10] = {0xee, 0xdd, 0xbb, 0xaa, 0x88, 0x77, 0x55, 0x44, 0x22, 0x11};
    int k = index - 216;
    uint32_t v = ramp[k % 10];
    switch (k / 10) {
    case 0: return 0xff000000u | v;
    case 1: return 0xff000000u | (v << 8);
    case 2: return 0xff000000u | (v << 16);
    default: return 0xff000000u | (v << 16) | (v << 8) | v;
    }
}

static uint32_t fourCC(const char* id)
{
    return uint32_t(uint8_t(id[0])) | uint32_t(uint8_t(id[1])) << 8 | uint32_t(uint8_t(id[2])) << 16 |
           uint32_t(uint8_t(id[3])) << 24;
}

// ---- Bounded reading ---------------------------------------------------------------------------

// A cursor over one chunk's content. Every read checks the bytes left; a failed read raises
// `error`, gives zeros and leaves the cursor where it was.
struct ByteCursor {
    const uint8_t* p;
    const uint8_t* end;
    bool error = false;

    ByteCursor(const uint8_t* begin, const uint8_t* end_) : p(begin), end(end_) {}

    uint64_t left() const { return uint64_t(end - p); }
    bool need(uint64_t n)
    {
        if (error || left() < n) {
            error = true;
            return false;
        }
        return true;
    }
    int32_t i32()
    {
        if (!need(4))
            return 0;
        int32_t v;
        memcpy(&v, p, 4);
        p += 4;
        return v;
    }
};

struct TextView {
    const char* data = nullptr;
    int32_t length = 0;

    bool equals(const char* text) const
    {
        size_t n = strlen(text);
        return size_t(length) == n && memcmp(data, text, n) == 0;
    }
    // A NUL-terminated copy in `buffer` (strings are at most 255 bytes).
    const char* terminated(char (&buffer)[256]) const
    {
        memcpy(buffer, data, size_t(length));
        buffer[length] = 0;
        return buffer;
    }
};

// Strings of the format are at most 255 bytes; a longer or negative length fails the chunk.
static constexpr int32_t kMaxStringLength = 255;

static bool readText(ByteCursor& c, TextView& out)
{
    int32_t n = c.i32();
    if (c.error)
        return false;
    if (n < 0 || n > kMaxStringLength || !c.need(uint64_t(n))) {
        c.error = true;
        return false;
    }
    out.data = reinterpret_cast<const char*>(c.p);
    out.length = n;
    c.p += n;
    return true;
}

// A dictionary: pairs of strings handed to `visit(key, value)` in file order.
template <typename F>
static bool readDictionary(ByteCursor& c, F&& visit)
{
    int32_t pairs = c.i32();
    // A pair is at least two 4-byte lengths.
    if (c.error || pairs < 0 || uint64_t(pairs) > c.left() / 8) {
        c.error = true;
        return false;
    }
    for (int32_t i = 0; i < pairs; i++) {
        TextView key, value;
        if (!readText(c, key) || !readText(c, value))
            return false;
        visit(key, value);
    }
    return true;
}

// atoi without its undefined overflow: the value saturates into int32.
static int32_t parseInt(const char* text)
{
    long long v = strtoll(text, nullptr, 10);
    if (v > 0x7fffffffLL)
        return 0x7fffffff;
    if (v < -0x7fffffffLL - 1)
        return int32_t(-0x7fffffffLL - 1);
    return int32_t(v);
}

// ---- Rotation bytes ----------------------------------------------------------------------------

// Writes the 3 x 3 part of the column-major `m` from a rotation byte.
static void setRotationFromByte(int32_t m[16], uint8_t r)
{
    int32_t rows[9];
    decodeVoxRotation(r, rows);
    for (int c = 0; c < 3; c++)
        for (int row = 0; row < 3; row++)
            m[4 * c + row] = rows[3 * row + c];
}

// ---- VoxVoxelList, VoxModel, VoxBlockPool ------------------------------------------------------

void VoxVoxelList::clear()
{
    if (mOwned)
        TFreeFunc(mItems);
    mItems = nullptr;
    mCount = mCapacity = 0;
    mOwned = false;
}

VoxVoxel* VoxVoxelList::allocate(int32_t n)
{
    clear();
    if (n > 0) {
        mItems = static_cast<VoxVoxel*>(TAllocFunc(uint64_t(n) * sizeof(VoxVoxel)));
        mCapacity = n;
        mOwned = true;
    }
    mCount = n > 0 ? n : 0;
    return mItems;
}

void VoxVoxelList::share(const VoxVoxelList& source)
{
    clear();
    mItems = source.mItems;
    mCount = source.mCount;
    mCapacity = source.mCount;
}

void VoxVoxelList::borrow(const VoxVoxel* items, int32_t n)
{
    clear();
    if (n > 0) {
        mItems = const_cast<VoxVoxel*>(items); // never written: edit() and push() copy first
        mCount = mCapacity = n;
    }
}

void VoxVoxelList::own(int32_t capacity)
{
    VoxVoxel* block = static_cast<VoxVoxel*>(TAllocFunc(uint64_t(capacity) * sizeof(VoxVoxel)));
    if (mCount > 0)
        memcpy(block, mItems, uint64_t(mCount) * sizeof(VoxVoxel));
    if (mOwned)
        TFreeFunc(mItems);
    mItems = block;
    mCapacity = capacity;
    mOwned = true;
}

void VoxVoxelList::push(const VoxVoxel& v)
{
    if (!mOwned || mCount >= mCapacity)
        own(mCount < 8 ? 16 : 2 * mCount);
    mItems[mCount++] = v;
}

VoxVoxel* VoxVoxelList::edit()
{
    if (!mOwned && mCount > 0)
        own(mCount);
    return mItems;
}

void VoxModel::mergeBounds(int32_t from)
{
    if (from <= 0) {
        updateBounds();
        return;
    }
    for (int32_t i = from; i < voxels.count(); i++) {
        const VoxVoxel& v = voxels[i];
        const uint8_t c[3] = {v.x, v.y, v.z};
        for (int a = 0; a < 3; a++) {
            lo[a] = c[a] < lo[a] ? c[a] : lo[a];
            hi[a] = c[a] > hi[a] ? c[a] : hi[a];
        }
    }
}

void VoxModel::updateBounds()
{
    uint8_t l[3] = {255, 255, 255}, h[3] = {0, 0, 0};
    for (const VoxVoxel& v : voxels) {
        const uint8_t c[3] = {v.x, v.y, v.z};
        for (int a = 0; a < 3; a++) {
            l[a] = c[a] < l[a] ? c[a] : l[a];
            h[a] = c[a] > h[a] ? c[a] : h[a];
        }
    }
    for (int a = 0; a < 3; a++) {
        lo[a] = voxels.isEmpty() ? 0 : l[a];
        hi[a] = h[a];
    }
}

VoxBlock VoxBlockPool::take(uint64_t size)
{
    if (size == 0)
        size = 1;
    // The first spare of at least `size` bytes, by halving over the sorted list.
    int32_t lo = 0, hi = mCount;
    while (lo < hi) {
        const int32_t mid = (lo + hi) / 2;
        if (mSpare[mid].capacity < size)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo == mCount || mSpare[lo].capacity / 2 > size)
        return {static_cast<uint8_t*>(TAllocFunc(size)), size};
    VoxBlock b = mSpare[lo];
    memmove(mSpare + lo, mSpare + lo + 1, sizeof(VoxBlock) * uint64_t(mCount - lo - 1));
    mCount--;
    mBytes -= b.capacity;
    return b;
}

void VoxBlockPool::give(VoxBlock block)
{
    if (!block.data)
        return;
    if (block.capacity > kMaxBytes) {
        TFreeFunc(block.data);
        return;
    }
    int32_t at = mCount;
    while (at > 0 && mSpare[at - 1].capacity > block.capacity)
        at--;
    memmove(mSpare + at + 1, mSpare + at, sizeof(VoxBlock) * uint64_t(mCount - at));
    mSpare[at] = block; // one place beyond the limit, restored at once
    mCount++;
    mBytes += block.capacity;
    int32_t dropped = 0;
    while (mCount - dropped > kMaxBlocks || mBytes > kMaxBytes) {
        TFreeFunc(mSpare[dropped].data);
        mBytes -= mSpare[dropped].capacity;
        dropped++;
    }
    if (dropped > 0) {
        memmove(mSpare, mSpare + dropped, sizeof(VoxBlock) * uint64_t(mCount - dropped));
        mCount -= dropped;
    }
}

void VoxBlockPool::releaseAll()
{
    for (int32_t i = 0; i < mCount; i++)
        TFreeFunc(mSpare[i].data);
    mCount = 0;
    mBytes = 0;
}

// Gathers the smallest and largest coordinates on each axis of n voxel records: one pass at
// memory speed, after which the records are taken as they are when all lie inside the model.
static void voxelBounds(const uint8_t* src, int32_t n, uint8_t lo[3], uint8_t hi[3])
{
    uint8_t l[4] = {255, 255, 255, 255}, h[4] = {0, 0, 0, 0};
    int64_t i = 0;
#if defined(__SSE2__)
    __m128i mn = _mm_set1_epi8(char(0xff)), mx = _mm_setzero_si128();
    for (; i + 4 <= n; i += 4) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * i));
        mn = _mm_min_epu8(mn, v);
        mx = _mm_max_epu8(mx, v);
    }
    // Fold the four records of each accumulator into the first.
    mn = _mm_min_epu8(mn, _mm_srli_si128(mn, 8));
    mn = _mm_min_epu8(mn, _mm_srli_si128(mn, 4));
    mx = _mm_max_epu8(mx, _mm_srli_si128(mx, 8));
    mx = _mm_max_epu8(mx, _mm_srli_si128(mx, 4));
    uint32_t a = uint32_t(_mm_cvtsi128_si32(mn)), b = uint32_t(_mm_cvtsi128_si32(mx));
    memcpy(l, &a, 4);
    memcpy(h, &b, 4);
#endif
    for (; i < n; i++) {
        const uint8_t* v = src + 4 * i;
        for (int k = 0; k < 3; k++) {
            l[k] = v[k] < l[k] ? v[k] : l[k];
            h[k] = v[k] > h[k] ? v[k] : h[k];
        }
    }
    for (int k = 0; k < 3; k++) {
        lo[k] = l[k];
        hi[k] = h[k];
    }
}

// ---- VoxNode, VoxFile ------------------------------------------------------------------------

VoxNode::VoxNode()
{
    for (int i = 0; i < 16; i++)
        transform[i] = (i % 5 == 0) ? 1 : 0;
}

VoxFile::VoxFile()
{
    for (TColor& c : colors)
        c = TColor(1.0f, 1.0f, 1.0f, 1.0f);
    memset(kinds, 0, sizeof kinds);
    // Node ids are the file's choice: see THashMap::seedHash.
    nodes.seedHash();
}

VoxFile::~VoxFile()
{
    clearContent();
    TFreeFunc(mStorage.data);
}

void VoxFile::giveStorage(VoxBlockPool& blocks)
{
    clearContent();
    blocks.give(mStorage);
    mStorage = VoxBlock();
}

void VoxFile::clearContent()
{
    for (VoxModel* m : models)
        delete m;
    models.clear();
    for (VoxModel* m : placedModels)
        delete m;
    placedModels.clear();
    placements.clear();
    for (auto& e : nodes)
        delete e.second;
    nodes.clear();
    rootNode = 0;
}

void VoxFile::setDefaultPalette()
{
    // Made once: every file starts from it, and a level reads hundreds of files.
    static const struct DefaultColors {
        TColor c[255];
        DefaultColors()
        {
            for (int i = 0; i < 255; i++) {
                uint32_t v = defaultPaletteColor(i);
                c[i] = TColor(float(v & 0xff) / 255.0f, float((v >> 8) & 0xff) / 255.0f,
                              float((v >> 16) & 0xff) / 255.0f, float(v >> 24) / 255.0f);
            }
        }
    } defaults;
    for (int i = 0; i < 255; i++)
        colors[i] = defaults.c[i];
    for (VoxMaterialValues& v : materialValues)
        v = VoxMaterialValues();
}

const VoxModel* VoxFile::getModel(int32_t index, TTransform* placement) const
{
    if (index < 0 || index >= placedModels.count())
        return nullptr;
    if (placement)
        *placement = placements[index];
    return placedModels[index];
}

// ---- The chunk loop ---------------------------------------------------------------------------

namespace {

// Work units of the running allowance (TCostAccount::spendWork), about 40 ns each: a chunk is
// read at a unit for every 64 bytes, a node record costs a few units more (its allocation and
// its entry in the id map), a compressed grid a unit for every 16 cells it inflates and scans,
// a step of the scene walk a few units, a placed model a unit for every 16 voxels it moves.
constexpr int64_t kChunkBytesPerUnit = 64;
constexpr int64_t kNodeUnits = 8;
constexpr int64_t kGridCellsPerUnit = 16;
constexpr int64_t kWalkStepUnits = 4;
constexpr int64_t kPlacedVoxelsPerUnit = 16;

// Limits the log lines one damaged file produces: eight chunk warnings, then a count of the
// rest; a chunk left out for the file's totals is counted and told once at the end. It also
// remembers whether the work allowance ended the reading.
struct LoadLog {
    const char* name;
    int32_t lines = 0;
    bool workStopped = false;
    int32_t leftOut = 0;          // chunks left out for passing the file's totals
    int64_t leftOutVoxels = 0;    // what they held (grids: their cells)
    TString leftOutReason;        // the first reason, as the WARNING gives it

    void warn(const char* what, uint32_t id)
    {
        if (++lines > 8)
            return;
        char text[5] = {char(id), char(id >> 8), char(id >> 16), char(id >> 24), 0};
        for (int i = 0; i < 4; i++)
            if (uint8_t(text[i]) < 32 || uint8_t(text[i]) > 126)
                text[i] = '?';
        TLog::printf(LOG_WARNING, "%s: chunk %s %s", name, text, what);
    }

    void leaveOut(int64_t voxels, const TString& reason)
    {
        if (leftOut++ == 0)
            leftOutReason = reason;
        leftOutVoxels += voxels;
    }

    // The counted lines, once the file is read.
    void finish()
    {
        if (lines > 8)
            TLog::printf(LOG_WARNING, "%s: %d more chunk warnings like those above", name, lines - 8);
        if (leftOut > 0)
            TLog::printf(LOG_WARNING, "%s: %d chunk%s of %lld voxels in all left out: %s", name, leftOut,
                         leftOut == 1 ? "" : "s", (long long)leftOutVoxels, leftOutReason.c_str());
    }
};

// Walks the chunks one after another, ignoring children sizes (children follow their parent in
// the file and are met as ordinary chunks). Calls handle(id, content cursor). A chunk whose
// content runs past the end of the data ends the walk: what came before it stays.
template <typename F>
static void forEachChunk(const uint8_t* data, uint64_t size, LoadLog& log, F&& handle)
{
    uint64_t pos = 8;
    while (pos < size) {
        if (size - pos < 12) {
            log.warn("header is cut short", 0);
            return;
        }
        uint32_t id;
        int32_t contentSize;
        memcpy(&id, data + pos, 4);
        memcpy(&contentSize, data + pos + 4, 4);
        pos += 12;
        if (contentSize < 0) {
            log.warn("has a negative size", id);
            return;
        }
        if (uint64_t(contentSize) > size - pos) {
            log.warn("runs past the end of the file", id);
            return;
        }
        if (!TCostAccount::spendWork(1 + contentSize / kChunkBytesPerUnit)) {
            log.workStopped = true;
            return;
        }
        ByteCursor content(data + pos, data + pos + contentSize);
        handle(id, content);
        if (log.workStopped)
            return;
        pos += uint64_t(contentSize);
    }
}

static voidpf zAlloc(voidpf, uInt items, uInt size)
{
    return TAllocFunc(uint64_t(items) * size);
}

static void zFree(voidpf, voidpf p)
{
    TFreeFunc(p);
}

// Inflates a compressed grid of exactly `out.size` bytes or fewer. Every step must report plain
// progress: the end of a finished stream, corrupt data or more bytes than the grid fails.
static bool inflateGrid(const uint8_t* in, uint64_t inSize, uint8_t* out, uint64_t outSize)
{
    z_stream zs;
    memset(&zs, 0, sizeof zs);
    zs.zalloc = zAlloc;
    zs.zfree = zFree;
    if (inflateInit(&zs) != Z_OK)
        return false;
    bool ok = true;
    zs.next_out = out;
    zs.avail_out = uInt(outSize);
    uint64_t done = 0;
    while (ok && done < inSize) {
        uint64_t step = inSize - done < 8192 ? inSize - done : 8192;
        zs.next_in = const_cast<Bytef*>(in + done);
        zs.avail_in = uInt(step);
        while (zs.avail_in > 0) {
            uInt inBefore = zs.avail_in, outBefore = zs.avail_out;
            int result = inflate(&zs, Z_BLOCK);
            if (result != Z_OK || (zs.avail_in == inBefore && zs.avail_out == outBefore)) {
                ok = false;
                break;
            }
        }
        done += step;
    }
    inflateEnd(&zs);
    return ok;
}

// The non-zero bytes of a block.
static int64_t countFilled(const uint8_t* grid, uint64_t n)
{
    int64_t filled = 0;
    uint64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        memcpy(&w, grid + i, 8);
        if (w == 0)
            continue;
        for (int k = 0; k < 8; k++)
            filled += grid[i + uint64_t(k)] != 0;
    }
    for (; i < n; i++)
        filled += grid[i] != 0;
    return filled;
}

// Appends the non-zero bytes of a dense x-fastest grid as voxels.
static void appendGridVoxels(const uint8_t* grid, int32_t sx, int32_t sy, int32_t sz, VoxVoxelList& out)
{
    const uint8_t* p = grid;
    for (int32_t z = 0; z < sz; z++)
        for (int32_t y = 0; y < sy; y++) {
            const uint8_t* row = p;
            p += sx;
            int32_t x = 0;
            while (x < sx) {
                if (x + 8 <= sx) {
                    uint64_t w;
                    memcpy(&w, row + x, 8);
                    if (w == 0) {
                        x += 8;
                        continue;
                    }
                }
                if (row[x])
                    out.push({uint8_t(x), uint8_t(y), uint8_t(z), row[x]});
                x++;
            }
        }
}

struct MaterialKeys {
    bool hasWeight = false, hasRough = false, hasSp = false;
    bool seen[10] = {};
    double weight = 0, alpha = 0, rough = 0, spec = 0, flux = 0, emit = 0, sp = 0, metal = 0;
    TextView type;
};

} // namespace

static void applyMaterial(VoxFile& f, int32_t id, const MaterialKeys& k)
{
    if (id < 0 || id > 255)
        return;
    double w = k.weight;
    double smooth = k.hasRough ? 1.0 - k.rough : 0.0;
    if (!k.hasRough || smooth == -1.0)
        smooth = k.hasWeight ? 0.0 : 1.0;
    VoxMaterialValues& v = f.materialValues[id];
    if (k.type.equals("_metal")) {
        if (!k.hasWeight) {
            double s = k.sp - 1.0;
            v.reflectivity = float(k.hasSp && s >= 0.0 && s <= 1.0 ? s : k.metal);
            v.metallic = float(k.metal);
        } else {
            v.reflectivity = float(k.spec * w);
            v.metallic = float(w);
        }
        v.shininess = float(smooth);
    } else if (k.type.equals("_plastic")) {
        v.reflectivity = float(k.spec * w);
        v.shininess = float(smooth);
        v.metallic = 0.0f;
    } else if (k.type.equals("_emit")) {
        v.reflectivity = 0.1f;
        v.shininess = 1.0f;
        v.emissive = float(pow(10.0, k.flux) * (k.hasWeight ? w : k.emit) * 0.1);
    } else if (k.type.equals("_glass")) {
        v.reflectivity = 0.1f;
        v.shininess = float(smooth);
        if (w > 0.0 || k.alpha < 1.0)
            f.colors[id].a = 0.5f;
    }
}

static void readMaterials(VoxFile& f, ByteCursor& c)
{
    while (c.left() > 0 && !c.error) {
        int32_t id = c.i32();
        MaterialKeys keys;
        static const char* const names[10] = {"_weight", "_alpha", "_rough", "_spec", "_spec_p",
                                              "_flux", "_emit", "_sp", "_metal", "_type"};
        bool ok = readDictionary(c, [&](const TextView& key, const TextView& value) {
            for (int n = 0; n < 10; n++) {
                if (!key.equals(names[n]) || keys.seen[n])
                    continue;
                keys.seen[n] = true; // the first pair of a key counts
                if (n == 9) {
                    keys.type = value;
                    return;
                }
                char buffer[256];
                double d = atof(value.terminated(buffer));
                switch (n) {
                case 0: keys.weight = d; keys.hasWeight = true; break;
                case 1: keys.alpha = d; break;
                case 2: keys.rough = d; keys.hasRough = true; break;
                case 3: case 4: keys.spec = d; break; // the later of the two keys wins
                case 5: keys.flux = d; break;
                case 6: keys.emit = d; break;
                case 7: keys.sp = d; keys.hasSp = true; break;
                case 8: keys.metal = d; break;
                }
                return;
            }
        });
        if (!ok)
            return;
        applyMaterial(f, id, keys);
    }
}

// Opens a model file, else its enciphered twin beside it (path + ".skv"); null, with a log
// line, when neither opens. The stream returned is one of the two the caller owns.
static TFileInputStream* openVoxFile(const TString& path, TFileInputStream& plain, EncryptedFileInputStream& enciphered)
{
    if (plain.open(path))
        return &plain;
    if (enciphered.open(path + ".skv"))
        return &enciphered;
    TLog::printf(LOG_ERROR, "File not found %s", path.c_str());
    return nullptr;
}

bool VoxFile::load(const TString& path, float scale, VoxBlockPool* blocks)
{
    TFileInputStream plain;
    EncryptedFileInputStream enciphered;
    TFileInputStream* in = openVoxFile(path, plain, enciphered);
    if (!in)
        return false;
    // The whole file is read at once: one pass over memory is faster than typed stream reads,
    // and a truncated read still leaves the bytes that did arrive.
    uint64_t size = in->getSize();
    VoxBlock block = blocks ? blocks->take(size) : VoxBlock{static_cast<uint8_t*>(TAllocFunc(size ? size : 1)), size ? size : 1};
    uint8_t* data = block.data;
    uint64_t got = 0;
    while (got < size) {
        uint64_t piece = size - got < (8u << 20) ? size - got : (8u << 20);
        if (!in->read(data + got, piece))
            break;
        got += piece;
    }
    return loadFromBlock(block, got, scale, path.c_str(), blocks);
}

bool VoxFile::loadFromBlock(VoxBlock block, uint64_t size, float scale, const char* name, VoxBlockPool* blocks)
{
    // The models of an earlier load may point into the old block: both go first.
    clearContent();
    if (blocks)
        blocks->give(mStorage);
    else
        TFreeFunc(mStorage.data);
    mStorage = VoxBlock();
    if (!block.data || size > block.capacity) {
        TLog::printf(LOG_ERROR, "%s: no bytes to read", name);
        if (blocks)
            blocks->give(block);
        else
            TFreeFunc(block.data);
        return false;
    }
    bool keepBlock = false;
    bool ok = parse(block.data, size, scale, name, block.capacity, &keepBlock);
    if (keepBlock) {
        mStorage = block;
        return ok;
    }
    if (blocks)
        blocks->give(block);
    else
        TFreeFunc(block.data);
    return ok;
}

bool VoxFile::loadFromMemory(const uint8_t* data, uint64_t size, float scale, const char* name)
{
    // Read as a file is: the bytes go into a block of the file's own.
    VoxBlock block{static_cast<uint8_t*>(TAllocFunc(size ? size : 1)), size ? size : 1};
    if (size)
        memcpy(block.data, data, size);
    return loadFromBlock(block, size, scale, name, nullptr);
}

// Reads the chunks of `data`, which lies in a block of `blockCapacity` bytes. The models point
// into `data` instead of copying their records, and *keepBlock tells whether the file must keep
// the block alive: when the records fill at least half of it. Otherwise they take copies of
// their own before the scene walk, and the block is free to go.
bool VoxFile::parse(const uint8_t* data, uint64_t size, float scale, const char* name, uint64_t blockCapacity,
                    bool* keepBlock)
{
    clearContent();
    voxelSize = 0.1f * scale;
    setDefaultPalette();
    memset(kinds, 0, sizeof kinds);
    uint8_t map[256];
    for (int i = 0; i < 255; i++)
        map[i] = uint8_t(i + 1);
    map[255] = 0;
    bool sawIndexMap = false;
    int32_t root = 0;
    bool hasRoot = false;
    LoadLog log{name};
    TWorkOn workingOn(name);
    if (workingOn.refused())
        return false;  // stopped for its cost before: not read again
    // The voxel records the models hold, and the cells of the compressed grids inflated so far.
    int64_t fileVoxels = 0, gridCells = 0;
    gridCellsInflated = 0;

    if (size < 4 || memcmp(data, "VOX ", 4) != 0) {
        TLog::printf(LOG_ERROR, "FourCC not VOX");
        return false;
    }

    const uint32_t SIZE = fourCC("SIZE"), XYZI = fourCC("XYZI"), SKCZ = fourCC("SKCZ"), RGBA = fourCC("RGBA"),
                   IMAP = fourCC("IMAP"), MATL = fourCC("MATL"), nTRN = fourCC("nTRN"), nGRP = fourCC("nGRP"),
                   nSHP = fourCC("nSHP"), NOTE = fourCC("NOTE");

    // A node record read whole goes in under its node id; one the cursor failed on is dropped.
    auto storeNode = [&](const ByteCursor& c, uint32_t chunk, int32_t id, VoxNode* node) {
        if (!TCostAccount::spendWork(kNodeUnits))
            log.workStopped = true;
        if (c.error) {
            log.warn("is damaged; node dropped", chunk);
            delete node;
            return;
        }
        bool existed = false;
        auto* e = nodes.insert(id, node, &existed);
        if (existed) {
            delete e->second; // a later node with the same id replaces the earlier one
            e->second = node;
        }
        if (!hasRoot) {
            hasRoot = true;
            root = id;
        }
    };

    forEachChunk(data, size, log, [&](uint32_t id, ByteCursor& c) {
        if (id == SIZE) {
            VoxModel* m = new VoxModel();
            int32_t s[3] = {c.i32(), c.i32(), c.i32()};
            for (int a = 0; a < 3; a++) {
                if (s[a] < 0 || s[a] > kMaxModelSize) {
                    log.warn("gives a size outside 0..256; clamped", id);
                    s[a] = s[a] < 0 ? 0 : kMaxModelSize;
                }
            }
            m->sizeX = s[0];
            m->sizeY = s[1];
            m->sizeZ = s[2];
            models.push(m);
        } else if (id == XYZI) {
            int32_t n = c.i32();
            if (n <= 0 || models.isEmpty())
                return;
            VoxModel* m = models.last();
            uint64_t available = c.left() / 4;
            if (uint64_t(n) > available) {
                log.warn("counts more voxels than it holds", id);
                n = int32_t(available);
            }
            if (fileVoxels - m->voxels.count() + n > kMaxFileVoxels) {
                log.leaveOut(n, TString::format("models of more than %lld voxels in all", (long long)kMaxFileVoxels));
                return;
            }
            fileVoxels += n - m->voxels.count();
            voxelBounds(c.p, n, m->lo, m->hi);
            m->voxels.borrow(reinterpret_cast<const VoxVoxel*>(c.p), n);
            // Every record lies inside the model unless the largest coordinates say otherwise;
            // only then are the records filtered (in a copy of their own).
            if (m->hi[0] >= m->sizeX || m->hi[1] >= m->sizeY || m->hi[2] >= m->sizeZ) {
                VoxVoxel* out = m->voxels.edit();
                int32_t kept = 0;
                for (int32_t i = 0; i < n; i++) {
                    VoxVoxel v = out[i];
                    out[kept] = v;
                    kept += (v.x < m->sizeX) & (v.y < m->sizeY) & (v.z < m->sizeZ);
                }
                log.warn("holds voxels outside its model; dropped", id);
                m->voxels.truncate(kept);
                m->updateBounds();
            }
        } else if (id == SKCZ) {
            int32_t sx = c.i32(), sy = c.i32(), sz = c.i32();
            if (c.error || models.isEmpty())
                return;
            if (sx <= 0 || sy <= 0 || sz <= 0 || sx > kMaxModelSize || sy > kMaxModelSize || sz > kMaxModelSize) {
                log.warn("gives a size outside 1..256", id);
                return;
            }
            // The grid's cells are what the chunk costs to inflate and scan: the file's total is
            // bounded before the grid is allocated, and the records it appends before they are.
            uint64_t bytes = uint64_t(sx) * sy * sz;
            if (gridCells + int64_t(bytes) > kMaxFileGridCells) {
                log.leaveOut(int64_t(bytes), TString::format("compressed grids of more than %lld voxels in all",
                                                             (long long)kMaxFileGridCells));
                return;
            }
            if (!TCostAccount::spendWork(1 + int64_t(bytes) / kGridCellsPerUnit)) {
                log.workStopped = true;
                return;
            }
            gridCells += int64_t(bytes);
            gridCellsInflated = gridCells;
            uint8_t* grid = static_cast<uint8_t*>(TAllocFunc(bytes));
            memset(grid, 0, bytes);
            if (inflateGrid(c.p, c.left(), grid, bytes)) {
                VoxModel* m = models.last();
                const int64_t filled = countFilled(grid, bytes);
                if (fileVoxels + filled > kMaxFileVoxels) {
                    log.leaveOut(filled, TString::format("models of more than %lld voxels in all",
                                                         (long long)kMaxFileVoxels));
                } else {
                    fileVoxels += filled;
                    const int32_t before = m->voxels.count();
                    appendGridVoxels(grid, sx, sy, sz, m->voxels);
                    m->mergeBounds(before);
                }
            } else
                log.warn("does not inflate; no voxels taken", id);
            TFreeFunc(grid);
        } else if (id == RGBA) {
            uint64_t n = c.left() / 4;
            if (n > 255)
                n = 255;
            for (uint64_t k = 0; k < n; k++) {
                const uint8_t* p = c.p + 4 * k;
                colors[k + 1] = TColor(p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, 1.0f);
            }
        } else if (id == IMAP) {
            uint64_t n = c.left() < 255 ? c.left() : 255;
            memcpy(map + 1, c.p, n);
            sawIndexMap = true;
        } else if (id == MATL) {
            readMaterials(*this, c);
        } else if (id == nTRN) {
            VoxNode* node = new VoxNode();
            node->kind = VoxNodeKind::Transform;
            int32_t nodeId = c.i32();
            readDictionary(c, [&](const TextView& key, const TextView& value) {
                if (key.equals("_name") && node->name.isEmpty())
                    node->name = TString(value.data, value.length);
            });
            node->children.push(c.i32());
            c.i32(); // reserved
            c.i32(); // layer
            int32_t frames = c.i32();
            if (!c.error && (frames < 0 || uint64_t(frames) > c.left() / 4))
                c.error = true;
            for (int32_t f = 0; f < frames && !c.error; f++) {
                bool seenR = false, seenT = false;
                readDictionary(c, [&](const TextView& key, const TextView& value) {
                    char buffer[256];
                    if (key.equals("_r") && !seenR) {
                        seenR = true;
                        setRotationFromByte(node->transform, uint8_t(parseInt(value.terminated(buffer))));
                    } else if (key.equals("_t") && !seenT) {
                        seenT = true;
                        TString t(value.data, value.length);
                        for (int w = 0; w < 3; w++)
                            node->transform[12 + w] = parseInt(t.word(w).c_str());
                    }
                });
            }
            storeNode(c, id, nodeId, node);
        } else if (id == nGRP) {
            VoxNode* node = new VoxNode();
            node->kind = VoxNodeKind::Group;
            int32_t nodeId = c.i32();
            readDictionary(c, [](const TextView&, const TextView&) {});
            int32_t n = c.i32();
            if (!c.error && (n < 0 || uint64_t(n) > c.left() / 4))
                c.error = true;
            if (!c.error) {
                node->children.reserve(n);
                for (int32_t i = 0; i < n; i++)
                    node->children.push(c.i32());
            }
            storeNode(c, id, nodeId, node);
        } else if (id == nSHP) {
            VoxNode* node = new VoxNode();
            int32_t nodeId = c.i32();
            readDictionary(c, [](const TextView&, const TextView&) {});
            int32_t n = c.i32();
            if (!c.error && n < 0)
                c.error = true;
            for (int32_t i = 0; i < n && !c.error; i++) {
                int32_t model = c.i32();
                if (readDictionary(c, [](const TextView&, const TextView&) {}))
                    node->model = model;
            }
            storeNode(c, id, nodeId, node);
        } else if (id == NOTE) {
            int32_t n = c.i32();
            if (c.error || n < 0 || uint64_t(n) > c.left() / 4)
                return;
            for (int32_t i = 0; i < n; i++) {
                TextView s;
                if (!readText(c, s)) {
                    log.warn("holds a damaged string", id);
                    return;
                }
                if (s.length < 4 || memcmp(s.data, "$SK_", 4) != 0)
                    continue;
                int32_t kind = materialKindFromName(s.data + 4, s.length - 4);
                if (kind <= MATERIAL_NONE)
                    continue;
                for (int64_t p = 249 - 8 * int64_t(i); p <= 256 - 8 * int64_t(i); p++)
                    if (p >= 0 && p <= 255)
                        kinds[p] = uint8_t(kind);
            }
        }
    });
    log.finish();
    if (log.workStopped) {
        // The allowance's WARNING has named the file: nothing of it is kept.
        clearContent();
        return false;
    }

    if (sawIndexMap) {
        TColor oldColors[256];
        VoxMaterialValues oldValues[256];
        memcpy(oldColors, colors, sizeof colors);
        memcpy(oldValues, materialValues, sizeof materialValues);
        uint8_t inv[256];
        for (int i = 0; i < 256; i++) {
            colors[i] = oldColors[map[i]];
            materialValues[i] = oldValues[map[i]];
            inv[i] = uint8_t(i);
        }
        for (int i = 0; i < 256; i++)
            inv[map[i]] = uint8_t(i);
        for (VoxModel* m : models) {
            VoxVoxel* v = m->voxels.edit();
            for (int32_t i = 0, n = m->voxels.count(); i < n; i++)
                v[i].index = inv[v[i].index];
        }
    }

    uint64_t borrowed = 0;
    for (VoxModel* m : models)
        borrowed += m->voxels.isShared() ? uint64_t(m->voxels.count()) * sizeof(VoxVoxel) : 0;
    *keepBlock = borrowed > 0 && 2 * borrowed >= blockCapacity;
    if (!*keepBlock)
        for (VoxModel* m : models)
            m->voxels.edit();

    static const int32_t identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    if (!hasRoot) {
        // Without a scene graph the file shows its first model.
        VoxNode* node = new VoxNode();
        node->model = 0;
        nodes.insert(0, node);
        root = 0;
    }
    rootNode = root;
    return walkNode(root, identity, TString());
}

// ---- The scene walk ---------------------------------------------------------------------------

// Fills `placed` with the voxels of `src` transformed by M, p = M × (v − centre), moved so that
// the smallest coordinate on each axis is 0, and gives the smallest p in `lo`, the largest in
// `hi`. Scene matrices are products of signed permutations, so each row of M's 3 × 3 part holds
// at most one ±1: then every output axis is one source axis, mirrored or not, its bounds follow
// from the source's bounds, and one table per axis places the voxels in one pass. A placement
// that moves no voxel shares the source's records. Any other matrix takes the general path.
static void placeVoxels(const VoxModel& src, const int64_t M[16], const int64_t centre[3], VoxModel& placed,
                        int64_t lo[3], int64_t hi[3])
{
    int32_t axis[3] = {0, 0, 0};
    int64_t sign[3] = {0, 0, 0};
    bool permutation = true;
    for (int a = 0; a < 3; a++) {
        for (int j = 0; j < 3; j++) {
            int64_t e = M[4 * j + a];
            if (e == 0)
                continue;
            if ((e != 1 && e != -1) || sign[a] != 0)
                permutation = false;
            axis[a] = j;
            sign[a] = e;
        }
    }
    const int32_t n = src.voxels.count();
    if (permutation) {
        bool same = true;
        for (int a = 0; a < 3; a++) {
            int j = axis[a];
            int64_t t = M[12 + a];
            if (sign[a] > 0) {
                lo[a] = src.lo[j] - centre[j] + t;
                hi[a] = src.hi[j] - centre[j] + t;
            } else if (sign[a] < 0) {
                lo[a] = -(src.hi[j] - centre[j]) + t;
                hi[a] = -(src.lo[j] - centre[j]) + t;
            } else {
                lo[a] = hi[a] = t;
            }
            same = same && j == a && sign[a] > 0 && src.lo[a] == 0;
        }
        placed.sizeX = int32_t(hi[0] - lo[0] + 1);
        placed.sizeY = int32_t(hi[1] - lo[1] + 1);
        placed.sizeZ = int32_t(hi[2] - lo[2] + 1);
        if (same) {
            placed.voxels.share(src.voxels);
        } else {
            uint8_t table[3][256];
            for (int a = 0; a < 3; a++) {
                int j = axis[a];
                for (int v = 0; v < 256; v++)
                    table[a][v] = sign[a] > 0 ? uint8_t(v - src.lo[j]) : sign[a] < 0 ? uint8_t(src.hi[j] - v) : 0;
            }
            const uint8_t* in = reinterpret_cast<const uint8_t*>(src.voxels.data());
            VoxVoxel* out = placed.voxels.allocate(n);
            const int j0 = axis[0], j1 = axis[1], j2 = axis[2];
            for (int32_t i = 0; i < n; i++) {
                const uint8_t* v = in + 4 * int64_t(i);
                out[i] = {table[0][v[j0]], table[1][v[j1]], table[2][v[j2]], v[3]};
            }
        }
        for (int a = 0; a < 3; a++) {
            placed.lo[a] = 0;
            placed.hi[a] = uint8_t(hi[a] - lo[a]);
        }
        return;
    }

    // General matrices: a bounds pass, then the placed records.
    auto transformed = [&](const VoxVoxel& v, int a) {
        return M[a] * (v.x - centre[0]) + M[4 + a] * (v.y - centre[1]) + M[8 + a] * (v.z - centre[2]) + M[12 + a];
    };
    for (int a = 0; a < 3; a++)
        lo[a] = hi[a] = transformed(src.voxels[0], a);
    for (int32_t i = 1; i < n; i++) {
        const VoxVoxel& v = src.voxels[i];
        for (int a = 0; a < 3; a++) {
            int64_t q = transformed(v, a);
            lo[a] = q < lo[a] ? q : lo[a];
            hi[a] = q > hi[a] ? q : hi[a];
        }
    }
    placed.sizeX = int32_t(hi[0] - lo[0] + 1);
    placed.sizeY = int32_t(hi[1] - lo[1] + 1);
    placed.sizeZ = int32_t(hi[2] - lo[2] + 1);
    VoxVoxel* out = placed.voxels.allocate(n);
    for (int32_t i = 0; i < n; i++) {
        const VoxVoxel& v = src.voxels[i];
        out[i] = {uint8_t(transformed(v, 0) - lo[0]), uint8_t(transformed(v, 1) - lo[1]),
                  uint8_t(transformed(v, 2) - lo[2]), v.index};
    }
    placed.updateBounds();
}

int64_t voxGridCells(const VoxModel& model)
{
    if (model.voxels.isEmpty())
        return 0;
    // A placement turns the box by a signed permutation: the same cells on other axes.
    return int64_t(model.hi[0] - model.lo[0] + 1) * (model.hi[1] - model.lo[1] + 1) * (model.hi[2] - model.lo[2] + 1);
}

namespace {
struct WalkFrame {
    VoxNode* node;
    int64_t m[16];
    TString name;
    int32_t nextChild; // -1 until the node itself is handled
};

// What the scene walk does from a node down: the nodes it visits, the models and voxels it places.
// `cells` counts the grids the placed models make: each the box of its voxels.
struct WalkTotals {
    int64_t visits = 0, models = 0, voxels = 0, cells = 0;

    WalkTotals& operator+=(const WalkTotals& o)
    {
        visits += o.visits;
        models += o.models;
        voxels += o.voxels;
        cells += o.cells;
        return *this;
    }
    WalkTotals operator-(const WalkTotals& o) const
    {
        return {visits - o.visits, models - o.models, voxels - o.voxels, cells - o.cells};
    }
};

struct CountFrame {
    VoxNode* node;
    WalkTotals before;  // the running totals when the node was entered
    int32_t nextChild;
    bool cutBelow;      // a cycle was cut below the node: its totals depend on the path to it
};
} // namespace

// Logs why the walk's totals are refused; false when they are within the caps. `models` counts
// only what this walk places; `voxels` includes what the file had placed before it.
static bool walkTooLarge(const WalkTotals& t)
{
    if (t.models > VoxFile::kMaxPlacedModels) {
        TLog::printf(LOG_ERROR, "Vox scene places more than %d models; the file is refused", VoxFile::kMaxPlacedModels);
        return true;
    }
    if (t.voxels > VoxFile::kMaxPlacedVoxels) {
        TLog::printf(LOG_ERROR, "Vox scene places more than %lld voxels; the file is refused",
                     (long long)VoxFile::kMaxPlacedVoxels);
        return true;
    }
    if (t.cells > VoxFile::kMaxPlacedGridCells) {
        TLog::printf(LOG_ERROR, "Vox scene makes grids of more than %lld voxels in all; the file is refused",
                     (long long)VoxFile::kMaxPlacedGridCells);
        return true;
    }
    if (t.visits > VoxFile::kMaxNodeVisits) {
        TLog::printf(LOG_ERROR, "Vox scene graph is too large (more than %d node visits); the file is refused",
                     VoxFile::kMaxNodeVisits);
        return true;
    }
    return false;
}

// Counts what the walk from `first` visits and places, without placing anything: a node places
// what its shape places plus what its children place, and a node reached again on another path
// places what it placed before, so its totals are kept in `known` once counted and a graph of
// shared children is counted in a step per node and edge, not a step per path. The count
// follows the walk's own rules (an empty model ends its branch, a cycle is cut, a missing child
// is passed over) and stops once past a cap, so it says exactly whether the walk would pass one.
// `total` starts at what was placed before; false when the walk would pass a cap.
// Only a node below which a cycle was cut is counted again on every path, as where the cut
// falls depends on the path that reached it. No file the editor or MagicaVoxel writes has a
// cycle; a damaged graph whose cycles would have that recount take more than kMaxCycleSteps
// steps is refused too, so that every graph is judged in steps linear in its size.
static bool countWalk(const THashMap<int32_t, VoxNode*>& nodes, const TArray<VoxModel*>& models, VoxNode* first,
                      WalkTotals total, THashMap<VoxNode*, WalkTotals>& known, int64_t& steps)
{
    // Without a cycle, every node is expanded once and every edge followed once.
    int64_t edges = 0;
    for (const auto& entry : nodes)
        edges += entry.second->children.count();
    const int64_t maxSteps = 2 * edges + 1 + VoxFile::kMaxCycleSteps;
    TArray<CountFrame> stack;
    bool fits = true;
    int64_t entered = 0;
    // Enters a node: adds its own part (or all of it, once known); false past a cap.
    auto enter = [&](VoxNode* node) {
        steps++;
        if (const WalkTotals* k = known.findValue(node)) {
            total += *k;
            return !walkTooLarge(total);
        }
        const WalkTotals before = total;
        total.visits++;
        if (node->model != -1 && node->model >= 0 && node->model < models.count()) {
            const VoxModel* src = models[node->model];
            if (src->voxels.isEmpty())
                return !walkTooLarge(total); // children are not visited
            total.models++;
            total.voxels += src->voxels.count();
            total.cells += voxGridCells(*src);
        }
        if (walkTooLarge(total))
            return false;
        if (stack.count() >= VoxFile::kMaxNodeDepth) {
            TLog::printf(LOG_ERROR, "Vox scene graph is deeper than %d nodes; the file is refused", VoxFile::kMaxNodeDepth);
            return false;
        }
        if (++entered % 1024 == 0 && !TCostAccount::spendWork(1024 * kWalkStepUnits))
            return false;
        node->onPath = true;
        stack.push({node, before, 0, false});
        return true;
    };

    fits = enter(first);
    while (fits && !stack.isEmpty()) {
        if (steps > maxSteps) {
            TLog::printf(LOG_ERROR, "Vox scene graph has cycles through more paths than a scene holds; the file is refused");
            fits = false;
            break;
        }
        CountFrame& f = stack.last();
        if (f.nextChild >= f.node->children.count()) {
            f.node->onPath = false;
            const bool cutBelow = f.cutBelow;
            if (!cutBelow)
                known.set(f.node, total - f.before);
            stack.pop();
            if (cutBelow && !stack.isEmpty())
                stack.last().cutBelow = true;
            continue;
        }
        steps++;
        VoxNode** child = nodes.findValue(f.node->children[f.nextChild++]);
        if (!child)
            continue;
        if ((*child)->onPath) {
            f.cutBelow = true;
            continue;
        }
        fits = enter(*child);
    }
    for (CountFrame& f : stack)
        f.node->onPath = false;
    return fits;
}

// Depth-first over the scene graph, with an explicit stack so that deep graphs cannot exhaust
// the thread's stack. A child that is already on the current path (a cycle) is skipped with a
// log line. A graph whose groups share children asks for a number of instances exponential in
// its size: past the visits, placed models or placed voxels it may take, the whole scene is
// refused (what it placed is dropped again), as nothing tells which part of it was meant. That
// is judged by counting first (countWalk), in steps linear in the graph, so such a file costs
// nothing to refuse; the walk keeps its own bounds as the guard against a hang. The walk then
// passes over every node the count knows to place nothing, so that its work follows what it
// places, not the paths.
bool VoxFile::walkNode(int32_t nodeId, const int32_t parent[16], const TString& name)
{
    walkSteps = 0;
    VoxNode** first = nodes.findValue(nodeId);
    if (!first)
        return true;
    TArray<WalkFrame> stack;
    const int32_t placedBefore = placedModels.count();
    int64_t placedVoxels = 0, placedCells = 0;
    for (VoxModel* m : placedModels) {
        placedVoxels += m->voxels.count();
        placedCells += int64_t(m->sizeX) * m->sizeY * m->sizeZ;
    }
    WalkTotals before;
    before.voxels = placedVoxels;
    before.cells = placedCells;
    THashMap<VoxNode*, WalkTotals> known;
    if (!countWalk(nodes, models, *first, before, known, walkSteps))
        return false;
    auto placesNothing = [&](VoxNode* node) {
        const WalkTotals* k = known.findValue(node);
        return k && k->models == 0;
    };
    if (placesNothing(*first))
        return true;
    int32_t visits = 0;
    bool reportedCycle = false, tooLarge = false;

    auto enter = [&](VoxNode* node, const int64_t p[16], const TString& inherited) {
        WalkFrame f;
        f.node = node;
        f.name = node->name.isEmpty() ? inherited : node->name;
        // M = P × T, integers; a product of signed permutations keeps one ±1 per row, so only
        // the translation grows, and 64 bits hold any chain of 32-bit steps.
        for (int c = 0; c < 4; c++)
            for (int r = 0; r < 4; r++) {
                int64_t s = 0;
                for (int k = 0; k < 4; k++)
                    s += p[4 * k + r] * int64_t(node->transform[4 * c + k]);
                f.m[4 * c + r] = s;
            }
        f.nextChild = -1;
        node->onPath = true;
        stack.push(std::move(f));
    };

    int64_t p0[16];
    for (int i = 0; i < 16; i++)
        p0[i] = parent[i];
    enter(*first, p0, name);

    while (!stack.isEmpty()) {
        WalkFrame& f = stack.last();
        if (f.nextChild < 0) {
            f.nextChild = 0;
            walkSteps++;
            if (++visits > kMaxNodeVisits) {
                TLog::printf(LOG_ERROR, "Vox scene graph is too large (more than %d node visits); the file is refused",
                             kMaxNodeVisits);
                tooLarge = true;
                break;
            }
            VoxNode* node = f.node;
            if (node->model != -1 && node->model >= 0 && node->model < models.count()) {
                const VoxModel* src = models[node->model];
                if (src->voxels.isEmpty()) {
                    node->onPath = false;
                    stack.pop(); // children are not visited
                    continue;
                }
                if (placedVoxels + src->voxels.count() > kMaxPlacedVoxels) {
                    TLog::printf(LOG_ERROR, "Vox scene places more than %lld voxels; the file is refused",
                                 (long long)kMaxPlacedVoxels);
                    tooLarge = true;
                    break;
                }
                if (placedModels.count() - placedBefore >= kMaxPlacedModels) {
                    TLog::printf(LOG_ERROR, "Vox scene places more than %d models; the file is refused",
                                 kMaxPlacedModels);
                    tooLarge = true;
                    break;
                }
                if (!TCostAccount::spendWork(kWalkStepUnits + src->voxels.count() / kPlacedVoxelsPerUnit)) {
                    tooLarge = true;
                    break;
                }
                placedVoxels += src->voxels.count();
                const int64_t* M = f.m;
                const int64_t centre[3] = {src->sizeX / 2, src->sizeY / 2, src->sizeZ / 2};
                int64_t lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
                VoxModel* placed = new VoxModel();
                placed->name = f.name;
                placeVoxels(*src, M, centre, *placed, lo, hi);
                // A matrix that is no signed permutation (never written by an editor) may make a
                // larger box than the count assumed: the walk holds to the cap itself.
                placedCells += int64_t(placed->sizeX) * placed->sizeY * placed->sizeZ;
                if (placedCells > kMaxPlacedGridCells) {
                    TLog::printf(LOG_ERROR, "Vox scene makes grids of more than %lld voxels in all; the file is refused",
                                 (long long)kMaxPlacedGridCells);
                    delete placed;
                    tooLarge = true;
                    break;
                }
                float S = voxelSize;
                TVec3 h(float(lo[0]) * S + 0.5f * S * float(M[0] + M[4] + M[8]),
                        float(lo[1]) * S + 0.5f * S * float(M[1] + M[5] + M[9]),
                        float(lo[2]) * S + 0.5f * S * float(M[2] + M[6] + M[10]));
                TQuat q = TQuat::fromAxisAngle(TVec3(1.0f, 0.0f, 0.0f), -1.5707964f);
                TVec3 pos = TQuat::rotate(q, h) + TVec3(-S / 2, -S / 2, -S / 2);
                placedModels.push(placed);
                placements.push(TTransform(pos, q));
            }
        }
        if (f.nextChild >= f.node->children.count()) {
            f.node->onPath = false;
            stack.pop();
            continue;
        }
        int32_t childId = f.node->children[f.nextChild++];
        VoxNode** child = nodes.findValue(childId);
        if (!child)
            continue;
        if ((*child)->onPath) {
            if (!reportedCycle)
                TLog::printf(LOG_ERROR, "Vox scene graph has a cycle through node %d; it is cut there", childId);
            reportedCycle = true;
            continue;
        }
        if (placesNothing(*child))
            continue;
        // `f` may move when the stack grows; copy what the child needs first.
        int64_t m[16];
        memcpy(m, f.m, sizeof m);
        TString inherited = f.name;
        enter(*child, m, inherited);
    }
    for (WalkFrame& f : stack)
        f.node->onPath = false;
    if (!tooLarge)
        return true;
    for (int32_t i = placedBefore; i < placedModels.count(); i++)
        delete placedModels[i];
    placedModels.resize(placedBefore);
    placements.resize(placedBefore);
    return false;
}

// ---- Object names ------------------------------------------------------------------------------

bool listVoxObjectNamesFromMemory(const uint8_t* data, uint64_t size, TArray<TString>& names)
{
    if (size < 4 || memcmp(data, "VOX ", 4) != 0) {
        TLog::printf(LOG_ERROR, "FourCC not VOX");
        return false;
    }
    LoadLog log{"vox"};
    const uint32_t nTRN = fourCC("nTRN");
    forEachChunk(data, size, log, [&](uint32_t id, ByteCursor& c) {
        if (id != nTRN)
            return;
        c.i32();
        readDictionary(c, [&](const TextView& key, const TextView& value) {
            if (key.equals("_name") && value.length > 0)
                names.push(TString(value.data, value.length));
        });
    });
    return true;
}

bool listVoxObjectNames(const TString& path, TArray<TString>& names)
{
    TFileInputStream plain;
    EncryptedFileInputStream enciphered;
    TFileInputStream* in = openVoxFile(path, plain, enciphered);
    if (!in)
        return false;
    uint64_t size = in->getSize();
    uint8_t* data = static_cast<uint8_t*>(TAllocFunc(size ? size : 1));
    uint64_t got = in->read(data, size) ? size : 0;
    bool ok = listVoxObjectNamesFromMemory(data, got, names);
    TFreeFunc(data);
    return ok;
}

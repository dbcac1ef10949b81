#include "world/destruction/carveregion.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "tlib/base/tmem/tmem.h"

#include "tlib/base/trandom.h"
#include "world/destruction/holerequest.h"
#include "world/vox/palette.h"

namespace {

// Beyond any grid; keeps box arithmetic inside 64 bits and far from overflow.
constexpr int64_t kFarIndex = int64_t(1) << 30;
// A debris voxel this close to a crack plane (centre to plane) is cleared.
constexpr float kCrackHalfWidth = 0.05f;

int64_t clamp64(int64_t v, int64_t lo, int64_t hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

} // namespace

float carveNoisyDistance(int32_t dx, int32_t dy, int32_t dz, float voxelSize)
{
    const float fx = float(dx), fy = float(dy), fz = float(dz);
    const float m = std::sqrt(fx * fx + fy * fy + fz * fz);
    const float d = m * voxelSize;
    float nx = 0.0f, ny = 0.0f, nz = 1.0f;
    if (m != 0.0f) {
        nx = fx / m;
        ny = fy / m;
        nz = fz / m;
    }
    const float a = 0.75f + 0.1f * std::sin(3.0f * nx) * std::cos(4.0f * ny) * std::sin(2.5f * nz);
    const float b = std::sin(9.0f * nx) * std::cos(4.0f * ny) * std::sin(7.0f * nz);
    const float sign = b > 0.0f ? 1.0f : (b < 0.0f ? -1.0f : 0.0f);
    const float e = std::sqrt(0.5f + 0.49f * std::sin(0.65f * fx + 0.81f * fy + 1.49f * fz));
    const float o = (d - 0.05f * e) / (a + 0.1f * sign * std::sqrt(std::fabs(b)));
    return o > 0.0f ? o : 0.0f;
}

// ---- The distance table ----------------------------------------------------------------------------

CarveDistanceTable::~CarveDistanceTable()
{
    TFreeFunc(m_values);
    TFreeFunc(m_classes);
    TFreeFunc(m_spans);
}

void CarveDistanceTable::prepareClasses(const Radii& radii)
{
    if (hasClasses(radii))
        return;
    const int32_t half = radii.half;
    const int32_t side = 2 * half + 1;
    if (half != m_classHalf) {
        TFreeFunc(m_classes);
        TFreeFunc(m_spans);
        m_classes = static_cast<uint8_t*>(TAllocFunc(uint64_t(side) * side * side));
        m_spans = static_cast<int16_t*>(TAllocFunc(uint64_t(side) * side * 2 * sizeof(int16_t)));
        m_classHalf = half;
        m_classSide = side;
    }
    m_radii = radii;
    const float s = m_voxelSize;
    for (int32_t dz = -half; dz <= half; dz++)
        for (int32_t dy = -half; dy <= half; dy++) {
            uint8_t* cls = const_cast<uint8_t*>(classRow(dy, dz));
            int16_t* span = m_spans + 2 * (int64_t(dz + half) * side + (dy + half));
            const float* o = row(dy, dz) + m_half;
            const int64_t dyz2 = int64_t(dy) * dy + int64_t(dz) * dz;
            int32_t first = half + 1, last = -half - 1;
            for (int32_t dx = -half; dx <= half; dx++) {
                // The carve rule's own float arithmetic: plain distance first, then the ragged one.
                uint8_t c = 0;
                const bool within = std::sqrt(float(int64_t(dx) * dx + dyz2)) * s <= radii.softRadius;
                const float d = o[dx];
                if (within && d < radii.softRadius) {
                    const int level = d < radii.hardRadius ? 2 : (d < radii.mediumRadius ? 1 : 0);
                    const bool dropped = d > radii.softInner || (radii.mediumInner < d && d < radii.mediumRadius) ||
                                         (radii.hardInner < d && d < radii.hardRadius);
                    c = uint8_t(1 + 2 * level + (dropped ? 1 : 0));
                }
                cls[dx] = c;
                if (within) {
                    first = dx < first ? dx : first;
                    last = dx;
                }
            }
            span[0] = int16_t(first);
            span[1] = int16_t(last);
        }
}

bool CarveDistanceTable::prepare(float voxelSize, int32_t half)
{
    if (covers(voxelSize, half))
        return true;
    if (half > kMaxHalf || half < 0)
        return false;
    // A table of another voxel size is dropped; one too small grows to the size asked for.
    if (voxelSize == m_voxelSize && half < m_half)
        half = m_half;
    const int32_t side = 2 * half + 1;
    float* values = static_cast<float*>(TAllocFunc(uint64_t(side) * side * side * sizeof(float)));
    for (int32_t dz = -half; dz <= half; dz++)
        for (int32_t dy = -half; dy <= half; dy++) {
            float* row = values + (int64_t(dz + half) * side + (dy + half)) * side + half;
            for (int32_t dx = -half; dx <= half; dx++)
                row[dx] = carveNoisyDistance(dx, dy, dz, voxelSize);
        }
    TFreeFunc(m_values);
    m_values = values;
    m_voxelSize = voxelSize;
    m_half = half;
    m_side = side;
    // The classes came from the old distances: none are valid now (no request has half −1).
    m_radii = {};
    m_radii.half = -1;
    return true;
}

// ---- The region ---------------------------------------------------------------------------------

void CarveRegion::init(const VoxelObject& grid, const TVec3& localCentre, float r0, float r1, float r2,
                       CarveDistanceTable* table)
{
    const float s = grid.voxelSize;
    centre = Int3(grid.voxelIndexOf(localCentre.x), grid.voxelIndexOf(localCentre.y), grid.voxelIndexOf(localCentre.z));

    float t = (r0 - 1.0f) * 0.5f;
    t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
    shellWidth = 0.185f + t * (0.3f - 0.185f);
    softRadius = fmaxf(r0, 0.0f);
    softInner = fmaxf(r0 - shellWidth, 0.0f);
    mediumRadius = fmaxf(r1, 0.0f);
    mediumInner = fmaxf(r1 - shellWidth, 0.0f);
    hardRadius = fmaxf(r2, 0.0f);
    hardInner = fmaxf(r2 - shellWidth, 0.0f);
    visited = kept = removed = 0;
    debrisGrid = nullptr;

    // Half size trunc(r0 / s + 1), in double and capped so that a huge radius only clamps.
    double half = double(softRadius) / double(s) + 1.0;
    const int64_t n = half >= double(kFarIndex) ? kFarIndex : int64_t(half);
    const int32_t size[3] = {grid.sizeX, grid.sizeY, grid.sizeZ};
    for (int a = 0; a < 3; a++) {
        const int64_t c = centre[a];
        box.min[a] = int32_t(clamp64(c - n, 0, kFarIndex));
        box.max[a] = int32_t(clamp64(c + n, -kFarIndex, int64_t(size[a]) - 1));
    }
    if (!box.isValid())
        box = VoxelBox::empty();
    distances = nullptr;
    tableHalf = int32_t(n < CarveDistanceTable::kMaxHalf ? n : CarveDistanceTable::kMaxHalf);
    if (table && box.isValid() && n <= CarveDistanceTable::kMaxHalf && table->prepare(s, int32_t(n))) {
        table->prepareClasses(tableRadii());
        distances = table;
    }

    const Palette& palette = grid.getPalette();
    hardness[0] = kHardnessNever;
    for (int v = 1; v < 256; v++)
        hardness[v] = materialHardnessLevel(palette.entries[v].kind);
    for (int c = 0; c < CarveDistanceTable::kClassCount; c++)
        for (int v = 0; v < 256; v++) {
            const int level = (c - 1) / 2;
            const bool goes = c > 0 && hardness[v] <= level;
            const bool keptAsDebris = goes && (c - 1) % 2 == 0;
            actions[c][v] = uint8_t((goes ? 1 : 0) | (keptAsDebris ? 2 : 0));
        }
    for (int c = 0; c < CarveDistanceTable::kClassCount; c++)
        for (int level = 0; level <= kHardnessNever; level++) {
            const bool goes = c > 0 && level <= (c - 1) / 2;
            const bool keptAsDebris = goes && (c - 1) % 2 == 0;
            levelActions[4 * c + level] = uint8_t((goes ? 1 : 0) | (keptAsDebris ? 2 : 0));
        }
}

#if defined(__x86_64__)
bool CarveRegion::wideRowsSupported()
{
    static const bool supported = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                                  __builtin_cpu_supports("avx512vbmi");
    return supported;
}
#else
bool CarveRegion::wideRowsSupported()
{
    return false;
}
#endif

bool CarveRegion::wideRows = CarveRegion::wideRowsSupported();

namespace {

#if defined(__x86_64__)
// Carves n voxels of a row 64 at a time: the hardness of each palette index comes from two
// 128-entry byte permutes picked by the index's top bit, the action from a permute of
// 4 × class + hardness. Only the voxels that go are cleared, as the byte-wide form leaves the
// others as they were; the debris row gets every voxel of the span, 0 where none is kept.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void carveRowWide(uint8_t* row, uint8_t* debrisRow,
                                                                          const uint8_t* cls, int32_t n,
                                                                          const uint8_t* hardness,
                                                                          const uint8_t* levelActions,
                                                                          int32_t& gone, int32_t& kept)
{
    const __m512i h0 = _mm512_loadu_si512(hardness);
    const __m512i h1 = _mm512_loadu_si512(hardness + 64);
    const __m512i h2 = _mm512_loadu_si512(hardness + 128);
    const __m512i h3 = _mm512_loadu_si512(hardness + 192);
    const __m512i table = _mm512_loadu_si512(levelActions);
    const __m512i one = _mm512_set1_epi8(1), two = _mm512_set1_epi8(2);
    for (int32_t i = 0; i < n; i += 64) {
        const __mmask64 lanes = n - i >= 64 ? ~__mmask64(0) : (__mmask64(1) << (n - i)) - 1;
        const __m512i v = _mm512_maskz_loadu_epi8(lanes, row + i);
        const __m512i c = _mm512_maskz_loadu_epi8(lanes, cls + i);
        const __m512i low = _mm512_permutex2var_epi8(h0, v, h1);
        const __m512i high = _mm512_permutex2var_epi8(h2, v, h3);
        const __m512i level = _mm512_mask_blend_epi8(_mm512_movepi8_mask(v), low, high);
        const __m512i c4 = _mm512_add_epi8(_mm512_add_epi8(c, c), _mm512_add_epi8(c, c));
        const __m512i a = _mm512_maskz_permutexvar_epi8(~__mmask64(0), _mm512_add_epi8(c4, level), table);
        const __mmask64 goes = _mm512_test_epi8_mask(a, one) & lanes;
        const __mmask64 keeps = _mm512_test_epi8_mask(a, two) & lanes;
        _mm512_mask_storeu_epi8(row + i, goes, _mm512_setzero_si512());
        gone += int32_t(__builtin_popcountll(goes));
        if (debrisRow) {
            _mm512_mask_storeu_epi8(debrisRow + i, lanes, _mm512_maskz_mov_epi8(keeps, v));
            kept += int32_t(__builtin_popcountll(keeps));
        }
    }
}

// Filled voxels among n bytes, 64 at a time.
__attribute__((target("avx512f,avx512bw"))) int32_t countFilledWide(const uint8_t* p, int32_t n)
{
    int32_t count = 0;
    for (int32_t i = 0; i < n; i += 64) {
        const __mmask64 lanes = n - i >= 64 ? ~__mmask64(0) : (__mmask64(1) << (n - i)) - 1;
        const __m512i v = _mm512_maskz_loadu_epi8(lanes, p + i);
        count += int32_t(__builtin_popcountll(_mm512_test_epi8_mask(v, v)));
    }
    return count;
}
#else
void carveRowWide(uint8_t*, uint8_t*, const uint8_t*, int32_t, const uint8_t*, const uint8_t*, int32_t&, int32_t&) {}
int32_t countFilledWide(const uint8_t*, int32_t)
{
    return 0;
}
#endif

// Filled voxels among n bytes, eight at a time: a byte's top bit is set when any of its bits is.
int32_t countFilled(const uint8_t* p, int32_t n)
{
    constexpr uint64_t kLow7 = 0x7f7f7f7f7f7f7f7full, kTop = 0x8080808080808080ull;
    int32_t count = 0, i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        memcpy(&w, p + i, 8);
        // One bit per filled byte at its bottom, summed by one multiply (no popcount on the
        // baseline instruction set).
        const uint64_t filled = ((((w & kLow7) + kLow7) | w) & kTop) >> 7;
        count += int32_t((filled * 0x0101010101010101ull) >> 56);
    }
    for (; i < n; i++)
        count += p[i] != 0;
    return count;
}

} // namespace

CarveDistanceTable::Radii CarveRegion::tableRadii() const
{
    return {softRadius, softInner, mediumRadius, mediumInner, hardRadius, hardInner, tableHalf};
}

const CarveDistanceTable* CarveRegion::lookups(float voxelSize) const
{
    // A later region of the same hole in a grid of another voxel size re-prepares the shared
    // table; this region then computes its distances rather than read another size's.
    if (distances && distances->covers(voxelSize, tableHalf) && distances->hasClasses(tableRadii()))
        return distances;
    return nullptr;
}

int64_t CarveRegion::boxVolume() const
{
    if (!box.isValid())
        return 0;
    return int64_t(box.max.x - box.min.x + 1) * int64_t(box.max.y - box.min.y + 1) * int64_t(box.max.z - box.min.z + 1);
}

void CarveRegion::carve(VoxelObject* grid, int32_t zFrom, int32_t zTo, int32_t& visitedCount, int32_t& removedCount,
                        int32_t& keptCount) const
{
    if (!box.isValid() || !grid || grid->isEmpty())
        return;
    const float s = grid->voxelSize;
    uint8_t* voxels = grid->voxels;
    const int32_t x0 = box.min.x, x1 = box.max.x, y0 = box.min.y, y1 = box.max.y;
    const int32_t dsx = x1 - x0 + 1, dsy = y1 - y0 + 1;
    uint8_t* debris = debrisGrid ? debrisGrid->voxels : nullptr;
    // Plain distance in voxels whose square no offset within the soft radius exceeds.
    const double reachVoxels = double(softRadius) / double(s);
    int32_t nVisited = 0, nRemoved = 0, nKept = 0;
    if (const CarveDistanceTable* table = lookups(s)) {
        const bool wide = wideRows && wideRowsSupported();
        // Classes of the row looked up, each voxel carved through its class's action table.
        for (int32_t z = zFrom; z < zTo; z++) {
            const int32_t dz = z - centre.z;
            for (int32_t y = y0; y <= y1; y++) {
                const int32_t dy = y - centre.y;
                uint8_t* row = voxels + grid->indexOf(0, y, z);
                nVisited += wide ? countFilledWide(row + x0, dsx) : countFilled(row + x0, dsx);
                int32_t first, last;
                table->classSpan(dy, dz, first, last);
                const int32_t xa = std::max(x0, centre.x + first), xb = std::min(x1, centre.x + last);
                if (xa > xb)
                    continue;
                const uint8_t* cls = table->classRow(dy, dz) - centre.x;
                uint8_t* debrisRow = debris ? debris + (int64_t(z - box.min.z) * dsy + (y - y0)) * dsx - x0 : nullptr;
                int32_t goneHere = 0, keptHere = 0;
                if (wide) {
                    carveRowWide(row + xa, debrisRow ? debrisRow + xa : nullptr, cls + xa, xb - xa + 1, hardness,
                                 levelActions, goneHere, keptHere);
                } else if (debrisRow) {
                    for (int32_t x = xa; x <= xb; x++) {
                        const uint8_t v = row[x];
                        const uint8_t a = actions[cls[x]][v];
                        row[x] = uint8_t(v & ((a & 1) - 1));
                        debrisRow[x] = uint8_t(v & -(a >> 1));
                        goneHere += a & 1;
                        keptHere += a >> 1;
                    }
                } else {
                    for (int32_t x = xa; x <= xb; x++) {
                        const uint8_t v = row[x];
                        const uint8_t a = actions[cls[x]][v];
                        row[x] = uint8_t(v & ((a & 1) - 1));
                        goneHere += a & 1;
                    }
                }
                nRemoved += goneHere;
                nKept += keptHere;
            }
        }
        visitedCount += nVisited;
        removedCount += nRemoved;
        keptCount += nKept;
        return;
    }
    for (int32_t z = zFrom; z < zTo; z++) {
        const int64_t dz = int64_t(z) - centre.z;
        for (int32_t y = y0; y <= y1; y++) {
            const int64_t dy = int64_t(y) - centre.y;
            uint8_t* row = voxels + grid->indexOf(0, y, z);
            for (int32_t x = x0; x <= x1; x++)
                nVisited += row[x] != 0;

            // The x span around the centre whose plain distance d = √(dx² + dy² + dz²) s stays
            // within the soft radius, found with the rule's own float arithmetic.
            const int64_t dyz2 = dy * dy + dz * dz;
            auto within = [&](int64_t k) { return std::sqrt(float(k * k + dyz2)) * s <= softRadius; };
            if (!within(0))
                continue;
            const double guess = reachVoxels * reachVoxels - double(dyz2);
            int64_t reach = guess > 0.0 ? int64_t(std::sqrt(guess)) : 0;
            if (reach > kFarIndex)
                reach = kFarIndex;
            while (reach > 0 && !within(reach))
                reach--;
            while (reach < kFarIndex && within(reach + 1))
                reach++;
            const int32_t xa = int32_t(std::max<int64_t>(x0, centre.x - reach));
            const int32_t xb = int32_t(std::min<int64_t>(x1, centre.x + reach));
            if (xa > xb)
                continue;

            uint8_t* debrisRow = debris ? debris + (int64_t(z - box.min.z) * dsy + (y - y0)) * dsx - x0 : nullptr;
            for (int32_t x = xa; x <= xb; x++) {
                const uint8_t v = row[x];
                if (v == 0)
                    continue;
                const float o = carveNoisyDistance(x - centre.x, int32_t(dy), int32_t(dz), s);
                if (!(o < softRadius))
                    continue;
                const uint8_t level = o < hardRadius ? 2 : (o < mediumRadius ? 1 : 0);
                if (hardness[v] > level)
                    continue;
                const bool dropped = o > softInner || (mediumInner < o && o < mediumRadius) ||
                                     (hardInner < o && o < hardRadius);
                if (!dropped && debrisRow) {
                    debrisRow[x] = v;
                    nKept++;
                }
                row[x] = 0;
                nRemoved++;
            }
        }
    }
    visitedCount += nVisited;
    removedCount += nRemoved;
    keptCount += nKept;
}

CrackPlanes CarveRegion::drawCrackPlanes(float r0, const TVec3& localCentre, const TVec3& debrisOrigin)
{
    CrackPlanes planes;
    // min(max(trunc(2 r0), 0), 5) without converting a huge or non-finite product to int.
    const float twice = 2.0f * r0;
    planes.count = twice >= 5.0f ? 5 : (twice >= 1.0f ? int(twice) : 0);
    for (int i = 0; i < planes.count; i++) {
        const TVec3 u = randomDirection(1.0f);
        const float length = randomFloat(0.0f, 0.5f * r0);
        const TVec3 q = randomDirection(length);
        planes.normal[i] = u;
        planes.constant[i] = -u.dot(localCentre - debrisOrigin + q);
    }
    return planes;
}

void CarveRegion::applyCracks(const CrackPlanes& planes)
{
    if (planes.count == 0 || !debrisGrid || debrisGrid->isEmpty())
        return;
    VoxelObject& g = *debrisGrid;
    const float s = g.voxelSize;
    const int64_t lastX = int64_t(g.sizeX) - 1;
    const bool shortRows = g.sizeX < 24;
    int32_t cleared = 0;
    // While the debris grid is still the carve box, the carve wrote nothing outside each row's
    // span within the soft radius: rows and voxels beyond it hold no debris and are passed by.
    const CarveDistanceTable* table = lookups(s);
    const bool spans = table && g.sizeX == box.max.x - box.min.x + 1 && g.sizeY == box.max.y - box.min.y + 1 &&
                       g.sizeZ == box.max.z - box.min.z + 1;
    auto rowSpan = [&](int32_t j, int32_t l, int64_t& lo, int64_t& hi) {
        int32_t first, last;
        table->classSpan(box.min.y + j - centre.y, box.min.z + l - centre.z, first, last);
        const int64_t a = int64_t(centre.x) + first - box.min.x, b = int64_t(centre.x) + last - box.min.x;
        lo = a > 0 ? a : 0;
        hi = b < lastX ? b : lastX;
        return lo <= hi;
    };
    for (int k = 0; k < planes.count; k++) {
        const TVec3& u = planes.normal[k];
        const float e = planes.constant[k];
        // A plane meets a row of voxel centres in one interval of x. Computed in double, it is
        // exact but for float rounding, which stays below `margin` for any value the rule can
        // compute here: voxels deeper inside go without a test, voxels within the margin of
        // its ends are tested by the rule itself.
        const double size = std::fabs(u.x) * g.sizeX * s + std::fabs(u.y) * g.sizeY * s + std::fabs(u.z) * g.sizeZ * s;
        const double margin = 1e-5 + 1e-6 * (size + std::fabs(e));
        const double inner = double(kCrackHalfWidth) - margin, outer = double(kCrackHalfWidth) + margin;
        const double slope = double(u.x) * double(s);
        const bool flat = std::fabs(slope) < 1e-12;
        const double invSlope = flat ? 0.0 : 1.0 / slope;
        const double widthOut = outer * std::fabs(invSlope), widthIn = inner * std::fabs(invSlope);
        auto floorOf = [](double v) {
            const int64_t i = int64_t(v);
            return i - (v < double(i) ? 1 : 0);
        };
        auto ceilOf = [](double v) {
            const int64_t i = int64_t(v);
            return i + (v > double(i) ? 1 : 0);
        };
        // The interval of x where |slope (x + 0.5) + base| < h: around t = −base / slope − 0.5,
        // h / |slope| wide on each side; clamped to the row, lo > hi when none.
        auto interval = [&](double base, double h, double width, int64_t& lo, int64_t& hi, bool inward) {
            if (flat) {
                lo = 0;
                hi = std::fabs(base) < h ? lastX : -1;
                return;
            }
            const double t = -base * invSlope - 0.5;
            if (t + width < -1.0 || t - width > double(lastX + 1)) {
                lo = 0;
                hi = -1;
                return;
            }
            lo = inward ? ceilOf(t - width) : floorOf(t - width);
            hi = inward ? floorOf(t + width) : ceilOf(t + width);
            lo = lo < 0 ? 0 : lo;
            hi = hi > lastX ? lastX : hi;
        };
        auto test = [&](uint8_t* row, int64_t from, int64_t to, float py, float pz) {
            for (int64_t i = from; i <= to; i++) {
                if (row[i] == 0)
                    continue;
                const TVec3 p((float(i) + 0.5f) * s, py, pz);
                if (std::fabs(u.dot(p) + e) < kCrackHalfWidth) {
                    row[i] = 0;
                    cleared++;
                }
            }
        };
        // Rows whose whole x range stays farther than `outer` from the plane are skipped by
        // slice: base is linear in j, so the rows that can meet it form one interval of j.
        const double rowLow = std::min(slope * 0.5, slope * (double(lastX) + 0.5));
        const double rowHigh = std::max(slope * 0.5, slope * (double(lastX) + 0.5));
        const double stepY = double(u.y) * double(s);
        for (int32_t l = 0; l < g.sizeZ; l++) {
            const float pz = (float(l) + 0.5f) * s;
            int32_t j0 = 0, j1 = g.sizeY - 1;
            if (std::fabs(stepY) > 1e-12) {
                // base(j) = stepY (j + 0.5) + rest; the row meets the band while
                // base + rowLow < outer and base + rowHigh > −outer.
                const double rest = double(u.z) * pz + double(e);
                double a = (-outer - rowHigh - rest) / stepY - 0.5, b = (outer - rowLow - rest) / stepY - 0.5;
                if (a > b)
                    std::swap(a, b);
                if (b < -1.0 || a > double(g.sizeY))
                    continue;
                j0 = a > 0.0 ? int32_t(a) : 0;
                j1 = b + 1.0 < double(g.sizeY - 1) ? int32_t(b) + 1 : g.sizeY - 1;
            }
            for (int32_t j = j0; j <= j1; j++) {
                int64_t spanLo = 0, spanHi = lastX;
                if (spans && !rowSpan(j, l, spanLo, spanHi))
                    continue;
                const float py = (float(j) + 0.5f) * s;
                const double base = double(u.y) * py + double(u.z) * pz + double(e);
                uint8_t* row = g.voxels + g.indexOf(0, j, l);
                if (shortRows) {
                    // On short rows finding the interval costs more than testing them.
                    test(row, spanLo, spanHi, py, pz);
                    continue;
                }
                int64_t lo, hi;
                interval(base, outer, widthOut, lo, hi, false);
                lo = lo < spanLo ? spanLo : lo;
                hi = hi > spanHi ? spanHi : hi;
                if (lo > hi)
                    continue;
                int64_t innerLo, innerHi;
                interval(base, inner, widthIn, innerLo, innerHi, true);
                innerLo = innerLo < lo ? lo : innerLo;
                innerHi = innerHi > hi ? hi : innerHi;
                if (innerLo > innerHi) {
                    test(row, lo, hi, py, pz);
                    continue;
                }
                test(row, lo, innerLo - 1, py, pz);
                const int32_t n = int32_t(innerHi - innerLo + 1);
                if (n < 16) {
                    // A plane across the rows meets each in a voxel or two: no calls for those.
                    for (int64_t i = innerLo; i <= innerHi; i++) {
                        cleared += row[i] != 0;
                        row[i] = 0;
                    }
                } else {
                    cleared += countFilled(row + innerLo, n);
                    memset(row + innerLo, 0, size_t(n));
                }
                test(row, innerHi + 1, hi, py, pz);
            }
        }
    }
    kept -= cleared;
}

void CarveRegion::crack(float r0, const TVec3& localCentre, const TVec3& debrisOrigin)
{
    if (kept == 0)
        return;
    applyCracks(drawCrackPlanes(r0, localCentre, debrisOrigin));
}

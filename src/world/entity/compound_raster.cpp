/*
 * Resamples voxel grids with any placement onto one 0.1 m grid in the target frame and cuts the
 * result into tiles. Constructing a CompoundWalk places the sources, finds their common extent and
 * refuses oversized input; walk then narrows the source list along z, y and x, so a tile is tested
 * only against sources that reach it. visitTile samples a tile voxel by voxel and either builds a
 * cropped grid or, when counting, just reports whether something is filled. Both public functions
 * run this same walk, with or without output arrays. Source order is kept throughout, because it
 * decides which source wins where they overlap.
 */
#include "world/entity/compound_raster.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "tlib/base/tlog.h"
#include "world/entity/voxelobject.h"
#include "world/physics/geometry.h"
#include "world/vox/palette.h"
#include "world/vox/palettemanager.h"

namespace {

// Metres per voxel of the output grid; sources may use another size, since sampling goes through
// metres in the source's own frame.
constexpr float kVoxelSize = 0.1f;
// Voxel coordinates of the compound frame stay well inside an int.
constexpr double kCoordinateLimit = double(1 << 30);

// One source as the target frame sees it.
struct PlacedSource {
    // Borrowed from the caller's list and only read, so the source must outlive the walk.
    const VoxelObject* grid;
    TQuat rotation;  // relative to the target
    TVec3 position;  // of the source's corner, in the target frame
    int64_t lo[3];   // voxels of the target grid it may touch, inclusive
    int64_t hi[3];
};

// A tile-index interval of one source along one axis.
struct TileSpan {
    int64_t first, last;
    int32_t source;
};

// Division rounding towards minus infinity. C++ truncates, so -1 / 32 would be tile 0; here the
// remainder is nonzero and the signs differ, giving -1, the tile below.
int64_t floorDiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The tile indices along one axis that any of `active` reaches, ascending, each once.
void tileIndices(const TArray<TileSpan>& spans, TArray<int64_t>& out)
{
    out.clear();
    // Sorting works on a copy because the spans come in source order. After it, one pass can merge
    // overlaps.
    TArray<TileSpan> sorted = spans;
    std::sort(sorted.begin(), sorted.end(), [](const TileSpan& a, const TileSpan& b) { return a.first < b.first; });
    // The lowest index not yet written. Spans 0..2, 1..4 and 7..7 give 0 1 2, then 3 4, then 7:
    // repeats are dropped and the gap at 5 and 6 costs nothing.
    int64_t next = INT64_MIN;
    for (const TileSpan& s : sorted)
        for (int64_t t = std::max(s.first, next); t <= s.last; t++) {
            out.push(t);
            next = t + 1;
        }
}

// Holds the placed sources and their common extent for one rasterisation. The target is stored
// before prepare runs, which needs it, and walk does nothing if prepare failed.
class CompoundWalk {
public:
    CompoundWalk(const TArray<VoxelObject*>& sources, const TArray<TTransform>& placements, const TTransform& target,
                 int32_t tileSize, int64_t maxVoxels)
        : m_target(target)
    {
        m_ok = prepare(sources, placements, tileSize, maxVoxels);
    }

    bool ok() const { return m_ok; }

    // Visits the tiles that some source reaches, z outermost and x innermost. build fills the
    // tiles; without it the walk only counts the tiles that would hold a voxel.
    int32_t walk(TArray<VoxelObject*>* tiles, TArray<TVec3>* offsets)
    {
        int32_t filled = 0;
        if (!m_ok || m_sources.isEmpty())
            return 0;
        // Scratch shared by the three levels. It may be refilled further in, because tileIndices
        // has already turned it into a separate index list that the loop runs over.
        TArray<TileSpan> spans;
        TArray<int64_t> zs, ys, xs;
        TArray<int32_t> inZ, inY, inX;
        spansOf(m_all, 2, spans);
        tileIndices(spans, zs);
        for (int64_t tz : zs) {
            select(m_all, 2, tz, inZ);
            spansOf(inZ, 1, spans);
            tileIndices(spans, ys);
            for (int64_t ty : ys) {
                // Starts from the sources already found for this z slab, so each level searches a
                // shorter list than the full one.
                select(inZ, 1, ty, inY);
                spansOf(inY, 0, spans);
                tileIndices(spans, xs);
                for (int64_t tx : xs) {
                    select(inY, 0, tx, inX);
                    if (inX.isEmpty())
                        continue;
                    const int64_t tile[3] = {tx, ty, tz};
                    filled += visitTile(tile, inX, tiles, offsets) ? 1 : 0;
                }
            }
        }
        return filled;
    }

private:
    // Fills the source list and the voxel extent. False means a source is too far out or the
    // sampling work too large; having no usable source is not a failure and leaves the list empty.
    bool prepare(const TArray<VoxelObject*>& sources, const TArray<TTransform>& placements, int32_t tileSize,
                 int64_t maxVoxels)
    {
        const TQuat inverse = m_target.rot.conjugate();
        TAabb bounds = TAabb::empty();
        int64_t work = 0;
        const int32_t n = std::min(sources.count(), placements.count());
        for (int32_t i = 0; i < n; i++) {
            const VoxelObject* grid = sources[i];
            // Written as a negated comparison so that a NaN size is skipped too. The placement at
            // the same index is skipped with its grid, so the two lists stay paired.
            if (!grid || !(grid->voxelSize > 0.0f) || !std::isfinite(grid->voxelSize))
                continue;
            PlacedSource s;
            s.grid = grid;
            // Expresses the source in the target's frame by undoing the target's transform: with
            // no rotation, a target at x = 2 and a source at x = 5 give position 3.
            s.rotation = inverse * placements[i].rot;
            s.position = TQuat::rotate(inverse, placements[i].pos - m_target.pos);
            const TAabb box = grid->getLocalBounds().transformed(TTransform(s.position, s.rotation));
            for (int a = 0; a < 3; a++) {
                const double lo = double(box.min[a]) / kVoxelSize, hi = double(box.max[a]) / kVoxelSize;
                // The negated form also rejects NaN, which must not reach the integer conversions
                // below.
                if (!(std::fabs(lo) < kCoordinateLimit && std::fabs(hi) < kCoordinateLimit)) {
                    TLog::print(LOG_ERROR, "Compound source lies too far out to rasterise");
                    return false;
                }
                // Truncation rounds towards zero, so the extra voxel on either side keeps the
                // range from falling short for both signs: 2.5 gives a low bound of 1, and -2.5
                // gives -3. Sampling later discards what lies outside the source.
                s.lo[a] = int64_t(std::trunc(lo)) - 1;
                s.hi[a] = int64_t(std::trunc(hi)) + 1;
            }
            bounds.merge(box);
            // Counts target voxels in the source's widened box, not its filled voxels. Overlapping
            // sources are each counted in full, as each one is sampled separately.
            const int64_t volume = (s.hi[0] - s.lo[0] + 1) * (s.hi[1] - s.lo[1] + 1) * (s.hi[2] - s.lo[2] + 1);
            work += volume;
            if (volume > maxVoxels || work > maxVoxels) {
                TLog::print(LOG_ERROR, "Compound is too large to rasterise");
                return false;
            }
            // Indices refer to m_sources, not to the caller's list, as skipped sources leave no
            // entry. They ascend in source order.
            m_all.push(m_sources.count());
            m_sources.push(s);
        }
        if (m_sources.isEmpty())
            return true;
        for (int a = 0; a < 3; a++) {
            // The low end is inclusive and the high end exclusive: a box from -0.25 to 0.31 m
            // covers voxels -3 up to but not including 4, seven in all.
            m_lo[a] = int64_t(std::floor(double(bounds.min[a]) / kVoxelSize));
            m_hi[a] = int64_t(std::ceil(double(bounds.max[a]) / kVoxelSize));
        }
        // Without any extent along z there is no tile to make.
        if (m_hi[2] - m_lo[2] < 1) {
            m_sources.clear();
            m_all.clear();
        }
        // The tile size is a divisor in spansOf, so it must be at least 1.
        m_tile = tileSize < 1 ? 1 : tileSize;
        return true;
    }

    // The tile-index span of every listed source along one axis, clipped to the grid's extent.
    void spansOf(const TArray<int32_t>& list, int axis, TArray<TileSpan>& spans) const
    {
        spans.clear();
        // Rounds up so that a partial last tile counts: 70 voxels in tiles of 32 make (70 + 31) /
        // 32 = 3.
        const int64_t count = (m_hi[axis] - m_lo[axis] + m_tile - 1) / m_tile;
        for (int32_t i : list) {
            const PlacedSource& s = m_sources[i];
            // The widened source range can start before the grid or end after it, so both indices
            // are clipped to existing tiles.
            int64_t first = floorDiv(s.lo[axis] - m_lo[axis], m_tile);
            int64_t last = floorDiv(s.hi[axis] - m_lo[axis], m_tile);
            first = std::max<int64_t>(first, 0);
            last = std::min<int64_t>(last, count - 1);
            if (first <= last)
                spans.push({first, last, i});
        }
    }

    // Keeps the listed sources whose voxel range meets the tile, in their given order. With a low
    // end of -3 and tiles of 32, tile 1 spans voxels 29 to 60, both inclusive.
    void select(const TArray<int32_t>& list, int axis, int64_t tile, TArray<int32_t>& out) const
    {
        out.clear();
        const int64_t t0 = m_lo[axis] + tile * m_tile;
        const int64_t t1 = std::min(t0 + m_tile, m_hi[axis]) - 1;
        for (int32_t i : list)
            if (m_sources[i].lo[axis] <= t1 && m_sources[i].hi[axis] >= t0)
                out.push(i);
    }

    // Handles one tile and returns whether it counts as filled. On true with output arrays, one
    // grid and its offset have been appended together; on false nothing was appended and a grid
    // made on the way has been destroyed.
    bool visitTile(const int64_t tile[3], const TArray<int32_t>& sources, TArray<VoxelObject*>* tiles,
                   TArray<TVec3>* offsets)
    {
        // The tile's voxels, and within them the box the sources can reach (tile coordinates):
        // a tile grid only needs to cover that box, trimming gives the same grid in the end.
        int64_t origin[3], size[3], boxLo[3] = {INT64_MAX, INT64_MAX, INT64_MAX}, boxHi[3] = {-1, -1, -1};
        for (int a = 0; a < 3; a++) {
            origin[a] = m_lo[a] + tile[a] * m_tile;
            size[a] = std::min<int64_t>(m_tile, m_hi[a] - origin[a]);
        }
        for (int32_t i : sources)
            for (int a = 0; a < 3; a++) {
                // Builds the union of the sources' ranges, each clipped to the tile first: a
                // source starting 4 voxels before the tile contributes 0, not -4.
                boxLo[a] = std::min(boxLo[a], std::max<int64_t>(m_sources[i].lo[a] - origin[a], 0));
                boxHi[a] = std::max(boxHi[a], std::min<int64_t>(m_sources[i].hi[a] - origin[a], size[a] - 1));
            }
        const int32_t gx = int32_t(boxHi[0] - boxLo[0] + 1), gy = int32_t(boxHi[1] - boxLo[1] + 1),
                      gz = int32_t(boxHi[2] - boxLo[2] + 1);
        if (gx <= 0 || gy <= 0 || gz <= 0)
            return false;

        const bool build = tiles != nullptr;
        VoxelObject* grid = nullptr;
        if (build) {
            grid = createVoxelObject();
            if (!grid->setSize(gx, gy, gz)) {
                destroyVoxelObject(grid);
                return false;
            }
            if (!m_palette)
                m_palette = std::make_unique<Palette>();
            *m_palette = Palette();
        }

        bool any = false;
        uint8_t remap[256];
        for (int32_t i : sources) {
            const PlacedSource& s = m_sources[i];
            int64_t lo[3], hi[3];
            for (int a = 0; a < 3; a++) {
                lo[a] = std::max<int64_t>(s.lo[a] - origin[a], boxLo[a]);
                hi[a] = std::min<int64_t>(s.hi[a] - origin[a], boxHi[a]);
            }
            if (lo[0] > hi[0] || lo[1] > hi[1] || lo[2] > hi[2])
                continue;
            // The remap table belongs to this source alone and is refilled for the next one, while
            // the palette keeps growing across the tile's sources.
            if (build)
                m_palette->mergeInto(s.grid->getPalette(), remap);
            // Voxel centres of the tile, brought into the source's frame: a start point and one
            // step per tile axis.
            const TQuat back = s.rotation.conjugate();
            const TVec3 stepX = TQuat::rotate(back, TVec3(kVoxelSize, 0.0f, 0.0f));
            const TVec3 stepY = TQuat::rotate(back, TVec3(0.0f, kVoxelSize, 0.0f));
            const TVec3 stepZ = TQuat::rotate(back, TVec3(0.0f, 0.0f, kVoxelSize));
            const TVec3 start = TQuat::rotate(back, TVec3(float(double(origin[0]) * kVoxelSize) - s.position.x,
                                                          float(double(origin[1]) * kVoxelSize) - s.position.y,
                                                          float(double(origin[2]) * kVoxelSize) - s.position.z)) +
                                (stepX + stepY + stepZ) * 0.5f;
            const VoxelObject& src = *s.grid;
            for (int64_t z = lo[2]; z <= hi[2]; z++) {
                for (int64_t y = lo[1]; y <= hi[1]; y++) {
                    // Each row starts afresh from the tile's start point, so rounding from the
                    // repeated additions of stepX cannot build up beyond one row.
                    TVec3 p = start + stepY * float(y) + stepZ * float(z) + stepX * float(lo[0]);
                    for (int64_t x = lo[0]; x <= hi[0]; x++, p = p + stepX) {
                        const int32_t ix = src.voxelIndexOf(p.x), iy = src.voxelIndexOf(p.y), iz = src.voxelIndexOf(p.z);
                        // The range is an axis-aligned box around a possibly rotated source, so
                        // its corners can hold centres that miss the source.
                        if (ix < 0 || iy < 0 || iz < 0 || ix >= src.sizeX || iy >= src.sizeY || iz >= src.sizeZ)
                            continue;
                        const uint8_t v = src.voxels[src.indexOf(ix, iy, iz)];
                        // Empty source voxels are passed over, so they never erase what an earlier
                        // source wrote.
                        if (v == 0)
                            continue;
                        // One filled voxel settles the question when only counting.
                        if (!build)
                            return true;
                        grid->voxels[grid->indexOf(int32_t(x - boxLo[0]), int32_t(y - boxLo[1]), int32_t(z - boxLo[2]))] =
                            remap[v];
                        any = true;
                    }
                }
            }
        }
        if (!build)
            return false;

        // A source voxel whose entry found no room in the tile's palette maps to 0: the tile
        // may still hold nothing.
        const VoxelBox content = any ? grid->getContentBounds() : VoxelBox::empty();
        if (!content.isValid()) {
            destroyVoxelObject(grid);
            return false;
        }
        // Metres from the tile's origin to the first filled voxel: the box start plus the
        // content's start inside it, so 5 and 2 voxels give 0.7 m. It makes up for the shift
        // caused by the smaller box and the crop.
        TVec3 crop(float(boxLo[0] + content.min.x) * kVoxelSize, float(boxLo[1] + content.min.y) * kVoxelSize,
                   float(boxLo[2] + content.min.z) * kVoxelSize);
        if (content.min != Int3(0, 0, 0) || content.max != Int3(gx - 1, gy - 1, gz - 1))
            grid->cropToBox(content);
        grid->paletteId = getPaletteManager() ? getPaletteManager()->addPalette(*m_palette) : 0;
        grid->dropFragments = 1;
        const TVec3 tileOrigin(float(double(origin[0]) * kVoxelSize), float(double(origin[1]) * kVoxelSize),
                               float(double(origin[2]) * kVoxelSize));
        tiles->push(grid);
        // Turned into the parent's axes but without the target's position, which the caller adds
        // through the shape.
        offsets->push(TQuat::rotate(m_target.rot, tileOrigin + crop));
        return true;
    }

    TTransform m_target;
    TArray<PlacedSource> m_sources;
    TArray<int32_t> m_all;
    int64_t m_lo[3] = {0, 0, 0};
    int64_t m_hi[3] = {0, 0, 0};
    int64_t m_tile = 1;
    std::unique_ptr<Palette> m_palette;
    bool m_ok = true;
};

} // namespace

bool rasterizeCompound(const TArray<VoxelObject*>& sources, const TArray<TTransform>& placements,
                       const TTransform& target, int32_t tileSize, TArray<VoxelObject*>& tiles, TArray<TVec3>& offsets,
                       int64_t maxVoxels)
{
    CompoundWalk walk(sources, placements, target, tileSize, maxVoxels);
    const int32_t made = walk.walk(&tiles, &offsets);
    // Covers both a refused input and one where nothing was filled, so the caller can rely on a
    // first tile; only the return value tells the two apart.
    if (made == 0) {
        tiles.push(createVoxelObject());
        offsets.push(TVec3(0.0f, 0.0f, 0.0f));
    }
    return walk.ok();
}

int32_t countCompoundTiles(const TArray<VoxelObject*>& sources, const TArray<TTransform>& placements,
                           const TTransform& target, int32_t tileSize, int64_t maxVoxels)
{
    CompoundWalk walk(sources, placements, target, tileSize, maxVoxels);
    const int32_t n = walk.walk(nullptr, nullptr);
    // The minimum of 1 matches the empty grid that rasterizeCompound appends, and is also the
    // answer for refused input.
    return n > 0 ? n : 1;
}

// Painting one grid: the record, one slice, and the whole sphere inline or in slice jobs.
#include <algorithm>
#include <cmath>

#include "tlib/base/trandom.h"
#include "world/entity/voxelobject.h"
#include "world/entity/voxelpaint.h"
#include "world/vox/palette.h"

namespace {

// The draws of one slice: the engine's generator and randomFloat's range rule, on a sequence
// of the slice's own.
class SliceRandom {
public:
    // Mixes seed and slice index into the start state, so a slice's draws depend on these two
    // alone, not on which job paints it or in what order the slices run.
    SliceRandom(uint32_t seed, int32_t z)
    {
        uint64_t h = (uint64_t(seed) << 32 | uint32_t(z)) + 0x9e3779b97f4a7c15ull;
        h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ull;
        h = (h ^ (h >> 27)) * 0x94d049bb133111ebull;
        mState = uint32_t((h ^ (h >> 31)) >> 32);
    }
    // Takes 15 bits of the state, 0 to 32767, and divides by 32766, so a draw can land on b or a
    // hair past it: range(0, 1) tops out near 1.00003.
    float range(float a, float b)
    {
        mState = mState * 214013u + 2531011u;
        return float((mState >> 16) & 0x7fffu) / 32766.0f * (b - a) + a;
    }

private:
    uint32_t mState;
};

} // namespace

// Fills everything in the record except the seed, which paintSphere sets before any slice runs.
void VoxelObject::preparePaint(VoxelPaintParams& out, const TVec3& centre, float radius, int32_t mode,
                               float probability)
{
    out.grid = this;
    out.centre = centre;
    out.radius = radius;
    out.mode = mode;
    out.probability = probability;
    out.centreVoxel = Int3(voxelIndexOf(centre.x), voxelIndexOf(centre.y), voxelIndexOf(centre.z));
    // Reach in 10 cm voxels whatever this grid's own size; large radii are bounded by the grid.
    const float steps = std::isfinite(radius) ? std::clamp(radius / 0.1f, 0.0f, 1e6f) : 0.0f;
    // The extra voxel makes up for the fraction dropped by the conversion: a radius of 0.35 gives
    // 3.5 steps and a reach of 4. A NaN or infinite radius counts as 0 steps, so the cast stays
    // defined.
    const int32_t reach = 1 + int32_t(steps);
    const int32_t sizes[3] = {sizeX, sizeY, sizeZ};
    for (int a = 0; a < 3; a++) {
        const int64_t c = out.centreVoxel[a];
        // Both ends are clamped into the grid, so a sphere wholly outside still leaves a border
        // layer: with size 10, centre −20 and reach 4 the box is 0..0. The distance test in
        // paintSlice rejects those voxels.
        out.boxMin[a] = int32_t(std::min<int64_t>(std::max<int64_t>(c - reach, 0), sizes[a] - 1));
        out.boxMax[a] = int32_t(std::min<int64_t>(std::max<int64_t>(c + reach, 0), sizes[a] - 1));
        out.boxCount[a] = out.boxMax[a] - out.boxMin[a] + 1;
    }
}

// Writes only voxels of slice z and only reads the record, so different slices can be painted at
// the same time. Marking the dirty region is left to the caller.
int32_t VoxelObject::paintSlice(const VoxelPaintParams& p, int32_t z)
{
    // An empty grid gives the box −1..−1: nothing to visit.
    if (!voxels || z < 0 || z >= sizeZ || p.boxMin.x < 0 || p.boxMin.y < 0)
        return 0;
    const Palette& palette = getPalette();
    const float r2 = p.radius * p.radius;
    const float s = voxelSize;
    SliceRandom random(p.seed, z);
    int32_t count = 0;
    for (int32_t y = p.boxMin.y; y <= p.boxMax.y; y++) {
        uint8_t* row = voxels + indexOf(0, y, z);
        for (int32_t x = p.boxMin.x; x <= p.boxMax.x; x++) {
            uint8_t& v = row[x];
            if (v == 0)
                continue;
            const TVec3 c((float(x) + 0.5f) * s, (float(y) + 0.5f) * s, (float(z) + 0.5f) * s);
            const float q = (c - p.centre).lengthSquared();
            // Written negated so that a NaN distance is skipped too. Passing it also means the
            // radius is not zero, which the divisions by it below rely on.
            if (!(r2 > q))
                continue;
            // Only voxels inside the sphere use up a draw, so moving this test above the distance
            // test would change the pattern for a given seed. Probability 0 paints nothing, as no
            // draw is below 0.
            if (!(p.probability > random.range(0.0f, 1.0f)))
                continue;
            const float d = std::sqrt(q);
            switch (p.mode) {
            case PAINT_SPRAY:
            case PAINT_CUSTOM: {
                // The tint is strongest at the centre and fades outwards: with probability 1, half
                // the radius gives 0.5 × 4 = step 2, and the centre gives 4, clamped to step 3.
                const int step = int(std::clamp((1.0f - d / p.radius) * p.probability * 4.0f, 0.0f, 3.0f));
                v = palette.tintTable[p.mode == PAINT_SPRAY ? 1 : 2][step][v];
                count++;
                break;
            }
            case PAINT_SCORCH: {
                // At three quarters of the radius the root is 0.5, so l is 3 ± 0.5 and the step is
                // 1 or 2. Near the rim l drops to 1 or less and the voxel stays as it is,
                // uncounted; the random part makes that edge ragged.
                const float l = random.range(-0.5f, 0.5f) + std::sqrt(std::max(0.0f, 1.0f - d / p.radius)) * 6.0f;
                if (l <= 1.0f)
                    break;
                v = palette.tintTable[0][int(std::clamp(l - 1.0f, 0.0f, 3.0f))][v];
                count++;
                break;
            }
            case PAINT_TORCH:
                v = v == kSnowIndex ? 0 : palette.tintTable[0][0][v];
                count++;
                break;
            case PAINT_CLEAR_SNOW:
                if (v == kSnowIndex) {
                    v = 0;
                    count++;
                }
                break;
            case PAINT_SET_255:
                v = 255;
                count++;
                break;
            default:
                // The mode is the same for the whole slice, so an unknown one leaves at the first
                // voxel that gets here, before anything was written.
                return 0;
            }
        }
    }
    return count;
}

void PaintSlicesTask::run()
{
    for (PaintSliceItem& item : items)
        item.count = item.params->grid->paintSlice(*item.params, item.z);
}

int32_t VoxelObject::paintSphere(const TVec3& centre, float radius, int32_t mode, float probability)
{
    VoxelPaintParams params;
    preparePaint(params, centre, radius, mode, probability);
    // Two statements fix the order of the two draws, which a single expression would leave open.
    // They come before the empty test, so every call advances the shared generator equally.
    const uint32_t high = uint32_t(randomNext());
    params.seed = high << 15 | uint32_t(randomNext());
    if (isEmpty() || !voxels)
        return 0;
    int32_t result = 0;
    if (params.boxVoxels() < kPaintJobVoxels || !TJobManager::instanceSlot()) {
        for (int32_t z = params.boxMin.z; z <= params.boxMax.z; z++)
            result += paintSlice(params, z);
    } else {
        // Consecutive slices share a job until it holds about 1024 voxels; the jobs are reused
        // in turn, never more than there are workers.
        const int32_t workers = std::max(1, TJobManager::workerCount());
        TJobManager::JobGroup<PaintSlicesTask> group;
        int32_t g = 0;
        int64_t area = 0;
        for (int32_t z = params.boxMin.z; z <= params.boxMax.z; z++) {
            // g stays below workers and passes jobCount() by no step, so a job is created the
            // first time its turn comes and reused afterwards.
            if (g == group.jobCount())
                group.add(new PaintSlicesTask());
            // The items point at the local params, which must therefore outlive the jobs;
            // group.wait() below ensures it.
            group[g]->items.push(PaintSliceItem{&params, z, 0});
            area += int64_t(params.boxCount.x) * params.boxCount.y;
            if (area >= kPaintJobVoxels) {
                area = 0;
                g = (g + 1) % workers;
            }
        }
        group.submit();
        group.wait();
        for (PaintSlicesTask* task : group) {
            for (const PaintSliceItem& item : task->items)
                if (item.count != 0) {
                    result = item.count;
                    break;
                }
            if (result != 0)
                break;
        }
    }
    if (result > 0)
        markDirtyRegion(params.boxMin.x, params.boxMin.y, params.boxMin.z, params.boxMax.x, params.boxMax.y,
                        params.boxMax.z);
    return result;
}

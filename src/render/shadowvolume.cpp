/*
 * Turns the scene's opaque voxels into a three-level volume of occupancy bytes and sends it to a
 * 3D texture and to the skip distances of `mSkip`. An update, full or of the dirty regions, cuts
 * its space into boxes and queues a ShadowTask for each, which rasterises the shapes it finds into
 * a CPU image on a worker. generateMips must follow on the thread that uploads: it waits for those
 * jobs, derives the two coarser levels, uploads all three and refreshes the skip distances. The
 * tasks read the volume's origin, texel size and unit counter while they run, so these have to be
 * set before the jobs are submitted.
 */
#include "render/shadowvolume.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "os/os_memory.h"
#include "tlib/base/tcost_account.h"
#include "tlib/base/tlog.h"
#include "tlib/gfx/tgpu_deleter.h"
#include "tlib/gfx/trenderer_context.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/physics/physics.h"
#include "world/scene/scene.h"
#include "world/vox/palette.h"

namespace {

int32_t roundUp4(int32_t v)
{
    // Adding 3 and clearing the two low bits gives the next multiple of 4: 5 becomes 8, and 8
    // stays 8. Such a side halves evenly twice, so a box made of them covers whole texels on every
    // level.
    return (v + 3) & ~3;
}

// Texels in `metres`, exact for the sizes the scene uses (8 / 0.2 is 40, not 39.99...).
int32_t texelsIn(float metres, float texelSize)
{
    // The float 0.2 lies slightly above 0.2, so the quotient for 8 m comes out just under 40 and
    // would truncate to 39; the small addition lifts it over. A texel larger than the length still
    // gives 1.
    return std::max(1, int32_t(double(metres) / double(texelSize) + 1e-3));
}

// Bytes of the three levels of a box of n level-0 texels.
uint64_t levelBytes(uint64_t n)
{
    // Each level halves three sides, so it has an eighth of the texels of the one before: 64
    // texels need 64 + 8 + 1 = 73 bytes.
    return n + n / 8 + n / 64;
}

// Every shape whose world box overlaps the box, from all six broad-phase trees.
void queryShapes(Scene* scene, const TAabb& box, TArray<Shape*>& out)
{
    Physics* physics = scene ? scene->physics() : nullptr;
    if (!physics)
        return;
    for (const Dbvt& tree : physics->trees)
        tree.queryAabb(box.min, box.max, out);
}

} // namespace

// ---- Creation ----------------------------------------------------------------------------------

SceneShadowVolume* makeSceneShadowVolume(TRendererContext* context, int32_t x, int32_t y, int32_t z, float texelSize)
{
    return ShadowVolume::create(context, x, y, z, texelSize);
}

// Clamps and rounds the size, then checks memory, then makes the texture, so that a refusal costs
// nothing. Returns null when the memory or the texture is not to be had; otherwise the caller
// receives a new object. Without a context it makes a volume that lives on the CPU alone.
ShadowVolume* ShadowVolume::create(TRendererContext* context, int32_t x, int32_t y, int32_t z, float texelSize)
{
    // The minimum with INT32_MAX keeps the cast from turning negative. A limit of 0, as without a
    // context, means that nothing is clamped.
    const int32_t limit = context ? int32_t(std::min<uint32_t>(context->getCaps().maxTextureSize3D, INT32_MAX)) : 0;
    if (limit > 0 && (x > limit || y > limit || z > limit)) {
        TLog::printf(LOG_WARNING,
                     "Shadow volume of size (%d, %d, %d) is too large. Maximum dimension limit is %d. Shadow volume "
                     "will be clamped.",
                     x, y, z, limit);
        x = std::min(x, limit);
        y = std::min(y, limit);
        z = std::min(z, limit);
    }
    // Sides of zero or less become 1 and then 4, so later code can count on at least one texel on
    // every level.
    int32_t size[3] = {x, y, z};
    for (int32_t& s : size)
        s = roundUp4(std::max(s, 1));

    // Level sizes come from the level file: what is left after the clamp may still be far more
    // than the machine holds, and an update keeps images of every level alive at once.
    const uint64_t bytes = levelBytes(uint64_t(size[0]) * uint64_t(size[1]) * uint64_t(size[2]));
    // A reading of 0 skips the check instead of refusing every volume.
    const uint64_t available = osAvailablePhysicalMemory();
    if (available > 0 && bytes > available / 2) {
        TLog::printf(LOG_ERROR,
                     "Shadow volume of size (%d, %d, %d) needs %llu MB, more than this machine can spare (%llu MB "
                     "available)",
                     size[0], size[1], size[2], (unsigned long long)(bytes >> 20),
                     (unsigned long long)(available >> 20));
        return nullptr;
    }

    TTexture* texture = nullptr;
    if (context) {
        texture = createByteVolumeTexture(context, size, kLevels, nullptr, "ShadowVolume::mTexture");
        if (!texture) {
            TLog::printf(LOG_ERROR, "Shadow volume of size (%d, %d, %d) could not be made on the GPU", size[0], size[1],
                         size[2]);
            return nullptr;
        }
    }
    return new ShadowVolume(context, size, texelSize, texture);
}

namespace {

std::array<int32_t, 3> level2Size(const int32_t size[3])
{
    return {ShadowVolume::levelSide(size[0], 2), ShadowVolume::levelSide(size[1], 2), ShadowVolume::levelSide(size[2], 2)};
}

} // namespace

// `mSkip` gets the context only when the volume's own texture exists; otherwise it keeps its
// distances on the CPU. The temporary array from level2Size lives until the initialiser is done,
// which is enough because ShadowSkip copies the three sizes.
ShadowVolume::ShadowVolume(TRendererContext* context, const int32_t size[3], float texelSize, TTexture* texture)
    : mContext(context), mTexture(texture), mTexelSize(texelSize),
      mSkip(texture ? context : nullptr, level2Size(size).data())
{
    for (int a = 0; a < 3; a++)
        mSize[a] = size[a];
    // The volume is centred on x and z and stands on y = 0: 400 texels of 0.2 m along x run from
    // -40 m to 40 m.
    mOrigin = TVec3(-float(mSize[0]) * texelSize * 0.5f, 0.0f, -float(mSize[2]) * texelSize * 0.5f);
}

// Running jobs hold pointers to this volume, and the mip jobs point at the update tasks as well,
// so both lists are waited for before either is cleared.
ShadowVolume::~ShadowVolume()
{
    if (mUpdateJobs.jobCount() > 0 && !mUpdateJobs.isDone())
        mUpdateJobs.wait();
    if (mMipJobs.jobCount() > 0 && !mMipJobs.isDone())
        mMipJobs.wait();
    mUpdateJobs.clear();
    mMipJobs.clear();
    deleteTextureDeferred(mTexture);
}

TAabb ShadowVolume::getBounds() const
{
    return {mOrigin, mOrigin + TVec3(float(mSize[0]), float(mSize[1]), float(mSize[2])) * mTexelSize};
}

// ---- Statistics --------------------------------------------------------------------------------

void ShadowVolume::advanceStatistics()
{
    // The statistics are a ring: the slot of the update just queued is left behind and the next
    // update overwrites the oldest one.
    mStatIndex = (mStatIndex + 1) % kStatCount;
}

uint64_t ShadowVolume::getAverageUploadSize() const
{
    uint64_t sum = 0;
    for (uint64_t s : mUploadStats)
        sum += s;
    return sum / kStatCount;
}

uint64_t ShadowVolume::getMaxUploadSize() const
{
    return *std::max_element(mUploadStats, mUploadStats + kStatCount);
}

uint64_t ShadowVolume::getMinUploadSize() const
{
    return *std::min_element(mUploadStats, mUploadStats + kStatCount);
}

// ---- Updates -----------------------------------------------------------------------------------

void ShadowVolume::addTask(Scene* scene, const Box& region, const Box& chunk, TImage* sharedImage)
{
    // The task's constructor makes the image or takes over the shared one, so the byte count below
    // can be read before the job has run.
    ShadowTask* task = mUpdateJobs.add(new ShadowTask(this, scene, region, chunk, sharedImage));
    mUploadStats[mStatIndex] += uint64_t(task->image->pixels.count());
}

// Queues the rebuild of the whole volume as slices along z, each a region with an image of its
// own, and returns while the workers run. The earlier jobs must be done before their list is
// cleared, as they still write into their images.
void ShadowVolume::updateAll(Scene* scene)
{
    if (mUpdateJobs.jobCount() > 0 && !mUpdateJobs.isDone())
        mUpdateJobs.wait();
    mUpdateJobs.clear();
    mUploadStats[mStatIndex] = 0;
    // Under a charged block (a level's load) the fill is paid from its allowance: slices of 8 m
    // along z are made while what is left pays for their texels, and the workers rasterise the
    // voxels in them from what remains; generateMips spends it all on this thread once the jobs
    // are done.
    const bool metered = TCostAccount::workUnitsLeft() != INT64_MAX;
    mFillSlicesUnits = 0;
    mFillCutShort = false;
    mFilledDepth = 0;
    // Slices are kept on whole 4-texel steps so that their levels line up.
    const int32_t step = std::max(4, texelsIn(8.0f, mTexelSize) & ~3);
    for (int32_t z = 0; z < mSize[2]; z += step) {
        Box slice;
        slice.z = z;
        slice.width = mSize[0];
        slice.height = mSize[1];
        slice.depth = std::min(z + step, mSize[2]) - z;
        const int64_t units = 1 + slice.texels() / kTexelsPerUnit;
        // The test comes before the slice is made, so an image that cannot be paid for is not
        // allocated. From here on the volume stays unfilled, and `mFilledDepth` tells generateMips
        // where the empty part begins.
        if (metered && mFillSlicesUnits + units > TCostAccount::workUnitsForJobs()) {
            mFillCutShort = true;
            break;
        }
        mFillSlicesUnits += units;
        // The chunk is the whole slice, in the slice's own coordinates.
        Box chunk = slice;
        chunk.z = 0;
        addTask(scene, slice, chunk, nullptr);
        mFilledDepth = z + slice.depth;
    }
    // Null means unmetered. The tasks read this pointer when they run, so it and the counter
    // behind it have to be in place before submit().
    mFillUnitsLeft = nullptr;
    if (metered) {
        mFillUnitsGiven = std::max<int64_t>(TCostAccount::workUnitsForJobs() - mFillSlicesUnits, 0);
        mFillUnits.store(mFillUnitsGiven, std::memory_order_relaxed);
        mFillUnitsLeft = &mFillUnits;
    }
    advanceStatistics();
    mUpdateJobs.submit();
    mFullUpdate = true;
}

// Rebuilds the merged dirty regions only. Each becomes one box on 4-texel steps with a single
// image, split into chunks of about 4 m so that several workers can fill it together.
void ShadowVolume::updateDirty(Scene* scene)
{
    if (mUpdateJobs.jobCount() > 0 && !mUpdateJobs.isDone())
        mUpdateJobs.wait();
    mUpdateJobs.clear();
    // Drops the counter of a fill that generateMips has not settled, so these rebuilds run to the
    // end whatever was left on it.
    mFillUnitsLeft = nullptr;
    mUploadStats[mStatIndex] = levelBytes(uint64_t(mSize[0]) * uint64_t(mSize[1]) * uint64_t(mSize[2]));
    const int32_t chunkSide = texelsIn(4.0f, mTexelSize);
    if (scene) {
        for (const TAabb& dirty : scene->mergedDirtyRegions()) {
            int32_t start[3], end[3];
            bool empty = false;
            for (int a = 0; a < 3; a++) {
                // With the origin at 0 and texels of 0.5 m, a dirty range from 5.2 m to 6.1 m is
                // 10.4 to 12.2 in texels. It widens to 10 and 13, then by one more texel on each
                // side to 9 and 14, and the 4-texel steps make it [8, 16).
                const float lo = std::floor((dirty.min[a] - mOrigin[a]) / mTexelSize);
                const float hi = std::ceil((dirty.max[a] - mOrigin[a]) / mTexelSize);
                // In float first: a box far outside (or NaN) must not overflow the ints.
                const float s = clampf(lo - 1.0f, 0.0f, float(mSize[a]));
                const float e = clampf(std::max(s, hi + 1.0f), 0.0f, float(mSize[a]));
                start[a] = int32_t(s) & ~3;
                end[a] = std::min(roundUp4(int32_t(e)), roundUp4(mSize[a]));
                // A box wholly outside the volume collapses here: beyond the far side both ends
                // clamp to the size, before the near side both become 0.
                empty = empty || end[a] <= start[a];
            }
            if (empty)
                continue;
            Box region;
            region.x = start[0];
            region.y = start[1];
            region.z = start[2];
            region.width = end[0] - start[0];
            region.height = end[1] - start[1];
            region.depth = end[2] - start[2];
            // The first chunk is added without an image, so its task creates and owns one for the
            // whole region; the later chunks write into that same image. The pointer starts at
            // null again for each region.
            TImage* shared = nullptr;
            for (int32_t x = 0; x < region.width; x += chunkSide)
                for (int32_t y = 0; y < region.height; y += chunkSide)
                    for (int32_t z = 0; z < region.depth; z += chunkSide) {
                        Box chunk;
                        chunk.x = x;
                        chunk.y = y;
                        chunk.z = z;
                        // The last chunk along an axis takes what is left: a width of 44 with
                        // chunks of 20 gives 20, 20 and 4.
                        chunk.width = std::min(chunkSide, region.width - x);
                        chunk.height = std::min(chunkSide, region.height - y);
                        chunk.depth = std::min(chunkSide, region.depth - z);
                        addTask(scene, region, chunk, shared);
                        if (!shared)
                            shared = mUpdateJobs[mUpdateJobs.jobCount() - 1]->image;
                    }
        }
    }
    advanceStatistics();
    mUpdateJobs.submit();
    mFullUpdate = false;
}

// Finishes what updateAll or updateDirty queued. The levels may be built on workers, but the
// uploads, the skip distances and the spending of work units happen on the calling thread.
void ShadowVolume::generateMips()
{
    if (mUpdateJobs.jobCount() > 0 && !mUpdateJobs.isDone())
        mUpdateJobs.wait();

    // Chunks of one region share an image, so only the owning task stands for it; building from
    // the others too would repeat the work and the upload.
    TInlineArray<ShadowTask*, 128> owners;
    int64_t texels = 0;
    for (ShadowTask* task : mUpdateJobs) {
        if (!task->ownsImage)
            continue;
        owners.push(task);
        texels += task->region.texels();
    }
    if (texels >= kMipJobThreshold) {
        const int64_t count = std::min<int64_t>(std::min<int64_t>(TJobManager::workerCount(), texels / kMipJobTexels),
                                                owners.count());
        // With fewer than two jobs nothing is gained by handing the work over, and the loop below
        // builds the levels itself.
        if (count >= 2) {
            mMipJobs.clear();
            const int32_t n = owners.count();
            for (int32_t i = 0; i < count; i++) {
                // Consecutive ranges without gap or overlap: 7 owners over 3 jobs give [0, 2), [2,
                // 4) and [4, 7). The product is taken in 64 bits so it cannot overflow.
                const int32_t first = int32_t(int64_t(i) * n / count);
                const int32_t end = i + 1 == count ? n : int32_t(int64_t(i + 1) * n / count);
                // The job keeps a pointer into the local `owners` array, which must not grow or go
                // out of scope before the wait below.
                mMipJobs.add(new ShadowGenerateMipsTask(owners.data(), first, end));
            }
            mMipJobs.submit();
            mMipJobs.wait();
        }
    }

    for (ShadowTask* task : owners) {
        // Returns at once for a task whose levels a mip job has already built.
        task->buildMips();
        const TImage& image = *task->image;
        if (image.pixels.isEmpty())
            continue;
        // Region corners are multiples of 4, so the shift loses nothing and the block lands on
        // whole level-2 texels.
        const int32_t at[3] = {task->region.x >> 2, task->region.y >> 2, task->region.z >> 2};
        const int32_t side[3] = {levelSide(task->region.width, 2), levelSide(task->region.height, 2),
                                 levelSide(task->region.depth, 2)};
        // Comes before the texture test, so that the skip distances are also kept by a volume
        // without a GPU texture.
        mSkip.setOccupancy(at, side, image.pixels.data() + image.mipOffsets[2]);
        if (!mContext || !mTexture)
            continue;
        for (int level = 0; level < kLevels; level++) {
            TTextureRegion r;
            r.x = uint32_t(task->region.x >> level);
            r.y = uint32_t(task->region.y >> level);
            r.z = uint32_t(task->region.z >> level);
            r.width = uint32_t(levelSide(task->region.width, level));
            r.height = uint32_t(levelSide(task->region.height, level));
            r.depth = uint32_t(levelSide(task->region.depth, level));
            mContext->updateTexture(mTexture, uint32_t(level), 0, &r, image.pixels.data() + image.mipOffsets[level],
                                    false);
        }
    }
    if (mFillUnitsLeft) {
        // A fill cut short, in its slices or in the workers' voxels, stops the block here,
        // whichever of the units or the time ran out; the slices not made are empty.
        const int64_t left = mFillUnitsLeft->load(std::memory_order_relaxed);
        // Cleared before the spending, so a second call does not charge the same fill again.
        mFillUnitsLeft = nullptr;
        // The counter drops below zero exactly when a worker was refused a layer. One unit more
        // than is left is then spent, and the minimum keeps that + 1 from overflowing. A complete
        // fill pays for what it used: 30 units of slices, 70 given to the workers and 20 left over
        // make 80.
        if (mFillCutShort || left < 0)
            TCostAccount::spendWork(std::min(TCostAccount::workUnitsLeft(), INT64_MAX - 1) + 1);
        else
            TCostAccount::spendWork(mFillSlicesUnits + mFillUnitsGiven - left);
        if (mFilledDepth < mSize[2])
            uploadEmptyFrom(mFilledDepth);
    }
    // Once, after all regions are in: the recomputed box spans every block set since the last
    // update, so a call per region would repeat much of the work.
    mSkip.update();
}

// Writes zeros into every level of the texture from level-0 slice `z` to the far end.
void ShadowVolume::uploadEmptyFrom(int32_t z)
{
    // The skip's occupancy starts empty; the texture's content is undefined until written.
    if (!mContext || !mTexture)
        return;
    // What the fill did not reach is as large as the level names it (gigabytes at the most the
    // machine holds), and none of it is paid from the load's allowance, which the fill spent:
    // it goes up from one small block of zeros, at most its size at a time, so that no upload
    // holds the loading thread (and the driver's copy) for long and no block of the volume's
    // size is made.
    const std::vector<uint8_t> zeros(size_t(std::max<int64_t>(kEmptyUploadBytes, mSize[0])), uint8_t(0));
    // The block holds at least one row of level 0, the widest level, so the row count below cannot
    // reach zero and no upload reads past the zeros.
    const int64_t perUpload = int64_t(zeros.size());
    for (int level = 0; level < kLevels; level++) {
        const int32_t width = levelSide(mSize[0], level);
        const int32_t height = levelSide(mSize[1], level);
        const int32_t depth = levelSide(mSize[2], level);
        // With 300000 zeros, a slice of 400 by 200 texels (80000) goes up three at a time. With
        // 50000 it does not fit, and each slice is sent as bands of 125 and 75 rows.
        const int64_t slice = int64_t(width) * height;
        // Whole slices where one fits, else bands of rows of one slice.
        const int32_t rows = slice <= perUpload ? height : int32_t(std::max<int64_t>(1, perUpload / width));
        const int32_t slices = slice <= perUpload ? int32_t(std::min<int64_t>(perUpload / slice, depth)) : 1;
        // Slices start on whole 4-texel steps, so the first left out starts on a texel of every
        // level.
        for (int32_t k = z >> level; k < depth; k += slices)
            for (int32_t y = 0; y < height; y += rows) {
                TTextureRegion r;
                r.x = 0;
                r.y = uint32_t(y);
                r.z = uint32_t(k);
                r.width = uint32_t(width);
                // The last band and the last group of slices are cut to what remains, so the
                // region stays inside the level.
                r.height = uint32_t(std::min(rows, height - y));
                r.depth = uint32_t(std::min(slices, depth - k));
                mContext->updateTexture(mTexture, uint32_t(level), 0, &r, zeros.data(), false);
            }
    }
}

void ShadowVolume::ShadowGenerateMipsTask::run()
{
    // Jobs get disjoint ranges of distinct owners, so a task's image and its `mipsBuilt` flag are
    // touched by one worker only.
    for (int32_t i = mFirst; i < mEnd; i++)
        mTasks[i]->buildMips();
}

// ---- Levels ------------------------------------------------------------------------------------

int32_t ShadowVolume::levelSide(int32_t side, int level)
{
    // Halves with rounding down and never goes below 1: 40 gives 20 and then 10, while 4 gives 2
    // and then 1. The sizes of images, uploads and skip blocks all come from here and so agree.
    for (int l = 0; l < level; l++)
        side = side > 3 ? side / 2 : 1;
    return side;
}

// Packs each 2x2x2 block of source texels into one byte, a bit per texel at dx + 2 dy + 4 dz, set
// when that texel is not zero. A zero byte therefore means that the whole block is empty.
void ShadowVolume::buildLevel(const uint8_t* src, int32_t w, int32_t h, int32_t d, uint8_t* dst)
{
    const int32_t w2 = levelSide(w, 1), h2 = levelSide(h, 1), d2 = levelSide(d, 1);
    // The or of the three sides has its low bit set as soon as one of them is odd, so this branch
    // runs only when all are even.
    if ((w | h | d) % 2 == 0) {
        // Regions are whole 4-texel steps, so their two finer levels have even sides: each
        // destination row reads two rows of two slices without bounds checks.
        const int64_t row = w, slice = int64_t(w) * h;
        for (int32_t z = 0; z < d2; z++)
            for (int32_t y = 0; y < h2; y++) {
                // The first digit of the name is the slice within the block, the second the row.
                const uint8_t* r00 = src + 2 * z * slice + 2 * y * row;
                const uint8_t* r01 = r00 + row;
                const uint8_t* r10 = r00 + slice;
                const uint8_t* r11 = r10 + row;
                uint8_t* out = dst + (int64_t(z) * h2 + y) * w2;
                for (int32_t x = 0; x < w2; x++) {
                    const int32_t i = 2 * x;
                    // The bit order has to match the general path below. If only the source texel
                    // at dx = 1, dy = 0, dz = 1 is filled, r10[i + 1] sets bit 5, which is 1 + 4,
                    // and the byte is 32.
                    out[x] = uint8_t((r00[i] != 0) | (r00[i + 1] != 0) << 1 | (r01[i] != 0) << 2 | (r01[i + 1] != 0) << 3 |
                                     (r10[i] != 0) << 4 | (r10[i + 1] != 0) << 5 | (r11[i] != 0) << 6 |
                                     (r11[i + 1] != 0) << 7);
                }
            }
        return;
    }
    for (int32_t z = 0; z < d2; z++)
        for (int32_t y = 0; y < h2; y++)
            for (int32_t x = 0; x < w2; x++) {
                uint8_t bits = 0;
                for (int dz = 0; dz < 2; dz++)
                    for (int dy = 0; dy < 2; dy++)
                        for (int dx = 0; dx < 2; dx++) {
                            const int32_t sx = 2 * x + dx, sy = 2 * y + dy, sz = 2 * z + dz;
                            // Source texels past a side count as empty. A side of 1 still yields
                            // one destination texel, whose second half lies outside.
                            if (sx < w && sy < h && sz < d && src[sx + int64_t(w) * (sy + int64_t(h) * sz)] != 0)
                                bits |= uint8_t(1u << (dx + 2 * dy + 4 * dz));
                        }
                dst[x + int64_t(w2) * (y + int64_t(h2) * z)] = bits;
            }
}

// ---- Tasks -------------------------------------------------------------------------------------

ShadowVolume::ShadowTask::ShadowTask(ShadowVolume* volume_, Scene* scene_, const Box& region_, const Box& chunk_,
                                     TImage* sharedImage)
    : Job("ShadowTask"), volume(volume_), scene(scene_), region(region_), chunk(chunk_), ownsImage(sharedImage == nullptr),
      image(sharedImage)
{
    // The chunk is given relative to its region, so both are added to reach volume texels: region
    // 40, chunk 20, texels of 0.2 m and an origin at -40 m start at -28 m.
    const float s = volume->mTexelSize;
    const TVec3 start(float(region.x + chunk.x), float(region.y + chunk.y), float(region.z + chunk.z));
    const TVec3 size(float(chunk.width), float(chunk.height), float(chunk.depth));
    worldBox = {volume->mOrigin + start * s, volume->mOrigin + (start + size) * s};
    // The owner's image covers the whole region, not just this chunk, because the region's other
    // tasks write into it.
    if (ownsImage) {
        image = new TImage;
        image->type = TImage::TYPE_VOLUME;
        image->width = region.width;
        image->height = region.height;
        image->depth = region.depth;
        image->mipCount = kLevels;
        image->format = TF_R8_UINT;
        // The pixels start zeroed: a rebuilt region starts empty.
        if (region.texels() <= 0 || !image->computeMipOffsets())
            image->pixels.clear();
    }
}

// The tasks that borrow the image leave it alone; the owner has to outlive their runs.
ShadowVolume::ShadowTask::~ShadowTask()
{
    if (ownsImage)
        delete image;
}

void ShadowVolume::ShadowTask::buildMips()
{
    // The flag makes a second call harmless, so generateMips can call this for every owner whether
    // or not a mip job came first.
    if (mipsBuilt || image->pixels.isEmpty())
        return;
    uint8_t* base = image->pixels.data();
    int32_t w = region.width, h = region.height, d = region.depth;
    // Each level is made from the one before it, so the order matters, and the sides are halved
    // only after the level has been built.
    for (int level = 1; level < kLevels; level++) {
        buildLevel(base + image->mipOffsets[level - 1], w, h, d, base + image->mipOffsets[level]);
        w = levelSide(w, 1);
        h = levelSide(h, 1);
        d = levelSide(d, 1);
    }
    mipsBuilt = true;
}

void ShadowVolume::ShadowTask::run()
{
    // No pixels means that the image's levels could not be laid out; the task then does nothing,
    // and generateMips passes over its image.
    if (image->pixels.isEmpty())
        return;
    TInlineArray<Shape*, 128> shapes;
    queryShapes(scene, worldBox, shapes);
    for (int32_t i = 0; i < shapes.count(); i++) {
        Shape* shape = shapes[i];
        if (shape->hasFlag(EntityFlag::invisible) || !shape->grid)
            continue;
        // False means that the work units ran out. The counter stays below zero after that, so
        // further shapes would be refused too, and the task ends.
        if (!rasterizeShadowShape(*shape, shape->getWorldTransform(), volume->mOrigin, volume->mTexelSize, region,
                                  chunk, worldBox, image->pixels.data(), volume->mFillUnitsLeft))
            return;
    }
}

// Marks the half-texel cell that each opaque voxel's centre falls into. Bits are only ever added,
// so shapes may overlap and come in any order. `shape.grid` must not be null. Returns true also
// when there is nothing to draw, and false only when `unitsLeft` cannot pay for the next layer.
bool rasterizeShadowShape(const Shape& shape, const TTransform& placement, const TVec3& origin, float texelSize,
                          const ShadowVolume::Box& region, const ShadowVolume::Box& chunk, const TAabb& chunkBox,
                          uint8_t* image, std::atomic<int64_t>* unitsLeft)
{
    const VoxelObject& grid = *shape.grid;
    if (grid.isEmpty() || !grid.voxels)
        return true;
    // The part of the grid inside the chunk, grown by half a voxel so no centre near the edge
    // is missed.
    TAabb local = chunkBox.inverseTransformed(placement);
    const TAabb gridBox = grid.getLocalBounds();
    for (int a = 0; a < 3; a++) {
        local.min[a] = std::max(local.min[a], gridBox.min[a]) - grid.voxelSize * 0.5f;
        local.max[a] = std::min(local.max[a], gridBox.max[a]) + grid.voxelSize * 0.5f;
    }
    // A chunk that misses the grid by more than the margin leaves a minimum above its maximum.
    if (!local.isValid())
        return true;
    VoxelBox range;
    if (!grid.getVoxelRange(local.min, local.max, range))
        return true;

    // Worked out once per shape so the inner loop needs a single lookup. Index 0 is an empty
    // voxel, and a colour with an alpha below 1 casts no shadow.
    bool opaque[256];
    const Palette& palette = grid.getPalette();
    opaque[0] = false;
    for (int i = 1; i < 256; i++)
        opaque[i] = palette.entries[i].color.a == 1.0f;

    // Voxel centres in level-0 texels of the region, stepped along the placed grid axes.
    const float inv = 1.0f / texelSize;
    const float v = grid.voxelSize;
    // One voxel's step in texels: voxels of 0.1 m in texels of 0.2 m, unrotated, give (0.5, 0, 0).
    const TVec3 ax = placement.rotateVector(TVec3(v, 0.0f, 0.0f)) * inv;
    const TVec3 ay = placement.rotateVector(TVec3(0.0f, v, 0.0f)) * inv;
    const TVec3 az = placement.rotateVector(TVec3(0.0f, 0.0f, v)) * inv;
    const TVec3 regionStart(float(region.x), float(region.y), float(region.z));
    // The centre of voxel (0, 0, 0), taken from world space to texels counted from the region's
    // corner, the same space as the chunk limits and the image.
    const TVec3 p0 = (placement.transformPoint(TVec3(0.5f * v, 0.5f * v, 0.5f * v)) - origin) * inv - regionStart;
    const float cx0 = float(chunk.x), cy0 = float(chunk.y), cz0 = float(chunk.z);
    const float cx1 = cx0 + float(chunk.width), cy1 = cy0 + float(chunk.height), cz1 = cz0 + float(chunk.depth);
    // The strides are the region's and not the chunk's, since the image spans the whole region.
    const int64_t rowStride = region.width;
    const int64_t sliceStride = int64_t(region.width) * region.height;

    // A layer of the grid's voxels in the chunk is paid for before it is walked.
    const int64_t layerUnits =
        1 + int64_t(range.max.y - range.min.y + 1) * (range.max.x - range.min.x + 1) / ShadowVolume::kVoxelsPerUnit;
    for (int32_t z = range.min.z; z <= range.max.z; z++) {
        // fetch_sub returns the value before the subtraction. With 5 units left and layers of 3,
        // the first layer sees 5 and runs; the next sees 2, is refused and leaves -1, which
        // generateMips reads as a fill cut short.
        if (unitsLeft && unitsLeft->fetch_sub(layerUnits, std::memory_order_relaxed) < layerUnits)
            return false;
        int32_t y0 = range.min.y, y1 = range.max.y;
        // The first two bytes for each z tell how many rows to pass over at the low and the high
        // end of the layer.
        if (grid.rowSpans) {
            y0 = std::max<int32_t>(y0, grid.rowSpans[2 * z]);
            y1 = std::min<int32_t>(y1, grid.sizeY - 1 - grid.rowSpans[2 * z + 1]);
        }
        for (int32_t y = y0; y <= y1; y++) {
            int32_t x0 = range.min.x, x1 = range.max.x;
            if (grid.rowSpans) {
                // The pairs for single rows follow the 2 * sizeZ layer bytes. With sizeZ 10 and
                // sizeY 20, row y = 3 of layer 1 is at 20 + 2 * 23 = 66. In a grid 16 wide, a pair
                // of 3 and 2 leaves x from 3 to 13.
                const uint8_t* pair = grid.rowSpans + 2 * int64_t(grid.sizeZ) + 2 * (int64_t(z) * grid.sizeY + y);
                x0 = std::max<int32_t>(x0, pair[0]);
                x1 = std::min<int32_t>(x1, grid.sizeX - 1 - pair[1]);
            }
            const uint8_t* row = grid.voxels + grid.indexOf(0, y, z);
            // Started afresh for each row, so the rounding error of the repeated additions does
            // not carry on from row to row.
            TVec3 p = p0 + ay * float(y) + az * float(z) + ax * float(x0);
            for (int32_t x = x0; x <= x1; x++, p += ax) {
                if (!opaque[row[x]])
                    continue;
                const float fx = std::floor(p.x), fy = std::floor(p.y), fz = std::floor(p.z);
                // The limits are half open, so a centre on the border between two chunks belongs
                // to one of them. No two tasks of a region then write the same byte, which is why
                // the image needs no lock.
                if (fx < cx0 || fx >= cx1 || fy < cy0 || fy >= cy1 || fz < cz0 || fz >= cz1)
                    continue;
                // Past the test above the coordinates are not negative, so truncation equals
                // floor. For p = (5.7, 2.2, 3.5) the halves are 11 - 10 = 1, 4 - 4 = 0 and 7 - 6 =
                // 1, which gives bit 5, in the same order as buildLevel.
                const int bit = (int(2.0f * p.x) - 2 * int(fx)) + 2 * (int(2.0f * p.y) - 2 * int(fy)) +
                                4 * (int(2.0f * p.z) - 2 * int(fz));
                image[int64_t(fx) + int64_t(fy) * rowStride + int64_t(fz) * sliceStride] |= uint8_t(1u << (bit & 7));
            }
        }
    }
    return true;
}

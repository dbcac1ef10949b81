// ShadowVolume: the scene-wide 3D occupancy texture of every solid, opaque, visible voxel,
// through which the lighting marches its shadow and ambient rays. Texel (i, j, k) of level 0
// covers a cell of `texelSize` metres (0.2 as the scene makes it) from the origin, which centres
// the volume on the world origin in x and z and starts it at height 0; its byte holds one bit
// per half-cell octant (bit dx + 2 dy + 4 dz set when a voxel centre lies there). Levels 1 and 2
// hold one bit per child texel that is not 0. The scene owns one per loaded level: it fills it
// whole after the load (updateAll, generateMips) and then rebuilds the regions that changed
// (updateDirty, generateMips). The rebuild runs as ShadowTask jobs on the workers, which read
// the scene's shapes; the three operations run on the thread that owns the scene.
//
// A level names its volume's size, and a fill costs what the volume holds (a 1600 x 10 x 1000 m
// volume is two thousand million texels, eleven seconds of the loading thread) and the voxels in
// it. A fill inside a charged block (a level's load) spends from the block's allowance while it
// runs: each slice its texels before it is made, the workers the voxel rows they rasterise. Where
// the allowance runs out the slices not made and the voxel rows not reached are left empty (the
// block's WARNING tells the stop), and play's rebuilds of the regions that change fill them in.
// Outside a charged block (play) nothing is metered.
//
//   ShadowVolume* volume = ShadowVolume::create(context, 500, 125, 500, 0.2f);  // null: refused
//   volume->updateAll(scene);
//   volume->generateMips();        // waits for the jobs, uploads the images
#pragma once

#include <atomic>
#include <cstdint>

#include "render/shadowskip.h"
#include "tlib/base/tjobs.h"
#include "tlib/base/tmath.h"
#include "tlib/gfx/timage.h"
#include "world/physics/geometry.h"
#include "world/scene/scene_shadow.h"

class Scene;
class Shape;
class TRendererContext;
struct TTexture;

class ShadowVolume : public SceneShadowVolume {
public:
    static constexpr int kStatCount = 120;
    static constexpr int kLevels = 3;
    // Mip building is spread over jobs above this many changed texels, at least kMipJobTexels
    // each.
    static constexpr int64_t kMipJobThreshold = 49153;
    static constexpr int64_t kMipJobTexels = 8192;
    // The price of a fill in work units (a unit stands for about 40 ns): a slice's texels made,
    // rasterised into, reduced to their levels and uploaded cost about 5 ns each on the loading
    // thread of a busy machine; a voxel rasterised about 10 ns on a worker.
    static constexpr int64_t kTexelsPerUnit = 8;
    static constexpr int64_t kVoxelsPerUnit = 4;
    // The most bytes one upload of the empty slices a metered fill left out takes (a row more
    // when a row of the volume is larger).
    static constexpr int64_t kEmptyUploadBytes = 256 << 10;

    // A region of the volume in level-0 texels.
    struct Box {
        int32_t x = 0, y = 0, z = 0;
        int32_t width = 0, height = 0, depth = 0;
        int64_t texels() const { return int64_t(width) * height * depth; }
    };

    // Rasterises the shapes of one chunk into its region's image.
    class ShadowTask : public TJobManager::Job {
    public:
        ShadowTask(ShadowVolume* volume, Scene* scene, const Box& region, const Box& chunk, TImage* sharedImage);
        ~ShadowTask() override;
        void run() override;

        // Makes the three levels of the image from level 0 (once).
        void buildMips();

        ShadowVolume* volume;
        Scene* scene;
        Box region;
        Box chunk;
        TAabb worldBox;      // of the chunk
        bool ownsImage;
        bool mipsBuilt = false;
        TImage* image;
    };

    // Builds the mips of a range of the owning tasks.
    class ShadowGenerateMipsTask : public TJobManager::Job {
    public:
        ShadowGenerateMipsTask(ShadowTask* const* tasks, int32_t first, int32_t end)
            : Job("ShadowGenerateMipsTask"), mTasks(tasks), mFirst(first), mEnd(end)
        {
        }
        void run() override;

    private:
        ShadowTask* const* mTasks;
        int32_t mFirst;
        int32_t mEnd;
    };

    // Clamps the sizes to the context's largest 3D texture (WARNING), raises each to at least
    // 1 and then to a multiple of 4, and makes the texture. Null, with an ERROR, when the volume
    // needs more memory than the machine has available or the texture cannot be made.
    static ShadowVolume* create(TRendererContext* context, int32_t x, int32_t y, int32_t z, float texelSize);
    // Waits for both job groups and hands the texture to the deferred deleter.
    ~ShadowVolume() override;
    ShadowVolume(const ShadowVolume&) = delete;
    ShadowVolume& operator=(const ShadowVolume&) = delete;

    // Rebuilds the whole volume in slices of 8 m, while the running block's work allowance lasts
    // (see above); the full-update flag is set.
    void updateAll(Scene* scene) override;
    // Rebuilds the scene's merged dirty regions (each grown by a texel, aligned to 4 texels) in chunks
    // of 4 m; the full-update flag is cleared.
    void updateDirty(Scene* scene) override;
    // Waits for the update jobs, builds levels 1 and 2 of every rebuilt region and uploads it,
    // then brings the skip distances over level 2 up to date. After a metered fill it spends what
    // the workers took from the allowance, and uploads the slices not made empty.
    void generateMips() override;

    TAabb getBounds() const;
    TTexture* getTexture() const { return mTexture; }
    // How far the empty space around each level-2 texel reaches (see ShadowSkip).
    const ShadowSkip& getSkip() const { return mSkip; }
    void getSize(int32_t out[3]) const
    {
        out[0] = mSize[0];
        out[1] = mSize[1];
        out[2] = mSize[2];
    }
    TVec3 getOrigin() const { return mOrigin; }
    float getTexelSize() const { return mTexelSize; }
    bool isFullUpdate() const { return mFullUpdate; }
    uint64_t getAverageUploadSize() const;
    uint64_t getMaxUploadSize() const;
    uint64_t getMinUploadSize() const;

    // The rebuilt regions of the last update, in task order (for tests and the debug views).
    int32_t taskCount() const { return mUpdateJobs.jobCount(); }
    const ShadowTask& task(int32_t i) const { return *mUpdateJobs[i]; }

    // The level sizes of a region side: W, then W > 3 ? W / 2 : 1, and so on.
    static int32_t levelSide(int32_t side, int level);
    // Sets level n + 1 of an image from level n (bit per child texel that is not 0).
    static void buildLevel(const uint8_t* src, int32_t w, int32_t h, int32_t d, uint8_t* dst);

private:
    ShadowVolume(TRendererContext* context, const int32_t size[3], float texelSize, TTexture* texture);
    void addTask(Scene* scene, const Box& region, const Box& chunk, TImage* sharedImage);
    void advanceStatistics();
    // The slices of a metered fill that were not made, uploaded empty.
    void uploadEmptyFrom(int32_t z);

    TRendererContext* mContext;
    bool mFullUpdate = false;
    TTexture* mTexture;
    uint64_t mUploadStats[kStatCount] = {};
    int32_t mStatIndex = 0;
    TVec3 mOrigin;
    int32_t mSize[3];
    float mTexelSize;
    TJobManager::JobGroup<ShadowTask> mUpdateJobs;
    TJobManager::JobGroup<ShadowGenerateMipsTask> mMipJobs;
    ShadowSkip mSkip;
    int32_t mFilledDepth = 0;  // level-0 texels along z that the last updateAll made slices of
    // A metered fill: the units its slices cost, whether it left slices out, and the units its
    // workers may take (mFillUnitsLeft null: unmetered) out of those they were given.
    int64_t mFillSlicesUnits = 0;
    bool mFillCutShort = false;
    std::atomic<int64_t>* mFillUnitsLeft = nullptr;
    std::atomic<int64_t> mFillUnits{0};
    int64_t mFillUnitsGiven = 0;
};

// The scene's maker (setSceneShadowVolumeMaker): ShadowVolume::create.
SceneShadowVolume* makeSceneShadowVolume(TRendererContext* context, int32_t x, int32_t y, int32_t z, float texelSize);

// Sets the octant bits of every counting voxel of one shape (world transform `placement`)
// whose centre falls in `chunk`, into the image of `region` (level 0, x fastest). Exposed for
// the benchmark; ShadowTask runs it per shape. With `unitsLeft`, each layer of the grid's voxels
// takes its price from it first, and the shape stops where it runs out (false).
bool rasterizeShadowShape(const Shape& shape, const TTransform& placement, const TVec3& origin, float texelSize,
                          const ShadowVolume::Box& region, const ShadowVolume::Box& chunk, const TAabb& chunkBox,
                          uint8_t* image, std::atomic<int64_t>* unitsLeft = nullptr);

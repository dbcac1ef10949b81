// FrustumCulling: finds, once per frame, which voxel shapes and lights can be seen and in which
// order to draw the shapes. Slices of the scene's shape list test each shape's box against the
// view frustum's planes, give it a draw depth, a distance bucket (8 of 15 m) and a fade factor,
// and pick the loose debris to remove (out of view always, in view beyond 256 bodies). finish
// gathers the slices' blocks into eight front-to-back lists (one key sort per bucket, ties in
// scene order) and the voxel objects whose textures must be uploaded. Slices of the scene's
// light list sort the visible lights into a far and a near list per light type. A slice is a
// job on the workers when there are enough items to pay for it; the calling thread culls the
// first slice itself and then every slice no worker has started, so that it never sits waiting
// for a worker that has not woken. The scene renderer owns one; begin and finish run on the main
// thread, the jobs on the workers, which read the scene and write only their block and the
// shapes' previous render transforms.
//
//   culling.begin(scene, frameCamera, frameCamera.view(), state);   // culling runs
//   ...                                                              // other frame work
//   culling.finish(scene);                                           // lists valid until next begin
//   for (const ShapeDrawItem& item : culling.shapeBuckets[0]) ...
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <unordered_map>

#include "tlib/base/tarray.h"
#include "tlib/base/tjobs.h"
#include "tlib/base/tmath.h"

class Body;
class Entity;
class Light;
class Scene;
class Shape;
class TCamera;
struct TAabb;
struct VoxelObject;

// One visible shape of the frame.
struct ShapeDrawItem {
    Shape* shape = nullptr;
    TTransform transform;          // render transform of this frame
    TTransform previousTransform;  // of the previous frame (this frame's when none is known)
    float fade = 1.0f;             // 0.1 .. 1
    float depth = 0.0f;            // metres along the view axis to the box's nearest point
};

// A point light asked for one frame (Renderer::drawPointLight: fires, tools, the scripts'
// PointLight). It is shaded under the same bound as the scene's lights; `weight` is its share of
// light this frame (below 1 while it fades in or out of the shaded set).
struct PointLightRequest {
    TVec3 position;
    float radius = 0.0f;
    float unshadowed = 0.0f;
    float range = 0.0f;
    TColor colour;
    float fogScale = 0.0f;
    float weight = 1.0f;
};

// What the culling reads of the game besides the scene and the camera.
struct CullFrameState {
    bool screenshot = false;
    bool recording = false;
    float zoom = 1.0f;
    const Entity* toolBody = nullptr;
};

class FrustumCulling {
public:
    static constexpr int kBucketCount = 8;
    static constexpr int kLightTypeCount = 6;  // 0 stays empty, 1..5 by light type
    static constexpr int kScreenLightList = 5; // lights whose parent is an enabled screen
    static constexpr int kMinBlocks = 16;
    // Below these counts per slice a job costs more (waking a worker, its cache misses) than
    // the work it takes off the calling thread.
    static constexpr int32_t kShapesPerJob = 1024;
    static constexpr int32_t kLightsPerJob = 128;
    static constexpr int32_t kVisibleDebrisKept = 256;
    // Lights shaded in a frame, the scene's lights and the point-light requests (fires, tools,
    // the scripts' PointLight, up to 256 a frame) together: each costs the lighting and fog
    // passes a draw over the pixels its volume covers (some 5 ms a light at 640 x 360 on the
    // software driver, where 512 lights in view held a frame for 3 s). Past this many visible
    // lights the nearest are kept: those whose volume holds the camera first, by the distance
    // to their centre, then the others by the distance to their volume. So the lights' share of
    // a frame stays within some 0.35 s there, and on a graphics card within a millisecond or two.
    static constexpr int32_t kMaxShadedLights = 64;
    // What a light's share of light changes in a frame as it enters or leaves the shaded set:
    // a light swapped by the bound fades over 8 frames instead of blinking.
    static constexpr float kShadedFadeStep = 0.125f;
    // A shaded light keeps its place against an unshaded one until that one is this much nearer
    // (its distance below this share of the shaded one's), so that lights of nearly equal
    // distance do not swap at every turn of the camera.
    static constexpr float kKeepShadedShare = 0.8f;
    // A light that comes on beside the player (the flashlight, a lamp a script switches on or
    // spawns, one whose volume holds the camera and that was not in view last frame) is shaded
    // whole in its first frame, even while the bound is full: it may take one of this many
    // places past the bound. The lights it pushes out of the nearest fade as any swap does, and
    // the set is back within the bound once they have faded (kShadedFadeStep: 8 frames). The
    // fade is for swaps at the margin of the bound, not for the light in the player's hand.
    static constexpr int32_t kArrivalPlaces = 8;

    struct ShapeCullBlock {
        FrustumCulling* owner = nullptr;
        TInlineArray<ShapeDrawItem, 256> buckets[kBucketCount];
        TInlineArray<Body*, 512> deleteBodies;
        TArray<VoxelObject*> dirtyVoxelObjects;  // drawn grids whose textures wait for an upload
        int32_t first = 0;
        int32_t last = -1;
        int32_t keptDebris = 0;
    };

    struct LightCullBlock {
        FrustumCulling* owner = nullptr;
        TArray<Light*> farLights[kLightTypeCount];
        TArray<Light*> nearLights[kLightTypeCount];
        int32_t first = 0;
        int32_t last = -1;
    };

    class CullLightJob : public TJobManager::Job {
    public:
        explicit CullLightJob(LightCullBlock* block) : Job("CullLightJob"), mBlock(block) {}
        void run() override;

    private:
        LightCullBlock* mBlock;
    };

    class CullShapeJob : public TJobManager::Job {
    public:
        explicit CullShapeJob(ShapeCullBlock* block) : Job("CullShapeJob"), mBlock(block) {}
        void run() override;

    private:
        ShapeCullBlock* mBlock;
    };

    FrustumCulling();
    ~FrustumCulling();
    FrustumCulling(const FrustumCulling&) = delete;
    FrustumCulling& operator=(const FrustumCulling&) = delete;

    // Sets up the frustum of the camera's projection with `view`, starts the jobs and culls
    // on this thread what no worker has taken.
    void begin(Scene* scene, const TCamera& camera, const TMat4& view, const CullFrameState& state);
    // Waits for the jobs and gathers their blocks; hands the bodies to remove to the scene.
    // `pointLights` (far and near set, or null) are the frame's point-light requests: they are
    // chosen with the scene's lights under one bound, and those left out removed from them.
    void finish(Scene* scene, TArray<PointLightRequest>* pointLights = nullptr);

    // Culled only when all eight corners lie outside one and the same clip plane.
    bool isBoxVisible(const TAabb& box) const;
    // At least one corner has clip z ≤ −w.
    bool crossesNearClip(const TAabb& box) const;
    // Near and far lists of one light type together.
    int32_t getLightCount(int type) const;

    // The distance bucket of a draw depth: trunc(depth / 120 × 8) within 0..7.
    static int bucketOf(float depth);
    // Slice start of job i of n over c items.
    static int32_t sliceFirst(int32_t i, int32_t n, int32_t c) { return int32_t(int64_t(i) * c / n); }
    // Slices for `count` items: one per `perSlice` begun, at most `blocks`; 0 for no items.
    static int32_t sliceCount(int32_t count, int32_t perSlice, int32_t blocks)
    {
        return count <= 0 ? 0 : std::min(blocks, (count + perSlice - 1) / perSlice);
    }
    // The distance fade of a shape of `size` (projected voxel area) at `depth`, with the body's
    // active countdown; below 0.1 the shape is dropped.
    static float fadeOf(float depth, float size, int32_t activeCountdown);

    int32_t visibleShapeCount = 0;
    TArray<ShapeDrawItem> shapeBuckets[kBucketCount];
    TArray<VoxelObject*> dirtyVoxelObjects;
    // Visible scene lights by type: wholly beyond the near plane, or reaching it.
    TArray<Light*> farLights[kLightTypeCount];
    TArray<Light*> nearLights[kLightTypeCount];
    TMat4 viewProjection;
    TVec3 cameraPosition;
    TVec3 cameraForward{0.0f, 0.0f, -1.0f};
    int32_t keptDebrisCount = 0;
    // The bound on shaded lights (kMaxShadedLights; tests of the frustum alone lift it), the
    // visible lights (scene lights and point-light requests) of the last frame left out past
    // it, and those shaded.
    int32_t maxShadedLights = kMaxShadedLights;
    int32_t lightsPastBound = 0;
    int32_t shadedLightCount = 0;
    // A scene light's share of light this frame, 0..1: below 1 while it fades in or out of the
    // shaded set; 1 for a light the bound did not touch.
    float shadedWeight(const Light& light) const;
    // Forgets which lights were shaded (a new scene, a test's new case): the next frame chooses
    // afresh, every chosen light whole.
    void forgetShaded()
    {
        mShaded.clear();
        mLeftOut.clear();
    }
    std::atomic<int32_t> debrisBudget{0};

    // Slices of the last frame (the first culled by the calling thread, the others by jobs).
    int32_t shapeJobCount() const { return mShapeSlices; }
    int32_t blockCount() const { return mBlocks.count(); }
    const ShapeCullBlock& block(int32_t i) const { return *mBlocks[i]; }

    // The type list a light goes to (1..4 its own type, 5 a screen's light), or 0 when it is
    // not drawn this frame (off, dark, of no type, its screen off).
    static int lightListOf(const Light& light);

private:
    void cullShapes(ShapeCullBlock& block);
    void cullLights(LightCullBlock& block);
    // Keeps the maxShadedLights nearest of the frame's visible lights and requests in the lists,
    // fading those the bound swaps.
    void boundShadedLights(TArray<PointLightRequest>* pointLights);

    // Cuts `count` items into slices over `blocks`, sets each block's range and submits the
    // jobs of slices 1.. (slice 0 is the caller's). Returns the slice count.
    template <typename Block, typename JobType>
    int32_t startSlices(int32_t count, int32_t perSlice, TArray<Block*>& blocks, TJobManager::JobGroup<JobType>& jobs,
                        bool& jobsRunning);
    // Runs on this thread each job of a running group that no worker has started.
    template <typename JobType>
    static void runUntaken(TJobManager::JobGroup<JobType>& jobs, bool running);
    // One bucket's items of all slices, nearest first (ties in scene order), into `out`.
    void gatherSorted(int bucket, TArray<ShapeDrawItem>& out);

    // A sort entry: the depth's bits as an unsigned key of the same order, and its item.
    struct SortEntry {
        uint32_t key;
        const ShapeDrawItem* item;
    };

    TArray<ShapeCullBlock*> mBlocks;
    TArray<SortEntry> mSortEntries;
    TArray<SortEntry> mSortScratch;
    // The frustum's six planes (a point p lies outside plane i when dot(plane, (p, 1)) < 0).
    TVec4 mPlanes[6];
    int32_t mShapeSlices = 0;
    int32_t mLightSlices = 0;
    bool mShapeJobsRunning = false;
    bool mLightJobsRunning = false;
    TJobManager::JobGroup<CullShapeJob> mShapeJobs;
    TArray<LightCullBlock*> mLightBlocks;
    TJobManager::JobGroup<CullLightJob> mLightJobs;
    // The lights shaded last frame by key (a scene light's handle, a request's place and
    // colour) with their share of light, and the keys of visible lights the bound left out.
    std::unordered_map<uint64_t, float> mShaded;
    std::unordered_map<uint64_t, float> mShadedNext;
    std::unordered_map<uint64_t, bool> mLeftOut;
    std::unordered_map<uint64_t, bool> mLeftOutNext;
    // The frame's inputs, read by the jobs.
    Scene* mScene = nullptr;
    CullFrameState mState;
};

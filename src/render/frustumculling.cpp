#include "render/frustumculling.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "tlib/base/tcamera.h"
#include "world/entity/body.h"
#include "world/entity/light.h"
#include "world/entity/screen.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/physics/geometry.h"
#include "world/scene/scene.h"

namespace {

// The depth of the bucket ends: 8 buckets over 120 m.
constexpr float kBucketRange = 120.0f;
constexpr float kMinFadeSize = 10.0f;
constexpr float kFadeRange = 10.0f;
constexpr float kMinFade = 0.1f;

} // namespace

FrustumCulling::FrustumCulling()
{
    const int count = std::max(TJobManager::workerCount(), kMinBlocks);
    for (int i = 0; i < count; i++) {
        auto* block = new ShapeCullBlock;
        block->owner = this;
        mBlocks.push(block);
        auto* lights = new LightCullBlock;
        lights->owner = this;
        mLightBlocks.push(lights);
    }
}

FrustumCulling::~FrustumCulling()
{
    if (mShapeJobs.jobCount() > 0 && !mShapeJobs.isDone())
        mShapeJobs.wait();
    if (mLightJobs.jobCount() > 0 && !mLightJobs.isDone())
        mLightJobs.wait();
    for (ShapeCullBlock* block : mBlocks)
        delete block;
    for (LightCullBlock* block : mLightBlocks)
        delete block;
}

int FrustumCulling::bucketOf(float depth)
{
    const float b = depth / kBucketRange * float(kBucketCount);
    if (!(b > 0.0f))
        return 0;
    return b >= float(kBucketCount - 1) ? kBucketCount - 1 : int(b);
}

float FrustumCulling::fadeOf(float depth, float size, int32_t activeCountdown)
{
    if (!(depth > size))
        return 1.0f;
    const float f = clampf((depth - size) / ((size + kFadeRange) - size), 0.0f, 1.0f);
    return std::min(1.0f, std::sqrt(1.0f - f) + float(activeCountdown) / 60.0f);
}

// ---- Frustum tests -------------------------------------------------------------------------

// The eight corners in clip space: the first corner's image plus the box's extent along each
// of the matrix's first three columns, so that a box costs one matrix product, not eight.
static void clipCorners(const TMat4& m, const TAabb& box, TVec4 out[8])
{
    const TVec3 e = box.max - box.min;
    const TVec4 base(m[0] * box.min.x + m[4] * box.min.y + m[8] * box.min.z + m[12],
                     m[1] * box.min.x + m[5] * box.min.y + m[9] * box.min.z + m[13],
                     m[2] * box.min.x + m[6] * box.min.y + m[10] * box.min.z + m[14],
                     m[3] * box.min.x + m[7] * box.min.y + m[11] * box.min.z + m[15]);
    const TVec4 ex(m[0] * e.x, m[1] * e.x, m[2] * e.x, m[3] * e.x);
    const TVec4 ey(m[4] * e.y, m[5] * e.y, m[6] * e.y, m[7] * e.y);
    const TVec4 ez(m[8] * e.z, m[9] * e.z, m[10] * e.z, m[11] * e.z);
    for (int i = 0; i < 8; i++) {
        TVec4 p = base;
        if (i & 1)
            p = p + ex;
        if (i & 2)
            p = p + ey;
        if (i & 4)
            p = p + ez;
        out[i] = p;
    }
}

// A corner lies beyond a clip plane (x > w, x < -w, and so on for y and z) when it is on the
// negative side of the plane w - x, w + x, ...: rows of the view-projection matrix. All eight
// corners lie beyond one plane exactly when the corner farthest along the plane's normal does,
// which is the box's centre moved by its half extent along the normal's signs: six dot
// products instead of eight corners through the matrix.
static void clipPlanes(const TMat4& m, TVec4 planes[6])
{
    const TVec4 row[4] = {TVec4(m[0], m[4], m[8], m[12]), TVec4(m[1], m[5], m[9], m[13]),
                          TVec4(m[2], m[6], m[10], m[14]), TVec4(m[3], m[7], m[11], m[15])};
    for (int axis = 0; axis < 3; axis++) {
        planes[2 * axis] = row[3] - row[axis];
        planes[2 * axis + 1] = row[3] + row[axis];
    }
}

bool FrustumCulling::isBoxVisible(const TAabb& box) const
{
    const TVec3 c = (box.max + box.min) * 0.5f;
    const TVec3 h = (box.max - box.min) * 0.5f;
    for (const TVec4& p : mPlanes)
        if (p.x * c.x + p.y * c.y + p.z * c.z + p.w + std::fabs(p.x) * h.x + std::fabs(p.y) * h.y + std::fabs(p.z) * h.z <
            0.0f)
            return false;
    return true;
}

bool FrustumCulling::crossesNearClip(const TAabb& box) const
{
    TVec4 corners[8];
    clipCorners(viewProjection, box, corners);
    for (const TVec4& p : corners)
        if (p.z <= -p.w)
            return true;
    return false;
}

int32_t FrustumCulling::getLightCount(int type) const
{
    if (type < 0 || type >= kLightTypeCount)
        return 0;
    return farLights[type].count() + nearLights[type].count();
}

// ---- The frame ---------------------------------------------------------------------------------

template <typename Block, typename JobType>
int32_t FrustumCulling::startSlices(int32_t count, int32_t perSlice, TArray<Block*>& blocks,
                                   TJobManager::JobGroup<JobType>& jobs, bool& jobsRunning)
{
    const int32_t n = sliceCount(count, perSlice, blocks.count());
    for (int32_t i = 0; i < n; i++) {
        blocks[i]->first = sliceFirst(i, n, count);
        blocks[i]->last = (i + 1 < n ? sliceFirst(i + 1, n, count) : count) - 1;
    }
    // Slices 1.. as jobs, kept from frame to frame while their number stays.
    jobsRunning = n > 1;
    if (jobsRunning) {
        if (jobs.jobCount() == n - 1) {
            jobs.resetForReuse();
        } else {
            jobs.clear();
            for (int32_t i = 1; i < n; i++)
                jobs.add(new JobType(blocks[i]));
        }
        jobs.submit();
    }
    return n;
}

template <typename JobType>
void FrustumCulling::runUntaken(TJobManager::JobGroup<JobType>& jobs, bool running)
{
    if (running)
        for (int32_t i = jobs.jobCount() - 1; i >= 0; i--)
            jobs.jobAt(i)->runInline();
}

void FrustumCulling::begin(Scene* scene, const TCamera& camera, const TMat4& view, const CullFrameState& state)
{
    for (TArray<ShapeDrawItem>& bucket : shapeBuckets)
        bucket.clear();
    dirtyVoxelObjects.clear();
    for (int t = 0; t < kLightTypeCount; t++) {
        farLights[t].clear();
        nearLights[t].clear();
    }
    visibleShapeCount = 0;

    TMat4 inverse;
    view.inverse(inverse);
    cameraPosition = inverse.translation();
    cameraForward = TVec3(-inverse[8], -inverse[9], -inverse[10]);
    viewProjection = camera.projection() * view;
    clipPlanes(viewProjection, mPlanes);
    debrisBudget.store(keptDebrisCount - kVisibleDebrisKept);
    mScene = scene;
    mState = state;

    // Every job goes to the workers first, so that they run while this thread culls the first
    // slice of each list.
    const int32_t lightCount = scene ? scene->kindList(EntityKind::Light).count() : 0;
    mLightSlices = startSlices(lightCount, kLightsPerJob, mLightBlocks, mLightJobs, mLightJobsRunning);
    const int32_t shapeCount = scene ? scene->kindList(EntityKind::Shape).count() : 0;
    mShapeSlices = startSlices(shapeCount, kShapesPerJob, mBlocks, mShapeJobs, mShapeJobsRunning);
    if (mShapeSlices > 0)
        cullShapes(*mBlocks[0]);
    if (mLightSlices > 0)
        cullLights(*mLightBlocks[0]);
    // Then the slices no worker has taken yet, from the back while the workers go from the
    // front: on a busy machine a worker may not run for a while, and this thread would wait.
    runUntaken(mShapeJobs, mShapeJobsRunning);
    runUntaken(mLightJobs, mLightJobsRunning);
}


int FrustumCulling::lightListOf(const Light& light)
{
    if (!light.enabled || light.brightness == 0.0f)
        return 0;
    // A light on a screen casts the screen's picture, and only while the screen is on.
    if (light.parent && light.parent->kind == EntityKind::Screen)
        return static_cast<const Screen*>(light.parent)->enabled ? kScreenLightList : 0;
    if (light.type < 1 || light.type > 4)
        return 0;
    return light.type;
}

void FrustumCulling::CullLightJob::run()
{
    mBlock->owner->cullLights(*mBlock);
}

void FrustumCulling::cullLights(LightCullBlock& block)
{
    for (int t = 0; t < kLightTypeCount; t++) {
        block.farLights[t].clear();
        block.nearLights[t].clear();
    }
    const TArray<Entity*>& lights = mScene->kindList(EntityKind::Light);
    for (int32_t i = block.first; i <= block.last; i++) {
        Light* light = static_cast<Light*>(lights[i]);
        const int list = lightListOf(*light);
        if (list == 0 || !light->bounds.isValid())
            continue;
        const TAabb box = light->bounds.transformed(light->getRenderTransform());
        if (!isBoxVisible(box))
            continue;
        (crossesNearClip(box) ? block.nearLights : block.farLights)[list].push(light);
    }
}

void FrustumCulling::CullShapeJob::run()
{
    mBlock->owner->cullShapes(*mBlock);
}

void FrustumCulling::cullShapes(ShapeCullBlock& block)
{
    for (auto& bucket : block.buckets)
        bucket.clear();
    block.dirtyVoxelObjects.clear();
    block.deleteBodies.clear();
    block.keptDebris = 0;
    const TArray<Entity*>& shapes = mScene->kindList(EntityKind::Shape);
    for (int32_t i = block.first; i <= block.last; i++) {
        // Shapes and their bodies and grids lie anywhere in memory: fetch a few ahead.
        if (i + 8 <= block.last) {
            const Shape* ahead = static_cast<const Shape*>(shapes[i + 8]);
            __builtin_prefetch(&ahead->worldBounds);
            __builtin_prefetch(&ahead->grid);
        }
        if (i + 4 <= block.last) {
            const Shape* ahead = static_cast<const Shape*>(shapes[i + 4]);
            __builtin_prefetch(ahead->parent);
            __builtin_prefetch(ahead->grid);
        }
        Shape* shape = static_cast<Shape*>(shapes[i]);
        Body* body = shape->getBody();
        if (mState.toolBody && body == mState.toolBody) {
            if (shape->hasFlag(EntityFlag::invisible))
                continue;
        } else if (!shape->hasShapeFlag(ShapeFlag::Visible)) {
            continue;
        }
        const bool visible = isBoxVisible(shape->worldBounds);
        if (body && body->isDebris()) {
            if (!visible) {
                if (!block.deleteBodies.contains(body))
                    block.deleteBodies.push(body);
                continue;
            }
            // Take one unit of the shared budget only while it is positive.
            int32_t budget = debrisBudget.load(std::memory_order_relaxed);
            bool taken = false;
            while (budget > 0 && !(taken = debrisBudget.compare_exchange_weak(budget, budget - 1)))
                ;
            if (taken) {
                if (!block.deleteBodies.contains(body))
                    block.deleteBodies.push(body);
                continue;
            }
            block.keptDebris++;
        } else if (!visible) {
            continue;
        }

        const VoxelObject* grid = shape->grid;
        if (!grid || grid->getVoxelTotal() == 0)
            continue;
        const TTransform t = shape->getRenderTransform();
        // The rotation's axes once, as a matrix: the nearest point, the depth and the fade size
        // below then cost dot products instead of five quaternion rotations.
        const TQuat& q = t.rot;
        const TVec3 ax(1.0f - 2.0f * (q.y * q.y + q.z * q.z), 2.0f * (q.x * q.y + q.w * q.z), 2.0f * (q.x * q.z - q.w * q.y));
        const TVec3 ay(2.0f * (q.x * q.y - q.w * q.z), 1.0f - 2.0f * (q.x * q.x + q.z * q.z), 2.0f * (q.y * q.z + q.w * q.x));
        const TVec3 az(2.0f * (q.x * q.z + q.w * q.y), 2.0f * (q.y * q.z - q.w * q.x), 1.0f - 2.0f * (q.x * q.x + q.y * q.y));
        const TAabb local = grid->getLocalBounds();
        const TVec3 rel = cameraPosition - t.pos;
        const TVec3 nearest(clampf(rel.dot(ax), local.min.x, local.max.x), clampf(rel.dot(ay), local.min.y, local.max.y),
                            clampf(rel.dot(az), local.min.z, local.max.z));
        const float depth = (ax * nearest.x + ay * nearest.y + az * nearest.z - rel).dot(cameraForward);

        float fade = 1.0f;
        const bool noCull = shape->hasFlag(EntityFlag::noCull) || (body && body->hasFlag(EntityFlag::noCull));
        if (!noCull && !mState.screenshot && !mState.recording && mState.zoom == 1.0f) {
            TVec3 toCentre = shape->worldBounds.center() - cameraPosition;
            const TVec3 dir = toCentre.lengthSquared() > 0.0f ? toCentre * (1.0f / toCentre.length()) : kAxisZ;
            const float sx = float(grid->sizeX), sy = float(grid->sizeY), sz = float(grid->sizeZ);
            float size = 0.5f * (std::fabs(dir.dot(ax)) * sy * sz + std::fabs(dir.dot(ay)) * sx * sz +
                                 std::fabs(dir.dot(az)) * sx * sy);
            size = std::max(size, kMinFadeSize);
            if (body && body->dynamic && shape->firstJoint)
                size *= 2.0f;
            fade = fadeOf(depth, size, body ? body->activeCountdown : 0);
            if (fade < kMinFade)
                continue;
        }

        ShapeDrawItem item;
        item.shape = shape;
        item.transform = t;
        item.previousTransform = shape->hasPreviousRenderTransform && !mState.screenshot ? shape->previousRenderTransform : t;
        item.fade = fade;
        item.depth = depth;
        block.buckets[bucketOf(depth)].push(item);
        if (grid->textureDirty || grid->textureRecreate)
            block.dirtyVoxelObjects.push(shape->grid);
        shape->previousRenderTransform = t;
        shape->hasPreviousRenderTransform = 1;
    }
}

void FrustumCulling::finish(Scene* scene, TArray<PointLightRequest>* pointLights)
{
    if (mShapeJobsRunning && !mShapeJobs.isDone())
        mShapeJobs.wait();
    if (mLightJobsRunning && !mLightJobs.isDone())
        mLightJobs.wait();
    mShapeJobsRunning = mLightJobsRunning = false;
    for (int32_t i = 0; i < mLightSlices; i++)
        for (int t = 0; t < kLightTypeCount; t++) {
            farLights[t].appendRange(mLightBlocks[i]->farLights[t].data(), mLightBlocks[i]->farLights[t].count());
            nearLights[t].appendRange(mLightBlocks[i]->nearLights[t].data(), mLightBlocks[i]->nearLights[t].count());
        }
    boundShadedLights(pointLights);
    keptDebrisCount = 0;
    for (int32_t i = 0; i < mShapeSlices; i++) {
        ShapeCullBlock& block = *mBlocks[i];
        // The slices noted the drawn grids whose textures wait for an upload.
        dirtyVoxelObjects.appendRange(block.dirtyVoxelObjects.data(), block.dirtyVoxelObjects.count());
        if (scene)
            for (Body* body : block.deleteBodies)
                scene->queueEmptyBody(body);
        keptDebrisCount += block.keptDebris;
    }
    visibleShapeCount = 0;
    for (int b = 0; b < kBucketCount; b++) {
        gatherSorted(b, shapeBuckets[b]);
        visibleShapeCount += shapeBuckets[b].count();
    }
    mScene = nullptr;
}

namespace {

// A light of the frame before the bound: a scene light or a point-light request.
struct ShadedCandidate {
    uint64_t key;
    int tier;        // 0: its volume reaches the near plane (holds the camera), 1: beyond it
    float distance;  // tier 0: to the light's centre; tier 1: to its reach
    Light* light;    // or null for a request
    int set;         // a request's set (0 far, 1 near) and index in it
    int32_t index;
};

uint64_t mixKey(uint64_t h, uint32_t v)
{
    h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    return h;
}

uint32_t floatBits(float f)
{
    uint32_t bits;
    memcpy(&bits, &f, sizeof bits);
    return bits;
}

// A request has no identity of its own: the same place, reach and colour in two frames is the
// same light (a fire's or a script's lamp asked for again). The top bit keeps requests apart
// from scene lights, whose key is their handle.
uint64_t requestKey(const PointLightRequest& r)
{
    uint64_t h = 0;
    for (float v : {r.position.x, r.position.y, r.position.z})
        h = mixKey(h, uint32_t(int32_t(std::floor(v * 100.0f))));
    for (float v : {r.range, r.colour.r, r.colour.g, r.colour.b})
        h = mixKey(h, floatBits(v));
    return h | (uint64_t(1) << 63);
}

} // namespace

float FrustumCulling::shadedWeight(const Light& light) const
{
    const auto it = mShaded.find(uint64_t(uint32_t(light.handle)));
    return it == mShaded.end() ? 1.0f : it->second;
}

void FrustumCulling::boundShadedLights(TArray<PointLightRequest>* pointLights)
{
    TArray<ShadedCandidate> candidates;
    std::unordered_map<uint64_t, bool> seen;
    auto farDistance = [&](const TVec3& at, float reach) {
        const float d = (at - cameraPosition).length() - reach;
        return std::isfinite(d) ? std::max(d, 0.0f) : FLT_MAX;
    };
    auto centreDistance = [&](const TVec3& at) {
        const float d = (at - cameraPosition).length();
        return std::isfinite(d) ? d : FLT_MAX;
    };
    for (int t = 0; t < kLightTypeCount; t++) {
        for (Light* light : nearLights[t])
            candidates.push({uint64_t(uint32_t(light->handle)), 0, centreDistance(light->getRenderTransform().pos), light, 0, 0});
        for (Light* light : farLights[t])
            candidates.push({uint64_t(uint32_t(light->handle)), 1,
                             farDistance(light->getRenderTransform().pos, light->reach + light->size), light, 0, 0});
    }
    if (pointLights)
        for (int set = 0; set < 2; set++)
            for (int32_t i = 0; i < pointLights[set].count(); i++) {
                const PointLightRequest& r = pointLights[set][i];
                uint64_t key = requestKey(r);
                // Requests alike in one frame are told apart by their order.
                while (seen.count(key))
                    key = mixKey(key, 1u) | (uint64_t(1) << 63);
                seen[key] = true;
                candidates.push({key, set == 1 ? 0 : 1,
                                 set == 1 ? centreDistance(r.position) : farDistance(r.position, r.range + r.radius),
                                 nullptr, set, i});
            }

    const int32_t bound = std::max(0, maxShadedLights);
    const int32_t visible = candidates.count();
    // Nearest first; a light shaded last frame counts a little nearer than it is, so that it
    // keeps its place until another is clearly nearer. Equal ranks keep the lists' order.
    auto rankOf = [&](const ShadedCandidate& c) {
        const bool shaded = mShaded.count(c.key) != 0;
        return std::make_pair(c.tier, shaded ? c.distance * kKeepShadedShare : c.distance);
    };
    TArray<int32_t> order;
    for (int32_t i = 0; i < visible; i++)
        order.push(i);
    std::stable_sort(order.begin(), order.end(),
                     [&](int32_t a, int32_t b) { return rankOf(candidates[a]) < rankOf(candidates[b]); });
    std::unordered_map<uint64_t, bool> wanted;
    for (int32_t i = 0; i < std::min(bound, visible); i++)
        wanted[candidates[order[i]].key] = true;

    // The lights shaded last frame and visible now fade in while wanted and out while not, and
    // keep their places while they are lit; lights no longer visible light nothing on screen and
    // leave at once. The places left go to the wanted lights in rank order: one the bound held
    // out fades in, one newly in view is lit whole; one newly in view beside the camera is lit
    // whole even when no place is left.
    mShadedNext.clear();
    mLeftOutNext.clear();
    for (const ShadedCandidate& c : candidates) {
        const auto it = mShaded.find(c.key);
        if (it == mShaded.end())
            continue;
        const float weight = wanted.count(c.key) ? std::min(1.0f, it->second + kShadedFadeStep) : it->second - kShadedFadeStep;
        if (weight > 1e-4f)
            mShadedNext[c.key] = weight;
    }
    int32_t places = bound - int32_t(mShadedNext.size());
    for (int32_t i = 0; i < visible && places > 0; i++) {
        const ShadedCandidate& c = candidates[order[i]];
        if (!wanted.count(c.key) || mShadedNext.count(c.key))
            continue;
        mShadedNext[c.key] = mLeftOut.count(c.key) ? kShadedFadeStep : 1.0f;
        places--;
    }
    // A wanted light beside the camera that was not in view last frame (switched on, spawned, the
    // flashlight) does not wait for a place to fade free: it is lit whole now, past the bound if
    // it must, within kArrivalPlaces.
    for (int32_t i = 0; i < visible; i++) {
        const ShadedCandidate& c = candidates[order[i]];
        if (c.tier != 0 || !wanted.count(c.key) || mShadedNext.count(c.key) || mLeftOut.count(c.key))
            continue;
        if (int64_t(mShadedNext.size()) >= int64_t(bound) + kArrivalPlaces)
            break;
        mShadedNext[c.key] = 1.0f;
    }
    for (const ShadedCandidate& c : candidates)
        if (!mShadedNext.count(c.key))
            mLeftOutNext[c.key] = true;
    std::swap(mShaded, mShadedNext);
    std::swap(mLeftOut, mLeftOutNext);
    shadedLightCount = int32_t(mShaded.size());
    lightsPastBound = visible - shadedLightCount;

    // The lists keep the shaded lights in their order.
    auto shaded = [&](Light* light) { return mShaded.count(uint64_t(uint32_t(light->handle))) != 0; };
    auto keepShaded = [&](TArray<Light*>& list) {
        int32_t n = 0;
        for (Light* light : list)
            if (shaded(light))
                list[n++] = light;
        list.resize(n);
    };
    for (int t = 0; t < kLightTypeCount; t++) {
        keepShaded(farLights[t]);
        keepShaded(nearLights[t]);
    }
    if (!pointLights)
        return;
    TArray<uint8_t> keep[2];
    for (int set = 0; set < 2; set++)
        keep[set].resize(pointLights[set].count());
    for (const ShadedCandidate& c : candidates) {
        if (c.light)
            continue;
        const auto it = mShaded.find(c.key);
        keep[c.set][c.index] = it != mShaded.end();
        if (it != mShaded.end())
            pointLights[c.set][c.index].weight = it->second;
    }
    for (int set = 0; set < 2; set++) {
        int32_t n = 0;
        for (int32_t i = 0; i < pointLights[set].count(); i++)
            if (keep[set][i])
                pointLights[set][n++] = pointLights[set][i];
        pointLights[set].resize(n);
    }
}

// The bits of a float as an unsigned number that orders as the floats do: negative values
// (all bits flipped) below positive ones (sign bit set).
static inline uint32_t depthKey(float depth)
{
    uint32_t bits;
    memcpy(&bits, &depth, sizeof bits);
    return (bits & 0x80000000u) ? ~bits : (bits | 0x80000000u);
}

void FrustumCulling::gatherSorted(int bucket, TArray<ShapeDrawItem>& out)
{
    // Keys and item pointers, in slice order (which is scene order).
    mSortEntries.clear();
    for (int32_t i = 0; i < mShapeSlices; i++)
        for (const ShapeDrawItem& item : mBlocks[i]->buckets[bucket])
            mSortEntries.push({depthKey(item.depth), &item});
    const int32_t n = mSortEntries.count();
    out.reserve(n);
    if (n == 0)
        return;

    // A radix sort on the key, a byte at a time from the lowest: each pass is stable, so equal
    // depths keep scene order. A byte that all keys share (the high ones, within a bucket's
    // 15 m) costs no pass.
    uint32_t counts[4][256] = {};
    for (const SortEntry& e : mSortEntries)
        for (int d = 0; d < 4; d++)
            counts[d][(e.key >> (8 * d)) & 0xFF]++;
    mSortScratch.resize(n);
    SortEntry* from = mSortEntries.data();
    SortEntry* to = mSortScratch.data();
    for (int d = 0; d < 4; d++) {
        uint32_t* count = counts[d];
        if (count[(from[0].key >> (8 * d)) & 0xFF] == uint32_t(n))
            continue;
        uint32_t offset = 0;
        for (int v = 0; v < 256; v++) {
            const uint32_t c = count[v];
            count[v] = offset;
            offset += c;
        }
        for (int32_t i = 0; i < n; i++)
            to[count[(from[i].key >> (8 * d)) & 0xFF]++] = from[i];
        std::swap(from, to);
    }
    for (int32_t i = 0; i < n; i++)
        out.push(*from[i].item);
}

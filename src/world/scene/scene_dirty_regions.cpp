// The scene's changed regions for the shadow volume: shapes that moved since they were last
// written into the volume add their old and new boxes, and every pending box is merged with its
// neighbours before the volume rebuilds them.
#include <algorithm>

#include "tlib/base/tjobs.h"
#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/scene/dirty_regions.h"
#include "world/scene/scene.h"

namespace {

float boxVolume(const TAabb& b)
{
    return (b.max.x - b.min.x) * (b.max.y - b.min.y) * (b.max.z - b.min.z);
}

// Touching counts as overlapping here: a shape that slid by exactly its size still gets one
// region, which is what the union of its two boxes is.
bool boxesDisjoint(const TAabb& a, const TAabb& b)
{
    for (int axis = 0; axis < 3; axis++)
        if (a.min[axis] > b.max[axis] || b.min[axis] > a.max[axis])
            return true;
    return false;
}

TAabb boxUnion(const TAabb& a, const TAabb& b)
{
    TAabb u = a;
    u.merge(b);
    return u;
}

// A corner drifted by more than 5 cm counts as a move; smaller motions add up until one does.
constexpr float kMovedDistanceSq = 0.0025f;

bool shapeMovedSinceShadow(Shape& shape, const TTransform& now)
{
    TVec3 corners[8];
    shape.grid->getLocalBounds().getCorners(corners);
    for (const TVec3& k : corners)
        if ((now.transformPoint(k) - shape.shadowTransform.transformPoint(k)).lengthSquared() > kMovedDistanceSq)
            return true;
    return false;
}

class ShadowVolumeMergeJob : public TJobManager::Job {
public:
    ShadowVolumeMergeJob(TArray<TAabb>& boxes, TArray<int32_t>& indices, int32_t first, int32_t end)
        : Job("ShadowVolumeMergeJob"), mBoxes(boxes), mIndices(indices), mFirst(first), mEnd(end)
    {
    }
    void run() override { mergeDirtyBoxes(mBoxes, mIndices, mFirst, mEnd); }

private:
    TArray<TAabb>& mBoxes;
    TArray<int32_t>& mIndices;
    int32_t mFirst;
    int32_t mEnd;
};

} // namespace

bool mergeDirtyBoxes(TArray<TAabb>& boxes, TArray<int32_t>& indices, int32_t first, int32_t end)
{
    bool merged = false;
    for (int32_t a = first; a < end; a++) {
        if (indices[a] == -1)
            continue;
        for (int32_t b = a + 1; b < end; b++) {
            if (indices[b] == -1)
                continue;
            const TAabb& boxA = boxes[a];
            const TAabb& boxC = boxes[b];
            const TAabb u = boxUnion(boxA, boxC);
            const float va = boxVolume(boxA), vc = boxVolume(boxC), vu = boxVolume(u);
            // Joined when the union adds under half a cubic metre, or, for small boxes, when it
            // is not much larger than the two apart: one larger rebuild beats two passes over
            // the same texels.
            if (va + 0.5f > vu || (va < 8.0f && (vc + va) * 1.3f + 0.5f > vu)) {
                boxes[a] = u;
                indices[b] = -1;
                merged = true;
            }
        }
    }
    return merged;
}

void mergeDirtyRegionList(TArray<TAabb>& list)
{
    const int32_t n = list.count();
    if (n < 2)
        return;
    TArray<TAabb> boxes = list;
    TArray<int32_t> indices;
    indices.resize(n);
    for (int32_t i = 0; i < n; i++)
        indices[i] = i;

    int32_t k = TJobManager::instanceSlot() ? std::min(TJobManager::workerCount(), std::max(1, n / 32)) : 1;
    if (k <= 1) {
        while (mergeDirtyBoxes(boxes, indices, 0, n)) {
        }
    } else {
        // Each stage merges within its ranges; halving the job count lets later stages merge
        // across the earlier ranges' borders.
        while (k > 1) {
            TJobManager::JobGroup<ShadowVolumeMergeJob> group;
            for (int32_t j = 0; j < k; j++) {
                const int32_t first = int32_t(int64_t(j) * n / k);
                const int32_t end = j + 1 == k ? n : int32_t(int64_t(j + 1) * n / k);
                group.add(new ShadowVolumeMergeJob(boxes, indices, first, end));
            }
            group.submit();
            group.wait();
            k = std::max(k / 2, 1);
        }
    }
    list.clear();
    for (int32_t i = 0; i < n; i++)
        if (indices[i] != -1)
            list.push(boxes[i]);
}

void Scene::renderShadowVolumePrepare(const TAabb& volumeBounds)
{
    m_mergedRegions.clear();
    // Bodies moved by the physics step report no regions themselves: their shapes are compared
    // with the pose recorded when they were last written into the volume.
    for (Entity* entity : kindList(EntityKind::Shape)) {
        Shape& shape = *static_cast<Shape*>(entity);
        const Body* body = shape.getBody();
        if (!body || body->activeCountdown == 0 || !shape.grid || boxesDisjoint(shape.worldBounds, volumeBounds))
            continue;
        const TTransform now = shape.getRenderTransform();
        if (!shapeMovedSinceShadow(shape, now))
            continue;
        if (boxesDisjoint(shape.shadowBounds, shape.worldBounds)) {
            m_dirtyRegions.push(shape.shadowBounds);
            m_dirtyRegions.push(shape.worldBounds);
        } else {
            m_dirtyRegions.push(boxUnion(shape.shadowBounds, shape.worldBounds));
        }
        shape.shadowBounds = shape.worldBounds;
        shape.shadowTransform = now;
    }
    m_mergedRegions.appendRange(m_dirtyRegions.data(), m_dirtyRegions.count());
    mergeDirtyRegionList(m_mergedRegions);
    m_dirtyRegions.clear();
}

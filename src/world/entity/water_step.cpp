// The water step: measuring the submerged voxels of every body in a water, and the lift, drag,
// damping, bubbles and entry splashes that follow from it (boats by their own hull model). It runs
// in stages of jobs while this thread waits: the bodies of each water, the overlap of each shape
// with its water, the measuring (shapes dealt out by cost so that the tasks come out even), and
// the forces, one water after another; particles, sounds and rings are made here afterwards.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>

#include "tlib/base/tgeometry.h"
#include "tlib/base/tjobs.h"
#include "tlib/base/trandom.h"
#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/entity/vehicle.h"
#include "world/entity/voxelobject.h"
#include "world/entity/water.h"
#include "world/scene/filter.h"
#include "world/scene/scene.h"
#include "world/scene/sceneeffects.h"

namespace {

// One shape seen from one water.
struct ShapeWaterEntry {
    TAabb localOverlap = TAabb::empty();   // the part of the shape's box inside the water's bounds, shape frame
    TAabb worldOverlap = TAabb::empty();   // the part of the water's bounds inside the shape's box, world
    TAabb submergedBox = TAabb::empty();   // submerged voxel centres, body frame
    int32_t indexMin[3] = {0, 0, 0};       // the voxel index box to scan, inclusive
    int32_t indexMax[3] = {0, 0, 0};
    TVec3 centreSum;                       // world centre × weight over submerged voxels
    float submerged = 0.0f;                // voxel equivalents below the surface
    float voxels = 0.0f;                   // the shape's voxel count
    int32_t valid = 0;                     // the index box lies in the grid and is not empty

    // The voxels the measuring visits: nothing for a shape outside the water.
    int64_t cost() const
    {
        if (!valid)
            return 0;
        return int64_t(indexMax[0] - indexMin[0] + 1) * (indexMax[1] - indexMin[1] + 1) *
               (indexMax[2] - indexMin[2] + 1);
    }
};

struct BodySplash {
    int32_t size = 3;  // 0 small, 1 medium, 2 large, 3 none
    TVec3 position;
};

// How deep a voxel centre must lie below the plane of the water's position to count fully: half
// a standard voxel either side of the plane counts in part.
constexpr float kPartialBand = 0.05f;

// Where a shape and a water's bounds meet, and the voxel index box to measure there.
void overlapShape(const Shape& shape, const Water& water, ShapeWaterEntry& entry)
{
    const VoxelObject* grid = shape.grid;
    if (!grid || grid->isEmpty())
        return;
    const TTransform world = shape.getWorldTransform();
    const TAabb local = grid->getLocalBounds();
    TTransform inverse;
    inverse.rot = world.rot.conjugate();
    inverse.pos = TQuat::rotate(inverse.rot, -world.pos);
    entry.localOverlap = TAabb::intersectTransformed(local, water.bounds, inverse);
    entry.worldOverlap = TAabb::intersectTransformed(water.bounds, local, world);
    if (!entry.localOverlap.isValid())
        return;
    int32_t lo[3] = {grid->voxelIndexOf(entry.localOverlap.min.x), grid->voxelIndexOf(entry.localOverlap.min.y),
                     grid->voxelIndexOf(entry.localOverlap.min.z)};
    int32_t hi[3] = {grid->voxelIndexOf(entry.localOverlap.max.x), grid->voxelIndexOf(entry.localOverlap.max.y),
                     grid->voxelIndexOf(entry.localOverlap.max.z)};
    const int32_t size[3] = {grid->sizeX, grid->sizeY, grid->sizeZ};
    for (int a = 0; a < 3; a++)
        if (lo[a] >= size[a] || hi[a] < 0)
            return;
    for (int a = 0; a < 3; a++) {
        entry.indexMin[a] = std::max(lo[a], 0);
        entry.indexMax[a] = std::min(hi[a], size[a] - 1);
    }
    entry.valid = 1;
}

// The submerged voxels of a shape inside its index box: their weight, weighted centre and box.
void measureShape(const Shape& shape, const Water& water, ShapeWaterEntry& entry)
{
    const VoxelObject* grid = shape.grid;
    if (!grid || grid->isEmpty())
        return;
    entry.voxels += float(grid->voxelCount);
    if (!entry.valid)
        return;
    const TTransform world = shape.getWorldTransform();
    const int32_t* lo = entry.indexMin;
    const int32_t* hi = entry.indexMax;
    const TVec3 down = TQuat::rotateInverse(world.rot, TVec3(0.0f, -1.0f, 0.0f));
    const TVec3 o = TQuat::rotateInverse(world.rot, water.transform.pos - world.pos);
    const float s = grid->voxelSize;
    TAabb box = TAabb::empty();
    TVec3 sum;
    float weight = 0.0f;
    for (int32_t z = lo[2]; z <= hi[2]; z++) {
        int32_t y0 = lo[1], y1 = hi[1];
        if (grid->rowSpans) {
            y0 = std::max(y0, int32_t(grid->rowSpans[2 * z]));
            y1 = std::min(y1, grid->sizeY - 1 - int32_t(grid->rowSpans[2 * z + 1]));
        }
        for (int32_t y = y0; y <= y1; y++) {
            int32_t x0 = lo[0], x1 = hi[0];
            if (grid->rowSpans) {
                const uint8_t* pair = grid->rowSpans + 2 * int64_t(grid->sizeZ) + 2 * (int64_t(z) * grid->sizeY + y);
                x0 = std::max(x0, int32_t(pair[0]));
                x1 = std::min(x1, grid->sizeX - 1 - int32_t(pair[1]));
            }
            const uint8_t* row = grid->voxels + grid->indexOf(0, y, z);
            for (int32_t x = x0; x <= x1; x++) {
                if (row[x] == 0)
                    continue;
                const TVec3 c((float(x) + 0.5f) * s, (float(y) + 0.5f) * s, (float(z) + 0.5f) * s);
                const float g = (c - o).dot(down) + kPartialBand;
                if (!(g > 0.0f))
                    continue;
                box.include(c);
                const float f = std::clamp(g / (2.0f * kPartialBand), 0.0f, 1.0f);
                weight += f;
                sum += c * f;
            }
        }
    }
    if (box.isValid())
        entry.submergedBox = box.transformed(shape.localTransform);
    if (weight > 0.0f)
        entry.centreSum += (world.pos + TQuat::rotate(world.rot, sum / weight)) * weight;
    entry.submerged += weight;
}

// What one call of the step shares between its jobs: every shape of every body in a water,
// water by water, and what each of them measured.
struct WaterStepContext {
    TInlineArray<Shape*, 128> shapes;
    TArray<ShapeWaterEntry> entries;
    int32_t frameCount = 0;
    float playTime = 0.0f;
};

struct ShapeRange {
    int32_t first = 0, end = 0;
};

// One water's bodies for one call, with their ranges in the context's shapes.
struct WaterBodySet {
    Water* water = nullptr;
    int32_t shapeFirst = 0, shapeEnd = 0;
    TInlineArray<Body*, 128> bodies;
    TInlineArray<ShapeRange, 128> bodyShapes;
    TArray<BodySplash> splashes;
};

// Lift, drag, damping, bubbles and the entry splash of one body (index o of the water's list).
void pushBody(const WaterStepContext& ctx, WaterBodySet& set, int32_t o, TArray<WaterParticle>& requests)
{
    Body* body = set.bodies[o];
    float S = 0.0f, V = 0.0f;
    TVec3 C;
    TAabb A = TAabb::empty(), B = TAabb::empty();
    for (int32_t i = set.bodyShapes[o].first; i < set.bodyShapes[o].end; i++) {
        const ShapeWaterEntry& e = ctx.entries[i];
        S += e.submerged;
        V += e.voxels;
        C += e.centreSum;
        A.merge(e.worldOverlap);
        B.merge(e.submergedBox);
    }
    if (!(S > 0.0f) || !(V > 0.0f)) {
        body->inWater = 0;
        return;
    }
    const TVec3 centre = C / S;
    const float u = S / V;

    const Entity* owner = body->findAncestorOfKind(EntityKind::Vehicle);
    const Vehicle* boat = owner && static_cast<const Vehicle*>(owner)->isBoat() ? static_cast<const Vehicle*>(owner) : nullptr;
    if (boat) {
        // A hull rides high on its own lift (its "spring", lost as it is wrecked) and is dragged
        // at the corners of its wet part along its own axes, half as much lengthwise, so that it
        // glides forward and resists sliding sideways.
        body->applyImpulse(centre, TVec3(0.0f, boat->getHealth() * boat->spring * S, 0.0f), 0.5f, false);
        TVec3 corners[8];
        B.getCorners(corners);
        const TQuat& rot = body->transform.rot;
        const TVec3 axes[3] = {TQuat::rotate(rot, TVec3(1.0f, 0.0f, 0.0f)), TQuat::rotate(rot, TVec3(0.0f, 1.0f, 0.0f)),
                               TQuat::rotate(rot, TVec3(0.0f, 0.0f, 1.0f))};
        const float k[3] = {0.012f * u, 0.012f * u, 0.006f * u};
        for (const TVec3& corner : corners) {
            const TVec3 P = TQuat::rotate(rot, corner) + body->transform.pos;
            const TVec3 v = body->getVelocityAtPoint(P);
            const float c[3] = {axes[0].dot(v), axes[1].dot(v), axes[2].dot(v)};
            if (body->invMass > 0.0f)
                for (int a = 0; a < 3; a++)
                    body->applyImpulse(P, axes[a] * (-c[a] * (std::fabs(c[a]) * 0.04f + 1.0f) * k[a] / body->invMass),
                                       std::fabs(c[a]), false);
        }
    } else {
        // Lift of 0.1 N·s per submerged voxel equivalent and step, drag along the velocity, and
        // a damping that grows with the submerged share. The lift is a steady force: the solver
        // is told what it gave (Body::steadyPush), damped as the rest of the speed.
        const TVec3 speed = body->velocity, spin = body->angularVelocity;
        body->applyImpulse(centre, TVec3(0.0f, 0.1f * S, 0.0f), 0.5f, false);
        const TVec3 lift = body->velocity - speed, liftSpin = body->angularVelocity - spin;
        const TVec3 v = body->getVelocityAtPoint(centre);
        if (body->invMass > 0.0f)
            body->applyImpulse(centre, v * (-0.005f / body->invMass), v.length(), false);
        const float f = 1.0f - 0.04f * u;
        body->angularVelocity = body->angularVelocity * f;
        body->velocity = body->velocity * f;
        body->steadyPush += lift * f;
        body->steadySpin += liftSpin * f;
    }

    const float E = body->velocity.length();
    const float surfaceY = set.water->transform.pos.y;
    if (E > 0.5f && A.isValid()) {
        const TVec3 ext = A.extent();
        const float G = std::min(ext.x * ext.y * ext.z * 10.0f, 1.0f);
        const float H = std::min(E / 3.0f, 1.0f);
        const int32_t M = std::clamp(int32_t((1.0f - G * H) * 60.0f), 1, 60);
        if ((ctx.frameCount + o) % M == 0) {
            const float r = randomFloat(0.03f, 0.1f);
            const float u1 = randomFloat(0.0f, 1.0f), u2 = randomFloat(0.0f, 1.0f), u3 = randomFloat(0.0f, 1.0f);
            const TVec3 p(A.min.x + ext.x * u3, A.min.y + ext.y * u2, A.min.z + ext.z * u1);
            const float d = surfaceY - p.y;
            if (d > 0.0f) {
                WaterParticle b;
                b.kind = WaterParticle::Bubble;
                b.position = p;
                b.velocity = TVec3(0.0f, 1.0f, 0.0f) + randomDirection(0.2f);
                b.lifetime = std::clamp(d / (b.velocity.y + 0.01f), 0.0f, 10.0f);
                b.colourStart = TColor(1.0f, 1.0f, 1.0f, 1.0f);
                b.colourEnd = TColor(1.0f, 1.0f, 1.0f, 0.0f);
                b.alphaStart = 1.0f;
                b.alphaEnd = 0.0f;
                b.radiusStart = b.radiusEnd = r;
                requests.push(b);
            }
        }
    }

    // The entry splash, once per entry: the flag stays until no voxel is below the surface.
    if (u < 1.0f && body->inWater == 0) {
        body->inWater = 1;
        if (!(ctx.playTime > 1.0f) || !(E > 0.5f) || !(body->invMass > 0.0f))
            return;
        const float m = E / body->invMass;
        if (!(m > 20.0f))
            return;
        BodySplash& splash = set.splashes[o];
        splash.size = m < 500.0f ? 0 : (m < 2000.0f ? 1 : 2);
        splash.position = centre;
        const int32_t n = std::min(int32_t(m / 40.0f + 8.0f), 100);
        TVec3 base(0.4f * body->velocity.x, -0.7f * body->velocity.y, 0.4f * body->velocity.z);
        if (base.length() > 4.0f)
            base = base * (4.0f / base.length());
        const float spread = 0.4f * base.length();
        for (int32_t i = 0; i < n; i++) {
            WaterParticle p;
            p.kind = WaterParticle::Spray;
            p.drag = 0.1f;
            p.gravity = randomFloat(-5.0f, -10.0f);
            const float c = randomFloat(0.6f, 0.8f);
            p.colourStart = TColor(c, c, c, 1.0f);
            p.colourEnd = TColor(1.0f, 1.0f, 1.0f, 1.0f);
            p.alphaStart = 0.5f;
            p.alphaEnd = 0.0f;
            const float w = randomFloat(0.3f, 0.6f);
            p.radiusStart = 0.2f * w;
            p.radiusEnd = w;
            const TVec3 off = randomDirection(0.1f);
            p.position = TVec3(centre.x + off.x, surfaceY, centre.z + off.z);
            p.velocity = (randomDirection(spread) + base) * randomFloat(0.5f, 1.5f);
            p.lifetime = randomFloat(0.5f, 2.0f);
            requests.push(p);
        }
    }
}

// Sorts a range so that the elements `better` puts first come first. Short ranges by insertion,
// which keeps equal keys in their order; longer ones are split around their middle element
// (Hoare) and the parts sorted in turn.
template <typename T, typename Better>
void rangeSort(T* first, int32_t count, const Better& better)
{
    while (count > 64) {
        std::swap(first[0], first[count / 2]);
        const T pivot = first[0];
        int32_t i = -1, j = count;
        for (;;) {
            do
                i++;
            while (better(first[i], pivot));
            do
                j--;
            while (better(pivot, first[j]));
            if (i >= j)
                break;
            std::swap(first[i], first[j]);
        }
        rangeSort(first, j + 1, better);
        first += j + 1;
        count -= j + 1;
    }
    for (int32_t k = 1; k < count; k++) {
        T x = first[k];
        int32_t m = k;
        for (; m > 0 && better(x, first[m - 1]); m--)
            first[m] = first[m - 1];
        first[m] = x;
    }
}

// Runs one function object: the body collection of one water, the overlaps of a slice of shapes.
class WaterJobWrapper : public TJobManager::Job {
public:
    explicit WaterJobWrapper(std::function<void()> func) : Job("WaterJobWrapper"), m_func(std::move(func)) {}
    void run() override { m_func(); }

private:
    std::function<void()> m_func;
};

// Measures a list of shapes of one water.
class ShapeWaterTask : public TJobManager::Job {
public:
    ShapeWaterTask(const WaterBodySet* set, WaterStepContext* context)
        : Job("ShapeWaterTask"), set(set), context(context)
    {
    }
    void run() override
    {
        for (int32_t i : shapeList)
            measureShape(*context->shapes[i], *set->water, context->entries[i]);
    }

    const WaterBodySet* set;
    WaterStepContext* context;
    TInlineArray<int32_t, 64> shapeList;
    int64_t cost = 0;  // voxels to visit
};

// Pushes a slice of one water's bodies and keeps the particles they ask for.
class BodyWaterTask : public TJobManager::Job {
public:
    BodyWaterTask(WaterBodySet* set, const WaterStepContext* context, int32_t first, int32_t end)
        : Job("BodyWaterTask"), set(set), context(context), first(first), end(end)
    {
    }
    void run() override
    {
        for (int32_t o = first; o < end; o++)
            pushBody(*context, *set, o, requests);
    }

    WaterBodySet* set;
    const WaterStepContext* context;
    int32_t first, end;
    int64_t cost = 0;  // shapes of its bodies
    TArray<WaterParticle> requests;
};

template <typename T>
bool costlierJob(const T* a, const T* b)
{
    return a->cost > b->cost;
}

// Adds the jobs to a group, costliest first so that the longest start first, and runs them.
template <typename T>
void runByCost(TJobManager::JobGroup<T>& group, TArray<T*>& jobs)
{
    rangeSort(jobs.data(), jobs.count(), costlierJob<T>);
    for (T* job : jobs)
        group.add(job);
    group.submit();
    group.wait();
}

} // namespace

void collectWaterBodies(Scene& scene, const Water& water, TArray<Body*>& bodies)
{
    bodies.clear();
    if (!water.bounds.isValid())
        return;
    Filter filter;
    filter.mMask = SHAPE_QUERY_DYNAMIC;
    filter.mExclude = 0;
    scene.queryAabbActiveBodies(&bodies, water.bounds.min, water.bounds.max, filter);
    for (int32_t i = 0; i < bodies.count();) {
        const TVec3 local = water.transform.inverseTransformPoint(bodies[i]->getWorldCenterOfMass());
        if (!isPointInPolygon(water.polygon, TVec2(local.x, local.z))) {
            bodies.removeAtSwap(i);
            continue;
        }
        i++;
    }
    // Heaviest first.
    rangeSort(bodies.data(), bodies.count(), [](const Body* a, const Body* b) { return a->invMass < b->invMass; });
}

void updateWaters(Scene& scene, float dt)
{
    const TArray<Entity*>& waters = scene.kindList(EntityKind::Water);
    if (waters.isEmpty())
        return;
    SceneEffects* effects = scene.effects;
    // With no worker threads the jobs run on this thread; the counts below still need one.
    const int32_t W = std::max(TJobManager::workerCount(), 1);
    WaterStepContext context;
    context.frameCount = scene.frameCount;
    context.playTime = scene.playTime;
    TInlineArray<WaterBodySet*, 4> sets;
    for (Entity* e : waters) {
        sets.push(new WaterBodySet);
        sets.last()->water = static_cast<Water*>(e);
    }

    // Bodies: with one water on this thread, else one job per water.
    if (sets.count() == 1) {
        collectWaterBodies(scene, *sets[0]->water, sets[0]->bodies);
    } else {
        TJobManager::JobGroup<WaterJobWrapper> group;
        for (WaterBodySet* set : sets)
            group.add(new WaterJobWrapper([&scene, set] { collectWaterBodies(scene, *set->water, set->bodies); }));
        group.submit();
        group.wait();
    }

    // Every body's shapes, water by water; a body in two waters is listed twice.
    TInlineArray<Shape*, 16> bodyShapes;
    for (WaterBodySet* set : sets) {
        set->bodyShapes.resize(set->bodies.count());
        set->splashes.resize(set->bodies.count());
        for (BodySplash& splash : set->splashes)
            splash = BodySplash();
        set->shapeFirst = context.shapes.count();
        for (int32_t o = 0; o < set->bodies.count(); o++) {
            set->bodyShapes[o].first = context.shapes.count();
            bodyShapes.clear();
            set->bodies[o]->getShapes(bodyShapes);
            for (Shape* shape : bodyShapes)
                context.shapes.push(shape);
            set->bodyShapes[o].end = context.shapes.count();
        }
        set->shapeEnd = context.shapes.count();
    }

    if (!context.shapes.isEmpty()) {
        context.entries.resize(context.shapes.count());
        for (ShapeWaterEntry& entry : context.entries)
            entry = ShapeWaterEntry();

        // Overlaps: each water's shapes cut into up to 2W slices, all in one group.
        {
            TJobManager::JobGroup<WaterJobWrapper> group;
            for (WaterBodySet* set : sets) {
                const int32_t n = set->shapeEnd - set->shapeFirst;
                const int32_t k = std::min(2 * W, n);
                for (int32_t j = 0; j < k; j++) {
                    const int32_t a = set->shapeFirst + int32_t(int64_t(j) * n / k);
                    const int32_t b = set->shapeFirst + int32_t(int64_t(j + 1) * n / k);
                    group.add(new WaterJobWrapper([&context, set, a, b] {
                        for (int32_t i = a; i < b; i++)
                            overlapShape(*context.shapes[i], *set->water, context.entries[i]);
                    }));
                }
            }
            group.submit();
            group.wait();
        }

        // Measuring: each water's shapes dealt out from the costliest down, in rotation over up
        // to 4W tasks, so that the tasks' costs come out about even.
        {
            TArray<int32_t> order;
            order.resize(context.shapes.count());
            for (int32_t i = 0; i < order.count(); i++)
                order[i] = i;
            TArray<ShapeWaterTask*> tasks;
            for (WaterBodySet* set : sets) {
                const int32_t n = set->shapeEnd - set->shapeFirst;
                if (n == 0)
                    continue;
                const int32_t h = std::min(4 * W, n);
                const int32_t base = tasks.count();
                for (int32_t t = 0; t < h; t++)
                    tasks.push(new ShapeWaterTask(set, &context));
                const TArray<ShapeWaterEntry>& entries = context.entries;
                rangeSort(order.data() + set->shapeFirst, n,
                          [&entries](int32_t a, int32_t b) { return entries[a].cost() > entries[b].cost(); });
                for (int32_t k = 0; k < n; k++) {
                    ShapeWaterTask* task = tasks[base + k % h];
                    const int32_t shape = order[set->shapeFirst + k];
                    task->shapeList.push(shape);
                    task->cost += entries[shape].cost();
                }
            }
            TJobManager::JobGroup<ShapeWaterTask> group;
            runByCost(group, tasks);
        }

        // Forces, one water after the other, so that a body in two waters is never pushed by two
        // jobs at once; then the particles, splash sounds and rings here.
        TJobManager::JobGroup<BodyWaterTask> group;
        TArray<BodyWaterTask*> jobs;
        for (WaterBodySet* set : sets) {
            const int32_t b = set->bodies.count();
            if (b == 0)
                continue;
            const int32_t c = std::min(4 * W, b);
            jobs.clear();
            for (int32_t i = 0; i < c; i++) {
                auto* job = new BodyWaterTask(set, &context, int32_t(int64_t(i) * b / c), int32_t(int64_t(i + 1) * b / c));
                for (int32_t o = job->first; o < job->end; o++)
                    job->cost += set->bodyShapes[o].end - set->bodyShapes[o].first;
                jobs.push(job);
            }
            group.clear();
            runByCost(group, jobs);
            if (effects)
                for (const BodyWaterTask* job : group)
                    for (const WaterParticle& p : job->requests)
                        effects->spawnWaterParticle(p);
            for (const BodySplash& splash : set->splashes) {
                if (splash.size > 2)
                    continue;
                if (effects)
                    effects->playSplashSound(splash.size, splash.position, 1.0f);
                set->water->addRing(splash.position, 2.0f);
            }
        }
    }
    for (WaterBodySet* set : sets)
        delete set;
    for (Entity* e : waters)
        static_cast<Water*>(e)->updateRings(dt, effects);
}

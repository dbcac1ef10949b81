// The water step: measuring the submerged voxels of every body in a water, and the lift, drag,
// damping, bubbles and entry splashes that follow from it. The measuring and the forces run as
// jobs while this thread waits; particles, sounds and rings are made here afterwards.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "tlib/base/tgeometry.h"
#include "tlib/base/tjobs.h"
#include "tlib/base/trandom.h"
#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/entity/water.h"
#include "world/scene/filter.h"
#include "world/scene/scene.h"
#include "world/scene/sceneeffects.h"

namespace {

// One shape seen from one water.
struct ShapeWaterEntry {
    TAabb worldOverlap = TAabb::empty();   // the part of the water's bounds inside the shape's box, world
    TAabb submergedBox = TAabb::empty();   // submerged voxel centres, body frame
    TVec3 centreSum;                       // world centre × weight over submerged voxels
    float submerged = 0.0f;                // voxel equivalents below the surface
    float voxels = 0.0f;                   // the shape's voxel count
};

struct BodySplash {
    int32_t size = 3;  // 0 small, 1 medium, 2 large, 3 none
    TVec3 position;
};

// How deep a voxel centre must lie below the plane of the water's position to count fully: half
// a standard voxel either side of the plane counts in part.
constexpr float kPartialBand = 0.05f;

void measureShape(const Shape& shape, const Water& water, ShapeWaterEntry& entry)
{
    const VoxelObject* grid = shape.grid;
    if (!grid || grid->isEmpty())
        return;
    const TTransform world = shape.getWorldTransform();
    const TAabb local = grid->getLocalBounds();
    entry.worldOverlap = TAabb::intersectTransformed(water.bounds, local, world);
    entry.voxels = float(grid->voxelCount);

    // The water's bounds in the shape's frame, cut to the grid, as a voxel index box.
    TTransform inverse;
    inverse.rot = world.rot.conjugate();
    inverse.pos = TQuat::rotate(inverse.rot, -world.pos);
    const TAabb overlap = TAabb::intersectTransformed(local, water.bounds, inverse);
    if (!overlap.isValid())
        return;
    int32_t lo[3] = {grid->voxelIndexOf(overlap.min.x), grid->voxelIndexOf(overlap.min.y),
                     grid->voxelIndexOf(overlap.min.z)};
    int32_t hi[3] = {grid->voxelIndexOf(overlap.max.x), grid->voxelIndexOf(overlap.max.y),
                     grid->voxelIndexOf(overlap.max.z)};
    const int32_t size[3] = {grid->sizeX, grid->sizeY, grid->sizeZ};
    for (int a = 0; a < 3; a++) {
        if (lo[a] >= size[a] || hi[a] < 0)
            return;
        lo[a] = std::max(lo[a], 0);
        hi[a] = std::min(hi[a], size[a] - 1);
    }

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
    if (weight > 0.0f) {
        entry.centreSum = (world.pos + TQuat::rotate(world.rot, sum / weight)) * weight;
        entry.submerged = weight;
    }
}

struct ForceContext {
    const Water* water = nullptr;
    const TArray<Body*>* bodies = nullptr;
    const TArray<int32_t>* shapeFirst = nullptr;  // per body, plus one past the last
    const TArray<ShapeWaterEntry>* entries = nullptr;
    BodySplash* splashes = nullptr;
    int32_t frameCount = 0;
    float playTime = 0.0f;
};

// Lift, drag, damping, bubbles and the entry splash of one body (index o of the water's list).
void pushBody(const ForceContext& ctx, int32_t o, TArray<WaterParticle>& requests)
{
    Body* body = (*ctx.bodies)[o];
    float S = 0.0f, V = 0.0f;
    TVec3 C;
    TAabb A = TAabb::empty(), B = TAabb::empty();
    for (int32_t i = (*ctx.shapeFirst)[o]; i < (*ctx.shapeFirst)[o + 1]; i++) {
        const ShapeWaterEntry& e = (*ctx.entries)[i];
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

    // Lift of 0.1 N·s per submerged voxel equivalent and step, drag along the velocity, and a
    // damping that grows with the submerged share.
    body->applyImpulse(centre, TVec3(0.0f, 0.1f * S, 0.0f), 0.5f, false);
    const TVec3 v = body->getVelocityAtPoint(centre);
    if (body->invMass > 0.0f)
        body->applyImpulse(centre, v * (-0.005f / body->invMass), v.length(), false);
    const float f = 1.0f - 0.04f * u;
    body->angularVelocity = body->angularVelocity * f;
    body->velocity = body->velocity * f;

    const float E = body->velocity.length();
    const float surfaceY = ctx.water->transform.pos.y;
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
        BodySplash& splash = ctx.splashes[o];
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
    std::stable_sort(bodies.begin(), bodies.end(), [](const Body* a, const Body* b) { return a->invMass < b->invMass; });
}

void updateWaters(Scene& scene, float dt)
{
    const TArray<Entity*>& waters = scene.kindList(EntityKind::Water);
    if (waters.isEmpty())
        return;
    SceneEffects* effects = scene.effects;
    const int32_t workers = std::max(TJobManager::workerCount(), 1);
    TInlineArray<Body*, 128> bodies;
    TInlineArray<Shape*, 128> shapes;
    TInlineArray<Shape*, 16> bodyShapes;
    TArray<int32_t> shapeFirst;
    TArray<ShapeWaterEntry> entries;
    TArray<BodySplash> splashes;
    TArray<TArray<WaterParticle>> requests;
    // Waters one after the other, so that a body in two waters is never pushed by two jobs at once.
    for (Entity* e : waters) {
        const Water& water = *static_cast<Water*>(e);
        collectWaterBodies(scene, water, bodies);
        if (bodies.isEmpty())
            continue;
        shapes.clear();
        shapeFirst.clear();
        for (Body* body : bodies) {
            shapeFirst.push(shapes.count());
            bodyShapes.clear();
            body->getShapes(bodyShapes);
            for (Shape* shape : bodyShapes)
                shapes.push(shape);
        }
        shapeFirst.push(shapes.count());

        entries.clear();
        entries.resize(shapes.count());
        for (ShapeWaterEntry& entry : entries)
            entry = ShapeWaterEntry();
        ParallelFor(shapes.count(), [&](int i) { measureShape(*shapes[i], water, entries[i]); });

        splashes.clear();
        splashes.resize(bodies.count());
        for (BodySplash& s : splashes)
            s = BodySplash();
        ForceContext ctx;
        ctx.water = &water;
        ctx.bodies = &bodies;
        ctx.shapeFirst = &shapeFirst;
        ctx.entries = &entries;
        ctx.splashes = splashes.data();
        ctx.frameCount = scene.frameCount;
        ctx.playTime = scene.playTime;
        const int32_t slices = std::min(4 * workers, bodies.count());
        requests.resize(slices);
        for (TArray<WaterParticle>& r : requests)
            r.clear();
        ParallelFor(slices, [&](int j) {
            const int32_t first = int32_t(int64_t(j) * bodies.count() / slices);
            const int32_t end = int32_t(int64_t(j + 1) * bodies.count() / slices);
            for (int32_t o = first; o < end; o++)
                pushBody(ctx, o, requests[j]);
        });

        if (effects) {
            for (const TArray<WaterParticle>& list : requests)
                for (const WaterParticle& p : list)
                    effects->spawnWaterParticle(p);
        }
        for (const BodySplash& s : splashes) {
            if (s.size > 2)
                continue;
            if (effects)
                effects->playSplashSound(s.size, s.position, 1.0f);
            static_cast<Water*>(e)->addRing(s.position, 2.0f);
        }
    }
    for (Entity* e : waters)
        static_cast<Water*>(e)->updateRings(dt, effects);
}

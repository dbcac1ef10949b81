// The fire system's step: age and heat, dousing and re-seating, scorch, burn-through, spreading
// over wood and plastic, lights, smoke, flames and sparks. With more than 5 fires heat, lights,
// positioning, spreading, flames and sparks run as jobs while the main thread scorches, burns
// through and emits smoke; the stages write disjoint data (see runStagesAsJobs) and each draws
// from its own random sequence, so both ways give the same fires, particles and voxels. The
// per-step caps keep a large fire's cost bounded.
#include "world/fire/firesystem.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>

#include "tlib/base/tbinary.h"
#include "tlib/base/tjobs.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tregistry.h"
#include "world/destruction/destruction.h"
#include "world/destruction/holerequest.h"
#include "world/scene/sceneeffects.h"
#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/entity/voxelpaint.h"
#include "world/fire/firerandom.h"
#include "world/particles/particlesystem.h"
#include "world/particles/proximitygrid.h"
#include "world/physics/physics.h"
#include "world/physics/solver.h"
#include "world/scene/filter.h"
#include "world/scene/scene.h"
#include "world/vox/palette.h"

namespace {

// When one of these caps is reached, the stage leaves the remaining fires unchanged, so a fire
// that was due is still due at the next step.
constexpr int32_t kMaxScorchesPerStep = 2;
constexpr int32_t kMaxHolesPerStep = 1;
constexpr int32_t kMaxSpreadPerStep = 4;
constexpr int32_t kMaxSmokePerStep = 24;
// Counts the fires that flare up, not the particles: emitFlames asks for two particles per fire,
// so a step requests at most 128.
constexpr int32_t kMaxFlamesPerStep = 64;

// Limits closest-point queries to physical shapes. The smoke stage deliberately passes a default
// Filter instead, as it asks whether anything at all is in the way.
Filter collideFilter()
{
    Filter f;
    f.mMask = SHAPE_QUERY_PHYSICAL;
    return f;
}

bool burnsMaterial(int32_t kind)
{
    return kind == MATERIAL_WOOD || kind == MATERIAL_PLASTIC;
}

// The flag counts whether it sits on the shape itself or on the body that carries it.
bool isUnbreakable(const Shape* shape)
{
    if (shape->hasFlag(EntityFlag::unbreakable))
        return true;
    const Body* body = shape->getBody();
    return body && body->hasFlag(EntityFlag::unbreakable);
}

// A shape without a body gets the identity transform, so a fire's localPosition is then simply its
// world position.
TTransform bodyTransform(const Shape* shape)
{
    const Body* body = shape->getBody();
    return body ? body->transform : TTransform();
}

// One stage of the step as a job.
class FireStageJob : public TJobManager::Job {
public:
    // The stage lambdas capture locals of the step by reference, so the step has to wait for the
    // job before those locals go out of scope.
    FireStageJob(const char* name, std::function<void()> work) : Job(name), mWork(std::move(work)) {}
    void run() override { mWork(); }

private:
    std::function<void()> mWork;
};

// The positioning of fires [begin, end).
class FirePositioningJob : public TJobManager::Job {
public:
    FirePositioningJob(std::function<void(int32_t, int32_t)> work, int32_t begin, int32_t end)
        : Job("fire positioning"), mWork(std::move(work)), mBegin(begin), mEnd(end)
    {
    }
    void run() override { mWork(mBegin, mEnd); }

private:
    std::function<void(int32_t, int32_t)> mWork;
    int32_t mBegin, mEnd;
};

// Spawns one emitter particle. The system would give a camera-facing particle its start angle
// from the calling thread's sequence, which differs between workers: the stage's own sequence
// sets it instead.
void spawnParticle(ParticleSystem* system, const ParticleSpawnParams& params, const TVec3& position,
                   const TVec3& velocity, float lifetime, FireRandom& random)
{
    // A spawn may add nothing. Comparing the count before and after tells whether slot `before`
    // now holds the new particle or lies past the end.
    const int32_t before = system->count();
    system->spawn(params, position, velocity, lifetime);
    // Drawn even when no particle was added or the orientation does not need it, so that the
    // number of draws, and with it the rest of the sequence, does not depend on the particle
    // system's state.
    const float angle = random.range(0.0f, 2.0f * 3.14159265f);
    if (system->count() > before && params.orientation == 0)
        system->particles()[before].rotation = angle;
}

// Every curve zero except collide and stretch, as the emitters start from.
ParticleSpawnParams emitterBase()
{
    ParticleSpawnParams p;
    p.alpha = ParticleCurve::constant(0.0f);
    p.radius = ParticleCurve::constant(0.0f);
    p.collide = ParticleCurve::constant(1.0f);
    p.stretch = ParticleCurve::constant(1.0f);
    return p;
}

} // namespace

FireSystem::FireSystem(Scene* scene) : mScene(scene) {}

// Defined here because the header only forward-declares ProximityGrid, and delete needs the full
// type.
FireSystem::~FireSystem()
{
    delete mGrid;
}

// Replaces the grid of an earlier call. Until the first call mGrid is null: update then skips the
// grid and accumulateHeat adds nothing, so fires burn with their own heat alone.
void FireSystem::setup(const TAabb& bounds)
{
    delete mGrid;
    mGrid = new ProximityGrid(bounds, 1.5f, true);
}

// The grid stays, since it depends on the level's bounds and not on the fires; update empties it
// before refilling it.
void FireSystem::clear()
{
    mFires.clear();
    mLights.clear();
    mLoadedShapes.clear();
    scorchCount = 0;
    holeCount = 0;
    jobSteps = 0;
    serialSteps = 0;
    // A level's fires burn the same whatever was played before it in the run: its sequences
    // start again from the first step (a quickload then restores the saved seed and step).
    mSeed = kDefaultSeed;
    mStep = 0;
}

void FireSystem::setSeed(uint32_t seed)
{
    mSeed = seed;
    mStep = 0;
}

// Without a registry or the key the default of 200 applies; a set value is held to 10..4096, so 0
// gives 10. Only spreading consults this cap, spawnFire does not.
int32_t FireSystem::maxCount() const
{
    Registry* registry = mScene->registry();
    if (!registry || !registry->hasKey("game.fire.maxcount"))
        return kDefaultMaxCount;
    return std::clamp(registry->getInt("game.fire.maxcount"), 10, 4096);
}

// The share of its life a fire must have burned before it may spread. A spread setting of 1 gives
// 0.5 and of 10 gives 0.05; settings below 1 count as 1.
float FireSystem::spreadThreshold() const
{
    Registry* registry = mScene->registry();
    float spread = 1.0f;
    if (registry && registry->hasKey("game.fire.spread"))
        spread = registry->getFloat("game.fire.spread");
    // A NaN would pass through the clamp and make the threshold comparison in spreadFires false
    // for all fires. Infinity also falls back to 1 here, not to the upper limit of 10.
    if (!std::isfinite(spread))
        spread = 1.0f;
    return 0.5f / std::clamp(spread, 1.0f, 10.0f);
}

// Follows the body as it moves, while worldPosition holds the place found at the last update. The
// shape must be set: between load and resolveLoaded it is null.
TVec3 FireSystem::firePosition(const Fire& fire) const
{
    return bodyTransform(fire.shape).transformPoint(fire.localPosition);
}

// ---- Starting fires -----------------------------------------------------------------------

bool FireSystem::spawnFire(const TVec3& point)
{
    // NaN fails every comparison, so without this test a bad point would slip past the distance
    // check below.
    if (!std::isfinite(point.x) || !std::isfinite(point.y) || !std::isfinite(point.z))
        return false;
    // Squared distances: 0.25 is the 0.5 m spacing squared.
    for (const Fire& f : mFires)
        if ((firePosition(f) - point).lengthSquared() < 0.25f)
            return false;
    TVec3 closest, normal;
    Shape* shape = nullptr;
    if (!mScene->queryClosestPoint(point, 0.5f, collideFilter(), &closest, &normal, &shape, nullptr, nullptr))
        return false;
    if (!shape || !shape->grid || isUnbreakable(shape))
        return false;
    const VoxelObject& grid = *shape->grid;
    // Voxels are looked up in the shape's own frame, whereas the fire is stored in the body's
    // frame further down. The two differ when the shape sits off its body's origin.
    const TVec3 local = shape->getWorldTransform().inverseTransformPoint(closest);
    const int32_t sizes[3] = {grid.sizeX, grid.sizeY, grid.sizeZ};
    int32_t c[3];
    // The closest point lies on the surface, where rounding can put the index just outside the
    // grid. The inner max keeps the upper bound at 0 for an empty axis.
    for (int a = 0; a < 3; a++)
        c[a] = std::clamp(grid.voxelIndexOf(local[a]), 0, std::max(sizes[a] - 1, 0));
    const Palette& palette = grid.getPalette();
    bool found = false;
    // Searches up to two voxels each way and stops at the first that burns, so a fire can start on
    // a non-burning surface with wood just beneath it. Value 0 is an empty voxel.
    for (int dz = -2; dz <= 2 && !found; dz++)
        for (int dy = -2; dy <= 2 && !found; dy++)
            for (int dx = -2; dx <= 2 && !found; dx++) {
                const int32_t x = c[0] + dx, y = c[1] + dy, z = c[2] + dz;
                if (x < 0 || y < 0 || z < 0 || x >= grid.sizeX || y >= grid.sizeY || z >= grid.sizeZ)
                    continue;
                const uint8_t v = grid.voxels[grid.indexOf(x, y, z)];
                if (v != 0)
                    found = burnsMaterial(palette.entries[v].kind);
            }
    if (!found)
        return false;
    Fire fire;
    fire.shape = shape;
    fire.localPosition = bodyTransform(shape).inverseTransformPoint(closest);
    fire.worldPosition = closest;
    mFires.push(fire);
    return true;
}

// The boost is the cosine of the angle to the direction (taken as unit length) times a linear
// falloff. With radius 4, a fire 1 m straight ahead gets 1 × (1 - 1/4) = 0.75; fires behind get 0.
void FireSystem::fanFires(const TVec3& point, const TVec3& direction, float radius)
{
    for (Fire& f : mFires) {
        const TVec3 e = firePosition(f) - point;
        const float d = e.length();
        // Leaves out a fire exactly at the point, where e / d would divide by zero. The negated
        // form also rejects NaN distances.
        if (!(d > 0.0f) || !(d < radius))
            continue;
        // Taking the maximum keeps repeated calls from piling up: a steady blower holds the boost
        // level while update lets it fall.
        f.boost = std::max(f.boost, std::max(0.0f, (e / d).dot(direction)) * (1.0f - d / radius));
    }
}

// ---- Queries ------------------------------------------------------------------------------

int32_t FireSystem::countFiresInBox(const TAabb& box) const
{
    int32_t n = 0;
    for (const Fire& f : mFires)
        n += box.contains(firePosition(f));
    return n;
}

// Strictly nearer than maxDistance: a fire exactly that far away does not count. outPosition may
// be null and is left untouched when nothing is found.
bool FireSystem::queryClosestFire(const TVec3& point, float maxDistance, TVec3* outPosition) const
{
    bool any = false;
    float best = maxDistance;
    for (const Fire& f : mFires) {
        const TVec3 p = firePosition(f);
        const float d = (p - point).length();
        if (d < best) {
            best = d;
            any = true;
            if (outPosition)
                *outPosition = p;
        }
    }
    return any;
}

bool FireSystem::isFireNear(const TVec3& point, float distance) const
{
    return queryClosestFire(point, distance, nullptr);
}

int32_t FireSystem::removeFiresInBox(const TAabb& box)
{
    int32_t removed = 0;
    // removeAtSwap moves the last fire into slot i, so i must not advance or that fire would be
    // skipped. The order of the remaining fires changes.
    for (int32_t i = 0; i < mFires.count();)
        if (box.contains(firePosition(mFires[i]))) {
            mFires.removeAtSwap(i);
            removed++;
        } else {
            i++;
        }
    return removed;
}

// Compares squared distances and takes one root at the end. With no fires the result is the root
// of FLT_MAX, about 1.8e19, which reads as very far away.
float FireSystem::getClosestFireDistance(const TVec3& point) const
{
    float best = FLT_MAX;
    for (const Fire& f : mFires)
        best = std::min(best, (firePosition(f) - point).lengthSquared());
    return std::sqrt(best);
}

void FireSystem::removeFiresOnShape(const Entity* shape)
{
    // Converting to the base pointer compares addresses without reading the shape, which may
    // already be partly destroyed.
    for (int32_t i = 0; i < mFires.count();)
        if (static_cast<const Entity*>(mFires[i].shape) == shape)
            mFires.removeAtSwap(i);
        else
            i++;
}

// ---- The step ---------------------------------------------------------------------------------

void FireSystem::positionFires(int32_t begin, int32_t end)
{
    ParticleSystem* smoke = mScene->particles ? mScene->particles->getSystem(0) : nullptr;
    for (int32_t i = begin; i < end; i++) {
        Fire& f = mFires[i];
        if (smoke && smoke->overlapsSphere(f.worldPosition, 0.4f, kParticleDousesFire, nullptr, nullptr)) {
            // Foam does not put a fire out in one go: it costs 0.1 s of life per step on top of
            // normal ageing. A spreadCount of 2 meets the limit in spreadFires, and no stage
            // lowers it again, so a fire once doused stops spreading.
            f.age += 0.1f;
            f.spreadCount = 2;
            mDoused[i] = 1;
        }
        // Under water a fire goes out at once.
        if (mScene->isPointInWater(f.worldPosition))
            f.age = f.lifetime;
        // Carved away: the fire moves to another shape within reach, or dies.
        float distance = 0.0f;
        // Voxels of the fire's own shape still lie within 0.5 m, so it keeps its seat.
        if (f.shape->getClosestPoint(f.worldPosition, 0.5f, &distance, nullptr, nullptr, false, nullptr, nullptr))
            continue;
        TVec3 closest, normal;
        Shape* other = nullptr;
        if (mScene->queryClosestPoint(f.worldPosition, 0.5f, collideFilter(), &closest, &normal, &other, nullptr,
                                      nullptr) &&
            other) {
            f.shape = other;
            // The fire stays where it is instead of jumping to the closest point; only the frame
            // it is stored in changes.
            f.localPosition = bodyTransform(other).inverseTransformPoint(f.worldPosition);
        } else {
            // Nothing is removed here, since other stages index the array. The next update adds
            // dt, finds age above lifetime and drops the fire.
            f.age = f.lifetime;
        }
    }
}

// Pairs come as a flat list: the even entry receives heat, the odd one gives it. The weight (1 -
// q²)² falls from 1 at no distance to 0 at 3 m, the sum of two insert radii; at 1.5 m q is 0.5 and
// the weight 0.5625.
void FireSystem::accumulateHeat()
{
    if (!mGrid)
        return;
    TArray<int32_t> pairs;
    mGrid->collectAllPairs(pairs);
    for (int32_t k = 0; k + 1 < pairs.count(); k += 2) {
        Fire& a = mFires[pairs[k]];
        const Fire& b = mFires[pairs[k + 1]];
        const float q = (a.worldPosition - b.worldPosition).length() / 3.0f;
        // Reads the giver's heat from the copy made in update, because its heat field may already
        // include what its own neighbours added.
        a.heat += (1.0f - q * q) * (1.0f - q * q) * mOwnHeat[pairs[k + 1]];
    }
}

// Groups fires into lights that persist between steps. `touched` marks lights that have taken a
// fire this step; a light found untouched in the second loop has lost its fires and is removed.
void FireSystem::updateLights(const TVec3& up, FireRandom& random)
{
    for (const Fire& f : mFires) {
        const float w = std::sin(kPi * f.burned) + f.boost;
        FireLight* light = nullptr;
        float distance = 0.0f;
        // Takes the first light whose radius reaches the fire, not the nearest, so the grouping
        // depends on the order of lights and fires.
        for (FireLight& l : mLights) {
            distance = (l.position - f.worldPosition).length();
            if (l.radius > distance) {
                light = &l;
                break;
            }
        }
        if (!light) {
            FireLight l;
            l.position = f.worldPosition;
            l.weight = w;
            l.radius = w;
            l.touched = 1;
            mLights.push(l);
        } else if (light->touched) {
            // Merges by weight. A light of weight 1 and radius 1 taking a fire with w = 1 at
            // distance 0.5 has u = 0.5: its centre moves halfway, its radius goes from 1 halfway
            // to 1.5, giving 1.25, and its weight becomes 2.
            const float u = w / (light->weight + w);
            light->position = light->position * (1.0f - u) + f.worldPosition * u;
            if (light->radius < distance + w)
                light->radius += (distance + w - light->radius) * u;
            light->weight += w;
        } else {
            // The first fire of the step to reach a light from an earlier step restarts it, so old
            // weight does not add up. Reusing the entry keeps its render positions, which lets the
            // drawn light glide to the new place.
            light->position = f.worldPosition;
            light->radius = w;
            light->weight = w;
            light->touched = 1;
        }
    }
    ParticleSystem* smoke = mScene->particles ? mScene->particles->getSystem(0) : nullptr;
    for (int32_t i = 0; i < mLights.count();) {
        FireLight& l = mLights[i];
        if (!l.touched) {
            mLights.removeAtSwap(i);
            continue;
        }
        // Cleared for the next step's grouping. The random factor below makes the light flicker by
        // up to a tenth.
        l.touched = 0;
        const float r = random.range(0.9f, 1.0f);
        const float w = l.weight;
        l.color = TColor(2.0f * w * r, 0.6f * w * r, 0.2f * w * r, 1.0f);
        l.lightRadius = clampf(w * r, 0.3f, 4.0f);
        l.size = std::min(0.5f, l.lightRadius / 2.0f);
        // The updraft carries the smoke above the fire.
        if (smoke) {
            // The sine swings the strength between 0.6 and 1, and the position in its phase keeps
            // lights in different places from pulsing together. The weight scales it up to 8: a
            // light of weight 4 blows at half strength.
            const float m = (0.2f * std::sin(2.0f * mScene->playTime + l.position.x + l.position.y) + 0.8f) *
                            clampf(w / 8.0f, 0.0f, 1.0f);
            smoke->blow(l.position, up * (8.0f * m), 6.0f);
        }
        i++;
    }
}

// A fire may spread between the threshold and 70 % of its life, twice at most. With a threshold of
// 0.5 and a 10 s life that is from 5 s to 7 s.
void FireSystem::spreadFires(const TVec3& up, int32_t maxCount, float threshold, FireRandom& random,
                             TArray<Fire>& born)
{
    // Stays fixed during the loop, because new fires gather in `born` and join mFires after all
    // stages have finished.
    const int32_t existing = mFires.count();
    for (Fire& f : mFires) {
        if (born.count() >= kMaxSpreadPerStep)
            break;
        if (!(threshold < f.burned && f.burned < 0.7f) || f.spreadCount >= 2 || existing >= maxCount)
            continue;
        // Adding the upward part to a random direction makes fire climb more often than it
        // descends.
        const TVec3 e = normalize(up * 0.8f + random.direction(1.0f));
        const TVec3 candidate = f.worldPosition + e * 0.4f;
        TVec3 closest, normal;
        Shape* shape = nullptr;
        Material material;
        if (!mScene->queryClosestPoint(candidate, 0.2f, collideFilter(), &closest, &normal, &shape, &material,
                                       nullptr) ||
            !shape)
            continue;
        // No other fire may lie within 0.6 m (0.36 squared) of the candidate. The parent is
        // exempt: it is 0.4 m away and would block every attempt. Fires born this step are checked
        // separately as they are not in mFires yet.
        bool crowded = false;
        for (const Fire& other : mFires)
            crowded = crowded || (&other != &f && (other.worldPosition - candidate).lengthSquared() <= 0.36f);
        for (const Fire& other : born)
            crowded = crowded || (other.worldPosition - candidate).lengthSquared() <= 0.36f;
        if (crowded || !f.shape->grid || isUnbreakable(f.shape) || !burnsMaterial(material.kind))
            continue;
        Fire fire;
        fire.shape = shape;
        fire.localPosition = bodyTransform(shape).inverseTransformPoint(closest);
        fire.worldPosition = closest;
        born.push(fire);
        f.spreadCount++;
    }
}

// B is the fire's strength and C its complement, used to blend weak and strong settings. A lone
// fire at mid-life has heat 1, so B is about 0.07; heat 15 gives B = 1. Strong fires puff less
// often (0.15 s against 0.05 s), but their smoke is larger, faster and lives longer.
void FireSystem::emitSmoke(const TVec3& up, FireRandom& random)
{
    ParticleSystem* smoke = mScene->particles ? mScene->particles->getSystem(0) : nullptr;
    if (!smoke)
        return;
    int32_t spawned = 0;
    for (Fire& f : mFires) {
        if (spawned >= kMaxSmokePerStep)
            break;
        const float B = clampf(f.heat / 15.0f, 0.0f, 1.0f) * (std::sin(kPi * f.burned) + f.boost);
        const float C = 1.0f - B;
        if (!(f.smokeTimer > 0.15f * B + 0.05f * C))
            continue;
        const TVec3 candidate = f.worldPosition + random.direction(0.2f);
        // Something within 0.1 m of the test point means no room for smoke. The timer is not
        // reset, so the fire tries again next step with another random point.
        if (mScene->queryClosestPoint(candidate, 0.1f, Filter(), nullptr, nullptr, nullptr, nullptr, nullptr))
            continue;
        f.smokeTimer = 0.0f;
        const float F = random.range(0.7f, 1.1f) * (2.0f * C + 9.0f * B);
        ParticleSpawnParams p = emitterBase();
        const float g = random.range(0.3f, 0.4f) * C + random.range(0.1f, 0.2f) * B;
        const float h = random.range(0.8f, 0.9f) * C + random.range(0.7f, 0.9f) * B;
        p.color = ParticleColorCurve{PARTICLE_LINEAR, 0.0f, 0.0f, TColor(g, g, g, 1.0f), TColor(h, h, h, 1.0f)};
        // Half a second as a share of the puff's life F: 0.25 for a life of 2 s, capped at 1 for
        // lives under 0.5 s.
        const float fade = std::min(0.5f / F, 1.0f);
        p.alpha = ParticleCurve{PARTICLE_CONSTANT, fade, 0.5f, 0.5f * C + B, 0.5f * C + B};
        const float E = random.range(0.7f, 1.1f) * (0.1f * C + 0.8f * B);
        p.radius = ParticleCurve{PARTICLE_CONSTANT, fade, fade, E, E};
        p.gravity = ParticleCurve::constant(random.range(-1.0f, 1.0f));
        p.drag = ParticleCurve::constant(0.2f);
        const TVec3 velocity = (up + random.direction(0.3f)) * (random.range(8.0f, 12.0f) * B);
        spawnParticle(smoke, p, f.worldPosition, velocity, F, random);
        spawned++;
    }
}

// The strength a, as in emitSmoke, scales size, life and speed together. Heat must be complete and
// the fire's shape settled before this runs.
void FireSystem::emitFlames(const TVec3& up, FireRandom& random)
{
    ParticleSystem* flames = mScene->particles ? mScene->particles->getSystem(2) : nullptr;
    if (!flames)
        return;
    int32_t emitted = 0;
    for (Fire& f : mFires) {
        if (emitted >= kMaxFlamesPerStep)
            break;
        const float a = clampf(f.heat / 15.0f, 0.0f, 1.0f) * (std::sin(kPi * f.burned) + f.boost);
        if (!(f.flameTimer > 0.025f * a + 0.015f * (1.0f - a)))
            continue;
        f.flameTimer = 0.0f;
        emitted++;
        const float s = 0.1f * (1.0f - a) + 0.8f * a;
        const float c = random.range(0.7f, 1.0f) * s;
        const float life = random.range(0.7f, 1.3f) * s;
        const float e = random.range(0.7f, 1.3f) * (4.0f * a + 1.0f - a);
        const TVec3 position = f.worldPosition + random.direction(0.4f * c);
        const Body* body = f.shape->getBody();
        // Half the body's velocity at the fire is added, so flames on a moving object are carried
        // along but trail behind it.
        const TVec3 v = (up + random.direction(0.3f)) * e +
                        (body ? body->getVelocityAtPoint(f.worldPosition) * 0.5f : TVec3());
        ParticleSpawnParams p = emitterBase();
        p.color = ParticleColorCurve{PARTICLE_LINEAR, 0.0f, 0.0f, TColor(1.0f, 0.8f, 0.6f, 1.0f),
                                     TColor(1.0f, 0.3f, 0.0f, 1.0f)};
        p.alpha = ParticleCurve{PARTICLE_LINEAR, 0.1f, 0.0f, 1.0f, 0.0f};
        p.radius = ParticleCurve::linear(0.0f, c);
        p.emissive = ParticleCurve::linear(5.0f, 0.0f);
        p.tile = 5;
        spawnParticle(flames, p, position, v, life, random);
        p.tile = 0;
        // The second particle reuses the colour, alpha and glow curves but is smaller, half as
        // fast and lives half as long.
        p.radius = ParticleCurve::linear(0.2f * c, 0.5f * c);
        spawnParticle(flames, p, position, v * 0.5f + random.direction(0.1f * e), life * 0.5f, random);
    }
}

// A spark is due after 0.3 s for a weak fire and 0.1 s at a = 1. Unlike smoke and flames there is
// no cap per step.
void FireSystem::emitSparks(FireRandom& random)
{
    ParticleSystem* sparks = mScene->particles ? mScene->particles->getSystem(1) : nullptr;
    if (!sparks)
        return;
    for (Fire& f : mFires) {
        const float a = clampf(f.heat / 15.0f, 0.0f, 1.0f) * (std::sin(kPi * f.burned) + f.boost);
        if (!(f.sparkTimer > 0.1f * a + 0.3f * (1.0f - a)))
            continue;
        f.sparkTimer = 0.0f;
        // Cubing r favours short lives: r = 0.5 gives 0.125, so the spark lives 0.125 s at a = 0
        // and 0.625 s at a = 1.
        const float r = random.range(0.0f, 1.0f);
        ParticleSpawnParams p = emitterBase();
        p.color = ParticleColorCurve{PARTICLE_CONSTANT, 0.0f, 0.0f, TColor(1.0f, 0.4f, 0.3f, 1.0f),
                                     TColor(1.0f, 0.4f, 0.3f, 1.0f)};
        p.alpha = ParticleCurve::constant(1.0f);
        p.radius = ParticleCurve::linear(0.015f, 0.0f);
        p.gravity = ParticleCurve::constant(2.0f);
        p.emissive = ParticleCurve::linear(5.0f, 0.0f);
        p.tile = 4;
        spawnParticle(sparks, p, f.worldPosition, random.direction(1.0f), r * r * r * (1.0f - a + 5.0f * a), random);
    }
}

void FireSystem::scorch(const TVec3& up, FireRandom& random)
{
    // Once past 30 % of the life; a few a step.
    int32_t scorches = 0;
    for (Fire& f : mFires) {
        if (scorches >= kMaxScorchesPerStep)
            break;
        if (f.burned > 0.3f && !f.painted) {
            // The pattern's seed is the fire's own (its place, in millimetres, and the system's
            // seed), not a draw of the thread's sequence: a fire scorches the same voxels
            // whatever burnt or exploded before it in the run.
            const TVec3 centre = f.worldPosition + up * 0.2f;
            uint32_t seed = mSeed;
            // Mixes in x, y and z one after the other; 1.5 m becomes 1500. The clamp keeps the
            // value inside int32 range, as converting a double outside it is undefined.
            for (float c : {centre.x, centre.y, centre.z})
                seed = FireRandom::mix(seed, uint32_t(int32_t(std::clamp(std::round(double(c) * 1000.0), -2.0e9, 2.0e9))), 6);
            // The radius, unlike the pattern's seed, does come from the stage's sequence.
            scorchCount += mScene->paintSeeded(centre, random.range(0.5f, 0.7f), PAINT_SCORCH, 1.0f, seed);
            f.painted = 1;
            scorches++;
        }
    }
}

void FireSystem::burnThrough()
{
    // Once past 60 %: a small hole in the fire's own body. The hole may split or empty the shape
    // the fire is on; the next step re-seats it.
    int32_t holes = 0;
    for (int32_t i = 0; i < mFires.count() && holes < kMaxHolesPerStep; i++) {
        Fire& f = mFires[i];
        if (!(f.burned > 0.6f) || f.holed)
            continue;
        // Marked before the hole is made, and f is not used after makeHoles, which may change the
        // shape the fire sits on.
        f.holed = 1;
        holes++;
        holeCount++;
        TInlineArray<HoleRequest, 1> hole;
        hole.push(HoleRequest{f.worldPosition, 0.4f, 0.15f, 0.0f});
        mScene->destruction()->makeHoles(f.shape->getBody(), hole, false, nullptr);
    }
}

// Runs before new fires are added, while the indices of mDoused still match those of mFires. A
// light's loop reaches full strength at weight 10.
void FireSystem::playSounds()
{
    if (!mScene->effects)
        return;
    for (int32_t i = 0; i < mDoused.count() && i < mFires.count(); i++)
        if (mDoused[i])
            mScene->effects->playFireOutLoop(mFires[i].worldPosition);
    for (const FireLight& l : mLights)
        mScene->effects->playFireLoop(l.position, std::min(l.weight / 10.0f, 1.0f));
}

// The order matters: heat comes before the emitters that read it, positioning before the voxel
// work, and burnThrough before spreadFires so that its queries see the new hole. Smoke comes last,
// so updateLights does not blow this step's new puffs.
void FireSystem::runStagesSerially(const TVec3& up, int32_t maxCount, float threshold, FireStepRandoms& random,
                                   TArray<Fire>& born)
{
    accumulateHeat();
    updateLights(up, random.lights);
    positionFires(0, mFires.count());
    scorch(up, random.scorch);
    burnThrough();
    spreadFires(up, maxCount, threshold, random.spread, born);
    emitFlames(up, random.flames);
    emitSparks(random.sparks);
    emitSmoke(up, random.smoke);
}

// Who writes what while the jobs run: heat only `heat`; lights only the light list and the smoke
// particles' velocities; positioning only age, spreadCount, shape, localPosition and the doused
// byte of its own fires; spreading only spreadCount and the new fires; flames and sparks only their
// timers and their own particle system; the main thread painted, holed, smokeTimer, the voxels
// and the smoke system. Sounds wait for the main thread. The scorch waits for the positioning:
// painting writes the voxels that the positioning's closest-point queries read.
void FireSystem::runStagesAsJobs(const TVec3& up, int32_t maxCount, float threshold, FireStepRandoms& random,
                                 TArray<Fire>& born)
{
    const int32_t n = mFires.count();

    TJobManager::JobGroup<FireStageJob> heat, lights, spread, flames, sparks;
    TJobManager::JobGroup<FirePositioningJob> positioning;
    heat.add(new FireStageJob("fire heat", [this] { accumulateHeat(); }));
    heat.submit();
    lights.add(new FireStageJob("fire lights", [this, &up, &random] { updateLights(up, random.lights); }));
    lights.submit();
    // Neighbouring parts share a boundary, the end of one being the start of the next, so each
    // fire is positioned by exactly one job.
    const int32_t parts = TJobManager::splitCount(n);
    const auto position = [this](int32_t begin, int32_t end) { positionFires(begin, end); };
    for (int32_t j = 0; j < parts; j++)
        positioning.add(new FirePositioningJob(position, TJobManager::splitStart(j, n, parts),
                                               TJobManager::splitStart(j + 1, n, parts)));
    positioning.submit();
    positioning.wait();

    scorch(up, random.scorch);
    burnThrough();

    // Held back until the main thread has finished changing voxels, since the spreading queries
    // read them. It also needs the spreadCount the positioning may have set.
    spread.add(new FireStageJob("fire spread", [&, this] { spreadFires(up, maxCount, threshold, random.spread, born); }));
    spread.submit();
    // Flames, sparks and smoke all read the summed heat, so none of them may start before this.
    heat.wait();
    flames.add(new FireStageJob("fire flames", [this, &up, &random] { emitFlames(up, random.flames); }));
    flames.submit();
    sparks.add(new FireStageJob("fire sparks", [this, &random] { emitSparks(random.sparks); }));
    sparks.submit();
    // The lights stage changes velocities in the smoke system, and emitSmoke adds particles to
    // that same system.
    lights.wait();

    emitSmoke(up, random.smoke);

    // The jobs hold references to `born`, `random` and `up`, and the caller goes on to read and
    // extend mFires, so all of them must have ended before this returns.
    spread.wait();
    flames.wait();
    sparks.wait();
}

void FireSystem::update(float dt)
{
    // A step without fires does not advance mStep or the counters, so idle time does not shift the
    // random sequences.
    if (mFires.isEmpty()) {
        mLights.clear();
        return;
    }
    const int32_t cap = maxCount();
    const float threshold = spreadThreshold();
    // Opposes gravity: with gravity of 10 downwards it has length 1. Without gravity it is zero
    // and smoke and flames lose their lift.
    const TVec3 up = mScene->physics()->solver().gravity * -0.1f;

    if (mGrid)
        mGrid->clear();
    for (int32_t i = 0; i < mFires.count();) {
        Fire& f = mFires[i];
        f.boost = std::max(f.boost - dt, 0.0f);
        // A boost of 0.5 makes the fire age three times as fast: dt + 4 × 0.5 × dt.
        f.age += dt + 4.0f * f.boost * dt;
        f.smokeTimer += dt;
        f.flameTimer += dt;
        f.sparkTimer += dt;
        if (f.age > f.lifetime) {
            mFires.removeAtSwap(i);
            continue;
        }
        f.burned = f.age / f.lifetime;
        // Own heat rises from 0 to 1 at half the life and falls back to 0.
        f.heat = std::sin(kPi * f.age / f.lifetime);
        f.worldPosition = firePosition(f);
        // The index i stays valid for the whole step: a removal later in this loop only changes
        // slots from i + 1 on, and nothing in the stages adds a fire to the array.
        if (mGrid)
            mGrid->insert(f.worldPosition, 1.5f, i);
        i++;
    }
    if (mGrid)
        mGrid->finalize();
    const int32_t n = mFires.count();
    // Per-step arrays indexed like mFires; they are filled before any stage starts.
    mOwnHeat.resize(n);
    mDoused.resize(n);
    for (int32_t i = 0; i < n; i++) {
        mOwnHeat[i] = mFires[i].heat;
        mDoused[i] = 0;
    }

    // Seed and step number together determine all of the step's draws, so restoring both repeats
    // them.
    FireStepRandoms random(mSeed, mStep++);
    // New fires are kept apart because pushing to mFires could move the array while stages hold
    // references into it. They first age and heat in the next update.
    TArray<Fire> born;
    if (n > kSerialFireCount) {
        jobSteps++;
        runStagesAsJobs(up, cap, threshold, random, born);
    } else {
        serialSteps++;
        runStagesSerially(up, cap, threshold, random, born);
    }
    playSounds();
    for (const Fire& f : born)
        mFires.push(f);
}

// ---- Binary record ----------------------------------------------------------------------------

void FireSystem::save(BinWriter& w) const
{
    w.writeInt32(mFires.count());
    for (const Fire& f : mFires) {
        w.writeEntityRef(f.shape);
        w.writeVec3(f.localPosition);
        w.writeFloat(f.lifetime);
        w.writeFloat(f.age);
        w.writeBool(f.painted != 0);
        w.writeBool(f.holed != 0);
        w.writeInt32(f.spreadCount);
    }
}

bool FireSystem::load(BinReader& r, uint64_t maxRecords)
{
    mFires.clear();
    mLights.clear();
    mLoadedShapes.clear();
    int32_t n = 0;
    r.readInt32(n);
    // Checked before the resize, so a corrupt count cannot cause a huge allocation. The negative
    // test comes before the cast, which would turn -1 into a very large number.
    if (r.hasError() || n < 0 || uint64_t(n) > maxRecords) {
        TLog::printf(LOG_ERROR, "Fire record holds an impossible count %d", n);
        return false;
    }
    mFires.resize(n);
    mLoadedShapes.resize(n);
    for (int32_t i = 0; i < n; i++) {
        Fire& f = mFires[i];
        f = Fire();
        // The shape itself is not known yet: the fire's pointer stays null until resolveLoaded
        // copies it from this slot.
        mLoadedShapes[i] = nullptr;
        r.readEntityRef(mLoadedShapes[i], int32_t(EntityKind::Shape));
        r.readVec3(f.localPosition);
        r.readFloat(f.lifetime);
        r.readFloat(f.age);
        bool painted = false, holed = false;
        r.readBool(painted);
        r.readBool(holed);
        f.painted = painted;
        f.holed = holed;
        r.readInt32(f.spreadCount);
        if (r.hasError()) {
            TLog::print(LOG_ERROR, "Fire record is short");
            mFires.clear();
            return false;
        }
    }
    return true;
}

void FireSystem::saveStepState(BinWriter& w) const
{
    w.writeUInt32(mSeed);
    w.writeUInt32(mStep);
    w.writeInt32(mFires.count());
    for (const Fire& f : mFires)
        for (float v : {f.boost, f.smokeTimer, f.flameTimer, f.sparkTimer})
            w.writeFloat(v);
}

// Call it after load and before resolveLoaded, which may drop fires and reorder the rest, so that
// count and order would no longer match.
bool FireSystem::loadStepState(BinReader& r)
{
    uint32_t seed = 0, step = 0;
    int32_t n = 0;
    r.readUInt32(seed);
    r.readUInt32(step);
    r.readInt32(n);
    if (r.hasError() || n != mFires.count()) {
        TLog::printf(LOG_ERROR, "Fire step record holds %d fires where the fire record holds %d", n, mFires.count());
        return false;
    }
    for (Fire& f : mFires)
        for (float* v : {&f.boost, &f.smokeTimer, &f.flameTimer, &f.sparkTimer})
            r.readFloat(*v);
    if (r.hasError()) {
        TLog::print(LOG_ERROR, "Fire step record is short");
        return false;
    }
    // Seed and step change only once the whole record has been read; a refused record leaves them
    // as they were.
    mSeed = seed;
    mStep = step;
    return true;
}

void FireSystem::resolveLoaded()
{
    // All shapes are copied before any fire is dropped, because removeAtSwap would break the match
    // between the two arrays. The cast relies on load having asked for entities of kind Shape.
    for (int32_t i = 0; i < mFires.count() && i < mLoadedShapes.count(); i++)
        mFires[i].shape = static_cast<Shape*>(mLoadedShapes[i]);
    mLoadedShapes.clear();
    for (int32_t i = 0; i < mFires.count();)
        if (!mFires[i].shape || !std::isfinite(mFires[i].age) || !std::isfinite(mFires[i].lifetime))
            mFires.removeAtSwap(i);
        else
            i++;
}

TVec3 FireLight::drawnPosition(float interpolation) const
{
    // One step between the two positions: plain interpolation. Two steps: the first half of the
    // way is already past, so 0.5 gives 0.75. Any other gap draws the light at its current place.
    const float t = stepsSincePrevious == 1 ? interpolation : stepsSincePrevious == 2 ? 0.5f + 0.5f * interpolation : 1.0f;
    return previousRenderPosition + (renderPosition - previousRenderPosition) * t;
}

void FireSystem::stampLights(int32_t step)
{
    for (FireLight& l : mLights) {
        // Several frames may fall in one step, and only the first moves the previous position on.
        // A new light has stamp -3, so at step 0 or later its gap is at least 3 and drawnPosition
        // does not sweep it in from its unset previous position.
        if (l.stepStamp != step) {
            l.stepsSincePrevious = step - l.stepStamp;
            l.stepStamp = step;
            l.previousRenderPosition = l.renderPosition;
        }
        l.renderPosition = l.position;
    }
}

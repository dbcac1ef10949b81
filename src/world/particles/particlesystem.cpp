// The particle systems: spawning, curves, and the simulated update (expiry, curve values,
// voxel contacts, the fluid step of the smoke system, integration).
#include "world/particles/particlesystem.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "tlib/base/tjobs.h"
#include "tlib/base/tlog.h"
#include "tlib/base/trandom.h"
#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/particles/proximitygrid.h"
#include "world/scene/filter.h"
#include "world/scene/scene.h"

namespace {

// Added to divisors so that coincident particles or an empty neighbour list give a finite result.
// Its inverse, 8388608, is the starting scale in setupProximity.
constexpr float kEpsilon = 1.0f / 8388608.0f;  // 2^−23

float smoothstep01(float t)
{
    return (3.0f - 2.0f * t) * t * t;
}

// For u in 0..1 each real shape stays in 0..1, so a negative result can mark a constant curve
// without ambiguity. Both curve classes test for it.
float curveShape(int32_t interpolation, float u)
{
    switch (interpolation) {
    case PARTICLE_LINEAR:
        return u;
    case PARTICLE_SMOOTH:
        return smoothstep01(u);
    case PARTICLE_EASEIN:
        return u * u;
    case PARTICLE_EASEOUT:
        return 1.0f - (1.0f - u) * (1.0f - u);
    default:
        return -1.0f;  // constant
    }
}

float curveFade(float u, float fadeIn, float fadeOut)
{
    float fade = 1.0f;
    if (u < fadeIn)
        fade = smoothstep01(u / fadeIn);
    if (1.0f - u < fadeOut)
        fade *= smoothstep01((1.0f - u) / fadeOut);
    return fade;
}

// Advances one range of particles. Ranges of one group must not overlap: presimulate writes the
// particles it is given without a lock.
class PreSimulationJob : public TJobManager::Job {
public:
    PreSimulationJob(ParticleSystem* system, int32_t begin, int32_t end, float T, int32_t N)
        : Job("ParticleSystemPresimulateJob"), mSystem(system), mBegin(begin), mEnd(end), mT(T), mN(N)
    {
    }
    void run() override { mSystem->presimulate(mBegin, mEnd, mT, mN); }

private:
    ParticleSystem* mSystem;
    int32_t mBegin, mEnd;
    float mT;
    int32_t mN;
};

// Gathers contacts for a batch of cells into its own list, so jobs running side by side share only
// data they read. simulate joins the lists once all jobs are done.
class ContactJob : public TJobManager::Job {
public:
    ContactJob(const ParticleSystem* system, const Scene* scene) : Job("FluidSetupJob"), mSystem(system), mScene(scene)
    {
    }
    void run() override
    {
        for (int32_t cell : cells)
            mSystem->collectContacts(*mScene, cell, contacts);
    }
    TInlineArray<int32_t, 32> cells;
    TInlineArray<ParticleContact, 64> contacts;

private:
    const ParticleSystem* mSystem;
    const Scene* mScene;
};

} // namespace

// ---- Curves ----------------------------------------------------------------------------------

float ParticleCurve::at(float u) const
{
    // The fade scales the whole value, start included, so a faded curve begins or ends at zero
    // whatever its start and end are.
    const float fade = curveFade(u, fadeIn, fadeOut);
    const float f = curveShape(interpolation, u);
    return f < 0.0f ? fade * start : fade * (start + (end - start) * f);
}

// A constant curve becomes f = 0, which yields the start colour. The fade scales red, green and
// blue as well as alpha.
TColor ParticleColorCurve::at(float u) const
{
    const float fade = curveFade(u, fadeIn, fadeOut);
    float f = curveShape(interpolation, u);
    if (f < 0.0f)
        f = 0.0f;
    return TColor((start.r + (end.r - start.r) * f) * fade, (start.g + (end.g - start.g) * f) * fade,
                  (start.b + (end.b - start.b) * f) * fade, (start.a + (end.a - start.a) * f) * fade);
}

// ---- System ----------------------------------------------------------------------------------

ParticleSystem::ParticleSystem(const TAabb& bounds, uint8_t mode) : mMode(mode)
{
    // Without kModeGrid no grid is made, and the contact, blow and overlap code tests for that.
    // Such a system still ages, moves and drags its particles.
    if (mode & kModeGrid)
        mGrid = new ProximityGrid(bounds, (mode & kModeFine) ? 0.2f : 1.0f, (mode & kModeFluid) != 0);
    initRenderMesh();
}

ParticleSystem::~ParticleSystem()
{
    delete mGrid;
}

void ParticleSystem::clear()
{
    // Particles and settings are parallel arrays, entry i of one belonging to entry i of the
    // other, so they are emptied together.
    mParticles.clear();
    mSettings.clear();
    mContacts.clear();
    // Nothing is drawn until the list is built again.
    mDrawList.clear();
    mRenderMesh.vertices.count = 0;
    mRenderMesh.indices.clear();
}

void ParticleSystem::setDensity(int level, const Density& d)
{
    // Only levels 0 and 1 exist; other values fall to the nearer of the two.
    mDensity[level < 0 ? 0 : level > 1 ? 1 : level] = d;
}

void ParticleSystem::spawn(const ParticleSpawnParams& settings, const TVec3& position, const TVec3& velocity,
                           float lifetime)
{
    // A full system drops the particle silently. spawnChecked limits its count beforehand so that
    // the number it returns holds.
    if (mParticles.count() >= kCapacity)
        return;
    mSettings.push(settings);
    Particle& p = mParticles.push(Particle());
    p.position = position;
    // Its first drawn frame reports the motion since it was spawned, not the whole way from the
    // world's origin (which would smear every new particle across the motion blur).
    p.renderedPosition = position;
    p.velocity = velocity;
    p.lifetime = lifetime;
    p.tile = settings.tile;
    RandomEffectScope looks;
    // Only orientation 0 gets a random starting angle, in radians; the others start unturned and
    // change only through their rotation curve and the vortices.
    p.rotation = settings.orientation != 0 ? 0.0f : randomFloat(0.0f, 2.0f * 3.14159265f);
}

namespace {

bool finiteVec(const TVec3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Clamps one number into [lo, hi]; NaN takes the fallback. Logs what it changed: the first few
// times, then one line in every kLogEvery, since a script may spawn the same bad particle in a
// loop and a line per particle would fill the log.
float checkedValue(float v, float lo, float hi, float fallback, const char* what)
{
    constexpr int64_t kLoggedFirst = 16, kLogEvery = 4096;
    static std::atomic<int64_t> changed{0};
    // NaN is tested first because std::clamp would pass it through, every ordered comparison with
    // NaN being false.
    float out = std::isnan(v) ? fallback : std::clamp(v, lo, hi);
    // Written as a negated equality so that a NaN input counts as changed too.
    if (!(out == v)) {
        // The counter is shared by all kinds of value and all threads. Changes 0 to 15 are logged,
        // then 4111, 8207 and so on.
        const int64_t n = changed.fetch_add(1, std::memory_order_relaxed);
        if (n < kLoggedFirst || (n - kLoggedFirst) % kLogEvery == kLogEvery - 1)
            TLog::printf(LOG_WARNING, "Particle %s %g is out of range; %g is used%s", what, double(v), double(out),
                         n < kLoggedFirst ? "" : " (and in many more particles like it)");
    }
    return out;
}

// Start and end share one range, while the fades are fractions of life and stay in 0..1. The
// interpolation needs no check here, since curveShape treats an unknown one as constant.
void checkCurve(ParticleCurve& c, float lo, float hi, const ParticleCurve& fallback, const char* what)
{
    c.start = checkedValue(c.start, lo, hi, fallback.start, what);
    c.end = checkedValue(c.end, lo, hi, fallback.end, what);
    c.fadeIn = checkedValue(c.fadeIn, 0.0f, 1.0f, 0.0f, "fade");
    c.fadeOut = checkedValue(c.fadeOut, 0.0f, 1.0f, 0.0f, "fade");
}

} // namespace

// Spawns whole particles from unchecked input and returns how many were added. A bad position or
// velocity refuses the call, whereas bad settings are replaced one by one, in a copy that leaves
// the caller's settings alone.
int32_t ParticleSystem::spawnChecked(const ParticleSpawnParams& in, const TVec3& position, const TVec3& velocity,
                                     float lifetime, float count)
{
    if (!finiteVec(position) || !finiteVec(velocity)) {
        TLog::print(LOG_WARNING, "Particle position or velocity is not a number; nothing is spawned");
        return 0;
    }
    // Supplies the values that replace a NaN at either end of a curve.
    const ParticleSpawnParams defaults;
    ParticleSpawnParams s = in;
    checkCurve(s.alpha, 0.0f, 1.0f, defaults.alpha, "alpha");
    checkCurve(s.collide, 0.0f, 1.0f, defaults.collide, "collide");
    checkCurve(s.sticky, 0.0f, 1.0f, defaults.sticky, "sticky");
    checkCurve(s.viscosity, 0.0f, 1.0f, defaults.viscosity, "viscosity");
    checkCurve(s.radius, 0.0f, 10.0f, defaults.radius, "radius");
    checkCurve(s.drag, 0.0f, 10.0f, defaults.drag, "drag");
    checkCurve(s.emissive, 0.0f, 32.0f, defaults.emissive, "emissive");
    checkCurve(s.gravity, -100.0f, 100.0f, defaults.gravity, "gravity");
    checkCurve(s.rotation, -100.0f, 100.0f, defaults.rotation, "rotation");
    checkCurve(s.stretch, -10.0f, 10.0f, defaults.stretch, "stretch");
    s.color.fadeIn = checkedValue(s.color.fadeIn, 0.0f, 1.0f, 0.0f, "fade");
    s.color.fadeOut = checkedValue(s.color.fadeOut, 0.0f, 1.0f, 0.0f, "fade");
    float* channels[8] = {&s.color.start.r, &s.color.start.g, &s.color.start.b, &s.color.start.a,
                          &s.color.end.r,   &s.color.end.g,   &s.color.end.b,   &s.color.end.a};
    for (float* c : channels)
        *c = checkedValue(*c, 0.0f, 1000.0f, 1.0f, "colour");
    s.tile = int32_t(checkedValue(float(s.tile), 0.0f, 15.0f, 0.0f, "tile"));
    // A NaN or negative lifetime becomes 0. Such a particle counts as being at the end of its
    // curves and is removed by the next update with a positive T.
    lifetime = checkedValue(lifetime, 0.0f, 3600.0f, 0.0f, "lifetime");
    const float room = float(kCapacity - mParticles.count());
    // The fraction is dropped, so 2.9 gives 2, and a negative or NaN count gives none. The upper
    // limit is the free room, so no spawn below is refused.
    const float n = checkedValue(std::floor(count), 0.0f, room, 0.0f, "count");
    for (int32_t i = 0; i < int32_t(n); i++)
        spawn(s, position, velocity, lifetime);
    return int32_t(n);
}

float ParticleSystem::stretchOf(int32_t i) const
{
    const Particle& p = mParticles[i];
    // The same life fraction as in presimulate: a particle without a positive lifetime sits at the
    // end of its curves.
    const float u = p.lifetime > 0.0f ? clampf(p.age / p.lifetime, 0.0f, 1.0f) : 1.0f;
    return mSettings[i].stretch.at(u);
}

// Runs before the grid is filled, because removal moves particles to other indices and the grid,
// contacts and fluid state all refer to them by index. With lifetime 1.0, age 0.9 and T 0.2 a
// particle goes, since 1.0 < 1.1.
void ParticleSystem::removeExpired(float T)
{
    for (int32_t i = 0; i < mParticles.count();) {
        // Strict: a particle whose life ends exactly now is drawn once more, at u = 1.
        if (mParticles[i].lifetime < mParticles[i].age + T) {
            // The last particle takes the freed place, so i stays put to examine it. Both arrays
            // must be swapped alike or particles would trade settings.
            mParticles.removeAtSwap(i);
            mSettings.removeAtSwap(i);
        } else {
            i++;
        }
    }
}

// Rebuilds the grid and resets the per-particle solver state for this update. It must follow
// removeExpired, and nothing may add, remove or reorder particles until postSimulate has finished.
void ParticleSystem::setupProximity()
{
    if (!mGrid)
        return;
    mGrid->clear();
    mContacts.clear();
    const int32_t n = mParticles.count();
    mFluidVelocities.resize(n);
    if (mMode & kModeFluid)
        mFluid.resize(n);
    mGrid->reserveCellLists(n);
    for (int32_t i = 0; i < n; i++) {
        // The fluid solver works on this copy and writes it back at its end.
        mFluidVelocities[i] = mParticles[i].velocity;
        if (mMode & kModeFluid) {
            FluidState& s = mFluid[i];
            s.gradientSum = TVec3();
            // The particle counts itself, so an isolated one has density 1, the value from which
            // drag and drawing measure crowding.
            s.densitySum = 1.0f;
            s.scale = 8388608.0f;
            s.leastWeight = 1.0f;
            s.neighbourCount = 0;
        }
        // The radius is still that of the previous update, as presimulate has yet to evaluate the
        // curve.
        mGrid->insert(mParticles[i].position, mParticles[i].radius, i);
    }
    mGrid->finalize();
}

// Ages particles and evaluates their curves but leaves position and velocity alone. Each particle
// is handled from its own data, which lets ranges run in parallel.
void ParticleSystem::presimulate(int32_t begin, int32_t end, float T, int32_t N)
{
    for (int32_t i = begin; i < end; i++) {
        Particle& p = mParticles[i];
        const ParticleSpawnParams& s = mSettings[i];
        // Keeps the state before this update for the mesh to blend from; a second call with the
        // same N does not overwrite it. A particle stamped 10 and updated at N = 12 gets 2 steps,
        // and generateMesh blends only for 1 or 2.
        if (p.stepStamp != N) {
            p.stepsSincePrevious = N - p.stepStamp;
            p.stepStamp = N;
            p.previousPosition = p.position;
            p.previousAge = p.age;
            p.previousColor = p.color;
            p.previousEmissive = p.emissive;
            p.previousRadius = p.radius;
            p.previousRotation = p.rotation;
        }
        p.age += T;
        const float u = p.lifetime > 0.0f ? clampf(p.age / p.lifetime, 0.0f, 1.0f) : 1.0f;
        p.radius = s.radius.at(u);
        p.emissive = s.emissive.at(u);
        p.gravity = s.gravity.at(u);
        p.color = s.color.at(u);
        // The alpha curve multiplies the colour's own alpha, which already includes the colour
        // fade.
        p.color.a *= s.alpha.at(u);
        // The rotation curve is a rate and accumulates, unlike the curves above that replace their
        // value.
        p.rotation += s.rotation.at(u) * T;
        // The smoke's vortices turn its sprites about the line of sight.
        if (mHasCamera) {
            const TVec3 toCamera = mCamera - p.position;
            const float distance = toCamera.length();
            // A camera exactly at the particle gives no direction, so a fixed axis avoids dividing
            // by zero.
            const TVec3 d = distance > 0.0f ? toCamera / distance : TVec3(0.0f, 0.0f, 1.0f);
            p.rotation += d.dot(p.angularVelocity) * T;
        }
        p.collide = s.collide.at(u);
        p.sticky = s.sticky.at(u);
        p.viscosity = s.viscosity.at(u);
        p.drag = s.drag.at(u);
        // Crowded fluid loses its drag: density 1 keeps all of it, 3 keeps half, 5 or more none.
        // The density is the one left by the previous update, since solveFluid runs later.
        if (mMode & kModeFluid)
            p.drag *= 1.0f - clampf((p.density - 1.0f) / 4.0f, 0.0f, 1.0f);
        // How far the particle can travel in this update, plus its radius and a margin. Speed 3, T
        // 0.05 and radius 0.2 give 0.45. The margin also keeps the division by reach in
        // collectContacts away from zero for a radius of zero or more.
        p.reach = p.velocity.length() * T + p.radius + 0.1f;
    }
}

// Finds the shapes near one cell's particles. It queries the scene once with a box around them
// all, then tests each shape against each particle. It needs the reach from presimulate and
// changes nothing but out, so several jobs may run it at once.
void ParticleSystem::collectContacts(const Scene& scene, int32_t cell, TArray<ParticleContact>& out) const
{
    TInlineArray<int32_t, 64> members;
    mGrid->getCellIndices(cell, members);
    TAabb box = TAabb::empty();
    for (int32_t i : members) {
        const Particle& p = mParticles[i];
        box.merge(TAabb(p.position - TVec3(p.reach, p.reach, p.reach), p.position + TVec3(p.reach, p.reach, p.reach)));
    }
    // A cell that yields no particles leaves the box empty, and there is nothing to query.
    if (!box.isValid())
        return;
    // Only what collides and is no debris: particles pass through loose chips and through
    // shapes a level made without collision.
    Filter solid;
    solid.mMask = SHAPE_QUERY_LARGE;
    TInlineArray<Shape*, 32> shapes;
    scene.queryAabbShapes(&shapes, box.min, box.max, solid);
    for (Shape* shape : shapes) {
        if (!shape->grid)
            continue;
        for (int32_t i : members) {
            const Particle& p = mParticles[i];
            const float c = p.reach;
            // A cheap bounds test that spares the closest-point search for particles out of range
            // of this shape.
            if (!shape->worldBounds.grown(c).contains(p.position))
                continue;
            float distance = 0.0f;
            TVec3 closest, normal;
            if (!shape->getClosestPoint(p.position, c, &distance, &closest, &normal, false, nullptr, nullptr))
                continue;
            const Body* body = shape->getBody();
            // Speed of the surface along the contact normal, so a moving body can push particles;
            // a shape without a body counts as still.
            const float surface = body ? normal.dot(body->getVelocityAtPoint(closest)) : 0.0f;
            const float q = distance / c;
            // Depth is measured from the reach, not from the radius, and the weight falls smoothly
            // to zero there. With reach 0.4, distance 0.2 and collide 1, q is 0.5, depth 0.2 and
            // weight 0.75 * 0.75 = 0.5625.
            out.push(ParticleContact{i, normal, surface, std::max(c - distance, 0.0f), (1.0f - q * q) * (1.0f - q * q) * p.collide});
        }
    }
}

// Gives each particle up to 16 weighted neighbours, then sums its density and gradients and
// derives the scale solveFluid uses. It runs after presimulate because the weights depend on the
// new radii.
void ParticleSystem::computeFluidNeighbours()
{
    TArray<int32_t> pairs;
    mGrid->collectAllPairs(pairs);
    // The list is flat, two entries to a pair, and a pair is recorded only for its first particle.
    for (int32_t k = 0; k + 1 < pairs.count(); k += 2) {
        const int32_t i = pairs[k], j = pairs[k + 1];
        const TVec3 e = mParticles[j].position - mParticles[i].position;
        const float d = e.length();
        const float q = d / (mParticles[i].radius + mParticles[j].radius + kEpsilon);
        // The weight is 1 for coincident centres and 0 at touching radii. Two radii of 0.5 at
        // distance 0.5 give about 0.5625.
        const float w = (1.0f - q * q) * (1.0f - q * q);
        FluidState& s = mFluid[i];
        int slot = s.neighbourCount;
        if (s.neighbourCount == 16) {
            // Full: the weakest neighbour gives way to a stronger one.
            if (w < s.leastWeight)
                continue;
            // leastWeight is an exact copy of a stored weight, so comparing floats for equality
            // finds its slot.
            for (int n = 15; n >= 0; n--)
                if (s.neighbours[n].weight == s.leastWeight) {
                    slot = n;
                    break;
                }
        } else {
            s.neighbourCount++;
        }
        // The gradient is the direction to the neighbour, with the weight as its length.
        // Coincident particles get a zero gradient, as e is then zero.
        s.neighbours[slot] = Neighbour{e / (d + kEpsilon) * w, j, w};
        // The minimum is searched afresh because the entry just replaced may have been the one
        // that held it.
        float least = w;
        for (int n = 0; n < s.neighbourCount; n++)
            least = std::min(least, s.neighbours[n].weight);
        s.leastWeight = least;
    }
    for (FluidState& s : mFluid) {
        for (int n = 0; n < s.neighbourCount; n++) {
            s.densitySum += s.neighbours[n].weight;
            s.gradientSum -= s.neighbours[n].gradient;
        }
        float sum = 0.0f;
        // Needs the finished gradientSum, hence the second loop. As gradientSum is minus the sum
        // of the gradients, this adds up to the squared weights plus its own squared length, which
        // is never negative.
        for (int n = 0; n < s.neighbourCount; n++)
            sum += s.neighbours[n].weight * s.neighbours[n].weight - s.gradientSum.dot(s.neighbours[n].gradient);
        s.scale = 1.0f / (sum + kEpsilon);
    }
}

// Smooths velocities by viscosity, then removes converging and diverging motion between
// neighbours, then separates overlaps and updates density and spin. The loops work in place, so
// later particles see the changes of earlier ones and the particle order affects the result.
void ParticleSystem::solveFluid()
{
    TArray<TVec3>& u = mFluidVelocities;
    const int32_t n = mParticles.count();
    for (int32_t i = 0; i < n; i++) {
        const float a = mParticles[i].viscosity;
        if (a == 0.0f)
            continue;
        const FluidState& s = mFluid[i];
        // A weighted mean in which the particle itself counts 1. With viscosity 0.5 and one
        // neighbour of weight 0.5, own speed 0 and neighbour speed 1 give 0.25 / 1.25 = 0.2.
        TVec3 sum = u[i];
        float weight = 1.0f;
        for (int k = 0; k < s.neighbourCount; k++) {
            sum += u[s.neighbours[k].index] * (a * s.neighbours[k].weight);
            weight += a * s.neighbours[k].weight;
        }
        u[i] = sum / weight;
    }
    const int iterations = (mMode & kModeFine) ? 1 : 4;
    for (int it = 0; it < iterations; it++) {
        for (int32_t i = 0; i < n; i++) {
            const FluidState& s = mFluid[i];
            float C = 0.0f;
            for (int k = 0; k < s.neighbourCount; k++)
                C += (u[s.neighbours[k].index] - u[i]).dot(s.neighbours[k].gradient);
            // The impulse that brings C to zero for this particle. One neighbour of weight 0.5
            // closing in at speed 1 gives C = -0.5 and scale 2, so f = 1: the neighbour gains 0.5
            // away, the particle 0.5 the other way, and the closing speed is gone.
            const float f = -C * s.scale;
            for (int k = 0; k < s.neighbourCount; k++)
                u[s.neighbours[k].index] += s.neighbours[k].gradient * f;
            u[i] += s.gradientSum * f;
        }
        // Contacts are applied in every iteration, since the neighbour impulses may push a
        // particle back into a surface. They only act when it is slower along the normal than the
        // surface, so they never pull it in. The weight already includes collide.
        for (const ParticleContact& c : mContacts) {
            const float a = c.surfaceSpeed - c.normal.dot(u[c.particle]);
            if (a > 0.0f)
                u[c.particle] += c.normal * (a * c.weight);
        }
    }
    for (int32_t j = 0; j < n; j++) {
        Particle& pj = mParticles[j];
        const FluidState& s = mFluid[j];
        TVec3 h;
        float wsum = 0.0f;
        for (int k = 0; k < s.neighbourCount; k++) {
            Particle& pk = mParticles[s.neighbours[k].index];
            // Particles may overlap down to half the sum of their radii. With radii of 0.5 and a
            // distance of 0.3, m is 1/3 and each moves 0.1, which makes the distance 0.5.
            const float sep = (pk.radius + pj.radius) * 0.5f;
            const TVec3 e = pk.position - pj.position;
            if (sep * sep > e.lengthSquared()) {
                const float d = e.length() + kEpsilon;
                const float m = (sep - d) * 0.5f / d;
                pj.position -= e * m;
                pk.position += e * m;
            }
            // Neighbours moving sideways relative to this particle add spin. This reads the solved
            // velocities in u, so writing pj.velocity below does not disturb later particles.
            h += s.neighbours[k].gradient.cross(u[s.neighbours[k].index] - u[j]) * 0.1f;
            wsum += s.neighbours[k].weight;
        }
        pj.velocity = u[j];
        // Density follows the new sum gradually, by at most 0.1 an update, so size and opacity do
        // not jump. From 1 towards 3 the step would be 0.4 and is cut to 0.1.
        pj.density += std::clamp(0.2f * (s.densitySum - pj.density), -0.1f, 0.1f);
        pj.angularVelocity += h / (kEpsilon + wsum);
        const float len = pj.angularVelocity.length();
        // Spin is capped at 2 and then loses two percent on each call, whatever T is, so it dies
        // down once nothing feeds it.
        if (len > 2.0f)
            pj.angularVelocity = pj.angularVelocity * (2.0f / len);
        pj.angularVelocity = pj.angularVelocity * 0.98f;
    }
}

// Settles contacts first, then moves the particles, so the velocity used for the move is already
// corrected.
void ParticleSystem::postSimulate(float T, float stepLength, const TVec3& worldGravity, const Scene* scene)
{
    if (mGrid) {
        if (mMode & kModeFluid) {
            solveFluid();
        } else {
            for (const ParticleContact& c : mContacts) {
                Particle& p = mParticles[c.particle];
                // Negative when the particle moves into the surface. A normal speed of -4 against
                // a still surface with collide 0.5 gives -2, leaving the particle at -2. The fluid
                // branch has already dealt with this inside solveFluid.
                const float g = (p.velocity.dot(c.normal) - c.surfaceSpeed) * p.collide;
                if (g < 0.0f)
                    p.velocity -= c.normal * g;
            }
        }
        for (const ParticleContact& c : mContacts) {
            Particle& p = mParticles[c.particle];
            // Moves the particle out by half the depth at the weakest contact and by the full
            // depth at weight 1. Stickiness below applies once per contact, so two contacts at 0.5
            // leave a quarter of the velocity.
            p.position += c.normal * (c.depth * (0.5f + 0.5f * c.weight));
            p.velocity = p.velocity * (1.0f - p.sticky);
        }
    }
    const bool wind = scene && scene->windActive;
    // The number of steps T covers, used as an exponent so that the drag matches the time
    // simulated. A step length of zero counts as one step.
    const float steps = stepLength > 0.0f ? T / stepLength : 1.0f;
    for (Particle& p : mParticles) {
        p.position += p.velocity * T;
        // The negative factor makes a positive particle gravity act against the world's: with a
        // world gravity of -10, a value of 1 accelerates upward at 1.
        p.velocity += worldGravity * (-0.1f * p.gravity * T);
        if (p.drag == 0.0f)
            continue;
        if (wind) {
            const TVec3 w = scene->getWindVelocity(p.position, true);
            const float D = (p.velocity - w).length();
            // Fast particles lose a larger share of their speed. With drag 10 and a relative speed
            // of 1 one step keeps 0.5, two steps 0.25. The loss is taken relative to the wind, so
            // drag carries particles along with it.
            const float k = std::pow(std::pow(1.0f / (D + 1.0f), p.drag * 0.1f), steps);
            p.velocity = w + (p.velocity - w) * k;
        } else {
            const float D = p.velocity.length();
            p.velocity = p.velocity * std::pow(std::pow(1.0f / (D + 1.0f), p.drag * 0.1f), steps);
        }
    }
}

// Runs one update, in an order that matters: expiry fixes the indices, the grid takes them,
// presimulate sets radii and reach, contacts and neighbours use those, and postSimulate moves the
// particles.
void ParticleSystem::simulate(float T, int32_t N, float stepLength, const TVec3& worldGravity, const Scene* scene,
                              const TVec3* camera)
{
    mHasCamera = camera != nullptr;
    if (camera)
        mCamera = *camera;
    removeExpired(T);
    setupProximity();
    const int32_t n = mParticles.count();
    const int32_t workers = TJobManager::instanceSlot() ? std::max(1, TJobManager::workerCount()) : 1;
    const int32_t k = std::min(n, workers);
    // Small systems are done on the calling thread, as is everything when there is no job manager.
    if (k <= 1 || n < 256) {
        presimulate(0, n, T, N);
    } else {
        TJobManager::JobGroup<PreSimulationJob> group;
        for (int32_t j = 0; j < k; j++)
            group.add(new PreSimulationJob(this, int32_t(int64_t(j) * n / k),
                                           j + 1 == k ? n : int32_t(int64_t(j + 1) * n / k), T, N));
        group.submit();
        // The contact jobs read the reach of particles from any range, so all ranges must be
        // finished first.
        group.wait();
    }
    if (mGrid && n > 0) {
        // Contacts in jobs of about 32 particles, the most crowded cells first.
        mGrid->sortCellsByCount();
        if (scene) {
            TJobManager::JobGroup<ContactJob> group;
            ContactJob* open = nullptr;
            int32_t total = 0;
            for (int32_t cell : mGrid->occupied()) {
                if (!open) {
                    open = group.add(new ContactJob(this, scene));
                    total = 0;
                }
                open->cells.push(cell);
                total += int32_t(mGrid->cell(cell).ownCount);
                // A job closes once it passes 32 particles or holds 32 cells. Cells of 20, 9 and 4
                // particles make one job of 33.
                if (total > 32 || open->cells.count() == 32)
                    open = nullptr;
            }
            if (TJobManager::instanceSlot()) {
                group.submit();
                group.wait();
            } else {
                for (ContactJob* job : group)
                    job->run();
            }
            // Joined on the calling thread after all jobs have ended, so no lock is needed and the
            // order does not depend on which job finished first.
            for (ContactJob* job : group)
                mContacts.appendRange(job->contacts.data(), job->contacts.count());
        }
        if (mMode & kModeFluid)
            computeFluidNeighbours();
    }
    postSimulate(T, stepLength, worldGravity, scene);
}

// Pushes particles near a point along a direction whose length is the target speed. The grid dates
// from the last update, so particles spawned since are not affected.
void ParticleSystem::blow(const TVec3& point, const TVec3& direction, float radius)
{
    // The negated comparison also turns away a NaN radius.
    if (!mGrid || !(radius > 0.0f))
        return;
    TInlineArray<int32_t, 256> found;
    mGrid->queryBox(TAabb(point - TVec3(radius, radius, radius), point + TVec3(radius, radius, radius)), found);
    const float S = direction.length();
    const TVec3 e = S > 0.0f ? direction / S : TVec3(0.0f, 0.0f, 1.0f);
    for (int32_t i : found) {
        // The grid may hold indices that no longer exist, because clear empties the particles but
        // not the grid. Particles with any flag set are not blown.
        if (i >= mParticles.count() || mSettings[i].flags != 0)
            continue;
        Particle& p = mParticles[i];
        const float d = (p.position - point).length();
        if (!(d < radius))
            continue;
        const float a = p.velocity.dot(e);
        // Only the speed still lacking is added, so a particle is not driven beyond S. With S 10,
        // a speed of 4 along the direction and half the radius away, it gains 6 * 0.25 = 1.5.
        const float s = a > 0.0f ? std::max(S - a, 0.0f) : S;
        const float f = 1.0f - d / radius;
        p.velocity += e * (s * f * f);
    }
}

// Tests a sphere against particles that share a flag with flagMask; a mask of 0 matches none. The
// outputs are optional and stay untouched when nothing overlaps or the system has no grid.
bool ParticleSystem::overlapsSphere(const TVec3& point, float radius, uint16_t flagMask, float* outDistance,
                                    int32_t* outIndex) const
{
    if (!mGrid)
        return false;
    TInlineArray<int32_t, 256> found;
    mGrid->queryBox(TAabb(point - TVec3(radius, radius, radius), point + TVec3(radius, radius, radius)), found);
    bool any = false;
    float best = 0.0f;
    for (int32_t i : found) {
        if (i >= mParticles.count() || (mSettings[i].flags & flagMask) == 0)
            continue;
        const Particle& p = mParticles[i];
        const float r = radius + p.radius;
        const float d2 = (p.position - point).lengthSquared();
        if (!(r * r > d2))
            continue;
        // Without outputs any hit answers the question, so the search for the nearest is skipped.
        if (!outDistance && !outIndex)
            return true;
        const float d = std::sqrt(d2);
        // Nearest means by centre distance; the particle's radius decides only whether it
        // overlaps.
        if (!any || d < best) {
            best = d;
            if (outDistance)
                *outDistance = d;
            if (outIndex)
                *outIndex = i;
        }
        any = true;
    }
    return any;
}

// ---- Manager ---------------------------------------------------------------------------------

ParticleManager::~ParticleManager()
{
    // Mesh jobs hold pointers to the systems, so they must finish before the systems are deleted.
    deleteMeshJobs();
    for (ParticleSystem* s : mSystems)
        delete s;
}

void ParticleManager::setup(const TAabb& bounds)
{
    waitMeshJobs();
    for (ParticleSystem* s : mSystems)
        delete s;
    mSystems.clear();
    // The order fixes the keys of getSystem: 0 is the fluid system, 1 has a grid only, 2 has
    // neither.
    mSystems.push(new ParticleSystem(bounds, ParticleSystem::kModeGrid | ParticleSystem::kModeFluid));
    mSystems.push(new ParticleSystem(bounds, ParticleSystem::kModeGrid));
    mSystems.push(new ParticleSystem(bounds, 0));
    mSystems[2]->setDensity(0, {0.8f, 0.8f});
}

void ParticleManager::clear()
{
    waitMeshJobs();
    for (ParticleSystem* s : mSystems)
        s->clear();
    mAccumulatedTime = 0.0f;
    mStepCount = 0;
    mLastSimulatedStep = 0;
    mSavedTime = 0.0f;
    mSavedStepCount = 0;
    // A negative value means there is no blend yet, and submitMeshTasks then uses the one from its
    // own frame.
    mSavedInterpolation = -1.0f;
    mInterpolation = -1.0f;
}

// Simulates the gathered time in one go, if steps have come in since the last simulated one.
// Otherwise it only records this frame's values for the next call.
void ParticleManager::update(const Scene* scene, const TVec3& worldGravity, const ParticleFrame& frame)
{
    // A short frame works a frame late: up to the last update's steps, with the time gathered
    // by then, blended as that frame was.
    const bool late = mStepLength * 0.8f > frame.frameTime;
    const int32_t N = late ? mSavedStepCount : mStepCount;
    const float T = late ? mSavedTime : mAccumulatedTime;
    mInterpolation = late ? mSavedInterpolation : frame.interpolation;
    if (mLastSimulatedStep < N) {
        // Mesh jobs from the last drawn frame read the particles and write their rendered
        // positions, so they must end before the simulation changes or removes any.
        waitMeshJobs();
        for (ParticleSystem* s : mSystems)
            s->simulate(T, N, mStepLength, worldGravity, scene, frame.hasCamera ? &frame.camera : nullptr);
        mLastSimulatedStep = N;
        // What came after those steps waits for the next update.
        mAccumulatedTime = late ? std::max(mAccumulatedTime - T, 0.0f) : 0.0f;
    }
    // Taken after the deduction above, so time already simulated is not counted again by a later
    // short frame.
    mSavedTime = mAccumulatedTime;
    mSavedStepCount = mStepCount;
    mSavedInterpolation = frame.interpolation;
}

// Returns null for a key outside the list, which includes every key before setup has run.
ParticleSystem* ParticleManager::getSystem(int32_t key) const
{
    return key >= 0 && key < mSystems.count() ? mSystems[key] : nullptr;
}

int32_t ParticleManager::getParticleCount() const
{
    int32_t n = 0;
    for (const ParticleSystem* s : mSystems)
        n += s->count();
    return n;
}

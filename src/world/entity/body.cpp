/*
 * Keeps a rigid body's mass, motion, place and sleep state consistent with the voxel shapes that
 * are its children. Mass flows from each shape's grid into a record in the body's frame, then into
 * one total whose principal axes the impulse code works in. The `dynamic` flag and the shapes'
 * flags are settled along the way, so the debris decision comes last. Moving, waking or resting a
 * body also tells the scene or its physics, where they exist. Overlapping shapes are carved voxel
 * by voxel, under an optional work budget that callers can share.
 */
#include "world/entity/body.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "tlib/base/tbinary.h"
#include "tlib/base/tlog.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/physics/boxoverlaps.h"
#include "world/physics/physics.h"
#include "world/scene/scene.h"

namespace {
// Shared by all bodies. Relaxed order is enough because the number guards no other data.
std::atomic<int64_t> gRefusedTransforms{0};

// One NaN or infinity among the seven components is enough to fail.
bool bodyTransformIsFinite(const TTransform& t)
{
    return std::isfinite(t.pos.x) && std::isfinite(t.pos.y) && std::isfinite(t.pos.z) && std::isfinite(t.rot.x) &&
           std::isfinite(t.rot.y) && std::isfinite(t.rot.z) && std::isfinite(t.rot.w);
}
} // namespace

namespace {

// The debris rule's limits on a grid.
constexpr int32_t kDebrisMaxSize = 7;
// Both limits must hold. A 7 × 7 × 1 plate has 49 voxels and passes; a full 4 × 4 × 4 cube has 64
// and fails, though its sides are short enough.
constexpr int32_t kDebrisMaxVoxels = 50;
// Largest change of angular velocity one impulse may make, rad/s.
constexpr float kMaxSpinChange = 20.0f;
// The voxels' density is the shape's density times this.
constexpr float kDensityScale = 1000.0f * 0.5f;

// Null without a game scene; callers then change the body's state and skip the proxy update.
Physics* scenePhysics()
{
    Scene* scene = gameScene();
    return scene ? scene->physics() : nullptr;
}

void addDirtyRegion(const TAabb& box)
{
    if (Scene* scene = gameScene())
        scene->addDirtyRegion(box);
}

// R · I · Rᵀ.
TMat3 rotateTensor(const TMat3& inertia, const TQuat& rotation)
{
    // Turns a tensor given in a shape's axes into the body's axes. The reference point stays the
    // same; only the directions change.
    TMat3 r = TMat3::fromQuat(rotation);
    TMat3 rt;
    r.transpose(rt);
    return r * inertia * rt;
}

} // namespace

Body::Body(Entity* parent) : Entity(EntityKind::Body, parent) {}

Body::~Body() = default;

// ---- Record -------------------------------------------------------------------------------

void Body::save(BinWriter& w)
{
    Entity::save(w);
    w.writeTransform(transform);
    w.writeVec3(velocity);
    w.writeVec3(angularVelocity);
    w.writeBool(dynamic);
    w.writeUInt8(activeCountdown);
    w.writeFloat(friction);
    w.writeUInt8(frictionMode);
    w.writeFloat(restitution);
    w.writeUInt8(restitutionMode);
    // The step state the next fixed step starts from: a restored level steps on as it would have.
    w.writeUInt8(touching);
    w.writeTransform(frameTransform);
    w.writeTransform(solverTransform);
    // The live mass values are written here, but load() reads them into `savedMass`, since
    // computing mass from the voxels would overwrite the live fields.
    w.writeFloat(invMass);
    w.writeVec3(invInertia);
    w.writeVec3(localCenterOfMass);
    w.writeQuat(principalRotation);
    // In water or not: the sleep limits and whether the next entry splashes follow it.
    w.writeUInt8(inWater);
}

bool Body::load(BinReader& r)
{
    Entity::load(r);
    r.readTransform(transform);
    r.readVec3(velocity);
    r.readVec3(angularVelocity);
    r.readBool(dynamic);
    r.readUInt8(activeCountdown);
    // An older record has none of these four, so they keep the values the body held before
    // loading.
    if (r.version >= TVersion(1, 5, 4)) {
        r.readFloat(friction);
        r.readUInt8(frictionMode);
        r.readFloat(restitution);
        r.readUInt8(restitutionMode);
    }
    // A 1.5.4 record ends with the restitution mode: the step state follows only in later ones.
    hasSavedMass = r.version >= TVersion(1, 5, 5);
    if (hasSavedMass) {
        r.readUInt8(touching);
        r.readTransform(frameTransform);
        r.readTransform(solverTransform);
        r.readFloat(savedMass.invMass);
        r.readVec3(savedMass.invInertia);
        r.readVec3(savedMass.localCenterOfMass);
        r.readQuat(savedMass.principalRotation);
    }
    // Reset first, so a record without this field leaves the body out of water, whatever it held
    // before.
    inWater = 0;
    if (r.version >= TVersion(1, 5, 6))
        r.readUInt8(inWater);
    if (r.hasError()) {
        TLog::printf(LOG_ERROR, "Body %d: the saved record is cut short", handle);
        return false;
    }
    // A non-finite place in the record does not replace the last finite one.
    if (bodyTransformIsFinite(transform))
        lastFiniteTransform = transform;
    return true;
}

// ---- Mass ---------------------------------------------------------------------------------

void Body::restoreSavedMass()
{
    if (!hasSavedMass)
        return;
    hasSavedMass = false;
    // A body that the voxels leave static stays so: its shapes' flags follow its state.
    if (!dynamic)
        return;
    invMass = savedMass.invMass;
    invInertia = savedMass.invInertia;
    localCenterOfMass = savedMass.localCenterOfMass;
    principalRotation = savedMass.principalRotation;
}

void Body::updateMass()
{
    ShapeList shapes;
    getShapes(shapes);
    updateMassProperties(shapes);
}

// Leaves each listed shape with exactly one of Static and Dynamic. A dynamic body with an empty
// list becomes static, having nothing to take mass from.
void Body::updateStaticDynamicFlags(const TArray<Shape*>& shapes)
{
    if (dynamic && shapes.isEmpty())
        dynamic = false;
    for (Shape* shape : shapes) {
        if (dynamic)
            shape->shapeFlags = uint16_t((shape->shapeFlags | ShapeFlag::Dynamic) & ~ShapeFlag::Static);
        else
            shape->shapeFlags = uint16_t((shape->shapeFlags | ShapeFlag::Static) & ~ShapeFlag::Dynamic);
    }
    // Zero inverse mass and inertia stand for an immovable body: any impulse multiplied by them
    // gives no change of velocity.
    if (!dynamic) {
        invInertia = TVec3();
        invMass = 0.0f;
        localCenterOfMass = TVec3();
        principalRotation = TQuat();
    }
}

// The centre and tensor are first computed in the grid's own frame, then carried into the body's
// frame by the shape's local transform. The tensor still refers to the shape's own centre of mass;
// accumulateMassProperties() adds the shift to the common centre. No grid or zero mass gives the
// default record.
MassProperties Body::getShapeMassProperties(const Shape* shape) const
{
    MassProperties record;
    if (!shape->grid)
        return record;
    float mass;
    TVec3 centre;
    TMat3 inertia;
    shape->grid->computeMassProperties(TTransform(), shape->density * kDensityScale, mass, centre, inertia);
    if (mass == 0.0f)
        return record;
    record.mass = mass;
    record.centre = shape->localTransform.transformPoint(centre);
    record.inertia = rotateTensor(inertia, shape->localTransform.rot);
    return record;
}

void Body::getShapesMassProperties(const TArray<Shape*>& shapes, TArray<MassProperties>& records) const
{
    // Records match shapes by index. A shape that is skipped leaves its record as it was, so the
    // caller must reset the records beforehand.
    for (int32_t i = 0; i < shapes.count() && i < records.count(); i++) {
        const Shape* shape = shapes[i];
        if (shape->hasShapeFlag(ShapeFlag::Physical) && shape->grid)
            records[i] = getShapeMassProperties(shape);
    }
}

// The order matters: the flags come first because an empty list makes the body static, the masses
// next because a zero total does too, and the debris flags last because they need the final
// `dynamic`.
void Body::updateMassProperties(const TArray<Shape*>& shapes)
{
    updateStaticDynamicFlags(shapes);
    bool broken = false;
    if (dynamic) {
        TInlineArray<MassProperties, kInlineShapes> records;
        records.resize(shapes.count());
        for (MassProperties& r : records)
            r = MassProperties(); // resize zeroes plain records; the default tensor is identity
        getShapesMassProperties(shapes, records);
        // One broken physical shape is enough to let the whole body be considered as debris. For a
        // static body the question is not asked.
        for (const Shape* shape : shapes)
            broken = broken || (shape->hasShapeFlag(ShapeFlag::Physical) && shape->broken);
        MassProperties total;
        accumulateMassProperties(records, total);
        // A body that turned out weightless is static now: its shapes say so at once.
        if (!dynamic)
            updateStaticDynamicFlags(shapes);
    }
    updateDebrisFlags(shapes, broken);
}

void Body::accumulateMassProperties(const TArray<MassProperties>& records, MassProperties& scratch)
{
    float total = 0.0f;
    for (const MassProperties& r : records)
        if (r.mass != 0.0f)
            total += r.mass;
    // Nothing has weight, so dividing by the total is impossible. The body turns static here; the
    // caller must then update its shapes' flags.
    if (total == 0.0f) {
        invInertia = TVec3();
        invMass = 0.0f;
        dynamic = false;
        localCenterOfMass = TVec3();
        principalRotation = TQuat();
        scratch = MassProperties();
        scratch.mass = 0.0f;
        return;
    }
    TVec3 centre;
    for (const MassProperties& r : records)
        if (r.mass != 0.0f)
            centre += r.centre * r.mass;
    centre = centre / total;

    // A default matrix is the identity, which would add 1 to each diagonal entry of the sum, so it
    // is zeroed first.
    TMat3 inertia;
    for (int i = 0; i < 9; i++)
        inertia.m[i] = 0.0f;
    for (const MassProperties& r : records) {
        if (r.mass == 0.0f)
            continue;
        // Parallel-axis theorem: moves each tensor from its shape's centre to the common one. Two
        // masses of 2 at x = 0 and x = 6 have their centre at x = 3; each adds 2 × 3² = 18 to the
        // y and z diagonal entries and nothing to x.
        const TVec3 d = r.centre - centre;
        const float m = r.mass;
        TMat3 parallel;
        parallel.at(0, 0) = m * (d.y * d.y + d.z * d.z);
        parallel.at(1, 1) = m * (d.x * d.x + d.z * d.z);
        parallel.at(2, 2) = m * (d.x * d.x + d.y * d.y);
        parallel.at(0, 1) = parallel.at(1, 0) = -m * d.x * d.y;
        parallel.at(1, 2) = parallel.at(2, 1) = -m * d.y * d.z;
        parallel.at(2, 0) = parallel.at(0, 2) = -m * d.z * d.x;
        inertia += r.inertia;
        inertia += parallel;
    }
    scratch.mass = total;
    scratch.centre = centre;
    scratch.inertia = inertia;

    // Diagonalised in a copy, so that `scratch` keeps the full tensor in the body's axes.
    TMat3 principal = inertia;
    TMat3 axes;
    principal.diagonalize(axes, 1e-4f, 16);
    // The rotation from the principal axes to the body's axes; applyImpulse() multiplies it by the
    // body's rotation to reach the world.
    principalRotation = TQuat::fromMat3(axes).conjugate();
    localCenterOfMass = centre;
    invMass = 1.0f / total;
    invInertia = TVec3(1.0f / principal.at(0, 0), 1.0f / principal.at(1, 1), 1.0f / principal.at(2, 2));
}

void Body::updateDebrisFlags(const TArray<Shape*>& shapes, bool allowDebris)
{
    if (shapes.isEmpty())
        return;
    bool debris = dynamic && allowDebris;
    // Shapes that are not physical count in this test too: a single one that is too large, or has
    // no grid, keeps the whole body from being debris.
    for (const Shape* shape : shapes) {
        const VoxelObject* g = shape->grid;
        if (!g || g->sizeX > kDebrisMaxSize || g->sizeY > kDebrisMaxSize || g->sizeZ > kDebrisMaxSize ||
            g->voxelCount > kDebrisMaxVoxels)
            debris = false;
    }
    for (Shape* shape : shapes) {
        // Only physical shapes get exactly one of Small and Large; the others keep the flags they
        // have.
        if (!shape->hasShapeFlag(ShapeFlag::Physical))
            continue;
        if (debris)
            shape->shapeFlags = uint16_t((shape->shapeFlags | ShapeFlag::Small) & ~ShapeFlag::Large);
        else
            shape->shapeFlags = uint16_t((shape->shapeFlags | ShapeFlag::Large) & ~ShapeFlag::Small);
    }
}

// ---- Motion -------------------------------------------------------------------------------

void Body::applyImpulse(const TVec3& point, const TVec3& impulse, float maxSpeed, bool wakeUp)
{
    if (!dynamic)
        return;
    const TVec3 d = normalize(impulse);
    const TVec3 c = transform.transformPoint(localCenterOfMass);
    const TVec3 r = point - c;
    // Everything in the frame of the principal axes, where the inertia is diagonal.
    const TQuat q = transform.rot * principalRotation;
    const TVec3 rP = TQuat::rotateInverse(q, r);
    const TVec3 jP = TQuat::rotateInverse(q, impulse);
    TVec3 vP = TQuat::rotateInverse(q, velocity);
    TVec3 wP = TQuat::rotateInverse(q, angularVelocity);

    TVec3 dw = invInertia * rP.cross(jP);
    // The speed still free along the impulse at the point hit. With `maxSpeed` 10, a point already
    // moving at 7 leaves 3, one at 12 leaves 0, and one moving backwards at 4 would leave 14 but
    // is held to 10.
    const float allowance = fminf(fmaxf(maxSpeed - d.dot(velocity + angularVelocity.cross(r)), 0.0f), maxSpeed);
    const float spin = dw.length();
    if (spin > kMaxSpinChange)
        dw *= kMaxSpinChange / spin;
    TVec3 dv = jP * invMass;
    const float speed = dv.length();
    if (speed > allowance)
        dv = speed > 0.0f ? dv * (allowance / speed) : TVec3();
    // The change of velocity at the point itself, where the linear and spin parts add up and may
    // exceed the allowance together. One common factor keeps their proportion: an allowance of 3
    // against a change of 6 halves both.
    const float u = (dv + dw.cross(rP)).length();
    const float k = u > allowance ? allowance / u : 1.0f;
    vP += dv * k;
    wP += dw * k;
    velocity = TQuat::rotate(q, vP);
    angularVelocity = TQuat::rotate(q, wP);
    if (wakeUp) {
        const uint8_t was = activeCountdown;
        activeCountdown = kWakeCountdown;
        // The broad phase files sleeping and awake bodies in different trees, so the proxies move
        // only when the body was asleep.
        if (was == 0)
            if (Physics* physics = scenePhysics())
                physics->updateBodyProxies(this);
    }
}

void Body::wake()
{
    if (!dynamic)
        return;
    const uint8_t was = activeCountdown;
    activeCountdown = kWakeCountdown;
    if (was == 0)
        if (Physics* physics = scenePhysics())
            physics->updateBodyProxies(this);
}

// The counterpart of wake(): it takes effect at once instead of letting the countdown run out, and
// leaves the velocities as they are.
void Body::setInactive()
{
    if (!dynamic)
        return;
    const uint8_t was = activeCountdown;
    activeCountdown = 0;
    if (was != 0)
        if (Physics* physics = scenePhysics())
            physics->updateBodyProxies(this);
}

// Sets only the body's own flag. The shapes' flags and the mass follow at the next
// updateMassProperties().
void Body::setDynamic(bool on)
{
    dynamic = on;
    if (on)
        wake();
}

int64_t Body::refusedTransforms()
{
    return gRefusedTransforms.load(std::memory_order_relaxed);
}

bool Body::setTransform(const TTransform& t)
{
    if (!bodyTransformIsFinite(t)) {
        // fetch_add returns the count before this refusal, so only the first one in the process is
        // logged and a body refused at every step cannot flood the log.
        if (gRefusedTransforms.fetch_add(1, std::memory_order_relaxed) == 0)
            TLog::printf(LOG_WARNING, "Body %d: a place or rotation that is not a finite number is refused; the body "
                                      "stays where it was", handle);
        return false;
    }
    lastFiniteTransform = t;
    // The region the body leaves is marked before the move, while the shapes still hold their old
    // bounds; the loop after the move marks the region it enters.
    ShapeList shapes;
    getShapes(shapes);
    for (const Shape* shape : shapes)
        addDirtyRegion(shape->worldBounds);
    transform = t;
    for (Shape* shape : shapes) {
        shape->updateWorldBounds(false, true);
        addDirtyRegion(shape->worldBounds);
    }
    return true;
}

// ---- Queries ------------------------------------------------------------------------------

void Body::getShapes(TArray<Shape*>& list) const
{
    for (Entity* child = firstChild; child; child = child->nextSibling)
        if (child->kind == EntityKind::Shape)
            list.push(static_cast<Shape*>(child));
}

// Merges the bounds the shapes have stored, so it is only as current as their last update. Without
// shapes the result is the empty box.
TAabb Body::getWorldBounds() const
{
    TAabb box = TAabb::empty();
    for (Entity* child = firstChild; child; child = child->nextSibling)
        if (child->kind == EntityKind::Shape)
            box.merge(static_cast<Shape*>(child)->worldBounds);
    return box;
}

void Body::updateShapeBounds(bool coverPredicted, bool refile)
{
    ShapeList shapes;
    getShapes(shapes);
    for (Shape* shape : shapes)
        shape->updateWorldBounds(coverPredicted, refile);
}

TVec3 Body::getWorldCenterOfMass() const
{
    return dynamic ? transform.transformPoint(localCenterOfMass) : transform.pos;
}

TVec3 Body::getVelocityAtPoint(const TVec3& p) const
{
    const TVec3 c = transform.transformPoint(localCenterOfMass);
    // Spin adds ω × r: turning at 2 rad/s about z, a point 3 m along x from the centre gains 6 m/s
    // along y.
    return velocity + angularVelocity.cross(p - c);
}

// The outputs are written only on success and may each be null. The comparison is strict, so a
// shape exactly at `maxDistance` does not count and the earlier shape wins a tie.
bool Body::getClosestPoint(const TVec3& p, float maxDistance, TVec3* point, TVec3* normal, Shape** shape) const
{
    TInlineArray<Shape*, kInlineQueryShapes> shapes;
    getShapes(shapes);
    float best = maxDistance;
    bool found = false;
    TVec3 bestPoint, bestNormal;
    Shape* bestShape = nullptr;
    for (Shape* s : shapes) {
        float d;
        TVec3 pt, n;
        // The search radius shrinks to the best distance so far: a later answer is nearer.
        if (s->getClosestPoint(p, best, &d, &pt, &n, false, nullptr, nullptr) && d < best) {
            best = d;
            bestPoint = pt;
            bestNormal = n;
            bestShape = s;
            found = true;
        }
    }
    if (!found)
        return false;
    if (point)
        *point = bestPoint;
    if (normal)
        *normal = bestNormal;
    if (shape)
        *shape = bestShape;
    return true;
}

// Children of other kinds are ignored, and the walk stops at the second shape.
bool Body::hasSingleShape() const
{
    int32_t count = 0;
    for (Entity* child = firstChild; child; child = child->nextSibling)
        if (child->kind == EntityKind::Shape && ++count > 1)
            return false;
    return count == 1;
}

// Stricter than hasSingleShape(): the shape must be the only child of any kind, and both it and
// the body must be marked as made by destruction.
bool Body::isDebris() const
{
    const Entity* child = firstChild;
    return dynamic && hasFlag(EntityFlag::destructionMade) && child && child->kind == EntityKind::Shape &&
           !child->nextSibling && child->hasFlag(EntityFlag::destructionMade) &&
           static_cast<const Shape*>(child)->hasShapeFlag(ShapeFlag::Small);
}

// ---- Shape merging ------------------------------------------------------------------------

namespace {

// |c| within 0.001 of 0 or of 1.
bool nearUnitOrZero(float c)
{
    c = fabsf(c);
    return c <= 0.001f || fabsf(c - 1.0f) <= 0.001f;
}

// Voxel (x, y, z) of the grid is filled.
bool filledAt(const VoxelObject& g, const TVec3& p)
{
    // The point is in the grid's own frame, in metres. Outside the grid counts as empty.
    const int32_t x = g.voxelIndexOf(p.x), y = g.voxelIndexOf(p.y), z = g.voxelIndexOf(p.z);
    return x >= 0 && y >= 0 && z >= 0 && x < g.sizeX && y < g.sizeY && z < g.sizeZ && g.voxels[g.indexOf(x, y, z)];
}

// Clamps as a float before converting, since converting a value too large for an int32_t is
// undefined. For size 10, -3.2 gives 0, 4.7 gives 4 and 25 gives 9.
int32_t clampIndex(float v, int32_t size)
{
    float f = floorf(fminf(fmaxf(v, -1.0f), float(size)));
    int32_t i = int32_t(f);
    return i < 0 ? 0 : (i > size - 1 ? size - 1 : i);
}

// Clears the voxels of `a` that lie under the filled voxels of `b`; true when any went. Adds the
// voxels of `a` it tested to `cells`.
bool carveEarlierShape(const Shape& a, const Shape& b, int64_t& cells)
{
    VoxelObject& ga = *a.grid;
    const VoxelObject& gb = *b.grid;
    if (ga.isEmpty() || gb.isEmpty())
        return false;
    // Maps b's frame into a's; its inverse takes a voxel centre of `a` into b's grid.
    const TTransform bInA = a.getWorldTransform().toLocal(b.getWorldTransform());
    const TAabb boxA = ga.getLocalBounds().grown(0.05f);
    const TAabb boxB = gb.getLocalBounds().grown(0.05f);
    // A cheap rejection in b's frame before the costlier clipping, whose result is a box in a's
    // frame.
    if (!boxA.inverseTransformed(bInA).overlaps(boxB))
        return false;
    const TAabb clip = TAabb::intersectTransformed(boxA, boxB, bInA);
    if (!clip.isValid())
        return false;

    const float sA = ga.voxelSize, sB = gb.voxelSize;
    const int32_t size[3] = {ga.sizeX, ga.sizeY, ga.sizeZ};
    int32_t lo[3], hi[3];
    // Widens the range by a voxel on each side, within the grid, so rounding loses none at the
    // border. With voxels of 0.1 and a size of 10, a clip from 0.32 to 0.58 gives voxels 3 to 5,
    // widened to 2 to 6.
    for (int k = 0; k < 3; k++) {
        lo[k] = clampIndex(clip.min[k] / sA, size[k]) - 1;
        lo[k] = lo[k] > 0 ? lo[k] : 0;
        hi[k] = clampIndex(clip.max[k] / sA, size[k]) + 1;
        hi[k] = hi[k] < size[k] - 1 ? hi[k] : size[k] - 1;
    }

    bool aligned = nearUnitOrZero(bInA.rotateVector(kAxisX).x) && nearUnitOrZero(bInA.rotateVector(kAxisY).y);
    for (int k = 0; k < 3 && aligned; k++) {
        // The offset must be within 1% of a whole number of b's voxels. Rounding may put it just
        // below the whole number, as 2.999 for 3, so a fraction near 1 passes as well.
        const float f = fabsf(bInA.pos[k] / sB);
        const float frac = f - floorf(f);
        aligned = frac <= 0.01f || frac >= 0.99f;
    }

    // Slightly less than half a voxel, so the probed corners lie inside the voxel and not on faces
    // shared with its neighbours.
    const float probe = 0.45f * sA;
    // Counts the whole range, empty voxels included, because the loop visits them too.
    cells += int64_t(hi[0] - lo[0] + 1) * (hi[1] - lo[1] + 1) * (hi[2] - lo[2] + 1);
    bool carved = false;
    for (int32_t z = lo[2]; z <= hi[2]; z++)
        for (int32_t y = lo[1]; y <= hi[1]; y++)
            for (int32_t x = lo[0]; x <= hi[0]; x++) {
                uint8_t& v = ga.voxels[ga.indexOf(x, y, z)];
                if (!v)
                    continue;
                const TVec3 centre = TVec3(float(x) + 0.5f, float(y) + 0.5f, float(z) + 0.5f) * sA;
                bool covered;
                if (aligned) {
                    covered = filledAt(gb, bInA.inverseTransformPoint(centre));
                } else {
                    // All eight corners must be covered; the first uncovered one ends the search
                    // and the voxel stays, even if it is partly covered.
                    covered = true;
                    for (int corner = 0; corner < 8 && covered; corner++) {
                        const TVec3 o((corner & 1) ? probe : -probe, (corner & 2) ? probe : -probe,
                                      (corner & 4) ? probe : -probe);
                        covered = filledAt(gb, bInA.inverseTransformPoint(centre + o));
                    }
                }
                if (covered) {
                    // Only the palette index changes here; removeShapeOverlaps() rebuilds the
                    // grid's caches once all carving is done.
                    v = 0;
                    carved = true;
                }
            }
    return carved;
}

} // namespace

// Removes voxels that two shapes of the body both fill and returns what the pair search reports as
// compared. `unitsLeft` is a work budget that may be shared between threads; null means no limit.
// When it runs out, the remaining pairs keep their overlaps.
int64_t Body::removeShapeOverlaps(std::atomic<int64_t>* unitsLeft)
{
    ShapeList shapes;
    getShapes(shapes);
    const int32_t n = shapes.count();
    TInlineArray<uint8_t, kInlineShapes> changed;
    changed.resize(n);
    for (uint8_t& c : changed)
        c = 0;
    // Only shapes that meet can carve one another: a voxel goes when points within it lie in a
    // filled voxel of the other, so both boxes hold them. Their world boxes (grown a little for
    // rounding) find the pairs, which are then carved in the order of the pairs of the child
    // list, later shapes carving earlier ones. A shape carves with its voxels as they were
    // before it was carved, as each is carved only by those after it.
    TArray<TAabb> boxes;
    TArray<uint8_t> present;
    boxes.resize(n);
    present.resize(n);
    for (int32_t i = 0; i < n; i++) {
        const VoxelObject* g = shapes[i]->grid;
        present[i] = g && !g->isEmpty();
        if (present[i])
            boxes[i] = g->getLocalBounds().grown(0.01f).transformed(shapes[i]->getWorldTransform());
    }
    // No more pairs are looked for than the units left pay for.
    TArray<uint64_t> pairs;
    const int64_t compared = overlappingBoxPairs(
        boxes, present, pairs, unitsLeft ? unitsLeft->load(std::memory_order_relaxed) / kCarveUnitsPerPair : INT64_MAX);
    // Every pair found is paid for at once, before any carving.
    if (unitsLeft)
        unitsLeft->fetch_sub(pairs.count() * kCarveUnitsPerPair, std::memory_order_relaxed);
    for (uint64_t pair : pairs) {
        // Tested between pairs, so a carve under way is finished and the budget can end below
        // zero. Exactly zero still allows another pair.
        if (unitsLeft && unitsLeft->load(std::memory_order_relaxed) < 0)
            break;
        // The later shape is in the high half and the earlier in the low half: 0x0000000400000001
        // means shape 4 carves shape 1.
        const int32_t b = int32_t(pair >> 32), a = int32_t(pair & 0xFFFFFFFFu);
        int64_t cells = 0;
        const bool carved = carveEarlierShape(*shapes[a], *shapes[b], cells);
        // Integer division: a pair that tested fewer than `kCarveCellsPerUnit` voxels costs
        // nothing more.
        if (unitsLeft)
            unitsLeft->fetch_sub(cells / kCarveCellsPerUnit, std::memory_order_relaxed);
        if (carved) {
            // The connectivity pass that follows erases the slivers left behind.
            shapes[a]->grid->dropFragments = 1;
            changed[a] = 1;
        }
    }
    // Runs over every non-empty grid, whether or not it met another shape and whatever is left of
    // the budget.
    for (int32_t i = 0; i < n; i++) {
        VoxelObject* g = shapes[i]->grid;
        if (!g || g->isEmpty())
            continue;
        const int64_t total = g->getVoxelTotal();
        for (int64_t k = 0; k < total; k++) {
            if (g->voxels[k] == 255) {
                g->voxels[k] = 0;
                changed[i] = 1;
            }
        }
    }
    // Done after both passes, so a grid carved by several shapes is rebuilt only once.
    for (int32_t i = 0; i < n; i++) {
        if (changed[i]) {
            shapes[i]->grid->rebuildCaches();
            shapes[i]->grid->markTextureDirty();
        }
    }
    return compared;
}

// Contact rows with breaking limits: every voxel contact enters the solver with its normal
// impulse capped by what the touching materials withstand, and contacts that may break
// something are listed as candidates. Runs in the add-contact jobs; reads bodies, shapes,
// joints and palettes and writes only its solver batch and the candidate list it is given.
#include <cfloat>

#include "world/entity/body.h"
#include "world/entity/joint.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/physics/physics.h"
#include "world/physics/solver.h"
#include "world/vox/palette.h"

namespace {

const float kImpactStrength[MATERIAL_KIND_COUNT] = {
    0.0f, // none
    0.2f, // glass
    1.0f, // wood
    2.0f, // masonry
    1.0f, // plaster
    3.0f, // metal
    0.0f, // heavymetal
    0.0f, // rock
    3.0f, // dirt
    0.2f, // foliage
    0.6f, // plastic
    0.0f, // hardmetal
    0.0f, // hardmasonry
    0.5f, // ice
    0.0f, // unphysical
};

// Impulse per unit of material strength and shape strength.
constexpr float kImpulsePerStrength = 1200.0f;
// Below this relative speed only "autobreak" makes a contact a candidate.
constexpr float kBreakSpeed = 6.0f;
// The limit a "breakall" shape leaves the breakable side of a contact.
constexpr float kBreakAllLimit = 0.01f;

int32_t voxelKind(const Shape* shape, int32_t voxel)
{
    const VoxelObject* grid = shape->grid;
    if (!grid || voxel < 0 || voxel >= grid->getVoxelTotal())
        return MATERIAL_NONE;
    return grid->getMaterial(grid->voxels[voxel]).kind;
}

TVec3 velocityAt(const Shape* shape, const TVec3& point)
{
    const Body* body = shape->getBody();
    return body ? body->getVelocityAtPoint(point) : TVec3();
}

bool isUnbreakable(const Shape* shape)
{
    const Body* body = shape->getBody();
    return shape->hasFlag(EntityFlag::unbreakable) || (body && body->hasFlag(EntityFlag::unbreakable));
}

bool hasAutoBreak(const Shape* shape)
{
    const Body* body = shape->getBody();
    return shape->hasFlag(EntityFlag::autoBreak) || (body && body->hasFlag(EntityFlag::autoBreak));
}

// A joint on A's list links A and B, in either order, connected or not.
bool jointLinks(const Shape* a, const Shape* b)
{
    if (!a->firstJoint || !b->firstJoint)
        return false;
    for (const Joint* j = a->firstJoint; j; j = j->nextOn(a))
        if ((j->shapeA == a && j->shapeB == b) || (j->shapeA == b && j->shapeB == a))
            return true;
    return false;
}

} // namespace

float materialImpactStrength(int32_t kind)
{
    return kind >= 0 && kind < MATERIAL_KIND_COUNT ? kImpactStrength[kind] : 0.0f;
}

void ImpactRecord::addContact(int32_t voxelA, int32_t voxelB, const TVec3& at, const TVec3& normal)
{
    addContact(voxelA, voxelB, at, normal, velocityAt(shapeA, at) - velocityAt(shapeB, at));
}

void ImpactRecord::addContact(int32_t voxelA, int32_t voxelB, const TVec3& at, const TVec3& normal, const TVec3& v)
{
    const float h = v.dot(normal);
    const float t = (v - normal * h).length();
    if (!(h > kMinSpeed) && !(t > kMinSpeed))
        return;
    const Body* bodyA = shapeA->getBody();
    const Body* bodyB = shapeB->getBody();
    if (bodyA && bodyA->dynamic)
        materialA = voxelKind(shapeA, voxelA);
    if (bodyB && bodyB->dynamic)
        materialB = voxelKind(shapeB, voxelB);
    point = at;
    normalSpeed = h > normalSpeed ? h : normalSpeed;
    slidingSpeed = t > slidingSpeed ? t : slidingSpeed;
}

void Physics::addContact(int32_t batch, Shape* shapeA, Shape* shapeB, int32_t voxelA, int32_t voxelB,
                         const TVec3& point, const TVec3& normal, float separation, uint32_t sortKey,
                         TArray<BreakCandidate>& candidates, uint64_t pairKey)
{
    const Body* bodyA = shapeA->getBody();
    const Body* bodyB = shapeB->getBody();
    if (!bodyA || !bodyB)
        return;
    // Material lookups and speeds only where they can matter: most contacts are between
    // shapes that cannot break.
    const float strengthA = isUnbreakable(shapeA) ? 0.0f : materialImpactStrength(voxelKind(shapeA, voxelA));
    const float strengthB = isUnbreakable(shapeB) ? 0.0f : materialImpactStrength(voxelKind(shapeB, voxelB));
    const bool breakableA = strengthA > 0.0f;
    const bool breakableB = strengthB > 0.0f;

    float limitA = FLT_MAX, limitB = FLT_MAX;
    bool candidate = false;
    if ((breakableA || breakableB) &&
        (hasAutoBreak(shapeA) || hasAutoBreak(shapeB) ||
         (velocityAt(shapeA, point) - velocityAt(shapeB, point)).length() > kBreakSpeed) &&
        !jointLinks(shapeA, shapeB)) {
        candidate = true;
        if (breakableA)
            limitA = strengthA * kImpulsePerStrength * shapeA->strength;
        if (breakableB)
            limitB = strengthB * kImpulsePerStrength * shapeB->strength;
    }
    // A "breakall" shape breaks whatever breakable thing it touches, at any speed.
    if (shapeA->hasFlag(EntityFlag::breakAll) && breakableB) {
        limitB = kBreakAllLimit;
        candidate = true;
    }
    if (shapeB->hasFlag(EntityFlag::breakAll) && breakableA) {
        limitA = kBreakAllLimit;
        candidate = true;
    }

    const int32_t row = m_solver->addContactRow(batch, bodyA->solverIndex, bodyB->solverIndex, point, normal,
                                                separation, limitA < limitB ? limitA : limitB, sortKey, pairKey);
    if (candidate)
        candidates.push(BreakCandidate{row, shapeA, shapeB, point, limitA, limitB});
}

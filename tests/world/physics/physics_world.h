// Shared by the physics tests: the entity world with helpers for scenes of voxel boxes on a
// static voxel ground, and a frame step that does what the scene's frame does for physics
// (copying each body's transform into its previous transform before the fixed step).
#pragma once

#include <cmath>
#include <memory>
#include <vector>

#include "../entity/entity_world.h"
#include "../../support/solid_voxels.h"
#include "tlib/base/tjobs.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/physics/solver.h"

class PhysicsWorld : public EntityWorld {
protected:
    // A static ground of sx × sy × sz voxels whose top face lies at height `top`, its corner at
    // (x0, ·, z0).
    Body* makeGround(int32_t sx, int32_t sy, int32_t sz, float top = 0.0f, float x0 = -2.0f, float z0 = -2.0f,
                     uint8_t index = TestIndex::Masonry)
    {
        Body* ground = makeBody(false, TTransform(TVec3(x0, top - 0.1f * float(sy), z0), TQuat()));
        addShape(ground, makeGrid(sx, sy, sz, [index](int32_t, int32_t, int32_t) { return index; }));
        ground->updateMass();
        return ground;
    }
    // A dynamic body of one n × n × n shape whose corner is at `corner`.
    Body* makeBox(const TVec3& corner, int32_t n = 4, uint8_t index = TestIndex::Wood, const TQuat& rot = TQuat())
    {
        Body* body = makeBody(true, TTransform(corner, rot));
        addShape(body, makeGrid(n, n, n, [index](int32_t, int32_t, int32_t) { return index; }));
        body->updateMass();
        body->setTransform(body->transform);
        return body;
    }
    // A small piece of sx × sy × sz voxels (`fill` gives each its index) dropped from 30 cm at
    // (x, ·, 0), tilted `tilt` degrees about x and then turned `yaw` degrees about the vertical,
    // and set spinning: a piece as a hole leaves it.
    template <typename Fill>
    Body* dropSpinningPiece(float x, int32_t sx, int32_t sy, int32_t sz, float tilt, float yaw, Fill fill)
    {
        const TQuat rot = TQuat::fromAxisAngle(TVec3(0, 1, 0), yaw * 3.14159265f / 180.0f) *
                          TQuat::fromAxisAngle(TVec3(1, 0, 0), tilt * 3.14159265f / 180.0f);
        Body* b = makeBody(true, TTransform(TVec3(x, 0.3f, 0.0f), rot));
        addShape(b, makeGrid(sx, sy, sz, fill));
        b->updateMass();
        b->setTransform(b->transform);
        b->angularVelocity = TVec3(0.3f, 0.2f, -0.4f);
        return b;
    }
    // One frame of one fixed step.
    void stepFrame(int32_t frames = 1)
    {
        for (int32_t i = 0; i < frames; i++) {
            for (Entity* e : scene.kindList(EntityKind::Body))
                static_cast<Body*>(e)->frameTransform = static_cast<Body*>(e)->transform;
            physics().step(1.0f / 60.0f);
        }
    }
    TSolver& solver() { return physics().solver(); }
};

// Runs a test body with a job manager of a given worker count, restoring the absence of one.
struct ScopedJobManager {
    explicit ScopedJobManager(int workers) { TJobManager::create(workers); }
    ~ScopedJobManager() { TJobManager::destroy(); }
};

// Positions and rotations of the bodies, bit for bit: what runs that must end alike compare.
inline std::vector<float> finalStates(const TArray<Body*>& bodies)
{
    std::vector<float> state;
    for (const Body* b : bodies)
        for (float f : {b->transform.pos.x, b->transform.pos.y, b->transform.pos.z, b->transform.rot.x,
                        b->transform.rot.y, b->transform.rot.z, b->transform.rot.w})
            state.push_back(f);
    return state;
}

// Whether every number of the body's place, rotation, velocity and spin is finite.
inline bool finiteState(const Body* b)
{
    for (float f : {b->transform.pos.x, b->transform.pos.y, b->transform.pos.z, b->transform.rot.x, b->transform.rot.y,
                    b->transform.rot.z, b->transform.rot.w, b->velocity.x, b->velocity.y, b->velocity.z,
                    b->angularVelocity.x, b->angularVelocity.y, b->angularVelocity.z})
        if (!std::isfinite(f))
            return false;
    return true;
}

// How many of the body's voxels have their centre in a solid cell of the grid of the other
// body's first shape: each of them is half a voxel or more inside it, lodged.
inline int32_t lodged(const Body* body, const Body* solid)
{
    const Shape* solidShape = static_cast<const Shape*>(solid->firstChild);
    const VoxelObject& s = *solidShape->grid;
    const TTransform solidWorld = solidShape->getWorldTransform();
    int32_t n = 0;
    forEachSolidVoxel(body, [&](const TVec3& centre, float) {
        const TVec3 p = solidWorld.inverseTransformPoint(centre) * (1.0f / s.voxelSize);
        const Int3 c(int32_t(floorf(p.x)), int32_t(floorf(p.y)), int32_t(floorf(p.z)));
        if (c.x >= 0 && c.y >= 0 && c.z >= 0 && c.x < s.sizeX && c.y < s.sizeY && c.z < s.sizeZ &&
            (s.collisionFlags[s.indexOf(c.x, c.y, c.z)] & VoxelObject::kSolid))
            n++;
    });
    return n;
}

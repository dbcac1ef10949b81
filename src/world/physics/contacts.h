// The records that flow from the near phase into the solver and the step's after-work: a voxel
// contact, the strongest impact of a shape pair (for sounds and rumble) and a contact whose
// impulse was capped so that it may break the material. Plain values; each list has one writer.
#pragma once

#include <cstdint>

#include "tlib/base/tvec.h"

class Shape;

// A contact between a voxel of shape A (the tested one) and a cell of shape B's grid.
struct VoxelContact {
    int32_t batch; // solver batch of the row: the index of the collect job that made it
    Shape* shapeA;
    Shape* shapeB;
    int32_t voxelA; // index of A's voxel in its grid
    int32_t voxelB;
    TVec3 point;    // world
    TVec3 normal;   // world unit, from A's voxel towards B's
    float separation; // along the normal; negative for an overlap
    uint32_t sortKey; // orders the row within its island
    uint64_t pairKey; // the scanning and the scanned shape: with sortKey, unique in a step
    uint8_t wake;     // 1 on the first contact of each test direction of a pair
};

// A contact across a gap that the two bodies close within the step: they approach faster than
// the gap over a step. The solver can only give each body one velocity for the whole step, so
// a bounce starts where the body stands, with the gap still open, and a stop leaves it short of
// the surface; after the solve the bodies are moved to where they would have met
// (Physics::placeMeetingBodies). Contacts that already touch while the bodies close in are
// listed too: the body meets at the start of the step there, and is not moved.
struct MeetingContact {
    static constexpr float kMinGap = 0.001f;  // closer than this the gap does not show
    static constexpr float kMinSpeed = 0.5f;  // slower meetings leave gaps of a few millimetres

    Shape* shapeA;
    Shape* shapeB;
    TVec3 point;      // world, halfway across the gap
    TVec3 normal;     // world unit, from A towards B
    float separation; // the gap, positive
    float approach;   // closing speed along the normal at the start of the step
};

// Per test direction of a pair: the strongest impact among its contacts whose normal or
// sliding speed exceeded 0.5.
struct ImpactRecord {
    static constexpr float kMinSpeed = 0.5f;

    Shape* shapeA = nullptr;
    Shape* shapeB = nullptr;
    int32_t materialA = 0; // kind of A's voxel at the last impacting contact, when A is dynamic
    int32_t materialB = 0;
    TVec3 point;
    float normalSpeed = 0.0f;
    float slidingSpeed = 0.0f;

    // Folds one contact in: speeds from the bodies' velocities at the point.
    void addContact(int32_t voxelA, int32_t voxelB, const TVec3& point, const TVec3& normal);
    // The same with the relative velocity (A's body's minus B's at the point) already known.
    void addContact(int32_t voxelA, int32_t voxelB, const TVec3& point, const TVec3& normal,
                    const TVec3& relativeVelocity);
};

// A contact row that may break material when its impulse reaches a limit.
struct BreakCandidate {
    int32_t row; // the row's handle in the solver
    Shape* shapeA;
    Shape* shapeB;
    TVec3 point;
    float limitA; // the impulse at which A breaks (the largest float when it does not)
    float limitB;
};

// The impulse factor of a material kind; 0 for kinds that impacts never break.
float materialImpactStrength(int32_t kind);

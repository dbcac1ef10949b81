// The solver's work records: what the preparation of each row kind produces and the iterations
// read and write. Private to the solver's two source files. Positions A and B are the bodies'
// places in the island order (their slots in the compact velocity array); all vectors are in
// the bodies' principal frames at the start of the step.
#pragma once

#include <cstdint>

#include "tlib/base/tvec.h"

// One scalar constraint. The Jacobian is split into a linear and an angular part per side;
// the angular part of a point row is lever arm × direction, so that the relative velocity is
// four dot products.
struct SolverScalarRow {
    TVec3 linA, angA, linB, angB;
    TVec3 dwA, dwB; // angular velocity change per unit impulse: inverse inertia ∘ angular part
    float invMassA, invMassB;
    float target;
    float invK; // 1 / effective-mass denominator; 0 when nothing can move
    float lambda;
};

struct SolverWorkHeader {
    enum : int32_t { kStaticA = 1, kStaticB = 2 };
    int32_t kind;
    int32_t a;
    int32_t b;
    int32_t flags;
};

struct SolverContactWork {
    SolverWorkHeader h;
    TVec3 point;
    TVec3 leverA, leverB;
    float maxImpulse;
    float friction; // the pair's combined friction
    SolverScalarRow rows[3]; // normal, first tangent, second tangent
};

struct SolverJointWork {
    SolverWorkHeader h;
    TVec3 leverA, leverB;
    float limit;
    SolverScalarRow rows[3]; // world x, y, z
};

struct SolverLinearWork {
    SolverWorkHeader h;
    TVec3 leverA, leverB;
    float minImpulse, maxImpulse;
    SolverScalarRow row;
};

struct SolverAngularWork {
    SolverWorkHeader h;
    float minImpulse, maxImpulse;
    SolverScalarRow row;
};

struct SolverWheelWork {
    SolverWorkHeader h;
    TVec3 leverA, leverB;
    float errorGain, minImpulse, maxImpulse;
    SolverScalarRow row;
};

// Bytes of the work record of a row kind (0 for an unknown kind).
int32_t solverWorkSize(int32_t kind);

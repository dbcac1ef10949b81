// The solver's work records: what the preparation of each row kind produces and the iterations
// read and write. Private to the solver's two source files. Positions A and B are the bodies'
// places in the island order (their slots in the compact velocity array); all vectors are in
// the bodies' principal frames at the start of the step.
#pragma once

#include <cstdint>

#include "tlib/base/tquat.h"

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
    // kDrifted (contacts): a body's anchor places the contact's point farther than the bound
    // on correction from where the contact has it, so the anchors let go after the solve.
    enum : int32_t { kStaticA = 1, kStaticB = 2, kDrifted = 4 };
    int32_t kind;
    int32_t a;
    int32_t b;
    int32_t flags;
};

struct SolverContactWork {
    SolverWorkHeader h;
    float maxImpulse;
    float friction; // the pair's combined friction
    // How an impulse on an earlier row changes the velocity a later row sees: (first tangent
    // by normal, second tangent by normal, second tangent by first tangent). With them the
    // three rows read the bodies' velocities once and only their impulses run in sequence.
    float coupling[3];
    SolverScalarRow rows[3]; // normal, first tangent, second tangent
};

struct SolverJointWork {
    SolverWorkHeader h;
    TVec3 leverA, leverB;
    float limit;
    // The three rows are solved together: an impulse along one world axis moves the anchor
    // along the others too (through the bodies' turning), and a light body on a long arm turns
    // a thousand times more easily than it moves. Row by row, the eight passes then leave most
    // of the pull along the arm unsolved and the joint opens. invK3 is the inverse of the
    // rows' 3 × 3 effective mass (row-major); block false when it has no inverse (then the
    // rows are solved one by one).
    float invK3[9];
    bool block;
    // Joints linked into a chain through the bodies they share are solved together (see
    // TSolver::linkJointChains): the sorted rows of the joints before and after this one on its
    // chain (−1 at an end; both −1 for a joint solved alone), and where the chain's factors of
    // this joint are kept (an index into the island's thread's chain store).
    int32_t chainPrev, chainNext, chainSlot;
    SolverScalarRow rows[3]; // world x, y, z
};

struct SolverLinearWork {
    SolverWorkHeader h;
    TVec3 leverA, leverB;
    float minImpulse, maxImpulse;
    float length; // a rope row's rest length; 0 for other linear rows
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

// Row-major 3 × 3 matrices of rotations, for the many vectors a preparation turns.
inline void solverMatrixFromQuat(const TQuat& q, float m[9])
{
    const float xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z;
    const float xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z;
    const float wx = q.w * q.x, wy = q.w * q.y, wz = q.w * q.z;
    m[0] = 1 - 2 * (yy + zz), m[1] = 2 * (xy - wz), m[2] = 2 * (xz + wy);
    m[3] = 2 * (xy + wz), m[4] = 1 - 2 * (xx + zz), m[5] = 2 * (yz - wx);
    m[6] = 2 * (xz - wy), m[7] = 2 * (yz + wx), m[8] = 1 - 2 * (xx + yy);
}
inline TVec3 solverRotate(const float m[9], const TVec3& v)
{
    return {m[0] * v.x + m[1] * v.y + m[2] * v.z, m[3] * v.x + m[4] * v.y + m[5] * v.z,
            m[6] * v.x + m[7] * v.y + m[8] * v.z};
}
inline TVec3 solverRotateInverse(const float m[9], const TVec3& v)
{
    return {m[0] * v.x + m[3] * v.y + m[6] * v.z, m[1] * v.x + m[4] * v.y + m[7] * v.z,
            m[2] * v.x + m[5] * v.y + m[8] * v.z};
}

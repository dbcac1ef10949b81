// The solver's row kinds: contact (normal and two friction directions), ball joint, linear,
// angular and wheel rows. Each is added as a record, prepared once per step into its work
// record and solved in every iteration. Preparation and solving run in the island jobs.
#include <cmath>
#include <vector>

#include "world/physics/solver.h"
#include "world/physics/solver_work.h"

namespace {

const char* const kCombineModeNames[4] = {"average", "minimum", "multiply", "maximum"};

// The fraction of the position error (penetration, drift, joint gap) removed in one step.
constexpr float kCorrection = 0.8f;
constexpr float kJointCorrection = 0.5f;
// The share of a rope's stretch taken back in each pass over the positions after the step.
constexpr float kRopeProjection = 0.3f;
// The share of a rope's stretch taken back over a step's time while the substeps solve it.
constexpr float kRopeGain = 0.8f;

template <typename Record>
Record* appendRecord(SolverBatch& batch, int32_t kind, int32_t a, int32_t b, uint32_t key, int32_t batchIndex,
                     int32_t& handle, uint64_t tie = 0)
{
    int32_t index;
    Record* r = static_cast<Record*>(batch.append(int32_t(sizeof(Record)), index));
    r->h = SolverRowHeader{kind, a, b, key, tie};
    handle = batchIndex << TSolver::kHandleShift | index;
    return r;
}

// Builds a scalar row along world direction d between the two bodies with the given lever
// arms (principal frames; zero for an angular row, which also drops the linear part).
void prepareScalar(SolverScalarRow& row, const SolverWorkBody& a, const SolverWorkBody& b, const TVec3& d,
                   const TVec3& leverA, const TVec3& leverB, bool angular)
{
    const TVec3 dirA = solverRotateInverse(a.principalMatrix, -d);
    const TVec3 dirB = solverRotateInverse(b.principalMatrix, d);
    if (angular) {
        row.linA = row.linB = TVec3();
        row.angA = dirA;
        row.angB = dirB;
        row.invMassA = row.invMassB = 0.0f;
    } else {
        row.linA = dirA;
        row.linB = dirB;
        row.angA = leverA.cross(dirA);
        row.angB = leverB.cross(dirB);
        row.invMassA = a.invMass;
        row.invMassB = b.invMass;
    }
    row.dwA = a.invInertia * row.angA;
    row.dwB = b.invInertia * row.angB;
    const float k = row.invMassA + row.angA.dot(row.dwA) + row.invMassB + row.angB.dot(row.dwB);
    row.invK = k > 0.0f ? 1.0f / k : 0.0f;
    row.target = 0.0f;
    row.lambda = 0.0f;
}

inline float relativeVelocity(const SolverScalarRow& row, const TVec3* v, int32_t a, int32_t b)
{
    return row.linA.dot(v[2 * a]) + row.angA.dot(v[2 * a + 1]) + row.linB.dot(v[2 * b]) + row.angB.dot(v[2 * b + 1]);
}

// Adds Δ to the row's accumulated impulse kept within [lo, hi]; returns the Δ that stayed.
inline float clampAccumulated(SolverScalarRow& row, float delta, float lo, float hi)
{
    const float sum = row.lambda + delta;
    if (sum < lo) {
        delta = lo - row.lambda;
        row.lambda = lo;
    } else if (sum > hi) {
        delta = hi - row.lambda;
        row.lambda = hi;
    } else {
        row.lambda = sum;
    }
    return delta;
}

// Δ = (target − Jv) / K, accumulated impulse kept within [lo, hi], Δ applied to both bodies
// (never to a static one: its velocities are shared between islands).
inline void applyImpulse(SolverScalarRow& row, TVec3* v, const SolverWorkHeader& h, float delta, float lo, float hi)
{
    delta = clampAccumulated(row, delta, lo, hi);
    if (!(h.flags & SolverWorkHeader::kStaticA)) {
        v[2 * h.a] += row.linA * (delta * row.invMassA);
        v[2 * h.a + 1] += row.dwA * delta;
    }
    if (!(h.flags & SolverWorkHeader::kStaticB)) {
        v[2 * h.b] += row.linB * (delta * row.invMassB);
        v[2 * h.b + 1] += row.dwB * delta;
    }
}

inline void solveScalar(SolverScalarRow& row, TVec3* v, const SolverWorkHeader& h, float lo, float hi)
{
    applyImpulse(row, v, h, (row.target - relativeVelocity(row, v, h.a, h.b)) * row.invK, lo, hi);
}

// The velocity row k sees per unit impulse of row j: J_k M⁻¹ J_jᵀ.
inline float rowCoupling(const SolverScalarRow& k, const SolverScalarRow& j)
{
    return k.linA.dot(j.linA) * j.invMassA + k.angA.dot(j.dwA) + k.linB.dot(j.linB) * j.invMassB + k.angB.dot(j.dwB);
}

// The inverse of a symmetric 3 × 3 matrix (row-major) by its cofactors; false when its
// determinant is not above `floor` times the cube of its trace (nothing can move, or only along
// some directions).
template <typename T>
bool invertSymmetric3(const T k[9], T inv[9], T floor)
{
    const T c0 = k[4] * k[8] - k[5] * k[7];
    const T c1 = k[5] * k[6] - k[3] * k[8];
    const T c2 = k[3] * k[7] - k[4] * k[6];
    const T det = k[0] * c0 + k[1] * c1 + k[2] * c2;
    const T scale = k[0] + k[4] + k[8];
    if (!(scale > T(0)) || !(det > floor * scale * scale * scale))
        return false;
    const T r = T(1) / det;
    inv[0] = c0 * r;
    inv[1] = (k[2] * k[7] - k[1] * k[8]) * r;
    inv[2] = (k[1] * k[5] - k[2] * k[4]) * r;
    inv[3] = c1 * r;
    inv[4] = (k[0] * k[8] - k[2] * k[6]) * r;
    inv[5] = (k[2] * k[3] - k[0] * k[5]) * r;
    inv[6] = c2 * r;
    inv[7] = (k[1] * k[6] - k[0] * k[7]) * r;
    inv[8] = (k[0] * k[4] - k[1] * k[3]) * r;
    return true;
}

// The inverse of the 3 × 3 effective mass K_jk = J_j M⁻¹ J_kᵀ of three point rows (row-major).
// False when K has no usable inverse (nothing can move, or only along some directions).
bool invertEffectiveMass(const SolverScalarRow rows[3], float inv[9])
{
    float k[9];
    for (int j = 0; j < 3; j++)
        for (int i = 0; i < 3; i++)
            k[3 * j + i] = rowCoupling(rows[j], rows[i]);
    return invertSymmetric3(k, inv, 1e-6f);
}

// A ball joint's three rows at once: the impulse that brings all three relative velocities to
// their targets together, each axis's accumulated impulse then kept within the joint's limit.
void solveJoint(SolverJointWork& w, TVec3* v)
{
    const SolverWorkHeader& h = w.h;
    const TVec3 va = v[2 * h.a], wa = v[2 * h.a + 1], vb = v[2 * h.b], wb = v[2 * h.b + 1];
    float error[3];
    for (int k = 0; k < 3; k++) {
        const SolverScalarRow& row = w.rows[k];
        error[k] = row.target - (row.linA.dot(va) + row.angA.dot(wa) + row.linB.dot(vb) + row.angB.dot(wb));
    }
    float d[3];
    for (int k = 0; k < 3; k++) {
        const float* m = w.invK3 + 3 * k;
        d[k] = clampAccumulated(w.rows[k], m[0] * error[0] + m[1] * error[1] + m[2] * error[2], -w.limit, w.limit);
    }
    const SolverScalarRow& x = w.rows[0];
    const SolverScalarRow& y = w.rows[1];
    const SolverScalarRow& z = w.rows[2];
    if (!(h.flags & SolverWorkHeader::kStaticA)) {
        v[2 * h.a] = va + (x.linA * d[0] + y.linA * d[1] + z.linA * d[2]) * x.invMassA;
        v[2 * h.a + 1] = wa + x.dwA * d[0] + y.dwA * d[1] + z.dwA * d[2];
    }
    if (!(h.flags & SolverWorkHeader::kStaticB)) {
        v[2 * h.b] = vb + (x.linB * d[0] + y.linB * d[1] + z.linB * d[2]) * x.invMassB;
        v[2 * h.b + 1] = wb + x.dwB * d[0] + y.dwB * d[1] + z.dwB * d[2];
    }
}

// ---- Chains of joints ----------------------------------------------------------------------

// One side of a joint's three rows: the body it moves and the rows' parts for that body.
struct JointSide {
    int32_t body = -1; // sorted position; -1 for a static body
    const TVec3* lin[3];
    const TVec3* ang[3];
    const TVec3* dw[3];
    float invMass = 0.0f;
};

JointSide jointSide(const SolverJointWork& w, bool sideB)
{
    JointSide s;
    const bool fixed = (w.h.flags & (sideB ? SolverWorkHeader::kStaticB : SolverWorkHeader::kStaticA)) != 0;
    s.body = fixed ? -1 : (sideB ? w.h.b : w.h.a);
    for (int k = 0; k < 3; k++) {
        s.lin[k] = sideB ? &w.rows[k].linB : &w.rows[k].linA;
        s.ang[k] = sideB ? &w.rows[k].angB : &w.rows[k].angA;
        s.dw[k] = sideB ? &w.rows[k].dwB : &w.rows[k].dwA;
    }
    s.invMass = sideB ? w.rows[0].invMassB : w.rows[0].invMassA;
    return s;
}

// The side of joint w on the body at sorted position `body`.
JointSide sideOn(const SolverJointWork& w, int32_t body)
{
    const JointSide b = jointSide(w, true);
    return b.body == body ? b : jointSide(w, false);
}

// C[r][c] = J_r M⁻¹ J_cᵀ of row r of one joint and row c of another through their shared body.
void sideCoupling(const JointSide& x, const JointSide& y, double out[9])
{
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            out[3 * r + c] = double(x.lin[r]->dot(*y.lin[c])) * double(y.invMass) + double(x.ang[r]->dot(*y.dw[c]));
}

void multiplyBlocks(const double a[9], const double b[9], double out[9])
{
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            out[3 * r + c] = a[3 * r] * b[c] + a[3 * r + 1] * b[3 + c] + a[3 * r + 2] * b[6 + c];
}

// Δ = (target − Jv) / K with the accumulated impulse kept within [lo, hi]; returns Δ.
inline float clampedDelta(SolverScalarRow& row, float jv, float lo, float hi)
{
    return clampAccumulated(row, (row.target - jv) * row.invK, lo, hi);
}

// A contact's three rows: the normal row, then the two tangent rows of a four-sided friction
// pyramid bounded by this iteration's normal impulse. The velocities each row sees are the
// ones read at the start plus the couplings of the impulses before it, so the reads of all
// three rows overlap and the bodies' velocities are written once.
void solveContact(SolverContactWork& w, TVec3* v)
{
    const SolverWorkHeader& h = w.h;
    const TVec3 va = v[2 * h.a], wa = v[2 * h.a + 1], vb = v[2 * h.b], wb = v[2 * h.b + 1];
    SolverScalarRow& n = w.rows[0];
    SolverScalarRow& t1 = w.rows[1];
    SolverScalarRow& t2 = w.rows[2];
    const float jv0 = n.linA.dot(va) + n.angA.dot(wa) + n.linB.dot(vb) + n.angB.dot(wb);
    const float jv1 = t1.linA.dot(va) + t1.angA.dot(wa) + t1.linB.dot(vb) + t1.angB.dot(wb);
    const float jv2 = t2.linA.dot(va) + t2.angA.dot(wa) + t2.linB.dot(vb) + t2.angB.dot(wb);
    const float d0 = clampedDelta(n, jv0, 0.0f, w.maxImpulse);
    const float grip = w.friction * n.lambda;
    const float d1 = clampedDelta(t1, jv1 + d0 * w.coupling[0], -grip, grip);
    const float d2 = clampedDelta(t2, jv2 + d0 * w.coupling[1] + d1 * w.coupling[2], -grip, grip);
    if (!(h.flags & SolverWorkHeader::kStaticA)) {
        v[2 * h.a] = va + n.linA * (d0 * n.invMassA) + t1.linA * (d1 * t1.invMassA) + t2.linA * (d2 * t2.invMassA);
        v[2 * h.a + 1] = wa + n.dwA * d0 + t1.dwA * d1 + t2.dwA * d2;
    }
    if (!(h.flags & SolverWorkHeader::kStaticB)) {
        v[2 * h.b] = vb + n.linB * (d0 * n.invMassB) + t1.linB * (d1 * t1.invMassB) + t2.linB * (d2 * t2.invMassB);
        v[2 * h.b + 1] = wb + n.dwB * d0 + t1.dwB * d1 + t2.dwB * d2;
    }
}

// The lever arm of a world point, in the body's start principal frame.
inline TVec3 worldLever(const SolverWorkBody& w, const TVec3& p)
{
    return solverRotateInverse(w.principalMatrix, p - w.centreOfMass);
}

// Where the body's anchor places the body point that lies at world point p at the start of
// the step, minus p: a + Q(R0⁻¹(p − p0)) − p.
inline TVec3 anchorOffset(const SolverWorkBody& w, const TVec3& p)
{
    return w.anchor.pos + solverRotate(w.anchorMatrix, p - w.start.pos) - p;
}

// The lever arm of a point in body coordinates.
inline TVec3 bodyLever(const SolverWorkBody& w, const TVec3& q)
{
    return TQuat::rotateInverse(w.massFrame.rot, q - w.massFrame.pos);
}

inline float clampCorrection(float v, float limit)
{
    return v < -limit ? -limit : (v > limit ? limit : v);
}

// The separating speed a contact's normal row aims for, from the approach speed (measured before
// gravity, negative while the bodies close in) and the separation. The position term lets the
// bodies close a gap or pushes an overlap apart (up to the bound on correction); restitution
// returns its share of the approach speed when the bodies meet within the step. The larger of
// the two is the target, never their sum: added, the push out of an overlap would be thrown
// back as bounce, and a box dropped with restitution 0.8 would rise well above 0.64 of its
// drop height.
inline float normalTarget(float approach, float restitution, float separation, float limit, float dt)
{
    // A gap beyond the bound (only the swept test finds one) may be closed in full.
    const float beyond = separation > limit ? separation - limit : 0.0f;
    const float closing = (kCorrection * clampCorrection(separation, limit) + beyond) / dt;
    if (-approach <= closing)
        return -closing; // a gap that stays open through the step: nothing to bounce off yet
    const float bounce = -restitution * approach;
    return bounce > -closing ? bounce : -closing;
}

} // namespace

// ---- Combining ----------------------------------------------------------------------------

TString combineModeName(uint8_t mode)
{
    return TString(mode < 4 ? kCombineModeNames[mode] : "");
}

bool combineModeFromName(TStringView name, uint8_t& out)
{
    for (uint8_t i = 0; i < 4; i++) {
        if (name == kCombineModeNames[i]) {
            out = i;
            return true;
        }
    }
    return false;
}

float combineValues(float a, uint8_t modeA, float b, uint8_t modeB)
{
    const uint8_t mode = modeA > modeB ? modeA : modeB;
    switch (mode) {
    case 0:
        return (a + b) * 0.5f;
    case 1:
        return a < b ? a : b;
    case 2:
        return a * b;
    default:
        return a > b ? a : b;
    }
}

int32_t solverWorkSize(int32_t kind)
{
    switch (kind) {
    case SOLVER_ROW_CONTACT:
        return int32_t(sizeof(SolverContactWork));
    case SOLVER_ROW_JOINT:
        return int32_t(sizeof(SolverJointWork));
    case SOLVER_ROW_LINEAR:
        return int32_t(sizeof(SolverLinearWork));
    case SOLVER_ROW_ANGULAR:
        return int32_t(sizeof(SolverAngularWork));
    case SOLVER_ROW_WHEEL:
        return int32_t(sizeof(SolverWheelWork));
    default:
        return 0;
    }
}

// ---- Adding rows --------------------------------------------------------------------------

int32_t TSolver::addContactRow(int32_t batch, int32_t a, int32_t b, const TVec3& point, const TVec3& normal,
                               float separation, float maxImpulse, uint32_t key, uint64_t tie)
{
    int32_t handle;
    SolverContactRecord* r =
        appendRecord<SolverContactRecord>(m_batches[batch], SOLVER_ROW_CONTACT, a, b, key, batch, handle, tie);
    r->point = point;
    r->normal = normal;
    r->separation = separation;
    r->maxImpulse = maxImpulse;
    return handle;
}

int32_t TSolver::addJointRow(int32_t batch, int32_t a, int32_t b, const TVec3& anchorA, const TVec3& anchorB,
                             float limit, uint32_t key)
{
    int32_t handle;
    SolverJointRecord* r = appendRecord<SolverJointRecord>(m_batches[batch], SOLVER_ROW_JOINT, a, b, key, batch, handle);
    r->anchorA = anchorA;
    r->anchorB = anchorB;
    r->limit = limit;
    return handle;
}

int32_t TSolver::addLinearRow(int32_t batch, int32_t a, int32_t b, const TVec3& pointA, const TVec3& pointB,
                              const TVec3& axis, float target, float minImpulse, float maxImpulse, uint32_t key)
{
    int32_t handle;
    SolverLinearRecord* r =
        appendRecord<SolverLinearRecord>(m_batches[batch], SOLVER_ROW_LINEAR, a, b, key, batch, handle);
    r->pointA = pointA;
    r->pointB = pointB;
    r->axis = axis;
    r->target = target;
    r->minImpulse = minImpulse;
    r->maxImpulse = maxImpulse;
    r->length = 0.0f;
    return handle;
}

int32_t TSolver::addRopeRow(int32_t batch, int32_t a, int32_t b, const TVec3& pointA, const TVec3& pointB,
                            const TVec3& axis, float target, float length, float maxImpulse, uint32_t key)
{
    const int32_t handle = addLinearRow(batch, a, b, pointA, pointB, axis, target, 0.0f, maxImpulse, key);
    const SolverBatch& store = m_batches[batch];
    const int32_t index = handle & ((1 << kHandleShift) - 1);
    reinterpret_cast<SolverLinearRecord*>(const_cast<uint8_t*>(store.bytes.data()) + store.offsets[index])->length =
        length;
    m_ropes = true;
    return handle;
}

int32_t TSolver::addAngularRow(int32_t batch, int32_t a, int32_t b, const TVec3& axis, float target, float minImpulse,
                               float maxImpulse, uint32_t key)
{
    int32_t handle;
    SolverAngularRecord* r =
        appendRecord<SolverAngularRecord>(m_batches[batch], SOLVER_ROW_ANGULAR, a, b, key, batch, handle);
    r->axis = axis;
    r->target = target;
    r->minImpulse = minImpulse;
    r->maxImpulse = maxImpulse;
    return handle;
}

int32_t TSolver::addWheelRow(int32_t batch, int32_t a, int32_t b, const TVec3& pointA, const TVec3& pointB,
                             const TVec3& axis, float target, float errorGain, float minImpulse, float maxImpulse,
                             uint32_t key)
{
    int32_t handle;
    SolverWheelRecord* r = appendRecord<SolverWheelRecord>(m_batches[batch], SOLVER_ROW_WHEEL, a, b, key, batch, handle);
    r->pointA = pointA;
    r->pointB = pointB;
    r->axis = axis;
    r->target = target;
    r->errorGain = errorGain;
    r->minImpulse = minImpulse;
    r->maxImpulse = maxImpulse;
    return handle;
}

// ---- Preparation --------------------------------------------------------------------------

void TSolver::prepareRow(int32_t sorted)
{
    const SolverRowHeader* rec = m_rows[m_sortedRowToIndex[sorted]];
    uint8_t* out = m_workStore.data() + m_workOffsets[sorted];
    SolverWorkHeader h;
    h.kind = rec->kind;
    h.a = m_bodyToSorted[rec->bodyA];
    h.b = m_bodyToSorted[rec->bodyB];
    h.flags = (m_bodies[rec->bodyA].isStatic ? SolverWorkHeader::kStaticA : 0) |
              (m_bodies[rec->bodyB].isStatic ? SolverWorkHeader::kStaticB : 0);
    const SolverWorkBody& a = m_work[h.a];
    const SolverWorkBody& b = m_work[h.b];
    // The island's velocities are not in the compact array yet: read them from the work bodies.
    TVec3 local[4] = {a.velocity, a.angularVelocity, b.velocity, b.angularVelocity};
    auto jv = [&](const SolverScalarRow& row) {
        return row.linA.dot(local[0]) + row.angA.dot(local[1]) + row.linB.dot(local[2]) + row.angB.dot(local[3]);
    };

    switch (rec->kind) {
    case SOLVER_ROW_CONTACT: {
        const SolverContactRecord& r = *reinterpret_cast<const SolverContactRecord*>(rec);
        SolverContactWork& w = *reinterpret_cast<SolverContactWork*>(out);
        w.h = h;
        const TVec3 n = r.normal;
        TVec3 t1 = fabsf(n.z) <= 0.5f ? TVec3(-n.y, n.x, 0.0f) : TVec3(0.0f, -n.z, n.y);
        const float len = t1.length();
        t1 = len > 0.0f ? t1 * (1.0f / len) : kAxisZ;
        const TVec3 t2 = n.cross(t1);
        const TVec3 pA = r.point - n * (r.separation * 0.5f);
        const TVec3 pB = r.point + n * (r.separation * 0.5f);
        const TVec3 leverA = worldLever(a, pA), leverB = worldLever(b, pB);
        w.maxImpulse = r.maxImpulse;
        w.friction = combineValues(a.friction, a.frictionMode, b.friction, b.frictionMode);
        const float e = combineValues(a.restitution, a.restitutionMode, b.restitution, b.restitutionMode);

        prepareScalar(w.rows[0], a, b, n, leverA, leverB, false);
        w.rows[0].target = normalTarget(jv(w.rows[0]), e, n.dot(pB - pA), maxCorrection, timeStep);

        // How far each body's anchor places the surface point from where the contact has it.
        const TVec3 offsetA = anchorOffset(a, pA), offsetB = anchorOffset(b, pB);
        const TVec3 drift = offsetB - offsetA;
        const float bound = maxCorrection * maxCorrection;
        if (offsetA.lengthSquared() > bound || offsetB.lengthSquared() > bound)
            w.h.flags |= SolverWorkHeader::kDrifted;
        const TVec3 tangents[2] = {t1, t2};
        for (int k = 0; k < 2; k++) {
            prepareScalar(w.rows[k + 1], a, b, tangents[k], leverA, leverB, false);
            w.rows[k + 1].target = kCorrection * clampCorrection(tangents[k].dot(drift), maxCorrection) / timeStep;
        }
        w.coupling[0] = rowCoupling(w.rows[1], w.rows[0]);
        w.coupling[1] = rowCoupling(w.rows[2], w.rows[0]);
        w.coupling[2] = rowCoupling(w.rows[2], w.rows[1]);
        break;
    }
    case SOLVER_ROW_JOINT: {
        const SolverJointRecord& r = *reinterpret_cast<const SolverJointRecord*>(rec);
        SolverJointWork& w = *reinterpret_cast<SolverJointWork*>(out);
        w.h = h;
        w.leverA = bodyLever(a, r.anchorA);
        w.leverB = bodyLever(b, r.anchorB);
        w.limit = r.limit;
        const TVec3 gap = b.start.transformPoint(r.anchorB) - a.start.transformPoint(r.anchorA);
        const TVec3 bias = gap * (-kJointCorrection / timeStep);
        const TVec3 axes[3] = {kAxisX, kAxisY, kAxisZ};
        for (int k = 0; k < 3; k++) {
            prepareScalar(w.rows[k], a, b, axes[k], w.leverA, w.leverB, false);
            w.rows[k].target = bias[k];
        }
        w.block = invertEffectiveMass(w.rows, w.invK3);
        w.chainPrev = w.chainNext = -1;
        break;
    }
    case SOLVER_ROW_LINEAR: {
        const SolverLinearRecord& r = *reinterpret_cast<const SolverLinearRecord*>(rec);
        SolverLinearWork& w = *reinterpret_cast<SolverLinearWork*>(out);
        w.h = h;
        w.leverA = bodyLever(a, r.pointA);
        w.leverB = bodyLever(b, r.pointB);
        w.minImpulse = r.minImpulse;
        w.maxImpulse = r.maxImpulse;
        prepareScalar(w.row, a, b, r.axis, w.leverA, w.leverB, false);
        w.row.target = r.target;
        w.length = r.length;
        break;
    }
    case SOLVER_ROW_ANGULAR: {
        const SolverAngularRecord& r = *reinterpret_cast<const SolverAngularRecord*>(rec);
        SolverAngularWork& w = *reinterpret_cast<SolverAngularWork*>(out);
        w.h = h;
        w.minImpulse = r.minImpulse;
        w.maxImpulse = r.maxImpulse;
        prepareScalar(w.row, a, b, r.axis, TVec3(), TVec3(), true);
        w.row.target = r.target;
        break;
    }
    case SOLVER_ROW_WHEEL: {
        const SolverWheelRecord& r = *reinterpret_cast<const SolverWheelRecord*>(rec);
        SolverWheelWork& w = *reinterpret_cast<SolverWheelWork*>(out);
        w.h = h;
        w.leverA = bodyLever(a, r.pointA);
        w.leverB = bodyLever(b, r.pointB);
        w.errorGain = r.errorGain;
        w.minImpulse = r.minImpulse;
        w.maxImpulse = r.maxImpulse;
        prepareScalar(w.row, a, b, r.axis, w.leverA, w.leverB, false);
        w.row.target = r.target;
        break;
    }
    default:
        break;
    }
}

// ---- Chains of joints ----------------------------------------------------------------------

// A chain of light links under a heavy end (a wrecking ball, a crane's hook on a chain): each
// joint solved by itself passes on only part of the load to the next within the eight passes,
// and the solver starts every step from zero impulses, so the joints opened until the position
// correction made up the rest: ten 2 kg links held a 200 kg end with 0.63 m of gaps between
// them. Joints that share bodies are therefore linked into chains and each chain is solved at
// once: the joints' 3 × 3 blocks of J M⁻¹ Jᵀ form a block-tridiagonal system along the chain,
// factored and then solved exactly in every pass, whatever the masses. A body takes part in at
// most two chained joints and the chained joints never close a loop of bodies; the joints left
// over (a third joint on a body, one closing a loop, one without an inverse) are solved alone,
// as before. The chains are solved after the island's other rows in every pass, so that a pass
// ends with them closed.
//
// Solved exactly, a chain under a heavy load is stiff across its length: the load's pull turns
// a light link about its joint far faster than a step resolves, and with the rows kept along
// the start's lever arms for the whole step the links swung into a zigzag that grew until the
// chain tore apart (a 324 kg end released level). An island with a chain is therefore solved in
// kChainSubsteps substeps (solveSubsteps), where its chained joints are measured again and
// factored anew at every substep, as ropes are.
namespace {

// Per chained joint of the island being solved on this thread: the inverse of its pivot block D,
// the coupling C = J M⁻¹ Jᵀ of its rows with the previous joint's through their shared body,
// L = C D⁻¹ of the previous joint, and its share of the current solve. Doubles: a link's block
// and its heavy load's differ by their mass ratio, and the links' velocities come out of the
// difference of the load's large impulses.
struct ChainFactors {
    double invD[9];
    double coupling[9];
    double lower[9];
    double carry[3];
};
thread_local std::vector<ChainFactors> tChainFactors;
// The first joint (sorted row) of every chain of the island being solved on this thread.
thread_local std::vector<int32_t> tChainLeads;

} // namespace

bool TSolver::linkJointChains(const SolverIsland& island)
{
    tChainFactors.clear();
    tChainLeads.clear();
    uint8_t* store = m_workStore.data();
    auto joint = [&](int32_t row) -> SolverJointWork& {
        return *reinterpret_cast<SolverJointWork*>(store + m_workOffsets[row]);
    };
    thread_local std::vector<int32_t> candidates;
    candidates.clear();
    for (int32_t r = island.firstRow; r < island.firstRow + island.rowCount; r++) {
        const SolverWorkHeader& h = *reinterpret_cast<const SolverWorkHeader*>(store + m_workOffsets[r]);
        if (h.kind == SOLVER_ROW_JOINT && h.a != h.b && joint(r).block)
            candidates.push_back(r);
    }
    if (candidates.size() < 2)
        return false;

    // Per island body: its group of bodies joined so far (union-find) and the two joints it may
    // hold, in the joints' sorted order.
    const int32_t first = island.firstBody;
    thread_local std::vector<int32_t> group, held, kept;
    group.resize(size_t(island.bodyCount));
    for (int32_t i = 0; i < island.bodyCount; i++)
        group[size_t(i)] = i;
    held.assign(size_t(2 * island.bodyCount), -1);
    kept.clear();
    auto root = [&](int32_t x) {
        while (group[size_t(x)] != x) {
            group[size_t(x)] = group[size_t(group[size_t(x)])];
            x = group[size_t(x)];
        }
        return x;
    };
    for (int32_t r : candidates) {
        const SolverWorkHeader& h = joint(r).h;
        const int32_t a = (h.flags & SolverWorkHeader::kStaticA) ? -1 : h.a - first;
        const int32_t b = (h.flags & SolverWorkHeader::kStaticB) ? -1 : h.b - first;
        if ((a >= 0 && held[size_t(2 * a + 1)] >= 0) || (b >= 0 && held[size_t(2 * b + 1)] >= 0))
            continue;
        if (a >= 0 && b >= 0) {
            const int32_t ra = root(a), rb = root(b);
            if (ra == rb)
                continue;
            group[size_t(ra)] = rb;
        }
        for (int32_t x : {a, b})
            if (x >= 0)
                held[size_t(2 * x + (held[size_t(2 * x)] >= 0 ? 1 : 0))] = r;
        kept.push_back(r);
    }

    // The chained joint beside `r` through its side (A or B), or -1.
    auto beside = [&](int32_t r, bool sideB) {
        const SolverWorkHeader& h = joint(r).h;
        if (h.flags & (sideB ? SolverWorkHeader::kStaticB : SolverWorkHeader::kStaticA))
            return -1;
        const int32_t x = (sideB ? h.b : h.a) - first;
        const int32_t p = held[size_t(2 * x)], q = held[size_t(2 * x + 1)];
        return p == r ? q : p;
    };
    // Each group of chained joints is a path; it is walked from its end that comes first in
    // the sorted order, which then solves it.
    bool any = false;
    for (int32_t r : kept) {
        SolverJointWork& lead = joint(r);
        const int32_t na = beside(r, false), nb = beside(r, true);
        if (lead.chainPrev != -1 || lead.chainNext != -1 || (na >= 0) == (nb >= 0))
            continue;
        int32_t previous = -1;
        for (int32_t at = r; at >= 0;) {
            const int32_t x = beside(at, false), y = beside(at, true);
            const int32_t next = x >= 0 && x != previous ? x : (y != previous ? y : -1);
            joint(at).chainPrev = previous;
            joint(at).chainNext = next;
            joint(at).chainSlot = int32_t(tChainFactors.size());
            tChainFactors.emplace_back();
            previous = at;
            at = next;
        }
        tChainLeads.push_back(r);
        any = true;
    }
    return any && factorJointChains(island);
}

bool TSolver::factorJointChains(const SolverIsland& island)
{
    uint8_t* store = m_workStore.data();
    auto joint = [&](int32_t row) -> SolverJointWork& {
        return *reinterpret_cast<SolverJointWork*>(store + m_workOffsets[row]);
    };
    bool any = false;
    for (int32_t r = island.firstRow; r < island.firstRow + island.rowCount; r++) {
        const SolverWorkHeader& h = *reinterpret_cast<const SolverWorkHeader*>(store + m_workOffsets[r]);
        if (h.kind != SOLVER_ROW_JOINT || joint(r).chainPrev != -1 || joint(r).chainNext < 0)
            continue;
        // The factors: D₁ = K₁, D_k = K_k − C_k D_{k−1}⁻¹ C_kᵀ, in doubles.
        bool factored = true;
        double lastInvD[9] = {};
        const SolverJointWork* last = nullptr;
        for (int32_t at = r; at >= 0 && factored; at = joint(at).chainNext) {
            SolverJointWork& w = joint(at);
            ChainFactors& f = tChainFactors[size_t(w.chainSlot)];
            double k[9], part[9];
            sideCoupling(jointSide(w, false), jointSide(w, false), k);
            sideCoupling(jointSide(w, true), jointSide(w, true), part);
            for (int i = 0; i < 9; i++)
                k[i] += part[i];
            if (last) {
                // The body this joint shares with the one before it.
                const int32_t a = jointSide(w, false).body;
                const bool onLast = a >= 0 && (a == jointSide(*last, false).body || a == jointSide(*last, true).body);
                const int32_t shared = onLast ? a : jointSide(w, true).body;
                sideCoupling(sideOn(w, shared), sideOn(*last, shared), f.coupling);
                multiplyBlocks(f.coupling, lastInvD, f.lower);
                const double* c = f.coupling;
                const double* l = f.lower;
                for (int i = 0; i < 3; i++)
                    for (int j = 0; j < 3; j++)
                        k[3 * i + j] -= l[3 * i] * c[3 * j] + l[3 * i + 1] * c[3 * j + 1] + l[3 * i + 2] * c[3 * j + 2];
            }
            factored = invertSymmetric3(k, lastInvD, 1e-12);
            for (int i = 0; i < 9; i++)
                f.invD[i] = lastInvD[i];
            last = &w;
        }
        if (!factored) {
            // Left to the joints one by one from now on.
            for (int32_t at = r; at >= 0;) {
                const int32_t next = joint(at).chainNext;
                joint(at).chainPrev = joint(at).chainNext = -2;
                at = next;
            }
            continue;
        }
        any = true;
    }
    return any;
}

// Solves the chain's system A x = b by its factors, b_k given per joint by `rhs` (three values);
// leaves x_k in each joint's carry.
template <typename Rhs>
void TSolver::substituteChain(SolverJointWork& lead, Rhs rhs)
{
    uint8_t* store = m_workStore.data();
    // Forward: y_k = b_k − L_k y_{k−1}.
    SolverJointWork* w = &lead;
    const ChainFactors* previous = nullptr;
    for (;;) {
        ChainFactors& f = tChainFactors[size_t(w->chainSlot)];
        rhs(*w, f.carry);
        if (previous) {
            const double* l = f.lower;
            const double* p = previous->carry;
            for (int k = 0; k < 3; k++)
                f.carry[k] -= l[3 * k] * p[0] + l[3 * k + 1] * p[1] + l[3 * k + 2] * p[2];
        }
        previous = &f;
        if (w->chainNext < 0)
            break;
        w = reinterpret_cast<SolverJointWork*>(store + m_workOffsets[w->chainNext]);
    }
    // Backward: x_k = D_k⁻¹ (y_k − C_{k+1}ᵀ x_{k+1}).
    const ChainFactors* after = nullptr;
    for (;;) {
        ChainFactors& f = tChainFactors[size_t(w->chainSlot)];
        double y[3] = {f.carry[0], f.carry[1], f.carry[2]};
        if (after) {
            const double* c = after->coupling;
            const double* x = after->carry;
            for (int k = 0; k < 3; k++)
                y[k] -= c[k] * x[0] + c[3 + k] * x[1] + c[6 + k] * x[2];
        }
        const double* d = f.invD;
        for (int k = 0; k < 3; k++)
            f.carry[k] = d[3 * k] * y[0] + d[3 * k + 1] * y[1] + d[3 * k + 2] * y[2];
        after = &f;
        if (w->chainPrev < 0)
            break;
        w = reinterpret_cast<SolverJointWork*>(store + m_workOffsets[w->chainPrev]);
    }
}

void TSolver::solveJointChain(SolverJointWork& lead, TVec3* v)
{
    uint8_t* store = m_workStore.data();
    // Every joint's velocity error read from the same velocities.
    substituteChain(lead, [v](const SolverJointWork& w, double* b) {
        const SolverWorkHeader& h = w.h;
        for (int k = 0; k < 3; k++) {
            const SolverScalarRow& row = w.rows[k];
            b[k] = double(row.target - (row.linA.dot(v[2 * h.a]) + row.angA.dot(v[2 * h.a + 1]) +
                                        row.linB.dot(v[2 * h.b]) + row.angB.dot(v[2 * h.b + 1])));
        }
    });
    // The impulses, each axis's sum kept within the joint's limit.
    for (SolverJointWork* w = &lead;; w = reinterpret_cast<SolverJointWork*>(store + m_workOffsets[w->chainNext])) {
        const SolverWorkHeader& h = w->h;
        float d[3];
        for (int k = 0; k < 3; k++)
            d[k] = clampAccumulated(w->rows[k], float(tChainFactors[size_t(w->chainSlot)].carry[k]), -w->limit,
                                    w->limit);
        const SolverScalarRow& x = w->rows[0];
        const SolverScalarRow& y = w->rows[1];
        const SolverScalarRow& z = w->rows[2];
        if (!(h.flags & SolverWorkHeader::kStaticA)) {
            v[2 * h.a] += (x.linA * d[0] + y.linA * d[1] + z.linA * d[2]) * x.invMassA;
            v[2 * h.a + 1] += x.dwA * d[0] + y.dwA * d[1] + z.dwA * d[2];
        }
        if (!(h.flags & SolverWorkHeader::kStaticB)) {
            v[2 * h.b] += (x.linB * d[0] + y.linB * d[1] + z.linB * d[2]) * x.invMassB;
            v[2 * h.b + 1] += x.dwB * d[0] + y.dwB * d[1] + z.dwB * d[2];
        }
        if (w->chainNext < 0)
            break;
    }
}

// ---- Rope lengths -------------------------------------------------------------------------

// After the bodies have moved, a rope still longer than its length pulls its two ends together
// on the positions alone, measured from where the ends are now and not along the direction the
// rope had at the start of the step. Ropes that start out straight (a bridge hung without slack)
// sag only by stretching, and a correction through the velocities along the start direction
// overshoots: the planks of such a bridge kept turning at the bound of their angular window
// (5 rad/s) and the bridge never came to rest. The contacts of the island take part only so that
// a pulled body does not sink deeper into what rests on it. Only ropes without a bound on their
// pull take part.
void TSolver::projectRopes(const SolverIsland& island)
{
    uint8_t* store = m_workStore.data();
    bool ropes = false;
    for (int32_t i = island.firstRow; i < island.firstRow + island.rowCount && !ropes; i++) {
        const SolverWorkHeader& h = *reinterpret_cast<const SolverWorkHeader*>(store + m_workOffsets[i]);
        ropes = h.kind == SOLVER_ROW_LINEAR && reinterpret_cast<const SolverLinearWork&>(h).length > 0.0f;
    }
    if (!ropes)
        return;
    // Contacts: the body points that touch, in principal frames, and the separation the
    // projection may not deepen.
    struct Touch {
        int32_t row;
        TVec3 leverA, leverB, pA, pB, n;
        float floor;
    };
    thread_local std::vector<Touch> touches;
    touches.clear();
    auto pointOf = [](const SolverWorkBody& x, const TVec3& lever) {
        return x.centreOfMass + TQuat::rotate(x.principal, lever);
    };
    for (int32_t i = island.firstRow; i < island.firstRow + island.rowCount; i++) {
        const SolverWorkHeader& h = *reinterpret_cast<const SolverWorkHeader*>(store + m_workOffsets[i]);
        if (h.kind != SOLVER_ROW_CONTACT || h.a == h.b)
            continue;
        const SolverContactRecord& c = *reinterpret_cast<const SolverContactRecord*>(m_rows[m_sortedRowToIndex[i]]);
        const SolverWorkBody& a = m_work[h.a];
        const SolverWorkBody& b = m_work[h.b];
        Touch t;
        t.row = i;
        t.n = c.normal;
        t.pA = c.point - c.normal * (c.separation * 0.5f);
        t.pB = c.point + c.normal * (c.separation * 0.5f);
        t.leverA = TQuat::rotateInverse(a.startPrincipal, t.pA - a.start.transformPoint(a.massFrame.pos));
        t.leverB = TQuat::rotateInverse(b.startPrincipal, t.pB - b.start.transformPoint(b.massFrame.pos));
        const float now = c.separation + t.n.dot((pointOf(b, t.leverB) - t.pB) - (pointOf(a, t.leverA) - t.pA));
        t.floor = now < 0.0f ? now : 0.0f;
        touches.push_back(t);
    }
    auto push = [&](int32_t ha, int32_t hb, int32_t flags, const TVec3& leverA, const TVec3& leverB, const TVec3& n,
                    float amount, bool full) {
        // Moves A along -n and B along n at the two points so that they part by `amount` (by a
        // share of it unless `full`).
        SolverWorkBody& a = m_work[ha];
        SolverWorkBody& b = m_work[hb];
        const TVec3 nA = TQuat::rotateInverse(a.principal, -n);
        const TVec3 nB = TQuat::rotateInverse(b.principal, n);
        const bool moveA = !(flags & SolverWorkHeader::kStaticA);
        const bool moveB = !(flags & SolverWorkHeader::kStaticB);
        const TVec3 cA = leverA.cross(nA), cB = leverB.cross(nB);
        float k = 0.0f;
        if (moveA)
            k += a.invMass + cA.dot(a.invInertia * cA);
        if (moveB)
            k += b.invMass + cB.dot(b.invInertia * cB);
        if (!(k > 0.0f))
            return;
        const float impulse = (full ? 1.0f : kRopeProjection) * amount / k;
        SolverWorkBody* bodies[2] = {&a, &b};
        const TVec3 dirs[2] = {-n, n};
        const TVec3 turns[2] = {cA, cB};
        const bool moves[2] = {moveA, moveB};
        for (int side = 0; side < 2; side++) {
            if (!moves[side])
                continue;
            SolverWorkBody& x = *bodies[side];
            x.centreOfMass += dirs[side] * (impulse * x.invMass);
            const TVec3 turn = TQuat::rotate(x.principal, x.invInertia * turns[side] * impulse);
            const TQuat dq(turn.x * 0.5f, turn.y * 0.5f, turn.z * 0.5f, 0.0f);
            TQuat q = x.principal;
            const TQuat add = dq * q;
            q = TQuat(q.x + add.x, q.y + add.y, q.z + add.z, q.w + add.w);
            q.normalize();
            x.principal = q;
        }
    };
    for (int32_t pass = 0; pass < kIterations; pass++) {
        for (Touch& t : touches) {
            const SolverWorkHeader& h = *reinterpret_cast<const SolverWorkHeader*>(store + m_workOffsets[t.row]);
            const SolverContactRecord& c = *reinterpret_cast<const SolverContactRecord*>(m_rows[m_sortedRowToIndex[t.row]]);
            const float now = c.separation + t.n.dot((pointOf(m_work[h.b], t.leverB) - t.pB) -
                                                      (pointOf(m_work[h.a], t.leverA) - t.pA));
            if (now < t.floor)
                push(h.a, h.b, h.flags, t.leverA, t.leverB, t.n, t.floor - now, true);
        }
        for (int32_t i = island.firstRow; i < island.firstRow + island.rowCount; i++) {
            const int32_t r = (pass & 1) ? m_oddOrder[i] : i;
            const SolverWorkHeader& h = *reinterpret_cast<const SolverWorkHeader*>(store + m_workOffsets[r]);
            if (h.kind != SOLVER_ROW_LINEAR || h.a == h.b)
                continue;
            const SolverLinearWork& w = *reinterpret_cast<const SolverLinearWork*>(&h);
            if (!(w.length > 0.0f))
                continue;
            SolverWorkBody& a = m_work[h.a];
            SolverWorkBody& b = m_work[h.b];
            const TVec3 pA = a.centreOfMass + TQuat::rotate(a.principal, w.leverA);
            const TVec3 pB = b.centreOfMass + TQuat::rotate(b.principal, w.leverB);
            const TVec3 gap = pA - pB;
            const float d = gap.length();
            const float stretch = d - w.length;
            if (!(stretch > 0.0f) || !(d > 0.0f))
                continue;
            // A towards B and B towards A, by a share of the stretch.
            push(h.a, h.b, h.flags, w.leverA, w.leverB, gap * (1.0f / d), stretch, false);
        }
    }
}

// ---- Substeps ------------------------------------------------------------------------------

bool TSolver::holdsRopes(const SolverIsland& island) const
{
    const uint8_t* store = m_workStore.data();
    for (int32_t i = island.firstRow; i < island.firstRow + island.rowCount; i++) {
        const SolverWorkHeader& h = *reinterpret_cast<const SolverWorkHeader*>(store + m_workOffsets[i]);
        if (h.kind == SOLVER_ROW_LINEAR && reinterpret_cast<const SolverLinearWork&>(h).length > 0.0f)
            return true;
    }
    return false;
}

// Ropes hold light bodies under heavy ones: a bridge of 10 kg planks carries a 100 kg block through
// contacts, and the solver starts every step from zero impulses. Within the eight passes of one
// step the block's weight reaches the ropes only in part, the ropes give way as if elastic, and a
// deck on ropes at its mid-height rolls under a load whose centre is above them (a ten-plank
// bridge tipped a 100 kg block off sideways; more passes did not hold it). An island where such
// ropes pull is therefore solved in kRopeSubsteps parts of the step: gravity, the rows and the
// bodies' motion in turn, every row aimed again from where its bodies are after the last
// substep, so what a substep leaves unsolved is seen and taken up by the next one. Odd passes go
// through the rows backwards, so neither end of a chain of ropes is served first in every pass
// (one order only favours one side, and the deck rolled towards it). Impulse bounds are shared
// out over the substeps; the rows report the step's summed impulses.
//
// Ropes are measured anew at every substep along the line between their ends as it is now
// (their short lengths turn quickly as planks pitch; kept along the start direction they set
// the planks spinning). A stretched rope takes back kRopeGain of its stretch over a whole step's
// time, as at the step's start; a slack one lets its ends part only by the slack left. Other
// rows keep their start directions and move their position targets by how far their bodies have
// moved along them.
void TSolver::solveSubsteps(const SolverIsland& island, int32_t substeps, int32_t passes, bool chains)
{
    const float dt = timeStep;
    const float h = dt / float(substeps);
    const float share = 1.0f / float(substeps);
    uint8_t* store = m_workStore.data();
    TVec3* v = m_velocities.data();
    const int32_t first = island.firstBody;
    const int32_t bodyEnd = island.firstBody + island.bodyCount;

    // Per row: the prepared targets and bounds, what a contact needs to be aimed again, and the
    // impulses summed over the substeps.
    struct RowStep {
        float target[3];
        float total[3];
        float lo, hi, gain;
        float approach, restitution, separation;
    };
    thread_local std::vector<RowStep> steps;
    thread_local std::vector<TVec3> moved; // per island body: linear, angular; start principal frame
    steps.assign(size_t(island.rowCount), RowStep{});
    // A one-row record's impulse bounds: shared out over the substeps, then given back whole.
    const auto shareBounds = [share](auto& w, RowStep& st) {
        st.lo = w.minImpulse;
        st.hi = w.maxImpulse;
        w.minImpulse = st.lo * share;
        w.maxImpulse = st.hi * share;
    };
    const auto restoreBounds = [](auto& w, const RowStep& st) {
        w.minImpulse = st.lo;
        w.maxImpulse = st.hi;
        w.row.lambda = st.total[0];
    };
    moved.assign(size_t(2 * island.bodyCount), TVec3());

    for (int32_t i = 0; i < island.rowCount; i++) {
        const int32_t r = island.firstRow + i;
        RowStep& st = steps[size_t(i)];
        uint8_t* record = store + m_workOffsets[r];
        const SolverWorkHeader& hd = *reinterpret_cast<const SolverWorkHeader*>(record);
        switch (hd.kind) {
        case SOLVER_ROW_CONTACT: {
            SolverContactWork& w = *reinterpret_cast<SolverContactWork*>(record);
            const SolverWorkBody& a = m_work[hd.a];
            const SolverWorkBody& b = m_work[hd.b];
            for (int k = 0; k < 3; k++)
                st.target[k] = w.rows[k].target;
            st.hi = w.maxImpulse;
            // Before gravity, as the preparation measured it.
            const SolverScalarRow& n = w.rows[0];
            st.approach = n.linA.dot(a.velocity) + n.angA.dot(a.angularVelocity) + n.linB.dot(b.velocity) +
                          n.angB.dot(b.angularVelocity);
            st.restitution = combineValues(a.restitution, a.restitutionMode, b.restitution, b.restitutionMode);
            st.separation = reinterpret_cast<const SolverContactRecord*>(m_rows[m_sortedRowToIndex[r]])->separation;
            w.maxImpulse = st.hi * share;
            break;
        }
        case SOLVER_ROW_JOINT: {
            SolverJointWork& w = *reinterpret_cast<SolverJointWork*>(record);
            for (int k = 0; k < 3; k++)
                st.target[k] = w.rows[k].target;
            st.hi = w.limit;
            w.limit = st.hi * share;
            break;
        }
        case SOLVER_ROW_LINEAR:
            shareBounds(*reinterpret_cast<SolverLinearWork*>(record), st);
            break;
        case SOLVER_ROW_ANGULAR:
            shareBounds(*reinterpret_cast<SolverAngularWork*>(record), st);
            break;
        case SOLVER_ROW_WHEEL: {
            SolverWheelWork& w = *reinterpret_cast<SolverWheelWork*>(record);
            shareBounds(w, st);
            st.gain = w.errorGain;
            w.errorGain = st.gain * share;
            break;
        }
        default:
            break;
        }
    }

    // How far a row's bodies have moved along it since the start of the step.
    auto along = [&](const SolverScalarRow& row, const SolverWorkHeader& hd) {
        float x = 0.0f;
        if (!(hd.flags & SolverWorkHeader::kStaticA))
            x += row.linA.dot(moved[size_t(2 * (hd.a - first))]) + row.angA.dot(moved[size_t(2 * (hd.a - first) + 1)]);
        if (!(hd.flags & SolverWorkHeader::kStaticB))
            x += row.linB.dot(moved[size_t(2 * (hd.b - first))]) + row.angB.dot(moved[size_t(2 * (hd.b - first) + 1)]);
        return x;
    };

    // A steady push given before the step (the water's lift, which prepareBody took out of the
    // velocities) is given a substep's share at a time, as gravity is. Given whole before the
    // first substep, a floating plank held down by a rope rose against it, the rope stopped it
    // in the first substep, and it sank through the rest of the step under gravity alone: it
    // ended every step sinking at 8 to 12 cm/s in place, bobbing a few tenths of a millimetre a
    // step, and never slept.
    thread_local std::vector<TVec3> pushes; // per island body: linear, angular; start principal frame
    pushes.assign(size_t(2 * island.bodyCount), TVec3());
    for (int32_t s = first; s < bodyEnd; s++) {
        const SolverWorkBody& w = m_work[s];
        if (w.flags & SolverWorkBody::kStatic)
            continue;
        const SolverBody& b = m_bodies[m_sortedBodyToIndex[s]];
        pushes[size_t(2 * (s - first))] = TQuat::rotateInverse(w.startPrincipal, b.steadyPush) * share;
        pushes[size_t(2 * (s - first) + 1)] = TQuat::rotateInverse(w.startPrincipal, b.steadySpin) * share;
        v[2 * s] = w.velocity;
        v[2 * s + 1] = w.angularVelocity;
    }
    const float correctionBound = kCorrection * maxCorrection / dt;
    for (int32_t step = 0; step < substeps; step++) {
        for (int32_t s = first; s < bodyEnd; s++) {
            if (m_work[s].flags & SolverWorkBody::kStatic)
                continue;
            v[2 * s] += TQuat::rotateInverse(m_work[s].startPrincipal, gravity) * h + pushes[size_t(2 * (s - first))];
            v[2 * s + 1] += pushes[size_t(2 * (s - first) + 1)];
        }
        // Aim the rows again from where the bodies are now; every substep starts from zero
        // impulses.
        bool chainsMoved = false;
        for (int32_t i = 0; i < island.rowCount; i++) {
            const RowStep& st = steps[size_t(i)];
            uint8_t* record = store + m_workOffsets[island.firstRow + i];
            const SolverWorkHeader& hd = *reinterpret_cast<const SolverWorkHeader*>(record);
            switch (hd.kind) {
            case SOLVER_ROW_CONTACT: {
                SolverContactWork& w = *reinterpret_cast<SolverContactWork*>(record);
                // A gap may close within the substep and no further; an overlap is pushed apart
                // at the step's rate (at the substep's, the push would be thrown back as bounce).
                const float separation = st.separation + along(w.rows[0], hd);
                const float closing = separation > 0.0f
                                          ? separation / h
                                          : kCorrection * clampCorrection(separation, maxCorrection) / dt;
                float target = -closing;
                if (-st.approach > closing) {
                    const float bounce = -st.restitution * st.approach;
                    target = bounce > -closing ? bounce : -closing;
                }
                w.rows[0].target = target;
                for (int k = 1; k < 3; k++)
                    w.rows[k].target =
                        clampCorrection(st.target[k] - kCorrection * along(w.rows[k], hd) / dt, correctionBound);
                for (SolverScalarRow& row : w.rows)
                    row.lambda = 0.0f;
                break;
            }
            case SOLVER_ROW_JOINT: {
                SolverJointWork& w = *reinterpret_cast<SolverJointWork*>(record);
                if (w.chainPrev >= 0 || w.chainNext >= 0) {
                    // A chained joint is measured again as its bodies are now, as a rope is:
                    // the pull of a heavy load turns the light links about their joints far
                    // faster than a step resolves, and rows kept along the start's lever arms
                    // swung the chain into a zigzag that grew until it tore apart.
                    const SolverWorkBody& a = m_work[hd.a];
                    const SolverWorkBody& b = m_work[hd.b];
                    const TVec3 pA = a.centreOfMass + TQuat::rotate(a.principal, w.leverA);
                    const TVec3 pB = b.centreOfMass + TQuat::rotate(b.principal, w.leverB);
                    const TVec3 leverA = TQuat::rotateInverse(a.startPrincipal, pA - a.centreOfMass);
                    const TVec3 leverB = TQuat::rotateInverse(b.startPrincipal, pB - b.centreOfMass);
                    const TVec3 gap = pB - pA;
                    const TVec3 axes[3] = {kAxisX, kAxisY, kAxisZ};
                    // The links' inertia turns with them: a rod's inverse inertia about its
                    // length is many times that across it, so it is taken as the body lies now.
                    const TQuat turnA = a.startPrincipal.conjugate() * a.principal;
                    const TQuat turnB = b.startPrincipal.conjugate() * b.principal;
                    for (int k = 0; k < 3; k++) {
                        SolverScalarRow& row = w.rows[k];
                        prepareScalar(row, a, b, axes[k], leverA, leverB, false);
                        row.dwA = TQuat::rotate(turnA, a.invInertia * TQuat::rotateInverse(turnA, row.angA));
                        row.dwB = TQuat::rotate(turnB, b.invInertia * TQuat::rotateInverse(turnB, row.angB));
                        const float kk = row.invMassA + row.angA.dot(row.dwA) + row.invMassB + row.angB.dot(row.dwB);
                        row.invK = kk > 0.0f ? 1.0f / kk : 0.0f;
                        row.target = -kJointCorrection * gap[k] / dt;
                    }
                    chainsMoved = true;
                    break;
                }
                for (int k = 0; k < 3; k++) {
                    w.rows[k].target = st.target[k] - kJointCorrection * along(w.rows[k], hd) / dt;
                    w.rows[k].lambda = 0.0f;
                }
                break;
            }
            case SOLVER_ROW_LINEAR: {
                SolverLinearWork& w = *reinterpret_cast<SolverLinearWork*>(record);
                w.row.lambda = 0.0f;
                if (!(w.length > 0.0f) || hd.a == hd.b)
                    break;
                const SolverWorkBody& a = m_work[hd.a];
                const SolverWorkBody& b = m_work[hd.b];
                const TVec3 pA = a.centreOfMass + TQuat::rotate(a.principal, w.leverA);
                const TVec3 pB = b.centreOfMass + TQuat::rotate(b.principal, w.leverB);
                const float d = (pA - pB).length();
                if (!(d > 0.0f))
                    break;
                // Lever arms in the start principal frames, which the velocities are kept in.
                prepareScalar(w.row, a, b, (pA - pB) * (1.0f / d),
                              TQuat::rotateInverse(a.startPrincipal, pA - a.centreOfMass),
                              TQuat::rotateInverse(b.startPrincipal, pB - b.centreOfMass), false);
                const float stretch = d - w.length;
                w.row.target = stretch > 0.0f ? kRopeGain * stretch / dt : stretch / h;
                break;
            }
            case SOLVER_ROW_ANGULAR: {
                SolverScalarRow& row = reinterpret_cast<SolverAngularWork*>(record)->row;
                row.lambda = 0.0f;
                if (chains) {
                    // As the chained joints' rows: the bodies' inertia as they lie now.
                    const SolverWorkBody& a = m_work[hd.a];
                    const SolverWorkBody& b = m_work[hd.b];
                    const TQuat turnA = a.startPrincipal.conjugate() * a.principal;
                    const TQuat turnB = b.startPrincipal.conjugate() * b.principal;
                    row.dwA = TQuat::rotate(turnA, a.invInertia * TQuat::rotateInverse(turnA, row.angA));
                    row.dwB = TQuat::rotate(turnB, b.invInertia * TQuat::rotateInverse(turnB, row.angB));
                    const float kk = row.angA.dot(row.dwA) + row.angB.dot(row.dwB);
                    row.invK = kk > 0.0f ? 1.0f / kk : 0.0f;
                }
                break;
            }
            case SOLVER_ROW_WHEEL:
                reinterpret_cast<SolverWheelWork*>(record)->row.lambda = 0.0f;
                break;
            default:
                break;
            }
        }
        if (chainsMoved && step > 0)
            factorJointChains(island);
        for (int32_t pass = 0; pass < passes; pass++) {
            solveRows(island, false, (pass & 1) != 0);
            clampAngularVelocities(island);
        }
        // As in an island solved in one, a static body's stop is handed on at once to what
        // presses on it (solver_shocks.cpp): a crate on a rope or in a chain of joints, struck
        // by a body many times heavier, was pushed into the wall behind it.
        propagateShocks(island);
        capSpeeds(island);
        for (int32_t i = 0; i < island.rowCount; i++) {
            RowStep& st = steps[size_t(i)];
            const uint8_t* record = store + m_workOffsets[island.firstRow + i];
            switch (reinterpret_cast<const SolverWorkHeader*>(record)->kind) {
            case SOLVER_ROW_CONTACT:
                for (int k = 0; k < 3; k++)
                    st.total[k] += reinterpret_cast<const SolverContactWork*>(record)->rows[k].lambda;
                break;
            case SOLVER_ROW_JOINT:
                for (int k = 0; k < 3; k++)
                    st.total[k] += reinterpret_cast<const SolverJointWork*>(record)->rows[k].lambda;
                break;
            case SOLVER_ROW_LINEAR:
                st.total[0] += reinterpret_cast<const SolverLinearWork*>(record)->row.lambda;
                break;
            case SOLVER_ROW_ANGULAR:
                st.total[0] += reinterpret_cast<const SolverAngularWork*>(record)->row.lambda;
                break;
            case SOLVER_ROW_WHEEL:
                st.total[0] += reinterpret_cast<const SolverWheelWork*>(record)->row.lambda;
                break;
            default:
                break;
            }
        }
        // The bodies move through the substep.
        for (int32_t s = first; s < bodyEnd; s++) {
            SolverWorkBody& w = m_work[s];
            if (w.flags & SolverWorkBody::kStatic)
                continue;
            const TVec3 lin = v[2 * s], ang = v[2 * s + 1];
            moved[size_t(2 * (s - first))] += lin * h;
            moved[size_t(2 * (s - first) + 1)] += ang * h;
            w.centreOfMass += TQuat::rotate(w.startPrincipal, lin) * h;
            const float spin2 = ang.lengthSquared();
            if (spin2 > 0.0f) {
                const float spin = sqrtf(spin2);
                const TVec3 axis = TQuat::rotate(w.startPrincipal, ang * (1.0f / spin));
                w.principal = TQuat::fromAxisAngle(axis, spin * h) * w.principal;
                w.principal.normalize();
            }
        }
    }

    // The step's impulses and bounds, as the reads and the integration expect them.
    for (int32_t i = 0; i < island.rowCount; i++) {
        const RowStep& st = steps[size_t(i)];
        uint8_t* record = store + m_workOffsets[island.firstRow + i];
        switch (reinterpret_cast<const SolverWorkHeader*>(record)->kind) {
        case SOLVER_ROW_CONTACT: {
            SolverContactWork& w = *reinterpret_cast<SolverContactWork*>(record);
            w.maxImpulse = st.hi;
            for (int k = 0; k < 3; k++)
                w.rows[k].lambda = st.total[k];
            break;
        }
        case SOLVER_ROW_JOINT: {
            SolverJointWork& w = *reinterpret_cast<SolverJointWork*>(record);
            w.limit = st.hi;
            for (int k = 0; k < 3; k++)
                w.rows[k].lambda = st.total[k];
            break;
        }
        case SOLVER_ROW_LINEAR:
            restoreBounds(*reinterpret_cast<SolverLinearWork*>(record), st);
            break;
        case SOLVER_ROW_ANGULAR:
            restoreBounds(*reinterpret_cast<SolverAngularWork*>(record), st);
            break;
        case SOLVER_ROW_WHEEL: {
            SolverWheelWork& w = *reinterpret_cast<SolverWheelWork*>(record);
            restoreBounds(w, st);
            w.errorGain = st.gain;
            break;
        }
        default:
            break;
        }
    }
    for (int32_t s = first; s < bodyEnd; s++) {
        SolverWorkBody& w = m_work[s];
        if (w.flags & SolverWorkBody::kStatic)
            continue;
        w.velocity = v[2 * s];
        w.angularVelocity = v[2 * s + 1];
    }
}

// ---- Iterations ---------------------------------------------------------------------------

void TSolver::solveRows(const SolverIsland& island, bool odd, bool backwards)
{
    TVec3* v = m_velocities.data();
    uint8_t* store = m_workStore.data();
    const int32_t end = island.firstRow + island.rowCount;
    const int32_t* order = m_oddOrder.data();
    for (int32_t j = island.firstRow; j < end; j++) {
        const int32_t r = backwards ? end - 1 - (j - island.firstRow) : (odd ? order[j] : j);
        uint8_t* record = store + m_workOffsets[r];
        const SolverWorkHeader& h = *reinterpret_cast<const SolverWorkHeader*>(record);
        switch (h.kind) {
        case SOLVER_ROW_CONTACT: {
            SolverContactWork& w = *reinterpret_cast<SolverContactWork*>(record);
            if (h.a != h.b) {
                solveContact(w, v);
                break;
            }
            // A body against itself (no producer makes one): row by row on the shared slots.
            solveScalar(w.rows[0], v, h, 0.0f, w.maxImpulse);
            const float grip = w.friction * w.rows[0].lambda;
            solveScalar(w.rows[1], v, h, -grip, grip);
            solveScalar(w.rows[2], v, h, -grip, grip);
            break;
        }
        case SOLVER_ROW_JOINT: {
            SolverJointWork& w = *reinterpret_cast<SolverJointWork*>(record);
            // Chained joints are solved with their chains after the other rows.
            if (w.chainNext >= 0 || w.chainPrev >= 0)
                break;
            if (w.block && h.a != h.b) {
                solveJoint(w, v);
                break;
            }
            for (SolverScalarRow& row : w.rows)
                solveScalar(row, v, h, -w.limit, w.limit);
            break;
        }
        case SOLVER_ROW_LINEAR: {
            SolverLinearWork& w = *reinterpret_cast<SolverLinearWork*>(record);
            solveScalar(w.row, v, h, w.minImpulse, w.maxImpulse);
            break;
        }
        case SOLVER_ROW_ANGULAR: {
            SolverAngularWork& w = *reinterpret_cast<SolverAngularWork*>(record);
            solveScalar(w.row, v, h, w.minImpulse, w.maxImpulse);
            break;
        }
        case SOLVER_ROW_WHEEL: {
            SolverWheelWork& w = *reinterpret_cast<SolverWheelWork*>(record);
            // The impulse the row may apply grows with its velocity error.
            const float error = w.row.target - relativeVelocity(w.row, v, h.a, h.b);
            const float s = fabsf(error * w.errorGain);
            const float lo = w.minImpulse > -s ? w.minImpulse : -s;
            const float hi = w.maxImpulse < s ? w.maxImpulse : s;
            applyImpulse(w.row, v, h, error * w.row.invK, lo, hi);
            break;
        }
        default:
            break;
        }
    }
    // The chains last, so that every pass leaves their joints closed whatever other rows (a
    // joint's own rotational friction among them) did to their links.
    for (int32_t lead : tChainLeads) {
        SolverJointWork& w = *reinterpret_cast<SolverJointWork*>(store + m_workOffsets[lead]);
        if (w.chainNext >= 0)
            solveJointChain(w, v);
    }
}

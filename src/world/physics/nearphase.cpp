#include "world/physics/nearphase.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/physics/crowdpairs.h"
#include "world/physics/physics.h"
#include "world/physics/solver.h"
#include "world/physics/stepjobs.h"
#include "world/physics/sweep.h"

namespace {

// Distances of the contact model, in metres (made for voxels of 0.1).
// A cell of the other grid is a neighbour of a voxel whose centre lies within this of the
// cell's centre, where an axis along which the centre lies over the cell (within half a cell,
// plus rounding) adds nothing. Measured plainly between centres, a voxel resting over the
// corner of four cells, half a voxel off the grid in x and z, lay 0.1225 from each of them and
// touched none; on the grid the rule is the plain one.
constexpr float kReach = 0.12f;
constexpr float kOverCellSlack = 1.0e-5f;
// Relative motion of a voxel in a step that asks for the swept test: beyond the gap that the
// neighbourhood test sees (kReach − kSurfaceGap) a voxel could pass the surface unseen.
constexpr float kSweepMin = 0.02f;
constexpr float kSurfaceGap = 0.1f;      // centre distance of two touching voxels
// A normal component below this counts as lying in the contact's plane.
constexpr float kTangentialNormal = 0.3f;
// Where a light body stands on the ground on a voxel open on both sides along an axis, the lean
// of the normal along that axis over which the contact moves from the middle of the face to the
// rim it leans to (GridTest::surfacePoint).
constexpr float kRimLean = 0.03f;
// A normal whose part along gravity passes this comes from ground beneath the voxel.
constexpr float kGroundNormal = 0.9f;
// The solver's levels of contacts: a centimetre of height each, counted down from 10 km.
constexpr float kLevelCeiling = 10000.0f;
constexpr float kLevelHeight = 0.01f;
constexpr uint32_t kLevelCount = 1u << (32 - TSolver::kKeyLevelShift);
constexpr float kSameNormal = 0.95f;     // a voxel keeps one contact per direction within ~18°
constexpr float kBoundsGrowth = 0.02f;
// Relative motion per step that makes a pair fast (its voxels take the swept test): the same
// gap, since a pair moving 0.02 to 0.05 m a step went from beyond the neighbourhood's sight
// to 3 cm deep in one step.
constexpr float kFastMotion = kSweepMin;
// Add-contact jobs start at this many contacts; below, the step's thread adds them.
constexpr int32_t kAddContactJobMin = 256;
// With fewer pairs than this the step's thread collects their contacts in one batch.
constexpr int32_t kCollectJobPairs = 32;
constexpr int32_t kAddContactJobFull = 1024;

constexpr uint8_t kOpenFaces = 0x3F;

struct FaceClassTable {
    uint8_t classOf[64];
    constexpr FaceClassTable() : classOf()
    {
        constexpr uint8_t byAxes[4] = {0, 2, 1, 3};
        for (int bits = 0; bits < 64; bits++) {
            const int axes = ((bits & 0x03) != 0) + ((bits & 0x0C) != 0) + ((bits & 0x30) != 0);
            classOf[bits] = byAxes[axes];
        }
    }
};
constexpr FaceClassTable kFaceClasses;

constexpr int32_t kEdge = 1;
constexpr int32_t kCorner = 3;

// A rotation as a row-major matrix and a translation: the many points of a scan are placed
// without quaternion arithmetic.
struct Placement {
    float m[9];
    TVec3 t;

    explicit Placement(const TTransform& tr)
    {
        const TQuat& q = tr.rot;
        const float xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z;
        const float xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z;
        const float wx = q.w * q.x, wy = q.w * q.y, wz = q.w * q.z;
        m[0] = 1 - 2 * (yy + zz), m[1] = 2 * (xy - wz), m[2] = 2 * (xz + wy);
        m[3] = 2 * (xy + wz), m[4] = 1 - 2 * (xx + zz), m[5] = 2 * (yz - wx);
        m[6] = 2 * (xz - wy), m[7] = 2 * (yz + wx), m[8] = 1 - 2 * (xx + yy);
        t = tr.pos;
    }
    TVec3 rotate(const TVec3& v) const
    {
        return {m[0] * v.x + m[1] * v.y + m[2] * v.z, m[3] * v.x + m[4] * v.y + m[5] * v.z,
                m[6] * v.x + m[7] * v.y + m[8] * v.z};
    }
    TVec3 apply(const TVec3& v) const { return rotate(v) + t; }
};

// Zeroes the components of v that point through faces that are not open.
inline TVec3 maskByOpenFaces(TVec3 v, uint8_t faces)
{
    for (int k = 0; k < 3; k++) {
        const uint8_t need = v[k] < 0.0f ? uint8_t(1u << (2 * k)) : uint8_t(2u << (2 * k));
        if (v[k] != 0.0f && !(faces & need))
            v[k] = 0.0f;
    }
    return v;
}

// A share of a direction below this, left once its components through closed faces are taken
// away, is rounding and not a direction: a grid turned by a hair (as the links of a long chain
// hanging still are, by the solver's rounding) keeps components of 1e-26 across an axis. Their
// square is below the smallest float, so their length came out zero and the normal made of
// them was not a number, which the solve spread to every body of the island.
constexpr float kMinOpenShare = 1.0e-4f;

// The unit direction of v's components through open faces; false when none is left, or too
// little of v to point anywhere (see kMinOpenShare).
inline bool openDirection(const TVec3& v, uint8_t faces, TVec3& unit)
{
    const TVec3 m = maskByOpenFaces(v, faces);
    const float length = m.length();
    if (!(length > kMinOpenShare * v.length()))
        return false;
    unit = m * (1.0f / length);
    return true;
}

inline int32_t floorIndex(float c, float size)
{
    const float q = floorf(c / size);
    return q < -1.0e9f ? -1000000000 : (q > 1.0e9f ? 1000000000 : int32_t(q));
}

// How far the point p (grid coordinates) in the solid cell c lies from leaving the grid's solid
// along one axis and direction (sign +1 or −1): to the far side of the last solid cell in a row
// from c, the grid's side counting as a way out. At most kMaxPushCells cells are walked.
constexpr int32_t kMaxPushCells = 32;

float solidDepth(const VoxelObject& g, const Int3& c, const TVec3& p, int32_t axis, int32_t sign)
{
    const Int3 sizes(g.sizeX, g.sizeY, g.sizeZ);
    Int3 cell = c;
    for (int32_t n = 0; n < kMaxPushCells; n++) {
        Int3 next = cell;
        next[axis] += sign;
        if (next[axis] < 0 || next[axis] >= sizes[axis] ||
            !(g.collisionFlags[g.indexOf(next.x, next.y, next.z)] & VoxelObject::kSolid))
            break;
        cell = next;
    }
    const float face = float(cell[axis] + (sign > 0 ? 1 : 0)) * g.voxelSize;
    return float(sign) * (face - p[axis]);
}

// A voxel of a moving body whose centre lies in a solid cell of the other grid: buried, where
// no cell around it has an open face towards it (the neighbourhood test sees nothing there), or
// deep, where its contacts (contactCount of them from contact firstContact on) lead out through
// the nearest open faces.
struct BuriedVoxel {
    int32_t voxel;
    uint8_t faces;
    TVec3 centre; // in A's frame
    TVec3 pB;     // in B's frame
    Int3 cell;    // B's cell that holds it
    int32_t firstContact = 0;
    int32_t contactCount = 0;
};

// The grid cell of B that holds the point pB, when it is solid. Most points asked about lie
// outside B's box (voxels of bodies that rest on or against B), which a few comparisons tell.
bool solidCellAt(const VoxelObject& b, const TVec3& pB, Int3& cell)
{
    const float size = b.voxelSize;
    if (!(pB.x >= 0.0f && pB.y >= 0.0f && pB.z >= 0.0f && pB.x < float(b.sizeX) * size &&
          pB.y < float(b.sizeY) * size && pB.z < float(b.sizeZ) * size))
        return false;
    const Int3 sizes(b.sizeX, b.sizeY, b.sizeZ);
    for (int k = 0; k < 3; k++) {
        cell[k] = floorIndex(pB[k], b.voxelSize);
        if (cell[k] < 0 || cell[k] >= sizes[k])
            return false;
    }
    return (b.collisionFlags[b.indexOf(cell.x, cell.y, cell.z)] & VoxelObject::kSolid) != 0;
}

// One test direction of one pair.
struct GridTest {
    const Shape* shapeA;
    const Shape* shapeB;
    const VoxelObject& a;
    const VoxelObject& b;
    Placement worldA;
    Placement worldB;
    Placement aInB;
    Placement bInA;
    ImpactRecord impact;
    TArray<VoxelContact>& contacts;
    TArray<MeetingContact>* meetings;
    bool againstStatic; // one of the two bodies is not dynamic: only such meetings are placed
    int32_t batch;
    uint64_t pairKey;
    int32_t made = 0;
    // A's body is light, not made by destruction and held by no joint or rope, and B's is
    // static (see surfacePoint).
    bool leansToRim = false;
    // Gravity's direction (unit), or zero where there is none: what lies that way is ground.
    TVec3 down;
    // The two bodies' motion, for the impact speeds at each contact point.
    TVec3 velocityA, spinA, centreA;
    TVec3 velocityB, spinB, centreB;

    // Step 7 of the model: the normal from A's voxel to B's cell (centre cB) leaving both
    // through open faces, in A's frame; false when no direction is left.
    bool contactNormal(const TVec3& pB, const TVec3& cB, uint8_t cellFaces, uint8_t voxelFaces, TVec3& normalInA) const
    {
        const TVec3 sep = maskByOpenFaces(pB - cB, cellFaces);
        if (sep == TVec3())
            return false;
        return openDirection(bInA.rotate(-sep), voxelFaces, normalInA);
    }

    // Where the contact acts, on A's surface: the voxel's face (edge, corner) that the normal
    // leaves through, moved out along the other axes to the voxel's rim where a side face is
    // open, since the shape's surface ends there; but not past the rim of B's cell where B's
    // surface ends. Points at the voxel centres would hold a flat face up by a polygon one
    // voxel smaller than the face, and a box would tip over long before a real one does.
    // A voxel open on both sides along an axis (a body one voxel wide there) has the middle of
    // its face there, which holds nothing upright: a box leaning on it rolls on until the
    // normal's part along the axis passes kTangentialNormal and the point jumps to the rim,
    // which pushes it back. Light boxes set on an edge fell onto a face and rocked there 17
    // degrees off it, a rim 1.5 cm into the ground, and the rest of a light body rocking in
    // place put them to sleep so (211 of 800 of LightBoxesSetOnAnEdgeFallBeforeTheyRest). Where
    // a light body stands on static ground, the point moves to the rim it leans to over the
    // first kRimLean of lean, and the body rights itself onto the face. The pieces that
    // destruction makes keep the middle: so set on their rims, the small ones rocked on in the
    // rubble of the levels broken by the tools, and 123 bodies of that sweep were awake after
    // 30 s against 38. So do a body held by joints or ropes, which that rest never freezes, and
    // a voxel against the side of a cell rather than on the ground. The ground is what lies
    // along gravity: under gravity turned sideways a light box set on its edge against a wall
    // rights itself onto the wall. Without gravity nothing is ground and the middle stays.
    TVec3 surfacePoint(const TVec3& centreA, uint8_t voxelFaces, const TVec3& normalInA, const TVec3& cB,
                       uint8_t cellFaces) const
    {
        const float hA = 0.5f * a.voxelSize, hB = 0.5f * b.voxelSize;
        const bool onGround = leansToRim && worldA.rotate(normalInA).dot(down) > kGroundNormal;
        TVec3 offset;
        for (int k = 0; k < 3; k++) {
            if (fabsf(normalInA[k]) > kTangentialNormal) {
                offset[k] = normalInA[k] > 0.0f ? hA : -hA;
                continue;
            }
            const bool lower = voxelFaces & (1u << (2 * k)), upper = voxelFaces & (2u << (2 * k));
            if (lower && upper && onGround)
                offset[k] = hA * clampf(normalInA[k] / kRimLean, -1.0f, 1.0f);
            else
                offset[k] = lower == upper ? 0.0f : (upper ? hA : -hA);
        }
        TVec3 q = aInB.apply(centreA + offset);
        const TVec3 normalInB = aInB.rotate(normalInA);
        for (int k = 0; k < 3; k++) {
            if (fabsf(normalInB[k]) > kTangentialNormal)
                continue;
            if (q[k] > cB[k] + hB && (cellFaces & (2u << (2 * k))))
                q[k] = cB[k] + hB;
            else if (q[k] < cB[k] - hB && (cellFaces & (1u << (2 * k))))
                q[k] = cB[k] - hB;
        }
        return worldB.apply(q);
    }

    // A contact between A's voxel (centre in A's frame, open faces) and B's cell; the point lies
    // halfway across the gap between the two surfaces.
    void addContact(int32_t voxelA, const TVec3& centreA, uint8_t voxelFaces, int64_t voxelB, const TVec3& cB,
                    uint8_t cellFaces, const TVec3& normalInA, float separation)
    {
        const TVec3 normal = worldA.rotate(normalInA);
        VoxelContact& c = contacts.push(VoxelContact{});
        c.batch = batch;
        c.shapeA = const_cast<Shape*>(shapeA);
        c.shapeB = const_cast<Shape*>(shapeB);
        c.voxelA = voxelA;
        c.voxelB = int32_t(voxelB);
        c.point = surfacePoint(centreA, voxelFaces, normalInA, cB, cellFaces) + normal * (0.5f * separation);
        c.normal = normal;
        c.separation = separation;
        c.pairKey = pairKey;
        c.wake = made == 0 ? 1 : 0;
        made++;
        const TVec3 relative = (velocityA + spinA.cross(c.point - centreA)) - (velocityB + spinB.cross(c.point - centreB));
        impact.addContact(voxelA, int32_t(voxelB), c.point, normal, relative);
        const float approach = relative.dot(normal);
        if (meetings && againstStatic && approach > MeetingContact::kMinSpeed &&
            approach * Physics::kGameFixedStep > separation)
            meetings->push(MeetingContact{c.shapeA, c.shapeB, c.point, normal, separation, approach});
    }

    // The solver's order for this call's contacts (see TSolver::kKeyLevelShift). Levels go
    // down from the top, a centimetre each, so that the weight of a stack reaches the ground
    // within one iteration. Within a level the contacts alternate from both ends of the scan,
    // so that a face's corners are visited in point-symmetric pairs: visited in scan order, the
    // first corner of every face took more than its share in each step, and the same tilt,
    // added up over steps, made tall stacks creep and lean.
    void assignSortKeys()
    {
        const int32_t first = contacts.count() - made;
        for (int32_t i = 0; i < made; i++) {
            VoxelContact& c = contacts[first + i];
            const int32_t rank = i < (made + 1) / 2 ? 2 * i : 2 * (made - 1 - i) + 1;
            const float height = (kLevelCeiling - c.point.y) / kLevelHeight;
            const uint32_t level = !(height > 0.0f) ? 0u : (height >= float(kLevelCount - 1) ? kLevelCount - 1 : uint32_t(height));
            c.sortKey = level << TSolver::kKeyLevelShift | uint32_t(rank & ((1 << TSolver::kKeyLevelShift) - 1));
        }
    }
};

// Whether A's voxels standing on B's stand on the rim they lean to (GridTest::surfacePoint).
bool leansToRim(const Body& bodyA, const Body& bodyB)
{
    if (!bodyA.dynamic || bodyB.dynamic || bodyA.hasFlag(EntityFlag::destructionMade))
        return false;
    const float light = Physics::kLightInertia;
    if (!(bodyA.invInertia.x > light || bodyA.invInertia.y > light || bodyA.invInertia.z > light))
        return false;
    for (const Entity* e = bodyA.firstChild; e; e = e->nextSibling)
        if (e->kind == EntityKind::Shape && static_cast<const Shape*>(e)->firstJoint)
            return false;
    return true;
}

} // namespace

int32_t voxelFaceClass(uint8_t collisionByte)
{
    return kFaceClasses.classOf[collisionByte & kOpenFaces];
}

int32_t collideVoxelsAgainstGrid(Shape* shapeA, Shape* shapeB, const TTransform& worldA, const TTransform& worldB,
                                 const TTransform& predictedA, const TTransform& predictedB,
                                 TArray<ImpactRecord>& impacts, bool firstDirection, int32_t batch, bool fast,
                                 TArray<VoxelContact>& contacts, const TVec3& down, const TAabb* overlapInA,
                                 TArray<MeetingContact>* meetings)
{
    const Body* bodyA = shapeA->getBody();
    const Body* bodyB = shapeB->getBody();
    if (!bodyA || !bodyB || !shapeA->grid || !shapeB->grid)
        return 0;
    const VoxelObject& a = *shapeA->grid;
    const VoxelObject& b = *shapeB->grid;
    if (a.isEmpty() || b.isEmpty() || !a.collisionFlags || !b.collisionFlags)
        return 0;

    const TTransform aInB = worldB.toLocal(worldA);
    const TTransform bInA = worldA.toLocal(worldB);
    const TTransform aInBNext = predictedB.toLocal(predictedA);
    const TTransform bInANext = predictedA.toLocal(predictedB);

    // Only A's voxels inside the overlap of the two grids' boxes (for a fast pair, inside the
    // part of A's box that B's box passes through within the step) are looked at.
    TAabb overlap;
    if (overlapInA) {
        overlap = *overlapInA;
    } else {
        const TAabb boxA = a.getLocalBounds().grown(kBoundsGrowth);
        const TAabb boxB = b.getLocalBounds().grown(kBoundsGrowth);
        overlap = fast ? TAabb::sweptOverlap(boxA, boxB, bInA, bInANext) : TAabb::intersectTransformed(boxA, boxB, bInA);
    }
    VoxelBox range;
    if (!overlap.isValid() || !a.getVoxelRange(overlap.min, overlap.max, range))
        return 0;

    // Sort keys come from the contacts' places (assignSortKeys). Keys of different pairs may
    // meet; the pair key (scanning shape, scanned shape) then decides, so that no order is
    // left to the job that happened to find a contact.
    GridTest test{shapeA,
                  shapeB,
                  a,
                  b,
                  Placement(worldA),
                  Placement(worldB),
                  Placement(aInB),
                  Placement(bInA),
                  ImpactRecord{},
                  contacts,
                  meetings,
                  bodyA->dynamic != bodyB->dynamic,
                  batch,
                  uint64_t(uint32_t(shapeA->handle)) << 32 | uint32_t(shapeB->handle)};
    test.impact.shapeA = shapeA;
    test.impact.shapeB = shapeB;
    test.leansToRim = leansToRim(*bodyA, *bodyB);
    test.down = down;
    test.velocityA = bodyA->velocity;
    test.spinA = bodyA->angularVelocity;
    test.centreA = bodyA->transform.transformPoint(bodyA->localCenterOfMass);
    test.velocityB = bodyB->velocity;
    test.spinB = bodyB->angularVelocity;
    test.centreB = bodyB->transform.transformPoint(bodyB->localCenterOfMass);
    const Placement aInBNextP(aInBNext);

    const float sA = a.voxelSize, sB = b.voxelSize;
    const Int3 sizeB(b.sizeX, b.sizeY, b.sizeZ);
    // Voxels of a moving body buried in the other grid, pushed out after the scan.
    const bool pushOut = bodyA->dynamic;
    TInlineArray<BuriedVoxel, 16> buried;
    TInlineArray<BuriedVoxel, 16> deep;
    const int32_t callStart = contacts.count();
    // Normals of the contacts already made for the current voxel (left unset until used).
    alignas(TVec3) unsigned char normalStore[32 * sizeof(TVec3)];
    TVec3* normals = reinterpret_cast<TVec3*>(normalStore);

    for (int32_t z = range.min.z; z <= range.max.z; z++) {
        int32_t y0 = range.min.y, y1 = range.max.y;
        if (a.rowSpans) {
            y0 = y0 > a.rowSpans[2 * z] ? y0 : a.rowSpans[2 * z];
            const int32_t top = a.sizeY - 1 - a.rowSpans[2 * z + 1];
            y1 = y1 < top ? y1 : top;
        }
        for (int32_t y = y0; y <= y1; y++) {
            int32_t x0 = range.min.x, x1 = range.max.x;
            if (a.rowSpans) {
                const uint8_t* pair = a.rowSpans + 2 * int64_t(a.sizeZ) + 2 * (int64_t(z) * a.sizeY + y);
                x0 = x0 > pair[0] ? x0 : pair[0];
                const int32_t end = a.sizeX - 1 - pair[1];
                x1 = x1 < end ? x1 : end;
            }
            const int64_t rowStart = a.indexOf(0, y, z);
            for (int32_t x = x0; x <= x1; x++) {
                const uint8_t byte = a.collisionFlags[rowStart + x];
                const uint8_t faces = byte & kOpenFaces;
                if (!byte || !faces)
                    continue;
                const int32_t cls = kFaceClasses.classOf[faces];
                const bool edge = cls == kEdge;
                if (cls != kCorner && !edge)
                    continue;
                const int32_t voxelA = int32_t(rowStart + x);
                const TVec3 centre((float(x) + 0.5f) * sA, (float(y) + 0.5f) * sA, (float(z) + 0.5f) * sA);
                if (edge && !firstDirection) {
                    // Edge voxels make contacts in the first direction only, but a moving body's
                    // edges inside B count for the way out of it, as its corners do: with its
                    // corners alone, a box deep in a floor took the way that frees its bottom
                    // corners, downwards, and dragged its middle further in.
                    if (pushOut) {
                        Int3 cell;
                        const TVec3 pB = test.aInB.apply(centre);
                        if (solidCellAt(b, pB, cell))
                            buried.push(BuriedVoxel{voxelA, faces, centre, pB, cell});
                    }
                    continue;
                }
                const TVec3 world = test.worldA.apply(centre);
                const TVec3 pB = test.aInB.apply(centre);

                // Swept: the first solid cell of B on the voxel's path within the step. Its face
                // that the path enters through is where the voxel will meet B; the contact keeps
                // the true gap, so that the row lets the voxel close it and no more.
                if (fast) {
                    // The voxel's face leads its centre by half a voxel.
                    const TVec3 path = aInBNextP.apply(centre) - pB;
                    const float travel = path.length();
                    SweptHit hit;
                    if (travel > kSweepMin && firstSolidCell(b, pB, pB + path * (1.0f + 0.5f * sA / travel), hit)) {
                        const TVec3 cB = (hit.cell.toVec3() + TVec3(0.5f, 0.5f, 0.5f)) * sB;
                        const float face = (float(hit.cell[hit.axis]) + (hit.sign > 0 ? 0.0f : 1.0f)) * sB;
                        const float separation = float(hit.sign) * (face - pB[hit.axis]) - 0.5f * sA;
                        TVec3 intoB;
                        intoB[hit.axis] = float(hit.sign);
                        TVec3 normalInA;
                        const uint8_t cb = b.collisionFlags[hit.index];
                        if (separation > 0.0f && openDirection(test.bInA.rotate(intoB), faces, normalInA) &&
                            !(edge && kFaceClasses.classOf[cb & kOpenFaces] != kEdge))
                            test.addContact(voxelA, centre, faces, hit.index, cB, cb & kOpenFaces, normalInA, separation);
                    }
                }

                // Neighbourhood: the cells of B within reach (see kReach).
                Int3 lo, hi;
                bool any = true;
                for (int k = 0; k < 3 && any; k++) {
                    lo[k] = floorIndex(pB[k] - kReach, sB);
                    hi[k] = floorIndex(pB[k] + kReach, sB);
                    lo[k] = lo[k] > 0 ? lo[k] : 0;
                    hi[k] = hi[k] < sizeB[k] - 1 ? hi[k] : sizeB[k] - 1;
                    any = lo[k] <= hi[k];
                }
                if (!any)
                    continue;
                int32_t normalCount = 0;
                const int32_t voxelFirstContact = contacts.count();
                float closest = FLT_MAX;
                // Squared distances per axis, summed; a row already out of reach on two axes is
                // skipped, and the cell's flags are read only within reach.
                const float overCell = 0.5f * sB + kOverCellSlack;
                auto square = [overCell](float d) { return fabsf(d) <= overCell ? 0.0f : d * d; };
                float squareX[4];
                for (int32_t cx = lo.x; cx <= hi.x && cx - lo.x < 4; cx++)
                    squareX[cx - lo.x] = square((float(cx) + 0.5f) * sB - pB.x);
                for (int32_t cz = lo.z; cz <= hi.z; cz++) {
                    const float squareZ = square((float(cz) + 0.5f) * sB - pB.z);
                    for (int32_t cy = lo.y; cy <= hi.y; cy++) {
                        const float squareY = square((float(cy) + 0.5f) * sB - pB.y);
                        if (squareY + squareZ >= kReach * kReach)
                            continue;
                        const int64_t cellRow = b.indexOf(0, cy, cz);
                        for (int32_t cx = lo.x; cx <= hi.x; cx++) {
                            const float squareDx =
                                cx - lo.x < 4 ? squareX[cx - lo.x] : square((float(cx) + 0.5f) * sB - pB.x);
                            if (squareDx + squareY + squareZ >= kReach * kReach)
                                continue;
                            const uint8_t cb = b.collisionFlags[cellRow + cx];
                            const uint8_t cf = cb & kOpenFaces;
                            if (!cf)
                                continue;
                            const int32_t cc = kFaceClasses.classOf[cf];
                            if (cc == 0 || (edge && cc != kEdge))
                                continue;
                            const TVec3 cB((float(cx) + 0.5f) * sB, (float(cy) + 0.5f) * sB, (float(cz) + 0.5f) * sB);
                            TVec3 normalInA;
                            if (!test.contactNormal(pB, cB, cf, faces, normalInA))
                                continue;
                            const TVec3 normal = test.worldA.rotate(normalInA);
                            // A voxel keeps one contact per direction.
                            bool repeated = false;
                            for (int32_t i = 0; i < normalCount && !repeated; i++)
                                repeated = normals[i].dot(normal) > kSameNormal;
                            if (repeated)
                                continue;
                            if (normalCount < 32)
                                normals[normalCount++] = normal;
                            const float separation = (test.worldB.apply(cB) - world).dot(normal) - kSurfaceGap;
                            closest = separation < closest ? separation : closest;
                            test.addContact(voxelA, centre, faces, cellRow + cx, cB, cf, normalInA, separation);
                        }
                    }
                }
                // Only a voxel that overlaps B may have its centre inside it (its contacts may
                // still be shallow: through the near side of a thin floor).
                if (pushOut && (normalCount == 0 || closest < 0.0f)) {
                    Int3 cell;
                    if (solidCellAt(b, pB, cell)) {
                        const int32_t made = contacts.count() - voxelFirstContact;
                        (made == 0 ? buried : deep).push(BuriedVoxel{voxelA, faces, centre, pB, cell, voxelFirstContact, made});
                    }
                }
            }
        }
    }

    // A moving body that overlaps another grid deeply (born inside a floor, as debris can be, or
    // spawned into another body) has no contact that holds it: open faces only face outwards,
    // and it fell through. Its buried voxels are pushed out together along the grid's axis that
    // frees them all soonest, each by its own depth (the solver's bound on correction spreads
    // that over steps). The voxels inside B that do have contacts go the same way: theirs lead
    // out through the nearest faces, and a 0.4 m box born 0.35 m deep in a 0.4 m floor was held
    // there between its top voxels' contacts upwards and its bottom ones' downwards (and a body
    // half-buried in the top of a dynamic cube was thrown off sideways by those of its sides).
    // The way is the one that frees all of them soonest; within a quarter of a voxel, the one
    // that leads most upwards in the world, as a body born in a floor is expected to come out
    // on top of it.
    if (!buried.isEmpty()) {
        static constexpr int32_t kWays[6][2] = {{1, 1}, {1, -1}, {0, 1}, {0, -1}, {2, 1}, {2, -1}};
        const float tolerance = 0.25f * sB;
        int32_t axis = 1, sign = 1;
        float best = FLT_MAX, bestRise = -2.0f;
        for (const auto& way : kWays) {
            float deepest = 0.0f;
            for (const TInlineArray<BuriedVoxel, 16>* list : {&buried, &deep})
                for (const BuriedVoxel& v : *list) {
                    const float depth = solidDepth(b, v.cell, v.pB, way[0], way[1]);
                    deepest = depth > deepest ? depth : deepest;
                }
            TVec3 out;
            out[way[0]] = float(way[1]);
            const float rise = test.worldB.rotate(out).y;
            if (deepest < best - tolerance || (deepest <= best + tolerance && rise > bestRise)) {
                best = deepest < best ? deepest : best;
                bestRise = rise;
                axis = way[0];
                sign = way[1];
            }
        }
        // The deep voxels' own contacts give way to the push.
        if (!deep.isEmpty()) {
            int32_t kept = deep[0].firstContact, next = 0;
            for (int32_t i = deep[0].firstContact; i < contacts.count(); i++) {
                while (next < deep.count() && i >= deep[next].firstContact + deep[next].contactCount)
                    next++;
                if (next < deep.count() && i >= deep[next].firstContact)
                    continue;
                contacts[kept++] = contacts[i];
            }
            test.made -= contacts.count() - kept;
            contacts.resize(kept);
            for (int32_t i = callStart; i < kept; i++)
                contacts[i].wake = i == callStart ? 1 : 0;
        }
        TVec3 intoB;
        intoB[axis] = -float(sign);
        const TVec3 normalInA = test.bInA.rotate(intoB);
        for (const TInlineArray<BuriedVoxel, 16>* list : {&buried, &deep})
            for (const BuriedVoxel& v : *list) {
                const float depth = solidDepth(b, v.cell, v.pB, axis, sign);
                const int64_t index = b.indexOf(v.cell.x, v.cell.y, v.cell.z);
                const TVec3 cB = (v.cell.toVec3() + TVec3(0.5f, 0.5f, 0.5f)) * sB;
                test.addContact(v.voxel, v.centre, v.faces, index, cB, b.collisionFlags[index] & kOpenFaces, normalInA,
                                -(depth + 0.5f * sA));
            }
    }

    test.assignSortKeys();
    if (test.impact.normalSpeed > 0.0f || test.impact.slidingSpeed > 0.0f)
        impacts.push(test.impact);
    return test.made;
}

namespace {

// The fastest a point of a shape can move relative to the other shape of the pair: the
// difference of the bodies' velocities plus what each one's spin adds at the far end of its
// shape (box: the shape's local box, placed by `world`). A long bar spinning in place sweeps
// its ends across as much as a body flying by.
float pairMotion(const Body& bodyA, const TTransform& worldA, const TAabb& boxA, const Body& bodyB,
                 const TTransform& worldB, const TAabb& boxB)
{
    float speed = (bodyA.velocity - bodyB.velocity).length();
    const Body* bodies[2] = {&bodyA, &bodyB};
    const TTransform* worlds[2] = {&worldA, &worldB};
    const TAabb* boxes[2] = {&boxA, &boxB};
    for (int i = 0; i < 2; i++) {
        const float spin2 = bodies[i]->angularVelocity.lengthSquared();
        if (spin2 == 0.0f)
            continue;
        const TVec3 centre = bodies[i]->transform.transformPoint(bodies[i]->localCenterOfMass);
        const float reach = (worlds[i]->transformPoint(boxes[i]->center()) - centre).length() + 0.5f * boxes[i]->extent().length();
        speed += sqrtf(spin2) * reach;
    }
    return speed;
}

} // namespace

TVec3 downOfGravity(const TVec3& gravity)
{
    const float length = gravity.length();
    return length > 0.0f && std::isfinite(length) ? gravity * (1.0f / length) : TVec3();
}

int32_t collideShapePair(Shape* a, Shape* b, TArray<ImpactRecord>& impacts, int32_t batch,
                         TArray<VoxelContact>& contacts, const TVec3& down, TArray<MeetingContact>* meetings)
{
    const Body* bodyA = a->getBody();
    const Body* bodyB = b->getBody();
    if (!bodyA || !bodyB || !a->grid || !b->grid)
        return 0;
    const TTransform worldA = bodyA->transform.toParent(a->localTransform);
    const TTransform worldB = bodyB->transform.toParent(b->localTransform);
    const TTransform nextA = bodyA->predictedTransform.toParent(a->localTransform);
    const TTransform nextB = bodyB->predictedTransform.toParent(b->localTransform);
    const TAabb boxA = a->grid->getLocalBounds().grown(kBoundsGrowth);
    const TAabb boxB = b->grid->getLocalBounds().grown(kBoundsGrowth);
    const bool fast = pairMotion(*bodyA, worldA, boxA, *bodyB, worldB, boxB) * Physics::kGameFixedStep > kFastMotion;
    // The overlap of the two boxes is worked out once for both directions, in both frames. A
    // fast pair scans all that each box passes through within the step: a body can cross a thin
    // one between two steps without overlapping it at either end. The boxes at the two ends
    // hold the straight paths of a turning box's points but not their arcs, which bulge out by
    // up to their sagitta: the other box is grown by that much (a spinning bar's middle places
    // lie outside the boxes of its two ends).
    TAabb inA, inB;
    if (fast) {
        float bulge = 0.0f;
        if ((bodyA->angularVelocity != TVec3() || bodyB->angularVelocity != TVec3())) {
            const TVec3 pivotA = a->localTransform.inverseTransformPoint(bodyA->localCenterOfMass);
            const TVec3 pivotB = b->localTransform.inverseTransformPoint(bodyB->localCenterOfMass);
            bulge = sagitta(farthestReach(*a->grid, TTransform(), pivotA), turnBetween(worldA.rot, nextA.rot)) +
                    sagitta(farthestReach(*b->grid, TTransform(), pivotB), turnBetween(worldB.rot, nextB.rot));
        }
        inA = TAabb::sweptOverlap(boxA, bulge > 0.0f ? boxB.grown(bulge) : boxB, worldA.toLocal(worldB),
                                  nextA.toLocal(nextB));
        inB = TAabb::sweptOverlap(boxB, bulge > 0.0f ? boxA.grown(bulge) : boxA, worldB.toLocal(worldA),
                                  nextB.toLocal(nextA));
    } else if (!TAabb::overlapBounds(boxA, boxB, worldA.toLocal(worldB), inA, inB)) {
        inA = inB = TAabb::empty();
    }
    if (!inA.isValid() && !inB.isValid())
        return 0;
    return collideVoxelsAgainstGrid(a, b, worldA, worldB, nextA, nextB, impacts, true, batch, fast, contacts, down,
                                    &inA, meetings) +
           collideVoxelsAgainstGrid(b, a, worldB, worldA, nextB, nextA, impacts, false, batch, fast, contacts, down,
                                    &inB, meetings);
}

namespace {

// The near phase of a pair starts with a chain of cold reads (shape, body, grid, the grid's
// flags): fetched a few pairs ahead, each step reading only what the step before asked for.
inline void fetchShape(const Shape* s)
{
    __builtin_prefetch(s);
    __builtin_prefetch(&s->grid);
    __builtin_prefetch(&s->localTransform);
}

inline void fetchParentAndGrid(const Shape* s)
{
    __builtin_prefetch(s->parent);
    __builtin_prefetch(s->grid);
}

inline void fetchBodyAndGridData(const Shape* s)
{
    if (const Body* body = s->getBody()) {
        __builtin_prefetch(&body->transform);
        __builtin_prefetch(&body->predictedTransform);
        __builtin_prefetch(&body->velocity);
    }
    if (const VoxelObject* g = s->grid) {
        __builtin_prefetch(g->collisionFlags);
        __builtin_prefetch(g->rowSpans);
    }
}

} // namespace

void NearPhaseCollectJob::run()
{
    const int32_t n = pairs.count();
    for (int32_t i = 0; i < n; i++) {
        if (i + 3 < n) {
            fetchShape(pairs[i + 3].a);
            fetchShape(pairs[i + 3].b);
        }
        if (i + 2 < n) {
            fetchParentAndGrid(pairs[i + 2].a);
            fetchParentAndGrid(pairs[i + 2].b);
        }
        if (i + 1 < n) {
            fetchBodyAndGridData(pairs[i + 1].a);
            fetchBodyAndGridData(pairs[i + 1].b);
        }
        const ShapePair& pair = pairs[i];
        if (pair.a->grid && pair.b->grid)
            collideShapePair(pair.a, pair.b, impacts, index, contacts, down, &meetings);
    }
}

void addCollectedContacts(Physics& physics, NearPhaseCollectJob* const* jobs, int32_t first, int32_t end,
                          TArray<BreakCandidate>& candidates)
{
    for (int32_t j = first; j < end; j++)
        for (const VoxelContact& c : jobs[j]->contacts)
            physics.addContact(c.batch, c.shapeA, c.shapeB, c.voxelA, c.voxelB, c.point, c.normal, c.separation,
                               c.sortKey, candidates, c.pairKey);
}

void NearPhaseAddContactJob::run()
{
    addCollectedContacts(*physics, collectJobs, first, end, candidates);
}

// ---- The near phase of the step ----------------------------------------------------------

int32_t Physics::collectJobCount(int32_t workers, int32_t batches)
{
    // With no worker the job manager still runs jobs (on the extra worker): at least one.
    const int32_t jobs = 2 * workers < batches ? 2 * workers : batches;
    return jobs > 1 ? jobs : 1;
}

int32_t Physics::addContactJobCount(int32_t total, int32_t collectJobs, int32_t workers)
{
    if (total < kAddContactJobMin)
        return 0;
    int32_t jobs = workers < collectJobs ? workers : collectJobs;
    if (jobs < collectJobs && total < kAddContactJobFull) {
        const int32_t byCount = total / kAddContactJobMin;
        jobs = byCount < collectJobs ? byCount : collectJobs;
    }
    return jobs > 1 ? jobs : 1;
}

void Physics::getContacts(TArray<VoxelContact>& out) const
{
    for (int32_t j = 0; j < m_collectCount; j++)
        for (const VoxelContact& c : m_collectJobs[j]->contacts)
            out.push(c);
}

void Physics::nearPhase(int32_t listCount)
{
    int32_t pairs = 0;
    for (int32_t l = 0; l < listCount; l++)
        pairs += pairLists[l].count();
    runCollectJobs(listCount, pairs < kCollectJobPairs ? 1 : collectJobCount(TJobManager::workerCount(), m_solver->getBatchCount()));

    // Both bodies of every pair that touched are marked; an asleep one joins this step. Those
    // that join take their solver indices in the order of their handles: the order in which
    // the collect jobs met them hangs on how many jobs there were, and the indices order the
    // bodies of an island in the solve. The pre-step cleared every mark, so a body is listed
    // when it is first marked: a heap at one point makes a contact for nearly every pair of
    // its bodies, and one entry per contact made this list (and its sort) grow with their
    // square.
    TArray<Body*>& woken = m_contactWoken;
    woken.clear();
    for (int32_t j = 0; j < m_collectCount; j++) {
        for (const VoxelContact& c : m_collectJobs[j]->contacts) {
            Shape* sides[2] = {c.shapeA, c.shapeB};
            for (Shape* shape : sides) {
                Body* body = shape->getBody();
                if (body && !body->touching && (c.wake || !isValidSolverIndex(body->solverIndex))) {
                    body->touching = 1;
                    if (body->dynamic && body->activeCountdown == 0)
                        woken.push(body);
                }
            }
        }
    }
    std::sort(woken.begin(), woken.end(), [](const Body* a, const Body* b) { return a->handle < b->handle; });
    for (Body* body : woken)
        activateBody(body);
    if (!woken.isEmpty())
        collideWokenBodies(woken);

    startAddContactJobs();
    gatherImpacts();
    gatherBreakCandidates();
}

void Physics::collideWokenBodies(const TArray<Body*>& woken)
{
    // A body woken by a strike takes part in the solve as an awake one of its mass, and is
    // written back: it must stand on what it stood on and against what it leaned on, or the
    // striker pushes it into the ground, and a wall falling onto a crate asleep on the ground
    // drove it down with nothing under it and ended on it. Those pairs (with static bodies, with
    // asleep bodies, between two asleep ones) were never paired, so they are collided here, on
    // the step's thread, into the first collect job; the asleep bodies they touch wake and are
    // met the same way, round by round. A shape heaped into more moving shapes than a crowd's
    // bound meets only the static ones (as the broad phase has it meet only some of them).
    NearPhaseCollectJob& job = *m_collectJobs[0];
    job.down = downOfGravity(m_solver->gravity);
    TArray<Body*>& round = m_wokenRound;
    TArray<Body*>& next = m_wokenNext;
    TArray<ShapePair>& pairs = m_wokenPairs;
    TArray<Shape*>& found = m_wokenFound;
    round.clear();
    for (Body* body : woken)
        round.push(body);
    auto inRound = [&round](const Body* body) {
        int32_t lo = 0, hi = round.count() - 1;
        while (lo <= hi) {
            const int32_t mid = (lo + hi) / 2;
            if (round[mid] == body)
                return true;
            if (round[mid]->handle < body->handle)
                lo = mid + 1;
            else
                hi = mid - 1;
        }
        return false;
    };
    while (!round.isEmpty()) {
        pairs.clear();
        for (Body* body : round) {
            for (Entity* child = body->firstChild; child; child = child->nextSibling) {
                if (child->kind != EntityKind::Shape)
                    continue;
                Shape* shape = static_cast<Shape*>(child);
                if (!shape->grid || shape->grid->isEmpty() ||
                    (shape->proxyTree != kTreeActive && shape->proxyTree != kTreeActiveDebris))
                    continue;
                const TAabb box = shape->worldBounds.grown(kTreeMargin);
                found.clear();
                trees[kTreeStaticLarge].queryAabb(box.min, box.max, found);
                trees[kTreeStaticSmall].queryAabb(box.min, box.max, found);
                const int32_t statics = found.count();
                // Debris meets only what does not move.
                if (shape->proxyTree == kTreeActive) {
                    const int32_t bound = CrowdPairs::kCrowdedOverlaps;
                    if (!trees[kTreeAsleep].queryAabb(box.min, box.max, found, bound) ||
                        !trees[kTreeActive].queryAabb(box.min, box.max, found, bound - (found.count() - statics)))
                        found.resize(statics);
                }
                for (int32_t i = 0; i < found.count(); i++) {
                    Shape* other = found[i];
                    if (isBroadPhasePairRejected(shape, other))
                        continue;
                    if (i >= statics && other->proxyTree == kTreeActive) {
                        // Awake at the start of the step: the broad phase paired them. Woken in
                        // an earlier round: that round paired them, with this one asleep.
                        // Woken in this one: paired once, the lower handle first.
                        const Body* moving = other->getBody();
                        if (!moving || !inRound(moving) || other->handle < shape->handle)
                            continue;
                        pairs.push(ShapePair{shape, other});
                    } else {
                        pairs.push(ShapePair{other, shape});
                    }
                }
            }
        }
        const int32_t first = job.contacts.count();
        for (const ShapePair& pair : pairs)
            collideShapePair(pair.a, pair.b, job.impacts, job.index, job.contacts, job.down, &job.meetings);
        next.clear();
        for (int32_t c = first; c < job.contacts.count(); c++) {
            const VoxelContact& contact = job.contacts[c];
            Shape* sides[2] = {contact.shapeA, contact.shapeB};
            for (Shape* shape : sides) {
                Body* body = shape->getBody();
                if (body && !body->touching && (contact.wake || !isValidSolverIndex(body->solverIndex))) {
                    body->touching = 1;
                    if (body->dynamic && body->activeCountdown == 0)
                        next.push(body);
                }
            }
        }
        std::sort(next.begin(), next.end(), [](const Body* a, const Body* b) { return a->handle < b->handle; });
        for (Body* body : next)
            activateBody(body);
        round.clear();
        for (Body* body : next)
            round.push(body);
    }
}

void Physics::runCollectJobs(int32_t listCount, int32_t jobCount)
{
    while (m_collectJobs.count() < jobCount) {
        NearPhaseCollectJob* job = new NearPhaseCollectJob(m_collectJobs.count());
        job->addRef();
        m_collectJobs.push(job);
    }
    m_collectGroup->clear();
    const TVec3 down = downOfGravity(m_solver->gravity);
    for (int32_t i = 0; i < jobCount; i++) {
        NearPhaseCollectJob* job = m_collectJobs[i];
        job->clear();
        job->reset();
        job->down = down;
        m_collectGroup->add(job);
    }
    m_collectCount = jobCount;
    // Pairs dealt round-robin; every list starts again at job 0.
    for (int32_t l = 0; l < listCount; l++) {
        const PairList& list = pairLists[l];
        for (int32_t d = 0; d < list.count(); d++)
            m_collectJobs[d % jobCount]->pairs.push(list[d]);
    }
    if (jobCount == 1)
        m_collectJobs[0]->run();
    else
        runSharingWithCaller(*m_collectGroup);
}

void Physics::startAddContactJobs()
{
    m_addGroup->clear();
    const int32_t collectCount = m_collectCount;
    int32_t total = 0;
    for (int32_t j = 0; j < collectCount; j++)
        total += m_collectJobs[j]->contacts.count();

    const int32_t jobs = addContactJobCount(total, collectCount, TJobManager::workerCount());
    if (jobs == 0) {
        TInlineArray<BreakCandidate, 256> candidates;
        addCollectedContacts(*this, m_collectJobs.data(), 0, collectCount, candidates);
        for (const BreakCandidate& c : candidates) {
            TScopedLock lock(m_candidateLock);
            m_breakCandidates.push(c);
        }
        return;
    }

    while (m_addJobs.count() < jobs) {
        NearPhaseAddContactJob* job = new NearPhaseAddContactJob();
        job->addRef();
        m_addJobs.push(job);
    }
    for (int32_t l = 0; l < jobs; l++) {
        NearPhaseAddContactJob* job = m_addJobs[l];
        job->reset();
        job->candidates.clear();
        job->physics = this;
        job->collectJobs = m_collectJobs.data();
        job->first = TJobManager::splitStart(l, collectCount, jobs);
        job->end = TJobManager::splitStart(l + 1, collectCount, jobs);
        m_addGroup->add(job);
    }
    m_addGroup->submit();
}

void Physics::gatherImpacts()
{
    for (int32_t j = 0; j < m_collectCount; j++)
        for (const ImpactRecord& impact : m_collectJobs[j]->impacts)
            m_impacts.push(impact);
}

void Physics::gatherBreakCandidates()
{
    // This thread takes the add-contact jobs that no worker has started.
    for (int32_t i = m_addGroup->jobCount() - 1; i >= 0; i--)
        (*m_addGroup)[i]->runInline();
    m_addGroup->wait();
    for (NearPhaseAddContactJob* job : *m_addGroup) {
        TScopedLock lock(m_candidateLock);
        for (const BreakCandidate& c : job->candidates)
            m_breakCandidates.push(c);
    }
}

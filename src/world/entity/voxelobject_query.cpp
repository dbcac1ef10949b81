// The read-only questions asked of one voxel grid in its own frame: voxel ranges of boxes,
// closest voxels, rays walked voxel by voxel, swept spheres and voxel counts in spheres.
#include <cfloat>
#include <cmath>

#include "world/entity/voxelobject.h"
#include "world/vox/palette.h"

namespace {

// Far beyond any grid; keeps float-to-int conversions defined.
constexpr float kIndexLimit = 1073741824.0f;

// Per palette index: its material's colour alpha is exactly 1.
void makeOpaqueTable(const Palette& palette, bool opaque[256])
{
    for (int v = 0; v < 256; v++)
        opaque[v] = palette.entries[v].color.a == 1.0f;
}

// Scans the voxel box around p for the candidate whose centre is nearest, keeping the best squared
// distance. With kAnyVoxel any filled voxel is a candidate; without it the voxel needs a non-zero
// collision flag, so a grid lacking flags finds nothing. The outputs may be null and are written
// only on success.
template <bool kAnyVoxel>
bool closestPoint(const VoxelObject& g, const TVec3& p, float maxDistance, float* distance, TVec3* closest,
                  TVec3* normal, bool opaqueOnly, Material* material, Int3* voxel)
{
    if (g.isEmpty() || (!kAnyVoxel && !g.collisionFlags))
        return false;
    const float r = maxDistance;
    const TVec3 size = TVec3(float(g.sizeX), float(g.sizeY), float(g.sizeZ)) * g.voxelSize;
    float e[3];
    for (int a = 0; a < 3; a++) {
        e[a] = r;
        if (p[a] < 0.0f || p[a] > size[a]) {
            // When p lies outside the grid by d along this axis, that distance is already spent,
            // and the reach across the other axes shrinks to √(r² − d²): r = 5 and d = 3 leave 4.
            // If d alone exceeds r, no voxel can qualify.
            float d = fminf(fabsf(p[a]), fabsf(p[a] - size[a]));
            if (r < d)
                return false;
            e[a] = sqrtf(r * r - d * d);
        }
    }
    // Each axis takes the smaller reach of the other two, because an offset along an axis narrows
    // the search across it, not along it. In the example above, with the offset in x, the half box
    // is (5, 4, 4).
    const TVec3 half(fminf(e[1], e[2]), fminf(e[0], e[2]), fminf(e[0], e[1]));
    VoxelBox range;
    if (!g.getVoxelRange(p - half, p + half, range))
        return false;

    bool opaque[256];
    if (opaqueOnly)
        makeOpaqueTable(g.getPalette(), opaque);
    const float s = g.voxelSize;
    // Starting at r² with strict comparisons means a centre at exactly maxDistance is not found.
    float best = r * r;
    int64_t bestIndex = -1;
    for (int32_t z = range.min.z; z <= range.max.z; z++) {
        int32_t y0 = range.min.y, y1 = range.max.y;
        // The first 2 · sizeZ bytes of rowSpans hold a pair per slice: the rows to skip at its low
        // and high y ends. With sizeY 10 and the pair (2, 3), rows 2 to 6 remain.
        if (g.rowSpans) {
            y0 = y0 > g.rowSpans[2 * z] ? y0 : g.rowSpans[2 * z];
            int32_t top = g.sizeY - 1 - g.rowSpans[2 * z + 1];
            y1 = y1 < top ? y1 : top;
        }
        const float dz = (float(z) + 0.5f) * s - p.z;
        for (int32_t y = y0; y <= y1; y++) {
            int32_t x0 = range.min.x, x1 = range.max.x;
            if (g.rowSpans) {
                // After the slice pairs comes one pair per row, ordered by z and then y, with the
                // voxels to skip at both x ends.
                const uint8_t* pair = g.rowSpans + 2 * int64_t(g.sizeZ) + 2 * (int64_t(z) * g.sizeY + y);
                x0 = x0 > pair[0] ? x0 : pair[0];
                int32_t end = g.sizeX - 1 - pair[1];
                x1 = x1 < end ? x1 : end;
            }
            const float dy = (float(y) + 0.5f) * s - p.y;
            const float dyz = dy * dy + dz * dz;
            // best only shrinks, so a row whose y and z offsets alone reach it cannot hold a
            // nearer voxel.
            if (dyz >= best)
                continue;
            const int64_t row = g.indexOf(0, y, z);
            for (int32_t x = x0; x <= x1; x++) {
                const int64_t i = row + x;
                const bool candidate = kAnyVoxel ? g.voxels[i] != 0 : g.collisionFlags[i] != 0;
                if (!candidate || (opaqueOnly && !opaque[g.voxels[i]]))
                    continue;
                const float dx = (float(x) + 0.5f) * s - p.x;
                const float q = dx * dx + dyz;
                if (q < best) {
                    best = q;
                    bestIndex = i;
                }
            }
        }
    }
    if (bestIndex < 0)
        return false;
    // Undoes the x, y, z order of the index: with sizeX 4 and sizeY 3, index 17 is x = 1, y = 4 %
    // 3 = 1, z = 17 / 12 = 1.
    const int32_t x = int32_t(bestIndex % g.sizeX);
    const int32_t y = int32_t(bestIndex / g.sizeX % g.sizeY);
    const int32_t z = int32_t(bestIndex / (int64_t(g.sizeX) * g.sizeY));
    const TVec3 centre = TVec3(float(x) + 0.5f, float(y) + 0.5f, float(z) + 0.5f) * s;
    if (distance)
        *distance = sqrtf(best);
    if (closest)
        *closest = centre;
    if (normal)
        *normal = g.getVoxelNormal(x, y, z, p - centre);
    if (material)
        *material = g.getMaterial(g.voxels[bestIndex]);
    if (voxel)
        *voxel = Int3(x, y, z);
    return true;
}

} // namespace

// Voxel index along one axis for a local coordinate, limited to ±kIndexLimit before the cast. It
// can lie outside the grid, so callers clamp or test it.
int32_t VoxelObject::voxelIndexOf(float c) const
{
    float q = c / voxelSize;
    // The negated comparison also catches NaN, which ends up at the low limit.
    if (!(q > -kIndexLimit))
        q = -kIndexLimit;
    else if (q > kIndexLimit)
        q = kIndexLimit;
    int32_t i = int32_t(q); // truncates toward zero
    // Truncation would put −0.5 into voxel 0, so negative coordinates go one lower, to −1. An
    // exact negative multiple also moves: −2.0 becomes −3, not −2.
    return c < 0.0f ? i - 1 : i;
}

// The range is inclusive at both ends and clamped to the grid. It is left untouched when the box
// misses the grid, so it may be read only after a true result.
bool VoxelObject::getVoxelRange(const TVec3& boxMin, const TVec3& boxMax, VoxelBox& range) const
{
    if (isEmpty())
        return false;
    Int3 lo(voxelIndexOf(boxMin.x), voxelIndexOf(boxMin.y), voxelIndexOf(boxMin.z));
    if (lo.x >= sizeX || lo.y >= sizeY || lo.z >= sizeZ)
        return false;
    Int3 hi(voxelIndexOf(boxMax.x), voxelIndexOf(boxMax.y), voxelIndexOf(boxMax.z));
    if (hi.x < 0 || hi.y < 0 || hi.z < 0)
        return false;
    const int32_t size[3] = {sizeX, sizeY, sizeZ};
    for (int a = 0; a < 3; a++) {
        range.min[a] = lo[a] > 0 ? lo[a] : 0;
        range.max[a] = hi[a] < size[a] - 1 ? hi[a] : size[a] - 1;
    }
    return true;
}

bool VoxelObject::getClosestPoint(const TVec3& point, float maxDistance, float* distance, TVec3* closest,
                                  TVec3* normal, bool opaqueOnly, Material* material, Int3* voxel) const
{
    return closestPoint<false>(*this, point, maxDistance, distance, closest, normal, opaqueOnly, material, voxel);
}

bool VoxelObject::getClosestPointAnyVoxel(const TVec3& point, float maxDistance, float* distance, TVec3* closest,
                                          TVec3* normal, bool opaqueOnly, Material* material, Int3* voxel) const
{
    return closestPoint<true>(*this, point, maxDistance, distance, closest, normal, opaqueOnly, material, voxel);
}

// Drops each component of v that points to a side whose flag bit is clear, then normalises the
// rest. Bits 0 and 1 are low and high x, 2 and 3 are y, 4 and 5 are z: with only bit 3 set, (0.3,
// 0.4, 0) becomes (0, 1, 0). If nothing is left, as on a grid without flags, the result is the
// zero vector; outside the grid v comes back without being normalised.
TVec3 VoxelObject::getVoxelNormal(int32_t x, int32_t y, int32_t z, const TVec3& v) const
{
    if (x < 0 || y < 0 || z < 0 || x >= sizeX || y >= sizeY || z >= sizeZ)
        return v;
    const uint8_t f = collisionFlags ? collisionFlags[indexOf(x, y, z)] : 0;
    TVec3 n = v;
    for (int a = 0; a < 3; a++) {
        const uint8_t lowFace = uint8_t(1u << (2 * a));
        const uint8_t highFace = uint8_t(2u << (2 * a));
        if ((v[a] < 0.0f && !(f & lowFace)) || (v[a] > 0.0f && !(f & highFace)))
            n[a] = 0.0f;
    }
    float len = n.length();
    return len > 0.0f ? n * (1.0f / len) : TVec3();
}

// Walks the ray cell by cell, always crossing the nearest cell border next. The direction must
// have unit length for the distances to be in world units.
bool VoxelObject::raycast(const TVec3& origin, const TVec3& direction, float maxDistance, float* distance,
                          TVec3* normal, bool opaqueOnly, Material* material, Int3* voxel, bool skipIndex255) const
{
    if (isEmpty())
        return false;
    float tIn, tOut;
    if (!rayIntersectsAabb(getLocalBounds(), origin, direction, &tIn, &tOut))
        return false;
    const float s = voxelSize;
    // The stretch is widened by half a voxel at each end so that rounding at the bounds cannot
    // skip a border voxel. The walk may thus start or end outside the grid, which is why each cell
    // is range-checked before it is read.
    tOut = fminf(tOut + s * 0.5f, maxDistance);
    tIn = fmaxf(tIn - s * 0.5f, 0.0f);
    const TVec3 start = (origin + direction * tIn) / s;
    const float length = (tOut - tIn) / s;
    // The negated test also refuses a NaN length, and a grid that begins beyond maxDistance gives
    // no positive length. Non-finite starts must stop here, before the cast to cell indices.
    if (!(length > 0.0f) || !std::isfinite(start.x) || !std::isfinite(start.y) || !std::isfinite(start.z))
        return false;

    bool opaque[256];
    if (opaqueOnly)
        makeOpaqueTable(getPalette(), opaque);
    const int32_t size[3] = {sizeX, sizeY, sizeZ};
    int32_t c[3], step[3];
    float tDelta[3], tMax[3];
    for (int a = 0; a < 3; a++) {
        float f = floorf(start[a]);
        c[a] = int32_t(f);
        step[a] = direction[a] < 0.0f ? -1 : 1;
        // tDelta is the ray length between two borders of this axis and tMax the length to the
        // next one. With start 2.3 and direction 0.5, tDelta is about 2 and tMax about 0.7 × 2 =
        // 1.4. The epsilon avoids a division by zero on axes the ray runs parallel to.
        tDelta[a] = 1.0f / (fabsf(direction[a]) + kMathEpsilon);
        tMax[a] = step[a] > 0 ? (f + 1.0f - start[a]) * tDelta[a] : (start[a] - f) * tDelta[a];
    }
    float t = 0.0f;
    // A hit in the starting cell comes before any step, so its normal lies along x whatever the
    // ray's main direction.
    int axis = 0;
    const int64_t limit = int64_t(sizeX) + sizeY + sizeZ;
    for (int64_t k = 0; k < limit; k++) {
        if (c[0] >= 0 && c[1] >= 0 && c[2] >= 0 && c[0] < size[0] && c[1] < size[1] && c[2] < size[2]) {
            const uint8_t v = voxels[indexOf(c[0], c[1], c[2])];
            if (v != 0 && !(skipIndex255 && v == 255) && (!opaqueOnly || opaque[v])) {
                // t is in voxels from the widened entry point, hence the scaling and the added
                // tIn.
                if (distance)
                    *distance = t * s + tIn;
                if (normal) {
                    *normal = TVec3();
                    (*normal)[axis] = direction[axis] > 0.0f ? -1.0f : 1.0f;
                }
                if (material)
                    *material = getMaterial(v);
                if (voxel)
                    *voxel = Int3(c[0], c[1], c[2]);
                return true;
            }
        }
        // Between x and y, y on a tie; then z unless strictly farther.
        int a = tMax[1] <= tMax[0] ? 1 : 0;
        if (!(tMax[a] < tMax[2]))
            a = 2;
        // t is taken before tMax moves on, so it is the length at which the ray enters the new
        // cell.
        t = tMax[a];
        c[a] += step[a];
        tMax[a] += tDelta[a];
        axis = a;
        // Checked before the new cell is looked at, so a voxel entered exactly at the end of the
        // stretch is not hit.
        if (t >= length)
            return false;
    }
    return false;
}

// Finds the first t at which a sphere of radius r moving from o along d touches the sphere at c,
// by solving |o + d·t − c| = r + rc. With both radii 1, o at 0, d along x and c at x = 5: b = 10,
// disc = 100 + 4 · (4 − 25) = 16, and t is about (10 − 4) / 2 = 3.
bool sweptSphereHit(const TVec3& o, const TVec3& d, float r, const TVec3& c, float rc, float& t)
{
    const float R = r + rc;
    const TVec3 oc = c - o;
    // The cross product's length is the distance from c to the line only if d has unit length.
    if (d.cross(oc).length() >= R)
        return false;
    const float b = 2.0f * d.dot(oc);
    const float dd = d.lengthSquared();
    const float disc = b * b + 4.0f * dd * (R * R - oc.lengthSquared());
    if (disc < 0.0f)
        return false;
    t = (b - sqrtf(disc)) / (2.0f * dd - kMathEpsilon);
    if (t > 0.0f)
        return true;
    // The first contact lies at or behind the start. Spheres that already overlap count as a hit
    // at 0, while one that has been passed does not; t is 0 in both cases.
    t = 0.0f;
    return oc.lengthSquared() < R * R;
}

float pointLineDistance(const TVec3& lineOrigin, const TVec3& lineDirection, const TVec3& point)
{
    // The cross product grows with the direction's length, so lineDirection must be a unit vector
    // for this to be a distance.
    return lineDirection.cross(point - lineOrigin).length();
}

// Treats each solid voxel as a sphere of half a voxel's radius and keeps the earliest contact. x1
// and y1 are inclusive but z1 is exclusive, so neighbouring slice ranges can share a boundary
// value. best is both input and output: only a strictly earlier hit replaces it and the other
// outputs, so the caller must initialise it.
bool VoxelObject::sphereCastRange(float radius, const TVec3& origin, const TVec3& direction, float length,
                                  float& best, TVec3* point, TVec3* normal, bool opaqueOnly, Material* material,
                                  Int3* voxel, int32_t x0, int32_t x1, int32_t y0, int32_t y1, int32_t z0,
                                  int32_t z1) const
{
    if (isEmpty() || !collisionFlags)
        return false;
    bool opaque[256];
    if (opaqueOnly)
        makeOpaqueTable(getPalette(), opaque);
    const float s = voxelSize;
    bool improved = false;
    for (int32_t z = z0; z < z1; z++)
        for (int32_t y = y0; y <= y1; y++)
            for (int32_t x = x0; x <= x1; x++) {
                if (x < 0 || y < 0 || z < 0 || x >= sizeX || y >= sizeY || z >= sizeZ)
                    continue;
                const int64_t i = indexOf(x, y, z);
                if (!(collisionFlags[i] & kSolid))
                    continue;
                const TVec3 c = TVec3(float(x) + 0.5f, float(y) + 0.5f, float(z) + 0.5f) * s;
                float t;
                if (!sweptSphereHit(origin, direction, radius, c, s * 0.5f, t))
                    continue;
                if (opaqueOnly && !opaque[voxels[i]])
                    continue;
                if (!(t <= length && t < best))
                    continue;
                best = t;
                improved = true;
                // Points from the voxel's centre to the moving sphere's centre at contact, so the
                // contact point lies half a voxel along it.
                const TVec3 n = normalize(origin + direction * t - c);
                if (point)
                    *point = c + n * (s * 0.5f);
                if (normal)
                    *normal = getVoxelNormal(x, y, z, n);
                if (material)
                    *material = getMaterial(voxels[i]);
                if (voxel)
                    *voxel = Int3(x, y, z);
            }
    return improved;
}

bool VoxelObject::sphereCast(float radius, const TVec3& origin, const TVec3& direction, float length,
                             float* distance, TVec3* point, TVec3* normal, bool opaqueOnly, Material* material,
                             Int3* voxel) const
{
    // FLT_MAX stands for no hit. It is also what distance receives on a miss, so the return value
    // has to be checked first.
    float best = FLT_MAX;
    if (!isEmpty()) {
        // A contact needs the centres within radius plus half a voxel of each other; a full voxel
        // leaves a margin for rounding in the indices.
        const float R = voxelSize + radius;
        const TVec3 end = origin + direction * length;
        int32_t lo[3], hi[3];
        const int32_t size[3] = {sizeX, sizeY, sizeZ};
        for (int a = 0; a < 3; a++) {
            lo[a] = voxelIndexOf(fminf(origin[a], end[a]) - R);
            hi[a] = voxelIndexOf(fmaxf(origin[a], end[a]) + R);
            // A path beside the grid is clamped onto a border layer rather than rejected, and the
            // contact test then discards those voxels.
            lo[a] = lo[a] < 0 ? 0 : (lo[a] > size[a] - 1 ? size[a] - 1 : lo[a]);
            hi[a] = hi[a] < 0 ? 0 : (hi[a] > size[a] - 1 ? size[a] - 1 : hi[a]);
        }
        // The + 1 turns the inclusive upper slice into the exclusive bound that sphereCastRange
        // expects.
        sphereCastRange(radius, origin, direction, length, best, point, normal, opaqueOnly, material, voxel, lo[0],
                        hi[0], lo[1], hi[1], lo[2], hi[2] + 1);
    }
    if (distance)
        *distance = best;
    return best < FLT_MAX;
}

// Counts filled voxels whose centre lies strictly inside the sphere; collision flags and materials
// play no part.
int32_t VoxelObject::countVoxelsInSphere(const TVec3& p, float r) const
{
    if (isEmpty())
        return 0;
    // Reach in voxels of this grid: a fixed 0.1 m step would fall short on grids of smaller
    // voxels (models loaded below scale 1) and miss voxels inside the sphere.
    float reachF = fminf(fmaxf(r / voxelSize, 0.0f), kIndexLimit);
    // The conversion drops the fraction, so one voxel is added: r = 0.25 with 0.1 voxels gives 2.5
    // and a reach of 3.
    const int64_t reach = 1 + int64_t(reachF);
    const int32_t centre[3] = {voxelIndexOf(p.x), voxelIndexOf(p.y), voxelIndexOf(p.z)};
    const int32_t size[3] = {sizeX, sizeY, sizeZ};
    int32_t lo[3], hi[3];
    for (int a = 0; a < 3; a++) {
        // 64 bits are needed because centre and reach can each be about 2^30, and their sum would
        // overflow 32 bits.
        int64_t l = int64_t(centre[a]) - reach, h = int64_t(centre[a]) + reach;
        lo[a] = int32_t(l < 0 ? 0 : (l > size[a] - 1 ? size[a] - 1 : l));
        hi[a] = int32_t(h < 0 ? 0 : (h > size[a] - 1 ? size[a] - 1 : h));
    }
    const float s = voxelSize;
    const float r2 = r * r;
    int32_t count = 0;
    for (int32_t z = lo[2]; z <= hi[2]; z++)
        for (int32_t y = lo[1]; y <= hi[1]; y++)
            for (int32_t x = lo[0]; x <= hi[0]; x++) {
                if (voxels[indexOf(x, y, z)] == 0)
                    continue;
                TVec3 d = TVec3(float(x) + 0.5f, float(y) + 0.5f, float(z) + 0.5f) * s - p;
                if (d.lengthSquared() < r2)
                    count++;
            }
    return count;
}

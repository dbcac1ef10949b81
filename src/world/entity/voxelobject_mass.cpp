// Mass, centre of mass and inertia of a voxel grid: every filled voxel weighs voxel size cubed ×
// density × the density factor of its material kind and spins like a small solid sphere at its
// centre. The accumulations run over slice ranges so that jobs can share one grid, and sum a row
// by its runs of one palette index in closed form: n voxels about the run's middle add n times
// the middle's terms plus the spread n(n² − 1)/12 along the row, so a solid row costs one step.
#include <bit>
#include <cmath>
#include <cstring>

#include "tlib/base/tmat.h"
#include "world/entity/voxelobject.h"
#include "world/vox/palette.h"

namespace {

const float kDensityFactor[MATERIAL_KIND_COUNT] = {
    1.0f, // none
    1.5f, // glass
    0.8f, // wood
    2.0f, // masonry
    2.0f, // plaster
    3.0f, // metal
    3.0f, // heavymetal
    3.0f, // rock
    1.5f, // dirt
    0.7f, // foliage
    0.7f, // plastic
    3.0f, // hardmetal
    2.0f, // hardmasonry
    0.8f, // ice
    1.0f, // unphysical: never solid, but it weighs
};

// The rotated voxel axes (one voxel long) and the placed centre of voxel (0, 0, 0).
struct VoxelFrame {
    TVec3 ax, ay, az, origin;

    VoxelFrame(const TTransform& placement, float s)
    {
        ax = placement.rotateVector(TVec3(s, 0.0f, 0.0f));
        ay = placement.rotateVector(TVec3(0.0f, s, 0.0f));
        az = placement.rotateVector(TVec3(0.0f, 0.0f, s));
        origin = placement.transformPoint(TVec3(0.5f * s, 0.5f * s, 0.5f * s));
    }
};

// One past the last x of the run of voxels equal to row[x] that starts at x (filled or not),
// eight voxels at a time.
int32_t runEnd(const uint8_t* row, int32_t x, int32_t end)
{
    const uint8_t v = row[x];
    const uint64_t pattern = uint64_t(v) * 0x0101010101010101ull;
    int32_t i = x + 1;
    for (; i + 8 <= end; i += 8) {
        uint64_t w;
        memcpy(&w, row + i, 8);
        if (const uint64_t diff = w ^ pattern) {
            if constexpr (std::endian::native == std::endian::little)
                return i + (std::countr_zero(diff) >> 3);
            else
                return i + (std::countl_zero(diff) >> 3);
        }
    }
    while (i < end && row[i] == v)
        i++;
    return i;
}

// A run's middle x and its spread Σ (x − middle)² over its n voxels.
struct RunShape {
    double n, middle, spread;
    RunShape(int32_t x0, int32_t x1)
    {
        n = double(x1 - x0 + 1);
        middle = 0.5 * (double(x0) + double(x1));
        spread = n * (n * n - 1.0) / 12.0;
    }
};

} // namespace

float materialDensityFactor(int32_t kind)
{
    return kind >= 0 && kind < MATERIAL_KIND_COUNT ? kDensityFactor[kind] : 1.0f;
}

void clampMassProperties(float& mass, TMat3& inertia)
{
    mass = fmaxf(mass, kMathEpsilon);
    for (int a = 0; a < 3; a++)
        inertia.at(a, a) = fmaxf(inertia.at(a, a), kMathEpsilon);
}

void VoxelObject::computeIndexMassTables(float density, float masses[256], float ownInertias[256]) const
{
    const Palette& palette = getPalette();
    const float s = voxelSize;
    const float volume = s * s * s;
    const float radius = 0.5f * s;
    for (int k = 0; k < 256; k++) {
        float m = k == 0 ? 0.0f : volume * density * materialDensityFactor(palette.entries[k].kind);
        masses[k] = m;
        ownInertias[k] = 0.4f * m * radius * radius;
    }
}

void VoxelObject::accumulateMass(const TTransform& placement, const float masses[256], double& sumX, double& sumY,
                                 double& sumZ, double& sumMass, int32_t z0, int32_t z1) const
{
    if (isEmpty())
        return;
    const VoxelFrame f(placement, voxelSize);
    const double ax = f.ax.x, ay = f.ax.y, az = f.ax.z;
    double sx = 0.0, sy = 0.0, sz = 0.0, sm = 0.0;
    for (int32_t z = z0; z < z1; z++) {
        const TVec3 zBase = f.origin + f.az * float(z);
        for (int32_t y = 0; y < sizeY; y++) {
            const uint8_t* row = voxels + indexOf(0, y, z);
            const TVec3 rowBase = zBase + f.ay * float(y);
            for (int32_t x = 0, end; x < sizeX; x = end) {
                end = runEnd(row, x, sizeX);
                if (!row[x])
                    continue;
                // n voxels at the run's middle.
                const RunShape run(x, end - 1);
                const double m = double(masses[row[x]]) * run.n;
                sx += m * (double(rowBase.x) + ax * run.middle);
                sy += m * (double(rowBase.y) + ay * run.middle);
                sz += m * (double(rowBase.z) + az * run.middle);
                sm += m;
            }
        }
    }
    sumX += sx;
    sumY += sy;
    sumZ += sz;
    sumMass += sm;
}

void VoxelObject::accumulateInertia(const TTransform& placement, const float masses[256], const float ownInertias[256],
                                    const TVec3& centre, TMat3& inertia, int32_t z0, int32_t z1) const
{
    if (isEmpty())
        return;
    const VoxelFrame f(placement, voxelSize);
    const double ax = f.ax.x, ay = f.ax.y, az = f.ax.z;
    // Summed in double: a large grid adds millions of small terms.
    double xx = 0.0, yy = 0.0, zz = 0.0, xy = 0.0, xz = 0.0, yz = 0.0;
    for (int32_t z = z0; z < z1; z++) {
        const TVec3 zBase = f.origin + f.az * float(z) - centre;
        for (int32_t y = 0; y < sizeY; y++) {
            const uint8_t* row = voxels + indexOf(0, y, z);
            const TVec3 rowBase = zBase + f.ay * float(y);
            for (int32_t x = 0, end; x < sizeX; x = end) {
                end = runEnd(row, x, sizeX);
                if (!row[x])
                    continue;
                // Σ r_i r_j over the run: n times the middle's product plus the spread along
                // the row's axis (the cross terms about the middle sum to 0).
                const RunShape run(x, end - 1);
                const double m = masses[row[x]], own = double(ownInertias[row[x]]) * run.n;
                const double cx = double(rowBase.x) + ax * run.middle;
                const double cy = double(rowBase.y) + ay * run.middle;
                const double cz = double(rowBase.z) + az * run.middle;
                const double sxx = run.n * cx * cx + ax * ax * run.spread;
                const double syy = run.n * cy * cy + ay * ay * run.spread;
                const double szz = run.n * cz * cz + az * az * run.spread;
                xx += own + m * (syy + szz);
                yy += own + m * (sxx + szz);
                zz += own + m * (sxx + syy);
                xy += m * (run.n * cx * cy + ax * ay * run.spread);
                xz += m * (run.n * cx * cz + ax * az * run.spread);
                yz += m * (run.n * cy * cz + ay * az * run.spread);
            }
        }
    }
    inertia.at(0, 0) += float(xx);
    inertia.at(1, 1) += float(yy);
    inertia.at(2, 2) += float(zz);
    inertia.at(0, 1) -= float(xy);
    inertia.at(1, 0) -= float(xy);
    inertia.at(0, 2) -= float(xz);
    inertia.at(2, 0) -= float(xz);
    inertia.at(1, 2) -= float(yz);
    inertia.at(2, 1) -= float(yz);
}

void VoxelObject::computeMassProperties(const TTransform& placement, float density, float& mass, TVec3& centre,
                                        TMat3& inertia) const
{
    mass = 0.0f;
    centre = TVec3();
    for (int i = 0; i < 9; i++)
        inertia.m[i] = 0.0f;
    float masses[256], ownInertias[256];
    computeIndexMassTables(density, masses, ownInertias);
    double sx = 0.0, sy = 0.0, sz = 0.0, sm = 0.0;
    accumulateMassAll(placement, masses, sx, sy, sz, sm);
    if (sm == 0.0)
        return;
    mass = float(sm);
    centre = TVec3(float(sx / sm), float(sy / sm), float(sz / sm));
    accumulateInertiaAll(placement, masses, ownInertias, centre, inertia);
    clampMassProperties(mass, inertia);
}

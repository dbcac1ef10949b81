// Polyhedral mass properties: for every face, integrals over its projection onto the plane of
// its two dominant axes are turned into face integrals and, through the divergence theorem,
// into the volume integrals of 1, x, x² and xy over the solid.
#include "tlib/base/tmassprops.h"

#include <cmath>

#include "tlib/base/tlog.h"

namespace {

// A triangle in the plane n·x + w = 0, with n of unit length. The vertex pointers refer to the
// caller's array.
struct Face {
    double n[3];
    double w;
    const TVec3* v[3];
};

// Integrals over the projected triangle: P1 is its signed area, Pa the integral of a, Paab that of
// a²b, and so on.
struct ProjectionIntegrals {
    double P1 = 0, Pa = 0, Pb = 0, Paa = 0, Pab = 0, Pbb = 0, Paaa = 0, Paab = 0, Pabb = 0, Pbbb = 0;
};

// Green's theorem turns each area integral into a sum over the three edges. For the triangle
// (0,0), (1,0), (0,1) only the second edge adds to P1: db = 1 times C1 = 1, halved to the area
// 0.5. A clockwise projection gives negative values.
ProjectionIntegrals projectionIntegrals(const Face& f, int A, int B) {
    ProjectionIntegrals p;
    for (int i = 0; i < 3; ++i) {
        double a0 = (*f.v[i])[A], b0 = (*f.v[i])[B];
        double a1 = (*f.v[(i + 1) % 3])[A], b1 = (*f.v[(i + 1) % 3])[B];
        double da = a1 - a0, db = b1 - b0;
        double a0_2 = a0 * a0, a0_3 = a0_2 * a0, a0_4 = a0_3 * a0;
        double b0_2 = b0 * b0, b0_3 = b0_2 * b0, b0_4 = b0_3 * b0;
        double a1_2 = a1 * a1, a1_3 = a1_2 * a1;
        double b1_2 = b1 * b1, b1_3 = b1_2 * b1;

        double C1 = a1 + a0;
        // Each polynomial extends the one before: Ca is a1² + a1·a0 + a0², and Caa multiplies that
        // by a1 and adds a0³.
        double Ca = a1 * C1 + a0_2, Caa = a1 * Ca + a0_3, Caaa = a1 * Caa + a0_4;
        double Cb = b1 * (b1 + b0) + b0_2, Cbb = b1 * Cb + b0_3, Cbbb = b1 * Cbb + b0_4;
        double Cab = 3 * a1_2 + 2 * a1 * a0 + a0_2, Kab = a1_2 + 2 * a1 * a0 + 3 * a0_2;
        double Caab = a0 * Cab + 4 * a1_3, Kaab = a1 * Kab + 4 * a0_3;
        double Cabb = 4 * b1_3 + 3 * b1_2 * b0 + 2 * b1 * b0_2 + b0_3;
        double Kabb = b1_3 + 2 * b1_2 * b0 + 3 * b1 * b0_2 + 4 * b0_3;

        p.P1 += db * C1;
        p.Pa += db * Ca;
        p.Paa += db * Caa;
        p.Paaa += db * Caaa;
        p.Pb += da * Cb;
        p.Pbb += da * Cbb;
        p.Pbbb += da * Cbbb;
        p.Pab += db * (b1 * Cab + b0 * Kab);
        p.Paab += db * (b1 * Caab + b0 * Kaab);
        p.Pabb += da * (a1 * Cabb + a0 * Kabb);
    }
    p.P1 /= 2.0;
    p.Pa /= 6.0;
    p.Paa /= 12.0;
    p.Paaa /= 20.0;
    // The sums taken over da instead of db run the other way round in Green's theorem, hence the
    // negative divisors.
    p.Pb /= -6.0;
    p.Pbb /= -12.0;
    p.Pbbb /= -20.0;
    p.Pab /= 24.0;
    p.Paab /= 60.0;
    p.Pabb /= -60.0;
    return p;
}

}  // namespace

bool computeMassProperties(const TVec3* vertices, int32_t vertexCount, const int32_t* indices, int32_t indexCount,
                           float density, TVec3& centre, float& mass, TMat3& inertia) {
    // One or two indices left over after the last whole triangle are ignored.
    int32_t faceCount = indexCount / 3;
    if (vertexCount < 0 || vertexCount > kMassPropsMaxVertices || faceCount < 0 || faceCount > kMassPropsMaxFaces) {
        TLog::printf(LOG_WARNING, "Mass properties: mesh of %d vertices and %d triangles is over the limit",
                     vertexCount, faceCount);
        return false;
    }

    double T0 = 0, T1[3] = {0, 0, 0}, T2[3] = {0, 0, 0}, TP[3] = {0, 0, 0};
    for (int32_t fi = 0; fi < faceCount; ++fi) {
        Face f;
        for (int k = 0; k < 3; ++k) {
            int32_t idx = indices[fi * 3 + k];
            if (idx < 0 || idx >= vertexCount) {
                TLog::printf(LOG_WARNING, "Mass properties: triangle %d uses vertex %d of %d", fi, idx, vertexCount);
                return false;
            }
            f.v[k] = &vertices[idx];
        }
        TVec3 nf = (*f.v[1] - *f.v[0]).cross(*f.v[2] - *f.v[1]);
        float len = nf.length();
        // A triangle without area has no normal. Any unit axis will do, since its corners lie on a
        // line and its projection integrals come to about zero.
        nf = len > 0.0f ? nf * (1.0f / len) : kAxisY;
        f.n[0] = nf.x;
        f.n[1] = nf.y;
        f.n[2] = nf.z;
        f.w = -(f.n[0] * f.v[0]->x + f.n[1] * f.v[0]->y + f.n[2] * f.v[0]->z);

        // Project onto the plane where the face is largest: C is the dominant normal axis.
        double ax = std::fabs(f.n[0]), ay = std::fabs(f.n[1]), az = std::fabs(f.n[2]);
        // The largest component of a unit normal is at least about 0.577, so dividing by n[C]
        // below stays well conditioned. On a tie the later axis is taken.
        int C = (ax > ay && ax > az) ? 0 : (ay > az ? 1 : 2);
        // The cyclic order (C = 1 gives A = 2, B = 0) makes the sign of the projected area match
        // that of n[C], so the two cancel in the face integrals.
        int A = (C + 1) % 3, B = (A + 1) % 3;

        ProjectionIntegrals p = projectionIntegrals(f, A, B);
        const double* n = f.n;
        double w = f.w;
        double k1 = 1.0 / n[C], k2 = k1 * k1, k3 = k2 * k1, k4 = k3 * k1;

        // Face integrals follow from the projected ones by the factor 1 / n[C]. Wherever c appears
        // it is replaced from the plane equation by -(n[A]·a + n[B]·b + w) / n[C], which brings in
        // the higher powers of k1.
        double Fa = k1 * p.Pa, Fb = k1 * p.Pb;
        double Fc = -k2 * (n[A] * p.Pa + n[B] * p.Pb + w * p.P1);
        double Faa = k1 * p.Paa, Fbb = k1 * p.Pbb;
        double Fcc = k3 * (n[A] * n[A] * p.Paa + 2 * n[A] * n[B] * p.Pab + n[B] * n[B] * p.Pbb +
                           w * (2 * (n[A] * p.Pa + n[B] * p.Pb) + w * p.P1));
        double Faaa = k1 * p.Paaa, Fbbb = k1 * p.Pbbb;
        double Fccc = -k4 * (n[A] * n[A] * n[A] * p.Paaa + 3 * n[A] * n[A] * n[B] * p.Paab +
                             3 * n[A] * n[B] * n[B] * p.Pabb + n[B] * n[B] * n[B] * p.Pbbb +
                             3 * w * (n[A] * n[A] * p.Paa + 2 * n[A] * n[B] * p.Pab + n[B] * n[B] * p.Pbb) +
                             w * w * (3 * (n[A] * p.Pa + n[B] * p.Pb) + w * p.P1));
        double Faab = k1 * p.Paab;
        double Fbbc = -k2 * (n[A] * p.Pabb + n[B] * p.Pbbb + w * p.Pbb);
        double Fcca = k3 * (n[A] * n[A] * p.Paaa + 2 * n[A] * n[B] * p.Paab + n[B] * n[B] * p.Pabb +
                            w * (2 * (n[A] * p.Paa + n[B] * p.Pab) + w * p.Pa));

        // The volume is the surface integral of x·n[0], so this picks whichever of the three
        // integrals belongs to the x axis in this face's ordering.
        T0 += n[0] * (A == 0 ? Fa : (B == 0 ? Fb : Fc));
        T1[A] += n[A] * Faa;
        T1[B] += n[B] * Fbb;
        T1[C] += n[C] * Fcc;
        T2[A] += n[A] * Faaa;
        T2[B] += n[B] * Fbbb;
        T2[C] += n[C] * Fccc;
        // TP[0] collects xy, TP[1] yz and TP[2] zx. The cyclic axes keep that assignment right for
        // every choice of C.
        TP[A] += n[A] * Faab;
        TP[B] += n[B] * Fbbc;
        TP[C] += n[C] * Fcca;
    }
    for (int k = 0; k < 3; ++k) {
        // The divisors come from the antiderivatives the divergence theorem needs: x²/2 for x,
        // x³/3 for x², and x²y/2 for xy.
        T1[k] /= 2.0;
        T2[k] /= 3.0;
        TP[k] /= 2.0;
    }

    if (!(T0 != 0.0) || !std::isfinite(T0)) {
        // A degenerate or open mesh: the centre would be a division by zero.
        TLog::printf(LOG_WARNING, "Mass properties: mesh of %d triangles encloses no volume", faceCount);
        return false;
    }

    double m = double(density) * T0;
    double c[3] = {T1[0] / T0, T1[1] / T0, T1[2] / T0};
    double d = density;
    // The integrals are about the origin; the subtracted term moves them to the centre of mass. A
    // unit cube with a corner at the origin and density 1 gives 2/3 - 1/2 = 1/6.
    double Ixx = d * (T2[1] + T2[2]) - m * (c[1] * c[1] + c[2] * c[2]);
    double Iyy = d * (T2[2] + T2[0]) - m * (c[2] * c[2] + c[0] * c[0]);
    double Izz = d * (T2[0] + T2[1]) - m * (c[0] * c[0] + c[1] * c[1]);
    // Off-diagonal elements of the tensor are the negated products of inertia, hence the reversed
    // order of the subtraction.
    double Ixy = m * c[0] * c[1] - d * TP[0];
    double Iyz = m * c[1] * c[2] - d * TP[1];
    double Izx = m * c[2] * c[0] - d * TP[2];

    // The outputs are assigned only after the last check that can fail.
    mass = float(m);
    centre = TVec3(float(c[0]), float(c[1]), float(c[2]));
    inertia = TMat3::fromColumns({float(Ixx), float(Ixy), float(Izx)}, {float(Ixy), float(Iyy), float(Iyz)},
                                 {float(Izx), float(Iyz), float(Izz)});
    return true;
}

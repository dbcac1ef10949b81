// Mass properties of closed triangle meshes.
#include <gtest/gtest.h>

#include <vector>

#include "tlib/base/tmassprops.h"

namespace {

// An axis-aligned box mesh with outward (counter-clockwise) triangles, optionally turned.
struct BoxMesh {
    std::vector<TVec3> vertices;
    std::vector<int32_t> indices;

    BoxMesh(const TVec3& lo, const TVec3& hi, const TQuat& rot = TQuat()) {
        // The bits of i pick the corner: bit 0 chooses x, bit 1 y and bit 2 z, so corner 5 (binary
        // 101) is (hi.x, lo.y, hi.z). The turn is about the origin, not the box's own centre.
        for (int i = 0; i < 8; ++i)
            vertices.push_back(TQuat::rotate(rot, TVec3(i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z)));
        // One row per face, in the order low z, high z, low y, high y, low x, high x. Each is
        // split along its q[0]–q[2] diagonal, so {0, 2, 3, 1} gives triangles 0 2 3 and 0 3 1.
        // Reordering a row can flip its winding and so the sign of its volume.
        const int32_t quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
        for (const auto& q : quads)
            for (int32_t k : {q[0], q[1], q[2], q[0], q[2], q[3]})
                indices.push_back(k);
    }

    bool compute(float density, TVec3& c, float& m, TMat3& inertia) const {
        return computeMassProperties(vertices.data(), int32_t(vertices.size()), indices.data(),
                                     int32_t(indices.size()), density, c, m, inertia);
    }
};

}  // namespace

TEST(MassPropertiesTest, BoxMatchesClosedForm) {
    // 2 × 3 × 4 box at an offset, density 2: mass 48, inertia m(b² + c²)/12 and so on.
    BoxMesh box(TVec3(1, -2, 5), TVec3(3, 1, 9));
    TVec3 c;
    float m = 0;
    TMat3 inertia;
    ASSERT_TRUE(box.compute(2.0f, c, m, inertia));
    EXPECT_NEAR(m, 48.0f, 1e-3f);
    EXPECT_NEAR(c.x, 2.0f, 1e-4f);
    EXPECT_NEAR(c.y, -0.5f, 1e-4f);
    EXPECT_NEAR(c.z, 7.0f, 1e-4f);
    // The diagonal is 100, 80, 52, taken about the centre of mass. About the origin, the first
    // entry would gain 48 · (0.5² + 7²) = 2364, so the offset box exposes a missing shift.
    const float expected[9] = {48.0f * (9 + 16) / 12, 0, 0, 0, 48.0f * (4 + 16) / 12, 0, 0, 0, 48.0f * (4 + 9) / 12};
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(inertia[i], expected[i], 2e-3f) << i;
}

TEST(MassPropertiesTest, TurnedBoxHasRotatedTensor) {
    TQuat rot = TQuat::fromAxisAngle(normalize(TVec3(1, 2, 0.5f)), 0.7f);
    // Centred on the origin, so the turn leaves the centre of mass at zero.
    BoxMesh box(TVec3(-1, -1.5f, -2), TVec3(1, 1.5f, 2), rot);
    TVec3 c;
    float m = 0;
    TMat3 inertia;
    ASSERT_TRUE(box.compute(1.0f, c, m, inertia));
    EXPECT_NEAR(m, 24.0f, 1e-3f);
    EXPECT_NEAR(c.length(), 0.0f, 1e-4f);
    // I = R·diag·Rᵀ: the off-diagonal products of inertia are now non-zero.
    TMat3 r = TMat3::fromQuat(rot), rt;
    r.transpose(rt);
    // The moments 50, 40 and 26 all differ, so the turn really changes the tensor.
    TMat3 d = TMat3::fromColumns({24.0f * (9 + 16) / 12, 0, 0}, {0, 24.0f * (4 + 16) / 12, 0}, {0, 0, 24.0f * (4 + 9) / 12});
    TMat3 expected = r * d * rt;
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(inertia[i], expected[i], 2e-3f) << i;
    EXPECT_GT(std::fabs(inertia.at(0, 1)), 0.1f);
}

TEST(MassPropertiesTest, RefusesMeshesItCannotIntegrate) {
    BoxMesh box(TVec3(0, 0, 0), TVec3(1, 1, 1));
    // Marker values, shared by every refused call below and checked at the end.
    TVec3 c(9, 9, 9);
    float m = -1;
    TMat3 inertia;

    // A copy, since the later cases need the box's own indices intact.
    std::vector<int32_t> bad = box.indices;
    bad[5] = 8;  // one past the last vertex
    EXPECT_FALSE(computeMassProperties(box.vertices.data(), 8, bad.data(), int32_t(bad.size()), 1, c, m, inertia));
    bad[5] = -1;
    EXPECT_FALSE(computeMassProperties(box.vertices.data(), 8, bad.data(), int32_t(bad.size()), 1, c, m, inertia));

    std::vector<TVec3> many(kMassPropsMaxVertices + 1);
    EXPECT_FALSE(computeMassProperties(many.data(), int32_t(many.size()), box.indices.data(),
                                       int32_t(box.indices.size()), 1, c, m, inertia));
    // No triangles, or a flat sheet: no volume to take a centre from.
    EXPECT_FALSE(computeMassProperties(box.vertices.data(), 8, box.indices.data(), 0, 1, c, m, inertia));
    // The same triangle in both windings: closed, but the signed volumes cancel to zero.
    const int32_t sheet[] = {0, 1, 3, 0, 3, 1};
    EXPECT_FALSE(computeMassProperties(box.vertices.data(), 8, sheet, 6, 1, c, m, inertia));
    EXPECT_EQ(m, -1.0f);  // outputs untouched
    EXPECT_EQ(c, TVec3(9, 9, 9));
}

// Piles of voxel boxes come to rest on a voxel ground without sinking, gaining energy or
// staying awake, with no worker thread and with all of them.
#include <gtest/gtest.h>

#include <cfloat>

#include "physics_world.h"

namespace {

class StabilityTest : public PhysicsWorld, public testing::WithParamInterface<int> {};

TEST_P(StabilityTest, LatticeOfBoxesSettlesOnGround)
{
    ScopedJobManager jobs(GetParam());
    Physics* p = &physics();
    (void)p;
    makeGround(60, 2, 60, 0.0f, -1.5f, -1.5f);
    TArray<Body*> boxes;
    for (int x = 0; x < 5; x++)
        for (int y = 0; y < 5; y++)
            for (int z = 0; z < 5; z++)
                boxes.push(makeBox(TVec3(x * 0.5f + 0.05f * float(y % 2), 0.3f + y * 0.5f, z * 0.5f)));
    const float maxCorrection = Physics::kMaxCorrection;
    float deepest = 0.0f;
    auto energy = [&] {
        double e = 0;
        for (Body* b : boxes) {
            const float m = 1.0f / b->invMass;
            e += 0.5 * m * b->velocity.lengthSquared();
            e += m * 10.0 * b->getWorldCenterOfMass().y;
        }
        return e;
    };
    const double start = energy();
    double most = start;
    for (int step = 0; step < 600; step++) {
        stepFrame();
        for (Body* b : boxes) {
            Shape* s = static_cast<Shape*>(b->firstChild);
            TVec3 corners[8];
            s->grid->getLocalBounds().getCorners(corners);
            for (const TVec3& c : corners)
                deepest = fminf(deepest, s->getWorldTransform().transformPoint(c).y);
        }
        most = fmax(most, energy());
    }
    int asleep = 0;
    for (Body* b : boxes)
        asleep += b->activeCountdown == 0;
    float top = 0; int low = 0;
    for (Body* b : boxes) { top = fmaxf(top, b->transform.pos.y); low += b->transform.pos.y < 0.05f; }
    printf("top %f on ground %d step %d\n", top, low, 0);
    printf("asleep %d deepest %f energy %f -> max %f\n", asleep, deepest, start, most);
    EXPECT_EQ(asleep, 125);
    EXPECT_GE(deepest, -maxCorrection);
    EXPECT_LE(most, start + 0.01 * fabs(start));
}

INSTANTIATE_TEST_SUITE_P(Workers, StabilityTest, testing::Values(0, 7));

} // namespace

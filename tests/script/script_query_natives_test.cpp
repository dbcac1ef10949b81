// The query natives against the scene's own queries, and the filter's life: set just before a
// query, gone after it.
#include <gtest/gtest.h>

#include "script_world_test_support.h"

namespace {

class QueryNativesTest : public ScriptWorldFixture {
protected:
    QueryNativesTest()
    {
        // A static wall at x 5..5.2 and, in front of it, a dynamic crate at x 2..2.4.
        wall = makeBody(false, TTransform(TVec3(5.0f, 0.0f, -1.0f), TQuat()));
        wallShape = addShape(wall, makeGrid(2, 20, 20, [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Masonry); }));
        wall->updateMass();
        crate = makeBody(true, TTransform(TVec3(2.0f, 0.0f, -0.2f), TQuat()));
        crateShape = addShape(crate, makeGrid(4, 4, 4, [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Wood); }));
        addShape(crate, makeGrid(2, 2, 2, [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Wood); }));
        crate->updateMass();
    }
    Body *wall, *crate;
    Shape *wallShape, *crateShape;
};

const std::string kRay = "local hit, d, n, s = QueryRaycast({0, 0.1, 0}, {1, 0, 0}, 10) out = tostring(hit) .. string.format(' %.2f ', d) .. n[1] .. ' ' .. s";

TEST_F(QueryNativesTest, RaysAndBoxesAnswerAsTheSceneDoes)
{
    const std::string w = h(wallShape), c = h(crateShape);
    TVec3 near, normal;
    Shape* nearShape = nullptr;
    ASSERT_TRUE(scene.queryClosestPoint(TVec3(2.2f, 1.0f, 0.0f), 2.0f, Filter(), &near, &normal, &nearShape, nullptr, nullptr));
    char closest[64];
    snprintf(closest, sizeof closest, "true %.2f %d", near.y, nearShape->handle);
    const struct {
        std::string call;
        std::string expected;
    } cases[] = {
        {kRay, "true 2.00 -1 " + c},
        // A rejection applies to the next query only.
        {"QueryRejectBody(" + h(crate) + ") " + kRay, "true 5.00 -1 " + w},
        {kRay, "true 2.00 -1 " + c},
        {"QueryRejectShapes({" + c + ", 0, " + std::to_string(crateShape->handle + 1) + "}) " + kRay, "true 5.00 -1 " + w},
        {"QueryRequire('static physical') " + kRay, "true 5.00 -1 " + w},
        {"QueryRequire('Static') " + kRay, "true 2.00 -1 " + c},  // keywords are exact
        // A miss: false, the max distance, a zero normal and no shape.
        {"local hit, d, n, s = QueryRaycast({0, 0.1, 0}, {-1, 0, 0}, 10) out = tostring(hit) .. ' ' .. d .. ' ' .. n[1] .. ' ' .. s",
         "false 10 0 0"},
        // A swept sphere touches the crate earlier than the ray.
        {"local hit, d = QueryRaycast({0, 0.1, 0}, {1, 0, 0}, 10, 0.5) out = tostring(hit) .. string.format(' %.1f', d)",
         "true 1.5"},
        {"local hit, p, n, s = QueryClosestPoint({2.2, 1, 0}, 2) out = tostring(hit) .. string.format(' %.2f %d', p[2], s)",
         closest},
        {"out = join(QueryAabbBodies({1, -1, -1}, {6, 1, 1}))", h(wall) + "," + h(crate)},  // a body once, however many shapes
        {"QueryRequire('dynamic') out = join(QueryAabbBodies({1, -1, -1}, {6, 1, 1}))", h(crate)},
        {"out = join(QueryAabbBodies({1, -1, -1}, {6, 1, 1}))", h(wall) + "," + h(crate)},
    };
    for (const auto& k : cases)
        EXPECT_EQ(run(k.call), k.expected) << k.call;
}

}  // namespace

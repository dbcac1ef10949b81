// The driven vehicle hidden behind terrain: the camera's request outlines every shape below the
// vehicle (its bodies' and its wheels') in the renderer through the scene's host.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "../world/entity/entity_world.h"
#include "game/scene_world_queries.h"
#include "world/entity/vehicle.h"
#include "world/scene/scene_host.h"

namespace {

// Keeps the shape pointers in call order but only the last call's alpha, so the alpha check speaks
// for the final outline alone.
class VehicleOutlineHost : public SceneHost {
public:
    void drawOutline(const Shape* shape, const TColor& colour) override
    {
        outlined.push_back(shape);
        alpha = colour.a;
    }
    std::vector<const Shape*> outlined;
    float alpha = 0.0f;
};

class VehicleOutlineTest : public EntityWorld {};

TEST_F(VehicleOutlineTest, TheHiddenDrivenVehicleIsOutlinedShapeByShape)
{
    VehicleOutlineHost host;
    scene.setHost(&host);
    Vehicle* car = new Vehicle(nullptr);
    Body* body = new Body(car);
    Shape* hull = addShape(body, makeGrid(4, 2, 8));
    // The wheel's body hangs below the hull's body, not directly below the vehicle, so a search of
    // the vehicle's direct children alone would miss it.
    Body* wheelBody = new Body(body);
    Shape* wheel = addShape(wheelBody, makeGrid(2, 4, 4));
    // A body outside the vehicle: were its shape outlined too, the count below would be three.
    Body* other = makeBody(true);
    addShape(other, makeGrid(2, 2, 2));
    SceneWorldQueries queries(&scene);

    queries.outlineDrivenVehicle(TColor(1.0f, 1.0f, 1.0f, 0.3f));
    EXPECT_TRUE(host.outlined.empty()) << "nobody drives";

    scene.drivenVehicle = car;
    queries.outlineDrivenVehicle(TColor(1.0f, 1.0f, 1.0f, 0.3f));
    // Two entries with both shapes found rules out duplicates, while leaving the order free.
    ASSERT_EQ(host.outlined.size(), 2u);
    EXPECT_NE(std::find(host.outlined.begin(), host.outlined.end(), hull), host.outlined.end());
    EXPECT_NE(std::find(host.outlined.begin(), host.outlined.end(), wheel), host.outlined.end());
    EXPECT_FLOAT_EQ(host.alpha, 0.3f) << "as faded in by the camera";
    // The host is a local that dies before the fixture's scene, so the scene must let go of it.
    scene.drivenVehicle = nullptr;
    scene.setHost(nullptr);
}

} // namespace

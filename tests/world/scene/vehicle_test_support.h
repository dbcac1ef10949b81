// Shared by the vehicle tests: a small car made from level XML, flat masonry ground, a fixture
// that loads a level from text, and a host that holds the driver's controls down.
#pragma once

#include <string>

#include "../../support/scratch_folder.h"
#include "game/input/gameinput.h"
#include "level_test_support.h"
#include "world/entity/vehicle.h"
#include "world/entity/wheel.h"
#include "world/scene/scene_host.h"

inline constexpr float kVehicleStep = 1.0f / 60.0f;

// A 1.6 x 0.5 x 4 m car body (2,000 kg) on four 0.6 m wheels, front wheels steering, all four
// driven, and a driver's seat; `extra` adds elements to the body (locations, shapes).
inline std::string carXml(const std::string& placement, const std::string& settings, const std::string& extra = "")
{
    std::string wheels;
    const char* const at[4] = {"-0.9 0.3 -1.4", "0.9 0.3 -1.4", "-0.9 0.3 1.4", "0.9 0.3 1.4"};
    for (int i = 0; i < 4; i++)
        wheels += std::string("<wheel pos=\"") + at[i] + "\" steer=\"" + (i < 2 ? "1" : "0") +
                  "\" drive=\"1\" travel=\"-0.1 0.1\"><voxbox pos=\"-0.1 -0.3 -0.3\" size=\"2 6 6\" "
                  "material=\"plastic\"/></wheel>";
    return "<vehicle " + placement + " " + settings +
           "><body dynamic=\"true\"><voxbox pos=\"-0.8 0.3 -2\" size=\"16 5 40\" material=\"metal\"/>" + wheels +
           "<location pos=\"-0.3 1 0\" tags=\"player\"/>" + extra + "</body></vehicle>";
}

// Flat masonry ground, 20 m wide and 200 m long, its top at y = 0.
inline const char* const kGround = R"(<voxbox pos="-10 -0.1 -190" size="200 1 2000" material="masonry"/>)";

class VehicleTest : public LevelFixture {
protected:
    int32_t load(const std::string& body)
    {
        ScratchFolder::writeFile(folder / "vehicle.xml", "<scene>" + body + "</scene>");
        scene.setLevelPreprocessor(nullptr); // the processed form is written by the tests
        SceneLevelRequest request;
        request.path = TString((folder / "vehicle.xml").c_str());
        return scene.loadLevel(request);
    }
    Vehicle* vehicle(int i = 0) const
    {
        const TArray<Entity*>& list = scene.kindList(EntityKind::Vehicle);
        return i < list.count() ? static_cast<Vehicle*>(list[i]) : nullptr;
    }
    void steps(int n)
    {
        for (int i = 0; i < n; i++)
            scene.update(kVehicleStep);
    }
    ScratchFolder folder;
};

// Holds the throttle (or anything else) down like a player would through the input settings.
struct HeldControls : SceneHost {
    VehicleControls controls;
    void readVehicleControls(const GameInput&, VehicleControls& out) override { out = controls; }
};

// One rendered frame of one fixed step; the controls come from the host, not the input.
inline void frame(Scene& scene)
{
    static const GameInput kNoInput;
    scene.updateFrame(kVehicleStep, kNoInput);
    scene.update(kVehicleStep);
}


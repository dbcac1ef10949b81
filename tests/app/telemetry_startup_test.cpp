// The machine's facts as the start-up telemetry reports them, and the kind of vehicle the
// periodic telemetry counts a frame of driving for.
#include <gtest/gtest.h>

#include "../world/scene_test_support.h"
#include "app/game.h"
#include "app/game_options.h"
#include "app/options_support.h"
#include "app/system_info.h"
#include "game/input/input_settings.h"
#include "tlib/base/tjson.h"
#include "tlib/base/tregistry.h"
#include "world/entity/vehicle.h"
#include "world/entity/wheel.h"

namespace {

// Looks a value up two levels down, by group and then by name. An absent group, a group that is
// not an object and an absent name all end in the same empty element, so callers can chain
// accessors without a null check. The result refers into the object passed in, which has to
// outlive it.
const TJson::Element& memberOf(const TJson::Element& object, const char* group, const char* name)
{
    // Static because it is returned by reference and must still exist after the call.
    static const TJson::Element missing;
    const TJson::Member* g = object.asObject() ? object.asObject()->find(group) : nullptr;
    const TJson::Member* m = g && g->second.asObject() ? g->second.asObject()->find(name) : nullptr;
    return m ? m->second : missing;
}

} // namespace

// The facts are filled in by hand instead of by query(), so the expected values are the same on
// whichever machine the test runs.
TEST(TelemetryStartupTest, HardwareEventCarriesTheFactsInItsGroups)
{
    SystemInfo info;
    info.deviceKind = "pc";
    info.operatingSystem = "Debian GNU/Linux 12";
    info.locale = "de-DE";
    info.processorName = "Test CPU";
    info.coreCount = 4;
    info.logicalProcessorCount = 8;
    info.adapterName = "llvmpipe";
    info.videoMemoryMb = 512;
    info.physicalMemoryMb = 16000;
    info.maxRefreshRate = 144;
    // The payload splits this at the commas into an array of three, and the last entry is "pad
    // one" without the space that follows the comma.
    info.inputDevices = "mouse, keyboard, pad one";
    const TJson::Element payload = hardwareInfoPayload(info);

    // A row with a text is compared as a string and its number is ignored; a null text means the
    // number is expected.
    struct Case {
        const char* group;
        const char* name;
        const char* text;
        int number;
    } cases[] = {
        {"eventContext", "device", "pc", 0},       {"eventContext", "osVersion", "Debian GNU/Linux 12", 0},
        {"eventContext", "osLocale", "de-DE", 0},  {"eventContext", "exeConfig", "Retail", 0},
        {"cpu", "name", "Test CPU", 0},            {"cpu", "coreCount", nullptr, 4},
        {"cpu", "logicalCoreCount", nullptr, 8},   {"gpu", "name", "llvmpipe", 0},
        {"gpu", "vendor", "Unknown", 0},           {"ram", "physicalRam", nullptr, 16000},
        {"ram", "vRam", nullptr, 512},             {"desktop", "maxRefreshRate", nullptr, 144},
    };
    for (const Case& c : cases) {
        const TJson::Element& value = memberOf(payload, c.group, c.name);
        if (c.text) {
            // Stops the test here on a missing or non-string value, since the next line
            // dereferences the pointer.
            ASSERT_NE(value.asString(), nullptr) << c.group << "." << c.name;
            EXPECT_STREQ(value.asString()->c_str(), c.text) << c.group << "." << c.name;
        } else {
            // The type is checked besides the value, so a count sent as text fails.
            EXPECT_EQ(value.type, TJson::TypeInt) << c.group << "." << c.name;
            EXPECT_EQ(value.asInt(), c.number) << c.group << "." << c.name;
        }
    }
    const TJson::Array* devices = memberOf(payload, "eventContext", "inputDevice").asArray();
    ASSERT_NE(devices, nullptr);
    // The count has to hold before the third entry is read.
    ASSERT_EQ(devices->count(), 3);
    EXPECT_STREQ((*devices)[2].asString()->c_str(), "pad one");
}

TEST(TelemetryStartupTest, SettingsEventReportsTheOptionsAndOnlyTheChangedKeys)
{
    Registry registry;
    seedKeymap(registry, true);
    GameOptions options;
    options.seedDefaults(registry);
    options.read(registry);
    // These two are changed in the options object only, after read(), while the keys below are
    // changed in the registry only. The payload must therefore draw on both of its arguments.
    options.fov = 100;
    options.motionBlur = 0;
    registry.setInt("options.audio.musicvolume", 40);
    registry.setInt("options.game.spawn", 1);
    const TString jump = TString("options.input.keymap.") + inputActionName(0);
    // Read back from the seeded registry so that the test does not depend on which key the action
    // has by default.
    const TString defaultKey = registry.getString(jump);
    registry.setString(jump, defaultKey.toUpper());  // the same key, written in capitals
    const TString other = TString("options.input.keymap.") + inputActionName(1);
    registry.setString(other, "f9");

    const TJson::Element payload = settingsPayload(registry, options);
    EXPECT_EQ(memberOf(payload, "graphics", "fieldOfView").asInt(), 100);
    // The option is the integer 0 but is reported as a boolean. Checking the type keeps an absent
    // member from passing as false.
    EXPECT_EQ(memberOf(payload, "graphics", "motionBlur").type, TJson::TypeBool);
    EXPECT_FALSE(memberOf(payload, "graphics", "motionBlur").asBool());
    EXPECT_EQ(memberOf(payload, "audio", "musicVolume").asInt(), 40);
    EXPECT_TRUE(memberOf(payload, "game", "allowSpawn").asBool());
    ASSERT_NE(memberOf(payload, "display", "resolution").asString(), nullptr);
    const TJson::Object* changed = memberOf(payload, "controls", "changedKeys").asObject();
    ASSERT_NE(changed, nullptr);
    // Two bindings were rewritten, but the one for action 0 differs from its default only in case
    // and must not count, which leaves action 1 with "f9".
    EXPECT_EQ(changed->count(), 1);
    const TJson::Member* key = changed->find(inputActionName(1).c_str());
    ASSERT_NE(key, nullptr);
    EXPECT_STREQ(key->second.asString()->c_str(), "f9");
}

// Without wheels a vehicle counts as a boat, unless it is "passive" (a wheelless vehicle without
// an engine): that counts as a truck, as does every vehicle with wheels.
class TelemetryUsageTest : public SceneFixture {};

TEST_F(TelemetryUsageTest, AVehicleCountsAsABoatOnlyWithoutWheelsAndNotPassive)
{
    // With no vehicle the kind is an empty string, not a null pointer.
    EXPECT_STREQ(Game::telemetryVehicleKind(nullptr), "");
    const struct {
        bool wheeled;
        bool passive;
        const char* kind;
    } cases[] = {{false, false, "boat"}, {false, true, "truck"}, {true, false, "truck"}, {true, true, "truck"}};
    for (const auto& c : cases) {
        Vehicle* vehicle = new Vehicle(nullptr);
        if (c.wheeled) {
            Wheel* wheel = new Wheel(nullptr);
            // The link is made in both directions: the wheel points to its vehicle and the vehicle
            // lists the wheel.
            wheel->vehicle = vehicle;
            vehicle->wheels.push(wheel);
        }
        if (c.passive)
            vehicle->setTag("passive");
        EXPECT_STREQ(Game::telemetryVehicleKind(vehicle), c.kind) << "wheels " << c.wheeled << ", passive " << c.passive;
    }
}

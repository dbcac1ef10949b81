// The "vehicle" and "wheel" elements. A vehicle is a root entity whose descendants (bodies,
// wheels, locations) the scene gathers with Vehicle::setup once the level exists; a wheel is
// made only below a vehicle. Engine values a vehicle cannot drive with (not finite, or out of
// their range) keep their defaults with a WARNING, and the level loads on.
#include <cmath>
#include <cstdlib>

#include "tlib/base/tlog.h"
#include "world/entity/vehicle.h"
#include "world/entity/wheel.h"
#include "world/propertynames/propertynames.h"
#include "world/scene/level_loader.h"
#include "world/scene/scene.h"

namespace {

// Inclusive range of an engine setting; beyond it the default stays.
struct EngineSetting {
    VehicleProperty property;
    float Vehicle::*field;
    float lo, hi;
};

} // namespace

void LevelLoader::readVehicle(ElementContext& c)
{
    using P = VehicleProperty;
    Vehicle* v = new Vehicle(nullptr);
    v->transform = c.world;
    static const EngineSetting kSettings[] = {
        {P::spring, &Vehicle::spring, 0.0f, 1000.0f},
        {P::damping, &Vehicle::damping, 0.0f, 1000.0f},
        {P::acceleration, &Vehicle::acceleration, 0.0f, 1000.0f},
        {P::strength, &Vehicle::strength, 0.0f, 1000.0f},
        {P::antispin, &Vehicle::antispin, 0.0f, 1.0f},
        {P::antiroll, &Vehicle::antiroll, 0.0f, 1.0f},
        {P::difflock, &Vehicle::difflock, 0.0f, 1.0f},
        {P::steerassist, &Vehicle::steerAssist, 0.0f, 1000.0f},
        {P::friction, &Vehicle::friction, 0.0f, 1000.0f},
    };
    for (const EngineSetting& s : kSettings) {
        const TString name = vehiclePropertyToString(s.property);
        float value = v->*s.field;
        if (!readFloat(name, value))
            continue;
        if (value < s.lo || value > s.hi) {
            TLog::printf(LOG_WARNING, "Level: vehicle %s %g is out of range; %g is used", name.c_str(), value,
                         v->*s.field);
            continue;
        }
        v->*s.field = value;
    }
    float kmh = v->topSpeed * 3.6f;
    if (readFloat(vehiclePropertyToString(P::topspeed), kmh)) {
        // A vehicle that may not move at all cannot be driven; a speed of light is no target.
        if (kmh > 0.0f && kmh <= 2000.0f)
            v->topSpeed = kmh / 3.6f;
        else
            TLog::printf(LOG_WARNING, "Level: vehicle topspeed %g is out of range; %g is used", kmh,
                         v->topSpeed * 3.6f);
    }
    readBool(vehiclePropertyToString(P::driven), v->driven);
    TString sound;
    if (readText(vehiclePropertyToString(P::sound), sound)) {
        const TArray<TString> words = sound.replaceAll("\t", " ").splitWords(' ');
        int32_t n = 0;
        for (const TString& w : words) {
            if (w.isEmpty())
                continue;
            if (n == 0) {
                v->soundName = w;
            } else if (n == 1) {
                char* end = nullptr;
                const float pitch = strtof(w.c_str(), &end);
                if (end != w.c_str() && std::isfinite(pitch) && pitch > 0.0f)
                    v->soundPitch = pitch;
            }
            n++;
        }
    }
    // A vehicle marked driven is the player's from the start, in a level as in spawned content
    // (Scene::setupVehicles decides whether he also gets in with its ignition and lights).
    if (v->driven && mScene)
        mScene->drivenVehicle = v;
    c.created = v;
}

void LevelLoader::readWheel(ElementContext& c)
{
    using P = WheelProperty;
    // Outside a vehicle a wheel is nothing; its children pass through to the parent.
    if (!c.parent || (c.parent->kind != EntityKind::Vehicle && !c.parent->findAncestorOfKind(EntityKind::Vehicle)))
        return;
    Wheel* w = new Wheel(c.parent);
    w->rest = c.world;
    readFloat(wheelPropertyToString(P::steer), w->steer);
    readFloat(wheelPropertyToString(P::drive), w->drive);
    float travel[2] = {w->travel.x, w->travel.y};
    if (readFloats(wheelPropertyToString(P::travel), travel, 2)) {
        if (travel[0] <= travel[1] && travel[1] - travel[0] <= 10.0f)
            w->travel = TVec2(travel[0], travel[1]);
        else
            TLog::printf(LOG_WARNING, "Level: wheel travel %g %g is unusable; %g %g is used", travel[0], travel[1],
                         w->travel.x, w->travel.y);
    }
    c.created = w;
}

// Vehicle sound sets: loading a set by name into the sound manager, and playing a vehicle's
// engine, gear, brake, skid and crash sounds from the requests its engine made in the fixed step.
#include "audio/vehicle_sounds.h"

#include "audio/soundmanager.h"
#include "world/entity/vehicle.h"
#include "world/entity/wheel.h"
#include "world/scene/scene.h"

namespace {

const char* const kVehicleFolder = "snd/vehicle";

}  // namespace

// ---- Loading --------------------------------------------------------------------------------------

VehicleSounds* SoundManager::loadVehicleSounds(const TString& name)
{
    if (name.isEmpty())
        return nullptr;
    if (VehicleSounds** found = vehicleSoundsByName.findValue(name))
        return *found;
    VehicleSounds* set = new VehicleSounds(this);
    const TString folder = kVehicleFolder;
    // While a level loads the members load on job workers; finishLoads files them when the
    // load is done.
    const bool queued = isLoadPhase();
    auto loop = [&](SoundLoop& member, const char* suffix, const char* fallback) {
        if (queued)
            queueLoopLoad(&member, name + suffix, folder, fallback);
        else
            loadLoopWithFallback(&member, name + suffix, folder, fallback);
    };
    auto bank = [&](SoundBank& member, const char* suffix, const char* fallback) {
        if (queued)
            queueBankLoad(&member, name + suffix, folder, fallback);
        else
            loadBankWithFallback(&member, name + suffix, folder, fallback);
    };
    loop(set->idle, "-idle", "");
    loop(set->drive, "-drive", "");
    bank(set->ignition, "-ignition", "");
    bank(set->turnoff, "-turnoff", "");
    loop(set->reverse, "-reverse", "reverse-loop");
    loop(set->brake, "-brake", "brake-squeak-loop");
    bank(set->gearshift, "-gearshift", "gearshift0");
    // Stored whatever loaded: a missing file is reported once per name and level.
    vehicleSoundsByName.set(name, set);
    return set;
}

void SoundManager::releaseVehicleSounds()
{
    for (auto& entry : vehicleSoundsByName) {
        VehicleSounds* set = entry.second;
        for (SoundLoop* loop : {&set->idle, &set->drive, &set->reverse, &set->brake})
            removeLoop(loop);
        for (SoundBank* bank : {&set->ignition, &set->turnoff, &set->gearshift})
            for (int32_t i = loadedSounds.indexOf(bank); i >= 0; i = loadedSounds.indexOf(bank))
                loadedSounds.removeAtSwap(i);
        delete set;
    }
    vehicleSoundsByName.clear();
}

void loadVehicleSounds(SoundManager& sound, Scene& scene)
{
    for (Entity* e : scene.kindList(EntityKind::Vehicle))
        sound.loadVehicleSounds(static_cast<Vehicle*>(e)->soundName);
}

// ---- Playing --------------------------------------------------------------------------------------

void playVehicleSounds(SoundManager& sound, Vehicle& v)
{
    Vehicle::SoundRequests& r = v.soundRequests;
    // A vehicle that came into the level after it loaded (spawned by a script) loads its set
    // at its first sound.
    VehicleSounds* set = sound.loadVehicleSounds(v.soundName);
    const TVec3 at = v.transform.pos;
    if (set) {
        if (r.ignition)
            set->ignition.playAt(at, 1.0f, v.soundPitch, true);
        if (r.turnOff)
            set->turnoff.playAt(at, 1.0f, v.soundPitch, true);
        if (r.gearShift)
            set->gearshift.playAt(at, 0.5f, 1.0f, true);
        if (r.idleVolume > 0.0f)
            set->idle.playAt(at, r.idleVolume, v.soundPitch, true);
        if (r.driveVolume > 0.0f)
            set->drive.playAt(at, r.driveVolume, r.drivePitch, true);
        if (r.reverseVolume > 0.0f)
            set->reverse.playAt(at, r.reverseVolume, r.drivePitch, true);
        if (r.brakeVolume > 0.0f)
            set->brake.playAt(at, r.brakeVolume, 1.0f, true);
    }
    if (r.outOfGas)
        sound.outOfGas.playAt(at, 1.0f, 1.0f, true);
    if (r.reverseBeep)
        sound.reverseBeepLoop.playAt(at, 1.0f, 1.0f, true);
    // The tyres: a loop asked for by several wheels sounds once, where the loudest asked.
    struct Loudest {
        float volume = 0.0f;
        TVec3 at;
        void offer(float v, const TVec3& p)
        {
            if (v > volume) {
                volume = v;
                at = p;
            }
        }
    } suspension, skid, skidGravel, gravel;
    for (Wheel* w : v.wheels) {
        suspension.offer(w->sounds.suspension, w->sounds.suspensionAt);
        skid.offer(w->sounds.skid, w->sounds.contactAt);
        skidGravel.offer(w->sounds.skidGravel, w->sounds.contactAt);
        gravel.offer(w->sounds.gravel, w->sounds.contactAt);
        w->sounds = Wheel::Sounds();
    }
    if (suspension.volume > 0.0f)
        sound.suspensionLoop.playAt(suspension.at, suspension.volume, 1.0f, true);
    if (skid.volume > 0.0f)
        sound.skidLoop.playAt(skid.at, skid.volume, 1.0f, true);
    if (skidGravel.volume > 0.0f)
        sound.skidGravelLoop.playAt(skidGravel.at, skidGravel.volume, 1.0f, true);
    if (gravel.volume > 0.0f)
        sound.gravelLoop.playAt(gravel.at, gravel.volume, 1.0f, true);
    r.ignition = r.turnOff = r.gearShift = r.outOfGas = false;
}

void playVehicleSounds(SoundManager& sound, Scene& scene)
{
    for (Entity* e : scene.kindList(EntityKind::Vehicle))
        playVehicleSounds(sound, *static_cast<Vehicle*>(e));
}

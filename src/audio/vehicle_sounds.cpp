// Vehicle sound sets: loading by name and playing a vehicle's engine, gear, brake, skid and
// crash sounds from the requests its engine made in the fixed step.
#include "audio/vehicle_sounds.h"

#include "audio/soundbank.h"
#include "audio/soundmanager.h"
#include "world/entity/vehicle.h"
#include "world/entity/wheel.h"
#include "world/scene/scene.h"

VehicleSoundSets::~VehicleSoundSets()
{
    clear();
}

void VehicleSoundSets::clear()
{
    for (auto& entry : mSets)
        delete entry.second;
    mSets.clear();
}

const VehicleSounds* VehicleSoundSets::get(const TString& name)
{
    if (!mSound || name.isEmpty())
        return nullptr;
    if (VehicleSounds** found = mSets.findValue(name))
        return *found;
    VehicleSounds* set = new VehicleSounds();
    const TString folder = "snd/vehicle";
    set->idle = mSound->loadLoop(name + "-idle", folder);
    set->drive = mSound->loadLoop(name + "-drive", folder);
    set->ignition = mSound->loadSound(name + "-ignition", folder);
    set->turnoff = mSound->loadSound(name + "-turnoff", folder);
    set->reverse = &mSound->reverseLoop;
    set->brake = &mSound->brakeSqueakLoop;
    set->gearshift = &mSound->gearShift;
    mSets.set(name, set);
    return set;
}

void VehicleSoundSets::play(Vehicle& v)
{
    Vehicle::SoundRequests& r = v.soundRequests;
    const VehicleSounds* set = get(v.soundName);
    const TVec3 at = v.transform.pos;
    if (set) {
        if (r.ignition)
            set->ignition->playAt(at, 1.0f, v.soundPitch, true);
        if (r.turnOff)
            set->turnoff->playAt(at, 1.0f, v.soundPitch, true);
        if (r.gearShift)
            set->gearshift->playAt(at, 0.5f, 1.0f, true);
        if (r.idleVolume > 0.0f)
            set->idle->playAt(at, r.idleVolume, v.soundPitch, true);
        if (r.driveVolume > 0.0f)
            set->drive->playAt(at, r.driveVolume, r.drivePitch, true);
        if (r.reverseVolume > 0.0f)
            set->reverse->playAt(at, r.reverseVolume, r.drivePitch, true);
        if (r.brakeVolume > 0.0f)
            set->brake->playAt(at, r.brakeVolume, 1.0f, true);
    }
    if (mSound) {
        if (r.outOfGas)
            mSound->outOfGas.playAt(at, 1.0f, 1.0f, true);
        if (r.reverseBeep)
            mSound->reverseBeepLoop.playAt(at, 1.0f, 1.0f, true);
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
            mSound->suspensionLoop.playAt(suspension.at, suspension.volume, 1.0f, true);
        if (skid.volume > 0.0f)
            mSound->skidLoop.playAt(skid.at, skid.volume, 1.0f, true);
        if (skidGravel.volume > 0.0f)
            mSound->skidGravelLoop.playAt(skidGravel.at, skidGravel.volume, 1.0f, true);
        if (gravel.volume > 0.0f)
            mSound->gravelLoop.playAt(gravel.at, gravel.volume, 1.0f, true);
    }
    r.ignition = r.turnOff = r.gearShift = r.outOfGas = false;
}

void VehicleSoundSets::play(Scene& scene)
{
    for (Entity* e : scene.kindList(EntityKind::Vehicle))
        play(*static_cast<Vehicle*>(e));
}

// VehicleSounds: the engine sounds of one vehicle sound name (the vehicle's "sound" setting)
// under "snd/vehicle": "<name>-idle" and "<name>-drive" loops, "<name>-ignition" and
// "<name>-turnoff" banks, and "<name>-reverse", "<name>-brake" and "<name>-gearshift", which
// fall back to the common "reverse-loop", "brake-squeak-loop" and "gearshift0" when the name
// has none of its own. The sound manager owns each set (SoundManager::loadVehicleSounds) and
// its members, which nothing else can unload: a script that loads or unloads a sound of the same
// name gets a sound of its own. Main thread, and the loading thread during a level load.
//
//   sound.loadVehicleSounds(vehicle.soundName);   // when the level is built or loaded
//   per fixed step: playVehicleSounds(sound, scene); // every vehicle's requests, then cleared
#pragma once

#include "audio/soundbank.h"

class Scene;
class SoundManager;
class Vehicle;

struct VehicleSounds {
    explicit VehicleSounds(SoundManager* manager)
        : idle(manager), drive(manager), ignition(manager), turnoff(manager), reverse(manager), brake(manager),
          gearshift(manager)
    {
    }

    SoundLoop idle;
    SoundLoop drive;
    SoundBank ignition;
    SoundBank turnoff;
    SoundLoop reverse;
    SoundLoop brake;
    SoundBank gearshift;
};

// The sets of every named vehicle of the scene, loaded now (a level that was just built or
// read from a save), so that the first drive does not wait for files.
void loadVehicleSounds(SoundManager& sound, Scene& scene);
// Plays what the vehicle asked for since the last call at its position (the skid and impact
// sounds from the common set) and clears the one-shot requests.
void playVehicleSounds(SoundManager& sound, Vehicle& vehicle);
// Every vehicle of the scene.
void playVehicleSounds(SoundManager& sound, Scene& scene);

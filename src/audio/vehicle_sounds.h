// VehicleSounds: the engine sounds of one vehicle sound set (the vehicle's "sound" name) under
// "snd/vehicle": "<name>-idle" and "<name>-drive" loops, "<name>-ignition" and "<name>-turnoff"
// banks, with the common reverse, brake-squeak and gear-shift sounds of the sound manager.
// VehicleSoundSets loads each set once by name, shares it between vehicles and plays what each
// vehicle's engine asked for in the last fixed step. The game object owns one; main thread.
//
//   VehicleSoundSets sets(soundManager);
//   per fixed step: sets.play(scene);   // every vehicle's requests, then cleared
#pragma once

#include "tlib/base/thashmap.h"
#include "tlib/base/tstring.h"

class Scene;
class SoundBank;
class SoundLoop;
class SoundManager;
class Vehicle;

struct VehicleSounds {
    SoundLoop* idle = nullptr;
    SoundLoop* drive = nullptr;
    SoundBank* ignition = nullptr;
    SoundBank* turnoff = nullptr;
    SoundLoop* reverse = nullptr;    // the common "vehicle/reverse-loop"
    SoundLoop* brake = nullptr;      // the common "vehicle/brake-squeak-loop"
    SoundBank* gearshift = nullptr;  // the common "vehicle/gearshift0" bank
};

class VehicleSoundSets {
public:
    explicit VehicleSoundSets(SoundManager* sound) : mSound(sound) {}
    ~VehicleSoundSets();
    VehicleSoundSets(const VehicleSoundSets&) = delete;
    VehicleSoundSets& operator=(const VehicleSoundSets&) = delete;

    // The set of a name, loaded on first use (missing files log once and stay silent); null
    // without a sound manager or for an empty name.
    const VehicleSounds* get(const TString& name);
    // Plays what the vehicle asked for since the last call at its position (the skid and impact
    // sounds from the common set) and clears the one-shot requests.
    void play(Vehicle& vehicle);
    // Every vehicle of the scene.
    void play(Scene& scene);
    // The level changed: the sets are loaded again when next asked for.
    void clear();

private:
    SoundManager* mSound;
    THashMap<TString, VehicleSounds*> mSets;
};

// The vehicles' sound sets that sndgen writes under snd/vehicle: "<set>-idle", "<set>-drive"
// (loops), "<set>-ignition" and "<set>-turnoff" (one-shots) for every set the game's vehicles
// name. The reverse, brake and gear-shift members fall back to the common vehicle sounds.
#pragma once

#include <string>
#include <vector>

struct VehicleSound {
    std::string path;           // below snd, without ".ogg"
    int rate;
    std::vector<float> samples; // mono, -1..1
};

std::vector<VehicleSound> vehicleSoundSets();

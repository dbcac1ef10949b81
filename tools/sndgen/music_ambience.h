// The long sounds of the sound generator: the demo level's music track and its outdoor
// ambience, both seamless stereo loops made from seeded noise and tones.
#pragma once

#include <string>
#include <vector>

struct LongSound {
    std::string path;            // below the data folder, with ".ogg"
    int rate = 22050;
    int channels = 2;
    std::vector<float> samples;  // interleaved, -1..1
};

void makeMusicAndAmbience(std::vector<LongSound>& out);

// The sound group of each material kind: which of the eight sound materials (wood, masonry,
// metal, glass, foliage, plastic, dirt, ice) plays when a voxel of that kind is hit, broken or
// walked on. It lives with the material kinds so that shapes below the audio floor can name
// their sound material; the sound manager indexes its banks by the same numbers. Pure; any thread.
#pragma once

#include <cstdint>

enum SoundMaterial : int32_t {
    SOUND_WOOD = 0,
    SOUND_MASONRY = 1,
    SOUND_METAL = 2,
    SOUND_GLASS = 3,
    SOUND_FOLIAGE = 4,
    SOUND_PLASTIC = 5,
    SOUND_DIRT = 6,
    SOUND_ICE = 7,
    SOUND_MATERIAL_COUNT = 8,
};

// The table of 16 entries indexed by MaterialKind (entry 15, beyond the kinds, is wood); any
// other number also answers wood.
int32_t materialSoundGroup(int32_t kind);
// "wood" .. "ice", also the folder names of their sounds; "" outside 0..7.
const char* soundMaterialName(int32_t group);

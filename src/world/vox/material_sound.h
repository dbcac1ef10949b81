// The sound material of a voxel material kind: which of the eight sets of impact, breaking,
// sliding and footstep sounds a voxel of that kind makes. A fixed table; any thread.
#pragma once

#include <cstdint>

// The eight sound materials; their names are the folders of their sounds under "snd".
enum SoundMaterial : int32_t {
    SOUND_MATERIAL_WOOD = 0,
    SOUND_MATERIAL_MASONRY = 1,
    SOUND_MATERIAL_METAL = 2,
    SOUND_MATERIAL_GLASS = 3,
    SOUND_MATERIAL_FOLIAGE = 4,
    SOUND_MATERIAL_PLASTIC = 5,
    SOUND_MATERIAL_DIRT = 6,
    SOUND_MATERIAL_ICE = 7,
    SOUND_MATERIAL_COUNT = 8,
};

// The folder name of a sound material ("wood" ... "ice"); "" outside 0..7.
const char* soundMaterialName(int32_t material);

// Material kind 0..15 (none, glass, wood, masonry, plaster, metal, heavymetal, rock, dirt,
// foliage, plastic, hardmetal, hardmasonry, ice, unphysical, 15) to its sound material. Kinds
// outside the table take the entry of 15, wood.
int32_t materialSoundGroup(int32_t kind);

/*
 * Looks up a voxel material kind's sound material and a sound material's name, both in fixed
 * tables with a range check.
 */
#include "world/vox/material_sound.h"

namespace {

// Indexed by kind number, so the row order must follow the kinds. Several kinds share a group:
// rock and plaster both sound as masonry.
const int32_t kSoundGroups[16] = {
    SOUND_MATERIAL_MASONRY,  // 0 none
    SOUND_MATERIAL_GLASS,    // 1 glass
    SOUND_MATERIAL_WOOD,     // 2 wood
    SOUND_MATERIAL_MASONRY,  // 3 masonry
    SOUND_MATERIAL_MASONRY,  // 4 plaster
    SOUND_MATERIAL_METAL,    // 5 metal
    SOUND_MATERIAL_METAL,    // 6 heavymetal
    SOUND_MATERIAL_MASONRY,  // 7 rock
    SOUND_MATERIAL_DIRT,     // 8 dirt
    SOUND_MATERIAL_FOLIAGE,  // 9 foliage
    SOUND_MATERIAL_PLASTIC,  // 10 plastic
    SOUND_MATERIAL_METAL,    // 11 hardmetal
    SOUND_MATERIAL_MASONRY,  // 12 hardmasonry
    SOUND_MATERIAL_ICE,      // 13 ice
    SOUND_MATERIAL_PLASTIC,  // 14 unphysical
    SOUND_MATERIAL_WOOD,     // 15 no kind
};

// The order must follow the SoundMaterial values, since the value is the index.
const char* const kNames[SOUND_MATERIAL_COUNT] = {"wood", "masonry", "metal", "glass", "foliage", "plastic", "dirt", "ice"};

}  // namespace

const char* soundMaterialName(int32_t material)
{
    return material >= 0 && material < SOUND_MATERIAL_COUNT ? kNames[material] : "";
}

int32_t materialSoundGroup(int32_t kind)
{
    // A kind such as -1 or 16 takes the last row.
    return kind >= 0 && kind < 16 ? kSoundGroups[kind] : kSoundGroups[15];
}

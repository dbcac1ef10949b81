/*
 * Answers which sound group a material kind belongs to and what that group is called, using two
 * constant tables.
 */
#include "world/vox/materialsound.h"

namespace {

// The position is the kind number, so a new kind needs its row at the matching place.
const int32_t kSoundGroupOfKind[16] = {
    SOUND_MASONRY, // none
    SOUND_GLASS,   // glass
    SOUND_WOOD,    // wood
    SOUND_MASONRY, // masonry
    SOUND_MASONRY, // plaster
    SOUND_METAL,   // metal
    SOUND_METAL,   // heavymetal
    SOUND_MASONRY, // rock
    SOUND_DIRT,    // dirt
    SOUND_FOLIAGE, // foliage
    SOUND_PLASTIC, // plastic
    SOUND_METAL,   // hardmetal
    SOUND_MASONRY, // hardmasonry
    SOUND_ICE,     // ice
    SOUND_PLASTIC, // unphysical
    SOUND_WOOD,    // no kind
};

// Listed in SoundMaterial order; a name left out would shift the later ones and leave a null at
// the end.
const char* const kSoundMaterialNames[SOUND_MATERIAL_COUNT] = {"wood",    "masonry", "metal", "glass",
                                                               "foliage", "plastic", "dirt",  "ice"};

} // namespace

int32_t materialSoundGroup(int32_t kind)
{
    // Checking the range first keeps any integer from reading outside the table.
    return kind >= 0 && kind < 16 ? kSoundGroupOfKind[kind] : SOUND_WOOD;
}

const char* soundMaterialName(int32_t group)
{
    return group >= 0 && group < SOUND_MATERIAL_COUNT ? kSoundMaterialNames[group] : "";
}

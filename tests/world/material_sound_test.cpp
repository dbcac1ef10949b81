// The sound material of each voxel material kind.
#include <gtest/gtest.h>

#include "world/vox/material_sound.h"

TEST(MaterialSoundTest, KindsMapToTheirSoundMaterials)
{
    const int32_t expected[16] = {
        SOUND_MATERIAL_MASONRY, SOUND_MATERIAL_GLASS, SOUND_MATERIAL_WOOD,    SOUND_MATERIAL_MASONRY,
        SOUND_MATERIAL_MASONRY, SOUND_MATERIAL_METAL, SOUND_MATERIAL_METAL,   SOUND_MATERIAL_MASONRY,
        SOUND_MATERIAL_DIRT,    SOUND_MATERIAL_FOLIAGE, SOUND_MATERIAL_PLASTIC, SOUND_MATERIAL_METAL,
        SOUND_MATERIAL_MASONRY, SOUND_MATERIAL_ICE,   SOUND_MATERIAL_PLASTIC, SOUND_MATERIAL_WOOD,
    };
    for (int32_t kind = 0; kind < 16; kind++)
        EXPECT_EQ(materialSoundGroup(kind), expected[kind]) << kind;
    // Outside the table: the entry of 15 rather than memory past it.
    EXPECT_EQ(materialSoundGroup(-1), SOUND_MATERIAL_WOOD);
    EXPECT_EQ(materialSoundGroup(200), SOUND_MATERIAL_WOOD);
    EXPECT_STREQ(soundMaterialName(SOUND_MATERIAL_FOLIAGE), "foliage");
    EXPECT_STREQ(soundMaterialName(8), "");
}

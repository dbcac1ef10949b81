// The acoustic probe in a real voxel world, through the game's scene queries: standing on open
// ground the enclosure stays near 0; inside a closed masonry box it rises near 1 and the
// ambience filter closes.
#include <gtest/gtest.h>

#include "../support/silent_audio_device.h"
#include "../world/entity/entity_world.h"
#include "audio/soundmanager.h"
#include "game/scene_world_queries.h"
#include "tlib/base/trandom.h"

namespace {

class SceneAcousticsTest : public EntityWorld {
protected:
    // 200 PLAY updates with the listener at a point; the smoothed enclosure of both sides.
    float enclosureAt(const TVec3& listener)
    {
        SceneWorldQueries queries(&scene);
        SoundManager sound(new SilentAudioDevice());
        sound.game.world = &queries;
        sound.game.play = true;
        sound.game.listenerPosition = listener;
        for (int i = 0; i < 200; i++)
            sound.update();
        indoor = sound.indoorAmount;
        return 0.5f * (sound.acoustics[0] + sound.acoustics[1]);
    }
    float indoor = 0.0f;
};

TEST_F(SceneAcousticsTest, OpenGroundIsOpenAndAClosedVoxelBoxIsEnclosed)
{
    randomSeed(3);
    // Ground 20 m wide, 0.5 m thick, its top at y = 0.
    addShape(makeBody(false, TTransform(TVec3(-10.0f, -0.5f, -10.0f), TQuat())),
             makeGrid(200, 5, 200, [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Masonry); }));
    EXPECT_LT(enclosureAt(TVec3(0.0f, 1.7f, 0.0f)), 0.05f);
    EXPECT_LT(indoor, 0.01f);

    // A hollow masonry box 4 m on a side, walls one voxel thick, standing on the ground.
    addShape(makeBody(false, TTransform(TVec3(-2.0f, 0.0f, -2.0f), TQuat())),
             makeGrid(40, 40, 40, [](int32_t x, int32_t y, int32_t z) {
                 const bool wall = x == 0 || y == 0 || z == 0 || x == 39 || y == 39 || z == 39;
                 return uint8_t(wall ? TestIndex::Masonry : 0);
             }));
    EXPECT_GT(enclosureAt(TVec3(0.0f, 1.7f, 0.0f)), 0.95f);
    EXPECT_GT(indoor, 0.8f);
}

}  // namespace

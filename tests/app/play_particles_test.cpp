// Explosions in play: in the demo level the player picks the rocket launcher (key 4), looks down
// at the ground ahead and fires; where the rocket goes off, its flames, sparks and smoke reach the
// scene's G-buffer as particle texels, lit with the rest of the scene (SKV_PLAY_PNG writes
// "explosion.png").
#include <GL/glew.h>

#include <gtest/gtest.h>

#include <vector>

#include "app/game.h"
#include "game/player.h"
#include "game_test_support.h"
#include "render/renderer.h"
#include "tlib/base/tregistry.h"
#include "tlib/gfx/opengl/trenderer_opengl.h"
#include "world/particles/particlesystem.h"
#include "world/scene/scene.h"

namespace {

class PlayParticlesTest : public HeadlessGameTest {
protected:
    // Texels of the last frame's G-buffer that carry the particles flag.
    int particleTexels()
    {
        TTexture* normals = game->getRenderer()->gbuffer()->colour[1];
        const int w = int(normals->desc.width), h = int(normals->desc.height);
        std::vector<float> data(size_t(w) * h * 4);
        gl->beginRender();
        glBindTexture(GL_TEXTURE_2D, static_cast<TTextureOpenGL*>(normals)->name);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, data.data());
        gl->endRender();
        int n = 0;
        for (size_t i = 3; i < data.size(); i += 4)
            n += (int(std::floor(data[i] * 127.0f + 0.5f)) & 32) != 0;
        return n;
    }
};

} // namespace

TEST_F(PlayParticlesTest, ARocketsExplosionDrawsItsParticlesIntoTheScene)
{
    enterDemoLevelFromMenu();
    if (HasFatalFailure())
        return;
    clock.next = 2.0 * Game::kFixedStep;
    settleFade();
    readyRocketAtTheGround();
    if (HasFatalFailure())
        return;
    frame();
    const int before = particleTexels();

    const int32_t brokenBefore = game->getScene()->brokenVoxels;
    input.onButtonDown(1);
    frame();
    input.onButtonUp(1);
    for (int i = 0; i < 120 && game->getScene()->brokenVoxels == brokenBefore; i++)
        frame();
    ASSERT_GT(game->getScene()->brokenVoxels, brokenBefore) << "the rocket went off";
    // The smoke billows for a moment; the picture is kept from the frame that showed most of it.
    int most = 0;
    for (int i = 0; i < 20; i++) {
        frame();
        const int texels = particleTexels();
        if (texels > most)
            readMainTarget("explosion");
        most = std::max(most, texels);
    }
    EXPECT_GT(game->getScene()->particles->getParticleCount(), 20);
    EXPECT_GT(most, before + 30) << "flames and smoke in the G-buffer";
    EXPECT_EQ(log.errorCount(), 0u);
}

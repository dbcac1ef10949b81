// The scene's per-frame effects: the fires' merged lights handed to the host, and the particle
// systems advanced by the fixed steps run since the last frame.
#include "tlib/base/tprofile.h"
#include "world/fire/firesystem.h"
#include "world/particles/particlesystem.h"
#include "world/physics/physics.h"
#include "world/physics/solver.h"
#include "world/scene/scene.h"
#include "world/scene/scene_host.h"

void Scene::updateEffectsFrame()
{
    if (fire && m_host)
        for (const FireLight& light : fire->lights())
            m_host->drawPointLight(light.position, light.color, light.size, light.size, light.lightRadius, 3.0f);
    if (particles) {
        ProfilerScope scope(PROFILE_PARTICLE);
        particles->update(this, m_physics->solver().gravity);
    }
}

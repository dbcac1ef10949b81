// The scene's per-frame effects: the particle systems advanced by the fixed steps run since the
// last frame. (The fires' lights go to the host in preRender, placed between steps.)
#include "tlib/base/tprofile.h"
#include "world/fire/firesystem.h"
#include "world/particles/particlesystem.h"
#include "world/physics/physics.h"
#include "world/physics/solver.h"
#include "world/scene/scene.h"
#include "world/scene/scene_host.h"

void Scene::updateEffectsFrame()
{
    if (particles) {
        ProfilerScope scope(PROFILE_PARTICLE);
        particles->update(this, m_physics->solver().gravity);
    }
}

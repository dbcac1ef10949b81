// The scene's work around the rendering of a play frame: the path-planning jobs that run on the
// workers while the main thread draws (filled by the frame update, started before the render,
// waited for after it), and the per-frame work that must precede drawing: uploads, the particle
// update, the fires' lights.
#include "tlib/base/tjobs.h"
#include "tlib/base/tprofile.h"
#include "world/entity/script.h"
#include "world/fire/firesystem.h"
#include "world/particles/particlesystem.h"
#include "world/physics/physics.h"
#include "world/physics/solver.h"
#include "world/scene/path_planner.h"
#include "world/scene/scene.h"
#include "world/scene/scene_host.h"
#include "world/vox/palettemanager.h"

namespace {

// One frame's share of one script's path search.
class PlanningTask : public TJobManager::Job {
public:
    explicit PlanningTask(PathPlanner* planner) : Job("PathPlanning"), m_planner(planner) {}
    void run() override { m_planner->step(PathPlanner::kStepsPerFrame); }

private:
    PathPlanner* m_planner;
};

} // namespace

class Scene::PathFindingJobGroup : public TJobManager::JobGroup<PlanningTask> {};

void Scene::queuePathPlanning()
{
    ProfilerScope scope(PROFILE_PATH_PLANNING);
    // Last frame's group was waited for after its render; nothing of it still runs.
    waitPathPlanning();
    if (!m_pathJobs)
        m_pathJobs = new PathFindingJobGroup;
    m_pathJobs->clear();
    for (Entity* e : kindList(EntityKind::Script)) {
        ScriptEntityHost* host = static_cast<Script*>(e)->host();
        PathPlanner* planner = host ? host->pathPlanner() : nullptr;
        if (planner && !planner->done)
            m_pathJobs->add(new PlanningTask(planner));
    }
}

void Scene::preRender(float interpolation, float frameTime)
{
    // 1. The planning jobs run while the frame is drawn.
    if (m_pathJobs && m_pathJobs->jobCount() > 0 && !m_pathJobs->isDone() && !m_pathJobs->syncJob()->isSubmitted())
        m_pathJobs->submit();
    // 2. Palettes a load, an edit or a paint changed reach their textures before the view
    // reads them.
    if (PaletteManager* palettes = getPaletteManager())
        palettes->updateTextures();
    // 3. The particles advance by the steps this frame ran, for the camera as it stands now.
    if (particles) {
        ProfilerScope scope(PROFILE_PARTICLE);
        ParticleFrame frame;
        frame.frameTime = frameTime;
        frame.interpolation = interpolation;
        frame.hasCamera = m_host && m_host->listenerPosition(frame.camera);
        particles->update(this, m_physics->solver().gravity, frame);
    }
    // 4. The fires' lights, between their last two steps as the frame lies between steps.
    if (fire && m_host) {
        fire->stampLights(particles ? particles->stepCount() : 0);
        for (const FireLight& light : fire->lights())
            m_host->drawPointLight(light.drawnPosition(interpolation), light.color, light.size, light.size,
                                   light.lightRadius, 3.0f);
    }
}

void Scene::waitPathPlanning()
{
    if (!m_pathJobs || m_pathJobs->jobCount() == 0)
        return;
    // A group the frame never started (no render this frame) still has to finish its work.
    if (!m_pathJobs->syncJob()->isSubmitted())
        m_pathJobs->submit();
    m_pathJobs->wait();
}

void Scene::postRender()
{
    waitPathPlanning();
}

int32_t Scene::pathPlanningJobCount() const
{
    return m_pathJobs ? m_pathJobs->jobCount() : 0;
}

void Scene::releasePathPlanning()
{
    if (!m_pathJobs)
        return;
    waitPathPlanning();
    delete m_pathJobs;
    m_pathJobs = nullptr;
}

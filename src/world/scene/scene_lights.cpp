// The scene's lights: set up once a level is built, switched by the environment's night
// lights, and brought up to date with their shapes once per rendered frame.
#include "tlib/base/tregistry.h"
#include "world/entity/light.h"
#include "world/entity/shape.h"
#include "world/scene/environment.h"
#include "world/scene/scene.h"
#include "world/scene/scene_host.h"

void Scene::setupLightsAfterLoad()
{
    for (Entity* e : kindList(EntityKind::Light))
        static_cast<Light*>(e)->attachToEmissiveVoxel();
    if (!environment().nightLight)
        applyNightLights();
}

void Scene::makeFlashlight()
{
    if (flashlight)
        return;
    Light* light = new Light(nullptr);
    light->type = int32_t(LightType::Cone);
    light->size = 0.05f;
    light->reach = 25.0f;
    light->coneCos = 0.85f;
    light->penumbraCos = 0.92f;
    light->color = TColor(0.85f, 0.85f, 1.0f, 1.0f);
    light->intensity = 30.0f;
    light->fogIter = 3.0f;
    light->fogScale = 0.2f;
    light->attachToEmissiveVoxel();
    light->enabled = false;
    flashlight = light;
}

void Scene::applyNightLights()
{
    const bool on = environment().nightLight;
    TArray<Entity*> lights;
    findTaggedEntitiesOfKind("night", EntityKind::Light, lights);
    for (Entity* e : lights) {
        Light* light = static_cast<Light*>(e);
        Shape* shape = light->getParentShape();
        // A lamp that broke stays dark whatever the night does.
        light->enabled = on && !(shape && shape->broken);
        if (shape)
            shape->emissiveScale = light->enabled ? 1.0f : 0.0f;
    }
}

void Scene::updateLights()
{
    for (Entity* e : kindList(EntityKind::Light))
        static_cast<Light*>(e)->update(effects);
}

// The key switches the flashlight only while "game.flashlight.enabled" holds; the scene sets it
// again every frame, so a script that wants the flashlight kept off clears it every frame. A
// driver and the map view have no flashlight. It hangs below and right of the eye and turns after
// the view with a little lag; its cone shines along its own +Z, so it is turned half round.
void Scene::updateFlashlight(const GameInput& input)
{
    FlashlightView view;
    if (!flashlight || !m_host || !m_host->readFlashlightView(input, view))
        return;
    const bool allowed = m_registry && m_registry->getBool("game.flashlight.enabled") &&
                         !m_registry->getBool("game.creative.enabled");
    if (view.switchPressed && view.switchAllowed && allowed) {
        flashlight->enabled = !flashlight->enabled;
        m_host->flashlightSwitched(flashlight->enabled, view.playerPosition);
    }
    if (m_registry)
        m_registry->setBool("game.flashlight.enabled", true);
    if (drivenVehicle || view.mapOpen)
        flashlight->enabled = false;
    flashlight->transform.pos = view.cameraPosition + TQuat::rotate(view.cameraRotation, TVec3(0.4f, -0.4f, 0.0f));
    const TQuat aim = view.cameraRotation * TQuat::fromAxisAngle(kAxisY, kPi);
    TQuat turned;
    TQuat::slerp(flashlight->transform.rot, aim, 0.2f, true, turned);
    flashlight->transform.rot = turned;
}

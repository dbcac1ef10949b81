// The scene's two rhythms: the fixed step (Scene::update, 1/60 s, zero or more times per
// rendered frame) and the frame update (Scene::updateFrame, once per rendered frame before its
// steps). The subsystems they call see each other's results in exactly this order; the steps
// that the game's own objects take (tool-placed objects, the tools' hold pointer) keep their
// places as comments.
#include "tlib/base/tprofile.h"
#include "tlib/base/trandom.h"
#include "tlib/base/tregistry.h"
#include "tlib/base/tstring.h"
#include "world/fire/firesystem.h"
#include "world/particles/particlesystem.h"
#include "world/entity/body.h"
#include "world/entity/screen.h"
#include "world/entity/script.h"
#include "world/entity/trigger.h"
#include "world/entity/water.h"
#include "world/physics/physics.h"
#include "world/scene/environment.h"
#include "world/scene/scene.h"
#include "world/scene/scene_host.h"
#include "world/scene/sceneeffects.h"

void Scene::resumeRestoredRandomState()
{
    if (!hasRestoredRandomState)
        return;
    hasRestoredRandomState = false;
    randomSeed(int(restoredRandomState));
}

void Scene::update(float dt)
{
    resumeRestoredRandomState();

    // 1.-3. Vehicles' turbo flags step here, then the fire; tool-placed objects step with the game.
    fire->update(dt);

    // 4. Bodies in water float, are dragged and splash.
    {
        ProfilerScope scope(PROFILE_WATER);
        updateWaters(*this, dt);
    }

    // 5. Vehicles: ignition, steering and throttle before the physics act on them.
    updateVehicles(dt);

    // 6. The scripts' update callbacks.
    {
        ProfilerScope scope(PROFILE_SCRIPT);
        Script::updateAll(*this, dt);
    }

    // 7. Physics.
    {
        ProfilerScope scope(PROFILE_PHYSICS);
        m_physics->step(dt);
    }
    respondToImpacts();

    // 8. and 9. The player is hit when his health went down while the projectiles flew.
    const float health = m_host ? m_host->playerHealth() : 0.0f;
    updateProjectiles(dt);
    if (m_host && m_registry)
        m_registry->setBool("game.player.hit", m_host->playerHealth() < health);

    // 10. Ropes.
    updateRopes(dt);

    // 11. The player and the bounded bodies are kept inside the play area.
    boundary.constrain(*this);

    // 12. The screens' scripts take their step.
    {
        ProfilerScope scope(PROFILE_SCREEN);
        forEachOfKind(EntityKind::Screen, [dt](Entity* e) {
            if (!e->hasTag("disabled"))
                static_cast<Screen*>(e)->fixedUpdate(dt);
        });
    }

    // 13. The weather around the camera.
    spawnRainParticles();
    spawnSnowParticles();

    // 14. The particles' accumulated step time and the play time.
    particles->addTime(dt);
    playTime += dt;
}

void Scene::updateFrame(float dt, const GameInput& input)
{
    resumeRestoredRandomState();

    // 1. The ropes' pre-step reads whether any wind blows.
    const TVec3& wind = m_environment->wind;
    windActive = wind.x * wind.x + wind.y * wind.y + wind.z * wind.z > 0.0f;

    // 2. The spawnable list, when creative content changed.
    if (takeSpawnablesRefreshRequest() || refreshSpawnablesRequested)
        refreshSpawnables();

    // 3. The first hole since the last frame update.
    if (m_registry) {
        if (breakRecord.active) {
            m_registry->setBool("game.break", true);
            m_registry->setFloat("game.break.x", breakRecord.centre.x);
            m_registry->setFloat("game.break.y", breakRecord.centre.y);
            m_registry->setFloat("game.break.z", breakRecord.centre.z);
            m_registry->setFloat("game.break.size", breakRecord.radius);
        } else {
            m_registry->clearKey("game.break");
        }
    }
    breakRecord.active = false;

    // 4. Entities queued for deletion, then bodies emptied by destruction. A script that goes
    // takes its path planner along, so last frame's planning jobs must have finished.
    waitPathPlanning();
    deleteQueuedEntities();

    // 5. Scripts and screens spawned during the last frame take part from now on.
    Script::activateAll(*this);
    for (Entity* e : kindList(EntityKind::Screen))
        if (ScreenUiHost* ui = static_cast<Screen*>(e)->ui())
            ui->setActive(true);

    // 6. A sky a script asked for goes on reading; changed environment values take effect (the
    // asked sky once read); the night lights follow.
    m_environment->advanceAskedSky();
    if (m_environment->changed) {
        m_environment->apply();
        m_environment->changed = false;
        applyNightLights();
    }

    // 7. Interpolation starts from this frame's transforms; bodies destruction left empty go.
    for (Entity* e : kindList(EntityKind::Body)) {
        Body* body = static_cast<Body*>(e);
        body->frameTransform = body->transform;
        if (!body->firstChild && body->hasFlag(EntityFlag::destructionMade) && body != worldBody)
            queueEmptyBody(body);
    }

    // 8. Tool-placed objects update with the player. 9. The flashlight.
    updateFlashlight(input);

    // 10. Timed lights fade out over their duration.
    for (int32_t i = 0; i < timedLights.count();) {
        TimedLight& light = timedLights[i];
        if (light.age > light.duration) {
            timedLights.removeAtSwap(i);
            continue;
        }
        float f = 1.0f - light.age / light.duration;
        f = f < 0.0f ? 0.0f : (f > 1.0f ? 1.0f : f);
        if (f > 0.0f && m_host)
            m_host->drawPointLight(light.position,
                                   TColor(f * f * light.colour.r, f * f * light.colour.g, f * f * light.colour.b,
                                          light.colour.a),
                                   light.size, light.size, light.reach, light.flag);
        light.age += dt;
        i++;
    }

    // 11. and 12. Lights follow their shapes; vehicles update here. (The particles advance and
    // the fires light the scene after the frame's steps, in preRender.)
    updateLights();
    updateVehiclesFrame(dt, input);

    // 13. The ambience loop, asked for every frame.
    if (!m_environment->ambiencePath.isEmpty() && m_host)
        m_host->playAmbience(m_environment->ambiencePath, m_environment->ambienceVolume);

    // 14. Triggers with an ambience sound fade it in as the camera approaches them.
    updateTriggerSounds();

    // 15. Path planning: the jobs of this frame's searches, started by preRender.
    queuePathPlanning();

    // 16. The screens' own input and scripts, then the scripts' tick callbacks.
    {
        ProfilerScope scope(PROFILE_SCREEN);
        // Looked up anew for each screen: an earlier screen's script may take the player off it.
        forEachOfKind(EntityKind::Screen, [&](Entity* e) {
            if (!e->hasTag("disabled"))
                static_cast<Screen*>(e)->tick(dt, input, e == playerScreen());
        });
    }
    Script::tickAll(*this, dt, input);

    // 17. The tools' hold pointer is the player's (the game clears it with his frame).
    // 18. Fire hurts the player within 2 m of it: measured at his chest on foot, at his feet
    // in a vehicle.
    ScenePlayerState player;
    if (effects && fire && effects->getPlayer(player)) {
        const TVec3 at = drivenVehicle ? player.position : player.position + player.up * 0.8f;
        const float d = fire->getClosestFireDistance(at);
        if (d < 2.0f)
            effects->damagePlayer(clampf(2.0f - d, 0.0f, 1.0f) * dt * 0.2f);
    }
    // 19. Rockets in flight light their way.
    if (m_host)
        for (const Projectile& p : projectiles)
            if (p.type == PROJECTILE_ROCKET)
                m_host->drawPointLight(p.position, TColor(2.0f, 1.5f, 1.0f, 1.0f), 0.3f, 0.3f, 4.0f, 0.0f);

    // 20.
    frameCount++;
}

void Scene::updateTriggerSounds()
{
    TVec3 camera;
    if (!m_host || !m_host->listenerPosition(camera))
        return;
    // Ambience loops sound only while asked for every frame: a trigger the camera has left by
    // more than its ramp simply stops asking.
    for (Entity* e : kindList(EntityKind::Trigger)) {
        const Trigger& trigger = *static_cast<Trigger*>(e);
        const float level = trigger.soundLevelAt(camera);
        if (level > 0.0f)
            m_host->playAmbience(trigger.sound, level, trigger.soundGroup);
    }
}

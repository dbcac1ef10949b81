// The tools that act while the use action is held - spraycan, extinguisher, blowtorch and leaf
// blower - run once per fixed step; the heat the blowtorch leaves in voxels, which cuts them,
// melts them and sets wood alight; and the steroid's fade in and out.
#include <algorithm>
#include <cmath>

#include "audio/soundmanager.h"
#include "game/camera.h"
#include "game/haptics.h"
#include "game/player.h"
#include "tlib/base/tregistry.h"
#include "tlib/base/trandom.h"
#include "world/destruction/destruction.h"
#include "world/destruction/holerequest.h"
#include "world/entity/body.h"
#include "world/entity/joint.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/entity/voxelpaint.h"
#include "world/fire/firesystem.h"
#include "world/particles/particlesystem.h"
#include "world/scene/filter.h"
#include "world/scene/scene.h"
#include "world/vox/palette.h"

namespace {

// The scene's three systems: smoke (0), colliding "water" (1), non-colliding "fire" (2).
ParticleSystem* particleSystem(Scene* scene, int key)
{
    // Null when there is no scene or it has no particle systems, so callers test the result before
    // they spawn and the rest of the tool still works.
    return scene && scene->particles ? scene->particles->getSystem(key) : nullptr;
}

Filter maskFilter(uint32_t mask)
{
    Filter f;
    f.mMask = mask;
    return f;
}

float unit()
{
    return randomFloat(0.0f, 1.0f);
}

} // namespace

// Called in each step the tool is held. The step with mUsePressed set plays the start effect;
// later steps only make sure the use effect is running, which starts it again whenever it has run
// out.
void Player::startUseHaptic(const char* start, const char* use)
{
    HapticManager* haptics = game.haptics;
    if (!haptics)
        return;
    if (mUsePressed)
        haptics->play(TString(start), 1.0f);
    else if (!haptics->isPlaying(TString(use)))
        haptics->play(TString(use), 1.0f);
}

// Stops both effects, since the action may be let go while the start effect is still playing. Idle
// steps repeat the call, not just the step of the release.
void Player::stopUseHaptic(const char* start, const char* use)
{
    if (HapticManager* haptics = game.haptics) {
        haptics->stop(TString(start));
        haptics->stop(TString(use));
    }
}

namespace {

// The sparks the torch's flame strikes from what it hits.
ParticleSpawnParams torchSparkSettings()
{
    // One look serves the surface sparks and the rope sparks in runBlowtorch, which choose speed
    // and lifetime themselves. The radius shrinks to 0, so a spark fades out in size instead of
    // popping away.
    ParticleSpawnParams s;
    s.color = ParticleColorCurve::linear(TColor(1.0f, 0.6f, 0.4f, 1.0f), TColor(1.0f, 0.3f, 0.2f, 1.0f));
    s.drag = ParticleCurve::constant(0.05f);
    s.gravity = ParticleCurve::constant(-8.0f);
    s.radius = ParticleCurve::linear(0.008f, 0.0f);
    s.emissive = ParticleCurve{PARTICLE_EASEOUT, 0.0f, 0.0f, 8.0f, 0.0f};
    s.tile = 4;
    return s;
}

// Keeps a tool's loop audible for this step at a point, volume and pitch 1 unless given.
void toolLoop(SoundLoop SoundManager::*loop, SoundManager* sound, const TVec3& at, float volume = 1.0f)
{
    // The loop comes in as a member pointer, so one helper serves all the tools. It has to be
    // called again in each step the sound should last, which is why the tool code below stops no
    // loop.
    if (sound)
        (sound->*loop).playAt(at, volume, 1.0f, true);
}

// Where the pilot flame stood the step before: one place for the whole program, so that a tool
// taken up again does not throw its flame across the level.
bool gPilotTipSet = false;
// World space, written only by runPilotFlame. It stands still while the torch burns, so the first
// idle step afterwards may see a large jump, which the length test there turns into a lifetime of
// 0.
TVec3 gPilotTip;

} // namespace

// The tool's branch is entered whether or not the action is held: the extinguisher and the leaf
// blower must stop their haptics when idle, and the blowtorch must cool and show its pilot flame.
void Player::runContinuousTool(float dt)
{
    Scene* scene = game.scene;
    if (!scene)
        return;
    const int tool = getCurrentTool();
    const TVec3 e = mCameraTransform.pos;
    const TQuat q = mCameraTransform.rot;
    const TVec3 f = TQuat::rotate(q, TVec3(0.0f, 0.0f, -1.0f));
    const TVec3 v = mVelocity;
    // The tools' effects start to the side of the eye and below it, so the jet leans back toward
    // the line of sight. It is normalised so that the factors it is multiplied by act as plain
    // speeds.
    const TVec3 jet = normalize(TQuat::rotate(q, TVec3(-0.1f, 0.2f, -1.0f)));

    switch (tool) {
    case TOOL_SPRAYCAN: {
        if (!mUseDown)
            return;
        toolLoop(&SoundManager::sprayLoop, game.sound, mTransform.pos);
        float t = 0.0f;
        // The paint lands where the view ray hits, not where the mist flies, so the mist is only
        // for show. With nothing inside 9 m no paint is applied, but the mist still appears.
        if (scene->raycast(e, f, 9.0f, maskFilter(SHAPE_QUERY_VISIBLE), &t, nullptr, nullptr, nullptr, nullptr)) {
            // Close surfaces get a small full-strength spot; at 9 m the spot has no strength.
            const float r = clampf((t - 3.0f) * 0.8f / 6.0f, 0.15f, 0.8f);
            // The radius runs from 0.15 to 0.8, so the fraction runs from 0 to 1, and squaring its
            // complement softens the falloff. At t = 6 the radius is 0.4, the fraction 0.385 and
            // the amount about 0.38. Up to t = 4.125 the amount stays at 1.
            const float amount = (1.0f - (r - 0.15f) / 0.65f) * (1.0f - (r - 0.15f) / 0.65f);
            scene->paint(e + f * t, r, PAINT_SPRAY, amount);
        }
        if (ParticleSystem* mist = particleSystem(scene, 2)) {
            const TVec3 n = e + TQuat::rotate(q, TVec3(0.5f, -0.3f, -1.0f));
            ParticleSpawnParams p;
            p.color = ParticleColorCurve::constant(TColor(1.0f, 0.9f, 0.7f, 1.0f));
            p.alpha = ParticleCurve::linear(0.2f, 0.0f);
            p.radius = ParticleCurve::linear(0.05f, 0.2f);
            for (int i = 0; i < 5; i++) {
                // Cubing favours short lives: u = 0.5 gives 0.0625 s in a range from 0.05 to 0.15
                // s.
                const float u = unit();
                mist->spawn(p, n + jet * randomFloat(0.0f, 0.1f),
                            (jet + randomDirection(0.02f)) * randomFloat(4.0f, 8.0f) + v, (u * u * u + 0.5f) * 0.1f);
            }
        }
        return;
    }
    case TOOL_EXTINGUISHER: {
        if (!mUseDown) {
            stopUseHaptic("haptic/extinguisher_start.xml", "haptic/extinguisher_use.xml");
            return;
        }
        toolLoop(&SoundManager::extinguisherLoop, game.sound, mTransform.pos);
        TVec3 n = e + TQuat::rotate(q, TVec3(0.5f, -0.3f, -1.0f));
        // The nozzle stays out of walls.
        const TVec3 toNozzle = n - e;
        const float reach = toNozzle.length();
        float hit = 0.0f;
        // A 0.3 m sphere is swept from the eye toward the nozzle. On a hit the nozzle moves back
        // to where the sphere stopped, so the spray starts on the player's side of the wall. The
        // test of reach guards the division.
        if (reach > 0.0f && scene->sphereCast(0.3f, e, toNozzle / reach, reach, maskFilter(SHAPE_QUERY_LARGE), &hit,
                                              nullptr, nullptr, nullptr, nullptr, nullptr))
            n = e + toNozzle / reach * hit;
        if (ParticleSystem* smoke = particleSystem(scene, 0)) {
            ParticleSpawnParams p;
            p.color = ParticleColorCurve::constant(TColor(0.9f, 0.9f, 0.9f, 1.0f));
            p.alpha = ParticleCurve{PARTICLE_CONSTANT, 0.0f, 0.5f, 1.0f, 1.0f};
            p.drag = ParticleCurve::constant(0.05f);
            p.gravity = ParticleCurve::constant(-5.0f);
            p.sticky = ParticleCurve::constant(0.3f);
            p.viscosity = ParticleCurve::constant(0.1f);
            p.tile = 3;
            p.flags = kParticleDousesFire;
            for (int i = 0; i < 3; i++) {
                // Set inside the loop so that each puff grows to its own random size; the other
                // settings are shared.
                p.radius = ParticleCurve{PARTICLE_EASEOUT, 0.0f, 0.0f, 0.2f, randomFloat(0.3f, 0.4f)};
                smoke->spawn(p, n, (jet + randomDirection(0.1f)) * 15.0f, randomFloat(3.0f, 5.0f));
            }
        }
        startUseHaptic("haptic/extinguisher_start.xml", "haptic/extinguisher_use.xml");
        return;
    }
    case TOOL_BLOWTORCH:
        runBlowtorch(dt);
        return;
    case TOOL_LEAFBLOWER: {
        if (!mUseDown) {
            stopUseHaptic("haptic/leafblower_start.xml", "haptic/leafblower_use.xml");
            return;
        }
        toolLoop(&SoundManager::leafblowerLoop, game.sound, mTransform.pos);
        const TVec3 air = normalize(TQuat::rotate(q, TVec3(-0.1f, 0.0f, -1.0f)));
        const TVec3 n = e + TQuat::rotate(q, TVec3(0.5f, -0.3f, -0.5f));
        if (ParticleSystem* water = particleSystem(scene, 1)) {
            ParticleSpawnParams p;
            p.color = ParticleColorCurve::constant(TColor(0.9f, 0.9f, 0.9f, 1.0f));
            p.alpha = ParticleCurve::linear(0.1f, 0.0f);
            p.radius = ParticleCurve::linear(0.2f, 0.9f);
            for (int i = 0; i < 3; i++)
                water->spawn(p, n, (air + randomDirection(0.25f)) * 20.0f, randomFloat(0.25f, 0.5f));
        }
        // Bodies ahead are pushed away, harder when near and straight ahead.
        const float power =
            clampf(game.registry ? game.registry->getFloat("game.tool.leafblower.power") : 20.0f, 20.0f, 50.0f);
        // Centred 5 m ahead with a half size of 15 m, the box holds the whole 10 m sphere around
        // the eye whichever way the player looks. It also takes in bodies behind the player, which
        // the facing factor below reduces to no push.
        const TVec3 c = e + TQuat::rotate(q, TVec3(0.0f, 0.0f, -5.0f));
        TInlineArray<Body*, 32> bodies;
        Filter dynamicOnly = maskFilter(SHAPE_QUERY_DYNAMIC);
        scene->queryAabbBodies(&bodies, c - TVec3(15, 15, 15), c + TVec3(15, 15, 15), dynamicOnly);
        for (Body* body : bodies) {
            if (!body->dynamic)
                continue;
            TVec3 x;
            // Measured to the closest point of the body and not to its centre, so a long body is
            // pushed at its near end.
            if (!body->getClosestPoint(e, 10.0f, &x, nullptr, nullptr))
                continue;
            const TVec3 w = x - e;
            const float l = w.length();
            // At a length of 0 there is no direction to push in, and the divisions below would
            // give NaN.
            if (!(l > 0.0f))
                continue;
            // The cosine of the angle off the view line times a linear falloff that reaches 0 at
            // 10 m. A point 5 m straight ahead gets 1 * 0.5, so a power of 20 gives an impulse of
            // 10; at 60 degrees off the line it is half of that, and from 90 degrees on it is 0.
            const float facing = clampf(f.dot(w) / l, 0.0f, 1.0f) * std::min(std::max(1.0f - l / 10.0f, 0.0f), 1.0f);
            body->applyImpulse(x, normalize(w / l + TVec3(0.0f, 0.5f, 0.0f)) * (power * facing), 8.0f, true);
        }
        // Snow is blown off the shapes ahead.
        if (scene->snowApplied) {
            // A slightly random direction each step lets the blower clear a patch over time
            // instead of a single spot.
            const TVec3 dir = TQuat::rotate(
                q, normalize(TVec3(randomFloat(-0.05f, 0.05f), randomFloat(-0.05f, 0.05f), -1.0f)));
            float t = 0.0f;
            TVec3 normal;
            Shape* shape = nullptr;
            if (scene->raycast(e, dir, 10.0f, Filter(), &t, &normal, &shape, nullptr, nullptr) && shape &&
                shape->grid) {
                const TVec3 p = e + dir * t;
                // The spot widens and weakens with distance: 0.55 m at half strength at 5 m, 0.9 m
                // at no strength at 10 m.
                const float r = t / 10.0f * 0.7f + 0.2f;
                const TVec3 local = shape->getWorldTransform().inverseTransformPoint(p);
                const int32_t k = shape->grid->paintSphere(local, r, PAINT_CLEAR_SNOW, 1.0f - t / 10.0f);
                // Only a positive result marks the region dirty and throws up puffs. The number of
                // puffs follows the result but stops at four, so a large patch does not flood the
                // smoke system.
                if (k > 0) {
                    scene->addDirtyRegion(TAabb(p - TVec3(r, r, r), p + TVec3(r, r, r)));
                    if (ParticleSystem* smoke = particleSystem(scene, 0)) {
                        ParticleSpawnParams puff;
                        puff.radius = ParticleCurve::linear(0.1f, 0.8f);
                        puff.alpha = ParticleCurve::linear(0.7f, 0.0f);
                        puff.gravity = ParticleCurve::constant(-2.0f);
                        puff.drag = ParticleCurve::constant(0.5f);
                        puff.collide = ParticleCurve::linear(0.0f, 1.0f);
                        // Mirrors the air's direction in the surface: (0, -1, 0) onto a floor with
                        // normal (0, 1, 0) becomes (0, 1, 0), so the snow flies back up.
                        const TVec3 bounce = dir - normal * (2.0f * dir.dot(normal));
                        for (int i = 0; i < std::min(k, 4); i++)
                            smoke->spawn(puff, p, (bounce + randomDirection(0.3f)) * 1.5f, randomFloat(1.0f, 3.0f));
                    }
                }
            }
        }
        if (scene->fire)
            scene->fire->fanFires(e, f, 10.0f);
        if (ParticleSystem* smoke = particleSystem(scene, 0))
            smoke->blow(e, f * 5.0f, 6.0f);
        startUseHaptic("haptic/leafblower_start.xml", "haptic/leafblower_use.xml");
        return;
    }
    default:
        return;
    }
}

// Relies on runContinuousTool having checked the scene. Fuel above 0 also proves that the registry
// exists, as a missing one reads as 0. The method moves mTorchHeat between 0 and 2, and that value
// sets the loudness, the heat put into voxels and whether a rope burns through.
void Player::runBlowtorch(float dt)
{
    Scene* scene = game.scene;
    Registry* registry = game.registry;
    const float fuel = registry ? registry->getFloat("game.tool.blowtorch.ammo") : 0.0f;
    // No burning time left: no flame, no cooling, no pilot flame.
    if (!(fuel > 0.0f))
        return;
    const TVec3 e = mCameraTransform.pos;
    const TQuat q = mCameraTransform.rot;
    const TVec3 f = TQuat::rotate(q, TVec3(0.0f, 0.0f, -1.0f));
    const TVec3 jet = normalize(TQuat::rotate(q, TVec3(-0.1f, 0.2f, -1.0f)));
    const TVec3 n = e + TQuat::rotate(q, TVec3(0.3f, -0.3f, -0.8f));
    ParticleSystem* flames = particleSystem(scene, 2);
    ParticleSystem* smoke = particleSystem(scene, 0);
    ParticleSystem* sparks = particleSystem(scene, 1);

    if (!mUseDown) {
        // Cools by at most 0.01 a step and ends at exactly 0, because the clamp lets through a
        // smaller remainder unchanged. From 2 this takes about 200 steps, slower than heating up,
        // so a short pause keeps most of the heat.
        mTorchHeat += clampf(-mTorchHeat, -0.01f, 0.01f);
        runPilotFlame(dt, flames);
        return;
    }
    // The ammunition is burning time in seconds. The last step may be longer than what is left, so
    // the value is held at 0.
    registry->setFloat("game.tool.blowtorch.ammo", std::max(fuel - dt, 0.0f));
    toolLoop(&SoundManager::blowtorchLoop, game.sound, mTransform.pos, mTorchHeat / 3.0f);
    if (flames) {
        ParticleSpawnParams p;
        p.color = ParticleColorCurve::linear(getBlowtorchColor("game.tool.blowtorch.color.first.start"),
                               getBlowtorchColor("game.tool.blowtorch.color.first.end"));
        p.drag = ParticleCurve::constant(0.5f);
        p.gravity = ParticleCurve::linear(0.0f, 10.0f);
        p.radius = ParticleCurve::linear(0.05f, 0.25f);
        p.emissive = ParticleCurve::linear(5.0f, 0.0f);
        p.tile = 5;
        for (int i = 0; i < 2; i++) {
            const float u = unit();
            flames->spawn(p, n + jet * randomFloat(0.0f, 0.1f),
                          (jet + randomDirection(0.1f)) * randomFloat(7.0f, 10.0f) + mVelocity,
                          (u * u * u + 0.25f) * 0.25f);
        }
        ParticleSpawnParams core;
        core.color = ParticleColorCurve::linear(getBlowtorchColor("game.tool.blowtorch.color.second.start"),
                                  getBlowtorchColor("game.tool.blowtorch.color.second.end"));
        core.drag = ParticleCurve::constant(0.05f);
        core.radius = ParticleCurve::linear(0.05f, 0.1f);
        core.emissive = ParticleCurve::linear(10.0f, 0.0f);
        flames->spawn(core, n + jet * randomFloat(0.0f, 0.1f),
                      (jet + randomDirection(0.1f)) * randomFloat(3.0f, 5.0f) + mVelocity, 0.2f);
    }
    if (smoke) {
        ParticleSpawnParams p;
        p.color = ParticleColorCurve::linear(getBlowtorchColor("game.tool.blowtorch.color.third.start"),
                               getBlowtorchColor("game.tool.blowtorch.color.third.end"));
        p.drag = ParticleCurve::constant(0.1f);
        p.gravity = ParticleCurve::linear(0.0f, 2.0f);
        p.radius = ParticleCurve::linear(0.1f, 0.3f);
        smoke->spawn(p, n + jet * randomFloat(0.0f, 0.1f), (jet + randomDirection(0.1f)) * 5.0f,
                     randomFloat(0.25f, 0.7f));
    }
    // The flame heats up toward 2 in 80 steps.
    mTorchHeat += clampf(2.0f - mTorchHeat, -0.025f, 0.025f);

    float t = 0.0f;
    TVec3 normal;
    Shape* shape = nullptr;
    Material material;
    // The torch works on what the crosshair is on: the ray starts at the eye, not at the nozzle,
    // with the same reach and mask as the pick in Player::interact.
    const bool hitSurface =
        scene->raycast(e, f, 3.0f, maskFilter(SHAPE_QUERY_PHYSICAL), &t, &normal, &shape, &material, nullptr);
    if (hitSurface) {
        const TVec3 p = e + f * t;
        toolLoop(&SoundManager::blowtorchHitLoop, game.sound, p);
        if (shape && shape->grid) {
            // The heat goes in 0.05 m behind the surface, so that the point falls inside the
            // struck material and not on its face. A torch at full heat passes 0.2 in each step,
            // one in its first step from cold only 0.0025.
            addHeat(shape, p - normal * 0.05f, mTorchHeat * 0.1f);
            scene->paint(p, 0.15f, PAINT_TORCH, 0.1f);
            if (HapticManager* haptics = game.haptics) {
                const char* metal = "haptic/blowtorch_hit_metal.xml";
                const char* wood = "haptic/blowtorch_hit_wood.xml";
                // The effect of the other material is stopped first so that the two do not
                // overlap, and the test for playing keeps an effect from being restarted in each
                // step.
                if (material.kind == MATERIAL_METAL && !haptics->isPlaying(TString(metal))) {
                    haptics->stop(TString(wood));
                    haptics->play(TString(metal), 1.0f);
                } else if (material.kind == MATERIAL_WOOD && !haptics->isPlaying(TString(wood))) {
                    haptics->stop(TString(metal));
                    haptics->play(TString(wood), 1.0f);
                }
            }
        }
        if (sparks) {
            ParticleSpawnParams s = torchSparkSettings();
            for (int i = 0; i < 8; i++) {
                const float w = unit();
                sparks->spawn(s, p, normalize(normal + randomDirection(0.5f)) * (w * 3.0f), w * w * w * 4.0f + 0.3f);
            }
        }
        mToolLightPos = p + normal * 0.1f;
        mToolLightColor = TColor(2.0f, 0.5f, 0.3f, 1.0f);
        mToolLightSize = 0.1f;
    } else {
        // The rope test below uses t as its ray length. With nothing struck it covers the full 3
        // m; after a hit it ends at the surface, so a rope behind a wall is not reached.
        t = 3.0f;
        normal = TVec3();
        mToolLightPos = n;
        mToolLightColor = TColor(1.0f, 0.5f, 0.3f, 1.0f);
        mToolLightSize = 0.2f;
    }

    // A rope in the flame sparks, and burns through once the torch is hot.
    float ropeDistance = 0.0f;
    Joint* rope = nullptr;
    if (scene->raycastRopes(0.04f, e, f, t, &ropeDistance, &rope) && rope) {
        const TVec3 r = e + f * ropeDistance;
        toolLoop(&SoundManager::blowtorchHitLoop, game.sound, r);
        if (sparks) {
            ParticleSpawnParams s = torchSparkSettings();
            for (int i = 0; i < 4; i++) {
                const float w = unit();
                // Without a surface there is no normal to fly off from, so the sparks start at
                // rest and fall under the gravity in their settings.
                const TVec3 direction = hitSurface ? normalize(normal + randomDirection(0.5f)) : TVec3();
                sparks->spawn(s, r, direction * (w * 3.0f), w * w * w * 4.0f + 0.3f);
            }
        }
        // At 0.025 a step a cold torch needs about 60 steps to get here, a warm one fewer.
        if (mTorchHeat >= 1.5f)
            rope->breakRopeAt(r);
    }
}

// Runs only while the torch is idle and has fuel. The flame inherits the tip's own velocity, found
// from this step's and the last step's positions, so the tip must be stored at the end even when
// no particle was spawned.
void Player::runPilotFlame(float dt, ParticleSystem* flames)
{
    if (!mToolBody)
        return;
    const TVec3 tip = mToolBody->transform.transformPoint(TVec3(0.15f, 0.1f, -0.75f));
    // On the first run the tip counts as unmoved; the difference from the default position would
    // otherwise look like one huge step.
    if (!gPilotTipSet) {
        gPilotTip = tip;
        gPilotTipSet = true;
    }
    // The velocity divides by dt, so a step of 0 spawns nothing. The factor k scales the lifetime:
    // 1 for a still tip, 0.5 when it moved 0.1 m in the step, 0 from 0.2 m on.
    if (mToolLower < 0.1f && flames && dt > 0.0f) {
        // A tool swung fast has no pilot flame.
        const float k = clampf((0.2f - (gPilotTip - tip).length()) / 0.2f, 0.0f, 1.0f);
        ParticleSpawnParams p;
        p.color = ParticleColorCurve::linear(TColor(1.0f, 0.6f, 0.3f, 0.2f), TColor(0.4f, 0.0f, 0.0f, 0.0f));
        p.drag = ParticleCurve::constant(0.5f);
        p.gravity = ParticleCurve::linear(0.0f, 10.0f);
        p.radius = ParticleCurve::linear(0.05f, 0.1f);
        p.emissive = ParticleCurve::linear(3.0f, 0.0f);
        const float u = unit();
        flames->spawn(p, tip, (tip - gPilotTip) / dt + randomDirection(0.2f) + TVec3(0.0f, 0.5f, 0.0f),
                      (u * u * u * 0.3f + 0.1f) * k);
    }
    gPilotTip = tip;
}

// A point loses heat at 1 per second, so its heat is also the seconds it has left if nothing warms
// it again. On metal a point at 1.0 stops melting after 0.3 s, when it is down to 0.7, and is
// removed after about a second. While it is above its material's threshold it asks for a new hole
// in each step.
void Player::updateHeat(float dt)
{
    Scene* scene = game.scene;
    for (int32_t i = 0; i < mHeat.count();) {
        HeatPoint& h = mHeat[i];
        h.heat -= dt;
        const VoxelObject* grid = h.shape ? h.shape->grid : nullptr;
        if (h.heat < 0.0f || !grid || h.x > grid->sizeX || h.y > grid->sizeY || h.z > grid->sizeZ) {
            // The last point moves into slot i, so i stays where it is and that point is handled
            // next.
            mHeat.removeAtSwap(i);
            continue;
        }
        i++;
        // Such points have no voxel to read and must be skipped before indexOf. They stay in the
        // list and go on cooling.
        if (!scene || h.x < 0 || h.y < 0 || h.z < 0 || h.x == grid->sizeX || h.y == grid->sizeY ||
            h.z == grid->sizeZ)
            continue;
        const uint8_t index = grid->voxels[grid->indexOf(h.x, h.y, h.z)];
        Body* body = h.shape->getBody();
        if (index == 0 || (body && body->hasFlag(EntityFlag::unbreakable)))
            continue;
        // Adding 0.5 gives the middle of the voxel and not its corner: index 3 at a voxel size of
        // 0.1 lies at 0.35. The position is worked out before the hole is made, and nothing after
        // makeHoles reads the point or the grid again.
        const TVec3 c = h.shape->getWorldTransform().transformPoint(
            TVec3(float(h.x) + 0.5f, float(h.y) + 0.5f, float(h.z) + 0.5f) * grid->voxelSize);
        const int32_t kind = grid->getPalette().entries[index].kind;
        HoleRequest hole{c, 0.0f, 0.0f, 0.0f};
        bool burn = false;
        // Foliage and ice give way above 0.1, wood and plastic above 0.3, metal above 0.7 and
        // glass above 1.5. Only wood and plastic also catch fire. Other kinds are left alone
        // however hot they get.
        if ((kind == MATERIAL_WOOD || kind == MATERIAL_PLASTIC) && h.heat > 0.3f) {
            hole.softRadius = 0.2f;
            burn = true;
        } else if ((kind == MATERIAL_FOLIAGE || kind == MATERIAL_ICE) && h.heat > 0.1f) {
            hole.softRadius = 0.2f;
        } else if ((kind == MATERIAL_METAL && h.heat > 0.7f) || (kind == MATERIAL_GLASS && h.heat > 1.5f)) {
            // Hot metal and glass melt.
            hole.softRadius = 0.2f;
            hole.mediumRadius = 0.3f;
        } else {
            continue;
        }
        TInlineArray<HoleRequest, 1> holes;
        holes.push(hole);
        scene->destruction()->makeHoles(body, holes, false, nullptr);
        if (burn && scene->fire)
            scene->fire->spawnFire(c);
    }
}

// mSteroidTime is the time left of a dose, and mSteroid is the strength that follows it, rising
// and falling by 1 per second between 0 and 1. A dose of 4 s is at full strength from about 1 s to
// 4 s and gone at about 5 s.
void Player::updateSteroid(float dt)
{
    mSteroidTime = std::max(mSteroidTime - dt, 0.0f);
    mSteroid = mSteroidTime > 0.0f ? std::min(mSteroid + dt, 1.0f) : std::max(mSteroid - dt, 0.0f);
    HapticManager* haptics = game.haptics;
    if (!haptics)
        return;
    const TString rumble("haptic/steroid_use.xml");
    // Comparing with exactly 0 works because the fade is held there by std::max, so the rumble
    // lasts through the fade out.
    if (mSteroid != 0.0f) {
        if (!haptics->isPlaying(rumble))
            haptics->play(rumble, 1.0f);
    } else {
        haptics->stop(rumble);
    }
}

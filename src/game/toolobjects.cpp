/*
 * Drives the shapes and bodies that tags turn into devices, such as charges, bombs, boosters and
 * smoking things. Their state lives mostly in the tags, as number text: a booster's tag is its
 * burn clock, a bomb's tag the fuse it has left, and a removed tag ends the device. The update
 * pass runs explosions first and moves those clocks; the power pass reads the booster clocks
 * without moving them and adds flames, smoke and push. Heat from nearby fire is kept apart, in a
 * map by entity.
 */
#include "game/toolobjects.h"

#include <cmath>
#include <cstdlib>

#include "audio/soundmanager.h"
#include "game/haptics.h"
#include "tlib/base/tregistry.h"
#include "tlib/base/tstring.h"
#include "tlib/base/trandom.h"
#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/entity/vehicle.h"
#include "world/entity/voxelobject.h"
#include "world/fire/firesystem.h"
#include "world/particles/particlesystem.h"
#include "world/scene/scene.h"
#include "world/scene/scene_host.h"

namespace {

// Tag values are texts; a missing or empty value reads 0.
float tagNumber(const Entity* e, const char* tag)
{
    // Text that is no number also reads 0, so callers can't tell it from a missing tag.
    TString value;
    e->getTagValue(value, tag);
    return value.isEmpty() ? 0.0f : float(std::atof(value.c_str()));
}

TString numberText(float v)
{
    // The way back from tagNumber: clocks are written as text and read again on the next pass.
    TString s;
    s += v;
    return s;
}

TVec3 boundsCentre(const Shape& shape)
{
    // Bounds that are not valid have no usable centre, so the shape's own position stands in.
    const TAabb& b = shape.worldBounds;
    return b.isValid() ? b.center() : shape.getWorldTransform().pos;
}

// A booster burns for T seconds (the registry's, held to 4..6) after one second of ignition.
float boosterTime(const Scene& scene)
{
    // Without a registry the value is 0 and the clamp makes it 4; a setting of 9 becomes 6.
    Registry* registry = scene.registry();
    return clampf(registry ? registry->getFloat("game.tool.booster.time") : 0.0f, 4.0f, 6.0f);
}

// The intensity of a booster lit t seconds ago: a one-second ramp up, a one-second ramp down.
float boosterIntensity(float t, float T)
{
    // With T = 4: t = 1.5 gives 0.5 on the way up, t = 3 gives 1, t = 4.5 gives 0.5 on the way
    // down and t = 5 gives 0. Before t = 1 the value is negative, and the clamp at the end makes
    // it 0.
    float v = std::min(t - 1.0f, 1.0f);
    if (T - (t - 1.0f) < 1.0f)
        v *= T - (t - 1.0f);
    return clampf(v, 0.0f, 1.0f);
}

ParticleSystem* systemOf(Scene& scene, int32_t key)
{
    // Null when the scene has no particles, so callers test the result before they spawn.
    return scene.particles ? scene.particles->getSystem(key) : nullptr;
}

} // namespace

void ToolObjectSystem::burnNozzle(Scene& scene, const TVec3& nozzle, float v, bool thruster)
{
    // A booster burns orange, a vehicle's thruster blue.
    const TColor colour = thruster ? TColor(0.3f * v, 1.8f * v, 3.0f * v, 1.0f) : TColor(3.0f * v, 1.8f * v, 0.3f * v, 1.0f);
    // The light and the loop sound both follow v, so they swell and fade with the burn. Host and
    // sound are each optional.
    if (SceneHost* host = scene.host())
        host->drawPointLight(nozzle, colour, 0.3f, 0.5f, 10.0f, 1.0f);
    if (mSound)
        mSound->boosterLoop.playAt(nozzle, v, 1.0f, true);
}

void ToolObjectSystem::nozzleOf(const Shape& shape, TVec3& P, TVec3& D)
{
    // The nozzle is a fixed point in the shape's space, and D is the shape's +z, the way the flame
    // leaves. The push goes along -D. D is only rotated, since a direction must not pick up the
    // shape's position.
    const TTransform t = shape.getWorldTransform();
    P = t.transformPoint(TVec3(0.15f, 0.15f, 0.3f));
    D = t.rotateVector(TVec3(0.0f, 0.0f, 1.0f));
}

void ToolObjectSystem::spawnNozzleFlame(Scene& scene, const TVec3& P, const TVec3& D, const TVec3& w, float v,
                                        bool thruster)
{
    // The flame takes 80 % of the nozzle's velocity w, so it keeps near a moving booster. Size and
    // speed grow with v: at 0.5 the radius ends at 0.3 and the jet adds 4 along D.
    if (ParticleSystem* flames = systemOf(scene, 2)) {
        // A booster's flame burns out orange, a thruster's blue.
        ParticleSpawnParams flame;
        flame.color = thruster ? ParticleColorCurve::linear(TColor(0.8f, 0.8f, 1, 1), TColor(0.1f, 0.2f, 1, 1))
                               : ParticleColorCurve::linear(TColor(1, 1, 0.8f, 1), TColor(1, 0.2f, 0.1f, 1));
        flame.radius = ParticleCurve::linear(0.1f, 0.4f * v + 0.1f);
        flame.emissive = ParticleCurve::linear(10.0f, 1.0f);
        flame.tile = 5;
        flames->spawn(flame, P, w * 0.8f + D * (8.0f * v), 0.2f);
    }
    // The smoke starts a little way down the jet with some scatter, and leaves at half the flame's
    // speed.
    if (ParticleSystem* smoke = systemOf(scene, 0)) {
        ParticleSpawnParams exhaust;
        exhaust.color = ParticleColorCurve::constant(TColor(0.3f, 0.3f, 0.3f, 1));
        exhaust.alpha = ParticleCurve::linear(0.3f, 0.0f);
        exhaust.radius = ParticleCurve::linear(0.1f, 0.4f * v + 0.2f);
        exhaust.gravity = ParticleCurve::constant(2.0f);
        exhaust.collide = ParticleCurve::linear(0.0f, 1.0f);
        smoke->spawn(exhaust, P + D * 0.3f + randomDirection(0.1f), w * 0.8f + D * (4.0f * v), v + 0.5f);
    }
}

void ToolObjectSystem::spawnNozzleSpark(Scene& scene, const TVec3& P, const TVec3& D, bool thruster)
{
    // Shown during the ignition second, when the intensity is still 0; that is why size and speed
    // here are fixed and don't depend on v.
    ParticleSystem* flames = systemOf(scene, 2);
    if (!flames)
        return;
    ParticleSpawnParams spark;
    spark.color = thruster ? ParticleColorCurve::linear(TColor(0.8f, 0.8f, 1, 1), TColor(0.1f, 0.5f, 1, 1))
                           : ParticleColorCurve::linear(TColor(1, 1, 0.8f, 1), TColor(1, 0.5f, 0.1f, 1));
    spark.radius = ParticleCurve::linear(0.1f, 0.1f);
    spark.emissive = ParticleCurve::linear(5.0f, 1.0f);
    spark.tile = 5;
    flames->spawn(spark, P, D * 2.0f, 0.1f);
}

void ToolObjectSystem::updateBoosters(Scene& scene, float dt, const ToolObjectInput& input)
{
    const float T = boosterTime(scene);
    TArray<Entity*> boosters;
    scene.findTaggedEntitiesOfKind("booster", EntityKind::Shape, boosters);
    for (Entity* e : boosters) {
        Shape& s = *static_cast<Shape*>(e);
        // A broken booster loses both tags, so it can neither be used nor be found by the next
        // search.
        if (s.broken) {
            s.removeTag("interact");
            s.removeTag("booster");
            continue;
        }
        float t = tagNumber(&s, "booster");
        // The tag is the clock: 0 means unlit, anything else is the seconds since lighting. With T
        // = 4 the booster sparks until 1, burns until 5, smokes until 8 and then loses its tag.
        if (t != 0.0f) {
            if (t >= T + 4.0f) {
                s.removeTag("booster");
                return;  // later boosters wait for the next frame
            }
            t = std::max(0.0f, t + dt);
            s.setTag("booster", numberText(t));
            // Light and sound belong to the burn only; the smoke after it is made in applyPower.
            if (t > 1.0f && t < T + 1.0f) {
                TVec3 P, D;
                nozzleOf(s, P, D);
                burnNozzle(scene, P, boosterIntensity(t, T));
            }
            continue;
        }
        // Unlit boosters get this far, and only the one the player aims at goes on to form a
        // group.
        if (&s != input.interactShape)
            continue;
        // The unlit boosters within 8 m go together.
        TArray<Shape*> group;
        // The aimed booster is in its own group, at distance 0. Boosters already lit are left out,
        // so their clocks don't start again.
        const TVec3 at = s.getWorldTransform().pos;
        for (Entity* other : boosters) {
            Shape& o = *static_cast<Shape*>(other);
            if (tagNumber(&o, "booster") == 0.0f && (o.getWorldTransform().pos - at).length() < 8.0f)
                group.push(&o);
        }
        // Outlined before the press is checked, so the player sees beforehand which boosters would
        // light.
        if (SceneHost* host = scene.host())
            for (Shape* o : group)
                host->drawOutline(o, TColor(1.0f, 1.0f, 1.0f, 1.0f));
        if (!input.interactPressed)
            continue;
        if (mSound)
            mSound->boosterIgnition.play(1.0f);
        // The clock starts at 0.01 because 0 would still read as unlit. Group members later in
        // this loop already advance by dt in this same pass.
        for (Shape* o : group) {
            o->removeTag("interact");
            o->setTag("booster", "0.01");
        }
    }
}

void ToolObjectSystem::applyPower(Scene& scene, float dt)
{
    (void)dt;
    // Each call gives one whole impulse and dt plays no part, so the total push follows the number
    // of calls.
    applyThrusterPower(scene);
    const float T = boosterTime(scene);
    Registry* registry = scene.registry();
    // Held to 200..400; without a registry the power is 200.
    const float power = clampf(registry ? registry->getFloat("game.tool.booster.power") : 0.0f, 200.0f, 400.0f);
    ParticleSystem* smoke = systemOf(scene, 0);
    TArray<Entity*> boosters;
    scene.findTaggedEntitiesOfKind("booster", EntityKind::Shape, boosters);
    for (Entity* e : boosters) {
        Shape& s = *static_cast<Shape*>(e);
        const float t = tagNumber(&s, "booster");
        // Skips unlit boosters. The clock is only read here; updateBoosters moves it.
        if (!(t > 0.0f))
            continue;
        Body* body = s.getBody();
        TVec3 P, D;
        nozzleOf(s, P, D);
        // The velocity of the nozzle itself, not of the body's centre. A shape without a body
        // counts as standing still.
        const TVec3 w = body ? body->getVelocityAtPoint(P) : TVec3();
        if (t < 1.0f) {
            spawnNozzleSpark(scene, P, D, false);
            continue;
        }
        // Burnt out: the smoke thins over three seconds and reaches 0 at T + 4, just when
        // updateBoosters takes the tag away. With T = 4 and t = 6.5 the starting alpha is 0.3 *
        // 1.5 / 3 = 0.15.
        if (t >= T + 1.0f) {
            if (smoke) {
                ParticleSpawnParams after;
                after.color = ParticleColorCurve::constant(TColor(0.3f, 0.3f, 0.3f, 1));
                after.alpha = ParticleCurve::linear(0.3f * (3.0f - (t - (T + 1.0f))) / 3.0f, 0.0f);
                after.radius = ParticleCurve::linear(0.1f, 0.2f);
                after.gravity = ParticleCurve::constant(2.0f);
                after.collide = ParticleCurve::linear(0.0f, 1.0f);
                smoke->spawn(after, P + D * 0.3f + randomDirection(0.1f), D, 0.5f);
            }
            continue;
        }
        const float v = boosterIntensity(t, T);
        burnNozzle(scene, P, v);
        spawnNozzleFlame(scene, P, D, w, v, false);
        // The push fades as the nozzle itself moves along the thrust, gone at 50 m/s.
        if (body && body->dynamic) {
            // At 25 m/s along the thrust half the push is left: power 300 at full intensity gives
            // an impulse of 150. Moving against the thrust is clamped to 1, so it never gives more
            // than the full push.
            const float k = clampf(1.0f - (-D).dot(w) / 50.0f, 0.0f, 1.0f) * v;
            body->applyImpulse(P, -D * (power * k), 3.4028235e38f, true);
        }
    }
}

void ToolObjectSystem::forget(const Entity* entity)
{
    // Both places hold bare pointers. An entity that goes away must be dropped from them, or a new
    // one at the same address could take over its heat.
    mHeat.remove(entity);
    if (mInteracted == entity)
        mInteracted = nullptr;
}

bool ToolObjectSystem::interact(Scene& scene, Shape* target)
{
    // The result tells whether the player got into a vehicle. A shape that is merely used also
    // returns false, and is remembered in mInteracted instead.
    if (!target)
        return false;
    // A vehicle's own shape gets the player in; a tagged one is a thing on it to be used.
    if (!target->hasTag("interact"))
        if (Entity* vehicle = target->findAncestorOfKind(EntityKind::Vehicle))
            return scene.enterVehicle(static_cast<Vehicle*>(vehicle));
    mInteracted = target;
    return false;
}

float ToolObjectSystem::heatOf(const Shape* shape) const
{
    // A shape with no entry is cold.
    const float* h = mHeat.findValue(static_cast<const Entity*>(shape));
    return h ? *h : 0.0f;
}

bool ToolObjectSystem::update(Scene& scene, float dt, const ToolObjectInput& input)
{
    // Charges and bombs first: what they blow apart is gone before the devices burn.
    const bool charge = updateExplosives(scene, dt);
    // A bomb that went off ends its pass: no smoke in that frame.
    const bool bomb = updateBombs(scene, dt, input.eye);
    if (!bomb)
        emitSmoke(scene);
    updateBoosters(scene, dt, input);
    updateThrusters(scene);
    updateBrokenScreens(scene);
    // True when something went off in this frame. Each of the two passes sets off one blast at
    // most, so a frame has no more than two from them.
    return charge || bomb;
}

void ToolObjectSystem::emitSmoke(Scene& scene)
{
    ParticleSystem* smoke = scene.particles ? scene.particles->getSystem(2) : nullptr;
    if (!smoke)
        return;
    // Each tagged shape gives one puff a call, from the centre of its bounds and with no starting
    // velocity.
    TArray<Entity*> emitters;
    scene.findTaggedEntitiesOfKind("smoke", EntityKind::Shape, emitters);
    ParticleSpawnParams p;
    p.color = ParticleColorCurve{PARTICLE_CONSTANT, 0.0f, 0.0f, TColor(0.7f, 0.7f, 0.7f, 1.0f),
                                 TColor(0.7f, 0.7f, 0.7f, 1.0f)};
    p.alpha = ParticleCurve{PARTICLE_LINEAR, 0.0f, 0.0f, 0.2f, 0.0f};
    p.radius = ParticleCurve{PARTICLE_LINEAR, 0.0f, 0.0f, 0.15f, 0.25f};
    for (Entity* e : emitters)
        smoke->spawn(p, boundsCentre(*static_cast<Shape*>(e)), TVec3(), randomFloat(1.0f, 2.0f));
}

// A charge shape on a thrown body that hit something.
static bool bodyImpactExplodes(const Shape* shape)
{
    // Both the impact and the tag are looked up on the body, so a charge shape without a body
    // can't go off this way.
    const Body* body = shape->getBody();
    return body && body->impacted() && body->hasTag("impactexplode");
}

bool ToolObjectSystem::updateExplosives(Scene& scene, float dt)
{
    // Sets off at most one charge and returns at once, since the blast may change or destroy
    // entities still in the list. Charges after it wait for the next call.
    TArray<Entity*> charges;
    scene.findTaggedEntities("explosive", charges);
    for (Entity* e : charges) {
        float strength = 0.0f;
        TVec3 point;
        bool fire = false;
        if (e->kind == EntityKind::Body) {
            Body* body = static_cast<Body*>(e);
            // A thrown charge goes off when it hits something; any charge when a shape breaks.
            const bool impact = body->impacted() && body->hasTag("impactexplode");
            // One broken shape is enough, so the walk stops at the first.
            for (Entity* c = body->firstChild; c && !fire; c = c->nextSibling)
                fire = c->kind == EntityKind::Shape && static_cast<Shape*>(c)->broken;
            if (!fire && !impact)
                continue;
            // The strength is read before the tag goes, and the tag goes before the blast, so the
            // same charge can't be set off twice.
            strength = tagNumber(e, "explosive");
            e->removeTag("explosive");
            if (impact)
                e->removeTag("impactexplode");
            point = body->getWorldCenterOfMass();
        } else if (e->kind == EntityKind::Shape && bodyImpactExplodes(static_cast<Shape*>(e))) {
            // The tag is on the shape but the hit was the body's, so the blast sits at the body's
            // centre of mass.
            Body* body = static_cast<Shape*>(e)->getBody();
            strength = tagNumber(e, "explosive");
            e->removeTag("explosive");
            body->removeTag("impactexplode");
            point = body->getWorldCenterOfMass();
        } else if (e->kind == EntityKind::Shape) {
            Shape* shape = static_cast<Shape*>(e);
            // Fire nearby heats the charge; after three seconds of it the charge counts as broken.
            if (shape->grid && scene.fire) {
                const VoxelObject& g = *shape->grid;
                // Larger charges feel fire from farther away: a grid of 10 x 10 x 20 gives 0.3 +
                // 0.015 * 40 = 0.9.
                const float r = 0.3f + 0.015f * float(g.sizeX + g.sizeY + g.sizeZ);
                const float h = heatOf(shape);
                if (scene.fire->isFireNear(boundsCentre(*shape), r)) {
                    if (h + dt > 3.0f) {
                        // Marked broken here, the charge passes the test below and explodes in
                        // this same call.
                        shape->broken = true;
                        mHeat.remove(shape);
                    } else {
                        mHeat.set(shape, h + 2.0f * dt);
                    }
                } else if (h > 0.0f) {
                    // Away from fire the heat falls by dt, half the rate at which it rises. An
                    // entry that would reach 0 is removed, so the map keeps only warm charges.
                    if (h - dt > 0.0f)
                        mHeat.set(shape, h - dt);
                    else
                        mHeat.remove(shape);
                }
            }
            // Any break counts, whether from heat or from damage.
            if (!shape->broken)
                continue;
            strength = tagNumber(e, "explosive");
            e->removeTag("explosive");
            mHeat.remove(shape);
            point = boundsCentre(*shape);
        } else {
            // Tagged entities that are neither body nor shape are passed over.
            continue;
        }
        // A tag without a number reads 0 and gives a blast of strength 1.
        scene.explosion(point, strength == 0.0f ? 1.0f : strength);
        return true;
    }
    return false;
}

bool ToolObjectSystem::updateBombs(Scene& scene, float dt, const TVec3& eye)
{
    // The tag holds the seconds left on the fuse; one without a number reads 0 and goes off on
    // this pass. The eye only sets how strongly the pad rumbles, by squared distance.
    TArray<Entity*> bombs;
    scene.findTaggedEntitiesOfKind("bomb", EntityKind::Shape, bombs);
    for (Entity* e : bombs) {
        Shape* shape = static_cast<Shape*>(e);
        const float t = tagNumber(e, "bomb");
        // The bomb blinks while its fuse runs.
        shape->emissiveScale = std::sin(16.0f * t) > 0.0f ? 1.0f : 0.0f;
        if (t <= 0.0f) {
            // Strength and position are read while the shape still exists. It is deleted before
            // the explosion, so the blast doesn't meet the bomb itself.
            const float strength = tagNumber(e, "bombstrength");
            const TVec3 p = shape->getWorldTransform().pos;
            delete shape;
            scene.explosion(p, strength);
            // The blast rumbles in the pad, fainter the farther away the player is.
            if (mHaptics)
                mHaptics->play(mHaptics->cloneEffect("haptic/bomb_explode.xml"),
                               mHaptics->mAttenuation.evaluate((eye - p).lengthSquared()));
            // The rest of the list may no longer be valid after the blast, so the other fuses
            // stand still for this call.
            return true;
        }
        // Held at 0, which the next call takes as the signal: with 0.05 left and dt 0.1 the tag
        // becomes 0 now and the bomb goes off one call later.
        e->setTag("bomb", numberText(std::fmax(0.0f, t - dt)));
    }
    return false;
}

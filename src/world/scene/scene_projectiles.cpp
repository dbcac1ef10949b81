// Everything the scene shoots or blows up: projectiles in flight, the shotgun volley, the
// explosion with its hole and pushes, and the impact of a bullet. Each keeps the order of its
// steps; what belongs to subsystems above the world (sounds, rumble, the player, the camera,
// tracer lines) goes through the scene's SceneEffects, and the particles, fires and scorch
// marks are in scene_projectile_effects.cpp. Scripts hear of hits and explosions in the middle
// of these steps and may delete what was hit: nothing of an entity is read after they have.
#include <cmath>

#include "tlib/base/tjobs.h"
#include "tlib/base/tprofile.h"
#include "tlib/base/tmath.h"
#include "tlib/base/trandom.h"
#include "tlib/base/tregistry.h"
#include "tlib/base/tstring.h"
#include "world/destruction/destruction.h"
#include "world/entity/body.h"
#include "world/entity/script.h"
#include "world/entity/shape.h"
#include "world/physics/physics.h"
#include "world/physics/solver.h"
#include "world/scene/filter.h"
#include "world/scene/scene.h"
#include "world/scene/sceneeffects.h"
#include "world/vox/material_sound.h"
#include "world/vox/palette.h"

namespace {

// Only rockets use this speed; every other projectile type gets the bullet speed.
constexpr float kRocketSpeed = 20.0f;
constexpr float kBulletSpeed = 200.0f;
// Gravity acts on projectiles at a fifth of its strength.
constexpr float kProjectileGravityShare = 0.2f;
// Also the capacity of the hit list and the divisor for each pellet's spread and weight, so
// changing it reshapes the pattern as well as the count.
constexpr int kPellets = 24;
// How close a gun shot or the shotgun's first pellet must pass a rope to cut it.
constexpr float kGunRopeRadius = 0.04f;
constexpr float kShotgunRopeRadius = 0.08f;

// Builds a filter that differs from the default only in its mask.
Filter includeMask(uint32_t mask)
{
    Filter filter;
    filter.mMask = mask;
    return filter;
}

float clamp01(float v)
{
    return clampf(v, 0.0f, 1.0f);
}

// "shot " or "explosion " followed by the numbers, as float text with precision 5.
TString commandText(const char* word, std::initializer_list<float> numbers)
{
    // The word brings its own trailing space, so a separator goes only between numbers.
    TString text(word);
    bool first = true;
    for (float n : numbers) {
        if (!first)
            text += " ";
        text += TString::fromFloat(n, 5);
        first = false;
    }
    return text;
}

// Gives 0 without effects or a registry. The damage formulas clamp that to their lowest step, so
// shots still work at base strength.
float registryFloat(const SceneEffects* effects, const char* key)
{
    return effects && effects->registry ? effects->registry->getFloat(TString(key)) : 0.0f;
}

} // namespace

// ---- Projectiles ------------------------------------------------------------------------------------

void Scene::addProjectile(const TVec3& position, const TVec3& direction, int32_t type, float range, float strength)
{
    Projectile p;
    p.position = position;
    // Normalizing makes the speed independent of the length of the direction passed in.
    p.velocity = normalize(direction) * (type == PROJECTILE_ROCKET ? kRocketSpeed : kBulletSpeed);
    p.travelled = 0.0f;
    p.range = range;
    p.type = type;
    p.strength = strength;
    projectiles.push(p);
}

// Moves each projectile by one step: player test, rocket trail, ray against the shapes, then
// either the impact or the move. A projectile that hits or outruns its range leaves the list.
void Scene::updateProjectiles(float dt)
{
    const Filter shapes = includeMask(SHAPE_QUERY_PHYSICAL);
    // The index does not advance here because removeAtSwap puts the last projectile into slot i,
    // and that one still needs its step.
    for (int32_t i = 0; i < projectiles.count();) {
        Projectile& p = projectiles[i];
        // The step is taken before gravity changes the velocity, so this frame's ray and move use
        // the old velocity and the bend shows from the next step.
        const TVec3 step = p.velocity * dt;
        const float h = step.length();
        // A projectile at rest has no direction; the fixed one avoids dividing by zero.
        const TVec3 u = h > 0.0f ? step / h : TVec3(0.0f, 0.0f, 1.0f);
        p.velocity += m_physics->solver().gravity * (dt * kProjectileGravityShare);

        // The player first: a wall between him and the bullet within this step does not help.
        ScenePlayerState player;
        if (effects && effects->getPlayer(player)) {
            // Two cubes with 0.6 m sides, set 0.3 m in from the feet and from the eye, are merged
            // into one box. With up along an axis, the box spans from the feet to the eye.
            TAabb box = TAabb::empty();
            const TVec3 half(0.3f, 0.3f, 0.3f);
            const TVec3 low = player.position + player.up * 0.3f, high = player.eye - player.up * 0.3f;
            box.merge(TAabb(low - half, low + half));
            box.merge(TAabb(high - half, high + half));
            float t = 0.0f, exit = 0.0f;
            if (rayIntersectsAabb(box, p.position, u, &t, &exit)) {
                // The box must be entered within this step's length h, with 0.3 m of slack behind
                // the start. Only PROJECTILE_BULLET hurts the player, and it then goes on to the
                // wall test below.
                if (p.type == PROJECTILE_BULLET && t > -0.3f && h > t) {
                    effects->damagePlayer(0.2f * p.strength);
                    effects->playBulletHitSound(player.eye);
                }
            } else if (player.playerCamera) {
                const float d = (player.eye - p.position).length();
                // Loudness falls with the square of the distance from the eye: 0.75 at 1.5 m and 0
                // at 3 m.
                if (d < 3.0f)
                    effects->playBulletPassSound(p.position, 1.0f - (d / 3.0f) * (d / 3.0f));
            }
        }

        if (p.type == PROJECTILE_ROCKET)
            spawnRocketTrail(p.position, p.velocity, dt, p.travelled);

        float distance = 0.0f;
        TVec3 normal;
        Shape* hitShape = nullptr;
        Material material;
        const TVec3 start = p.position;
        if (raycast(p.position, u, h, shapes, &distance, &normal, &hitShape, &material, nullptr)) {
            // The copy must come before the removal: afterwards p names another projectile or
            // none, and the explosion and scripts below run with the list already changed.
            const Projectile shot = p;
            projectiles.removeAtSwap(i);
            if (shot.type == PROJECTILE_ROCKET) {
                // A damage value of 3 or less gives strength 1.2, 4 gives 1.5, and 5 or more gives
                // 1.8, each times the shot's own strength.
                const float g = registryFloat(effects, "game.tool.rocket.damage");
                // The blast is centred where the step began, not at the hit point, so it starts on
                // the near side of the wall.
                explosion(start, (clamp01((g - 3.0f) * 0.5f) * 0.6f + 1.2f) * shot.strength);
                // The player is read again because the explosion may have pushed him.
                if (effects && effects->getPlayer(player))
                    effects->playHapticAttenuated("haptic/rocket_hit.xml", (player.eye - start).lengthSquared());
                continue;
            }
            const TVec3 hit = start + u * distance;
            const TVec3 v = shot.velocity;
            // What the hit needs of the shape is taken before the scripts hear of it: a script
            // may delete the shape, or its body, right away.
            const Body* hitBody = hitShape->getBody();
            // A handle can be looked up again after the scripts ran, which a pointer to a deleted
            // body cannot.
            const int32_t bodyHandle = hitBody ? hitBody->handle : 0;
            const int32_t soundGroup = hitShape->getSoundMaterial();
            // Cleared so that nothing below can reach the shape by mistake.
            hitShape = nullptr;
            // The velocity sent already includes this step's gravity.
            Script::commandAll(*this, commandText("shot ", {1.0f, hit.x, hit.y, hit.z, v.x, v.y, v.z}));
            Entity* bodyEntity = getEntity(bodyHandle);
            // The lookup may find nothing, and the kind test guards the cast.
            Body* body = bodyEntity && bodyEntity->kind == EntityKind::Body ? static_cast<Body*>(bodyEntity) : nullptr;
            if (body && body->dynamic)
                body->applyImpulse(hit, normalize(v) * 3000.0f, 15.0f, true);
            float r0 = 0.0f, r1 = 0.0f;
            // r0 is the soft radius and r1 the medium one; the hard radius stays 0. A bullet of
            // strength 1 gets 1.5 and 1.1.
            if (shot.type == PROJECTILE_BULLET) {
                r0 = 1.5f * shot.strength;
                r1 = 1.1f * shot.strength;
            } else {
                const float g = registryFloat(effects, "game.tool.gun.damage");
                // At strength 1 the medium radius is 0.35 for a damage value up to 1, 0.45 at 2
                // and 0.55 from 3 on, with the soft radius 0.1 larger.
                r1 = (clamp01((g - 1.0f) * 0.5f) * 0.2f + 0.35f) * shot.strength;
                r0 = r1 + 0.1f;
                if (effects) {
                    effects->playImpactSound(soundGroup, hit, 0.5f);
                    effects->playHaptic("haptic/gun_hit.xml", 1.0f);
                }
            }
            // The count is taken before the hole so that a rise afterwards tells the effects
            // whether this hit broke anything.
            const int32_t before = brokenVoxels;
            // A bullet of strength 0 cuts no hole but still gets its impact effect.
            if (r0 > 0.0f) {
                // Collects the bodies the hole broke loose; each gets half the impulse the struck
                // body got.
                TInlineArray<Body*, 16> debris;
                m_destruction->makeHole(nullptr, hit, r0, r1, 0.0f, true, &debris);
                for (Body* piece : debris)
                    piece->applyImpulse(hit, normalize(v) * 1500.0f, 15.0f, true);
            }
            spawnImpactEffect(hit, normal, u, material, 0.4f * r0, brokenVoxels > before);
            // The gun's ray then splashes water up to the wall and cuts the nearest rope.
            if (shot.type == PROJECTILE_GUN) {
                splashWaterAlong(start, u, distance, 0.5f);
                cutRopeAlongRay(kGunRopeRadius, start, u, distance + 0.1f);
            }
            continue;
        }

        // With nothing hit, the gun's ray covers the whole step.
        if (p.type == PROJECTILE_GUN) {
            splashWaterAlong(start, u, h, 0.5f);
            cutRopeAlongRay(kGunRopeRadius, start, u, h + 0.1f);
        }
        p.position += step;
        p.travelled += h;
        if (effects)
            effects->drawLine(start, start + p.velocity * dt, TVec4(1.0f, 1.0f, 1.0f, 1.0f));
        // Checked after the move, so a projectile can overshoot by up to a step: with steps of 4 m
        // and a range of 10 it goes at 12.
        if (p.travelled > p.range) {
            projectiles.removeAtSwap(i);
            continue;
        }
        i++;
    }
}

// ---- The shotgun ------------------------------------------------------------------------------------

void Scene::shootShotgun(const TVec3& origin, const TVec3& d, float range, float strength)
{
    // One pellet's hit. The weight becomes the soft radius of its hole and also sets how far hits
    // merge.
    struct PelletHit {
        TVec3 point;
        TVec3 normal;
        Material material;
        float weight;
    };
    // Picks a vector at right angles to d from whichever components cannot both vanish: d = (0, 0,
    // 1) takes the first form and gives (0, -1, 0), where the second would normalize a zero
    // vector.
    const TVec3 a = std::fabs(d.z) > 0.5f ? normalize(TVec3(0.0f, -d.z, d.y)) : normalize(TVec3(-d.y, d.x, 0.0f));
    // Completes the frame in which the pellets spread; a and b have equal length only if d is a
    // unit vector.
    const TVec3 b = d.cross(a);
    const Filter shapes = includeMask(SHAPE_QUERY_PHYSICAL);
    const float q = 0.5f + 0.5f * strength;
    TInlineArray<PelletHit, kPellets> hits;
    float angle = 0.0f;
    for (int i = 0; i < kPellets; i++) {
        // The square root spreads pellets evenly over the area of the cone: pellet 0 flies dead
        // centre, pellet 6 is off by 0.0375 and pellet 23 by about 0.073.
        const float c = std::sqrt(float(i) / float(kPellets)) * 0.075f;
        // Turning by roughly the golden angle each time lays the pellets out in a spiral without
        // spokes, and the random part varies it from shot to shot.
        angle += randomFloat(2.2f, 2.6f);
        const TVec3 p = normalize(d + a * (c * std::cos(angle)) + b * (c * std::sin(angle)));
        float t = 0.0f;
        TVec3 normal;
        Shape* shape = nullptr;
        Material material;
        const bool hit = raycast(origin, p, range, shapes, &t, &normal, &shape, &material, nullptr);
        if (hit) {
            const TVec3 point = origin + p * t;
            const float near = 1.0f - t / range;
            // The weight falls from q at the muzzle to 0.1 at full range, then shrinks with the
            // pellet's index. For q = 1, halfway out gives 0.325 for pellet 0 and about 0.16 for
            // pellet 12.
            const float w = (clamp01(1.0f - near * near) * (0.1f - q) + q) * (1.0f - float(i) / float(kPellets));
            hits.push(PelletHit{point, normal, material, w});
            // The body is pushed before the scripts hear of the shot; after that call the shape
            // pointer is not used again.
            if (Body* body = shape->getBody())
                body->applyImpulse(point, p * 250.0f, 10.0f, true);
        }
        // Scripts get one message per volley, and only if the centre pellet hit something.
        if (i == 0 && hit) {
            const TVec3 point = origin + p * t;
            Script::commandAll(*this, commandText("shot ", {1.0f, point.x, point.y, point.z, d.x, d.y, d.z}));
            if (effects)
                effects->playHaptic("haptic/shotgun_hit.xml", 1.0f);
        }
        // The first pellet's ray (t + 0.1 on a hit, range + 0.1 otherwise) splashes the nearest
        // water and cuts the nearest rope.
        if (i == 0) {
            splashWaterAlong(origin, p, (hit ? t : range) + 0.1f, 1.0f);
            cutRopeAlongRay(kShotgunRopeRadius, origin, p, (hit ? t : range) + 0.1f);
        }
    }

    // Merge close hits: the closest qualifying pair first, until none qualifies.
    for (;;) {
        // Each pass merges one pair and drops one hit, so the loop ends; -1 means no pair
        // qualified.
        int32_t bestJ = -1, bestK = -1;
        float bestDistance = 0.0f;
        for (int32_t j = 0; j < hits.count(); j++)
            for (int32_t k = j + 1; k < hits.count(); k++) {
                const float dist = (hits[k].point - hits[j].point).length();
                // The reach grows with the heavier hit: weights 1 and 0.5 merge when closer than
                // 0.7 m.
                if (dist < 0.7f * std::fmax(hits[j].weight, hits[k].weight) && (bestJ < 0 || dist < bestDistance)) {
                    bestJ = j;
                    bestK = k;
                    bestDistance = dist;
                }
            }
        if (bestJ < 0)
            break;
        PelletHit& j = hits[bestJ];
        const PelletHit& k = hits[bestK];
        const float lambda = j.weight / (j.weight + k.weight);
        j.point = k.point * lambda + j.point * (1.0f - lambda);
        // The larger weight is kept, not the sum, so merging does not enlarge the hole. Normal and
        // material stay those of the earlier entry.
        j.weight = std::fmax(j.weight, k.weight);
        hits.removeAt(bestK);
    }

    // One hole call per cluster of hits within 2 m of its first.
    while (!hits.isEmpty()) {
        // A copy, since its own entry leaves the list in the loop below. That entry is at distance
        // 0 from itself, so each round removes at least one hit.
        const PelletHit first = hits[0];
        TInlineArray<HoleRequest, 24> holes;
        for (int32_t k = 0; k < hits.count();) {
            if ((hits[k].point - first.point).length() <= 2.0f) {
                // The medium radius is 0.2 below the soft one and stops at 0: a weight of 0.8
                // gives 0.8 and 0.6, a weight of 0.15 gives 0.15 and 0.
                holes.push(HoleRequest{hits[k].point, hits[k].weight, std::fmax(hits[k].weight - 0.2f, 0.0f), 0.0f});
                hits.removeAtSwap(k);
            } else {
                k++;
            }
        }
        // Counted per cluster, so each cluster's effect reflects only its own holes.
        const int32_t before = brokenVoxels;
        TInlineArray<Body*, 16> debris;
        m_destruction->makeHoles(nullptr, holes, true, &debris);
        for (Body* piece : debris)
            piece->applyImpulse(first.point, d * 250.0f, 10.0f, true);
        spawnImpactEffect(first.point, first.normal, d, first.material, 0.4f * first.weight, brokenVoxels > before);
    }
}

// ---- Explosions -------------------------------------------------------------------------------------

ExplosionImpulse Scene::computeExplosionImpulse(Body* body, const TVec3& c, float s, float reach) const
{
    // Returned unchanged it means no push: the caller applies only records with a speed limit
    // above 0.
    ExplosionImpulse out;
    TVec3 target;
    // Without a surface point in reach the centre of mass stands in, and it must still pass the
    // distance test at the end.
    if (!body->getClosestPoint(c, reach, &target, nullptr, nullptr))
        target = body->getWorldCenterOfMass();
    const float l = (target - c).length();
    // At the very centre there is no direction to push in.
    if (l == 0.0f)
        return out;
    const TVec3 e = (target - c) / l;
    // Occlusion: near ones only by static shapes, far ones by anything large; within 2 m but
    // beyond half the reach, never.
    Filter filter;
    // The body must not shield itself from the blast.
    filter.rejectBody(body);
    if (l < 0.5f * reach) {
        filter.mMask = SHAPE_QUERY_STATIC;
        if (raycast(c + e * 0.1f, e, l - 0.1f, filter, nullptr, nullptr, nullptr, nullptr, nullptr))
            return out;
    } else if (l > 2.0f) {
        // The ray starts 2 m out, so large shapes right at the centre do not block it.
        filter.mMask = SHAPE_QUERY_LARGE;
        if (raycast(c + e * 2.0f, e, l - 2.0f, filter, nullptr, nullptr, nullptr, nullptr, nullptr))
            return out;
    }
    if (l < reach) {
        // With s = 1 and reach 12.6, a body at 6.3 m gets a fall of 0.5, an impulse of about 685
        // and a speed limit of 5.
        const float fall = 1.0f - l / reach;
        out.point = target;
        out.impulse = e * (s * 10000.0f / (l + 1.0f) * fall);
        out.speedLimit = fall * 10.0f;
    }
    return out;
}

// The order matters: scripts hear of the blast before the hole is cut, the hole comes before the
// search for bodies, and the player is handled last.
void Scene::explosion(const TVec3& c, float strength)
{
    const float s = clampf(strength, 0.0f, 4.0f);
    if (effects) {
        // Below 1 is small, from 1 medium, from 2 large; the result also indexes the volumes.
        const int32_t size = s >= 2.0f ? 2 : (s >= 1.0f ? 1 : 0);
        const float volumes[3] = {3.0f, 6.0f, 12.0f};
        effects->playExplosionSound(size, c, volumes[size]);
    }
    Script::commandAll(*this, commandText("explosion ", {s, c.x, c.y, c.z}));
    if (effects && effects->registry) {
        effects->registry->setFloat(TString("game.explosion.strength"), s);
        effects->registry->setFloat(TString("game.explosion.x"), c.x);
        effects->registry->setFloat(TString("game.explosion.y"), c.y);
        effects->registry->setFloat(TString("game.explosion.z"), c.z);
    }

    // The 0.4 floor leaves even a blast of strength 0 with a hole; strength 1 gives 2.1 and the
    // maximum of 4 gives 8.4.
    const float r = std::fmax(2.1f * s, 0.4f);
    m_destruction->makeHole(nullptr, c, r, 0.85f * r, 0.6f * r, true, nullptr);

    explosionEffects(c, s, r);

    // Pushes: one record per dynamic body in reach, computed in parallel, applied in list order.
    const float reach = 6.0f * r;
    TInlineArray<Body*, 64> bodies;
    // The box holds more than the sphere of the blast; bodies in its corners are dropped by the
    // distance test in computeExplosionImpulse.
    queryAabbBodies(&bodies, c - TVec3(reach, reach, reach), c + TVec3(reach, reach, reach),
                    includeMask(SHAPE_QUERY_DYNAMIC));
    TArray<ExplosionImpulse> pushes;
    // Sized before the jobs start, so each one writes its own slot and the array does not move
    // under them.
    pushes.resize(bodies.count());
    for (ExplosionImpulse& push : pushes)
        push = ExplosionImpulse();
    Body* const* list = bodies.begin();
    ExplosionImpulse* out = pushes.begin();
    SceneEffects* fx = effects;
    ParallelFor(bodies.count(), [this, list, out, c, s, reach, fx](int i) {
        out[i] = computeExplosionImpulse(list[i], c, s, reach);
        if (fx && fx->isDrivenVehicleBody(list[i]))
            fx->playHaptic("haptic/vehicle_damage_explosion.xml", 1.0f);
    });
    // Applying the records one after another keeps the result independent of which worker finished
    // first.
    for (int32_t i = 0; i < bodies.count(); i++)
        if (pushes[i].speedLimit > 0.0f)
            bodies[i]->applyImpulse(pushes[i].point, pushes[i].impulse, pushes[i].speedLimit, true);

    ScenePlayerState player;
    if (!effects || !effects->getPlayer(player))
        return;
    const float d = (player.eye - c).length();
    // Written as a negation so that a NaN distance also leaves here; a distance of 0 would break
    // the division below.
    if (!(d > 0.0f && d < reach))
        return;
    const TVec3 e = (player.eye - c) / d;
    // A large shape between the blast and the eye spares the player damage, shake and push. The
    // ray starts 1 m out.
    if (raycast(c + e, e, d - 1.0f, includeMask(SHAPE_QUERY_LARGE), nullptr, nullptr, nullptr, nullptr, nullptr))
        return;
    // The distance at which the effect fades to nothing grows from 7 m at strength 1 or less to 15
    // m at 4.
    const float f = clamp01(d / (clamp01((s - 1.0f) / 3.0f) * 8.0f + 7.0f));
    const float a = 1.0f - f;
    // At strength 1 and 3.5 m, a is 0.5 and the damage 0.6. The clamp caps one explosion at 0.8.
    const float damage = clamp01(1.5f * a * std::fmin(s, 2.0f)) * 0.8f;
    effects->damagePlayer(damage);
    effects->playHapticDirectional("haptic/damage_explosion.xml", -e, damage);
    effects->shakeCamera(c, 1.0f);
    const float along = e.dot(player.velocity);
    // The push tops up the player's outward speed to 10a: with a = 0.5 and 2 already outward it
    // adds 3, and moving inward earns no more than 5.
    effects->pushPlayer(e * clampf(10.0f * a - along, 0.0f, 10.0f * a), a);
}

// ---- Holes and impacts ------------------------------------------------------------------------------

void Scene::makeHole(const TVec3& centre, float softRadius, float mediumRadius, float hardRadius,
                     TArray<Body*>* newBodies)
{
    // Shots and explosions in this code call m_destruction directly, so their holes are not
    // counted under this scope.
    ProfilerScope scope(PROFILE_DESTRUCTION);
    m_destruction->makeHole(nullptr, centre, softRadius, mediumRadius, hardRadius, true, newBodies);
}

// The sound follows the material's kind and plays even where the particle systems are absent.
void Scene::spawnImpactEffect(const TVec3& point, const TVec3& normal, const TVec3& direction, const Material& material,
                              float size, bool removed)
{
    spawnImpactParticles(point, normal, direction, material, size, removed);
    if (effects)
        effects->playImpactSound(materialSoundGroup(material.kind), point, 1.0f);
}

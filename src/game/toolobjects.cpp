#include "game/toolobjects.h"

#include <cmath>
#include <cstdlib>

#include "tlib/base/tstring.h"
#include "tlib/base/trandom.h"
#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/fire/firesystem.h"
#include "world/particles/particlesystem.h"
#include "world/scene/scene.h"

namespace {

// Tag values are texts; a missing or empty value reads 0.
float tagNumber(const Entity* e, const char* tag)
{
    TString value;
    e->getTagValue(value, tag);
    return value.isEmpty() ? 0.0f : float(std::atof(value.c_str()));
}

TString numberText(float v)
{
    TString s;
    s += v;
    return s;
}

TVec3 boundsCentre(const Shape& shape)
{
    const TAabb& b = shape.worldBounds;
    return b.isValid() ? b.center() : shape.getWorldTransform().pos;
}

} // namespace

void ToolObjectSystem::forget(const Entity* entity)
{
    mHeat.remove(entity);
}

float ToolObjectSystem::heatOf(const Shape* shape) const
{
    const float* h = mHeat.findValue(static_cast<const Entity*>(shape));
    return h ? *h : 0.0f;
}

bool ToolObjectSystem::update(Scene& scene, float dt)
{
    const bool exploded = updateExplosives(scene, dt);
    // A bomb that went off ends the pass: no smoke in that frame.
    if (updateBombs(scene, dt))
        return true;
    ParticleSystem* smoke = scene.particles ? scene.particles->getSystem(2) : nullptr;
    if (smoke) {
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
    return exploded;
}

bool ToolObjectSystem::updateExplosives(Scene& scene, float dt)
{
    TArray<Entity*> charges;
    scene.findTaggedEntities("explosive", charges);
    for (Entity* e : charges) {
        float strength = 0.0f;
        TVec3 point;
        bool fire = false;
        if (e->kind == EntityKind::Body) {
            Body* body = static_cast<Body*>(e);
            for (Entity* c = body->firstChild; c && !fire; c = c->nextSibling)
                fire = c->kind == EntityKind::Shape && static_cast<Shape*>(c)->broken;
            if (!fire)
                continue;
            strength = tagNumber(e, "explosive");
            e->removeTag("explosive");
            point = body->getWorldCenterOfMass();
        } else if (e->kind == EntityKind::Shape) {
            Shape* shape = static_cast<Shape*>(e);
            // Fire nearby heats the charge; after three seconds of it the charge counts as broken.
            if (shape->grid && scene.fire) {
                const VoxelObject& g = *shape->grid;
                const float r = 0.3f + 0.015f * float(g.sizeX + g.sizeY + g.sizeZ);
                const float h = heatOf(shape);
                if (scene.fire->isFireNear(boundsCentre(*shape), r)) {
                    if (h + dt > 3.0f) {
                        shape->broken = true;
                        mHeat.remove(shape);
                    } else {
                        mHeat.set(shape, h + 2.0f * dt);
                    }
                } else if (h > 0.0f) {
                    if (h - dt > 0.0f)
                        mHeat.set(shape, h - dt);
                    else
                        mHeat.remove(shape);
                }
            }
            if (!shape->broken)
                continue;
            strength = tagNumber(e, "explosive");
            e->removeTag("explosive");
            mHeat.remove(shape);
            point = boundsCentre(*shape);
        } else {
            continue;
        }
        scene.explosion(point, strength == 0.0f ? 1.0f : strength);
        return true;
    }
    return false;
}

bool ToolObjectSystem::updateBombs(Scene& scene, float dt)
{
    TArray<Entity*> bombs;
    scene.findTaggedEntitiesOfKind("bomb", EntityKind::Shape, bombs);
    for (Entity* e : bombs) {
        Shape* shape = static_cast<Shape*>(e);
        const float t = tagNumber(e, "bomb");
        // The bomb blinks while its fuse runs.
        shape->emissiveScale = std::sin(16.0f * t) > 0.0f ? 1.0f : 0.0f;
        if (t <= 0.0f) {
            const float strength = tagNumber(e, "bombstrength");
            const TVec3 p = shape->getWorldTransform().pos;
            delete shape;
            scene.explosion(p, strength);
            return true;
        }
        e->setTag("bomb", numberText(std::fmax(0.0f, t - dt)));
    }
    return false;
}

// The step's impact responses: every impact record of the physics step becomes, for each of its
// dynamic sides, a hit sound and a slide loop of that side's sound material, sized and pitched
// by how many voxels the side's shape has, and the rumble of a held body being dragged.
#include <cmath>

#include "tlib/base/tvec.h"
#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/physics/contacts.h"
#include "world/physics/physics.h"
#include "world/scene/scene.h"
#include "world/scene/sceneeffects.h"
#include "world/vox/material_sound.h"

namespace {

// Speeds below half a metre a second make no sound; the volume reaches 1 at 20.5 m/s.
float impactVolume(float speed)
{
    return clampf((speed - 0.5f) * 0.05f, 0.0f, 1.0f);
}

constexpr float kAudible = 0.01f;

// Small shapes ring high, large ones low; within a size class the pitch falls with the size.
void sizeClassOf(const Shape* shape, int32_t& size, float& pitch)
{
    const int32_t v = shape && shape->grid ? shape->grid->voxelCount : 0;
    float t;
    if (v < 100) {
        size = 0;
        t = float(v) / 100.0f;
    } else if (v < 400) {
        size = 1;
        t = float(v - 100) / 300.0f;
    } else {
        size = 2;
        t = std::fmin(float(v - 400) / 1000.0f, 1.0f);
    }
    pitch = (1.0f - t) * 1.5f + t * 0.9f;
}

} // namespace

void Scene::respondToImpacts()
{
    if (!effects)
        return;
    // Letting go ends the rumble at once, also when the body is in the air with no impact.
    const Body* held = effects->heldBody();
    if (!held)
        effects->setDragRumble(false);
    for (const ImpactRecord& record : m_physics->impacts()) {
        const float hit = impactVolume(record.normalSpeed);
        const float slide = impactVolume(record.slidingSpeed);
        const Shape* shapes[2] = {record.shapeA, record.shapeB};
        const int32_t kinds[2] = {record.materialA, record.materialB};
        for (int32_t side = 0; side < 2; side++) {
            // A static side keeps kind 0: only moving things make their own sound.
            if (kinds[side] == 0)
                continue;
            const int32_t group = materialSoundGroup(kinds[side]);
            int32_t size = 0;
            float pitch = 1.0f;
            sizeClassOf(shapes[side], size, pitch);
            if (hit > kAudible)
                effects->playHitSound(group, size, record.point, hit, pitch);
            if (slide > kAudible)
                effects->playSlideLoop(group, size, record.point, slide);
            if (held && ((record.shapeA && record.shapeA->getBody() == held) ||
                         (record.shapeB && record.shapeB->getBody() == held)))
                effects->setDragRumble(true);
        }
    }
}

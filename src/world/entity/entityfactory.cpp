// The entity factory: turns a kind number (from a saved record or a clone) into a new entity of
// the right class. Each entity class adds its case here as it joins the engine.
#include "tlib/base/tlog.h"
#include "world/entity/body.h"
#include "world/entity/entity.h"
#include "world/entity/joint.h"
#include "world/entity/light.h"
#include "world/entity/location.h"
#include "world/entity/script.h"
#include "world/entity/shape.h"
#include "world/entity/screen.h"
#include "world/entity/trigger.h"
#include "world/entity/water.h"
#include "world/scene/scene.h"

namespace {

// A handle reserved for the entity that was not made must not pass to the next one.
Entity* refuse()
{
    if (Scene* scene = gameScene())
        scene->setPendingHandle(0);
    return nullptr;
}

} // namespace

Entity* createEntity(int kind, Entity* parent)
{
    if (kind < 1 || kind >= kEntityKindCount) {
        TLog::printf(LOG_ERROR, "createEntity: unknown entity kind %d", kind);
        return refuse();
    }
    switch (EntityKind(kind)) {
    case EntityKind::Body:
        return new Body(parent);
    case EntityKind::Shape:
        return new Shape(parent);
    case EntityKind::Light:
        return new Light(parent);
    case EntityKind::Location:
        return new Location(parent);
    case EntityKind::Joint:
        return new Joint(parent);
    case EntityKind::Trigger:
        return new Trigger(parent);
    case EntityKind::Screen:
        return new Screen(parent);
    case EntityKind::Script:
        return new Script(parent);
    case EntityKind::Water:
        return new Water(parent);
    default:
        break;
    }
    TLog::printf(LOG_ERROR, "createEntity: entity kind %s cannot be made by this build", entityKindName(kind));
    return refuse();
}

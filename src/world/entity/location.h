// Location: a named point of the world (kind 4): a world transform that other code finds by
// tag: vehicle exhausts, cameras, exits, rope end points, points that scripts look for. Owned
// like every entity by its parent or the scene; touched by the thread that owns the scene.
#pragma once

#include "tlib/base/tquat.h"
#include "world/entity/entity.h"

class Location : public Entity {
public:
    // World space; identity until the level loader places it.
    TTransform transform;

    explicit Location(Entity* parent) : Entity(EntityKind::Location, parent) {}

    // The flags word, then the transform.
    void save(BinWriter& writer) override;
    bool load(BinReader& reader) override;
};

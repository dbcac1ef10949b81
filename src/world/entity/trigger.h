// Trigger: an invisible volume of the level (entity kind 10): a sphere, a box or a vertical
// prism over a polygon. Level scripts ask whether points, bodies or the player are inside it,
// how far a point is from it and where its nearest point lies; it can carry an ambience sound
// that fades in as the camera comes near. Owned like every entity by the scene; main thread.
//
//   Trigger* door = new Trigger(nullptr);
//   door->type = Trigger::kBox; door->halfExtents = TVec3(1, 1.5f, 1); door->transform = at;
//   if (door->containsPoint(player)) ...
#pragma once

#include "tlib/base/tarray.h"
#include "tlib/base/tquat.h"
#include "tlib/base/tstring.h"
#include "world/entity/entity.h"
#include "world/physics/geometry.h"

class Body;
class Shape;

class Trigger : public Entity {
public:
    enum Type : int32_t { kNone = 0, kSphere = 1, kBox = 2, kPolygon = 3 };

    TTransform transform;          // world; a box's is its centre
    int32_t type = kNone;
    float radius = 0.0f;           // sphere
    TVec3 halfExtents;             // box
    TInlineArray<TVec2, 16> polygon;  // prism outline over the local x and z axes
    float height = 10.0f;          // prism height above the local origin
    TString sound;                 // ambience loop; empty for none
    float soundRamp = 2.0f;        // metres outside the volume over which the sound fades in
    uint8_t soundGroup = 0;        // 0 world sounds, 1 ambience, 2 music
    float soundVolume = 1.0f;

    explicit Trigger(Entity* parent) : Entity(EntityKind::Trigger, parent) {}

    bool containsPoint(const TVec3& point) const;
    // Negative inside (minus the distance to the nearest face), positive outside; the largest
    // float for a trigger without a volume.
    float signedDistance(const TVec3& point) const;
    // The point itself when inside, else the nearest point of the volume.
    TVec3 closestPoint(const TVec3& point) const;
    // World box around the volume; all zero without a volume.
    TAabb getBounds() const;
    // True when the centre of a solid voxel of one of the body's shapes lies inside.
    bool containsBody(const Body& body) const;
    bool containsShape(const Shape& shape) const;
    // The ambience level at a camera position: (clamp(1 − d / ramp, 0, 1))² × volume.
    float soundLevelAt(const TVec3& camera) const;

    // The flags word, then the volume and the sound.
    void save(BinWriter& writer) override;
    bool load(BinReader& reader) override;
};

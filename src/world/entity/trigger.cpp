/*
 * Tests points, voxel shapes and whole bodies against a placed volume, which is a sphere, an
 * oriented box or a prism raised over a 2D outline, and turns the distance to it into a sound
 * level. Points are taken into the trigger's own frame, where a signed distance, negative inside,
 * is measured; the prism's point test and the sound level both rest on it. A body is tested
 * through its shapes down to single voxels, which end in the same point test. An unknown type
 * contains nothing and is FLT_MAX away.
 */
#include "world/entity/trigger.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "tlib/base/tbinary.h"
#include "tlib/base/tgeometry.h"
#include "tlib/base/tlog.h"
#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/vox/palette.h"

namespace {

// The most vertices a saved polygon may claim: far above any level's, and small enough that a
// corrupt count cannot size a huge array.
constexpr int32_t kMaxPolygonVertices = 4096;

// Distance from a 2D point to the outline, negative inside (even-odd), and the nearest point.
float outlineDistance(const TArray<TVec2>& outline, const TVec2& p, TVec2* nearest)
{
    float best = FLT_MAX;
    for (int32_t i = 0; i < outline.count(); i++) {
        // The modulo closes the outline: with four vertices, i = 3 joins vertex 3 back to vertex
        // 0.
        const TVec2 a = outline[i], b = outline[(i + 1) % outline.count()];
        const float t = closestParameterOnSegment2D(a, b, p);
        const TVec2 q = a + (b - a) * t;
        const TVec2 d = p - q;
        const float distance = std::sqrt(d.x * d.x + d.y * d.y);
        if (distance < best) {
            best = distance;
            if (nearest)
                *nearest = q;
        }
    }
    return isPointInPolygon(outline, p) ? -best : best;
}

} // namespace

bool Trigger::containsPoint(const TVec3& point) const
{
    const TVec3 local = transform.inverseTransformPoint(point);
    switch (type) {
    case kSphere:
        // Compares squares in world space, since turning a sphere changes nothing; a point exactly
        // on the surface is outside.
        return radius * radius > (transform.pos - point).lengthSquared();
    case kBox:
        return TAabb(-halfExtents, halfExtents).contains(local);
    case kPolygon:
        // Strictly below zero, so points on the walls or caps are outside, and an empty outline,
        // at FLT_MAX, contains nothing.
        return signedDistance(point) < 0.0f;
    default:
        return false;
    }
}

float Trigger::signedDistance(const TVec3& point) const
{
    const TVec3 local = transform.inverseTransformPoint(point);
    switch (type) {
    case kSphere:
        return local.length() - radius;
    case kBox: {
        const TAabb box(-halfExtents, halfExtents);
        if (box.contains(local))
            return -(box.closestSurfacePoint(local) - local).length();
        // Outside the box the nearest point is the position clamped on each axis.
        const TVec3 clamped(std::clamp(local.x, box.min.x, box.max.x), std::clamp(local.y, box.min.y, box.max.y),
                            std::clamp(local.z, box.min.z, box.max.z));
        return (local - clamped).length();
    }
    case kPolygon: {
        if (polygon.isEmpty())
            return FLT_MAX;
        const float d2 = outlineDistance(polygon, TVec2(local.x, local.z), nullptr);
        // Height above the top or depth below the base, negative between them. The prism spans
        // local y from 0 to height, not centred like the box.
        const float dy = std::max(-local.y, local.y - height);
        // Negative only when the point is within both the outline and the height span. With height
        // 3, local y 2.5 and d2 = -2, dy is -0.5 and so is the result: the top is the nearest
        // face.
        return std::max(d2, dy);
    }
    default:
        return FLT_MAX;
    }
}

TVec3 Trigger::closestPoint(const TVec3& point) const
{
    // Inside, the point itself: not a round trip through the trigger's frame.
    if (containsPoint(point))
        return point;
    TVec3 local = transform.inverseTransformPoint(point);
    switch (type) {
    case kSphere:
        // The test also keeps a zero vector from being normalized when the radius is 0 and the
        // point is the centre.
        if (local.length() > radius)
            local = normalize(local) * radius;
        break;
    case kBox:
        local = TVec3(std::clamp(local.x, -halfExtents.x, halfExtents.x), std::clamp(local.y, -halfExtents.y, halfExtents.y),
                      std::clamp(local.z, -halfExtents.z, halfExtents.z));
        break;
    case kPolygon: {
        if (polygon.isEmpty())
            return point;
        TVec2 nearest;
        // A point over or under the outline keeps its x and z, so only the clamp below moves it,
        // straight onto a cap.
        if (outlineDistance(polygon, TVec2(local.x, local.z), &nearest) > 0.0f)
            local.x = nearest.x, local.z = nearest.y;
        local.y = std::clamp(local.y, 0.0f, height);
        break;
    }
    default:
        return point;
    }
    return transform.transformPoint(local);
}

TAabb Trigger::getBounds() const
{
    switch (type) {
    case kSphere:
        return TAabb(transform.pos - TVec3(radius, radius, radius), transform.pos + TVec3(radius, radius, radius));
    case kBox:
        return TAabb(-halfExtents, halfExtents).transformed(transform);
    case kPolygon: {
        if (polygon.isEmpty())
            return TAabb(TVec3(), TVec3());
        // The first vertex is entered at both the base and the top, so the box already spans the
        // full height and the other vertices need adding at y = 0 only.
        TAabb local(TVec3(polygon[0].x, 0.0f, polygon[0].y), TVec3(polygon[0].x, height, polygon[0].y));
        for (const TVec2& v : polygon)
            local.include(TVec3(v.x, 0.0f, v.y));
        return local.transformed(transform);
    }
    default:
        return TAabb(TVec3(), TVec3());
    }
}

// True as soon as the centre of one solid voxel lies inside, so a shape that merely grazes the
// volume may not count. The early rejection relies on the shape's worldBounds being up to date.
bool Trigger::containsShape(const Shape& shape) const
{
    const VoxelObject* grid = shape.grid;
    if (!grid || grid->isEmpty() || !shape.worldBounds.overlaps(getBounds()))
        return false;
    const TTransform world = shape.getWorldTransform();
    // Only the voxels under the trigger's box can lie inside it.
    const TAabb local = getBounds().inverseTransformed(world);
    VoxelBox range;
    if (!grid->getVoxelRange(local.min, local.max, range))
        return false;
    const Palette& palette = grid->getPalette();
    for (int32_t z = range.min.z; z <= range.max.z; z++)
        for (int32_t y = range.min.y; y <= range.max.y; y++)
            for (int32_t x = range.min.x; x <= range.max.x; x++) {
                const int64_t i = grid->indexOf(x, y, z);
                if (!grid->isSolidAt(palette, i))
                    continue;
                // Half a voxel is added to reach the centre: at a voxel size of 0.1, index 3 gives
                // 0.35 in the grid's frame.
                const TVec3 centre = TVec3(float(x) + 0.5f, float(y) + 0.5f, float(z) + 0.5f) * grid->voxelSize;
                if (containsPoint(world.transformPoint(centre)))
                    return true;
            }
    return false;
}

bool Trigger::containsBody(const Body& body) const
{
    // Looks at direct children only, and one shape inside is enough for the whole body.
    for (Entity* child = body.firstChild; child; child = child->nextSibling)
        if (child->kind == EntityKind::Shape && containsShape(*static_cast<const Shape*>(child)))
            return true;
    return false;
}

float Trigger::soundLevelAt(const TVec3& camera) const
{
    if (sound.isEmpty())
        return 0.0f;
    const float d = signedDistance(camera);
    // Without a ramp the sound is on inside the volume and off outside.
    const float v = soundRamp > 0.0f ? clampf(1.0f - d / soundRamp, 0.0f, 1.0f) : (d < 0.0f ? 1.0f : 0.0f);
    // Squaring makes the fade steeper near the volume: with a ramp of 4 and the camera 1 away, v
    // is 0.75 and the level 0.5625 of soundVolume.
    return v * v * soundVolume;
}

// Every field is written whatever the type, so the record has one layout; load must read the same
// fields in the same order.
void Trigger::save(BinWriter& w)
{
    Entity::save(w);
    w.writeTransform(transform);
    w.writeInt32(type);
    w.writeFloat(radius);
    w.writeVec3(halfExtents);
    w.writeFloat(height);
    w.writeInt32(polygon.count());
    for (const TVec2& v : polygon)
        w.writeVec2(v);
    w.writeString(sound);
    w.writeFloat(soundRamp);
    w.writeUInt8(soundGroup);
    w.writeFloat(soundVolume);
}

bool Trigger::load(BinReader& r)
{
    if (!Entity::load(r))
        return false;
    r.readTransform(transform);
    r.readInt32(type);
    r.readFloat(radius);
    r.readVec3(halfExtents);
    r.readFloat(height);
    int32_t n = 0;
    r.readInt32(n);
    // Checked before the resize, so a bad count never sizes the array; 4096 vertices still pass.
    // On failure the fields read so far keep their new values.
    if (r.hasError() || n < 0 || n > kMaxPolygonVertices) {
        TLog::printf(LOG_ERROR, "Trigger: a saved trigger claims %d outline vertices", n);
        return false;
    }
    polygon.resize(n);
    for (TVec2& v : polygon)
        r.readVec2(v);
    r.readString(sound);
    r.readFloat(soundRamp);
    r.readUInt8(soundGroup);
    r.readFloat(soundVolume);
    return !r.hasError();
}

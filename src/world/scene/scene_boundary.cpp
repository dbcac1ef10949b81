// The play-area boundary: the push that keeps the player and bounded bodies inside, and the
// wall mesh the renderer draws near it.
#include <cfloat>
#include <cmath>

#include "tlib/base/tbinary.h"
#include "tlib/base/tgeometry.h"
#include "world/entity/body.h"
#include "world/entity/vehicle.h"
#include "world/scene/boundary.h"
#include "world/scene/scene.h"
#include "world/scene/sceneeffects.h"

namespace {

// Weight of one inward step of a point outside the polygon (the rest goes to the centroid).
constexpr float kInwardKeep = 0.995f;
// Keeps the push direction finite for a point that lies exactly on an edge.
constexpr float kEdgeEpsilon = 1.1920929e-7f;
// Bottom of the wall mesh, below any ground a level has.
constexpr float kWallBottom = -5.0f;

bool isFinite(float v) { return std::isfinite(v); }

// The velocity without its part along the unit normal, whatever that part's sign.
TVec3 withoutComponent(const TVec3& velocity, const TVec3& normal)
{
    // Subtracting the projection is exact only for a unit normal, which pushInside supplies. With
    // velocity (3, 0, 4) and normal (1, 0, 0) the result is (0, 0, 4).
    return velocity - normal * velocity.dot(normal);
}

} // namespace

Boundary::Boundary()
{
    pad[0] = TVec2(0.0f, 0.0f);
    pad[1] = TVec2(0.0f, 0.0f);
}

void Boundary::reset()
{
    mesh.clear();
    // The revision counts up here instead of going back to zero, so a holder of the old number
    // sees the emptied mesh as a change.
    meshRevision++;
    polygon.clear();
    pad[0] = TVec2(0.0f, 0.0f);
    pad[1] = TVec2(0.0f, 0.0f);
    // Zero means no ceiling: pushInside and buildMesh both skip their height part unless this is
    // positive.
    maxHeight = 0.0f;
    distance = 0.0f;
}

bool Boundary::containsPoint(const TVec3& point) const
{
    // Without a polygon every point counts as inside. The polygon's y holds world z, and height
    // plays no part.
    return polygon.isEmpty() || isPointInPolygon(polygon, TVec2(point.x, point.z));
}

// Works in three stages: bring the point inside the outline, push it off each near edge, then hold
// it under the ceiling. The outputs are written only when the result is true. Measuring also
// overwrites distance, so constrain asks for it only for the player or his vehicle.
bool Boundary::pushInside(const TVec3& position, TVec3& outPosition, TVec3& outNormal, bool measure)
{
    // An infinite or NaN coordinate would stay so through every inward step and never arrive
    // inside.
    if (!isFinite(position.x) || !isFinite(position.z))
        return false;
    const int32_t count = polygon.count();
    if (count == 0)
        return false;
    TVec2 centroid(0.0f, 0.0f);
    // This is the mean of the corners, not the centre of the area, so closely spaced corners pull
    // it towards them.
    for (const TVec2& q : polygon)
        centroid = centroid + TVec2(q.x / float(count), q.y / float(count));

    TVec2 p(position.x, position.z);
    float y = position.y;
    TVec3 normal(0.0f, 0.0f, 0.0f);
    bool pushed = false;
    // A point outside creeps toward the centroid until inside; the edge push below then keeps
    // the clearance. The creep bounds itself: a point that never gets inside (a polygon that
    // does not hold its own centroid) stops after the steps that cover any float distance.
    for (int32_t i = 0; i < 100000 && !isPointInPolygon(polygon, p); i++) {
        // Each step keeps 99.5% of the offset from the centroid: with the centroid at 0, an x of
        // 10 becomes 9.95, then 9.90025.
        p = TVec2(p.x * kInwardKeep + centroid.x * (1.0f - kInwardKeep),
                  p.y * kInwardKeep + centroid.y * (1.0f - kInwardKeep));
        pushed = true;
    }
    if (maxHeight > 0.0f && y >= maxHeight) {
        normal = TVec3(0.0f, -1.0f, 0.0f);
        // One step per call, not a loop: with a ceiling of 20, a y of 30 becomes 29.85 + 0.05 =
        // 29.9, and the clearance step below lowers it further.
        y = y * kInwardKeep + (1.0f - kInwardKeep) * maxHeight * 0.5f;
        pushed = true;
    }
    if (measure)
        distance = FLT_MAX;
    for (int32_t i = 0; i < count; i++) {
        const TVec2 a = polygon[i];
        const TVec2 b = polygon[(i + 1) % count];
        const TVec2 ab = b - a;
        const float len2 = ab.x * ab.x + ab.y * ab.y;
        // The position of the nearest point along the edge, clamped to its ends below. For a = (0,
        // 0), b = (10, 0) and p = (4, 1) it is 40 / 100 = 0.4. Two equal corners give length zero,
        // and the test avoids dividing by it.
        float t = len2 > 0.0f ? ((p.x - a.x) * ab.x + (p.y - a.y) * ab.y) / len2 : 0.0f;
        t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
        const TVec2 d = p - (a + TVec2(ab.x * t, ab.y * t));
        const float e = std::sqrt(d.x * d.x + d.y * d.y);
        // Taken before this edge moves the point, so distance tells how near it was, not the
        // clearance it ends up with.
        if (measure && e < distance)
            distance = e;
        if (e < kClearance) {
            const float w = std::sqrt(e * e + kEdgeEpsilon);
            const TVec2 u(d.x / w, d.y / w);
            // Later edges see the moved point. Near a corner both edges push, and their directions
            // add up to one slanted normal.
            p = p + TVec2(u.x * (kClearance - e), u.y * (kClearance - e));
            normal.x += u.x;
            normal.z += u.y;
            pushed = true;
        }
    }
    if (maxHeight > 0.0f) {
        // At or above the ceiling the gap is 0. From below, the step lands y exactly kClearance
        // under maxHeight.
        const float gap = std::fmax(maxHeight - y, 0.0f);
        if (measure && gap < distance)
            distance = gap;
        if (gap < kClearance) {
            y -= kClearance - gap;
            normal.y -= 1.0f;
            pushed = true;
        }
    }
    if (!pushed)
        return false;
    const float n = normal.length();
    // The sum is zero when no edge was near after the creep or when opposite pushes cancel;
    // callers still need a unit vector, so a fixed one stands in.
    outNormal = n > 0.0f ? normal * (1.0f / n) : TVec3(0.0f, 0.0f, 1.0f);
    outPosition = TVec3(p.x, y, p.y);
    return true;
}

void Boundary::constrain(Scene& scene)
{
    if (!isActive())
        return;
    // A driver is held through his vehicle: moving the player alone would leave the car outside.
    Vehicle* vehicle = scene.drivenVehicle;
    ScenePlayerState player;
    if (vehicle && vehicle->body) {
        Body* body = vehicle->body;
        TVec3 moved, normal;
        if (pushInside(body->transform.pos, moved, normal, true)) {
            body->transform.pos = moved;
            body->setVelocity(withoutComponent(body->velocity, normal));
        }
    } else if (scene.effects && scene.effects->getPlayer(player)) {
        TVec3 moved, normal;
        if (pushInside(player.position, moved, normal, true))
            scene.effects->placePlayer(moved, withoutComponent(player.velocity, normal));
    }
    TInlineArray<Entity*, 32> bounded;
    scene.findTaggedEntities("bounded", bounded);
    scene.findTaggedEntities("target", bounded);
    for (Entity* e : bounded) {
        if (e->kind != EntityKind::Body)
            continue;
        Body* body = static_cast<Body*>(e);
        // A sleeping body is left where it lies, even outside, until it wakes.
        if (!body->isAwake())
            continue;
        TVec3 moved, normal;
        // Not measured, so that distance keeps the value found for the player or his vehicle.
        if (!pushInside(body->transform.pos, moved, normal, false))
            continue;
        body->transform.pos = moved;
        body->setVelocity(withoutComponent(body->velocity, normal));
    }
}

void Boundary::buildMesh(float wallTop, float playerHeight)
{
    mesh.clear();
    mesh.format.addAttribute("aPosition", TVertexFormat::kFloat, 3);
    mesh.format.addAttribute("aTexCoord", TVertexFormat::kFloat, 2);
    mesh.vertices.init(1024, &mesh.format, false, false);
    mesh.indices.reset(1024, false, false);
    auto vertex = [this](float x, float y, float z, float u, float v) {
        // The attributes must follow in the order the format declares them: position, then texture
        // coordinate.
        mesh.vertices.addVertex();
        mesh.vertices.attribute3f(x, y, z);
        mesh.vertices.attribute2f(u, v);
    };
    const int32_t count = polygon.count();
    float s = 0.0f;
    for (int32_t i = 0; i < count; i++) {
        const TVec2 a = polygon[i];
        const TVec2 b = polygon[(i + 1) % count];
        const TVec2 ab = b - a;
        // The texture runs on along the outline in world units: after edges of 10 and 5, the
        // second quad spans 10 to 15.
        const float s1 = s + std::sqrt(ab.x * ab.x + ab.y * ab.y);
        const uint32_t base = mesh.vertices.count;
        vertex(a.x, kWallBottom, a.y, s, kWallBottom);
        vertex(b.x, kWallBottom, b.y, s1, kWallBottom);
        vertex(b.x, wallTop, b.y, s1, wallTop);
        vertex(a.x, wallTop, a.y, s, wallTop);
        mesh.indices.addQuad(base, base + 1, base + 2, base + 3);
        s = s1;
    }
    if (maxHeight > 0.0f) {
        TVec2 lo(0.0f, 0.0f), hi(0.0f, 0.0f);
        getBounds(lo, hi);
        // The drawn ceiling lies playerHeight above the limit pushInside applies to positions. It
        // covers the outline's bounding rectangle, so it can reach past the walls.
        const float c = playerHeight + maxHeight;
        const uint32_t base = mesh.vertices.count;
        vertex(lo.x, c, lo.y, lo.x, lo.y);
        vertex(hi.x, c, lo.y, hi.x, lo.y);
        vertex(hi.x, c, hi.y, hi.x, hi.y);
        vertex(lo.x, c, hi.y, lo.x, hi.y);
        mesh.indices.addQuad(base, base + 1, base + 2, base + 3);
    }
    meshRevision++;
}

void Boundary::getBounds(TVec2& outMin, TVec2& outMax) const
{
    // The outputs stay as the caller set them, which is why buildMesh zeroes them first.
    if (polygon.isEmpty())
        return;
    TVec2 lo = polygon[0], hi = polygon[0];
    for (const TVec2& q : polygon) {
        lo = TVec2(std::fmin(lo.x, q.x), std::fmin(lo.y, q.y));
        hi = TVec2(std::fmax(hi.x, q.x), std::fmax(hi.y, q.y));
    }
    outMin = lo;
    outMax = hi;
}

void Boundary::write(BinWriter& w) const
{
    // The order here must match read: count, corners, both pads, height.
    w.writeInt32(polygon.count());
    for (const TVec2& p : polygon)
        w.writeVec2(p);
    w.writeVec2(pad[0]);
    w.writeVec2(pad[1]);
    w.writeFloat(maxHeight);
}

bool Boundary::read(BinReader& r, int64_t maxPoints)
{
    reset();
    int32_t count = 0;
    r.readInt32(count);
    // Checked before the loop, so a damaged count cannot make it run on. The boundary stays empty
    // after this refusal.
    if (count < 0 || count > maxPoints)
        return false;
    for (int32_t i = 0; i < count; i++) {
        TVec2 p;
        r.readVec2(p);
        polygon.push(p);
    }
    r.readVec2(pad[0]);
    r.readVec2(pad[1]);
    // Older streams hold no height. Reading one would consume the bytes that follow; the zero from
    // reset leaves them without a ceiling.
    if (!(r.version < TVersion(1, 5, 3)))
        r.readFloat(maxHeight);
    bool finite = std::isfinite(maxHeight);
    for (const TVec2& p : polygon)
        finite = finite && std::isfinite(p.x) && std::isfinite(p.y);
    for (const TVec2& p : pad)
        finite = finite && std::isfinite(p.x) && std::isfinite(p.y);
    // One non-finite corner would spoil the centroid and with it every push, so the whole boundary
    // is dropped.
    if (!finite) {
        reset();
        return false;
    }
    return true;
}

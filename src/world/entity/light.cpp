/*
 * Keeps a light's placement, its bounding volume and its link to the shape it sits on, and counts
 * lights against the account that owns them. Under a shape the transform is relative to that
 * shape: attachToEmissiveVoxel converts it once, and the world placement is derived from it on
 * demand. rebuildVolume turns type and sizes into bounds, hull and mesh in the light's own frame,
 * so it has to run after those change, as it does at the end of attaching and loading. update then
 * sets brightness from the shape, or puts the light out, before it plays the hum. The counts are
 * shared by all lights and guarded by one lock.
 */
#include "world/entity/light.h"

#include <algorithm>
#include <cmath>

#include "tlib/base/tbinary.h"
#include "tlib/base/tcost_account.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tlog_repeats.h"
#include "tlib/base/tthread.h"
#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/physics/convexhull.h"
#include "world/scene/sceneeffects.h"
#include "world/entity/screen.h"
#include "world/vox/palette.h"

namespace {

// The voxel cell of a point of the shape's (grid's) frame, clamped into the grid.
Int3 cellOf(const VoxelObject& grid, const TVec3& p)
{
    // With voxels of 0.1, x = 0.57 falls in cell 5 and x = -0.05 is clamped to cell 0. The inner
    // max keeps the upper bound from dropping below the lower one on an empty grid, which
    // std::clamp does not allow. The voxel size must not be zero; both callers check it first.
    const float inv = 1.0f / grid.voxelSize;
    return Int3(std::clamp(int32_t(std::floor(p.x * inv)), 0, std::max(grid.sizeX - 1, 0)),
                std::clamp(int32_t(std::floor(p.y * inv)), 0, std::max(grid.sizeY - 1, 0)),
                std::clamp(int32_t(std::floor(p.z * inv)), 0, std::max(grid.sizeZ - 1, 0)));
}

uint8_t voxelAt(const VoxelObject& grid, int32_t x, int32_t y, int32_t z)
{
    // Cells outside the grid read as 0, the empty index, so a search around a border voxel needs
    // no range checks of its own.
    if (x < 0 || y < 0 || z < 0 || x >= grid.sizeX || y >= grid.sizeY || z >= grid.sizeZ)
        return 0;
    return grid.voxels[grid.indexOf(x, y, z)];
}

// The lights counted to each owner, and the refusals each has logged. Owners are few (the level
// and the mods in play); accounts live for the run, so their addresses name them.
struct OwnerLights {
    const TCostAccount* owner;
    // Goes up in admitFor and countTo and down in uncount.
    int32_t held;
    TLogRepeats refusals;
};
struct LightCounts {
    TMutex lock;
    // Holds pointers, so a reference returned by of() stays valid when the array grows.
    TArray<OwnerLights*> owners;
    // Call with the lock held: it may add an entry, even for a mere query such as heldBy. The
    // search is linear.
    OwnerLights& of(const TCostAccount* owner)
    {
        for (OwnerLights* o : owners)
            if (o->owner == owner)
                return *o;
        owners.push(new OwnerLights{owner, 0, {}});
        return *owners.last();
    }
};
LightCounts& lightCounts()
{
    static LightCounts* counts = new LightCounts;  // lives for the run, as the accounts do
    return *counts;
}

} // namespace

// Tests and takes a place under one lock, so two threads cannot both get the last one. It sets no
// light's countedOwner, through which uncount gives the place back; calling countTo for the same
// light as well would count it twice.
bool Light::admitFor(TCostAccount* owner)
{
    LightCounts& counts = lightCounts();
    TScopedLock lock(counts.lock);
    OwnerLights& o = counts.of(owner);
    if (o.held >= kMaxPerOwner)
        return false;
    o.held++;
    return true;
}

int32_t Light::heldBy(const TCostAccount* owner)
{
    LightCounts& counts = lightCounts();
    TScopedLock lock(counts.lock);
    return counts.of(owner).held;
}

void Light::reportLeftOut(const TCostAccount* owner, const TString& text)
{
    LightCounts& counts = lightCounts();
    TScopedLock lock(counts.lock);
    // Printed under the lock, because the record of repeats is shared by all callers with this
    // owner.
    counts.of(owner).refusals.print(LOG_WARNING, text, "lights left out");
}

// Counts the light without testing the limit. A light that already has an owner is left alone, so
// it cannot be counted twice.
void Light::countTo(TCostAccount* owner)
{
    if (countedOwner || !owner)
        return;
    LightCounts& counts = lightCounts();
    TScopedLock lock(counts.lock);
    counts.of(owner).held++;
    countedOwner = owner;
}

void Light::uncount()
{
    if (!countedOwner)
        return;
    LightCounts& counts = lightCounts();
    TScopedLock lock(counts.lock);
    counts.of(countedOwner).held--;
    // Cleared so that a second call, such as the destructor's after an explicit uncount, takes
    // nothing off again.
    countedOwner = nullptr;
}

void Light::forgetRefusals()
{
    LightCounts& counts = lightCounts();
    TScopedLock lock(counts.lock);
    // Only the record of logged refusals starts afresh; the held counts stay.
    for (OwnerLights* o : counts.owners)
        o->refusals = TLogRepeats();
}

float lightSizeForScale(const TColor& color, float intensity)
{
    // The strongest channel m decides. The result is the distance d at which m / (d² + 0.1) falls
    // to 0.05: white at intensity 1 gives sqrt(20 - 0.1), about 4.46. The floor of 0.1 keeps the
    // root real for dim lights, so black gives about 0.32.
    const float m = std::max({color.r * intensity, color.g * intensity, color.b * intensity});
    return std::sqrt(std::max(0.1f, m / 0.05f - 0.1f));
}

Light::Light(Entity* parent) : Entity(EntityKind::Light, parent)
{
    mMesh.format.addAttribute("aPosition", TVertexFormat::kFloat, 3);
    mMesh.vertices.init(256, &mMesh.format, false, false);
    mMesh.indices.reset(256, false, false);
}

Light::~Light()
{
    uncount();
}

Shape* Light::getParentShape() const
{
    return static_cast<Shape*>(findAncestorOfKind(EntityKind::Shape));
}

// A light on a shape keeps its placement relative to that shape, so that it follows the shape
// whichever body destruction moves it to.
TTransform Light::getWorldTransform() const
{
    // The test is for a parent shape, not for shapeRelative, so under a shape the result is right
    // only once transform has been made relative.
    if (const Shape* shape = getParentShape())
        return shape->getWorldTransform().toParent(transform);
    return transform;
}

TTransform Light::getRenderTransform()
{
    return renderState.get(getWorldTransform());
}

// Expects a world transform on the first call. shapeRelative keeps a later call from converting it
// again, while the volume is rebuilt on every call, with or without a shape.
void Light::attachToEmissiveVoxel()
{
    Shape* shape = getParentShape();
    if (shape && !shapeRelative) {
        transform = shape->getWorldTransform().toLocal(transform);
        shapeRelative = true;
        // A vehicle's lights stand on emissive voxels (the nearest of the 3 × 3 × 3 cells
        // around each): they follow the vehicle's levels of those indices (brake lights,
        // headlights), and carving the voxel away puts the light out. Other lamps go out with
        // their shape's first damage instead.
        const VoxelObject* grid = shape->grid;
        if (findAncestorOfKind(EntityKind::Vehicle) && !grid)
            TLog::print(LOG_ERROR, "Could not find emissive voxel attachment for light on vehicle");
        if (findAncestorOfKind(EntityKind::Vehicle) && grid && !grid->isEmpty() && grid->voxelSize > 0.0f) {
            const Palette& palette = grid->getPalette();
            // transform.pos is already in the shape's frame here, which is the frame cellOf
            // expects.
            const Int3 c = cellOf(*grid, transform.pos);
            float best = 3.4028235e38f;
            for (int32_t z = c.z - 1; z <= c.z + 1; z++)
                for (int32_t y = c.y - 1; y <= c.y + 1; y++)
                    for (int32_t x = c.x - 1; x <= c.x + 1; x++) {
                        const uint8_t index = voxelAt(*grid, x, y, z);
                        // If no cell passes this test, emissiveIndex keeps its value; while that
                        // is 0, update treats the light as an ordinary lamp.
                        if (index == 0 || !(palette.entries[index].emissive > 0.0f))
                            continue;
                        // Cell 3 with voxels of 0.1 has its centre at 0.35.
                        const TVec3 centre = TVec3(float(x) + 0.5f, float(y) + 0.5f, float(z) + 0.5f) * grid->voxelSize;
                        const float d = (centre - transform.pos).lengthSquared();
                        if (d < best) {
                            best = d;
                            emissiveIndex = index;
                            emissivePoint = centre;
                        }
                    }
        }
    }
    rebuildVolume();
}

// For a shape whose frame origin moves by `offset`: subtracting it keeps the light in place, so x
// = 3 becomes 2 when the origin moves by 1. Hull and bounds are relative to the light and need no
// change.
void Light::shiftShapeFrame(const TVec3& offset)
{
    if (!shapeRelative)
        return;
    transform.pos -= offset;
    emissivePoint -= offset;
}

void Light::rebuildVolume()
{
    // The hum is heard at full strength over the lamp's own size.
    soundRange = 2.0f;
    if (const Shape* shape = getParentShape(); shape && shape->grid && shape->grid->voxelSize > 0.0f) {
        const VoxelObject& g = *shape->grid;
        // A longest side of 20 voxels of 0.1 gives a range of 3.
        soundRange = float(std::max({g.sizeX, g.sizeY, g.sizeZ})) * g.voxelSize + 1.0f;
    }
    // A sphere needs only its box; the hull and mesh are not touched.
    if (type == int32_t(LightType::Sphere)) {
        const float r = size + reach;
        bounds = TAabb(TVec3(-r, -r, -r), TVec3(r, r, r));
        return;
    }
    const TVec3* u = sphereDirections256();
    // 512 is the most a case adds: two sets of 256 for a capsule or a cone.
    TInlineArray<TVec3, 512> points;
    bool built = true;
    switch (LightType(type)) {
    case LightType::Capsule: {
        const float r = size + reach;
        for (int i = 0; i < 256; i++) {
            // Two spheres, one at each end of the Z segment; their convex hull is the capsule.
            points.push(u[i] * r - kAxisZ * capsuleHalfLength);
            points.push(u[i] * r + kAxisZ * capsuleHalfLength);
        }
        break;
    }
    case LightType::Cone: {
        // A half sphere of the source behind the apex, the rim circle at the reach, and a dome
        // cap beyond the rim.
        for (int i = 0; i < 256; i++)
            points.push(TVec3(u[i].x, u[i].y, -std::fabs(u[i].z)) * size);
        // theta is the angle from the axis to the cone's edge. With coneCos 0.5, reach 10 and size
        // 0.1 it is 60°, the rim lies at z = 5 with radius 8.76, and the dome tops out at 13.76,
        // beyond the reach. The clamp keeps acos from returning NaN.
        const float theta = std::acos(clampf(coneCos, -1.0f, 1.0f));
        const float rho = std::sin(theta) * reach + size;
        const TVec3 rim = kAxisZ * (std::cos(theta) * reach);
        // A cone wider than a half sphere: its rim lies behind the apex and a dome over it
        // would fall short of the reach along the axis. The whole sphere bounds it.
        if (theta > 1.5707963f) {
            // Drops the half sphere added above, which the whole sphere covers.
            points.clear();
            for (int i = 0; i < 256; i++)
                points.push(u[i] * (reach + size));
            // Leaves the switch, so the rim and dome below are skipped.
            break;
        }
        for (int i = 0; i < 256; i++) {
            if (u[i].z > 0.0f)
                points.push(u[i] * rho + rim);
            else
                points.push(normalize(TVec3(u[i].x, u[i].y, 0.0f)) * rho + rim);
        }
        break;
    }
    case LightType::Area: {
        // Half the panel's diagonal plus the reach: a 4 by 3 panel with reach 10 gives 12.5.
        // Directions with z at or below 0 are flattened onto the panel's plane, as the light acts
        // only on its +Z side.
        const float f = 0.5f * areaSize.length() + reach;
        for (int i = 0; i < 256; i++)
            points.push(TVec3(f * u[i].x, f * u[i].y, u[i].z > 0.0f ? f * u[i].z : 0.0f));
        break;
    }
    default:
        // An unknown type keeps the previous hull, from which the mesh and bounds are filled again
        // below.
        built = false;
        break;
    }
    if (built) {
        const TConvexHull hull(points.data(), points.count());
        hullVertices.clear();
        hullIndices.clear();
        hullVertices.appendRange(hull.getVertices(), hull.getVertexCount());
        hullIndices.appendRange(hull.getIndices(), hull.getTriangleCount() * 3);
    }
    mMesh.vertices.clear();
    for (const TVec3& v : hullVertices) {
        mMesh.vertices.addVertex();
        mMesh.vertices.attribute3f(v.x, v.y, v.z);
    }
    mMesh.indices.clear();
    for (int i : hullIndices)
        mMesh.indices.addIndex(uint32_t(i));
    meshDirty = true;
    // include only grows a box, so it has to start from the empty one.
    bounds = TAabb::empty();
    for (const TVec3& v : hullVertices)
        bounds.include(v);
}

// Once this puts the light out it does not turn it on again: later calls return at the first test.
void Light::update(SceneEffects* effects)
{
    if (!enabled)
        return;
    if (const Shape* shape = getParentShape()) {
        const VoxelObject* grid = shape->grid;
        if (emissiveIndex != 0 && grid && !grid->isEmpty() && grid->voxelSize > 0.0f) {
            // The recorded point is in the shape's frame, so it finds the same voxel however the
            // shape moves. For indices 1 to 8 the level is a byte: 255 gives brightness 1, 128
            // about 0.5.
            const Int3 c = cellOf(*grid, emissivePoint);
            if (voxelAt(*grid, c.x, c.y, c.z) != emissiveIndex) {
                enabled = false;  // its voxel was carved away or repainted
                return;
            }
            // The vehicle's own levels of the first eight indices; the others keep theirs.
            if (emissiveIndex <= 8)
                brightness = float(grid->emissiveGlass[emissiveIndex - 1]) / 255.0f;
        } else if (shape->broken) {
            // Reached by lamps without a recorded voxel, and by any light whose grid is missing or
            // empty. Since enabled is now false, the spark plays once.
            enabled = false;
            if (effects)
                effects->playLightSpark(getWorldTransform().pos);
            return;
        } else {
            brightness = shape->emissiveScale;
        }
    }
    // The hum: silent while the screen it belongs to is off.
    const float volume = soundVolume * brightness;
    // Written as a negated comparison so that a NaN volume is silent too.
    if (!effects || soundPath.isEmpty() || !(volume > 0.0f))
        return;
    if (const auto* screen = static_cast<const Screen*>(findAncestorOfKind(EntityKind::Screen)); screen && !screen->enabled)
        return;
    // A sound volume of 0.8 at brightness 2 gives 1.6 and is played at 1.
    effects->playLightHum(soundPath.c_str(), getWorldTransform().pos, std::min(volume, 1.0f), soundRange);
}

float Light::facingFactor(const TVec3& point) const
{
    const TTransform world = getWorldTransform();
    // Normalized, so local.z is the cosine of the angle between the light's Z axis and the point:
    // 1 straight ahead, 0.5 at 60° and negative behind. Distance and cone width play no part here.
    const TVec3 local = normalize(TQuat::rotateInverse(world.rot, point - world.pos));
    switch (LightType(type)) {
    case LightType::Sphere:
    case LightType::Capsule:
        return 1.0f;
    case LightType::Cone:
        return clampf(local.z, 0.0f, 1.0f);
    case LightType::Area:
        return std::max(local.z, 0.0f);
    default:
        return 0.0f;
    }
}

bool Light::affectsPoint(const TVec3& point) const
{
    const TTransform world = getWorldTransform();
    const float distance = (point - world.pos).length();
    const TVec3 local = TQuat::rotateInverse(world.rot, point - world.pos);
    switch (LightType(type)) {
    case LightType::Sphere:
    case LightType::Capsule:
        return distance < reach;
    case LightType::Cone:
        // Compares angles from the axis: coneCos 0.5 admits points less than 60° off it. The clamp
        // at 0 makes a point behind the apex count as 90°.
        return distance <= reach &&
               std::acos(clampf(normalize(local).z, 0.0f, 1.0f)) < std::acos(clampf(coneCos, -1.0f, 1.0f));
    case LightType::Area:
        return distance < reach && local.z > 0.0f;
    default:
        return false;
    }
}

bool Light::hasUsableSizes() const
{
    // These feed the hull and bounds or scale the light, so they must lie between 0 and
    // kMaxLightSize. NaN would pass both comparisons, hence isfinite. The values below need only
    // be finite, since a cosine may be negative.
    const float values[] = {color.r, color.g, color.b, intensity, reach, size, capsuleHalfLength, areaSize.x, areaSize.y};
    for (float v : values)
        if (!std::isfinite(v) || v < 0.0f || v > kMaxLightSize)
            return false;
    return std::isfinite(coneCos) && std::isfinite(penumbraCos) && std::isfinite(unshadowed) && std::isfinite(fogIter) &&
           std::isfinite(fogScale) && std::isfinite(glare);
}

// The fields carry no tags, so their order is the format and load has to read them in the same
// one. Hull, bounds and sound range are left out because rebuildVolume derives them.
void Light::save(BinWriter& w)
{
    w.writeBool(enabled);
    w.writeUInt8(uint8_t(type));
    w.writeTransform(transform);
    w.writeColor(color);
    for (float v : {intensity, reach, size, unshadowed, coneCos, penumbraCos, fogIter, fogScale})
        w.writeFloat(v);
    w.writeVec2(areaSize);
    w.writeFloat(capsuleHalfLength);
    w.writeVec3(emissivePoint);
    w.writeUInt8(emissiveIndex);
    w.writeFloat(brightness);
    w.writeString(soundPath);
    w.writeFloat(soundVolume);
    w.writeFloat(glare);
}

bool Light::load(BinReader& r)
{
    uint8_t kind = 0;
    r.readBool(enabled);
    // Read through a byte, the width save writes, and then widened into type.
    r.readUInt8(kind);
    type = kind;
    r.readTransform(transform);
    r.readColor(color);
    for (float* v : {&intensity, &reach, &size, &unshadowed, &coneCos, &penumbraCos, &fogIter, &fogScale})
        r.readFloat(*v);
    r.readVec2(areaSize);
    r.readFloat(capsuleHalfLength);
    r.readVec3(emissivePoint);
    r.readUInt8(emissiveIndex);
    r.readFloat(brightness);
    r.readString(soundPath);
    r.readFloat(soundVolume);
    r.readFloat(glare);
    // One check after all the reads, before any value is used.
    if (r.hasError())
        return false;
    // Not in the record: a light under a shape was saved with a relative transform, and this keeps
    // attachToEmissiveVoxel from converting it again. The parent must therefore be set before
    // loading.
    shapeRelative = getParentShape() != nullptr;
    // Has to come before rebuildVolume, so that no NaN or oversized value from a record reaches
    // the hull.
    if (!hasUsableSizes()) {
        TLog::printf(LOG_ERROR, "Light: a saved light has unusable sizes (reach %g, size %g)", double(reach),
                     double(size));
        return false;
    }
    rebuildVolume();
    return true;
}

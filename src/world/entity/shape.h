// Shape: a piece of voxel matter placed on a body (entity kind 2). It owns one voxel grid, holds
// its placement in the body's frame, its physical settings (density, strength, collision layer
// and mask), its render settings and state flags, and the world box that the broad phase, the
// renderer and the scene's queries use. Created and changed only on the thread that steps or
// loads the scene; the renderer's culling and shadow jobs read it and write only their caches.
//
//   Shape* shape = new Shape(body);              // appended under the body
//   shape->grid = grid;                          // the shape owns it from now on
//   shape->localTransform = placement;
//   shape->updateWorldBounds(false, true);       // box and broad-phase filing
//   body->updateMass();
#pragma once

#include <cstdint>

#include "tlib/base/tquat.h"
#include "world/entity/entity.h"
#include "world/entity/interpolatedtransform.h"
#include "world/physics/geometry.h"

class Body;
class Filter;
class Joint;
struct DbvtNode;
struct Material;
struct VoxelObject;

// Bits of Shape::shapeFlags; the query filter selects shapes by the same bits.
namespace ShapeFlag {
enum : uint16_t {
    Static = 0x1,    // "static": the body is static
    Dynamic = 0x2,   // "dynamic": the body is dynamic
    Large = 0x4,     // "large": not debris
    Small = 0x8,     // "small": debris, filed in the debris trees
    Physical = 0x10, // "physical": collides and counts for the body's mass
    Visible = 0x20,  // "visible": drawn
    // The first-person model of the held tool: the player's tool view gives its shapes exactly
    // this bit, so the default query filter passes them by, and the renderer takes their opaque
    // pixels out of the disocclusion test (the model moves with the camera, the scene behind it
    // does not). One bit, read under two names.
    ToolModel = 0x40,
    ExcludeDisocclusion = ToolModel,
};
} // namespace ShapeFlag

// Where a shape came from (Shape::source).
enum ShapeSource : int32_t {
    SHAPE_SOURCE_UNKNOWN = 0,
    SHAPE_SOURCE_ENGINE = 1,
    SHAPE_SOURCE_SCENE_XML = 2,
    SHAPE_SOURCE_DESTRUCTION = 3,
    SHAPE_SOURCE_SCRIPT = 4,
    SHAPE_SOURCE_SPAWNED = 5,
};

class Shape : public Entity {
public:
    int32_t source = SHAPE_SOURCE_UNKNOWN;
    // Placement of the grid's corner in the body's frame.
    TTransform localTransform;
    InterpolatedTransform interpolated;
    // World box of the grid grown by 0.02; all 0 until first computed.
    TAabb worldBounds;
    // The broad-phase tree holding the shape (−1: none) and its leaf there.
    int32_t proxyTree = -1;
    DbvtNode* proxy = nullptr;
    uint16_t shapeFlags = ShapeFlag::Physical | ShapeFlag::Visible;
    uint8_t collisionLayer = 1;
    uint8_t collisionMask = 255;
    // The densities a level or script may give a shape besides 0 (weightless): lighter bodies
    // are pushed through by every contact, heavier ones outweigh all others past what the
    // solver can balance. Outside numbers are cut to these with a WARNING.
    static constexpr float kMinDensity = 0.01f;
    static constexpr float kMaxDensity = 10000.0f;
    // The strength against contact breaking is held to [0, kMaxStrength] (past it, nothing a
    // contact does breaks it anyway).
    static constexpr float kMaxStrength = 1.0e6f;
    float density = 1.0f;  // the body multiplies it by 500 for the voxels' density
    float strength = 1.0f; // against contact breaking
    int16_t texture = 0;
    int16_t blendTexture = 0;
    float textureWeight = 1.0f;
    float blendTextureWeight = 1.0f;
    // Offset of the texture coordinates, carried along when the grid moves so textures stay.
    TVec3 textureOffset;
    // The owned grid; null for a shape without voxels.
    VoxelObject* grid = nullptr;
    // Head of the list of joints attached to the shape.
    Joint* firstJoint = nullptr;
    float emissiveScale = 1.0f;
    // A script asked the camera to cut this shape open near the eye (SetPivotClipBody); the
    // camera reads and clears it when the renderer asks how to clip the shape. Not saved.
    uint8_t clipNear = 0;
    // Lost voxels to destruction; counts for the debris rule.
    bool broken = false;
    uint8_t destructionSlot = 255;  // hole-making work slot, 255 for none
    uint8_t destructionPending = 0; // hole-making work flag
    // Where the shape was last written into the shadow volume.
    TAabb shadowBounds;
    TTransform shadowTransform;
    // The previous frame's render transform, for motion vectors.
    TTransform previousRenderTransform;
    uint8_t hasPreviousRenderTransform = 0;

    explicit Shape(Entity* parent);
    // Takes the shape out of the broad phase and marks its box changed, then frees the grid.
    ~Shape() override;

    // The record: the flags word, placement, flags, layer and mask, density, strength,
    // textures, emissive scale, broken, the grid behind a presence byte, and the source from
    // "1.5.3" on. A short or damaged record fails the load with an ERROR line.
    void save(BinWriter& writer) override;
    bool load(BinReader& reader) override;

    // The parent when it is a body, else null.
    Body* getBody() const;

    // ---- Transforms and bounds -------------------------------------------------------------
    // The body's transform · localTransform (localTransform alone without a body).
    TTransform getWorldTransform() const;
    // Moves the shape within its body by an offset in the shape's own axes (the shift of a
    // trimmed or grown grid's origin), carrying the texture offset along.
    void translateLocal(const TVec3& offset);
    // Restarts render interpolation and motion vectors after a jump.
    void invalidateCache();
    // Recomputes worldBounds; coverPredicted also covers the body's predicted transform (a
    // dynamic body), refile files the shape in the broad phase. An empty grid gives the empty
    // box and always leaves the broad phase.
    void updateWorldBounds(bool coverPredicted, bool refile);
    // The transform and box to draw, interpolated between fixed steps for moving bodies.
    TTransform getRenderTransform();
    TAabb getRenderBounds();
    // p lies inside worldBounds grown by the margin (boundaries included).
    bool boundsContainPoint(const TVec3& p, float margin) const;

    // ---- Queries (false without a grid; outputs in world space, written only on a hit) ----
    bool getClosestPoint(const TVec3& p, float maxDistance, float* distance, TVec3* point, TVec3* normal,
                         bool opaqueOnly, Material* material, Int3* voxel) const;
    bool raycast(const TVec3& origin, const TVec3& direction, float maxDistance, float* distance, TVec3* normal,
                 bool opaqueOnly, Material* material, Int3* voxel) const;
    bool sphereCast(float radius, const TVec3& origin, const TVec3& direction, float maxDistance, float* distance,
                    TVec3* point, TVec3* normal, bool opaqueOnly, Material* material, Int3* voxel) const;
    // True when a scene ray from the eye reaches the grid's box centre or one of its corners
    // unobstructed: the sample lies closer than maxDistance and within about 36.9° of the unit
    // view direction (cosine above 0.8). `distance` gets the nearest such sample's distance.
    // The rays use a copy of the filter that rejects this shape; false without a grid.
    bool isVisibleFrom(const TVec3& eye, const TVec3& viewDirection, float maxDistance, float* distance,
                       const Filter& filter) const;
    // The sound group of the grid's most common material (wood without a grid).
    int32_t getSoundMaterial() const;

    bool hasShapeFlag(uint16_t bits) const { return (shapeFlags & bits) != 0; }
};

// "Unknown shape source" .. "Spawned" for 0..5, "" otherwise.
const char* shapeSourceName(int32_t source);
// The source whose name matches exactly (case counts); false and `out` untouched otherwise.
bool shapeSourceFromName(const char* name, int32_t& out);

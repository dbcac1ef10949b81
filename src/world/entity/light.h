// Light: a local light source of the scene (entity kind 3): a sphere, capsule, cone or area
// light. A light usually sits on a shape (a lamp model): it then follows the shape's body,
// takes its brightness from the shape's emissive scale, and goes out with a spark when the
// shape breaks. A light on a vehicle stands on an emissive voxel instead: it follows the
// vehicle's level of that index and goes out when the voxel is carved away. Each light keeps
// a convex volume mesh (its own frame, +Z its axis) that bounds the space it lights; the
// renderer draws it and uploads it when `meshDirty` is set. Owned like every entity by its
// parent or the scene; changed by the thread that owns the scene, read by the renderer's light
// jobs during a frame.
//
//   Light* lamp = new Light(shape);           // loader: fields from the element
//   lamp->transform = worldPlacement;
//   lamp->attachToEmissiveVoxel();            // after the level: body-relative, volume built
//   lamp->update();                           // every rendered frame
#pragma once

#include "tlib/base/tquat.h"
#include "tlib/base/tstring.h"
#include "tlib/base/tvec.h"
#include "tlib/gfx/tmesh.h"
#include "world/entity/entity.h"
#include "world/entity/interpolatedtransform.h"
#include "world/physics/geometry.h"

class SceneEffects;
class Shape;

// The light's shape; the names are the level's words for them.
enum class LightType : int32_t { None = 0, Sphere = 1, Capsule = 2, Cone = 3, Area = 4 };

class TCostAccount;

class Light : public Entity {
public:
    bool enabled = true;
    int32_t type = 0;                 // LightType
    TTransform transform;             // world at load; body-relative once attached
    InterpolatedTransform renderState;
    TColor color{1.0f, 1.0f, 1.0f, 1.0f};  // linear
    float intensity = 1.0f;
    float reach = 1.0f;               // metres the light reaches
    float size = 0.0f;                // radius of the emitting source
    float unshadowed = 0.0f;          // last stretch of a shadow ray (next to the light) not tested
    float coneCos = 0.4f;             // cosine of the cone's half angle
    float penumbraCos = 0.5f;         // cosine of the half angle where the cone reaches full strength
    float fogIter = 1.0f;
    float fogScale = 1.0f;
    TVec2 areaSize;                   // half extents of an area light
    float capsuleHalfLength = 0.5f;
    float glare = 0.0f;
    float currentGlare = 0.0f;
    TVec3 emissivePoint;              // body frame
    uint8_t emissiveIndex = 0;        // palette index of the voxel the light stands on; 0 none
    float brightness = 1.0f;          // 0..1 from the shape or the emissive voxel
    TMesh mMesh;                      // volume mesh, "aPosition" only
    bool meshDirty = false;           // the mesh changed since the renderer last uploaded it
    TInlineArray<TVec3, 256> hullVertices;
    TInlineArray<int, 256> hullIndices;
    TAabb bounds = TAabb::empty();    // box of the volume in the light's frame
    TString soundPath;
    float soundVolume = 1.0f;
    float soundRange = 2.0f;          // distance of full gain of the hum
    // `transform` and `emissivePoint` are in the parent shape's frame (set by
    // attachToEmissiveVoxel and by loading); before that `transform` is the world placement.
    bool shapeRelative = false;

    explicit Light(Entity* parent);
    ~Light() override;

    TTransform getWorldTransform() const;
    // The world transform blended between fixed steps for drawing.
    TTransform getRenderTransform();
    // The nearest Shape ancestor, or null.
    Shape* getParentShape() const;

    // Called once after a level (or spawned content) is built: a light on a shape takes its
    // placement relative to the shape's body, a light inside a vehicle finds the emissive voxel
    // it stands on (an ERROR when its shape has no voxels to look in); then the volume is built.
    void attachToEmissiveVoxel();
    // The parent shape's frame moved by `offset` (its own axes) while its voxels stayed: the
    // light keeps its place in the world.
    void shiftShapeFrame(const TVec3& offset);
    // Rebuilds the volume mesh and its bounds from the type and sizes.
    void rebuildVolume();
    // Once per rendered frame: follows the shape's brightness, goes out for good when its
    // emissive voxel is gone or its shape broke (with a spark), and keeps its hum sounding.
    // Without effects (tools, tests) it is silent.
    void update(SceneEffects* effects = nullptr);

    // How much the light faces a point, 0..1 (glare toward the camera).
    float facingFactor(const TVec3& point) const;
    // Whether a point lies within the light's reach (and cone, or in front of an area light).
    bool affectsPoint(const TVec3& point) const;

    // Colour, intensity and every size finite, not negative and at most kMaxLightSize: what the
    // loaders require before they build a volume.
    static constexpr float kMaxLightSize = 1.0e4f;
    // The lights one owner (the level's own content, or one mod: an account of TCostAccount)
    // may hold at once, in a count of their own. A light costs little memory but work in every
    // frame (its update, its culling); what the renderer shades a frame is bounded apart
    // (FrustumCulling::kMaxShadedLights). As many as the level's account once held at most.
    static constexpr int32_t kMaxPerOwner = 512;
    // Counts a new light to `owner`: false, counting nothing, when it holds kMaxPerOwner.
    static bool admitFor(TCostAccount* owner);
    // The lights counted to `owner` now.
    static int32_t heldBy(const TCostAccount* owner);
    // One WARNING for the lights a load or a spawn of `owner` left out; a spawner refused again
    // and again is counted, its repeats logged at 10, 100, ... (TLogRepeats).
    static void reportLeftOut(const TCostAccount* owner, const TString& text);
    // Counts this light to `owner` even past the bound (a quickload restores lights that were
    // admitted when they were made); the destructor gives it back.
    void countTo(TCostAccount* owner);
    // A new level: every owner is told of its next refusal anew. A quickload keeps what each
    // owner was told, so that a spawner refused before F9 is not warned again after it.
    static void forgetRefusals();
    // Gives the light's count back to its owner (the destructor does); the light is then
    // counted to none.
    void uncount();
    // The owner the light is counted to (null: none).
    TCostAccount* countedOwner = nullptr;
    bool hasUsableSizes() const;

    // The light's fields after the kind (no flags word); load rebuilds the volume. The owner is
    // not in the record: the scene file keeps it apart, and its reader counts the light.
    void save(BinWriter& writer) override;
    bool load(BinReader& reader) override;
};

// The reach at which a light of this colour and intensity falls to 0.05 under inverse-square
// falloff: sqrt(max(0.1, max(r, g, b) × intensity / 0.05 − 0.1)).
float lightSizeForScale(const TColor& color, float intensity);

// Water: a body of water (kind 5) whose top is a flat outline in its local x-z plane, reaching a
// fixed depth below it. It answers the world's water queries (is a point under water and how
// deep, where does a ray meet the surface), keeps its surface triangles for the renderer, keeps
// up to 64 rings (expanding ripples the surface shader draws and that make a floating sound) and
// makes splashes. The per-step work on bodies in water is Water::updateAll (water_step.cpp).
// Written on the main thread only; the point, ray and surface-distance queries only read and
// may run from jobs while the main thread waits.
//
//   Water* water = new Water(nullptr);
//   water->transform = placement;  water->polygon = outline;  water->depth = 2.0f;
//   water->rebuildMesh();                       // bounds and surface mesh from the fields
//   float below; if (water->isPointInWater(p, &below)) ...
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/tquat.h"
#include "tlib/base/tvec.h"
#include "world/entity/entity.h"
#include "world/physics/geometry.h"

class SceneEffects;

// An expanding ripple on the surface, laid out as the one 4-float vector the surface shader reads.
struct WaterRing {
    float x = 0.0f, z = 0.0f;  // world centre on the surface
    float life = 0.0f;         // seconds until it goes
    float age = 0.0f;          // seconds since it started
};
static_assert(sizeof(WaterRing) == 16, "the shader reads a ring as one vec4");

// One particle a water asks for (splash spray, bubbles), handed to the scene's effects
// (SceneEffects::spawnWaterParticle).
struct WaterParticle {
    enum Kind : int32_t { Spray = 0, Bubble = 1 };
    int32_t kind = Spray;
    TVec3 position;
    TVec3 velocity;
    float lifetime = 1.0f;                      // seconds
    float radiusStart = 0.1f, radiusEnd = 0.1f;  // metres, linear over the life
    float alphaStart = 1.0f, alphaEnd = 0.0f;
    TColor colourStart{1.0f, 1.0f, 1.0f, 1.0f};
    TColor colourEnd{1.0f, 1.0f, 1.0f, 1.0f};
    float gravity = 0.0f;                       // m/s² along y
    float drag = 0.0f;
};

struct ParticleSpawnParams;
class Scene;

// The particle settings of a request: spray stretches along its flight in the spray cell of
// the particle atlas; bubbles rise upright in the bubble cell and never tumble.
ParticleSpawnParams waterParticleSettings(const WaterParticle& particle);

// Whether a boat's propeller lies in any water and how deep (in the last such water); on every
// other frame each water it lies in gets a ring near it (water_boat.cpp).
bool propellerInWater(Scene& scene, const TVec3& propeller, float* depth);
// The spray and foam a pushing propeller throws into the scene's non-colliding particles:
// `depthFactor` 0..1 grows with the propeller's depth, foam only when going forward.
void throwPropellerWake(Scene& scene, const TQuat& rotation, const TVec3& propeller, const TVec3& thrustAxis,
                        float throttle, float strength, float topSpeed, float depthFactor);

class Water : public Entity {
public:
    static constexpr int32_t kMaxRings = 64;
    // A saved outline longer than this is taken for a damaged record.
    static constexpr int32_t kMaxSavedVertices = 1 << 16;

    // World placement; the surface is the local plane y = 0 and local +y points out of the water.
    TTransform transform;
    float depth = 10.0f;          // metres from the surface to the bottom
    // Surface outline in the local x-z plane (x, then z of each point), closed implicitly.
    TInlineArray<TVec2, 16> polygon;
    // World box of the whole volume; from rebuildMesh.
    TAabb bounds{TVec3(0.0f, 0.0f, 0.0f), TVec3(0.0f, 0.0f, 0.0f)};
    // The surface mesh, world space (drawn without a model transform); from rebuildMesh.
    TArray<TVec3> surfaceVertices;
    TArray<int32_t> surfaceIndices;
    // Bumped by every rebuildMesh, so that the renderer knows when to upload the mesh again.
    uint32_t meshRevision = 0;
    TArray<WaterRing> rings;
    float wave = 0.0f;            // large waves (surface shader)
    float ripple = 0.0f;          // small waves
    float motion = 0.0f;          // sideways motion
    float foam = 0.0f;
    float visibility = 3.0f;      // metres below the surface where things fade into the colour
    TColor color{0.0f, 0.0f, 0.0f, 1.0f};

    explicit Water(Entity* parent) : Entity(EntityKind::Water, parent) {}

    // The flags word, the placement, the depth, the four amounts, the colour, the visibility
    // and the outline. Loading rebuilds the mesh; rings start empty.
    void save(BinWriter& writer) override;
    bool load(BinReader& reader) override;

    // Bounds and the surface mesh from the transform, depth and outline as they are now.
    void rebuildMesh();

    // Strictly inside the prism under the outline (a point on the surface or the bottom is not
    // in the water); depthBelowSurface, when asked, is how far below the surface it lies.
    bool isPointInWater(const TVec3& point, float* depthBelowSurface = nullptr) const;
    // Meets the surface, from either side, at a parameter (along the unnormalised direction)
    // strictly below maxDistance.
    bool raycast(const TVec3& origin, const TVec3& direction, float maxDistance, float* distance = nullptr) const;
    // Distance of the point from the surface plane.
    float getSurfaceDistance(const TVec3& point) const;

    // A ring at the point's x and z; at 64 rings the shortest-lived one makes room.
    void addRing(const TVec3& point, float life);
    // Ages the rings by one step, asks for their floating sound and drops the finished ones.
    void updateRings(float dt, SceneEffects* effects);
    // Spray, a ring and the medium splash sound at a point of the surface; strength 0 to 1.
    void splash(const TVec3& point, float strength, SceneEffects* effects);
};

class Scene;

// The water step, once per fixed step before vehicles, scripts and physics: finds the awake
// dynamic bodies whose centre of mass lies over each water, measures how much of each shape is
// below the surface (jobs, one per shape), turns that into lift, drag and damping (jobs, one
// per slice of bodies), then on this thread spawns the bubble and spray particles, plays the
// entry splashes, starts their rings and ages every water's rings. Nothing when the scene has
// no water.
void updateWaters(Scene& scene, float dt);

// The awake dynamic bodies with a shape in the water's bounds whose centre of mass lies over
// its outline, heaviest first.
void collectWaterBodies(Scene& scene, const Water& water, TArray<class Body*>& bodies);

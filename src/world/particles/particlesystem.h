// Particles: small textured quads with their own position, velocity, lifetime and a private copy
// of the settings they were spawned with, every visual and physical quantity a curve over the
// particle's normalised age. The scene's ParticleManager owns three systems that differ only in
// their mode bits: the smoke system (key 0, grid and fluid step), the colliding system (key 1,
// grid, voxel contacts) and the non-colliding system (key 2). Spawning and the update run on the
// main thread; the update spreads its per-particle work over jobs and returns when they are done.
//
//   ParticleSpawnParams p;            // defaults: white, alpha 1 -> 0, radius 0.5
//   p.gravity = {PARTICLE_LINEAR, 0, 0, -10, -10};
//   scene.particles->getSystem(1)->spawn(p, position, velocity, 2.0f);
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/tmath.h"
#include "tlib/gfx/tmesh.h"
#include "world/physics/geometry.h"

class ProximityGrid;
class Scene;
class ParticleMeshJobs;

// One particle in front of the camera: its distance along the view direction and its index.
struct ParticleDrawEntry {
    float depth;
    int32_t index;
};

// What the frame's particle meshes are built for: the camera, the blend between the last two
// simulated updates, the fixed step length (for stretching) and the particle-density option.
struct ParticleMeshFrame {
    TVec3 camera;
    TVec3 forward;              // the camera's view direction, unit length
    float interpolation = 1.0f;
    float stepLength = 1.0f / 60.0f;
    int32_t density = 1;
};

enum ParticleInterpolation : int32_t {
    PARTICLE_CONSTANT = 0,
    PARTICLE_LINEAR = 1,
    PARTICLE_SMOOTH = 2,
    PARTICLE_EASEIN = 3,
    PARTICLE_EASEOUT = 4,
};

struct ParticleCurve {
    int32_t interpolation = PARTICLE_CONSTANT;
    float fadeIn = 0.0f;   // fraction of the life over which the value fades in
    float fadeOut = 0.0f;  // fraction of the life over which it fades out at the end
    float start = 0.0f;
    float end = 0.0f;
    // The value at normalised age u (0..1).
    float at(float u) const;
    static ParticleCurve constant(float v) { return {PARTICLE_CONSTANT, 0.0f, 0.0f, v, v}; }
    static ParticleCurve linear(float a, float b) { return {PARTICLE_LINEAR, 0.0f, 0.0f, a, b}; }
};

struct ParticleColorCurve {
    int32_t interpolation = PARTICLE_CONSTANT;
    float fadeIn = 0.0f;
    float fadeOut = 0.0f;
    TColor start{1.0f, 1.0f, 1.0f, 1.0f};
    TColor end{1.0f, 1.0f, 1.0f, 1.0f};
    TColor at(float u) const;
    static ParticleColorCurve constant(const TColor& c) { return {PARTICLE_CONSTANT, 0.0f, 0.0f, c, c}; }
    static ParticleColorCurve linear(const TColor& a, const TColor& b) { return {PARTICLE_LINEAR, 0.0f, 0.0f, a, b}; }
};

// Settings flag: the particle douses fires.
constexpr uint16_t kParticleDousesFire = 0x100;

struct ParticleSpawnParams {
    ParticleColorCurve color;
    ParticleCurve alpha{PARTICLE_LINEAR, 0.0f, 0.0f, 1.0f, 0.0f};
    ParticleCurve radius{PARTICLE_CONSTANT, 0.0f, 0.0f, 0.5f, 0.5f};
    ParticleCurve gravity;    // upward acceleration for the default gravity; −10 falls like a body
    ParticleCurve drag;       // exponent of the per-step velocity damping
    ParticleCurve emissive;
    ParticleCurve rotation;   // radians per second about the quad's normal
    ParticleCurve collide{PARTICLE_CONSTANT, 0.0f, 0.0f, 1.0f, 1.0f};
    ParticleCurve stretch{PARTICLE_CONSTANT, 0.0f, 0.0f, 1.0f, 1.0f};
    ParticleCurve sticky;     // fraction of velocity lost per contact and update
    ParticleCurve viscosity;  // fluid neighbour blend (smoke system)
    int32_t orientation = 0;  // 0 camera, random start angle; 1 camera, angle 0; 2 flat, normal up
    uint8_t flat = 0;
    uint8_t normalUp = 0;
    int32_t tile = 0;         // cell of the 4 × 4 atlas
    uint16_t flags = 0;       // kParticleDousesFire; any flag exempts from blow
};

struct Particle {
    TVec3 position;
    TVec3 renderedPosition;
    TVec3 velocity;
    TColor color{1.0f, 1.0f, 1.0f, 1.0f};
    int32_t tile = 0;
    float emissive = 0.0f, age = 0.0f, lifetime = 0.0f, radius = 0.0f;
    float reach = 0.0f;
    float density = 5.0f;
    float gravity = 0.0f, rotation = 0.0f, sticky = 0.0f, viscosity = 0.0f, collide = 0.0f, drag = 0.0f;
    TVec3 angularVelocity;
    TVec3 previousPosition;
    TColor previousColor{1.0f, 1.0f, 1.0f, 1.0f};
    float previousEmissive = 0.0f, previousAge = 0.0f, previousRadius = 0.0f, previousRotation = 0.0f;
    int32_t stepStamp = -3;
    int32_t stepsSincePrevious = -1;
};

struct ParticleContact {
    int32_t particle;
    TVec3 normal;        // from the shape toward the particle
    float surfaceSpeed;  // the shape's velocity at the contact along the normal
    float depth;
    float weight;
};

class ParticleSystem {
public:
    // Mode bits.
    static constexpr uint8_t kModeGrid = 1;    // proximity grid and voxel contacts
    static constexpr uint8_t kModeFluid = 2;   // fluid step; the grid keeps ghost copies
    static constexpr uint8_t kModeFine = 4;    // 0.2 m cells and one fluid iteration
    static constexpr int32_t kCapacity = 65535;

    ParticleSystem(const TAabb& bounds, uint8_t mode);
    ~ParticleSystem();
    ParticleSystem(const ParticleSystem&) = delete;
    ParticleSystem& operator=(const ParticleSystem&) = delete;

    void clear();
    // Ignored (silently) when the system is full. Curve values stay 0 until the first update.
    void spawn(const ParticleSpawnParams& settings, const TVec3& position, const TVec3& velocity, float lifetime);

    // One simulated update of T seconds at fixed-step count N: expiry, curves, contacts,
    // fluid step, integration. `stepLength` scales the drag exponent; `scene` gives contacts
    // and wind (null: neither).
    // `camera`, when given, is where the game's camera stands: the smoke's vortices spin its
    // sprites about the view (none without one).
    void simulate(float T, int32_t N, float stepLength, const TVec3& worldGravity, const Scene* scene,
                  const TVec3* camera = nullptr);
    // Spawning from outside input (scripts, mods): every curve is clamped into the range the
    // settings allow (alpha, collide, sticky 0..1; radius, drag 0..10; emissive 0..32; gravity,
    // rotation −100..100; stretch −10..10; fades 0..1; a NaN becomes the default), a lifetime
    // into 0..3600 s and a count into what the system still holds, each fix with a WARNING; a
    // position or velocity that is not finite spawns nothing. Returns the particles spawned.
    int32_t spawnChecked(const ParticleSpawnParams& settings, const TVec3& position, const TVec3& velocity,
                         float lifetime, float count = 1.0f);
    // Pushes unflagged particles within the radius along the direction (grid systems).
    void blow(const TVec3& point, const TVec3& direction, float radius);
    // A particle whose flags share a bit with the mask overlaps the sphere; the nearest's centre
    // distance and index when asked (grid systems).
    bool overlapsSphere(const TVec3& point, float radius, uint16_t flagMask, float* outDistance,
                        int32_t* outIndex) const;

    // Removes the particles whose lifetime ends within T seconds (the last moves into the gap).
    void removeExpired(float T);

    uint8_t mode() const { return mMode; }
    int32_t count() const { return mParticles.count(); }
    const TArray<Particle>& particles() const { return mParticles; }
    TArray<Particle>& particles() { return mParticles; }
    const TArray<ParticleSpawnParams>& settings() const { return mSettings; }
    const ProximityGrid* grid() const { return mGrid; }
    // The particle's settings' stretch at its current age (the mesh reads it).
    float stretchOf(int32_t i) const;

    // Density pairs {thinning, lifeCutoff}, indexed by the particle-density option (0 low, 1 high).
    struct Density {
        float thinning, lifeCutoff;
    };
    void setDensity(int level, const Density& d);
    Density density(int level) const { return mDensity[level < 0 ? 0 : level > 1 ? 1 : level]; }

    // The render mesh. Each listed particle k is a low pyramid: vertices 5k..5k+4 (centre, then
    // four corners) and the fan 5k + (0,1,2, 0,2,3, 0,3,4, 0,4,1) at indices 12k..12k+11. The
    // vertex holds aPosition, aPositionOld, aNormal, aTexCoord, aColor (floats), aEmissive,
    // aIndex and aRadius, 72 bytes.
    // Lists the particles in front of the camera, thinned by the density option, nearest first,
    // and sizes the mesh for them.
    void buildDrawList(const TVec3& camera, const TVec3& forward, int density);
    // Writes the mesh of list positions [begin, end) (clamped to the list); disjoint ranges may
    // run at once. Moves each particle's renderedPosition to where it is drawn now.
    void generateMesh(int32_t begin, int32_t end, const ParticleMeshFrame& frame);
    const TArray<ParticleDrawEntry>& drawList() const { return mDrawList; }
    TMesh& renderMesh() { return mRenderMesh; }
    const TMesh& renderMesh() const { return mRenderMesh; }
    // Stable least-significant-digit radix sort by depth (non-negative floats order as their
    // bit patterns), nearest first; `scratch` is working room.
    static void radixSortDrawList(TArray<ParticleDrawEntry>& list, TArray<ParticleDrawEntry>& scratch);

    // Job bodies, exposed for the manager's pipeline and the benchmarks.
    void setupProximity();
    void presimulate(int32_t begin, int32_t end, float T, int32_t N);
    void collectContacts(const Scene& scene, int32_t cell, TArray<ParticleContact>& out) const;
    void postSimulate(float T, float stepLength, const TVec3& worldGravity, const Scene* scene);

private:
    void initRenderMesh();
    void solveFluid();
    void computeFluidNeighbours();

    uint8_t mMode;
    bool mHasCamera = false;  // the update's camera, for the vortex spin
    TVec3 mCamera;
    ProximityGrid* mGrid = nullptr;
    TArray<Particle> mParticles;
    TArray<ParticleSpawnParams> mSettings;
    TArray<ParticleContact> mContacts;
    TArray<TVec3> mFluidVelocities;
    struct Neighbour {
        TVec3 gradient;
        int32_t index;
        float weight;
    };
    struct FluidState {
        TVec3 gradientSum;
        float densitySum = 1.0f;
        float scale = 8388608.0f;
        float leastWeight = 1.0f;
        uint8_t neighbourCount = 0;
        Neighbour neighbours[16];
    };
    TArray<FluidState> mFluid;
    Density mDensity[2] = {{0.8f, 0.5f}, {1.0f, 1.0f}};
    TArray<ParticleDrawEntry> mDrawList;
    TArray<ParticleDrawEntry> mDrawListScratch;
    TMesh mRenderMesh;
};

// The game's frame as the particle update reads it.
struct ParticleFrame {
    float frameTime = 1.0f;        // the last measured frame time, seconds
    float interpolation = -1.0f;   // the game's blend after this frame's steps; < 0: the renderer's
    bool hasCamera = false;        // the game camera's position, for the smoke's spin
    TVec3 camera;
};

// The scene's three systems and the time gathered since the last update. Main thread.
class ParticleManager {
public:
    ParticleManager() = default;
    ~ParticleManager();
    ParticleManager(const ParticleManager&) = delete;
    ParticleManager& operator=(const ParticleManager&) = delete;

    // After every level load: three new systems over the world box (modes 3, 1, 0 at keys
    // 0, 1, 2); the non-colliding system's low-density pair becomes (0.8, 0.8).
    void setup(const TAabb& bounds);
    void clear();
    // At the end of every fixed step: its time and one more step to simulate.
    void addTime(float dt)
    {
        mAccumulatedTime += dt;
        mStepCount++;
        mStepLength = dt;
    }
    // Once per rendered frame, after its fixed steps: simulates the gathered time when a fixed
    // step ran since the last simulation; a frame without one moves nothing. After a frame
    // shorter than 0.8 of a step the update works a frame late: it simulates up to the step
    // count of the previous update with the time gathered by then, and the meshes blend with
    // the previous frame's interpolation. No gathered time is lost on the way.
    void update(const Scene* scene, const TVec3& worldGravity, const ParticleFrame& frame = ParticleFrame());
    int32_t stepCount() const { return mStepCount; }
    // Keys 0 (smoke), 1 (colliding), 2 (non-colliding); null before the first setup.
    ParticleSystem* getSystem(int32_t key) const;
    int32_t getParticleCount() const;
    const TArray<ParticleSystem*>& getSystems() const { return mSystems; }

    // The frame's meshes: every system lists its particles for the frame's camera now, then
    // jobs write the meshes while the caller goes on. Nothing may spawn, simulate or clear
    // before waitMeshJobs has returned (update, setup and clear wait themselves).
    void submitMeshTasks(const ParticleMeshFrame& frame);
    void waitMeshJobs();
    // Meshes are always built on the CPU here; expanding compact records on the GPU belongs to
    // a back end with structured-buffer vertex stages, which this one does not have.
    bool isGpuMeshGeneration() const { return false; }

private:
    void deleteMeshJobs();

    TArray<ParticleSystem*> mSystems;
    ParticleMeshJobs* mMeshJobs = nullptr;
    float mAccumulatedTime = 0.0f;  // gathered and not yet simulated
    float mStepLength = 1.0f / 60.0f;
    int32_t mStepCount = 0;
    int32_t mLastSimulatedStep = 0;
    // What the last update left: the unsimulated time up to its step count, and its blend.
    float mSavedTime = 0.0f;
    int32_t mSavedStepCount = 0;
    float mSavedInterpolation = -1.0f;
    float mInterpolation = -1.0f;   // the blend the meshes use; < 0: the renderer's
};

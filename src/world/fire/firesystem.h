// FireSystem: the fires burning on voxel shapes of the scene. A fire is a point fixed to a
// shape's body with a life of 10 s; while it burns it heats its neighbours, spreads to nearby
// wood and plastic, emits smoke, flames and sparks, scorches the voxels around it once and later
// burns one small hole through its body. Owned by the scene; stepped once per fixed step on the
// main thread (Scene::update), which also starts fires (tools, explosions) and douses them. With
// more than 5 fires the step's stages run as jobs beside the main thread's voxel work; each stage
// draws from its own random sequence, so the result is the same on any number of workers.
//
//   scene.fire->spawnFire(point);     // nothing unless wood or plastic is within reach
//   scene.fire->update(dt);           // once per fixed step
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/tmath.h"
#include "world/physics/geometry.h"

class BinReader;
class BinWriter;
class Body;
class Entity;
class ProximityGrid;
class Scene;
class FireRandom;
struct FireStepRandoms;
class Shape;

struct Fire {
    Shape* shape = nullptr;
    TVec3 localPosition;     // in the frame of the shape's body
    float lifetime = 10.0f;
    float age = 0.0f;        // seconds of burning, sped up by boost
    uint8_t painted = 0;     // the scorch has been painted
    uint8_t holed = 0;       // the hole has been burnt
    int32_t spreadCount = 0; // spreads while below 2; dousing sets 2
    float heat = 0.0f;
    float boost = 0.0f;      // extra burning from a blower; falls by 1 per second
    float smokeTimer = 0.0f, flameTimer = 0.0f, sparkTimer = 0.0f;
    float burned = 0.0f;     // age / lifetime
    TVec3 worldPosition;
};

// A cluster of nearby fires lit as one point light.
struct FireLight {
    TVec3 position;
    float weight = 0.0f;
    float radius = 0.0f;
    TColor color;
    float size = 0.0f;
    float lightRadius = 0.0f;
    uint8_t touched = 0;
    // Where the light was drawn at the last two steps, so that frames between steps place it
    // smoothly, as particles are placed.
    TVec3 previousRenderPosition;
    TVec3 renderPosition;
    int32_t stepStamp = -3;
    int32_t stepsSincePrevious = -1;

    // The position to draw at `interpolation` (0..1) of the way from the last step to the next.
    TVec3 drawnPosition(float interpolation) const;
};

class FireSystem {
public:
    static constexpr int32_t kDefaultMaxCount = 200;
    // Above this many fires the stages of a step run as jobs.
    static constexpr int32_t kSerialFireCount = 5;

    explicit FireSystem(Scene* scene);
    ~FireSystem();
    FireSystem(const FireSystem&) = delete;
    FireSystem& operator=(const FireSystem&) = delete;

    // After every level load: the grid over the level's world box.
    void setup(const TAabb& bounds);
    void clear();
    void update(float dt);
    // Adds at most one fire near a world point: none within 0.5 m already, a voxel within 0.5 m
    // and wood or plastic among the 5 × 5 × 5 voxels around it. True when a fire was added.
    bool spawnFire(const TVec3& point);
    // The leaf blower: fires ahead of the point burn faster.
    void fanFires(const TVec3& point, const TVec3& direction, float radius);

    // Queries (current body transforms, not the cached world positions).
    int32_t countFiresInBox(const TAabb& box) const;
    bool queryClosestFire(const TVec3& point, float maxDistance, TVec3* outPosition) const;
    bool isFireNear(const TVec3& point, float distance) const;
    int32_t removeFiresInBox(const TAabb& box);
    float getClosestFireDistance(const TVec3& point) const;
    // The scene destroys a shape (only its Entity part is left: compared, never used).
    void removeFiresOnShape(const Entity* shape);
    int32_t count() const { return mFires.count(); }
    const TArray<Fire>& fires() const { return mFires; }
    TArray<Fire>& fires() { return mFires; }
    const TArray<FireLight>& lights() const { return mLights; }
    // Once per drawn frame: notes the step each light was last moved at (`step` counts the
    // scene's fixed steps), so that drawnPosition can place it between its last two steps.
    void stampLights(int32_t step);

    // The fire cap and spread threshold as the registry sets them this step (clamped).
    int32_t maxCount() const;
    float spreadThreshold() const;

    // The binary record: count, then per fire shape ref, local position, lifetime, age,
    // painted, holed, spread count. load refuses (false, ERROR) a count above maxRecords (what
    // the bytes left can hold) or a record cut short.
    static constexpr uint64_t kRecordBytes = 30;
    void save(BinWriter& writer) const;
    bool load(BinReader& reader, uint64_t maxRecords);
    // After the load's entity references were resolved: drops fires whose shape is gone.
    void resolveLoaded();
    // What the next step starts from beside the fires' records, for a quicksave: the random
    // sequences' seed and step number, then each fire's blower boost and emission timers, in
    // the order of the fires read just before. loadStepState refuses (false, ERROR) a count
    // other than the fires' or a record cut short.
    void saveStepState(BinWriter& writer) const;
    bool loadStepState(BinReader& reader);

    // The stages' random sequences start from this seed and the step number, which setSeed
    // restarts at 0. A clear starts them again from kDefaultSeed and step 0, so that a level's
    // fires burn the same whatever ran before it; the game's shared sequence is left alone.
    static constexpr uint32_t kDefaultSeed = 0x5eed;
    void setSeed(uint32_t seed);

    // Counters for tests and the debug overlay: voxels scorched and holes burnt since reset, and
    // steps whose stages ran as jobs or on the main thread alone.
    int32_t scorchCount = 0;
    int32_t holeCount = 0;
    int32_t jobSteps = 0;
    int32_t serialSteps = 0;

private:
    TVec3 firePosition(const Fire& fire) const;
    void runStagesSerially(const TVec3& up, int32_t maxCount, float threshold, FireStepRandoms& random,
                           TArray<Fire>& born);
    void runStagesAsJobs(const TVec3& up, int32_t maxCount, float threshold, FireStepRandoms& random,
                         TArray<Fire>& born);
    void positionFires(int32_t begin, int32_t end);
    void accumulateHeat();
    void updateLights(const TVec3& up, FireRandom& random);
    void scorch(const TVec3& up, FireRandom& random);
    void burnThrough();
    void spreadFires(const TVec3& up, int32_t maxCount, float threshold, FireRandom& random, TArray<Fire>& born);
    void emitSmoke(const TVec3& up, FireRandom& random);
    void emitFlames(const TVec3& up, FireRandom& random);
    void emitSparks(FireRandom& random);
    // Sounds asked for by the stages, played by the main thread once the stages are done.
    void playSounds();

    Scene* mScene;
    TArray<Fire> mFires;
    TArray<FireLight> mLights;
    TArray<Entity*> mLoadedShapes;  // references the binary load resolves
    // Per step: each fire's own heat before its neighbours add theirs (the heat stage reads it
    // while the positioning jobs change ages), and which fires foam doused (one byte each, written
    // by the job that positions the fire).
    TArray<float> mOwnHeat;
    TArray<uint8_t> mDoused;
    uint32_t mSeed = kDefaultSeed;
    uint32_t mStep = 0;
    ProximityGrid* mGrid = nullptr;
};

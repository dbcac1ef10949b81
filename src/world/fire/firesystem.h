// FireSystem: the fires burning on voxel shapes of the scene. A fire is a point fixed to a
// shape's body with a life of 10 s; while it burns it heats its neighbours, spreads to nearby
// wood and plastic, emits smoke, flames and sparks, scorches the voxels around it once and later
// burns one small hole through its body. Owned by the scene; stepped once per fixed step on the
// main thread (Scene::update), which also starts fires (tools, explosions) and douses them.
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
};

class FireSystem {
public:
    static constexpr int32_t kDefaultMaxCount = 200;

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

    // Counters for tests and the debug overlay: voxels scorched and holes burnt since reset.
    int32_t scorchCount = 0;
    int32_t holeCount = 0;

private:
    TVec3 firePosition(const Fire& fire) const;
    void positionFires(int32_t begin, int32_t end, const TVec3& up);
    void accumulateHeat();
    void updateLights(const TVec3& up);
    void spreadFires(const TVec3& up, int32_t maxCount, float threshold, TArray<Fire>& born);
    void emitSmoke(const TVec3& up);
    void emitFlames(const TVec3& up);
    void emitSparks();

    Scene* mScene;
    TArray<Fire> mFires;
    TArray<FireLight> mLights;
    TArray<Entity*> mLoadedShapes;  // references the binary load resolves
    ProximityGrid* mGrid = nullptr;
};

// SceneModifier: a one-shot pass that changes the voxels of every shape of the scene in
// parallel. A first pass asks each shape, on its own, which voxels to write (apply), so every
// question sees the scene as it was; a second pass grows each grid to hold its writes and
// writes them. SnowModifier, the only one, lays a skin of snow (palette index 254, drawn but not
// solid) on every surface open to the sky; the level load runs it when the environment asks
// for snow on the ground. Runs on the loading thread, which waits for its jobs.
//
//   SnowModifier snow(scene, environment.snowDirection, environment.snowSpread);
//   snow.run();                          // or snow.ask(shapes) a batch at a time, then snow.write()
#pragma once

#include <atomic>
#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/tthread.h"
#include "tlib/base/tvec.h"

class Scene;
class Shape;

class SceneModifier {
public:
    struct VoxelEdit {
        int16_t x, y, z;
        uint8_t index;
    };
    struct ShapeEdit {
        Shape* shape = nullptr;
        TArray<VoxelEdit> voxels;
        Int3 boxMin, boxMax;  // the grid box after the edit, in the grid's current coordinates
        int64_t work = 0;     // what apply did, in work units (TCostAccount)
    };

    explicit SceneModifier(Scene& scene) : mScene(scene) {}
    virtual ~SceneModifier() = default;
    // Applies the modifier to every shape; empty again afterwards.
    void run();
    // run in two parts, for a caller that asks a batch of shapes at a time (a load lays snow
    // while its allowance lasts): the writes of the shapes asked, then all of them written at
    // once, so that every question still sees the scene as it was.
    void ask(const TArray<Shape*>& shapes);
    void write();
    // Appends the writes for edit->shape (job threads; reads the scene only).
    virtual void apply(ShapeEdit* edit) = 0;

    // The most voxels a grid may hold on an axis (the renderer's largest 3D texture).
    int32_t maxSide = 2048;

    // The work units the runs since the last call did (done on job threads: the caller spends
    // them on its own).
    int64_t takeWork() { return mWork.exchange(0); }

protected:
    Scene& mScene;

private:
    void collectShapes(const TArray<Shape*>& shapes, int32_t first, int32_t end);
    TArray<ShapeEdit*> mEdits;
    TMutex mMutex;
    std::atomic<int64_t> mWork{0};
};

class SnowModifier : public SceneModifier {
public:
    // Work units of a voxel looked at, and of one open to the sky (a water test and a ray cast
    // of 30 m: about a microsecond).
    static constexpr int64_t kCellsPerUnit = 64;
    static constexpr int64_t kUnitsPerRay = 32;
    SnowModifier(Scene& scene, const TVec3& direction, float spread)
        : SceneModifier(scene), mDirection(direction), mSpread(spread)
    {
    }
    void apply(ShapeEdit* edit) override;

private:
    TVec3 mDirection;  // the way snow falls
    float mSpread;     // jitter added to the sky direction
};

// SceneModifier: a one-shot pass that changes the voxels of every shape of the scene in
// parallel. A first pass asks each shape, on its own, which voxels to write (apply), so every
// question sees the scene as it was; a second pass grows each grid to hold its writes and
// writes them. SnowModifier, the only one, lays a skin of snow (palette index 254, drawn but not
// solid) on every surface open to the sky; the level load runs it when the environment asks
// for snow on the ground. Runs on the loading thread, which waits for its jobs.
//
//   SnowModifier snow(scene, environment.snowDirection, environment.snowSpread);
//   snow.run();
#pragma once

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
    };

    explicit SceneModifier(Scene& scene) : mScene(scene) {}
    virtual ~SceneModifier() = default;
    // Applies the modifier to every shape; empty again afterwards.
    void run();
    // Appends the writes for edit->shape (job threads; reads the scene only).
    virtual void apply(ShapeEdit* edit) = 0;

    // The most voxels a grid may hold on an axis (the renderer's largest 3D texture).
    int32_t maxSide = 2048;

protected:
    Scene& mScene;

private:
    void collectShapes(int32_t first, int32_t end);
    TArray<ShapeEdit*> mEdits;
    TMutex mMutex;
};

class SnowModifier : public SceneModifier {
public:
    SnowModifier(Scene& scene, const TVec3& direction, float spread)
        : SceneModifier(scene), mDirection(direction), mSpread(spread)
    {
    }
    void apply(ShapeEdit* edit) override;

private:
    TVec3 mDirection;  // the way snow falls
    float mSpread;     // jitter added to the sky direction
};

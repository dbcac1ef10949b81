// InterpolatedTransform: the render interpolation record of a shape. Fed the transform of the
// current fixed step once or more per rendered frame, it answers the blend of the last two
// steps by the fraction of the step that has passed, or the newest transform after a longer
// gap. Owned by its shape. The renderer's culling jobs call get on worker threads while the
// scene's shadow preparation calls it on the main thread, so get holds a small lock of its own.
// InterpolatedPoint is the same for one point of a rope, which only one job at a time draws.
//
// The step clock (number of fixed steps run, fraction of the next one) belongs to the game
// frame, a floor above the world: the game object hands it down with setStepClock.
#pragma once

#include <atomic>
#include <cstdint>

#include "tlib/base/tquat.h"

struct InterpolatedTransform {
    int32_t stamp = -3; // the step count when a new step was last noticed
    int32_t gap = -1;   // fixed steps between the last two noticed steps
    TTransform previous;
    TTransform current;

    InterpolatedTransform() = default;
    // Copies take the record, never the lock.
    InterpolatedTransform(const InterpolatedTransform& o)
        : stamp(o.stamp), gap(o.gap), previous(o.previous), current(o.current)
    {
    }
    InterpolatedTransform& operator=(const InterpolatedTransform& o)
    {
        stamp = o.stamp;
        gap = o.gap;
        previous = o.previous;
        current = o.current;
        return *this;
    }

    // Notes t as the transform of the current step and answers the transform to draw. Safe to
    // call from several threads at once.
    TTransform get(const TTransform& t);
    // Forgets the history: the next get answers its transform unblended.
    void restart()
    {
        stamp = -3;
        gap = -1;
    }

private:
    std::atomic<uint8_t> mBusy{0};
};

struct InterpolatedPoint {
    int32_t stamp = -3;
    int32_t gap = -1;
    TVec3 prev;
    TVec3 cur;

    // Notes p as the point of the current step and answers the point to draw.
    TVec3 get(const TVec3& p);
};

// (1 − f)·a + f·b for positions, the shortest-arc slerp for rotations.
TTransform lerpTransform(const TTransform& a, const TTransform& b, float f);

using StepCountFunc = int32_t (*)();
using StepFractionFunc = float (*)();
// Where interpolation reads the step count and fraction; both read as 0 while unset.
void setStepClock(StepCountFunc count, StepFractionFunc fraction);
int32_t stepClockCount();
float stepClockFraction();

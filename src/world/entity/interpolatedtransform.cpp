#include "world/entity/interpolatedtransform.h"

#include "tlib/base/tjobs.h"

namespace {
StepCountFunc gStepCount = nullptr;
StepFractionFunc gStepFraction = nullptr;

// How far to blend from the previous step's value to the newest after a gap of steps: by the
// fraction of the step that has passed after one step, from the middle after two (the frame
// skipped one), not at all (the newest as it is) after a longer gap or none.
float stepBlend(int32_t gap)
{
    const float f = stepClockFraction();
    if (gap == 1)
        return f;
    if (gap == 2)
        return 0.5f + f * 0.5f;
    return 1.0f;
}
} // namespace

void setStepClock(StepCountFunc count, StepFractionFunc fraction)
{
    gStepCount = count;
    gStepFraction = fraction;
}

int32_t stepClockCount()
{
    return gStepCount ? gStepCount() : 0;
}

float stepClockFraction()
{
    return gStepFraction ? gStepFraction() : 0.0f;
}

TTransform lerpTransform(const TTransform& a, const TTransform& b, float f)
{
    TTransform out;
    out.pos = TVec3::lerp(a.pos, b.pos, f);
    TQuat::slerp(a.rot, b.rot, f, true, out.rot);
    return out;
}

TTransform InterpolatedTransform::get(const TTransform& t)
{
    // The first caller of a frame moves the record on; a second one at the same time must not
    // see it half moved (it would take the new transform as the previous one).
    while (mBusy.exchange(1, std::memory_order_acquire) != 0)
        tJobRingPause();
    const int32_t s = stepClockCount();
    if (s != stamp) {
        previous = current;
        gap = s - stamp;
        stamp = s;
    }
    current = t;
    const TTransform a = previous, b = current;
    const int32_t g = gap;
    mBusy.store(0, std::memory_order_release);
    const float f = stepBlend(g);
    return f < 1.0f ? lerpTransform(a, b, f) : b;
}

TVec3 InterpolatedPoint::get(const TVec3& p)
{
    const int32_t s = stepClockCount();
    if (s != stamp) {
        prev = cur;
        gap = s - stamp;
        stamp = s;
    }
    cur = p;
    const float f = stepBlend(gap);
    return f < 1.0f ? TVec3::lerp(prev, cur, f) : cur;
}

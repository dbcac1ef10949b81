#include "world/entity/interpolatedtransform.h"

namespace {
StepCountFunc gStepCount = nullptr;
StepFractionFunc gStepFraction = nullptr;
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
    int32_t s = stepClockCount();
    if (s != stamp) {
        previous = current;
        gap = s - stamp;
        stamp = s;
    }
    current = t;
    float f = stepClockFraction();
    if (gap == 1)
        return lerpTransform(previous, current, f);
    if (gap == 2)
        return lerpTransform(previous, current, 0.5f + f * 0.5f);
    return current;
}

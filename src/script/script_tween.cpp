/*
 * Computes the animated value of a script tween: a name picks the curve, start fixes the end
 * points, advance moves the elapsed time, and value maps that time through the curve onto the
 * range. The bounce curve comes from a table that is simulated once and then shared by all tweens.
 */
#include "script/script_tween.h"

#include <cmath>

#include "tlib/base/tvec.h"

namespace {

constexpr int32_t kBounceSize = 512;

struct BounceTable {
    float values[kBounceSize];
    BounceTable()
    {
        float v = 0.0f;
        float p = 0.0f;
        for (int32_t i = 0; i < kBounceSize; i++) {
            // The pull shrinks as p nears 1, and 2% of the speed is lost per step.
            v = (1.0f - p) * 0.0007f + v * 0.98f;
            const float a = (float(i) / 511.0f) * (float(i) / 511.0f);
            // The weight a, the squared progress, blends the spring into 1: it is 0 at the first
            // entry and exactly 1 at the last, so the curve ends on target wherever the spring is.
            values[i] = (1.0f - a) * p + a;
            p = p + v;
        }
    }
};

}  // namespace

int32_t scriptTweenKind(const TString& name)
{
    // The order must follow ScriptTweenKind, as position plus one is the kind: "cosine" at 3 gives
    // 4.
    const char* const names[] = {"linear", "easein", "easeout", "cosine", "bounce"};
    for (int32_t i = 0; i < 5; i++)
        if (name == names[i])
            return i + 1;
    return SCRIPT_TWEEN_JUMP;
}

float scriptTweenBounce(int32_t index)
{
    static const BounceTable table;
    // A restored tween may carry an elapsed time outside 0..duration; the index stays inside.
    if (index < 0)
        index = 0;
    if (index >= kBounceSize)
        index = kBounceSize - 1;
    return table.values[index];
}

ScriptTween ScriptTween::start(float current, float target, int32_t kind, float duration)
{
    ScriptTween t;
    t.kind = kind;
    t.duration = duration;
    t.elapsed = 0.0f;
    // From 10 towards 110 the tween starts at 11.
    t.from = current + (target - current) * 0.01f;
    t.to = target;
    return t;
}

float ScriptTween::value() const
{
    // Also keeps the division below from being 0 / 0.
    if (duration == 0.0f)
        return to;
    const float t = elapsed / duration;
    float c;
    switch (kind) {
    case SCRIPT_TWEEN_LINEAR:
        c = t;
        break;
    case SCRIPT_TWEEN_EASE_IN: {
        const float k = 1.0f - std::cos(t * kPi / 2.0f);
        c = k * k;
        break;
    }
    case SCRIPT_TWEEN_EASE_OUT:
        c = std::pow(std::sin(t * kPi / 2.0f), 0.5f);
        break;
    case SCRIPT_TWEEN_COSINE:
        c = (1.0f - std::cos(t * kPi)) / 2.0f;
        break;
    case SCRIPT_TWEEN_BOUNCE: {
        // Entries are not interpolated: t = 0.5 gives 255.5, which reads entry 255.
        const float index = t * 511.0f;
        // NaN and huge values land on an end of the table instead of an undefined conversion.
        c = scriptTweenBounce(index != index ? 0 : index >= 511.0f ? 511 : index <= 0.0f ? 0 : int32_t(index));
        break;
    }
    default:
        c = 1.0f;
        break;
    }
    return from + (to - from) * c;
}

bool ScriptTween::advance(float dt)
{
    // With a duration of 2, 1.9 plus 0.2 stops at 2 and reports the end; a zero duration ends on
    // the first call.
    elapsed = elapsed + dt < duration ? elapsed + dt : duration;
    return elapsed >= duration;
}

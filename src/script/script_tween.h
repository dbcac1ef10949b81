// ScriptTween: a number that a script animates from one value to another over a duration along
// a named curve (SetValue, SetValueInTable). The host keeps its tweens and advances them once
// per tick; this file holds the record and the curves. Main thread (the bounce table is built
// once, thread-safely, on first use).
//
//   ScriptTween t = ScriptTween::start(current, target, scriptTweenKind("easeout"), 2.0f);
//   t.elapsed = 0.5f;  float v = t.value();
#pragma once

#include <cstdint>

#include "tlib/base/tstring.h"

enum ScriptTweenKind : int32_t {
    SCRIPT_TWEEN_JUMP = 0,    // any unknown name: the target at once
    SCRIPT_TWEEN_LINEAR = 1,
    SCRIPT_TWEEN_EASE_IN = 2,
    SCRIPT_TWEEN_EASE_OUT = 3,
    SCRIPT_TWEEN_COSINE = 4,
    SCRIPT_TWEEN_BOUNCE = 5,
};

// "linear", "easein", "easeout", "cosine", "bounce"; anything else is the jump.
int32_t scriptTweenKind(const TString& name);

struct ScriptTween {
    int32_t kind = SCRIPT_TWEEN_JUMP;
    float duration = 0.0f;  // seconds
    float elapsed = 0.0f;   // seconds, 0..duration while it runs
    float from = 0.0f;
    float to = 0.0f;

    // A tween from `current` towards `target`, starting one hundredth of the way there.
    static ScriptTween start(float current, float target, int32_t kind, float duration);
    // The value at the elapsed time (single-precision throughout).
    float value() const;
    // elapsed = min(elapsed + dt, duration); true once it has reached the duration.
    bool advance(float dt);
};

// The bounce curve's table entry (a damped spring rising towards 1): 0 at 0, 1 at 511.
float scriptTweenBounce(int32_t index);

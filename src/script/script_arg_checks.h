// Strict reads of script arguments for the sound, haptic and effect natives. A left-out (or nil)
// argument takes its default; one of the wrong type, a number that is NaN or infinite, or a count
// beyond what the native can do raises a script error naming the native and the argument, so a
// broken script learns of its fault at the call instead of playing silence at the origin.
#pragma once

#include <cstdint>

#include "tlib/base/tstring.h"
#include "tlib/base/tvec.h"

class ScriptCore;
class TLuaStack;

struct ScriptArgs {
    ScriptCore& host;
    const TLuaStack& args;
    const char* native;

    bool given(int32_t i) const;
    // A finite number; `fallback` when left out.
    float number(int32_t i, float fallback) const;
    // A finite number inside [lo, hi].
    float numberIn(int32_t i, float fallback, float lo, float hi) const;
    // A whole number of things inside [lo, hi].
    int32_t count(int32_t i, int32_t fallback, int32_t lo, int32_t hi) const;
    // An entity handle: a finite number (0, no entity, when left out); past any handle reads 0.
    int32_t handle(int32_t i) const;
    bool boolean(int32_t i, bool fallback) const;
    // Text; numbers are refused like any other type.
    TString text(int32_t i) const;
    TString textOr(int32_t i, const TString& fallback) const;
    // A table of three finite numbers.
    TVec3 vector(int32_t i, const TVec3& fallback) const;
    [[noreturn]] void fail(int32_t i, const char* expected) const;
};

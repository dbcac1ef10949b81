/*
 * Turns script arguments into checked C++ values or raises a script error. The numeric readers all
 * go through number, which settles the default, the type and finiteness before they apply their
 * own range. Since fail does not return, the code after a failed check never sees the bad value.
 */
#include "script/script_arg_checks.h"

#include <cmath>

#include "script/scriptcore.h"
#include "tlib/script/tluastack.h"

bool ScriptArgs::given(int32_t i) const
{
    return !args.isNil(i);
}

void ScriptArgs::fail(int32_t i, const char* expected) const
{
    // Indices count from 0 in the natives but from 1 in the message.
    host.raiseError(TString::format("%s: argument %d must be %s", native, i + 1, expected));
}

float ScriptArgs::number(int32_t i, float fallback) const
{
    if (!given(i))
        return fallback;
    if (!args.isNumber(i))
        fail(i, "a number");
    const float v = args.getFloat(i);
    if (!std::isfinite(v))
        fail(i, "a finite number");
    return v;
}

float ScriptArgs::numberIn(int32_t i, float fallback, float lo, float hi) const
{
    const float v = number(i, fallback);
    // The fallback is checked too, so a default outside the range raises an error when the
    // argument is left out.
    if (v < lo || v > hi)
        host.raiseError(TString::format("%s: argument %d must lie in [%g, %g]", native, i + 1, double(lo), double(hi)));
    return v;
}

int32_t ScriptArgs::count(int32_t i, int32_t fallback, int32_t lo, int32_t hi) const
{
    const float v = number(i, float(fallback));
    if (v < float(lo) || v > float(hi))
        host.raiseError(TString::format("%s: argument %d must be a count from %d to %d", native, i + 1, lo, hi));
    // The fraction is dropped after the range check: 2.7 gives 2, while 0.5 with lo = 1 is
    // refused.
    return int32_t(v);
}

int32_t ScriptArgs::handle(int32_t i) const
{
    const float v = number(i, 0.0f);
    // Values below 1 or from 1073741824 up give 0, which also keeps the cast within int32_t.
    return v >= 1.0f && v < float(1 << 30) ? int32_t(v) : 0;
}

bool ScriptArgs::boolean(int32_t i, bool fallback) const
{
    if (!given(i))
        return fallback;
    if (!args.isBoolean(i))
        fail(i, "a boolean");
    return args.getBool(i);
}

TString ScriptArgs::text(int32_t i) const
{
    // There is no default here, so a left-out argument raises the error; textOr tests for that
    // first.
    if (!args.isString(i))
        fail(i, "a string");
    return args.getString(i);
}

TString ScriptArgs::textOr(int32_t i, const TString& fallback) const
{
    return given(i) ? text(i) : fallback;
}

TVec3 ScriptArgs::vector(int32_t i, const TVec3& fallback) const
{
    if (!given(i))
        return fallback;
    if (!args.isTable(i))
        fail(i, "a vector");
    TVec3 v;
    args.getFloats(i, &v.x, 3);
    if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z))
        fail(i, "a vector of finite numbers");
    return v;
}

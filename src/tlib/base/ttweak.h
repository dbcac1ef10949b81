// Live tweak values: a constant written as TWEAK(value) is remembered, the first time its line
// runs, under its source file and line; afterwards the line reads the remembered value. A poll
// notices a source file saved since, reads the TWEAK argument again from that very line and
// replaces the value, so a running program picks up an edited number without a rebuild.
// Without a store (the default) every TWEAK simply yields its source value. Main thread only:
// the store has no lock.
//
//   tweakCreateStore();
//   float speed = TWEAK(4.5f);          // edit the number in the source and save...
//   tweakPoll();                        // ...and the next read returns the new one
#pragma once

#include <cstdint>

#include "tlib/base/tvec.h"

class TString;

enum TweakType : int32_t {
    TWEAK_INT = 0,
    TWEAK_FLOAT = 1,
    TWEAK_BOOL = 2,
    TWEAK_VEC2 = 3,
    TWEAK_VEC3 = 4,
    TWEAK_VEC4 = 5,
    TWEAK_COLOR = 6,
};

void tweakCreateStore();
void tweakDestroyStore();
bool tweakHasStore();
// The number of places remembered (0 without a store).
int32_t tweakCount();

// The getters behind TWEAK: the remembered value of (file, line), remembering `value` when the
// place is new. `file` is compared by address: pass __FILE__.
int tweakInt(int value, const char* file, int32_t line);
float tweakFloat(float value, const char* file, int32_t line);
bool tweakBool(bool value, const char* file, int32_t line);
TVec2 tweakVec2(const TVec2& value, const char* file, int32_t line);
TVec3 tweakVec3(const TVec3& value, const char* file, int32_t line);
TVec4 tweakVec4(const TVec4& value, const char* file, int32_t line);
TColor tweakColor(const TColor& value, const char* file, int32_t line);

// Re-reads the value of every place whose file was modified since its value was taken.
void tweakPoll();
// The argument text of the TWEAK on the line (counted from 1) of the file: from just after
// "TWEAK(" to its matching parenthesis, trimmed; empty when the line has none, has two (logged
// as an ERROR), or the file cannot be read.
TString tweakReadLine(const char* file, int32_t line);

inline int tweakValue(int v, const char* file, int32_t line) { return tweakInt(v, file, line); }
inline float tweakValue(float v, const char* file, int32_t line) { return tweakFloat(v, file, line); }
inline bool tweakValue(bool v, const char* file, int32_t line) { return tweakBool(v, file, line); }
inline TVec2 tweakValue(const TVec2& v, const char* file, int32_t line) { return tweakVec2(v, file, line); }
inline TVec3 tweakValue(const TVec3& v, const char* file, int32_t line) { return tweakVec3(v, file, line); }
inline TVec4 tweakValue(const TVec4& v, const char* file, int32_t line) { return tweakVec4(v, file, line); }
inline TColor tweakValue(const TColor& v, const char* file, int32_t line) { return tweakColor(v, file, line); }

// The value's type picks the getter. Only one TWEAK per line: the poll cannot tell two apart.
#define TWEAK(value) tweakValue((value), __FILE__, __LINE__)

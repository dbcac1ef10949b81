// TCurve: a key-frame curve of (x, y) keys, kept sorted by x and evaluated as a uniform
// Catmull-Rom spline between neighbouring keys, flat beyond the end keys. Haptic envelopes,
// attenuation curves and tool timing use it. A value owned by its user; not locked.
//
//   TCurve fade(TVec2(0, 1));  fade.addKey(TVec2(2, 0));
//   float gain = fade.evaluate(t);
#pragma once

#include "tlib/base/tarray.h"
#include "tlib/base/tvec.h"

class TCurve {
public:
    // An empty curve evaluates to 0 everywhere.
    TCurve() = default;
    explicit TCurve(const TVec2& key);
    // Copies the keys and sorts them once (adding many keys one by one sorts each time).
    explicit TCurve(const TArray<TVec2>& keys);
    TCurve(const TCurve& other);
    TCurve& operator=(const TCurve& other);

    // Appends the key and sorts the keys again.
    void addKey(const TVec2& key);
    float evaluate(float x) const;

    const TArray<TVec2>& keys() const { return mKeys; }
    int32_t keyCount() const { return mKeys.count(); }

    // "((x,y)(x,y)...)".
    TString toString() const;

private:
    void sortKeys();

    TArray<TVec2> mKeys;
};

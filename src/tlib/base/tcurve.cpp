// TCurve key handling and evaluation.
#include "tlib/base/tcurve.h"

#include <algorithm>

#include "tlib/base/tsort.h"
#include "tlib/base/tstring.h"

TCurve::TCurve(const TVec2& key) { mKeys.push(key); }

TCurve::TCurve(const TArray<TVec2>& keys) : mKeys(keys) { sortKeys(); }

TCurve::TCurve(const TCurve& other) : mKeys(other.mKeys) { sortKeys(); }

TCurve& TCurve::operator=(const TCurve& other) {
    if (this != &other) {
        mKeys = other.mKeys;
        sortKeys();
    }
    return *this;
}

void TCurve::sortKeys() {
    // The last argument is an inclusive index, which would be -1 for an empty array; a single key
    // needs no sorting.
    if (mKeys.count() > 1)
        sortCurveKeys(mKeys.data(), 0, mKeys.count() - 1);
}

void TCurve::addKey(const TVec2& key) {
    mKeys.push(key);
    sortKeys();
}

float TCurve::evaluate(float x) const {
    int n = mKeys.count();
    if (n == 0)
        return 0.0f;
    if (x >= mKeys[n - 1].x)
        return mKeys[n - 1].y;
    if (x <= mKeys[0].x)
        return mKeys[0].y;
    // Stops at the first key whose x is not below the argument, so key i - 1 lies strictly below
    // it and the divisor of t stays above zero even when keys share an x.
    int i = 1;
    while (i < n - 1 && !(x <= mKeys[i].x))
        ++i;
    // At either end the missing outer neighbour is replaced by the end key itself. With keys (0,1)
    // and (2,0), x = 1 gives p0 = p1 = 1, p2 = p3 = 0, t = 0.5 and a result of 0.5.
    float p0 = mKeys[std::max(i - 2, 0)].y;
    float p1 = mKeys[i - 1].y;
    float p2 = mKeys[i].y;
    float p3 = mKeys[std::min(i + 1, n - 1)].y;
    float t = (x - mKeys[i - 1].x) / (mKeys[i].x - mKeys[i - 1].x);
    return 0.5f * (2.0f * p1 + (p2 - p0) * t + (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3) * t * t +
                   (3.0f * p1 - p0 - 3.0f * p2 + p3) * t * t * t);
}

TString TCurve::toString() const {
    TString out("(");
    for (const TVec2& k : mKeys) {
        out += "(";
        out += TString::fromFloat(k.x, 5);
        out += ",";
        out += TString::fromFloat(k.y, 5);
        out += ")";
    }
    out += ")";
    return out;
}

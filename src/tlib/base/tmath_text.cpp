// Text forms of the maths types: every number with five decimals and trailing zeros dropped
// (TString::fromFloat precision 5), as the registry, the scripts and debug output expect.
#include "tlib/base/tmath.h"
#include "tlib/base/tstring.h"

namespace {

// The one place that picks the number format: vectors, quaternions, transforms and matrices all
// reach it, directly or through appendList.
void appendNumber(TString& out, float v) { out += TString::fromFloat(v, 5); }

// Adds to what `out` already holds, so a matrix can build its text column by column in one string.
void appendList(TString& out, const float* v, int n, char open, char close) {
    out += open;
    for (int i = 0; i < n; ++i) {
        if (i > 0)
            out += ", ";
        appendNumber(out, v[i]);
    }
    out += close;
}

TString list(const float* v, int n, char open = '(', char close = ')') {
    TString out;
    appendList(out, v, n, open, close);
    return out;
}

}  // namespace

// Passing &x with a count relies on the components lying consecutively as floats in declaration
// order.
TString TVec2::toString() const { return list(&x, 2); }
TString TVec3::toString() const { return list(&x, 3); }
TString TVec4::toString() const { return list(&x, 4); }
TString TQuat::toString() const { return list(&x, 4, '{', '}'); }

TString TTransform::toString() const {
    TString out = pos.toString();
    out += "/";
    out += rot.toString();
    return out;
}

// The angle follows the slash without brackets and as stored, with no unit conversion.
TString TTransform2D::toString() const {
    TString out = pos.toString();
    out += "/";
    appendNumber(out, angle);
    return out;
}

TString TMat2::toString() const {
    TString out("{");
    appendNumber(out, m[0]);
    out += ", ";
    appendNumber(out, m[1]);
    // Elements 0 and 1 form column 0, so the dashes separate columns, not rows.
    out += " -- ";
    appendNumber(out, m[2]);
    out += ", ";
    appendNumber(out, m[3]);
    out += "}";
    return out;
}

TString TMat3::toString() const {
    TString out;
    for (int c = 0; c < 3; ++c) {
        if (c > 0)
            out += "\n";
        appendList(out, m + c * 3, 3, '(', ')');
    }
    return out;
}

TString TMat4::toString() const {
    TString out;
    for (int c = 0; c < 4; ++c) {
        if (c > 0)
            out += "\n";
        // Each text line is a column: c = 3 starts at element 12, so the translation is on the
        // last line.
        appendList(out, m + c * 4, 4, '(', ')');
    }
    return out;
}

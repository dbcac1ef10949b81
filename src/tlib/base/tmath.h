// The engine's value maths in one include: vectors and colours (tvec.h), quaternions and rigid
// transforms (tquat.h), and matrices (tmat.h). Conventions: radians unless a name says degrees,
// column-major matrices, quaternion product a*b applies b first, zero vectors normalise to Z.
#pragma once

#include "tlib/base/tvec.h"
#include "tlib/base/tquat.h"
#include "tlib/base/tmat.h"

// Mass, centre of mass and inertia tensor of a closed triangle mesh of uniform density, by
// exact polyhedral integration (Mirtich 1996). Triangles wind counter-clockwise seen from
// outside. Pure function; safe on any thread.
#pragma once

#include <cstdint>

#include "tlib/base/tmath.h"

// Largest mesh the integration accepts.
constexpr int32_t kMassPropsMaxVertices = 1024;
constexpr int32_t kMassPropsMaxFaces = 4096;

// indexCount/3 triangles. The inertia is about the centre of mass. False, with a log line and
// the outputs untouched, when the mesh is larger than the limits above, an index is out of
// range, or the mesh encloses no volume.
bool computeMassProperties(const TVec3* vertices, int32_t vertexCount, const int32_t* indices, int32_t indexCount,
                           float density, TVec3& centre, float& mass, TMat3& inertia);

// HoleRequest and the hardness table: what one hole asks of the destruction service and which
// voxels each of its three radii may take. A hole reaches hardness level 2 inside its hard
// radius, 1 inside its medium radius and 0 inside its soft radius; a voxel goes when the level
// reached at its place is at least the level of its material kind. Plain values; any thread.
//
//   HoleRequest hole{centre, 1.0f, 0.6f, 0.2f};
//   if (materialHardnessLevel(MATERIAL_ROCK) == kHardnessNever) ...   // rock never goes
#pragma once

#include <cstdint>

#include "tlib/base/tvec.h"

struct HoleRequest {
    TVec3 centre;             // world position
    float softRadius = 0.0f;  // level 0 goes within it (glass, wood, plaster, dirt ...)
    float mediumRadius = 0.0f; // level 1 (masonry, metal)
    float hardRadius = 0.0f;  // level 2 (hardmetal, hardmasonry)

    // Every number finite. Scripts and tools may send anything; the service refuses the rest.
    bool isFinite() const;
};

// The level that nothing reaches: heavymetal, rock and kind 0 survive every hole.
constexpr uint8_t kHardnessNever = 3;

// The hardness level of a material kind (0 .. 14); kHardnessNever outside the kinds.
uint8_t materialHardnessLevel(int32_t kind);

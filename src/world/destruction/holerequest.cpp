#include "world/destruction/holerequest.h"

#include <cmath>

#include "world/vox/palette.h"

namespace {

const uint8_t kHardness[MATERIAL_KIND_COUNT] = {
    3, // none
    0, // glass
    0, // wood
    1, // masonry
    0, // plaster
    1, // metal
    3, // heavymetal
    3, // rock
    0, // dirt
    0, // foliage
    0, // plastic
    2, // hardmetal
    2, // hardmasonry
    0, // ice
    0, // unphysical
};

} // namespace

uint8_t materialHardnessLevel(int32_t kind)
{
    return kind >= 0 && kind < MATERIAL_KIND_COUNT ? kHardness[kind] : kHardnessNever;
}

bool HoleRequest::isFinite() const
{
    return std::isfinite(centre.x) && std::isfinite(centre.y) && std::isfinite(centre.z) && std::isfinite(softRadius) &&
           std::isfinite(mediumRadius) && std::isfinite(hardRadius);
}

/*
 * Defines the accumulator pointer, initially null so samples are dropped, and a name lookup whose
 * unsigned comparison also rejects negative categories.
 */
#include "tlib/base/tprofile.h"

TProfileSamples* gProfileSamples = nullptr;

const char* profilerCategoryName(int32_t category)
{
    static const char* const kNames[PROFILE_CATEGORY_COUNT] = {
        "CPU total", "Destruction", "Particle", "Path planning", "Physics", "Rendering", "Screen", "Script", "Water",
    };
    return uint32_t(category) < uint32_t(PROFILE_CATEGORY_COUNT) ? kNames[category] : "";
}

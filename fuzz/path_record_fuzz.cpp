// Feeds arbitrary bytes to the path recorder's file reader. Nothing may crash or size an
// allocation from an unchecked count; what it accepts must write back to the same bytes, so a
// file that loads is exactly a file the recorder could have written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "game/pathrecorder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TArray<PathSample> samples;
    float length = 0.0f;
    if (!PathRecorder::decode(data, int64_t(size), samples, length))
        return 0;
    TArray<uint8_t> again;
    PathRecorder::encode(samples, length, again);
    // The writer puts its own version in; the rest must match byte for byte.
    if (size_t(again.count()) != size || std::memcmp(again.data(), data, 5) != 0 ||
        std::memcmp(again.data() + 8, data + 8, size - 8) != 0)
        std::abort();
    return 0;
}

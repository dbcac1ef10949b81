// Feeds arbitrary bytes to the WAVE reader and on into a sound at the mixer's rate: headers
// that lie about their format or size must be refused, never crash or allocate by their word.
#include <cstddef>
#include <cstdint>

#include "audio/taudiosample.h"
#include "audio/twav.h"
#include "audio_fuzz_mixer.h"
#include "tlib/base/tstream.h"
#include "tlib/base/tstring.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    {
        TMemoryStream in;
        in.write(data, size);
        TWavReader reader;
        if (reader.open(in, size)) {
            TMemoryStream out;
            reader.copyData(out);
        }
    }
    TMemoryStream in;
    in.write(data, size);
    if (TAudioSample* s = fuzzMixer().decodeSample(in, uint32_t(size), "wav"))
        s->release();
    return 0;
}

// Feeds arbitrary bytes to the Ogg Vorbis decoder: open, reads of odd sizes, a skip (in one walk
// and, on a twin, in steps, which must land alike) and a seek to frames taken from the input, a
// start again at the first audio page (which must give what a new open gives), and a whole decode
// into a sound at the mixer's rate. Corrupt or hostile streams must fail or end early, never
// crash, hang or allocate without bound.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "audio/taudiosample.h"
#include "audio/tvorbisdecoder.h"
#include "audio_fuzz_mixer.h"
#include "tlib/base/tcost_account.h"
#include "tlib/base/tstream.h"
#include "tlib/base/tstring.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    // The last four bytes pick the read sizes and the skip target.
    uint32_t options = 0;
    if (size >= 4)
        memcpy(&options, data + size - 4, 4);

    {
        TMemoryStream in;
        in.write(data, size);
        TVorbisDecoder decoder;
        if (decoder.open(in, int(size))) {
            int16_t buffer[4096];
            const int first = int(options & 4095) + 1;
            decoder.read(buffer, first);
            // The same skip in steps (as a stream under the mixer lock walks) on a twin: it must
            // land where the one walk lands and go on with the same samples.
            TMemoryStream twinIn;
            twinIn.write(data, size);
            TVorbisDecoder twin;
            twin.open(twinIn, int(size));
            twin.read(buffer, first);
            twin.startSkip(int(options >> 12));
            const int32_t step = int32_t(options & 0xFFFF) + 1;
            int steps = 0;
            while (!twin.skipStep(step))
                if (++steps > (TVorbisDecoder::kMaxSkipBytes >> 12) + 2)
                    __builtin_trap();  // a step that walks nothing
            const int reached = decoder.skipTo(int(options >> 12));
            int16_t twinBuffer[2048];
            int16_t oneWalkBuffer[2048];
            const int twinGot = twin.read(twinBuffer, int(sizeof(twinBuffer)));
            const int oneWalkGot = decoder.read(oneWalkBuffer, int(sizeof(oneWalkBuffer)));
            if (twin.skipReached() != reached || twinGot != oneWalkGot ||
                memcmp(twinBuffer, oneWalkBuffer, size_t(oneWalkGot > 0 ? oneWalkGot : 0)) != 0)
                __builtin_trap();
            for (int i = 0; i < 64; i++)
                if (decoder.read(buffer, int(sizeof(buffer)) - (i & 3)) == 0)
                    break;
            // A seek by the pages' positions, through a stream that moves to any offset; one that
            // could not move is started again before it reads.
            TMemoryStream movable;
            movable.write(data, size);
            const auto inputAt = [&movable](int32_t offset) -> TInputStream* {
                movable.setReadPos(uint64_t(offset));
                return &movable;
            };
            if (decoder.seek(int(options >> 8), inputAt) < 0) {
                movable.setReadPos(0);
                decoder.rewind(movable);
            }
            for (int i = 0; i < 16; i++)
                if (decoder.read(buffer, int(sizeof(buffer))) == 0)
                    break;
        }
        // Started again at its first audio page, the stream gives what a new open gives.
        TMemoryStream again;
        again.write(data, size);
        if (decoder.rewind(again)) {
            int16_t rewound[2048];
            const int got = decoder.read(rewound, int(sizeof(rewound)));
            TMemoryStream fresh;
            fresh.write(data, size);
            TVorbisDecoder reopened;
            int16_t opened[2048];
            if (!reopened.open(fresh, int(size)) || reopened.read(opened, int(sizeof(opened))) != got ||
                memcmp(rewound, opened, size_t(got)) != 0)
                __builtin_trap();
        }
    }

    TMemoryStream in;
    in.write(data, size);
    // Charged as the game charges a mod's file: the work spends an allowance and stops with it.
    TChargeTo charge(TCostAccount::of("fuzz"));
    TWorkOn workingOn("fuzz input");
    if (TAudioSample* s = fuzzMixer().decodeSample(in, uint32_t(size), "ogg"))
        s->release();
    return 0;
}

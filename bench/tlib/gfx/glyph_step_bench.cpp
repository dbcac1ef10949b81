// The pace of a glyph's distance field made in steps (TFont::drawGlyph): a step's tests, then a
// reading of the thread's processor clock. What a reading costs, and what a whole field costs in
// steps of TFont::kSdfTestsPerStep (the pace of a block with time to spare, as before steps
// adapted to the block) and in steps of TFont::kSdfFewestTestsPerStep (the most readings a block
// with a small grant takes), against the field made at one go.
//   BM_ProcessorClockRead - osThreadProcessorNs
//   BM_GlyphField/<tests per step> - DejaVu Sans "g" at 64 pixels (0: at one go, no reading)
// Measured (processor time) on 8 cores at a load of 11-13, the two it ran on shared with a
// build: a reading 1.44-1.47 us; the field of 55 K tests 0.90-0.92 ms at one go, the same within
// the noise (under 1%) in steps of 32 K tests, 5-7% more in steps of 1,024 (54 readings). Only
// the last steps of a block whose time runs out are that small; a block with time to spare takes
// steps of 32 K tests.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "os/os_time.h"
#include "tlib/gfx/text/tfont.h"
#include "tlib/gfx/text/ttruetype.h"
#include "tests/support/file_bytes.h"

namespace {

void BM_ProcessorClockRead(benchmark::State& state)
{
    uint64_t sum = 0;
    for (auto _ : state)
        sum += osThreadProcessorNs();
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_ProcessorClockRead);

void BM_GlyphField(benchmark::State& state)
{
    static const std::string bytes = readFileBytes("data/ui/font/DejaVuSans.ttf");
    TTrueTypeFile file;
    if (bytes.empty() || !file.open(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), nullptr)) {
        state.SkipWithError("data/ui/font/DejaVuSans.ttf (run from the checkout)");
        return;
    }
    int32_t ascent, descent, gap;
    file.getVMetrics(ascent, descent, gap);
    const float scale = 64.0f / float(ascent - descent);
    const int32_t glyph = file.findGlyphIndex('g');
    const int64_t perStep = state.range(0);
    uint64_t clock = 0;
    int64_t tests = 0;
    for (auto _ : state) {
        TGlyphSdf sdf;
        sdf.begin(file, glyph, scale, TFont::kSdfPadding, TFont::kSdfOnEdge, TFont::kSdfDistanceScale, 4096);
        tests = sdf.totalTests();
        if (perStep <= 0) {
            sdf.advance(INT64_MAX);
        } else {
            while (!sdf.advance(perStep))
                clock += osThreadProcessorNs();
        }
        benchmark::DoNotOptimize(sdf.done());
    }
    benchmark::DoNotOptimize(clock);
    state.counters["tests"] = double(tests);
}
BENCHMARK(BM_GlyphField)->Arg(0)->Arg(TFont::kSdfTestsPerStep)->Arg(TFont::kSdfFewestTestsPerStep)->Unit(benchmark::kMicrosecond);

}  // namespace

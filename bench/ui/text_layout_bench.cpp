// Text layout and measuring of a 10 KB paragraph with markup and word wrap, against Dear ImGui's
// ImFont::CalcTextSizeA on the same text, font file (DejaVu Sans), pixel size and wrap width in
// the same run. Ours also parses the markup runs (links, colours) that ImGui measures as
// plain characters. Glyphs and atlas are warmed up before timing, as in a running menu.
//   BM_TextLayout     - TTextLayout: decode, wrap, per-line measuring (what UiText does)
//   BM_MeasureText    - measureText: decode, wrap, one measuring pass (UiGetTextSize)
//   BM_ImGuiCalcTextSizeA - the peer
// Counter "bytes_per_second" gives the throughput; the ratio of the timings is the goal
// (ours / ImGui <= 2).
#include <benchmark/benchmark.h>

#include <imgui.h>

#include <cfloat>
#include <cstdio>
#include <string>

#include "tlib/gfx/text/tfont.h"
#include "tlib/gfx/text/ttext_renderer.h"
#include "tlib/gfx/trenderer_context.h"
#include "tests/support/file_bytes.h"
#include "tests/support/null_context.h"

namespace {

const char* kFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr int kPixelSize = 24;
constexpr float kWrapWidth = 600.0f;

// About 10 KB of prose with a markup run every few sentences.
const std::string& paragraph()
{
    static const std::string text = [] {
        const char* sentences[] = {
            "The walls of the old harbour were built from pale stone, and every storm took a few more blocks away. ",
            "Bring the crane to the [[link;id=crane;label=north pier]] before the tide turns, or the cargo is lost. ",
            "Wooden crates break at once, while the steel beams bend, creak, and finally give way under the load. ",
            "Read the [[http://example.org/manual;label=field manual]] for the details of every tool you carry. ",
            "Fire spreads from plank to plank; water, sand and a quick hand with the extinguisher keep it small. ",
            "Press [[lmb;iconsize=32,32]] to grab, and hold it to carry what you picked up across the yard. ",
        };
        std::string out;
        for (int i = 0; out.size() < 10 * 1024; i++)
            out += sentences[i % 6];
        return out;
    }();
    return text;
}

struct Ours {
    NullContext context;
    std::string bytes = readFileBytes(kFontFile);
    TFont font;
    TTextRenderer text{context};
    bool ready = false;

    Ours()
    {
        ready = !bytes.empty() && font.load("bench", reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), kPixelSize);
        text.font = &font;
        text.wrapWidth = kWrapWidth;
        TTextLayout warm(paragraph().c_str(), text, TVec2(), false, false, TColor(), TColor(), TColor());
    }
};

Ours& ours()
{
    static Ours o;
    return o;
}

void BM_TextLayout(benchmark::State& state)
{
    Ours& o = ours();
    if (!o.ready) {
        state.SkipWithError("no font");
        return;
    }
    int32_t lines = 0;
    for (auto _ : state) {
        TTextLayout layout(paragraph().c_str(), o.text, TVec2(), false, false, TColor(), TColor(), TColor());
        lines = layout.lines.count();
        benchmark::DoNotOptimize(layout.maxWidth);
    }
    state.counters["lines"] = lines;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(paragraph().size()));
}
BENCHMARK(BM_TextLayout);

void BM_MeasureText(benchmark::State& state)
{
    Ours& o = ours();
    if (!o.ready) {
        state.SkipWithError("no font");
        return;
    }
    TVec2 min, max;
    for (auto _ : state) {
        o.text.measureText(paragraph().c_str(), min, max);
        benchmark::DoNotOptimize(max);
    }
    state.counters["height"] = max.y - min.y;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(paragraph().size()));
}
BENCHMARK(BM_MeasureText);

void BM_ImGuiCalcTextSizeA(benchmark::State& state)
{
    static ImFont* font = [] {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        ImFont* f = io.Fonts->AddFontFromFileTTF(kFontFile, float(kPixelSize));
        unsigned char* pixels;
        int width, height;
        io.Fonts->GetTexDataAsAlpha8(&pixels, &width, &height);
        return f;
    }();
    if (!font) {
        state.SkipWithError("no font");
        return;
    }
    const std::string& text = paragraph();
    ImVec2 size;
    for (auto _ : state) {
        size = font->CalcTextSizeA(float(kPixelSize), FLT_MAX, kWrapWidth, text.data(), text.data() + text.size());
        benchmark::DoNotOptimize(size);
    }
    state.counters["height"] = size.y;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_ImGuiCalcTextSizeA);

} // namespace

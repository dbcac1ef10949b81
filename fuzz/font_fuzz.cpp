// Loads arbitrary bytes as a TrueType font and renders glyphs from it into the atlas: font files
// come from mods, and stb_truetype trusts its input, so the checked reader must turn every
// damaged file into a failed load or glyphs without bitmaps, never a crash, hang or runaway
// allocation. Glyphs are made first as a mod's text makes them, within a small processor
// allowance a call (a costly glyph goes on over several calls), then all at once as the game's
// own text; the mod is reloaded once between its calls, and its atlas is held for it. The last
// byte picks the pixel size.
#include "tlib/base/tarray.h"
#include "tlib/base/tcost_account.h"
#include "tlib/gfx/text/tfont.h"
#include "tlib/gfx/trenderer_context.h"
#include "tests/support/null_context.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    static NullContext context;
    // Small sizes keep the distance fields cheap: the fuzzer is after the file's structure.
    const int32_t pixelSize = 8 + data[size - 1] % 25; // 8 to 32
    TFont font;
    if (!font.load("fuzz", data, size - 1, pixelSize))
        return 0;
    TCostAccount& mod = TCostAccount::of("local-fuzz");
    font.atlasAccount = &mod;  // a mod's font holds its atlas for the mod
    TArray<uint32_t> codePoints = {0, ' ', '0', 'A', 'B', 'V', 'g', 0xE9, 0x416, 0x4E00, 0x4E01, 0x1F600};
    for (int call = 0; call < 4; call++) {
        // The mod reloaded before the last call: its refused glyphs are tried again.
        if (call == 3)
            mod.forgetRefusedWork();
        TChargeTo charge(&mod, 0, 200'000);
        for (uint32_t c : codePoints)
            if (!font.addGlyph(c))
                break;
    }
    font.ensureGlyph(codePoints);
    font.updateAtlasTexture(context);
    font.buildAtlas(context);
    int32_t ascent, descent, gap;
    font.getMetrics(ascent, descent, gap);
    TVec2 q0, q1, a0, a1;
    float advance;
    font.getGlyphQuad('A', q0, q1, a0, a1, advance, 'V');
    // The replaced atlas textures go once their frames are done.
    for (int i = 0; i < 3; i++) {
        context.beginRender();
        context.endRender();
    }
    return 0;
}

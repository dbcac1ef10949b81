// Lays arbitrary text out with markup, word wrap and measuring over the built-in monospace font:
// text in menus and HUDs can come from mods, so any bytes must lay out, measure and batch
// without crashing or hanging. The first byte picks the wrap width and the style.
#include "tlib/base/tstring.h"
#include "tlib/gfx/text/tfont.h"
#include "tlib/gfx/text/tfont_registry.h"
#include "tlib/gfx/text/tlocalization.h"
#include "tlib/gfx/text/ttext_renderer.h"
#include "tlib/gfx/trenderer_context.h"
#include "tests/support/null_context.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// Textures kept in memory only.
// Every markup type is an icon of 16 × 8 texels; "lmb" is an input glyph.
struct FuzzIcons : TTextRenderer::TIconRenderer {
    FuzzIcons()
    {
        texture.desc.width = 16;
        texture.desc.height = 8;
    }
    void drawIcon(const TMat4&, TTexture*, const TVec2&, const TVec2&) override {}
    TTexture* getIconTexture(const TMarkup& m) override { return m.type.isEmpty() ? nullptr : &texture; }
    bool isIcon(const TMarkup& m) override { return m.type == "lmb"; }
    TTexture texture;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    static NullContext context;
    static FuzzIcons icons;
    static Localization* localization = [] {
        Localization* l = new Localization(0);
        l->getBase().add("self", "[[link;id=x;label=loc@self]] {string}");
        setLocalization(l);
        return l;
    }();
    (void)localization;

    // One font across inputs, so glyphs are rendered once; it starts over before its glyph set
    // and atlas (which only ever grow) get large.
    static TFont* font = nullptr;
    if (!font || font->codePoints.count() > 2000) {
        delete font;
        font = new TFont();
        if (!loadVeraMono(*font, 12))
            return 0;
    }
    TTextRenderer text(context);
    text.font = font;
    text.iconRenderer = (data[0] & 1) ? &icons : nullptr;
    text.wrapWidth = float(data[0] >> 1) * 4.0f; // 0 (no wrap) to 508 units
    text.underline = (data[0] & 0x80) != 0;
    text.alignment = data[0] % 3;
    text.autoFlush = false;
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);

    TVec2 min, max;
    text.measureText(body.c_str(), min, max);
    text.getLineCount(body.c_str());
    TTextLayout layout(body.c_str(), text, TVec2(10, -5), (data[0] & 2) != 0, (data[0] & 4) != 0,
                       TColor(1, 0, 0, 1), TColor(1, 1, 1, 1), TColor(1, 1, 1, 1));
    layout.onLink = [](TTextLayout& l, const TMarkup& m) { l.clickedLink = m.id; };
    TVec2 end;
    text.drawLayout(end, layout, 1 << 20);
    // The replaced atlas textures go once their frames are done.
    for (int i = 0; i < 3; i++) {
        context.beginRender();
        context.endRender();
    }
    return 0;
}

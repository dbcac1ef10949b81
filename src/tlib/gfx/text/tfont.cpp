#include "tlib/gfx/text/tfont.h"

#include <cmath>
#include <cstring>

#include <stb/stb_rect_pack.h>

#include "tlib/base/tlog.h"
#include "tlib/base/tmem/tmem.h"
#include "tlib/gfx/text/tlocalization.h"
#include "tlib/gfx/text/ttruetype.h"
#include "tlib/gfx/tgpu_deleter.h"
#include "tlib/gfx/trenderer_context.h"
#include "tlib/gfx/ttextureformat.h"

namespace {
uint64_t pairKey(uint32_t first, uint32_t second)
{
    return uint64_t(first) << 32 | second;
}
} // namespace

// The parsed font file and everything made from it at one pixel size.
struct TFontFace {
    THashMap<int32_t, TGlyph> glyphs;
    TTrueTypeFile info;                  // over the font bytes, which it does not copy
    TTexture* atlasTexture = nullptr;
    float scale = 0.0f;                  // font units to pixels: pixelSize / (ascender - descender)
    int32_t pixelSize = 0;
    THashMap<uint64_t, int32_t> kerning; // (first << 32 | second) to pixels
    stbrp_context packer;                // the incremental atlas; valid while nodes is not empty
    TArray<stbrp_node> nodes;
};

namespace {

bool sortedContains(const TArray<uint32_t>& sorted, uint32_t value, int32_t* position = nullptr)
{
    int32_t low = 0, high = sorted.count();
    while (low < high) {
        const int32_t middle = (low + high) / 2;
        if (sorted[middle] < value)
            low = middle + 1;
        else
            high = middle;
    }
    if (position)
        *position = low;
    return low < sorted.count() && sorted[low] == value;
}

void sortedInsert(TArray<uint32_t>& sorted, uint32_t value)
{
    int32_t position;
    if (!sortedContains(sorted, value, &position))
        sorted.insertAt(position, value);
}

// Linear magnification and minification: distance fields are read between texels.
constexpr uint8_t kFilterLinear = 0x3;

TTextureDesc atlasDescription(int32_t side)
{
    TTextureDesc desc;
    desc.type = TTextureDesc::kType2D;
    desc.width = uint32_t(side);
    desc.height = uint32_t(side);
    desc.format = TF_R8_UNORM;
    desc.filter = kFilterLinear;
    desc.mips = 1;
    return desc;
}

// Packs the rectangles into a packer of side² with the given node count; true when all fit.
bool packInto(stbrp_context& packer, TArray<stbrp_node>& nodes, int32_t side, int32_t nodeCount,
              TArray<stbrp_rect>& rects)
{
    nodes.resize(nodeCount);
    stbrp_init_target(&packer, side, side, nodes.data(), nodeCount);
    for (stbrp_rect& r : rects)
        r.was_packed = 0;
    return rects.isEmpty() || stbrp_pack_rects(&packer, rects.data(), rects.count()) != 0;
}

} // namespace

TFont::TFont() : face(new TFontFace())
{
    static uint64_t lastSerial = 0; // fonts are made on the main thread only
    serial = ++lastSerial;
}

TFont::~TFont()
{
    for (auto& entry : face->glyphs) {
        if (entry.second.ownsBitmap)
            TFreeFunc(entry.second.bitmap);
    }
    deleteTextureDeferred(face->atlasTexture);
    delete face;
}

bool TFont::load(const TString& fontName, const uint8_t* data, uint64_t size, int32_t pixelSize)
{
    name = fontName;
    const char* why = "bad pixel size";
    if (pixelSize < 1 || !face->info.open(data, size, &why)) {
        TLog::printf(LOG_ERROR, "Failed to parse font %s", name.c_str());
        TLog::printf(LOG_INFO, "Font %s: %s", name.c_str(), why);
        return false;
    }
    int32_t ascent, descent, lineGap;
    face->info.getVMetrics(ascent, descent, lineGap);
    face->pixelSize = pixelSize;
    face->scale = float(pixelSize) / float(ascent - descent);
    return true;
}

bool TFont::isLoaded() const
{
    return face->info.isOpen();
}

bool TFont::renderInto(uint32_t codePoint, TGlyph& g)
{
    if (!isLoaded())
        return false;
    const int32_t index = face->info.findGlyphIndex(codePoint);
    // Room for any real glyph (wide ones reach a few ems); larger boxes come from broken files.
    const int32_t maxSide = 4 * face->pixelSize + 2 * kSdfPadding + 32;
    int32_t width, height, xoff, yoff;
    uint8_t* bitmap = face->info.renderSdf(index, face->scale, kSdfPadding, kSdfOnEdge, kSdfDistanceScale, maxSide,
                                           width, height, xoff, yoff);
    // A face that maps the code point replaces whatever an earlier try left, even with no
    // bitmap (the space), so a fallback's missing-glyph box never stays on a mapped glyph.
    if (bitmap || index != 0) {
        if (g.ownsBitmap)
            TFreeFunc(g.bitmap);
        g.bitmap = bitmap;
        g.ownsBitmap = bitmap != nullptr;
        g.xoff = xoff;
        g.yoff = yoff;
        g.width = width;
        g.height = height;
    }
    if (bitmap)
        renderCount++;
    return index != 0;
}

void TFont::addGlyph(uint32_t codePoint)
{
    if (!isLoaded() || sortedContains(codePoints, codePoint))
        return;
    TGlyph g;
    g.codePoint = int32_t(codePoint);

    // The face that renders it: the active CJK language's fallback, this font, then the others.
    TFont* chosen = nullptr;
    TFont* preferred = nullptr;
    if (!getCjkLanguageCode().isEmpty()) {
        if (TFont** f = fallbacks.findValue(getCjkLanguageCode()))
            preferred = *f;
    }
    if (preferred && preferred->renderInto(codePoint, g))
        chosen = preferred;
    else if (renderInto(codePoint, g))
        chosen = this;
    else {
        for (auto& entry : fallbacks) {
            if (entry.second != preferred && entry.second && entry.second->renderInto(codePoint, g)) {
                chosen = entry.second;
                break;
            }
        }
    }
    if (!chosen)
        chosen = this;

    const TTrueTypeFile& source = chosen->face->info;
    const int32_t index = source.findGlyphIndex(codePoint);
    int32_t advanceWidth, bearing;
    source.getHMetrics(index, advanceWidth, bearing);
    g.advance = int32_t(std::floor(float(advanceWidth) * chosen->face->scale + 0.5f));

    if (source.hasKerning()) {
        for (uint32_t other : codePoints) {
            const int32_t otherIndex = source.findGlyphIndex(other);
            const int32_t before = source.getKernAdvance(index, otherIndex);
            const int32_t after = source.getKernAdvance(otherIndex, index);
            if (before != 0)
                setKerning(codePoint, other, int32_t(std::floor(before * chosen->face->scale + 0.5f)));
            if (after != 0)
                setKerning(other, codePoint, int32_t(std::floor(after * chosen->face->scale + 0.5f)));
        }
    }

    if (TGlyph* old = face->glyphs.findValue(int32_t(codePoint)); old && old->ownsBitmap)
        TFreeFunc(old->bitmap);
    face->glyphs.set(int32_t(codePoint), g);
    latinValid = false; // the map may have moved its records
    sortedInsert(codePoints, codePoint);
}

void TFont::ensureGlyph(const TArray<uint32_t>& sortedCodePoints)
{
    for (uint32_t c : sortedCodePoints)
        addGlyph(c);
}

void TFont::addLatin1Glyphs()
{
    for (uint32_t c = 32; c <= 126; c++)
        addGlyph(c);
    for (uint32_t c = 160; c <= 255; c++)
        addGlyph(c);
}

void TFont::placeBitmap(TGlyph& g, int32_t x, int32_t y, int32_t side, uint8_t* pixels, int32_t stride)
{
    for (int32_t row = 0; row < g.height; row++)
        memcpy(pixels + int64_t(y + 1 + row) * stride + x + 1, g.bitmap + int64_t(row) * g.width, g.width);
    g.atlasMin = TVec2(float(x + 1) / side, float(y + 1) / side);
    g.atlasMax = TVec2(float(x + 1 + g.width) / side, float(y + 1 + g.height) / side);
}

void TFont::replaceTexture(TTexture* texture)
{
    deleteTextureDeferred(face->atlasTexture);
    face->atlasTexture = texture;
}

void TFont::updateAtlasTexture(TRendererContext& renderer)
{
    if (!isLoaded())
        return;
    // Code points only ever join, and each update places every one that joined: with as many
    // placed as there are, none is new and the atlas stays as it is. Text calls this for every
    // string it measures or draws, and the search for new ones went through every code point.
    if (placedCodePoints.count() == codePoints.count() && !face->nodes.isEmpty() &&
        !atlasImage.pixels.isEmpty() && atlasImage.width == atlasSide)
        return;
    // The code points without a place yet, and rectangles for those with a bitmap.
    TArray<uint32_t> fresh;
    for (int32_t i = 0, j = 0; i < codePoints.count(); i++) {
        while (j < placedCodePoints.count() && placedCodePoints[j] < codePoints[i])
            j++;
        if (j >= placedCodePoints.count() || placedCodePoints[j] != codePoints[i])
            fresh.push(codePoints[i]);
    }
    auto rectanglesOf = [this](const TArray<uint32_t>& list, TArray<stbrp_rect>& rects) {
        rects.clear();
        for (uint32_t c : list) {
            const TGlyph* g = face->glyphs.findValue(int32_t(c));
            if (g && g->width * g->height >= 1)
                rects.push(stbrp_rect{int(c), g->width + 2, g->height + 2, 0, 0, 0});
        }
    };
    TArray<stbrp_rect> rects;
    rectanglesOf(fresh, rects);

    bool fits;
    if (face->nodes.isEmpty()) {
        fits = packInto(face->packer, face->nodes, atlasSide, atlasSide, rects);
        while (!fits && atlasSide < kMaxAtlasSide) {
            atlasSide *= 2;
            fits = packInto(face->packer, face->nodes, atlasSide, atlasSide, rects);
        }
    } else {
        fits = rects.isEmpty() || stbrp_pack_rects(&face->packer, rects.data(), rects.count()) != 0;
        if (!fits && atlasSide < kMaxAtlasSide) {
            // The atlas is full: every glyph goes into one of twice the side.
            rectanglesOf(codePoints, rects);
            while (!fits && atlasSide < kMaxAtlasSide) {
                atlasSide *= 2;
                fits = packInto(face->packer, face->nodes, atlasSide, atlasSide, rects);
            }
        }
    }
    if (!fits)
        TLog::printf(LOG_ERROR, "Font atlas of %s is full at %d pixels; some glyphs are not shown", name.c_str(),
                     atlasSide);

    if (atlasImage.pixels.isEmpty() || atlasImage.width != atlasSide) {
        TImage fresh;
        fresh.width = fresh.height = atlasSide;
        fresh.format = TF_R8_UNORM;
        fresh.computeMipOffsets(); // zero-filled
        atlasImage.take(fresh);
    }

    bool placedAny = false;
    for (stbrp_rect& r : rects) {
        TGlyph* g = face->glyphs.findValue(r.id);
        if (r.was_packed) {
            placeBitmap(*g, r.x, r.y, atlasSide, atlasImage.pixels.data(), atlasSide);
            placedAny = true;
        } else {
            g->atlasMin = g->atlasMax = TVec2(); // no room: drawn as nothing
        }
    }
    // Glyphs without a bitmap, and those left out of a full atlas, count as placed, so that
    // they are not packed again on every update.
    for (uint32_t c : fresh)
        sortedInsert(placedCodePoints, c);

    if (placedAny) {
        const TTextureDesc desc = atlasDescription(atlasSide);
        replaceTexture(renderer.createTexture(&desc, atlasImage.pixels.data(),
                                              name.isEmpty() ? "TFont::FontTexture" : name.c_str()));
    }
}

void TFont::buildAtlas(TRendererContext& renderer)
{
    if (!isLoaded())
        return;
    TArray<stbrp_rect> rects;
    int64_t area = 0;
    for (uint32_t c : codePoints) {
        const TGlyph* g = face->glyphs.findValue(int32_t(c));
        if (g && g->width * g->height >= 1) {
            rects.push(stbrp_rect{int(c), g->width + 2, g->height + 2, 0, 0, 0});
            area += int64_t(g->width + 2) * (g->height + 2);
        }
    }
    int32_t side = (int32_t(std::sqrt(double(area))) / 64 + 1) * 64;
    if (!rects.isEmpty()) {
        stbrp_context packer;
        TArray<stbrp_node> nodes;
        while (!packInto(packer, nodes, side, rects.count(), rects) && side < kMaxAtlasSide)
            side += 64;
    }
    TArray<uint8_t> pixels;
    pixels.resize(side * side);
    for (const stbrp_rect& r : rects) {
        TGlyph* g = face->glyphs.findValue(r.id);
        if (r.was_packed)
            placeBitmap(*g, r.x, r.y, side, pixels.data(), side);
    }
    const TTextureDesc desc = atlasDescription(side);
    replaceTexture(renderer.createTexture(&desc, pixels.data(), name.isEmpty() ? "font" : name.c_str()));
}

void TFont::getMetrics(int32_t& ascent, int32_t& descent, int32_t& lineGap) const
{
    int32_t a, d, g;
    face->info.getVMetrics(a, d, g);
    ascent = int32_t(float(a) * face->scale);
    descent = int32_t(float(d) * face->scale);
    lineGap = int32_t(float(g) * face->scale);
}

int32_t TFont::getPixelSize() const
{
    return face->pixelSize;
}

TTexture* TFont::getTexture() const
{
    return face->atlasTexture;
}

const TGlyph* TFont::findGlyphSlow(uint32_t codePoint) const
{
    if (codePoint >= 256)
        return face->glyphs.findValue(int32_t(codePoint));
    for (int32_t c = 0; c < 256; c++) {
        const TGlyph* g = face->glyphs.findValue(c);
        latin[c] = g;
        if (c < 128)
            asciiMetrics[c] = g ? TAsciiMetrics{float(g->xoff), float(g->advance), g->yoff, g->yoff + g->height} : TAsciiMetrics();
    }
    latinValid = true;
    return latin[codePoint];
}

int32_t TFont::getKerningSlow(uint32_t first, uint32_t second) const
{
    const int32_t* k = face->kerning.isEmpty() ? nullptr : face->kerning.findValue(pairKey(first, second));
    return k ? *k : 0;
}

void TFont::setKerning(uint32_t first, uint32_t second, int32_t pixels)
{
    face->kerning.set(pairKey(first, second), pixels);
    if (first < 128 && second < 128) {
        if (asciiKerning.isEmpty())
            asciiKerning.resize(128 * 128);
        asciiKerning[int32_t(first * 128 + second)] = int16_t(pixels < -32768 ? -32768 : pixels > 32767 ? 32767 : pixels);
    }
}

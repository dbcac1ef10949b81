#include "tlib/gfx/text/tfont.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include <stb/stb_rect_pack.h>

#include "tlib/base/tcost_account.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tlog_repeats.h"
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

// A glyph's distance field being made over several frames, and the processor time it took so far.
struct TGlyphInProgress {
    TGlyphSdf sdf;
    int64_t ns = 0;
};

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
    THashMap<int32_t, TGlyphInProgress*> inProgress; // glyph index -> its field, begun
    TArray<int32_t> inProgressOrder;                  // their indices, the first begun first

    ~TFontFace()
    {
        for (auto& entry : inProgress)
            delete entry.second;
    }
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

// A glyph refused for its cost: the smallest pixel size refused (larger sizes cost more), and
// whose refusal it was. A mod's (or a level's) refusal holds until that owner is reloaded (a
// level's load, the mod switched on again), as its other refused work does; the game's own for
// the run.
struct RefusedGlyph {
    int32_t pixelSize = 0;
    const TCostAccount* owner = nullptr;
    int64_t ownerReloads = 0;

    bool holds() const { return !owner || owner->reloads() == ownerReloads; }
};

// Font name and glyph index -> its refusal. A new size or a font made again after clearFonts
// does not pay again.
THashMap<TString, RefusedGlyph>& refusedGlyphs()
{
    static THashMap<TString, RefusedGlyph> glyphs;
    return glyphs;
}

// The smallest size the glyph was refused at while the refusal holds; null when none holds.
const int32_t* refusedGlyphSize(const TString& key)
{
    const RefusedGlyph* refused = refusedGlyphs().findValue(key);
    return refused && refused->holds() ? &refused->pixelSize : nullptr;
}

// One WARNING per font for its refused glyphs, then counts.
TLogRepeats& glyphRefusals()
{
    static TLogRepeats repeats;
    return repeats;
}

TString refusedGlyphKey(const TString& font, int32_t index)
{
    return font + TString::format("#%d", index);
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
    if (atlasAccount)
        atlasAccount->release(atlasBytesHeld);
}

bool TFont::admitAtlasSide(int32_t side)
{
    // The image the glyphs are placed in and the texture made from it, a byte a pixel each.
    const int64_t bytes = 2 * int64_t(side) * side;
    if (!atlasAccount || bytes <= atlasBytesHeld)
        return true;
    if (!atlasAccount->admit(bytes - atlasBytesHeld, "Font " + name,
                             TString::format("a glyph atlas of %d x %d pixels", side, side)))
        return false;
    atlasBytesHeld = bytes;
    return true;
}

bool TFont::load(const TString& fontName, const uint8_t* data, uint64_t size, int32_t pixelSize, TString* refusal)
{
    name = fontName;
    const char* why = "bad pixel size";
    if (pixelSize < 1 || !face->info.open(data, size, &why)) {
        if (refusal) {
            *refusal = why;
            return false;
        }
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

void TFont::refuseGlyph(int32_t index, const TString& why)
{
    // At most so many are remembered (a glyph too complex is found so again at little cost).
    constexpr int32_t kMostRemembered = 4096;
    const TString key = refusedGlyphKey(name, index);
    const bool remembered = refusedGlyphs().contains(key);
    const int32_t* known = refusedGlyphSize(key);
    if ((!remembered && refusedGlyphs().count() < kMostRemembered) || (remembered && (!known || *known > face->pixelSize))) {
        const TCostAccount* owner = TCostAccount::current();
        refusedGlyphs().set(key, RefusedGlyph{face->pixelSize, owner, owner ? owner->reloads() : 0});
    }
    glyphRefusals().print(LOG_WARNING, "Font " + name + ": glyph " + TString::format("%d", index) + " not drawn: " + why,
                          "glyph:" + name);
}

TFont::Drawn TFont::drawGlyph(int32_t index, TGlyph& g)
{
    if (const int32_t* refusedAt = refusedGlyphSize(refusedGlyphKey(name, index));
        refusedAt && *refusedAt <= face->pixelSize) {
        glyphRefusals().print(LOG_WARNING, "Font " + name + ": glyph not drawn again", "glyph:" + name);
        return Drawn::Refused;
    }
    // Room for any real glyph (wide ones reach a few ems); larger boxes come from broken files.
    const int32_t maxSide = 4 * face->pixelSize + 2 * kSdfPadding + 32;
    // Outside input is paced by the running block's processor time, whose work is the font's
    // (TWorkOn); the game's own is made at once.
    const bool metered = TCostAccount::current() != nullptr;
    std::optional<TWorkOn> on;
    int64_t left = INT64_MAX;
    if (metered) {
        on.emplace(name);
        left = TCostAccount::workNsLeft();
        if (left <= 0)
            return Drawn::Later; // nothing begun: the block's time is spent
    }

    TGlyphInProgress* work = nullptr;
    if (TGlyphInProgress** begun = face->inProgress.findValue(index)) {
        work = *begun;
    } else {
        work = new TGlyphInProgress();
        const TGlyphSdf::Start start =
            work->sdf.begin(face->info, index, face->scale, kSdfPadding, kSdfOnEdge, kSdfDistanceScale, maxSide);
        const int64_t allowance = TCostAccount::workUnitsAllowance() * kSdfTestsPerWorkUnit;
        TString refusal;
        if (start == TGlyphSdf::TooComplex)
            refusal = TString::format("its outline has more than %d points or %d contours", TTrueTypeFile::kMaxGlyphPoints,
                                      TTrueTypeFile::kMaxGlyphContours);
        else if (start == TGlyphSdf::Started && metered && work->sdf.totalTests() > allowance)
            refusal = TString::format("its distance field at %d pixels takes %lld tests, more than the %lld allowed",
                                      face->pixelSize, (long long)work->sdf.totalTests(), (long long)allowance);
        if (start != TGlyphSdf::Started || !refusal.isEmpty()) {
            delete work;
            if (refusal.isEmpty())
                return Drawn::NoBitmap;
            refuseGlyph(index, refusal);
            return Drawn::Refused;
        }
        if (metered) {
            // Kept while it is made over several frames, at most kMaxGlyphsInProgress at once.
            if (face->inProgressOrder.count() >= kMaxGlyphsInProgress) {
                const int32_t oldest = face->inProgressOrder[0];
                delete *face->inProgress.findValue(oldest);
                face->inProgress.remove(oldest);
                face->inProgressOrder.removeAt(0);
            }
            face->inProgress.set(index, work);
            face->inProgressOrder.push(index);
        }
    }

    bool refused = false;
    if (!metered) {
        work->sdf.advance(INT64_MAX);
    } else {
        // A step at a time while the block has time left; the time is the glyph's own too, and
        // a glyph that took more than a whole allowance of it is refused. A step is what fits in
        // what the block has left at the glyph's pace so far, kSdfTestsPerStep at most; where not
        // even kSdfFewestTestsPerStep fit, the glyph waits for a block with more.
        const auto step = [&]() -> int64_t {
            const int64_t spentTests = work->sdf.spentTests();
            const double nsPerTest = spentTests > 0 && work->ns > 0 ? double(work->ns) / double(spentTests)
                                                                    : double(kSdfSlowNsPerTest);
            const double fits = double(left) / nsPerTest;
            if (fits >= double(kSdfTestsPerStep))
                return kSdfTestsPerStep;
            return fits >= double(kSdfFewestTestsPerStep) ? int64_t(fits) : 0;
        };
        while (left > 0 && !on->refused()) {
            const int64_t tests = step();
            if (tests == 0 || work->sdf.advance(tests))
                break;
            const int64_t now = TCostAccount::workNsLeft();
            work->ns += left - now;
            left = now;
            if (work->ns > TCostAccount::workNsAllowance())
                break;
        }
        if (!work->sdf.done()) {
            if (work->ns <= TCostAccount::workNsAllowance() && !on->refused())
                return Drawn::Later;
            refuseGlyph(index, TString::format("its distance field at %d pixels took more than %.3f s of processor",
                                               face->pixelSize, double(TCostAccount::workNsAllowance()) / 1e9));
            refused = true;
        }
    }
    if (face->inProgress.remove(index))
        face->inProgressOrder.removeAt(face->inProgressOrder.indexOf(index));
    uint8_t* bitmap = work->sdf.takeBitmap(g.width, g.height, g.xoff, g.yoff);
    delete work;
    if (g.ownsBitmap)
        TFreeFunc(g.bitmap);
    g.bitmap = bitmap;
    g.ownsBitmap = bitmap != nullptr;
    if (!bitmap)
        return refused ? Drawn::Refused : Drawn::NoBitmap;
    renderCount++;
    return Drawn::Bitmap;
}

void TFont::forgetRefusedGlyphs()
{
    for (uint32_t c : refusedCodePoints) {
        int32_t at;
        if (sortedContains(codePoints, c, &at))
            codePoints.removeAt(at);
        if (sortedContains(placedCodePoints, c, &at))
            placedCodePoints.removeAt(at);
        if (TGlyph* g = face->glyphs.findValue(int32_t(c)); g && g->ownsBitmap)
            TFreeFunc(g->bitmap);
        face->glyphs.remove(int32_t(c));
    }
    refusedCodePoints.clear();
    latinValid = false;
}

void TFont::forgetRefusalsOfReloadedOwner()
{
    if (!refusedCodePoints.isEmpty() && refusedOwner && refusedOwner->reloads() != refusedOwnerReloads)
        forgetRefusedGlyphs();
}

bool TFont::addGlyph(uint32_t codePoint)
{
    forgetRefusalsOfReloadedOwner();
    if (!isLoaded() || sortedContains(codePoints, codePoint))
        return true;
    TGlyph g;
    g.codePoint = int32_t(codePoint);

    // The faces in the order they are asked: the active CJK language's fallback, this font,
    // then the others. The first that maps the code point draws it; when none does, the
    // missing-glyph shape of the last that has one stands in.
    TFont* preferred = nullptr;
    if (!getCjkLanguageCode().isEmpty()) {
        if (TFont** f = fallbacks.findValue(getCjkLanguageCode()))
            preferred = *f;
    }
    TArray<TFont*> order;
    if (preferred && preferred->isLoaded())
        order.push(preferred);
    order.push(this);
    for (auto& entry : fallbacks) {
        if (entry.second != preferred && entry.second && entry.second->isLoaded())
            order.push(entry.second);
    }
    TFont* chosen = nullptr;
    for (TFont* f : order) {
        if (f->face->info.findGlyphIndex(codePoint) != 0) {
            chosen = f;
            break;
        }
    }
    Drawn drawn = Drawn::NoBitmap;
    if (chosen) {
        drawn = chosen->drawGlyph(chosen->face->info.findGlyphIndex(codePoint), g);
    } else {
        chosen = this;
        for (int32_t i = order.count() - 1; i >= 0 && (drawn == Drawn::NoBitmap || drawn == Drawn::Refused); i--)
            drawn = order[i]->drawGlyph(0, g);
    }
    if (drawn == Drawn::Later)
        return false; // no record yet: the next call goes on with it
    if (drawn == Drawn::Refused) {
        // Its record stands (without a bitmap) while the refusal holds: until its owner's reload.
        if (refusedCodePoints.isEmpty()) {
            refusedOwner = TCostAccount::current();
            refusedOwnerReloads = refusedOwner ? refusedOwner->reloads() : 0;
        }
        refusedCodePoints.push(codePoint);
    }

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
    return true;
}

int32_t TFont::getGlyphsInProgress() const
{
    return face->inProgress.count();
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

    // No atlas is made (nor held) before a glyph has a bitmap to place in it; without room for
    // even the first one the glyphs are left out, not packed again.
    if (face->nodes.isEmpty() && (rects.isEmpty() || !admitAtlasSide(atlasSide))) {
        for (uint32_t c : fresh)
            sortedInsert(placedCodePoints, c);
        return;
    }
    // Doubling stops at kMaxAtlasSide, or where the account has no room for the larger atlas
    // (its WARNING told so).
    bool roomRefused = false;
    auto mayDouble = [this, &roomRefused] {
        if (atlasSide >= kMaxAtlasSide || roomRefused)
            return false;
        roomRefused = !admitAtlasSide(atlasSide * 2);
        return !roomRefused;
    };
    bool fits;
    if (face->nodes.isEmpty()) {
        fits = packInto(face->packer, face->nodes, atlasSide, atlasSide, rects);
        while (!fits && mayDouble()) {
            atlasSide *= 2;
            fits = packInto(face->packer, face->nodes, atlasSide, atlasSide, rects);
        }
    } else {
        fits = rects.isEmpty() || stbrp_pack_rects(&face->packer, rects.data(), rects.count()) != 0;
        if (!fits && mayDouble()) {
            // The atlas is full: every glyph goes into one of twice the side.
            rectanglesOf(codePoints, rects);
            do {
                atlasSide *= 2;
                fits = packInto(face->packer, face->nodes, atlasSide, atlasSide, rects);
            } while (!fits && mayDouble());
        }
    }
    if (!fits && !roomRefused)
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

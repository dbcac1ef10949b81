// TFont: one TrueType font at one pixel size, turned into glyph records and a single atlas
// texture of signed distance fields that the text renderer samples. Glyphs are made on demand
// (every laid-out text first adds the glyphs of its code points) and the atlas grows as new ones
// appear. A font may have fallback fonts (owned by the font registry) that supply the glyphs it
// lacks, or, for the active Chinese or Japanese language, supply them first.
// Glyphs made for outside input (text a mod's script lays out, inside its TChargeTo block) are
// paced by the block's processor time: a costly glyph is made a step at a time over as many
// frames as it needs and shows when done; one whose outline or cost passes what any real font
// needs is refused, with one WARNING naming the font. The game's own text is made at once.
// Owned by the font registry (script fonts) or by the debug-text users; main thread only.
//
//   TFont font;
//   if (font.load("veramono", bytes, size, 14)) { font.addLatin1Glyphs(); font.buildAtlas(renderer); }
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/thashmap.h"
#include "tlib/base/tstring.h"
#include "tlib/base/tvec.h"
#include "tlib/gfx/timage.h"

class TCostAccount;
class TRendererContext;
struct TTexture;
struct TFontFace;

// One glyph record: where its bitmap sits relative to the pen and in the atlas.
struct TGlyph {
    int32_t codePoint = 0;
    int32_t xoff = 0;       // from the pen (on the baseline, y down) to the bitmap's top-left
    int32_t yoff = 0;
    int32_t width = 0;      // bitmap size; 0 × 0 for an empty glyph such as the space
    int32_t height = 0;
    int32_t advance = 0;    // pen advance in pixels, rounded
    bool ownsBitmap = false;
    TVec2 atlasMin;         // the bitmap's rectangle in the atlas, 0..1; (0, 0) until placed
    TVec2 atlasMax;
    uint8_t* bitmap = nullptr; // width × height distance values; 127 on the outline, more inside
};

// The metrics of an ASCII glyph in the forms that measuring loops use.
struct TAsciiMetrics {
    float xoff = 0.0f;
    float advance = 0.0f;
    int32_t top = 0;    // yoff
    int32_t bottom = 0; // yoff + height
};

class TFont {
public:
    // Distance-field parameters of every glyph bitmap.
    static constexpr int32_t kSdfPadding = 4;
    static constexpr uint8_t kSdfOnEdge = 127;
    static constexpr float kSdfDistanceScale = 32.0f;
    static constexpr int32_t kInitialAtlasSide = 256;
    // The atlas stops doubling here (the largest texture side GPUs commonly take); glyphs that
    // no longer fit are logged and left out of the atlas.
    static constexpr int32_t kMaxAtlasSide = 16384;

    TFont();
    ~TFont();
    TFont(const TFont&) = delete;
    TFont& operator=(const TFont&) = delete;

    // Prepares the font over `data`, which is not copied and must outlive the font. False,
    // with the ERROR "Failed to parse font %s", when the bytes are no usable TrueType font; with
    // `refusal` given, the reason is put there instead and the caller tells it.
    bool load(const TString& fontName, const uint8_t* data, uint64_t size, int32_t pixelSize,
              TString* refusal = nullptr);
    bool isLoaded() const;

    // Adds the record of a code point unless it has one; a font that did not load adds nothing.
    // Inside a charged block the glyph's distance field may run out of the block's processor
    // time: then it has no record yet (text lays out without it), the next call goes on where
    // this one stopped, and the answer is false (the block has no time for more glyphs).
    bool addGlyph(uint32_t codePoint);
    // Glyphs refused for their owner's cost (a mod's) are asked for again once that owner was
    // reloaded (switched on again, or a level loaded): their records, without bitmaps, are
    // dropped. Text calls this before it looks its glyphs up; cheap when nothing was refused.
    void forgetRefusalsOfReloadedOwner();
    // Adds every code point of an ascending array.
    void ensureGlyph(const TArray<uint32_t>& sortedCodePoints);
    // Code points 32 to 126 and 160 to 255 (the debug fonts).
    void addLatin1Glyphs();
    // Packs every glyph into a fresh texture of just the needed size (the debug fonts, once).
    void buildAtlas(TRendererContext& renderer);
    // Places the glyphs added since the last update into the incremental atlas and makes a new
    // texture when any was placed.
    void updateAtlasTexture(TRendererContext& renderer);

    // The glyph's corners relative to the pen (q0 top-left, q1 bottom-right, pixels), its atlas
    // rectangle and its advance, with half the kerning towards `next` (0: none). False without
    // a record.
    bool getGlyphQuad(uint32_t codePoint, TVec2& q0, TVec2& q1, TVec2& atlasMin, TVec2& atlasMax, float& advance,
                      uint32_t next) const
    {
        const TGlyph* g = findGlyph(codePoint);
        if (!g)
            return false;
        q0 = TVec2(float(g->xoff), float(g->yoff));
        q1 = TVec2(float(g->xoff + g->width), float(g->yoff + g->height));
        atlasMin = g->atlasMin;
        atlasMax = g->atlasMax;
        advance = float(g->advance);
        if (next != 0)
            advance += float(getKerning(codePoint, next)) * 0.5f;
        return true;
    }
    // Ascender, descender (negative) and line gap in pixels, truncated.
    void getMetrics(int32_t& ascent, int32_t& descent, int32_t& lineGap) const;
    int32_t getPixelSize() const;
    TTexture* getTexture() const;

    // The record of a code point, or null. Every character of laid-out text asks, so Latin-1
    // goes through a direct table.
    const TGlyph* findGlyph(uint32_t codePoint) const
    {
        return codePoint < 256 && latinValid ? latin[codePoint] : findGlyphSlow(codePoint);
    }
    // The stored kerning of an ordered pair in pixels (0 when none); ASCII pairs from a table.
    int32_t getKerning(uint32_t first, uint32_t second) const
    {
        if (first < 128 && second < 128)
            return asciiKerning.isEmpty() ? 0 : asciiKerning[int32_t(first * 128 + second)];
        return getKerningSlow(first, second);
    }
    // The tables behind findGlyph and getKerning, for loops over many characters: the records
    // of code points 0..255 (valid until a glyph is added) and the kerning of ASCII pairs at
    // first × 128 + second (null while no ASCII pair kerns).
    const TGlyph* const* getLatinGlyphs() const
    {
        if (!latinValid)
            findGlyphSlow(0);
        return latin;
    }
    // The metrics of code points 0..127 beside getLatinGlyphs (zero where it has no record).
    const TAsciiMetrics* getAsciiMetrics() const
    {
        if (!latinValid)
            findGlyphSlow(0);
        return asciiMetrics;
    }
    const int16_t* getAsciiKerning() const { return asciiKerning.isEmpty() ? nullptr : asciiKerning.data(); }
    // A number no other font of this run has: caches of measured text key on it, as a font
    // made after another was destroyed may take its address.
    uint64_t getSerial() const { return serial; }
    // How many distance fields this font has rendered (each glyph at most once per face try).
    int32_t getRenderCount() const { return renderCount; }
    // Glyphs whose distance fields are being made over several frames.
    int32_t getGlyphsInProgress() const;

    // A glyph's distance field is made in steps of this many tests (a pixel against a vertex of
    // the outline, twice: see TGlyphSdf), between readings of the processor clock. Measured on
    // 8 cores with a load of 33: 8 to 27 ns a test (stars of 4,000 and 100 points, DejaVu Sans
    // at 64 pixels 22 ns), so a step is 0.3 to 0.9 ms there and a few times less on an idle
    // core: a small part of the 8 ms share twelve mods have each.
    static constexpr int64_t kSdfTestsPerStep = 32 * 1024;
    // A step is no more than what the block has left at the glyph's pace so far (at first
    // kSdfSlowNsPerTest, the slowest measured above), so that what the block's allowance is passed
    // by is a part of it, not a fixed step, which would take a busy script's small grant many
    // times over; and no step is begun where fewer than kSdfFewestTestsPerStep fit, whose reading
    // of the clock (1.5 us on the busy machine, bench_tlib_gfx's BM_ProcessorClockRead) is then
    // a small part of the step.
    static constexpr int64_t kSdfSlowNsPerTest = 30;
    static constexpr int64_t kSdfFewestTestsPerStep = 1024;
    // What one unit of the work allowance (TCostAccount) buys of a distance field: a unit
    // prices a few tens of nanoseconds, a test costs about a quarter of that. A glyph whose
    // whole field costs more than the allowance (200 M tests by default, 2 to 5 s on the busy
    // machine) is refused before any of it is made; the heaviest glyph of DejaVu Sans at 200
    // pixels (a 4K screen's UiFont of size 100) takes about 56 M.
    static constexpr int64_t kSdfTestsPerWorkUnit = 4;
    // The most glyphs of one font being made over several frames at once; past it the one
    // begun first is dropped (and begun again when text asks for it).
    static constexpr int32_t kMaxGlyphsInProgress = 16;

    // Fallback fonts by suffix ("jp", "sc", ...); owned by the font registry.
    THashMap<TString, TFont*> fallbacks;
    TString name;
    TArray<uint32_t> codePoints;        // ascending: every code point with a record
    TArray<uint32_t> placedCodePoints;  // ascending: those whose bitmaps are in atlasImage
    int32_t atlasSide = kInitialAtlasSide;
    TImage atlasImage;                  // atlasSide² single-channel pixels; empty until the first update
    // The account the incremental atlas (its image and its texture) is held for: a mod's font
    // is charged to the mod (the font registry sets the account of the block that made it), so
    // that text asking for ever more glyphs cannot grow it past the mod's memory. Null: the
    // game's own, unbounded but by kMaxAtlasSide.
    TCostAccount* atlasAccount = nullptr;

private:
    // Charges the atlas account for an atlas of side² (image and texture) and true, or false
    // after its one WARNING when the account has no room; true without an account.
    bool admitAtlasSide(int32_t side);
    int64_t atlasBytesHeld = 0;  // what admitAtlasSide charged so far
    // The code points whose glyphs were refused (their records have no bitmap), and the owner
    // whose refusal it was with its reload count then (TCostAccount::reloads).
    TArray<uint32_t> refusedCodePoints;
    const TCostAccount* refusedOwner = nullptr;
    int64_t refusedOwnerReloads = 0;
    // How a glyph's distance field came out of drawGlyph.
    enum class Drawn { Bitmap, NoBitmap, Refused, Later };
    // The distance field of a glyph of this font's face into g's bitmap fields: made at once,
    // or a step at a time within the running block's processor time (Later: not done yet).
    Drawn drawGlyph(int32_t index, TGlyph& g);
    // Refuses the glyph (at this size and above, until the owner of the running block is
    // reloaded) with one WARNING naming the font.
    void refuseGlyph(int32_t index, const TString& why);
    // Drops the records of the refused glyphs, so that text asks for them again.
    void forgetRefusedGlyphs();
    void placeBitmap(TGlyph& g, int32_t x, int32_t y, int32_t side, uint8_t* pixels, int32_t stride);
    void replaceTexture(TTexture* texture);
    // The map lookups behind the tables; the first takes the Latin-1 table again when stale.
    const TGlyph* findGlyphSlow(uint32_t codePoint) const;
    int32_t getKerningSlow(uint32_t first, uint32_t second) const;
    void setKerning(uint32_t first, uint32_t second, int32_t pixels);

    TFontFace* face = nullptr;
    uint64_t serial = 0;
    int32_t renderCount = 0;
    // Pointers into the glyph map for code points below 256, valid until the map next changes.
    mutable const TGlyph* latin[256] = {};
    mutable bool latinValid = false;
    mutable TAsciiMetrics asciiMetrics[128];
    TArray<int16_t> asciiKerning; // 128 × 128 pixels, made when the first ASCII pair kerns
};

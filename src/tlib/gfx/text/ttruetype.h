// TTrueTypeFile: a TrueType font file checked before stb_truetype reads it. stb_truetype follows
// the offsets and counts of a font file without looking where they lead, and font files come
// from mods, so this reader checks the table directory and every table it or stb reads, looks
// characters up and reads metrics and kerning itself with bounds-checked reads, and hands stb
// only glyphs whose outline data it has walked. It does not copy the bytes, which must outlive
// it. Owned by the font face that uses it; one thread at a time.
//
//   TTrueTypeFile file;
//   if (file.open(bytes, size, &why)) { int g = file.findGlyphIndex('A'); ... }
#pragma once

#include <cstdint>

struct stbtt_fontinfo;

class TTrueTypeFile {
public:
    TTrueTypeFile() = default;
    ~TTrueTypeFile();
    TTrueTypeFile(const TTrueTypeFile&) = delete;
    TTrueTypeFile& operator=(const TTrueTypeFile&) = delete;

    // Checks the file and prepares stb's font record over it. False, with `error` naming what
    // is wrong, for anything but a single TrueType font with glyph outlines ("glyf"), a Unicode
    // character map and consistent metric tables.
    bool open(const uint8_t* data, uint64_t size, const char** error);
    bool isOpen() const { return mInfo != nullptr; }

    int32_t getGlyphCount() const { return mGlyphCount; }
    // The glyph of a code point; 0 (the missing glyph) when the character map has none.
    int32_t findGlyphIndex(uint32_t codePoint) const;
    // Advance width and left side bearing in font units ('hmtx'; glyphs past the long metrics
    // share the last advance).
    void getHMetrics(int32_t glyph, int32_t& advance, int32_t& leftBearing) const;
    // Ascender, descender (negative) and line gap of 'hhea', in font units.
    void getVMetrics(int32_t& ascent, int32_t& descent, int32_t& lineGap) const;
    // The horizontal kerning of a glyph pair from the 'kern' table, in font units; 0 without one.
    int32_t getKernAdvance(int32_t first, int32_t second) const;
    bool hasKerning() const { return mKernPairs > 0; }

    // The signed distance field of a glyph at `scale` pixels per font unit (see
    // stbtt_GetGlyphSDF), or null when the glyph has no outline, its outline data does not
    // check out, or its bitmap would be wider or higher than maxSide. The bitmap comes from
    // TAllocFunc; release it with TFreeFunc.
    uint8_t* renderSdf(int32_t glyph, float scale, int32_t padding, uint8_t onEdge, float distanceScale, int32_t maxSide,
                       int32_t& width, int32_t& height, int32_t& xoff, int32_t& yoff) const;

    // True when the glyph has outline data whose every byte (components included, nested at most
    // kMaxComponentDepth deep and kMaxComponentVisits in all) lies inside its 'glyf' range, and
    // whose components, placed and scaled, keep every point within 16-bit coordinates.
    bool isOutlineReadable(int32_t glyph) const;

    static constexpr int32_t kMaxComponentDepth = 8;
    static constexpr int32_t kMaxComponentVisits = 256;

private:
    struct Table {
        uint32_t offset = 0;
        uint32_t length = 0;
    };
    // Bounds-checked big-endian reads at file offsets; 0 past the end.
    uint16_t u16(uint64_t at) const;
    int16_t s16(uint64_t at) const { return (int16_t)u16(at); }
    uint32_t u32(uint64_t at) const;
    bool inside(uint64_t at, uint64_t count) const { return at <= mSize && count <= mSize - at; }

    bool findTable(const char* tag, Table& table) const;
    bool chooseCharacterMap(const char** error);
    // The byte range of a glyph inside 'glyf'; false when the loca entries point outside it.
    bool glyphRange(int32_t glyph, uint32_t& start, uint32_t& end) const;
    bool checkOutline(int32_t glyph, int32_t depth, int32_t& visits, double& extent) const;

    const uint8_t* mData = nullptr;
    uint64_t mSize = 0;
    stbtt_fontinfo* mInfo = nullptr;

    Table mHead, mHhea, mHmtx, mLoca, mGlyf, mMaxp, mCmap, mKern;
    int32_t mGlyphCount = 0;
    int32_t mLongMetrics = 0;     // hhea numberOfHMetrics
    bool mLongLoca = false;       // head indexToLocFormat 1
    uint32_t mCmapSubtable = 0;   // file offset of the chosen subtable
    uint16_t mCmapFormat = 0;
    uint32_t mKernPairs = 0;      // pairs of the first horizontal kerning subtable
    uint32_t mKernPairsAt = 0;    // file offset of its first pair
};

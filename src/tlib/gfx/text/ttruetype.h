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
    // TAllocFunc; release it with TFreeFunc. All at once: TGlyphSdf makes it a part at a time.
    uint8_t* renderSdf(int32_t glyph, float scale, int32_t padding, uint8_t onEdge, float distanceScale, int32_t maxSide,
                       int32_t& width, int32_t& height, int32_t& xoff, int32_t& yoff) const;

    // How a glyph's outline data checked out.
    enum class Outline {
        Readable,   // every byte inside its range, every point within 16-bit coordinates
        Damaged,    // data outside its range, or components stb cannot place or store
        TooComplex, // more points or contours than any real glyph has (kMaxGlyphPoints)
    };
    // Checks the glyph's outline data: every byte (components included, nested at most
    // kMaxComponentDepth deep and kMaxComponentVisits in all) lies inside its 'glyf' range, its
    // components, placed and scaled, keep every point within 16-bit coordinates, and all its
    // parts together have at most kMaxGlyphPoints points and kMaxGlyphContours contours.
    Outline checkOutline(int32_t glyph) const;
    bool isOutlineReadable(int32_t glyph) const { return checkOutline(glyph) == Outline::Readable; }

    static constexpr int32_t kMaxComponentDepth = 8;
    static constexpr int32_t kMaxComponentVisits = 256;
    // The most points (and contours) of one glyph, its components counted as often as they are
    // placed. The distance field measures every pixel against every point, so a glyph's cost
    // grows with them. Real fonts stay far below: the most of any glyph of the DejaVu family is
    // 852 points and 43 contours, of Bitstream Vera 85 and 7, and the densest ideographs of CJK
    // fonts a few thousand at most.
    static constexpr int32_t kMaxGlyphPoints = 4000;
    static constexpr int32_t kMaxGlyphContours = 1000;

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
    // What the walk of a glyph and its components has counted so far.
    struct OutlineWalk {
        int32_t visits = 0;
        int64_t points = 0;
        int64_t contours = 0;
        bool tooComplex = false;
    };
    bool walkOutline(int32_t glyph, int32_t depth, OutlineWalk& walk, double& extent) const;

    friend class TGlyphSdf;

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

// TGlyphSdf: the distance field of one glyph made a run of pixels at a time, so that a costly
// glyph can be spread over several frames instead of holding one. Each pixel is measured against
// every vertex of the outline (twice: its distance and its winding), so the work is known before
// it starts: width x height x vertices "tests". The result is the bitmap renderSdf gives, byte
// for byte. Reads the font file it began on, which must outlive it; one thread at a time.
//
//   TGlyphSdf sdf;
//   if (sdf.begin(file, glyph, scale, 4, 127, 32.0f, 256) == TGlyphSdf::Started)
//       while (!sdf.advance(kTestsPerStep)) { if (out of time) break; }   // later: advance again
//   if (sdf.done()) bitmap = sdf.takeBitmap(w, h, xoff, yoff);
class TGlyphSdf {
public:
    enum Start {
        Started,    // work to do: advance until done
        NoBitmap,   // an empty, damaged or oversized glyph: nothing to draw
        TooComplex, // more points or contours than kMaxGlyphPoints allows
    };
    TGlyphSdf() = default;
    ~TGlyphSdf();
    TGlyphSdf(const TGlyphSdf&) = delete;
    TGlyphSdf& operator=(const TGlyphSdf&) = delete;

    // Checks the glyph and prepares its outline and an empty bitmap (renderSdf's parameters).
    Start begin(const TTrueTypeFile& file, int32_t glyph, float scale, int32_t padding, uint8_t onEdge,
                float distanceScale, int32_t maxSide);
    // Computes whole pixels until at least `tests` more were spent or the field is complete;
    // true when it is.
    bool advance(int64_t tests);
    bool done() const { return mBitmap && mNextPixel >= int64_t(mWidth) * mHeight; }
    // The tests the whole field takes, and those spent so far.
    int64_t totalTests() const { return int64_t(mWidth) * mHeight * testsPerPixel(); }
    int64_t spentTests() const { return mNextPixel * testsPerPixel(); }
    // The tests every field of the process has computed so far: tests drive a processor clock by
    // it, so that a step costs by its work as on a real machine.
    static int64_t testsComputed();
    // The finished bitmap (TAllocFunc; the caller frees it with TFreeFunc) and its placement.
    uint8_t* takeBitmap(int32_t& width, int32_t& height, int32_t& xoff, int32_t& yoff);

private:
    int64_t testsPerPixel() const { return mVertexCount > 0 ? mVertexCount : 1; }
    void computePixel(int32_t x, int32_t y);
    void release();

    void* mVertices = nullptr; // stb's vertices (an unnamed struct, so not declared here)
    float* mPrecomputed = nullptr;
    uint8_t* mBitmap = nullptr;
    int32_t mVertexCount = 0;
    int32_t mWidth = 0, mHeight = 0, mX0 = 0, mY0 = 0;
    float mScale = 0.0f;
    uint8_t mOnEdge = 0;
    float mDistanceScale = 0.0f;
    int64_t mNextPixel = 0; // row-major
};

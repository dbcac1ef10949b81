#include "tlib/gfx/text/ttruetype.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "tlib/base/tmem/tmem.h"

// stb_truetype and stb_rect_pack are compiled here, from the headers of Debian's libstb-dev,
// with the engine's allocator. This is the one place of the program that holds their code;
// other users (the developer UI library links against the same symbols) share it.
//
// stb rounds no allocation up, and its outline walk reads one vertex past the array it made when
// the last contour of a glyph starts with a lone off-curve point; every block it asks for
// therefore carries a zeroed vertex of slack.
namespace {
constexpr uint64_t kStbSlack = 16; // at least one stbtt_vertex

void* stbAlloc(uint64_t size)
{
    uint8_t* block = static_cast<uint8_t*>(TAllocFunc(size + kStbSlack));
    memset(block + size, 0, kStbSlack);
    return block;
}
} // namespace

// The packer first: stb_truetype declares stand-ins of its types when it comes alone.
#define STBRP_ASSERT(x) ((void)0)
#define STB_RECT_PACK_IMPLEMENTATION
#include <stb/stb_rect_pack.h>

#define STBTT_malloc(x, u) ((void)(u), stbAlloc(x))
#define STBTT_free(x, u) ((void)(u), TFreeFunc(x))
// stb's asserts guard conditions that the checks of this file establish before stb runs.
#define STBTT_assert(x) ((void)0)
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_truetype.h>

namespace {

// The largest coordinate stb may store in its 16-bit vertices, one unit short of the limit so
// that its float arithmetic cannot round past it.
constexpr double kLargestCoordinate = 32766.0;

constexpr uint32_t kVersionTrueType = 0x00010000;
constexpr uint32_t kVersionApple = 0x74727565;     // "true"
constexpr uint32_t kVersionCff = 0x4F54544F;       // "OTTO"
constexpr uint32_t kVersionCollection = 0x74746366; // "ttcf"

// Subtable formats the character lookup understands.
bool isKnownCmapFormat(uint16_t format)
{
    return format == 0 || format == 4 || format == 6 || format == 12 || format == 13;
}

} // namespace

TTrueTypeFile::~TTrueTypeFile()
{
    TFreeFunc(mInfo);
}

uint16_t TTrueTypeFile::u16(uint64_t at) const
{
    if (!inside(at, 2))
        return 0;
    return uint16_t(mData[at] << 8 | mData[at + 1]);
}

uint32_t TTrueTypeFile::u32(uint64_t at) const
{
    if (!inside(at, 4))
        return 0;
    return uint32_t(mData[at]) << 24 | uint32_t(mData[at + 1]) << 16 | uint32_t(mData[at + 2]) << 8 | mData[at + 3];
}

// stb takes the first directory entry with the tag, so this does too.
bool TTrueTypeFile::findTable(const char* tag, Table& table) const
{
    const uint16_t count = u16(4);
    for (uint32_t i = 0; i < count; i++) {
        const uint64_t record = 12 + 16ull * i;
        if (memcmp(mData + record, tag, 4) != 0)
            continue;
        table.offset = u32(record + 8);
        table.length = u32(record + 12);
        // stb reads an offset of 0 as a missing table.
        return table.offset != 0 && inside(table.offset, table.length);
    }
    return false;
}

bool TTrueTypeFile::open(const uint8_t* data, uint64_t size, const char** error)
{
    const char* unused;
    if (!error)
        error = &unused;
    TFreeFunc(mInfo);
    mInfo = nullptr;
    mData = data;
    mSize = data ? size : 0;
    mKernPairs = 0;

    if (mSize < 12) {
        *error = "file too short";
        return false;
    }
    const uint32_t version = u32(0);
    if (version == kVersionCff) {
        *error = "CFF outlines are not supported";
        return false;
    }
    if (version == kVersionCollection) {
        *error = "font collections are not supported";
        return false;
    }
    if (version != kVersionTrueType && version != kVersionApple) {
        *error = "not a TrueType font";
        return false;
    }
    if (!inside(12, 16ull * u16(4))) {
        *error = "table directory outside the file";
        return false;
    }
    if (!findTable("head", mHead) || !findTable("hhea", mHhea) || !findTable("hmtx", mHmtx) ||
        !findTable("loca", mLoca) || !findTable("glyf", mGlyf) || !findTable("maxp", mMaxp) ||
        !findTable("cmap", mCmap)) {
        *error = "a required table is missing or lies outside the file";
        return false;
    }
    if (mHead.length < 54 || mHhea.length < 36 || mMaxp.length < 6) {
        *error = "head, hhea or maxp too short";
        return false;
    }
    mGlyphCount = u16(mMaxp.offset + 4);
    const int16_t locaFormat = s16(mHead.offset + 50);
    mLongMetrics = u16(mHhea.offset + 34);
    if (mGlyphCount < 1 || (locaFormat != 0 && locaFormat != 1) || mLongMetrics < 1) {
        *error = "no glyphs, unknown loca format or no horizontal metrics";
        return false;
    }
    mLongLoca = locaFormat == 1;
    if (uint64_t(mGlyphCount + 1) * (mLongLoca ? 4 : 2) > mLoca.length) {
        *error = "loca shorter than the glyph count";
        return false;
    }
    const uint64_t shortMetrics = mGlyphCount > mLongMetrics ? uint64_t(mGlyphCount - mLongMetrics) : 0;
    if (4ull * mLongMetrics + 2 * shortMetrics > mHmtx.length) {
        *error = "hmtx shorter than its metrics";
        return false;
    }
    if (s16(mHhea.offset + 4) - s16(mHhea.offset + 6) <= 0) {
        *error = "ascender not above descender";
        return false;
    }
    if (!chooseCharacterMap(error))
        return false;

    // A kerning table that does not check out is left unused; the font works without it.
    Table kern;
    if (findTable("kern", kern) && kern.length >= 18 && u16(kern.offset) == 0 && u16(kern.offset + 2) >= 1 &&
        u16(kern.offset + 8) == 1) {
        const uint32_t pairs = u16(kern.offset + 10);
        if (18ull + 6ull * pairs <= kern.length) {
            mKernPairs = pairs;
            mKernPairsAt = kern.offset + 18;
        }
    }

    // stb's own set-up reads the directory, the character-map records and a few header fields,
    // all checked above. Its pair-positioning reader follows unchecked offsets, so the 'GPOS'
    // table is hidden from it; kerning comes from the checked 'kern' table only.
    mInfo = static_cast<stbtt_fontinfo*>(TAllocFunc(sizeof(stbtt_fontinfo)));
    memset(mInfo, 0, sizeof(stbtt_fontinfo));
    if (!stbtt_InitFont(mInfo, const_cast<uint8_t*>(mData), 0)) {
        TFreeFunc(mInfo);
        mInfo = nullptr;
        *error = "rejected by the font parser";
        return false;
    }
    mInfo->gpos = 0;
    mInfo->kern = 0;
    return true;
}

bool TTrueTypeFile::chooseCharacterMap(const char** error)
{
    const uint64_t cmapEnd = uint64_t(mCmap.offset) + mCmap.length;
    const uint16_t records = u16(mCmap.offset + 2);
    if (mCmap.length < 4 || 4ull + 8ull * records > mCmap.length) {
        *error = "cmap records outside the table";
        return false;
    }
    int bestScore = 0;
    for (uint32_t i = 0; i < records; i++) {
        const uint64_t record = mCmap.offset + 4ull + 8ull * i;
        const uint16_t platform = u16(record);
        const uint16_t encoding = u16(record + 2);
        const uint64_t at = mCmap.offset + uint64_t(u32(record + 4));
        if (at + 4 > cmapEnd)
            continue;
        const uint16_t format = u16(at);
        if (!isKnownCmapFormat(format))
            continue;
        // The full-range maps first, then the BMP maps of Windows and of the Unicode platform.
        int score = 0;
        if ((platform == 3 && encoding == 10) || (platform == 0 && (encoding == 4 || encoding == 6)))
            score = 3;
        else if (platform == 3 && encoding == 1)
            score = 2;
        else if (platform == 0)
            score = 1;
        if (score <= bestScore)
            continue;

        uint64_t needed = 0;
        switch (format) {
        case 0: needed = 6 + 256; break;
        case 4: {
            const uint32_t segCountX2 = u16(at + 6);
            if (segCountX2 < 2 || (segCountX2 & 1))
                continue;
            needed = 16ull + 4ull * segCountX2;
            break;
        }
        case 6: needed = 10ull + 2ull * u16(at + 8); break;
        default: // 12, 13
            needed = 16ull + 12ull * u32(at + 12);
            break;
        }
        if (at + needed > cmapEnd)
            continue;
        bestScore = score;
        mCmapSubtable = uint32_t(at);
        mCmapFormat = format;
    }
    if (bestScore == 0) {
        *error = "no usable Unicode character map";
        return false;
    }
    return true;
}

int32_t TTrueTypeFile::findGlyphIndex(uint32_t codePoint) const
{
    if (!mInfo)
        return 0;
    const uint64_t at = mCmapSubtable;
    uint32_t glyph = 0;
    switch (mCmapFormat) {
    case 0:
        if (codePoint < 256)
            glyph = mData[at + 6 + codePoint];
        break;
    case 4: {
        if (codePoint > 0xFFFF)
            break;
        const uint32_t segCount = u16(at + 6) / 2;
        const uint64_t ends = at + 14;
        // The first segment whose end is not below the code point.
        uint32_t low = 0, high = segCount;
        while (low < high) {
            const uint32_t middle = (low + high) / 2;
            if (u16(ends + 2ull * middle) < codePoint)
                low = middle + 1;
            else
                high = middle;
        }
        if (low >= segCount)
            break;
        const uint64_t starts = ends + 2ull * segCount + 2;
        const uint64_t deltas = starts + 2ull * segCount;
        const uint64_t rangeOffsets = deltas + 2ull * segCount;
        const uint32_t start = u16(starts + 2ull * low);
        if (codePoint < start)
            break;
        const uint16_t delta = u16(deltas + 2ull * low);
        const uint16_t rangeOffset = u16(rangeOffsets + 2ull * low);
        if (rangeOffset == 0) {
            glyph = uint16_t(codePoint + delta);
        } else {
            // The glyph id array entry; u16 answers 0 (the missing glyph) outside the file.
            const uint16_t id = u16(rangeOffsets + 2ull * low + rangeOffset + 2ull * (codePoint - start));
            glyph = id ? uint16_t(id + delta) : 0;
        }
        break;
    }
    case 6: {
        const uint32_t first = u16(at + 6);
        const uint32_t count = u16(at + 8);
        if (codePoint >= first && codePoint - first < count)
            glyph = u16(at + 10 + 2ull * (codePoint - first));
        break;
    }
    default: { // 12: sequential groups, 13: many-to-one groups
        const uint32_t groups = u32(at + 12);
        uint32_t low = 0, high = groups;
        while (low < high) {
            const uint32_t middle = low + (high - low) / 2;
            const uint64_t group = at + 16 + 12ull * middle;
            if (codePoint < u32(group))
                high = middle;
            else if (codePoint > u32(group + 4))
                low = middle + 1;
            else {
                const uint32_t startGlyph = u32(group + 8);
                glyph = mCmapFormat == 12 ? startGlyph + (codePoint - u32(group)) : startGlyph;
                break;
            }
        }
        break;
    }
    }
    return glyph < uint32_t(mGlyphCount) ? int32_t(glyph) : 0;
}

void TTrueTypeFile::getHMetrics(int32_t glyph, int32_t& advance, int32_t& leftBearing) const
{
    advance = leftBearing = 0;
    if (!mInfo || glyph < 0 || glyph >= mGlyphCount)
        return;
    if (glyph < mLongMetrics) {
        advance = u16(mHmtx.offset + 4ull * glyph);
        leftBearing = s16(mHmtx.offset + 4ull * glyph + 2);
    } else {
        advance = u16(mHmtx.offset + 4ull * (mLongMetrics - 1));
        leftBearing = s16(mHmtx.offset + 4ull * mLongMetrics + 2ull * (glyph - mLongMetrics));
    }
}

void TTrueTypeFile::getVMetrics(int32_t& ascent, int32_t& descent, int32_t& lineGap) const
{
    ascent = descent = lineGap = 0;
    if (!mInfo)
        return;
    ascent = s16(mHhea.offset + 4);
    descent = s16(mHhea.offset + 6);
    lineGap = s16(mHhea.offset + 8);
}

int32_t TTrueTypeFile::getKernAdvance(int32_t first, int32_t second) const
{
    if (mKernPairs == 0 || first < 0 || second < 0)
        return 0;
    const uint32_t needle = uint32_t(first) << 16 | uint32_t(second & 0xFFFF);
    uint32_t low = 0, high = mKernPairs;
    while (low < high) {
        const uint32_t middle = (low + high) / 2;
        const uint64_t pair = mKernPairsAt + 6ull * middle;
        const uint32_t straw = u32(pair);
        if (straw < needle)
            low = middle + 1;
        else if (straw > needle)
            high = middle;
        else
            return s16(pair + 4);
    }
    return 0;
}

bool TTrueTypeFile::glyphRange(int32_t glyph, uint32_t& start, uint32_t& end) const
{
    if (mLongLoca) {
        start = u32(mLoca.offset + 4ull * glyph);
        end = u32(mLoca.offset + 4ull * glyph + 4);
    } else {
        start = u16(mLoca.offset + 2ull * glyph) * 2u;
        end = u16(mLoca.offset + 2ull * glyph + 2) * 2u;
    }
    return start <= end && end <= mGlyf.length;
}

TTrueTypeFile::Outline TTrueTypeFile::checkOutline(int32_t glyph) const
{
    if (!mInfo)
        return Outline::Damaged;
    OutlineWalk walk;
    double extent = 0.0;
    if (walkOutline(glyph, 0, walk, extent))
        return Outline::Readable;
    return walk.tooComplex ? Outline::TooComplex : Outline::Damaged;
}

// Walks the glyph data exactly as stb's outline reader will, checking each step's bytes and
// following the largest coordinate it will make (`extent`, in font units, either axis).
bool TTrueTypeFile::walkOutline(int32_t glyph, int32_t depth, OutlineWalk& walk, double& extent) const
{
    extent = 0.0;
    if (++walk.visits > kMaxComponentVisits)
        return false;
    if (glyph < 0 || glyph >= mGlyphCount)
        return true; // stb finds no data for it and draws nothing
    uint32_t start, end;
    if (!glyphRange(glyph, start, end))
        return false;
    if (start == end)
        return true;
    const uint64_t length = end - start;
    const uint64_t base = uint64_t(mGlyf.offset) + start;
    if (length < 10)
        return false;
    const int16_t contours = s16(base);

    if (contours > 0) {
        uint64_t pos = 10 + 2ull * contours + 2;
        if (pos > length)
            return false;
        const uint32_t points = 1u + u16(base + 10 + 2ull * contours - 2);
        // Counted before the points are walked: a component placed 255 times over a glyph of
        // 60,000 points stops at its first placements, not after 15 million steps.
        walk.points += points;
        walk.contours += contours;
        if (walk.points > kMaxGlyphPoints || walk.contours > kMaxGlyphContours) {
            walk.tooComplex = true;
            return false;
        }
        pos += u16(base + 10 + 2ull * contours);
        std::vector<uint8_t> pointFlags(points);
        uint8_t flags = 0;
        uint32_t repeat = 0;
        uint64_t coordinateBytes = 0;
        for (uint32_t i = 0; i < points; i++) {
            if (repeat == 0) {
                if (pos >= length)
                    return false;
                flags = mData[base + pos++];
                if (flags & 8) {
                    if (pos >= length)
                        return false;
                    repeat = mData[base + pos++];
                }
            } else {
                repeat--;
            }
            pointFlags[i] = flags;
            coordinateBytes += (flags & 2) ? 1 : ((flags & 16) ? 0 : 2);
            coordinateBytes += (flags & 4) ? 1 : ((flags & 32) ? 0 : 2);
        }
        if (pos + coordinateBytes > length)
            return false;
        // The coordinates as stb accumulates them (kept to 16 bits); its implied on-curve
        // points lie between two of them.
        int32_t largest = 0;
        for (uint8_t shortBit : {uint8_t(2), uint8_t(4)}) {
            const uint8_t sameBit = uint8_t(shortBit << 3);
            int32_t value = 0;
            for (uint8_t f : pointFlags) {
                if (f & shortBit) {
                    const int32_t delta = mData[base + pos++];
                    value += (f & sameBit) ? delta : -delta;
                } else if (!(f & sameBit)) {
                    value += int16_t(u16(base + pos));
                    pos += 2;
                }
                const int32_t stored = int16_t(uint16_t(value));
                largest = std::max(largest, stored < 0 ? -stored : stored);
            }
        }
        extent = double(largest);
        return true;
    }
    if (contours < 0) {
        if (depth >= kMaxComponentDepth)
            return false;
        uint64_t pos = 10;
        bool more = true;
        while (more) {
            if (pos + 4 > length)
                return false;
            const uint16_t flags = u16(base + pos);
            const uint16_t component = u16(base + pos + 2);
            pos += 4;
            if (!(flags & 2)) // anchored by point numbers: stb cannot place it
                return false;
            // stb's transform: offsets, then a scale, two scales or a 2x2 matrix in 2.14.
            double matrix[6] = {1, 0, 0, 1, 0, 0};
            if (flags & 1) {
                matrix[4] = s16(base + pos);
                matrix[5] = s16(base + pos + 2);
                pos += 4;
            } else {
                matrix[4] = int8_t(u16(base + pos) >> 8);
                matrix[5] = int8_t(u16(base + pos) & 0xFF);
                pos += 2;
            }
            if (pos > length)
                return false;
            if (flags & 0x08) {
                matrix[0] = matrix[3] = s16(base + pos) / 16384.0;
                pos += 2;
            } else if (flags & 0x40) {
                matrix[0] = s16(base + pos) / 16384.0;
                matrix[3] = s16(base + pos + 2) / 16384.0;
                pos += 4;
            } else if (flags & 0x80) {
                for (int i = 0; i < 4; i++)
                    matrix[i] = s16(base + pos + 2ull * i) / 16384.0;
                pos += 8;
            }
            double inner = 0.0;
            if (pos > length || !walkOutline(component, depth + 1, walk, inner))
                return false;
            // stb stores each transformed coordinate in a 16-bit integer: a component that
            // would leave that range is refused here, before stb converts it.
            const double m = std::sqrt(matrix[0] * matrix[0] + matrix[1] * matrix[1]);
            const double n = std::sqrt(matrix[2] * matrix[2] + matrix[3] * matrix[3]);
            const double x = m * ((std::fabs(matrix[0]) + std::fabs(matrix[2])) * inner + std::fabs(matrix[4]));
            const double y = n * ((std::fabs(matrix[1]) + std::fabs(matrix[3])) * inner + std::fabs(matrix[5]));
            if (x > kLargestCoordinate || y > kLargestCoordinate)
                return false;
            extent = std::max(extent, std::max(x, y));
            more = (flags & 0x20) != 0;
        }
    }
    return true;
}

uint8_t* TTrueTypeFile::renderSdf(int32_t glyph, float scale, int32_t padding, uint8_t onEdge, float distanceScale,
                                  int32_t maxSide, int32_t& width, int32_t& height, int32_t& xoff, int32_t& yoff) const
{
    width = height = xoff = yoff = 0;
    TGlyphSdf sdf;
    if (sdf.begin(*this, glyph, scale, padding, onEdge, distanceScale, maxSide) != TGlyphSdf::Started)
        return nullptr;
    sdf.advance(INT64_MAX);
    return sdf.takeBitmap(width, height, xoff, yoff);
}

// ---- The distance field, a run of pixels at a time ------------------------------------------------

TGlyphSdf::~TGlyphSdf()
{
    release();
}

void TGlyphSdf::release()
{
    TFreeFunc(mVertices);
    TFreeFunc(mPrecomputed);
    TFreeFunc(mBitmap);
    mVertices = nullptr;
    mPrecomputed = nullptr;
    mBitmap = nullptr;
    mVertexCount = 0;
    mNextPixel = 0;
}

// The set-up of stbtt_GetGlyphSDF: the box, the outline and the per-vertex constants.
TGlyphSdf::Start TGlyphSdf::begin(const TTrueTypeFile& file, int32_t glyph, float scale, int32_t padding,
                                  uint8_t onEdge, float distanceScale, int32_t maxSide)
{
    release();
    if (!file.mInfo || !(scale > 0.0f))
        return NoBitmap;
    const TTrueTypeFile::Outline outline = file.checkOutline(glyph);
    if (outline == TTrueTypeFile::Outline::TooComplex)
        return TooComplex;
    if (outline != TTrueTypeFile::Outline::Readable)
        return NoBitmap;
    // The bitmap's size comes from the glyph's box in the file; stb multiplies it out in int.
    constexpr int32_t kLargestSide = 4096;
    if (maxSide > kLargestSide)
        maxSide = kLargestSide;
    int x0, y0, x1, y1;
    stbtt_GetGlyphBitmapBoxSubpixel(file.mInfo, glyph, scale, scale, 0.0f, 0.0f, &x0, &y0, &x1, &y1);
    // The box comes from the glyph's header, which may be inverted: stb would take its
    // negative size as a bitmap size.
    if (x1 <= x0 || y1 <= y0)
        return NoBitmap;
    if (int64_t(x1) - x0 + 2 * padding > maxSide || int64_t(y1) - y0 + 2 * padding > maxSide)
        return NoBitmap;
    mX0 = x0 - padding;
    mY0 = y0 - padding;
    mWidth = x1 - x0 + 2 * padding;
    mHeight = y1 - y0 + 2 * padding;
    mScale = scale;
    mOnEdge = onEdge;
    mDistanceScale = distanceScale;

    const float scaleX = scale, scaleY = -scale; // y down in the bitmap
    stbtt_vertex* shape = nullptr;
    mVertexCount = stbtt_GetGlyphShape(file.mInfo, glyph, &shape);
    mVertices = shape;
    mBitmap = static_cast<uint8_t*>(stbAlloc(uint64_t(mWidth) * mHeight));
    mPrecomputed = static_cast<float*>(stbAlloc(uint64_t(mVertexCount) * sizeof(float)));
    const stbtt_vertex* verts = shape;
    for (int32_t i = 0, j = mVertexCount - 1; i < mVertexCount; j = i++) {
        if (verts[i].type == STBTT_vline) {
            const float ax = verts[i].x * scaleX, ay = verts[i].y * scaleY;
            const float bx = verts[j].x * scaleX, by = verts[j].y * scaleY;
            const float dist = (float)STBTT_sqrt((bx - ax) * (bx - ax) + (by - ay) * (by - ay));
            mPrecomputed[i] = (dist == 0) ? 0.0f : 1.0f / dist;
        } else if (verts[i].type == STBTT_vcurve) {
            const float cx2 = verts[j].x * scaleX, cy2 = verts[j].y * scaleY;
            const float cx1 = verts[i].cx * scaleX, cy1 = verts[i].cy * scaleY;
            const float cx0 = verts[i].x * scaleX, cy0 = verts[i].y * scaleY;
            const float bx = cx0 - 2 * cx1 + cx2, by = cy0 - 2 * cy1 + cy2;
            const float len2 = bx * bx + by * by;
            mPrecomputed[i] = len2 != 0.0f ? 1.0f / (bx * bx + by * by) : 0.0f;
        } else {
            mPrecomputed[i] = 0.0f;
        }
    }
    return Started;
}

namespace {
std::atomic<int64_t> gTestsComputed{0};
}  // namespace

int64_t TGlyphSdf::testsComputed()
{
    return gTestsComputed.load(std::memory_order_relaxed);
}

bool TGlyphSdf::advance(int64_t tests)
{
    if (!mBitmap)
        return false;
    const int64_t pixels = int64_t(mWidth) * mHeight;
    const int64_t perPixel = testsPerPixel();
    int64_t spent = 0;
    while (mNextPixel < pixels && spent < tests) {
        computePixel(int32_t(mNextPixel % mWidth), int32_t(mNextPixel / mWidth));
        mNextPixel++;
        spent += perPixel;
    }
    gTestsComputed.fetch_add(spent, std::memory_order_relaxed);
    return done();
}

// One pixel of stbtt_GetGlyphSDF, as it computes it (the same operations in the same order, so
// that the same bytes come out): the distance to the nearest point of the outline, negative
// outside it, scaled and clamped to a byte.
void TGlyphSdf::computePixel(int32_t px, int32_t py)
{
    const float scale_x = mScale, scale_y = -mScale;
    const stbtt_vertex* verts = static_cast<const stbtt_vertex*>(mVertices);
    const float* precompute = mPrecomputed;
    const int num_verts = mVertexCount;
    const int x = mX0 + px, y = mY0 + py;

    float val;
    float min_dist = 999999.0f;
    float sx = (float)x + 0.5f;
    float sy = (float)y + 0.5f;
    float x_gspace = (sx / scale_x);
    float y_gspace = (sy / scale_y);

    int winding = stbtt__compute_crossings_x(x_gspace, y_gspace, num_verts, const_cast<stbtt_vertex*>(verts));

    for (int i = 0; i < num_verts; ++i) {
        float x0 = verts[i].x * scale_x, y0 = verts[i].y * scale_y;

        if (verts[i].type == STBTT_vline && precompute[i] != 0.0f) {
            float x1 = verts[i - 1].x * scale_x, y1 = verts[i - 1].y * scale_y;

            float dist, dist2 = (x0 - sx) * (x0 - sx) + (y0 - sy) * (y0 - sy);
            if (dist2 < min_dist * min_dist)
                min_dist = (float)STBTT_sqrt(dist2);

            dist = (float)STBTT_fabs((x1 - x0) * (y0 - sy) - (y1 - y0) * (x0 - sx)) * precompute[i];
            if (dist < min_dist) {
                // The nearest point of the line lies between its ends: the parameter of the foot
                // of the perpendicular.
                float dx = x1 - x0, dy = y1 - y0;
                float px0 = x0 - sx, py0 = y0 - sy;
                float t = -(px0 * dx + py0 * dy) / (dx * dx + dy * dy);
                if (t >= 0.0f && t <= 1.0f)
                    min_dist = dist;
            }
        } else if (verts[i].type == STBTT_vcurve) {
            float x2 = verts[i - 1].x * scale_x, y2 = verts[i - 1].y * scale_y;
            float x1 = verts[i].cx * scale_x, y1 = verts[i].cy * scale_y;
            float box_x0 = STBTT_min(STBTT_min(x0, x1), x2);
            float box_y0 = STBTT_min(STBTT_min(y0, y1), y2);
            float box_x1 = STBTT_max(STBTT_max(x0, x1), x2);
            float box_y1 = STBTT_max(STBTT_max(y0, y1), y2);
            // The nearest points of the curve solve a cubic; a pixel far outside the curve's box
            // cannot come nearer than the distance it has.
            if (sx > box_x0 - min_dist && sx < box_x1 + min_dist && sy > box_y0 - min_dist && sy < box_y1 + min_dist) {
                int num = 0;
                float ax = x1 - x0, ay = y1 - y0;
                float bx = x0 - 2 * x1 + x2, by = y0 - 2 * y1 + y2;
                float mx = x0 - sx, my = y0 - sy;
                float res[3] = {0.f, 0.f, 0.f};
                float cpx, cpy, t, it, dist2;
                float a_inv = precompute[i];
                if (a_inv == 0.0) { // a straight "curve": a quadratic
                    float a = 3 * (ax * bx + ay * by);
                    float b = 2 * (ax * ax + ay * ay) + (mx * bx + my * by);
                    float c = mx * ax + my * ay;
                    if (a == 0.0) { // and linear
                        if (b != 0.0)
                            res[num++] = -c / b;
                    } else {
                        float discriminant = b * b - 4 * a * c;
                        if (discriminant < 0)
                            num = 0;
                        else {
                            float root = (float)STBTT_sqrt(discriminant);
                            res[0] = (-b - root) / (2 * a);
                            res[1] = (-b + root) / (2 * a);
                            num = 2;
                        }
                    }
                } else {
                    float b = 3 * (ax * bx + ay * by) * a_inv;
                    float c = (2 * (ax * ax + ay * ay) + (mx * bx + my * by)) * a_inv;
                    float d = (mx * ax + my * ay) * a_inv;
                    num = stbtt__solve_cubic(b, c, d, res);
                }
                dist2 = (x0 - sx) * (x0 - sx) + (y0 - sy) * (y0 - sy);
                if (dist2 < min_dist * min_dist)
                    min_dist = (float)STBTT_sqrt(dist2);

                for (int r = 0; r < 3; r++) {
                    if (num >= r + 1 && res[r] >= 0.0f && res[r] <= 1.0f) {
                        t = res[r], it = 1.0f - t;
                        cpx = it * it * x0 + 2 * t * it * x1 + t * t * x2;
                        cpy = it * it * y0 + 2 * t * it * y1 + t * t * y2;
                        dist2 = (cpx - sx) * (cpx - sx) + (cpy - sy) * (cpy - sy);
                        if (dist2 < min_dist * min_dist)
                            min_dist = (float)STBTT_sqrt(dist2);
                    }
                }
            }
        }
    }
    if (winding == 0)
        min_dist = -min_dist; // outside the shape
    val = mOnEdge + mDistanceScale * min_dist;
    if (val < 0)
        val = 0;
    else if (val > 255)
        val = 255;
    mBitmap[int64_t(py) * mWidth + px] = (unsigned char)val;
}

uint8_t* TGlyphSdf::takeBitmap(int32_t& width, int32_t& height, int32_t& xoff, int32_t& yoff)
{
    width = height = xoff = yoff = 0;
    if (!done())
        return nullptr;
    uint8_t* bitmap = mBitmap;
    mBitmap = nullptr;
    width = mWidth;
    height = mHeight;
    xoff = mX0;
    yoff = mY0;
    release();
    return bitmap;
}

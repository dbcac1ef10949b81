#include "tlib/gfx/text/tfont.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "../../../support/log_capture.h"
#include "../../../support/recording_renderer.h"
#include "../../../support/scratch_folder.h"
#include "../../../support/working_folder.h"
#include "tlib/base/tcompressed.h"
#include "tlib/base/tcost_account.h"
#include "tlib/gfx/text/tfont_registry.h"
#include "tlib/gfx/text/tlocalization.h"
#include "tlib/gfx/text/ttruetype.h"
#include "tlib/gfx/ttextureformat.h"

namespace {

// The UI fonts the build copies from the Debian package into the data folder.
const char* kSans = "data/ui/font/DejaVuSans.ttf";
const char* kSansBold = "data/ui/font/DejaVuSans-Bold.ttf";

std::string sansBytes()
{
    static const std::string bytes = ScratchFolder::readFile(kSans);
    return bytes;
}

const uint8_t* bytesOf(const std::string& s)
{
    return reinterpret_cast<const uint8_t*>(s.data());
}

// Big-endian access to a font copy, for the corruption cases.
uint32_t be32(const std::string& s, size_t at)
{
    return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 | uint32_t(uint8_t(s[at + 2])) << 8 |
           uint8_t(s[at + 3]);
}
void put16(std::string& s, size_t at, uint16_t v)
{
    s[at] = char(v >> 8);
    s[at + 1] = char(v);
}
void put32(std::string& s, size_t at, uint32_t v)
{
    put16(s, at, uint16_t(v >> 16));
    put16(s, at + 2, uint16_t(v));
}
size_t tableOffset(const std::string& s, const char* tag)
{
    const uint16_t count = uint16_t(uint8_t(s[4]) << 8 | uint8_t(s[5]));
    for (size_t i = 0; i < count; i++) {
        if (s.compare(12 + 16 * i, 4, tag) == 0)
            return be32(s, 12 + 16 * i + 8);
    }
    ADD_FAILURE() << "no table " << tag;
    return 0;
}
// The byte offset of a glyph's data inside the file (DejaVu Sans uses 32-bit loca entries).
size_t glyphOffset(const std::string& s, int32_t glyph)
{
    return tableOffset(s, "glyf") + be32(s, tableOffset(s, "loca") + 4 * size_t(glyph));
}
int32_t glyphOf(const std::string& s, uint32_t codePoint)
{
    TTrueTypeFile file;
    EXPECT_TRUE(file.open(bytesOf(s), s.size(), nullptr));
    return file.findGlyphIndex(codePoint);
}

struct CjkReset {
    ~CjkReset() { setCjkLanguage(kLanguageEnglish); }
};

} // namespace

TEST(Font, GlyphRecordsMetricsAndKerning)
{
    const std::string bytes = sansBytes();
    ASSERT_FALSE(bytes.empty()) << kSans << " missing: the build copies it from fonts-dejavu-core";
    TFont font;
    ASSERT_TRUE(font.load("sans", bytesOf(bytes), bytes.size(), 32));
    EXPECT_EQ(font.getPixelSize(), 32);
    int32_t ascent, descent, gap;
    font.getMetrics(ascent, descent, gap);
    EXPECT_GT(ascent, 0);
    EXPECT_LT(descent, 0);
    EXPECT_LE(ascent - descent, 32); // the pixel size spans ascender to descender

    TArray<uint32_t> text = {' ', 'A', 'V'};
    font.ensureGlyph(text);
    font.ensureGlyph(text);
    EXPECT_EQ(font.getRenderCount(), 2) << "each glyph is rendered once; the space has no bitmap";
    const TGlyph* a = font.findGlyph('A');
    ASSERT_NE(a, nullptr);
    EXPECT_GT(a->width, 2 * TFont::kSdfPadding);
    EXPECT_LT(a->yoff, 0);
    EXPECT_TRUE(a->ownsBitmap);
    // The distance field is inside-high with 127 on the outline: the centre of the bitmap's
    // middle row crosses the letter's stroke somewhere.
    int32_t inside = 0;
    for (int32_t i = 0; i < a->width * a->height; i++)
        inside += a->bitmap[i] > TFont::kSdfOnEdge;
    EXPECT_GT(inside, 0);
    EXPECT_EQ(font.findGlyph(' ')->width, 0);
    EXPECT_EQ(font.codePoints.count(), 3);

    const int32_t kern = font.getKerning('A', 'V');
    EXPECT_LT(kern, 0) << "DejaVu Sans kerns A and V";
    TVec2 q0, q1, min, max;
    float alone, paired;
    ASSERT_TRUE(font.getGlyphQuad('A', q0, q1, min, max, alone, 0));
    ASSERT_TRUE(font.getGlyphQuad('A', q0, q1, min, max, paired, 'V'));
    EXPECT_FLOAT_EQ(alone, float(a->advance));
    EXPECT_FLOAT_EQ(paired, float(a->advance) + 0.5f * float(kern));
    EXPECT_EQ(q0, TVec2(float(a->xoff), float(a->yoff)));
    EXPECT_EQ(q1, TVec2(float(a->xoff + a->width), float(a->yoff + a->height)));
    EXPECT_FALSE(font.getGlyphQuad('B', q0, q1, min, max, alone, 0));
}

TEST(Font, IncrementalAtlasPlacesNewGlyphsAndDoublesWhenFull)
{
    const std::string bytes = sansBytes();
    RecordingRenderer renderer;
    TFont font;
    ASSERT_TRUE(font.load("atlas", bytesOf(bytes), bytes.size(), 32));
    TArray<uint32_t> latin;
    for (uint32_t c = 'a'; c <= 'z'; c++)
        latin.push(c);
    font.ensureGlyph(latin);
    font.updateAtlasTexture(renderer);
    EXPECT_EQ(font.atlasSide, 256) << "26 letters at 32 pixels fit the first atlas";
    ASSERT_EQ(renderer.created.size(), 1u);
    EXPECT_EQ(renderer.created[0].desc.format, uint32_t(TF_R8_UNORM));
    EXPECT_EQ(renderer.created[0].name, "atlas");
    EXPECT_EQ(font.placedCodePoints.count(), 26);

    // A glyph's bitmap sits in the atlas image at its rectangle.
    auto checkPlaced = [&font](uint32_t c) {
        const TGlyph* g = font.findGlyph(c);
        const int32_t x = int32_t(std::lround(g->atlasMin.x * font.atlasSide));
        const int32_t y = int32_t(std::lround(g->atlasMin.y * font.atlasSide));
        EXPECT_EQ(int32_t(std::lround(g->atlasMax.x * font.atlasSide)) - x, g->width);
        for (int32_t row = 0; row < g->height; row++)
            ASSERT_EQ(memcmp(font.atlasImage.pixels.data() + (y + row) * font.atlasSide + x, g->bitmap + row * g->width,
                             g->width),
                      0)
                << "glyph " << c << " row " << row;
    };
    checkPlaced('q');
    // Nothing new at all: the atlas stays as it is.
    const TArray<uint8_t> before = font.atlasImage.pixels;
    font.updateAtlasTexture(renderer);
    EXPECT_EQ(renderer.created.size(), 1u);
    EXPECT_EQ(font.placedCodePoints.count(), 26);
    ASSERT_EQ(font.atlasImage.pixels.count(), before.count());
    EXPECT_EQ(memcmp(font.atlasImage.pixels.data(), before.data(), size_t(before.count())), 0);

    // Nothing new with a bitmap: no new texture.
    font.addGlyph(' ');
    font.updateAtlasTexture(renderer);
    EXPECT_EQ(renderer.created.size(), 1u);

    // Capitals, digits and the Latin-1 letters overflow 256²: everything is packed again into 512².
    TArray<uint32_t> more;
    for (uint32_t c = '0'; c <= '9'; c++)
        more.push(c);
    for (uint32_t c = 'A'; c <= 'Z'; c++)
        more.push(c);
    for (uint32_t c = 0xC0; c <= 0xFF; c++)
        more.push(c);
    font.ensureGlyph(more);
    font.updateAtlasTexture(renderer);
    EXPECT_EQ(font.atlasSide, 512);
    EXPECT_EQ(font.atlasImage.width, 512);
    ASSERT_EQ(renderer.created.size(), 2u);
    EXPECT_EQ(renderer.created[1].desc.width, 512u);
    checkPlaced('q');
    checkPlaced('Q');
    // The replaced texture is released once its frame is done.
    renderer.finishFrame();
    renderer.finishFrame();
    renderer.finishFrame();
    EXPECT_EQ(renderer.liveTextures, 1);
}

TEST(Font, FullAtlasOfTheDebugFontStartsAtTheAreaSide)
{
    RecordingRenderer renderer;
    TFont font;
    ASSERT_TRUE(loadVeraMono(font, 14));
    EXPECT_STREQ(font.name.c_str(), "veramono");
    font.addLatin1Glyphs();
    EXPECT_EQ(font.codePoints.count(), 95 + 96);
    int64_t area = 0;
    for (uint32_t c : font.codePoints) {
        const TGlyph* g = font.findGlyph(c);
        if (g->width * g->height >= 1)
            area += int64_t(g->width + 2) * (g->height + 2);
    }
    font.buildAtlas(renderer);
    ASSERT_EQ(renderer.created.size(), 1u);
    const uint32_t start = uint32_t((int64_t(std::sqrt(double(area))) / 64 + 1) * 64);
    EXPECT_EQ(renderer.created[0].desc.width, start);
    EXPECT_EQ(renderer.created[0].name, "veramono");
    EXPECT_TRUE(font.placedCodePoints.isEmpty()) << "the full atlas leaves the incremental one alone";
    const TGlyph* m = font.findGlyph('M');
    EXPECT_GT(m->atlasMax.x, m->atlasMin.x);
}

TEST(FontRegistry, SharesFileBytesAcrossSizesAndFindsFallbacks)
{
    CjkReset reset;
    ScratchFolder folder;
    ScratchFolder::writeFile(folder / "Main.ttf", sansBytes());
    ScratchFolder::writeFile(folder / "Main_jp.ttf", ScratchFolder::readFile(kSansBold));
    const TString main = (folder / "Main.ttf").c_str();

    FontRegistry registry;
    TFont* at24 = registry.getFont(main, 24);
    TFont* at32 = registry.getFont(main, 32);
    EXPECT_NE(at24, at32);
    EXPECT_EQ(registry.getFont(main, 24), at24);
    ASSERT_NE(registry.getFileBytes(main), nullptr);
    ASSERT_EQ(at24->fallbacks.count(), 1);
    TFont** jp = at24->fallbacks.findValue("jp");
    ASSERT_NE(jp, nullptr);
    EXPECT_TRUE((*jp)->isLoaded());
    EXPECT_EQ(registry.getFontCount(), 4); // two sizes of each file

    // The bold face is wider; with Japanese active its glyphs come first.
    TFont bold;
    const std::string boldBytes = ScratchFolder::readFile(kSansBold);
    ASSERT_TRUE(bold.load("bold", bytesOf(boldBytes), boldBytes.size(), 24));
    bold.addGlyph('W');
    TFont regular;
    const std::string regularBytes = sansBytes();
    ASSERT_TRUE(regular.load("regular", bytesOf(regularBytes), regularBytes.size(), 24));
    regular.addGlyph('W');
    ASSERT_NE(bold.findGlyph('W')->advance, regular.findGlyph('W')->advance);

    at24->addGlyph('W');
    EXPECT_EQ(at24->findGlyph('W')->advance, regular.findGlyph('W')->advance);
    setCjkLanguage(kLanguageJapanese);
    at32->addGlyph('W');
    TFont* at32Bold = *at32->fallbacks.findValue("jp");
    at32Bold->addGlyph('W');
    EXPECT_EQ(at32->findGlyph('W')->advance, at32Bold->findGlyph('W')->advance);

    // Fonts are made again from the kept bytes after a clear.
    const TArray<uint8_t>* kept = registry.getFileBytes(main);
    registry.clearFonts();
    EXPECT_EQ(registry.getFontCount(), 0);
    EXPECT_TRUE(registry.getFont(main, 24)->isLoaded());
    EXPECT_EQ(registry.getFileBytes(main), kept);
}

// A reading of the loads' clock: one step of the paced reads.
uint64_t gPieceClockNs = 0;
uint64_t pieceClock()
{
    return gPieceClockNs += 10'000;
}

// A mod's font file (and its fallback) read for the first time with a slice of the clock: the
// whole size is charged before the first piece, each ask reads a few pieces and hands out the same
// font without data, and once all bytes are in that font is made; a read going on gives its bytes
// back when the fonts are cleared, and a file that is no font is one WARNING once it is read. The
// game's own file is read at once whatever the slice.
TEST(FontRegistry, AModsFirstReadGoesOnInPiecesWithinItsSlice)
{
    CjkReset reset;
    TCostAccount::setProcessorClock(&pieceClock);
    struct ClockBack {
        ~ClockBack() { TCostAccount::setProcessorClock(nullptr); }
    } clockBack;
    // Two pieces an ask: the clock is read after each piece, from the start of the first.
    constexpr int64_t kSliceNs = 15'000;
    const std::string bold = ScratchFolder::readFile(kSansBold);
    std::string notAFont(600 << 10, 'x');
    const struct {
        const char* what;
        bool enciphered;
        const std::string& bytes;
        bool parses;
    } kCases[] = {{"plain", false, sansBytes(), true}, {"enciphered twin", true, sansBytes(), true},
                  {"no font", false, notAFont, false}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        ScratchFolder folder;
        std::string stored = c.bytes;
        if (c.enciphered)
            unscrambleBuffer(stored.data(), 0, stored.size());
        ScratchFolder::writeFile(folder / (c.enciphered ? "Main.ttf.skv" : "Main.ttf"), stored);
        if (c.parses)
            ScratchFolder::writeFile(folder / "Main_jp.ttf", bold);
        const TString main = (folder / "Main.ttf").c_str();
        TCostAccount& account = TCostAccount::of("local-font-pieces");
        const int64_t heldBefore = account.held();
        const int64_t files = int64_t(c.bytes.size()) + (c.parses ? int64_t(bold.size()) : 0);
        const int64_t pieces = files / FontRegistry::kReadPieceBytes + 2;

        LogCapture log(LOG_WARNING);
        FontRegistry registry;
        const auto ask = [&](int64_t slice) {
            TChargeTo charge(account);
            return registry.getFont(main, 24, slice);
        };
        TFont* font = ask(kSliceNs);
        EXPECT_FALSE(font->isLoaded());
        EXPECT_EQ(registry.getFileBytes(main), nullptr);
        EXPECT_EQ(registry.getReadCount(), 1);
        EXPECT_EQ(account.held() - heldBefore, int64_t(c.bytes.size())) << "charged before the rest is read";
        EXPECT_EQ(ask(-1), font) << "no slice: nothing read";
        EXPECT_EQ(registry.getReadCount(), 1);

        // Clearing the fonts while the read goes on gives its bytes back; the next ask starts again.
        registry.clearFonts();
        EXPECT_EQ(registry.getReadCount(), 0);
        EXPECT_EQ(account.held(), heldBefore);
        font = ask(kSliceNs);
        int asks = 1;
        while (asks < pieces && registry.needsReading(main)) {
            EXPECT_EQ(ask(kSliceNs), font);
            EXPECT_EQ(font->isLoaded(), c.parses && !registry.needsReading(main)) << "made once its bytes are in";
            asks++;
        }
        EXPECT_FALSE(registry.needsReading(main));
        EXPECT_GE(asks, 2) << "a few pieces an ask, not the whole file";
        EXPECT_EQ(ask(kSliceNs), font);
        EXPECT_EQ(font->isLoaded(), c.parses);
        EXPECT_EQ(registry.getReadCount(), 0);
        if (c.parses) {
            ASSERT_NE(registry.getFileBytes(main), nullptr);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(registry.getFileBytes(main)->data()),
                                  size_t(registry.getFileBytes(main)->count())),
                      c.bytes);
            ASSERT_NE(font->fallbacks.findValue("jp"), nullptr);
            EXPECT_TRUE((*font->fallbacks.findValue("jp"))->isLoaded());
            EXPECT_GE(account.held() - heldBefore, files);
            EXPECT_TRUE(log.lines().empty()) << log.text();
        } else {
            EXPECT_EQ(log.count("refused: it is no font the game reads"), 1u) << log.text();
            EXPECT_EQ(account.held(), heldBefore) << "the bytes of a file that is no font are let go";
        }
        registry.clearFonts();
        EXPECT_EQ(account.held(), heldBefore);

        // The game's own: at once, whatever the slice.
        FontRegistry own;
        EXPECT_EQ(own.getFont(main, 24, kSliceNs)->isLoaded(), c.parses);
        EXPECT_EQ(own.getReadCount(), 0);
    }
}

// A mod asking for more large fonts than it may read at once, and then no longer for those it
// started: the reads going on stay within their bound, and each ask of a further file goes on
// with one of them, so that they end and the further files are read and made in their turn.
TEST(FontRegistry, AModsManyLargeFontsAreReadAFewAtATime)
{
    TCostAccount::setProcessorClock(&pieceClock);
    struct ClockBack {
        ~ClockBack() { TCostAccount::setProcessorClock(nullptr); }
    } clockBack;
    ScratchFolder folder;
    constexpr int kStarted = FontRegistry::kMaxReadsPerAccount, kFurther = 2;
    std::vector<TString> paths;
    for (int i = 0; i < kStarted + kFurther; i++) {
        paths.push_back((folder / ("Font" + std::to_string(i) + ".ttf")).c_str());
        ScratchFolder::writeFile(paths.back().c_str(), sansBytes());
    }
    TCostAccount& account = TCostAccount::of("local-font-many");
    FontRegistry registry;
    // A slice of 1 ns: one piece an ask.
    const auto ask = [&](const TString& path) {
        TChargeTo charge(account);
        TFont* font = registry.getFont(path, 24, 1);
        EXPECT_LE(registry.getReadCount(), FontRegistry::kMaxReadsPerAccount);
        return font->isLoaded();
    };
    for (int i = 0; i < kStarted; i++)
        EXPECT_FALSE(ask(paths[size_t(i)]));
    EXPECT_EQ(registry.getReadCount(), kStarted);
    // Every piece of every file is one ask: the further files are made within that many asks.
    const int64_t pieces = (kStarted + kFurther) * (int64_t(sansBytes().size()) / FontRegistry::kReadPieceBytes + 1);
    const auto askUntilMade = [&](int first, int count) {
        int asks = 0, made = 0;
        while (asks <= pieces && made < count) {
            made = 0;
            for (int i = first; i < first + count; i++, asks++)
                made += ask(paths[size_t(i)]) ? 1 : 0;
        }
        EXPECT_EQ(made, count) << asks << " asks";
    };
    askUntilMade(kStarted, kFurther);
    askUntilMade(0, kStarted);
    EXPECT_EQ(registry.getReadCount(), 0);
    registry.clearFonts();
    EXPECT_EQ(account.held(), 0);
}

TEST(FontRegistry, UnreadableFilesGiveFontsWithoutData)
{
    LogCapture log(LOG_ERROR);
    ScratchFolder folder;
    ScratchFolder::writeFile(folder / "broken.ttf", "not a font at all");
    FontRegistry registry;
    for (const char* name : {"missing.ttf", "broken.ttf"}) {
        const TString path = (folder / name).c_str();
        TFont* font = registry.getFont(path, 20);
        ASSERT_NE(font, nullptr);
        EXPECT_FALSE(font->isLoaded());
        EXPECT_EQ(registry.getFont(path, 20), font);
        // A font without data adds, measures and draws nothing.
        font->addGlyph('a');
        EXPECT_EQ(font->findGlyph('a'), nullptr);
        EXPECT_TRUE(log.contains(std::string("Error loading font: ") + path.c_str())) << name;
    }
    EXPECT_TRUE(log.contains("Failed to parse font"));
}

// Damaged font files: each fails to load, or loads and leaves the damaged glyph without a
// bitmap, without reading outside the file (the address sanitizer run checks that part).
TEST(FontFile, DamagedFilesFailCleanly)
{
    const std::string good = sansBytes();
    const int32_t glyphA = glyphOf(good, 'A');
    const int32_t glyphB = glyphOf(good, 'B');
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
        bool loads;
    } cases[] = {
        {"empty file", [](std::string& s) { s.clear(); }, false},
        {"cut inside the table directory", [](std::string& s) { s.resize(40); }, false},
        {"table count beyond the file", [](std::string& s) { put16(s, 4, 0xFFFF); }, false},
        {"CFF outlines", [](std::string& s) { put32(s, 0, 0x4F54544F); }, false},
        {"font collection", [](std::string& s) { put32(s, 0, 0x74746366); }, false},
        {"no long horizontal metrics", [](std::string& s) { put16(s, tableOffset(s, "hhea") + 34, 0); }, false},
        {"glyph count beyond loca", [](std::string& s) { put16(s, tableOffset(s, "maxp") + 4, 0xFFFF); }, false},
        {"cut in the glyph table", [](std::string& s) { s.resize(tableOffset(s, "glyf") + 100); }, false},
        {"glyph data past its table",
         [glyphA](std::string& s) { put32(s, tableOffset(s, "loca") + 4 * size_t(glyphA), 0x7FFFFFF0); }, true},
        {"composite of itself",
         [glyphA](std::string& s) {
             const size_t g = glyphOffset(s, glyphA);
             put16(s, g, 0xFFFF);                 // one composite
             put16(s, g + 10, 0x0002);            // xy offsets as bytes, no more components
             put16(s, g + 12, uint16_t(glyphA)); // itself
         },
         true},
        {"composite placed beyond 16-bit coordinates",
         [glyphA, glyphB](std::string& s) {
             const size_t g = glyphOffset(s, glyphA);
             put16(s, g, 0xFFFF);
             put16(s, g + 10, 0x000B);           // 16-bit xy offsets and one scale
             put16(s, g + 12, uint16_t(glyphB));
             put16(s, g + 14, 20000);            // x offset
             put16(s, g + 16, 0);
             put16(s, g + 18, 0x7FFF);           // scale just under 2
         },
         true},
        {"points beyond the glyph",
         [glyphA](std::string& s) {
             const size_t g = glyphOffset(s, glyphA);
             put16(s, g, 1);
             put16(s, g + 10, 0xFFFE); // the last end point
         },
         true},
        {"outline box too large for a bitmap",
         [glyphA](std::string& s) {
             const size_t g = glyphOffset(s, glyphA);
             put16(s, g + 2, 0x8000);
             put16(s, g + 6, 0x7FFF);
         },
         true},
        {"inverted outline box",
         [glyphA](std::string& s) {
             const size_t g = glyphOffset(s, glyphA);
             put16(s, g + 2, 1000); // xMin above xMax
             put16(s, g + 6, 100);
         },
         true},
        {"kerning pairs beyond the table", [](std::string& s) { put16(s, tableOffset(s, "kern") + 10, 0xFFFF); }, true},
    };
    LogCapture log(LOG_ERROR);
    for (const Case& c : cases) {
        log.take();
        std::string bytes = good;
        c.damage(bytes);
        TFont font;
        const bool loaded = font.load(c.what, bytesOf(bytes), bytes.size(), 24);
        EXPECT_EQ(loaded, c.loads) << c.what;
        if (!loaded) {
            EXPECT_TRUE(log.contains(std::string("Failed to parse font ") + c.what)) << c.what;
            continue;
        }
        TArray<uint32_t> text = {'A', 'B', 'V'};
        font.ensureGlyph(text);
        ASSERT_NE(font.findGlyph('A'), nullptr) << c.what;
        if (std::string(c.what) != "kerning pairs beyond the table")
            EXPECT_EQ(font.findGlyph('A')->bitmap, nullptr) << c.what;
        else
            EXPECT_EQ(font.getKerning('A', 'V'), 0) << c.what;
        EXPECT_NE(font.findGlyph('B')->bitmap, nullptr) << c.what;
    }
}

TEST(FontFile, MissingGlyphsUseTheMissingGlyphShape)
{
    const std::string bytes = sansBytes();
    TFont font;
    ASSERT_TRUE(font.load("sans", bytesOf(bytes), bytes.size(), 20));
    font.addGlyph(0x4E00); // no ideographs in DejaVu Sans
    const TGlyph* g = font.findGlyph(0x4E00);
    ASSERT_NE(g, nullptr);
    EXPECT_NE(g->bitmap, nullptr) << "drawn as the missing-glyph box";
    EXPECT_GT(g->advance, 0);
}

// The tiny font the build writes with tools/make_tiny_font.py: both character-map formats, a composite glyph,
// a short metrics entry and one kerning pair.
TEST(FontFile, TinyFontReadsEveryTablePart)
{
    const std::string bytes = ScratchFolder::readFile(SKV_TINY_FONT);
    ASSERT_FALSE(bytes.empty());
    TTrueTypeFile file;
    const char* why = "";
    ASSERT_TRUE(file.open(bytesOf(bytes), bytes.size(), &why)) << why;
    EXPECT_EQ(file.getGlyphCount(), 4);
    // The full-range map (format 12) is preferred: it alone maps the emoji.
    EXPECT_EQ(file.findGlyphIndex('A'), 1);
    EXPECT_EQ(file.findGlyphIndex('V'), 2);
    EXPECT_EQ(file.findGlyphIndex(0x1F600), 3);
    EXPECT_EQ(file.findGlyphIndex('C'), 0);
    EXPECT_EQ(file.getKernAdvance(1, 2), -150);
    int32_t advance, bearing;
    file.getHMetrics(3, advance, bearing);
    EXPECT_EQ(advance, 1200) << "past the long metrics the last advance holds";
    EXPECT_TRUE(file.isOutlineReadable(3));

    TFont font;
    ASSERT_TRUE(font.load("tiny", bytesOf(bytes), bytes.size(), 20));
    TArray<uint32_t> text = {'A', 'V', 0x1F600};
    font.ensureGlyph(text);
    EXPECT_NE(font.findGlyph(0x1F600)->bitmap, nullptr) << "the composite renders";
    EXPECT_EQ(font.getKerning('A', 'V'), int32_t(std::floor(-150 * 20.0f / 2000.0f + 0.5f)));
}

// A fallback tried first (Japanese active) that lacks the space leaves its missing-glyph box in
// the record; the main font, which maps the space to an empty glyph, must take it away again.
TEST(FontRegistry, MappedEmptyGlyphReplacesAFallbacksMissingGlyphBox)
{
    CjkReset reset;
    ScratchFolder folder;
    ScratchFolder::writeFile(folder / "Main.ttf", sansBytes());
    ScratchFolder::writeFile(folder / "Main_jp.ttf", ScratchFolder::readFile(SKV_TINY_FONT));
    FontRegistry registry;
    TFont* font = registry.getFont((folder / "Main.ttf").c_str(), 24);
    setCjkLanguage(kLanguageJapanese);
    font->addGlyph(' ');
    font->addGlyph('A');
    const TGlyph* space = font->findGlyph(' ');
    ASSERT_NE(space, nullptr);
    EXPECT_EQ(space->bitmap, nullptr);
    EXPECT_EQ(space->width, 0);
    // 'A' comes from the fallback: its square, not DejaVu's letter.
    TFont* tiny = *font->fallbacks.findValue("jp");
    tiny->addGlyph('A');
    EXPECT_EQ(font->findGlyph('A')->advance, tiny->findGlyph('A')->advance);
}

TEST(FontRegistry, MissingUiFontFilesAreReportedAtStart)
{
    EXPECT_TRUE(checkUiFontFiles()) << "the build copies the UI fonts into data/ui/font";
    ScratchFolder folder;
    WorkingFolder cwd(folder.path());
    LogCapture log(LOG_ERROR);
    EXPECT_FALSE(checkUiFontFiles());
    EXPECT_TRUE(log.contains("Missing font file data/ui/font/DejaVuSans.ttf"));
    EXPECT_TRUE(log.contains("Missing font file data/ui/font/DejaVuSans-Bold.ttf"));
}

#include "tlib/gfx/text/ttext_renderer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../../support/log_capture.h"
#include "../../../support/recording_renderer.h"
#include "../../../support/scratch_folder.h"
#include "os/os_shell.h"
#include "tlib/base/tutf8.h"
#include "tlib/gfx/tcolor_functions.h"
#include "tlib/gfx/text/tfont.h"
#include "tlib/gfx/text/tfont_registry.h"
#include "tlib/gfx/text/tlocalization.h"

namespace {

// Records what a flush asks of the back end.
struct RecordingTarget : TTextDrawTarget {
    struct Draw {
        TGfxPipeline* pipeline;
        int32_t constantsParameter;
        TextPerObjectBuffer constants;
        int32_t vertexCount;
        int32_t indexCount;
    };
    TMat4 getViewProjection() override { return viewProjection; }
    void setGfxPipeline(TGfxPipeline* p) override { pipeline = p; }
    void setGfxTexture(int32_t parameter, TTexture* texture) override
    {
        textureParameter = parameter;
        boundTexture = texture;
    }
    void setTransientVertexData(const void*, int32_t count, int32_t) override { vertexCount = count; }
    void setTransientIndexData(const uint32_t*, int32_t count) override { indexCount = count; }
    void uploadGfxConstants(int32_t parameter, const void* data, int32_t size) override
    {
        EXPECT_EQ(size, 96);
        constantsParameter = parameter;
        memcpy(&constants, data, sizeof constants);
    }
    void drawBound() override { draws.push_back({pipeline, constantsParameter, constants, vertexCount, indexCount}); }

    TMat4 viewProjection;
    TGfxPipeline* pipeline = nullptr;
    TTexture* boundTexture = nullptr;
    int32_t textureParameter = -1;
    int32_t vertexCount = 0, indexCount = 0, constantsParameter = -1;
    TextPerObjectBuffer constants;
    std::vector<Draw> draws;
};

// Icons for the markup types "icon" (an image) and "lmb" (an input glyph), 40 × 20 texels.
struct TestIcons : TTextRenderer::TIconRenderer {
    TestIcons()
    {
        texture.desc.width = 40;
        texture.desc.height = 20;
    }
    void drawIcon(const TMat4&, TTexture* t, const TVec2& min, const TVec2& max) override
    {
        drawn.push_back({t, min, max, color});
    }
    TTexture* getIconTexture(const TMarkup& m) override { return m.type == "icon" || m.type == "lmb" ? &texture : nullptr; }
    bool isIcon(const TMarkup& m) override { return m.type == "lmb"; }

    TTexture texture;
    std::vector<TTextRenderer::QueuedIcon> drawn;
};

TGfxPipeline* const kGlyphPipeline = reinterpret_cast<TGfxPipeline*>(0x100);
TGfxPipeline* const kRectPipeline = reinterpret_cast<TGfxPipeline*>(0x200);

// The monospace debug font at 20 pixels: every character, and the missing-glyph box that
// ideographs get from it, advances by the same amount.
class TextRendererTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(loadVeraMono(font, 20));
        text.font = &font;
        text.setShaders(kGlyphPipeline, kRectPipeline);
        text.setDrawTarget(&target);
        font.addGlyph('a');
        adv = float(font.findGlyph('a')->advance);
        cjk = adv + text.cjkLetterSpacing;
    }
    void TearDown() override { setCjkLanguage(kLanguageEnglish); }

    // The wrapped text with line feeds shown as "|".
    std::string wrapped(const char* s, float width)
    {
        text.wrapWidth = width;
        TArray<uint32_t> out;
        text.decodeAndWrap(s, out);
        text.wrapWidth = 0.0f;
        for (uint32_t& c : out)
            if (c == '\n')
                c = '|';
        return encodeUtf8(out.data(), out.count()).c_str();
    }
    // The x of the left edge of every glyph quad (their first vertex is the bottom-left one).
    std::vector<float> quadLefts()
    {
        std::vector<float> lefts;
        const auto& v = text.getGlyphMesh().vertices;
        for (int32_t i = 0; i < v.count(); i += 4)
            lefts.push_back(v[i].x);
        return lefts;
    }

    RecordingRenderer context;
    RecordingTarget target;
    TFont font;
    TTextRenderer text{context};
    float adv = 0.0f;
    float cjk = 0.0f;
};

} // namespace

TEST_F(TextRendererTest, WordWrapBreaksAtOpportunities)
{
    struct Case {
        const char* text;
        float width; // in advances of one character
        bool ideographs;
        const char* result;
    } cases[] = {
        {"aaaa aaaa aaaa", 0.0f, false, "aaaa aaaa aaaa"},
        // The space that no longer fits becomes the line feed.
        {"aaa bbb", 5.5f, false, "aaa|bbb"},
        {"aa bb cc", 5.5f, false, "aa bb|cc"},
        {"ab-cd", 3.5f, false, "ab-|cd"},
        // A word wider than the line is cut before the overflowing character, which counts on
        // the next line: no line is wider than the wrap width.
        {"abcdefgh", 3.5f, false, "abc|def|gh"},
        {"abc defghijk", 3.5f, false, "abc|def|ghi|jk"},
        // Characters after a "[[" that is never closed take no width.
        {"[[abc def ghi jkl", 2.5f, false, "[[abc def ghi jkl"},
        // A link counts as its label and moves to the next line whole.
        {"aaaa [[http://x.org;label=bbbb]]", 6.5f, false, "aaaa |[[http://x.org;label=bbbb]]"},
        // Ideographs break between any two; the ideographic comma never starts a line and
        // takes the ideograph before it along.
        {"\xE4\xB8\x80\xE4\xBA\x8C\xE4\xB8\x89\xE5\x9B\x9B", 2.5f, true,
         "\xE4\xB8\x80\xE4\xBA\x8C|\xE4\xB8\x89\xE5\x9B\x9B"},
        {"\xE4\xB8\x80\xE4\xBA\x8C\xE4\xB8\x89\xE3\x80\x81", 3.5f, true,
         "\xE4\xB8\x80\xE4\xBA\x8C|\xE4\xB8\x89\xE3\x80\x81"},
        // With room for one ideograph only, the comma goes to a line of its own (once).
        {"\xE4\xB8\x80\xE3\x80\x81", 1.5f, true, "\xE4\xB8\x80|\xE3\x80\x81"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wrapped(c.text, c.width * (c.ideographs ? cjk : adv)), c.result) << c.text;
}

// With the proportional UI font, at many widths: no wrapped line is wider than the wrap width
// unless it holds a single character, no line starts with a blank, and the words stay in order.
TEST(TextWrap, LinesFitTheWidthAndKeepTheWords)
{
    const std::string bytes = ScratchFolder::readFile("data/ui/font/DejaVuSans.ttf");
    ASSERT_FALSE(bytes.empty());
    RecordingRenderer context;
    TFont font;
    ASSERT_TRUE(font.load("sans", reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 18));
    TTextRenderer text(context);
    text.font = &font;
    const std::string prose =
        "The walls of the old harbour were built from pale stone, and every storm took a few more blocks "
        "away. Wooden crates break at once, while the steel beams bend, creak, and finally give way under "
        "the load. Fire spreads from plank to plank; water, sand and a quick hand keep it small. "
        "Anextraordinarilylongwordwithoutanyplacetobreak ends it - well, almost!";
    auto words = [](const std::string& s) {
        std::vector<std::string> out;
        std::string word;
        for (char c : s + " ") {
            if (c == ' ' || c == '\n') {
                if (!word.empty())
                    out.push_back(word);
                word.clear();
            } else {
                word += c;
            }
        }
        return out;
    };
    for (float wrap = 40.0f; wrap <= 400.0f; wrap += 13.0f) {
        text.wrapWidth = wrap;
        TArray<uint32_t> out;
        text.decodeAndWrap(prose.c_str(), out);
        const std::string wrapped = encodeUtf8(out.data(), out.count()).c_str();
        text.wrapWidth = 0.0f;
        size_t start = 0;
        while (start <= wrapped.size()) {
            size_t end = wrapped.find('\n', start);
            if (end == std::string::npos)
                end = wrapped.size();
            const std::string line = wrapped.substr(start, end - start);
            if (!line.empty()) {
                EXPECT_NE(line[0], ' ') << wrap << ": \"" << line << "\"";
            }
            // Trailing blanks do not count against the width, nor does the punctuation after
            // which the line broke: it hangs over the edge rather than starting the next line.
            const std::string shown = line.substr(0, line.find_last_not_of(" ,.!?-") + 1);
            float width = 0.0f;
            TArray<uint32_t> cps = utf8ToCodePoints(shown.c_str());
            for (int32_t i = 0; i < cps.count(); i++) {
                TVec2 q0, q1, a0, a1;
                float advance = 0.0f;
                font.getGlyphQuad(cps[i], q0, q1, a0, a1, advance, i + 1 < cps.count() ? cps[i + 1] : 0);
                width += advance;
            }
            if (cps.count() > 1) {
                EXPECT_LE(width, wrap + 0.01f) << wrap << ": \"" << line << "\"";
            }
            start = end + 1;
        }
        EXPECT_EQ(words(wrapped).size() >= words(prose).size(), true) << wrap;
        std::string joined;
        for (const std::string& w : words(wrapped))
            joined += w;
        std::string original;
        for (const std::string& w : words(prose))
            original += w;
        EXPECT_EQ(joined, original) << wrap;
    }
}

TEST_F(TextRendererTest, MeasuringBoxesAndLineCounts)
{
    const float row = float(font.getPixelSize()) * text.scale;
    TVec2 min, max;
    text.measureText("", min, max);
    EXPECT_EQ(min, TVec2());
    EXPECT_EQ(max, TVec2());
    text.measureText("\n\n", min, max);
    EXPECT_EQ(max, TVec2());
    EXPECT_EQ(text.getTextWidth("aaaa"), int32_t(4 * adv));
    EXPECT_EQ(text.getTextSize("[[link;id=x;label=abc]]"), TVec2(3 * adv, row));

    text.uniformHeight = true;
    text.measureText("", min, max);
    EXPECT_EQ(max.y - min.y, row);
    text.measureText("\n\n", min, max);
    EXPECT_EQ(max.y - min.y, 3 * row);
    text.uniformHeight = false;

    // The offset moves the box; the scale sizes it.
    text.offset = TVec2(10, 20);
    text.measureText("aa", min, max);
    EXPECT_FLOAT_EQ(min.x, 10.0f);
    EXPECT_FLOAT_EQ(max.x - min.x, 2 * adv);
    text.offset = TVec2();
    text.scale = 0.5f;
    EXPECT_EQ(text.getTextWidth("aaaa"), int32_t(2 * adv));
    text.scale = 1.0f;

    EXPECT_EQ(text.getLineCount("a\nb"), 2);
    EXPECT_EQ(text.getLineCount(""), 1);
    text.wrapWidth = 2.5f * adv;
    EXPECT_EQ(text.getLineCount("aa aa aa"), 3);
    text.wrapWidth = 0.0f;
    EXPECT_EQ(text.getCharWidth('a'), int32_t(adv));
}

TEST_F(TextRendererTest, IconRunsSizeFromTheFontOrTheirMarkup)
{
    TestIcons icons;
    text.iconRenderer = &icons;
    int32_t ascent, descent, gap;
    font.getMetrics(ascent, descent, gap);

    TTexture* texture;
    TVec2 min, max;
    float advance;
    // No size: as tall as the ascent, a tenth below the baseline, the texture's aspect ratio.
    TMarkup image;
    image.type = "icon";
    ASSERT_TRUE(text.getIconBox(image, texture, min, max, advance));
    EXPECT_FLOAT_EQ(max.y - min.y, float(ascent));
    EXPECT_FLOAT_EQ(min.y, -0.9f * ascent);
    EXPECT_FLOAT_EQ(advance, 2.0f * ascent);
    // A requested size of an input glyph shrinks the drawn box but keeps the advance.
    TMarkup glyph;
    glyph.type = "lmb";
    glyph.iconWidth = 32;
    glyph.iconHeight = 32;
    ASSERT_TRUE(text.getIconBox(glyph, texture, min, max, advance));
    EXPECT_EQ(advance, 32.0f);
    EXPECT_EQ(min.x, 3.0f); // trunc(32 - 32 / 1.3125) / 2
    EXPECT_EQ(max.x, 29.0f);
    TMarkup unknown;
    unknown.type = "other";
    EXPECT_FALSE(text.getIconBox(unknown, texture, min, max, advance));

    // Measured, the glyph's run takes its whole requested box.
    const TVec2 size = text.getTextSize("[[lmb;iconsize=32,32]]");
    EXPECT_EQ(size.x, 32.0f);
    EXPECT_EQ(size.y, 32.0f);
    // Drawn, it is queued with its markup's colour (none given: all -1) and drawn at the flush.
    font.updateAtlasTexture(context);
    text.clear();
    TVec2 end;
    text.autoFlush = false;
    text.drawText(end, "a[[icon]]a", 100);
    ASSERT_EQ(text.getIconQueue().count(), 1);
    EXPECT_EQ(text.getIconQueue()[0].color, TColor(-1, -1, -1, -1));
    EXPECT_FLOAT_EQ(text.getIconQueue()[0].min.x, adv);
    EXPECT_EQ(quadLefts().size(), 2u);
    EXPECT_FLOAT_EQ(end.x, 2 * adv + 2.0f * ascent);
    text.flush(TMat4());
    ASSERT_EQ(icons.drawn.size(), 1u);
    EXPECT_TRUE(text.getIconQueue().isEmpty());
}

TEST_F(TextRendererTest, LayoutSplitsLinesAndAlignsThem)
{
    struct Case {
        const char* text;
        std::vector<std::string> lines;
    } cases[] = {{"", {}}, {"a\n\nb\n", {"a", " ", "b"}}, {"\nab", {" ", "ab"}}, {"\n", {" "}}};
    for (const Case& c : cases) {
        TTextLayout layout(c.text, text, TVec2(), false, false, TColor(), TColor(), TColor());
        std::vector<std::string> lines;
        for (const TTextLine& line : layout.lines)
            lines.push_back(encodeUtf8(line.codePoints.data(), line.codePoints.count()).c_str());
        EXPECT_EQ(lines, c.lines) << c.text;
    }

    // Centred lines of five and three characters: the second starts one character in.
    text.alignment = 1;
    text.autoFlush = false;
    TTextLayout layout("aaaaa\naaa", text, TVec2(), false, false, TColor(), TColor(), TColor());
    EXPECT_EQ(layout.maxWidth, int32_t(5 * adv));
    TVec2 end;
    text.drawLayout(end, layout, 1000);
    std::vector<float> lefts = quadLefts();
    ASSERT_EQ(lefts.size(), 8u);
    EXPECT_FLOAT_EQ(lefts[5] - lefts[0], float(int32_t(5 * adv) - int32_t(3 * adv)) * 0.5f);
    // With Japanese active every line starts at the left.
    setCjkLanguage(kLanguageJapanese);
    text.clear();
    text.drawLayout(end, layout, 1000);
    lefts = quadLefts();
    EXPECT_FLOAT_EQ(lefts[5], lefts[0]);
}

TEST_F(TextRendererTest, MaximumGlyphCountAndTabs)
{
    font.updateAtlasTexture(context);
    text.autoFlush = false;
    struct Case {
        const char* text;
        int32_t maxGlyphs;
        size_t quads;
    } cases[] = {{"abcdef", 3, 3}, {"abcdef", 0, 0}, {"abcdef", -5, 0}, {"ab\ncd", 3, 3}, {"a\tb", 3, 2}, {"a\tb", 2, 1}};
    for (const Case& c : cases) {
        text.clear();
        TVec2 end;
        text.drawText(end, c.text, c.maxGlyphs);
        EXPECT_EQ(quadLefts().size(), c.quads) << c.text << " " << c.maxGlyphs;
    }
    // The tab moves the pen without a quad.
    text.clear();
    TVec2 end;
    text.drawText(end, "a\tb", 10);
    const std::vector<float> lefts = quadLefts();
    EXPECT_FLOAT_EQ(lefts[1] - lefts[0], adv + float(font.findGlyph('\t')->advance) + float(font.findGlyph('b')->xoff) -
                                             float(font.findGlyph('a')->xoff));
    // Each quad is four vertices in the order bottom-left, bottom-right, top-right, top-left,
    // and two triangles (a, b, c) and (c, d, a).
    const auto& mesh = text.getGlyphMesh();
    ASSERT_EQ(mesh.indices.count(), 12);
    EXPECT_EQ((std::vector<uint32_t>(mesh.indices.begin(), mesh.indices.begin() + 6)), (std::vector<uint32_t>{0, 1, 2, 2, 3, 0}));
    EXPECT_GT(mesh.vertices[0].y, mesh.vertices[3].y);
    EXPECT_GT(mesh.vertices[1].x, mesh.vertices[0].x);
}

TEST_F(TextRendererTest, LinksReactToThePointer)
{
    font.updateAtlasTexture(context);
    text.autoFlush = false;
    const TColor linkColor(0.5f, 0.0f, 0.0f, 1.0f), hover(2.0f, 2.0f, 2.0f, 1.0f), press(0.5f, 0.5f, 0.5f, 1.0f);
    std::vector<std::string> activated;
    auto draw = [&](const char* s, TVec2 mouse, bool pressed, bool clicked) {
        text.clear();
        TTextLayout layout(s, text, mouse, pressed, clicked, linkColor, hover, press);
        layout.user = &activated;
        layout.onLink = [](TTextLayout& l, const TMarkup& m) {
            static_cast<std::vector<std::string>*>(l.user)->push_back(m.id.c_str());
            l.clickedLink = m.id;
        };
        TVec2 end;
        text.drawLayout(end, layout, 1000);
        return layout.clickedLink;
    };
    auto vertexColor = [this](int quad) { return text.getGlyphMesh().vertices[quad * 4].color; };
    const char* s = "a[[link;id=one;label=aa]]a[[link;id=two;label=a]]";

    // Away from the links: the label in the link colour, the rest in the glyph colour.
    draw(s, TVec2(-100, -100), false, false);
    ASSERT_EQ(quadLefts().size(), 5u);
    EXPECT_EQ(vertexColor(0), colorToRgba8(text.glyphColor));
    EXPECT_EQ(vertexColor(1), colorToRgba8(linkColor));
    EXPECT_EQ(vertexColor(3), colorToRgba8(text.glyphColor));
    EXPECT_FLOAT_EQ(quadLefts()[3] - quadLefts()[0], 3 * adv);

    // Over the first label: hover tint, pressed tint while held; a click activates it once.
    const TVec2 overFirst(1.5f * adv, -5.0f);
    draw(s, overFirst, false, false);
    EXPECT_EQ(vertexColor(1), colorToRgba8(linkColor * hover));
    EXPECT_EQ(vertexColor(4), colorToRgba8(linkColor));
    draw(s, overFirst, true, false);
    EXPECT_EQ(vertexColor(2), colorToRgba8(linkColor * press));
    EXPECT_TRUE(activated.empty());
    EXPECT_STREQ(draw(s, overFirst, false, true).c_str(), "one");
    EXPECT_EQ(activated, std::vector<std::string>{"one"});

    // A link's own colour holds for it and for the links after it in the same layout.
    draw("[[link;id=a;label=x;color=0,255,0]] [[link;id=b;label=y]]", TVec2(-100, -100), false, false);
    EXPECT_EQ(vertexColor(0), colorToRgba8(TColor(0, 1, 0, 1)));
    EXPECT_EQ(vertexColor(2), colorToRgba8(TColor(0, 1, 0, 1)));

    // Underlined labels add one rectangle each; a label translating into more links stays text.
    draw("[[http://x.org;label=site]] [[link;id=c;label=plain]]", TVec2(-100, -100), false, false);
    EXPECT_EQ(text.getRectMesh().vertices.count(), 4);
}

TEST_F(TextRendererTest, LabelsThatTranslateIntoLinksDoNotExpandAgain)
{
    Localization loc(100);
    loc.getBase().add("self", "[[link;id=x;label=loc@self]]");
    setLocalization(&loc);
    font.updateAtlasTexture(context);
    text.autoFlush = false;
    TVec2 end;
    text.wrapWidth = 50 * adv;
    text.drawText(end, "[[link;id=x;label=loc@self]]", 1000);
    EXPECT_EQ(quadLefts().size(), std::string("[[link;id=x;label=loc@self]]").size());
    setLocalization(nullptr);
}

TEST_F(TextRendererTest, FlushDrawsShadowOutlineFillAndUnderlines)
{
    TVec2 end;
    text.autoFlush = false;
    // Without an atlas texture nothing is drawn and the batch stays for later.
    context.failCreates = true;
    text.drawText(end, "ab", 100);
    context.failCreates = false;
    text.flush(TMat4());
    EXPECT_TRUE(target.draws.empty());
    EXPECT_EQ(text.getGlyphMesh().vertices.count(), 8);

    font.updateAtlasTexture(context);
    text.drawText(end, "cd", 100);
    text.flush(TMat4());
    ASSERT_EQ(target.draws.size(), 1u) << "only the fill without shadow and outline colours";
    EXPECT_EQ(target.draws[0].pipeline, kGlyphPipeline);
    EXPECT_EQ(target.draws[0].vertexCount, 16) << "both texts in one batch";
    EXPECT_EQ(target.draws[0].indexCount, 24);
    EXPECT_EQ(target.draws[0].constantsParameter, 1);
    EXPECT_EQ(target.boundTexture, font.getTexture());
    EXPECT_EQ(target.textureParameter, 0);
    EXPECT_FLOAT_EQ(target.draws[0].constants.mubLowerUpper.x, 0.5f - 0.125f);
    EXPECT_FLOAT_EQ(target.draws[0].constants.mubLowerUpper.y, 0.5f + 0.125f);

    // Shadow, outline and fill of all glyphs, then one draw of all underlines.
    target.draws.clear();
    text.clear();
    text.shadowColor = TColor(0, 0, 0, 0.5f);
    text.outlineColor = TColor(0, 0, 1, 1);
    text.outlineThickness = 0.2f;
    text.color = TColor(1, 0, 0, 1);
    text.underline = true;
    text.drawText(end, "ab\ncd [[http://x.org]]", 100);
    TMat4 scaled;
    scaled[0] = 2.0f;
    scaled[5] = 2.0f;
    target.viewProjection[10] = 0.5f;
    text.flush(scaled);
    ASSERT_EQ(target.draws.size(), 4u);
    const float smooth = 0.125f / 2.0f;
    const TextPerObjectBuffer& shadow = target.draws[0].constants;
    EXPECT_EQ(shadow.mubColor, text.shadowColor);
    EXPECT_FLOAT_EQ(shadow.mubMvpMatrix[12], 2.0f * text.shadowDistance);
    EXPECT_FLOAT_EQ(shadow.mubMvpMatrix[10], 0.5f);
    EXPECT_FLOAT_EQ(shadow.mubLowerUpper.x, 0.25f);
    const TextPerObjectBuffer& outline = target.draws[1].constants;
    EXPECT_EQ(outline.mubColor, text.outlineColor);
    EXPECT_FLOAT_EQ(outline.mubLowerUpper.x, 0.5f - smooth - 0.1f);
    EXPECT_FLOAT_EQ(outline.mubMvpMatrix[12], 0.0f);
    EXPECT_EQ(target.draws[2].constants.mubColor, text.color);
    EXPECT_EQ(target.draws[3].pipeline, kRectPipeline);
    EXPECT_EQ(target.draws[3].constantsParameter, 0);
    EXPECT_EQ(target.draws[3].vertexCount, 12) << "two style underlines and the link's";
}

TEST_F(TextRendererTest, DefaultLinkHandlerOpensOnlyWebAddresses)
{
    static std::vector<std::string> launched;
    launched.clear();
    OsShellRunner old = osShellSetRunner([](const char* const* argv) {
        for (int i = 1; argv[i]; i++)
            launched.push_back(argv[i]);
        return true;
    });
    LogCapture log(LOG_WARNING);
    font.updateAtlasTexture(context);
    for (const char* s : {"[[https://example.org/page]]", "[[game://level]]", "[[link;id=file:///etc/passwd;label=x]]",
                          "[[link;id=-rf;label=x]]", "[[link;id=http://ok.org/a;label=x]]"}) {
        TTextLayout layout(s, text, TVec2(2, -2), false, true, TColor(1, 0, 0, 1), TColor(), TColor());
        TVec2 end;
        text.drawLayout(end, layout, 100);
    }
    osShellSetRunner(old);
    EXPECT_EQ(launched, (std::vector<std::string>{"https://example.org/page", "http://ok.org/a"}));
    EXPECT_EQ(log.count("Text link not opened"), 3u);
}

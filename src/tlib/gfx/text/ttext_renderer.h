// TTextRenderer: lays UTF-8 text with inline markup out into lines, batches one quad per glyph
// into a glyph mesh and one rectangle per underline into a second mesh, queues inline icons for
// an icon hook, and draws the batches in a flush: a drop shadow, an outline and the fill of the
// same glyph quads, chosen by threshold ranges on the font's distance field, then the icons and
// the underlines. Every user owns one (the debug text, the console, the editor, each script UI
// context) and sets `font`, the style fields and the hooks directly. Main thread only.
//
//   TTextRenderer text(renderer);
//   text.setShaders(glyphPipeline, rectPipeline);
//   text.setDrawTarget(&target);
//   text.font = &font; text.autoFlush = false;
//   text.clear();
//   TVec2 end; text.drawText(end, "Score: [[color=255,200,0;b]]", 10000);
//   text.flush(transform); // at most three draws of the glyphs and one of the underlines
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/tmat.h"
#include "tlib/base/tstring.h"
#include "tlib/base/tvec.h"
#include "tlib/gfx/text/tmarkup.h"

class TCostAccount;
class TFont;
class TRendererContext;
class TTextLayout;
struct TTexture;
struct TGfxPipeline;

// One glyph-mesh vertex ("aPosition" 2 floats, "aTexCoord" 2 floats, "aColor" 4 bytes r, g, b, a).
struct TTextGlyphVertex {
    float x, y;
    float u, v;
    uint32_t color;
};
// One rectangle-mesh vertex ("aPosition", "aColor").
struct TTextRectVertex {
    float x, y;
    uint32_t color;
};
static_assert(sizeof(TTextGlyphVertex) == 20 && sizeof(TTextRectVertex) == 12, "packed vertex layouts");

// The CPU side of one batch: vertices and 32-bit indices, four vertices and two triangles
// (a, b, c) and (c, d, a) per quad. Starts with room for 256 of each; a full store grows to
// twice its capacity plus 128. Emptied by clear without freeing.
template <typename V>
struct TTextBatch {
    TArray<V> vertices;
    TArray<uint32_t> indices;

    TTextBatch()
    {
        vertices.reserve(256);
        indices.reserve(256);
    }
    void clear()
    {
        vertices.clear();
        indices.clear();
    }
    bool isEmpty() const { return vertices.isEmpty(); }
    void addQuad(const V& a, const V& b, const V& c, const V& d)
    {
        const uint32_t first = uint32_t(vertices.count());
        grow(vertices, 4);
        grow(indices, 6);
        vertices.push(a);
        vertices.push(b);
        vertices.push(c);
        vertices.push(d);
        for (uint32_t i : {0u, 1u, 2u, 2u, 3u, 0u})
            indices.push(first + i);
    }

private:
    template <typename T>
    static void grow(TArray<T>& store, int32_t more)
    {
        if (store.count() + more > store.capacity())
            store.reserve(2 * store.capacity() + 128);
    }
};

// The constant block of the text shaders: 96 bytes.
struct TextPerObjectBuffer {
    TMat4 mubMvpMatrix;
    TColor mubColor;
    TVec4 mubLowerUpper; // x lower, y upper threshold on the distance value
};
static_assert(sizeof(TextPerObjectBuffer) == 96, "the shaders' constant block");

// Where a flush sends its draws: the renderer context's pipeline, resource, transient-data,
// constant and draw operations, and its camera. The renderer back end provides the one real
// target over its context; tests record the calls.
class TTextDrawTarget {
public:
    virtual ~TTextDrawTarget() = default;
    // The context camera's projection × view.
    virtual TMat4 getViewProjection() = 0;
    virtual void setGfxPipeline(TGfxPipeline* pipeline) = 0;
    // Binds a texture to a pipeline parameter.
    virtual void setGfxTexture(int32_t parameter, TTexture* texture) = 0;
    // Copy the data into per-frame transient memory and bind them.
    virtual void setTransientVertexData(const void* vertices, int32_t count, int32_t stride) = 0;
    virtual void setTransientIndexData(const uint32_t* indices, int32_t count) = 0;
    virtual void uploadGfxConstants(int32_t parameter, const void* data, int32_t size) = 0;
    // Draws all bound indices.
    virtual void drawBound() = 0;
};

// One line of a layout.
struct TTextLine {
    TTextLayout* layout = nullptr;
    TArray<uint32_t> codePoints;
    int32_t width = 0;  // the measured box, truncated; minX is always 0
    int32_t height = 0;
    int32_t minX = 0;
    int32_t minY = 0;
};

class TTextRenderer {
public:
    // The hook that draws inline icons (input glyphs, images). The script UI implements it.
    class TIconRenderer {
    public:
        virtual ~TIconRenderer() = default;
        // Draws the texture into the box under the transform, in `color`.
        virtual void drawIcon(const TMat4& transform, TTexture* texture, const TVec2& min, const TVec2& max) = 0;
        // The texture of a markup run, or null when the run names no icon.
        virtual TTexture* getIconTexture(const TMarkup& markup) = 0;
        // True for input glyphs, which are drawn smaller than their box.
        virtual bool isIcon(const TMarkup& markup) = 0;

        TColor color = TColor(1.0f, 1.0f, 1.0f, 1.0f); // set by the renderer before each draw
    };

    // What paces the glyphs of text laid out for outside input: every layout that lacks glyphs
    // asks it for the processor time of one block of glyph work, and tells it what the block
    // spent. The script UI implements it, so that each of its natives that lays out text spends
    // from one allowance.
    class TGlyphWork {
    public:
        virtual ~TGlyphWork() = default;
        // The block's processor time: above 0 that much, 0 the default allowance, below 0 no
        // glyph work now (the glyphs wait for a later layout).
        virtual int64_t allowanceNs() = 0;
        // The processor time a block spent on glyphs.
        virtual void spent(int64_t ns) = 0;
    };

    struct QueuedIcon {
        TTexture* texture;
        TVec2 min;
        TVec2 max;
        TColor color;
    };

    explicit TTextRenderer(TRendererContext& renderer);
    ~TTextRenderer();
    TTextRenderer(const TTextRenderer&) = delete;
    TTextRenderer& operator=(const TTextRenderer&) = delete;

    void setShaders(TGfxPipeline* glyphs, TGfxPipeline* rects);
    // Where flush draws; without one, flush builds nothing and draws nothing.
    void setDrawTarget(TTextDrawTarget* target) { drawTarget = target; }

    // ---- Batching and drawing ---------------------------------------------------------
    void clear();
    // Draws the batches with the transform: shadow, outline and fill of the glyphs, the icons,
    // the underlines. Without an atlas texture in the font nothing is drawn and the batches stay.
    void flush(const TMat4& transform);
    // Lays the text out and draws it (see drawLayout); the end pen position.
    TVec2 drawText(TVec2& end, const char* text, int32_t maxGlyphs);
    TVec2 drawLayout(TVec2& end, TTextLayout& layout, int32_t maxGlyphs);

    // ---- Markup, wrapping and measuring -----------------------------------------------
    TMarkup parseMarkup(const uint32_t* first, const uint32_t* last) const;
    // True when a run may start at `first` (its opening pair is there): the cheap test before
    // parseMarkup, which most characters fail.
    bool mayStartRun(const uint32_t* first, const uint32_t* last) const
    {
        return plainText == 0 && last - first >= 4 && first[0] == uint32_t(markupDelimiters[0]) &&
               first[1] == uint32_t(markupDelimiters[1]);
    }
    float getExtraAdvance(uint32_t c) const { return (isCjk(c) ? cjkLetterSpacing : 0.0f) + letterSpacing; }
    float getLineExtraHeight(const uint32_t* codePoints, int32_t count) const;
    // Decodes the text, adds its glyphs to the font and, with a wrap width, inserts line feeds.
    void decodeAndWrap(const char* text, TArray<uint32_t>& out);
    // decodeAndWrap, then brings the font's atlas texture up to date.
    void prepareText(const char* text, TArray<uint32_t>& out);
    bool getIconBox(const TMarkup& markup, TTexture*& texture, TVec2& min, TVec2& max, float& advance) const;
    void measureCodePoints(const uint32_t* codePoints, int32_t count, TVec2& min, TVec2& max);
    void measureText(const char* text, TVec2& min, TVec2& max);
    TVec2 getTextSize(const char* text);
    int32_t getTextWidth(const char* text);
    int32_t getCharWidth(uint32_t codePoint);
    int32_t getLineCount(const char* text);

    const TTextBatch<TTextGlyphVertex>& getGlyphMesh() const { return glyphMesh; }
    const TTextBatch<TTextRectVertex>& getRectMesh() const { return rectMesh; }
    const TArray<QueuedIcon>& getIconQueue() const { return iconQueue; }
    TRendererContext& getContext() { return context; }

    // ---- Style, set by the owner ------------------------------------------------------
    int32_t alignment = 0;          // 0 left, 1 centre, 2 right
    bool autoFlush = true;          // drawLayout clears before and flushes after
    float wrapWidth = 0.0f;         // text units; 0 or less: no wrapping
    float scale = 1.0f;             // font pixels to text units
    float edgeSharpness = 1.0f;     // divides the width of the edge transition
    float edgeWeight = 1.0f;        // divides the edge threshold 0.5
    float letterSpacing = 0.0f;     // extra advance after each character, font pixels
    float lineSpacing = 0.0f;       // extra line height, font pixels
    float cjkLetterSpacing = 2.0f;  // further advance after a CJK character
    float cjkLineSpacing = 2.0f;    // extra height of a line with a CJK character
    TColor outlineColor = TColor(0.0f, 0.0f, 0.0f, 0.0f);
    float outlineThickness = 0.1f;
    TColor shadowColor = TColor(0.0f, 0.0f, 0.0f, 0.0f);
    float shadowDistance = 5.0f;
    float shadowBlur = 0.5f;
    TColor glyphColor = TColor(1.0f, 1.0f, 1.0f, 1.0f); // written into the next glyphs' vertices
    TColor color = TColor(1.0f, 1.0f, 1.0f, 1.0f);      // of the fill and rectangle passes
    TVec2 offset;                   // added to every position drawLayout produces
    bool underline = false;
    bool uniformHeight = false;
    TFont* font = nullptr;          // not owned
    // Text laid out for outside input (a script's): the glyphs it makes are paced by this
    // account's processor time (see TFont), in a block opened with what glyphWork answers (none:
    // the default allowance). Null: the game's own text, whose glyphs are made at once.
    TCostAccount* glyphWorkAccount = nullptr;
    TGlyphWork* glyphWork = nullptr;  // not owned
    TIconRenderer* iconRenderer = nullptr; // not owned
    char markupDelimiters[4] = {'[', '[', ']', ']'};

private:
    // Adds the glyphs of the code points to the font, paced as glyphWorkAccount says.
    void addGlyphs(const uint32_t* codePoints, int32_t count);
    // The width of a link label, whose own markup is not expanded again.
    int32_t getLabelWidth(const TString& label);
    float glyphAdvance(uint32_t c, uint32_t next) const;
    // The wrap pass's fast path: from r, the end of the run of ASCII characters that fit on the
    // line without a break, with the pass's widths and break position (result indices from
    // outIndex) advanced over them.
    int32_t plainRunEnd(const uint32_t* text, int32_t r, int32_t count, int32_t outIndex, float& wordWidth,
                        float& lineWidth, int32_t& breakPos, float wrap) const;
    // measureCodePoints for a link or icon run at `first`: its box joins min and max, the pen
    // moves and i skips it. False when the run is neither.
    bool measureRun(const uint32_t* first, const uint32_t* last, float& x, float y, float rowHeight, TVec2& min,
                    TVec2& max, int32_t& i);

    TRendererContext& context;
    TTextDrawTarget* drawTarget = nullptr;
    TTextBatch<TTextGlyphVertex> glyphMesh;
    TTextBatch<TTextRectVertex> rectMesh;
    TGfxPipeline* glyphPipeline = nullptr;
    TGfxPipeline* rectPipeline = nullptr;
    TArray<QueuedIcon> iconQueue;
    // While above 0, text is taken as plain characters (link labels): a label whose translation
    // holds links can then never expand into itself.
    int32_t plainText = 0;

    // Measuring parses every run twice (wrap and measure) and measures every link label twice;
    // the last few results are kept. Runs whose labels translate are not kept (the language may
    // change); label widths are kept with the style they were measured in.
    struct ParsedRun {
        TArray<uint32_t> codePoints; // the whole run, delimiters included
        TMarkup markup;
    };
    struct LabelWidth {
        TString label;
        uint64_t font = 0; // TFont::getSerial
        float scale = 0.0f, letterSpacing = 0.0f, cjkLetterSpacing = 0.0f, wrapWidth = 0.0f;
        int32_t width = 0;
    };
    static constexpr int32_t kKeptResults = 8;
    mutable ParsedRun parsedRuns[kKeptResults];
    mutable int32_t nextParsedRun = 0;
    LabelWidth labelWidths[kKeptResults];
    int32_t nextLabelWidth = 0;
};

// What a link callback receives: the layout (whose clickedLink it may set) and the link's run.
using TLinkCallback = void (*)(TTextLayout& layout, const TMarkup& link);

// The default link callback: web addresses ("http://", "https://") open in the desktop's
// browser; anything else is logged and ignored, so text can never make the system open a
// file or run a program.
void openTextLink(TTextLayout& layout, const TMarkup& link);

// One laid-out text and the pointer state its links react to.
class TTextLayout {
public:
    TTextLayout(const char* text, TTextRenderer& renderer, const TVec2& mouse, bool pressed, bool clicked,
                const TColor& linkColor, const TColor& hoverTint, const TColor& pressTint);

    TTextRenderer& renderer;
    TArray<TTextLine> lines;
    int32_t maxWidth = 0;
    TVec2 mouse;          // in the coordinates drawLayout produces (before the flush transform)
    bool pressed = false;
    bool clicked = false;
    TColor linkColor;
    TColor hoverTint;
    TColor pressTint;
    TString clickedLink;  // set by the script UI's callback
    TLinkCallback onLink = openTextLink;
    void* user = nullptr; // for the callback's owner
};

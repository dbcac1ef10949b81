// The text renderer's markup, word-wrap and measuring operations.
#include <algorithm>
#include <cfloat>

#include "tlib/base/tutf8.h"
#include "tlib/gfx/text/tfont.h"
#include "tlib/gfx/text/tlocalization.h"
#include "tlib/gfx/text/ttext_renderer.h"
#include "tlib/gfx/trenderer_context.h"

namespace {

// The rows drop by (pixel size + extra) × scale per line.
float lineHeight(const TFont& font, float extra, float scale)
{
    return (float(font.getPixelSize()) + extra) * scale;
}

void join(TVec2& min, TVec2& max, const TVec2& a, const TVec2& b)
{
    min.x = std::min(min.x, std::min(a.x, b.x));
    min.y = std::min(min.y, std::min(a.y, b.y));
    max.x = std::max(max.x, std::max(a.x, b.x));
    max.y = std::max(max.y, std::max(a.y, b.y));
}

// Half of what an input glyph's box gives up on each side: trunc(s - s / 1.3125) / 2.
int32_t glyphInset(int32_t size)
{
    const int32_t d = int32_t(float(size) - float(size) / 1.3125f);
    return d < 1 ? 0 : d / 2;
}

int32_t runLength(const TMarkup& m)
{
    return int32_t(m.content.length()) + 4;
}

} // namespace

TMarkup TTextRenderer::parseMarkup(const uint32_t* first, const uint32_t* last) const
{
    if (plainText > 0)
        return TMarkup();
    return parseMarkupRun(first, last, markupDelimiters);
}

float TTextRenderer::getExtraAdvance(uint32_t c) const
{
    return (isCjk(c) ? cjkLetterSpacing : 0.0f) + letterSpacing;
}

float TTextRenderer::getLineExtraHeight(const uint32_t* codePoints, int32_t count) const
{
    float extra = 0.0f;
    for (int32_t i = 0; i < count; i++) {
        if (isCjk(codePoints[i])) {
            extra = cjkLineSpacing;
            break;
        }
    }
    if (underline && !uniformHeight)
        extra += 2.0f;
    return extra + lineSpacing;
}

float TTextRenderer::glyphAdvance(uint32_t c, uint32_t next) const
{
    TVec2 q0, q1, a0, a1;
    float advance = 0.0f;
    if (!font->getGlyphQuad(c, q0, q1, a0, a1, advance, next))
        return 0.0f;
    return advance;
}

int32_t TTextRenderer::getLabelWidth(const TString& label)
{
    plainText++;
    const int32_t width = getTextWidth(label.c_str());
    plainText--;
    return width;
}

void TTextRenderer::decodeAndWrap(const char* text, TArray<uint32_t>& out)
{
    out.clear();
    if (!font || !text)
        return;
    decodeUtf8(text, out);

    // The distinct code points, ascending, for the font: Latin-1 through a bit set, the rest sorted.
    uint64_t seen[4] = {};
    TInlineArray<uint32_t, 128> distinct;
    TInlineArray<uint32_t, 64> wide;
    for (uint32_t c : out) {
        if (c < 256)
            seen[c >> 6] |= 1ull << (c & 63);
        else
            wide.push(c);
    }
    for (uint32_t c = 0; c < 256; c++) {
        if (seen[c >> 6] & (1ull << (c & 63)))
            distinct.push(c);
    }
    std::sort(wide.begin(), wide.end());
    for (int32_t i = 0; i < wide.count(); i++) {
        if (i == 0 || wide[i] != wide[i - 1])
            distinct.push(wide[i]);
    }
    font->ensureGlyph(distinct);

    if (wrapWidth <= 0.0f)
        return;

    const uint32_t open0 = uint32_t(markupDelimiters[0]), open1 = uint32_t(markupDelimiters[1]);
    const uint32_t close0 = uint32_t(markupDelimiters[2]), close1 = uint32_t(markupDelimiters[3]);
    float lineWidth = 0.0f;  // up to the last break opportunity
    float wordWidth = 0.0f;  // since it
    int32_t breakPos = 0;    // a line feed here starts the next line with this code point
    int32_t lineStart = 0;   // first index of the current line: never a place to break
    bool inMarkup = false;
    bool linkSeen = false;
    int32_t i = 0;
    while (i < out.count()) {
        const uint32_t c = out[i];
        const uint32_t prev = i > 0 ? out[i - 1] : 0;
        const uint32_t next = i + 1 < out.count() ? out[i + 1] : 0;
        if (c == '\n') {
            lineWidth = wordWidth = 0.0f;
            breakPos = lineStart = i + 1;
            i++;
            continue;
        }
        bool closing = false;
        if (plainText == 0) {
            if (c == open0 && next == open1)
                inMarkup = true;
            if (prev == close0 && c == close1) {
                inMarkup = false;
                closing = true;
            } else if (inMarkup) {
                const TMarkup m = parseMarkup(out.data() + i, out.end());
                if (m.linkKind != TMarkup::kNotLink) {
                    // A link counts as its label and moves to the next line as a whole.
                    linkSeen = true;
                    const int32_t kept = breakPos;
                    breakPos = 0;
                    wordWidth = 0.0f;
                    inMarkup = false;
                    const float labelWidth = float(getLabelWidth(m.label));
                    lineWidth += labelWidth;
                    int32_t skip = runLength(m);
                    if (lineWidth > wrapWidth && kept > lineStart) {
                        out.insertAt(kept, '\n');
                        lineStart = kept + 1;
                        lineWidth = labelWidth;
                        skip++;
                    }
                    i += skip;
                    continue;
                }
                if (!linkSeen) {
                    i++; // inside a run: no width
                    continue;
                }
            }
        }

        // An ordinary character: first the break opportunities it makes.
        const bool breakAfter = !closing && isBreakAfter(c);
        if (breakAfter || isNoLineStart(c) || isCjk(c) || isCjk(prev)) {
            lineWidth += wordWidth;
            wordWidth = 0.0f;
            breakPos = breakAfter ? i + 1 : i;
        }
        const float width = (getExtraAdvance(c) + glyphAdvance(c, next)) * scale;
        wordWidth += width;

        if (wordWidth > wrapWidth) {
            // One word wider than the line: cut it before c, which starts (and counts on) the
            // next line. A character alone at a line start stays there.
            if (i > lineStart) {
                out.insertAt(i, '\n');
                i++;
                lineStart = i;
            }
            lineWidth = 0.0f;
            wordWidth = width;
            breakPos = 0;
            inMarkup = false;
            i++;
            continue;
        }
        if (lineWidth + wordWidth > wrapWidth && breakPos > lineStart) {
            // Break at the last opportunity.
            int32_t nextIndex;
            if (out[breakPos - 1] == ' ' || out[breakPos - 1] == '\t') {
                out[breakPos - 1] = '\n';
                if (breakPos - 1 == i)
                    wordWidth = 0.0f; // c itself became the line feed
                nextIndex = i + 1;
            } else if (isNoLineStart(c) && breakPos - 1 > lineStart) {
                // The code point before the opportunity moves down with c; c is walked again.
                out.insertAt(breakPos - 1, '\n');
                nextIndex = i + 1;
            } else {
                out.insertAt(breakPos, '\n');
                breakPos++;
                nextIndex = i + 2;
            }
            lineStart = breakPos;
            while (breakPos < out.count() && out[breakPos] == ' ') {
                out.removeAt(breakPos);
                if (breakPos < nextIndex)
                    nextIndex--;
            }
            lineWidth = 0.0f;
            i = nextIndex;
            continue;
        }
        i++;
    }
}

void TTextRenderer::prepareText(const char* text, TArray<uint32_t>& out)
{
    TInlineArray<uint32_t, 128> codePoints;
    decodeAndWrap(text, codePoints);
    if (font)
        font->updateAtlasTexture(context);
    out = std::move(codePoints);
}

bool TTextRenderer::getIconBox(const TMarkup& markup, TTexture*& texture, TVec2& min, TVec2& max, float& advance) const
{
    texture = iconRenderer ? iconRenderer->getIconTexture(markup) : nullptr;
    if (!texture || !font)
        return false;
    int32_t ascent, descent, gap;
    font->getMetrics(ascent, descent, gap);
    if (markup.iconWidth != 0 && markup.iconHeight != 0) {
        const float centre = float(ascent + descent) * -0.5f * scale;
        const int32_t h2 = markup.iconHeight / 2;
        int32_t padX = 0, padY = 0;
        if (iconRenderer->isIcon(markup)) {
            padX = glyphInset(markup.iconWidth);
            padY = glyphInset(markup.iconHeight);
        }
        min = TVec2(float(padX), centre - float(h2) + float(padY));
        max = TVec2(float(markup.iconWidth - padX), centre + float(h2) - float(padY));
        advance = float(markup.iconWidth);
        return true;
    }
    const float a = float(ascent) * scale;
    const float k = texture->desc.height ? a / float(texture->desc.height) : 0.0f;
    min = TVec2(0.0f, -0.9f * a);
    max = TVec2(float(texture->desc.width) * k, 0.1f * a);
    advance = float(texture->desc.width) * k;
    return true;
}

void TTextRenderer::measureCodePoints(const uint32_t* codePoints, int32_t count, TVec2& min, TVec2& max)
{
    min = TVec2(FLT_MAX, FLT_MAX);
    max = TVec2(-FLT_MAX, -FLT_MAX);
    if (!font) {
        min = max = TVec2();
        return;
    }
    const float extra = getLineExtraHeight(codePoints, count);
    const float rowHeight = lineHeight(*font, extra, scale);
    int32_t lines = 1;
    bool measured = false;
    float x = 0.0f, y = 0.0f;
    for (int32_t i = 0; i < count; i++) {
        const TMarkup m = parseMarkup(codePoints + i, codePoints + count);
        if (m.linkKind != TMarkup::kNotLink) {
            const float w = float(getLabelWidth(m.label));
            join(min, max, TVec2(x, y), TVec2(x + w, y + rowHeight));
            x += w;
            i += runLength(m) - 1;
            measured = true;
            continue;
        }
        TTexture* texture;
        TVec2 boxMin, boxMax;
        float advance;
        if (!m.type.isEmpty() && getIconBox(m, texture, boxMin, boxMax, advance)) {
            if (boxMax.x - boxMin.x < float(m.iconWidth) || boxMax.y - boxMin.y < float(m.iconHeight)) {
                // An input glyph drawn smaller than its box still takes the whole box.
                const float d = float(glyphInset(m.iconHeight));
                boxMin = TVec2(0.0f, boxMin.y - d);
                boxMax = TVec2(advance, boxMax.y + d);
            }
            join(min, max, boxMin + TVec2(x, y), boxMax + TVec2(x, y));
            x += advance;
            i += runLength(m) - 1;
            measured = true;
            continue;
        }
        const uint32_t c = codePoints[i];
        if (c == '\n') {
            lines++;
            y += rowHeight;
            x = 0.0f;
            continue;
        }
        TVec2 q0, q1, a0, a1;
        float glyphAdvance;
        if (!font->getGlyphQuad(c, q0, q1, a0, a1, glyphAdvance, i + 1 < count ? codePoints[i + 1] : 0))
            continue;
        join(min, max, TVec2(x + q0.x * scale, y + q0.y * scale),
             TVec2(x + (q0.x + glyphAdvance) * scale, y + q1.y * scale));
        x += (getExtraAdvance(c) + glyphAdvance) * scale;
        measured = true;
    }
    if (!measured)
        min = max = TVec2();
    if (uniformHeight) {
        min.y = 0.0f;
        max.y = rowHeight * float(lines);
    }
    max.x -= min.x;
    min.x = 0.0f;
}

void TTextRenderer::measureText(const char* text, TVec2& min, TVec2& max)
{
    TInlineArray<uint32_t, 128> codePoints;
    decodeAndWrap(text, codePoints);
    measureCodePoints(codePoints.data(), codePoints.count(), min, max);
    min += offset;
    max += offset;
}

TVec2 TTextRenderer::getTextSize(const char* text)
{
    TInlineArray<uint32_t, 128> codePoints;
    decodeAndWrap(text, codePoints);
    TVec2 min, max;
    measureCodePoints(codePoints.data(), codePoints.count(), min, max);
    return max - min;
}

int32_t TTextRenderer::getTextWidth(const char* text)
{
    return int32_t(getTextSize(text).x);
}

int32_t TTextRenderer::getCharWidth(uint32_t codePoint)
{
    if (!font)
        return 0;
    font->addGlyph(codePoint);
    TVec2 min, max;
    measureCodePoints(&codePoint, 1, min, max);
    return int32_t(max.x - min.x);
}

int32_t TTextRenderer::getLineCount(const char* text)
{
    TInlineArray<uint32_t, 128> codePoints;
    decodeAndWrap(text, codePoints);
    int32_t lines = 1;
    for (uint32_t c : codePoints)
        lines += c == '\n';
    return lines;
}

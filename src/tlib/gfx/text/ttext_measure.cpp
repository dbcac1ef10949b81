// The text renderer's markup, word-wrap and measuring operations.
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cstring>
#include <optional>

#include "tlib/base/tcost_account.h"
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
    if (!mayStartRun(first, last))
        return TMarkup();
    // The run's length, to find it among the kept ones.
    const int64_t count = last - first;
    int64_t length = -1;
    for (int64_t i = 2; i + 1 < count; i++) {
        if (first[i] == uint32_t(markupDelimiters[2]) && first[i + 1] == uint32_t(markupDelimiters[3])) {
            length = i + 2;
            break;
        }
    }
    if (length < 0)
        return TMarkup();
    for (const ParsedRun& kept : parsedRuns) {
        if (kept.codePoints.count() == length &&
            memcmp(kept.codePoints.data(), first, size_t(length) * sizeof(uint32_t)) == 0)
            return kept.markup;
    }
    TMarkup m = parseMarkupRun(first, last, markupDelimiters);
    if (!m.content.contains("loc@")) {
        ParsedRun& slot = parsedRuns[nextParsedRun];
        nextParsedRun = (nextParsedRun + 1) % kKeptResults;
        slot.codePoints.clear();
        slot.codePoints.appendRange(first, int32_t(length));
        slot.markup = m;
    }
    return m;
}

float TTextRenderer::getLineExtraHeight(const uint32_t* codePoints, int32_t count) const
{
    // A first pass that vectorises: most text has nothing at or above U+3000 at all.
    bool high = false;
    for (int32_t i = 0; i < count; i++)
        high |= codePoints[i] >= 0x3000;
    float extra = 0.0f;
    for (int32_t i = 0; high && i < count; i++) {
        if (isCjk(codePoints[i])) {
            extra = cjkLineSpacing;
            break;
        }
    }
    if (underline && !uniformHeight)
        extra += 2.0f;
    return extra + lineSpacing;
}

inline float TTextRenderer::glyphAdvance(uint32_t c, uint32_t next) const
{
    const TGlyph* g = font->findGlyph(c);
    if (!g)
        return 0.0f;
    return next != 0 ? float(g->advance) + float(font->getKerning(c, next)) * 0.5f : float(g->advance);
}

int32_t TTextRenderer::getLabelWidth(const TString& label)
{
    const uint64_t fontSerial = font ? font->getSerial() : 0;
    for (const LabelWidth& kept : labelWidths) {
        if (kept.font == fontSerial && kept.scale == scale && kept.letterSpacing == letterSpacing &&
            kept.cjkLetterSpacing == cjkLetterSpacing && kept.wrapWidth == wrapWidth && kept.label == label)
            return kept.width;
    }
    plainText++;
    const int32_t width = getTextWidth(label.c_str());
    plainText--;
    LabelWidth& slot = labelWidths[nextLabelWidth];
    nextLabelWidth = (nextLabelWidth + 1) % kKeptResults;
    slot = {label, fontSerial, scale, letterSpacing, cjkLetterSpacing, wrapWidth, width};
    return width;
}

namespace {

// Adds the sorted distinct values of items[0..n) to `distinct`.
void addSortedDistinct(uint32_t* items, int32_t n, TArray<uint32_t>& distinct)
{
    std::sort(items, items + n);
    for (int32_t i = 0; i < n; i++) {
        if (i == 0 || items[i] != items[i - 1])
            distinct.push(items[i]);
    }
}

// decodeUtf8 with a quick path for ASCII (all of most UI text), which also collects the
// distinct code points, ascending, into `distinct`. Short texts (labels, buttons) sort theirs;
// long ones mark Latin-1 in a table of flags on the way (plain stores) and sort only the rest.
void decodeText(const char* text, TArray<uint32_t>& out, TArray<uint32_t>& distinct)
{
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    const int32_t length = int32_t(strlen(text));
    const int32_t at = out.count();
    out.resize(at + length);
    uint32_t* dst = out.data() + at;
    if (length <= 64) {
        int32_t n = 0;
        while (n < length && bytes[n] < 0x80) {
            dst[n] = bytes[n];
            n++;
        }
        if (n < length) {
            out.resize(at + n);
            decodeUtf8(text + n, out);
        }
        TInlineArray<uint32_t, 64> sorted(TArray<uint32_t>(out.data() + at, out.count() - at));
        addSortedDistinct(sorted.data(), sorted.count(), distinct);
        return;
    }
    uint8_t seen[256] = {};
    int32_t n = 0;
    for (; n < length; n++) {
        const uint8_t b = bytes[n];
        if (b >= 0x80)
            break;
        dst[n] = b;
        seen[b] = 1;
    }
    TInlineArray<uint32_t, 64> wide;
    if (n < length) {
        out.resize(at + n);
        decodeUtf8(text + n, out);
        for (int32_t i = at + n; i < out.count(); i++) {
            const uint32_t c = out[i];
            if (c < 256)
                seen[c] = 1;
            else
                wide.push(c);
        }
    }
    for (uint32_t c = 0; c < 256; c++) {
        if (seen[c])
            distinct.push(c);
    }
    addSortedDistinct(wide.data(), wide.count(), distinct);
}

// The ASCII characters of the wrap pass's fast path: 1 for those that make no break
// opportunity and start no markup, 2 for the break-after ones; 0 for the rest (line feed,
// brackets, control characters), which take the full step.
struct PlainAscii {
    uint8_t table[128] = {};
    constexpr PlainAscii()
    {
        for (int c = 0; c < 128; c++) {
            if (isBreakAfter(uint32_t(c)))
                table[c] = 2;
            else if (c > 0x20 && c < 0x7F && c != '[' && c != ']')
                table[c] = 1;
        }
    }
};
constexpr PlainAscii kPlainAscii;

} // namespace

int32_t TTextRenderer::plainRunEnd(const uint32_t* text, int32_t r, int32_t count, int32_t outIndex, float& wordWidth,
                                   float& lineWidth, int32_t& breakPos, float wrap) const
{
    // Locals only and no calls, so the running widths stay in registers. A character is taken
    // only when the full step would neither cut nor break at it; otherwise the full step does
    // it from the unchanged state.
    const TGlyph* const* glyphs = font->getLatinGlyphs();
    const int16_t* kerning = font->getAsciiKerning();
    const float spacing = letterSpacing;
    const float s = scale;
    float word = wordWidth;
    float line = lineWidth;
    int32_t opportunity = breakPos;
    int32_t end = r;
    for (; end < count; end++) {
        const uint32_t c = text[end];
        const uint32_t next = end + 1 < count ? text[end + 1] : 0;
        if (c >= 128 || next >= 128 || kPlainAscii.table[c] == 0)
            break;
        const TGlyph* g = glyphs[c];
        float advance = g ? float(g->advance) : 0.0f;
        if (g && next != 0 && kerning)
            advance += float(kerning[c * 128 + next]) * 0.5f;
        const float width = (spacing + advance) * s;
        if (kPlainAscii.table[c] == 2) {
            // A break-after character: the line takes the word, c starts a new one.
            if (width > wrap || line + word + width > wrap)
                break;
            line += word;
            word = width;
            opportunity = outIndex + (end - r) + 1;
            continue;
        }
        const float grown = word + width;
        if (grown > wrap || line + grown > wrap)
            break;
        word = grown;
    }
    wordWidth = word;
    lineWidth = line;
    breakPos = opportunity;
    return end;
}

void TTextRenderer::addGlyphs(const uint32_t* codePoints, int32_t count)
{
    if (!font->isLoaded())
        return;
    font->forgetRefusalsOfReloadedOwner();
    // Text asks for its glyphs every time it is laid out; almost always they are all there.
    int32_t first = 0;
    while (first < count && font->findGlyph(codePoints[first]))
        first++;
    if (first == count)
        return;
    // One block for the glyphs, timed as one piece of work on the font: what passes between
    // two glyphs is spent from the block too.
    std::optional<TChargeTo> charge;
    std::optional<TWorkOn> on;
    int64_t spentBefore = 0;
    if (glyphWorkAccount) {
        const int64_t ns = glyphWork ? glyphWork->allowanceNs() : 0;
        if (ns < 0)
            return; // no glyph work now: the glyphs wait for a later layout
        charge.emplace(glyphWorkAccount, 0, ns);
        if (TCostAccount::workNsLeft() <= 0)
            return; // spent by the block this one is inside
        spentBefore = TCostAccount::workNsSpent();
        on.emplace(font->name);
    }
    // Past the block's time the rest wait for a later call.
    for (int32_t i = first; i < count && font->addGlyph(codePoints[i]); i++) {
    }
    if (on && glyphWork) {
        on.reset(); // its time is the block's from here
        glyphWork->spent(TCostAccount::workNsSpent() - spentBefore);
    }
}

void TTextRenderer::decodeAndWrap(const char* text, TArray<uint32_t>& out)
{
    out.clear();
    if (!font || !text)
        return;
    // Without wrapping the decoded text is the result; with it, the wrap pass reads the decoded
    // text and writes the result, so a line feed goes into the short tail of the result instead
    // of moving everything after it.
    TInlineArray<uint32_t, 128> decoded;
    TArray<uint32_t>& in = wrapWidth > 0.0f ? decoded : out;
    TInlineArray<uint32_t, 128> distinct;
    decodeText(text, in, distinct);

    addGlyphs(distinct.data(), distinct.count());

    if (wrapWidth <= 0.0f)
        return;
    out.reserve(in.count() + in.count() / 16 + 16);

    // The walk: the code point being looked at is in[r]; its index in the result is i, the
    // result's length before it is appended.
    const uint32_t open0 = uint32_t(markupDelimiters[0]), open1 = uint32_t(markupDelimiters[1]);
    const uint32_t close0 = uint32_t(markupDelimiters[2]), close1 = uint32_t(markupDelimiters[3]);
    const float wrap = wrapWidth;
    const float s = scale;
    float lineWidth = 0.0f;  // up to the last break opportunity
    float wordWidth = 0.0f;  // since it
    int32_t breakPos = 0;    // a line feed here starts the next line with this code point
    int32_t lineStart = 0;   // first index of the current line: never a place to break
    bool inMarkup = false;
    bool linkSeen = false;
    int32_t r = 0;
    const int32_t count = in.count();
    while (r < count) {
        // The fast path: plain ASCII characters after non-ideographs, outside markup, while
        // the line has room. Anything else goes through the full step below.
        if (!inMarkup && (out.isEmpty() || out.last() < 0x3000)) {
            const int32_t end = plainRunEnd(in.data(), r, count, out.count(), wordWidth, lineWidth, breakPos, wrap);
            out.appendRange(in.data() + r, end - r);
            r = end;
            if (r >= count)
                break;
        }
        const uint32_t c = in[r];
        const int32_t i = out.count();
        const uint32_t prev = i > 0 ? out[i - 1] : 0;
        const uint32_t next = r + 1 < count ? in[r + 1] : 0;
        if (c == '\n') {
            lineWidth = wordWidth = 0.0f;
            breakPos = lineStart = i + 1;
            out.push(c);
            r++;
            continue;
        }
        bool closing = false;
        if (plainText == 0 && (inMarkup || c == open0 || c == close1)) {
            if (c == open0 && next == open1)
                inMarkup = true;
            if (prev == close0 && c == close1) {
                inMarkup = false;
                closing = true;
            } else if (inMarkup) {
                if (mayStartRun(in.data() + r, in.end())) {
                    const TMarkup m = parseMarkup(in.data() + r, in.end());
                    if (m.linkKind != TMarkup::kNotLink) {
                        // A link counts as its label and moves to the next line as a whole.
                        linkSeen = true;
                        const int32_t kept = breakPos;
                        breakPos = 0;
                        wordWidth = 0.0f;
                        inMarkup = false;
                        const float labelWidth = float(getLabelWidth(m.label));
                        lineWidth += labelWidth;
                        if (lineWidth > wrap && kept > lineStart) {
                            out.insertAt(kept, '\n');
                            lineStart = kept + 1;
                            lineWidth = labelWidth;
                        }
                        const int32_t run = runLength(m);
                        out.appendRange(in.data() + r, run);
                        r += run;
                        continue;
                    }
                }
                if (!linkSeen) {
                    out.push(c); // inside a run: no width
                    r++;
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
        const float width = (getExtraAdvance(c) + glyphAdvance(c, next)) * s;
        wordWidth += width;

        if (wordWidth > wrap) {
            // One word wider than the line: cut it before c, which starts (and counts on) the
            // next line. A character alone at a line start stays there.
            if (i > lineStart) {
                out.push('\n');
                lineStart = i + 1;
            }
            out.push(c);
            lineWidth = 0.0f;
            wordWidth = width;
            breakPos = 0;
            inMarkup = false;
            r++;
            continue;
        }
        if (lineWidth + wordWidth > wrap && breakPos > lineStart) {
            // Break at the last opportunity.
            bool again = false;
            if (breakPos - 1 == i) {
                // c itself made the opportunity: a blank becomes the line feed; other
                // break-after characters stay at the end of the line, the line feed after them.
                out.push(c == ' ' || c == '\t' ? '\n' : c);
                if (c != ' ' && c != '\t') {
                    out.push('\n');
                    breakPos++;
                }
                wordWidth = 0.0f;
            } else if (out[breakPos - 1] == ' ' || out[breakPos - 1] == '\t') {
                out[breakPos - 1] = '\n';
                out.push(c);
            } else if (isNoLineStart(c) && breakPos - 1 > lineStart) {
                // The code point before the opportunity moves down with c; c is walked again.
                out.insertAt(breakPos - 1, '\n');
                again = true;
            } else {
                out.push(c);
                out.insertAt(breakPos, '\n');
                breakPos++;
            }
            lineStart = breakPos;
            if (!again)
                r++;
            // Blanks that would start the new line go.
            while (breakPos < out.count() && out[breakPos] == ' ')
                out.removeAt(breakPos);
            if (breakPos == out.count()) {
                while (r < count && in[r] == ' ')
                    r++;
            }
            lineWidth = 0.0f;
            continue;
        }
        out.push(c);
        r++;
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

bool TTextRenderer::measureRun(const uint32_t* first, const uint32_t* last, float& x, float y, float rowHeight, TVec2& min,
                               TVec2& max, int32_t& i)
{
    const TMarkup m = parseMarkup(first, last);
    if (m.linkKind != TMarkup::kNotLink) {
        const float w = float(getLabelWidth(m.label));
        join(min, max, TVec2(x, y), TVec2(x + w, y + rowHeight));
        x += w;
        i += runLength(m) - 1;
        return true;
    }
    TTexture* texture;
    TVec2 boxMin, boxMax;
    float advance;
    if (m.type.isEmpty() || !getIconBox(m, texture, boxMin, boxMax, advance))
        return false;
    if (boxMax.x - boxMin.x < float(m.iconWidth) || boxMax.y - boxMin.y < float(m.iconHeight)) {
        // An input glyph drawn smaller than its box still takes the whole box.
        const float d = float(glyphInset(m.iconHeight));
        boxMin = TVec2(0.0f, boxMin.y - d);
        boxMax = TVec2(advance, boxMax.y + d);
    }
    join(min, max, boxMin + TVec2(x, y), boxMax + TVec2(x, y));
    x += advance;
    i += runLength(m) - 1;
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
    // The row height, worked out when first needed (line feeds, links, uniform height): most
    // single lines need none, and it takes a pass over the text.
    float rowHeight = 0.0f;
    bool haveRowHeight = false;
    auto row = [&]() {
        if (!haveRowHeight)
            rowHeight = lineHeight(*font, getLineExtraHeight(codePoints, count), scale);
        haveRowHeight = true;
        return rowHeight;
    };
    const float s = scale;
    const float spacing = letterSpacing;
    const float cjkSpacing = cjkLetterSpacing;
    int32_t lines = 1;
    bool measured = false;
    float x = 0.0f, y = 0.0f;
    // The box in locals; runs and glyphs join it.
    float minX = FLT_MAX, minY = FLT_MAX, maxX = -FLT_MAX, maxY = -FLT_MAX;
    // The fast path below takes runs of ASCII glyphs with locals only and no calls, from the
    // font's tables of ASCII metrics: horizontal ones as floats, vertical ones as integers,
    // whose extremes over a run give its vertical extent at once (for a positive scale).
    const TGlyph* const* latin = font->getLatinGlyphs();
    const TAsciiMetrics* ascii = font->getAsciiMetrics();
    const int16_t* asciiKerning = font->getAsciiKerning();
    const uint32_t opener = uint32_t(markupDelimiters[0]);
    const bool fastPath = s > 0.0f;
    for (int32_t i = 0; i < count; i++) {
        if (fastPath) {
            int32_t runTop = INT32_MAX, runBottom = INT32_MIN;
            for (; i < count; i++) {
                const uint32_t c = codePoints[i];
                const uint32_t next = i + 1 < count ? codePoints[i + 1] : 0;
                if (c >= 128 || next >= 128 || c == '\n' || c == opener || !latin[c])
                    break;
                const TAsciiMetrics& g = ascii[c];
                float advance = g.advance;
                if (next != 0 && asciiKerning)
                    advance += float(asciiKerning[c * 128 + next]) * 0.5f;
                const float left = x + g.xoff * s;
                const float right = x + (g.xoff + advance) * s;
                minX = std::min(minX, std::min(left, right));
                maxX = std::max(maxX, std::max(left, right));
                runTop = std::min(runTop, g.top);
                runBottom = std::max(runBottom, g.bottom);
                x += (spacing + advance) * s;
            }
            if (runTop <= runBottom) {
                minY = std::min(minY, y + float(runTop) * s);
                maxY = std::max(maxY, y + float(runBottom) * s);
                measured = true;
            }
        }
        if (i >= count)
            break;
        const uint32_t c = codePoints[i];
        if (c == uint32_t(markupDelimiters[0]) && mayStartRun(codePoints + i, codePoints + count)) {
            TVec2 runMin(minX, minY), runMax(maxX, maxY);
            if (measureRun(codePoints + i, codePoints + count, x, y, row(), runMin, runMax, i)) {
                minX = runMin.x, minY = runMin.y, maxX = runMax.x, maxY = runMax.y;
                measured = true;
                continue;
            }
        }
        if (c == '\n') {
            lines++;
            y += row();
            x = 0.0f;
            continue;
        }
        const TGlyph* g = font->findGlyph(c);
        if (!g)
            continue;
        float advance = float(g->advance);
        if (i + 1 < count)
            advance += float(font->getKerning(c, codePoints[i + 1])) * 0.5f;
        const float left = x + float(g->xoff) * s;
        const float right = x + (float(g->xoff) + advance) * s;
        const float top = y + float(g->yoff) * s;
        const float bottom = y + float(g->yoff + g->height) * s;
        minX = std::min(minX, std::min(left, right));
        maxX = std::max(maxX, std::max(left, right));
        minY = std::min(minY, std::min(top, bottom));
        maxY = std::max(maxY, std::max(top, bottom));
        x += ((isCjk(c) ? cjkSpacing : 0.0f) + spacing + advance) * s;
        measured = true;
    }
    min = TVec2(minX, minY);
    max = TVec2(maxX, maxY);
    if (!measured)
        min = max = TVec2();
    if (uniformHeight) {
        min.y = 0.0f;
        max.y = row() * float(lines);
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
    addGlyphs(&codePoint, 1);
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

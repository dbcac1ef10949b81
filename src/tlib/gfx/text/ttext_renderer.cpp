/*
 * Breaks text into measured lines, turns them into glyph quads, queued icons and underline
 * rectangles, and sends those to the draw target. A TTextLayout wraps and measures its text when
 * constructed; drawLayout then walks its lines with a pen and fills the meshes, and flush draws
 * glyphs, then icons, then rectangles. With autoFlush, drawLayout empties the meshes first and
 * flushes at the end. Without it the quads gather until the caller flushes, and since flush keeps
 * the meshes, the caller also has to call clear before starting a new batch.
 */
#include "tlib/gfx/text/ttext_renderer.h"

#include <algorithm>
#include <cmath>

#include "tlib/base/tlog.h"
#include "tlib/base/tthread.h"
#include "tlib/gfx/text/tfont.h"
#include "tlib/gfx/text/tlocalization.h"
#include "tlib/gfx/tcolor_functions.h"
#include "tlib/gfx/trenderer_context.h"

namespace {

const TColor kWhite(1.0f, 1.0f, 1.0f, 1.0f);

// One underline piece, offset included. Pieces are collected while a line's glyphs are laid out
// and become quads once the line is done.
struct UnderlineSegment {
    float x0, x1;
    TColor color;
};

// All four components at -1 mean that no colour was given; a colour with just some of them at -1
// still counts as one.
bool hasColor(const TColor& c)
{
    return !(c.r == -1.0f && c.g == -1.0f && c.b == -1.0f && c.a == -1.0f);
}

TMat4 translation(float x, float y)
{
    TMat4 m;
    m[12] = x;
    m[13] = y;
    return m;
}

} // namespace

// Takes the same arguments drawLayout passes to onLink. The id comes from the text itself, so an
// id with any other prefix is logged and not opened.
void openTextLink(TTextLayout& layout, const TMarkup& link)
{
    (void)layout;
    if (link.linkKind == TMarkup::kNotLink)
        return;
    if (link.id.startsWith("http://") || link.id.startsWith("https://")) {
        openUrl(link.id);
        return;
    }
    TLog::printf(LOG_WARNING, "Text link not opened (only http:// and https:// addresses open): %s", link.id.c_str());
}

// ---- TTextLayout ----------------------------------------------------------------------------

TTextLayout::TTextLayout(const char* text, TTextRenderer& owner, const TVec2& mousePosition, bool isPressed,
                         bool isClicked, const TColor& link, const TColor& hover, const TColor& press)
    : renderer(owner), mouse(mousePosition), pressed(isPressed), clicked(isClicked), linkColor(link),
      hoverTint(hover), pressTint(press)
{
    TInlineArray<uint32_t, 128> all;
    renderer.prepareText(text, all);
    // Lines split at line feeds; an empty line holds one space, a trailing line feed adds none.
    int32_t start = 0;
    // The loop goes one past the last code point to close a line that has no line feed after it.
    // "a\n\nb" gives "a", " " and "b"; "a\n" gives just "a", and empty text gives no lines.
    for (int32_t i = 0; i <= all.count(); i++) {
        if (i < all.count() && all[i] != '\n')
            continue;
        if (i == all.count() && i == start)
            break;
        TTextLine& line = lines.emplace();
        if (i == start)
            line.codePoints.push(' ');
        else
            line.codePoints.appendRange(all.data() + start, i - start);
        start = i + 1;
    }
    for (TTextLine& line : lines) {
        // Holds only while the layout stays at this address.
        line.layout = this;
        TVec2 min, max;
        renderer.measureCodePoints(line.codePoints.data(), line.codePoints.count(), min, max);
        // The conversion drops the fraction: a measured width of 41.8 is kept as 41.
        line.width = int32_t(max.x - min.x);
        line.height = int32_t(max.y - min.y);
        // measureCodePoints has already moved the box to start at x = 0.
        line.minX = 0;
        line.minY = int32_t(min.y);
        maxWidth = std::max(maxWidth, line.width);
    }
    // Measuring adds the glyphs of link labels; they join the atlas before the first draw.
    if (renderer.font)
        renderer.font->updateAtlasTexture(renderer.getContext());
}

// ---- TTextRenderer --------------------------------------------------------------------------

TTextRenderer::TTextRenderer(TRendererContext& renderer) : context(renderer) {}

TTextRenderer::~TTextRenderer() = default;

void TTextRenderer::setShaders(TGfxPipeline* glyphs, TGfxPipeline* rects)
{
    glyphPipeline = glyphs;
    rectPipeline = rects;
}

void TTextRenderer::clear()
{
    glyphMesh.clear();
    rectMesh.clear();
}

TVec2 TTextRenderer::drawText(TVec2& end, const char* text, int32_t maxGlyphs)
{
    // Nothing is clicked here, so onLink is not called even if a label covers the mouse position
    // (0, 0), and the white tints leave a link's colour unchanged.
    TTextLayout layout(text, *this, TVec2(), false, false, TColor(1.0f, 0.0f, 0.0f, 1.0f), kWhite, kWhite);
    return drawLayout(end, layout, maxGlyphs);
}

// Returns the pen position after the text, also stored in end; without a font that is the offset.
// maxGlyphs limits the quads made, so icons and tabs do not use it up.
TVec2 TTextRenderer::drawLayout(TVec2& end, TTextLayout& layout, int32_t maxGlyphs)
{
    iconQueue.clear();
    if (autoFlush)
        clear();
    float x = 0.0f, y = 0.0f;
    if (!font) {
        end = offset;
        return end;
    }
    int32_t ascentPixels, descentPixels, gapPixels;
    font->getMetrics(ascentPixels, descentPixels, gapPixels);
    const float ascent = float(ascentPixels) * scale;
    const float descent = float(descentPixels) * scale;
    // y is the baseline. With uniform height the first one moves down by the ascent, so the text's
    // top is at 0, as in measureCodePoints; otherwise the offset itself lies on the first
    // baseline.
    if (uniformHeight)
        y = ascent;
    // glyphColor changes for link labels during the walk; this copy brings it back after each
    // label and at the end.
    const TColor saved = glyphColor;
    const bool alignLines = !isCjkLanguageActive();
    int32_t emitted = 0;

    for (int32_t lineIndex = 0; lineIndex < layout.lines.count(); lineIndex++) {
        const int32_t remaining = maxGlyphs - emitted;
        if (remaining < 1)
            break;
        const TTextLine& line = layout.lines[lineIndex];
        // Links are replaced by their labels while drawing; the layout keeps its runs.
        TInlineArray<uint32_t, 128> work(line.codePoints);

        x = 0.0f;
        // With maxWidth 200 and a line of 120, alignment 2 starts the line at 80 and alignment 1
        // at 40. When a CJK language is active, lines start at 0.
        if (alignLines && alignment == 2)
            x = float(layout.maxWidth - line.width);
        else if (alignLines && alignment == 1)
            x = float(layout.maxWidth - line.width) * 0.5f;
        int32_t n = std::min(work.count(), remaining);
        const float extra = getLineExtraHeight(work.data(), n);

        TInlineArray<UnderlineSegment, 4> underlines;
        const float lineStartX = x;
        const TColor lineColor = glyphColor;
        int32_t labelLeft = 0; // code points of a link label still to draw

        for (int32_t i = 0; i < n; i++) {
            if (labelLeft == 0)
                glyphColor = saved;
            // Inside a label no run is looked for, so brackets in it are drawn as plain
            // characters.
            if (labelLeft == 0 && mayStartRun(work.data() + i, work.end())) {
                const TMarkup m = parseMarkup(work.data() + i, work.end());
                if (m.linkKind != TMarkup::kNotLink) {
                    // The run becomes its label, drawn in the link colour.
                    const int32_t run = int32_t(m.content.length()) + 4;
                    TInlineArray<uint32_t, 64> label;
                    // The label is one piece of this line: no markup of its own, no line breaks.
                    const float wrap = wrapWidth;
                    wrapWidth = 0.0f;
                    // A counter and not a flag, because getLabelWidth raises it as well. Both it
                    // and wrapWidth are read by decodeAndWrap and must be put back straight after.
                    plainText++;
                    decodeAndWrap(m.label.c_str(), label);
                    plainText--;
                    wrapWidth = wrap;
                    for (int32_t k = 0; k < run; k++)
                        work.removeAt(i);
                    for (int32_t k = 0; k < label.count(); k++)
                        work.insertAt(i + k, label[k]);
                    // The end moves with the replacement: a run of 20 code points with a label of
                    // 5 lowers n by 15.
                    n += label.count() - run;
                    labelLeft = label.count();

                    const float w = float(getLabelWidth(m.label));
                    if (hasColor(m.color))
                        layout.linkColor = m.color;
                    glyphColor = layout.linkColor;
                    const float left = x + offset.x;
                    const float top = y + offset.y - ascent;
                    const float bottom = y + offset.y - descent;
                    // The label's box reaches from ascent to descent, edges included, in the same
                    // coordinates as the quads.
                    if (layout.mouse.x >= left && layout.mouse.x <= left + w && layout.mouse.y >= top &&
                        layout.mouse.y <= bottom) {
                        if (layout.clicked && layout.onLink)
                            layout.onLink(layout, m);
                        glyphColor = glyphColor * (layout.pressed ? layout.pressTint : layout.hoverTint);
                    }
                    if (m.underline)
                        underlines.push({left, left + w, glyphColor});
                    i--; // go on with the label's first code point
                    continue;
                }

                TTexture* texture;
                TVec2 boxMin, boxMax;
                float advance;
                // A run without an icon box falls through and is drawn as text, from its opening
                // bracket.
                if (!m.type.isEmpty() && getIconBox(m, texture, boxMin, boxMax, advance)) {
                    const TVec2 pen(x + offset.x, y + offset.y);
                    iconQueue.push({texture, boxMin + pen, boxMax + pen, m.color});
                    x += advance;
                    // The run is its content and four delimiters; the loop's own step adds the
                    // last one. Content of 10 moves i by 13 + 1 = 14.
                    i += int32_t(m.content.length()) + 3;
                    continue;
                }
            }

            const uint32_t c = work[i];
            // Looks past n on purpose of kerning: a line cut by maxGlyphs keeps its glyphs where
            // the full line has them.
            const uint32_t next = i + 1 < work.count() ? work[i + 1] : 0;
            TVec2 q0, q1, atlasMin, atlasMax;
            float advance;
            if (font->getGlyphQuad(c, q0, q1, atlasMin, atlasMax, advance, next)) {
                const TVec2 p0(x + offset.x + q0.x * scale, y + offset.y + q0.y * scale);
                const TVec2 p1(x + offset.x + q1.x * scale, y + offset.y + q1.y * scale);
                x += (getExtraAdvance(c) + advance) * scale;
                // A tab moves the pen but makes no quad.
                if (c != '\t') {
                    const uint32_t rgba = colorToRgba8(glyphColor);
                    glyphMesh.addQuad({p0.x, p1.y, atlasMin.x, atlasMax.y, rgba}, {p1.x, p1.y, atlasMax.x, atlasMax.y, rgba},
                                      {p1.x, p0.y, atlasMax.x, atlasMin.y, rgba}, {p0.x, p0.y, atlasMin.x, atlasMin.y, rgba});
                    emitted++;
                }
            }
            // Counts code points, so a label character without a glyph is counted down too.
            if (labelLeft > 0)
                labelLeft--;
        }

        // The style's underline runs under the whole line, from its start to the pen.
        if (underline)
            underlines.insertAt(0, {lineStartX + offset.x, x + offset.x, lineColor});
        const float baseline = y + offset.y - descent;
        // At least one unit thick: scale 0.5 gives 1, scale 2 gives 2.
        const float thickness = std::max(scale, 1.0f);
        for (const UnderlineSegment& s : underlines) {
            if (s.x1 <= s.x0)
                continue;
            const uint32_t rgba = colorToRgba8(s.color);
            rectMesh.addQuad({s.x0, baseline + thickness, rgba}, {s.x1, baseline + thickness, rgba}, {s.x1, baseline, rgba},
                             {s.x0, baseline, rgba});
        }
        // The same row step as in measuring. None follows the last line, so once all lines are
        // drawn, end lies on the last baseline.
        if (lineIndex + 1 < layout.lines.count())
            y += (float(font->getPixelSize()) + extra) * scale;
    }

    if (autoFlush)
        flush(TMat4::identity());
    glyphColor = saved;
    end = TVec2(x + offset.x, y + offset.y);
    return end;
}

void TTextRenderer::flush(const TMat4& transform)
{
    if (!font || !font->getTexture() || !drawTarget)
        return;
    // The middle of the edge band: edgeWeight 1 gives 0.5, 1.25 gives 0.4. edgeWeight,
    // edgeSharpness and the axis scale are divisors and must not be 0.
    const float edge = 0.5f / edgeWeight;
    // The transform's largest axis scale in x and y: how many pixels one text unit covers.
    const TMat4& t = transform;
    const float rowX = std::sqrt(t.at(0, 0) * t.at(0, 0) + t.at(0, 1) * t.at(0, 1) + t.at(0, 2) * t.at(0, 2));
    const float rowY = std::sqrt(t.at(1, 0) * t.at(1, 0) + t.at(1, 1) * t.at(1, 1) + t.at(1, 2) * t.at(1, 2));
    const float axisScale = std::max(rowX, rowY);
    // Half the band's width, narrower as text gets larger: with sharpness 1 and edge 0.5, scale 1
    // gives 0.375 to 0.625 and scale 2 gives 0.4375 to 0.5625.
    const float smooth = (0.125f / axisScale) / edgeSharpness;
    const TMat4 viewProjection = drawTarget->getViewProjection();
    const TMat4 mvp = viewProjection * transform;

    if (!glyphMesh.isEmpty()) {
        // The pipeline goes first, because TTextContextTarget ignores the rest of the batch unless
        // it is bound.
        drawTarget->setGfxPipeline(glyphPipeline);
        drawTarget->setGfxTexture(0, font->getTexture());
        drawTarget->setTransientVertexData(glyphMesh.vertices.data(), glyphMesh.vertices.count(),
                                           int32_t(sizeof(TTextGlyphVertex)));
        drawTarget->setTransientIndexData(glyphMesh.indices.data(), glyphMesh.indices.count());
        // Each pass replaces just the constants and draws the same uploaded mesh again. Shadow,
        // outline and fill must stay in this order, since later passes blend over earlier ones.
        auto pass = [this](const TMat4& matrix, const TColor& passColor, float lower, float upper) {
            TextPerObjectBuffer constants;
            constants.mubMvpMatrix = matrix;
            constants.mubColor = passColor;
            constants.mubLowerUpper = TVec4(lower, upper, 0.0f, 0.0f);
            drawTarget->uploadGfxConstants(1, &constants, int32_t(sizeof constants));
            drawTarget->drawBound();
        };
        // The shift is multiplied in on the right, so it is in text units and follows the
        // transform. A blur of 0.4 gives the band 0.3 to 0.7.
        if (shadowColor.a != 0.0f)
            pass(mvp * translation(shadowDistance, shadowDistance), shadowColor, 0.5f - shadowBlur * 0.5f,
                 0.5f + shadowBlur * 0.5f);
        // Both bounds drop by half the thickness, so the outline reaches further out than the
        // fill: edge 0.5, smooth 0.125 and thickness 0.2 give 0.275 to 0.525.
        if (outlineColor.a > 0.0f)
            pass(mvp, outlineColor, edge - smooth - outlineThickness * 0.5f, edge + smooth - outlineThickness * 0.5f);
        pass(mvp, color, edge - smooth, edge + smooth);
    }

    if (iconRenderer) {
        for (const QueuedIcon& icon : iconQueue) {
            iconRenderer->color = icon.color;
            iconRenderer->drawIcon(transform, icon.texture, icon.min, icon.max);
        }
        iconQueue.clear();
    }

    if (!rectMesh.isEmpty()) {
        drawTarget->setGfxPipeline(rectPipeline);
        drawTarget->setTransientVertexData(rectMesh.vertices.data(), rectMesh.vertices.count(),
                                           int32_t(sizeof(TTextRectVertex)));
        drawTarget->setTransientIndexData(rectMesh.indices.data(), rectMesh.indices.count());
        TextPerObjectBuffer constants;
        constants.mubMvpMatrix = mvp;
        constants.mubColor = color;
        constants.mubLowerUpper = TVec4(0.0f, 0.0f, 0.0f, 0.0f);
        // Parameter 0, as the rectangle pipeline has no texture table before its constants.
        drawTarget->uploadGfxConstants(0, &constants, int32_t(sizeof constants));
        drawTarget->drawBound();
    }
}

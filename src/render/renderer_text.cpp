// Developer text placed in the world: each request is projected with the frame's camera when
// the frame is drawn (so the text sits on its point in that very frame, not the last one) and
// drawn in the monospace font over the finished image, after the developer lines.
#include "render/renderer.h"
#include "tlib/base/tlog.h"
#include "tlib/gfx/tgpu_resource.h"
#include "tlib/gfx/text/tfont.h"
#include "tlib/gfx/text/tfont_registry.h"
#include "tlib/gfx/text/ttext_pipelines.h"
#include "tlib/gfx/text/ttext_renderer.h"
#include "tlib/gfx/trenderer_context.h"

namespace {

constexpr int32_t kWorldTextPixels = 14;
constexpr int32_t kWorldTextMaxWidth = 10000;

} // namespace

void Renderer::debugText(const TVec3& point, const TString& text, const TColor& colour)
{
    if (text.isEmpty())
        return;
    WorldText request;
    request.point = point;
    request.text = text;
    request.colour = colour;
    mWorldTexts.push(request);
}

void Renderer::renderWorldText(const TCamera& camera)
{
    if (mWorldTexts.isEmpty())
        return;
    if (!mWorldText) {
        mWorldFont = new TFont();
        // Without the font (a build without its copy) the text renderer draws nothing; the
        // loader has said why.
        if (loadVeraMono(*mWorldFont, kWorldTextPixels)) {
            mWorldFont->addLatin1Glyphs();
            mWorldFont->buildAtlas(*mContext);
        }
        mWorldTextTarget = new TTextContextTarget(*mContext);
        mWorldText = new TTextRenderer(*mContext);
        mWorldText->setShaders(mTextGlyphs, mTextRects);
        mWorldText->setDrawTarget(mWorldTextTarget);
        mWorldText->font = mWorldFont;
        mWorldText->autoFlush = false;
        // A dark edge keeps the text readable on bright and dark scenes alike.
        mWorldText->shadowColor = TColor(0.0f, 0.0f, 0.0f, 0.6f);
        mWorldText->shadowDistance = 1.0f;
        mWorldText->shadowBlur = 1.0f;
    }
    const int width = int(mInternalWidth), height = int(mInternalHeight);
    mWorldText->clear();
    int32_t drawn = 0;
    for (const WorldText& t : mWorldTexts) {
        // A point behind the camera would project mirrored onto the screen.
        const TVec4 clip = camera.viewProjection() * TVec4(t.point, 1.0f);
        if (!(clip.w > 0.0f))
            continue;
        mWorldText->offset = camera.projectToScreen(t.point, width, height);
        mWorldText->glyphColor = t.colour;
        TVec2 end;
        mWorldText->drawText(end, t.text.c_str(), kWorldTextMaxWidth);
        drawn++;
    }
    mWorldTexts.clear();
    if (drawn == 0 || !mPostFbo)
        return;
    // The pixel positions are of the internal size; the post target may be larger.
    TCamera overlay;
    overlay.setOrthographic(width, height, -1.0f, 1.0f);
    mContext->setFbo(mPostFbo, -1, nullptr);
    mWorldTextTarget->setViewProjection(overlay.viewProjection());
    mWorldText->flush(TMat4::identity());
    mWorldText->clear();
    bindSceneTextures();
}

void Renderer::releaseWorldText()
{
    delete mWorldText;
    mWorldText = nullptr;
    delete mWorldTextTarget;
    mWorldTextTarget = nullptr;
    delete mWorldFont;
    mWorldFont = nullptr;
    mWorldTexts.clear();
}

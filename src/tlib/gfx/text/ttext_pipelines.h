// The back-end side of text drawing: the two pipelines a TTextRenderer draws with, and the draw
// target that sends a flush's batches to a renderer context. Whoever owns a text renderer (the
// scene renderer's catalogue, the script UI, tools and tests) makes the pipelines once and
// points the renderer at a target. Main thread, like the context.
//
//   TGfxPipeline* glyphs = createTextPipeline(context);
//   TGfxPipeline* rects = createRectPipeline(context);
//   TTextContextTarget target(context);
//   target.setViewProjection(camera.viewProjection());
//   text.setShaders(glyphs, rects);  text.setDrawTarget(&target);
#pragma once

#include <cstdint>

#include "tlib/base/tmat.h"
#include "tlib/gfx/text/ttext_renderer.h"

class TRendererContext;
struct TGfxPipeline;

// "ttext" without options: the atlas as a table of one 2D texture at t16 (parameter 0), the
// constants TextPerObjectBuffer at b3 (parameter 1), vertices TTextGlyphVertex; alpha blending
// into an RGBA8 target. Null when the context cannot make it.
TGfxPipeline* createTextPipeline(TRendererContext& context);
// "unlit" with "UCol=1;VCol=1": constants at b3 (parameter 0), vertices TTextRectVertex.
TGfxPipeline* createRectPipeline(TRendererContext& context);

// A flush's draws on a renderer context: pipeline, atlas, transient vertices and indices,
// constants, indexed draws. The caller sets the camera's projection × view before flushing.
class TTextContextTarget : public TTextDrawTarget {
public:
    explicit TTextContextTarget(TRendererContext& context) : mContext(context) {}

    void setViewProjection(const TMat4& viewProjection) { mViewProjection = viewProjection; }

    TMat4 getViewProjection() override { return mViewProjection; }
    void setGfxPipeline(TGfxPipeline* pipeline) override;
    void setGfxTexture(int32_t parameter, TTexture* texture) override;
    void setTransientVertexData(const void* vertices, int32_t count, int32_t stride) override;
    void setTransientIndexData(const uint32_t* indices, int32_t count) override;
    void uploadGfxConstants(int32_t parameter, const void* data, int32_t size) override;
    void drawBound() override;

private:
    TRendererContext& mContext;
    TMat4 mViewProjection;
    int32_t mIndexCount = 0;
    bool mPipelineBound = false;
};

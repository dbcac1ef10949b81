// Small helpers shared by the scene renderer's pass files: a target's first colour texture, one
// table of textures bound at parameter 1, and the pipeline of an "unlit" overlay blended over the
// lit colour. Not part of the renderer's interface.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "tlib/base/tvec.h"
#include "tlib/gfx/tpipeline.h"
#include "tlib/gfx/trenderer_context.h"

// A colour as four bytes r, g, b, a from the low byte up, each channel clamped to 0..1.
inline uint32_t packColourRgba8(const TColor& c)
{
    auto byte = [](float v) { return uint32_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    return byte(c.r) | byte(c.g) << 8 | byte(c.b) << 16 | byte(c.a) << 24;
}

inline TTexture* colour0(TFbo* fbo)
{
    return fbo ? fbo->colour[0] : nullptr;
}

// Binds the textures, in order, as the table of a parameter of the bound pipeline.
inline void bindTextureTableAt(TRendererContext* context, uint32_t parameter, std::initializer_list<TTexture*> textures)
{
    TResourceView views[8];
    int n = 0;
    for (TTexture* t : textures)
        if (n < 8)
            makeTextureSrv(views[n++], t, false);
    const TResourceViewList list{views, views + n};
    context->setGfxResources(parameter, &list);
}

// The same at parameter 1, where most passes keep their textures.
inline void bindTextureTable(TRendererContext* context, std::initializer_list<TTexture*> textures)
{
    bindTextureTableAt(context, 1, textures);
}

// Makes a pipeline of the scene renderer or of one of its effects. A missing shader file (an
// ERROR once per shader) or a pipeline the back end refuses (an ERROR each) gives null.
TGfxPipeline* createRendererPipeline(TRendererContext* context, const TGfxPipelineDesc& desc);

// The G-buffer's four colour targets and depth.
inline void gbufferTargets(TGfxPipelineDesc& d)
{
    d.targetFormats[0] = TF_RGBA8_UNORM_SRGB;
    d.targetFormats[1] = TF_RGBA8_SNORM;
    d.targetFormats[2] = TF_RGBA8_UNORM;
    d.targetFormats[3] = TF_RG16_FLOAT;
    d.depthFormat = TF_D24_UNORM_S8_UINT;
}

// Sends a mesh rebuilt on the CPU this frame to its GPU buffers, creating them on first use.
inline void uploadMesh(TRendererContext* context, TMesh& mesh, const char* name)
{
    if (!mesh.vertexBuffer)
        mesh.vertexBuffer = context->createVertexBuffer(&mesh.vertices, name);
    else
        context->updateVertexBuffer(mesh.vertexBuffer, &mesh.vertices, false);
    if (!mesh.indexBuffer)
        mesh.indexBuffer = context->createIndexBuffer(&mesh.indices, name);
    else
        context->updateIndexBuffer(mesh.indexBuffer, &mesh.indices, false);
}

// A pass drawing geometry into the G-buffer: its four targets and depth, depth-tested (less)
// and written, both faces drawn. Callers add the vertex layout and parameters.
inline TGfxPipelineDesc gbufferGeometryDesc(const char* shader)
{
    TGfxPipelineDesc d;
    d.shaderName = shader;
    gbufferTargets(d);
    d.cullMode = TGfxPipelineDesc::kCullNone;
    d.depthTest = true;
    d.depthWrite = true;
    d.depthFunc = TGfxPipelineDesc::kLess;
    return d;
}

// The "unlit" shader with the options, alpha-blended over the lit colour target, depth-tested
// against the scene without writing depth, its constants pushed at parameter 0; positions are
// three floats. Callers add further vertex elements.
inline TGfxPipelineDesc litOverlayPipelineDesc(const char* options)
{
    TGfxPipelineDesc d;
    d.shaderName = "unlit";
    d.options = options;
    d.targetFormats[0] = TF_RG11B10_FLOAT;
    d.depthFormat = TF_D24_UNORM_S8_UINT;
    d.depthTest = true;
    d.depthWrite = false;
    d.depthFunc = TGfxPipelineDesc::kLess;
    d.blendMode = TGfxPipelineDesc::kBlendAlpha;
    d.vertexLayout.addElement(TVertexLayout::kPosition, 0, TVertexFormat::kFloat, 3);
    d.parameters.push(TPipelineParameter::pushCbv(3));
    return d;
}

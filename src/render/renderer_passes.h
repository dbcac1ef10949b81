// Small helpers shared by the scene renderer's pass files: a target's first colour texture and
// one table of textures bound at parameter 1. Not part of the renderer's interface.
#pragma once

#include <initializer_list>

#include "tlib/gfx/trenderer_context.h"

inline TTexture* colour0(TFbo* fbo)
{
    return fbo ? fbo->colour[0] : nullptr;
}

// Binds the textures, in order, as the table of parameter 1 of the bound pipeline.
inline void bindTextureTable(TRendererContext* context, std::initializer_list<TTexture*> textures)
{
    TResourceView views[8];
    int n = 0;
    for (TTexture* t : textures)
        if (n < 8)
            makeTextureSrv(views[n++], t, false);
    const TResourceViewList list{views, views + n};
    context->setGfxResources(1, &list);
}

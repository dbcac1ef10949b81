// Outlines: shapes asked for in this frame get a one-pixel line around their silhouette over
// the finished image, seen through walls. Each outlined shape's voxels are walked into a mask
// in its colour, and the mask's border is drawn into the post target. Requests last one frame
// and die with their shape.
#include "render/renderer.h"
#include "render/renderer_passes.h"
#include "shaders/hlsl/outlineresources.h"
#include "shaders/hlsl/outlinevoxbuffer.h"
#include "tlib/gfx/tpipeline.h"
#include "tlib/gfx/trenderer_context.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"

// Two pipelines and one map from shape to colour do the work. drawOutline fills the map, and
// renderOutlines turns its usable entries into box draws in the mask target, lays the mask over
// the post target and empties the map, so a lasting outline has to be asked for again each frame.
// The map holds bare pointers that renderOutlines follows, so removeOutline has to run before a
// shape's memory goes.
void Renderer::createOutlinePipelines()
{
    {
        TGfxPipelineDesc d;
        d.shaderName = "outlinevox";
        d.targetFormats[0] = TF_RGBA8_UNORM;
        // The box's far faces are drawn, so a shape still gets its pixels when the camera stands
        // inside its box.
        d.cullMode = TGfxPipelineDesc::kCullFront;
        d.vertexLayout.addElement(TVertexLayout::kPosition, 0, TVertexFormat::kFloat, 3);
        d.parameters.push(TPipelineParameter::pushCbv(3));
        // The volume sits at slot 16 and becomes parameter 1, the index renderOutlines binds it
        // to.
        const TDescriptorSetLayout volume[] = {{TDescriptorSetLayout::SRV_TEX3D, 16, 1}};
        d.parameters.push(TPipelineParameter::table(mContext->registerDescriptorTable(volume, volume + 1)));
        replacePipeline(mOutlineVox, makePipeline(d));
    }
    {
        TGfxPipelineDesc d;
        d.shaderName = "outline";
        d.targetFormats[0] = TF_RGBA8_UNORM;
        // Blending keeps the post image wherever the shader gives zero alpha.
        d.blendMode = TGfxPipelineDesc::kBlendAlpha;
        d.parameters.push(TPipelineParameter::pushCbv(3));
        d.parameters.push(TPipelineParameter::table(mTextureLayout1));
        replacePipeline(mOutline, makePipeline(d));
    }
}

// A null shape is ignored, and a screenshot view takes no requests.
void Renderer::drawOutline(const Shape* shape, const TColor& colour)
{
    if (shape && !mView.screenshot)
        mOutlines.set(shape, colour);
}

// The pointer serves only as a key and is not followed, so a shape already being torn down can be
// passed.
void Renderer::removeOutline(const void* shape)
{
    const Shape* key = static_cast<const Shape*>(shape);
    mOutlines.remove(key);
    mHighlights.remove(key);
}

void Renderer::renderOutlines()
{
    // Zeroed before the early returns, so a frame without outlines reports none.
    mDrawnOutlineCount = 0;
    if (mOutlines.isEmpty())
        return;
    // While the screen is recorded the outlines are dropped unseen.
    if (mView.recording || !mOutlineFbo || !mPostFbo || !mOutlineVox || !mOutline) {
        // Requests left here would show up late, in the first frame after the recording.
        mOutlines.clear();
        return;
    }
    mContext->setFbo(mOutlineFbo, -1, nullptr);
    // Zero alpha marks the pixels no shape covers.
    mContext->clear(true, false, false, &kTransparent);
    bool drawn = false;
    if (mContext->setGfxPipeline(mOutlineVox)) {
        mContext->setVertexBuffer(mVoxBoundingBoxMesh.vertexBuffer);
        mContext->setIndexBuffer(mVoxBoundingBoxMesh.indexBuffer);
        for (const auto& entry : mOutlines) {
            Shape* shape = const_cast<Shape*>(entry.first);
            const VoxelObject* grid = shape->grid;
            // A shape whose voxels have no texture (yet) has nothing to outline.
            if (!grid || !grid->texture || grid->isEmpty())
                continue;
            auto* c = static_cast<OutlinePerObjectBuffer*>(mContext->allocGfxConstants(0, sizeof(OutlinePerObjectBuffer)));
            // No more constants: the shapes drawn so far still get their border, the rest are
            // skipped for this frame.
            if (!c)
                break;
            const TTransform t = shape->getRenderTransform();
            const TMat4 world = TMat4::fromTransform(t);
            const float s = grid->voxelSize;
            TMat4 scale;
            // A grid 40 voxels wide with voxels of 0.1 stretches the box to 4.0 along x.
            scale.m[0] = float(grid->sizeX) * s;
            scale.m[5] = float(grid->sizeY) * s;
            scale.m[10] = float(grid->sizeZ) * s;
            c->mubModelMatrix = world * scale;
            // Inverted without the scale, so the shader gets positions in the shape's own units
            // and not as fractions of the box.
            world.inverse(c->mubVolumeInvMatrix);
            c->mubVolumeResolution = TVec4(float(grid->texture->desc.width), float(grid->texture->desc.height),
                                           float(grid->texture->desc.depth), 0.0f);
            c->mubVolumeTexelSize = TVec4(s, float(grid->sizeX), float(grid->sizeY), float(grid->sizeZ));
            c->mubOutlineColor = TVec4(entry.second.r, entry.second.g, entry.second.b, entry.second.a);
            c->mubOutlineVpMatrix = mStableViewProjection;
            c->mubOutlineCameraPos = TVec4(mCameraPosition, 0.0f);
            TResourceView view;
            makeTextureSrv(view, grid->texture, false);
            const TResourceViewList list{&view, &view + 1};
            mContext->setGfxResources(1, &list);
            mContext->drawIndexed(mVoxBoundingBoxMesh.indices.count, 1, 0);
            drawn = true;
            mDrawnOutlineCount++;
        }
    }
    // Emptied even when the pipeline could not be set, so no pointer outlives the frame.
    mOutlines.clear();
    if (!drawn)
        return;
    // The target changes before the mask is bound as a texture, as it cannot be both at once.
    mContext->setFbo(mPostFbo, -1, nullptr);
    if (mContext->setGfxPipeline(mOutline)) {
        if (auto* c = static_cast<OutlineBuffer*>(mContext->allocGfxConstants(0, sizeof(OutlineBuffer)))) {
            // The step to a neighbouring pixel in texture coordinates: 1/1920 for a width of 1920.
            c->mubPixelSize = TVec4(1.0f / float(mInternalWidth), 1.0f / float(mInternalHeight), 0.0f, 0.0f);
            bindTextureTable(mContext, {colour0(mOutlineFbo)});
            mContext->draw(6, 1, 0);
        }
    }
    bindSceneTextures();
}

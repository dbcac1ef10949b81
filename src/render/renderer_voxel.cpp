// The voxel geometry pass: every visible shape's box drawn into the G-buffer with one constant
// record, the ray march through its palette-index texture done by "gbuffervox"; and the voxel
// textures: their upload of a dirty box with the two occupancy levels built on the CPU.
#include <algorithm>
#include <cstring>

#include "render/frustumculling.h"
#include "render/renderer.h"
#include "shaders/hlsl/gbuffervoxbuffer.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tregistry.h"
#include "tlib/gfx/trenderer_context.h"
#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/vox/palettemanager.h"

static_assert(sizeof(GBufferVoxObject) == 240, "GBufferVoxObject layout");

namespace {

// How many draw items ahead the record fill fetches a shape, its grid and the grid's texture.
constexpr int32_t kShapeAhead = 24;
constexpr int32_t kGridAhead = 16;
constexpr int32_t kTextureAhead = 8;

uint32_t alignUp(uint32_t v, uint32_t a)
{
    return a > 1 ? (v + a - 1) / a * a : v;
}

} // namespace

void Renderer::fillVolumeRows(const TTransform& t, float rows[3][4])
{
    const float x = t.rot.x, y = t.rot.y, z = t.rot.z, w = t.rot.w;
    const float len = x * x + y * y + z * z + w * w;
    const float s = len > 0.0f ? 1.0f / len : 0.0f;
    rows[0][0] = (x * x - y * y - z * z + w * w) * s;
    rows[0][1] = 2.0f * (x * y - w * z) * s;
    rows[0][2] = 2.0f * (x * z + w * y) * s;
    rows[1][0] = 2.0f * (x * y + w * z) * s;
    rows[1][1] = (y * y - x * x - z * z + w * w) * s;
    rows[1][2] = 2.0f * (y * z - w * x) * s;
    rows[2][0] = 2.0f * (x * z - w * y) * s;
    rows[2][1] = 2.0f * (y * z + w * x) * s;
    rows[2][2] = (z * z - x * x - y * y + w * w) * s;
    rows[0][3] = t.pos.x;
    rows[1][3] = t.pos.y;
    rows[2][3] = t.pos.z;
}

void Renderer::renderVoxelGBuffer()
{
    // The variant of the frame: the camera's cut-away, else the grid once when asked for.
    int variant = 0;
    if (mView.cameraClipMode) {
        variant = 1;
    } else if (mRegistry && mRegistry->getBool("game.gridshader")) {
        variant = 2;
        mRegistry->clearKey("game.gridshader");
    }
    TGfxPipeline* pipeline = mGBufferVox[variant];
    PaletteManager* palettes = getPaletteManager();
    if (!pipeline || !mGBufferFbo || mCulling->visibleShapeCount == 0) {
        mHighlights.clear();
        return;
    }
    const bool bindless = mContext->getCaps().bindlessSupported && pipeline->desc.parameters.count() > 3 &&
                          int32_t(pipeline->desc.parameters[3].layout) == mContext->getBindlessTableLayout();
    const bool screenshotHidesTool =
        mView.screenshot && mView.toolBody && !(mRegistry && mRegistry->getBool("game.screenshot.tool"));

    const auto bindPass = [&]() {
        mContext->setFbo(mGBufferFbo, -1, nullptr);
        mContext->setGfxPipeline(pipeline);
        TResourceView views[7];
        makeTextureSrv(views[0], palettes ? palettes->getColorTexture() : nullptr, false);
        makeTextureSrv(views[1], palettes ? palettes->getMaterialTexture() : nullptr, false);
        makeTextureSrv(views[2], mAlbedoMap, false);
        makeTextureSrv(views[3], mBlendMap, false);
        makeTextureSrv(views[4], mNormalMap, false);
        makeTextureSrv(views[5], mWindowTexture, false);
        makeTextureSrv(views[6], mWindowNormalTexture, false);
        const TResourceViewList list{views, views + 7};
        mContext->setGfxResources(2, &list);
        mContext->setVertexBuffer(mVoxBoundingBoxMesh.vertexBuffer);
        mContext->setIndexBuffer(mVoxBoundingBoxMesh.indexBuffer);
        if (bindless)
            mContext->setBindlessTable(3);
    };
    bindPass();

    const TRendererCaps& caps = mContext->getCaps();
    const uint32_t stride = alignUp(sizeof(GBufferVoxObject), std::max(caps.constantBufferAlignment, 16u));
    const uint32_t maxBytes = caps.frameMemoryAllocMaxSize ? caps.frameMemoryAllocMaxSize : 65536u;
    const int32_t batchSize = int32_t(std::max(1u, maxBytes / stride));
    const uint32_t indexCount = mVoxBoundingBoxMesh.indices.count;
    const float nearPlane = mFrameCamera.nearPlane();
    bool drewBucket = false;

    for (int b = 0; b < FrustumCulling::kBucketCount; b++) {
        const TArray<ShapeDrawItem>& bucket = mCulling->shapeBuckets[b];
        if (bucket.isEmpty())
            continue;
        // Farther buckets reject pixels behind what nearer buckets drew, through the linear depth.
        if (drewBucket && !mIsD3D12) {
            linearizeDepth(mLinear16BitDepthFbo[mHistory[0]], mGBufferFbo->depth, false);
            bindPass();
        }
        drewBucket = true;
        for (int32_t first = 0; first < bucket.count(); first += batchSize) {
            const int32_t n = std::min(batchSize, bucket.count() - first);
            TTransientAlloc records;
            mContext->allocTransient(&records, uint32_t(n) * stride, std::max(caps.constantBufferAlignment, 16u));
            if (!records.cpu)
                break;
            uint8_t* cpu = static_cast<uint8_t*>(records.cpu);
            const ShapeDrawItem* items = bucket.data() + first;
            for (int32_t i = 0; i < n; i++) {
                // Shapes, grids and textures lie anywhere in memory: fetch them a few items
                // ahead, each step once the pointer leading to it has arrived.
                // Each step is a full memory latency: far enough apart that a pointer has
                // arrived before the next step reads it.
                if (i + kShapeAhead < n) {
                    const Shape* ahead = items[i + kShapeAhead].shape;
                    __builtin_prefetch(&ahead->grid);
                    __builtin_prefetch(&ahead->textureOffset);
                }
                if (i + kGridAhead < n && items[i + kGridAhead].shape->grid)
                    __builtin_prefetch(items[i + kGridAhead].shape->grid);
                if (i + kTextureAhead < n && items[i + kTextureAhead].shape->grid &&
                    items[i + kTextureAhead].shape->grid->texture) {
                    // The binding reads the handle's end too, often on the next cache line.
                    const TTexture* texture = items[i + kTextureAhead].shape->grid->texture;
                    __builtin_prefetch(texture);
                    __builtin_prefetch(&texture->planeCount);
                }
                const ShapeDrawItem& item = items[i];
                const Shape* shape = item.shape;
                const VoxelObject* grid = shape->grid;
                if (!grid || !grid->texture)
                    continue;
                if (screenshotHidesTool && shape->getBody() == mView.toolBody)
                    continue;
                auto* o = reinterpret_cast<GBufferVoxObject*>(cpu + uint32_t(i) * stride);
                fillVolumeRows(item.transform, reinterpret_cast<float(*)[4]>(&o->volMatrix[0]));
                // Most shapes stand still: their last frame's rows are this frame's.
                if (memcmp(&item.previousTransform, &item.transform, sizeof item.transform) == 0)
                    memcpy(&o->oldVolMatrix[0], &o->volMatrix[0], sizeof o->volMatrix);
                else
                    fillVolumeRows(item.previousTransform, reinterpret_cast<float(*)[4]>(&o->oldVolMatrix[0]));
                o->textureTile = TVec4(float(shape->texture), float(shape->blendTexture), shape->textureWeight,
                                       shape->blendTextureWeight);
                o->voxelSize = TVec4(float(grid->texture->desc.width), float(grid->texture->desc.height),
                                     float(grid->texture->desc.depth), grid->voxelSize);
                o->textureParams = shape->textureOffset / 0.1f;
                o->emmisive = shape->emissiveScale;
                o->objSize = TVec3(float(grid->sizeX), float(grid->sizeY), float(grid->sizeZ));
                o->invVoxelSize = grid->voxelSize > 0.0f ? 1.0f / grid->voxelSize : 0.0f;
                VoxelClip clip;
                if (mView.clip)
                    clip = mView.clip->getShapeClip(item.shape, nearPlane);
                o->clipDist = clip.distance;
                o->clipHeight = clip.height;
                const float* highlight = mHighlights.isEmpty() ? nullptr : mHighlights.findValue(shape);
                o->highlight = highlight ? *highlight : 0.0f;
                o->alpha = clampf(item.fade, 0.0f, 1.0f);
                const uint64_t handle = bindless ? grid->texture->bindless : 0;
                o->voxUIntData = {uint32_t(handle), uint32_t(handle >> 32), uint32_t(std::max(grid->paletteId, 0)), 0};
                o->emissiveGlass[0] = o->emissiveGlass[1] = TVec4();
                if (clip.onVehicle) {
                    for (int k = 0; k < 8; k++)
                        o->emissiveGlass[k / 4][k % 4] = float(grid->emissiveGlass[k]) / 255.0f;
                    o->voxUIntData.w = 8;
                }
                const bool exclude = shape->hasShapeFlag(ShapeFlag::ExcludeDisocclusion) || clip.keptClear;
                o->excludeDisocclusion = {exclude ? 1u : 0u, 0u, 0u, 0u};

                if (!bindless) {
                    TResourceView view;
                    makeTextureSrv(view, grid->texture, false);
                    const TResourceViewList list{&view, &view + 1};
                    mContext->setGfxResources(3, &list);
                } else {
                    mContext->transitionTexture(grid->texture, 8, ~0ull);
                }
                mContext->setGfxConstants(1, records.buffer, records.offset + uint32_t(i) * stride);
                mContext->drawIndexed(indexCount, 1, 0);
            }
            mContext->endBatch();
        }
    }
    // The later passes read the linear depth of everything drawn.
    if (drewBucket)
        linearizeDepth(mLinear16BitDepthFbo[mHistory[0]], mGBufferFbo->depth, false);
    mHighlights.clear();
}

// ---- Voxel textures ----------------------------------------------------------------------------

void Renderer::uploadVoxelTexture(VoxelObject& grid, int mode)
{
    (void)mode;  // no compute path on this back end: every upload goes through the CPU
    grid.textureDirty = 0;
    TTexture* texture = grid.texture;
    if (!texture || !grid.voxels)
        return;
    // The dirty box is kept on multiples of 4 and may pass the texture's end; clip it there.
    uint32_t lo[3], size[3];
    const uint32_t extent[3] = {texture->desc.width, texture->desc.height, texture->desc.depth};
    for (int a = 0; a < 3; a++) {
        lo[a] = std::min(grid.dirtyMin[a], extent[a]);
        const uint32_t hi = std::min(grid.dirtyMax[a], extent[a]);
        if (hi <= lo[a])
            return;
        size[a] = hi - lo[a];
    }
    const uint64_t bytes = uint64_t(size[0]) * size[1] * size[2];
    // Grids are made no larger than this; a texture that claims more is not one of them, and
    // its box must not reach the 32-bit count of the upload buffer.
    if (bytes > uint64_t(VoxelObject::kMaxVoxels)) {
        TLog::printf(LOG_ERROR, "Voxel texture upload of %u x %u x %u texels refused (at most %lld)", size[0], size[1],
                     size[2], (long long)VoxelObject::kMaxVoxels);
        return;
    }
    static thread_local TArray<uint8_t> scratch;
    scratch.resize(int32_t(bytes));
    uint8_t* buffer = scratch.data();
    memset(buffer, 0, size_t(bytes));
    const int32_t grid3[3] = {grid.sizeX, grid.sizeY, grid.sizeZ};
    int32_t copy[3];
    for (int a = 0; a < 3; a++)
        copy[a] = std::max(0, std::min(int32_t(lo[a] + size[a]), grid3[a]) - int32_t(lo[a]));
    for (int32_t z = 0; z < copy[2]; z++)
        for (int32_t y = 0; y < copy[1]; y++)
            memcpy(buffer + (uint64_t(z) * size[1] + uint64_t(y)) * size[0],
                   grid.voxels + grid.indexOf(int32_t(lo[0]), int32_t(lo[1]) + y, int32_t(lo[2]) + z), size_t(copy[0]));

    TTextureRegion region;
    region.x = lo[0];
    region.y = lo[1];
    region.z = lo[2];
    region.width = size[0];
    region.height = size[1];
    region.depth = size[2];
    mContext->updateTexture(texture, 0, 0, &region, buffer, false);

    uint32_t w = size[0], h = size[1], d = size[2];
    for (uint32_t level = 1; level < 3 && level < texture->mipCount; level++) {
        const uint32_t w2 = std::max(1u, w / 2), h2 = std::max(1u, h / 2), d2 = std::max(1u, d / 2);
        // In place: every destination texel lies at or before the first of its sources.
        for (uint32_t z = 0; z < d2; z++)
            for (uint32_t y = 0; y < h2; y++)
                for (uint32_t x = 0; x < w2; x++) {
                    uint8_t m = 0;
                    for (uint32_t k = 0; k < 8; k++) {
                        const uint32_t sx = std::min(2 * x + (k & 1), w - 1);
                        const uint32_t sy = std::min(2 * y + ((k >> 1) & 1), h - 1);
                        const uint32_t sz = std::min(2 * z + (k >> 2), d - 1);
                        m = std::max(m, buffer[(uint64_t(sz) * h + sy) * w + sx]);
                    }
                    buffer[(uint64_t(z) * h2 + y) * w2 + x] = m;
                }
        w = w2;
        h = h2;
        d = d2;
        region.x = lo[0] >> level;
        region.y = lo[1] >> level;
        region.z = lo[2] >> level;
        region.width = w;
        region.height = h;
        region.depth = d;
        mContext->updateTexture(texture, level, 0, &region, buffer, false);
    }
}

void Renderer::uploadDirtyVoxelTextures()
{
    // The grids the culling found changed, and those of this frame's outlined shapes: an
    // outlined shape is drawn through walls even when the culling left it out, so its texture
    // must be current too.
    TArray<VoxelObject*>& dirty = mCulling->dirtyVoxelObjects;
    for (VoxelObject* grid : dirty)
        if (grid->textureRecreate)
            grid->createTexture(false);
    TInlineArray<VoxelObject*, 8> outlined;
    for (const auto& entry : mOutlines) {
        VoxelObject* grid = entry.first->grid;
        if (!grid)
            continue;
        if (grid->textureRecreate)
            grid->createTexture(false);
        if (grid->texture)
            outlined.push(grid);
    }
    for (VoxelObject* grid : dirty)
        if (grid->texture && grid->textureDirty)
            uploadVoxelTexture(*grid, 0);
    for (VoxelObject* grid : outlined)
        if (grid->textureDirty)
            uploadVoxelTexture(*grid, 0);
    for (VoxelObject* grid : dirty)
        mContext->transitionTexture(grid->texture, 8, ~0ull);
    for (VoxelObject* grid : outlined)
        mContext->transitionTexture(grid->texture, 8, ~0ull);
}

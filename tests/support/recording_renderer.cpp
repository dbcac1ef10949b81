/*
 * Stands in for a GPU back end by keeping resources as heap records and writing frame, bind and
 * draw calls to a text log that a test can compare. Create methods return Named records and raise
 * the live counters; deferred deletion later brings each one to freeHandle, which lowers the
 * counters and notes the name in destroyed. Frames alternate between two slots, each with its own
 * transient offset and list of pages. endRender only closes a frame, while finishFrame also frees
 * what was queued in its slot.
 */
#include "recording_renderer.h"

#include <cstring>

#include "tlib/gfx/tmesh.h"
#include "tlib/base/tvec.h"

namespace {

// Every recorded handle keeps its debug name in front of the real record, so the deleter can
// say what it freed.
template <typename T>
struct Named : T {
    // The T part comes first and the name follows it. The casts back to Named<T> are valid only
    // for records made as Named<T> by the create methods; transient pages are plain TBuffer
    // objects and must not go through them.
    std::string name;
};

class RecordingDeleter : public TGPUResourceDeleter {
public:
    explicit RecordingDeleter(RecordingRenderer& owner) : mOwner(owner) {}
    bool releasePending() override
    {
        // The loop leaves the freed pointers in mTaken, so this call has to replace the old
        // contents rather than add to them, or handles would be freed twice.
        takePending(mTaken);
        for (int32_t q = 0; q < kQueueCount; q++)
            for (void* item : mTaken.items[q])
                mOwner.freeHandle(q, item);
        return true;
    }

private:
    RecordingRenderer& mOwner;
    Queues mTaken;
};

std::string describe(uint32_t value)
{
    return std::to_string(value);
}

} // namespace

RecordingRenderer::RecordingRenderer() : TRendererContext(TRendererWindow())
{
    mCaps.constantBufferAlignment = 256;
    mCaps.frameMemoryAllocMaxSize = kPageSize;
    mCaps.maxTextureSize3D = 2048;
    mDeleters = new TFrameDeleters(new RecordingDeleter(*this), new RecordingDeleter(*this), new RecordingDeleter(*this));
}

RecordingRenderer::~RecordingRenderer()
{
    // The queued handles come back through freeHandle, which writes to this object's counters and
    // lists, so this has to run while those members still exist.
    release();
    delete mDeleters;
}

void RecordingRenderer::release()
{
    if (!mDeleters)
        return;
    // Can be called again: the queues are then empty and the page lists cleared. The transient
    // offsets are not reset, but allocTransient adds pages until its offset is covered, so it
    // still works afterwards.
    mDeleters->releaseAll();
    for (std::vector<TBuffer*>& pages : mPages) {
        // Pages are not counted in liveHandles and have no name, so they are deleted directly and
        // leave no entry in destroyed.
        for (TBuffer* page : pages) {
            delete[] static_cast<uint8_t*>(page->mapped);
            delete page;
        }
        pages.clear();
    }
}

void RecordingRenderer::freeHandle(int32_t queue, void* handle)
{
    // The name is copied out before the record is deleted, because it is needed for destroyed
    // afterwards. Each case deletes the Named type so that the string is destroyed with it.
    std::string name;
    switch (queue) {
    case TGPUResourceDeleter::kTextures: {
        auto* t = static_cast<Named<TTexture>*>(handle);
        name = t->name;
        delete t;
        liveTextures--;
        break;
    }
    case TGPUResourceDeleter::kIndexBuffers: {
        auto* b = static_cast<Named<TIndexBuffer>*>(handle);
        name = b->name;
        delete b;
        break;
    }
    case TGPUResourceDeleter::kVertexBuffers: {
        auto* b = static_cast<Named<TVertexBuffer>*>(handle);
        name = b->name;
        delete b;
        break;
    }
    case TGPUResourceDeleter::kBuffers: {
        auto* b = static_cast<Named<TBuffer>*>(handle);
        name = b->name;
        // createBuffer allocates these bytes only for buffers outside GPU memory, and they belong
        // to the handle.
        delete[] static_cast<uint8_t*>(b->mapped);
        delete b;
        break;
    }
    // Frees the FBO record alone. Its attachments are textures with their own share in the
    // counters: an FBO with two colours and depth adds 4 to liveHandles, one for itself and three
    // for textures.
    case TGPUResourceDeleter::kFbos: {
        auto* f = static_cast<Named<TFbo>*>(handle);
        name = f->name;
        delete f;
        break;
    }
    case TGPUResourceDeleter::kGfxPipelines: {
        auto* p = static_cast<Named<TGfxPipeline>*>(handle);
        name = p->name;
        delete p;
        break;
    }
    // An unknown queue returns early, so neither liveHandles nor destroyed changes.
    default:
        return;
    }
    liveHandles--;
    destroyed.push_back(name);
}

// ---- Frames ---------------------------------------------------------------------------------

void RecordingRenderer::beginRender()
{
    mInFrame = true;
    mDeleters->beginFrame(mFrameIndex);
    // The pages are kept and reused without clearing. They are zeroed only when first made, so
    // later frames see old bytes until they overwrite them.
    mTransientOffset[mFrameIndex] = 0;
    log("beginRender");
}

int RecordingRenderer::endRender()
{
    mDeleters->endFrame(mFrameIndex);
    mFrameIndex = 1 - mFrameIndex;
    mInFrame = false;
    log("endRender");
    return mFrameIndex;
}

void RecordingRenderer::finishFrame()
{
    // endRender flips mFrameIndex, so the slot is remembered first. Finishing slot 0 leaves the
    // index at 1 and must still release slot 0.
    const int32_t finished = mFrameIndex;
    endRender();
    mDeleters->releaseSlot(finished);
}

bool RecordingRenderer::waitForGpu()
{
    mDeleters->releaseAll();
    return true;
}

bool RecordingRenderer::present(int syncInterval, uint32_t, uint32_t)
{
    log("present " + std::to_string(syncInterval));
    return true;
}

void RecordingRenderer::resizeOutput(int width, int height, bool, int)
{
    // A negative size becomes 0 before the cast; -1 would otherwise turn into a huge unsigned
    // width.
    mOutputWidth = uint32_t(width > 0 ? width : 0);
    mOutputHeight = uint32_t(height > 0 ? height : 0);
}

// ---- Resources ------------------------------------------------------------------------------

TTexture* RecordingRenderer::createTexture(const TTextureDesc* desc, const void* data, const char* name)
{
    // Of the create methods, only this one looks at failCreates. createFbo feels it through its
    // attachments, so an FBO without any still succeeds.
    if (failCreates || !desc)
        return nullptr;
    auto* t = new Named<TTexture>();
    deriveTextureDesc(*t, *desc);
    t->planeCount = formatPlaneCount(desc->format);
    t->name = name ? name : "";
    Created c{t, *desc, t->name, {}};
    if (data) {
        // Copies the bytes of one region of the full width, height and depth, so the caller must
        // supply at least that many. Further mips are not captured.
        const uint64_t bytes = textureRegionBytes(desc->format, desc->width, desc->height, desc->depth);
        c.data.resize(bytes);
        memcpy(c.data.data(), data, bytes);
    }
    // freeHandle does not remove this entry, so its handle must not be followed once the texture
    // has been freed.
    created.push_back(std::move(c));
    liveTextures++;
    liveHandles++;
    return t;
}

void RecordingRenderer::updateTexture(TTexture* texture, uint32_t mip, uint32_t slice, const TTextureRegion* region,
                                      const void*, bool)
{
    if (!texture || !region)
        return;
    log("updateTexture " + static_cast<Named<TTexture>*>(texture)->name + " mip " + describe(mip) + " slice " +
        describe(slice) + " " + describe(region->width) + "x" + describe(region->height) + "x" + describe(region->depth));
    // Gets one entry for each logged update, in the same order; the uploaded bytes themselves are
    // not kept.
    updatedBytes.push_back(
        int64_t(textureRegionBytes(texture->desc.format, region->width, region->height, region->depth)));
}

TVertexBuffer* RecordingRenderer::createVertexBuffer(const TVertexData* data, const char* name)
{
    if (!data)
        return nullptr;
    auto* b = new Named<TVertexBuffer>();
    b->vertexCount = data->count;
    b->byteSize = data->byteSize();
    b->format = data->format;
    b->name = name ? name : "";
    liveHandles++;
    return b;
}

bool RecordingRenderer::updateVertexBuffer(TVertexBuffer* buffer, const TVertexData* data, bool)
{
    if (!buffer || !data)
        return false;
    buffer->vertexCount = data->count;
    // The size acts as a capacity: it grows when needed and shrinks only on reallocate. A 400-byte
    // buffer updated with 200 bytes stays at 400, or becomes 200 if reallocate is set.
    if (buffer->byteSize < data->byteSize() || data->reallocate)
        buffer->byteSize = data->byteSize();
    return true;
}

TIndexBuffer* RecordingRenderer::createIndexBuffer(const TIndexData* data, const char* name)
{
    if (!data)
        return nullptr;
    auto* b = new Named<TIndexBuffer>();
    b->indexCount = data->count;
    // Sizes count 4 bytes for each index, so 6 indices make 24 bytes; updateIndexBuffer uses the
    // same rule.
    b->byteSize = data->count * 4;
    b->name = name ? name : "";
    liveHandles++;
    return b;
}

bool RecordingRenderer::updateIndexBuffer(TIndexBuffer* buffer, const TIndexData* data, bool)
{
    if (!buffer || !data)
        return false;
    buffer->indexCount = data->count;
    if (buffer->byteSize < data->count * 4 || data->reallocate)
        buffer->byteSize = data->count * 4;
    return true;
}

TBuffer* RecordingRenderer::createBuffer(const TBufferDesc* desc, const void* data, const char* name)
{
    if (!desc)
        return nullptr;
    auto* b = new Named<TBuffer>();
    b->desc = *desc;
    b->name = name ? name : "";
    // Only memory the CPU can reach gets real bytes, zeroed first. Initial data must then hold at
    // least desc->size bytes; for a GPU buffer it is ignored.
    if (desc->memory != TBufferDesc::kMemoryGpu) {
        b->mapped = new uint8_t[desc->size]();
        if (data)
            memcpy(b->mapped, data, desc->size);
    }
    liveHandles++;
    return b;
}

TFbo* RecordingRenderer::createFbo(const TFboDesc* desc, const char* name)
{
    // The count is checked before the loop, which uses it to index both colourFormats and the
    // colour array.
    if (!desc || desc->colourCount > uint32_t(TFboDesc::kMaxColour))
        return nullptr;
    const std::string base = name ? name : "";
    auto* f = new Named<TFbo>();
    f->desc = *desc;
    f->name = base;
    bool ok = true;
    for (uint32_t i = 0; ok && i < desc->colourCount; i++) {
        TTextureDesc td;
        td.width = desc->width;
        td.height = desc->height;
        td.format = desc->colourFormats[i];
        td.mips = desc->mips;
        td.flags = TTextureDesc::kFlagRenderTarget;
        // Attachment names come from the FBO's own: "scene" gives "scene: ATCH(0)" for the first
        // colour and "scene(DS)" for depth.
        f->colour[i] = createTexture(&td, nullptr, (base + ": ATCH(" + std::to_string(i) + ")").c_str());
        ok = f->colour[i] != nullptr;
    }
    if (ok && desc->hasDepth) {
        TTextureDesc td;
        td.width = desc->width;
        td.height = desc->height;
        td.format = desc->depthStencil ? TF_D24_UNORM_S8_UINT : TF_D32_FLOAT;
        td.flags = TTextureDesc::kFlagDepthStencil;
        f->depth = createTexture(&td, nullptr, (base + "(DS)").c_str());
        ok = f->depth != nullptr;
    }
    if (!ok) {
        // Colour textures made before the failure are already counted, so they leave through the
        // deferred queue and stay in liveTextures until it is released. Depth is created last, so
        // a failure never leaves a depth texture behind. The FBO record itself is not counted yet
        // and can be deleted at once.
        for (TTexture*& t : f->colour)
            deleteTextureDeferred(t), t = nullptr;
        delete f;
        return nullptr;
    }
    liveHandles++;
    return f;
}

TGfxPipeline* RecordingRenderer::createGfxPipeline(const TGfxPipelineDesc* desc)
{
    if (!desc)
        return nullptr;
    auto* p = new Named<TGfxPipeline>();
    p->desc = *desc;
    // This name is what setGfxPipeline logs, so a test can tell variants of one shader apart by
    // their options. With empty options it ends in a space.
    p->name = std::string(desc->shaderName.c_str()) + " " + desc->options.c_str();
    liveHandles++;
    return p;
}

void RecordingRenderer::allocTransient(TTransientAlloc* out, uint32_t size, uint32_t alignment)
{
    *out = TTransientAlloc();
    if (size == 0 || size > kPageSize)
        return;
    // The mask below works only for powers of two, so any other alignment, zero included, is
    // treated as 1.
    const uint64_t a = alignment && (alignment & (alignment - 1)) == 0 ? alignment : 1;
    uint64_t o = (uint64_t(mTransientOffset[mFrameIndex]) + a - 1) & ~(a - 1);
    // An allocation never straddles two pages. With o 100 bytes before the end of page 0 and a
    // size of 256, the end falls 156 bytes into page 1, so o moves to the start of page 1. One
    // that ends exactly on a page boundary moves too, so a full-page request at offset 0 lands in
    // page 1.
    if (o / kPageSize != (o + size) / kPageSize)
        o = (o + size) / kPageSize * kPageSize;
    std::vector<TBuffer*>& pages = mPages[mFrameIndex];
    // The offset runs on across all pages of the slot; the quotient picks the page and the
    // remainder the place in it. Pages are added until that quotient is a valid index.
    while (pages.size() <= o / kPageSize) {
        auto* page = new TBuffer;
        page->desc.bindFlags = 15;
        page->desc.memory = TBufferDesc::kMemoryUpload;
        page->desc.size = kPageSize;
        page->mapped = new uint8_t[kPageSize]();
        pages.push_back(page);
    }
    out->buffer = pages[o / kPageSize];
    out->offset = uint32_t(o % kPageSize);
    out->cpu = static_cast<uint8_t*>(out->buffer->mapped) + out->offset;
    mTransientOffset[mFrameIndex] = uint32_t(o + size);
}

// ---- Recording of binds and draws -----------------------------------------------------------

void RecordingRenderer::setFbo(TFbo* fbo, int attachment, TFbo* depthFbo)
{
    mBoundFbo = fbo;
    mBoundAttachment = attachment;
    mBoundDepthFbo = depthFbo;
    log(std::string("setFbo ") + (fbo ? static_cast<Named<TFbo>*>(fbo)->name : "back buffer") + " " +
        std::to_string(attachment));
}

void RecordingRenderer::setScissor(int x0, int y0, int x1, int y1)
{
    // An inverted rectangle is dropped without a log line, while an empty one, with x0 equal to
    // x1, is still logged.
    if (x1 < x0 || y1 < y0)
        return;
    log("setScissor " + std::to_string(x0) + " " + std::to_string(y0) + " " + std::to_string(x1) + " " +
        std::to_string(y1));
}

void RecordingRenderer::clear(bool colour, bool depth, bool stencil, const TColor* value)
{
    std::string text = "clear";
    if (colour) {
        text += " colour";
        if (value)
            text += "(" + std::to_string(value->r) + "," + std::to_string(value->g) + "," + std::to_string(value->b) +
                    "," + std::to_string(value->a) + ")";
    }
    if (depth)
        text += " depth";
    if (stencil)
        text += " stencil";
    log(text);
}

void RecordingRenderer::resetRenderState()
{
    mBoundFbo = nullptr;
    mBoundVertexBuffer = nullptr;
    mBoundVertexView = TVertexBufferView();
    mBoundIndexBuffer = nullptr;
    mBoundIndexView = TIndexBufferView();
    log("resetRenderState");
}

void RecordingRenderer::setStencilRef(uint32_t ref)
{
    log("setStencilRef " + describe(ref));
}

void RecordingRenderer::setVertexBufferView(const TVertexBufferView* view)
{
    // A view and a whole buffer replace each other, so the later call wins. A null view, or one
    // without buffer or size, is stored as the default view, and the log shows the stored values.
    mBoundVertexBuffer = nullptr;
    mBoundVertexView = view && view->buffer && view->size ? *view : TVertexBufferView();
    log("setVertexBufferView " + describe(mBoundVertexView.size) + "/" + describe(mBoundVertexView.stride));
}

void RecordingRenderer::setIndexBufferView(const TIndexBufferView* view)
{
    mBoundIndexBuffer = nullptr;
    mBoundIndexView = view && view->buffer && view->size ? *view : TIndexBufferView();
    log("setIndexBufferView " + describe(mBoundIndexView.size) + " type " + describe(mBoundIndexView.indexType));
}

void RecordingRenderer::setVertexBuffer(TVertexBuffer* buffer)
{
    mBoundVertexBuffer = buffer;
    mBoundVertexView = TVertexBufferView();
    log("setVertexBuffer " + (buffer ? static_cast<Named<TVertexBuffer>*>(buffer)->name : std::string("null")));
}

void RecordingRenderer::setIndexBuffer(TIndexBuffer* buffer)
{
    mBoundIndexBuffer = buffer;
    mBoundIndexView = TIndexBufferView();
    log("setIndexBuffer " + (buffer ? static_cast<Named<TIndexBuffer>*>(buffer)->name : std::string("null")));
}

void RecordingRenderer::draw(uint32_t vertexCount, uint32_t instanceCount, uint32_t firstVertex)
{
    log("draw " + describe(vertexCount) + " " + describe(instanceCount) + " " + describe(firstVertex));
}

void RecordingRenderer::drawIndexed(uint32_t indexCount, uint32_t instanceCount, uint32_t firstIndex)
{
    log("drawIndexed " + describe(indexCount) + " " + describe(instanceCount) + " " + describe(firstIndex));
}

bool RecordingRenderer::setGfxPipeline(TGfxPipeline* pipeline)
{
    // A refused call leaves no log line, so the log lists only pipelines that were accepted.
    if (!pipeline)
        return false;
    log("setGfxPipeline " + static_cast<Named<TGfxPipeline>*>(pipeline)->name);
    return true;
}

void RecordingRenderer::setGfxResources(uint32_t param, const TResourceViewList* views)
{
    log("setGfxResources " + describe(param) + " " + std::to_string(views ? views->count() : 0));
}

void RecordingRenderer::setGfxResourcesWithLayout(uint32_t param, int layout, const TResourceViewList* views)
{
    log("setGfxResourcesWithLayout " + describe(param) + " layout " + std::to_string(layout) + " " +
        std::to_string(views ? views->count() : 0));
}

bool RecordingRenderer::setGfxConstants(uint32_t param, TBuffer* buffer, uint32_t offset)
{
    // Slots 0 to 7 are accepted. A null buffer or a higher slot returns false and logs nothing.
    if (!buffer || param > 7)
        return false;
    log("setGfxConstants " + describe(param) + " @" + describe(offset));
    return true;
}

// Deferred release: handles wait in the deleter of the frame slot they were released in and
// are freed when that slot begins again, two frames later; frame buffers go after their
// textures; releases from another thread may overlap the rotation.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "../../support/recording_renderer.h"

namespace {

// The name is the texture's identity in these tests: the recording renderer lists the names of
// freed resources in destroyed, which the tests compare. No pixels are passed, since just the
// lifetime matters.
TTexture* makeTexture(RecordingRenderer& gpu, const std::string& name)
{
    TTextureDesc desc;
    desc.width = desc.height = 1;
    return gpu.createTexture(&desc, nullptr, name.c_str());
}

} // namespace

TEST(DeferredReleaseTest, ReleasedInFrameNFreedWhenItsSlotBeginsAgain)
{
    RecordingRenderer gpu;
    // Releases during frame 0 (slot 0), between frames 0 and 1, and during frame 1 (slot 1).
    gpu.beginRender();
    deleteTextureDeferred(makeTexture(gpu, "in frame 0"));
    gpu.endRender();
    deleteTextureDeferred(makeTexture(gpu, "between 0 and 1"));
    // Entry frame - 1 holds what the begin of that frame must free. The texture released between
    // frames 0 and 1 counts with frame 1: it outlives that frame's begin and comes out at frame 3,
    // ahead of the one released later in frame 1.
    const std::vector<std::vector<std::string>> freedAtBegin = {
        {},                                    // frame 1 (slot 1): nothing of slot 1 yet
        {"in frame 0"},                        // frame 2 (slot 0)
        {"between 0 and 1", "in frame 1"},     // frame 3 (slot 1)
        {},
    };
    for (size_t frame = 1; frame <= 4; frame++) {
        // Cleared before each begin, so the comparison sees just what this begin freed.
        gpu.destroyed.clear();
        gpu.beginRender();
        EXPECT_EQ(gpu.destroyed, freedAtBegin[frame - 1]) << "frame " << frame;
        // Released after the comparison and before endRender, so it belongs to frame 1 itself.
        if (frame == 1)
            deleteTextureDeferred(makeTexture(gpu, "in frame 1"));
        gpu.endRender();
    }
    EXPECT_EQ(gpu.liveTextures, 0);
}

TEST(DeferredReleaseTest, FrameBuffersGoAfterTheirTextures)
{
    RecordingRenderer gpu;
    TFboDesc desc;
    desc.width = desc.height = 4;
    desc.colourCount = 3;
    desc.hasDepth = true;
    TFbo* fbo = gpu.createFbo(&desc, "Renderer::mGBufferFbo");
    ASSERT_NE(fbo, nullptr);
    // The three colour attachments are created first, as 0 to 2, and the depth texture fourth;
    // each name is derived from that of the frame buffer.
    EXPECT_EQ(gpu.created[2].name, "Renderer::mGBufferFbo: ATCH(2)");
    EXPECT_EQ(gpu.created[3].name, "Renderer::mGBufferFbo(DS)");
    // Fetched before the release, so the counts below are read from the deleter that was current
    // when releaseFbo ran.
    TGPUResourceDeleter* current = gpu.deleters()->current();
    releaseFbo(fbo);
    EXPECT_EQ(current->pendingCount(TGPUResourceDeleter::kTextures), 4);
    EXPECT_EQ(current->pendingCount(TGPUResourceDeleter::kFbos), 1);
    // The frame buffer is only queued at this point, so it can still be read. Its attachments have
    // already been detached, as they now wait in the texture queue on their own.
    EXPECT_EQ(fbo->desc.colourCount, 0u);
    EXPECT_EQ(fbo->colour[0], nullptr);
    // No frame has run here: waitForGpu alone has to empty both slots and the current deleter.
    // Four textures and one frame buffer make the five names.
    EXPECT_TRUE(gpu.waitForGpu());
    ASSERT_EQ(gpu.destroyed.size(), 5u);
    EXPECT_EQ(gpu.destroyed.back(), "Renderer::mGBufferFbo");
    for (int slot = 0; slot < 2; slot++)
        EXPECT_EQ(gpu.deleters()->slot(slot)->pendingTotal(), 0);
    EXPECT_EQ(gpu.deleters()->current()->pendingTotal(), 0);
    EXPECT_EQ(gpu.liveHandles, 0);
}

TEST(DeferredReleaseTest, ReferencesReleaseWhatTheyHold)
{
    RecordingRenderer gpu;
    {
        TextureRef a(makeTexture(gpu, "a"));
        TextureRef b(makeTexture(gpu, "b"));
        b = std::move(a);  // b's own texture is released, a's moves over
        EXPECT_FALSE(a);
        TBufferDesc desc;
        desc.size = 16;
        BufferRef buffer(gpu.createBuffer(&desc, nullptr, "buffer"));
    }
    gpu.waitForGpu();
    // The scope ends in reverse order, so the buffer is released before the reference that now
    // holds texture a. The expected list still has a first: textures are freed ahead of buffers,
    // whatever the order of release across kinds.
    EXPECT_EQ(gpu.destroyed, (std::vector<std::string>{"b", "a", "buffer"}));

    TGfxPipelineDesc pd;
    pd.shaderName = "unlit";
    TGfxPipeline* slot = gpu.createGfxPipeline(&pd);
    // Takes the address of the pointer and nulls it, so a second call finds nothing to release and
    // returns false instead of queueing the pipeline twice.
    EXPECT_TRUE(deleteGfxPipelineDeferred(&slot));
    EXPECT_EQ(slot, nullptr);
    EXPECT_FALSE(deleteGfxPipelineDeferred(&slot));
    EXPECT_FALSE(deleteTextureDeferred(nullptr));
}

TEST(DeferredReleaseTest, LoadingThreadReleasesWhileFramesRotate)
{
    RecordingRenderer gpu;
    constexpr int kTextures = 2000;
    std::vector<TTexture*> textures;
    // Created before the thread starts, so releasing is the only work that overlaps the frames.
    for (int i = 0; i < kTextures; i++)
        textures.push_back(makeTexture(gpu, "t"));
    std::atomic<bool> done{false};
    std::thread loader([&] {
        for (TTexture* t : textures)
            deleteTextureDeferred(t);
        done = true;
    });
    while (!done) {
        gpu.beginRender();
        gpu.endRender();
    }
    loader.join();
    // The last release may fall between two frames, and such a handle is freed at the third begin
    // after it, as "between 0 and 1" is in the first test. Fewer rounds could leave textures
    // waiting.
    for (int i = 0; i < 3; i++) {
        gpu.beginRender();
        gpu.endRender();
    }
    EXPECT_EQ(gpu.liveTextures, 0);
    // destroyed is not cleared in this test, so an exact count shows that no texture was lost or
    // freed twice.
    EXPECT_EQ(int(gpu.destroyed.size()), kTextures);
}

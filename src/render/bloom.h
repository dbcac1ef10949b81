// Bloom: the parts of the image brighter than a threshold over the exposure, halved and blurred
// over a chain of seven levels, summed, and blended with last frame's bloom along the motion
// vectors. The renderer owns one, made with the internal size; the post pass adds its output.
// Main thread only.
//
//   Bloom bloom(context, width, height);
//   bloom.render(image, exposure, motion, mask, 1.0f, 0.02f);  post reads bloom.getOutput()
#pragma once

#include <cstdint>

class TRendererContext;
struct TFbo;
struct TGfxPipeline;
struct TTexture;

class Bloom {
public:
    static constexpr int kLevels = 7;

    Bloom(TRendererContext* context, uint32_t width, uint32_t height);
    // Hands every pipeline and target to the deferred deleter.
    ~Bloom();
    Bloom(const Bloom&) = delete;
    Bloom& operator=(const Bloom&) = delete;

    // Makes the targets for an internal size (the old ones go to the deferred deleter).
    void createTargets(uint32_t width, uint32_t height);
    void destroyTargets();
    // Every level and both outputs to (0, 0, 0, 1): the next blend reads black history.
    void clearTargets();
    // One frame's bloom of `source` (internal size) into the output of the frame.
    void render(TTexture* source, TTexture* exposure, TTexture* motion, TTexture* disocclusionMask, float threshold,
                float scale);
    // The output the last render wrote.
    TFbo* getOutput() const { return mOutputFbo[mFrame & 1]; }
    uint32_t width() const { return mWidth; }
    // Pipelines asked of the context at construction.
    int32_t pipelinesCreated() const { return mPipelinesCreated; }
    uint32_t height() const { return mHeight; }

private:
    void drawLevel(TFbo* target, TGfxPipeline* pipeline, TTexture* source, TTexture* exposure, float threshold,
                   float scale, uint32_t pixelWidth, uint32_t pixelHeight);

    TRendererContext* mContext;
    uint32_t mWidth = 0, mHeight = 0;
    TGfxPipeline* mThreshold = nullptr;
    TGfxPipeline* mBlur[2] = {};  // horizontal, vertical
    TGfxPipeline* mBlend = nullptr;
    TGfxPipeline* mSum = nullptr;
    TFbo* mResultFbo = nullptr;
    TFbo* mMipFbo[kLevels][2] = {};
    TFbo* mOutputFbo[2] = {};
    int32_t mFrame = 0;
    int32_t mPipelinesCreated = 0;
};

// TemporalAa: temporal anti-aliasing. Each frame the camera's projection is shifted by a
// sub-pixel jitter from a Halton sequence of eight points (random points while a screenshot is
// taken), and the resolve blends the new frame with the history reprojected along the motion
// vectors and clamped to the new frame's neighbourhood. The renderer owns one, made with the
// internal size; its output replaces the composite for bloom and the post pass. Main thread.
//
//   taa.updateJitter(1.0f, speed2, screenshot);  projection = taa.getJitterMatrix() * projection;
//   taa.resolve(colour, motion, depth, mask);    TTexture* image = taa.getOutput();
#pragma once

#include <cstdint>

#include "tlib/base/tmath.h"

class TRendererContext;
struct TBuffer;
struct TFbo;
struct TGfxPipeline;
struct TTexture;

class TemporalAa {
public:
    TemporalAa(TRendererContext* context, uint32_t width, uint32_t height);
    // Hands the pipeline, the targets and the buffer to the deferred deleter.
    ~TemporalAa();
    TemporalAa(const TemporalAa&) = delete;
    TemporalAa& operator=(const TemporalAa&) = delete;

    void createTargets(uint32_t width, uint32_t height);
    void destroyTargets();
    // Both histories to (0, 0, 0, 1).
    void clearTargets();
    // The next jitter, scaled by `scale` (0: none), and the frame's constants.
    void updateJitter(float scale, float playerSpeedSquared, bool screenshot);
    // The identity with the jitter as a clip-space translation, to multiply before the projection.
    TMat4 getJitterMatrix() const;
    // The jitter in texture coordinates (the shader's offset on this back end).
    TVec2 getJitterOffset() const { return TVec2(mJitterX, mJitterY); }
    void resolve(TTexture* colour, TTexture* motion, TTexture* depth, TTexture* disocclusionMask);
    TTexture* getOutput() const;
    int32_t frameIndex() const { return mFrameIndex; }
    int32_t pipelinesCreated() const { return mPipeline ? 1 : 0; }

    // The radical inverse of n in `base`: its digits mirrored behind the point.
    static float radicalInverse(uint32_t n, uint32_t base);

private:
    int32_t mFrameIndex = 0;
    TRendererContext* mContext;
    uint32_t mWidth = 0, mHeight = 0;
    float mJitterX = 0.0f, mJitterY = 0.0f;
    TBuffer* mBuffer = nullptr;
    TGfxPipeline* mPipeline = nullptr;
    TFbo* mColorAccVelFbo[2] = {};
};

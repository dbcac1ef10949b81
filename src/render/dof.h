// Depth of field: the composite blurred by a circle of confusion from the linear depth and a
// sharp range, which is either given (the game, scripts) or measured every frame around the
// screen's centre and eased over time. A gather on golden-angle spirals at full and half size,
// combined back into the composite. The renderer owns one, made with the internal size. Main
// thread only.
//
//   Dof dof(context, width, height, TF_RG11B10_FLOAT);
//   dof.measureFocus(linearDepth);                       every frame, after the G-buffer
//   dof.focusMin = -1; dof.focusMax = -1; dof.scale = 0.03f;
//   dof.render(composite, linearDepth, blueNoise, far, noiseFrame, false);
#pragma once

#include <cstdint>

class TRendererContext;
struct TBuffer;
struct TFbo;
struct TGfxPipeline;
struct TTexture;

class Dof {
public:
    Dof(TRendererContext* context, uint32_t width, uint32_t height, uint32_t compositeFormat);
    // Hands every pipeline, buffer and target to the deferred deleter.
    ~Dof();
    Dof(const Dof&) = delete;
    Dof& operator=(const Dof&) = delete;

    void createTargets(uint32_t width, uint32_t height);
    void destroyTargets();
    // Every target to (0, 0, 0, 1): the measured focus restarts from 0.
    void clearTargets();

    // Eases the measured focus towards this frame's depth around the centre.
    void measureFocus(TTexture* linearDepth);
    // Blurs `target`'s colour in place. `noiseFrame` is 0..63; a screenshot widens the
    // half-size blur.
    void render(TFbo* target, TTexture* linearDepth, TTexture* blueNoise, float farDistance, float noiseFrame,
                bool screenshot);

    // The sharp range in metres (negative: the measured one), the strength, and whether the
    // middle of the view stays sharp. Rewritten by the renderer every frame.
    float focusMin = -1.0f;
    float focusMax = -1.0f;
    float scale = 0.1f;
    bool sharpCentre = false;

    // The 1 × 1 target holding the newest measured range (near, far, as fractions of far).
    TFbo* focusTarget() const { return mFocusFbo[mFocusIndex]; }
    int32_t pipelinesCreated() const { return mPipelinesCreated; }

private:
    void drawBlur(TFbo* target, TFbo* source, TTexture* blueNoise, float maxRadius, float noiseFrame);

    TRendererContext* mContext;
    int32_t mFocusIndex = 0;
    TGfxPipeline* mCopy = nullptr;
    TGfxPipeline* mPrepare[2] = {};  // without and with the sharp centre
    TGfxPipeline* mCombine = nullptr;
    TGfxPipeline* mBlur = nullptr;
    TGfxPipeline* mFocus = nullptr;
    TFbo* mFocusFbo[2] = {};
    TFbo* mPrepareFbo[2] = {};  // full and half size
    TFbo* mBlurFbo[2] = {};
    TBuffer* mParamsBuffer = nullptr;
    TBuffer* mRadiusBuffer = nullptr;
    int32_t mPipelinesCreated = 0;
};

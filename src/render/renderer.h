// Renderer: the scene renderer of a run. It owns the size-dependent targets of the scene view
// and takes the per-frame requests other systems make (lines, lights, outlines), which the
// next render consumes. The game object owns it; main thread only.
//
// The passes over the scene are not built yet: a render clears the compose target, so that
// PLAY shows an empty view, and the compose step clears the back buffer.
#pragma once

#include <cstdint>

struct GameOptions;
struct TFbo;
class Scene;
class TCamera;
class TRendererContext;

class Renderer {
public:
    explicit Renderer(TRendererContext* context);
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // Takes the options of the frame; a change of render scale resizes the internal targets.
    void applyOptions(const GameOptions& options);
    // Output size and the internal size (output x render scale percent / 100).
    void setOutputSize(int width, int height);
    int internalWidth() const { return mInternalWidth; }
    int internalHeight() const { return mInternalHeight; }

    void render(TFbo* composeTarget, Scene* scene, const TCamera& camera);
    // Draws the compose target (and the overlay when given) onto the bound back buffer.
    void compose(TFbo* main, TFbo* overlay);

    void clearFrameRequests() { mRequests = 0; }
    void endFrame() { mRequests = 0; }
    void flagLevelStart() { mLevelStart = true; }
    bool levelStartFlag() const { return mLevelStart; }
    void setDof(float minDistance, float maxDistance, float amount);
    // Hands every renderer resource to the deferred deleter.
    void destroy();

    int32_t renderCount() const { return mRenders; }

private:
    void updateInternalSize();

    TRendererContext* mContext;
    int mOutputWidth = 0;
    int mOutputHeight = 0;
    int mRenderScale = 100;
    int mQuality = 3;
    int mInternalWidth = 0;
    int mInternalHeight = 0;
    int32_t mRequests = 0;
    int32_t mRenders = 0;
    bool mLevelStart = false;
    float mDof[3] = {0.0f, 0.0f, 0.0f};
};

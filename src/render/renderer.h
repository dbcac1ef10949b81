// Renderer: the scene renderer of a run. It owns every GPU resource of the game view (render
// targets, pipelines, meshes, constant buffers, textures) and the culling, takes the requests
// other systems make between frames (point lights, highlights, outlines, sprites, lines, depth
// of field), and turns one scene seen through one camera into one image per frame in a fixed
// order of passes: culling with the shadow-volume update and the rope and particle meshes on
// the workers, the G-buffer (sky motion, voxel shapes, ropes, screens, particles, water),
// smoothed normals and the disocclusion mask, lighting through the shadow volume, fog,
// reflections and the composite, sprites, exposure, depth of field, temporal resolve, motion
// blur, bloom and post, the overlays, and the output pass into the game's target.
// The game object creates it after the renderer context, calls applyOptions every frame,
// render from its play view between the context's beginRender and endRender, and endFrame
// after the frame. Main thread only.
//
//   Renderer renderer(context, settings);
//   renderer.environment() = levelLighting;  renderer.viewState() = state;
//   renderer.render(mainTarget, scene, camera);
#pragma once

#include <cstdint>

#include "render/frustumculling.h"
#include "render/renderer_inputs.h"
#include "tlib/base/tarray.h"
#include "tlib/base/tcamera.h"
#include "tlib/base/tresource.h"
#include "tlib/base/thashmap.h"
#include "tlib/base/tstring.h"
#include "tlib/gfx/tmesh.h"

class Bloom;
class Dof;
class TemporalAa;
class FrustumCulling;
class Light;
class Registry;
class Scene;
class Shape;
class Water;
class ShadowVolume;
class TFont;
class TRendererContext;
class TTextContextTarget;
class TTextRenderer;
struct TBuffer;
struct TFbo;
struct TGfxPipeline;
struct TTexture;
struct VoxelObject;

// A world line asked for one frame (Renderer::drawLine): hidden where occluded when
// depth-tested, else drawn faded there.
struct LineRecord {
    TVec3 from;
    TVec3 to;
    TColor fromColour;
    TColor toColour;
    uint8_t depthTested = 0;
};

// A textured quad in the world asked for one frame (Renderer::drawSprite): its centre and
// orientation, full size in metres, colour times the texture, and whether walls hide it and
// whether it adds light instead of blending. viewDepth is the renderer's sort key.
struct SpriteRequest {
    TTexture* texture = nullptr;
    float width = 1.0f;
    float height = 1.0f;
    TTransform transform;
    TColor colour{1.0f, 1.0f, 1.0f, 1.0f};
    uint8_t depthTest = 0;
    uint8_t additive = 0;
    float viewDepth = 0.0f;
};


class Renderer {
public:
    static constexpr int kHistory = 2;
    // The developer switches (debugSwitches), all off at construction.
    static constexpr int kDebugShapeBoxes = 0;      // every shape's world box, by broad-phase tree
    static constexpr int kDebugInertiaBoxes = 1;    // every dynamic body's box of equal inertia
    static constexpr int kDebugVoxelBoxes = 2;      // every shape's voxel grid box
    static constexpr int kDebugLightVolumes = 3;
    static constexpr int kDebugContacts = 4;        // the physics contacts of the last step
    static constexpr int kDebugShadowVolume = 5;
    // The developer lines are hidden behind the scene instead of drawn over it.
    static constexpr int kDebugDepthTested = 6;
    // Only the voxel grids at least `debugLargeObjectSize` × 1,024 voxels big, or at most
    // `debugSparseRatio` full, drawn cyan (both when both are on).
    static constexpr int kDebugLargeFilter = 7;
    static constexpr int kDebugSparseFilter = 8;
    static constexpr int kDebugSwitchCount = 9;

    Renderer(TRendererContext* context, const GraphicsSettings& settings);
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // Hands every GPU object to the deferred deleter (from the game's destructor).
    void destroy();

    // One frame of the game view into `target` (the game's main target).
    void render(TFbo* target, Scene* scene, const TCamera& camera);
    // After the game frame: forgets the frame's scene.
    void endFrame();

    // Takes the settings of the frame: a quality change rebuilds the lighting pipelines and the
    // reflection targets, a render-scale change every size-dependent target.
    void applyOptions(const GraphicsSettings& settings);
    // A new drawable size; nothing happens when it and the internal size stay the same.
    void setOutputSize(uint32_t width, uint32_t height);
    // The next frame starts with cleared history (every game-state switch).
    void requestClearHistory() { mClearHistory = true; }
    // A level starts to play (from its load or a quickload): its first frame owes nothing to
    // what was drawn before, so the history is cleared then.
    void flagLevelStart() { mClearHistory = true; }
    // Called each time a stage of the frame has been recorded, with the stage's name ("gbuffer",
    // "sky light and sun", ...): a benchmark waits for the GPU there and times the stages.
    using StageListener = void (*)(void* user, const char* stage);
    void setStageListener(StageListener listener, void* user)
    {
        mStageListener = listener;
        mStageUser = user;
    }

    // ---- Requests, each lasting one frame ---------------------------------------------------
    void setDof(float nearLimit, float farLimit, float strength);
    void clearPointLights();
    // Queues a point light unless the game is paused or its box lies outside the view.
    void drawPointLight(const TVec3& position, const TColor& colour, float radius, float unshadowed, float range,
                        float fogScale);
    // Highlights a shape in the next voxel pass (the last request of a frame wins); ignored
    // while a screenshot is taken.
    void drawHighlight(const Shape* shape, float amount);

    // ---- Overlays: lines, outlines and sprites over the finished image ----------------------
    // A world line four pixels wide for the next frame; while the game is paused the lines of
    // the last unpaused frame stay and new ones are dropped.
    void drawLine(const TVec3& from, const TVec3& to, const TColor& fromColour, const TColor& toColour,
                  bool depthTested);
    // The lines queued for the next frame are drawn even while the game is paused (the recorded
    // path a paused menu plays back); asked again each frame that needs it.
    void requestLineRebuild() { mLineRebuild = true; }
    // Developer lines, one pixel wide, drawn over everything at the end of the next frame.
    void debugLine(const TVec3& from, const TVec3& to, const TColor& colour);
    void debugCross(const TVec3& point, const TColor& colour, float size);
    void debugBox(const TVec3& min, const TVec3& max, const TTransform& transform, const TColor& colour);
    // A line of developer text for the next frame, its left end at the world point's pixel,
    // over everything (nothing for a point behind the camera).
    void debugText(const TVec3& point, const TString& text, const TColor& colour = TColor(1.0f, 1.0f, 1.0f, 1.0f));
    int32_t queuedTextCount() const { return mWorldTexts.count(); }
    // Forgets every queued sprite and line (the scene's reset).
    void clearDebugDraw();
    // A one-pixel silhouette line around the shape, seen through walls (last request wins);
    // ignored while a screenshot is taken.
    void drawOutline(const Shape* shape, const TColor& colour);
    // A shape that is being deleted: no outline or highlight request may outlive it. Only the
    // address counts (the shape may already be torn down to its entity part).
    void removeOutline(const void* shape);
    // A textured quad for the next frame, sorted with the light glares far to near.
    void drawSprite(const SpriteRequest& request);
    // A sprite's texture, loaded once per file and kept until the renderer goes, or for a mod's
    // or a level's file (charged to its owner's account) until releaseContentSprites; a
    // script's own file is opened as the player's (ResourceOrigin::User), as
    // ScriptCore::spriteFileOf says.
    TTexture* loadSprite(const TString& path, ResourceOrigin origin = ResourceOrigin::Content);
    // The same for a script, whose frame gives a load only what it has left of its share
    // (`sliceNs`): a load that needs more goes on in the next calls (TResumableWork), and the
    // answer is null until it is done. `spentNs` gets the processor time this call's slice took.
    TTexture* loadSprite(const TString& path, ResourceOrigin origin, int64_t sliceNs, int64_t* spentNs);
    int32_t pendingSpriteCount() const { return mPendingSprites.count(); }
    // Frees the sprites of mods and levels, which gives their bytes back to their accounts, and
    // forgets the paths that failed: at the end of a level, once its scripts are gone.
    void releaseContentSprites();
    int32_t loadedSpriteCount() const { return mSpriteTextures.count(); }
    TTexture* glareTexture() const { return mGlareTexture; }
    // The glare sprite of the player's muzzle flash for this frame.
    void drawMuzzleGlare(const TVec3& position, const TQuat& rotation, float size, const TColor& colourIntensity);
    int32_t queuedLineCount() const { return mLineRecords.count(); }
    int32_t queuedSpriteCount() const { return mSprites.count(); }
    int32_t outlineCount() const { return int32_t(mOutlines.count()); }
    // What the last frame drew: world lines, sprites (glares included) and outlined shapes.
    int32_t drawnLineCount() const { return int32_t((mLineMesh.vertices.count + mLineDepthMesh.vertices.count) / 6); }
    int32_t drawnSpriteCount() const { return mDrawnSpriteCount; }
    int32_t drawnOutlineCount() const { return mDrawnOutlineCount; }
    // The debug views the output pass knows, as "-debugview" names them.
    static const char* const kDebugViewNames[];
    static const int kDebugViewCount;
    // Fills the vertices of the frame's lines: six per line, a quad the vertex stage widens
    // to four pixels (exposed for the benchmark).
    void buildLineMeshes();
    // The game's compose step onto the bound back buffer: the main target's colour and, when
    // the game has one, the overlay target's over it, as the 16-byte constants (the game's
    // "outcompose" buffer) say. False when nothing could be drawn.
    bool compose(TBuffer* constants, TFbo* main, TFbo* overlay);
    // Full-screen draws of a texture into the bound target: blended with weight `alpha`
    // (1 replaces, 1/N makes the target the mean of N frames drawn in turn), and a plain copy.
    void blendFullScreen(TTexture* source, float alpha);
    void copyFullScreen(TTexture* source);

    // ---- What the frame reads of the game ---------------------------------------------------
    GameViewState& viewState() { return mView; }
    RenderEnvironment& environment() { return mEnvironment; }
    // A shadow volume in place of the scene's (not owned; null: the scene's, if any).
    void setShadowVolume(ShadowVolume* volume) { mShadowVolume = volume; }
    ShadowVolume* shadowVolume() const { return mShadowVolume; }
    // The key registry ("game.gridshader", "game.screenshot.tool"); may be null.
    void setRegistry(Registry* registry) { mRegistry = registry; }

    // "final" at construction; one of kDebugViewNames selects an intermediate target instead.
    TString debugView;
    bool debugSwitches[kDebugSwitchCount] = {};
    int32_t debugLargeObjectSize = 1024;  // in units of 1,024 voxels
    float debugSparseRatio = 0.6f;

    // ---- State -------------------------------------------------------------------------------
    uint32_t outputWidth() const { return mOutputWidth; }
    uint32_t outputHeight() const { return mOutputHeight; }
    uint32_t internalWidth() const { return mInternalWidth; }
    uint32_t internalHeight() const { return mInternalHeight; }
    const GraphicsSettings& settings() const { return mSettings; }
    const QualitySettings& quality() const { return mQuality; }
    uint64_t frameCounter() const { return mFrameCounter; }
    int currentHistory() const { return mHistory[0]; }
    bool clearHistoryPending() const { return mClearHistory; }
    bool dofOverridePending() const { return mDofOverride; }
    FrustumCulling& culling() { return *mCulling; }
    const TArray<PointLightRequest>& pointLights(int set) const { return mPointLights[set]; }
    int32_t renderCount() const { return int32_t(mFrameCounter); }
    // Pipelines this renderer has asked the context for since construction.
    int32_t pipelinesCreated() const;
    // The pipelines this renderer holds now for a shader and its option string, as the pipeline
    // catalogue names them: how many, and the index-th of them (null when there is none).
    int32_t pipelineCount(const char* shader, const char* options) const;
    const TGfxPipeline* findPipeline(const char* shader, const char* options, int32_t index = 0) const;
    // The measured focus range of the last frame (near, far as fractions of far); null without
    // depth of field.
    TFbo* dofFocusTarget() const;
    // The depth of field of the last frame: its range and strength, and whether it blurred.
    const Dof* depthOfField() const { return mDepthOfField; }
    bool dofRan() const { return mDofRan; }
    // The glare the lens dirt shows, eased towards the brightest glare of each frame.
    float totalGlare() const { return mTotalGlare; }
    // Frames in which the play-area boundary's walls were drawn since the renderer was made.
    int32_t boundaryFramesDrawn() const { return mBoundaryFramesDrawn; }
    // Frames in which the screen the player uses was drawn over the image.
    int32_t screenViewFramesDrawn() const { return mScreenViewFramesDrawn; }
    // Water surfaces drawn last frame from above: [0] the usual way, [1] at the camera's height.
    int32_t waterSurfacesDrawn(int way) const { return mWaterDrawn[way & 1]; }

    // ---- Targets and resources others use ---------------------------------------------------
    TFbo* gbuffer() const { return mGBufferFbo; }
    TFbo* postTarget() const { return mPostFbo; }
    TFbo* compositeTarget() const { return mCompositeFbo; }
    // The last frame's sub-pixel jitter in texture coordinates: its image is drawn as if every
    // pixel centre lay this far the other way.
    TVec2 jitterOffset() const;
    // The anti-aliased image of the last frame (internal size).
    TTexture* temporalOutput() const;
    // The bloom the last frame wrote (half the internal size).
    TFbo* bloomTarget() const;
    // The 1 × 1 exposure the last frame wrote.
    TFbo* exposureTarget() const { return mExposureFbo[mHistory[0]]; }
    TFbo* diffuseTarget() const { return mDiffuseFbo; }
    // The light in the air and the reflections the last frame kept (after their filters).
    TFbo* fogTarget() const { return mFogFbo[mHistory[0]]; }
    TFbo* reflectionTarget() const { return mReflectionFbo[mHistory[0]]; }
    TFbo* fullScreenTmpRgbFbo() const { return mFullScreenTmpRgbFbo; }
    TTexture* blueNoise() const { return mBlueNoise; }
    // The UI's pipelines and meshes; a pipeline is null only when it could not be made (an
    // ERROR in the log said so).
    TGfxPipeline* uiRectPipeline(int variant) const { return mUiRect[variant & 3]; }
    TGfxPipeline* unlitTexturedPipeline() const { return mUnlitTextured; }
    TGfxPipeline* unlitColourPipeline() const { return mUnlitColour; }
    TGfxPipeline* unlitAlphaTexPipeline() const { return mUnlitAlphaTex; }
    TGfxPipeline* unlitAlphaTexOverlayPipeline() const { return mUnlitAlphaTexOverlay; }
    TGfxPipeline* hudBlurPipeline(bool vertical) const { return mHudBlur[vertical ? 1 : 0]; }
    TRendererContext* context() const { return mContext; }
    TGfxPipeline* textGlyphPipeline() const { return mTextGlyphs; }
    TGfxPipeline* textRectPipeline() const { return mTextRects; }
    TMesh uiQuadMesh;
    TMesh uiAlphaQuadMesh;

    // Fills the per-object record of the voxel pass from a draw item's two transforms (the
    // other fields are the pass's); exposed for the tests and the benchmark.
    static void fillVolumeRows(const TTransform& t, float rows[3][4]);

private:
    // ---- Construction (renderer.cpp) --------------------------------------------------------
    void createMeshes();
    void createBuffers();
    void loadTextures();
    void releaseAll();

    // ---- Targets and settings (renderer_targets.cpp) ----------------------------------------
    void computeInternalSize();
    void createTargets();
    void createReflectionTargets();
    void releaseTargets();
    void recreateSizeTargets();

    // ---- Pipelines (renderer_pipelines.cpp) ---------------------------------------------------
    void createPipelines();
    void createLightingPipelines();
    TGfxPipeline* makePipeline(const struct TGfxPipelineDesc& desc);
    void replacePipeline(TGfxPipeline*& slot, TGfxPipeline* pipeline);

    // ---- Constants and the scene table (renderer_constants.cpp) ----------------------------
    void updateEnvironmentConstants();
    void updateSceneConstants();
    void updateUpdatableConstants();
    void bindSceneTextures();
    // The frame's shadow volume's skip distances (null without a volume).
    TTexture* shadowSkipTexture() const;

    // ---- Passes -------------------------------------------------------------------------------
    void clearHistoryTargets();
    void renderGBufferSky();
    void renderVoxelGBuffer();                 // renderer_voxel.cpp
    // ---- Water (renderer_water.cpp) -----------------------------------------------------------
    void createWaterPipelines();
    void releaseWater();
    // The water surfaces seen from above into the G-buffer; finds whether the camera is in a water.
    void renderWater();
    // The surfaces above the camera, seen from under water, over the fogged composite.
    void drawUnderwaterSurfaces();
    // A water's surface mesh on the GPU (made or remade when the water's mesh changed); null
    // when it has none.
    TMesh* waterMesh(const Water& water);
    // One water's surface constants at a parameter of the bound pipeline.
    bool writeWaterConstants(uint32_t parameter, const Water& water);
    // Upward surfaces under the open sky made shinier by the level's wetness and puddles
    // (renderer_water_wetness.cpp).
    void createWetnessPipelines();
    void renderWetness();
    // ---- Play-area boundary (renderer_boundary.cpp) ------------------------------------------
    void createBoundaryPipeline();
    void releaseBoundary();
    // The boundary's walls over the composited image while the player is near them.
    void renderBoundary();
    void uploadDirtyVoxelTextures();
    void linearizeDepth(TFbo* target, TTexture* depth, bool variant);
    void renderSmoothNormals();
    void renderDisocclusionMask();
    void renderLighting();                     // renderer_lighting.cpp
    // The lights of a set through their volumes: their light, or with `fog` their light in the
    // air (only lights with a fog scale and fog iterations) with the fog pipelines.
    void drawSceneLights(int set, uint32_t stride, bool fog = false);  // renderer_lights.cpp
    void drawPointLightRequests(int set, uint32_t stride, bool fog = false);
    uint32_t lightRecordStride() const;
    // How many records of `stride` bytes one transient allocation holds (at least 1).
    int32_t lightBatchSize(uint32_t stride) const;
    void logLightBatchFailure(uint32_t bytes);
    // A scene light adds to the fog when the level's fog scale × its own × its fog iterations is
    // not 0.
    static bool feedsFog(const Light& light, float environmentFogScale);
    bool uploadLightMesh(Light& light);
    void renderComposite();                    // renderer_composite.cpp
    void createFogPipelines();                 // renderer_fog.cpp
    void renderFog();
    void createReflectionPipelines();          // renderer_reflections.cpp
    void renderReflections();
    void measureDofFocus();                    // renderer_dof.cpp
    void renderDof();
    void createUnderwaterPipelines();          // renderer_underwater.cpp
    void renderUnderwater();
    void addSunGlare();                        // renderer_lensdirt.cpp
    void renderLensDirt();
    // The output's barrel distortion and the additive lens dirt over the post target.
    void createLensPipelines(uint32_t outputFormat);
    bool drawBarrel(TTexture* source);
    void updateExposure();                     // renderer_exposure.cpp
    void renderPost(TTexture* image);          // renderer_post.cpp
    TTexture* renderMotionBlur(TTexture* image); // renderer_post.cpp
    void renderBloom(TTexture* image);         // renderer_bloom.cpp
    TTexture* bloomOutput() const;
    void createParticlePipeline();             // renderer_particles.cpp
    void startParticleMeshJobs();              // renderer_particles.cpp
    void renderParticles();                    // renderer_particles.cpp
    void createTerminalPipeline();             // renderer_terminals.cpp
    void createTerminalMesh();                 // renderer_terminals.cpp
    void renderScreenView();                   // renderer_terminals.cpp
    // How the terminal mesh becomes a screen of a size and bulge (metres): each axis scaled, then
    // moved so that the screen's centre is its origin.
    struct TerminalPlacement {
        TVec3 scale;
        TVec3 offset;
        TMat4 matrix() const;
    };
    static TerminalPlacement terminalPlacement(const TVec2& size, float bulge);
    void createRopePipeline();                 // renderer_ropes.cpp
    void releaseRopeJobs();                    // renderer_ropes.cpp
    // One mesh job per rope, each writing its range of the rope mesh; renderRopes waits for them.
    void startRopeMeshJobs();                  // renderer_ropes.cpp
    void renderRopes();                        // renderer_ropes.cpp
    void renderTerminals();                    // renderer_terminals.cpp
    void renderDebugView(TFbo* target);        // renderer_output.cpp
    void createLinePipelines();                // renderer_lines.cpp
    void createOutlinePipelines();             // renderer_outlines.cpp
    void createSpritePipelines();              // renderer_sprites.cpp
    void createDebugViewPipelines();           // renderer_debugviews.cpp
    void releaseOverlays();                    // renderer_lines.cpp
    void renderLines();                        // renderer_lines.cpp
    void renderDebugGeometry();                // renderer_lines.cpp
    void renderWorldText(const TCamera& camera); // renderer_text.cpp
    void releaseWorldText();                   // renderer_text.cpp
    void renderOutlines();                     // renderer_outlines.cpp
    void addLightGlares();                     // renderer_sprites.cpp
    void renderSprites();                      // renderer_sprites.cpp
    void renderShadowVolumeView();             // renderer_debugviews.cpp
    void renderDebugLights();                  // renderer_debugviews.cpp
    void addDeveloperBoxes();                  // renderer_debugviews.cpp
    void drawFullScreenCopy(TGfxPipeline* pipeline, TTexture* source, float scale, float alpha = 1.0f);

public:
    // The cursor of a screen's picture: the cursor image at its pixel size with its top-left
    // corner at `at` (picture pixels), drawn into the bound target with the picture's camera.
    void drawCursor(const TCamera& pictureCamera, const TVec2& at);  // renderer_terminals.cpp
    // Uploads a voxel object's texture for its dirty box (mode 1: on the CPU); the world's
    // grids call it through the uploader hook when they make a texture.
    void uploadVoxelTexture(VoxelObject& grid, int mode);

private:
    TRendererContext* mContext;
    Registry* mRegistry = nullptr;
    ShadowVolume* mShadowVolume = nullptr;
    ShadowVolume* mFrameShadowVolume = nullptr;  // the one this frame uses
    uint32_t mOutputWidth = 0, mOutputHeight = 0;
    uint32_t mInternalWidth = 0, mInternalHeight = 0;
    GraphicsSettings mSettings;
    QualitySettings mQuality;
    RenderEnvironment mEnvironment;
    GameViewState mView;
    StageListener mStageListener = nullptr;
    void* mStageUser = nullptr;
    void markStage(const char* stage)
    {
        if (mStageListener)
            mStageListener(mStageUser, stage);
    }
    float mSharpen = 0.85f;
    int32_t mDebugLineLimit = 1024;
    float mDebugLineFade = 0.6f;
    FrustumCulling* mCulling = nullptr;
    Bloom* mBloom = nullptr;
    TemporalAa* mTaa = nullptr;
    int mSceneTableLayout = -1;
    int32_t mRopeMode = 0;
    struct RopeMeshJobs;
    RopeMeshJobs* mRopeMeshJobs = nullptr;  // the rope mesh jobs of the frame (group reused)
    bool mIsD3D12 = false;
    bool mIsNvidia = false;
    bool mIsAmd = false;
    bool mVoxelInstancing = false;
    int32_t mPipelinesCreated = 0;

    // Frame state.
    Scene* mScene = nullptr;
    uint64_t mFrameCounter = 0;
    int mHistory[2] = {0, 1};  // current, previous
    bool mClearHistory = true;
    bool mDofOverride = false;
    bool mLensDirt = false;
    float mDof[3] = {0.0f, 0.0f, 0.0f};
    Dof* mDepthOfField = nullptr;
    float mDofNoiseFrame = 0.0f;                 // frozen while paused
    float mDofVehicleDistance = 0.0f;            // smoothed camera-to-vehicle distance
    bool mDofRan = false;                        // the last frame blurred
    bool mDofAutoFocus = true;
    int32_t mFrameRandom = 0;
    TCamera mFrameCamera;
    TVec3 mCameraPosition;
    TMat4 mViewProjection;
    TMat4 mStableViewProjection;
    TMat4 mPreviousStableViewProjection;
    TMat4 mViewMatrix;
    TMat4 mPreviousViewMatrix;

    // Requests.
    TArray<PointLightRequest> mPointLights[2];  // 0 far, 1 reaching the near plane
    THashMap<const Shape*, float> mHighlights;
    THashMap<const Shape*, TColor> mOutlines;
    TArray<LineRecord> mLineRecords;
    bool mLineRebuild = false;
    TArray<SpriteRequest> mSprites;
    TArray<SpriteRequest> mDrawnSprites;  // kept while paused
    struct GlareEntry {
        TVec3 position;
        TColor colour;
        float size = 0.0f;
        float viewDepth = 0.0f;
    };
    TArray<GlareEntry> mGlares;
    int32_t mDrawnSpriteCount = 0;
    int32_t mDrawnOutlineCount = 0;
    float mFrameMaxGlare = 0.0f;
    float mTotalGlare = 0.0f;
    float mSunGlare = 0.0f;                      // smoothed, as the lights' glares are
    THashMap<TString, TTexture*> mSpriteTextures;
    struct PendingSprite;
    THashMap<TString, PendingSprite*> mPendingSprites;  // loads of scripts' sprites going on
    void dropPendingSprites();

    // Targets (renderer_targets.cpp).
    TFbo* mGBufferFbo = nullptr;
    TFbo* mMaterialFbo = nullptr;
    TFbo* mColorTmpFbo = nullptr;
    TFbo* mLinear16BitDepthFbo[kHistory] = {};
    TFbo* mDisocclusionMaskFbo[kHistory] = {};
    TFbo* mDiffuseFbo = nullptr;
    TFbo* mFogRawFbo = nullptr;
    TFbo* mDiffuseLightFbo[kHistory] = {};
    TFbo* mFogFbo[kHistory] = {};
    TFbo* mCompositeRawFbo = nullptr;
    TFbo* mCompositeFbo = nullptr;
    TFbo* mPostFbo = nullptr;
    TFbo* mDiffuseLightRawFbo = nullptr;
    TFbo* mSmoothNormalFbo = nullptr;
    TFbo* mBrightnessFbo = nullptr;
    TFbo* mExposureFbo[kHistory] = {};
    TFbo* mOutlineFbo = nullptr;
    TFbo* mFullScreenTmpRgbFbo = nullptr;
    TFbo* mReflectionFbo[kHistory] = {};
    TFbo* mReflectionRawFbo = nullptr;

    // Constant buffers.
    TBuffer* mBarrelBuffer = nullptr;
    TBuffer* mSceneImmutableBuffer = nullptr;
    TBuffer* mSceneDynamicBuffer = nullptr;
    TBuffer* mSceneUpdatableBuffer = nullptr;
    TBuffer* mExposureBuffer = nullptr;
    TBuffer* mPostBuffer = nullptr;
    TBuffer* mFlareVisibilityBuffer = nullptr;
    TBuffer* mLensDirtAlphaBuffer = nullptr;

    // Textures.
    TTexture* mPerlinNoise = nullptr;
    TTexture* mWindowTexture = nullptr;
    TTexture* mWindowNormalTexture = nullptr;
    TTexture* mBlueNoise = nullptr;
    TTexture* mAlbedoMap = nullptr;
    TTexture* mBlendMap = nullptr;
    TTexture* mNormalMap = nullptr;
    TTexture* mWaterFoamTexture = nullptr;
    TTexture* mGlareTexture = nullptr;
    TTexture* mLensDirtTexture = nullptr;
    TTexture* mCursorTexture = nullptr;
    TTexture* mParticleTexture = nullptr;
    TTexture* mBoundaryTexture = nullptr;

    // Meshes.
    TMesh mDebugLines;
    // Developer text in the world: the requests of the next frame, and the font and text
    // renderer made with the first request.
    struct WorldText {
        TVec3 point;
        TString text;
        TColor colour;
    };
    TArray<WorldText> mWorldTexts;
    TFont* mWorldFont = nullptr;
    TTextRenderer* mWorldText = nullptr;
    TTextContextTarget* mWorldTextTarget = nullptr;
    // "gbufferparticles": the particle systems' meshes into the G-buffer.
    TGfxPipeline* mParticles = nullptr;
    // Screen surfaces with their pictures, into the G-buffer.
    TGfxPipeline* mGBufferTerminal = nullptr;
    TGfxPipeline* mGBufferRope = nullptr;
    TMesh mLineMesh;
    TMesh mLineDepthMesh;
    TMesh mRopeMesh;
    TMesh mTerminalMesh;  // the curved surface every screen is drawn with
    TMesh mLightSphereMesh;
    TMesh mVoxBoundingBoxMesh;

    // Pipelines (renderer_pipelines.cpp).
    TGfxPipeline* mUiRect[4] = {};
    TGfxPipeline* mUnlitTextured = nullptr;
    TGfxPipeline* mUnlitColour = nullptr;
    TGfxPipeline* mGBufferWater[2] = {};         // default, and for the camera at the surface
    TGfxPipeline* mUnderwaterSurface = nullptr;
    TGfxPipeline* mWet = nullptr;                // the wet material into mMaterialFbo
    TGfxPipeline* mWetCopy = nullptr;            // ... and back into the G-buffer's material
    int32_t mWaterDrawn[2] = {};                 // this frame's surfaces drawn by each way
    struct WaterMesh;
    TArray<WaterMesh*> mWaterMeshes;
    TGfxPipeline* mBoundaryPipeline = nullptr;
    TMesh mBoundaryMesh;               // the GPU copy of the scene's boundary mesh
    uint32_t mBoundaryRevision = 0;    // the boundary mesh revision it was made from
    int32_t mBoundaryFramesDrawn = 0;
    TGfxPipeline* mUnlitAlphaTex = nullptr;
    TGfxPipeline* mUnlitAlphaTexOverlay = nullptr;
    TGfxPipeline* mHudBlur[2] = {};
    TGfxPipeline* mTextGlyphs = nullptr;
    TGfxPipeline* mTextRects = nullptr;
    TGfxPipeline* mFinalCopy = nullptr;          // "unlit" Texture=1;Fullscreen=1 for the output
    TGfxPipeline* mScaledCopy = nullptr;         // ... with UCol=1
    TGfxPipeline* mScaledCopyBlend = nullptr;    // ... blended
    bool mComposeFailureLogged = false;          // the compose's ERROR goes to the log once
    bool mLightBatchFailureLogged = false;       // so does a refused batch of light records
    TGfxPipeline* mOutcompose[2] = {};           // the game's compose: HDR=0 (main only), HDR=1 (with overlay)
    TGfxPipeline* mGBufferSky = nullptr;
    TGfxPipeline* mGBufferVox[3] = {};           // default, Clip, Grid
    TGfxPipeline* mSmoothNormal = nullptr;
    TGfxPipeline* mLinearizeDepth[2] = {};
    TGfxPipeline* mDisocclusionMask = nullptr;
    TGfxPipeline* mAmbient[2] = {};              // without and with the sun
    TGfxPipeline* mDenoise = nullptr;
    TGfxPipeline* mDiffuseLight[2][6] = {};      // [beyond the near plane, reaching it][type]
    TGfxPipeline* mDiffuse = nullptr;
    TGfxPipeline* mComposite = nullptr;
    TGfxPipeline* mFog[2][6] = {};               // [beyond the near plane, reaching it][type]
    TGfxPipeline* mFogDirectional = nullptr;
    TGfxPipeline* mDenoiseFog = nullptr;
    TGfxPipeline* mReflection = nullptr;
    TGfxPipeline* mBarrel = nullptr;
    TGfxPipeline* mLensDirtPipeline = nullptr;
    TGfxPipeline* mUnderwater[2] = {};           // the fog, the wobble and blur
    bool mCameraInWater = false;                 // this frame's, found by the water pass
    TGfxPipeline* mDenoiseRef = nullptr;
    TGfxPipeline* mBrightness = nullptr;
    TGfxPipeline* mExposure = nullptr;
    TGfxPipeline* mPost = nullptr;
    TGfxPipeline* mMotionBlur = nullptr;
    TGfxPipeline* mLines[3] = {};                // DepthTestType 0, 1, 2
    TGfxPipeline* mDebugLinePipelines[2] = {};   // without and with depth test
    TGfxPipeline* mSpritePipelines[4] = {};      // [additive][depth test]
    TGfxPipeline* mGlarePipeline = nullptr;
    TGfxPipeline* mOutlineVox = nullptr;
    TGfxPipeline* mOutline = nullptr;
    TGfxPipeline* mDebugVolume = nullptr;
    TGfxPipeline* mDebugLight[6] = {};           // by light type 1..5
    TGfxPipeline* mScreenView = nullptr;         // "unlit3d": the screen in use over the image
    int32_t mScreenViewFramesDrawn = 0;
    TGfxPipeline* mCctv = nullptr;
    // Every pipeline slot replacePipeline has filled, for the catalogue's queries.
    TArray<TGfxPipeline**> mPipelineSlots;
    int mTextureLayout1 = -1;                    // {2D t16}
    int mVoxelTextureLayout = -1;                // {2D t16 × 7}
    int mVoxelVolumeLayout = -1;                 // {3D t23}
    int mLinearizeLayout = -1;                   // {2D t32}
    int mTwoTextureLayout = -1;                  // {2D t16 × 2}
    int mThreeTextureLayout = -1;                // {2D t16 × 3}
    int mCompositeLayout = -1;                   // {2D t16 × 2; cube t18}
    int mExposureLayout = -1;                    // {CBV b3; 2D t16 × 2}
    int mPostLayout = -1;                        // {CBV b3; 2D t16 × 3}
};

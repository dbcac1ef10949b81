// EditorRenderer: draws the editor's 3D view through the renderer context into a target of its
// own (colour and depth at the output size), which it then lays over the output. The voxel
// objects are ray-marched through their palette-index textures ("editor/editorvox") into a
// G-buffer and lit from it by a fixed directional light with ambient occlusion
// ("editor/editorlighting"); hovered and selected shapes get a one-pixel outline around their
// silhouettes ("editor/outlinevox", "editor/outline"); the entity visuals and the gizmo follow
// as thin and fat lines ("editor/lines"), compared with the voxels' depth: what a voxel hides
// is drawn darkened (gizmos, bounds, handles) or not at all (the ground grid). Created by the
// editor's view on the first frame that has a renderer context; owned by it; main thread only.
#pragma once

#include "tlib/base/tarray.h"
#include "tlib/base/tvec.h"

class TCamera;
class TFont;
class TTextContextTarget;
class TTextRenderer;
class TRendererContext;
struct TTexture;
struct EditorLineVertex;
struct EditorLitVertex;
struct EditorVoxDraw;
struct TFbo;
struct TGfxPipeline;

class EditorRenderer {
public:
    // Null, with an ERROR, when its pipelines cannot be made.
    static EditorRenderer* create(TRendererContext* context);
    ~EditorRenderer();
    EditorRenderer(const EditorRenderer&) = delete;
    EditorRenderer& operator=(const EditorRenderer&) = delete;

    // The output size changed: the target and the line widths follow.
    void resize();
    // Clears the view's target and ray-marches the voxel objects into it. With holes hidden,
    // voxels of the hole index (255) let the ray through. The isometric view marches parallel rays.
    void renderScene(const TCamera& camera, const TArray<EditorVoxDraw>& objects, bool showHoles, bool isometric);
    // Blends the lit triangles (world space) over the view, hidden behind the voxels.
    void renderLitTriangles(const TCamera& camera, const TArray<EditorLitVertex>& triangles);
    // Draws and empties the recorded lines. Where voxels hide them they are drawn darkened with
    // `darkenHidden` (the deeper behind, the darker, down to three quarters of their colour),
    // else not at all.
    void renderLines(const TCamera& camera, TArray<EditorLineVertex>& thin, TArray<EditorLineVertex>& fat,
                     bool darkenHidden);
    // A label to draw over the view this frame: text at a pixel (from the top left), in a colour.
    void addLabel(const TVec2& pixel, const TColor& color, const char* text);
    // Draws the frame's labels over the view and forgets them.
    void renderText();
    // Lays the view over the output (null: the back buffer).
    void present(TFbo* output);
    // Ray-marches the objects alone into the preview target (the output's size, a picture of
    // its own that the content explorer shows) and returns that target's colour texture.
    TTexture* renderPreview(const TCamera& camera, const TArray<EditorVoxDraw>& objects);
    TFbo* previewTarget() const { return mPreviewTarget; }
    // Thin lines are one pixel up to an output height of 1080 and grow in proportion above it;
    // fat lines twice that, at least two.
    float lineWidth() const { return mLineWidth; }
    float fatLineWidth() const { return mFatLineWidth; }
    // Objects the last voxel pass skipped for having no voxels or no texture.
    int32_t skippedObjects() const { return mSkipped; }
    int32_t labelCount() const { return mLabelCount; }
    TFbo* target() const { return mTarget; }

private:
    explicit EditorRenderer(TRendererContext* context);
    // Binds the pipeline and the unit cube every voxel object is drawn as; false when either fails.
    bool bindUnitCube(TGfxPipeline* pipeline);
    // One pass of the voxel march over the objects into the G-buffer.
    void drawVoxels(TGfxPipeline* pipeline, const TCamera& camera, const TArray<EditorVoxDraw>& objects, bool showHoles,
                    bool isometric);
    // The outlined objects' silhouettes, every non-empty voxel counted, in their outline colours.
    void drawSilhouettes(const TCamera& camera, const TArray<EditorVoxDraw>& objects, bool isometric);
    // Lights the G-buffer's colours into the view's target with the fixed light and the ambient
    // occlusion, and writes the voxels' depth there.
    void lightScene(const TCamera& camera, bool isometric);
    void drawLines(TGfxPipeline* pipeline, const TArray<EditorLineVertex>& lines, const TCamera& camera, float width);

    TRendererContext* mContext;
    TGfxPipeline* mVoxPipeline = nullptr;
    TGfxPipeline* mVoxIsoPipeline = nullptr;        // parallel rays of the isometric view
    TGfxPipeline* mOutlineVoxPipeline = nullptr;    // outlined objects into mOutlineTarget
    TGfxPipeline* mOutlinePipeline = nullptr;       // the ring around the silhouettes
    TGfxPipeline* mLinesOccludedPipeline = nullptr; // what voxels hide is not drawn
    TGfxPipeline* mLinesShadedPipeline = nullptr;   // what voxels hide is darkened
    TGfxPipeline* mCompositePipeline = nullptr;
    TGfxPipeline* mLightingPipeline = nullptr;      // the G-buffer lit into mTarget
    TGfxPipeline* mLitPipeline = nullptr;           // water surfaces
    TFbo* mTarget = nullptr;
    // Colour, normal and linear depth (a fraction of the far distance) of the voxels, with depth.
    TFbo* mGBuffer = nullptr;
    TTexture* mNoise = nullptr; // blue noise: turns the occlusion samples per pixel
    // The labels: the editor's monospace font at 12 pixels, a text renderer that collects the
    // frame's labels until renderText, and its draw target with the text pipelines.
    TFont* mFont = nullptr;
    TTextRenderer* mText = nullptr;
    TTextContextTarget* mTextTarget = nullptr;
    TGfxPipeline* mGlyphPipeline = nullptr;
    TGfxPipeline* mRectPipeline = nullptr;
    int32_t mLabelCount = 0;
    TFbo* mOutlineTarget = nullptr;
    TFbo* mPreviewTarget = nullptr;
    float mLineWidth = 1.0f;
    float mFatLineWidth = 2.0f;
    int32_t mSkipped = 0;
};

// EditorRenderer: draws the editor's 3D view through the renderer context. This first version
// draws everything as coloured lines over a cleared target: the entity visuals and the gizmo
// (thin and fat) and, for each voxel object, the outline of its grid's box in the object's
// colour. Created by the editor's view on the first frame that has a renderer context; owned
// by it; main thread only.
#pragma once

#include "tlib/base/tarray.h"

class TCamera;
class TRendererContext;
struct EditorLineVertex;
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

    // The output size changed: the line widths follow.
    void resize();
    // Clears the target and draws the voxel objects of the frame.
    void renderScene(TFbo* target, const TCamera& camera, const TArray<EditorVoxDraw>& objects, bool showHoles);
    // Draws and empties the recorded lines. With occludedHidden the lines drawn afterwards (the
    // ground grid) are meant to disappear behind voxels; this version draws them alike.
    void renderLines(TFbo* target, const TCamera& camera, TArray<EditorLineVertex>& thin,
                     TArray<EditorLineVertex>& fat, bool occludedHidden);
    float lineWidth() const { return mLineWidth; }
    float fatLineWidth() const { return mFatLineWidth; }

private:
    explicit EditorRenderer(TRendererContext* context);
    void drawLines(const TArray<EditorLineVertex>& lines, const TCamera& camera, float width);

    TRendererContext* mContext;
    TGfxPipeline* mLinesPipeline = nullptr;
    float mLineWidth = 1.0f;
    float mFatLineWidth = 2.0f;
    TArray<EditorLineVertex>* mScratch;
};

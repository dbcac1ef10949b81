// UiPipelines: what the script UI draws with - the "uirect", "unlit" and "hudblur" pipelines, the
// text renderer's two pipelines, the two one-quad meshes that every UI draw rewrites, and the
// full-screen temporary target of the blur. The scene renderer's catalogue owns them in a run;
// the game object hands every UI context this set of pointers. UiPipelineSet makes and owns a
// set of its own (tests and tools). Main thread.
//
// Parameter layouts (what the UI binds where):
//   uirect        [0] RectBuffer at b3                       vertices: position 2f, texcoord 2f
//   unlit images  [0] texture t16  [1] UnlitBuffer at b3
//                 alpha images add [2] texture t17, overlay images [3] texture t18 as well
//   hudblur       [0] HudBlurDynamicBuffer at b3  [1] texture t16   no vertices (6 generated)
//   text          createTextPipeline / createRectPipeline (tlib/gfx/text/ttext_pipelines.h)
#pragma once

#include <cstdint>

class TRendererContext;
struct TFbo;
struct TGfxPipeline;
struct TGfxPipelineDesc;
struct TMesh;

struct UiPipelines {
    TGfxPipeline* rect = nullptr;                // "uirect"
    TGfxPipeline* rectOutline = nullptr;         // "uirect" "RectOutline=1"
    TGfxPipeline* roundedRect = nullptr;         // "uirect" "RoundedRect=1"
    TGfxPipeline* roundedRectOutline = nullptr;  // "uirect" "RoundedRectOutline=1"
    TGfxPipeline* image = nullptr;               // "unlit" "Texture=1;UCol=1"
    TGfxPipeline* imageAlpha = nullptr;          // "unlit" "Texture=1;UCol=1;AlphaTex=1"
    TGfxPipeline* imageOverlayAlpha = nullptr;   // "unlit" "Texture=1;UCol=1;AlphaTex=1;Overlay=1"
    TGfxPipeline* blur = nullptr;                // "hudblur", along x
    TGfxPipeline* blurVertical = nullptr;        // "hudblur" "Vertical=1"
    TGfxPipeline* textGlyphs = nullptr;          // "ttext"
    TGfxPipeline* textRects = nullptr;           // "unlit" "UCol=1;VCol=1"
    TMesh* uiQuadMesh = nullptr;                 // "aPosition", "aTexCoord"
    TMesh* uiAlphaQuadMesh = nullptr;            // "aPosition", "aTexCoord", "aAlphaCoord"
    TFbo* fullScreenTmpRgbFbo = nullptr;         // the blur's intermediate
};

enum class UiPipelineKind : int32_t {
    Rect,
    RectOutline,
    RoundedRect,
    RoundedRectOutline,
    Image,
    ImageAlpha,
    ImageOverlayAlpha,
    Blur,
    BlurVertical,
};

// The description of one UI pipeline, with the layouts above (registers its texture tables
// with the context).
TGfxPipelineDesc uiPipelineDesc(TRendererContext& context, UiPipelineKind kind);
// Fills a mesh's format with the quad's attributes (two floats each; the alpha quad has the
// third set "aAlphaCoord") and room for one quad.
void initUiQuadMesh(TMesh& mesh, bool alphaCoordinates);

class UiPipelineSet {
public:
    // Makes every pipeline and both meshes; a pipeline whose shader does not build stays null
    // (the UI then skips what it would draw).
    explicit UiPipelineSet(TRendererContext& context);
    ~UiPipelineSet();
    UiPipelineSet(const UiPipelineSet&) = delete;
    UiPipelineSet& operator=(const UiPipelineSet&) = delete;

    // (Re)makes the temporary target at the output size.
    void resize(int width, int height);
    const UiPipelines& get() const { return mSet; }

private:
    TRendererContext& mContext;
    UiPipelines mSet;
    int mWidth = 0;
    int mHeight = 0;
};

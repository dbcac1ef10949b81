// ScriptUi: the immediate-mode UI context of one script - the current UI state with its stack
// of 64, the layout frames, the widget identities, the script's own images, its text renderer
// and the placement rules every drawing native shares (alignment, visibility, item reporting).
// The script host makes one for every script that defines draw and destroys it with the
// script (ScriptCore::load, ScriptCore::unload); the UI natives reach it through the calling
// host. Each frame the host sets the target size and camera (beginFrame) and calls draw, which
// runs the script's draw, its draw objects and draw-later tables, and the press bookkeeping.
// Main thread only.
//
//   ScriptUi* ui = new ScriptUi(host, *context);   // what the game's createUi hook does
//   ui->registerFunctions();
//   ui->beginFrame(1280, 720, uiCamera);  ui->draw(target, nullptr);
#pragma once

#include <cstdint>

#include "script/scriptcore.h"
#include "script/ui/ui_navigation.h"
#include "script/ui/ui_state.h"
#include "tlib/base/tcamera.h"
#include "tlib/base/tarray.h"
#include "tlib/base/thashmap.h"
#include "tlib/base/tlog_repeats.h"
#include "tlib/base/tmath.h"
#include "tlib/base/tstring.h"
#include "tlib/gfx/text/ttext_pipelines.h"
#include "tlib/gfx/text/ttext_renderer.h"

class SoundLoop;
struct SoundLoadInSlices;
class TAudioSample;
class TRendererContext;
struct TFbo;
struct TGfxPipeline;
struct TMesh;
struct TTexture;
struct UiPipelines;

class ScriptUi : public ScriptUiLayer {
public:
    static constexpr int32_t kStackSize = 64;

    // Inline icons of UI text: the markup's type names an action or input button (optionally as
    // "layout:name"), drawn as the input back end's glyph of the pad in use, or else an image
    // path; drawn as a textured quad with the UI's image pipeline.
    class TUiIconRenderer : public TTextRenderer::TIconRenderer {
    public:
        explicit TUiIconRenderer(ScriptUi& owner) : owner(owner) {}
        void drawIcon(const TMat4& transform, TTexture* texture, const TVec2& min, const TVec2& max) override;
        TTexture* getIconTexture(const TMarkup& markup) override;
        bool isIcon(const TMarkup& markup) override;

        ScriptUi& owner;
    };

    // The pace of the glyphs the script's text makes, for every native that lays text out
    // (UiText, UiTextButton, UiTextInput, UiGetTextSize, UiMeasureText: each layout, measure and
    // width of a character asks here): one allowance for all of them in a frame, the first
    // answer of the frame's ScriptCore::glyphProcessorAllowance, and never more than that
    // answers now. A block of glyph work may pass its allowance by one step of a distance field;
    // a block asked for after the frame's allowance is spent gets none, so that the steps past
    // it are one in a frame, not one for each text.
    class GlyphPacer : public TTextRenderer::TGlyphWork {
    public:
        int64_t allowanceNs() override;
        void spent(int64_t ns) override;

    private:
        uint64_t mFrame = 0;
        bool mStarted = false;
        int64_t mAllowance = 0;  // of the frame
        int64_t mSpent = 0;      // in the frame
    };

    ScriptUi(ScriptCore& core, TRendererContext& renderer);
    ~ScriptUi() override;
    ScriptUi(const ScriptUi&) = delete;
    ScriptUi& operator=(const ScriptUi&) = delete;

    // The context of a native's calling host, or null (no UI, or not a ScriptUi).
    static ScriptUi* of(void* owner);

    // ---- ScriptUiLayer -----------------------------------------------------------------------
    void registerFunctions() override;
    // Loads the sounds that literal UiSound calls of a script file name (ui_sounds.cpp).
    void preloadSounds(const TString& file) override;
    // Advances every loop of the context one frame.
    void updateSoundLoops() override;
    // Sets the target size and camera, empties the state stack, and starts the frame.
    void beginFrame(int width, int height, const TCamera& camera) override;
    void draw(TFbo* target, TFbo* texture) override;
    bool receivesInput() const override;
    // 0 when the UI did not draw in this frame (a far screen keeps its last picture).
    float lastDrawSeconds() const override;

    // ---- UI sounds (ui_sounds.cpp) ---------------------------------------------------------------
    // The sample or loop of a path as the script wrote it, loaded on first use (in slices over
    // asks, as LoadSound's, when it needs more than the script's share); a sample that did not
    // load stays null and is not tried again.
    TAudioSample* getUiSound(const TString& path);
    SoundLoop* getUiLoop(const TString& path);
    void releaseUiSounds();
    THashMap<TString, TAudioSample*> uiSounds;  // samples held by the context
    THashMap<TString, SoundLoop*> uiLoops;      // owned, range 3
    // A sample whose decode goes on in slices, until it is done: what it decoded into, and the load.
    struct LoadingUiSound {
        TAudioSample* sample = nullptr;
        SoundLoadInSlices* load = nullptr;
    };
    THashMap<TString, LoadingUiSound*> loadingUiSounds;  // owned
    // A UiSound asked for while its sample still loaded (a click chosen from a table, asked once
    // at a press, whose decode did not fit in that ask's slice): what the ask would have played
    // with, and the draw it was asked in. Its load goes on after each later draw that does not
    // ask for it, and it plays once, when its sample is ready; a sound asked in every draw plays
    // at its own asks as before.
    struct WaitingUiSound {
        float volume = 1.0f;
        float pitch = 1.0f;
        float pan = 0.0f;
        float panAmount = 1.0f;
        int64_t askedInDraw = 0;
    };
    THashMap<TString, WaitingUiSound> waitingUiSounds;
    int64_t soundDraws = 0;  // the script's draws so far (for waitingUiSounds)
    // Plays the sample as UiSound does: from the screen of an in-world UI, else without position.
    void playUiSample(TAudioSample* sample, const WaitingUiSound& how);
    // After the script's draw: the waiting sounds not asked for in it go on loading, each with
    // half of what the script may spare for loads (ScriptCore::spareForLoadsNs), in the order
    // asked; a sound ready plays then, and one that could not load is let go.
    void goOnWithWaitingUiSounds();
    bool onScreen = false;                      // the UI of an in-world screen
    TVec3 screenPosition;                       // written by the screen every frame
    float soundRange = 1000.0f;                 // the screen's fade range

    // ---- Frame ---------------------------------------------------------------------------------
    // The frame start: text scale 1, frame cleared, a default state over the canvas.
    void beginFrame();
    // The canvas size from the camera (target corners mapped back), rounded up.
    void canvasSize(float& width, float& height) const;

    // ---- Placement (shared by every drawing native) --------------------------------------------
    TVec3 alignOffset(const TVec2& min, const TVec2& max) const;
    // transform × translation(alignOffset(min, max)).
    TMat4 itemMatrix(const TVec2& min, const TVec2& max) const;
    bool isVisible(const TMat4& m, const TVec2& min, const TVec2& max) const;
    // What a drawn item costs the renderer is its pixels, not the call: a script drawing ever
    // larger shapes, or thousands of them, costs a software renderer seconds a frame. The pixels
    // of the item's box on the target, within the clip rectangle (all four corners of a turned
    // item), counted as at 1920 x 1080 whatever the target's size.
    static constexpr int64_t kReferencePixels = int64_t(1920) * 1080;
    int64_t coveredPixels(const TMat4& m, const TVec2& min, const TVec2& max) const;
    // isVisible, and for a visible item its pixels charged to the drawing script, one
    // instruction for every kPixelsPerInstruction (raises the script's limit error past them).
    static constexpr int64_t kPixelsPerInstruction = 4;
    bool chargeIfVisible(const TMat4& m, const TVec2& min, const TVec2& max);
    // Charges pixels counted at the target's size as at 1920 x 1080.
    void chargePixels(double targetPixels);
    void reportItem(const TVec2& min, const TVec2& max, const TVec2& size);
    // A local point under m to target pixels (y down), and back.
    TVec2 toPixels(const TMat4& m, const TVec2& point) const;
    TVec2 fromPixels(const TMat4& m, const TVec2& pixel) const;
    // projection × view × m: the matrix the shaders take.
    TMat4 mvp(const TMat4& m) const;
    // Whether a navigable box may register: it has area, lies at least partly in the window and
    // the UI receives input.
    bool mayRegister(const UiNavRect& rect) const;
    // The pointer of the script's input copy, in target pixels.
    TVec2 pointerPixels() const;
    void applyTextStyle();
    // Drops every font pointer the context holds (the fonts were destroyed).
    void forgetFonts();
    // forgetFonts of every live context.
    static void forgetAllFonts();

    // ---- Input layers (process-wide) --------------------------------------------------------
    void claimLayer(bool force);
    void releaseLayer();
    static int32_t topLayer;
    static int32_t previousTopLayer;
    static int32_t layerFrame;

    // ---- Drawing -------------------------------------------------------------------------------
    // A shape of the "uirect" pipeline over the aligned box (0, 0)-(w, h), then its item.
    void drawShape(float w, float h, float radius, float thickness, TGfxPipeline* pipeline);
    // The quad mesh holds the box with its texture coordinates (v runs upwards).
    void drawUiQuad(const TVec2& min, const TVec2& max, const TVec2& uvMin, const TVec2& uvMax);
    void drawUiQuadDualUv(const TVec2& min, const TVec2& max, const TVec2& uvMin, const TVec2& uvMax,
                          const TVec2& alphaMin, const TVec2& alphaMax);
    // The nine quads of an image box into the quad mesh.
    void fillImageBox(const TVec2& min, const TVec2& max, const TVec2& border, const TTexture& texture);
    // Draws a mesh from transient memory.
    void drawTransientMesh(const TMesh& mesh);
    // The image constants and pipeline with the texture as its first resource; false when the
    // pipeline is missing.
    bool bindImage(TGfxPipeline* pipeline, const TMat4& m, const TColor& color, TTexture* texture);
    void bindTexture(uint32_t parameter, TTexture* texture);
    // The scissor of the current state's clip rectangle (reset when there is none).
    void applyClip();

    // ---- Images --------------------------------------------------------------------------------
    // A context holds at most this many images (a failed load counts until it is unloaded): a
    // script asking for ever new names is refused past it, with one WARNING.
    static constexpr int32_t kMaxImages = 1024;
    // The image of the path, loaded on first use. A file is admitted by the size its header
    // declares before it is decoded (admitScriptImage: at most 4096 x 4096, and what the mod's
    // images may still hold; the decoding is charged to the script). A path that cannot be
    // loaded or is refused is held as null, with one WARNING for the script, until it is
    // unloaded.
    TTexture* getImage(const TString& path);
    void setImage(const TString& path, TTexture* texture);
    bool hasImage(const TString& path) const;
    void removeImage(const TString& path);

    // ---- State (the natives read and change it) ------------------------------------------------
    ScriptCore& core;
    TRendererContext& renderer;
    int32_t targetWidth = 0;
    int32_t targetHeight = 0;
    TCamera camera;
    TTextRenderer textRenderer;
    GlyphPacer glyphPacer;
    TUiIconRenderer iconRenderer;
    TTextContextTarget textTarget;
    TString lastHoverId, pressedId, hoverId, focusId, dragId;
    // The button went down and up within one frame (a quick click on a slow frame): the pressed
    // item sees the release in the next frame instead of losing the click.
    bool clickPending = false;
    int32_t textInputCaret = 0;
    // The other end of the text field's selection; equal to the caret when nothing is selected.
    int32_t textInputAnchor = 0;
    TVec2 pressPosition;
    UiState current;
    UiState stack[kStackSize];
    int32_t stackDepth = 0;
    int32_t widgetCounter = 0;
    THashMap<TString, TTexture*> images;
    // The pixels each image loaded from a file holds for the script's mod (admitScriptImage),
    // and the mod's budget they were taken from (the script may be given another later).
    struct HeldImage {
        TLuaGroupBudget* group = nullptr;
        int64_t pixels = 0;
    };
    THashMap<TString, HeldImage> imagePixels;
    void releaseHeldImage(const TString& path);
    // Images whose decoding goes on in later frames: a frame gives a load only what the script
    // has left of its share (TResumableWork). A few at a time; a further path waits its turn.
    static constexpr int32_t kMaxLoadingImages = 2;
    struct LoadingImage;
    THashMap<TString, LoadingImage*> loadingImages;
    TTexture* goOnLoading(const TString& path, LoadingImage& loading);
    void dropLoadingImage(const TString& path);
    // The image warnings: one line for each kind of failure and its count (ever new names that
    // fail are not a line each).
    TLogRepeats imageWarnings;
    void warnImage(const char* kind, const TString& text);
    // The text warnings: text asked for without a font, a font file that is not there; one line
    // for each and then its count, so a draw that asks every frame is not a line a frame.
    TLogRepeats textWarnings;
    void warnText(const char* kind, const TString& text);
    // The sounds of UiSound and UiSoundLoop that are not there: one WARNING for each, then its
    // count, so a click sound asked for on every click (or a loop every frame) is not a line each.
    TLogRepeats soundWarnings;
    // path (a loop's under missingLoopKey) -> its line, for the paths not found
    THashMap<TString, TString> missingUiSounds;
    static TString missingLoopKey(const TString& path) { return TString("loop:") + path; }
    TFbo* drawTarget = nullptr;
    int32_t screen = 0;  // handle of the in-world screen drawn on; 0 for the game's own scripts
    float lastDrawTime = 0.0f;
    // The font file of each path UiFont was given, and whether it is the script's own file.
    struct FontFile {
        TString file;
        bool own = false;
    };
    THashMap<TString, FontFile> fontPaths;
    TArray<int32_t> drawLater;  // FIFO of registry references
    TArray<int32_t> drawObjects;
    float itemSize[2] = {0.0f, 0.0f};
    UiFrame frame;
    TArray<UiFrame> frames;
    int32_t frameDepth = 0;
    bool firstDraw = true;

private:
    // Calls the `draw` method of a referenced table; an error becomes the script's last error.
    void drawTable(int32_t ref);
};

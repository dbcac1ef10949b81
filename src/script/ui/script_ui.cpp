/*
 * Holds one script's UI context: its drawing state, item placement, input layers, images and text
 * icons. A frame starts with beginFrame, which stores target size and camera and resets the state;
 * draw then runs the script's draw function and its registered tables, and settles hover and press
 * afterwards. Placement turns canvas units into target pixels, which decide visibility and what
 * the script is charged. Images decode in slices over several frames, with their pixels held
 * against a budget until released. The layer counters are static, so all contexts compete for
 * input together.
 */
#include "script/script_natives.h"
#include "script/ui/script_ui.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "game/input/gameinput.h"
#include "script/script_platform.h"
#include "script/ui/image_cache.h"
#include "script/ui/ui_game_link.h"
#include "script/ui/ui_natives.h"
#include "script/ui/ui_pipelines.h"
#include "shaders/hlsl/uirectbuffer.h"
#include "shaders/hlsl/unlitbuffer.h"
#include "tlib/base/tcost_account.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tresource.h"
#include "tlib/base/tresumable_work.h"
#include "tlib/base/tthread.h"
#include "tlib/gfx/text/tfont.h"
#include "tlib/gfx/tgpu_deleter.h"
#include "tlib/gfx/timage.h"
#include "tlib/gfx/tmesh.h"
#include "tlib/gfx/tresource_image.h"
#include "tlib/gfx/trenderer_context.h"
#include "tlib/script/tscript_events.h"
#include "tlib/script/tscript_images.h"
#include "tlib/script/tscript_registration.h"

int32_t ScriptUi::topLayer = 0;
int32_t ScriptUi::previousTopLayer = 0;
int32_t ScriptUi::layerFrame = 0;

namespace {

// Stands in while no link is set, so uiGameLink can return a reference and callers need no null
// check for the link itself. What the link returns, such as pipelines, is still checked.
UiGameLink gDefaultLink;
UiGameLink* gLink = nullptr;
// Every live context, for what reaches all of them (fonts destroyed by a language switch).
TArray<ScriptUi*> gContexts;

TMat4 translation(const TVec3& t)
{
    TMat4 m;
    // Elements 12 to 14 are the fourth column of a column-major matrix, the same layout that
    // fromPixels relies on when it reads the inverse.
    m[12] = t.x;
    m[13] = t.y;
    m[14] = t.z;
    return m;
}

// The UI's texture options: linear filtering with mips, clamped, rows flipped so that texture
// v runs upwards as the quads expect.
TTexture* uiTextureOf(TRendererContext& renderer, TImage& image, const TString& name)
{
    image.format = int32_t(linearTwinOf(uint32_t(image.format)));
    TTextureOptions options;
    options.filter = TTextureDesc::kFilterLinear;
    options.address = TTextureDesc::kAddressClampToEdge;
    options.flipVertically = 1;
    return renderer.createTextureFromImage(image, options, name.c_str());
}

// The projection's float elements leave pixel positions a hair off whole pixels, which the
// truncations of windows and rectangles would turn into a pixel: within 1/1000 of a whole pixel
// the whole pixel is taken.
float snapToPixel(double v)
{
    // For example 99.9995 becomes 100, which a later truncation keeps, while 99.4 is left as it
    // is.
    const double whole = std::floor(v + 0.5);
    return float(std::fabs(v - whole) < 1e-3 ? whole : v);
}

}  // namespace

UiGameLink& uiGameLink()
{
    return gLink ? *gLink : gDefaultLink;
}

void setUiGameLink(UiGameLink* link)
{
    gLink = link;
}

// ---- Life ---------------------------------------------------------------------------------------

ScriptUi::ScriptUi(ScriptCore& owner, TRendererContext& context)
    : core(owner), renderer(context), textRenderer(context), iconRenderer(*this), textTarget(context)
{
    // The text's pipelines come with the first frame: a screen's UI is made on the loading
    // thread while the game's own UI draws on the main thread.
    textRenderer.setDrawTarget(&textTarget);
    textRenderer.autoFlush = false;
    textRenderer.glyphColor = TColor(1.0f, 1.0f, 1.0f, 1.0f);
    textRenderer.iconRenderer = &iconRenderer;
    // The glyphs the script's text makes are paced by what its frame has left.
    textRenderer.glyphWorkAccount = core.chargedAccount();
    textRenderer.glyphWork = &glyphPacer;

    // The missing input glyph.
    TTextureDesc desc;
    desc.width = desc.height = 1;
    desc.format = TF_RGBA8_UNORM;
    // The empty image lives in the same map as the loaded ones, so getIconTexture reaches it
    // through getImage by its name and the destructor deletes it with the rest.
    images.set("empty", renderer.createTexture(&desc, nullptr, "ScriptUi::empty"));
    beginFrame();
    gContexts.push(this);
}

// The decoding spends the work allowance of the script's account (the file's owner's, for a data
// override) as every decode of outside input does, in slices of what the script has left of its
// share in each frame; its own bound is a whole load's.
struct ScriptUi::LoadingImage {
    TImage image;
    HeldImage held;
    TResumableWork work;
    // The work's function captures this, so the object must keep its address: it is made with new
    // and the map holds only the pointer. The work is declared after the image it decodes into,
    // and is therefore destroyed before it.
    LoadingImage(const TString& file, ResourceOrigin origin, TCostAccount* account, const HeldImage& pixels)
        : held(pixels), work(account, [this, file, origin] {
              return loadImageGlobal(file, image, true, origin) && image.format != TF_INVALID;
          })
    {
    }
};

ScriptUi::~ScriptUi()
{
    const int32_t at = gContexts.indexOf(this);
    if (at >= 0)
        gContexts.removeAtSwap(at);
    for (auto& entry : images)
        deleteTextureDeferred(entry.second);
    for (auto& entry : imagePixels)
        releaseScriptImage(entry.second.group, entry.second.pixels);
    // A load in progress has already been admitted to a budget, so its pixels are given back here
    // just as those of finished images are above.
    for (auto& entry : loadingImages) {
        releaseScriptImage(entry.second->held.group, entry.second->held.pixels);
        delete entry.second;
    }
    releaseUiSounds();
    // Tables still registered hold references into the script's state, which is released with
    // the state itself; releasing them here would touch a state that may already be gone.
}

// Tells the text renderer how long it may still make glyphs: 0 stands for the default allowance, a
// positive number is the time left and -1 means none is left. The first request of a frame fixes
// the frame's allowance; later ones get the smaller of what the script has now and what remains of
// it. With 2 ms fixed at first, 1.5 ms spent and 1 ms available now, 0.5 ms is returned.
int64_t ScriptUi::GlyphPacer::allowanceNs()
{
    const int64_t now = ScriptCore::glyphProcessorAllowance();
    if (now == 0)
        return 0;  // no script runs: the default allowance
    const uint64_t frame = TLuaScript::frameNumber();
    if (!mStarted || frame != mFrame) {
        mStarted = true;
        mFrame = frame;
        mAllowance = now > 0 ? now : 0;
        mSpent = 0;
    }
    const int64_t left = std::min(now, mAllowance - mSpent);
    return left > 0 ? left : -1;
}

void ScriptUi::GlyphPacer::spent(int64_t ns)
{
    // Negative times are dropped, since they would enlarge what is left of the allowance.
    mSpent += ns > 0 ? ns : 0;
}

ScriptUi* ScriptUi::of(void* owner)
{
    // The pointer must be a ScriptCore that was passed on as void*: the casts check nothing, and
    // only null is caught.
    if (!owner)
        return nullptr;
    return static_cast<ScriptUi*>(static_cast<ScriptCore*>(owner)->ui());
}

void ScriptUi::registerFunctions()
{
    linkUiNatives();
    registerScriptFunctions(core.mLua, SCRIPT_LIST_UI);
}

// ---- Frame --------------------------------------------------------------------------------------

void ScriptUi::beginFrame(int width, int height, const TCamera& view)
{
    // The pipelines are asked for at each frame start, so those that arrive after construction are
    // picked up. Until then the text renderer gets null shaders.
    const UiPipelines* pipelines = uiGameLink().pipelines();
    textRenderer.setShaders(pipelines ? pipelines->textGlyphs : nullptr, pipelines ? pipelines->textRects : nullptr);
    targetWidth = width;
    targetHeight = height;
    camera = view;
    // States still pushed when the last frame ended are dropped here. The size and camera must be
    // set before beginFrame() below, which derives the canvas size from them.
    stackDepth = 0;
    beginFrame();
}

// Maps two opposite corners of the target back to canvas units and takes the difference, so a
// shift in the camera cancels out. A target without width or height gives a canvas of 0 x 0.
void ScriptUi::canvasSize(float& width, float& height) const
{
    width = height = 0.0f;
    if (targetWidth == 0 || targetHeight == 0)
        return;
    const TMat4 identity;
    const TVec2 a = fromPixels(identity, TVec2(0.0f, 0.0f));
    const TVec2 b = fromPixels(identity, TVec2(float(targetWidth), float(targetHeight)));
    width = b.x - a.x;
    height = b.y - a.y;
}

void ScriptUi::beginFrame()
{
    textRenderer.scale = 1.0f;
    frame = UiFrame();
    current = UiState();
    float w, h;
    canvasSize(w, h);
    // Rounded up, so that a canvas with a fractional size is still covered to its edge.
    current.width = scriptPixel(std::ceil(w));
    current.height = scriptPixel(std::ceil(h));
    // The window is kept in target pixels as width, height, x and y, the order in which
    // mayRegister reads it. It starts as the whole target.
    current.window[0] = targetWidth;
    current.window[1] = targetHeight;
    current.window[2] = 0;
    current.window[3] = 0;
}

float ScriptUi::lastDrawSeconds() const
{
    // The stored time may stem from an older frame. It counts only while the frame that the
    // contexts last drew in is still the current one.
    return layerFrame == uiGameLink().frameNumber() ? lastDrawTime : 0.0f;
}

void ScriptUi::drawTable(int32_t ref)
{
    // Outside a native this call is protected: an error in the table's draw is the script's
    // last error and the other tables still draw.
    core.mLua.callRefMethod(ref, "draw");
}

void ScriptUi::draw(TFbo* target, TFbo*)
{
    if (firstDraw) {
        // Cleared before the event is triggered, so the event is sent once for this context.
        firstDraw = false;
        triggerScriptEvent("UiOnLoaded");
    }
    TTimer timer;
    drawTarget = target;
    soundDraws++;

    const int32_t frameNumber = uiGameLink().frameNumber();
    // The first context to draw in a new frame closes the layer count of the frame before. The
    // highest layer of the running frame is not known until all contexts have drawn, so
    // receivesInput compares with the previous frame's value.
    if (frameNumber != layerFrame) {
        previousTopLayer = topLayer;
        topLayer = 0;
        layerFrame = frameNumber;
    }
    // Hover is gathered anew in each draw; what stands here after the scripts have drawn becomes
    // lastHoverId below.
    hoverId = TString();
    widgetCounter = 0;
    renderer.resetScissor();
    textTarget.setViewProjection(camera.projection() * camera.view());

    {
        TTimer call;
        TLuaScript& lua = core.mLua;
        if (lua.pushGlobalFunction("draw")) {
            lua.pushFloat(core.mTimeStep);
            if (lua.pcall(1)) {
                // Times are kept in milliseconds, and only a call that succeeded updates them.
                lua.lastCallTime = call.elapsedSeconds() * 1000.0f;
                lua.callTimeTotal += lua.lastCallTime;
            }
        }
    }

    // A draw method may add or remove draw objects: walk a copy.
    const TArray<int32_t> objects = drawObjects;
    for (int32_t ref : objects)
        drawTable(ref);
    while (!drawLater.isEmpty()) {
        // The reference leaves the queue before its table draws, so that the draw may queue more
        // tables, which this loop still reaches. It is released only afterwards, which keeps the
        // table alive during its own draw.
        const int32_t ref = drawLater[0];
        drawLater.removeAt(0);
        drawTable(ref);
        core.mLua.releaseRef(ref);
    }
    goOnWithWaitingUiSounds();

    const GameInput& input = core.mInput;
    const bool pressed = input.wasActionPressed(INPUT_ACTION_LMB) || input.wasActionPressed(INPUT_ACTION_MENU_ACCEPT);
    const bool released = input.actions[INPUT_ACTION_LMB].released || input.actions[INPUT_ACTION_MENU_ACCEPT].released;
    lastHoverId = hoverId;
    // A press anywhere but on the focused item takes the focus away. This uses the hover of the
    // draw that has just ended.
    if (!focusId.isEmpty() && focusId != lastHoverId && pressed)
        focusId = TString();
    // Carries a click that fits into one frame over to the next. In frame 1 press and release come
    // together: pressedId is set and clickPending becomes true. The items of frame 2 draw with
    // both still set; then releaseSeen is true and, without a new press, pressedId is cleared. The
    // flag must be read and reset after the draws, or the items would miss it.
    const bool releaseSeen = clickPending;
    clickPending = false;
    if (!lastHoverId.isEmpty() && pressed) {
        pressedId = lastHoverId;
        pressPosition = input.getMousePos();
    }
    if (!pressedId.isEmpty() && (released || (releaseSeen && !pressed))) {
        // Down and up in the same frame: the item was not pressed yet when it drew, so it takes
        // the release in the next frame.
        if (pressed && released)
            clickPending = true;
        else
            pressedId = TString();
    }

    renderer.resetScissor();
    lastDrawTime = timer.elapsedSeconds();
    itemSize[0] = itemSize[1] = 0.0f;
}

bool ScriptUi::receivesInput() const
{
    // An item gets input only on the layer that was the highest in the previous frame, so a newly
    // claimed layer takes over one frame later.
    return current.inputEnabled && current.inputLayer == previousTopLayer;
}

// Moves the current state one layer up and raises the shared top if needed; force puts it above
// all layers claimed so far in this frame. From layer 0 with a top of 3, a plain claim gives layer
// 1 and leaves the top at 3, while a forced one gives layer 4 and a top of 4.
void ScriptUi::claimLayer(bool force)
{
    current.inputLayer += 1;
    if (current.inputLayer > topLayer)
        topLayer = current.inputLayer;
    if (force) {
        topLayer += 1;
        current.inputLayer = topLayer;
    }
}

void ScriptUi::releaseLayer()
{
    // The layer does not go below 0. topLayer is left alone, so a layer that was claimed and
    // released within this frame still counts for the next frame's input.
    current.inputLayer = current.inputLayer - 1 > 0 ? current.inputLayer - 1 : 0;
}

// ---- Placement ----------------------------------------------------------------------------------

namespace {

// How far one axis moves for an alignment: 1 puts the low edge, 2 the middle, 3 the high edge
// at the cursor; anything else leaves it.
float alignShift(int32_t align, float low, float high)
{
    // For an item from 10 to 30 the shifts are -10, -20 and -30, which bring its low edge, middle
    // or high edge to 0.
    switch (align) {
    case 1:
        return -low;
    case 2:
        return -(low + high) / 2.0f;
    case 3:
        return -high;
    default:
        return 0.0f;
    }
}

} // namespace

TVec3 ScriptUi::alignOffset(const TVec2& min, const TVec2& max) const
{
    return TVec3(alignShift(current.alignH, min.x, max.x), alignShift(current.alignV, min.y, max.y), 0.0f);
}

TMat4 ScriptUi::itemMatrix(const TVec2& min, const TVec2& max) const
{
    // The shift is applied in the item's own units, before the current transform, so scale and
    // rotation act on it as well.
    return current.transform * translation(alignOffset(min, max));
}

TMat4 ScriptUi::mvp(const TMat4& m) const
{
    return camera.projection() * (camera.view() * m);
}

TVec2 ScriptUi::toPixels(const TMat4& m, const TVec2& point) const
{
    // The view (canvas units to pixels) first, then the projection, in double precision: a
    // corner that lies on a pixel edge lands exactly on it.
    const TMat4 vm = camera.view() * m;
    const TMat4& p = camera.projection();
    double q[4], c[4];
    for (int r = 0; r < 4; r++)
        q[r] = double(vm.at(r, 0)) * point.x + double(vm.at(r, 1)) * point.y + double(vm.at(r, 3));
    for (int r = 0; r < 4; r++)
        c[r] = double(p.at(r, 0)) * q[0] + double(p.at(r, 1)) * q[1] + double(p.at(r, 2)) * q[2] + double(p.at(r, 3)) * q[3];
    // Clip coordinates from -1 to 1 become pixels, with y turned over: clip y of 1 is row 0. There
    // is no division by c[3], so the camera's projection has to leave w at 1, as an orthographic
    // one does. On a target 1920 wide, clip x of 0 gives pixel 960.
    return TVec2(snapToPixel((c[0] * 0.5 + 0.5) * targetWidth), snapToPixel((0.5 - c[1] * 0.5) * targetHeight));
}

TVec2 ScriptUi::fromPixels(const TMat4& m, const TVec2& pixel) const
{
    // In double precision: pixels that lie on a unit come back as that unit, not a hair below.
    double inverse[16];
    // Without a target, or with a matrix that cannot be inverted, the result is (0, 0), which
    // callers cannot tell from a real point.
    if (targetWidth == 0 || targetHeight == 0 || !mvp(m).inversePrecise(inverse))
        return TVec2(0.0f, 0.0f);
    // Undoes the steps of toPixels: pixel to clip coordinates with y turned over, then through the
    // inverse. Clip z counts as 0 and w as 1, so the inverse's third column drops out and the
    // fourth is added whole.
    const double x = 2.0 * double(pixel.x) / double(targetWidth) - 1.0;
    const double y = 1.0 - 2.0 * double(pixel.y) / double(targetHeight);
    return TVec2(float(inverse[0] * x + inverse[4] * y + inverse[12]), float(inverse[1] * x + inverse[5] * y + inverse[13]));
}

bool ScriptUi::mayRegister(const UiNavRect& rect) const
{
    UiNavRect window;
    window.width = current.window[0];
    window.height = current.window[1];
    window.x = current.window[2];
    window.y = current.window[3];
    // An item can be registered only where it overlaps the current window, in pixels, and while
    // its layer receives input.
    return rect.overlaps(window) && receivesInput();
}

TVec2 ScriptUi::pointerPixels() const
{
    return core.mInput.getMousePos();
}

bool ScriptUi::isVisible(const TMat4& m, const TVec2& min, const TVec2& max) const
{
    if (min.x == max.x && min.y == max.y)
        return false;
    const TVec2 a = toPixels(m, min);
    const TVec2 b = toPixels(m, max);
    // The corners are sorted because toPixels turns y over, so min.y usually gives the larger row,
    // and because a transform may mirror the item.
    const float x0 = a.x < b.x ? a.x : b.x, x1 = a.x < b.x ? b.x : a.x;
    const float y0 = a.y < b.y ? a.y : b.y, y1 = a.y < b.y ? b.y : a.y;
    const bool onTarget = float(targetWidth) > x0 && x1 > 0.0f && y0 < float(targetHeight) && y1 > 0.0f;
    if (!onTarget || !current.hasClipRect())
        return onTarget;
    // The clip rectangle holds left, low, right and high edges with y running up from the target's
    // bottom, while the pixel rows run down. On a target 1080 high, {100, 200, 300, 500} gives
    // columns 100 to 300, a height of 300 and a top of 1080 - 200 - 300 = 580, so rows 580 to 880.
    const float* c = current.clipRect;
    const int32_t left = scriptPixel(c[0]);
    const int32_t right = left + scriptPixel(c[2] - c[0]);
    const int32_t height = scriptPixel(c[3] - c[1]);
    const int32_t top = scriptPixel(float(targetHeight) - c[1] - float(height));
    return x0 < float(right) && x1 > float(left) && y0 < float(top + height) && y1 > float(top);
}

int64_t ScriptUi::coveredPixels(const TMat4& m, const TVec2& min, const TVec2& max) const
{
    // All four corners are needed, since under a rotation any of them can be the outermost. The
    // result is the area of the box around them, cut to the target and the clip rectangle, so a
    // rotated item counts for more pixels than it fills.
    const TVec2 corners[4] = {toPixels(m, min), toPixels(m, max), toPixels(m, TVec2(min.x, max.y)),
                              toPixels(m, TVec2(max.x, min.y))};
    double x0 = corners[0].x, x1 = x0, y0 = corners[0].y, y1 = y0;
    for (const TVec2& c : corners) {
        x0 = std::min(x0, double(c.x));
        x1 = std::max(x1, double(c.x));
        y0 = std::min(y0, double(c.y));
        y1 = std::max(y1, double(c.y));
    }
    x0 = std::max(x0, 0.0);
    y0 = std::max(y0, 0.0);
    x1 = std::min(x1, double(targetWidth));
    y1 = std::min(y1, double(targetHeight));
    if (current.hasClipRect()) {
        const float* c = current.clipRect;
        const int32_t left = scriptPixel(c[0]);
        const int32_t right = left + scriptPixel(c[2] - c[0]);
        const int32_t height = scriptPixel(c[3] - c[1]);
        const int32_t top = scriptPixel(float(targetHeight) - c[1] - float(height));
        x0 = std::max(x0, double(left));
        x1 = std::min(x1, double(right));
        y0 = std::max(y0, double(top));
        y1 = std::min(y1, double(top + height));
    }
    // NaN corners (a degenerate transform) cover nothing.
    return x1 > x0 && y1 > y0 ? int64_t((x1 - x0) * (y1 - y0)) : 0;
}

// Returns whether the item should be drawn, and charges the script for it beforehand. Calling it
// twice for one item charges twice.
bool ScriptUi::chargeIfVisible(const TMat4& m, const TVec2& min, const TVec2& max)
{
    if (!isVisible(m, min, max))
        return false;
    chargePixels(double(coveredPixels(m, min, max)));
    return true;
}

void ScriptUi::chargePixels(double targetPixels)
{
    const double target = double(targetWidth) * double(targetHeight);
    // Written as a negated comparison so that NaN is turned away along with zero and negative
    // areas.
    if (target <= 0.0 || !(targetPixels > 0.0))
        return;
    // Pixels are scaled to a reference target, so a script pays the same at every resolution: an
    // item over half the target costs half of kReferencePixels, divided by kPixelsPerInstruction.
    // The cap below keeps the conversion to an integer within range.
    const double reference = targetPixels * double(kReferencePixels) / target;
    TLuaScript::chargeCurrent(int64_t(std::min(reference, 1e15)) / kPixelsPerInstruction);
}

void ScriptUi::reportItem(const TVec2& min, const TVec2& max, const TVec2& size)
{
    // A skipped item leaves both the last item size and the frame's bounds as they were.
    if (current.skipItem)
        return;
    // Without automatic translation the size is reported as zero, so a size left by an earlier
    // item does not linger.
    itemSize[0] = current.autoTranslate ? size.x : 0.0f;
    itemSize[1] = current.autoTranslate ? size.y : 0.0f;
    const TVec3 o = alignOffset(min, max);
    const TVec3 c0 = current.transform.transformPoint(TVec3(min.x + o.x, min.y + o.y, 0.0f));
    const TVec3 c1 = current.transform.transformPoint(TVec3(max.x + o.x, max.y + o.y, 0.0f));
    // The bounds are left, low, right and high in the frame's units, and they only grow. A NaN
    // coordinate fails its comparison and leaves the edge unchanged.
    float* b = frame.bounds;
    b[0] = c0.x < b[0] ? c0.x : b[0];
    b[1] = c0.y < b[1] ? c0.y : b[1];
    b[2] = c1.x > b[2] ? c1.x : b[2];
    b[3] = c1.y > b[3] ? c1.y : b[3];
}

// Copies the current state into the context's one text renderer. The renderer does not follow the
// state by itself, so a style set after this call has no effect until the next one.
void ScriptUi::applyTextStyle()
{
    TTextRenderer& t = textRenderer;
    t.wrapWidth = current.wordWrap;
    t.lineSpacing = current.lineSpacing;
    t.font = current.font;
    // Taken anew with each call, so new glyphs go to the account that is charged at this moment
    // and not to the one found at construction.
    t.glyphWorkAccount = core.chargedAccount();
    t.scale = current.fontScale;
    t.outlineColor = current.textOutlineColor;
    t.outlineThickness = current.textOutlineThickness;
    t.shadowColor = current.textShadowColor;
    t.shadowDistance = current.textShadowDistance;
    t.shadowBlur = current.textShadowBlur;
    t.underline = current.textUnderline;
    t.uniformHeight = current.textUniformHeight;
    t.alignment = current.textAlignment;
    t.color = current.color;
}

void ScriptUi::forgetFonts()
{
    current.font = nullptr;
    // The whole stack is cleared, including states beyond stackDepth: resetting the depth does not
    // wipe them, and they may still point to a destroyed font.
    for (UiState& state : stack)
        state.font = nullptr;
    textRenderer.font = nullptr;
}

void ScriptUi::forgetAllFonts()
{
    for (ScriptUi* ui : gContexts)
        ui->forgetFonts();
}

void ScriptUi::applyClip()
{
    const float* c = current.clipRect;
    if (!current.hasClipRect())
        renderer.resetScissor();
    else
        renderer.setScissor(scriptPixel(c[0]), scriptPixel(c[1]), scriptPixel(c[2]), scriptPixel(c[3]));
}

// ---- Drawing ------------------------------------------------------------------------------------

void ScriptUi::drawUiQuad(const TVec2& min, const TVec2& max, const TVec2& uvMin, const TVec2& uvMax)
{
    const UiPipelines* pipelines = uiGameLink().pipelines();
    if (!pipelines || !pipelines->uiQuadMesh)
        return;
    TMesh& mesh = *pipelines->uiQuadMesh;
    mesh.vertices.clear();
    mesh.indices.clear();
    const float corners[4][4] = {{min.x, min.y, uvMin.x, uvMax.y},
                                 {min.x, max.y, uvMin.x, uvMin.y},
                                 {max.x, max.y, uvMax.x, uvMin.y},
                                 {max.x, min.y, uvMax.x, uvMax.y}};
    for (const auto& v : corners) {
        mesh.vertices.addVertex();
        mesh.vertices.attribute2f(v[0], v[1]);
        mesh.vertices.attribute2f(v[2], v[3]);
    }
    mesh.indices.addQuad(0, 1, 2, 3);
}

// Works as drawUiQuad does, on a mesh of its own whose vertices carry a second pair of texture
// coordinates. Both pairs have v crossed in the same way.
void ScriptUi::drawUiQuadDualUv(const TVec2& min, const TVec2& max, const TVec2& uvMin, const TVec2& uvMax,
                                const TVec2& alphaMin, const TVec2& alphaMax)
{
    const UiPipelines* pipelines = uiGameLink().pipelines();
    if (!pipelines || !pipelines->uiAlphaQuadMesh)
        return;
    TMesh& mesh = *pipelines->uiAlphaQuadMesh;
    mesh.vertices.clear();
    mesh.indices.clear();
    const float corners[4][6] = {{min.x, min.y, uvMin.x, uvMax.y, alphaMin.x, alphaMax.y},
                                 {min.x, max.y, uvMin.x, uvMin.y, alphaMin.x, alphaMin.y},
                                 {max.x, max.y, uvMax.x, uvMin.y, alphaMax.x, alphaMin.y},
                                 {max.x, min.y, uvMax.x, uvMax.y, alphaMax.x, alphaMax.y}};
    for (const auto& v : corners) {
        mesh.vertices.addVertex();
        mesh.vertices.attribute2f(v[0], v[1]);
        mesh.vertices.attribute2f(v[2], v[3]);
        mesh.vertices.attribute2f(v[4], v[5]);
    }
    mesh.indices.addQuad(0, 1, 2, 3);
}

// Fills the quad mesh with a 3 x 3 grid: the corners keep the border's size, and the edges and the
// middle stretch. The border serves both as canvas units and as texels. The box should be at least
// twice the border in each direction; at a width of 20 and a border of 16 the columns would be 0,
// 16, 4 and 20, and the middle one would run backwards.
void ScriptUi::fillImageBox(const TVec2& min, const TVec2& max, const TVec2& border, const TTexture& texture)
{
    const UiPipelines* pipelines = uiGameLink().pipelines();
    if (!pipelines || !pipelines->uiQuadMesh)
        return;
    TMesh& mesh = *pipelines->uiQuadMesh;
    mesh.vertices.clear();
    mesh.indices.clear();
    const float w = float(texture.desc.width), h = float(texture.desc.height);
    const float cx = border.x, cy = border.y;
    const float xs[4] = {min.x, min.x + cx, max.x - cx, max.x};
    const float ys[4] = {min.y, min.y + cy, max.y - cy, max.y};
    // The middle column begins and ends one texel further in than the border. For a texture 64
    // wide and a border of 16 the columns take u from 0 to 0.25, from 17/64 to 47/64 and from 0.75
    // to 1.
    const float us[3][2] = {{0.0f, cx / w}, {(cx + 1.0f) / w, 1.0f - (cx + 1.0f) / w}, {1.0f - cx / w, 1.0f}};
    // Per row, the v of its top edge and of its bottom edge.
    const float vs[3][2] = {{1.0f, 1.0f - cy / h}, {1.0f - (cy + 1.0f) / h, (cy + 1.0f) / h}, {cy / h, 0.0f}};
    uint32_t first = 0;
    for (int32_t row = 0; row < 3; row++) {
        for (int32_t column = 0; column < 3; column++) {
            const float x0 = xs[column], x1 = xs[column + 1], y0 = ys[row], y1 = ys[row + 1];
            const float u0 = us[column][0], u1 = us[column][1];
            const float vTop = vs[row][0], vBottom = vs[row][1];
            const float corners[4][4] = {{x0, y0, u0, vTop}, {x0, y1, u0, vBottom}, {x1, y1, u1, vBottom}, {x1, y0, u1, vTop}};
            for (const auto& v : corners) {
                mesh.vertices.addVertex();
                mesh.vertices.attribute2f(v[0], v[1]);
                mesh.vertices.attribute2f(v[2], v[3]);
            }
            // Each cell has four vertices of its own, because neighbouring cells use different
            // texture coordinates on their shared edge.
            mesh.indices.addQuad(first, first + 1, first + 2, first + 3);
            first += 4;
        }
    }
}

// Draws with whatever pipeline, constants and textures are bound, so those have to be set first.
// An empty mesh draws nothing.
void ScriptUi::drawTransientMesh(const TMesh& mesh)
{
    if (mesh.indices.count == 0)
        return;
    renderer.setTransientVertexData(mesh.vertices);
    renderer.setTransientIndexData(mesh.indices);
    renderer.drawIndexed(mesh.indices.count, 1, 0);
}

void ScriptUi::bindTexture(uint32_t parameter, TTexture* texture)
{
    // A null texture binds nothing, so the parameter keeps what was set before.
    if (!texture)
        return;
    TResourceView view;
    makeTextureSrv(view, texture, false);
    const TResourceViewList list{&view, &view + 1};
    renderer.setGfxResources(parameter, &list);
}

// Sets the pipeline first, then the constants and the texture for it. On false none of the latter
// were set, and the caller must not draw.
bool ScriptUi::bindImage(TGfxPipeline* pipeline, const TMat4& m, const TColor& color, TTexture* texture)
{
    if (!pipeline || !renderer.setGfxPipeline(pipeline))
        return false;
    UnlitBuffer constants;
    constants.mubMvp = mvp(m);
    constants.mubColor = TVec4(color.r, color.g, color.b, color.a);
    renderer.uploadGfxConstants(1, &constants, sizeof constants);
    bindTexture(0, texture);
    return true;
}

void ScriptUi::drawShape(float w, float h, float radius, float thickness, TGfxPipeline* pipeline)
{
    const TVec2 min(0.0f, 0.0f), max(w, h);
    const TMat4 m = itemMatrix(min, max);
    const UiPipelines* pipelines = uiGameLink().pipelines();
    // The charge comes after the checks for pipeline and mesh, so a shape that lacks either costs
    // nothing.
    if (pipeline && pipelines && pipelines->uiQuadMesh && chargeIfVisible(m, min, max) &&
        renderer.setGfxPipeline(pipeline)) {
        RectBuffer constants;
        constants.mubMvpMatrix = mvp(m);
        constants.mubColor = TVec4(current.color.r, current.color.g, current.color.b, current.color.a);
        constants.mubParams = TVec4(w, h, radius, 1.0f);
        constants.mubParams2 = TVec4(thickness, 0.0f, 0.0f, 0.0f);
        renderer.uploadGfxConstants(0, &constants, sizeof constants);
        drawUiQuad(min, max, TVec2(0.0f, 0.0f), TVec2(1.0f, 1.0f));
        drawTransientMesh(*pipelines->uiQuadMesh);
    }
    // Reported even when nothing was drawn, so the layout does not depend on visibility or on the
    // pipelines being ready. The shape starts at 0, so max is also its size.
    reportItem(min, max, max);
}

// ---- Images -------------------------------------------------------------------------------------

TTexture* ScriptUi::getImage(const TString& path)
{
    // The shared cache comes first, for any path, because images handed over by the platform have
    // names without an address. For an address this lookup also starts the download.
    if (ImageCache* cache = ImageCache::get())
        if (TTexture* t = cache->find(path))
            return t;
    if (path.startsWith("https://"))
        return getImage("common/loading.png");
    // The entry may be null, which marks a failed load, so a null result alone does not tell a
    // failure from a load still going on.
    if (TTexture** held = images.findValue(path))
        return *held;
    if (LoadingImage** loading = loadingImages.findValue(path))
        return goOnLoading(path, **loading);
    if (loadingImages.count() >= kMaxLoadingImages || core.pictureSliceNs() < 0)
        return nullptr;  // its turn comes in a later frame
    // Failed paths and the empty image are entries too and count towards the limit. The refused
    // path gets no entry, so it can load once others have been removed.
    if (images.count() >= kMaxImages) {
        warnImage("count", TString::format("UiImage refused: the script holds %d images already", kMaxImages));
        return nullptr;
    }
    // A failed load is kept as null: the file is not tried again until the path is unloaded.
    // A path that resolves to no file lies under data/; a path of the script's own is taken as
    // it stands.
    const TString resolved = core.resolvePath(path);
    const bool own = core.isOwnFile(resolved);
    const TString file = own ? resolved.mid(4) : resolved;
    const ResourceOrigin origin = own ? ResourceOrigin::User : ResourceOrigin::Content;
    TImageSize size;
    // Only the size is read here, so the budget can turn an image down before any decoding is
    // done.
    if (file.isEmpty() || !readImageFileSize(file, origin, size)) {
        warnImage("missing", "UI image not loaded: " + path);
        images.set(path, nullptr);
        return nullptr;
    }
    TString refusal;
    // A data override's pixels are held for the mod that brings the file, whoever draws it (the
    // game's own HUD among them); any other file's for the script's mod.
    const TString owner = ResourceManager::get().ownerOfFile(imageFileOf(file, origin));
    TLuaGroupBudget* group = owner.isEmpty() ? core.mLua.groupBudget() : TLuaGroupBudget::forGroup(owner);
    // From here on the pixels are held against the group and must be given back exactly once: by
    // goOnLoading on failure, by dropLoadingImage, by releaseHeldImage or by the destructor.
    if (!admitScriptImage(group, size.pixels, TString(), refusal)) {
        warnImage(("refused " + path).c_str(), TString::format("UiImage refused: %s (%d x %d): ", path.c_str(),
                                                              size.width, size.height) + refusal);
        images.set(path, nullptr);
        return nullptr;
    }
    LoadingImage* loading = new LoadingImage(file, origin, core.chargedAccount(), HeldImage{group, size.pixels});
    // Entered before the first step, because goOnLoading takes the entry out again when the load
    // ends, which may be within this call.
    loadingImages.set(path, loading);
    return goOnLoading(path, *loading);
}

// Runs one slice of the decode and returns null while it goes on. When the load ends, the object
// is deleted and the reference is dead, so callers return straight away.
TTexture* ScriptUi::goOnLoading(const TString& path, LoadingImage& loading)
{
    // Outside a script's call (no share to keep to) the load runs at one go; once the frame's
    // pictures took their part of the script's time, it goes on in a later frame.
    const int64_t slice = core.pictureSliceNs();
    if (slice < 0)
        return nullptr;
    int64_t spent = 0;
    const TResumableWork::State state = loading.work.resume(slice > 0 ? slice : INT64_MAX, &spent);
    // The time is charged whether or not the slice finished the image.
    TLuaScript::chargeProcessorToCurrent(spent);
    if (state == TResumableWork::State::Working)
        return nullptr;
    TTexture* texture = state == TResumableWork::State::Done ? uiTextureOf(renderer, loading.image, "ScriptUi::" + path)
                                                             : nullptr;
    // Copied, because the loading object that holds it is deleted before the pixels are handed on
    // or released.
    const HeldImage held = loading.held;
    loadingImages.remove(path);
    delete &loading;
    // A texture keeps its pixels held until it is removed or replaced; a failure gives them back
    // at once. Either way the path gets its entry below, null for a failure, which stops further
    // tries.
    if (texture) {
        imagePixels.set(path, held);
    } else {
        releaseScriptImage(held.group, held.pixels);
        warnImage("missing", "UI image not loaded: " + path);
    }
    images.set(path, texture);
    return texture;
}

void ScriptUi::dropLoadingImage(const TString& path)
{
    if (LoadingImage** loading = loadingImages.findValue(path)) {
        releaseScriptImage((*loading)->held.group, (*loading)->held.pixels);
        delete *loading;  // stopped at its next step
        loadingImages.remove(path);
    }
}

void ScriptUi::releaseHeldImage(const TString& path)
{
    if (const HeldImage* held = imagePixels.findValue(path)) {
        releaseScriptImage(held->group, held->pixels);
        imagePixels.remove(path);
    }
}

void ScriptUi::warnImage(const char* kind, const TString& text)
{
    TLogFlagScope tags(LOG_TAG_SCRIPT | core.logTag());
    imageWarnings.print(LOG_WARNING, core.path() + ": " + text, kind);
}

void ScriptUi::warnText(const char* kind, const TString& text)
{
    TLogFlagScope tags(LOG_TAG_SCRIPT | core.logTag());
    textWarnings.print(LOG_WARNING, core.path() + ": " + text, kind);
}

void ScriptUi::setImage(const TString& path, TTexture* texture)
{
    // A load still in progress has to go first: once the path has an entry, getImage returns that
    // and would not resume the load, whose pixels would stay held.
    dropLoadingImage(path);
    releaseHeldImage(path);  // no longer the file's image
    if (TTexture** held = images.findValue(path)) {
        // The context owns the textures in the map, so the old one is deleted here, except when
        // the same texture is set again.
        if (*held != texture)
            deleteTextureDeferred(*held);
        *held = texture;
        return;
    }
    images.set(path, texture);
}

bool ScriptUi::hasImage(const TString& path) const
{
    // True for a path whose load failed as well, since its entry is null but present, and false
    // for one that is still loading.
    return images.contains(path);
}

void ScriptUi::removeImage(const TString& path)
{
    dropLoadingImage(path);
    // Removing the entry also forgets a failed load, so the next getImage tries the file again.
    if (TTexture** held = images.findValue(path)) {
        deleteTextureDeferred(*held);
        images.remove(path);
    }
    releaseHeldImage(path);
}

// ---- Icons --------------------------------------------------------------------------------------

namespace {

// What an icon name means: an action or input button (of the current layout, or of the layout
// named before a colon), or, when neither, an image path.
struct IconInput {
    bool known = false;
    bool isAction = false;
    uint8_t action = 0;
    int button = 0;
    bool hasLayout = false;
    uint8_t layout = 0;
};

bool inputOfName(const TString& name, IconInput& out)
{
    uint8_t action = 0;
    int button = 0;
    // Actions are tried before buttons, so a name that is both means the action. When neither
    // matches, out is left untouched.
    if (inputActionFromName(name, action)) {
        out.known = out.isAction = true;
        out.action = action;
        return true;
    }
    if (buttonCodeFromName(name, button)) {
        out.known = true;
        out.button = button;
        return true;
    }
    return false;
}

IconInput iconInput(const TString& name)
{
    IconInput in;
    // The whole name is tried first, so a known name is not split even if it contains a colon.
    if (inputOfName(name, in) || !name.contains(":"))
        return in;
    // "layout:name"; a name that splits into fewer than two pieces is an image path.
    TArray<TString> pieces;
    std::string piece;
    const char* text = name.c_str();
    // Runs one step past the end with a colon as the last character, which closes the final piece.
    // Empty pieces are dropped, so "a: b" gives "a" and "b".
    for (int32_t i = 0; i <= name.length(); i++) {
        const char c = i < name.length() ? text[i] : ':';
        if (c == ':' || c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (!piece.empty())
                pieces.push(TString(piece.c_str()));
            piece.clear();
        } else {
            piece += c;
        }
    }
    uint8_t layout = 0;
    IconInput pair;
    // Pieces after the second are ignored. If the layout or the input is unknown, the function
    // returns the unknown result, and the name is taken as an image path.
    if (pieces.count() >= 2 && inputLayoutFromName(pieces[0], layout) && inputOfName(pieces[1], pair)) {
        pair.hasLayout = true;
        pair.layout = layout;
        return pair;
    }
    return in;
}

}  // namespace

bool ScriptUi::TUiIconRenderer::isIcon(const TMarkup& markup)
{
    return iconInput(markup.type).known;
}

TTexture* ScriptUi::TUiIconRenderer::getIconTexture(const TMarkup& markup)
{
    if (markup.type.isEmpty())
        return nullptr;
    const IconInput in = iconInput(markup.type);
    // A name that is no input is loaded as an image and follows getImage's rules, so it may be
    // null for some frames while it loads.
    if (!in.known)
        return owner.getImage(markup.type);
    GameInput* input = uiGameLink().gameInput();
    InputBackend* backend = scriptPlatformLink().input;
    TString path;
    if (backend) {
        // A layout named in the text wins over the one in use, and without game input there is
        // none. It matters only for actions; a button's glyph is chosen by its code alone.
        const uint8_t layout = in.hasLayout ? in.layout : (input ? input->layout : uint8_t(INPUT_LAYOUT_NONE));
        path = in.isAction ? backend->getActionGlyph(in.action, input ? input->pad : 0, layout, input)
                           : backend->getButtonGlyph(uint8_t(in.button));
    }
    // Without a glyph (no pad, or a binding the pad lacks) the icon is the empty image.
    return owner.getImage(path.isEmpty() ? TString("empty") : path);
}

void ScriptUi::TUiIconRenderer::drawIcon(const TMat4& transform, TTexture* texture, const TVec2& min, const TVec2& max)
{
    const UiPipelines* pipelines = uiGameLink().pipelines();
    if (!texture || !pipelines || !pipelines->uiQuadMesh)
        return;
    // A colour of -1 in all four components stands for the colour of the surrounding text; any
    // other value is used as it is.
    const bool textColour = color.r == -1.0f && color.g == -1.0f && color.b == -1.0f && color.a == -1.0f;
    if (!owner.bindImage(pipelines->image, transform, textColour ? owner.textRenderer.color : color, texture))
        return;
    owner.drawUiQuad(min, max, TVec2(0.0f, 0.0f), TVec2(1.0f, 1.0f));
    owner.drawTransientMesh(*pipelines->uiQuadMesh);
}

// Screen: a display surface in the world (entity kind 9) - a monitor, a control panel, a sign -
// whose picture a UI script of its own draws. The surface is a curved grid of its size and
// bulge that the scene renderer draws with the picture on it; an interactive screen has a cursor that the player
// moves with the mouse while he uses the screen, and its script gets his input.
//
// The world knows the hosted script only through ScreenUiHost: the script layer makes it (the
// game installs the factory with setScreenUiFactory), and the picture's frame buffer is made
// by whoever draws it, through the renderer context. Without a factory a screen is a blank
// surface that still loads and saves. Owned like every entity by its parent shape or the scene;
// set up where the level loads, ticked, stepped and drawn on the main thread.
//
//   Screen* s = new Screen(shape);
//   s->size = TVec2(1.0f, 0.6f); s->script = "ui/terminal.lua"; s->scriptPath = resolved;
//   s->setup();                                // camera, hosted script
//   s->tick(dt, input); s->fixedUpdate(step);  // the scene does these
#pragma once

#include <cstdint>

#include "tlib/base/tcamera.h"
#include "tlib/base/tquat.h"
#include "tlib/base/tstring.h"
#include "tlib/base/tvec.h"
#include "tlib/gfx/tmesh.h"
#include "world/entity/entity.h"

class GameInput;
class Screen;
class Shape;
struct TFbo;

// The hosted UI script of one screen and the screen's own input, made by the script layer.
class ScreenUiHost {
public:
    virtual ~ScreenUiHost() = default;
    // Loads the script; its init runs too. False when it cannot (the picture stays black).
    virtual bool load(const TString& resolvedPath) = 0;
    // The per-frame step: the screen's input (and, for the player's screen, the game's input
    // and the cursor moved by the mouse), then the script's tick.
    virtual void tick(Screen& screen, float dt, const GameInput& input, bool playerScreen) = 0;
    virtual void update(float dt) = 0;
    // The script's draw into the picture's frame buffer, pixel camera and size given.
    virtual void draw(TFbo* target, int width, int height, const TCamera& camera) = 0;
    // The screen cursor in picture pixels (top-left origin).
    virtual TVec2 cursor() const = 0;
    // Puts the cursor at a picture position (a mouse move of the screen's own input).
    virtual void placeCursor(float x, float y) = 0;
    // Held keys and edges of the screen's own input are cleared.
    virtual void resetInput() = 0;
    // Whether the script draws a UI (only those screens have a cursor and culling range).
    virtual bool hasUi() const = 0;
    // The UI sounds the script plays stop (the screen is switched off).
    virtual void stopUiSounds() = 0;
    // The scene's gate: the script of a screen spawned during a frame ticks, updates and draws
    // from the next frame on (the frame update opens it again for every screen).
    virtual void setActive(bool active) { (void)active; }
};

using ScreenUiFactory = ScreenUiHost* (*)(Screen& owner);

// The factory that makes the UI host of every screen set up from now on (null: none).
void setScreenUiFactory(ScreenUiFactory factory);
ScreenUiFactory screenUiFactory();

class Screen : public Entity {
public:
    static constexpr uint32_t kMaxResolution = 2048;
    // The picture of a screen that is not the player's is skipped when it is out of view and
    // the player is farther than this.
    static constexpr float kDrawRange = 15.0f;
    static constexpr int kGridColumns = 32;
    static constexpr int kGridRows = 16;

    TTransform transform;      // relative to the nearest Shape ancestor, else the world's
    TVec2 size;                // metres
    float bulge = 0.0f;        // forward bulge at the centre, metres
    uint32_t resolution[2] = {640, 480};
    TString script;            // as the level wrote it
    TString scriptPath;        // resolved, what the host loads
    bool enabled = true;
    bool interactive = false;
    float emissive = 1.0f;
    float fxraster = 0.0f, fxca = 0.0f, fxnoise = 0.0f, fxglitch = 0.0f;

    TCamera camera;            // pixel-space orthographic camera of the picture
    float fade = 0.0f;         // turn-on scale, moved by the renderer
    TFbo* fbo = nullptr;       // the picture, made on first use by whoever draws it
    TVec3 drawPosition;        // world position at the last tick (the range test)

    explicit Screen(Entity* parent);
    ~Screen() override;

    // Clamps the resolution, makes the camera and the hosted script. Calling it again replaces
    // the host (the script starts afresh).
    void setup();
    void tick(float dt, const GameInput& input, bool playerScreen);
    void fixedUpdate(float dt);
    ScreenUiHost* ui() const { return mUi; }

    Shape* getParentShape() const;
    TTransform getWorldTransform() const;
    // The same with the shape's interpolated transform, for drawing.
    TTransform getRenderTransform();
    // Stores the flag; the scene's host plays the switch sound (and a screen switched off stops
    // its UI sounds first).
    void setEnabled(bool on);

    // Where the view sits to show this screen filling a camera's view: in front of it on its
    // local +z axis, far enough for the screen and a margin on the tighter axis. viewWidth and
    // viewHeight are the view's extent at unit depth; the margin is larger on tall windows.
    TTransform playerViewTransform(float viewWidth, float viewHeight, int windowHeight) const;

    void save(BinWriter& writer) override;
    bool load(BinReader& reader) override;

    // The vertex grid of a surface of a size and bulge, centred on the origin: kGridColumns x
    // kGridRows vertices row by row, each position, normal and texture coordinate. The renderer
    // makes its terminal mesh, which every screen is drawn with, from it.
    static void buildSurface(TMesh& mesh, const TVec2& size, float bulge);

private:
    ScreenUiHost* mUi = nullptr;
};

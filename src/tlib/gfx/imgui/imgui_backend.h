// ImGuiBackend: the immediate-mode UI library on the engine. It owns one library context, feeds
// it the input the caller hands in, keeps its fonts and style at a chosen scale, stores its
// settings in the key registry and in a per-user file, and draws the library's output through
// the renderer context with its own font texture and pipeline. Developer overlays and editor
// panels issue library calls between newFrame and render; they place their windows with the
// scaled placement helpers below, in coordinates of a 1920 x 1080 screen. One per run, owned by
// the game; main thread only (the library's context is a process-wide current pointer, and
// every operation here makes this backend's context current first).
//
//   ImGuiBackend ui(context, window, width, height, registry, "options.imgui", IMGUI_SCALE_OFF);
//   ui.newFrame(input);                 // once per frame, before any library call
//   if (ImGui::Begin("Tools")) ...; ImGui::End();
//   ui.render(nullptr);                 // into the back buffer
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/tstring.h"
#include "tlib/gfx/imgui/imgui_input_queue.h"

class Registry;
class TRendererContext;
struct TFbo;
struct TGfxPipeline;
struct TTexture;
struct ImGuiContext;
struct ImGuiStyle;

enum ImGuiScaleType : int32_t {
    IMGUI_SCALE_OFF = 0,
    IMGUI_SCALE_AUTOMATIC = 1,
    IMGUI_SCALE_MANUAL = 2,
    IMGUI_SCALE_SYSTEM = 3,
};

// The engine's key codes that the backend reads (printable keys are their lower-case
// character, named keys from 256), so that this floor needs no input classes of its own.
enum ImGuiEngineKey : int32_t {
    IMGUI_KEY_COUNT = 288,
};

// One frame of input as the UI sees it, filled by the owner from its input state. The events
// say what happened since the last frame, in order; the state fields how it stands now. A
// press and release that both came between two frames reach the UI one frame after the other
// (ImGuiInputQueue). An owner without events fills only the state and the characters.
struct ImGuiInput {
    float mouseX = 0.0f, mouseY = 0.0f;  // pixels of the display
    float wheel = 0.0f;                  // notches this frame, positive away from the user
    bool mouseDown[3] = {};              // left, right, middle
    bool keyDown[IMGUI_KEY_COUNT] = {};  // by engine key code
    TArray<ImGuiInputEvent> events;      // since the last frame, in order
    TArray<uint32_t> characters;         // typed this frame and not among the events, in order
    bool gamepadLast = false;            // the last device used was a gamepad
    // Gamepad buttons by engine input-button number (12 to 44).
    bool buttonDown[45] = {};
    bool softwareCursor = false;         // the library draws its own cursor
};

// Keys that UI code asks about by name. This library version reads keys through their index in
// its key table, and the backend files every key under its engine key code: imguiKeyIndex gives
// the index a named key is found at (ImGui::IsKeyPressed(imguiKeyIndex(IMGUI_NAMED_SLASH))).
enum ImGuiNamedKey : int32_t {
    IMGUI_NAMED_TAB, IMGUI_NAMED_LEFT, IMGUI_NAMED_RIGHT, IMGUI_NAMED_UP, IMGUI_NAMED_DOWN,
    IMGUI_NAMED_PAGE_UP, IMGUI_NAMED_PAGE_DOWN, IMGUI_NAMED_HOME, IMGUI_NAMED_END, IMGUI_NAMED_INSERT,
    IMGUI_NAMED_DELETE, IMGUI_NAMED_BACKSPACE, IMGUI_NAMED_SPACE, IMGUI_NAMED_ENTER, IMGUI_NAMED_ESCAPE,
    IMGUI_NAMED_CTRL, IMGUI_NAMED_SHIFT, IMGUI_NAMED_ALT,
    IMGUI_NAMED_A, IMGUI_NAMED_C, IMGUI_NAMED_V, IMGUI_NAMED_X, IMGUI_NAMED_Y, IMGUI_NAMED_Z,
    IMGUI_NAMED_APOSTROPHE, IMGUI_NAMED_COMMA, IMGUI_NAMED_MINUS, IMGUI_NAMED_PERIOD, IMGUI_NAMED_SLASH,
    IMGUI_NAMED_SEMICOLON, IMGUI_NAMED_EQUAL, IMGUI_NAMED_LEFT_BRACKET, IMGUI_NAMED_BACKSLASH,
    IMGUI_NAMED_RIGHT_BRACKET, IMGUI_NAMED_GRAVE_ACCENT,
    IMGUI_NAMED_COUNT,
};
// The engine key code (= the library key index) of a named key; -1 for a value outside the list.
int32_t imguiKeyIndex(int32_t namedKey);

class ImGuiBackend {
public:
    // `windowWidth` x `windowHeight` is the window's client size, which the automatic scale
    // follows; `display*` the size the UI lays out on. `registry` (not owned) keeps the font,
    // scale and scale type under `prefix` + ".font_idx", ".scale_idx", ".scale_type".
    ImGuiBackend(TRendererContext* context, int windowWidth, int windowHeight, int displayWidth, int displayHeight,
                 Registry* registry, const TString& prefix, int32_t scaleType);
    ~ImGuiBackend();
    ImGuiBackend(const ImGuiBackend&) = delete;
    ImGuiBackend& operator=(const ImGuiBackend&) = delete;

    // Starts the library's frame: before any library call of the frame.
    void newFrame(const ImGuiInput& input);
    // Ends the frame and draws it into the target (null: the back buffer). Nothing without a
    // begun frame.
    void render(TFbo* target);
    // Ends a begun frame without drawing.
    void discardFrame();
    bool isInFrame() const { return mInFrame; }

    // A display change: the scale of the current type again, the new size, windows placed anew.
    void setDisplaySize(int width, int height);
    void setWindowSize(int width, int height);
    // The system's DPI scale of the window, which "Use system scale" follows.
    void setSystemScale(float scale) { mSystemScale = scale; }
    // 0 the library's font at 13 px, 1 to 8 the monospaced file at 8 to 22 px; clamped to 8.
    void setFontIndex(int32_t index);
    int32_t getFontIndex() const { return mFontIndex; }
    // Index of the manual presets 0.5 ... 2.0; clamped to 8. Applied while the type is manual.
    void setScaleIndex(int32_t index);
    int32_t getScaleIndex() const { return mScaleIndex; }
    void setScaleType(int32_t type);
    int32_t getScaleType() const { return mScaleType; }
    // The font whose size (13, 8, 10 ... 22 pixels before scaling) is `pixels`; 8 otherwise.
    void setFontPixelSize(int32_t pixels);
    int32_t getFontPixelSize() const;
    // The monospace font file the UI draws with; empty while it uses the built-in font.
    const TString& getFontFile() const { return mFontFile; }
    float getScaleForType(int32_t type) const;
    float getScale() const { return mScale; }
    int getDisplayWidth() const { return mDisplayWidth; }
    int getDisplayHeight() const { return mDisplayHeight; }
    // The library's settings file ("imgui.ini" for the first backend of the process,
    // "imgui2.ini" for the second ...) in the per-user settings folder; empty without one.
    const TString& getSettingsFileName() const { return mSettingsFile; }
    const TString& getLogFileName() const { return mLogFile; }
    // Writes the font, scale and scale type under the prefix.
    void saveSettings(const TString& prefix);
    // How many draw commands the last render issued (for tests and statistics).
    int32_t getLastDrawCount() const { return mLastDrawCount; }
    ImGuiContext* getContext() const { return mContext; }
    // The "Settings" window: the font, the scale type and, for "Manual", the scale preset.
    // Placed and sized on a 1920 x 1080 screen; `open` is its close box. Call within a frame.
    void drawSettingsWindow(bool* open, float x, float y, float width, float height, int condition);

private:
    void setScale(float scale);
    void loadSettings(const TString& prefix);
    void loadFonts();
    void createFontTexture();
    void createPipeline();
    void feedInput(const ImGuiInput& input);
    void requestPlacement() { mPlacementRequested = true; }

    ImGuiContext* mContext = nullptr;
    ImGuiContext* mPreviousContext = nullptr;
    ImGuiStyle* mStyleCopy = nullptr;
    TRendererContext* mRenderer = nullptr;
    int mWindowWidth = 1920, mWindowHeight = 1080;
    float mSystemScale = 1.0f;
    TTexture* mFontTexture = nullptr;
    TGfxPipeline* mPipeline = nullptr;
    int mDisplayWidth = 1920;
    int mDisplayHeight = 1080;
    float mScale = 1.0f;
    int32_t mScaleType = IMGUI_SCALE_OFF;
    int32_t mFontIndex = 0;
    // The monospace face the fonts came from (empty: the built-in one); the fallback is
    // reported once.
    TString mFontFile;
    bool mFontFallbackLogged = false;
    int32_t mScaleIndex = 4;
    TString mSettingsFile;
    TString mLogFile;
    Registry* mRegistry = nullptr;
    TString mPrefix;
    bool mFontsRequested = false;
    bool mPlacementRequested = false;
    bool mInFrame = false;
    int32_t mLastDrawCount = 0;
    // Input not yet shown to the library, and what it has been shown.
    ImGuiInputQueue mInputQueue;
    ImGuiDeliveredInput mDelivered;
};

// A combo box over `count` float values printed with `format`; true when the choice changed.
bool comboOfValues(const char* label, int32_t* index, const float* values, int32_t count, const char* format);

// min(display height / 1080, display width / 1920) of the current library context.
float getUiScale();
// The library's next-window position and size, given on a 1920 x 1080 screen and scaled by
// getUiScale. `condition` is a library condition (ImGuiCond_*).
void setNextWindowPosScaled(float x, float y, int condition, float pivotX = 0.0f, float pivotY = 0.0f);
void setNextWindowSizeScaled(float width, float height, int condition);

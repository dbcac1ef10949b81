// Game: the application object of one run. It owns the run's key registry, renderer back end
// and scene renderer, sound manager, palette manager, the one scene, the camera, editor,
// player, game input, haptics, the script screens and the scene loading thread, and it holds
// the state machine (SPLASH, MENU, UI, LOADING, PLAY, EDIT, QUIT) with its faded transitions
// and the fixed-step timing of the frame. The run loop creates it after the window and
// destroys it before the window; gGame points at it in between. Main thread only, except that
// a load job on the scene loading thread fills the scene while the state is LOADING.
//
//   Game game(&device, settings);            // ends in state 0 with SPLASH pending
//   while (running) game.frame(input);       // one frame per main-loop pass
//   game.startLevel(info, false);            // LOADING after the fade, PLAY once loaded
#pragma once

#include <cstdint>

#include "game/toolobjects.h"
#include "app/game_options.h"
#include "app/system_info.h"
#include "editor/editor_host.h"
#include "tlib/base/tcamera.h"
#include "tlib/base/thashmap.h"
#include "tlib/base/tquat.h"
#include "tlib/base/tstring.h"
#include "tlib/base/tthread.h"
#include "tlib/base/tversion.h"

class BrushCache;
class TMemoryStream;
struct GameViewState;
class Console;
class DebugCommands;
class ImGuiBackend;
class Profiler;
struct DebugWindows;
struct ProfilerCounts;
class Camera;
class Device;
class KeptPlayerFiles;
class Editor;
class FontRegistry;
class GameSceneEffects;
class GameUiLink;
class GameInput;
class HapticManager;
class InputBackend;
class GenericInputBackend;
class TScreenCapture;
class Localization;
class Hud;
class ModManager;
namespace Promo {
class FolderSync;
}
class PaletteManager;
class PathRecorder;
class Player;
class Registry;
class Renderer;
class Scene;
class Vehicle;
class EditorPanels;
class EditorPanelServices;
class Screen;
class SceneWorldQueries;
class SceneLoadingThread;
class ScriptCore;
class SoundManager;
class TInput;
class TRendererContext;
struct TBuffer;
struct TFbo;
struct TRendererSettings;
namespace TJson {
struct Element;
}

enum GameState : int32_t {
    GAME_STATE_NONE = 0,
    GAME_STATE_SPLASH = 1,
    GAME_STATE_MENU = 2,
    GAME_STATE_UI = 3,
    GAME_STATE_LOADING = 4,
    GAME_STATE_PLAY = 5,
    GAME_STATE_EDIT = 6,
    GAME_STATE_QUIT = 7,
};
// "SPLASH" ... "QUIT" for 1 to 7, "unknown" otherwise.
const char* gameStateName(int32_t state);

// What to load: the request of a level start and, once loading began, the current level.
// `path` and `binary` are file paths: whoever takes the request from a level, mod or script
// resolves them (resolveResourcePath, as Content) before handing them in.
struct LevelInfo {
    TString id;       // the binary save is the id followed by ".bin"
    TString path;     // level XML path; without ".xml" it is the level folder
    TString layers;   // layer names to enable, blank-separated
    TString modId;    // owning mod, "" for none
    TString binary;   // explicit binary save, "" for none
    bool hasSpawn = false;
    TTransform spawn;
    bool flags[2] = {false, false};  // [0] a restart of the level, [1] the player's spawn state
    TVersion version;
    THashMap<TString, TString> parameters;
    THashMap<TString, TString> secondParameters;
};

// The clock the frame measures itself with. The default reads the high-resolution timer;
// tests and tools hand in their own to run frames of chosen lengths.
class GameClock {
public:
    virtual ~GameClock() = default;
    // Seconds since the last restart.
    virtual double elapsedSeconds() = 0;
    virtual void restart() = 0;
};

struct SceneLevelRequest;

class Game : public EditorHost {
public:
    static constexpr float kFixedStep = 0.0166667f;
    static constexpr float kMaxFrameDelta = 0.0333333f;  // just below 1/30 s
    static constexpr float kMaxAccumulatorSteps = 2.99f;
    static constexpr float kFadeRate = 6.0f;
    static constexpr double kPlayTimeAccountSeconds = 180.0;
    // The savegame is queued for writing when it changed, and then at most once in this many
    // seconds and frames: scripts may change it every frame, and it holds every mod's branch.
    static constexpr double kSavegameWriteSeconds = 5.0;
    static constexpr int32_t kSavegameWriteFrames = 60;

    // Builds everything of a run. `renderer`, when given, is a back end made by the caller
    // (tools and tests); the game takes it over instead of choosing one from the settings.
    // When no back end can be had the game stops half built, with no renderer context: the
    // failure was reported and the quit requested, so the caller skips the main loop and
    // destroys it (getRendererContext is null; nothing else may be called).
    Game(Device* device, const TRendererSettings& settings, TRendererContext* renderer = nullptr);
    ~Game();
    Game(const Game&) = delete;
    Game& operator=(const Game&) = delete;
    // The start could not make everything the run needs (no graphics back end): it was
    // reported and the quit requested; the caller skips the main loop.
    bool startFailed() const { return !mRendererContext; }
    // The player's files, the first thing the run does when its loop ends (a stop signal, the
    // frame limit, a quit), before the slow teardown: the play time accounted, "options.xml" and
    // "savegame.xml" written now when they changed. Waits for a level still loading first. The destructor writes the settings again (nothing, when nothing changed
    // since). True when every file that had to be written was.
    bool writePlayerFiles();
    // Once per main-loop pass, after the frame: the player's files as they would be written now
    // are kept in memory when they differ from the disk (KeptPlayerFiles), and so is the
    // editor's unsaved document when it changed (Editor::keepRecoveryCopyCurrent), so that a stop
    // can write them from another thread while the main thread is held inside a frame.
    void keepPlayerFilesCurrent();
    KeptPlayerFiles& keptPlayerFiles() { return *mKeptPlayerFiles; }
    // Registers (or withdraws) the player's files and the editor's unsaved document as a stop's
    // keepers (stop_keepers.h): the live state on the main thread (writePlayerFiles,
    // Editor::saveRecoveryCopy), the kept copies from any other.
    void keepPlayerFilesForAStop(bool keep);
    // Whether options or savegame hold what their files do not (a change, a second of play).
    bool playerFilesDifferFromDisk();
    // Whether the editor's document is the user's work now: the game is in the editor or in its
    // test play.
    bool holdsTheEditorsDocument() const;

    // ---- The frame and the states ---------------------------------------------------------
    void frame(const TInput& input);
    // Once per main-loop pass after the window's events: the input back end adds what its
    // devices and pads reported since the last pass to the run's input.
    void feedInput(TInput& input);
    // Makes a state change pending; it happens when the fade passes 1. `reason` says who asked,
    // for the log line that a level's end writes (Game::switchState).
    void requestState(int32_t target, bool instant, bool keepSound, const TString& reason = TString());
    // Leaves the current state and enters the target now.
    void switchState(int32_t target);
    // The next level becomes `request`; LOADING is requested unless it is already pending.
    void startLevel(const LevelInfo& request, bool instant);
    // Ends the run: QUIT, as Alt+F4 and the quit command request it.
    void quit() { requestState(GAME_STATE_QUIT, false, false); }

    void updatePlayFrame();
    // The frame values the player reads (step count, interpolation, options).
    void syncPlayerState();
    // The player's head-under-water flag from the eye and the waters, with its sounds (game_water.cpp).
    void updateHeadUnderWater();
    // What the depth of field follows this frame: vehicle, grab, throw, health, water.
    void fillDofInputs(GameViewState& state);
    void renderPlay();
    // Screens in the world (game_screens.cpp): the player starts using one (null: stops), the
    // camera eases towards it and back, every picture is drawn before the view, and the
    // switch sounds play.
    void useScreen(Screen* screen);
    void updateScreenInUse();
    void drawScreenUis();
    void screenSwitched(bool enabled);
    void updateCursorMode();
    bool usesGamepadPointer() const;
    static bool gamepadPointerDefault() { return false; }
    bool playerOrVehicleInteractive();
    void reloadMenuScript();
    bool cursorCaptured() const { return !mCursorReleased; }
    // While the profiler window is shown and wants the mouse, the cursor is released for it.
    void applyProfilerCursor();

    void onFocusLost();
    void onFocusRegained();
    void suspend();
    void resume();

    // (Re)creates the main targets at the output size.
    void createMainTargets();
    // The compose step's constants (an earlier buffer is released deferred), their release,
    // and the step itself: the main and overlay targets onto the back buffer.
    bool createComposeConstants();
    void releaseComposeConstants();
    void composeFrame();
    // Lens distortion: a pixel to the world direction it shows, and back for a projected point.
    TVec3 pixelToWorld(const TVec2& pixel) const;
    TVec2 worldToPixel(const TVec2& projected) const;

    // ---- Level loading (also called from the load jobs on the loading thread) ------------
    void onLoadStep() {}
    void onLoadStep2() {}
    void onLoadStep3() {}

    // ---- Options, savegame and the published keys ------------------------------------------
    void createRenderer(const TRendererSettings& settings);
    // The scene renderer on the context, and the voxel grids' texture hooks.
    void createSceneRenderer();
    void relayIntents();
    // The "options.input" keys into the game input (while "game.updateinputmapping" asks).
    void applyKeymap();
    void applyGamepadBindings();
    void applyStickSettings();
    void applyHapticStrengths();
    void backupSavegame();
    void clearLevelRegistry();
    // The ambience a saved game gave back to a mod (Environment::ambienceMod) is claimed for that
    // mod, as the mod's script claimed it when it set it. Once the loaded scene plays.
    void claimRestoredAmbience();
    void seedRegistry();
    void restartLevel();
    // What the game knows of the hardware beyond the system's own descriptions: the adapter's
    // vendor and strings, the display's refresh rate, the input devices.
    void addHardwareInfo(SystemInfo& info);
    // The machine's facts, gathered at construction (logged, and in every crash report).
    const SystemInfo& systemInfo() const { return mSystemInfo; }

    // ---- Developer tools ---------------------------------------------------------------------
    ImGuiBackend* getImGui() const { return mImGui; }
    Console* getConsole() const { return mConsole; }
    Profiler* getProfiler() const { return mProfiler; }
    DebugWindows* getDebugWindows() const { return mDebugWindows; }
    DebugCommands* getDebugCommands() const { return mDebugCommands; }
    // The scene's figures that the profiler window shows.
    ProfilerCounts profilerCounts() const;
    // The memory figures a crash report carries under "memory": "video_memory" (when the back
    // end can say), "voxels" (bytes of voxel data, collision bytes and row spans by shape
    // source), "shadow_volume" and "registry". Members whose source is missing are left alone.
    // Runs on the crash thread while the rest of the process is stopped.
    void collectMemoryStats(TJson::Element& stats) const;

    // ---- Accessors --------------------------------------------------------------------------
    int32_t getState() const { return mState; }
    int32_t getPendingState() const { return mPendingState; }
    float getFade() const { return mFade; }
    bool showsLoadingText() const { return mShowLoadingText; }
    bool keepsSound() const { return mKeepSound; }
    bool isPaused() const { return mPaused; }
    void setPaused(bool paused) { mPaused = paused; }
    bool isThreadedLoading() const { return mThreadedLoading; }
    bool focusPaused() const { return mFocusPause; }
    void setFocusPaused(bool paused) { mFocusPause = paused; }

    float fixedStep() const { return mFixedStep; }
    float frameDeltaTime() const { return mFrameDt; }
    float gameDeltaTime() const { return mGameDt; }
    float totalTime() const { return mTotalTime; }
    float gameTime() const { return mGameTime; }
    float accumulator() const { return mAccumulator; }
    float interpolation() const { return mInterpolation; }
    float rawFrameTime() const { return mRawFrameTime; }
    int32_t frameCount() const { return mFrameCount; }
    int32_t stepCount() const { return mStepCount; }
    // Scripts ask for a time scale for the next frame (1 when nobody asks).
    void requestTimeScale(float scale) { mRequestedTimeScale = scale; }
    // Frames are measured with this clock from now on (not owned; null: the built-in timer).
    void setFrameClock(GameClock* clock);
    // Game delta time is exactly one step per frame while a screen recording runs.
    void setRecording(bool recording) { mRecording = recording; }

    const LevelInfo& currentLevel() const { return mCurrentLevel; }
    // The mods whose content scripts spawned into the level being played.
    const TArray<TString>& levelSpawnMods() const { return mLevelSpawnMods; }
    const LevelInfo& nextLevel() const { return mNextLevel; }
    void setQuickloadRequested() { mQuickloadInProgress = true; }
    // The quicksave key and the script command "game.quicksave": the next play frame saves.
    void requestQuicksave() { mQuicksaveRequested = true; }
    // A quicksave was taken and the HUD has not yet heard how its writing went.
    bool quicksaveWaiting() const { return mQuicksaveWaiting; }
    // The quickload key and the script command "game.quickload": back to the level's last
    // quicksave through LOADING.
    void requestQuickload();
    // The current level as the scene's loads and saves check it.
    SceneLevelRequest currentLevelRequest() const;
    // The quicksave file of the slot the registry names, in the save folder.
    TString quicksavePath() const;
    void requestRespawn() { mRespawnRequested = true; }

    int getWidth() const { return mWidth; }
    int getHeight() const { return mHeight; }
    Device* getDevice() const { return mDevice; }
    Registry* getRegistry() const { return mRegistry; }
    TRendererContext* getRendererContext() const { return mRendererContext; }
    Renderer* getRenderer() const { return mRenderer; }
    Scene* getScene() const { return mScene; }
    SoundManager* getSoundManager() const { return mSoundManager; }
    PaletteManager* getPaletteManager() const { return mPaletteManager; }
    Localization* getLocalization() const { return mLocalization; }
    FontRegistry* getFontRegistry() const { return mFontRegistry; }
    Camera* getCamera() const { return mCamera; }
    Editor* getEditor() const { return mEditor; }
    EditorPanels* getEditorPanels() const { return mEditorPanels; }
    Player* getPlayer() const { return mPlayer; }
    ToolObjectSystem& toolObjects() { return mToolObjects; }
    GameInput* getGameInput() const { return mGameInput; }
    // The run's first telemetry events: the machine and the content packs present.
    void sendStartupTelemetry();
    // The options as they stand, for the options screen's "pros.eventSettings".
    void sendSettingsTelemetry();
    // The periodic telemetry: the frame's samples (start of the frame), the due events and the
    // vehicle and tool times (after the PROS pump), and the performance event on demand.
    void sampleTelemetryFrame();
    void telemetryFrameStep();
    void sendPeriodTelemetry();
    // The kind a frame's vehicle time counts for: "boat" for a boat (no wheels, not "passive"),
    // "truck" for any other vehicle, "" on foot (null).
    static const char* telemetryVehicleKind(const Vehicle* driven);
    ModManager* getModManager() const { return mModManager; }
    InputBackend* getInputBackend() const { return mInputBackend; }
    void setInputBackend(InputBackend* backend) { mInputBackend = backend; }
    HapticManager* getHaptics() const { return mHaptics; }
    PathRecorder* getPathRecorder() const { return mPathRecorder; }
    SceneLoadingThread* getLoadingThread() const { return mLoadingThread; }
    Hud* getSplashScreen() const { return mSplashScreen; }
    Hud* getLoadingScreen() const { return mLoadingScreen; }
    Hud* getHudScreen() const { return mHudScreen; }
    Hud* getMenuScreen() const { return mMenuScreen; }
    Hud* getUiScreen() const { return mUiScreen; }
    Hud* getCommonScreen() const { return mCommonScreen; }
    TFbo* getMainTarget() const { return mMainTarget; }
    TFbo* getOverlayTarget() const { return mOverlayTarget; }
    // The 16 bytes the compose step reads ("Renderer::OutcomposeBuffer"), written every frame.
    TBuffer* getComposeConstants() const { return mComposeConstants; }
    const TCamera& getGameCamera() const { return mGameCamera; }
    const TCamera& getUiCamera() const { return mUiCamera; }
    float getUiScale() const { return mUiScale; }
    // Applies the change the device has queued, through the display path: the renderer's
    // output, the window's place and style, the display keys stored and "options.xml" written,
    // then everything sized by the output. The frame calls it when a change is pending.
    void applyDisplayChange();
    // The "game.applydisplay" command: queues the display index, mode and resolution stored
    // under "options.display"; the next frame applies them.
    void applyDisplayOptions();
    GameOptions& options() { return mOptions; }

    void setUiScreenPath(const TString& path) { mUiScreenPath = path; }
    void setEditorLevelPath(const TString& path) { mEditorLevelPath = path; }
    // The menu's "Editor": the editor with a level of the game's own level folder open (a plain
    // file name such as "demo.xml"), or with a new scene for "". False, with an ERROR, for a name
    // that is not a plain ".xml" file name of that folder.
    bool openEditor(const TString& levelName);
    void setStartedFromEditor(bool fromEditor) { mStartedFromEditor = fromEditor; }

    // What the editor asks of the game (EditorHost).
    bool isEditing() const override { return mState == GAME_STATE_EDIT; }
    bool isTestPlaying() const override { return mStartedFromEditor; }
    TString testPlayFile() const override { return mTempFilePath; }
    bool findModOfPath(const TString& path, TString& folder, TString& id) const override;
    void listMods(TArray<ModRef>& out) const override;
    void setTestPlaying(bool playing) override { mStartedFromEditor = playing; }
    bool startTestPlay(const EditorPlayRequest& request) override;
    bool toggleLogWindow() override;
    bool scriptAnalysis() const override;
    bool setScriptAnalysis(bool on) override;
    bool listScriptParams(const TString& path, TArray<ScriptParamInfo>& out) override;
    // Leaving a test play: the editor learns where each body of an editor entity came to rest.
    void recordPlayTransforms();
    bool isMapOpen() const { return mMapOpen; }
    void setMapOpen(bool open) { mMapOpen = open; }
    // A UI asked for the cursor or input this frame (cleared at each state switch).
    void requestUiInteraction(uint64_t request) { mUiInteraction = request; }
    // The script host that made its UI interactive last frame (0: none); it alone gets the real
    // game input in its tick while the player gets none.
    uint64_t lastUiInteraction() const { return mLastUiInteraction; }

private:
    friend class GameUiLink;

    // Entering LOADING: prepares the current level and hands its job to the loading thread
    // (or, without threaded loading, runs it here and returns its result).
    // "game.mod" with its title and description for the level's mod; cleared without one.
    void publishLevelModInfo();
    int32_t startLoad();
    // Hands the scene the game's registry and host, or takes them away while a load fills the
    // scene on the loading thread (neither may be touched from there); attaching seeds the
    // level keys that the load's reset could not.
    void attachScene(bool attached);
    // Polled once per LOADING frame after the loading screen drew.
    void pollLoad();
    void runScreen(ScriptCore* screen, TFbo* target);
    void drawStateScreens();
    void updateTiming();
    void updateKeyNavigation();
    void fadeOverlay();
    // Hands the sound manager what it reads of the game: listener, time, state and options.
    void syncSoundState();
    void playFrame();
    // Outlines the player's interaction target for the frame being built.
    void outlineInteractTarget();
    void clearTarget(TFbo* target, bool resetState);
    // Stores the language in use under "options.language" when it changed since the last call.
    void keepLanguage();
    // Adds the whole seconds played since the last accounting to "savegame.stats.totalplaytime":
    // once they exceed kPlayTimeAccountSeconds, or at once when forced (the end of the run).
    void accountPlayTime(bool force);
    // Writes "options.xml" and "savegame.xml" when their branch changed: queued (the frame;
    // the savegame at most once in kSavegameWriteSeconds and kSavegameWriteFrames) or now (the
    // end of the run, after the queue drained).
    void saveChangedSettings(bool now);

public:
    // ---- Screenshots and screen recording (screen_recorder_game.cpp) -----------------------------
    // "game.screenshot": the end of this frame is saved as a PNG file in the documents folder.
    void requestScreenshot() { mScreenshotRequested = true; }
    // "game.screenrecord": false, with "game.screenrecord" untouched, when no recording started.
    bool startScreenRecording(int32_t capturePoint);
    // Finishes the recording (its sound file completed) and tells the player where it went.
    void stopScreenRecording();
    bool isScreenRecording() const { return mScreenCapture != nullptr; }
    TScreenCapture* getScreenCapture() const { return mScreenCapture; }

private:
    // Before the play update: a recording ends when play stops or pauses, on the pause action
    // (which then does not pause) and at the frame limit.
    void followScreenRecording();
    // At the end of the frame, before the present: the screenshot outside play, and the
    // recording's frame when it is read from the finished frame (capture point 0).
    void captureScreen();
    void saveScreenshot();
    // The play view right after the scene was drawn, before the HUD: screenshot mode averages
    // the frame, a requested screenshot is saved, and a recording without the HUD takes it.
    void captureSceneView();
    // The play view after the HUD and the screens: a recording with the HUD takes its frame.
    void captureRecordingAt(int32_t capturePoint, TFbo* target);
    TString dataPath(const char* relative) const;
    void gatherSystemInfo();
    // Threads the graphics driver starts for itself (its shader-cache queue grows while shaders
    // build) widen their masks to the whole machine, whatever set the process was given: they
    // are brought back into it at the start, as a level starts to play and every 60 frames.
    void keepThreadsInCpuSet();
    void createDevTools();
    void destroyDevTools();
    // F3 (the profiler) and F4 (back to the editor) in PLAY.
    void handleDevKeys();
    // The UI frame begins with the game's input; the profiler's frame begins.
    void beginDevFrame();
    // The console, the profiler's end of frame, the debug windows, the profiler window and the
    // UI's drawing, over the finished frame.
    void drawDevTools();
    // Every state switch: the profiler emptied and hidden, the debug windows hidden.
    void resetDevTools();

    // Output size.
    int mWidth = 0;
    int mHeight = 0;

    int32_t mState = GAME_STATE_PLAY;
    int32_t mPendingState = GAME_STATE_NONE;
    TString mPendingReason;  // who asked for the pending state, when someone said
    float mFade = 1.0f;
    bool mShowLoadingText = false;
    bool mFocusPause = false;
    SceneLoadingThread* mLoadingThread = nullptr;
    bool mMapOpen = false;
    PathRecorder* mPathRecorder = nullptr;
    TRendererContext* mRendererContext = nullptr;
    GameInput* mGameInput = nullptr;
    ModManager* mModManager = nullptr;
    // The promo feed's download thread while it runs.
    Promo::FolderSync* mPromoSync = nullptr;
    // The platform's controller input; null until the platform hands one out.
    InputBackend* mInputBackend = nullptr;
    GenericInputBackend* mGenericInput = nullptr;  // owned; the back end unless a test handed one in
    HapticManager* mHaptics = nullptr;
    // Seconds since the player's head came up from under water (huge until it first does).
    float mHeadUpTime = 1e9f;
    bool mHeadWasUnder = false;
    Renderer* mRenderer = nullptr;
    Scene* mScene = nullptr;
    GameSceneEffects* mSceneEffects = nullptr; // the scene's sounds and effects
    SceneWorldQueries* mWorldQueries = nullptr; // what the player and the camera ask of the scene
    SoundManager* mSoundManager = nullptr;
    // The vehicles' engine sound sets, made on the first step with vehicles; owned.
    Camera* mCamera = nullptr;
    Editor* mEditor = nullptr;
    EditorPanels* mEditorPanels = nullptr;
    EditorPanelServices* mEditorPanelServices = nullptr; // the panels' mod services, through the mod manager
    Hud* mSplashScreen = nullptr;
    Hud* mLoadingScreen = nullptr;
    Hud* mHudScreen = nullptr;
    Hud* mMenuScreen = nullptr;
    Hud* mUiScreen = nullptr;
    Hud* mCommonScreen = nullptr;
    Device* mDevice = nullptr;
    Player* mPlayer = nullptr;
    // Placed bombs, charges and smoke emitters (before the scene's frame update).
    ToolObjectSystem mToolObjects;
    PaletteManager* mPaletteManager = nullptr;
    BrushCache* mBrushCache = nullptr;     // the voxel brushes of boxes and prisms, for the run
    Localization* mLocalization = nullptr; // the language tables; handed down to the text layer
    FontRegistry* mFontRegistry = nullptr; // the fonts scripts ask for
    // What the script UI draws with, until the scene renderer's catalogue makes them.
    // The game as the script UI sees it.
    GameUiLink* mUiLink = nullptr;
    // Menu direction keys or pad buttons were pressed since the mouse last moved or clicked:
    // focus navigation moves and activates the screens' buttons, as it does for a pad pointer.
    bool mKeyNavigation = false;
    Registry* mRegistry = nullptr;

    TString mUiScreenPath;
    bool mPaused = false;
    bool mCursorReleased = false;
    bool mGamepadPointer = false;
    bool mCursorReleasedRequest = false;
    bool mGamepadPointerRequest = false;
    bool mCursorHoldRequest = false;

    int32_t mFrameCount = 0;
    int32_t mStepCount = 0;
    float mTimeScale = 1.0f;
    float mRequestedTimeScale = 1.0f;
    float mFixedStep = kFixedStep;
    float mGameDt = 0.0f;
    float mFrameDt = 0.0f;
    float mTotalTime = 0.0f;
    float mGameTime = 0.0f;
    float mAccumulator = 0.0f;
    float mInterpolation = 0.0f;
    TTimer mFrameTimer;
    GameClock* mClock = nullptr;
    float mLastFrameSeconds = 0.0f;
    float mRawFrameTime = 0.0f;
    // Measured time not yet added to the savegame's total play time (every state counts).
    double mUnaccountedPlayTime = 0.0;
    // What must pass before the next queued write of the savegame.
    double mSavegameWaitSeconds = 0.0;
    int32_t mSavegameWaitFrames = 0;
    int32_t mKeptLanguage = -1;  // the language last stored under "options.language"
    bool mRecording = false;

    TCamera mGameCamera;
    TCamera mUiCamera;
    // The UI camera's view-projection with the scale that lays screens out in 1920 x 1080 units.
    TMat4 mUiViewProjection;
    float mUiScale = 1.0f;

    bool mQuicksaveRequested = false;
    bool mRespawnRequested = false;
    bool mQuickloadInProgress = false;
    bool mQuicksaveWaiting = false;
    // The quicksave requestQuickload inflated and checked, which the quickload then reads.
    TMemoryStream* mQuickloadRecord = nullptr;

    float mCameraOverrideFade = 0.0f;
    TTransform mCameraOverride;

    GameOptions mOptions;
    LevelInfo mCurrentLevel;
    LevelInfo mNextLevel;
    TString mEditorLevelPath;
    bool mStartedFromEditor = false;
    // The player's files kept current for a stop, and the whole seconds of play the kept
    // savegame counts in beyond the registry's.
    KeptPlayerFiles* mKeptPlayerFiles = nullptr;
    double mKeptPlaySeconds = -1.0;
    // Mods whose content scripts spawned into the level being played (a saved game needs them).
    TArray<TString> mLevelSpawnMods;
    TString mTempFilePath;

    bool mInPlayFrame = false;
    bool mInFixedStep = false;
    bool mSkipPauseToggle = false;
    bool mSkipMapToggle = false;
    bool mScriptReload = false;

    bool mRestoreWindow = false;
    int32_t mSavedDisplayMode = 2;
    int32_t mSavedDisplayIndex = 0;
    int32_t mSavedResolutionIndex = 0;

    uint64_t mUiInteraction = 0;
    uint64_t mLastUiInteraction = 0;

    TFbo* mMainTarget = nullptr;
    TFbo* mOverlayTarget = nullptr;
    TFbo* mUiTarget = nullptr;
    TFbo* mComposeTarget = nullptr;
    TBuffer* mComposeConstants = nullptr;
    TFbo* mScreenshotTarget = nullptr;
    bool mScreenshotMode = false;
    bool mScreenshotRequested = false;
    // The running recording (null when none) and where in the frame it reads: 0 the finished
    // frame, 1 the play view with the HUD, 2 the play view's scene before the HUD.
    TScreenCapture* mScreenCapture = nullptr;
    int32_t mCapturePoint = 0;

    int32_t mPauseMenuIndex = -1;
    TString mPauseMenuText;
    bool mKeepSound = false;

    bool mThreadedLoading = false;

    // Eye interpolation over the fixed steps (the PLAY view).
    int32_t mEyeStepSeen = 0;
    int32_t mEyeStepsPassed = 0;
    TVec3 mPreviousEye;
    TVec3 mLastEye;
    float mAlarmPhase = 0.0f;

    SystemInfo mSystemInfo;
    ImGuiBackend* mImGui = nullptr;
    Console* mConsole = nullptr;
    DebugWindows* mDebugWindows = nullptr;
    DebugCommands* mDebugCommands = nullptr;
    Profiler* mProfiler = nullptr;
};

// The lens distortion of the final image ("options.gfx.barrel"), in pixels of an output of
// width x height, and its inverse.
TVec2 barrelDistort(const TVec2& pixel, int width, int height);
TVec2 barrelUndistort(const TVec2& pixel, int width, int height);

// The game of the running run; null outside a run.
extern Game* gGame;

// Hands the script world natives the game's player and camera (game_script_world.cpp); false
// takes them back.
void installGameScriptWorld(bool installed);

// A file of the per-user settings or save folder ("<folder>/Skorvale/name"). Empty while the
// folders are not fixed yet (ResourceManager::initUserFolders), so that nothing is read from
// or written to the working folder or the file-system root instead.
TString gameUserFile(bool saveFolder, const char* name);

// The members the game adds to a crash report: "GPU" (the back end's capabilities, while a
// game with a back end exists) and "memory" (the process's and the machine's figures). The
// constructor registers both; the end of the run empties the crash callback list.
// The editor panels' services of this game (mods made through its mod manager); owned by the caller.
EditorPanelServices* createGameEditorPanelServices(Game& game);
void addGameGpuCrashInfo(TJson::Element& root);
void addGameMemoryCrashInfo(TJson::Element& root);

// The fraction of a fixed step that has passed since the last step (0..1), and the number of
// steps run; both 0 without a game.
float getStepInterpolation();
int32_t getStepCount();

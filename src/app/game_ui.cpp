/*
 * Lets the UI and the scripts read and steer a running Game through one link object. Most methods
 * read a Game field or forward a call, and many answer with zero, an empty value or null when the
 * device, renderer, camera or mod manager is absent. Level starts are packed into a LevelInfo,
 * while the menu, UI screens, the editor and quitting go through requestState. Text commands enter
 * at runCommand, which picks a branch by key, partly reusing the methods above it, and reports
 * whether the command was handled. Apart from mGame, the only member used here is the pipeline
 * table that pipelines() refills.
 */
#include "app/game_ui.h"

#include "app/device.h"
#include "app/game.h"
#include "app/options_support.h"
#include "game/camera.h"
#include "game/input/input_settings.h"
#include "game/pathrecorder.h"
#include "platform/mods/mod_manager.h"
#include "platform/telemetry/telemetry_events.h"
#include "platform/platform.h"
#include "platform/services/input_backend.h"
#include "render/renderer.h"
#include "script/mod_sanity_check.h"
#include "script/ui/ui_pipelines.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tregistry.h"
#include "tlib/base/tresource.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tthread.h"
#include "world/scene/scene_binary.h"
#include "world/scene/scene_levels.h"

int32_t GameUiLink::frameNumber() const
{
    return mGame.mFrameCount;
}

int32_t GameUiLink::outputWidth() const
{
    return mGame.mWidth;
}

int32_t GameUiLink::outputHeight() const
{
    return mGame.mHeight;
}

bool GameUiLink::usesGamepadPointer() const
{
    return mGame.usesGamepadPointer();
}

// Wider than usesGamepadPointer: navigation by keys also turns focus on, so a keyboard user gets
// it without a pad.
bool GameUiLink::focusNavigationActive() const
{
    return mGame.usesGamepadPointer() || mGame.mKeyNavigation;
}

bool GameUiLink::cursorShown() const
{
    return mGame.mCursorReleased;
}

// Null until the game has a renderer. Otherwise the result points at the link's own table, which
// the next call overwrites, so callers should fetch it again instead of keeping it or the
// pipelines in it.
const UiPipelines* GameUiLink::pipelines() const
{
    Renderer* renderer = mGame.mRenderer;
    if (!renderer)
        return nullptr;
    // Read afresh on every call: the temporary target is remade when the output size changes.
    UiPipelines& p = mPipelines;
    // The index picks the shape: 0 and 1 are the plain rectangle filled and outlined, 2 and 3 the
    // rounded one in the same order.
    p.rect = renderer->uiRectPipeline(0);
    p.rectOutline = renderer->uiRectPipeline(1);
    p.roundedRect = renderer->uiRectPipeline(2);
    p.roundedRectOutline = renderer->uiRectPipeline(3);
    p.image = renderer->unlitTexturedPipeline();
    p.imageAlpha = renderer->unlitAlphaTexPipeline();
    p.imageOverlayAlpha = renderer->unlitAlphaTexOverlayPipeline();
    p.blur = renderer->hudBlurPipeline(false);
    p.blurVertical = renderer->hudBlurPipeline(true);
    p.textGlyphs = renderer->textGlyphPipeline();
    p.textRects = renderer->textRectPipeline();
    p.uiQuadMesh = &renderer->uiQuadMesh;
    p.uiAlphaQuadMesh = &renderer->uiAlphaQuadMesh;
    p.fullScreenTmpRgbFbo = renderer->fullScreenTmpRgbFbo();
    return &p;
}

FontRegistry* GameUiLink::fonts() const
{
    return mGame.mFontRegistry;
}

GameInput* GameUiLink::gameInput() const
{
    return mGame.mGameInput;
}

// The address of a member of Game, so it is never null and is valid only as long as the game
// object. cameraPosition and cameraRotation read a different camera, mCamera, which can be
// missing.
const TCamera* GameUiLink::gameCamera() const
{
    return &mGame.mGameCamera;
}

// Without a camera this gives a default-constructed vector, which a caller cannot tell apart from
// a real camera at that position.
TVec3 GameUiLink::cameraPosition() const
{
    return mGame.mCamera ? mGame.mCamera->mTransform.pos : TVec3();
}

TQuat GameUiLink::cameraRotation() const
{
    return mGame.mCamera ? mGame.mCamera->mTransform.rot : TQuat();
}

const TCamera* GameUiLink::uiCamera() const
{
    return &mGame.mUiCamera;
}

TVec2 GameUiLink::distortPixel(const TVec2& pixel) const
{
    return mGame.worldToPixel(pixel);
}

TVec3 GameUiLink::pixelToWorldDirection(const TVec2& pixel) const
{
    return mGame.pixelToWorld(pixel);
}

// State 1 holds the cursor captured, 2 holds it captured with the gamepad pointer on, and any
// other number releases it: 0 gives released true and pointer false. The values are stored as
// requests, and the hold flag is raised in all three cases.
void GameUiLink::setCursorState(int32_t state)
{
    mGame.mCursorReleasedRequest = state != 1 && state != 2;
    mGame.mGamepadPointerRequest = state == 2;
    mGame.mCursorHoldRequest = true;
}

// The script's address serves here only as a number that identifies who asked; this method does
// not dereference it.
void GameUiLink::makeInteractive(ScriptCore* script)
{
    mGame.requestUiInteraction(reinterpret_cast<uint64_t>(script));
}

void GameUiLink::reloadPadBindings()
{
    mGame.applyGamepadBindings();
}

void GameUiLink::refreshModTexts()
{
    if (mGame.mModManager)
        mGame.mModManager->refreshLocalisedTexts();
}

void GameUiLink::holdPauseAndMap()
{
    mGame.mSkipPauseToggle = true;
}

namespace {

// Common to starting and resuming. The mod is looked up from the level file's path, not passed by
// the script, and modId keeps its initial value when no mod owns the file or there is no manager.
LevelInfo levelFromScript(ModManager* mods, const TString& id, const TString& file, const TString& layers)
{
    LevelInfo info;
    info.id = id;
    info.path = file;
    info.layers = layers;
    if (mods)
        if (const ModInfo* mod = mods->findModByPath(file))
            info.modId = mod->id;
    return info;
}

}  // namespace

void GameUiLink::startLevel(const TString& id, const TString& file, const TString& layers, bool instant)
{
    const LevelInfo info = levelFromScript(mGame.mModManager, id, file, layers);
    mGame.mStartedFromEditor = false;
    mGame.startLevel(info, instant);
}

// An empty save path starts the level from its file with no warning. A given path is first checked
// against the same id, file, layers and mod that the level will start with, so the LevelInfo has
// to be complete before the request is filled from it. Only a save that passes is put into
// info.binary.
void GameUiLink::resumeLevel(const TString& id, const TString& file, const TString& layers, const TString& savePath)
{
    LevelInfo info = levelFromScript(mGame.mModManager, id, file, layers);
    if (!savePath.isEmpty()) {
        SceneLevelRequest request;
        request.id = info.id;
        request.path = info.path;
        request.layers = info.layers;
        request.modId = info.modId;
        request.quicksave = true;
        // A save of another level, of another version or needing mods that are gone: the level
        // starts from its file instead.
        if (sceneCheckBinary(*mGame.mScene, savePath, request) == SCENE_LOAD_OK)
            info.binary = savePath;
        else
            TLog::printf(LOG_WARNING, "Not resumed from %s: it is no save of level %s", savePath.c_str(), id.c_str());
    }
    mGame.mStartedFromEditor = false;
    mGame.startLevel(info, false);
}

void GameUiLink::requestMenu(const TString& scriptPath)
{
    mGame.requestState(GAME_STATE_MENU, false, false, "Menu() from " + scriptPath);
}

void GameUiLink::requestQuit()
{
    mGame.requestState(GAME_STATE_QUIT, false, false, "the quit command");
}

// The path is stored before the state is requested, so the UI state finds the new screen and not
// the previous one.
void GameUiLink::startUi(const TString& path)
{
    mGame.mUiScreenPath = path;
    mGame.requestState(GAME_STATE_UI, false, false, "the UI screen " + path);
}

// Dropped silently unless a level is in play. The game.quicksave command comes through here as
// well and gets the same check, while requestQuickload passes its request on from any state.
void GameUiLink::requestQuicksave()
{
    if (mGame.getState() == GAME_STATE_PLAY)
        mGame.requestQuicksave();
}

void GameUiLink::requestQuickload()
{
    mGame.requestQuickload();
}

// ---- Game flow of the scripts -----------------------------------------------------------------

int32_t GameUiLink::gameState() const
{
    return mGame.mState;
}

void GameUiLink::restartLevel()
{
    mGame.restartLevel();
}

// This id and the text below are what the game.pausemenu command writes, so scripts read back the
// last menu item chosen.
int32_t GameUiLink::pauseMenuId() const
{
    return mGame.mPauseMenuIndex;
}

TString GameUiLink::pauseMenuText() const
{
    return mGame.mPauseMenuText;
}

TString GameUiLink::currentLevelModId() const
{
    return mGame.mCurrentLevel.modId;
}

// ---- Displays, screen recording and mods --------------------------------------------------------

int32_t GameUiLink::displayCount(int32_t option) const
{
    return mGame.mDevice ? mGame.mDevice->getDisplayCount(option != 0) : 0;
}

TString GameUiLink::displayName(int32_t display) const
{
    return mGame.mDevice ? mGame.mDevice->getDisplayName(display) : TString();
}

int32_t GameUiLink::resolutionCount(int32_t display, int32_t mode) const
{
    return mGame.mDevice ? mGame.mDevice->getResolutionCount(display, mode) : 0;
}

// Both outputs are zeroed first, so a caller reads 0 by 0 when there is no device instead of
// whatever its variables held.
void GameUiLink::resolution(int32_t display, int32_t mode, int32_t index, int32_t& width, int32_t& height) const
{
    width = height = 0;
    if (mGame.mDevice)
        mGame.mDevice->getResolution(display, mode, index, &width, &height);
}

void GameUiLink::permitScreenRecord(bool permitted)
{
    if (!Platform::exists())
        return;
    if (permitted)
        Platform::get()->permitScreenRecord();
    else
        Platform::get()->prohibitScreenRecord();
}

ModManager* GameUiLink::modManager() const
{
    return mGame.mModManager;
}

// Adds each id once, so repeated use by a level does not lengthen the list, and the order of first
// use is kept.
void GameUiLink::useModInLevel(const TString& modId)
{
    if (mGame.mLevelSpawnMods.indexOf(modId) < 0)
        mGame.mLevelSpawnMods.push(modId);
}

namespace {

struct IntegerKey {
    const char* key;
    int value;
};

// The array length is deduced from the table, so a default can be added to a table without
// updating a count.
template <size_t N>
void writeIntegers(Registry& registry, const IntegerKey (&keys)[N])
{
    for (const IntegerKey& k : keys)
        registry.setInt(k.key, k.value);
}

// The gamepad's strengths, sensitivities, right stick preset, dead zones, head bob and tool sway
// back to the input defaults.
void resetGamepadParams(Registry& registry)
{
    // The registry holds whole percentages where the profile holds fractions, hence the factor of
    // 100. The cast cuts off the remainder: 0.25 becomes 25 and 0.125 becomes 12. The curve index
    // is copied unscaled, and invert, head bob and tool sway are fixed numbers that do not come
    // from the profile.
    const GamepadSettings& pad = inputSettings().profile.gamepad;
    seedHapticStrengths(registry, true);
    registry.setInt("options.input.invert", 0);
    registry.setInt("options.input.controller_sensitivity_x", int(pad.sensitivityX * 100.0f));
    registry.setInt("options.input.controller_sensitivity_y", int(pad.sensitivityY * 100.0f));
    registry.setInt("options.input.zoom_sensitivity", int(pad.zoomFactor * 100.0f));
    // Stick 1 is the right one and stick 0 the left, as the dead zone keys below show.
    registry.setInt("options.input.gamepad.stick.right.preset", pad.stick(1).curveIndex);
    registry.setInt("options.input.gamepad.stick.left.inner_deadzone", int(pad.stick(0).innerDeadzone * 100.0f));
    registry.setInt("options.input.gamepad.stick.right.inner_deadzone", int(pad.stick(1).innerDeadzone * 100.0f));
    registry.setInt("options.input.headbob", 100);
    registry.setInt("options.input.toolsway", 1);
}

}  // namespace

// Returns whether the command was taken, not whether it had an effect: mods.play with an unknown
// id still returns true. False means an unknown key, or a missing device or input backend for the
// commands that test for one. Only game.path.has and editor.open write answer; the others leave
// the caller's value untouched.
bool GameUiLink::runCommand(const TString& key, const TString* args, int32_t argumentCount, bool& answer)
{
    Game& g = mGame;
    Registry& registry = *g.mRegistry;
    ModManager* mods = g.mModManager;
    (void)answer;
    if (key == "game.quicksave") {
        requestQuicksave();
    } else if (key == "game.quickload") {
        requestQuickload();
    } else if (key == "game.screenshot") {
        g.requestScreenshot();
    } else if (key == "game.screenrecord") {
        // The argument: true records without the HUD. A recorder that cannot start says why in
        // the log.
        if (!g.isScreenRecording())
            g.startScreenRecording(args[0] == "true" || args[0] == "1" ? 2 : 1);
    } else if (key == "game.restart") {
        // Without a device there is nothing to restart, and the command is reported as not
        // handled.
        if (!g.mDevice)
            return false;
        // The next run opens on the menu: the log says why the level went.
        TLog::printf(LOG_INFO, "The run restarts (the game.restart command) from the %s state",
                     gameStateName(g.getState()));
        g.mDevice->restart();
    } else if (key == "game.path.record") {
        g.mPathRecorder->startRecording();
    } else if (key == "game.path.stop") {
        g.mPathRecorder->stopRecording();
    } else if (key == "game.path.save") {
        // The name is script text: only a plain file name reaches the save folder.
        g.mPathRecorder->save(args[0]);
    } else if (key == "game.path.load") {
        g.mPathRecorder->load(args[0]);
    } else if (key == "game.path.has") {
        answer = g.mPathRecorder->hasFile(args[0]);
    } else if (key == "game.pausemenu") {
        // With exactly the id and a text (the key counted: three arguments) both change, and only
        // a text that is not empty; otherwise the id alone.
        if (argumentCount == 3) {
            // An empty text holds back the id too: "3" with "" changes neither field, while "3"
            // alone sets the index to 3 and keeps the old text.
            if (!args[1].isEmpty()) {
                g.mPauseMenuIndex = args[0].toInt();
                g.mPauseMenuText = args[1];
            }
        } else {
            g.mPauseMenuIndex = args[0].toInt();
        }
    } else if (key == "options.gfx.resettodefault") {
        // Only the keys in this table are written; other graphics options keep their values. An
        // option that should take part in the reset needs its own entry here.
        static const IntegerKey kDefaults[] = {
            {"options.gfx.fov", 90},         {"options.gfx.gamma", 100},    {"options.gfx.dof", 1},
            {"options.gfx.barrel", 1},       {"options.gfx.motionblur", 1}, {"options.gfx.vsync", 1},
            {"options.gfx.renderscale", 100}, {"options.gfx.quality", 3},   {"options.gfx.particledensity", 1},
            {"options.gfx.gfxapi", 1}};
        writeIntegers(registry, kDefaults);
    } else if (key == "options.audio.resettodefault") {
        static const IntegerKey kDefaults[] = {{"options.audio.soundvolume", 100},
                                               {"options.audio.ambiencevolume", 100},
                                               {"options.audio.musicvolume", 100},
                                               {"options.audio.menumusic", 1}};
        writeIntegers(registry, kDefaults);
    } else if (key == "options.input.keymap.resettodefault") {
        // The bindings are written first and the update flag raised afterwards, so whoever acts on
        // the flag reads the new values. Both gamepad resets below follow the same order.
        seedKeymap(registry, true);
        registry.setBool("game.updateinputmapping", true);
    } else if (key == "options.input.gamepad.resettodefault") {
        seedGamepadBindings(registry, true);
        registry.setBool("game.updateinputmapping", true);
    } else if (key == "options.input.gamepad.resetparams") {
        resetGamepadParams(registry);
        registry.setBool("game.updateinputmapping", true);
    } else if (key == "game.steam.showbindingpanel") {
        if (!g.mInputBackend)
            return false;
        g.mInputBackend->showBindingPanel();
    } else if (key == "game.applydisplay") {
        if (!g.mDevice)
            return false;
        // The command carries no arguments: the display, mode and resolution are read from the
        // registry, so a script must store its choice there before calling it.
        g.mDevice->setDisplayMode(registry.getInt("options.display.index"), registry.getInt("options.display.mode"),
                                  registry.getInt("options.display.resolution"));
    } else if (key == "game.openurl") {
        // The lower-case copy serves only the prefix test, which lets a scheme in capitals
        // through. The original text is what gets opened, because the path of a web address can be
        // case-sensitive. Text with any other beginning is ignored, yet the command still counts
        // as handled.
        const TString lower = args[0].toLower();
        if (lower.startsWith("http://") || lower.startsWith("https://"))
            openUrl(args[0]);
    } else if (key == "game.openfolder") {
        openFolder(args[0]);
    } else if (key == "pros.eventSettings") {
        // One command sends two events: the settings and the period figures gathered so far.
        g.sendSettingsTelemetry();
        g.sendPeriodTelemetry();
    } else if (key == "pros.eventTutorial") {
        TelemetryEvents::sendTutorialEvent(args[0].toInt());
    } else if (key == "pros.eventToolUpgrade") {
        TelemetryEvents::sendToolUpgradeEvent(registry, args[0], args[1], args[2].toInt(), args[3].toInt());
    } else if (key == "mods.refresh") {
        mods->refresh();
    } else if (key == "mods.play") {
        const ModInfo* mod = mods->findMod(args[0]);
        // An unknown or unplayable mod is skipped without a message. For a playable one the level
        // file is the folder plus "/main.xml", and modId is the argument itself, so no lookup by
        // path is needed.
        if (mod && mod->playable) {
            LevelInfo info;
            info.id = "main";
            info.path = mod->folder + "/main.xml";
            info.modId = args[0];
            g.startLevel(info, false);
        }
    } else if (key == "mods.options") {
        const ModInfo* mod = mods->findMod(args[0]);
        // An unknown id and a mod without options.lua end in the same warning. Otherwise the mod
        // is activated and the localised texts refreshed before its screen is requested.
        if (mod && fileExists(mod->folder + "/options.lua")) {
            mods->activateSingle(args[0]);
            mods->refreshLocalisedTexts();
            startUi(mod->folder + "/options.lua");
        } else {
            TLog::printf(LOG_WARNING, "Mod %s has no options screen (options.lua) to open", args[0].c_str());
        }
    } else if (key == "mods.edit") {
        const ModInfo* mod = mods->findMod(args[0]);
        // Needs the mod's main.xml to exist. The mod folder and the editor's level path are set
        // together before the edit state is requested, since the state request itself names no
        // level. The mods.openeditor branch sets the same pair to empty strings, so nothing of a
        // mod edited earlier carries over.
        if (mod && fileExists(mod->folder + "/main.xml")) {
            g.mStartedFromEditor = false;
            ResourceManager::get().setModFolder(mod->folder);
            g.mEditorLevelPath = mod->folder + "/main.xml";
            g.requestState(GAME_STATE_EDIT, false, false);
            mods->reportEvent(args[0], MOD_EVENT_EDITED);
        }
    } else if (key == "mods.sanitycheck") {
        // Only the mods shipped with the game: the check is a tool for their authors. The ids
        // are gathered first because a check runs level passes that may refresh the mod list.
        TArray<TString> builtIn;
        for (const auto& entry : mods->getMods())
            if (entry.first.startsWith("builtin"))
                builtIn.push(entry.first);
        // Walks the gathered copy and not the manager's list, which could change under the loop.
        for (const TString& id : builtIn)
            checkModSanity(id);
    } else if (key == "editor.open") {
        answer = g.openEditor(argumentCount > 0 ? args[0] : TString());
    } else if (key == "mods.openeditor") {
        g.mStartedFromEditor = false;
        ResourceManager::get().setModFolder(TString());
        g.mEditorLevelPath = TString();
        g.requestState(GAME_STATE_EDIT, false, false);
    } else if (key.startsWith("mods.") && mods->runCommand(key, args[0])) {
        // The mod manager sees only "mods." keys that have no branch above, so this test has to
        // stay last. A key it declines falls through to the final false and is reported as
        // unknown.
        return true;
    } else {
        return false;
    }
    return true;
}

// The options record, the option defaults and resets, the gamepad option keys, the choice of the
// graphics back end and the relay of launch intents.
#include "app/device.h"
#include "app/game.h"
#include "app/options_support.h"
#include "game/input/gameinput.h"
#include "game/input/input_settings.h"
#include "os/video/os_message_box.h"
#include "platform/platform.h"
#include "render/renderer.h"
#include "render/shadowvolume.h"
#include "script/scriptcore.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tregistry.h"
#include "tlib/gfx/tgpu_adapter.h"
#include "tlib/gfx/trenderer_context.h"
#include "tlib/gfx/trenderer_factory.h"
#include "tlib/gfx/trenderer_settings.h"
#include "world/entity/voxelobject.h"

namespace {

// Ties a registry key to a field of the options record through a member pointer, so one table
// drives seeding, reading and writing. The record and the registry hold the same values:
// seedDefaults fills missing keys from the record, read copies the registry back into it, and the
// write functions push a slice of the table out again.
struct OptionKey {
    const char* key;
    int32_t GameOptions::*field;
};

// In record order: ten graphics, four audio, seven input options.
const OptionKey kOptionKeys[] = {
    {"options.gfx.renderscale", &GameOptions::renderScale},
    {"options.gfx.gamma", &GameOptions::gamma},
    {"options.gfx.fov", &GameOptions::fov},
    {"options.gfx.motionblur", &GameOptions::motionBlur},
    {"options.gfx.barrel", &GameOptions::barrel},
    {"options.gfx.dof", &GameOptions::dof},
    {"options.gfx.quality", &GameOptions::quality},
    {"options.gfx.vsync", &GameOptions::vsync},
    {"options.gfx.gfxapi", &GameOptions::gfxApi},
    {"options.gfx.particledensity", &GameOptions::particleDensity},
    {"options.audio.soundvolume", &GameOptions::soundVolume},
    {"options.audio.ambiencevolume", &GameOptions::ambienceVolume},
    {"options.audio.musicvolume", &GameOptions::musicVolume},
    {"options.audio.menumusic", &GameOptions::menuMusic},
    {"options.input.smoothing", &GameOptions::smoothing},
    {"options.input.sensitivity", &GameOptions::sensitivity},
    {"options.input.controller_sensitivity_x", &GameOptions::controllerSensitivityX},
    {"options.input.controller_sensitivity_y", &GameOptions::controllerSensitivityY},
    {"options.input.invert", &GameOptions::invert},
    {"options.input.toolsway", &GameOptions::toolSway},
    {"options.input.headbob", &GameOptions::headBob},
};
// These counts cut kOptionKeys by position: rows 0 to 9 are graphics, 10 to 13 audio. A graphics
// row added without raising this count would push the particle density to row 10, where
// writeAudioOptions would write it instead of writeGfxOptions.
const int kGfxKeyCount = 10;
const int kAudioKeyCount = 4;

void setIntIf(Registry& registry, const TString& key, int value, bool force)
{
    // With force the default replaces whatever is stored, which makes a reset; without it a stored
    // value wins and just the gaps are filled.
    if (force || !registry.hasKey(key))
        registry.setInt(key, value);
}

void setStringIf(Registry& registry, const TString& key, const char* value, bool force)
{
    if (force || !registry.hasKey(key))
        registry.setString(key, value);
}

// Keeps the user's value of an action that was renamed.
void moveKey(Registry& registry, const char* from, const char* to)
{
    // The old key is cleared once its value has moved, so later runs stop here and do not
    // overwrite what the user has since set under the new name.
    if (!registry.hasKey(from))
        return;
    // A value the options file cannot hold (read from an earlier build's file) is refused, and
    // stays under its old name rather than being lost.
    if (registry.setString(to, registry.getString(from)))
        registry.clearKey(from);
}

}  // namespace

// One text serves both the log line and the message box in chooseRendererBackend.
const char* const kNoGraphicsBackendMessage =
    "No graphics back end could be started. Skorvale needs OpenGL 3.3; please update the graphics driver.";

// ---- The record -------------------------------------------------------------------------------

void GameOptions::seedDefaults(Registry& registry)
{
    // The record's own field values serve as the defaults, so it must still hold them when this
    // runs. Keys that already exist are skipped and not loaded into the record; read does that.
    for (const OptionKey& k : kOptionKeys) {
        if (registry.hasKey(k.key))
            continue;
        // Settings files from before the split of the look sensitivity keep the user's value.
        if ((k.field == &GameOptions::controllerSensitivityX || k.field == &GameOptions::controllerSensitivityY) &&
            registry.hasKey("options.input.sensitivity"))
            this->*k.field = registry.getInt("options.input.sensitivity");
        registry.setInt(k.key, this->*k.field);
    }
    // This key has no field in the record, so it is seeded by hand and neither read nor the write
    // functions touch it.
    if (!registry.hasKey("options.input.zoom_sensitivity"))
        registry.setInt("options.input.zoom_sensitivity", 100);

    seedKeymap(registry, false);
    seedGamepadBindings(registry, false);
    seedStickSettings(registry, false);
    seedHapticStrengths(registry, false);

    // Actions that changed their names; after the seeding, so the user's key wins.
    moveKey(registry, "options.input.keymap.forward", "options.input.keymap.up");
    moveKey(registry, "options.input.keymap.backward", "options.input.keymap.down");
}

// Loads the whole record from the registry, then checks the two bounded options. The keys should
// have been seeded first, since nothing here supplies a default for a missing one.
void GameOptions::read(Registry& registry)
{
    // The copy must be taken before the loop below overwrites the fields, as it is the source of
    // the last good values.
    const GameOptions last = *this;
    for (const OptionKey& k : kOptionKeys)
        this->*k.field = registry.getInt(k.key);
    // The render scale sizes every target of the scene, and the field of view shapes the
    // camera's projection: a value beyond what the Graphics page offers (a hand-edited or damaged
    // file) would draw the world a few pixels wide, ask for targets many times the window's size,
    // draw a flat screen (0), a mirrored one (below 0) or a fisheye. It is refused, in the
    // registry too (and so in the file), and the last good value stays.
    static const struct {
        const char* key;
        const char* name;
        const char* unit;
        int32_t GameOptions::*field;
        // The fallback is used when the previous value is out of range as well, for instance on a
        // first read into a record that held nothing usable.
        int32_t min, max, fallback;
    } kBounded[] = {
        {"options.gfx.renderscale", "Render scale", " %", &GameOptions::renderScale, kMinRenderScale, kMaxRenderScale, 100},
        {"options.gfx.fov", "Field of view", " degrees", &GameOptions::fov, kMinFov, kMaxFov, 90},
    };
    // Just these two options are range-checked; the other fields keep whatever number the registry
    // gave.
    for (const auto& b : kBounded) {
        const int32_t value = this->*b.field;
        if (value >= b.min && value <= b.max)
            continue;
        const int32_t lastValue = last.*b.field;
        // If the stored field of view is below the minimum and the record held a value in range,
        // that value returns; if the record's value was out of range too, 90 is taken.
        const int32_t good = lastValue >= b.min && lastValue <= b.max ? lastValue : b.fallback;
        TLog::printf(LOG_WARNING, "%s %d%s refused (it goes from %d to %d%s); keeping %d%s", b.name, value, b.unit,
                     b.min, b.max, b.unit, good, b.unit);
        this->*b.field = good;
        registry.setInt(b.key, good);
    }
}

void writeGfxOptions(Registry& registry, const GameOptions& options)
{
    // Writes the first ten rows alone, so audio and input values in the registry stay as they are.
    for (int i = 0; i < kGfxKeyCount; i++)
        registry.setInt(kOptionKeys[i].key, options.*kOptionKeys[i].field);
}

void writeAudioOptions(Registry& registry, const GameOptions& options)
{
    // Starts where the graphics rows end and covers rows 10 to 13.
    for (int i = kGfxKeyCount; i < kGfxKeyCount + kAudioKeyCount; i++)
        registry.setInt(kOptionKeys[i].key, options.*kOptionKeys[i].field);
}

// ---- Input keys -------------------------------------------------------------------------------

namespace {

// The "%s %d %d" text of a binding: the action's name, the toggle flag and the turbo.
TString bindingText(const GamepadBinding& binding)
{
    // applyGamepadBindingOptions splits this text at spaces and wants exactly three words, so an
    // action name must not contain a space. A toggling binding with turbo 5 gives the name
    // followed by "1 5".
    return TString::format("%s %d %d", inputActionName(binding.action).c_str(), binding.toggleable ? 1 : 0,
                           int(binding.turbo));
}

// Compared as whole text: "none 0 5" is not equal to it and would be kept as a binding.
const TString kEmptyBinding("none 0 0");

// The action's name is part of the stored key, so renaming an action cuts off the user's value
// unless seedDefaults moves it with moveKey.
TString keymapKey(int action)
{
    return TString("options.input.keymap.") + inputActionName(action);
}

TString bindingKey(int layout, int button)
{
    return TString("options.input.gamepad.bindings.") + inputLayoutName(layout) + "." + inputButtonName(button);
}

TString stickKey(int i, const char* leaf)
{
    return TString("options.input.gamepad.") + inputStickOptionName(i) + "." + leaf;
}

// Writes the candidate back, or removes the key when the value means nothing.
void writeOrRemove(Registry& registry, const TString& key, const TString& value, bool empty)
{
    // An unbound entry is stored as a missing key rather than as an empty or "none" text.
    if (empty)
        registry.clearKey(key);
    else
        registry.setString(key, value);
}

}  // namespace

// With force each action goes back to the default of the input settings; without it an existing
// key keeps its text and a missing one gets the default.
void seedKeymap(Registry& registry, bool force)
{
    const InputProfile& defaults = inputSettings().profile;
    for (int a = 0; a < kInputActionCount; a++) {
        const TString key = keymapKey(a);
        TString value = defaults.keymap[a];
        if (!force && registry.hasKey(key))
            value = registry.getString(key);
        // This also runs for a value just read back, so a stored "none" is removed here and not
        // merely left alone.
        writeOrRemove(registry, key, value, value.isEmpty() || value == "none");
    }
}

void seedGamepadBindings(Registry& registry, bool force)
{
    const GamepadSettings& defaults = inputSettings().profile.gamepad;
    // Each layout has its own key for each button, so a change in one layout leaves the others
    // alone.
    for (int layout = 0; layout < kInputLayoutCount; layout++) {
        for (int button = 0; button < TInput::kButtonCount; button++) {
            const TString key = bindingKey(layout, button);
            TString value = bindingText(defaults.bindings[layout][button]);
            if (!force && registry.hasKey(key))
                value = registry.getString(key);
            writeOrRemove(registry, key, value, value.isEmpty() || value == kEmptyBinding);
        }
    }
}

void seedStickSettings(Registry& registry, bool force)
{
    const GamepadSettings& pad = inputSettings().profile.gamepad;
    for (int i = 0; i < 4; i++) {
        const StickCurveState& stick = pad.stick(i);
        // Dead zones are stored as whole hundredths, and the cast drops the rest: 0.25 becomes 25,
        // while 0.125 becomes 12 and reads back as 0.12.
        setIntIf(registry, stickKey(i, "inner_deadzone"), int(stick.innerDeadzone * 100.0f), force);
        setIntIf(registry, stickKey(i, "outer_deadzone"), int(stick.outerDeadzone * 100.0f), force);
        setIntIf(registry, stickKey(i, "preset"), stick.curveIndex, force);
    }
    // Sticks 0 and 1 alone get a function key; for 2 and 3 applyStickOptions finds none and keeps
    // the function from the input settings.
    for (int i = 0; i < 2; i++)
        setStringIf(registry, stickKey(i, "function"), stickModeName(pad.stick(i).function).c_str(), force);
}

void seedHapticStrengths(Registry& registry, bool force)
{
    const GamepadSettings& pad = inputSettings().profile.gamepad;
    setStringIf(registry, "options.input.gamepad.vibration", hapticStrengthName(pad.vibration).c_str(), force);
    setStringIf(registry, "options.input.gamepad.triggerEffects", hapticStrengthName(pad.triggerEffects).c_str(),
                force);
}

void applyKeymapOptions(Registry& registry, InputProfile& profile)
{
    for (int a = 0; a < kInputActionCount; a++)
        profile.keymap[a] = registry.getString(keymapKey(a));
}

void applyGamepadBindingOptions(Registry& registry, GamepadSettings& pad)
{
    for (int layout = 0; layout < kInputLayoutCount; layout++) {
        for (int button = 0; button < TInput::kButtonCount; button++) {
            // Tabs become spaces first, so a hand-edited line separated by tabs still splits into
            // words.
            const TString text = registry.getString(bindingKey(layout, button)).replaceAll("\t", " ");
            const TArray<TString> words = text.splitWords(' ');
            GamepadBinding binding;
            // Any other number of words leaves the binding as constructed, and that still replaces
            // the old entry in the pad.
            if (words.count() == 3) {
                uint8_t action = 0;
                // An unknown action name gives action 0, but the toggle flag and turbo of the text
                // are still taken.
                binding.action = inputActionFromName(words[0], action) ? action : 0;
                binding.toggleable = words[1].toInt() != 0;
                // The cast keeps the low 16 bits, so 70000 becomes 4464.
                binding.turbo = uint16_t(words[2].toInt());
            }
            pad.bindings[layout][button] = binding;
        }
    }
}

void applyStickOptions(Registry& registry, GamepadSettings& pad)
{
    const InputSettings& settings = inputSettings();
    for (int i = 0; i < 4; i++) {
        // Starts from the input settings and not from the pad, so whatever the registry does not
        // cover returns to its default instead of keeping an earlier change.
        StickCurveState stick = settings.profile.gamepad.stick(i);
        stick.innerDeadzone = float(registry.getInt(stickKey(i, "inner_deadzone"))) / 100.0f;
        stick.outerDeadzone = float(registry.getInt(stickKey(i, "outer_deadzone"))) / 100.0f;
        stick.curveIndex = registry.getInt(stickKey(i, "preset"));
        // The index comes from the options file and must be checked before it is used on the
        // array. Outside the range the segments copied from the input settings stay.
        if (stick.curveIndex >= 0 && stick.curveIndex < settings.curves.count())
            stick.segments = settings.curves[stick.curveIndex].segments;
        const TString functionKey = stickKey(i, "function");
        if (registry.hasKey(functionKey)) {
            // Set before the lookup, whose result is not checked, so that a name that leaves the
            // output untouched ends as radial.
            stick.function = STICK_RADIAL;
            stickModeFromName(registry.getString(functionKey), stick.function);
        }
        pad.stick(i) = stick;
    }
}

void applyHapticStrengthOptions(Registry& registry, GamepadSettings& pad)
{
    // A name that is not recognised ends as the strong setting, whatever the pad held before.
    if (!hapticStrengthFromName(registry.getString("options.input.gamepad.vibration"), pad.vibration))
        pad.vibration = HAPTIC_STRONG;
    if (!hapticStrengthFromName(registry.getString("options.input.gamepad.triggerEffects"), pad.triggerEffects))
        pad.triggerEffects = HAPTIC_STRONG;
}

void Game::applyKeymap()
{
    // Rewrites the profile the game's input is using, so it has to be called again after the
    // registry's keys change. The registry and mGameInput must both exist.
    applyKeymapOptions(*mRegistry, mGameInput->profile);
}

void Game::applyGamepadBindings()
{
    applyGamepadBindingOptions(*mRegistry, mGameInput->profile.gamepad);
}

void Game::applyStickSettings()
{
    applyStickOptions(*mRegistry, mGameInput->profile.gamepad);
}

void Game::applyHapticStrengths()
{
    applyHapticStrengthOptions(*mRegistry, mGameInput->profile.gamepad);
}

// ---- Graphics back end ------------------------------------------------------------------------

RendererChoice chooseRendererBackend(int32_t requestedApi, int32_t d3d12Support, RendererFactory create, void* user)
{
    RendererChoice choice;
    // Order of preference: the requested interface, then OpenGL, then Direct3D 12. The request
    // usually repeats one of the other two, which the inner loop filters out.
    const int32_t candidates[3] = {requestedApi, TRendererContext::kApiOpenGL, TRendererContext::kApiD3D12};
    for (int i = 0; i < 3 && !choice.context; i++) {
        const int32_t api = candidates[i];
        bool tried = false;
        for (int j = 0; j < i; j++)
            tried = tried || candidates[j] == api;
        // With Direct3D 12 requested and support 2, the first candidate is skipped, OpenGL is
        // tried, and the third is dropped as a repeat. With OpenGL requested and failing, Direct3D
        // 12 is tried unless support is 2.
        if (tried || (api == TRendererContext::kApiD3D12 && d3d12Support == 2))
            continue;
        // A request that is neither interface, such as a damaged option value, is passed over and
        // the search goes on with OpenGL.
        if (api != TRendererContext::kApiOpenGL && api != TRendererContext::kApiD3D12)
            continue;
        choice.context = create(api, user);
        if (choice.context)
            choice.api = api;
    }
    if (!choice.context) {
        // Nothing after this point can work without a renderer: say so and end the run.
        TLog::print(LOG_ERROR, kNoGraphicsBackendMessage);
        os::showMessageBox("Skorvale", kNoGraphicsBackendMessage, os::MessageBoxKind::Error);
        quitRequested = true;
    }
    // The context is null on failure, so the caller has to test it before using the choice.
    return choice;
}

namespace {

// Carries createRenderer's arguments through the factory's untyped user pointer. It borrows the
// settings, so it is valid just while that call runs.
struct BackendRequest {
    TRendererWindow window;
    const TRendererSettings* settings;
};

TRendererContext* createBackend(int32_t api, void* user)
{
    const BackendRequest& request = *static_cast<const BackendRequest*>(user);
    // Works on a copy, as each candidate needs its own interface value and the caller's settings
    // must stay unchanged.
    TRendererSettings settings = *request.settings;
    settings.graphicsApi = api;
    return createRendererContext(request.window, settings);
}

RendererFactory gFactoryOverride = nullptr;
void* gFactoryOverrideUser = nullptr;

}  // namespace

void setRendererFactory(RendererFactory create, void* user)
{
    gFactoryOverride = create;
    // Clearing the factory drops the user pointer too, so none is kept without a factory to
    // receive it.
    gFactoryOverrideUser = create ? user : nullptr;
}

// Copies the graphics part of the record field by field; a new graphics option must be added here
// as well to reach the renderer.
GraphicsSettings graphicsSettingsOf(const GameOptions& options)
{
    GraphicsSettings s;
    s.renderScale = options.renderScale;
    s.gamma = options.gamma;
    s.fov = options.fov;
    s.motionBlur = options.motionBlur;
    s.barrel = options.barrel;
    s.dof = options.dof;
    s.quality = options.quality;
    s.vsync = options.vsync;
    s.graphicsApi = options.gfxApi;
    s.particleDensity = options.particleDensity;
    return s;
}

void Game::createSceneRenderer()
{
    mRenderer = new Renderer(mRendererContext, graphicsSettingsOf(mOptions));
    // A negative size becomes 0 before the cast; -1 would otherwise turn into 4294967295.
    mRenderer->setOutputSize(uint32_t(mWidth > 0 ? mWidth : 0), uint32_t(mHeight > 0 ? mHeight : 0));
    mRenderer->setRegistry(mRegistry);
    // Each level's preparation makes the scene's shadow volume through the renderer.
    setSceneShadowVolumeMaker(makeSceneShadowVolume);
    // Voxel grids make their textures on this context and upload them through the renderer.
    setVoxelRendererContext(mRendererContext);
    // Looks up the game and its renderer at each upload instead of capturing them, so a replaced
    // renderer is picked up and an upload without one does nothing.
    setVoxelTextureUploader([](VoxelObject& grid, bool immediate) {
        if (gGame && gGame->getRenderer())
            gGame->getRenderer()->uploadVoxelTexture(grid, immediate ? 1 : 0);
    });
}

void Game::createRenderer(const TRendererSettings& settings)
{
    TLogFlagScope tag(LOG_TAG_RENDER);
    // An interface given in the settings takes precedence over the stored option.
    const int32_t requested =
        settings.graphicsApi != TRendererSettings::kApiNotGiven ? settings.graphicsApi : mOptions.gfxApi;
    // There is no Direct3D 12 on this platform: the probe reports it unusable (2).
    const int32_t d3d12Support = probeD3D12Support();
    mRegistry->setInt("options.gfx.d3d12support", d3d12Support);

    BackendRequest request;
    request.window.native = mDevice ? static_cast<os::NativeWindow*>(mDevice->getNativeWindow()) : nullptr;
    request.window.width = mWidth;
    request.window.height = mHeight;
    request.window.displayIndex = mDevice ? mDevice->getDisplayIndex() : 0;
    request.settings = &settings;
    // A factory set through setRendererFactory replaces createBackend and gets its own user
    // pointer, not the window request.
    const RendererChoice choice =
        gFactoryOverride ? chooseRendererBackend(requested, d3d12Support, gFactoryOverride, gFactoryOverrideUser)
                         : chooseRendererBackend(requested, d3d12Support, createBackend, &request);
    // chooseRendererBackend has already told the user and requested the end of the run, so the
    // options keep their values.
    if (!choice.context)
        return;
    mRendererContext = choice.context;
    // Stores the interface that really started, which may differ from the request: if Direct3D 12
    // was asked for and OpenGL came up, OpenGL is what the options now hold.
    mOptions.gfxApi = choice.api;
    mRegistry->setInt("options.gfx.gfxapi", choice.api);

    // Must come before createSceneRenderer, which copies mOptions into the renderer's settings; a
    // later change would not be in that copy.
    if (mRendererContext->getApiKind() == TRendererContext::kApiD3D12 && mRegistry->getInt("options.gfx.vsync") == -1) {
        mOptions.vsync = 1;
        mRegistry->setInt("options.gfx.vsync", 1);
    }
    createSceneRenderer();
    createMainTargets();
}

void Game::relayIntents()
{
    if (Platform::exists()) {
        const TString intent = Platform::get()->getIntent();
        // An intent the options file cannot hold is refused by the registry (its WARNING) and
        // not handed on, so the menu does not act on the one before.
        if (!intent.isEmpty() && mRegistry->setString("options.intent", intent)) {
            // During play the HUD gets the command, in other states the menu. If that screen does
            // not exist, the text stays in the registry without a command.
            Hud* target = mState == GAME_STATE_PLAY ? mHudScreen : mMenuScreen;
            if (target)
                target->handleCommand("intent");
        }
    }
    if (mRegistry->getBool("options.intentConfirmed")) {
        // Cleared before the command is sent, so one confirmation is handled once and a flag set
        // again by the handler is not lost. The confirmed intent goes to the menu whatever the
        // game state.
        mRegistry->setBool("options.intentConfirmed", false);
        if (mMenuScreen)
            mMenuScreen->handleCommand("intent");
    }
}

// The game's developer side: the machine's facts for the log and the crash report, and the
// tools of the frame (the immediate-mode UI, the console, the debug windows, the profiler).
#include "app/debug_commands.h"
#include "app/debug_console.h"
#include "app/debug_windows.h"
#include "app/profiler.h"
#include "app/device.h"
#include "app/displays.h"
#include "app/game.h"
#include "app/crash/crash_handler.h"
#include "audio/soundmanager.h"
#include "audio/taudio.h"
#include "game/input/gameinput.h"
#include "os/video/os_gl_context.h"
#include "platform/mods/mod_manager.h"
#include "platform/services/input_backend.h"
#include "tlib/base/tjson.h"
#include "tlib/base/tlog.h"
#include "script/scriptcore.h"
#include "script/script_natives.h"
#include "script/script_screen_host.h"
#include "render/frustumculling.h"
#include "render/renderer.h"
#include "render/shadowvolume.h"
#include "world/entity/screen.h"
#include "world/particles/particlesystem.h"
#include "tlib/gfx/imgui/imgui_backend.h"
#include "tlib/gfx/trenderer_context.h"
#include "tlib/base/tregistry.h"
#include "world/entity/script.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/physics/physics.h"
#include "world/scene/environment.h"
#include "world/scene/scene.h"

namespace {

// The facts gathered at start-up; the crash thread only reads them.
void addGameSystemCrashInfo(TJson::Element& root)
{
    // The callback is handed only the report's root, so it reaches the facts through the global
    // game; with no game the report simply has no "system" entry.
    if (gGame)
        gGame->systemInfo().toJson(root["system"]);
}

}  // namespace

// Refines facts that are already there, so it must run after SystemInfo::query(), as
// gatherSystemInfo does. A missing renderer context or input backend leaves its fields as they
// were.
void Game::addHardwareInfo(SystemInfo& info)
{
    if (mRendererContext) {
        info.adapterVendor = gpuVendorName(mRendererContext->getCaps().vendor);
        int refresh = 0;
        if (areDisplaysEnumerated() && mDevice) {
            const int index = mDevice->getDisplayIndex();
            // The highest rate over every mode list of the display the window is on. An index
            // outside the enumerated displays is skipped and refresh stays 0.
            if (index >= 0 && index < displayCount())
                for (int mode = 0; mode < DISPLAY_MODE_COUNT; mode++)
                    for (const Resolution& r : displayInfo(index).resolutions[mode])
                        refresh = r.refreshRate > refresh ? r.refreshRate : refresh;
        }
        // The larger value wins, so an unknown rate cannot erase a known one: with 60 already
        // stored, a list reaching 144 gives 144, while a refresh of 0 leaves 60.
        info.maxRefreshRate = refresh > info.maxRefreshRate ? refresh : info.maxRefreshRate;
        // The adapter as the OpenGL driver names itself (the context is current on this thread).
        os::GlContextInfo gl;
        // The kind is tested first, so the query runs only on the OpenGL back end; elsewhere, or
        // when it fails, the names already in info stay. gatherSystemInfo later tests this
        // adapterName for a software renderer.
        if (mRendererContext->getApiKind() == TRendererContext::kApiOpenGL && os::queryCurrentGlInfo(&gl)) {
            info.adapterName = gl.renderer.c_str();
            info.adapterDescription = gl.vendor.c_str();
            info.adapterDriverVersion = gl.version.c_str();
        }
        const uint32_t videoMb = mRendererContext->getCaps().dedicatedVideoMemoryMB;
        // A figure of 0 does not replace the amount already in info.
        if (videoMb > 0)
            info.videoMemoryMb = int32_t(videoMb);
    }
    if (mInputBackend) {
        InputDeviceInfo devices;
        mInputBackend->getDeviceNames(&devices);
        TString names;
        // The separator goes in front of a name only when something precedes it, so "Mouse" and
        // "Pad" give "Mouse, Pad". The platform's device, if there is one, comes last.
        for (const TString& name : devices.devices)
            names += names.isEmpty() ? name : ", " + name;
        if (!devices.platformDevice.isEmpty())
            names += names.isEmpty() ? devices.platformDevice : ", " + devices.platformDevice;
        info.inputDevices = names;
    }
}

// The order matters: the query fills the facts, the hardware step overrides some of them, and only
// then are they logged and tested. The crash callback is added last, so it does not see
// half-filled facts.
void Game::gatherSystemInfo()
{
    mSystemInfo.query();
    addHardwareInfo(mSystemInfo);
    TLog::print(LOG_INFO, "System information:\n" + mSystemInfo.toText());
    // The default preset asks for a graphics card; on a software renderer the world then runs
    // at a fraction of real time. Said in the log and, once, on the menu (menu.lua).
    if (isSoftwareAdapter(mSystemInfo.adapterName)) {
        TLog::printf(LOG_WARNING, "The graphics adapter \"%s\" is a software renderer: the game will run slowly. "
                                  "Options > Graphics: set Quality to Low and lower the render scale",
                     mSystemInfo.adapterName.c_str());
        if (mRegistry)
            mRegistry->setBool("game.softwarerenderer", true);
    }
    addCrashCallback(addGameSystemCrashInfo);
}

// ---- The developer tools: the UI layer, the console, the debug windows and the profiler -------

namespace {

constexpr int kKeyF3 = 276;
constexpr int kKeyF4 = 277;
constexpr int kKeyEitherShift = 260;
constexpr int kKeyAlt = 286;

// The context is the Game that createDevTools stores in the targets. Without a game or a profiler
// the call does nothing.
void toggleGameProfiler(void* context)
{
    Game* game = static_cast<Game*>(context);
    if (Profiler* profiler = game ? game->getProfiler() : nullptr)
        profiler->setShown(!profiler->isShown());
}

// The context must be a live Game here, as it is used without a test.
Renderer* gameRenderer(void* context)
{
    return static_cast<Game*>(context)->getRenderer();
}

// The UI's view of the game's input this frame.
void fillImGuiInput(const GameInput& input, ImGuiInput& out)
{
    out.mouseX = float(input.getMouseX());
    out.mouseY = float(input.getMouseY());
    out.wheel = float(input.getMouseWheel());
    // Buttons 1, 3 and 2 go to slots 0, 1 and 2. The button events below use the same mapping, so
    // the held state and the events agree.
    out.mouseDown[0] = input.isButtonDown(1);
    out.mouseDown[1] = input.isButtonDown(3);
    out.mouseDown[2] = input.isButtonDown(2);
    for (int code = 0; code < IMGUI_KEY_COUNT && code < TInput::kKeyCount; code++)
        out.keyDown[code] = input.keyDown[code] != 0;
    // What happened in between, in order: the UI sees a click shorter than a frame as one.
    for (int i = 0; i < input.getEventCount(); i++) {
        const InputEvent& e = input.getEvent(i);
        switch (e.kind) {
        // Codes of 0 and below are dropped; a negative one would turn into a huge character code
        // in the unsigned cast.
        case TInput::kEventChar:
            if (e.a > 0)
                out.events.push(ImGuiInputEvent::character(uint32_t(e.a)));
            break;
        case TInput::kEventKeyDown:
        case TInput::kEventKeyUp:
            out.events.push(ImGuiInputEvent::key(e.a, e.kind == TInput::kEventKeyDown));
            break;
        case TInput::kEventButtonDown:
        case TInput::kEventButtonUp:
            // The library numbers left, right, middle.
            if (e.a >= 1 && e.a <= 3)
                out.events.push(ImGuiInputEvent::button(e.a == 1 ? 0 : (e.a == 3 ? 1 : 2), e.kind == TInput::kEventButtonDown));
            break;
        // The position is in b and c of the event; a is not used for this kind.
        case TInput::kEventMousePos:
            out.events.push(ImGuiInputEvent::pointer(float(e.b), float(e.c)));
            break;
        default:
            break;
        }
    }
    // Device 2 is the gamepad, the same value that frame() sets while the on-screen keyboard holds
    // gamepad mode.
    out.gamepadLast = input.lastDevice == 2;
    for (int button = TInput::kFirstGamepadButton; button < TInput::kButtonCount && button < 45; button++)
        out.buttonDown[button] = input.isButtonDown(button);
}

}  // namespace

// Creates no objects: it connects tools that must already exist, since both mDebugCommands and
// mDebugWindows are dereferenced. The targets keep a pointer to this game, so the commands must
// not be run after it is gone.
void Game::createDevTools()
{
    DebugCommands::Targets targets;
    targets.registry = mRegistry;
    targets.console = mConsole;
    targets.windows = mDebugWindows;
    targets.toggleProfiler = toggleGameProfiler;
    targets.renderer = gameRenderer;
    targets.context = this;
    mDebugCommands->setTargets(targets);
    mDebugWindows->commands = mDebugCommands;
}

// The windows hold a pointer to the commands, so they go first and never point at a deleted
// object. With the pointers cleared, a second call does no harm.
void Game::destroyDevTools()
{
    delete mDebugWindows;
    mDebugWindows = nullptr;
    delete mDebugCommands;
    mDebugCommands = nullptr;
}

void Game::applyProfilerCursor()
{
    if (mProfiler && mProfiler->isShown() && mProfiler->wantsMouse()) {
        // Both the current value and the request are set. frame() has already copied the requests
        // for this frame, so the request alone would act one frame late, and the current value
        // alone would be overwritten by the next copy.
        mCursorReleased = mCursorReleasedRequest = true;
        mGamepadPointer = mGamepadPointerRequest = false;
    }
}

ProfilerCounts Game::profilerCounts() const
{
    ProfilerCounts counts;
    if (mScene) {
        counts.bodies = mScene->kindList(EntityKind::Body).count();
        counts.shapes = mScene->kindList(EntityKind::Shape).count();
        counts.simulatedBodies = mScene->physics()->registeredBodies().count();
        if (mScene->particles)
            counts.particles = uint32_t(mScene->particles->getParticleCount());
    }
    if (mRenderer) {
        FrustumCulling& culling = mRenderer->culling();
        counts.visibleShapes = culling.visibleShapeCount;
        // Light types count from 1, the array from 0: types 1 to 5 fill slots 0 to 4.
        for (int type = 1; type <= 5; type++)
            counts.visibleLights[type - 1] = culling.getLightCount(type);
    }
    return counts;
}

// frame() calls this before beginDevFrame, which may clear the game's input; the other way round,
// F3 could not close a profiler that has taken the mouse.
void Game::handleDevKeys()
{
    if (mState != GAME_STATE_PLAY)
        return;
    // Hiding needs F3 alone. Showing also needs a start from the editor, or Alt and Shift held.
    if (mGameInput->wasKeyPressed(kKeyF3) && mProfiler) {
        if (mProfiler->isShown())
            mProfiler->setShown(false);
        else if (mStartedFromEditor || (mGameInput->isKeyDown(kKeyAlt) && mGameInput->isKeyDown(kKeyEitherShift)))
            mProfiler->setShown(true);
    }
    // Ends a test play and returns to the editor with the level now running. A pending quit is not
    // replaced by this request.
    if (mStartedFromEditor && mGameInput->wasKeyPressed(kKeyF4) && mPendingState != GAME_STATE_QUIT) {
        mEditorLevelPath = mCurrentLevel.path;
        requestState(GAME_STATE_EDIT, false, false);
    }
}

void Game::beginDevFrame()
{
    applyProfilerCursor();
    if (mImGui) {
        ImGuiInput input;
        // The UI copies the input before the reset below clears it; after the reset its windows
        // would get no clicks or keys.
        fillImGuiInput(*mGameInput, input);
        mImGui->newFrame(input);
    }
    // Input the tools take is not the game's (the pause action stays, so the game can still
    // be paused to bring up the pointer).
    if ((mProfiler && mProfiler->isShown() && mProfiler->wantsMouse()) || (mDebugWindows && mDebugWindows->wantsMouse))
        mGameInput->resetAllBut(INPUT_ACTION_PAUSE);
    if (mProfiler)
        mProfiler->beginFrame(mPaused);
}

void Game::drawDevTools()
{
    // The console draws onto the finished frame with its own font, under the UI's windows.
    mRendererContext->setFbo(nullptr, -1, nullptr);
    mConsole->draw(mStartedFromEditor, mRecording);
    // Without an open UI frame no window can be drawn, so only the recording indicator is left to
    // do.
    if (!mImGui || !mImGui->isInFrame()) {
        if (mRecording)
            mConsole->drawRecordingIndicator(mFrameCount, mRegistry->getString("game.input.pause").toUpper());
        return;
    }
    // The hosts of the level's scripts, in the scene's order.
    TArray<ScriptCore*> hosts;
    // Only play reads the scene's lists, as a load may be filling them on its own thread in
    // another state. Entities without a script core are left out.
    if (mScene && mState == GAME_STATE_PLAY)
        for (Entity* entity : mScene->kindList(EntityKind::Script))
            if (ScriptCore* core = scriptCoreOf(*static_cast<Script*>(entity)))
                hosts.push(core);
    if (mScene && mState == GAME_STATE_PLAY)
        for (Entity* entity : mScene->kindList(EntityKind::Screen))
            if (ScriptCore* core = scriptCoreOfScreen(*static_cast<Screen*>(entity)))
                hosts.push(core);
    mProfiler->endFrame(mPaused, hosts);
    drawDebugWindows(*mDebugWindows);
    if (mDebugWindows->memoryShown) {
        TJson::Element stats;
        collectMemoryStats(stats);
        drawMemoryWindow(*mDebugWindows, stats);
    }
    // The flag is added to, not replaced, so a claim on the mouse made by another window stands.
    // beginDevFrame reads it in the next frame.
    if (mDebugWindows->environmentShown && mScene && mState == GAME_STATE_PLAY)
        mDebugWindows->wantsMouse |= mScene->environment().showWindow(&mDebugWindows->environmentShown);
    if (mProfiler->isShown())
        mProfiler->draw(profilerCounts(), mDebugWindows, mModManager);
    // Recordings read the play view, which the indicator never reaches.
    if (mRecording)
        mConsole->drawRecordingIndicator(mFrameCount, mRegistry->getString("game.input.pause").toUpper());
    mImGui->render(nullptr);
}

// Hides the tools but keeps the objects, unlike destroyDevTools.
void Game::resetDevTools()
{
    if (mProfiler) {
        mProfiler->reset();
        mProfiler->setShown(false);
    }
    if (mDebugWindows) {
        mDebugWindows->logShown = false;
        mDebugWindows->registryShown = false;
        mDebugWindows->memoryShown = false;
        mDebugWindows->environmentShown = false;
    }
}

// Each part of the game that is present adds its own section; an absent one leaves no key, so
// readers must not count on any section being there.
void Game::collectMemoryStats(TJson::Element& stats) const
{
    uint64_t systemBytes = 0, videoBytes = 0;
    if (mRendererContext && mRendererContext->getVideoMemoryInfo(&systemBytes, &videoBytes)) {
        TJson::Element& video = stats["video_memory"];
        video["CPU"] = TJson::Element(TString::fromByteSize(systemBytes));
        video["GPU"] = TJson::Element(TString::fromByteSize(videoBytes));
    }
    if (mScene) {
        constexpr int kSources = 6;
        uint64_t data[kSources] = {}, collision[kSources] = {}, span[kSources] = {};
        for (Entity* entity : mScene->kindList(EntityKind::Shape)) {
            const Shape* shape = static_cast<const Shape*>(entity);
            const VoxelObject* grid = shape->grid;
            // The unsigned cast lets one comparison reject both ends: a source of -1 becomes
            // 4294967295 and is skipped, which keeps the array indices below in range.
            if (!grid || uint32_t(shape->source) >= uint32_t(kSources))
                continue;
            // Each factor is widened before multiplying, because 2048 x 2048 x 2048 already
            // overflows 32 bits. The count is later shown as bytes, one for each voxel.
            const uint64_t voxels = uint64_t(grid->sizeX) * uint64_t(grid->sizeY) * uint64_t(grid->sizeZ);
            data[shape->source] += voxels;
            if (grid->collisionFlags)
                collision[shape->source] += voxels;
            // The size along X plays no part here: a grid of 10 x 20 x 30 adds 2 x (30 + 600) =
            // 1260 bytes, beside 6000 for its data.
            if (grid->rowSpans)
                span[shape->source] += 2u * (uint64_t(grid->sizeZ) + uint64_t(grid->sizeY) * uint64_t(grid->sizeZ));
        }
        TJson::Element voxels;
        uint64_t total = 0;
        for (int source = 0; source < kSources; source++) {
            if (data[source] == 0 && collision[source] == 0 && span[source] == 0)
                continue;
            TJson::Element entry;
            // The reference points into entry, so the figures must be written before entry is
            // moved into the list.
            TJson::Element& figures = entry[shapeSourceName(source)];
            figures["Data"] = TJson::Element(TString::fromByteSize(data[source]));
            figures["Collision"] = TJson::Element(TString::fromByteSize(collision[source]));
            figures["Span"] = TJson::Element(TString::fromByteSize(span[source]));
            voxels.push(std::move(entry));
            total += data[source] + collision[source] + span[source];
        }
        // The total is the list's last element and is written even when no source had anything.
        TJson::Element last;
        last["Total"] = TJson::Element(TString::fromByteSize(total));
        voxels.push(std::move(last));
        stats["voxels"] = std::move(voxels);
    }
    // The mixer's figures under its own lock, only taken when free: the crash may have stopped
    // the thread that holds it, and the report must not wait for it.
    TAudio* mixer = mSoundManager ? mSoundManager->mixer : nullptr;
    if (mixer && mixer->lock.tryLock()) {
        const uint64_t loaded = uint64_t(mixer->loadedSampleBytes());
        const uint64_t streaming = uint64_t(mixer->streamingSampleBytes());
        // Released right after the two reads, so the mixer does not wait while the text is built.
        mixer->lock.unlock();
        TJson::Element& audio = stats["audio"];
        audio["Loaded"] = TJson::Element(TString::fromByteSize(loaded));
        audio["Streaming"] = TJson::Element(TString::fromByteSize(streaming));
        audio["Total"] = TJson::Element(TString::fromByteSize(loaded + streaming));
    }
    if (mScene && mScene->shadowVolume) {
        const TVec3& size = mScene->shadowVolumeSize;
        TJson::Element& volume = stats["shadow_volume"];
        volume["XYZ"] = TJson::Element(TString::fromFloat(size.x, 1) + "x" + TString::fromFloat(size.y, 1) + "x" +
                                       TString::fromFloat(size.z, 1));
        // The bytes its updates uploaded, over its last updates.
        if (const auto* uploads = dynamic_cast<const ShadowVolume*>(mScene->shadowVolume)) {
            volume["Max Size"] = TJson::Element(TString::fromByteSize(uploads->getMaxUploadSize()));
            volume["Avg Size"] = TJson::Element(TString::fromByteSize(uploads->getAverageUploadSize()));
            volume["Min Size"] = TJson::Element(TString::fromByteSize(uploads->getMinUploadSize()));
        }
    }
    if (mRegistry) {
        uint64_t entries = 0, bytes = 0;
        mRegistry->getMemoryStats(entries, bytes);
        TJson::Element& registry = stats["registry"];
        // The cast matches %llu on platforms where uint64_t is another type, such as unsigned
        // long.
        registry["Entries"] = TJson::Element(TString::format("%llu", (unsigned long long)entries));
        registry["Size"] = TJson::Element(TString::fromByteSize(bytes));
    }
}

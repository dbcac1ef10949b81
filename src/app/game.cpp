#include "app/game.h"
#include "app/gamepad_devices.h"
#include "game/input/generic_input_backend.h"

#include "app/crash/crash_handler.h"
#include "app/debug_commands.h"
#include "app/debug_console.h"
#include "app/debug_windows.h"
#include "app/profiler.h"
#include "app/device.h"
#include "app/displays.h"
#include "app/game_scene_effects.h"
#include "app/game_ui.h"
#include "app/scene_loader.h"
#include "app/window.h"
#include "audio/soundmanager.h"
#include "editor/editor.h"
#include "game/camera.h"
#include "game/haptics.h"
#include "game/input/gameinput.h"
#include "game/pathrecorder.h"
#include "game/player.h"
#include "game/scene_world_queries.h"
#include "render/renderer.h"
#include "world/entity/shape.h"
#include "render/skybox.h"
#include "os/os_memory.h"
#include "os/os_thread.h"
#include "platform/mods/mod_manager.h"
#include "platform/telemetry/telemetry_events.h"
#include "platform/platform.h"
#include "platform/promo/promo.h"
#include "platform/services/achievement_manager.h"
#include "platform/steam/steam_input.h"
#include "platform/pros/pros_client.h"
#include "script/script_platform.h"
#include "editor/panels/editor_panels.h"
#include "editor/view/editor_view.h"
#include "script/script_screen_host.h"
#include "script/scriptcore.h"
#include "script/ui/image_cache.h"
#include "script/ui/script_ui.h"
#include "tlib/script/tluascript.h"
#include "app/kept_player_files.h"
#include "tlib/base/tfilemanager.h"
#include "tlib/base/tjson.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tstream.h"
#include "tlib/base/tpath.h"
#include "tlib/base/trandom.h"
#include "tlib/base/tregistry.h"
#include "tlib/base/tresource.h"
#include "tlib/gfx/imgui/imgui_backend.h"
#include "tlib/gfx/tgpu_deleter.h"
#include "tlib/gfx/text/tfont_registry.h"
#include "tlib/gfx/text/tlocalization.h"
#include "tlib/gfx/trenderer_context.h"
#include "tlib/gfx/trenderer_factory.h"
#include "tlib/gfx/trenderer_settings.h"
#include "world/entity/interpolatedtransform.h"
#include "world/entity/script.h"
#include "world/entity/vehicle.h"
#include "world/physics/physics.h"
#include "world/entity/voxelobject.h"
#include "world/scene/scene.h"
#include "world/scene/scene_host.h"
#include "world/scene/scene_shadow.h"
#include "world/vox/brushcache.h"
#include "world/vox/palettemanager.h"
#include "world/vox/voxcache.h"

Game* gGame = nullptr;

namespace {

// What the scene's steps ask of the game: the player's health for "game.player.hit", the
// environment's ambience loop and how enclosed the listener is (the sound's acoustic probe). The
// renderer's point lights join when the renderer offers them. What the scene tells of its lifecycle reaches the player, who keeps bodies and
// shapes across frames, and the renderer's queued drawing.
class GameSceneHost : public SceneHost {
public:
    float playerHealth() override { return gGame && gGame->getPlayer() ? gGame->getPlayer()->mHealth : 0.0f; }
    void playAmbience(const TString& path, float volume, int32_t group) override
    {
        SoundManager* sound = gGame ? gGame->getSoundManager() : nullptr;
        if (!sound)
            return;
        TAudioChannel* channel = group == 1 ? sound->ambienceGroup : group == 2 ? sound->musicGroup : sound->worldGroup;
        sound->playAmbience(path, volume, channel);
    }
    bool listenerPosition(TVec3& out) override
    {
        Camera* camera = gGame ? gGame->getCamera() : nullptr;
        if (!camera)
            return false;
        out = camera->mTransform.pos;
        return true;
    }
    float listenerEnclosure() override
    {
        SoundManager* sound = gGame ? gGame->getSoundManager() : nullptr;
        return sound ? sound->indoorAmount : 0.0f;
    }
    bool weatherView(TTransform& view, bool& mapOpen) override
    {
        Camera* camera = gGame ? gGame->getCamera() : nullptr;
        if (!camera)
            return false;
        view = camera->mTransform;
        mapOpen = gGame->isMapOpen();
        return true;
    }

    void writePlayer(BinWriter& writer) override
    {
        if (gGame && gGame->getPlayer())
            gGame->getPlayer()->save(writer);
    }
    bool readPlayer(BinReader& reader) override
    {
        return gGame && gGame->getPlayer() ? gGame->getPlayer()->load(reader) : true;
    }
    void prepareQuicksave() override
    {
        if (Player* player = gGame ? gGame->getPlayer() : nullptr) {
            player->releaseGrab();
            player->dropToolModel();
        }
    }
    void listActiveMods(TArray<TString>& ids) override
    {
        if (ModManager* mods = gGame ? gGame->getModManager() : nullptr)
            for (const ModInfo* mod : mods->getActiveDataMods())
                ids.push(mod->id);
        if (gGame)
            for (const TString& id : gGame->levelSpawnMods())
                ids.push(id);
    }
    // Mods carry no revision text yet: a known mod counts as revision "0".
    bool findMod(const TString& id, TString& knownId, TString& revision) override
    {
        ModManager* mods = gGame ? gGame->getModManager() : nullptr;
        const ModInfo* mod = mods ? mods->findMod(id) : nullptr;
        if (!mod)
            return false;
        knownId = mod->id;
        revision = "0";
        return true;
    }
    bool isModSwitchedOff(const TString& id) override
    {
        ModManager* mods = gGame ? gGame->getModManager() : nullptr;
        const ModInfo* mod = mods ? mods->findMod(id) : nullptr;
        // Only a global mod is switched; the level's own mod and the switched-on ones are active.
        if (!mod || !mod->override || mods->isActiveMod(mod->id))
            return false;
        return gGame->levelSpawnMods().indexOf(mod->id) < 0;
    }
    bool isModOnlySpawnedFrom(const TString& id) override
    {
        ModManager* mods = gGame ? gGame->getModManager() : nullptr;
        const ModInfo* mod = mods ? mods->findMod(id) : nullptr;
        return mod && !mods->isActiveMod(mod->id) && gGame->levelSpawnMods().indexOf(mod->id) >= 0;
    }
    void listSpawnMods(TArray<TString>& ids, TArray<TString>& folders) override
    {
        if (ModManager* mods = gGame ? gGame->getModManager() : nullptr)
            for (const auto& entry : mods->getMods()) {
                ids.push(entry.second->id);
                folders.push(entry.second->folder);
            }
    }
    void entityRemoved(const Entity& entity) override
    {
        if (gGame)
            gGame->toolObjects().forget(&entity);
        // No outline or highlight request may outlive its shape.
        Renderer* renderer = gGame ? gGame->getRenderer() : nullptr;
        if (renderer && entity.kind == EntityKind::Shape)
            renderer->removeOutline(&entity);
        Player* player = gGame ? gGame->getPlayer() : nullptr;
        if (!player)
            return;
        if (entity.kind == EntityKind::Body)
            player->onBodyRemoved(&entity);
        else if (entity.kind == EntityKind::Shape)
            player->onShapeRemoved(&entity);
    }
    void screenSwitched(const Screen&, bool enabled) override
    {
        if (gGame)
            gGame->screenSwitched(enabled);
    }
    const GameInput* scriptInput(const Script& script) override
    {
        if (!gGame || gGame->lastUiInteraction() == 0)
            return nullptr;
        const ScriptCore* core = scriptCoreOf(script);
        return core && reinterpret_cast<uint64_t>(core) == gGame->lastUiInteraction() ? gGame->getGameInput() : nullptr;
    }
    // Fires, timed lights and the scripts' PointLight light the next rendered frame.
    void drawPointLight(const TVec3& position, const TColor& colour, float size, float minSize, float reach,
                        float flag) override
    {
        if (Renderer* renderer = gGame ? gGame->getRenderer() : nullptr)
            renderer->drawPointLight(position, colour, size, minSize, reach, flag);
    }
    // The scripts' drawing for the next rendered frame goes to the renderer.
    void debugLine(const TVec3& from, const TVec3& to, const TColor& colour) override
    {
        if (Renderer* renderer = gGame ? gGame->getRenderer() : nullptr)
            renderer->debugLine(from, to, colour);
    }
    void drawLine(const TVec3& from, const TVec3& to, const TColor& colour) override
    {
        if (Renderer* renderer = gGame ? gGame->getRenderer() : nullptr)
            renderer->drawLine(from, to, colour, colour, true);
    }
    void debugWatch(const TString& name, const TString& text) override
    {
        if (Console* console = gGame ? gGame->getConsole() : nullptr)
            console->setWatch(name, text);
    }
    void drawOutline(const Shape* shape, const TColor& colour) override
    {
        if (Renderer* renderer = gGame ? gGame->getRenderer() : nullptr)
            renderer->drawOutline(shape, colour);
    }
    void drawHighlight(const Shape* shape, float amount) override
    {
        if (Renderer* renderer = gGame ? gGame->getRenderer() : nullptr)
            renderer->drawHighlight(shape, amount);
    }
    void drawSprite(void* sprite, const TTransform& transform, float width, float height, const TColor& colour,
                    bool depthTest, bool additive) override
    {
        Renderer* renderer = gGame ? gGame->getRenderer() : nullptr;
        if (!renderer)
            return;
        SpriteRequest request;
        request.texture = static_cast<TTexture*>(sprite);
        request.width = width;
        request.height = height;
        request.transform = transform;
        request.colour = colour;
        request.depthTest = depthTest ? 1 : 0;
        request.additive = additive ? 1 : 0;
        renderer->drawSprite(request);
    }
    void readVehicleControls(const GameInput& input, VehicleControls& out) override
    {
        ::readVehicleControls(input, out);
    }
    // The flashlight follows the camera's current view; it switches in every view but the free
    // camera.
    bool readFlashlightView(const GameInput& input, FlashlightView& out) override
    {
        Camera* camera = gGame ? gGame->getCamera() : nullptr;
        Player* player = gGame ? gGame->getPlayer() : nullptr;
        if (!camera || !player)
            return false;
        out.switchPressed = input.wasActionPressed(INPUT_ACTION_FLASHLIGHT);
        out.switchAllowed = camera->mMode != Camera::Free;
        out.mapOpen = gGame->isMapOpen();
        out.cameraPosition = camera->mTransform.pos;
        out.cameraRotation = camera->mTransform.rot;
        out.playerPosition = player->mTransform.pos;
        return true;
    }
    void flashlightSwitched(bool on, const TVec3& at) override
    {
        if (SoundManager* sound = gGame ? gGame->getSoundManager() : nullptr)
            (on ? sound->clickDown : sound->clickUp).playAt(at, 1.0f, 1.0f, false);
    }
    void playerEnteredVehicle() override
    {
        if (Player* player = gGame ? gGame->getPlayer() : nullptr)
            player->releaseGrab();
    }
    void playerLeftVehicle(const TVec3& position, const TVec3& velocity) override
    {
        Player* player = gGame ? gGame->getPlayer() : nullptr;
        if (!player)
            return;
        const Camera* camera = gGame->getCamera();
        const TVec3 forward =
            camera ? TQuat::rotate(camera->mTransform.rot, TVec3(0.0f, 0.0f, -1.0f)) : TVec3(0.0f, 0.0f, -1.0f);
        player->leaveVehicleAt(position, velocity, forward);
    }
    void sceneReset() override
    {
        if (!gGame)
            return;
        gGame->toolObjects().reset();
        if (PathRecorder* paths = gGame->getPathRecorder())
            paths->resetPlayback();
        if (Player* player = gGame->getPlayer())
            player->clearReferences();
        if (Renderer* renderer = gGame->getRenderer()) {
            renderer->clearPointLights();
            renderer->clearDebugDraw();
        }
    }
};

GameSceneHost gSceneHost;

// What a script needs to know of the mod it belongs to; false for no mod.
bool describeScriptMod(const ModInfo* info, ScriptMod& mod)
{
    if (!info)
        return false;
    mod.id = info->id;
    mod.folder = info->folder;
    mod.sourceKind = info->kind;
    return true;
}

// The mods' texts join the game's language tables: an active mod's own table overrides the
// game's keys, the texts of other mods' spawnable items only add keys.
class GameModLocalisation : public ModLocalisation {
public:
    int32_t languageIndex() override
    {
        const Localization* localization = getLocalization();
        return localization ? localization->getLanguage() : kLanguageEnglish;
    }
    void loadModStrings(const TString& folder, bool modTable) override
    {
        Localization* localization = getLocalization();
        if (!localization)
            return;
        if (modTable)
            localization->loadModOverrides(folder);
        else
            localization->loadModStrings(folder);
    }
    TString text(const char* key) override
    {
        const Localization* localization = getLocalization();
        return localization ? localization->translate(TString("loc@") + key) : TString();
    }
};

GameModLocalisation gModLocalisation;

// What the mod manager reports: its telemetry events, the menu's "updatemods" and the mods the
// player switches off, whose streams stop.
class GameModHost : public ModManagerHost {
public:
    Game* game = nullptr;
    void modEvent(const TString& modId, int32_t action) override { TelemetryEvents::sendModManagerEvent(modId, action); }
    void modSwitchedOff(const TString& modId) override
    {
        if (SoundManager* sound = game ? game->getSoundManager() : nullptr)
            sound->noteModSwitchedOff(modId);
    }
    void menuCommand(const char* command) override
    {
        if (game && game->getMenuScreen())
            game->getMenuScreen()->handleCommand(command);
    }
};

GameModHost gModHost;

}  // namespace

const char* gameStateName(int32_t state)
{
    static const char* const kNames[] = {"SPLASH", "MENU", "UI", "LOADING", "PLAY", "EDIT", "QUIT"};
    return state >= 1 && state <= 7 ? kNames[state - 1] : "unknown";
}

float getStepInterpolation()
{
    return gGame ? gGame->interpolation() : 0.0f;
}

int32_t getStepCount()
{
    return gGame ? gGame->stepCount() : 0;
}

TString gameUserFile(bool saveFolder, const char* name)
{
    const ResourceManager& resources = ResourceManager::get();
    const TString& folder = saveFolder ? resources.getSaveFolder() : resources.getSettingsFolder();
    if (folder.isEmpty())
        return TString();
    return saveFolder ? resources.getSavePath(name) : resources.getSettingsPath(name);
}

void addGameGpuCrashInfo(TJson::Element& root)
{
    if (gGame && gGame->getRendererContext())
        addGpuToCrashReport(root, gGame->getRendererContext()->getCaps());
}

void addGameMemoryCrashInfo(TJson::Element& root)
{
    // Megabytes: the report's integers are 32 bits wide.
    TJson::Element& memory = root["memory"];
    memory["process_private_mb"] = TJson::Element(int(osProcessPrivateBytes() >> 20));
    memory["available_physical_mb"] = TJson::Element(int(osAvailablePhysicalMemory() >> 20));
    if (gGame)
        gGame->collectMemoryStats(memory);
}

// The mods known to the game and which of them are switched on.
static void addGameModCrashInfo(TJson::Element& root)
{
    if (gGame && gGame->getModManager())
        gGame->getModManager()->writeCrashInfo(root);
    else
        root["active_mods"] = TJson::Element("empty");
}

// The engine's own UI scripts, as paths under the data folder.
TString Game::dataPath(const char* relative) const
{
    return resolveResourcePath(relative);
}

Game::Game(Device* device, const TRendererSettings& settings, TRendererContext* renderer)
{
    TLogFlagScope initTag(LOG_TAG_INIT);
    randomSeedFromTime();
    createVoxCache();

    gGame = this;
    addCrashCallback(addGameGpuCrashInfo);
    addCrashCallback(addGameMemoryCrashInfo);
    addCrashCallback(addLuaCallstacks);
    mDevice = device;

    // The script layer makes the hosts of the scene's script entities and reads the frame time.
    installScriptEntityFactory();
    installScreenUiFactory();
    ScriptHostHooks scriptHooks;
    // A script's mod decides what it may call and where its lines are logged; the mod manager
    // knows the mods once it has scanned them.
    scriptHooks.findModByPath = [](const TString& path, ScriptMod& mod) {
        ModManager* mods = gGame ? gGame->getModManager() : nullptr;
        return describeScriptMod(mods ? mods->findModByPath(path) : nullptr, mod);
    };
    // A restored script's mods are checked against those installed and active, never taken on
    // the saved game's word.
    scriptHooks.findModById = [](const TString& id, ScriptMod& mod) {
        ModManager* mods = gGame ? gGame->getModManager() : nullptr;
        return describeScriptMod(mods ? mods->findMod(id) : nullptr, mod);
    };
    scriptHooks.isModActive = [](const TString& id) {
        ModManager* mods = gGame ? gGame->getModManager() : nullptr;
        return mods && mods->isActiveMod(id);
    };
    scriptHooks.frameTime = [] { return gGame ? gGame->frameDeltaTime() : 0.0f; };
    scriptHooks.registry = []() -> Registry* { return gGame ? gGame->getRegistry() : nullptr; };
    // A script's sounds and loops come from the sound manager, its sprites from the renderer.
    // A file the script host found in the script's own folders is opened as it stands.
    scriptHooks.loadResource = [](int32_t kind, const TString& path, bool ownFile) -> void* {
        SoundManager* sound = gGame ? gGame->getSoundManager() : nullptr;
        const ResourceOrigin origin = ownFile ? ResourceOrigin::User : ResourceOrigin::Content;
        if (kind == ScriptResource::Sprite) {
            Renderer* renderer = gGame ? gGame->getRenderer() : nullptr;
            // The same file, opened the same way, as the script's admission read (admitSprite).
            ResourceOrigin spriteOrigin = ResourceOrigin::Content;
            const TString file = ScriptCore::spriteFileOf(path, ownFile, spriteOrigin);
            if (!renderer)
                return nullptr;
            // A script's load is given a slice of what the script has left of its share, and goes
            // on in later frames when that is not enough (null until then); its time is the
            // script's.
            const int64_t slice = ScriptCore::loadSliceNs();
            if (slice <= 0)
                return static_cast<void*>(renderer->loadSprite(file, spriteOrigin));
            int64_t spent = 0;
            TTexture* texture = renderer->loadSprite(file, spriteOrigin, slice, &spent);
            TLuaScript::chargeProcessorToCurrent(spent);
            return static_cast<void*>(texture);
        }
        if (!sound)
            return nullptr;
        // A script's own file that is not there is told by the script host, in the words its
        // author wrote (ScriptCore::loadResource): null says so. A sound's decode is given the
        // same slice as a sprite's; its handle is the script's at once and plays nothing until
        // the decode is done.
        const int64_t slice = ScriptCore::loadSliceNs();
        int64_t spent = 0;
        void* loaded = nullptr;
        if (kind == ScriptResource::Sound) {
            SoundBank* bank = sound->loadSound(path, "snd", origin, !ownFile, slice, &spent);
            loaded = ownFile && bank->isMissing() ? nullptr : static_cast<void*>(bank);
        } else {
            SoundLoop* loop = sound->loadLoop(path, "snd", origin, !ownFile, slice, &spent);
            loaded = ownFile && loop->isMissing() ? nullptr : static_cast<void*>(loop);
        }
        TLuaScript::chargeProcessorToCurrent(spent);
        return loaded;
    };
    scriptHooks.unloadResource = [](int32_t kind, const TString& path, bool ownFile) {
        const ResourceOrigin origin = ownFile ? ResourceOrigin::User : ResourceOrigin::Content;
        if (SoundManager* sound = gGame ? gGame->getSoundManager() : nullptr) {
            if (kind == ScriptResource::Sound)
                sound->unloadSound(path, "snd", origin);
            else if (kind == ScriptResource::Loop)
                sound->unloadLoop(path, "snd", origin);
        }
    };
    scriptHooks.setPaused = [](bool paused) {
        if (gGame && gGame->isPaused() != paused) {
            gGame->setPaused(paused);
            gGame->seedRegistry();  // "game.paused" follows at once, as after the pause key
        }
    };
    setScriptHostHooks(scriptHooks);
    installGameScriptWorld(true);

    mRegistry = new Registry();
    backupSavegame();
    const TString savegamePath = gameUserFile(true, "savegame.xml");
    if (fileExists(savegamePath))
        mRegistry->loadXml("savegame", savegamePath);
    mRegistry->migrateSavegame();
    const TString optionsPath = gameUserFile(false, "options.xml");
    if (fileExists(optionsPath))
        mRegistry->loadXml("options", optionsPath);
    mOptions.seedDefaults(*mRegistry);
    mOptions.read(*mRegistry);

    mWidth = device ? device->getWidth() : 0;
    mHeight = device ? device->getHeight() : 0;
    TLog::printf(LOG_INFO, "Starting up in resolution: %dx%d", mWidth, mHeight);

    if (renderer) {
        mRendererContext = renderer;
        createSceneRenderer();
        createMainTargets();
    } else {
        createRenderer(settings);
    }
    // Without a back end nothing below can be built. The choice already logged the failure,
    // told the player and asked the process to quit; the run skips its main loop and destroys
    // this half-built game, and the process ends with an error code instead of a crash report.
    if (!mRendererContext)
        return;
    createComposeConstants();

    // The immediate-mode UI of the developer tools and the editor's panels, its settings
    // under "options.imgui".
    mImGui = new ImGuiBackend(mRendererContext, device ? device->getWidth() : mWidth, device ? device->getHeight() : mHeight,
                              mWidth, mHeight, mRegistry, "options.imgui", IMGUI_SCALE_OFF);
    mThreadedLoading = mRendererContext->getApiKind() != TRendererContext::kApiOpenGL;

    // The script UI (it draws with the scene renderer's catalogue): the cache of downloaded
    // images, and a UI context for every screen whose script draws.
    ImageCache::create();
    ImageCache::setDownloader(&ProsClient::httpGet);
    mUiLink = new GameUiLink(*this);
    setUiGameLink(mUiLink);
    scriptHooks.createUi = [](ScriptCore& host) -> ScriptUiLayer* {
        return gGame && gGame->getRendererContext() ? new ScriptUi(host, *gGame->getRendererContext()) : nullptr;
    };
    setScriptHostHooks(scriptHooks);

    // Images the PROS service sends (mod previews) become textures through the back end.
    ProsClient::setTextureDecoder([](TMemoryStream& bytes, const TString& name) -> TTexture* {
        TRendererContext* context = gGame ? gGame->getRendererContext() : nullptr;
        if (!context)
            return nullptr;
        TTextureOptions options;
        options.filter = TTextureDesc::kFilterLinear;
        options.address = TTextureDesc::kAddressClampToEdge;
        return context->createTextureFromMemory(bytes, options, name.c_str());
    });
    // The account link's QR code joins the UI's images.
    ProsClient::setImageStore([](const TString& name, TTexture*& texture) {
        if (ImageCache* cache = ImageCache::get())
            cache->add(name, texture);
    });

    mModManager = new ModManager(mRegistry);
    mModManager->setLocalisation(&gModLocalisation);
    gModHost.game = this;
    mModManager->setHost(&gModHost);
    addCrashCallback(addGameModCrashInfo);
    // Game data paths reach an active mod's files while a level loads and plays. The resolver
    // is in place before the sound banks start loading on the workers, which resolve through it.
    ResourceManager::get().setDataPathResolver(mModManager);

    mSoundManager = new SoundManager();
    mToolObjects.setSound(mSoundManager);
    mSoundManager->loadBanks();

    mLocalization = new Localization(Localization::languageFromOption(mRegistry->getString("options.language")));
    // An empty option took the system's language: the choice is kept, so that it stays the
    // same when the system's changes.
    keepLanguage();
    setLocalization(mLocalization);
    mFontRegistry = new FontRegistry();
    checkUiFontFiles();

    mPaletteManager = new PaletteManager(mRendererContext);
    setPaletteManager(mPaletteManager);
    mBrushCache = new BrushCache();
    setBrushCache(mBrushCache);
    mPathRecorder = new PathRecorder(mRegistry);
    // The scene's environment loads its sky through the renderer's cube map.
    setSkyboxFactory(createSkybox);
    mScene = new Scene(mRendererContext);
    setGameScene(mScene);
    attachScene(true);
    setStepClock(getStepCount, getStepInterpolation);
    mCamera = new Camera();
    mEditor = new Editor(mRendererContext, this);
    mScene->setLevelPreprocessor(mEditor);
    // The editor's windows and menus are drawn by its panels inside the view's UI frame; Quit
    // in the File menu (after the unsaved-changes question) goes back to the main menu.
    mEditorPanels = new EditorPanels();
    mEditorPanelServices = createGameEditorPanelServices(*this);
    mEditorPanels->services = mEditorPanelServices;
    attachEditorPanels(*mEditorPanels, *mEditor);
    mEditor->view().setUiBackend(mImGui);
    mEditor->view().setPanelDrawer([this] {
        // The window's close button is guarded in EDIT: the panels ask about unsaved changes.
        if (isCloseRequested()) {
            clearCloseRequested();
            mEditorPanels->closeRequested = true;
        }
        drawEditorPanels(*mEditorPanels, *mEditor);
        if (mEditorPanels->quitRequested) {
            mEditorPanels->quitRequested = false;
            requestState(GAME_STATE_MENU, false, false);
        }
        if (mEditorPanels->closeConfirmed) {
            mEditorPanels->closeConfirmed = false;
            releaseClose();
            requestState(GAME_STATE_QUIT, false, false);
        }
    });

    mLoadingScreen = new Hud();
    mHudScreen = new Hud();
    mMenuScreen = new Hud();
    mUiScreen = new Hud();
    mCommonScreen = new Hud();

    mPlayer = new Player();
    mConsole = new Console(mRenderer);
    mGameInput = new GameInput();
    // The platform's controller input; without a controller the keyboard and mouse drive the
    // actions. A test may have handed in a scripted back end already.
    // While Steam offers its controller input, the pads come through it; otherwise the game
    // reads them itself. The platform is made here either way, with its services and file
    // manager, as the rest of the game expects.
    if (!mInputBackend) {
        InputBackend* platformInput = Platform::get()->getInputBackend();
        if (dynamic_cast<CSteamInput*>(platformInput)) {
            mInputBackend = platformInput;
        } else {
            // The window's keyboard, mouse and touches come through the back end's devices.
            mGenericInput = new GenericInputBackend(new OsGamepadProvider(), new InputDevices());
            mInputBackend = mGenericInput;
            setWindowInputDevices(mGenericInput->devices());
        }
    }
    mGameInput->init(mInputBackend);
    gatherSystemInfo();
    // The core natives' view of the platform: achievements, users, controllers.
    ScriptPlatformLink platformLink;
    platformLink.input = mInputBackend;
    if (Platform::exists()) {
        platformLink.achievements = Platform::get()->getAchievementManager();
        // Unlocks are reported with the player's play time from this game's registry.
        platformLink.achievements->setEventRegistry(mRegistry);
        platformLink.users = Platform::get()->getUserManager();
        platformLink.runningOnSteamDeck = Platform::get()->isRunningOnSteamDeck();
    }
    platformLink.findMod = [](const TString& id, ScriptMod& mod) {
        ModManager* mods = gGame ? gGame->getModManager() : nullptr;
        return describeScriptMod(mods ? mods->findMod(id) : nullptr, mod);
    };
    platformLink.expandLevel = [](TInputStream& in, int64_t byteCount, TOutputStream& out) {
        Editor* editor = gGame ? gGame->getEditor() : nullptr;
        if (!editor)
            return false;
        // Every layer's content counts for the check, whatever the editor shows.
        const bool useLayers = editor->useLayers();
        editor->setUseLayers(false);
        const bool parsed = editor->processLevel(in, byteCount, TString(), out, false);
        editor->setUseLayers(useLayers);
        return parsed;
    };
    setScriptPlatformLink(platformLink);
    mHaptics = new HapticManager();
    mHaptics->game.registry = mRegistry;
    mHaptics->game.input = mGameInput;
    Player::GameState& player = mPlayer->game;
    player.registry = mRegistry;
    player.sound = mSoundManager;
    player.haptics = mHaptics;
    player.input = mGameInput;
    player.camera = mCamera;
    player.scene = mScene;
    player.toolObjects = &mToolObjects;
    mToolObjects.setHaptics(mHaptics);
    mScene->physics()->participant = mPlayer;
    mCamera->game.registry = mRegistry;
    mCamera->game.view = &mGameCamera;
    GameSceneEffects::Services effects;
    effects.sound = mSoundManager;
    effects.haptics = mHaptics;
    effects.player = mPlayer;
    effects.camera = mCamera;
    effects.registry = mRegistry;
    effects.scene = mScene;
    effects.renderer = []() -> Renderer* { return gGame ? gGame->getRenderer() : nullptr; };
    mSceneEffects = new GameSceneEffects(effects);
    mScene->effects = mSceneEffects;
    mWorldQueries = new SceneWorldQueries(mScene);
    player.queries = mWorldQueries;
    mCamera->game.world = mWorldQueries;

    mLoadingThread = new SceneLoadingThread(mRendererContext, mThreadedLoading);
    mLoadingThread->start();
    // A loading thread that cannot use the graphics context cannot build a level's GPU
    // resources: levels then load on the main thread, as they always do with OpenGL.
    if (!mLoadingThread->waitForContext()) {
        TLog::print(LOG_WARNING, "The scene loading thread could not use the graphics context: levels load on "
                                 "the main thread, without a loading screen");
        delete mLoadingThread;
        mThreadedLoading = false;
        mLoadingThread = new SceneLoadingThread(mRendererContext, false);
        mLoadingThread->start();
    }

    mDebugWindows = new DebugWindows();
    mDebugWindows->registry = mRegistry;
    mDebugCommands = new DebugCommands();
    createDevTools();

    mSoundManager->finishLoads();

    mState = GAME_STATE_NONE;
    mModManager->setGameState(mState);
    seedRegistry();

    mModManager->refresh();
    // Players drop their mods into the documents "mods" folder: it must exist, and the log and
    // the Mods page ("mods.localfolder") name it, so that a player knows where to put one.
    const TString& documents = ResourceManager::get().getDocumentsFolder();
    if (!documents.isEmpty()) {
        const TString modsFolder = ResourceManager::get().getDocumentsPath("mods");
        if (!isFolder(modsFolder) && !createFolder(modsFolder))
            mRegistry->setBool("game.saveerror", true);
        TLog::printf(LOG_INFO, "Local mods folder: %s", modsFolder.c_str());
        mRegistry->setString("mods.localfolder", modsFolder);
    }

    mMenuScreen->load(dataPath("ui/menu.lua"));
    mMenuScreen->handleCommand("start");
    mPlayer->resetTools();
    mLoadingScreen->load(dataPath("ui/loading.lua"));
    mCommonScreen->load(dataPath("ui/ui_common.lua"));

    if (device && device->wasRestarted()) {
        switchState(GAME_STATE_MENU);
        mMenuScreen->handleCommand("opendisplayoptions");
    } else {
        requestState(GAME_STATE_SPLASH, false, false);
        relayIntents();
    }

    // The documents "mods" folder, where local mods live: made when missing; when it still does
    // not exist the scripts are told through "game.saveerror" and can say so.
    const TString modsFolder = ResourceManager::get().getDocumentsPath("mods");
    if (!isFolder(modsFolder))
        createFolder(modsFolder);
    if (!isFolder(modsFolder)) {
        TLog::printf(LOG_WARNING, "Cannot create the mods folder %s", modsFolder.c_str());
        mRegistry->setBool("game.saveerror", true);
    }

    mTempFilePath = gameUserFile(false, "temp.xml");
    // An achievement's unlock event reports the play time of the moment.
    TelemetryEvents::setPlayTimeAccounting([](void* game) { static_cast<Game*>(game)->accountPlayTime(true); }, this);
    Promo::startSync(mPromoSync, *mRegistry);
    mProfiler = new Profiler();
    mPauseMenuText = TString();
    // The renderer has built its shaders: the driver's threads for that are running.
    keepThreadsInCpuSet();
    // From here on a stop keeps the player's files, whatever the main thread is doing.
    keepPlayerFilesForAStop(true);
}

void Game::keepThreadsInCpuSet()
{
    const int narrowed = osKeepThreadsInProcessCpuSet();
    if (narrowed > 0)
        TLog::printf(LOG_INFO, "%d threads that ran outside the process's CPU set were brought back into it", narrowed);
}

bool Game::writePlayerFiles()
{
    if (!mRegistry)
        return true;
    // A level still loading fills the scene (and its keys) on the loading thread.
    if (mLoadingThread)
        mLoadingThread->waitIdle();
    accountPlayTime(true);
    saveChangedSettings(true);
    return !mRegistry->isModified("options") && !mRegistry->isModified("savegame");
}

Game::~Game()
{
    keepPlayerFilesForAStop(false);
    // A level still loading (the window closed during LOADING) fills the scene on the loading
    // thread: let it finish before the scene is reset and the thread's job destroyed.
    // A game whose back end could not be made stopped after its registry: everything below
    // may be missing.
    if (mLoadingThread)
        mLoadingThread->waitIdle();
    delete mQuickloadRecord;
    mQuickloadRecord = nullptr;
    // A recording still running ends here, so that its sound file gets its complete header.
    stopScreenRecording();
    // What the player set and played reaches the disk before the registry goes.
    TelemetryEvents::setPlayTimeAccounting(nullptr, nullptr);
    if (mRegistry) {
        accountPlayTime(true);
        saveChangedSettings(true);
    }
    ProsClient::setTextureDecoder(nullptr);
    ProsClient::setImageStore(nullptr);
    if (mScene)
        mScene->reset();
    setScriptHostHooks(ScriptHostHooks());
    installGameScriptWorld(false);
    setScriptPlatformLink(ScriptPlatformLink());
    if (Platform::exists())
        Platform::get()->getAchievementManager()->setEventRegistry(nullptr);

    releaseFbo(mMainTarget);
    releaseFbo(mOverlayTarget);
    releaseFbo(mScreenshotTarget);
    releaseComposeConstants();
    mMainTarget = mOverlayTarget = mUiTarget = mComposeTarget = mScreenshotTarget = nullptr;

    delete mLoadingThread;
    mLoadingThread = nullptr;
    delete mConsole;
    mConsole = nullptr;
    destroyDevTools();

    // A level still playing ends here for the telemetry.
    if (mRegistry)
        TelemetryEvents::sendLevelEndEvent(*mRegistry);
    if (mModManager) {
        ResourceManager::get().setDataPathResolver(nullptr);
        mModManager->setLocalisation(nullptr);
        mModManager->setHost(nullptr);
        mModManager->shutdown();
        delete mModManager;
        mModManager = nullptr;
    }

    delete mHudScreen;
    delete mMenuScreen;
    delete mLoadingScreen;
    delete mUiScreen;
    delete mCommonScreen;
    delete mSplashScreen;
    mHudScreen = mMenuScreen = mLoadingScreen = mUiScreen = mCommonScreen = mSplashScreen = nullptr;
    // The screens' UI contexts are gone; what they drew with goes before the back end.
    setUiGameLink(nullptr);
    delete mUiLink;
    mUiLink = nullptr;
    ImageCache::setDownloader(nullptr);
    ImageCache::destroy();

    // The editor empties the palette manager and the model cache, so both still exist here.
    if (mScene) {
        mScene->setLevelPreprocessor(nullptr);
        mScene->effects = nullptr;
        mScene->physics()->participant = nullptr;
    }
    delete mEditor;
    delete mEditorPanels;
    delete mEditorPanelServices;
    delete mHaptics;
    delete mGameInput;
    delete mCamera;
    setGameScene(nullptr);
    setStepClock(nullptr, nullptr);
    delete mScene;
    setSceneShadowVolumeMaker(nullptr);
    setSkyboxFactory(nullptr);
    delete mSceneEffects;
    delete mWorldQueries;
    delete mPathRecorder;
    delete mPlayer;
    delete mSoundManager;
    delete mFontRegistry;
    setLocalization(nullptr);
    delete mLocalization;
    setBrushCache(nullptr);
    delete mBrushCache;
    setPaletteManager(nullptr);
    delete mPaletteManager;
    // Cached models hand their voxel textures to the deferred deleter: before the back end goes.
    destroyVoxCache();
    setVoxelTextureUploader(nullptr);
    setVoxelRendererContext(nullptr);
    if (mRenderer)
        mRenderer->destroy();
    delete mRenderer;
    // The UI hands its texture and pipeline to the back end's deferred deleter.
    delete mImGui;
    mImGui = nullptr;
    delete mRendererContext;
    delete mRegistry;
    delete mKeptPlayerFiles;
    mKeptPlayerFiles = nullptr;
    Promo::stopSync(mPromoSync);
    delete mProfiler;
    mProfiler = nullptr;
    if (mInputBackend == mGenericInput)
        mInputBackend = nullptr;
    if (mGenericInput && windowInputDevices() == mGenericInput->devices())
        setWindowInputDevices(nullptr);
    delete mGenericInput;
    mGenericInput = nullptr;

    if (gGame == this)
        gGame = nullptr;
}

void Game::attachScene(bool attached)
{
    mScene->setRegistry(attached ? mRegistry : nullptr);
    mScene->setHost(attached ? &gSceneHost : nullptr);
    if (attached)
        mScene->seedLevelKeys();
}

void Game::setFrameClock(GameClock* clock)
{
    mClock = clock;
    if (mClock)
        mClock->restart();
    else
        mFrameTimer.reset();
}

void Game::onFocusLost()
{
    if (mDevice && mDevice->getDisplayMode() == DISPLAY_MODE_EXCLUSIVE) {
        TLogFlagScope tag(LOG_TAG_WINDOW);
        TLog::printf(LOG_INFO, "Minimizing fullscreen window on pause width = %i, height = %i", mWidth, mHeight);
        mRendererContext->resizeOutput(mWidth, mHeight, false, mDevice->getDisplayIndex());
        mDevice->minimizeWindow(true);
        if (mDevice->isWindowActive())
            TLog::printf(LOG_INFO, "Window was unexpectedly activated");
    }
}

void Game::onFocusRegained()
{
    if (mDevice && mDevice->getDisplayMode() == DISPLAY_MODE_EXCLUSIVE) {
        TLogFlagScope tag(LOG_TAG_WINDOW);
        TLog::printf(LOG_INFO, "Restoring fullscreen window after pause width = %i, height = %i", mWidth, mHeight);
        mRendererContext->resizeOutput(mWidth, mHeight, true, mDevice->getDisplayIndex());
        mDevice->minimizeWindow(false);
        if (!mDevice->isWindowActive())
            TLog::printf(LOG_INFO, "Window was unexpectedly deactivated");
    }
}

void Game::suspend()
{
    mSoundManager->suspend();
    if (FileManager* files = FileManager::get())
        files->suspend();
}

void Game::resume()
{
    if (FileManager* files = FileManager::get())
        files->resume();
    mSoundManager->resume();
    if (mState == GAME_STATE_PLAY && playerOrVehicleInteractive())
        mPaused = true;
}

bool Game::playerOrVehicleInteractive()
{
    return mState == GAME_STATE_PLAY &&
           (mRegistry->getBool("game.player.interactive") || mRegistry->getBool("game.vehicle.interactive"));
}

void Game::reloadMenuScript()
{
    mMenuScreen->load(dataPath("ui/menu.lua"));
}

// ScriptCore: the host of one Lua script. It owns the script's VM, loads the source with its
// "#include" lines, finds the callbacks the script defines (init, tick, update, draw,
// handleCommand), calls them with the script clock, time step and input set up, and carries
// what the native functions keep per script: parameters, the query filter, the script's own
// entities, tweens, event listeners, the UI layer and the mod the script belongs to. Hud is the
// host of a screen, whose load also runs init.
//
// Owners: the Script entity of the scene (through the host factory), the game's HUD screens,
// screen entities, and tools that list a script's parameters. Main thread, except that level
// scripts are created and loaded on the scene loading thread; one thread at a time.
//
//   Hud menu;
//   menu.load("data/ui/menu.lua");             // main chunk, then init
//   menu.handleCommand("start");
//   menu.tick(frameDt, gameInput);  menu.update(1.0f / 60.0f);  menu.draw(...);
#pragma once

#include <cstdint>
#include <memory>

#include "game/input/gameinput.h"
#include "script/script_model_read.h"
#include "script/script_support.h"
#include "script/script_tween.h"
#include "tlib/base/tarray.h"
#include "tlib/base/thashmap.h"
#include "tlib/base/tresource.h"
#include "tlib/base/tstring.h"
#include "tlib/script/tluascript.h"
#include "tlib/script/tscript_events.h"
#include "world/scene/filter.h"
#include "world/scene/path_planner.h"
#include "world/scene/scene_spawn_making.h"

class BinReader;
struct ParticleSpawnParams;
class BinWriter;
class Registry;
class Script;
class ScriptCore;
class ScriptSpawnAccount;
class SpawnPreparation;
class TCostAccount;
class TCamera;
struct TFbo;

// The mod a script belongs to, as the mod manager reports it.
struct ScriptMod {
    TString id;            // "builtin-", "dlc-", "steam-", "local-" or "pros-" + a name or item id
    TString folder;
    int32_t sourceKind = 0;  // 0 built-in, 1 content pack, 2 Steam, 3 local, 4 PROS
};

// The immediate-mode UI of one script, made by the script UI for every host whose script
// defines draw.
class ScriptUiLayer {
public:
    virtual ~ScriptUiLayer() = default;
    // Puts the UI list into the host's VM.
    virtual void registerFunctions() = 0;
    virtual void preloadSounds(const TString& path) = 0;
    virtual void updateSoundLoops() = 0;
    // The frame's target size and 2D view, then the start of the frame.
    virtual void beginFrame(int width, int height, const TCamera& view) = 0;
    // Runs the script's draw inside the UI frame.
    virtual void draw(TFbo* target, TFbo* texture) = 0;
    // Whether the UI owns the input now; the input functions ask while the script draws.
    virtual bool receivesInput() const = 0;
    // Seconds the last draw took (the profiler's draw figure).
    virtual float lastDrawSeconds() const { return 0.0f; }
};

// What the game object hands the script layer; every member may stay null.
struct ScriptHostHooks {
    // The mod whose folder holds the path (longest folder first); false for none.
    bool (*findModByPath)(const TString& path, ScriptMod& mod) = nullptr;
    // The installed mod of an id, as the mod manager knows it; false for none.
    bool (*findModById)(const TString& id, ScriptMod& mod) = nullptr;
    // Whether the mod's scripts run in the level being played (its own mod or an active one).
    bool (*isModActive)(const TString& id) = nullptr;
    // The UI layer of a host whose script defines draw.
    ScriptUiLayer* (*createUi)(ScriptCore& host) = nullptr;
    // The game's frame time, clamped to 0..1/30 s, handed to draw.
    float (*frameTime)() = nullptr;
    // The game's key registry (GetBool ... HasKey) and its pause flag (SetPaused).
    Registry* (*registry)() = nullptr;
    void (*setPaused)(bool paused) = nullptr;
    // The object of a script resource (1 sound, 2 sound loop, 3 sprite) from its stored path,
    // and its release; null objects are kept as they come. ownFile: the path is "RAW:" and a
    // file of the script's own folders, to be opened as it stands (ScriptCore::isOwnFile); a
    // sound or loop of such a file that is not there is null, for the host to tell.
    void* (*loadResource)(int32_t kind, const TString& path, bool ownFile) = nullptr;
    void (*unloadResource)(int32_t kind, const TString& path, bool ownFile) = nullptr;
};
void setScriptHostHooks(const ScriptHostHooks& hooks);
const ScriptHostHooks& scriptHostHooks();

// A parameter a script reads, as a parameter listener records it: the name, the default text and
// the editor's property kind (0 number or text, 4 boolean, 8 colour).
struct ScriptParamDeclaration {
    TString name;
    TString defaultText;
    int32_t kind = 0;
};

// A sound, sound loop or sprite that a script loaded; the script holds it as handle index + 1.
struct ScriptResource {
    enum Kind : int32_t { None = 0, Sound = 1, Loop = 2, Sprite = 3 };
    int32_t kind = None;
    TString path;            // as stored: resolved for the script, sounds without ".ogg"
    bool ownFile = false;    // the path names a file of the script's own folders
    void* object = nullptr;  // the sound manager's or the scene's; not owned
    bool loading = false;    // a sprite admitted whose load goes on in later frames
    bool unadmitted = false; // a loading sprite whose file is read and admitted at its first load
};

struct ScriptTableTween {
    int32_t ref = 0;  // registry reference to the table
    TString field;
    ScriptTween tween;
};

class ScriptCore : public ScriptEventHost {
public:
    // The game's fixed step: the time step of init.
    static constexpr float kFixedStep = 1.0f / 60.0f;
    // The Lua instructions one call of a script may run: a script that never returns fails
    // there and is stopped, and the game goes on. Far above what a frame's work takes.
    static constexpr int64_t kInstructionLimit = 200000000;
    // The limit of the hosts made from now on (tests lower it).
    static void setDefaultInstructionLimit(int64_t count);

    // What the natives keep for a script outside its Lua heap (whose cap is TLuaScript's) is
    // bounded here, so that no script takes the process's memory through them; past a bound
    // the native raises a script error.
    static constexpr int32_t kMaxListeners = 1024;          // event listeners of one script
    static constexpr int32_t kMaxTweens = 1024;             // tweens of globals, and of table fields
    static constexpr int32_t kMaxStoredName = 256;          // event, function, global, field, tag names
    static constexpr int32_t kMaxTagValue = 1024;           // a tag's value
    static constexpr int32_t kMaxDescription = 4096;        // an entity's description
    static constexpr int32_t kMaxEntityTags = 256;          // tags an entity may carry for scripts
    // What Spawn makes for one spawner (a mod's scripts together, or a script outside mods with
    // the scripts it spawned; ScriptSpawnAccount), and for all scripts of the level together.
    static constexpr int32_t kMaxSpawnPerFrame = 500;       // entities in a frame
    static constexpr int32_t kMaxOwnEntities = 5000;        // entities alive
    static constexpr int32_t kMaxOwnScripts = 256;          // scripts among them alive
    static constexpr int32_t kMaxLevelSpawnPerFrame = 2000;
    static constexpr int32_t kMaxLevelSpawned = 20000;
    static constexpr int32_t kMaxLevelSpawnedScripts = 1024;
    static constexpr int32_t kMaxResources = 1024;          // sounds, loops and sprites a script loads
    static constexpr int32_t kMaxSourceFiles = 256;         // a script and the files it includes
    static constexpr int64_t kMaxSourceBytes = 16 << 20;    // the bytes of all of them

    ScriptCore();
    ~ScriptCore() override;

    // ---- Virtual operations ----------------------------------------------------------------
    // The core and maths lists, then the game list (the UI list comes with the UI layer).
    virtual void registerFunctions();
    // Unloads when loaded, then loads the script; false when it cannot be read or run.
    virtual bool load(const TString& path);
    virtual void unload();
    // The host's part of a saved game: clocks, globals blob, own entities, resources and the
    // tweens of globals. A globals blob larger than kMaxSavedGlobalsBytes is not written (an
    // empty one stands in its place): the writer is refused with an ERROR naming the script. The
    // reader fails on one larger, and on any count its bytes cannot hold.
    static constexpr int32_t kMaxSavedGlobalsBytes = 1 << 24;
    virtual void saveState(BinWriter& writer);
    virtual void loadState(BinReader& reader);

    // ---- Callbacks -------------------------------------------------------------------------
    void init();
    void tick(float dt, const GameInput& input);
    void update(float dt);
    void draw(TFbo* target, TFbo* texture, int width, int height, const TCamera& view);
    void handleCommand(const TString& command);

    // ---- Source ----------------------------------------------------------------------------
    // Loads the file and its includes (each at most once per load), blanking the "#" lines.
    bool loadSource(const TString& path);
    // An include name to a file: beside the host's script, beside the including file, else
    // under "data/". Names that leave their folder ("..", absolute paths) give "".
    TString resolveIncludePath(const TString& name, const TString& currentFile, const TString& folder) const;

    // ---- Services of the natives -----------------------------------------------------------
    // 0x80 ("LocalMod") for a script of a mod whose id starts with "local-", else 0.
    uint32_t logTag() const;
    // Raises "Error: " + text in the running native's call; does not return.
    [[noreturn]] void raiseError(const TString& text);
    // Scripts outside mods and those of built-in mods and content packs.
    bool isPrivileged() const;
    // For internal-only natives: raises "<name> function is only for internal usage" for a
    // script that is not privileged.
    void requireInternal(const char* functionName);
    // Raises "<function>: <what> longer than <max> bytes" for a text past its bound.
    void requireStoredLength(const char* function, const char* what, const TString& text, int32_t maxLength);
    void updateUiSoundLoops();
    // Logs a warning about something the script asked for and did not get, once per text and
    // host (a script that repeats the request every frame would otherwise flood the log).
    void warnOnce(const TString& text) const;
    // The same as an ERROR line: a call the script got wrong (a handle of the wrong kind).
    void errorOnce(const TString& text) const;
    // A number no body can hold that a native refused or cut (script_body_numbers.h): each
    // native says so once, and when the script goes one WARNING gives how many there were.
    void countRefusedNumber() { mNumbersRefused++; }

    // ---- Paths ----------------------------------------------------------------------------
    // A path the script wrote to the path to load: a mod script's "MOD/" paths inside its mod's
    // folder, else the file beside the script when it (or its enciphered twin) is there, each
    // as "RAW:" and the file; any other path unchanged, for the resource rules (data folder,
    // prefixes). Remembered per path until unload, except the "MOD/" answers; "" for a path
    // that is refused (too long, or leaving the mod's folder).
    TString resolvePath(const TString& path) const;
    // A resolved resource path handed back to the script: "MOD" and the rest for a file of the
    // script's mod, the rest after "data/" and the sub-folder for a data file, else "RAW:" and
    // the path. What the script gets back names the same file when it hands it in again.
    TString toScriptPath(const TString& path, const TString& subfolder) const;
    // Whether a resolved path is "RAW:" and a file of the script's own folder (its mod's folder
    // for a mod script), as the file system resolves it: resolvePath found it there, so it is
    // opened as it stands (ResourceOrigin::User). Everything else goes through the resource
    // rules (ResourceOrigin::Content), which keep it inside the game's content.
    bool isOwnFile(const TString& resolved) const;
    // The file a sprite's stored path names, and how it is opened: a script's own file as it
    // stands (User), anything else as content. The sprite's admission and the renderer's load
    // both open it so, the one the other.
    static TString spriteFileOf(const TString& stored, bool ownFile, ResourceOrigin& origin);
    // The account what the script's loads hold is charged to (TChargeTo): its mod's, or the
    // level's for a script of no mod.
    TCostAccount* chargedAccount() const;
    // Expires when the script's state goes (unloaded, stopped, reloaded, the host deleted): work
    // done for the script over later frames (a track it asked for) holds it, and from then on
    // no longer runs as the script's.
    std::weak_ptr<const void> stateToken() const { return mStateToken; }
    // The processor time a load the running script starts may spend (for TChargeTo): what the
    // script has left of its allowance - the frame's, which all mods share, or its load's - never
    // more than a charged block's own; 0 (the block's own) when no script runs.
    static int64_t loadProcessorAllowance();
    // The slice of a load that goes on over frames (TResumableWork) in the running script's
    // call: half of loadProcessorAllowance, so that the script's own call still ends within its
    // share after the slice; 0 when no script runs (the load then runs at one go).
    static int64_t loadSliceNs();
    // Set while the running script's loads go on by themselves after its tick (no call of the
    // script asked): loadSliceNs is then half of spareForLoadsNs, so that its update and draw
    // keep what they need, and such a slice is no ask of the
    // sound (a sound loaded for later still gives its place to one played now).
    static inline bool sGoingOnUnasked = false;
    // What loads that go on by themselves may take in the running script's frame now: what it
    // has left past half its share, so that its update and draw keep that half; or, when that
    // is less, what is left of a small part of the pass (beginLoadsGoingOn), so that a script
    // whose own code takes more than half its share (a busy mod beside eleven others) still
    // loads its sounds over a few more frames. 0 when nothing.
    static int64_t spareForLoadsNs();
    // Around the loads that go on by themselves after the script's tick (in the script's run):
    // the pass may take, past what spareForLoadsNs's half-share rule gives, a
    // kLoadShareParts-th of the share but never more than half of what the script had left at
    // its start, so that what the script runs stays within what it may run in the frame; none
    // when a call of the script asked for a load's slice in the frame (its loads went on then).
    static void beginLoadsGoingOn();
    static void endLoadsGoingOn();
    static constexpr int64_t kLoadShareParts = 8;
    // The small part of a share of `shareNs` that work a busy script would never get past half
    // its share may take when it has `leftNs` left: a `parts`-th of the share, never more than
    // half of what is left; 0 with no share.
    static int64_t smallPartOfShareNs(int64_t shareNs, int64_t leftNs, int64_t parts);
    // What the running script's text may spend on the glyphs it makes, whose distance fields go
    // on over frames on the script's own thread: what the script has left now (its clock read)
    // past half its share, so that its own code keeps at least that half (its call ends within
    // its share, as after a load's slice); or, when that is less, a kGlyphShareParts-th of the
    // share but never more than half of what is left, so that a script whose own code takes
    // most of its share still makes its glyphs over a few more frames. Below 0 when nothing is
    // left (no glyph in this frame), 0 when no script runs. What all the texts of a script's
    // frame spend is bounded by the first answer of the frame (ScriptUi::GlyphPacer).
    static int64_t glyphProcessorAllowance();
    static constexpr int64_t kGlyphShareParts = 8;
    // The slice of a picture this script's call asks for (LoadSprite, DrawSprite, UiImage): half
    // of what the script has left now, and no more than what is left of the half it had left at
    // its first such ask of the frame. The pictures of a frame - an inventory of fifty icons
    // loaded in one loop, each done within its slice - so take at most half of what the script
    // had then, and its own code keeps the rest (each slice alone, half of what was left, added
    // up to all of it and stopped the script). Below 0 when that half is spent: the picture
    // starts or goes on in a later frame. 0 when no script's call runs (at one go).
    int64_t pictureSliceNs();

private:
    // The pass of loads going on by themselves (beginLoadsGoingOn): its small part, and what the
    // script had used of its frame at its start.
    static inline int64_t sLoadsPartNs = 0;
    static inline int64_t sLoadsUsedAtStart = 0;
    // The script whose call last asked for a load's slice (loadSliceNs), and in which frame.
    static inline const TLuaScript* sAskedSliceScript = nullptr;
    static inline uint64_t sAskedSliceFrame = 0;
    // What the script's pictures may take in the frame (pictureSliceNs): the frame it was set
    // in, the half of what the script had left then, and what the script had used of its frame.
    uint64_t mPicturesFrame = 0;
    bool mPicturesPaced = false;
    int64_t mPicturesAllowanceNs = 0;
    int64_t mPicturesUsedAtStartNs = 0;
    // While a sprite's load runs for its script (pictureSliceNs), the most loadSliceNs gives it.
    static inline int64_t sPictureSliceNs = 0;

public:
    // The file to open for a path the script wrote: resolvePath, then the own file as it is or
    // the resource path under the sub-folder.
    TString resolveFile(const TString& path, const TString& subfolder) const;
    // The same for a path resolvePath gave.
    TString fileOf(const TString& resolved, const TString& subfolder) const;

    // Resources: the handle of a kind's path (paths that resolve to the same stored path give
    // the same handle), its object (null for a handle of another kind or none), and its release
    // (the handle stays).
    int32_t loadResource(const TString& path, int32_t kind);
    void* resourceObject(int32_t handle, int32_t kind) const;
    // A sprite handle's texture; a load still going on is given the script's share left first.
    void* spriteObject(int32_t handle);
    // A sound or loop handle asked for again, as LoadSound of its path does: a decode going on is
    // given its next slice, one waiting its turn (or cut short) starts, a file of the script's
    // own that is not there is told. PlaySound and PlayLoop ask so for a sound not loaded yet.
    void askSoundAgain(int32_t handle, int32_t kind);
    // The entry of a handle when it is of that kind; null otherwise.
    const ScriptResource* resourceEntry(int32_t handle, int32_t kind) const
    {
        return handle >= 1 && handle <= mResources.count() && mResources[handle - 1].kind == kind
                   ? &mResources[handle - 1]
                   : nullptr;
    }
    void releaseResource(int32_t handle, int32_t kind);

    void addEntity(int32_t handle) { mEntities.push(handle); }
    void setParam(const TString& name, const TString& value) { mParams.set(name, value); }
    // The parameter's value, else the default text; a listener attached by loadListingParams
    // records the name, the default and the kind. A name with a blank is a script error.
    TString getParam(const TString& name, const TString& defaultText, int32_t kind);
    // Loads the script with a listener attached, so that the Get*Param calls of its main chunk
    // land in the list (the editor's view of a script's parameters).
    bool loadListingParams(const TString& path, TArray<ScriptParamDeclaration>& list);
    // The registry key a script's key stands for: a mod script's "savegame.mod" branch becomes
    // its own ("savegame.mod.<mod id>..."); with restrict (the writes) a mod script's other keys
    // under "savegame" and "options" become the empty key, which the registry ignores. Scripts
    // outside mods keep their keys.
    TString mapRegistryKey(const TString& key, bool restrict) const;
    // Removes this host's listeners from every event (unload does it).
    void removeListeners();

    // Tweens (SetValue, SetValueInTable).
    void startTween(const TString& global, float target, int32_t kind, float duration);
    void startTableTween(int32_t ref, const TString& field, float target, int32_t kind, float duration);
    void advanceTweens(float dt);

    // ScriptEventHost
    TLuaScript& eventScript() override { return mLua; }
    uint32_t eventLogTag() const override { return logTag(); }

    // ---- State -----------------------------------------------------------------------------
    const TString& path() const { return mPath; }
    bool isLoaded() const { return mLoaded; }
    bool hasMod() const { return mHasMod; }
    const ScriptMod& mod() const { return mMod; }
    // Whether the script runs with the rights of the mod that spawned it rather than its own.
    bool rightsLent() const { return mRightsLent; }
    // For a saved game (ScriptEntityHost::describeOrigin): the mod whose folder holds the file,
    // when the stored path is a "MOD" path, and the mod that lent the rights.
    void describeOrigin(const TString& storedPath, TString& pathMod, TString& rightsMod) const;
    // A restored script (ScriptEntityHost::loadSaved): the file taken from the folder of the
    // installed mod `pathMod` (when given), loaded with the rights of `rightsMod` (when given)
    // only when that mod is installed, active and one whose rights a spawn lends (not the game's
    // own mods, whose scripts never lend theirs). Anything else: an ERROR naming the script and
    // why, nothing loaded, false.
    bool loadSaved(const TString& storedPath, const TString& pathMod, const TString& rightsMod, TString& resolvedPath);
    Script* owner() const { return mOwner; }
    void setOwner(Script* owner) { mOwner = owner; }
    ScriptUiLayer* ui() const { return mUi; }

    float mTime = 0.0f;       // what GetTime returns
    float mTimeStep = 0.0f;   // what GetTimeStep returns
    TString mPath;
    TString mFolder;
    // What resolvePath answered, by the path the script wrote; at most kMaxResolvedPaths.
    mutable THashMap<TString, TString> mResolvedPaths;
    static constexpr int32_t kMaxResolvedPaths = 4096;
    TLuaScript mLua;
    bool mLoaded = false;
    bool mHasInit = false;
    bool mHasTick = false;
    bool mHasUpdate = false;
    bool mHasDraw = false;
    bool mHasHandleCommand = false;
    bool mInDraw = false;
    // The scene's gate of tick, update and draw.
    bool mActive = true;
    float mTickClock = 0.0f;
    float mUpdateClock = 0.0f;
    uint64_t mUpdateSteps = 0;
    uint64_t mCallbacksBegun = 0;  // init, tick, update, draw and handleCommand calls begun
    TInlineArray<TString, 8> mLoadedFiles;
    int64_t mSourceBytes = 0;  // what the script and its includes read so far
    float mLastTickSeconds = 0.0f;
    float mLastUpdateSeconds = 0.0f;
    THashMap<TString, ScriptTween> mTweens;
    THashMap<TString, ScriptTableTween> mTableTweens;
    THashMap<TString, TString> mParams;
    Filter mFilter;
    // The script's path search: made by its first QueryPath, kept for the script's life. The
    // scene's planning jobs advance it between the frame update and the end of the render,
    // when no script code runs.
    std::unique_ptr<PathPlanner> mPathPlanner;
    TArray<int32_t> mEntities;
    // What the script's spawns are charged to (spawnAccountOf): set by load for a script spawned
    // by another script's Spawn, else made on the first Spawn.
    std::shared_ptr<ScriptSpawnAccount> mSpawnAccount;
    // Spawns of prefabs whose reading goes on over several frames (script_spawn_natives.cpp):
    // dropped, their work stopped, when the script is unloaded or goes with its mod or level.
    TArray<SpawnPreparation*> mSpawnsUnderWay;
    // Sounds and loops (handles) and effect files (names, with the folder of a file of the
    // script's own) whose decode or read was not done at the call that asked: they go on after
    // each of its ticks, so that one loaded once and played once later (at a cue, on a key) is
    // ready then, as a file read whole at its load was (script_sound_natives.cpp,
    // script_haptic_natives.cpp).
    TArray<int32_t> mSoundsUnderWay;
    TArray<std::pair<TString, TString>> mHapticsUnderWay;
    // How many times each prefab file was asked for in the frame, fixed step and callback below:
    // the n-th ask of a file in a callback is for the n-th of its spawns under way.
    THashMap<TString, int32_t> mSpawnAsks;
    uint64_t mSpawnAsksFrame = 0;
    uint64_t mSpawnAsksStep = 0;
    uint64_t mSpawnAsksCallback = 0;
    // What the script's spawns of XML text learned of the cost of their making (SpawnMaking), by
    // a key of the text that its numbers leave alone (makingKey): text whose making its share cut
    // short is not made and thrown away again in an ask without room for it, and text whose
    // making is more than a share is made past it rather than never. The last few texts asked
    // for, each dropped once not asked for a while.
    struct TextMaking {
        uint64_t hash = 0;
        uint64_t askedFrame = 0;
        SpawnMaking making;
    };
    TArray<TextMaking> mTextMakings;
    std::shared_ptr<const void> mStateToken = std::make_shared<int>(0);  // stateToken
    // The fixed steps of update the script has run: a spawn asked for at every step is still
    // asked for until the next one runs.
    uint64_t updateSteps() const { return mUpdateSteps; }
    // The callbacks of the script begun so far: the asks of one callback are counted together.
    uint64_t callbacksBegun() const { return mCallbacksBegun; }
    // The frame in which mEntities was last cleared of entities that are gone.
    uint64_t mEntitiesPrunedFrame = 0;
    TArray<ScriptResource> mResources;
    // The handle of each entry by its kind and stored path ("3:" + path).
    THashMap<TString, int32_t> mResourceIndex;
    GameInput mInput;
    // What SetBrush chose for the shape-editing natives.
    ScriptBrush mBrush;
    // The model files whose palettes the script's new shapes wait for (CreateShape).
    ScriptPaletteReads mPaletteReads;
    // The models of the tools the script registered, while they are read (RegisterTool).
    ScriptToolModelReads mToolModelReads;
    // What the particle natives set: made on first use, dropped by ParticleReset and with the
    // loaded script.
    ParticleSpawnParams* mParticleRecord = nullptr;
    TString mParticleType;
    // Set only while loadListingParams runs.
    TArray<ScriptParamDeclaration>* mParamListener = nullptr;

private:
    // Unload's work apart from the fresh VM state.
    void dropLoadedScript();
    // Whether a sprite file may be decoded for the script (admitScriptImage); one WARNING when
    // not.
    bool admitSprite(const TString& stored, bool ownFile);
    // A sound or loop of the script's own files that is not there: one WARNING for the mod (or
    // the level) naming the path as the script wrote it, then a count.
    void warnMissingSound(const TString& asWritten, const TString& stored, int32_t kind) const;
    // The sound or loop of `entry` asked for of the sound manager again (askSoundAgain); its
    // missing file told as `asWritten`.
    void loadSoundAgain(ScriptResource& entry, const TString& asWritten);
    // A script that ran past its instruction limit is stopped as a failed load leaves it: no
    // callback runs again until it is loaded anew. Waits until its state runs no more code.
    void stopIfRunAway();
    // The timed call of tick, update and handleCommand with one argument.
    void timedCall(const char* name, bool numberArgument, float number, const TString& text);

    ScriptUiLayer* mUi = nullptr;
    void logOnce(int level, const TString& text) const;
    // The warnings and errors given so far (warnOnce, errorOnce), at most kMaxWarnings of them.
    mutable TArray<TString> mWarnings;
    static constexpr int32_t kMaxWarnings = 32;
    int64_t mNumbersRefused = 0;
    bool mHasMod = false;
    ScriptMod mMod;
    // The mod whose folder holds the loaded file (empty for none), whatever rights it runs with.
    TString mFileModId;
    bool mRightsLent = false;
    Script* mOwner = nullptr;
};

class Hud : public ScriptCore {
public:
    // ScriptCore::load, then init when it succeeded.
    bool load(const TString& path) override;
};

// Makes the Script entity's host: installs the factory into the world (the game object calls
// it once at start, tests before they build a scene).
void installScriptEntityFactory();
// The host inside a Script entity that this factory made; null otherwise.
ScriptCore* scriptCoreOf(const Script& script);

// Deletions that natives asked for while the entity's own script ran: done when the calling
// thread leaves its last script call, so no running script is destroyed under its own feet.
void deferScriptEntityDelete(int32_t handle);
void runDeferredScriptDeletes();

// While it lives, the scripts that load on this thread run with the rights of a mod's script
// that spawns them: its mod's id (the saved branch, the caps and budgets it is charged to) and
// source kind, whatever mod their files belong to; each keeps its own folder for its files.
// Spawn raises it for the scripts of a mod that is not the game's own, so that spawning
// another mod's prefab, or one of the game's, does not lend the spawner their rights. Whatever
// the spawner, what those scripts spawn in turn is charged to its spawn account.
class ScriptRightsScope {
public:
    explicit ScriptRightsScope(const ScriptCore& spawner);
    ~ScriptRightsScope();
    ScriptRightsScope(const ScriptRightsScope&) = delete;
    ScriptRightsScope& operator=(const ScriptRightsScope&) = delete;

private:
    const ScriptMod* mSaved;
    const std::shared_ptr<ScriptSpawnAccount>* mSavedAccount;
    bool mRaised = false;
};

// The script host behind a native's owner pointer: every native is registered with its host.
inline ScriptCore& hostOf(void* owner)
{
    return *static_cast<ScriptCore*>(owner);
}

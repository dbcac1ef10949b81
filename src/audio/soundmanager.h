// SoundManager: the game-level sound system. The game object makes one per run and reaches it
// through its own pointer. It owns the output device and the mixer, builds a fixed mix layout
// on it (player, world, music and ambience groups; reverb and low-pass filters; world, player
// and UI voice pools), holds the built-in sound set and the sounds and loops loaded by path,
// and once per frame turns the game's state (SoundGameState, filled by the game object) into
// mixer settings. Main thread only, except the loading jobs (soundloading.cpp) and the scene
// loading thread, which may load sounds during a level load.
//
//   SoundManager* sound = new SoundManager();      // device, mixer, groups, pools
//   sound->loadBanks();  ...  sound->finishLoads(); // the built-in set, loaded on job workers
//   per frame: sound->game = ...; sound->update();  per fixed step: sound->tick();
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "audio/music_opening.h"
#include "audio/soundbank.h"
#include "audio/taudioeffect.h"
#include "tlib/base/tarray.h"
#include "tlib/base/thashmap.h"
#include "tlib/base/tjobs.h"
#include "tlib/base/tquat.h"
#include "tlib/base/tresumable_work.h"
#include "tlib/base/tstring.h"
#include "tlib/base/tthread.h"

class AcousticWorld;
class Registry;
struct VehicleSounds;
class TAudio;
class TAudioChannel;
class TAudioChannelPool;
class TAudioDevice;
class TAudioSample;
class TCostAccount;

// What the sound manager reads of the game. The game object writes it before each update and
// around each fixed step; tests write it directly.
struct SoundGameState {
    // The listener: the game camera (looking along -Z, +X to its right).
    TVec3 listenerPosition;
    TQuat listenerRotation;
    bool cameraUnderWater = false;
    float timeScale = 1.0f;          // the frame's time scale
    float frameTime = 1.0f / 60.0f;  // the clamped frame time, seconds
    float fixedStep = 1.0f / 60.0f;
    int32_t stepCount = 0;           // fixed steps run so far
    bool inFixedStep = false;
    bool menu = false;               // the game state is MENU
    // Option values in percent, and the menu-music switch.
    int32_t soundVolume = 100;
    int32_t ambienceVolume = 100;
    int32_t musicVolume = 100;
    int32_t menuMusic = 1;
    bool play = false;               // the game state is PLAY: the acoustic probe runs
    bool paused = false;             // the game is paused: music keys are read but not applied
    bool usingScreen = false;        // the player uses a screen: the reverb fades out
    bool inVehicleCabin = false;     // driving, in the in-vehicle view: the cabin filter may close
    // The game's key registry ("game.music.volume", "game.music.lowpass"); may be null.
    Registry* registry = nullptr;
    // The voxel world the acoustic probe casts its rays into; null: the probe does not run.
    AcousticWorld* world = nullptr;
};

// One looping background stream requested by path every frame (the level's environment,
// triggers); lives until the next level change.
struct AmbienceSound {
    TString path;
    TAudioChannel* group = nullptr;          // of its first request
    StreamOwner owner;                       // whose file it is: who pays for its opening
    StreamOpening* opening = nullptr;        // while its file is being opened
    // Stopped because the player switched its owner's mod off: silent, its file let go, until a
    // script sets the path anew (claimAmbience).
    bool modSwitchedOff = false;
    SoundLoop loop;
};

// The loudest sound offered in a frame.
struct LoudSound {
    float loudness = 0.0f;
    TVec3 position;
};

// One queued load of a bank or a loop on a job worker.
class SoundLoadTask : public TJobManager::Job {
public:
    SoundLoadTask() : Job("SoundLoadTask") {}
    void run() override;

    SoundBank* bank = nullptr;
    SoundLoop* loop = nullptr;
    TString path;
    TString fallbackPath;
    TString folder;
    ResourceOrigin origin = ResourceOrigin::Content;
    TCostAccount* account = nullptr;  // the account of whoever queued it (TChargeTo on the job)
    bool succeeded = false;
};

class SoundManager {
public:
    static constexpr int kSizes = 3;  // small, medium, large
    static constexpr int kMaterials = 8;

    // The output device is made by createAudioDevice unless one is handed in; either way the
    // manager owns it.
    explicit SoundManager(TAudioDevice* outputDevice = nullptr);
    ~SoundManager();
    SoundManager(const SoundManager&) = delete;
    SoundManager& operator=(const SoundManager&) = delete;

    // ---- Frame and lifecycle ---------------------------------------------------------------
    void update();
    void tick();
    // Once per main-loop pass while the window is inactive: the master fades by 0.1.
    void fadeOutUnfocused();
    void suspend();
    void resume();
    // Silences music and every loop (entering MENU, UI and EDIT).
    void stopAll();
    void stopMusic();
    void stopMusicStream();

    // ---- Music and ambience (music.cpp, ambience.cpp) ------------------------------------------
    // Requests a music file (already resolved); the stream opens at the next update: the game's
    // own at once, a script's (an owner with an account) in slices paid from its share of each
    // frame, charged to its account, playing once it is open.
    void playMusic(const TString& path, StreamOwner owner = StreamOwner());
    void setMusicPaused(bool paused);
    // Keeps the ambience of a path sounding this frame at a volume, on a group (null: world).
    void playAmbience(const TString& path, float volume, TAudioChannel* inGroup);
    // The path (as the environment holds it) a script set as the environment's ambience, and the
    // file the script's host found for it (ScriptCore::fileOf: a file of the script's own folder
    // as it stands, anything else by the resource rules): opened as that script's work when first
    // asked for, unless it is open or opening already. A mod's ambience stops when the player
    // switches the mod off (told in a line); set again, it is refused (told once) until the mod is
    // switched on, and then opens anew.
    void claimAmbience(const TString& path, const TString& file, StreamOwner owner);
    // The player switched the mod off: its track and its ambience stop at the next update, even
    // when it is switched on again before that (the Mods page's switch clicked twice, or
    // "mods.deactivate" and "mods.activate" in one frame), as they would had it stayed off.
    void noteModSwitchedOff(const TString& modId);
    // ---- Room acoustics (acoustic_probe.cpp) ---------------------------------------------------
    void updateAcoustics();
    // The master volume, 0..10 (the game's fades set it).
    void setMasterVolume(float volume);
    float masterVolume() const;

    // ---- Playing ---------------------------------------------------------------------------
    // The distance law: (clamp(range / (d + 0.1), 0, 1))^2 from the listener; pan (0 ahead,
    // positive right, ±pi behind) and panAmount (1 level with the listener) when asked.
    float listenerGain(const TVec3& position, float range, float* pan = nullptr, float* panAmount = nullptr) const;
    // Offers a sound as the loudest of the frame; only a strictly louder one replaces it.
    void offerLoudest(float loudness, const TVec3& position);
    // The world pool's voice of a handle; null for 0 and for handles of other pools.
    TAudioChannel* findVoice(uint32_t handle) const;
    TAudioChannel* userGroup(int user) const { return worldGroup; }
    // A UI sound of a script on an in-world screen, on the UI pool.
    uint32_t playScreenUiSound(TAudioSample* sample, float range, const TVec3& position, float volume, float pitch);
    void stopUiSounds();

    // ---- Loading (soundloading.cpp) ----------------------------------------------------------
    // The maps key banks and loops by the file a path names in its folder, so that one name
    // in two folders is two sounds. The origin is how the path resolves: User for a file a
    // script host found in the script's own folders (ScriptCore::isOwnFile), else Content.
    // Never null: a bank or loop whose file is missing comes back empty (and stays in its map),
    // with an ERROR naming the file unless logMissing is false (the caller tells it in the words
    // of whoever named the path: a script's author).
    // A script's frame gives a load only a slice of what the script has left of its share
    // (`sliceNs`; 0: no share, the load runs at one go): a decode that needs more goes on over
    // frames in slices (TResumableWork), one more at each ask and at each resumeLoad, and the
    // sound plays nothing until it is done. An ordinary Ogg of tens of milliseconds thus loads
    // within a few frames even where twelve mods share one; only a file whose own cost passes the
    // allowance is stopped, and remembered. `spentNs` gets the processor time this call's slice
    // took on the load's thread, for the caller to charge to whoever waited for it.
    SoundBank* loadSound(const TString& path, const TString& folder, ResourceOrigin origin = ResourceOrigin::Content,
                         bool logMissing = true, int64_t sliceNs = 0, int64_t* spentNs = nullptr);
    SoundLoop* loadLoop(const TString& path, const TString& folder, ResourceOrigin origin = ResourceOrigin::Content,
                        bool logMissing = true, int64_t sliceNs = 0, int64_t* spentNs = nullptr);
    // Gives a decode going on in slices its next slice (nothing for a sound not loading); filed
    // as loaded once it is done.
    void resumeLoad(SoundBank* bank, int64_t sliceNs, int64_t* spentNs);
    void resumeLoad(SoundLoop* loop, int64_t sliceNs, int64_t* spentNs);
    // Loads in slices of one owner going on at once (each keeps a thread waiting between its
    // slices), whoever holds the sounds; a further one waits, empty, until it is asked for again
    // after one of them is done or was dropped for not being asked for (dropWhenIdle).
    static constexpr int32_t kMaxLoadsInSlicesPerOwner = 2;
    // The same for a sound held outside the path maps (the script UI's samples and loops): `load`
    // begun in slices for the current owner (TCostAccount::current) - null while it has as many
    // going as it may - and given its slices by resumeLoadInSlices (0: the rest at one go), which
    // drops it once it is done or failed.
    static SoundLoadInSlices* beginLoadInSlices(std::function<bool()> load);
    static TResumableWork::State resumeLoadInSlices(SoundLoadInSlices*& load, int64_t sliceNs, int64_t* spentNs);
    // Lets a load its holder (`load`, the holder's own pointer, which must stay where it is)
    // starts anew when asked again give its place to another of its owner's loads while it is
    // not asked for: it is then dropped, `load` nulled and `dropped` run. A load given no slice
    // in the last kIdleLoadFrames frames is not asked for.
    static void dropWhenIdle(SoundLoadInSlices*& load, std::function<void()> dropped);
    static constexpr int64_t kIdleLoadFrames = 4;
    // The frames counted for the loads in slices (update counts them).
    static inline int64_t loadFrame = 0;
    // False while a script's loads go on by themselves (no call of it asked for them): their
    // slices leave the frame they were last asked for as it was, and one begun then counts as
    // not asked for, so that loads for later never keep a sound played now waiting.
    static inline bool slicesAreAsks = true;
    // What loadSound or loadLoop made for the path; null when none is loaded.
    SoundBank* findSound(const TString& path, const TString& folder, ResourceOrigin origin = ResourceOrigin::Content);
    SoundLoop* findLoop(const TString& path, const TString& folder, ResourceOrigin origin = ResourceOrigin::Content);
    // Frees the bank or loop of the path, and stops the voices playing it; nothing when none is
    // loaded.
    void unloadSound(const TString& path, const TString& folder = "snd", ResourceOrigin origin = ResourceOrigin::Content);
    void unloadLoop(const TString& path, const TString& folder = "snd", ResourceOrigin origin = ResourceOrigin::Content);
    // The file a sound path names in a folder (".ogg" added), the key of the maps; remembered
    // until the next level change or mod change (reloadChanged).
    TString soundFile(const TString& path, const TString& folder, ResourceOrigin origin);
    // Loads at once by the fallback rule (only the last attempt reports a missing file) and
    // files what loaded in loops or loadedSounds.
    void loadLoopWithFallback(SoundLoop* loop, const TString& path, const TString& folder, const TString& fallback);
    void loadBankWithFallback(SoundBank* bank, const TString& path, const TString& folder, const TString& fallback);
    void queueBankLoad(SoundBank* bank, const TString& path, const TString& folder, const TString& fallback,
                       ResourceOrigin origin = ResourceOrigin::Content);
    void queueLoopLoad(SoundLoop* loop, const TString& path, const TString& folder, const TString& fallback,
                       ResourceOrigin origin = ResourceOrigin::Content);
    // Waits for every queued load and files the ones that succeeded.
    void finishLoads();
    // The level's end: frees the ambiences, the vehicle sets and the sounds and loops loaded by
    // path, stops the voices that play them (so that their bytes go back to their accounts now),
    // and silences the built-in loops. Voices of the built-in set and the UI play on.
    void unloadLevelSounds();
    void reloadChanged();
    // Loads go through jobs while the game is LOADING and a level load is under way.
    bool isLoadPhase() const;
    // The game object reports entering and leaving LOADING (read by the loading thread).
    void setLoadingState(bool loading);

    // ---- Vehicle sound sets (vehicle_sounds.cpp) -----------------------------------------------
    // The set of a vehicle's sound name, loaded once per name and level and shared by every
    // vehicle of that name; the manager owns it. While a level loads its members load as jobs
    // and fill when the load finishes. Null only for the empty name.
    VehicleSounds* loadVehicleSounds(const TString& name);

    // ---- The built-in set (soundbuiltin.cpp) ---------------------------------------------------
    void loadBanks();
    // Appends every built-in bank, or every built-in loop.
    void builtInBanks(TArray<SoundBank*>& out);
    void builtInLoops(TArray<SoundLoop*>& out);

    // ---- Fields ------------------------------------------------------------------------------
    SoundGameState game;

    TAudioDevice* device = nullptr;
    TAudio* mixer = nullptr;
    float acoustics[12] = {};
    TReverbEffect* reverb = nullptr;
    TArray<SoundBank*> loadedSounds;
    // Walked by update on the main thread while the loading thread may append: loopsLock
    // guards both.
    TArray<SoundLoop*> loops;
    TMutex loopsLock;

    // Built-in sounds by sound material (and size: small, medium, large).
    SoundBank hitBanks[kMaterials][kSizes];
    SoundBank breakBanks[kMaterials][kSizes];
    SoundLoop slideLoops[kMaterials][kSizes];
    SoundLoop squeakLoops[kMaterials];  // wood and metal only
    SoundBank stepBanks[kMaterials];
    SoundBank jumpBanks[kMaterials];
    SoundBank landBanks[kMaterials];
    // Single built-in banks.
    SoundBank waterStep, waterJump, waterLand, snowStep, snowJump, snowLand;
    SoundBank gun, shotgun, launcher, sledge, plankAttach, plankDetach, wireAttach, wireDetach;
    SoundBank timebomb, boosterIgnition, steroid, rifle, scope, bulletPass, bulletHit, dryFire, grab;
    SoundBank throwBanks[kSizes];
    SoundBank error, toolSelect, toolSelectFail;
    SoundBank splashBanks[kSizes];
    SoundBank lightSpark, pickup, clickDown, clickUp;
    SoundBank explosionBanks[kSizes];
    SoundBank outOfGas, gearShift, ropeBreak, screenOn, screenOff;
    // Built-in loops.
    SoundLoop plankStretchLoop, wireStretchLoop, sprayLoop, extinguisherLoop, blowtorchLoop, blowtorchHitLoop;
    SoundLoop boosterLoop, leafblowerLoop, waterFloatLoop, fireLoop, fireOutLoop;
    SoundLoop reverseLoop, reverseBeepLoop, gravelLoop, skidLoop, skidGravelLoop, hydraulicLoop, suspensionLoop,
        brakeSqueakLoop;
    SoundLoop underwaterLoop;

    TLowPassEffect* underwaterFilter = nullptr;
    TLowPassEffect* cabinFilter = nullptr;
    TLowPassEffect* slowMotionFilter = nullptr;
    TAudioChannel* playerGroup = nullptr;
    TAudioChannel* musicGroup = nullptr;
    TAudioChannel* worldGroup = nullptr;
    TAudioChannel* ambienceGroup = nullptr;
    TLowPassEffect* ambienceFilter = nullptr;
    TLowPassEffect* musicFilter = nullptr;
    TAudioChannelPool* worldPool = nullptr;
    TAudioChannelPool* playerPool = nullptr;
    TAudioChannelPool* uiPool = nullptr;

    TAudioChannel* musicVoice = nullptr;
    TAudioSample* musicSample = nullptr;
    TAudioFileStreamDecoder<TVorbisDecoder>* musicStream = nullptr;
    TString musicRequest;
    TString musicCurrent;
    StreamOwner musicOwner;                  // who asked for musicRequest
    StreamOpening* musicOpening = nullptr;   // the request's opening, while it goes on
    StreamRefusals refusedStreams;           // music and ambience refused for their owners
    // The mods whose track stopped because the player switched them off.
    StreamsOfSwitchedOffMods musicModsSwitchedOff{"Music"};
    bool musicPaused = false;
    bool loadPhase = false;
    TArray<SoundLoadTask*> loadJobs;
    THashMap<TString, VehicleSounds*> vehicleSoundsByName;
    THashMap<TString, SoundBank*> soundsByPath;  // by soundFile
    THashMap<TString, SoundLoop*> loopsByPath;   // by soundFile
    // soundFile's answers, by origin, folder and path.
    THashMap<TString, TString> soundFiles;
    TArray<AmbienceSound*> ambiences;  // owned until the next level change
    // Whose ambience streams are opened and charged: the level's, but for the path a script set
    // as the environment's ambience (claimAmbience), which is that script's.
    StreamOwner ambienceOwner = StreamOwner::ofLevel(&ambienceOpeningNsThisFrame);
    int64_t ambienceOpeningNsThisFrame = 0;  // what the level's ambience openings took in this frame
    struct AmbienceClaim {
        TString path;
        TString file;  // the file to open for it
        StreamOwner owner;
    } ambienceClaim;                         // the last path a script set, until the level changes
    // The mods whose ambience stopped because the player switched them off.
    StreamsOfSwitchedOffMods ambienceModsSwitchedOff{"Ambience"};

    LoudSound lastSound;
    LoudSound loudestSound;
    float muteSounds = 0.0f;  // one-frame ducking requests, 0..1
    float muteMusic = 0.0f;
    float indoorAmount = 0.0f;
    float ambienceVolume = 1.0f;
    float timePitch = 1.0f;
    float focusFade = 1.0f;

private:
    void setupMixGroups();
    void updateMusicVoice();
    void updateMusic();
    void startMusic();
    void openMusicBySlice();
    void playMusicStream(TAudioFileStreamDecoder<TVorbisDecoder>* decoder);
    void releaseAmbiences();
    void openAmbienceBySlice(AmbienceSound* entry);
    // Stops the ambiences whose mod the player switched off since a script set them.
    void updateAmbiences();
    // Drops the entry's opening and lets its loop go; the entry stays.
    void silenceAmbience(AmbienceSound* entry);
    void releaseVehicleSounds();
    void releaseLoaded();
    void shutdown();
    void fileLoop(SoundLoop* loop);
    void removeLoop(SoundLoop* loop);
    // Loads a bank or loop anew: at one go without a slice, else in slices when the owner's turn.
    void startLoad(SoundBank* bank, const TString& path, const TString& folder, ResourceOrigin origin,
                   bool logMissing, int64_t sliceNs, int64_t* spentNs);
    void startLoad(SoundLoop* loop, const TString& path, const TString& folder, ResourceOrigin origin,
                   bool logMissing, int64_t sliceNs, int64_t* spentNs);
    // Whether the account has as many loads in slices going on as it may, after one it does not
    // ask for was dropped to make room (dropWhenIdle).
    static bool hasLoadsInSlicesFull(const TCostAccount* account);

    std::atomic<bool> mLoadingState{false};
};

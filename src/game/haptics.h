// Gamepad rumble and adaptive-trigger effects. An effect is a named definition (two motor
// envelopes, two trigger-rumble envelopes, a lifetime and one trigger command per trigger) from an
// effect XML file or made by a script; HapticManager plays effects by name, keeps the effect of
// the held tool or the driven vehicle running, and every frame mixes the playing instances into
// the output record of the game input, which hands it to the controller.
//
// The game object owns one manager and updates it twice per frame. Everything runs on the main
// thread, except play: the explosion's per-body jobs start effects from worker threads while the
// main thread waits for them. mMutex (recursive) serialises the operations that change the maps;
// isPlaying, loadFile, setToolEffect and reload take no lock and never run beside those jobs.
//
//   HapticManager haptics;                              // loads the built-in effects
//   haptics.game.registry = &registry;  haptics.game.input = &gameInput;
//   haptics.play(haptics.cloneEffect("haptic/gun_fire.xml"), 1.0f);
//   per frame: haptics.update(dt);                      // the record lands in gameInput.hapticOutput
#pragma once

#include <cstdint>

#include "platform/services/input_backend.h"
#include "tlib/base/tcurve.h"
#include "tlib/base/thashmap.h"
#include "tlib/base/tlog_repeats.h"
#include "tlib/base/tquat.h"
#include "tlib/base/tstring.h"
#include "tlib/base/tthread.h"

class Entity;
class GameInput;
class HapticManager;
class Registry;
class TCostAccount;
class TInputStream;

// The record the manager stores in the game input every frame, and one trigger command of it.
using HapticOutput = HapticFrame;
using TriggerCommand = TriggerEffectCommand;

enum TriggerEffectMode : int32_t {
    TRIGGER_EFFECT_OFF = 0,
    TRIGGER_EFFECT_FEEDBACK = 1,
    TRIGGER_EFFECT_WEAPON = 2,
    TRIGGER_EFFECT_VIBRATION = 3,
};

// An effect definition. Curve keys are (fraction of the lifetime, intensity).
struct HapticEffect {
    TCurve motor[2];            // left, right motor
    TCurve trigger[2];          // rumble of the left, right trigger
    float lifetime = 0.0f;      // seconds; 0 when the file gives none
    TriggerCommand triggerCommand[2];
};

// One playing effect: a copy of its definition taken at the start, so that later library
// changes do not reach it.
struct HapticInstance {
    // The values at the current time, each 0..1.
    float leftMotor = 0.0f;
    float rightMotor = 0.0f;
    float leftTrigger = 0.0f;
    float rightTrigger = 0.0f;
    TriggerCommand triggerCommand[2];
    HapticEffect effect;
    float time = 0.0f;
    float leftGain = 1.0f;
    float rightGain = 1.0f;

    // Moves the time on and evaluates the curves there.
    void advance(float dt);
};

// The effect a tool plays while it is held.
struct ToolHapticBinding {
    TString tool;
    TString effect;
    float strength = 1.0f;
};

// The effect definitions by name, read from effect files; the haptic manager owns one.
//
// An effect file may come from a mod (a data override of a game file, or the mod's own file), so
// what it costs is bounded before and while it is read: its size is admitted to the account of
// the file's owner (or of the script that asks) before a byte is read, every key its "keypoints"
// add counts against one bound for the whole effect, and the envelopes of its sound files spend
// the running work allowance as they are computed. A file refused for what it is - too large,
// too many keys, damaged - is remembered under its name and refused at once from then on, with
// one WARNING and then a count, until the library is reloaded; a file whose work was stopped is
// remembered or not by the work allowance's own rule.
//
// A script's load runs in slices of what the script has left of its share of the frame
// (TResumableWork): an honest effect file whose sounds take longer than a share (twelve mods on
// give each 8 ms) goes on at the script's next asks instead of being cut short at every one.
class HapticLibrary {
public:
    enum class Load { Loaded, Loading, Failed };
    // What an effect file may be: its bytes (the built-in ones are under 1 KB; this holds some
    // tens of thousands of points) and the keys of all its curves together (every start of the
    // effect copies them; this is over four minutes of envelope at a key per millisecond).
    static constexpr int64_t kMaxFileBytes = int64_t(1) << 20;
    static constexpr int64_t kMaxEffectKeys = int64_t(1) << 18;

    // An owner's loads going on at once (each keeps a thread waiting between its slices); a
    // further one starts when one of them is done.
    static constexpr int32_t kMaxLoadsInSlicesPerOwner = 2;

    explicit HapticLibrary(HapticManager* owner) : mOwner(owner) {}
    ~HapticLibrary();
    HapticLibrary(const HapticLibrary&) = delete;
    HapticLibrary& operator=(const HapticLibrary&) = delete;

    // The built-in effect files, then the default tool bindings.
    void loadAll();
    // Reads an effect file under its name (a resource path, or "RAW:" and a file of a script's
    // own folder, whose sounds must then stay inside `ownFolder`). True at once when the name is
    // already held; false, storing nothing, for an empty name or a file that does not open,
    // parse or fit its bounds. No lock.
    bool loadFile(const TString& name, const TString& ownFolder = TString());
    // The same in slices of about `sliceNs` of processor time (0: at one go), each ask giving the
    // load of the name its next slice: Loading until it ends (or while the owner of the file has
    // as many loads going as it may: it starts at a later ask). `spentNs` gets the processor time
    // this ask took, for the caller to charge to whoever waited. No lock.
    Load load(const TString& name, const TString& ownFolder, int64_t sliceNs, int64_t* spentNs = nullptr);
    // Whether a load of the name goes on over later asks.
    bool loading(const TString& name) const { return mPending.contains(name); }
    // Stops the loads that go on (nothing of them is kept or remembered).
    void dropPendingLoads();
    // Parses effect XML; `name` is the resource path whose folder the "src" of sound files are
    // relative to. False, with the definition untouched, when the text does not parse.
    bool parse(TInputStream& stream, int byteCount, const TString& name, HapticEffect& out);
    // Forgets the definitions and the refusals, and gives back what the definitions held.
    void clear();

    THashMap<TString, HapticEffect> effects;
    // The bounds in force (tests lower them to show a hostile form small).
    int64_t maxFileBytes = kMaxFileBytes;
    int64_t maxEffectKeys = kMaxEffectKeys;

private:
    // Why a read gave no definition: the file is not there or too large, the text, a bound of
    // the effect, or the work allowance or an account (whose WARNING told of it).
    enum class ParseEnd { Parsed, Missing, TooLarge, Damaged, TooManyKeys, Stopped };
    struct PendingLoad;
    struct Refusal {
        TString why;
        int64_t count = 0;
        int64_t nextTold = 10;
    };
    struct Held {
        TCostAccount* account = nullptr;
        int64_t bytes = 0;
    };
    // The work of a load, charged to the file's owner (TResumableWork's block): admits and reads
    // the file at `path` into `out`; `fileBytes` gets its size.
    ParseEnd readEffect(const TString& name, const TString& ownFolder, const TString& path, int64_t& fileBytes,
                        HapticEffect& out);
    // Files what a finished load read: the definition kept and charged, or the refusal.
    bool finishLoad(const TString& name, const PendingLoad& load);
    ParseEnd parseBounded(TInputStream& stream, int byteCount, const TString& name, const TString& ownFolder,
                          HapticEffect& out);
    // The file of a "src" beside the effect: inside the effect's resource folder, or for an own
    // file inside `ownFolder`. Empty, with a WARNING, for a name that leaves it.
    TString soundFileOf(const TString& name, const TString& ownFolder, const TString& src);
    // Refuses the name for good (until clear) with one WARNING, or counts a repeat.
    void refuse(const TString& name, const TString& why);
    // True, counting the repeat, when the name was refused for good before.
    bool refusedBefore(const TString& name);

    HapticManager* mOwner;
    THashMap<TString, Refusal> mRefused;
    THashMap<TString, Held> mHeld;  // the bytes each loaded definition holds, and for whom
    THashMap<TString, PendingLoad*> mPending;  // the loads going on over asks, by name
};

// The built-in effect files, in loading order.
extern const char* const kBuiltinHapticEffects[55];
// The vehicle effects that every update stops while the player is in no vehicle.
extern const char* const kVehicleHapticEffects[15];

class HapticManager {
public:
    // What the update reads of the game. The game object fills it; tests write it directly.
    struct GameState {
        Registry* registry = nullptr;     // vibration option, current tool, creative mode
        GameInput* input = nullptr;       // layout and action states read, the record written
        uint8_t layout = 0;               // the input layout the game's rule gives right now
        bool grabbing = false;            // the player holds something
        const Entity* vehicle = nullptr;  // the scene's current vehicle; tags are read
        bool vehicleHasWheels = false;
        bool vehicleTurbo = false;        // its turbo flag of this step
    };

    HapticManager();
    ~HapticManager();
    HapticManager(const HapticManager&) = delete;
    HapticManager& operator=(const HapticManager&) = delete;

    // Starts or restarts an effect; false, starting nothing, for a name the library lacks.
    bool play(const TString& name, float strength);
    // The same with left and right gains from a direction seen from the view's rotation;
    // also false while vibration is off.
    bool playDirectional(const TString& name, const TTransform& viewTransform, const TVec3& direction, float strength);
    bool stop(const TString& name);
    bool isPlaying(const TString& name) const;
    // The name under which a second, overlapping copy can start: the name itself while it is
    // not playing, else a new clone name0, name1 ... added to the library. "" when unknown.
    TString cloneEffect(const TString& name);
    // Stores a definition; an empty name becomes "Generated Haptic Effect #<entries>".
    TString createEffect(const TString& name, const HapticEffect& effect);
    bool copyEffect(const TString& from, const TString& to);
    void setToolEffect(const TString& tool, const TString& effect, float strength);
    // The frame: held-tool or vehicle effect, the mix into the output record, the advance.
    void update(float dt);
    // Back to the state after construction; the vibration setting stays.
    void reload();
    // Drops the decoded sounds, so that the next use reads their files again (for a harness
    // that rewrites a sound between runs of one manager).
    void forgetSounds();
    // The envelope keys of one channel of a WAV file at a path (resolved), one per millisecond.
    TCurve soundEnvelope(const TString& path, int channel);
    // The same keys appended to `keys`, at most `room` of them; the work spends the running
    // allowance a block of keys at a time.
    enum class Envelope { Appended, TooManyKeys, Stopped };
    Envelope appendEnvelope(const TString& path, int channel, TArray<TVec2>& keys, int64_t room);

    GameState game;

    // Strength by squared distance to an event; callers evaluate it and pass the result on.
    TCurve mAttenuation;

    // ---- State (read by tests and the script functions) -----------------------------------
    THashMap<TString, HapticInstance> mPlaying;
    HapticLibrary mLibrary;
    THashMap<TString, ToolHapticBinding> mToolEffects;
    TString mCurrentToolEffect;
    uint8_t mVibration;  // HapticStrength; only "off" (0) changes what the manager does
    float mLeftMotorScale = 1.0f;
    float mRightMotorScale = 1.0f;

private:
    friend class HapticLibrary;

    // A decoded sound: samples with channels interleaved, and each channel's envelope once
    // asked for; what they hold is charged to the account of the load that decoded it.
    struct DecodedSound {
        TArray<int16_t> samples;
        int32_t channels = 0;
        int32_t sampleRate = 0;
        TArray<TCurve> envelopes;
        TCostAccount* account = nullptr;
        int64_t heldBytes = 0;
    };

    void start(const TString& name, const HapticEffect& definition, float leftGain, float rightGain);
    // Reads a WAV file whose envelope has at most `room` keys (`end` says why not otherwise).
    bool decodeSound(const TString& path, DecodedSound& out, int64_t room, Envelope& end);
    // The channel's envelope of at most `room` keys, computed once; null when there is none,
    // with `end` telling a bound or a spent allowance from a sound that has no keys.
    const TCurve* envelopeOf(const TString& path, int channel, int64_t room, Envelope& end);
    // Stops the effect loads going on, then gives back what the decoded sounds hold and forgets
    // them.
    void dropSounds();
    // A line about a sound file, once per file and then counted.
    void warnSound(const TString& text, const TString& path);

    mutable TRecursiveMutex mMutex;
    THashMap<TString, DecodedSound> mWavCache;
    TLogRepeats mSoundWarnings;
};

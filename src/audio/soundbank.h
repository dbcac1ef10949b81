// The two sound objects of the game: a SoundBank is one sound with numbered variants, played at
// a world position or without one and returning a voice handle; a SoundLoop is a continuous
// sound with its own voice that plays only while code requests it every frame (or fixed step),
// gliding toward the loudest request and fading out by itself when nobody asks any more. Both
// belong to whoever made them (the sound manager's built-in set and path maps, the script UI)
// and are used on the main thread; loading may run on a job worker, or for a script's sound in
// slices over frames on a thread of its own (soundloading.cpp).
//
//   SoundBank* bank = sound->loadSound("wood/hit-s0", "snd");   // hit-s0, hit-s1 ... as variants
//   bank->playAt(contactPoint, 1.0f, 1.0f, true);
//   sound->fireLoop.playAt(firePosition, 0.8f, 1.0f, true);     // every frame while it burns
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/tresource.h"
#include "tlib/base/tstring.h"
#include "tlib/base/tvec.h"

class SoundManager;
struct SoundLoadInSlices;
class TAudioChannel;
class TAudioSample;
class TVorbisDecoder;
template <typename Decoder>
class TAudioFileStreamDecoder;

class SoundBank {
public:
    explicit SoundBank(SoundManager* owner = nullptr) : manager(owner) {}
    ~SoundBank();
    SoundBank(const SoundBank&) = delete;
    SoundBank& operator=(const SoundBank&) = delete;

    // Plays a variant at a world position on the world pool: gain from the distance law
    // times volume, pan from the listener. With registerLoudest the play is offered as the
    // loudest sound of the frame. The voice handle, 0 when nothing played.
    uint32_t playAt(const TVec3& position, float volume, float pitch, bool registerLoudest);
    // Plays a variant without position on the player pool.
    uint32_t play(float volume);
    // A variant, never the last one twice in a row; null when too soon after the last accepted
    // play (unless clearly louder) or when there is none.
    TAudioSample* pickVariant(float intensity);
    TAudioSample* pickVariantAt(int index, float intensity);

    // Loads the path (".ogg" added when missing) and, for a name ending in "0.ogg", its numbered
    // siblings. False, with an ERROR when logMissing, when no variant loaded. The origin says
    // how the path resolves (a script's own file is User; everything else Content).
    bool load(const TString& path, const TString& folder, bool logMissing,
              ResourceOrigin pathOrigin = ResourceOrigin::Content);
    // Loads again when the path now resolves to another file (a mod or level folder changed).
    void reloadIfChanged();
    // No variant loaded, and no file is there to load (one there that its loader refused, for
    // its cost or its form, is not missing: the loader told why).
    bool isMissing() const;
    // Releases every variant (voices playing them play to their end).
    void unload();

    SoundManager* manager;
    float minInterval = 0.2f;  // least seconds between accepted plays
    float lastVolume = 0.0f;   // intensity of the last accepted play
    float range = 10.0f;       // metres of full gain
    TString path;
    TString folder;
    TString resolvedPath;
    ResourceOrigin origin = ResourceOrigin::Content;
    TInlineArray<TAudioSample*, 4> variants;
    // The last load was cut short where its caller's share of the frame ran out (not refused for
    // its cost), or waits its turn to load in slices: the next ask loads it again.
    bool cutShort = false;
    // A decode going on over frames (SoundManager::resumeLoad gives it its slices): the bank
    // plays nothing until it is done, and its variants are the load's until then.
    SoundLoadInSlices* loadInSlices = nullptr;
    bool loading() const { return loadInSlices != nullptr; }
    int32_t lastVariant = 0;
    int32_t lastTick = 0;  // fixed-step count at the last accepted play
    // The bank's own sequence for choosing variants: what sounds must never shift the random
    // numbers that the game's simulation draws.
    uint32_t variantState = 0x9E3779B9u;
};

struct LoopRequest {
    float gain = 0.0f;
    float pitch = 1.0f;
    float pan = 0.0f;
    float panAmount = 1.0f;
};

class SoundLoop {
public:
    explicit SoundLoop(SoundManager* owner = nullptr) : manager(owner) {}
    ~SoundLoop();
    SoundLoop(const SoundLoop&) = delete;
    SoundLoop& operator=(const SoundLoop&) = delete;

    // Keeps the loop audible for this frame (or fixed step) at a world position.
    void playAt(const TVec3& position, float volume, float pitch, bool registerLoudest);
    // The same without position; the loudest request of the frame wins.
    void request(float gain, float pitch, float pan, float panAmount);
    // Once per frame: glides toward the request and drives the voice.
    void update();
    // Both requests and the current state back to neutral; the voice stops.
    void clearRequests();
    void clearStepRequest() { stepRequest = LoopRequest(); }

    // A decoded looping sample in the world group; the origin as for a bank.
    bool load(const TString& path, const TString& folder, bool logMissing,
              ResourceOrigin pathOrigin = ResourceOrigin::Content);
    // Loaded (not queued for a load), no sample, and no file there; as for a bank.
    bool isMissing() const;
    // A looping file stream in a group (the world group for null).
    bool openStream(const TString& resolved, TAudioChannel* inGroup);
    // Plays a stream opened already (its owner's opening ended), taking it over.
    void playStream(TAudioFileStreamDecoder<TVorbisDecoder>* decoder, TAudioChannel* inGroup);
    void reloadIfChanged();
    // Stops and destroys the voice, releases the sample, deletes the stream; the group stays.
    void unload();
    // Moves the voice to another group (null: silent).
    void setGroup(TAudioChannel* newGroup);
    float position();
    void setPosition(float seconds);

    SoundManager* manager;
    float fadeRate = 0.1f;  // largest change per 1/60 s of gain, pitch, pan and pan amount
    float range = 10.0f;
    TString path;
    TString folder;
    TString resolvedPath;
    ResourceOrigin origin = ResourceOrigin::Content;
    TAudioChannel* group = nullptr;
    TAudioChannel* voice = nullptr;
    TAudioSample* sample = nullptr;
    TAudioFileStreamDecoder<TVorbisDecoder>* stream = nullptr;  // owned, for a stream loop
    bool cutShort = false;  // as a bank's: loaded again at the next ask
    SoundLoadInSlices* loadInSlices = nullptr;  // as a bank's: silent until its decode is done
    bool loading() const { return loadInSlices != nullptr; }
    LoopRequest frameRequest;
    LoopRequest stepRequest;
    LoopRequest current;
};

// The value moved toward the target by at most step (the glides of loops and filters).
float moveToward(float value, float target, float step);

// Stops a load going on in slices at its next step and forgets it (soundloading.cpp).
void dropLoadInSlices(SoundLoadInSlices*& load);

// ".ogg" appended when the path does not end in it (letter case counts).
TString soundPathWithExtension(const TString& path);

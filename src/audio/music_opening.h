// StreamOpening: the opening of a streamed track (music, ambience) that a mod or a level asked
// for. Its header pages and comments, read before the first block plays, are the owner's work:
// a long comment (an album picture) cut into small pages takes tens of milliseconds, more than a
// frame gives each of twelve mods, and a file of millions of one-byte pages before its comment
// takes longer still. So the opening runs in slices across frames (TResumableWork), each paid
// from the share of the frame of the script that asked (StreamOwner), charged to the owner's
// account, and the track starts a few frames later. A file too costly in itself is stopped by
// the meter with one WARNING naming it and remembered for its owner; a file whose headers do
// not decode is the caller's to refuse.
//
//   StreamOpening opening(path, owner.account);
//   each frame: owner.payForSlice([&](int64_t sliceNs) {
//                   int64_t spent = 0;
//                   result = opening.resume(sliceNs, &spent);
//                   return spent;
//               });
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "tlib/base/tarray.h"
#include "tlib/base/tstring.h"

class Registry;
class TCostAccount;
class TLuaGroupBudget;
class TLuaScript;
class TResumableWork;
class TVorbisDecoder;
template <typename Decoder>
class TAudioFileStreamDecoder;

// One slice of an opening: runs for about `sliceNs` of processor time and returns what it took.
using StreamSlice = std::function<int64_t(int64_t sliceNs)>;

// Who asked for a stream, and who pays for each slice of its opening. No account: the game's own
// track, opened at once and unmetered.
struct StreamOwner {
    TCostAccount* account = nullptr;
    // Runs the slice with what the owner may spend on it now and pays for what it took, or not
    // at all when the owner has nothing left of this frame (the opening waits for a later one);
    // none: the slice runs to its end, paid by nobody.
    std::function<void(const StreamSlice&)> payer;

    // The owner's reloads (TCostAccount::reloads) when it asked, and whether it was a mod the
    // player had switched on in the Mods page then: set by whoever takes the request (noteAsked).
    int64_t reloadsWhenAsked = 0;
    bool switchedOnWhenAsked = false;
    // The game heard the player switch the owner's mod off since it asked
    // (SoundManager::noteModSwitchedOff), though the mod may be on again by the next update.
    bool switchedOffSinceAsked = false;

    bool isGames() const { return account == nullptr; }
    void payForSlice(const StreamSlice& slice) const;
    // Notes the owner's state as it asks, from the game's registry (null: nothing is noted).
    void noteAsked(Registry* registry);
    // The player switched the owner's mod off in the Mods page since it asked: what it asked for
    // is not begun, or not played on, for it any more. Only a mod switched on when it asked can
    // be: the game's own tracks, the level's and those of a mod the Mods page does not switch
    // (the level's own, a mod it spawned) are never taken for it, nor are those of a mod that
    // stays on across whatever reloads its account (each level load forgets its refusals). A
    // mod switched off and on again before the update that looks is switched off all the same
    // when the game heard of it (switchedOffSinceAsked). A script that went is not its mod
    // switched off: the track it asked for goes on.
    bool modSwitchedOffSinceAsked(Registry* registry) const;
    // Whether the Mods page shows the account's mod switched on: its "mods.available.<id>.active"
    // key, where the mod manager publishes the switch as the player sets it.
    static bool switchedOnInModsPage(Registry* registry, const TCostAccount& account);

    // A script's request, charged to `account` (its mod's, or the level's). Each slice runs as
    // the script's own work (TLuaScript::runAsCurrent): it is given what the script has left of
    // its share of the frame, at most half the share so that its scripts keep the rest, and what
    // it took is charged to that share as the script's own time, so the script's calls later in
    // the frame have that much less. A level's script is in no group: its cap is a share as one.
    // `alive` expires when the script's state goes (ScriptCore::stateToken): the rest is then
    // paid from the group's share of each frame.
    static StreamOwner ofScript(TCostAccount* account, TLuaScript& script, std::weak_ptr<const void> alive);
    // A mod's request that no script of it is making now (the ambience a saved game gave back to
    // the mod), charged to `account`: each slice is paid from `group`'s share of the frame (the
    // mod's scripts' group), at most half of it, as a script's request is once the script went.
    static StreamOwner ofMod(TCostAccount* account, TLuaGroupBudget* group);
    // The level's own streams (its environment's ambience, its triggers'): half a group's share
    // of each frame, counted in `spentThisFrame`, which the sound manager sets back to 0 at each
    // frame's update.
    static StreamOwner ofLevel(int64_t* spentThisFrame);
};

// The mods whose streams of one kind (music, ambience) stopped because the player switched them
// off in the Mods page since they asked (StreamOwner::modSwitchedOffSinceAsked). Their scripts,
// which run on until the level's next start, ask in vain (told once per stop) until the mod is
// switched on again; then they may ask anew.
class StreamsOfSwitchedOffMods {
public:
    // `kind` names the streams in the log: "Music", "Ambience".
    explicit StreamsOfSwitchedOffMods(const char* kind) : mKind(kind) {}
    // Whether the owner's stream stops now, its mod switched off since it asked: told in one line
    // naming the stream and the mod (`opening`: it was not begun), the mod remembered.
    bool stopsNow(const TString& path, const StreamOwner& owner, Registry* registry, bool opening);
    // Whether a request is of a mod whose stream stopped and which is still off, to be refused
    // (told once per stop); a mod switched on again is forgotten here and its request taken.
    bool refuses(const TString& path, const StreamOwner& owner, Registry* registry);

private:
    struct Mod {
        TCostAccount* account;
        bool refusalTold;
    };
    const char* mKind;
    // One entry per mod the player switched off while it had a stream: a few at the most.
    TArray<Mod> mMods;
};

class StreamOpening {
public:
    enum class Result {
        Opening,      // goes on in the next frame
        Opened,       // the stream is open and decodes: takeStream
        Missing,      // neither the file nor its enciphered twin is there
        Undecodable,  // the file is there, its headers do not decode (the decoder said why)
        TooCostly,    // stopped for its cost now or before (the meter said so and remembers it)
    };

    StreamOpening(const TString& path, TCostAccount* account);
    // An opening not finished is told to stop at its next step and waited for.
    ~StreamOpening();
    StreamOpening(const StreamOpening&) = delete;
    StreamOpening& operator=(const StreamOpening&) = delete;

    // Lets the opening run for about `sliceNs` of its processor time (INT64_MAX: to its end);
    // `spentNs` (when given) gets what this slice took.
    Result resume(int64_t sliceNs, int64_t* spentNs = nullptr);
    // The open stream, now the caller's (null unless the opening ended Opened).
    TAudioFileStreamDecoder<TVorbisDecoder>* takeStream();
    const TString& path() const { return mPath; }

private:
    Result outcome() const;

    TString mPath;
    TAudioFileStreamDecoder<TVorbisDecoder>* mStream;
    TResumableWork* mWork;
    bool mFound = false;
    bool mStoppedForCost = false;
};

// The streams refused for their owners because their headers do not decode: asked for again,
// each is refused at once, its repeats counted with the owner's other refusals (one WARNING,
// then a count), until the owner is reloaded. Work stopped for its cost is remembered by the
// meter itself (TWorkOn).
class StreamRefusals {
public:
    // True, counting the repeat, when the owner had this stream refused.
    bool refusedBefore(TCostAccount* account, const TString& path);
    // Tells the refusal (one WARNING per owner and text) and remembers it.
    void refuse(TCostAccount* account, const TString& path, const TString& text);

private:
    struct Refused {
        TCostAccount* account;
        int64_t reloads;
        TString path;
        TString text;
    };
    // Streams are asked for by hand (a track, a level's ambience): a few dozen at the most.
    static constexpr int32_t kKept = 64;
    TArray<Refused> mRefused;
};

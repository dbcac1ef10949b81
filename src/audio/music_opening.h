// StreamOpening: the opening of a streamed track (music, ambience) that a mod or a level asked
// for. Its header pages and comments, read before the first block plays, are the owner's work:
// a long comment (an album picture) cut into small pages takes tens of milliseconds, more than a
// frame gives each of twelve mods, and a file of millions of one-byte pages before its comment
// takes longer still. So the opening runs in slices of the owner's share across frames
// (TResumableWork), charged to the owner's account, and the track starts a few frames later.
// A file too costly in itself is stopped by the meter with one WARNING naming it and remembered
// for its owner; a file whose headers do not decode is the caller's to refuse.
//
//   StreamOpening opening(path, &TCostAccount::of(mod.id));
//   each frame: if (opening.resume(owner.sliceNs()) == StreamOpening::Result::Opened)
//                   stream = opening.takeStream();
#pragma once

#include <cstdint>
#include <functional>

#include "tlib/base/tarray.h"
#include "tlib/base/tstring.h"

class TCostAccount;
class TLuaGroupBudget;
class TResumableWork;
class TVorbisDecoder;
template <typename Decoder>
class TAudioFileStreamDecoder;

// Who asked for a stream, and what of each frame its opening may take. No account: the game's
// own track, opened at once and unmetered.
struct StreamOwner {
    TCostAccount* account = nullptr;
    // The processor time the opening may take in the running frame (the owner's share, less
    // what its scripts keep for themselves).
    std::function<int64_t()> sliceNs;
    bool isGames() const { return account == nullptr; }

    // A mod's scripts (their group, null for a level's own scripts) charged to `account`: the
    // opening takes at most half the group's processor share of each frame, leaving the other
    // half to the scripts. The level's scripts are in no group: they get a share as one.
    static StreamOwner ofScripts(TCostAccount* account, TLuaGroupBudget* group);
    // The level's own streams (its environment's ambience, its triggers').
    static StreamOwner ofLevel();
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

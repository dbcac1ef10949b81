// ScriptModelRead: a .vox file a script names for its own use (a brush's pattern, a new shape's
// palette, a tool's model) read into the model cache under the script's account. A model of the
// game's own takes tens of milliseconds to read, and a script's share of the frame is 8 ms when
// twelve mods are on: read at one go in the share, it was cut short at every ask and never
// usable; read outside any account, a hostile file cost whatever it liked. So the read runs in
// slices on a thread of its own (TResumableWork), a slice of what the script has left of its
// share at each ask, and the file goes into the model cache once read. Its work is charged to
// the account with an allowance of its own: a file that passes it is stopped with the meter's
// one WARNING naming it and refused from then on (the account remembers it), where a read that
// merely waits for later frames says nothing of the file.
//
//   ScriptModelRead read(host.chargedAccount(), file, 1.0f);  // kept while the read is under way
//   if (read.goOn() == ScriptModelRead::State::Ready)          // at each ask
//       pattern = loadVoxObject(file, object, 1.0f);            // from the cache: no file read
#pragma once

#include <cstdint>

#include "game/player.h"
#include "tlib/base/tarray.h"
#include "tlib/base/tstring.h"

class TCostAccount;
class TResumableWork;
class VoxFile;

class ScriptModelRead {
public:
    enum class State {
        Ready,     // the model cache holds the file (a file that failed to load as a null entry)
        UnderWay,  // ask again in a later frame
        Refused,   // stopped for its cost: the account's WARNING named the file
    };

    ScriptModelRead(TCostAccount* account, const TString& file, float scale);
    // A read not finished is told to stop (nothing remembered of the file) and waited for.
    ~ScriptModelRead();
    ScriptModelRead(const ScriptModelRead&) = delete;
    ScriptModelRead& operator=(const ScriptModelRead&) = delete;

    const TString& file() const { return mFile; }
    // Goes on with the read for half of what the running script has left of its share (at one
    // go outside a script's call, or in a frame without a share), charging the processor time
    // the slice took to the script.
    State goOn();

private:
    bool read();
    void handToCache();

    TCostAccount* mAccount;
    TString mFile;
    float mScale;
    State mState = State::UnderWay;
    VoxFile* mRead = nullptr;
    bool mLoaded = false;
    bool mStoppedForCost = false;
    TResumableWork* mWork = nullptr;  // deleted first: a read stopped half-way ends before mRead goes
};

// The palettes of the shapes a script made with CreateShape from a ".vox" file whose read goes
// on in later frames: such a shape is made at once with palette 0, as for a file that cannot be
// read, and takes the file's palette when the read is done (goOn, at each ask of the same file
// and at each of the script's frames). A script reads a bounded number of files at once.
class ScriptPaletteReads {
public:
    static constexpr int32_t kMaxFilesUnderWay = 4;

    ScriptPaletteReads() = default;
    ~ScriptPaletteReads() { clear(); }
    ScriptPaletteReads(const ScriptPaletteReads&) = delete;
    ScriptPaletteReads& operator=(const ScriptPaletteReads&) = delete;

    // The palette id of the file's first model for the shape `shapeHandle`: now when the read
    // is done in what this ask has left of the share, else 0 with the shape left waiting for
    // it (a read under way that ends within this ask paints the shape itself). 0 too for a file that cannot be read or is too costly, and for a file past the bound
    // of reads under way (`refusal` then says so).
    int32_t paletteFor(TCostAccount* account, const TString& file, int32_t shapeHandle, TString& refusal);
    // Goes on with every read under way; the shapes of a read done take its palette.
    void goOn();
    // Stops every read (the script goes): the shapes keep palette 0.
    void clear();

private:
    struct Waiting {
        ScriptModelRead* read;
        TCostAccount* account;
        TArray<int32_t> shapes;
    };
    // The palette id of a read done (0 for a refused or unreadable file).
    static int32_t paletteOf(const Waiting& waiting, ScriptModelRead::State state);
    static void paint(int32_t shapeHandle, int32_t palette);
    TArray<Waiting> mFiles;
};

// The held-tool view's grids of a tool's model, built in slices of the script's share of the
// frame under its account as a read is (Player::buildToolViewGrids); the player takes the set.
class ScriptToolViewBuild {
public:
    ScriptToolViewBuild(TCostAccount* account, const TString& file);
    // A build not finished is told to stop (nothing remembered of the file) and waited for.
    ~ScriptToolViewBuild();
    ScriptToolViewBuild(const ScriptToolViewBuild&) = delete;
    ScriptToolViewBuild& operator=(const ScriptToolViewBuild&) = delete;

    const TString& file() const { return mFile; }
    // Goes on with the build for half of what the running script has left of its share; true
    // once it is over: the player has the set, or has heard that it was refused, or (the
    // account had no room for it now) nothing is told and the set is to be built again.
    bool goOn();

private:
    TString mFile;
    Player::ToolViewGrids* mBuilt;
    Player::ToolViewBuild mOutcome = Player::ToolViewBuild::Refused;
    TResumableWork* mWork;  // deleted first: a build stopped half-way ends before mBuilt goes
};

// The models of the tools a script registered (RegisterTool), read into the model cache at the
// held-tool view's scale, a bounded number at once and the rest after them, and then built into
// the view's grids whenever the player wants a set of them (at first, and again each time the
// view took one), all going on at each of the script's frames. The view shows a tool's model
// once a set is ready (Player::toolModelFile). A set the account has no room for now waits for a
// frame with room, one WARNING and then a count; only one larger than the account is refused.
class ScriptToolModelReads {
public:
    static constexpr int32_t kMaxFilesUnderWay = 4;

    ScriptToolModelReads() = default;
    ~ScriptToolModelReads() { clear(); }
    ScriptToolModelReads(const ScriptToolModelReads&) = delete;
    ScriptToolModelReads& operator=(const ScriptToolModelReads&) = delete;

    // Reads the file (in what this ask has left of the share, then on in later frames). False,
    // and nothing read, when the script's tools show as many files as it may register tools.
    bool add(TCostAccount* account, const TString& file);
    // Goes on with the reads under way and starts the waiting ones there is room for, then with
    // the builds of the views the player wants of the files read.
    void goOn();
    // Stops every read and build (the script goes).
    void clear();

private:
    void goOnWithBuilds();
    bool building(const TString& file) const;

    TCostAccount* mAccount = nullptr;
    TArray<ScriptModelRead*> mReads;
    TArray<TString> mWaiting;  // files not started yet, in the order asked
    TArray<TString> mFiles;    // every file the script's tools show
    TArray<ScriptToolViewBuild*> mBuilds;
    TArray<TString> mWaitingForRoom;  // files told to wait for room in the account (once each)
};

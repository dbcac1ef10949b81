// TCostAccount: the one account of memory held by what mods and levels bring in. A file of a few
// bytes may declare gigabytes (an image's header, a sound's length, a model's extent), so every
// loader of outside input asks the account before it decodes or builds: it reads the declared
// size with the code that will do the work, turns it into the bytes the result will hold, and
// admits them. There is one account per owner (a mod's id; kLevelOwner for the level's own
// content) and one for all owners together; a charge must fit both. Freeing the resource
// releases its bytes. Accounts live for the run; any thread (counts are atomic, the registry is
// locked).
//
// Whoever runs outside input - a mod's script, a level's load - sets the account it is charged
// to for the running thread, so that loaders deep below need no parameter:
//
//   TChargeTo charge(TCostAccount::of(mod.id));                 // around a script call or a load
//   ...
//   TCostAccount* account = TCostAccount::current();           // null: the game's own work
//   if (account && !account->admit(bytes, path, "2048 x 2048 pixels")) return false;  // WARNING logged
//   ...
//   account->release(bytes);                                   // when the result is freed
//
// Work as well as memory. A header prices what the result holds, not how hard the bytes make
// the decoder work: an honest 2048 x 2048 progressive JPEG of 12,000 refinement scans holds
// 16 MB and costs half a minute to decode. So the block TChargeTo opens also carries a work
// allowance, spent while the work runs: decoders and readers spend counted units at their
// natural steps (a JPEG scan and its coded bytes, a PNG's bytes and rows, a DDS file's pixels,
// a block of Ogg packets and each numbered variant, a `.vox` node or chunk, a run of XML
// elements) and stop when the allowance is spent, with one WARNING naming the file (TWorkOn)
// and what was spent. A work unit is about what one 8 x 8 block of one JPEG scan costs (a few
// tens of nanoseconds); each reader's rate is written beside its charge. The processor time
// spent on named files (inside TWorkOn) is metered too, read from the thread's clock every few
// thousand units or few dozen spends, so that work the units price too low still ends within
// the block's processor allowance; the rest of a load (making bodies, running scripts) has
// bounds of its own. Tests drive that clock (setProcessorClock), never the machine's.
//
//   TChargeTo charge(TCostAccount::of(mod.id));   // the outermost block opens the allowance;
//   TWorkOn on("mods/a/sky.jpg");                  // blocks inside spend from the same one
//   for (each scan)
//       if (!TCostAccount::spendWork(blocksInScan)) return false;  // WARNING logged once
//
// The allowance belongs to the outermost charged block of the thread: a level's load is one
// allowance for everything it reads and every script it runs; a script's load of a resource
// one allowance for that load (a caller may give a smaller one, such as what is left of the
// frame's allowance). Processor time narrower than the allowance is the caller's share of the
// frame: when it runs out the work is cut short, not stopped for its cost - it tells nothing of
// the file, which an ordinary picture or sound of tens of milliseconds would otherwise be refused
// for whenever twelve mods share a frame. A cut is one WARNING naming the file (then its count),
// nothing is remembered, and the caller redoes or resumes the work in a later frame
// (workCutShort tells it so). A block wider than a file's allowance (a level's load, whose files
// and scripts share it) cuts a file short the same way when the block's allowance runs out before
// the file itself has spent a file's allowance: a mod's ordinary picture asked for by a main
// chunk late in a costly load loads when asked again; what its owner asks for only once (a
// level's voxel script's picture: TWorkOn::askedOnce) is refused instead, saying so. Work of the
// game's own (no account) is not metered. The margin is wide: the allowance is about two seconds
// of decoding where a level's largest ordinary files spend a few percent of it, since the units
// are priced on an idle core and a busy one runs slower.
// Each owner remembers its refusals (the last eight things it refused), so that a file asked
// for every frame is one WARNING and then its counts, whatever other owners refuse meanwhile.
// Work stopped for its cost (its units passed the allowance, or the processor time of a block
// given the whole allowance) is remembered too, by the owner each file was opened for: every
// file being worked on when the allowance ran out (the TWorkOn blocks open then, so a bank of
// sound variants as well as the variant being decoded) is refused for its owner from then on
// without being decoded again, its
// refusals counted, until the owner is reloaded (forgetRefusedWork: a level's load, a mod
// switched on or off). A mod asking each tick for a file that costs its whole allowance would
// otherwise pay that allowance in every frame.
#pragma once

#include <atomic>
#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/tlog_repeats.h"
#include "tlib/base/tstring.h"

class TWorkPauses;

class TCostAccount {
public:
    // What an owner may hold, and all owners together, unless a test sets otherwise.
    static constexpr int64_t kDefaultOwnerLimit = int64_t(256) << 20;
    static constexpr int64_t kDefaultAllLimit = int64_t(1) << 30;
    // The level's own content may hold this many owners' limits: it is what the player chose to
    // play, and a town of a thousand or two ordinary models holds hundreds of megabytes of grids.
    // With the defaults that is the whole of all owners' limit: mods hold what the level leaves.
    static constexpr int32_t kLevelOwnerLimits = 4;
    // The owner name of the level's own content (no mod's id is empty).
    static const char* const kLevelOwner;

    // The owner's account, made on first use; the level's; the one of all owners together.
    static TCostAccount& of(const TString& owner);
    static TCostAccount& level();
    static TCostAccount& all();
    // The account the running thread's work is charged to (TChargeTo); null when none is set.
    static TCostAccount* current();
    // How many accounts have been made (they live for the run): a name read from a file that
    // names no owner in play must not add one.
    static int32_t accountCount();

    // The limit of every owner's account, those made already and those made later, and of the
    // account of all (tests lower them; 0 or below restores the default).
    static void setOwnerLimit(int64_t bytes);
    static void setAllLimit(int64_t bytes);
    static int64_t ownerLimit();

    const TString& owner() const { return mOwner; }
    int64_t held() const { return mHeld.load(std::memory_order_relaxed); }
    int64_t limit() const;

    // Whether admit(bytes) would charge now (for a caller that must do other work first).
    bool hasRoom(int64_t bytes) const;
    // Charges the bytes to this account and to all when both stay within their limits and
    // returns true; otherwise charges nothing and returns false after one WARNING naming `what`
    // (the file), what it `declared` and the bound (repeats of one refusal are counted, not
    // repeated). A negative size (one the decoder could not state) is refused the same way.
    // With `refusal` given, the text is put there and the caller logs it instead.
    bool admit(int64_t bytes, const TString& what, const TString& declared, TString* refusal = nullptr);
    // Gives back bytes admitted before (never below zero).
    void release(int64_t bytes);
    // Tells a refusal of the owner's that no admission made (a file it named that is not
    // there): one WARNING, its repeats counted with the owner's other refusals.
    void warnRefused(const TString& text);

    // ---- Work ----
    // The work allowance of an outermost charged block, unless the block or a test sets
    // otherwise: 50 M units (about 2 s of decoding on a busy core) and 2 s of the thread's
    // processor time, whichever is spent first. Ordinary content spends a few percent of it:
    // a 4096 x 4096 progressive JPEG of 10 scans about 3 M units.
    static constexpr int64_t kDefaultWorkUnits = 50'000'000;
    static constexpr int64_t kDefaultWorkNs = 2'000'000'000;
    // A level's load reads all its files in one block: it has this many allowances.
    static constexpr int32_t kLoadWorkAllowances = 4;
    // Tests lower the allowance of blocks opened from now on (0 or below restores the default)
    // and drive the processor clock (null: the thread's own). A driven clock is read at every
    // spend unless `amortised`, as the thread's is: once some thousands of units or some dozens
    // of spends have passed since the last reading.
    static void setWorkAllowance(int64_t units, int64_t processorNs);
    static void setProcessorClock(uint64_t (*clock)(), bool amortised = false);
    // How many times the processor clock was read, by any thread (for tests of its cost).
    static int64_t processorClockReads();
    // The allowance a block opens with unless it names its own.
    static int64_t workUnitsAllowance();
    static int64_t workNsAllowance();
    // Spends units of the running thread's allowance and reads its processor clock. True while
    // the allowance holds, or when no account is charged (the game's own work). Once it is
    // spent, false for the rest of the block, after one WARNING naming the file being worked
    // on (TWorkOn), the file asked for when that is another (the outermost: a haptic effect whose
    // sound was being read) and what was spent; the refusal of one file repeated is counted.
    static bool spendWork(int64_t units);
    // Whether the running block's allowance has been spent (false outside a charged block).
    static bool workRefused();
    // Whether it was the caller's share of the frame that ran out (the block was given less
    // processor time than the allowance): the work was cut short, not refused, and nothing is
    // remembered of it, so the same load is to be done again when asked in a later frame.
    static bool workCutShort();
    // Units spent in the running block (0 outside one).
    static int64_t workSpent();
    // Units the running block may still spend (INT64_MAX outside a charged block, 0 once refused):
    // for work shared out over job threads, whose spends the calling thread makes once they end.
    static int64_t workUnitsLeft();
    // What job threads may take of it: their processor time is not on the running thread's clock,
    // so no more units than the block's time left pays for at a unit's price either.
    static int64_t workUnitsForJobs();
    // The processor time the running block has left, read from the clock now: INT64_MAX outside
    // a charged block, 0 or below once spent. For work that is not refused when the block's time
    // runs out but goes on in a later block (a glyph drawn over several frames): it paces itself
    // by this, inside a TWorkOn (whose time is what the block spends), instead of spendWork.
    static int64_t workNsLeft();
    // Processor time spent on named files in the running block, read now (0 outside one).
    static int64_t workNsSpent();
    // The running block's work ran for `ns` on another thread while this one waited (a slice of
    // TResumableWork): the block's processor time is counted as at least that much, so that
    // what is left of a share after the slice is what the frame really has left. A clock that
    // saw that time already (one shared by the threads, as a test's driven clock is) is not
    // charged it twice. Returns what the block has left, as workNsLeft.
    static int64_t spentElsewhere(int64_t ns);
    // What the running block had left at the last reading of the clock, without reading it
    // (INT64_MAX outside a charged block): for an estimate that is not worth a reading.
    static int64_t workNsLeftAsSeen();
    // The running thread works in slices (null: at one go). Time paused is not spent; a pause
    // told to stop fails the step without a WARNING and without remembering the file.
    static void setWorkPauses(TWorkPauses* pauses);
    // Whether the work on `what` was stopped for its cost before for the account the running
    // thread is charged to (false outside a charged block). True counts the refusal (one
    // WARNING was logged when the work stopped); the caller then does not do the work.
    static bool refusedBefore(const TString& what);
    // Forgets the work this owner had refused, or every owner's: the owner was reloaded.
    void forgetRefusedWork();
    static void forgetAllRefusedWork();
    // How many times the owner's refused work was forgotten: what a caller remembers of the
    // owner's refusals itself (a glyph too costly to draw) holds while this stays the same.
    int64_t reloads() const { return mReloads.load(std::memory_order_relaxed); }
    // The most files an owner remembers as refused; older ones are forgotten first.
    static constexpr int32_t kRefusedWorkKept = 256;

    TCostAccount(const TCostAccount&) = delete;
    TCostAccount& operator=(const TCostAccount&) = delete;

private:
    explicit TCostAccount(const TString& owner) : mOwner(owner), mIsLevel(owner == kLevelOwner) {}
    friend struct TCostAccounts;

    TString mOwner;
    bool mIsLevel;
    std::atomic<int64_t> mHeld{0};
    std::atomic<int64_t> mReloads{0};
    TLogRepeats mRefusals;  // the owner's refusals, told once each (under the registry's lock)
    TArray<TString> mRefusedWork;  // in pairs: a file whose work was stopped for its cost, and the
                                   // key of the WARNING that told of the stop (the registry's lock)
};

// Work that may take longer than one frame can give it (an ordinary picture decodes in tens of
// milliseconds where twelve mods share a frame) runs in slices on a thread of its own
// (TResumableWork). Its steps ask here whether the slice is spent and pause there, the decoder's
// state kept, until the next slice or the end of the work.
class TWorkPauses {
public:
    virtual ~TWorkPauses() = default;
    // Whether the slice the work was given is spent, at `ns` of processor time spent on it.
    virtual bool sliceSpent(int64_t ns) = 0;
    // Waits until the work may go on, with `ns` spent on it so far; false: it is to stop.
    virtual bool pause(int64_t ns) = 0;
};

// Charges the running thread's work to an account for the life of a block; blocks nest, the
// inner one wins until it ends. A null account means the game's own work (nothing is charged).
// The outermost block with an account opens the work allowance (`workUnits` and `workNs`, 0 for
// the default), and every block inside it spends from it.
class TChargeTo {
public:
    explicit TChargeTo(TCostAccount* account, int64_t workUnits = 0, int64_t workNs = 0);
    explicit TChargeTo(TCostAccount& account) : TChargeTo(&account) {}
    ~TChargeTo();
    TChargeTo(const TChargeTo&) = delete;
    TChargeTo& operator=(const TChargeTo&) = delete;

private:
    TCostAccount* mPrevious;
    bool mOpenedMeter = false;
};

// Lifts the caller's share of the frame off the running block for the life of this one: its work
// may spend `mostNs` more (never past a file's own allowance), and past that it is stopped for its
// cost with the one WARNING naming the file, which is refused from then on. For work that cannot
// be split and that no frame's share holds (a prefab whose making takes more than a share is
// made at one go, or never): it is done once, in one frame.
class TShareLifted {
public:
    explicit TShareLifted(int64_t mostNs);
    ~TShareLifted();
    TShareLifted(const TShareLifted&) = delete;
    TShareLifted& operator=(const TShareLifted&) = delete;

private:
    bool mLifted = false;
    int64_t mNsLimit = 0;
};

// Names the file the running thread works on, for the WARNING that ends its work; nests. The
// processor time inside the outermost one is spent from the running block's allowance. A file
// whose work was stopped for its cost before (for the running account) is refused at once:
// refused() is true, the refusal is counted, and every spendWork inside the block fails
// without spending, so that a reader that does not ask stops at its first step.
//
//   TWorkOn on(path);
//   if (on.refused()) return false;   // stopped before: not decoded again
//
// Work on what is no file (XML text a script built) is named for the WARNING only and never
// remembered: one name shared by all such work would refuse every later one after one costly.
class TWorkOn {
public:
    enum class Source { File, Text };
    explicit TWorkOn(const TString& what, Source source = Source::File);
    ~TWorkOn();
    TWorkOn(const TWorkOn&) = delete;
    TWorkOn& operator=(const TWorkOn&) = delete;
    bool refused() const { return mRefused; }
    const TString& what() const { return mWhat; }
    const TWorkOn* outer() const { return mPrevious; }
    bool remembered() const { return mSource == Source::File; }
    // The owner goes on with the work in its later frames by itself (a prefab kept until it is
    // made): a cut by the frame's share says so, rather than asking for the call again.
    void goesOnLater() { mGoesOnLater = true; }
    bool goingOnLater() const { return mGoesOnLater; }
    // The owner asks for the work once and never again (a voxel script's picture: the script runs
    // once, in the level's load). When the load's allowance runs out in it before it has spent a
    // file's allowance of its own, it is refused, its WARNING says so and ends with `why` (a
    // static text), and nothing is remembered: it is not promised to load when asked again.
    void askedOnce(const char* why) { mAskedOnce = why; }
    const char* askedOnceWhy() const { return mAskedOnce; }
    // The account the file was opened for (its owner, who remembers it when it is stopped for its
    // cost), and the units and processor time the block had spent then: what the file itself cost.
    TCostAccount* account() const { return mAccount; }
    int64_t unitsAtStart() const { return mUnitsAtStart; }
    int64_t nsAtStart() const { return mNsAtStart; }

private:
    const TWorkOn* mPrevious;
    TString mWhat;
    Source mSource;
    TCostAccount* mAccount = nullptr;
    int64_t mUnitsAtStart = 0;
    int64_t mNsAtStart = 0;
    bool mTiming = false;   // the outermost inside the block: its processor time is spent
    bool mRefused = false;  // stopped for its cost before
    bool mGoesOnLater = false;
    const char* mAskedOnce = nullptr;
};

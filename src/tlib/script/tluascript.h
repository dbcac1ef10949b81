// TLuaScript: the engine's wrapper of one Lua 5.1 state with a pooled heap of its own. Every
// script-driven object embeds one by value (script hosts, HUD screens, voxel scripts, shader
// option files). It opens the libraries scripts may use (base with coroutine, table, string,
// math - no io, os, debug, package, dofile or loadfile; the string functions that run long in C
// in bounded forms, tlua_strlib.h, and the base and table functions whose work grows with their
// input charged as instructions, tlua_chargedlib.h), loads and runs chunks, calls script
// globals under protection, keeps the last error and timing counters, reads and writes
// globals, saves and restores them as a blob, and records per thread which scripts are running
// so that crash reports can show their Lua call stacks.
//
// One thread at a time: the main thread, or the scene loading thread while it loads a level.
//
//   TLuaScript lua;
//   lua.owner = this;                                  // handed to every native
//   lua.registerFunction("GetTime", &luaGetTime);
//   if (lua.runSource("main.lua", source) && lua.hasGlobalFunction("init"))
//       lua.callGlobal("init");                         // false + logged on a script error
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "tlib/base/tarray.h"
#include "tlib/base/tlog_repeats.h"
#include "tlib/base/tstring.h"
#include "tlib/script/tluastack.h"

struct lua_State;
struct lua_Debug;
class TInputStream;
class TMemoryStream;
class TOutputStream;
class TPoolAllocator;
class TLogBudget;

// Processor time spent by the scripts it is charged to (a group's, or one script's, in one frame;
// the scripts of one load), or another count of theirs (a group's instructions): the count of a
// frame's account starts again at 0 with the first charge of a new frame, a load's keeps counting
// for the whole load.
class TLuaProcessorAccount {
public:
    // The frames `lately` looks back over: the last kLatelyFrames to twice as many.
    static constexpr uint64_t kLatelyFrames = 32;

    explicit TLuaProcessorAccount(bool perFrame = true) : mPerFrame(perFrame) {}
    // Adds the nanoseconds to the count and returns the count.
    int64_t add(int64_t ns);
    int64_t usedThisFrame() const;
    // A frame's account: the most it counted in one of the frames lately, before this one (0 when
    // it counted nothing in them).
    int64_t lately() const;
    // Back to 0.
    void restart() { mUsed.store(0, std::memory_order_relaxed); }

private:
    const bool mPerFrame;
    std::atomic<uint64_t> mFrame{0};
    std::atomic<int64_t> mUsed{0};
    // The most counted in one frame of the block of kLatelyFrames frames numbered mPeakBlock
    // (the frames of it counted so far), and of the block before it.
    std::atomic<uint64_t> mPeakBlock{0};
    std::atomic<int64_t> mPeakThis{0};
    std::atomic<int64_t> mPeakPrev{0};

    // The count of the frame that ended, into the peaks.
    void noteFrame(uint64_t frame, int64_t used);
};

// The processor allowance of one load (a level's, with the mods' scripts it starts): the script
// calls made outside the frame budget (the main chunks and inits of the scripts the load starts,
// TLuaScript::pauseFrameBudget) on a thread where a TLuaLoadScope of it is open share it, instead
// of each call having an allowance of its own; kLoadProcessorNs in all. A load that runs on two
// threads in turn (the level on the loading thread, the mods and the inits on the main thread)
// opens a scope of the same allowance on each.
//
//   allowance.restart();                   // a new load
//   { TLuaLoadScope load(allowance); scene.load(path); }
//   { TLuaLoadScope load(allowance); scene.startMods(); }
class TLuaLoadAllowance {
public:
    void restart() { mAccount.restart(); }
    // Processor time the load's scripts spent so far.
    int64_t used() const { return mAccount.usedThisFrame(); }
    // Whether they have spent all of it: a script the load started now would be stopped at its
    // first steps.
    bool spent() const;

private:
    friend class TLuaScript;
    TLuaProcessorAccount mAccount{false};
};

// Charges the load's script calls on this thread to the allowance while it lives. A scope opened
// inside another leaves the outer one's allowance in force.
class TLuaLoadScope {
public:
    explicit TLuaLoadScope(TLuaLoadAllowance& allowance);
    ~TLuaLoadScope();
    TLuaLoadScope(const TLuaLoadScope&) = delete;
    TLuaLoadScope& operator=(const TLuaLoadScope&) = delete;

    // The allowance of the load open on the calling thread, or null.
    static TLuaLoadAllowance* current();

private:
    bool mOutermost;
};

// Takes the calling thread out of the load open on it while it lives: the script calls made
// meanwhile have allowances of their own, as outside a load. The game's own scripts that a load
// starts run so, and what the level's scripts spent of the load's allowance leaves them whole.
class TLuaOutsideLoad {
public:
    TLuaOutsideLoad();
    ~TLuaOutsideLoad();
    TLuaOutsideLoad(const TLuaOutsideLoad&) = delete;
    TLuaOutsideLoad& operator=(const TLuaOutsideLoad&) = delete;

private:
    TLuaLoadAllowance* mLoad;
};

// What the scripts of one group (a mod's scripts) may use together: instructions in one frame,
// and heap. Made once per group name and kept for the process; the scripts of the group share it
// from any thread. A frame begins at TLuaScript::beginFrame.
//
// All groups together run one allowance a frame, what one group may (instructions, and processor
// time: allGroupsProcessorLimit), and share it so:
//   - each group that has scripts has an equal share of it (never more than its own limit), which
//     is its own: whatever the others run, it may run its share, so that no mod can starve
//     another;
//   - a group past its share runs on into what the others leave: the allowance less what is kept
//     for each other group, which is the most that group ran in one frame lately
//     (TLuaProcessorAccount::lately) but no more than its share, or what it has run in this frame
//     when that is more. An ordinary mod that needs more than a twelfth of the frame so runs
//     whole beside eleven small ones from its first frame on, and a mod with an endless loop
//     beside eleven others that run their shares every frame gets its share alone: twelve such
//     mods cost a frame what one does;
//   - within a group each script may run its even part of the share whatever the others spent
//     before it (TLuaScript's fair turns), so that one endless tick cannot cut the group's other
//     scripts short;
//   - what all groups run past their shares together (on what the others left, or on their
//     scripts' parts) is at most one allowance a frame, so that a frame of all groups is at most
//     twice the allowance however they spend, as a frame of one mod alone is.
// A group kept little because it ran little lately (quiet, or its scripts new) may still run its
// whole share in a frame in which another ran on what it left: its share is its own. Such a frame
// passes the allowance by at most what was not kept for the groups that woke; from the next frame
// on they are kept what they ran.
// Scripts outside groups (a level's own) are not counted in it.
class TLuaGroupBudget {
public:
    // What a group may run in a frame, and hold, unless set otherwise.
    static constexpr int64_t kDefaultLimit = 10000000;
    // What all groups together may run in a frame, unless set otherwise.
    static constexpr int64_t kDefaultAllGroupsLimit = kDefaultLimit;
    static constexpr int64_t kDefaultHeapLimit = int64_t(512) << 20;
    // What all groups together may hold: each group within its own limit, many groups (many
    // mods) would otherwise grow the game without bound.
    static constexpr int64_t kDefaultAllGroupsHeapLimit = int64_t(1) << 30;

    // The budget of the named group, made on first use.
    static TLuaGroupBudget* forGroup(const TString& name);
    // The limits of the budgets made from now on, and of those made already (tests lower them).
    static void setDefaultLimit(int64_t instructions);
    static void setDefaultHeapLimit(int64_t bytes);

    const TString& name() const { return mName; }
    int64_t limit() const { return mLimit.load(std::memory_order_relaxed); }
    int64_t heapLimit() const { return mHeapLimit.load(std::memory_order_relaxed); }
    // What a charge found: the count within the group's limit of this frame; past it; past its
    // share while all groups' work past their shares has passed one allowance in this frame.
    enum class Room { Within, PastLimit, PastAll };
    // Adds the instructions to this frame's count.
    Room charge(int64_t instructions);
    // Instructions counted in this frame so far.
    int64_t usedThisFrame() const;
    // The group's share of a frame's instructions: its limit, or its equal share of all groups'
    // limit when that is less (0 or below: no limit).
    int64_t frameShare() const;
    // What the group may run in this frame: its share, or more while the other groups leave it
    // room (the most it was let run in this frame so far, or what it may run now when more).
    int64_t frameLimit() const;
    // Whether the group has run what it may in this frame.
    bool frameSpent() const;
    // The processor time the group's scripts have as their share of a frame: their equal share of
    // the one allowance of all groups (allGroupsProcessorLimit), never more than their own limit's
    // worth; 0: no limit.
    int64_t processorLimit() const;
    // What the group may use in this frame now, having used `used`: its share, or more while the
    // other groups leave it room; and what all groups may still use past their shares in this
    // frame (INT64_MAX: no limit).
    int64_t processorFrameLimit(int64_t used) const;
    static int64_t processorPastSharesLeft();
    // What the group has left of its share in this frame (INT64_MAX: no limit), and a charge to
    // it of work done for the group outside its scripts' calls (a track one of its scripts asked
    // for, opened on after that script went).
    int64_t processorLeftThisFrame() const;
    void chargeProcessor(int64_t ns) { addProcessorTime(ns); }
    // Adds processor time spent by the group's scripts in this frame; returns the frame's count.
    int64_t addProcessorTime(int64_t ns);
    // The processor time all groups' scripts together may use in one frame: what all groups'
    // instructions of a frame take at TLuaScript::kProcessorNsPerInstruction each (at least
    // kMinFrameProcessorNs), never more than kFrameProcessorNs, or the limit a test set; 0: no
    // limit.
    static int64_t allGroupsProcessorLimit();
    // The most processor time all mods' scripts together may take in one frame, however many
    // mods there are and whatever they do: a frame that all of them spend still leaves the
    // game playable, and the player can reach the Mods page to switch a hostile one off. Sized
    // from the heaviest frame of the game's own content (the menu, every shipped level, the demo
    // with the docs' example mods; the load and ten seconds of play), whole main-thread frames:
    //   scripts/build bench && build/bench/bench/bench_app --benchmark_filter=HeaviestFrame
    // on 8 cores at load 19-65: the heaviest frame 20-44 ms (41 ms with the example mods), the
    // median 0.2-4.1 ms. The allowance is over twice the heaviest whole frame on that busy
    // machine; with each script's even part of its group's share (TLuaScript's fair
    // turns) hostile mods take at most twice it, and leave five frames a second at the least
    // where 5 s (ten million instructions at the most one may take) left none. The sanitizers
    // slow every frame about ten times.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    static constexpr int64_t kFrameProcessorNs = 1'000'000'000;
#else
    static constexpr int64_t kFrameProcessorNs = 100'000'000;
#endif
    // What all groups together may run in a frame (tests lower it), and how many groups have
    // scripts now.
    static void setAllGroupsLimit(int64_t instructions);
    static int32_t groupsWithScripts();
    // Bytes the group's scripts hold now.
    int64_t heapBytes() const { return mHeapBytes.load(std::memory_order_relaxed); }
    // The limit of all groups together (tests lower it), and what they hold now.
    static void setAllGroupsHeapLimit(int64_t bytes);
    static int64_t allGroupsHeapBytes();
    // Whether the group, and all groups together, may grow by this many bytes.
    bool hasHeapRoom(double bytes) const;
    // Logs a line that tells of a cut of one of the group's scripts by the group's frame
    // limits: a mod of many scripts, each cut in every frame (two hundred spawned from one
    // file), is one line for each cause and file (the key) and then counts, not a line for each
    // script (TLogRepeats). Any thread.
    void printCut(int32_t level, const TString& text, const TString& key, TLogBudget* budget);

private:
    friend class TLuaScript;
    TLuaGroupBudget(const TString& name, int64_t limit, int64_t heapLimit)
        : mName(name), mLimit(limit), mHeapLimit(heapLimit)
    {
    }

    TString mName;
    std::atomic<int64_t> mLimit;
    std::atomic<int64_t> mHeapLimit;
    TLuaProcessorAccount mInstructions;  // the instructions of the group's frame calls
    std::atomic<int64_t> mHeapBytes{0};
    std::atomic<int32_t> mScripts{0};  // scripts that name the group now
    TLuaProcessorAccount mProcessor;   // the processor time of the group's frame calls
    TLogRepeats mCutLines;             // printCut's lines (under one lock of all groups)
    // The most the group was let run in the frame mGrantedFrame.
    std::atomic<uint64_t> mGrantedFrame{0};
    std::atomic<int64_t> mGranted{0};

    static void setDefault(std::atomic<int64_t>& fallback, std::atomic<int64_t> TLuaGroupBudget::*limit, int64_t value);
    // What the group may run of the measure (instructions, or processor time) in this frame,
    // having run `used`: its share, or up to the allowance less what is kept for the others.
    int64_t limitNow(bool processor, int64_t used) const;
    // What is kept in this frame for the groups other than this one (that have scripts): for each,
    // what it ran in this frame or, when more, the most it ran in a frame lately, at most `share`.
    int64_t keptForOthers(bool processor, int64_t share) const;
    // Changes what the group holds, and what all groups hold.
    void addHeapBytes(int64_t delta);
    // A script joins or leaves the group (TLuaScript::setGroupBudget).
    void addScript(int32_t delta);
};

namespace TJson {
struct Element;
}

// The owned block of a TLuaScript: its Lua state, the plain functions that survive a reset, and
// the last error text.
struct TLuaScriptState {
    struct PlainFunction {
        TString name;
        int (*function)(lua_State*);
    };

    lua_State* L = nullptr;
    TArray<PlainFunction> plainFunctions;
    TString lastError;
    // The errors logged so far: a call that fails the same way in every frame is one line and
    // a count.
    TLogRepeats errorRepeats;
};

class TLuaScript {
public:
    // The heap a state may hold while script code runs, unless set otherwise.
    static constexpr int64_t kDefaultHeapLimit = int64_t(256) << 20;

    // ---- Public counters (owners that time their own calls write them too) ---------------
    float compileTimeTotal = 0.0f;     // ms of successful chunk runs
    float lastCallTime = 0.0f;         // ms of the last successful timed call
    float callTimeTotal = 0.0f;        // ms of all successful timed calls
    float lastCollectionTime = 0.0f;   // ms of the last garbage-collection request
    float collectionTimeTotal = 0.0f;
    int64_t heapBytes = 0;             // bytes the state holds now
    // Handed as the first argument to every native called from this state.
    void* owner = nullptr;

    TLuaScript();
    ~TLuaScript();
    TLuaScript(const TLuaScript&) = delete;
    TLuaScript& operator=(const TLuaScript&) = delete;

    // ---- The state ------------------------------------------------------------------------
    // Closes any state and opens a new one; false (and no state) when Lua cannot make one.
    bool createState();
    // A fresh state: counters and heap bytes back to 0, the plain functions registered again.
    void reset();
    void closeState();
    lua_State* getState() const;

    // Heap bytes above which allocations fail while script code runs (shrinks never fail, and
    // the engine's own calls between script calls are never refused). 0 means no limit.
    void setHeapLimit(int64_t bytes) { mHeapLimit = bytes; }
    int64_t heapLimit() const { return mHeapLimit; }
    // The limit that scripts made from now on start with.
    static void setDefaultHeapLimit(int64_t bytes);

    // Lua instructions one call of script code may run (counted from the outermost protected
    // call, in steps of kInstructionStep). Past it the call fails with an error naming the chunk
    // and line, and the state is marked as run away: every later hook in it fails at once, so
    // a script that catches the error with pcall cannot carry on. 0 means no limit.
    static constexpr int32_t kInstructionStep = 1000;
    void setInstructionLimit(int64_t count) { mInstructionLimit = count; }
    int64_t instructionLimit() const { return mInstructionLimit; }
    // Set when a call ran past the instruction limit; cleared by reset.
    bool hasRunAway() const { return mRunAway; }
    // Of the last runBuffer: whether the chunk compiled (false: a syntax error, or refused
    // bytecode), and whether a limit stopped it (its instructions, its time, its group's budget,
    // or the game ending).
    bool lastChunkCompiled() const { return mLastChunkCompiled; }
    bool lastRunStopped() const { return mLastRunStopped; }

    // The budget this script's calls and heap are charged to besides its own limits, shared with
    // the other scripts of its group; null (the default) for none. While a group has run past its
    // instructions of a frame, every call of its scripts fails at its next instructions (a
    // WARNING names the script, once per state), until the next frame begins; past its heap,
    // allocations in script code fail as they do past the script's own heap limit.
    void setGroupBudget(TLuaGroupBudget* budget);
    TLuaGroupBudget* groupBudget() const { return mGroupBudget; }
    // While paused, calls are not charged to the frame budget (loading a script and its init are
    // not a frame's work).
    void pauseFrameBudget(bool paused) { mFrameBudgetPaused = paused; }
    bool frameBudgetPaused() const { return mFrameBudgetPaused; }
    // Starts a new frame for every frame budget; the game calls it once per frame.
    static void beginFrame();
    static uint64_t frameNumber();

    // Processor time: the instruction count does not see work done inside one instruction or one
    // library call (the interning of a long string compares it with every string of its hash,
    // a table walk, a copy), so the thread's processor time is charged too, to an account:
    //   - a group's script in a frame: its group's, whose limit is the group's share of the one
    //     allowance of all groups (TLuaGroupBudget::processorLimit), or more on what the other
    //     groups leave (processorFrameLimit), so that twelve mods cost a frame what one may;
    //   - a script loading (its frame budget paused): the load's (TLuaLoadScope), shared by all
    //     the scripts the load starts, of kLoadProcessorNs; outside a load its own, of as much;
    //   - any other script: its own for the frame, of what its call limit's instructions take.
    // An allowance is what its instructions take at kProcessorNsPerInstruction each, at least
    // kMinFrameProcessorNs (kDefaultFrameProcessorNs without any limit). Past it the call fails
    // with the error of the instruction limit it stands for (a group's script: its frame
    // budget's, until the next frame; a script with a call limit: that limit's, and it has run
    // away), after one WARNING per state that names the processor time. The clock is read at the
    // count hook every kClockStep instructions, whenever a charged library function charges work,
    // and when a processor alarm of the thread (set for what the account has left) goes off,
    // which hooks the very next instruction however long the one before it took.
    //
    // kProcessorNsPerInstruction is the most a charged instruction of ordinary code may cost
    // before time stops a call its count admits; it is far above what one costs, so that the
    // bound stops only work the count cannot see. Measured with
    //   for i in $(seq 8); do timeout 600 sh -c 'while :; do :; done' & done
    //   build/bench/bench/bench_tlib_script --benchmark_filter=ChargedInstruction
    // on 8 cores, every one busy (load 25-34): 4-7 ns a charged instruction of arithmetic and
    // calls, 15-160 ns of code that allocates much (tables of string keys built, emptied while
    // walked, strings joined), 250 ns the slowest run (string keys, the heap growing); twice the
    // slowest is the bound. The sanitizers slow such code about ten times.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    static constexpr int64_t kProcessorNsPerInstruction = 5000;
#else
    static constexpr int64_t kProcessorNsPerInstruction = 500;
#endif
    static constexpr int64_t kMinFrameProcessorNs = 500'000'000;
    static constexpr int64_t kDefaultFrameProcessorNs = 4'000'000'000;
    // What the scripts of one load may use together: what all groups may run in one frame.
    static constexpr int64_t kLoadProcessorNs = TLuaGroupBudget::kDefaultAllGroupsLimit * kProcessorNsPerInstruction;
    // That allowance now: kLoadProcessorNs, or the limit a test set (0: no limit).
    static int64_t loadProcessorLimit();
    static constexpr int64_t kClockStep = 16 * kInstructionStep;
    // The processor time of every allowance above (tests): all groups' of a frame, a load's, a
    // script's own; 0: no limit; below 0 (the default): from the instructions as above.
    static void setFrameProcessorLimit(int64_t ns);
    // The processor time this script's account may use (in this frame, or this load); 0: no
    // limit.
    int64_t processorLimit() const;
    // What the account of the script running on this thread has left of its processor time
    // (work done in C on its behalf may stop there); INT64_MAX when no script runs or it has no
    // limit, 0 when spent.
    static int64_t processorLeftForCurrent();
    // The same, with the clock read first when that script is in a call on this thread: work
    // done in C inside the call (a glyph's distance field) is time the call spent, which the
    // account would otherwise learn only at the script's next reading.
    static int64_t processorLeftForCurrentNow();
    // The clock read (tests drive it); null restores the thread's processor clock. While a test's
    // clock is set no processor alarm is armed: only the clock's readings count.
    static void setProcessorClock(uint64_t (*clock)());
    // Processor time charged to this script's account in this frame (or this load).
    int64_t processorUsedThisFrame() const;
    // Charges processor time spent for the running script on another thread while it waited
    // (a load's slice, TResumableWork), which its own thread's clock did not see.
    static void chargeProcessorToCurrent(int64_t ns);

    // Charges work done in C on behalf of the script running L (a pattern search, a long copy)
    // as that many instructions, against the same limits the count hook applies to Lua code:
    // past them it raises the same error in L's call. Does nothing outside script calls.
    static void chargeWork(lua_State* L, int64_t instructions);
    // What a native asks the renderer, the UI or the mixer to keep for the frame (a light, a line,
    // a rectangle, an image, a particle, a sound) costs the frame far more than the call: each
    // request is charged to the calling script as kRequestCost instructions, so that a loop of
    // requests meets the call's limit and its group's frame budget as a loop of code does.
    // Raises the limit's error in the calling script's call; nothing outside script calls.
    static constexpr int64_t kRequestCost = 2000;
    static void chargeRequest(int64_t requests = 1);
    // Charges the running script (the innermost on this thread) with work done in C on its
    // behalf, as that many instructions; raises the limit's error in its call. Nothing outside
    // script calls.
    static void chargeCurrent(int64_t instructions);
    // Whether `bytes` more fit the heap limits of the script running L and of its group; the
    // engine's own calls outside script code are never refused (see luaAlloc).
    static bool hasHeapRoom(lua_State* L, double bytes);

    // ---- Natives --------------------------------------------------------------------------
    // The global `name` becomes a closure of the trampoline with the function and this script
    // as its two upvalues; it replaces any global of that name.
    void registerFunction(const TString& name, TLuaFunction function);
    // Registers a plain Lua function now and again after every reset.
    void registerPlainFunction(const TString& name, int (*function)(lua_State*));
    // The body of every registered closure.
    static int callNative(lua_State* L);

    // ---- Chunks (true on success; failures went through reportError) -----------------------
    // Text chunks only: bytes that begin with Lua's bytecode signature are refused.
    bool runBuffer(const TString& chunkName, const void* bytes, uint64_t size);
    bool runSource(const TString& chunkName, const TString& source);
    bool runStream(const TString& chunkName, TInputStream& in, uint64_t size);
    // False without a message when the file does not open.
    bool runFile(const TString& path);
    // Runs the text with any number of results (left on the stack); timed like a call.
    bool runString(const TString& source);

    // ---- Calls ----------------------------------------------------------------------------
    // Calls the global function without arguments, protected and timed. A global that is not
    // a function: "Attemt to call non-existent function: " + name, logged; false.
    bool callGlobal(const TString& name);
    // Pushes the global function for pcall; otherwise the missing-function error and false.
    bool pushGlobalFunction(const TString& name);
    void pushString(const TString& text);
    void pushInt(int32_t value);
    void pushFloat(float value);
    void pushNumber(double value);
    void pushInteger(int64_t value);
    void pushBool(bool value);
    // Calls the pushed function with the pushed arguments, protected, no results.
    bool pcall(int32_t argumentCount);
    // The function (table method) held by a registry reference. From a native these run
    // unprotected, so an error travels on to the script's own call; outside every script call
    // they are protected and an error is reported here.
    void callRef(int32_t ref);
    void callRefMethod(int32_t ref, const TString& name);
    void releaseRef(int32_t ref);
    bool refsEqual(int32_t a, int32_t b);

    // ---- Errors ---------------------------------------------------------------------------
    // Takes the error value on top (a string or number; else empty) as the last error, pops
    // it and logs it at ERROR with the "Script" tag. The same error again (wherever in the
    // script: the place it names is left out of the comparison) is counted, not logged, but
    // for its 10th, 100th, 1,000th... time, as one line with the count (TLogRepeats).
    void reportError();
    // Raises "Error: " + text in the running native's call. Does not return.
    [[noreturn]] void raiseError(const TString& text);
    const TString& getLastError() const;
    // The log output budget of the script's lines: its group's (a mod's id); null for the game's
    // and the level's own scripts. Errors, DebugPrint and print are charged to it (TLogBudget).
    TLogBudget* logBudget() const;
    bool hasError() const;

    // ---- Globals (protected: a failing metamethod logs and gives the default) --------------
    bool hasGlobalFunction(const TString& name);
    bool getGlobalBool(const TString& name);
    float getGlobalFloat(const TString& name);
    int32_t getGlobalInt(const TString& name);
    TString getGlobalString(const TString& name);
    void setGlobalBool(const TString& name, bool value);
    void setGlobalFloat(const TString& name, float value);
    void setGlobalInt(const TString& name, int32_t value);
    void setGlobalString(const TString& name, const TString& value);
    float getRefFieldFloat(int32_t ref, const TString& key);
    void setRefFieldFloat(int32_t ref, const TString& key, float value);

    // ---- Globals blob ---------------------------------------------------------------------
    // Writes the data globals (booleans, numbers, strings and tables of them).
    void saveGlobals(TOutputStream& out);
    // Reads a blob written by saveGlobals; global tables that exist are filled in place.
    void loadGlobals(TMemoryStream& in);

    // ---- Other ----------------------------------------------------------------------------
    // A full collection for step <= 0, else one incremental step of that many kilobytes.
    void collectGarbage(int32_t step);
    // "stack traceback:" and one line per level of the state's current call stack.
    TString getTraceback() const;
    void printPoolStats() const;
    TPoolAllocator& pool() const { return *mPool; }

    // The innermost script running on the calling thread, or null.
    static TLuaScript* current();
    // Runs engine work on the script's behalf between its calls (a file it asked for, read on
    // in a later frame) as if the script ran it: its share of the frame bounds the work and pays
    // for it (processorLeftForCurrent, chargeProcessorToCurrent).
    void runAsCurrent(const std::function<void()>& work);
    // Whether the calling thread runs this script's code now (at any depth).
    bool isActive() const;
    // How many script calls of this state enclose the present moment (natives see 1 or more).
    int32_t protectedDepth() const { return mProtectedDepth; }
    // Visits the calling thread's running scripts, innermost first, once per activation.
    static void forEachActive(void (*visit)(TLuaScript* script, void* user), void* user);

    // The allocator of every state; the user value is the TLuaScript.
    static void* luaAlloc(void* script, void* p, size_t oldSize, size_t newSize);

private:
    friend class TLuaActiveScope;
    friend class TLuaProtectScope;
    friend struct TLuaSerializer;

    // Runs body(L, data) inside lua_cpcall; on an error reports it and returns false.
    bool protect(void (*body)(lua_State* L, void* data), void* data);
    // After a protected call: a call that ran into the heap limit leaves its garbage behind,
    // which is collected at once, so that the next call has room again.
    void afterCall();
    void missingFunction(const TString& name);
    // The count hook of every state: charges the instructions and fails a call past its limit.
    static void countInstructions(lua_State* L, lua_Debug* ar);
    // Adds the instructions to the call's count and the frame budget's, and (every kClockStep,
    // or at once with readClock) the processor time to its account; raises the error of the
    // limit that was passed, or of the run's stop (osStopRequested).
    void charge(lua_State* L, int64_t instructions, bool readClock);
    // The limits a call can run into.
    enum class Limit { Call, FrameBudget, FrameProcessor, Stop };
    // Raises the error of a call that ran past a limit at L's current line.
    [[noreturn]] void raiseLimitError(lua_State* L, Limit limit);
    // The account the processor time of this script's calls goes to.
    TLuaProcessorAccount& processorAccount();
    // Reads the clock and charges the time since the last reading; returns the account's time of
    // this frame.
    int64_t takeProcessorTime();
    // Sets the thread's processor alarm for what the account has left in this frame (a spent
    // account hooks the next instruction at once).
    void armProcessorAlarm();
    // A group's script's part of one of its group's limits of a frame (mGroupPartInstructions).
    int64_t groupPart(int64_t limit) const;
    // The processor time the script may still use in this frame or load (below 0: past it);
    // INT64_MAX: no limit.
    int64_t processorLeftThisFrame();
    // The alarm's callback, in a signal handler: hooks the next instruction of the state.
    static void onProcessorAlarm(void* script);

    TPoolAllocator* mPool;
    TLuaScriptState* mState;
    int64_t mHeapLimit;
    int32_t mProtectedDepth = 0;
    bool mLimitReached = false;
    int64_t mInstructionLimit = 0;
    // Instructions of the current outermost call, in kInstructionStep steps.
    int64_t mInstructions = 0;
    // Instructions owed for the bytes the call's code allocated, one for every 16 (what making a
    // string costs, measured against ordinary instructions): a loop that copies an ever longer string runs few instructions
    // for all the bytes it moves. The allocator may not raise the error, so the next count hook
    // charges them.
    int64_t mOwedForBytes = 0;
    bool mRunAway = false;
    bool mLastChunkCompiled = false;
    bool mLastRunStopped = false;
    TLuaGroupBudget* mGroupBudget = nullptr;
    // The bytes the state holds, counted from its first block on (heapBytes starts again at 0
    // after a reset); what the group budget is charged with.
    int64_t mHeldBytes = 0;
    bool mFrameBudgetPaused = false;
    bool mFrameBudgetWarned = false;
    bool mProcessorWarned = false;
    // The error under way is a cut by the group's frame limits: reported with the group's cuts.
    bool mCutByGroupFrame = false;
    // The error under way is the run's stop cutting the script short, not a fault of its own.
    bool mStopRaised = false;
    // Processor time: the clock's last reading in the current outermost call, the instructions
    // charged since, the account of a script without a group, whether the alarm rang since the
    // last hook, and the script whose call this one's interrupted on the thread (its alarm is
    // set again when this call ends).
    uint64_t mClockMark = 0;
    int64_t mSinceClock = 0;
    int64_t mLastPeriodNs = 0;
    TLuaProcessorAccount mOwnProcessor;
    volatile int mAlarmRang = 0;
    // Fair turns within a group, whose scripts are called one after another in a frame from one
    // share: each script may run its even part of the group's limits in a frame (the limit over
    // the group's scripts; what it charged in this frame, in instructions and processor time),
    // even when scripts before it spent the share, so that one endless tick cannot cut the
    // group's other scripts short before their first step frame after frame (an init so cut
    // never runs again). A group's frame is so at most its limit of the frame and its share
    // (twice its share when the others leave it nothing).
    TLuaProcessorAccount mGroupPartInstructions;
    TLuaProcessorAccount mGroupPartNs;
    TLuaScript* mOuterTimed = nullptr;
    // The state of the native call in progress (a coroutine's own thread, say).
    lua_State* mCallState = nullptr;
};

// The crash-report member of the running scripts' call stacks: "callstack_lua", an array of
// the traceback lines of every script active on the calling thread, innermost first (empty
// when none runs). The game object hands it to the crash handler's callback list.
void addLuaCallstacks(TJson::Element& root);

// When the calling thread runs scripts: name becomes "lua_callstack.txt" and each active
// script's traceback, followed by "\n\n", is appended to text. Otherwise nothing changes.
void writeLuaCallstacks(TString& name, TString& text);

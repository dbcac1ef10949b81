#include "tlib/script/tluascript.h"

#include <cxxabi.h>

#include <algorithm>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <typeinfo>

#include <lua.hpp>

#include "os/os_stop.h"
#include "os/os_time.h"
#include "tlib/base/tfatal.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tjson.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tlog_budget.h"
#include "tlib/base/tstream.h"
#include "tlib/base/tthread.h"
#include "tlib/script/tlua_arrays.h"
#include "tlib/script/tlua_chargedlib.h"
#include "tlib/script/tlua_strlib.h"
#include "tlib/script/tlua_userdata.h"
#include "tlib/script/tpoolallocator.h"

// The type Lua's C++ build throws for its own errors (ldo.c). Only its name is needed: a native
// must let these pass and turn every other exception into a script error.
struct lua_longjmp;

namespace {

std::atomic<int64_t> gDefaultHeapLimit{TLuaScript::kDefaultHeapLimit};

// A registry slot that carries a looked-up function out of a protected call.
constexpr int kScratchSlot = -0x5c41;

// One activation of a script on this thread; the frames live on the C++ stack of the calls that
// run script code, so an exception leaving a call pops its frame too.
struct ActiveFrame {
    TLuaScript* script;
    ActiveFrame* outer;
};
thread_local ActiveFrame* tActiveTop = nullptr;

// The script whose outermost call the thread's processor alarm is set for now.
thread_local TLuaScript* tTimedScript = nullptr;

// The processor time of an account's frame when set (tests); below 0: from the account's
// instruction allowance (TLuaScript::processorLimit).
std::atomic<int64_t> gFrameProcessorLimit{-1};
std::atomic<uint64_t (*)()> gProcessorClock{nullptr};

uint64_t readProcessorClock()
{
    uint64_t (*clock)() = gProcessorClock.load(std::memory_order_relaxed);
    return clock ? clock() : osThreadProcessorNs();
}

// A coroutine's thread is hooked at a finer pace after a period that took this long: the
// processor alarm hooks only the script's main thread.
constexpr int64_t kSlowPeriodNs = 1'000'000;
constexpr int kFineStep = 16;

// A new string of a script takes about 30 bytes for an instruction's time, made, hashed, interned
// and collected (bench/tlib/script); charged at 16, so that work is never charged below its cost.
constexpr int64_t kAllocatedBytesPerInstruction = 16;

float millisecondsSince(const TTimer& timer)
{
    return timer.elapsedSeconds() * 1000.0f;
}

bool isBytecode(const void* bytes, uint64_t size)
{
    return size > 0 && static_cast<const char*>(bytes)[0] == LUA_SIGNATURE[0];
}

const char kBytecodeRefused[] = "binary chunks are not accepted";

[[noreturn]] int luaPanic(lua_State* L)
{
    const char* message = lua_isstring(L, -1) ? lua_tostring(L, -1) : "";
    reportFatal("src/tlib/script/tluascript", "luaPanic", 156, true,
                "LUA PANIC: unprotected error in call to Lua API: %s", message);
}

// ---- The libraries a script gets -------------------------------------------------------------

int loadResult(lua_State* L, int status)
{
    if (status == 0)
        return 1;
    lua_pushnil(L);
    lua_insert(L, -2);
    return 2;
}

// loadstring (text [, chunk name]): as the base library's, but bytecode is refused: Lua 5.1 does
// not verify it, and a crafted chunk can read and write outside the state.
int safeLoadString(lua_State* L)
{
    size_t length;
    const char* text = luaL_checklstring(L, 1, &length);
    const char* chunkName = luaL_optstring(L, 2, text);
    if (isBytecode(text, length)) {
        lua_pushstring(L, kBytecodeRefused);
        return loadResult(L, 1);
    }
    // Compiling runs in C at a few instructions' cost per byte of source.
    TLuaScript::chargeWork(L, 1 + int64_t(length));
    return loadResult(L, luaL_loadbuffer(L, text, length, chunkName));
}

// xpcall (f, handler): as the base library's, but the handler runs once the failed call has
// unwound, as an ordinary call with the instruction hook on. Lua 5.1 runs the handler where the
// error was raised; when that is inside the hook (a spent allowance raises its error there) the
// library leaves hooks off until the protected call ends, so the handler ran unmetered - and a
// handler that raises errors is run again for each, some two hundred deep. Here a spent
// allowance fails the handler's first instruction like any other, and an error of the handler
// gives "error in error handling", as the library's does.
int meteredXpcall(lua_State* L)
{
    luaL_checkany(L, 2);
    lua_settop(L, 2);
    lua_insert(L, 1);  // handler, f
    if (lua_pcall(L, 0, LUA_MULTRET, 0) == 0) {
        lua_pushboolean(L, 1);
        lua_replace(L, 1);  // true, results...
        return lua_gettop(L);
    }
    // handler, error
    if (lua_pcall(L, 1, 1, 0) != 0) {
        lua_pop(L, 1);
        lua_pushliteral(L, "error in error handling");
    }
    lua_pushboolean(L, 0);
    lua_insert(L, -2);
    return 2;
}

struct PieceReader {
    bool seenByte = false;
};

const char* readPiece(lua_State* L, void* user, size_t* size)
{
    PieceReader* reader = static_cast<PieceReader*>(user);
    luaL_checkstack(L, 2, "too many nested functions");
    lua_pushvalue(L, 1);
    lua_call(L, 0, 1);
    if (lua_isnil(L, -1)) {
        *size = 0;
        return nullptr;
    }
    if (!lua_isstring(L, -1))
        luaL_error(L, "reader function must return a string");
    lua_replace(L, 3);
    const char* piece = lua_tolstring(L, 3, size);
    TLuaScript::chargeWork(L, 1 + int64_t(*size));  // as loadstring's source
    if (!reader->seenByte && *size > 0) {
        reader->seenByte = true;
        if (isBytecode(piece, *size))
            luaL_error(L, kBytecodeRefused);
    }
    return piece;
}

// load (reader function [, chunk name]): the same refusal for chunks delivered in pieces.
int safeLoad(lua_State* L)
{
    const char* chunkName = luaL_optstring(L, 2, "=(load)");
    luaL_checktype(L, 1, LUA_TFUNCTION);
    lua_settop(L, 3);
    PieceReader reader;
    return loadResult(L, lua_load(L, readPiece, &reader, chunkName));
}

// table.concat (list, sep, i, j) builds its result piece by piece, so a result past the heap
// limit would fail only once the limit is reached, after seconds of copying. Its size is known up
// front: one that cannot fit fails at once, the rest goes to the library's own function (the
// first upvalue).
int guardedConcat(lua_State* L)
{
    size_t sepLength = 0;
    luaL_optlstring(L, 2, "", &sepLength);
    luaL_checktype(L, 1, LUA_TTABLE);
    const int first = luaL_optint(L, 3, 1);
    const int last = lua_isnoneornil(L, 4) ? int(lua_objlen(L, 1)) : luaL_checkint(L, 4);
    double total = 0.0;
    // Stops at the first hole, so the walk is as long as the table at most. The index is wider
    // than an int: a range that ends at INT_MAX must end the walk, not wrap it. The walk, and
    // the library's after it, are charged an instruction for each element.
    for (int64_t i = first; i <= last; i++) {
        if ((i - first) % 4096 == 4095)
            TLuaScript::chargeWork(L, 4096);
        lua_rawgeti(L, 1, int(i));
        size_t length = 32;  // a number's text, at most
        const int type = lua_type(L, -1);
        if (type == LUA_TSTRING)
            lua_tolstring(L, -1, &length);
        lua_pop(L, 1);
        if (type != LUA_TSTRING && type != LUA_TNUMBER)
            break;  // the library's function reports it
        total += double(length) + double(sepLength);
        if (!TLuaScript::hasHeapRoom(L, total))
            luaL_error(L, "not enough memory");
    }
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, 1);
    return 1;
}

// An integer argument of the table functions, refused unless it is a whole number an int holds
// (the library converts whatever it is given, and a number past an int's range has no defined
// conversion).
int64_t checkIndexArgument(lua_State* L, int arg, int64_t fallback)
{
    if (lua_isnoneornil(L, arg))
        return fallback;
    const lua_Number value = luaL_checknumber(L, arg);
    if (!(value >= lua_Number(INT32_MIN) && value <= lua_Number(INT32_MAX)))
        luaL_argerror(L, arg, "number out of range");
    return int64_t(value);
}

// unpack (list [, i [, j]]): the base library's computes the count j - i + 1 in an int, and a
// range from 0 to INT_MAX wraps past its check and pushes values far beyond the stack. The
// count is taken in 64 bits and must fit what a C function may push.
int guardedUnpack(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    const int64_t first = checkIndexArgument(L, 2, 1);
    const int64_t last = checkIndexArgument(L, 3, int64_t(lua_objlen(L, 1)));
    if (first > last)
        return 0;
    const int64_t count = last - first + 1;
    if (count > LUAI_MAXCSTACK || !lua_checkstack(L, int(count)))
        return luaL_error(L, "too many results to unpack");
    TLuaScript::chargeWork(L, count);
    for (int64_t i = first; i <= last; i++)
        lua_rawgeti(L, 1, int(i));
    return int(count);
}

// table.insert (list, [pos,] value): the library's moves every element from the end down to
// the position, so a position of -2^31 moves for 2^31 steps in C, out of the instruction count's
// sight. A position must lie in 1..#list+1 (as later Lua versions require), and the moves are
// charged as instructions. The library's own function (the first upvalue) does the insertion.
int guardedInsert(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    const int64_t size = int64_t(lua_objlen(L, 1));
    if (lua_gettop(L) == 3) {
        const int64_t position = checkIndexArgument(L, 2, 0);
        if (position < 1 || position > size + 1)
            luaL_argerror(L, 2, "position out of bounds");
        TLuaScript::chargeWork(L, size + 1 - position);
    }
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, 0);
    return 0;
}

// table.remove (list [, pos]): the same charge for the elements that move down.
int guardedRemove(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    const int64_t size = int64_t(lua_objlen(L, 1));
    const int64_t position = checkIndexArgument(L, 2, size);
    if (position >= 1 && position <= size)
        TLuaScript::chargeWork(L, size - position);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

void guardLibraryFunction(lua_State* L, const char* library, const char* name, lua_CFunction guard)
{
    lua_getglobal(L, library);
    lua_getfield(L, -1, name);
    lua_pushcclosure(L, guard, 1);
    lua_setfield(L, -2, name);
    lua_pop(L, 1);
}

int openLibraries(lua_State* L)
{
    const luaL_Reg libraries[] = {
        {"", luaopen_base},
        {LUA_TABLIBNAME, luaopen_table},
        {LUA_STRLIBNAME, luaopen_string},
        {LUA_MATHLIBNAME, luaopen_math},
    };
    for (const luaL_Reg& library : libraries) {
        lua_pushcfunction(L, library.func);
        lua_pushstring(L, library.name);
        lua_call(L, 1, 0);
    }
    // No file access from scripts, and no way past the bytecode check. newproxy is left out
    // too: a userdata with a script's own __gc would run script code inside the collector,
    // where an error has no protected call to go to.
    for (const char* name : {"dofile", "loadfile", "newproxy"}) {
        lua_pushnil(L);
        lua_setglobal(L, name);
    }
    openBoundedStringFunctions(L);
    openChargedLibraryFunctions(L);
    guardLibraryFunction(L, LUA_TABLIBNAME, "concat", guardedConcat);
    guardLibraryFunction(L, LUA_TABLIBNAME, "insert", guardedInsert);
    guardLibraryFunction(L, LUA_TABLIBNAME, "remove", guardedRemove);
    lua_pushcfunction(L, guardedUnpack);
    lua_setglobal(L, "unpack");
    checkLuaArrayLayout(L);
    lua_pushcfunction(L, safeLoad);
    lua_setglobal(L, "load");
    lua_pushcfunction(L, safeLoadString);
    lua_setglobal(L, "loadstring");
    lua_pushcfunction(L, meteredXpcall);
    lua_setglobal(L, "xpcall");
    return 0;
}

// An error without the "chunk:line: " it begins with: a call cut short by its budget fails at
// whatever line it reached, and is the same error.
TString errorWithoutPlace(const TString& error)
{
    const char* text = error.c_str();
    for (const char* colon = strchr(text, ':'); colon; colon = strchr(colon + 1, ':')) {
        const char* digit = colon + 1;
        while (*digit >= '0' && *digit <= '9')
            digit++;
        if (digit > colon + 1 && digit[0] == ':' && digit[1] == ' ')
            return TString(digit + 2);
    }
    return error;
}

void appendTracebackLevel(TString& out, lua_State* L, lua_Debug& ar)
{
    lua_getinfo(L, "Snl", &ar);
    out.append("\n\t");
    out.append(ar.short_src);
    out.append(":");
    if (ar.currentline > 0)
        out.append(TString::format("%d:", ar.currentline).c_str());
    if (ar.namewhat && *ar.namewhat != '\0')
        out.append(TString::format(" in function '%s'", ar.name ? ar.name : "?").c_str());
    else if (*ar.what == 'm')
        out.append(" in main chunk");
    else if (*ar.what == 'C' || *ar.what == 't')
        out.append(" ?");
    else
        out.append(TString::format(" in function <%s:%d>", ar.short_src, ar.linedefined).c_str());
}

}  // namespace

// ---- Activations -------------------------------------------------------------------------------

class TLuaActiveScope {
public:
    explicit TLuaActiveScope(TLuaScript* script) : mFrame{script, tActiveTop} { tActiveTop = &mFrame; }
    ~TLuaActiveScope() { tActiveTop = mFrame.outer; }
    TLuaActiveScope(const TLuaActiveScope&) = delete;
    TLuaActiveScope& operator=(const TLuaActiveScope&) = delete;

private:
    ActiveFrame mFrame;
};

// Marks the time in which script code runs under a protected call: the heap limit applies only
// there, so an allocation the engine makes between calls never meets a memory error that no
// protected call would catch.
class TLuaProtectScope {
public:
    explicit TLuaProtectScope(TLuaScript* script) : mScript(script)
    {
        if (mScript->mProtectedDepth++ != 0)
            return;
        mScript->mInstructions = mScript->mOwedForBytes = 0;
        mScript->mCutByGroupFrame = false;
        mScript->mClockMark = readProcessorClock();
        mScript->mSinceClock = 0;
        mScript->mOuterTimed = tTimedScript;
        tTimedScript = mScript;
        mScript->armProcessorAlarm();
    }
    ~TLuaProtectScope()
    {
        if (--mScript->mProtectedDepth != 0)
            return;
        osSetThreadProcessorAlarm(0, nullptr, nullptr);
        mScript->takeProcessorTime();
        tTimedScript = mScript->mOuterTimed;
        mScript->mOuterTimed = nullptr;
        // The call this one interrupted is not charged for it, and its alarm is set again.
        if (TLuaScript* outer = tTimedScript) {
            outer->mClockMark = mScript->mClockMark;
            outer->armProcessorAlarm();
        }
    }
    TLuaProtectScope(const TLuaProtectScope&) = delete;
    TLuaProtectScope& operator=(const TLuaProtectScope&) = delete;

private:
    TLuaScript* mScript;
};

TLuaScript* TLuaScript::current()
{
    return tActiveTop ? tActiveTop->script : nullptr;
}

void TLuaScript::runAsCurrent(const std::function<void()>& work)
{
    TLuaActiveScope active(this);
    work();
}

bool TLuaScript::isActive() const
{
    for (const ActiveFrame* frame = tActiveTop; frame; frame = frame->outer)
        if (frame->script == this)
            return true;
    return false;
}

void TLuaScript::forEachActive(void (*visit)(TLuaScript* script, void* user), void* user)
{
    for (const ActiveFrame* frame = tActiveTop; frame; frame = frame->outer)
        visit(frame->script, user);
}

// ---- Construction and the state --------------------------------------------------------------

TLuaScript::TLuaScript()
    : mPool(new TPoolAllocator(TPoolConfig::luaScript())),
      mState(new TLuaScriptState()),
      mHeapLimit(gDefaultHeapLimit.load(std::memory_order_relaxed))
{
    createState();
}

TLuaScript::~TLuaScript()
{
    closeState();  // every block goes back through the pool before the pool goes
    setGroupBudget(nullptr);
    delete mState;
    delete mPool;
}

void TLuaScript::setDefaultHeapLimit(int64_t bytes)
{
    gDefaultHeapLimit.store(bytes, std::memory_order_relaxed);
}

lua_State* TLuaScript::getState() const
{
    return mState->L;
}

bool TLuaScript::createState()
{
    closeState();
    lua_State* L = lua_newstate(&TLuaScript::luaAlloc, this);
    if (!L)
        return false;
    mState->L = L;
    lua_atpanic(L, luaPanic);
    // Threads made by the state (coroutines) take the hook over from it.
    lua_sethook(L, &TLuaScript::countInstructions, LUA_MASKCOUNT, kInstructionStep);
    if (lua_cpcall(L, openLibraries, nullptr) != 0) {
        reportError();
        closeState();
        return false;
    }
    return true;
}

void TLuaScript::closeState()
{
    if (mState->L) {
        lua_close(mState->L);
        mState->L = nullptr;
    }
    mCallState = nullptr;
}

void TLuaScript::reset()
{
    closeState();
    createState();
    compileTimeTotal = lastCallTime = callTimeTotal = lastCollectionTime = collectionTimeTotal = 0.0f;
    heapBytes = 0;
    mRunAway = false;
    mFrameBudgetWarned = false;
    mProcessorWarned = false;
    mState->errorRepeats = TLogRepeats();  // a fresh state's errors are news again
    lua_State* L = mState->L;
    if (!L)
        return;
    for (const TLuaScriptState::PlainFunction& plain : mState->plainFunctions) {
        lua_pushcfunction(L, plain.function);
        lua_setglobal(L, plain.name.c_str());
    }
}

void* TLuaScript::luaAlloc(void* user, void* p, size_t oldSize, size_t newSize)
{
    TLuaScript* script = static_cast<TLuaScript*>(user);
    TPoolAllocator& pool = *script->mPool;
    if (newSize == 0) {
        if (p) {
            pool.free(p);
            script->heapBytes -= int64_t(oldSize);
            script->mHeldBytes -= int64_t(oldSize);
            if (script->mGroupBudget)
                script->mGroupBudget->addHeapBytes(-int64_t(oldSize));
        }
        return nullptr;
    }
    if (!p)
        oldSize = 0;
    if (oldSize >= newSize) {
        // Shrinking never moves a block and never fails (the collector relies on both).
        script->heapBytes -= int64_t(oldSize - newSize);
        script->mHeldBytes -= int64_t(oldSize - newSize);
        if (script->mGroupBudget)
            script->mGroupBudget->addHeapBytes(-int64_t(oldSize - newSize));
        return p;
    }
    const int64_t growth = int64_t(newSize - oldSize);
    TLuaGroupBudget* group = script->mGroupBudget;
    if (script->mProtectedDepth > 0 &&
        ((script->mHeapLimit > 0 && script->heapBytes + growth > script->mHeapLimit) ||
         (group && !group->hasHeapRoom(double(growth))))) {
        script->mLimitReached = true;
        return nullptr;  // Lua raises "not enough memory" in the script's call
    }
    void* block;
    if (p && !pool.ownsBlock(p) && pool.classOfSize(newSize) < 0) {
        // A heap block that stays on the heap grows in place when the heap can manage it.
        block = pool.realloc(p, newSize);
        if (!block)
            return nullptr;  // the old block stays as it was
    } else {
        block = pool.alloc(newSize);
        if (!block)
            return nullptr;
        if (p) {
            memcpy(block, p, oldSize);
            pool.free(p);
        }
    }
    script->heapBytes += growth;
    script->mHeldBytes += growth;
    if (group)
        group->addHeapBytes(growth);
    if (script->mProtectedDepth > 0) {
        script->mOwedForBytes += growth / kAllocatedBytesPerInstruction;
        // A few instructions that make long strings owe more than a hook's step: the next
        // instruction of the main thread charges them, before the call can end uncharged.
        if (script->mOwedForBytes >= kInstructionStep && script->mState->L)
            lua_sethook(script->mState->L, &TLuaScript::countInstructions, LUA_MASKCOUNT, 1);
    }
    return block;
}

void TLuaScript::countInstructions(lua_State* L, lua_Debug*)
{
    void* user = nullptr;
    lua_getallocf(L, &user);
    // The hook's own pace (a state that ran out of a limit is hooked at every instruction), and
    // what the bytes allocated since the last hook cost.
    TLuaScript* script = static_cast<TLuaScript*>(user);
    const int64_t owed = script->mOwedForBytes;
    script->mOwedForBytes = 0;
    // The alarm hooks only the main thread: a coroutine's hook reads the clock every time, and
    // after a slow period (one instruction may take long) comes at a finer pace.
    const bool coroutine = L != script->mState->L;
    const bool rang = script->mAlarmRang != 0;
    script->mAlarmRang = 0;
    script->charge(L, lua_gethookcount(L) + owed, coroutine || rang);
    if (coroutine) {
        const int pace = script->mLastPeriodNs > kSlowPeriodNs ? kFineStep : kInstructionStep;
        if (lua_gethookcount(L) != pace)
            lua_sethook(L, &TLuaScript::countInstructions, LUA_MASKCOUNT, pace);
    } else if (rang && script->mProtectedDepth > 0) {
        script->armProcessorAlarm();  // it rang early: the account has time left
    }
}

void TLuaScript::onProcessorAlarm(void* user)
{
    TLuaScript* script = static_cast<TLuaScript*>(user);
    script->mAlarmRang = 1;
    if (lua_State* L = script->mState->L)
        lua_sethook(L, &TLuaScript::countInstructions, LUA_MASKCOUNT, 1);
}

void TLuaScript::armProcessorAlarm()
{
    const int64_t left = processorLeftThisFrame();
    if (left == INT64_MAX || gProcessorClock.load(std::memory_order_relaxed) || !mState->L) {
        osSetThreadProcessorAlarm(0, nullptr, nullptr);
        return;
    }
    if (left <= 0 || !osSetThreadProcessorAlarm(uint64_t(left), &TLuaScript::onProcessorAlarm, this)) {
        // Spent (or no alarm on this system): the next instruction's hook decides.
        mAlarmRang = 1;
        lua_sethook(mState->L, &TLuaScript::countInstructions, LUA_MASKCOUNT, left <= 0 ? 1 : kInstructionStep);
    }
}

TLuaProcessorAccount& TLuaScript::processorAccount()
{
    if (mGroupBudget && !mFrameBudgetPaused)
        return mGroupBudget->mProcessor;
    TLuaLoadAllowance* load = mFrameBudgetPaused ? TLuaLoadScope::current() : nullptr;
    return load ? load->mAccount : mOwnProcessor;
}

int64_t TLuaScript::processorLeftForCurrent()
{
    TLuaScript* script = current();
    if (!script)
        return INT64_MAX;
    const int64_t left = script->processorLeftThisFrame();
    return left > 0 ? left : 0;
}

int64_t TLuaScript::processorLeftForCurrentNow()
{
    TLuaScript* script = current();
    if (script && script == tTimedScript && script->mProtectedDepth > 0 && script->processorLimit() > 0)
        script->takeProcessorTime();
    return processorLeftForCurrent();
}

void TLuaScript::chargeProcessorToCurrent(int64_t ns)
{
    TLuaScript* script = current();
    if (!script || ns <= 0)
        return;
    if (script->mGroupBudget && !script->mFrameBudgetPaused) {
        script->mGroupPartNs.add(ns);
        script->mGroupBudget->addProcessorTime(ns);
        return;
    }
    script->processorAccount().add(ns);
}

int64_t TLuaScript::processorUsedThisFrame() const
{
    return const_cast<TLuaScript*>(this)->processorAccount().usedThisFrame();
}

int64_t TLuaScript::takeProcessorTime()
{
    const uint64_t now = readProcessorClock();
    mLastPeriodNs = now > mClockMark ? int64_t(now - mClockMark) : 0;
    mClockMark = now;
    mSinceClock = 0;
    if (mGroupBudget && !mFrameBudgetPaused) {
        mGroupPartNs.add(mLastPeriodNs);
        return mGroupBudget->addProcessorTime(mLastPeriodNs);
    }
    return processorAccount().add(mLastPeriodNs);
}

void TLuaScript::setFrameProcessorLimit(int64_t ns)
{
    gFrameProcessorLimit.store(ns, std::memory_order_relaxed);
}

int64_t TLuaScript::loadProcessorLimit()
{
    const int64_t set = gFrameProcessorLimit.load(std::memory_order_relaxed);
    return set >= 0 ? set : kLoadProcessorNs;
}

namespace {

// What the instructions take in ordinary code, many times over (kProcessorNsPerInstruction).
int64_t processorTimeOf(int64_t instructions)
{
    if (instructions <= 0)
        return TLuaScript::kDefaultFrameProcessorNs;
    const int64_t ns = TLuaScript::kProcessorNsPerInstruction;
    const int64_t derived = instructions > INT64_MAX / ns ? INT64_MAX : instructions * ns;
    return derived < TLuaScript::kMinFrameProcessorNs ? TLuaScript::kMinFrameProcessorNs : derived;
}

}  // namespace

int64_t TLuaScript::groupPart(int64_t limit) const
{
    const int32_t scripts = mGroupBudget->mScripts.load(std::memory_order_relaxed);
    return limit <= 0 ? 0 : limit / (scripts > 1 ? scripts : 1);
}

int64_t TLuaScript::processorLeftThisFrame()
{
    const int64_t limit = processorLimit();
    if (limit <= 0)
        return INT64_MAX;
    const int64_t used = processorAccount().usedThisFrame();
    if (!mGroupBudget || mFrameBudgetPaused)
        return limit - used;
    // The group's limit of the frame now (its share, or more on what the others leave), or the
    // script's part of the share, whichever leaves more.
    const int64_t left = mGroupBudget->processorFrameLimit(used) - used;
    const int64_t partLeft = groupPart(limit) - mGroupPartNs.usedThisFrame();
    const int64_t room = left > partLeft ? left : partLeft;
    // Past the share, within what all groups may still use past theirs.
    const int64_t shareLeft = limit - used > 0 ? limit - used : 0;
    if (room <= shareLeft)
        return room;
    const int64_t allLeft = TLuaGroupBudget::processorPastSharesLeft();
    const int64_t past = room - shareLeft < allLeft ? room - shareLeft : allLeft;
    if (shareLeft > 0)
        return shareLeft + (past > 0 ? past : 0);
    return past;
}

int64_t TLuaScript::processorLimit() const
{
    if (mGroupBudget && !mFrameBudgetPaused)
        return mGroupBudget->processorLimit();
    const int64_t set = gFrameProcessorLimit.load(std::memory_order_relaxed);
    if (set >= 0)
        return set;
    const int64_t own = processorTimeOf(mInstructionLimit);
    // Loading: the scripts of a load share one allowance, and none may take more alone.
    if (mFrameBudgetPaused)
        return own < kLoadProcessorNs ? own : kLoadProcessorNs;
    return own;
}

void TLuaScript::setProcessorClock(uint64_t (*clock)())
{
    gProcessorClock.store(clock, std::memory_order_relaxed);
}

void TLuaScript::chargeWork(lua_State* L, int64_t instructions)
{
    void* user = nullptr;
    lua_getallocf(L, &user);
    if (TLuaScript* script = static_cast<TLuaScript*>(user))
        script->charge(L, instructions, false);
}

void TLuaScript::chargeRequest(int64_t requests)
{
    TLuaScript* script = current();
    if (script && script->mCallState)
        script->charge(script->mCallState, requests * kRequestCost, false);
}

void TLuaScript::chargeCurrent(int64_t instructions)
{
    TLuaScript* script = current();
    if (script && script->mCallState)
        script->charge(script->mCallState, instructions, false);
}

bool TLuaScript::hasHeapRoom(lua_State* L, double bytes)
{
    void* user = nullptr;
    lua_getallocf(L, &user);
    const TLuaScript* script = static_cast<const TLuaScript*>(user);
    if (script->protectedDepth() == 0)
        return true;
    const int64_t limit = script->heapLimit();
    const TLuaGroupBudget* group = script->mGroupBudget;
    return (limit <= 0 || double(script->heapBytes) + bytes <= double(limit)) &&
           (!group || group->hasHeapRoom(bytes));
}

void TLuaScript::charge(lua_State* L, int64_t instructions, bool readClock)
{
    mInstructions += instructions;
    if (mProtectedDepth == 0)
        return;
    if (osStopRequested())
        raiseLimitError(L, Limit::Stop);
    if (mAlarmRang) {  // in a library function's charge: its work is what took the time
        mAlarmRang = 0;
        readClock = true;
    }
    if (mInstructionLimit > 0 && (mRunAway || mInstructions > mInstructionLimit)) {
        mRunAway = true;
        raiseLimitError(L, Limit::Call);
    }
    if (mGroupBudget && !mFrameBudgetPaused) {
        const TLuaGroupBudget::Room room = mGroupBudget->charge(instructions);
        const bool partSpent =
            mGroupPartInstructions.add(instructions) > groupPart(mGroupBudget->frameShare());
        if (room == TLuaGroupBudget::Room::PastAll || (room == TLuaGroupBudget::Room::PastLimit && partSpent))
            raiseLimitError(L, Limit::FrameBudget);
    }
    if (processorLimit() > 0) {
        mSinceClock += instructions;
        if (readClock || mSinceClock >= kClockStep)
            takeProcessorTime();
        if (processorLeftThisFrame() < 0)
            raiseLimitError(L, Limit::FrameProcessor);
    }
    // Within every limit again (a new frame after a spent budget): back to the usual pace.
    if (lua_gethookcount(L) == 1)
        lua_sethook(L, &TLuaScript::countInstructions, LUA_MASKCOUNT, kInstructionStep);
}

void TLuaScript::raiseLimitError(lua_State* L, Limit limit)
{
    // From now on every instruction of this thread fails: a script that catches the error runs
    // into it again at its very next instruction, so no pcall can keep it going.
    lua_sethook(L, &TLuaScript::countInstructions, LUA_MASKCOUNT, 1);
    lua_Debug ar;
    // The innermost level that is Lua code names the place (a C function has no line).
    int level = 0;
    bool found = false;
    for (; lua_getstack(L, level, &ar); level++) {
        lua_getinfo(L, "Sl", &ar);
        if (ar.currentline > 0) {
            found = true;
            break;
        }
    }
    const char* where = found ? ar.short_src : "?";
    const int line = found ? ar.currentline : 0;
    mLastRunStopped = true;
    if (limit == Limit::Call) {
        lua_pushfstring(L, "%s:%d: stopped after %f instructions without returning", where, line,
                        lua_Number(mInstructionLimit));
        lua_error(L);
    }
    if (limit == Limit::Stop) {
        mStopRaised = true;
        lua_pushfstring(L, "%s:%d: stopped: the game is ending", where, line);
        lua_error(L);
    }
    if (limit == Limit::FrameProcessor) {
        const bool grouped = mGroupBudget && !mFrameBudgetPaused;
        const int ms = int((grouped ? mGroupBudget->processorFrameLimit(processorAccount().usedThisFrame())
                                    : processorLimit()) /
                           1000000);
        if (!mProcessorWarned) {
            mProcessorWarned = true;
            TLogFlagScope tag(LOG_TAG_SCRIPT);
            const TString text = TString::format(
                "Script %s%s%s ran past the %d ms of processor time its scripts may use in one %s; "
                "it is stopped as at its instruction limit",
                where, mGroupBudget ? " of " : "", mGroupBudget ? mGroupBudget->name().c_str() : "", ms,
                mFrameBudgetPaused ? "load" : "frame");
            if (mGroupBudget && !mFrameBudgetPaused)
                mGroupBudget->printCut(LOG_WARNING, text, TString("processor:") + where, nullptr);
            else
                TLog::print(LOG_WARNING, text);
        }
        // The error of the instruction limit the time stands for.
        if (!(mGroupBudget && !mFrameBudgetPaused) && mInstructionLimit > 0) {
            mRunAway = true;
            lua_pushfstring(L, "%s:%d: stopped after %f instructions without returning", where, line,
                            lua_Number(mInstructionLimit));
            lua_error(L);
        }
        if (!(mGroupBudget && !mFrameBudgetPaused)) {
            lua_pushfstring(L, "%s:%d: stopped after %d ms of processor time in this %s", where, line, ms,
                            mFrameBudgetPaused ? "load" : "frame");
            lua_error(L);
        }
    }
    if (!mFrameBudgetWarned) {
        mFrameBudgetWarned = true;
        TLogFlagScope tag(LOG_TAG_SCRIPT);
        mGroupBudget->printCut(LOG_WARNING,
                               TString::format("Script %s of %s ran past the %lld instructions its group's scripts may "
                                               "run in one frame; their calls are cut short until the next frame",
                                               where, mGroupBudget->name().c_str(),
                                               (long long)mGroupBudget->frameLimit()),
                               TString("instructions:") + where, nullptr);
    }
    mCutByGroupFrame = true;
    lua_pushfstring(L, "%s:%d: stopped after its group's %f instructions of this frame", where, line,
                    lua_Number(mGroupBudget->frameLimit()));
    lua_error(L);
    __builtin_unreachable();
}

// ---- Group budgets ----------------------------------------------------------------------------

namespace {

std::atomic<uint64_t> gFrameNumber{1};
std::atomic<int64_t> gDefaultFrameLimit{TLuaGroupBudget::kDefaultLimit};
std::atomic<int64_t> gDefaultGroupHeapLimit{TLuaGroupBudget::kDefaultHeapLimit};
// What the scripts of every group hold together, and the most they may.
std::atomic<int64_t> gAllGroupsHeapBytes{0};
std::atomic<int64_t> gAllGroupsHeapLimit{TLuaGroupBudget::kDefaultAllGroupsHeapLimit};
// What all groups together may run in a frame, and the groups that have scripts now.
std::atomic<int64_t> gAllGroupsLimit{TLuaGroupBudget::kDefaultAllGroupsLimit};
std::atomic<int32_t> gGroupsWithScripts{0};
// What all groups ran past their shares in this frame: instructions, processor time.
TLuaProcessorAccount gPastSharesInstructions;
TLuaProcessorAccount gPastSharesNs;

// Counts what a group ran past its share in a charge that took its count from used - amount
// to used.
void countPastShare(TLuaProcessorAccount& all, int64_t share, int64_t used, int64_t amount)
{
    if (share <= 0 || used <= share)
        return;
    const int64_t before = used - amount;
    all.add(before > share ? amount : used - share);
}

// The budgets by group name; kept for the process, so that scripts may hold plain pointers.
struct GroupBudgets {
    TMutex lock;
    TArray<TLuaGroupBudget*> list;
};

GroupBudgets& groupBudgets()
{
    static GroupBudgets* budgets = new GroupBudgets();
    return *budgets;
}

}  // namespace

void TLuaGroupBudget::printCut(int32_t level, const TString& text, const TString& key, TLogBudget* budget)
{
    static TMutex* lock = new TMutex;
    TScopedLock hold(*lock);
    mCutLines.print(level, text, key, budget);
}

TLuaGroupBudget* TLuaGroupBudget::forGroup(const TString& name)
{
    GroupBudgets& budgets = groupBudgets();
    TScopedLock lock(budgets.lock);
    for (TLuaGroupBudget* budget : budgets.list)
        if (budget->mName == name)
            return budget;
    TLuaGroupBudget* budget = new TLuaGroupBudget(name, gDefaultFrameLimit.load(std::memory_order_relaxed),
                                                  gDefaultGroupHeapLimit.load(std::memory_order_relaxed));
    budgets.list.push(budget);
    return budget;
}

// Sets a default and the same limit of every budget made already.
void TLuaGroupBudget::setDefault(std::atomic<int64_t>& fallback, std::atomic<int64_t> TLuaGroupBudget::*limit, int64_t value)
{
    fallback.store(value, std::memory_order_relaxed);
    GroupBudgets& budgets = groupBudgets();
    TScopedLock lock(budgets.lock);
    for (TLuaGroupBudget* budget : budgets.list)
        (budget->*limit).store(value, std::memory_order_relaxed);
}

void TLuaGroupBudget::setDefaultLimit(int64_t instructions)
{
    setDefault(gDefaultFrameLimit, &TLuaGroupBudget::mLimit, instructions);
}

void TLuaGroupBudget::setDefaultHeapLimit(int64_t bytes)
{
    setDefault(gDefaultGroupHeapLimit, &TLuaGroupBudget::mHeapLimit, bytes);
}

void TLuaGroupBudget::setAllGroupsHeapLimit(int64_t bytes)
{
    gAllGroupsHeapLimit.store(bytes, std::memory_order_relaxed);
}

int64_t TLuaGroupBudget::allGroupsHeapBytes()
{
    return gAllGroupsHeapBytes.load(std::memory_order_relaxed);
}

void TLuaGroupBudget::addHeapBytes(int64_t delta)
{
    mHeapBytes.fetch_add(delta, std::memory_order_relaxed);
    gAllGroupsHeapBytes.fetch_add(delta, std::memory_order_relaxed);
}

bool TLuaGroupBudget::hasHeapRoom(double bytes) const
{
    return double(heapBytes()) + bytes <= double(heapLimit()) &&
           double(gAllGroupsHeapBytes.load(std::memory_order_relaxed)) + bytes <=
               double(gAllGroupsHeapLimit.load(std::memory_order_relaxed));
}

void TLuaScript::setGroupBudget(TLuaGroupBudget* budget)
{
    // The heap held now moves with the script from one group to the other.
    if (mGroupBudget) {
        mGroupBudget->addHeapBytes(-mHeldBytes);
        mGroupBudget->addScript(-1);
    }
    mGroupBudget = budget;
    if (mGroupBudget) {
        mGroupBudget->addHeapBytes(mHeldBytes);
        mGroupBudget->addScript(1);
    }
}

void TLuaGroupBudget::addScript(int32_t delta)
{
    const int32_t before = mScripts.fetch_add(delta, std::memory_order_relaxed);
    if (before == 0 && delta > 0)
        gGroupsWithScripts.fetch_add(1, std::memory_order_relaxed);
    else if (before + delta == 0 && delta < 0)
        gGroupsWithScripts.fetch_sub(1, std::memory_order_relaxed);
}

void TLuaGroupBudget::setAllGroupsLimit(int64_t instructions)
{
    gAllGroupsLimit.store(instructions, std::memory_order_relaxed);
}

int32_t TLuaGroupBudget::groupsWithScripts()
{
    return gGroupsWithScripts.load(std::memory_order_relaxed);
}

int64_t TLuaGroupBudget::frameShare() const
{
    const int64_t own = mLimit.load(std::memory_order_relaxed);
    const int64_t all = gAllGroupsLimit.load(std::memory_order_relaxed);
    if (all <= 0)
        return own;
    // The groups that have scripts share all groups' limit equally.
    const int32_t groups = gGroupsWithScripts.load(std::memory_order_relaxed);
    const int64_t share = all / (groups > 1 ? groups : 1);
    return own <= 0 || share < own ? share : own;
}

int64_t TLuaGroupBudget::allGroupsProcessorLimit()
{
    const int64_t set = gFrameProcessorLimit.load(std::memory_order_relaxed);
    if (set >= 0)
        return set;
    const int64_t all = gAllGroupsLimit.load(std::memory_order_relaxed);
    if (all <= 0)
        return 0;
    const int64_t derived = processorTimeOf(all);
    return derived < kFrameProcessorNs ? derived : kFrameProcessorNs;
}

int64_t TLuaGroupBudget::processorLimit() const
{
    const int64_t set = gFrameProcessorLimit.load(std::memory_order_relaxed);
    const int64_t all = allGroupsProcessorLimit();
    const int64_t own = set >= 0 ? set : processorTimeOf(mLimit.load(std::memory_order_relaxed));
    if (all <= 0)
        return own;
    // The groups that have scripts share the one allowance equally, as they share instructions:
    // a group's floor of time must not become a floor for each of many groups.
    const int32_t groups = gGroupsWithScripts.load(std::memory_order_relaxed);
    const int64_t share = all / (groups > 1 ? groups : 1);
    return own <= 0 || share < own ? share : own;
}

int64_t TLuaGroupBudget::keptForOthers(bool processor, int64_t share) const
{
    GroupBudgets& budgets = groupBudgets();
    TScopedLock lock(budgets.lock);
    int64_t kept = 0;
    for (const TLuaGroupBudget* other : budgets.list) {
        if (other == this || other->mScripts.load(std::memory_order_relaxed) <= 0)
            continue;
        const TLuaProcessorAccount& count = processor ? other->mProcessor : other->mInstructions;
        const int64_t used = count.usedThisFrame();
        // A group with no frames lately (its scripts new, or quiet) is kept what it runs: its
        // share stays its own all the same.
        kept += std::max(used, std::min(share, count.lately()));
    }
    return kept;
}

int64_t TLuaGroupBudget::limitNow(bool processor, int64_t used) const
{
    const int64_t share = processor ? processorLimit() : frameShare();
    const int64_t all = processor ? allGroupsProcessorLimit() : gAllGroupsLimit.load(std::memory_order_relaxed);
    if (share <= 0 || all <= 0 || used < share)
        return share;
    // Never more than the group's own limit.
    const int64_t set = gFrameProcessorLimit.load(std::memory_order_relaxed);
    const int64_t ownInstructions = mLimit.load(std::memory_order_relaxed);
    const int64_t own = !processor ? ownInstructions : set >= 0 ? set : processorTimeOf(ownInstructions);
    int64_t room = all - keptForOthers(processor, share);
    if (own > 0 && room > own)
        room = own;
    return room > share ? room : share;
}

int64_t TLuaGroupBudget::frameLimit() const
{
    const int64_t now = limitNow(false, INT64_MAX);
    const bool granted = mGrantedFrame.load(std::memory_order_relaxed) == gFrameNumber.load(std::memory_order_relaxed);
    const int64_t most = granted ? mGranted.load(std::memory_order_relaxed) : 0;
    return now > 0 && most > now ? most : now;
}

int64_t TLuaGroupBudget::processorFrameLimit(int64_t used) const
{
    return limitNow(true, used);
}

int64_t TLuaGroupBudget::processorPastSharesLeft()
{
    const int64_t all = allGroupsProcessorLimit();
    return all > 0 ? all - gPastSharesNs.usedThisFrame() : INT64_MAX;
}

int64_t TLuaGroupBudget::addProcessorTime(int64_t ns)
{
    const int64_t used = mProcessor.add(ns);
    if (allGroupsProcessorLimit() > 0)
        countPastShare(gPastSharesNs, processorLimit(), used, ns);
    return used;
}

int64_t TLuaGroupBudget::processorLeftThisFrame() const
{
    const int64_t limit = processorLimit();
    if (limit <= 0)
        return INT64_MAX;
    const int64_t left = limit - mProcessor.usedThisFrame();
    return left > 0 ? left : 0;
}

bool TLuaGroupBudget::frameSpent() const
{
    const int64_t used = usedThisFrame();
    const int64_t limit = limitNow(false, used);
    return limit > 0 && used >= limit;
}

TLuaGroupBudget::Room TLuaGroupBudget::charge(int64_t instructions)
{
    const int64_t used = mInstructions.add(instructions);
    const int64_t share = frameShare();
    if (share <= 0 || used <= share)
        return Room::Within;
    const int64_t all = gAllGroupsLimit.load(std::memory_order_relaxed);
    if (all > 0) {
        countPastShare(gPastSharesInstructions, share, used, instructions);
        if (gPastSharesInstructions.usedThisFrame() > all)
            return Room::PastAll;
    }
    const int64_t limit = limitNow(false, used);
    if (used > limit)
        return Room::PastLimit;
    // What it was let run: the frame's limit for a look after the frame, when the others' have
    // grown since.
    const uint64_t frame = gFrameNumber.load(std::memory_order_relaxed);
    if (mGrantedFrame.load(std::memory_order_relaxed) != frame) {
        mGrantedFrame.store(frame, std::memory_order_relaxed);
        mGranted.store(used, std::memory_order_relaxed);
    } else if (mGranted.load(std::memory_order_relaxed) < used) {
        mGranted.store(used, std::memory_order_relaxed);
    }
    return Room::Within;
}

int64_t TLuaProcessorAccount::add(int64_t ns)
{
    if (!mPerFrame)
        return mUsed.fetch_add(ns, std::memory_order_relaxed) + ns;
    const uint64_t frame = gFrameNumber.load(std::memory_order_relaxed);
    uint64_t seen = mFrame.load(std::memory_order_relaxed);
    // The first charge of a frame starts its count; of two threads that race here one wins, and
    // the other's charge lands in the new count or the old, which is as good.
    if (seen != frame && mFrame.compare_exchange_strong(seen, frame, std::memory_order_relaxed))
        noteFrame(seen, mUsed.exchange(0, std::memory_order_relaxed));
    return mUsed.fetch_add(ns, std::memory_order_relaxed) + ns;
}

void TLuaProcessorAccount::noteFrame(uint64_t frame, int64_t used)
{
    if (frame == 0)
        return;  // no frame counted yet
    const uint64_t block = frame / kLatelyFrames;
    const uint64_t known = mPeakBlock.load(std::memory_order_relaxed);
    if (block == known) {
        if (used > mPeakThis.load(std::memory_order_relaxed))
            mPeakThis.store(used, std::memory_order_relaxed);
        return;
    }
    mPeakPrev.store(block == known + 1 ? mPeakThis.load(std::memory_order_relaxed) : 0, std::memory_order_relaxed);
    mPeakThis.store(used, std::memory_order_relaxed);
    mPeakBlock.store(block, std::memory_order_relaxed);
}

int64_t TLuaProcessorAccount::lately() const
{
    const uint64_t now = gFrameNumber.load(std::memory_order_relaxed);
    const uint64_t block = now / kLatelyFrames;
    const uint64_t known = mPeakBlock.load(std::memory_order_relaxed);
    int64_t most = 0;
    if (known == block)
        most = std::max(mPeakThis.load(std::memory_order_relaxed), mPeakPrev.load(std::memory_order_relaxed));
    else if (known + 1 == block)
        most = mPeakThis.load(std::memory_order_relaxed);
    // The last frame it counted in, when that was not this one, is in none of the peaks yet.
    const uint64_t last = mFrame.load(std::memory_order_relaxed);
    if (last != 0 && last != now && last / kLatelyFrames + 1 >= block)
        most = std::max(most, mUsed.load(std::memory_order_relaxed));
    return most;
}

int64_t TLuaProcessorAccount::usedThisFrame() const
{
    if (!mPerFrame)
        return mUsed.load(std::memory_order_relaxed);
    return mFrame.load(std::memory_order_relaxed) == gFrameNumber.load(std::memory_order_relaxed)
               ? mUsed.load(std::memory_order_relaxed)
               : 0;
}

int64_t TLuaGroupBudget::usedThisFrame() const
{
    return mInstructions.usedThisFrame();
}

// ---- Loads ------------------------------------------------------------------------------------

namespace {
thread_local TLuaLoadAllowance* tLoad = nullptr;
}

TLuaLoadScope::TLuaLoadScope(TLuaLoadAllowance& allowance) : mOutermost(tLoad == nullptr)
{
    if (mOutermost)
        tLoad = &allowance;
}

TLuaLoadScope::~TLuaLoadScope()
{
    if (mOutermost)
        tLoad = nullptr;
}

TLuaLoadAllowance* TLuaLoadScope::current()
{
    return tLoad;
}

bool TLuaLoadAllowance::spent() const
{
    const int64_t limit = TLuaScript::loadProcessorLimit();
    return limit > 0 && used() >= limit;
}

TLuaOutsideLoad::TLuaOutsideLoad() : mLoad(tLoad)
{
    tLoad = nullptr;
}

TLuaOutsideLoad::~TLuaOutsideLoad()
{
    tLoad = mLoad;
}

TLogBudget* TLuaScript::logBudget() const
{
    return mGroupBudget ? TLogBudget::forSource(mGroupBudget->name()) : nullptr;
}

void TLuaScript::beginFrame()
{
    TLogBudget::beginFrame();
    gFrameNumber.fetch_add(1, std::memory_order_relaxed);
}

uint64_t TLuaScript::frameNumber()
{
    return gFrameNumber.load(std::memory_order_relaxed);
}

void TLuaScript::printPoolStats() const
{
    mPool->printStats();
}

// ---- Protection -----------------------------------------------------------------------------

namespace {

struct ProtectedBody {
    void (*body)(lua_State* L, void* data);
    void* data;
};

int runProtectedBody(lua_State* L)
{
    ProtectedBody* call = static_cast<ProtectedBody*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    call->body(L, call->data);
    return 0;
}

}  // namespace

void TLuaScript::afterCall()
{
    if (!mLimitReached || mProtectedDepth > 0)
        return;
    mLimitReached = false;
    if (mState->L)
        lua_gc(mState->L, LUA_GCCOLLECT, 0);
}

bool TLuaScript::protect(void (*body)(lua_State* L, void* data), void* data)
{
    lua_State* L = mCallState ? mCallState : mState->L;
    if (!L)
        return false;
    ProtectedBody call{body, data};
    int status;
    {
        TLuaProtectScope protectedScope(this);
        status = lua_cpcall(L, runProtectedBody, &call);
    }
    afterCall();
    if (status != 0) {
        reportError();
        return false;
    }
    return true;
}

// ---- Natives -----------------------------------------------------------------------------------

void TLuaScript::registerFunction(const TString& name, TLuaFunction function)
{
    lua_State* L = mState->L;
    if (!L)
        return;
    lua_pushstring(L, name.c_str());
    lua_pushlightuserdata(L, reinterpret_cast<void*>(function));
    lua_pushlightuserdata(L, this);
    lua_pushcclosure(L, &TLuaScript::callNative, 2);
    // A raw store: a script's own __newindex on the globals never runs here.
    lua_rawset(L, LUA_GLOBALSINDEX);
}

void TLuaScript::registerPlainFunction(const TString& name, int (*function)(lua_State*))
{
    mState->plainFunctions.push({name, function});
    if (lua_State* L = mState->L) {
        lua_pushstring(L, name.c_str());
        lua_pushcfunction(L, function);
        lua_rawset(L, LUA_GLOBALSINDEX);
    }
}

namespace {

bool isLuaOwnException()
{
    const std::type_info* type = abi::__cxa_current_exception_type();
    return type && *type == typeid(lua_longjmp*);
}

}  // namespace

namespace {

// The text of what a native threw, kept past the handler that caught it.
thread_local TString tNativeFailure;

}  // namespace

int TLuaScript::callNative(lua_State* L)
{
    TLuaFunction function = reinterpret_cast<TLuaFunction>(lua_touserdata(L, lua_upvalueindex(1)));
    TLuaScript* script = static_cast<TLuaScript*>(lua_touserdata(L, lua_upvalueindex(2)));
    TLuaStack arguments(L, lua_gettop(L));
    TLuaStack results(L, 0);
    lua_State* outerCall = script->mCallState;
    script->mCallState = L;
    // Lua's catch-all would swallow a foreign exception and leave a non-string error value, so
    // what a native throws becomes a script error with its text. Lua's own errors pass on.
    bool failed = false;
    try {
        function(script->owner, arguments, results);
    } catch (const std::bad_alloc&) {
        tNativeFailure = "not enough memory";
        failed = true;
    } catch (const std::exception& e) {
        tNativeFailure = e.what();
        failed = true;
    } catch (...) {
        if (isLuaOwnException()) {
            script->mCallState = outerCall;
            throw;
        }
        tNativeFailure = "unknown exception in a native function";
        failed = true;
    }
    script->mCallState = outerCall;
    if (failed) {
        lua_pushfstring(L, "Error: %s", tNativeFailure.c_str());
        tNativeFailure = TString();
        lua_error(L);
    }
    return results.count;
}

// ---- Chunks ------------------------------------------------------------------------------------

bool TLuaScript::runBuffer(const TString& chunkName, const void* bytes, uint64_t size)
{
    TTimer timer;
    TLuaActiveScope active(this);
    lua_State* L = mState->L;
    if (!L)
        return false;
    protect([](lua_State* state, void*) { registerSharedUserdata(state); }, nullptr);
    mLastChunkCompiled = false;
    mLastRunStopped = false;
    if (isBytecode(bytes, size)) {
        lua_pushfstring(L, "%s: %s", chunkName.c_str(), kBytecodeRefused);
        reportError();
        return false;
    }
    int status;
    {
        TLuaProtectScope protectedScope(this);
        status = luaL_loadbuffer(L, static_cast<const char*>(bytes), size_t(size), chunkName.c_str());
        mLastChunkCompiled = status == 0;
        if (status == 0)
            status = lua_pcall(L, 0, 0, 0);
    }
    afterCall();
    if (status != 0) {
        reportError();
        return false;
    }
    compileTimeTotal += millisecondsSince(timer);
    return true;
}

bool TLuaScript::runSource(const TString& chunkName, const TString& source)
{
    return runBuffer(chunkName, source.c_str(), uint64_t(source.length()));
}

bool TLuaScript::runStream(const TString& chunkName, TInputStream& in, uint64_t size)
{
    TArray<char> bytes;
    bytes.resize(int32_t(size));
    if (size > uint64_t(INT32_MAX) || !in.readBytes(bytes.data(), size)) {
        mState->lastError = TString::format("%s: could not read %llu bytes", chunkName.c_str(),
                                            static_cast<unsigned long long>(size));
        TLogFlagScope tag(LOG_TAG_SCRIPT);
        TLog::print(LOG_ERROR, mState->lastError);
        return false;
    }
    return runBuffer(chunkName, bytes.data(), size);
}

bool TLuaScript::runFile(const TString& path)
{
    TFileInputStream in;
    if (!in.open(path))
        return false;
    return runStream(path, in, in.getSize());
}

bool TLuaScript::runString(const TString& source)
{
    TTimer timer;
    TLuaActiveScope active(this);
    lua_State* L = mState->L;
    if (!L)
        return false;
    if (isBytecode(source.c_str(), uint64_t(source.length()))) {
        lua_pushstring(L, kBytecodeRefused);
        reportError();
        return false;
    }
    int status;
    {
        TLuaProtectScope protectedScope(this);
        status = luaL_loadbuffer(L, source.c_str(), size_t(source.length()), source.c_str());
        if (status == 0)
            status = lua_pcall(L, 0, LUA_MULTRET, 0);
    }
    afterCall();
    if (status != 0) {
        reportError();
        return false;
    }
    lastCallTime = millisecondsSince(timer);
    callTimeTotal += lastCallTime;
    return true;
}

// ---- Calls -------------------------------------------------------------------------------------

namespace {

struct FunctionLookup {
    const char* name;
    bool found = false;
    bool keep = false;  // leave the function in the scratch slot
};

void lookUpFunction(lua_State* L, void* data)
{
    FunctionLookup* lookup = static_cast<FunctionLookup*>(data);
    lua_getglobal(L, lookup->name);
    lookup->found = lua_isfunction(L, -1);
    if (lookup->found && lookup->keep)
        lua_rawseti(L, LUA_REGISTRYINDEX, kScratchSlot);
}

}  // namespace

void TLuaScript::missingFunction(const TString& name)
{
    mState->lastError = TString("Attemt to call non-existent function: ") + name;
    {
        // Called for in every frame (a script without its tick), it is one line and a count.
        TLogFlagScope tag(LOG_TAG_SCRIPT);
        mState->errorRepeats.print(LOG_ERROR, mState->lastError, mState->lastError, logBudget());
    }
    if (lua_State* L = mCallState ? mCallState : mState->L)
        lua_settop(L, 0);
}

bool TLuaScript::pushGlobalFunction(const TString& name)
{
    lua_State* L = mCallState ? mCallState : mState->L;
    if (!L)
        return false;
    // The lookup may run a script's __index on the globals, so it runs protected; the function
    // comes out through a registry slot.
    FunctionLookup lookup{name.c_str()};
    lookup.keep = true;
    if (!protect(lookUpFunction, &lookup))
        return false;
    if (!lookup.found) {
        missingFunction(name);
        return false;
    }
    lua_rawgeti(L, LUA_REGISTRYINDEX, kScratchSlot);
    lua_pushnil(L);
    lua_rawseti(L, LUA_REGISTRYINDEX, kScratchSlot);
    return true;
}

bool TLuaScript::callGlobal(const TString& name)
{
    TLuaActiveScope active(this);
    TTimer timer;
    if (!pushGlobalFunction(name))
        return false;
    lua_State* L = mCallState ? mCallState : mState->L;
    int status;
    {
        TLuaProtectScope protectedScope(this);
        status = lua_pcall(L, 0, 0, 0);
    }
    afterCall();
    if (status != 0) {
        reportError();
        return false;
    }
    lastCallTime = millisecondsSince(timer);
    callTimeTotal += lastCallTime;
    return true;
}

bool TLuaScript::pcall(int32_t argumentCount)
{
    TLuaActiveScope active(this);
    lua_State* L = mCallState ? mCallState : mState->L;
    if (!L)
        return false;
    int status;
    {
        TLuaProtectScope protectedScope(this);
        status = lua_pcall(L, argumentCount, 0, 0);
    }
    afterCall();
    if (status != 0) {
        reportError();
        return false;
    }
    return true;
}

void TLuaScript::pushString(const TString& text)
{
    lua_pushstring(mCallState ? mCallState : mState->L, text.c_str());
}

void TLuaScript::pushInt(int32_t value)
{
    lua_pushnumber(mCallState ? mCallState : mState->L, lua_Number(value));
}

void TLuaScript::pushFloat(float value)
{
    lua_pushnumber(mCallState ? mCallState : mState->L, lua_Number(value));
}

void TLuaScript::pushNumber(double value)
{
    lua_pushnumber(mCallState ? mCallState : mState->L, value);
}

void TLuaScript::pushInteger(int64_t value)
{
    lua_pushnumber(mCallState ? mCallState : mState->L, lua_Number(value));
}

void TLuaScript::pushBool(bool value)
{
    lua_pushboolean(mCallState ? mCallState : mState->L, value ? 1 : 0);
}

namespace {

struct RefCall {
    int ref;
    const char* method;  // null: call the function itself
};

void callRefBody(lua_State* L, void* data)
{
    const RefCall* call = static_cast<const RefCall*>(data);
    lua_rawgeti(L, LUA_REGISTRYINDEX, call->ref);
    if (call->method) {
        lua_getfield(L, -1, call->method);
        lua_insert(L, -2);
        lua_call(L, 1, 0);
    } else {
        lua_call(L, 0, 0);
    }
}

}  // namespace

void TLuaScript::callRef(int32_t ref)
{
    RefCall call{ref, nullptr};
    if (mProtectedDepth > 0 && mCallState) {
        callRefBody(mCallState, &call);  // inside a native: an error goes to the script's call
        return;
    }
    TLuaActiveScope active(this);
    protect(callRefBody, &call);
}

void TLuaScript::callRefMethod(int32_t ref, const TString& name)
{
    RefCall call{ref, name.c_str()};
    if (mProtectedDepth > 0 && mCallState) {
        callRefBody(mCallState, &call);
        return;
    }
    TLuaActiveScope active(this);
    protect(callRefBody, &call);
}

void TLuaScript::releaseRef(int32_t ref)
{
    if (lua_State* L = mState->L)
        luaL_unref(L, LUA_REGISTRYINDEX, ref);
}

bool TLuaScript::refsEqual(int32_t a, int32_t b)
{
    lua_State* L = mCallState ? mCallState : mState->L;
    if (!L)
        return false;
    lua_rawgeti(L, LUA_REGISTRYINDEX, a);
    lua_rawgeti(L, LUA_REGISTRYINDEX, b);
    const bool equal = lua_rawequal(L, -1, -2) != 0;
    lua_pop(L, 2);
    return equal;
}

// ---- Errors ------------------------------------------------------------------------------------

void TLuaScript::reportError()
{
    lua_State* L = mCallState ? mCallState : mState->L;
    if (!L)
        return;
    const int type = lua_type(L, -1);
    mState->lastError = type == LUA_TSTRING || type == LUA_TNUMBER ? TString(lua_tostring(L, -1)) : TString();
    lua_pop(L, 1);
    TLogFlagScope tag(LOG_TAG_SCRIPT);
    // A script the stop cut short did nothing wrong: the line says where it was, as news.
    const int32_t level = mStopRaised ? LOG_INFO : LOG_ERROR;
    mStopRaised = false;
    const bool cutByGroupFrame = mCutByGroupFrame && mGroupBudget;
    mCutByGroupFrame = false;
    if (cutByGroupFrame)
        mGroupBudget->printCut(level, mState->lastError, errorWithoutPlace(mState->lastError), logBudget());
    else
        mState->errorRepeats.print(level, mState->lastError, errorWithoutPlace(mState->lastError), logBudget());
}

void TLuaScript::raiseError(const TString& text)
{
    lua_State* L = mCallState ? mCallState : mState->L;
    lua_pushfstring(L, "Error: %s", text.c_str());
    lua_error(L);
    __builtin_unreachable();
}

const TString& TLuaScript::getLastError() const
{
    return mState->lastError;
}

bool TLuaScript::hasError() const
{
    return !mState->lastError.isEmpty();
}

// ---- Globals -----------------------------------------------------------------------------------

namespace {

// What a global holds, read inside a protected call.
struct GlobalValue {
    const char* name;
    int type = LUA_TNIL;
    bool boolean = false;
    bool isNumber = false;
    double number = 0.0;
    TString text;
};

void readGlobalBody(lua_State* L, void* data)
{
    GlobalValue* value = static_cast<GlobalValue*>(data);
    lua_getglobal(L, value->name);
    value->type = lua_type(L, -1);
    value->boolean = value->type == LUA_TBOOLEAN && lua_toboolean(L, -1);
    if (value->type == LUA_TNUMBER || value->type == LUA_TSTRING) {
        value->isNumber = lua_isnumber(L, -1) != 0;
        value->number = value->isNumber ? lua_tonumber(L, -1) : 0.0;
        value->text = TString(lua_tostring(L, -1));
    }
}

int32_t truncateToInt(double v)
{
    if (!(v > -2147483649.0))
        return v != v ? 0 : INT32_MIN;
    if (!(v < 2147483648.0))
        return INT32_MAX;
    return int32_t(v);
}

struct GlobalWrite {
    const char* name;
    int type;
    bool boolean;
    double number;
    const char* text;
};

void writeGlobalBody(lua_State* L, void* data)
{
    const GlobalWrite* write = static_cast<const GlobalWrite*>(data);
    switch (write->type) {
    case LUA_TBOOLEAN:
        lua_pushboolean(L, write->boolean ? 1 : 0);
        break;
    case LUA_TNUMBER:
        lua_pushnumber(L, write->number);
        break;
    default:
        lua_pushstring(L, write->text);
        break;
    }
    lua_setglobal(L, write->name);
}

}  // namespace

bool TLuaScript::hasGlobalFunction(const TString& name)
{
    FunctionLookup lookup{name.c_str()};
    return protect(lookUpFunction, &lookup) && lookup.found;
}

bool TLuaScript::getGlobalBool(const TString& name)
{
    GlobalValue value{name.c_str()};
    return protect(readGlobalBody, &value) && value.boolean;
}

float TLuaScript::getGlobalFloat(const TString& name)
{
    GlobalValue value{name.c_str()};
    return protect(readGlobalBody, &value) ? float(value.number) : 0.0f;
}

int32_t TLuaScript::getGlobalInt(const TString& name)
{
    GlobalValue value{name.c_str()};
    return protect(readGlobalBody, &value) ? truncateToInt(value.number) : 0;
}

TString TLuaScript::getGlobalString(const TString& name)
{
    GlobalValue value{name.c_str()};
    return protect(readGlobalBody, &value) ? value.text : TString();
}

void TLuaScript::setGlobalBool(const TString& name, bool v)
{
    GlobalWrite write{name.c_str(), LUA_TBOOLEAN, v, 0.0, nullptr};
    protect(writeGlobalBody, &write);
}

void TLuaScript::setGlobalFloat(const TString& name, float v)
{
    GlobalWrite write{name.c_str(), LUA_TNUMBER, false, double(v), nullptr};
    protect(writeGlobalBody, &write);
}

void TLuaScript::setGlobalInt(const TString& name, int32_t v)
{
    GlobalWrite write{name.c_str(), LUA_TNUMBER, false, double(v), nullptr};
    protect(writeGlobalBody, &write);
}

void TLuaScript::setGlobalString(const TString& name, const TString& v)
{
    GlobalWrite write{name.c_str(), LUA_TSTRING, false, 0.0, v.c_str()};
    protect(writeGlobalBody, &write);
}

namespace {

struct RefField {
    int ref;
    const char* key;
    double value;
};

void readRefFieldBody(lua_State* L, void* data)
{
    RefField* field = static_cast<RefField*>(data);
    lua_rawgeti(L, LUA_REGISTRYINDEX, field->ref);
    if (!lua_istable(L, -1))
        return;
    lua_getfield(L, -1, field->key);
    field->value = lua_isnumber(L, -1) ? lua_tonumber(L, -1) : 0.0;
}

void writeRefFieldBody(lua_State* L, void* data)
{
    const RefField* field = static_cast<const RefField*>(data);
    lua_rawgeti(L, LUA_REGISTRYINDEX, field->ref);
    lua_pushnumber(L, field->value);
    lua_setfield(L, -2, field->key);  // fails in the protected call when it names no table
}

}  // namespace

float TLuaScript::getRefFieldFloat(int32_t ref, const TString& key)
{
    RefField field{ref, key.c_str(), 0.0};
    return protect(readRefFieldBody, &field) ? float(field.value) : 0.0f;
}

void TLuaScript::setRefFieldFloat(int32_t ref, const TString& key, float value)
{
    RefField field{ref, key.c_str(), double(value)};
    protect(writeRefFieldBody, &field);
}

// ---- Other -------------------------------------------------------------------------------------

void TLuaScript::collectGarbage(int32_t step)
{
    TTimer timer;
    protect(
        [](lua_State* L, void* data) {
            const int32_t kilobytes = *static_cast<int32_t*>(data);
            if (kilobytes <= 0)
                lua_gc(L, LUA_GCCOLLECT, 0);
            else
                lua_gc(L, LUA_GCSTEP, kilobytes);
        },
        &step);
    lastCollectionTime = millisecondsSince(timer);
    collectionTimeTotal += lastCollectionTime;
}

TString TLuaScript::getTraceback() const
{
    lua_State* L = mCallState ? mCallState : mState->L;
    if (!L)
        return TString();
    // The layout of the debug library's traceback: the first twelve levels, then "..." and the
    // last ten.
    const int kFirstLevels = 12;
    const int kLastLevels = 10;
    TString out("stack traceback:");
    lua_Debug ar;
    int level = 1;
    bool firstPart = true;
    while (lua_getstack(L, level++, &ar)) {
        if (level > kFirstLevels && firstPart) {
            if (!lua_getstack(L, level + kLastLevels, &ar)) {
                level--;
            } else {
                out.append("\n\t...");
                while (lua_getstack(L, level + kLastLevels, &ar))
                    level++;
            }
            firstPart = false;
            continue;
        }
        appendTracebackLevel(out, L, ar);
    }
    return out;
}

// ---- Crash reports -----------------------------------------------------------------------------

namespace {

void appendTracebackLines(TLuaScript* script, void* user)
{
    TJson::Element& array = *static_cast<TJson::Element*>(user);
    const TString traceback = script->getTraceback();
    const char* text = traceback.c_str();
    const char* lineStart = text;
    for (const char* c = text;; c++) {
        if (*c == '\n' || *c == '\0') {
            // A last line without a line break counts only when it holds something.
            if (*c == '\n' || c > lineStart)
                array.push(TJson::Element(TString(lineStart, int32_t(c - lineStart))));
            if (*c == '\0')
                break;
            lineStart = c + 1;
        }
    }
}

void appendTracebackText(TLuaScript* script, void* user)
{
    TString& text = *static_cast<TString*>(user);
    text.append(script->getTraceback().c_str());
    text.append("\n\n");
}

}  // namespace

void addLuaCallstacks(TJson::Element& root)
{
    TJson::Element& array = root["callstack_lua"];
    array.setType(TJson::TypeArray);
    TLuaScript::forEachActive(appendTracebackLines, &array);
}

void writeLuaCallstacks(TString& name, TString& text)
{
    if (!TLuaScript::current())
        return;
    name = "lua_callstack.txt";
    TLuaScript::forEachActive(appendTracebackText, &text);
}

// The charged library functions (see the header). The sort follows Lua 5.1's quicksort step for
// step (the same comparisons in the same order, the same error for an inconsistent order
// function), so a script sorts as it did; only the count is new.
#include "tlib/script/tlua_chargedlib.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include <lua.hpp>

#include "tlib/base/tlog.h"
#include "tlib/base/tlog_budget.h"
#include "tlib/base/tstring.h"
#include "tlib/base/tthread.h"
#include "tlib/script/tlua_arrays.h"
#include "tlib/script/tluascript.h"

namespace {

// Work is handed to the script in batches: a charge is a few loads and compares, a comparison
// or a slot only a few instructions.
constexpr int64_t kWorkBatch = 4096;
// A comparison calls into the VM and moves two values through the API.
constexpr int64_t kInstructionsPerComparison = 2;
// A slot a walk passes is one load and one test, but the walk of a large table waits on memory:
// one slot of a table of 2^20 takes an ordinary instruction's time (bench/tlib/script).
constexpr int64_t kSlotsPerInstruction = 1;
// The slots next passes from one used slot to the next: a walk by pairs takes them in the order
// of the VM's own steps, which the count already charges; a step that has lost its place and
// searches again is charged by the search.
constexpr int64_t kNextSlotsPerInstruction = 16;
// A full collection visits every block of the heap.
constexpr int64_t kHeapBytesPerInstruction = 16;
// A byte a scan or a copy passes, as the string functions count it: a number read from text or a
// line printed goes at about 8 bytes an instruction's time.
constexpr int64_t kTextBytesPerInstruction = 8;

// Charges work as it accrues, in batches, to the script running L; what is left is charged by
// flush. Past a limit the charge raises the limit's error in L's call.
class WorkMeter {
public:
    explicit WorkMeter(lua_State* L, int64_t unitsPerInstruction = 1) : mL(L), mUnits(unitsPerInstruction) {}
    void add(int64_t units)
    {
        mPending += units;
        if (mPending >= kWorkBatch * mUnits)
            flush();
    }
    void flush()
    {
        const int64_t instructions = mPending / mUnits;
        mPending -= instructions * mUnits;
        if (instructions > 0)
            TLuaScript::chargeWork(mL, instructions);
    }

private:
    lua_State* mL;
    int64_t mUnits;
    int64_t mPending = 0;
};

// The first used slot after `after` (-1 for the walk's start), or the slot count when none is.
int64_t nextUsedSlot(const TLuaArray& t, int64_t after)
{
    int64_t slot = after + 1;
    for (; slot < t.size; slot++)
        if (t.values[slot].type != LUA_TNIL)
            return slot;
    const TLuaNode* nodes = luaNodesOf(t);
    const int64_t count = luaSlotCount(t);
    for (; slot < count; slot++)
        if (nodes[slot - t.size].value.type != LUA_TNIL)
            return slot;
    return count;
}

// The table at `index` as it lies in memory, when its hash part can be read in place.
const TLuaArray* walkableTable(lua_State* L, int index)
{
    return luaNodesInPlace() ? luaArrayOf(L, index) : nullptr;
}

// ---- table.sort -------------------------------------------------------------------------------

struct SortState {
    lua_State* L;
    WorkMeter meter;
};

void set2(lua_State* L, int i, int j)
{
    lua_rawseti(L, 1, i);
    lua_rawseti(L, 1, j);
}

// Whether the value at a is below the one at b, by the order function at 2 or by "<".
bool sortLess(SortState& s, int a, int b)
{
    lua_State* L = s.L;
    s.meter.add(kInstructionsPerComparison);
    if (!lua_isnil(L, 2)) {
        lua_pushvalue(L, 2);
        lua_pushvalue(L, a - 1);  // -1 for the function
        lua_pushvalue(L, b - 2);  // -2 for the function and a
        lua_call(L, 2, 1);
        const bool result = lua_toboolean(L, -1) != 0;
        lua_pop(L, 1);
        return result;
    }
    return lua_lessthan(L, a, b) != 0;
}

void auxSort(SortState& s, int l, int u)
{
    lua_State* L = s.L;
    while (l < u) {  // the loop takes the larger half, the recursion the smaller
        // a[l], a[(l + u) / 2] and a[u] in order
        lua_rawgeti(L, 1, l);
        lua_rawgeti(L, 1, u);
        if (sortLess(s, -1, -2))  // a[u] < a[l]
            set2(L, l, u);
        else
            lua_pop(L, 2);
        if (u - l == 1)
            break;
        int i = l + (u - l) / 2;
        lua_rawgeti(L, 1, i);
        lua_rawgeti(L, 1, l);
        if (sortLess(s, -2, -1)) {  // a[i] < a[l]
            set2(L, i, l);
        } else {
            lua_pop(L, 1);
            lua_rawgeti(L, 1, u);
            if (sortLess(s, -1, -2))  // a[u] < a[i]
                set2(L, i, u);
            else
                lua_pop(L, 2);
        }
        if (u - l == 2)
            break;
        lua_rawgeti(L, 1, i);  // the pivot
        lua_pushvalue(L, -1);
        lua_rawgeti(L, 1, u - 1);
        set2(L, i, u - 1);
        // a[l] <= P == a[u - 1] <= a[u]: only l + 1 .. u - 2 is left
        i = l;
        int j = u - 1;
        for (;;) {
            while (lua_rawgeti(L, 1, ++i), sortLess(s, -1, -2)) {
                if (i > u)
                    luaL_error(L, "invalid order function for sorting");
                lua_pop(L, 1);
            }
            while (lua_rawgeti(L, 1, --j), sortLess(s, -3, -1)) {
                if (j < l)
                    luaL_error(L, "invalid order function for sorting");
                lua_pop(L, 1);
            }
            if (j < i) {
                lua_pop(L, 3);
                break;
            }
            set2(L, i, j);
        }
        lua_rawgeti(L, 1, u - 1);
        lua_rawgeti(L, 1, i);
        set2(L, u - 1, i);
        // a[l .. i - 1] <= a[i] == P <= a[i + 1 .. u]
        if (i - l < u - i) {
            j = l;
            i = i - 1;
            l = i + 2;
        } else {
            j = i + 1;
            i = u;
            u = j - 2;
        }
        auxSort(s, j, i);
    }
}

// table.sort (list [, comp]): Lua 5.1's quicksort; every comparison is charged, so that a list of
// millions, or a list ordered against the pivot rule (quadratic), meets the limits.
int chargedSort(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    const int n = int(lua_objlen(L, 1));
    luaL_checkstack(L, 40, "");
    if (!lua_isnoneornil(L, 2))
        luaL_checktype(L, 2, LUA_TFUNCTION);
    lua_settop(L, 2);
    SortState state{L, WorkMeter(L)};
    auxSort(state, 1, n);
    state.meter.flush();
    return 0;
}

// ---- Walks of a whole table --------------------------------------------------------------------

// table.maxn (table): the largest positive number key. Read in place, slot by slot, when the
// table's layout is known (the library's walk pushes every key through the API).
int chargedMaxn(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_Number max = 0;
    if (const TLuaArray* t = walkableTable(L, 1)) {
        TLuaScript::chargeWork(L, 1 + luaSlotCount(*t) / kSlotsPerInstruction);
        for (int32_t i = t->size; i > 0 && max == 0; i--)
            if (t->values[i - 1].type != LUA_TNIL)
                max = i;
        const TLuaNode* nodes = luaNodesOf(*t);
        const int64_t nodeCount = luaSlotCount(*t) - t->size;
        for (int64_t i = 0; i < nodeCount; i++)
            if (nodes[i].value.type != LUA_TNIL && nodes[i].key.type == LUA_TNUMBER && nodes[i].key.number > max)
                max = nodes[i].key.number;
        lua_pushnumber(L, max);
        return 1;
    }
    WorkMeter meter(L);
    lua_pushnil(L);
    while (lua_next(L, 1)) {
        meter.add(1);
        lua_pop(L, 1);
        if (lua_type(L, -1) == LUA_TNUMBER) {
            const lua_Number v = lua_tonumber(L, -1);
            if (v > max)
                max = v;
        }
    }
    meter.flush();
    lua_pushnumber(L, max);
    return 1;
}

// table.foreach (table, f): f(key, value) for every entry until it returns something. The calls
// are charged (f may be a C function, which runs no instruction), and so are the slots passed.
int chargedForeach(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_checktype(L, 2, LUA_TFUNCTION);
    WorkMeter calls(L);
    WorkMeter slots(L, kSlotsPerInstruction);
    int64_t slot = -1;
    lua_pushnil(L);
    for (;;) {
        if (const TLuaArray* t = walkableTable(L, 1)) {
            const int64_t next = nextUsedSlot(*t, slot);
            slots.add(next - slot);
            slot = next;
        }
        if (!lua_next(L, 1))
            break;
        calls.add(1);
        lua_pushvalue(L, 2);
        lua_pushvalue(L, -3);
        lua_pushvalue(L, -3);
        lua_call(L, 2, 1);
        if (!lua_isnil(L, -1))
            return 1;
        lua_pop(L, 2);
    }
    calls.flush();
    slots.flush();
    return 0;
}

// table.foreachi (list, f): f(i, list[i]) for i = 1 .. #list until it returns something; each
// call is charged.
int chargedForeachi(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    const int n = int(lua_objlen(L, 1));
    luaL_checktype(L, 2, LUA_TFUNCTION);
    WorkMeter calls(L);
    for (int i = 1; i <= n; i++) {
        calls.add(1);
        lua_pushvalue(L, 2);
        lua_pushinteger(L, i);
        lua_rawgeti(L, 1, i);
        lua_call(L, 2, 1);
        if (!lua_isnil(L, -1))
            return 1;
        lua_pop(L, 1);
    }
    calls.flush();
    return 0;
}

// ---- next and pairs ----------------------------------------------------------------------------

// Where the last steps of walks ended, by table: nearly every call of next is the next step of a
// walk, whose key sits in the slot the step before found. A key in the hash part has no slot the
// API would tell.
struct WalkPlace {
    const void* table = nullptr;
    const void* nodes = nullptr;
    int64_t slot = 0;
    uint64_t used = 0;  // when it was last told or found: the place used longest ago goes first
};
constexpr int32_t kWalkPlaces = 8;
thread_local WalkPlace tWalkPlaces[kWalkPlaces];
thread_local uint64_t tWalkClock = 0;
// Slots passed but not yet charged: a walk step passes one or two.
thread_local int64_t tUnchargedSlots = 0;

// A table's place replaces the one it had; a new table's the place used longest ago (a walk
// inside a walk over ever new tables keeps the outer walk's place).
void rememberWalkPlace(const void* table, const void* nodes, int64_t slot)
{
    WalkPlace* target = &tWalkPlaces[0];
    for (WalkPlace& known : tWalkPlaces) {
        if (known.table == table) {
            target = &known;
            break;
        }
        if (known.used < target->used)
            target = &known;
    }
    *target = WalkPlace{table, nodes, slot, ++tWalkClock};
}

// The slot of the key at `index`: -1 for nil (a walk's start); -2 when it cannot be told.
int64_t slotOfKey(lua_State* L, const TLuaArray& t, int index)
{
    const int type = lua_type(L, index);
    if (type == LUA_TNIL)
        return -1;
    if (type == LUA_TNUMBER) {
        const lua_Number k = lua_tonumber(L, index);
        if (k >= 1 && k <= lua_Number(t.size) && k == std::floor(k))
            return int64_t(k) - 1;
    }
    const int64_t count = luaSlotCount(t);
    for (WalkPlace& place : tWalkPlaces)
        if (place.table == &t && place.nodes == t.node && place.slot >= t.size && place.slot < count &&
            luaKeyIs(L, index, luaNodesOf(t)[place.slot - t.size].key)) {
            place.used = ++tWalkClock;
            return place.slot;
        }
    return -2;
}

void chargeSlots(lua_State* L, int64_t slots)
{
    tUnchargedSlots += slots;
    if (tUnchargedSlots < kNextSlotsPerInstruction)
        return;
    const int64_t instructions = tUnchargedSlots / kNextSlotsPerInstruction;
    tUnchargedSlots -= instructions * kNextSlotsPerInstruction;
    TLuaScript::chargeWork(L, instructions);
}

// next (table [, key]): the library's (the first upvalue), charged by the slots from the key's
// to the next used one. A key whose slot cannot be told is charged as a walk of the whole table,
// and the slot of the key it gives is looked up (within what was charged), so that the walk's
// next step is told again.
int chargedNext(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_settop(L, 2);
    const TLuaArray* t = walkableTable(L, 1);
    int64_t start = -2, found = -1;
    if (t) {
        start = slotOfKey(L, *t, 2);
        if (start >= -1) {
            found = nextUsedSlot(*t, start);
            chargeSlots(L, found - start);
        } else {
            chargeSlots(L, luaSlotCount(*t));
        }
    }
    // The table and the key stay below the results: the table lives while its slots are read.
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_pushvalue(L, 1);
    lua_pushvalue(L, 2);
    lua_call(L, 2, LUA_MULTRET);
    const int results = lua_gettop(L) - 2;
    if (t && results == 2) {
        const TLuaNode* nodes = luaNodesOf(*t);
        const int64_t count = luaSlotCount(*t);
        if (start < -1)
            for (int64_t slot = t->size; slot < count && found < 0; slot++)
                if (luaKeyIs(L, 3, nodes[slot - t->size].key))
                    found = slot;
        if (found >= t->size && found < count && luaKeyIs(L, 3, nodes[found - t->size].key))
            rememberWalkPlace(t, t->node, found);
    }
    return results;
}

// pairs (table): the charged next (the first upvalue), the table and nil.
int chargedPairs(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_pushvalue(L, 1);
    lua_pushnil(L);
    return 3;
}

// ---- collectgarbage, tonumber ------------------------------------------------------------------

// collectgarbage ([option [, argument]]): the library's (the first upvalue). A full collection
// is charged by the heap it walks, a step by the kilobytes it is asked to collect (at most the
// heap), each before it runs; the step multiplier is kept within 1 .. kLuaMaxGcStepMultiplier.
int chargedCollectGarbage(lua_State* L)
{
    static const char* const options[] = {"stop", "restart", "collect", "count", "step", "setpause", "setstepmul",
                                          nullptr};
    const int option = luaL_checkoption(L, 1, "collect", options);
    const double heap = double(lua_gc(L, LUA_GCCOUNT, 0)) * 1024.0 + double(lua_gc(L, LUA_GCCOUNTB, 0));
    const char* name = options[option];
    if (strcmp(name, "collect") == 0) {
        TLuaScript::chargeWork(L, 1 + int64_t(heap) / kHeapBytesPerInstruction);
    } else if (strcmp(name, "step") == 0) {
        const double asked = (std::fmax(luaL_optnumber(L, 2, 0), 0.0) + 1.0) * 1024.0 * kLuaMaxGcStepMultiplier / 100.0;
        TLuaScript::chargeWork(L, 1 + int64_t(std::fmin(asked, heap)) / kHeapBytesPerInstruction);
    } else if (strcmp(name, "setstepmul") == 0) {
        const int multiplier = luaL_optint(L, 2, 0);
        lua_settop(L, 1);
        lua_pushinteger(L, multiplier < 1 ? 1 : multiplier > kLuaMaxGcStepMultiplier ? kLuaMaxGcStepMultiplier : multiplier);
    }
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

// tonumber (value [, base]): the library's (the first upvalue), charged by the length of a text.
int chargedToNumber(lua_State* L)
{
    if (lua_type(L, 1) == LUA_TSTRING)
        TLuaScript::chargeWork(L, 1 + int64_t(lua_objlen(L, 1)) / kTextBytesPerInstruction);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

// ---- print -------------------------------------------------------------------------------------

// A script's print is a line of the log (at INFO, with the tags of the script that printed it,
// so a local mod's lines carry "LocalMod"), which reaches log.txt and the console; without a
// running log (tools, a bare interpreter) it goes to standard output.
void writeToLogOrStandardOutput(const char* text, size_t length)
{
    if (!TLog::isRunning()) {
        fwrite(text, 1, length, stdout);
        return;
    }
    if (length > 0 && text[length - 1] == '\n')
        length--;
    TLog::print(LOG_INFO, TString(text, int32_t(length)));
}

struct PrintState {
    TMutex lock;
    TLuaPrintOutput output = writeToLogOrStandardOutput;
    uint64_t frame = 0;
    int32_t lines = 0;
    int64_t leftOut = 0;
};

PrintState& printState()
{
    static PrintState* state = new PrintState();  // lives as long as the process: any thread prints
    return *state;
}

void emitLine(const TString& line)
{
    PrintState& state = printState();
    TScopedLock lock(state.lock);
    const uint64_t frame = TLuaScript::frameNumber();
    if (state.frame != frame) {
        state.frame = frame;
        state.lines = 0;
    }
    if (state.lines >= kLuaPrintMaxLinesPerFrame) {
        state.leftOut++;
        return;
    }
    state.lines++;
    if (state.leftOut > 0) {
        const TString note = TString::format("print: %lld lines left out (the scripts printed more than %d lines in a frame)\n",
                                             (long long)state.leftOut, kLuaPrintMaxLinesPerFrame);
        state.output(note.c_str(), size_t(note.length()));
        state.leftOut = 0;
    }
    state.output(line.c_str(), size_t(line.length()));
}

// Appends as much of the text as kLuaPrintMaxLine leaves room for, and counts the rest.
void addCut(TString& line, const char* text, int64_t length, int64_t& leftOut)
{
    const int64_t room = int64_t(kLuaPrintMaxLine) - int64_t(line.length());
    const int64_t taken = length < room ? length : room > 0 ? room : 0;
    if (taken > 0)
        line.append(text, int32_t(taken));
    leftOut += length - taken;
}

// print (...): every value through the global tostring, separated by tabs, on one line (each
// text up to its first NUL, as Lua's puts it). The line's bytes are charged; a line past
// kLuaPrintMaxLine is cut there.
int boundedPrint(lua_State* L)
{
    const int n = lua_gettop(L);
    lua_getglobal(L, "tostring");
    TString line;
    int64_t leftOut = 0;
    for (int i = 1; i <= n; i++) {
        lua_pushvalue(L, -1);
        lua_pushvalue(L, i);
        lua_call(L, 1, 1);
        size_t length = 0;
        const char* text = lua_tolstring(L, -1, &length);
        if (!text)
            return luaL_error(L, LUA_QL("tostring") " must return a string to " LUA_QL("print"));
        length = strnlen(text, length);
        TLuaScript::chargeWork(L, 1 + int64_t(length) / kTextBytesPerInstruction);
        if (i > 1)
            addCut(line, "\t", 1, leftOut);
        addCut(line, text, int64_t(length), leftOut);
        lua_pop(L, 1);
    }
    if (leftOut > 0)
        line += TString::format(" ... (%lld more bytes)", (long long)leftOut);
    line.append("\n");
    // The script's lines count against its log output budget (its mod's) as well.
    void* user = nullptr;
    lua_getallocf(L, &user);
    const TLuaScript* script = static_cast<const TLuaScript*>(user);
    TLogBudget* budget = script ? script->logBudget() : nullptr;
    if (!budget || budget->admit(int64_t(line.length())))
        emitLine(line);
    return 0;
}

// Replaces library.name (or the global `name` when library is null) by the guard, with the
// function it replaces as the guard's first upvalue when `wrap`.
void replaceLibraryFunction(lua_State* L, const char* library, const char* name, lua_CFunction guard, bool wrap)
{
    if (library)
        lua_getglobal(L, library);
    else
        lua_pushvalue(L, LUA_GLOBALSINDEX);
    if (wrap) {
        lua_getfield(L, -1, name);
        lua_pushcclosure(L, guard, 1);
    } else {
        lua_pushcfunction(L, guard);
    }
    lua_setfield(L, -2, name);
    lua_pop(L, 1);
}

}  // namespace

void openChargedLibraryFunctions(lua_State* L)
{
    replaceLibraryFunction(L, LUA_TABLIBNAME, "sort", chargedSort, false);
    replaceLibraryFunction(L, LUA_TABLIBNAME, "maxn", chargedMaxn, false);
    replaceLibraryFunction(L, LUA_TABLIBNAME, "foreach", chargedForeach, false);
    replaceLibraryFunction(L, LUA_TABLIBNAME, "foreachi", chargedForeachi, false);
    replaceLibraryFunction(L, nullptr, "next", chargedNext, true);
    lua_getglobal(L, "next");
    lua_pushcclosure(L, chargedPairs, 1);
    lua_setglobal(L, "pairs");
    replaceLibraryFunction(L, nullptr, "collectgarbage", chargedCollectGarbage, true);
    replaceLibraryFunction(L, nullptr, "tonumber", chargedToNumber, true);
    replaceLibraryFunction(L, nullptr, "print", boundedPrint, false);
}

void setLuaPrintOutput(TLuaPrintOutput output)
{
    PrintState& state = printState();
    TScopedLock lock(state.lock);
    state.output = output ? output : writeToLogOrStandardOutput;
}

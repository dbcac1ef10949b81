#include "tlib/script/tlua_arrays.h"

#include <atomic>
#include <cstring>

#include <lua.hpp>

namespace {

enum Layout : int { kUnchecked, kAgreed, kDiffers };

std::atomic<int> gLayout{kUnchecked};
std::atomic<int> gNodeLayout{kUnchecked};
// How far the text of a string, and the block of a full userdata, lie behind the object a key
// points at (their headers), as found on the first state.
std::atomic<int64_t> gStringHeader{-1};
std::atomic<int64_t> gUserdataHeader{-1};
// The type tag the collector gives the key of a slot whose value went nil (a dead key, still
// pointing at its object, which next still finds); -1 until seen.
std::atomic<int> gDeadKeyType{-1};

bool sameNumber(const TLuaArrayValue& value, double number)
{
    return value.type == LUA_TNUMBER && value.number == number;
}

// Builds {1.5, -2.25, 1e300, "x"} through the API and reads it in place, then writes t[2] in
// place and reads it through the API: every field the callers touch must agree.
bool layoutAgrees(lua_State* L)
{
    static_assert(sizeof(TLuaArrayValue) == 16, "a table value is a number or pointer and a type tag");
    lua_createtable(L, 4, 0);
    const double numbers[3] = {1.5, -2.25, 1e300};
    for (int k = 0; k < 3; k++) {
        lua_pushnumber(L, numbers[k]);
        lua_rawseti(L, -2, k + 1);
    }
    lua_pushstring(L, "x");
    lua_rawseti(L, -2, 4);
    TLuaArray* array = static_cast<TLuaArray*>(const_cast<void*>(lua_topointer(L, -1)));
    bool agrees = array && array->size == 4 && sameNumber(array->values[0], numbers[0]) &&
                  sameNumber(array->values[1], numbers[1]) && sameNumber(array->values[2], numbers[2]) &&
                  array->values[3].type == LUA_TSTRING;
    if (agrees) {
        array->values[1].number = 7.0;
        lua_rawgeti(L, -1, 2);
        agrees = lua_type(L, -1) == LUA_TNUMBER && lua_tonumber(L, -1) == 7.0;
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return agrees;
}

int32_t booleanOf(const TLuaArrayValue& value)
{
    int32_t b;
    memcpy(&b, &value.object, sizeof b);
    return b;
}

bool keyMatches(lua_State* L, int index, const TLuaArrayValue& key, int64_t stringHeader, int64_t userdataHeader,
                int deadKeyType = -1)
{
    const int type = lua_type(L, index);
    // A dead key is its object still: next finds the slot by it.
    const bool dead = deadKeyType >= 0 && key.type == deadKeyType && type != LUA_TNUMBER && type != LUA_TBOOLEAN &&
                      type != LUA_TLIGHTUSERDATA;
    if (key.type != type && !dead)
        return false;
    switch (type) {
    case LUA_TNUMBER: return key.number == lua_tonumber(L, index);
    case LUA_TBOOLEAN: return (booleanOf(key) != 0) == (lua_toboolean(L, index) != 0);
    case LUA_TLIGHTUSERDATA: return key.object == lua_touserdata(L, index);
    case LUA_TSTRING: return stringHeader >= 0 && static_cast<const char*>(key.object) + stringHeader == lua_tostring(L, index);
    case LUA_TUSERDATA:
        return userdataHeader >= 0 && static_cast<const char*>(key.object) + userdataHeader == lua_touserdata(L, index);
    case LUA_TTABLE:
    case LUA_TFUNCTION:
    case LUA_TTHREAD: return key.object == lua_topointer(L, index);
    default: return false;
    }
}

// Builds a table with a key of every type in its hash part (values 1 .. 7), finds each key in
// exactly one slot with its value beside it, and walks the slots in the order lua_next gives
// them. Leaves the stack as it found it.
bool nodeLayoutAgrees(lua_State* L)
{
    static_assert(sizeof(TLuaNode) == 40, "a hash slot is a value, a key and a chain link");
    const int base = lua_gettop(L);
    lua_createtable(L, 0, 8);
    const int table = base + 1;
    lua_pushstring(L, "a string key");
    lua_pushnumber(L, 0.5);
    lua_pushboolean(L, 1);
    lua_newtable(L);
    lua_pushcfunction(L, lua_gettop);
    lua_newuserdata(L, 8);
    lua_pushlightuserdata(L, &gNodeLayout);
    const int keys = 7;
    for (int k = 0; k < keys; k++) {
        lua_pushvalue(L, table + 1 + k);
        lua_pushnumber(L, k + 1);
        lua_rawset(L, table);
    }
    const TLuaArray* t = static_cast<const TLuaArray*>(lua_topointer(L, table));
    bool agrees = t && t->size == 0 && t->logNodeCount <= 4;
    int64_t stringHeader = -1, userdataHeader = -1;
    const int64_t nodeCount = agrees ? int64_t(1) << t->logNodeCount : 0;
    const TLuaNode* nodes = agrees ? luaNodesOf(*t) : nullptr;
    for (int64_t i = 0; i < nodeCount; i++) {
        const TLuaArrayValue& key = nodes[i].key;
        if (key.type == LUA_TSTRING)
            stringHeader = lua_tostring(L, table + 1) - static_cast<const char*>(key.object);
        else if (key.type == LUA_TUSERDATA)
            userdataHeader = static_cast<const char*>(lua_touserdata(L, table + 6)) - static_cast<const char*>(key.object);
    }
    agrees = agrees && stringHeader > 0 && stringHeader <= 64 && userdataHeader > 0 && userdataHeader <= 64;
    for (int k = 0; agrees && k < keys; k++) {
        int found = 0;
        for (int64_t i = 0; i < nodeCount; i++)
            if (keyMatches(L, table + 1 + k, nodes[i].key, stringHeader, userdataHeader)) {
                found++;
                agrees = agrees && nodes[i].value.type == LUA_TNUMBER && nodes[i].value.number == k + 1;
            }
        agrees = agrees && found == 1;
    }
    // lua_next visits the used slots in slot order.
    int64_t slot = -1;
    lua_pushnil(L);
    while (agrees && lua_next(L, table)) {
        lua_pop(L, 1);
        do
            slot++;
        while (slot < nodeCount && nodes[slot].value.type == LUA_TNIL);
        agrees = slot < nodeCount && keyMatches(L, -1, nodes[slot].key, stringHeader, userdataHeader);
    }
    // The string key's value goes nil and a full collection marks its key dead.
    if (agrees) {
        lua_pushvalue(L, table + 1);
        lua_pushnil(L);
        lua_rawset(L, table);
        lua_gc(L, LUA_GCCOLLECT, 0);
        for (int64_t i = 0; i < nodeCount; i++)
            if (nodes[i].key.object && static_cast<const char*>(nodes[i].key.object) + stringHeader == lua_tostring(L, table + 1) &&
                nodes[i].key.type != LUA_TSTRING && nodes[i].value.type == LUA_TNIL)
                gDeadKeyType.store(nodes[i].key.type, std::memory_order_relaxed);
    }
    lua_settop(L, base);
    if (agrees) {
        gStringHeader.store(stringHeader, std::memory_order_relaxed);
        gUserdataHeader.store(userdataHeader, std::memory_order_relaxed);
    }
    return agrees;
}

}  // namespace

void checkLuaArrayLayout(lua_State* L)
{
    if (gLayout.load(std::memory_order_relaxed) != kUnchecked)
        return;
    const bool arrays = layoutAgrees(L);
    gNodeLayout.store(arrays && nodeLayoutAgrees(L) ? kAgreed : kDiffers, std::memory_order_relaxed);
    gLayout.store(arrays ? kAgreed : kDiffers, std::memory_order_relaxed);
}

bool luaArraysInPlace()
{
    return gLayout.load(std::memory_order_relaxed) == kAgreed;
}

TLuaArray* luaArrayOf(lua_State* L, int index)
{
    if (!luaArraysInPlace())
        return nullptr;
    return static_cast<TLuaArray*>(const_cast<void*>(lua_topointer(L, index)));
}

bool luaNodesInPlace()
{
    return luaArraysInPlace() && gNodeLayout.load(std::memory_order_relaxed) == kAgreed;
}

bool luaKeyIs(lua_State* L, int index, const TLuaArrayValue& key)
{
    return keyMatches(L, index, key, gStringHeader.load(std::memory_order_relaxed),
                      gUserdataHeader.load(std::memory_order_relaxed), gDeadKeyType.load(std::memory_order_relaxed));
}

#include "tlib/script/tlua_arrays.h"

#include <atomic>

#include <lua.hpp>

namespace {

enum Layout : int { kUnchecked, kAgreed, kDiffers };

std::atomic<int> gLayout{kUnchecked};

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

}  // namespace

void checkLuaArrayLayout(lua_State* L)
{
    if (gLayout.load(std::memory_order_relaxed) != kUnchecked)
        return;
    gLayout.store(layoutAgrees(L) ? kAgreed : kDiffers, std::memory_order_relaxed);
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

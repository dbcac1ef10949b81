// The array part of a Lua table, read and written in place. Vectors and quaternions pass between
// scripts and natives as tables of three or four numbers, several per call and many calls a
// frame; through the API every number costs a push, a conversion and a pop, while the numbers
// themselves sit side by side in the table's array part. The VM we link (Lua 5.1, the static
// archive) lays a table out as the structures below. checkLuaArrayLayout tries that layout
// against the API on the first state made; unless it agreed in every respect, luaArrayOf gives
// null and the callers keep to the API. Main or script thread, inside calls on that state.
//
//   if (const TLuaArray* a = luaArrayOf(L, index))    // a table at index, when it can be used
//       if (a->size >= 1 && a->values[0].type == LUA_TNUMBER)
//           x = a->values[0].number;                     // t[1]
//
// A number written in place needs no collector barrier (numbers are no collectable objects);
// anything else is written through the API.
#pragma once

#include <cstdint>

struct lua_State;

// A value in a table's array part (a TValue).
struct TLuaArrayValue {
    union {
        void* object;
        double number;
    };
    int32_t type;   // LUA_TNIL, LUA_TNUMBER, ...
};

// A slot of a table's hash part (a Node): its value, then its key and the link of its chain.
struct TLuaNode {
    TLuaArrayValue value;
    TLuaArrayValue key;
    void* chain;
};

// The head of a table (a Table): `values` holds t[1] .. t[size]; `node` points at the
// 2^logNodeCount slots of the hash part.
struct TLuaArray {
    void* next;
    uint8_t objectType;
    uint8_t marked;
    uint8_t flags;
    uint8_t logNodeCount;
    void* metatable;
    TLuaArrayValue* values;
    void* node;
    void* lastFree;
    void* grayList;
    int32_t size;
};

// Compares the layout above with what the API stores and reads, once per process (later calls
// return at once). Needs two free stack slots and may allocate: call it where an error is caught.
void checkLuaArrayLayout(lua_State* L);

// Whether the layout agreed on the first state made (the callers read and write in place).
bool luaArraysInPlace();

// The table at stack index `index` (which must hold a table; the callers have tested it) when the
// layout agreed; otherwise null.
TLuaArray* luaArrayOf(lua_State* L, int index);

// The hash part, read in place (never written): whether its slots lie as TLuaNode says and keys
// of every type were found where the API put them, on the first state made. Code that walks a
// table's slots (to charge a walk by the slots it passes) does so only then.
bool luaNodesInPlace();
inline int64_t luaSlotCount(const TLuaArray& t)
{
    return int64_t(t.size) + (int64_t(1) << t.logNodeCount);
}
inline const TLuaNode* luaNodesOf(const TLuaArray& t)
{
    return static_cast<const TLuaNode*>(t.node);
}
// Whether the value at stack index `index` is the key of the node (raw identity, as a table
// compares its keys). Only when luaNodesInPlace().
bool luaKeyIs(lua_State* L, int index, const TLuaArrayValue& key);

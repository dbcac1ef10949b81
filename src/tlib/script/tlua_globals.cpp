// The globals blob of a script state: its data globals (booleans, numbers, strings and tables of
// them, shared and cyclic tables kept shared) as a byte sequence, and back. Saved games carry it;
// loading fills the global tables that the script's top-level code made again in place.
//
// Layout: entries {key, value} closed by an int32 0. Keys: int32 3 + double, or int32 4 + text.
// Values: int32 1 + byte, int32 3 + double, int32 4 + text, int32 5 + the table's entries and
// an end tag (a table met for the first time), int32 -5 + int32 id (a table met before; ids
// count tables in the order they were first written). Texts end in a zero byte.
#include <cmath>
#include <cstring>

#include <lua.hpp>

#include "tlib/base/thashmap.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tstream.h"
#include "tlib/script/tluascript.h"

namespace {

enum BlobTag : int32_t {
    kTagEnd = 0,
    kTagBool = 1,
    kTagNumber = 3,
    kTagString = 4,
    kTagTable = 5,
    kTagTableAgain = -5,
};

// The library tables, Lua's version text and the globals table itself: never saved, never
// filled in place.
bool isStandardName(const char* name)
{
    for (const char* standard : {"_VERSION", "coroutine", "math", "string", "table", "_G"})
        if (strcmp(name, standard) == 0)
            return true;
    return false;
}

// ---- Saving -------------------------------------------------------------------------------------

struct SaveContext {
    TOutputStream* out;
    THashMap<const void*, int32_t> tableIds;
    bool depthReported = false;
};

void writeEntry(lua_State* L, SaveContext& ctx, int32_t depth);

void writeTableEntries(lua_State* L, SaveContext& ctx, int32_t depth)
{
    const int table = lua_gettop(L);
    lua_pushnil(L);
    while (lua_next(L, table) != 0) {
        writeEntry(L, ctx, depth);
        lua_pop(L, 1);
    }
}

// The key at -2 and the value at -1 as one entry, or nothing at all.
void writeEntry(lua_State* L, SaveContext& ctx, int32_t depth)
{
    const int keyType = lua_type(L, -2);
    if (keyType != LUA_TNUMBER && keyType != LUA_TSTRING)
        return;
    const int valueType = lua_type(L, -1);
    if (valueType == LUA_TTABLE) {
        lua_getfield(L, -1, "nonserializable");
        const bool optedOut = lua_toboolean(L, -1) != 0;
        lua_pop(L, 1);
        if (optedOut)
            return;
        // A table nested past the bound (a chain that never ends, in effect) is left out.
        if (depth >= kLuaMaxTableDepth || !lua_checkstack(L, 4)) {
            if (!ctx.depthReported) {
                TLogFlagScope tag(LOG_TAG_SCRIPT);
                TLog::printf(LOG_ERROR, "Script globals nested deeper than %d tables are not saved", kLuaMaxTableDepth);
                ctx.depthReported = true;
            }
            return;
        }
    } else if (valueType != LUA_TBOOLEAN && valueType != LUA_TNUMBER && valueType != LUA_TSTRING) {
        return;
    }

    TOutputStream& out = *ctx.out;
    if (keyType == LUA_TSTRING) {
        out.writeInt32(kTagString);
        out.writeCString(lua_tostring(L, -2));
    } else {
        out.writeInt32(kTagNumber);
        out.writeDouble(lua_tonumber(L, -2));
    }
    switch (valueType) {
    case LUA_TBOOLEAN:
        out.writeInt32(kTagBool);
        out.writeUInt8(lua_toboolean(L, -1) ? 1 : 0);
        break;
    case LUA_TNUMBER:
        out.writeInt32(kTagNumber);
        out.writeDouble(lua_tonumber(L, -1));
        break;
    case LUA_TSTRING:
        out.writeInt32(kTagString);
        out.writeCString(lua_tostring(L, -1));
        break;
    default: {
        const void* identity = lua_topointer(L, -1);
        if (const int32_t* id = ctx.tableIds.findValue(identity)) {
            out.writeInt32(kTagTableAgain);
            out.writeInt32(*id);
            break;
        }
        // The id is given before the entries, so a table that holds itself refers to it.
        ctx.tableIds.insert(identity, ctx.tableIds.count());
        out.writeInt32(kTagTable);
        writeTableEntries(L, ctx, depth + 1);
        out.writeInt32(kTagEnd);
        break;
    }
    }
}

void saveBody(lua_State* L, void* data)
{
    SaveContext& ctx = *static_cast<SaveContext*>(data);
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    const int globals = lua_gettop(L);
    lua_pushnil(L);
    while (lua_next(L, globals) != 0) {
        if (lua_type(L, -2) == LUA_TSTRING && !isStandardName(lua_tostring(L, -2)))
            writeEntry(L, ctx, 0);
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    ctx.out->writeInt32(kTagEnd);
}

// ---- Loading ------------------------------------------------------------------------------------

struct LoadContext {
    TInputStream* in;
    THashMap<TString, int32_t> globalTables;
    // One per table read, indexed by id; LUA_NOREF for a table that was skipped.
    TArray<int32_t> tableRefs;
    bool depthReported = false;
};

void collectGlobalTables(lua_State* L, LoadContext& ctx)
{
    const int globals = lua_gettop(L);
    lua_pushnil(L);
    while (lua_next(L, globals) != 0) {
        if (lua_type(L, -2) == LUA_TSTRING && lua_istable(L, -1) && !isStandardName(lua_tostring(L, -2))) {
            const TString name(lua_tostring(L, -2));
            lua_pushvalue(L, -1);
            ctx.globalTables.set(name, luaL_ref(L, LUA_REGISTRYINDEX));
        }
        lua_pop(L, 1);
    }
}

// Reads past the entries of a table that is not built, without recursion; its nested tables
// still take their ids, so that later back-references keep their meaning.
void skipTable(LoadContext& ctx)
{
    TInputStream& in = *ctx.in;
    int32_t level = 1;
    while (level > 0) {
        const int32_t keyTag = in.readInt32();  // 0 at the end of the bytes as well
        if (keyTag == kTagEnd) {
            level--;
            continue;
        }
        if (keyTag == kTagNumber)
            in.readDouble();
        else if (keyTag == kTagString)
            in.readCString();
        switch (in.readInt32()) {
        case kTagBool:
            in.readUInt8();
            break;
        case kTagNumber:
            in.readDouble();
            break;
        case kTagString:
            in.readCString();
            break;
        case kTagTable:
            ctx.tableRefs.push(LUA_NOREF);
            level++;
            break;
        case kTagTableAgain:
            in.readInt32();
            break;
        default:
            break;
        }
    }
}

void logBlobError(const char* format, int32_t value)
{
    TLogFlagScope tag(LOG_TAG_SCRIPT);
    TLog::printf(LOG_ERROR, format, value);
}

// Reads one entry into the table on top; false at an end tag.
bool readEntry(lua_State* L, LoadContext& ctx, int32_t depth)
{
    TInputStream& in = *ctx.in;
    const int32_t keyTag = in.readInt32();
    if (keyTag == kTagEnd)
        return false;
    if (!lua_checkstack(L, 4))
        luaL_error(L, "script globals: stack overflow");

    bool hasKey = false;
    TString keyText;
    if (keyTag == kTagNumber) {
        const double key = in.readDouble();
        // A damaged blob may carry a NaN, which no table takes as a key.
        if (std::isnan(key)) {
            logBlobError("Invalid key: NaN (key type %d)", keyTag);
        } else {
            lua_pushnumber(L, key);
            hasKey = true;
        }
    } else if (keyTag == kTagString) {
        keyText = in.readCString();
        lua_pushstring(L, keyText.c_str());
        hasKey = true;
    } else {
        logBlobError("Invalid key type: %d", keyTag);
    }

    bool hasValue = false;
    bool filledInPlace = false;
    const int32_t valueTag = in.readInt32();
    switch (valueTag) {
    case kTagBool:
        lua_pushboolean(L, in.readUInt8() != 0);
        hasValue = true;
        break;
    case kTagNumber:
        lua_pushnumber(L, in.readDouble());
        hasValue = true;
        break;
    case kTagString:
        lua_pushstring(L, in.readCString().c_str());
        hasValue = true;
        break;
    case kTagTable: {
        if (depth >= kLuaMaxTableDepth) {
            if (!ctx.depthReported) {
                logBlobError("Script globals nested deeper than %d tables are skipped", kLuaMaxTableDepth);
                ctx.depthReported = true;
            }
            ctx.tableRefs.push(LUA_NOREF);
            skipTable(ctx);
            break;
        }
        const int32_t* existing = depth == 0 && hasKey && keyTag == kTagString ? ctx.globalTables.findValue(keyText)
                                                                                : nullptr;
        int32_t ref;
        if (existing) {
            ref = *existing;
            filledInPlace = true;
        } else {
            lua_newtable(L);
            ref = luaL_ref(L, LUA_REGISTRYINDEX);
        }
        ctx.tableRefs.push(ref);
        lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
        while (readEntry(L, ctx, depth + 1)) {
        }
        hasValue = true;
        break;
    }
    case kTagTableAgain: {
        // Only a table already read may be named; anything else is skipped.
        const int32_t id = in.readInt32();
        if (id < 0 || id >= ctx.tableRefs.count() || ctx.tableRefs[id] == LUA_NOREF) {
            logBlobError("Invalid table reference: %d", id);
            break;
        }
        lua_rawgeti(L, LUA_REGISTRYINDEX, ctx.tableRefs[id]);
        hasValue = true;
        break;
    }
    default:
        logBlobError("Invalid value type: %d", valueTag);
        break;
    }

    if (hasKey && hasValue) {
        if (filledInPlace)
            lua_pop(L, 2);  // the global holds the table already
        else
            lua_settable(L, -3);
    } else if (hasKey || hasValue) {
        lua_pop(L, 1);
    }
    return true;
}

void loadBody(lua_State* L, void* data)
{
    LoadContext& ctx = *static_cast<LoadContext*>(data);
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    collectGlobalTables(L, ctx);
    while (readEntry(L, ctx, 0)) {
    }
    lua_pop(L, 1);
}

// Every reference the load took, each once (a global table filled in place is in both lists).
void releaseReferences(lua_State* L, LoadContext& ctx)
{
    TArray<int32_t> refs;
    for (const auto& entry : ctx.globalTables)
        refs.push(entry.second);
    for (int32_t ref : ctx.tableRefs)
        if (ref != LUA_NOREF && !refs.contains(ref))
            refs.push(ref);
    for (int32_t ref : refs)
        luaL_unref(L, LUA_REGISTRYINDEX, ref);
    ctx.globalTables.clear();
    ctx.tableRefs.clear();
}

}  // namespace

void TLuaScript::saveGlobals(TOutputStream& out)
{
    if (!getState())
        return;
    // Written aside first: a script error part way (a failing __index) still leaves a
    // well-formed blob behind, one without entries.
    TMemoryStream staged;
    SaveContext ctx{&staged};
    if (protect(saveBody, &ctx))
        out.writeBytes(staged.getData(), staged.getSize());
    else
        out.writeInt32(kTagEnd);
}

void TLuaScript::loadGlobals(TInputStream& in)
{
    lua_State* L = getState();
    if (!L)
        return;
    LoadContext ctx{&in};
    protect(loadBody, &ctx);
    releaseReferences(L, ctx);
}

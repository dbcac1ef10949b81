// The globals blob of a script state: its data globals (booleans, numbers, strings and tables of
// them, shared and cyclic tables kept shared) as a byte sequence, and back. Saved games carry it;
// loading fills the global tables that the script's top-level code made again in place.
//
// Layout: entries {key, value} closed by an int32 0. Keys: int32 3 + double, or int32 6 + bytes.
// Values: int32 1 + byte, int32 3 + double, int32 6 + bytes, int32 5 + the table's entries and
// an end tag (a table met for the first time), int32 -5 + int32 id (a table met before; ids
// count tables in the order they were first written). Bytes are a uint32 length and that many
// bytes, so that a Lua string holding a zero byte comes back whole. Blobs of earlier builds hold
// texts as int32 4 + the text's bytes and a zero byte; they are read as they were written.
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
    kTagString = 4,  // earlier builds: a text ended by a zero byte
    kTagTable = 5,
    kTagBytes = 6,
    kTagTableAgain = -5,
};

// The library tables, Lua's version text and the globals table itself: never saved, never
// filled in place.
bool isStandardName(const char* name)
{
    if (!name)
        return false;
    for (const char* standard : {"_VERSION", "coroutine", "math", "string", "table", "_G"})
        if (strcmp(name, standard) == 0)
            return true;
    return false;
}

// The string at `index` as a text, or null when it holds a zero byte (and so is no name a
// text could stand for).
const char* plainName(lua_State* L, int index)
{
    size_t length = 0;
    const char* name = lua_tolstring(L, index, &length);
    return name && strlen(name) == length ? name : nullptr;
}

// ---- Saving -------------------------------------------------------------------------------------

struct SaveContext {
    TOutputStream* out;
    THashMap<const void*, int32_t> tableIds;
    bool depthReported = false;
};

void writeEntry(lua_State* L, SaveContext& ctx, int32_t depth);

// The string at `index` whole, its length first. A string of 4 GiB or more is beyond any
// budget a script runs under.
void writeBytes(TOutputStream& out, lua_State* L, int index)
{
    size_t length = 0;
    const char* bytes = lua_tolstring(L, index, &length);
    out.writeInt32(kTagBytes);
    out.writeUInt32(uint32_t(length));
    out.writeBytes(bytes, uint32_t(length));
}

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
        writeBytes(out, L, -2);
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
        writeBytes(out, L, -1);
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
        if (lua_type(L, -2) == LUA_TSTRING && !isStandardName(plainName(L, -2)))
            writeEntry(L, ctx, 0);
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    ctx.out->writeInt32(kTagEnd);
}

// ---- Loading ------------------------------------------------------------------------------------

struct LoadContext {
    TMemoryStream* in;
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
        // A name holding a zero byte is left to be made again: as a text it would stand for
        // another name, the one cut at the zero.
        const char* key = lua_type(L, -2) == LUA_TSTRING ? plainName(L, -2) : nullptr;
        if (key && lua_istable(L, -1) && !isStandardName(key)) {
            const TString name(key);
            lua_pushvalue(L, -1);
            ctx.globalTables.set(name, luaL_ref(L, LUA_REGISTRYINDEX));
        }
        lua_pop(L, 1);
    }
}

// A string of the blob where it lies in the stream (valid while the stream is not written to).
struct TextView {
    const char* bytes = "";
    size_t length = 0;
};

// The bytes of a string as its tag says: a zero-ended text (earlier builds) or a length and the
// bytes. A length beyond the bytes left is damage: the rest of the blob is given up, so that
// every read after it ends at the end tag the empty stream gives.
bool readText(LoadContext& ctx, int32_t tag, TextView& text)
{
    TMemoryStream& in = *ctx.in;
    const uint64_t size = in.getSize();
    const uint64_t at = in.getReadPos() < size ? in.getReadPos() : size;
    text.bytes = reinterpret_cast<const char*>(in.getData()) + at;
    if (tag == kTagString) {
        const void* end = memchr(text.bytes, 0, size_t(size - at));
        text.length = end ? size_t(static_cast<const char*>(end) - text.bytes) : size_t(size - at);
        in.setReadPos(at + text.length + (end ? 1 : 0));
        return true;
    }
    const uint32_t length = in.readUInt32();
    const uint64_t left = size - (in.getReadPos() < size ? in.getReadPos() : size);
    if (in.TInputStream::hasError() || length > left) {
        TLogFlagScope scope(LOG_TAG_SCRIPT);
        TLog::printf(LOG_ERROR, "Script globals: a string of %u bytes does not fit the %llu bytes left", length,
                     (unsigned long long)left);
        in.setReadPos(size);
        text = TextView();
        return false;
    }
    text.bytes = reinterpret_cast<const char*>(in.getData()) + in.getReadPos();
    text.length = length;
    in.setReadPos(in.getReadPos() + length);
    return true;
}

bool isTextTag(int32_t tag)
{
    return tag == kTagString || tag == kTagBytes;
}

// Reads past the entries of a table that is not built, without recursion; its nested tables
// still take their ids, so that later back-references keep their meaning.
void skipTable(LoadContext& ctx)
{
    TMemoryStream& in = *ctx.in;
    TextView text;
    int32_t level = 1;
    while (level > 0) {
        const int32_t keyTag = in.readInt32();  // 0 at the end of the bytes as well
        if (keyTag == kTagEnd) {
            level--;
            continue;
        }
        if (keyTag == kTagNumber)
            in.readDouble();
        else if (isTextTag(keyTag))
            readText(ctx, keyTag, text);
        const int32_t valueTag = in.readInt32();
        switch (valueTag) {
        case kTagBool:
            in.readUInt8();
            break;
        case kTagNumber:
            in.readDouble();
            break;
        case kTagString:
        case kTagBytes:
            readText(ctx, valueTag, text);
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
    TMemoryStream& in = *ctx.in;
    const int32_t keyTag = in.readInt32();
    if (keyTag == kTagEnd)
        return false;
    if (!lua_checkstack(L, 4))
        luaL_error(L, "script globals: stack overflow");

    bool hasKey = false;
    TextView keyText;
    if (keyTag == kTagNumber) {
        const double key = in.readDouble();
        // A damaged blob may carry a NaN, which no table takes as a key.
        if (std::isnan(key)) {
            logBlobError("Invalid key: NaN (key type %d)", keyTag);
        } else {
            lua_pushnumber(L, key);
            hasKey = true;
        }
    } else if (isTextTag(keyTag)) {
        if (readText(ctx, keyTag, keyText)) {
            lua_pushlstring(L, keyText.bytes, keyText.length);
            hasKey = true;
        }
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
    case kTagBytes: {
        TextView text;
        if (readText(ctx, valueTag, text)) {
            lua_pushlstring(L, text.bytes, text.length);
            hasValue = true;
        }
        break;
    }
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
        // Names holding a zero byte are never in the list (see collectGlobalTables).
        const bool textName = hasKey && isTextTag(keyTag) && memchr(keyText.bytes, 0, keyText.length) == nullptr;
        const int32_t* existing =
            depth == 0 && textName ? ctx.globalTables.findValue(TString(keyText.bytes, int32_t(keyText.length)))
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

void TLuaScript::loadGlobals(TMemoryStream& in)
{
    lua_State* L = getState();
    if (!L)
        return;
    LoadContext ctx{&in};
    protect(loadBody, &ctx);
    releaseReferences(L, ctx);
}

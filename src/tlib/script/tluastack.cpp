#include "tlib/script/tluastack.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include <lua.hpp>

#include "tlib/script/tlua_arrays.h"
#include "tlib/script/tlua_userdata.h"

namespace {

int slot(int32_t i)
{
    return int(i) + 1;
}

int32_t toInt32(lua_Number v)
{
    // Out-of-range numbers saturate instead of overflowing the conversion.
    if (!(v > -2147483649.0))
        return v != v ? 0 : INT32_MIN;
    if (!(v < 2147483648.0))
        return INT32_MAX;
    return int32_t(v);
}

// A native may push as many results as it likes; the API itself checks nothing. Lua gives
// every C function LUA_MINSTACK (20) free slots, so only a native past its first results pays
// for the check.
inline void reserveSlots(const TLuaStack& results, int n)
{
    if (results.count + n >= LUA_MINSTACK - 2 && !lua_checkstack(results.L, n))
        luaL_error(results.L, "stack overflow (native results)");
}

// Reads t[1..n] of the table at absolute index `table` into out, by lua_tonumber's rule (numeric
// strings convert, anything else gives 0). Natives read a vector or two per call: numbers and
// nils of the array part are read in place; the rest (a numeric string, a key past the array
// part) are fetched a few at a time and popped together.
template <typename T, typename Convert>
void readTableNumbers(lua_State* L, int table, T* out, int32_t n, Convert convert)
{
    int32_t first = 0;
    if (const TLuaArray* array = luaArrayOf(L, table)) {
        const int32_t inPlace = n < array->size ? n : array->size;
        for (; first < inPlace; first++) {
            const TLuaArrayValue& value = array->values[first];
            if (value.type == LUA_TNUMBER)
                out[first] = convert(value.number);
            else if (value.type == LUA_TNIL)
                out[first] = convert(0.0);
            else
                break;
        }
    }
    constexpr int32_t kChunk = 8;
    for (; first < n; first += kChunk) {
        const int32_t m = n - first < kChunk ? n - first : kChunk;
        if (!lua_checkstack(L, m))
            luaL_error(L, "stack overflow (native arguments)");
        for (int32_t k = 0; k < m; k++)
            lua_rawgeti(L, table, first + k + 1);
        for (int32_t k = 0; k < m; k++)
            out[first + k] = convert(lua_tonumber(L, k - m));
        lua_settop(L, -m - 1);
    }
}

// Fills t[1..n] of the new table on top, made with room for n array entries: in place when
// the layout allows, through the API otherwise.
void fillNewTable(lua_State* L, const float* values, int32_t n)
{
    if (TLuaArray* array = luaArrayOf(L, -1); array && array->size >= n) {
        for (int32_t k = 0; k < n; k++) {
            array->values[k].number = values[k];
            array->values[k].type = LUA_TNUMBER;
        }
        return;
    }
    for (int32_t k = 0; k < n; k++) {
        lua_pushnumber(L, values[k]);
        lua_rawseti(L, -2, k + 1);
    }
}

// The bytes before the first zero among the n of a script's string (n when it holds none): the
// engine's texts end at the first zero. Eight bytes a step, then the rest one by one; nothing
// past the n bytes is read.
size_t lengthBeforeZero(const char* text, size_t n)
{
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        memcpy(&w, text + i, sizeof w);
        if ((w - 0x0101010101010101ull) & ~w & 0x8080808080808080ull)
            break;
    }
    for (; i < n; i++)
        if (text[i] == 0)
            return i;
    return n;
}

}  // namespace

float luaNumberToFloat(lua_Number v)
{
    // A number past the float's range becomes the infinity of its sign, as the hardware rounds
    // it; the plain conversion is undefined there, and callers test for infinity anyway.
    if (v > double(FLT_MAX))
        return INFINITY;
    if (v < -double(FLT_MAX))
        return -INFINITY;
    return float(v);
}

namespace {

float toFloat(lua_Number v)
{
    return luaNumberToFloat(v);
}

}  // namespace

// ---- Arguments --------------------------------------------------------------------------------

bool TLuaStack::getBool(int32_t i) const
{
    return isPresent(i) && lua_toboolean(L, slot(i));
}

// lua_tonumber converts numeric strings and gives 0 for anything else, the readers' rule.
float TLuaStack::getFloat(int32_t i) const
{
    return isPresent(i) ? luaNumberToFloat(lua_tonumber(L, slot(i))) : 0.0f;
}

int32_t TLuaStack::getInt(int32_t i) const
{
    return isPresent(i) ? toInt32(lua_tonumber(L, slot(i))) : 0;
}

TString TLuaStack::getString(int32_t i) const
{
    if (!isPresent(i))
        return TString();
    switch (lua_type(L, slot(i))) {
    case LUA_TBOOLEAN:
        return TString(lua_toboolean(L, slot(i)) ? "true" : "false");
    case LUA_TNUMBER:
    case LUA_TSTRING:
        return TString(lua_tostring(L, slot(i)));
    default:
        return TString();
    }
}

TStringView TLuaStack::getStringView(int32_t i) const
{
    if (!isPresent(i))
        return TStringView();
    // Strings and numbers (turned into a string in place) first: one call for the usual case.
    size_t length = 0;
    if (const char* text = lua_tolstring(L, slot(i), &length))
        return TStringView(text, int64_t(lengthBeforeZero(text, length)));   // cut as getString cuts
    if (lua_type(L, slot(i)) == LUA_TBOOLEAN)
        return TStringView(lua_toboolean(L, slot(i)) ? "true" : "false");
    return TStringView();
}

bool TLuaStack::isCutAtZero(int32_t i) const
{
    if (!isPresent(i) || lua_type(L, slot(i)) != LUA_TSTRING)
        return false;
    size_t length = 0;
    const char* text = lua_tolstring(L, slot(i), &length);
    return lengthBeforeZero(text, length) < length;
}

void TLuaStack::getFloats(int32_t i, float* out, int32_t n) const
{
    if (isPresent(i) && lua_istable(L, slot(i)))
        readTableNumbers(L, slot(i), out, n, toFloat);
    else
        for (int32_t k = 0; k < n; k++)
            out[k] = 0.0f;
}

void TLuaStack::getInts(int32_t i, int32_t* out, int32_t n) const
{
    if (isPresent(i) && lua_istable(L, slot(i)))
        readTableNumbers(L, slot(i), out, n, toInt32);
    else
        for (int32_t k = 0; k < n; k++)
            out[k] = 0;
}

void TLuaStack::getFieldFloats(int32_t i, const char* key, float* out, int32_t n) const
{
    for (int32_t k = 0; k < n; k++)
        out[k] = 0.0f;
    if (!isPresent(i) || !lua_istable(L, slot(i)))
        return;
    lua_getfield(L, slot(i), key);
    if (lua_istable(L, -1))
        readTableNumbers(L, lua_gettop(L), out, n, toFloat);
    lua_pop(L, 1);
}

void* TLuaStack::getLightUserdata(int32_t i) const
{
    return isPresent(i) ? lua_touserdata(L, slot(i)) : nullptr;
}

int32_t TLuaStack::getTableRef(int32_t i) const
{
    luaL_checktype(L, slot(i), LUA_TTABLE);
    lua_pushvalue(L, slot(i));
    return luaL_ref(L, LUA_REGISTRYINDEX);
}

int32_t TLuaStack::getFunctionRef(int32_t i) const
{
    luaL_checktype(L, slot(i), LUA_TFUNCTION);
    lua_pushvalue(L, slot(i));
    return luaL_ref(L, LUA_REGISTRYINDEX);
}

int32_t TLuaStack::getTableLength(int32_t i) const
{
    return isPresent(i) && lua_istable(L, slot(i)) ? int32_t(lua_objlen(L, slot(i))) : 0;
}

bool TLuaStack::isTable(int32_t i) const
{
    return isPresent(i) && lua_istable(L, slot(i));
}

bool TLuaStack::isNumber(int32_t i) const
{
    return isPresent(i) && lua_type(L, slot(i)) == LUA_TNUMBER;
}

bool TLuaStack::isString(int32_t i) const
{
    return isPresent(i) && lua_type(L, slot(i)) == LUA_TSTRING;
}

bool TLuaStack::isBoolean(int32_t i) const
{
    return isPresent(i) && lua_type(L, slot(i)) == LUA_TBOOLEAN;
}

bool TLuaStack::isNil(int32_t i) const
{
    return !isPresent(i) || lua_isnil(L, slot(i));
}

TLuaUserdata* TLuaStack::getSharedUserdata(int32_t i) const
{
    if (!isPresent(i))
        return nullptr;
    void* block = luaL_checkudata(L, slot(i), kSharedUserdataMetatable);
    return *static_cast<TLuaUserdata**>(block);
}

void TLuaStack::toDisplayString(int32_t i, TString& out, bool pretty) const
{
    dumpLuaTable(L, out, slot(i), pretty, 0, false);
}

void TLuaStack::setTableFloats(int32_t i, const float* values, int32_t n) const
{
    if (!isTable(i))
        return;
    for (int32_t k = 0; k < n; k++) {
        lua_pushnumber(L, values[k]);
        lua_rawseti(L, slot(i), k + 1);
    }
}

void TLuaStack::setTableInts(int32_t i, const int32_t* values, int32_t n) const
{
    if (!isTable(i))
        return;
    for (int32_t k = 0; k < n; k++) {
        lua_pushnumber(L, values[k]);
        lua_rawseti(L, slot(i), k + 1);
    }
}

// ---- Results ----------------------------------------------------------------------------------

void TLuaStack::pushBool(bool value)
{
    reserveSlots(*this, 1);
    lua_pushboolean(L, value ? 1 : 0);
    count++;
}

void TLuaStack::pushFloat(float value)
{
    reserveSlots(*this, 1);
    lua_pushnumber(L, value);
    count++;
}

void TLuaStack::pushInt(int32_t value)
{
    reserveSlots(*this, 1);
    lua_pushnumber(L, value);
    count++;
}

void TLuaStack::pushString(const TString& text)
{
    reserveSlots(*this, 1);
    lua_pushstring(L, text.c_str());
    count++;
}

void TLuaStack::pushCString(const char* text)
{
    reserveSlots(*this, 1);
    lua_pushstring(L, text ? text : "");
    count++;
}

void TLuaStack::pushLightUserdata(void* p)
{
    reserveSlots(*this, 1);
    lua_pushlightuserdata(L, p);
    count++;
}

void TLuaStack::pushFloats(const float* values, int32_t n)
{
    reserveSlots(*this, 2);
    lua_createtable(L, n > 0 ? n : 0, 0);
    fillNewTable(L, values, n);
    count++;
}

void TLuaStack::pushNewTable()
{
    reserveSlots(*this, 1);
    lua_newtable(L);
    count++;
}

void TLuaStack::pushNewTable(int32_t arraySize, int32_t fieldCount)
{
    reserveSlots(*this, 1);
    lua_createtable(L, arraySize > 0 ? arraySize : 0, fieldCount > 0 ? fieldCount : 0);
    count++;
}

// ---- Filling the table on top -----------------------------------------------------------------

void TLuaStack::setFieldString(const char* key, const TString& value)
{
    reserveSlots(*this, 1);
    lua_pushstring(L, value.c_str());
    lua_setfield(L, -2, key);
}

void TLuaStack::setFieldInt(const char* key, int32_t value)
{
    reserveSlots(*this, 1);
    lua_pushnumber(L, value);
    lua_setfield(L, -2, key);
}

void TLuaStack::setFieldUInt(const char* key, uint32_t value)
{
    reserveSlots(*this, 1);
    lua_pushnumber(L, lua_Number(value));
    lua_setfield(L, -2, key);
}

void TLuaStack::setFieldFloat(const char* key, float value)
{
    reserveSlots(*this, 1);
    lua_pushnumber(L, value);
    lua_setfield(L, -2, key);
}

void TLuaStack::setFieldBool(const char* key, bool value)
{
    reserveSlots(*this, 1);
    lua_pushboolean(L, value ? 1 : 0);
    lua_setfield(L, -2, key);
}

void TLuaStack::setFieldFloats(const char* key, const float* values, int32_t n)
{
    reserveSlots(*this, 2);
    lua_createtable(L, n > 0 ? n : 0, 0);
    fillNewTable(L, values, n);
    lua_setfield(L, -2, key);
}

void TLuaStack::setIndexString(int32_t index, const TString& value)
{
    reserveSlots(*this, 1);
    lua_pushstring(L, value.c_str());
    lua_rawseti(L, -2, index);
}

void TLuaStack::setIndexInt(int32_t index, int32_t value)
{
    reserveSlots(*this, 1);
    lua_pushnumber(L, value);
    lua_rawseti(L, -2, index);
}

void TLuaStack::setIndexFloat(int32_t index, float value)
{
    reserveSlots(*this, 1);
    lua_pushnumber(L, value);
    lua_rawseti(L, -2, index);
}

void TLuaStack::beginSubtable(int32_t index)
{
    reserveSlots(*this, 2);
    lua_pushnumber(L, index);
    lua_newtable(L);
}

void TLuaStack::beginNamedSubtable(const char* key)
{
    reserveSlots(*this, 2);
    lua_pushstring(L, key);
    lua_newtable(L);
}

void TLuaStack::endSubtable()
{
    lua_settable(L, -3);
}

// ---- Table text and number lists ----------------------------------------------------------------

namespace {

constexpr int64_t kDumpLimit = 10000;

void appendIndent(TString& out, int32_t depth)
{
    for (int32_t d = 0; d < depth; d++)
        out.append("    ");
}

void cutDump(TString& out)
{
    out = TString(out.c_str(), int32_t(kDumpLimit));
    out.append("...");
}

// Returns true when the rendering was cut; the caller then stops as well, so that the whole
// text ends in "...".
bool dumpTable(lua_State* L, TString& out, int index, bool pretty, int32_t depth, bool indentBrace)
{
    out = TString();
    if (depth >= kLuaMaxTableDepth || !lua_checkstack(L, 4)) {
        out.append("...");
        return true;
    }
    if (index < 0 && index > LUA_REGISTRYINDEX)
        index = lua_gettop(L) + index + 1;
    if (pretty && indentBrace)
        appendIndent(out, depth);
    out.append("{");
    if (pretty)
        out.append("\n");
    bool wroteEntry = false;
    lua_pushnil(L);
    while (lua_next(L, index) != 0) {
        if (pretty)
            appendIndent(out, depth + 1);
        const bool stringKey = lua_type(L, -2) == LUA_TSTRING;
        if (stringKey) {
            out.append(lua_tostring(L, -2));
            out.append(" = ");
        }
        switch (lua_type(L, -1)) {
        case LUA_TTABLE: {
            TString nested;
            const bool cut = dumpTable(L, nested, lua_gettop(L), pretty, depth + 1, stringKey);
            if (pretty && stringKey)
                out.append("\n");
            out.append(nested.c_str());
            if (cut) {
                if (out.length() > kDumpLimit)
                    cutDump(out);
                lua_pop(L, 2);
                return true;
            }
            break;
        }
        case LUA_TBOOLEAN:
            out.append(lua_toboolean(L, -1) ? "true" : "false");
            break;
        case LUA_TNIL:
            out.append("nil");
            break;
        case LUA_TFUNCTION:
            out.append("function");
            break;
        case LUA_TUSERDATA:
        case LUA_TLIGHTUSERDATA:
            out.append("userdata");
            break;
        case LUA_TTHREAD:
            out.append("thread");
            break;
        default:
            // The value is a copy on the stack, so converting it in place leaves the table alone.
            out.append(lua_tostring(L, -1));
            break;
        }
        if (out.length() > kDumpLimit) {
            cutDump(out);
            lua_pop(L, 2);
            return true;
        }
        out.append(pretty ? ",\n" : ", ");
        wroteEntry = true;
        lua_pop(L, 1);
    }
    if (wroteEntry)
        out = TString(out.c_str(), int32_t(out.length() - 2));
    if (pretty) {
        out.append("\n");
        appendIndent(out, depth);
    }
    out.append("}");
    return false;
}

void readNumbers(lua_State* L, TArray<double>& out, int32_t depth)
{
    if (depth >= kLuaMaxTableDepth || !lua_checkstack(L, 3))
        return;
    const int table = lua_gettop(L);
    lua_pushnil(L);
    while (lua_next(L, table) != 0) {
        if (lua_type(L, -1) == LUA_TNUMBER || (lua_type(L, -1) == LUA_TSTRING && lua_isnumber(L, -1))) {
            out.push(lua_tonumber(L, -1));
        } else if (lua_istable(L, -1) && lua_type(L, -2) == LUA_TSTRING) {
            const char* key = lua_tostring(L, -2);
            const bool front = strcmp(key, "pos") == 0;
            if (front || strcmp(key, "rot") == 0) {
                TArray<double> nested;
                readNumbers(L, nested, depth + 1);
                if (front) {
                    for (double v : out)
                        nested.push(v);
                    out = static_cast<TArray<double>&&>(nested);
                } else {
                    for (double v : nested)
                        out.push(v);
                }
            }
        }
        lua_pop(L, 1);
    }
}

}  // namespace

void dumpLuaTable(lua_State* L, TString& out, int32_t index, bool pretty, int32_t depth, bool indentBrace)
{
    dumpTable(L, out, index, pretty, depth, indentBrace);
}

void readLuaNumberList(lua_State* L, TArray<double>& out)
{
    out.clear();
    if (lua_istable(L, -1))
        readNumbers(L, out, 0);
}

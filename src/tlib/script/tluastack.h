// TLuaStack: the two views a native script function gets of one call - its arguments (index 0
// is the script's first argument) and the results it pushes - and TLuaFunction, the one
// signature of every native. Both views live on the trampoline's stack for the length of one
// call, on the thread that runs the script.
//
//   void luaVecLength(void* owner, TLuaStack& args, TLuaStack& results)
//   {
//       float v[3];
//       args.getFloats(0, v, 3);                 // a table of three numbers, zeros otherwise
//       results.pushFloat(sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
//   }
#pragma once

#include <cstdint>

#include "tlib/base/tstring.h"
#include "tlib/base/tstringview.h"

struct lua_State;
class TLuaStack;
class TLuaUserdata;

// Every native: the owner of the calling state (its ScriptCore, or a voxel script's context),
// the argument view and the result view. The number of values pushed on the result view is the
// number the script receives.
using TLuaFunction = void (*)(void* owner, TLuaStack& args, TLuaStack& results);

// A script's number as a float: past the float's range, the infinity of its sign.
float luaNumberToFloat(double v);

class TLuaStack {
public:
    lua_State* L;
    // Arguments: how many the call has. Results: how many were pushed so far.
    int32_t count;

    TLuaStack(lua_State* state, int32_t n) : L(state), count(n) {}

    // ---- Arguments (absent or wrongly typed ones read as 0, false, "" or zeros) ------------
    bool isPresent(int32_t i) const { return i >= 0 && i < count; }
    bool getBool(int32_t i) const;
    float getFloat(int32_t i) const;
    int32_t getInt(int32_t i) const;
    // Booleans read "true" / "false"; a number reads as Lua prints it (and the argument itself
    // becomes that string); strings are cut at their first zero byte.
    TString getString(int32_t i) const;
    // The same text without a copy, for natives that only look at it (a registry key written
    // every frame): the view points into the script's own string and is valid while the call
    // runs.
    TStringView getStringView(int32_t i) const;
    // Whether argument i is a string holding a zero byte, where the two getters above end it.
    bool isCutAtZero(int32_t i) const;
    void getFloats(int32_t i, float* out, int32_t n) const;
    void getInts(int32_t i, int32_t* out, int32_t n) const;
    // The n numbers of the table under field `key` of table argument i ("pos", "rot").
    void getFieldFloats(int32_t i, const char* key, float* out, int32_t n) const;
    void* getLightUserdata(int32_t i) const;
    // A new registry reference to table (function) argument i, released with
    // TLuaScript::releaseRef. Anything else raises the script's argument error.
    int32_t getTableRef(int32_t i) const;
    int32_t getFunctionRef(int32_t i) const;
    int32_t getTableLength(int32_t i) const;
    bool isTable(int32_t i) const;
    // The argument's own Lua type, without the conversions of the getters.
    bool isNumber(int32_t i) const;
    bool isString(int32_t i) const;
    bool isBoolean(int32_t i) const;
    // Absent, or nil: the argument was left out.
    bool isNil(int32_t i) const;
    // Null when absent; the argument error unless it is a shared userdata (TSharedUserdata).
    TLuaUserdata* getSharedUserdata(int32_t i) const;
    // Table argument i as text (see dumpLuaTable).
    void toDisplayString(int32_t i, TString& out, bool pretty) const;

    // Stores values at 1..n of table argument i; nothing when it is not a table.
    void setTableFloats(int32_t i, const float* values, int32_t n) const;
    void setTableInts(int32_t i, const int32_t* values, int32_t n) const;

    // ---- Results (each adds one to count) --------------------------------------------------
    void pushBool(bool value);
    void pushFloat(float value);
    void pushInt(int32_t value);
    void pushString(const TString& text);
    void pushCString(const char* text);
    void pushLightUserdata(void* p);
    void pushFloats(const float* values, int32_t n);
    void pushNewTable();
    // A new table with room for that many array entries and named fields (no rehash while the
    // caller fills it).
    void pushNewTable(int32_t arraySize, int32_t fieldCount);

    // ---- Filling the table on top (the count stays) -----------------------------------------
    void setFieldString(const char* key, const TString& value);
    void setFieldInt(const char* key, int32_t value);
    void setFieldUInt(const char* key, uint32_t value);
    void setFieldFloat(const char* key, float value);
    void setFieldBool(const char* key, bool value);
    void setFieldFloats(const char* key, const float* values, int32_t n);
    void setIndexString(int32_t index, const TString& value);
    void setIndexInt(int32_t index, int32_t value);
    void setIndexFloat(int32_t index, float value);
    // A nested table under an integer index or a name; endSubtable stores it in the table below.
    void beginSubtable(int32_t index);
    void beginNamedSubtable(const char* key);
    void endSubtable();
};

// The deepest nesting that the table walkers follow (text rendering, number lists, the globals
// blob); a table that holds itself would otherwise lead them on for ever.
inline constexpr int32_t kLuaMaxTableDepth = 64;

// Renders the table at stack index `index`: "{1, 2, x = {y = true}}" compact, or over lines with
// four blanks per level when pretty. The text is cut at 10,000 characters with "..." appended,
// and so is a table nested deeper than kLuaMaxTableDepth.
void dumpLuaTable(lua_State* L, TString& out, int32_t index, bool pretty, int32_t depth, bool indentBrace);

// The numbers of the table on top of the stack, in traversal order; a nested table under "pos"
// goes in front of everything collected, one under "rot" after it, any other is ignored.
// Tables nested deeper than kLuaMaxTableDepth add nothing.
void readLuaNumberList(lua_State* L, TArray<double>& out);

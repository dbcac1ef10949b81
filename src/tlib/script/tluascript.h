// TLuaScript: one Lua 5.1 state with the base, table, string and math libraries, and the calls
// the engine makes into it: run a chunk, call a global function, read and write globals. A
// failed load or call never stops the program: its message becomes the script's last error and
// is logged at ERROR with the "Script" tag. Owned by one object (the shader system keeps one per
// shader option file); one thread at a time.
//
//   TLuaScript script;
//   if (script.runSource("unlit", program.c_str()) && script.callGlobal("check_defines"))
//       defines = script.getGlobalString("defines");
#pragma once

#include "tlib/base/tstring.h"

struct lua_State;

class TLuaScript {
public:
    TLuaScript();
    ~TLuaScript();
    TLuaScript(const TLuaScript&) = delete;
    TLuaScript& operator=(const TLuaScript&) = delete;

    // Compiles and runs a text under the chunk name; false on a compile or run error.
    bool runSource(const char* chunkName, const char* source);
    // Calls a global function without arguments and results, protected. A global that is not
    // a function is the error "Attemt to call non-existent function: " and the name.
    bool callGlobal(const char* name);

    // True only for the boolean true.
    bool getGlobalBool(const char* name);
    // A number (or a string that reads as one), truncated toward zero; else 0.
    int getGlobalInt(const char* name);
    // A string or a number as text; else empty.
    TString getGlobalString(const char* name);
    void setGlobalInt(const char* name, int value);

    const TString& getLastError() const { return mLastError; }
    bool hasError() const { return !mLastError.isEmpty(); }

private:
    // Takes the error value on the stack top as the last error, pops it and logs it.
    void reportError();
    void setError(const TString& text);

    lua_State* mState = nullptr;
    TString mLastError;
};

#include "tlib/script/tluascript.h"

#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>

#include "tlib/base/tlog.h"

namespace {

// Opens one standard library the way lua_openlibs does, through a protected call.
void openLibrary(lua_State* L, lua_CFunction open, const char* name)
{
    lua_pushcfunction(L, open);
    lua_pushstring(L, name);
    lua_call(L, 1, 0);
}

} // namespace

TLuaScript::TLuaScript()
{
    mState = luaL_newstate();
    if (!mState)
        return;
    // No io, os, debug or package: scripts get no file or process access of Lua's own.
    openLibrary(mState, luaopen_base, "");
    openLibrary(mState, luaopen_table, LUA_TABLIBNAME);
    openLibrary(mState, luaopen_string, LUA_STRLIBNAME);
    openLibrary(mState, luaopen_math, LUA_MATHLIBNAME);
}

TLuaScript::~TLuaScript()
{
    if (mState)
        lua_close(mState);
}

void TLuaScript::setError(const TString& text)
{
    mLastError = text;
    TLogFlagScope tag(LOG_TAG_SCRIPT);
    TLog::print(LOG_ERROR, mLastError);
}

void TLuaScript::reportError()
{
    const char* text = lua_isstring(mState, -1) ? lua_tostring(mState, -1) : "";
    TString message(text);
    lua_pop(mState, 1);
    setError(message);
}

bool TLuaScript::runSource(const char* chunkName, const char* source)
{
    if (!mState || !source)
        return false;
    if (luaL_loadbuffer(mState, source, strlen(source), chunkName) != 0 || lua_pcall(mState, 0, 0, 0) != 0) {
        reportError();
        return false;
    }
    return true;
}

bool TLuaScript::callGlobal(const char* name)
{
    if (!mState)
        return false;
    lua_getglobal(mState, name);
    if (!lua_isfunction(mState, -1)) {
        lua_settop(mState, 0);
        setError(TString("Attemt to call non-existent function: ") + name);
        return false;
    }
    if (lua_pcall(mState, 0, 0, 0) != 0) {
        reportError();
        return false;
    }
    return true;
}

bool TLuaScript::getGlobalBool(const char* name)
{
    if (!mState)
        return false;
    lua_getglobal(mState, name);
    const bool value = lua_isboolean(mState, -1) && lua_toboolean(mState, -1);
    lua_pop(mState, 1);
    return value;
}

int TLuaScript::getGlobalInt(const char* name)
{
    if (!mState)
        return 0;
    lua_getglobal(mState, name);
    int value = 0;
    if (lua_isnumber(mState, -1))
        value = int(lua_tonumber(mState, -1));
    lua_pop(mState, 1);
    return value;
}

TString TLuaScript::getGlobalString(const char* name)
{
    if (!mState)
        return TString();
    lua_getglobal(mState, name);
    TString value;
    if (lua_isstring(mState, -1)) {
        size_t length = 0;
        const char* text = lua_tolstring(mState, -1, &length);
        value = TString(text, int32_t(length));
    }
    lua_pop(mState, 1);
    return value;
}

void TLuaScript::setGlobalInt(const char* name, int value)
{
    if (!mState)
        return;
    lua_pushinteger(mState, value);
    lua_setglobal(mState, name);
}

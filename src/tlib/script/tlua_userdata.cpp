/*
 * Lets Lua scripts make C++ objects by type name and read and write their fields through one
 * shared metatable. A script's create call asks the registry for the factory stored under the name
 * and wraps the new instance in a userdata block holding just its pointer. Indexing that block
 * goes through checkInstance to the instance, which looks the key up in its field table and hands
 * the field's address to a serializer chosen by C++ type. Serializers count on the __newindex
 * stack layout: object in slot 1, key in slot 2, value in slot 3. The block owns the instance, and
 * the collector's __gc call destroys it.
 */
#include "tlib/script/tlua_userdata.h"

#include <cstring>

#include <lua.hpp>

#include "tlib/base/tquat.h"
#include "tlib/base/tvec.h"
#include "tlib/script/tluastack.h"

// ---- Field serializers --------------------------------------------------------------------------

namespace {

// The numbers of the value in slot 3 (an assignment's value); an empty list unless a table.
void readValueNumbers(lua_State* L, TArray<double>& numbers)
{
    numbers.clear();
    if (!lua_istable(L, 3))
        return;
    // The list is read from a copy on top of the stack, so slot 3 stays put. The single pop relies
    // on readLuaNumberList leaving the stack as it found it.
    lua_pushvalue(L, 3);
    readLuaNumberList(L, numbers);
    lua_pop(L, 1);
}

// Fills exactly n floats whatever the script assigned: missing numbers become 0 and extra ones are
// dropped. With n = 3, {1, 2} gives 1, 2, 0, and a value that is no table gives three zeros rather
// than an error.
void readFloats(lua_State* L, float* out, int n)
{
    TInlineArray<double, 8> numbers;
    readValueNumbers(L, numbers);
    for (int i = 0; i < n; i++)
        out[i] = i < numbers.count() ? float(numbers[i]) : 0.0f;
}

void pushFloatTable(lua_State* L, const float* values, int n)
{
    lua_createtable(L, n, 0);
    // Lua lists start at 1, so values[0] goes to key 1. rawseti pops the number, which leaves the
    // table on top for the caller.
    for (int i = 0; i < n; i++) {
        lua_pushnumber(L, values[i]);
        lua_rawseti(L, -2, i + 1);
    }
}

// Treats the field as N floats in a row, so it suits just those types whose size is checked by a
// static_assert where the serializer is chosen.
template <int N>
class FloatsSerializer : public TLuaUserdataFieldSerializerBase {
public:
    void read(lua_State* L, void* field) const override { readFloats(L, static_cast<float*>(field), N); }
    void push(lua_State* L, const void* field) const override
    {
        pushFloatTable(L, static_cast<const float*>(field), N);
    }
};

class FloatSerializer : public TLuaUserdataFieldSerializerBase {
public:
    // lua_isnumber also accepts a string that reads as a number, so "2.5" stores 2.5; other values
    // store 0.
    void read(lua_State* L, void* field) const override
    {
        *static_cast<float*>(field) = lua_isnumber(L, 3) ? luaNumberToFloat(lua_tonumber(L, 3)) : 0.0f;
    }
    void push(lua_State* L, const void* field) const override { lua_pushnumber(L, *static_cast<const float*>(field)); }
};

class BoolSerializer : public TLuaUserdataFieldSerializerBase {
public:
    // Lua's own truth rule applies: nil and false store false, while 0 and "" store true.
    void read(lua_State* L, void* field) const override { *static_cast<bool*>(field) = lua_toboolean(L, 3) != 0; }
    void push(lua_State* L, const void* field) const override
    {
        lua_pushboolean(L, *static_cast<const bool*>(field) ? 1 : 0);
    }
};

class StringSerializer : public TLuaUserdataFieldSerializerBase {
public:
    // A number is taken as its text, so 12 stores "12". Values of other types clear the field
    // instead of raising an error.
    void read(lua_State* L, void* field) const override
    {
        const int type = lua_type(L, 3);
        *static_cast<TString*>(field) =
            type == LUA_TSTRING || type == LUA_TNUMBER ? TString(lua_tostring(L, 3)) : TString();
    }
    void push(lua_State* L, const void* field) const override
    {
        lua_pushstring(L, static_cast<const TString*>(field)->c_str());
    }
};

class TransformSerializer : public TLuaUserdataFieldSerializerBase {
public:
    void read(lua_State* L, void* field) const override
    {
        // One flat list of seven: 0 to 2 are the position, 3 to 6 the rotation as x, y, z, w. push
        // gives a different shape, a table with the two lists under "pos" and "rot".
        float v[7];
        readFloats(L, v, 7);
        TTransform& t = *static_cast<TTransform*>(field);
        t.pos = TVec3(v[0], v[1], v[2]);
        t.rot.x = v[3];
        t.rot.y = v[4];
        t.rot.z = v[5];
        t.rot.w = v[6];
    }
    void push(lua_State* L, const void* field) const override
    {
        const TTransform& t = *static_cast<const TTransform*>(field);
        const float pos[3] = {t.pos.x, t.pos.y, t.pos.z};
        const float rot[4] = {t.rot.x, t.rot.y, t.rot.z, t.rot.w};
        lua_createtable(L, 0, 2);
        pushFloatTable(L, pos, 3);
        lua_setfield(L, -2, "pos");
        pushFloatTable(L, rot, 4);
        lua_setfield(L, -2, "rot");
    }
};

}  // namespace

template <>
const TLuaUserdataFieldSerializerBase* luaFieldSerializer<float>()
{
    // Serializers hold no state, so one static object per type can serve every field of that type,
    // and its address stays valid for field tables to keep.
    static const FloatSerializer serializer;
    return &serializer;
}

template <>
const TLuaUserdataFieldSerializerBase* luaFieldSerializer<bool>()
{
    static const BoolSerializer serializer;
    return &serializer;
}

template <>
const TLuaUserdataFieldSerializerBase* luaFieldSerializer<TString>()
{
    static const StringSerializer serializer;
    return &serializer;
}

template <>
const TLuaUserdataFieldSerializerBase* luaFieldSerializer<TVec3>()
{
    // FloatsSerializer writes through a raw float pointer; a member added to the type or padding
    // in it must stop the build here.
    static_assert(sizeof(TVec3) == 3 * sizeof(float));
    static const FloatsSerializer<3> serializer;
    return &serializer;
}

template <>
const TLuaUserdataFieldSerializerBase* luaFieldSerializer<TQuat>()
{
    static_assert(sizeof(TQuat) == 4 * sizeof(float));
    static const FloatsSerializer<4> serializer;
    return &serializer;
}

template <>
const TLuaUserdataFieldSerializerBase* luaFieldSerializer<TColor>()
{
    static_assert(sizeof(TColor) == 4 * sizeof(float));
    static const FloatsSerializer<4> serializer;
    return &serializer;
}

template <>
const TLuaUserdataFieldSerializerBase* luaFieldSerializer<TTransform>()
{
    static const TransformSerializer serializer;
    return &serializer;
}

// ---- Instances ----------------------------------------------------------------------------------

const TLuaUserdataField* TLuaUserdata::findField(lua_State* L)
{
    const int type = lua_type(L, 2);
    // A number key is compared as text, so u[12] looks for a field named "12".
    const char* key = type == LUA_TSTRING || type == LUA_TNUMBER ? lua_tostring(L, 2) : "";
    const TLuaUserdataFieldRange fields = getFields();
    for (const TLuaUserdataField* f = fields.first; f != fields.end; f++) {
        if (!f->name || !*f->name || strcmp(f->name, key) != 0)
            continue;
        // The first entry with the name decides. If it has no serializer the key counts as
        // unknown, even if a later entry has the same name.
        return f->serializer ? f : nullptr;
    }
    return nullptr;
}

int TLuaUserdata::luaIndex(lua_State* L)
{
    const TLuaUserdataField* field = findField(L);
    if (!field) {
        lua_pushstring(L, "incorrect key");
        return lua_error(L);
    }
    // Offsets are in bytes from getData(), hence the byte pointer.
    field->serializer->push(L, static_cast<uint8_t*>(getData()) + field->offset);
    return 1;
}

int TLuaUserdata::luaNewIndex(lua_State* L)
{
    const TLuaUserdataField* field = findField(L);
    if (!field) {
        lua_pushstring(L, "incorrect key");
        return lua_error(L);
    }
    field->serializer->read(L, static_cast<uint8_t*>(getData()) + field->offset);
    return 0;
}

int TLuaUserdata::luaLength(lua_State* L)
{
    // The length is the size of the field table, including entries findField would pass over.
    const TLuaUserdataFieldRange fields = getFields();
    lua_pushnumber(L, lua_Number(fields.end - fields.first));
    return 1;
}

// ---- The Lua library ----------------------------------------------------------------------------

namespace {

TLuaUserdata* checkInstance(lua_State* L)
{
    // luaL_checkudata raises an error unless slot 1 carries the shared metatable, so the cast to a
    // pointer block holds. The pointer in it is null once sharedGc has run.
    TLuaUserdata* instance = *static_cast<TLuaUserdata**>(luaL_checkudata(L, 1, kSharedUserdataMetatable));
    if (!instance)
        luaL_error(L, "incorrect key");
    return instance;
}

int sharedCreate(lua_State* L)
{
    const int type = lua_type(L, 1);
    const TString name = type == LUA_TSTRING || type == LUA_TNUMBER ? TString(lua_tostring(L, 1)) : TString();
    // The block is allocated before the instance: if Lua runs out of memory here, the error leaves
    // no instance without an owner.
    TLuaUserdata** block = static_cast<TLuaUserdata**>(lua_newuserdata(L, sizeof(TLuaUserdata*)));
    *block = nullptr;
    TLuaUserdata* instance = TLuaUserdataRegistry::instance().create(name);
    if (!instance) {
        lua_pushfstring(L, "do not have C++ struct for type \"%s\"", name.c_str());
        return lua_error(L);
    }
    *block = instance;
    // The metatable is attached last, so __gc can't see the block before its pointer is set.
    luaL_getmetatable(L, kSharedUserdataMetatable);
    lua_setmetatable(L, -2);
    return 1;
}

int sharedIndex(lua_State* L)
{
    return checkInstance(L)->luaIndex(L);
}

int sharedNewIndex(lua_State* L)
{
    return checkInstance(L)->luaNewIndex(L);
}

int sharedLength(lua_State* L)
{
    return checkInstance(L)->luaLength(L);
}

// Runs inside the collector, where an error would have no protected call to go to: it checks
// quietly instead of raising.
int sharedGc(lua_State* L)
{
    if (!lua_isuserdata(L, 1) || !lua_getmetatable(L, 1))
        return 0;
    luaL_getmetatable(L, kSharedUserdataMetatable);
    const bool ours = lua_rawequal(L, -1, -2) != 0;
    lua_pop(L, 2);
    if (!ours)
        return 0;
    TLuaUserdata** block = static_cast<TLuaUserdata**>(lua_touserdata(L, 1));
    // The pointer is cleared before the instance is destroyed, so a second __gc call on the block
    // does nothing. Destructor and release are separate steps, so a factory must build its
    // instance in memory that TFreeFunc can release.
    if (TLuaUserdata* instance = *block) {
        *block = nullptr;
        instance->~TLuaUserdata();
        TFreeFunc(instance);
    }
    return 0;
}

}  // namespace

bool registerSharedUserdata(lua_State* L)
{
    // The metatable in the registry marks a state as already set up; a second call changes nothing
    // there and returns false. Either way the whole stack is cleared, so callers must keep nothing
    // on it.
    lua_getfield(L, LUA_REGISTRYINDEX, kSharedUserdataMetatable);
    const bool present = !lua_isnil(L, -1);
    lua_settop(L, 0);
    if (present)
        return false;

    luaL_newmetatable(L, kSharedUserdataMetatable);
    const luaL_Reg methods[] = {
        {"__index", sharedIndex},
        {"__newindex", sharedNewIndex},
        {"__len", sharedLength},
        {"__gc", sharedGc},
    };
    for (const luaL_Reg& method : methods) {
        lua_pushcfunction(L, method.func);
        lua_setfield(L, -2, method.name);
    }
    // getmetatable(u) answers this instead of the table, so no script can replace __gc and make
    // the collector run its code.
    lua_pushstring(L, "TSharedUserdata");
    lua_setfield(L, -2, "__metatable");
    lua_pop(L, 1);

    lua_getglobal(L, "TSharedUserdata");
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        lua_newtable(L);
        // setglobal pops one reference; the copy keeps the table on the stack for "create" below.
        // A global table that already exists is kept with its other members.
        lua_pushvalue(L, -1);
        lua_setglobal(L, "TSharedUserdata");
    }
    lua_pushcfunction(L, sharedCreate);
    lua_setfield(L, -2, "create");
    lua_settop(L, 0);
    return true;
}

// ---- Registry -----------------------------------------------------------------------------------

TLuaUserdataRegistry& TLuaUserdataRegistry::instance()
{
    static TLuaUserdataRegistry registry;
    return registry;
}

TLuaUserdataRegistry::~TLuaUserdataRegistry()
{
    clear();
}

// Deletes the entries, so references handed out by findOrInsert are dead afterwards.
void TLuaUserdataRegistry::clear()
{
    TScopedLock lock(m_lock);
    for (Entry* entry : m_entries)
        delete entry;
    m_entries.clear();
}

// Takes no lock itself: callers hold m_lock while they search and while they use the entry found.
TLuaUserdataRegistry::Entry* TLuaUserdataRegistry::find(const TString& name)
{
    for (Entry* entry : m_entries)
        if (entry->name == name)
            return entry;
    return nullptr;
}

bool TLuaUserdataRegistry::contains(const TString& name)
{
    TScopedLock lock(m_lock);
    return find(name) != nullptr;
}

// Search and insert share one lock, so two threads can't both add the same name. Entries are
// allocated singly, so the returned reference survives growth of the array.
TLuaUserdataRegistry::Entry& TLuaUserdataRegistry::findOrInsert(const TString& name)
{
    TScopedLock lock(m_lock);
    if (Entry* entry = find(name))
        return *entry;
    Entry* entry = new Entry;
    entry->name = name;
    m_entries.push(entry);
    return *entry;
}

TLuaUserdata* TLuaUserdataRegistry::create(const TString& name)
{
    // The factory pointer is copied under the lock but called after its release, so a factory may
    // use the registry itself. An unknown name or a null factory gives null, which sharedCreate
    // turns into a Lua error.
    TLuaUserdataFactory factory = nullptr;
    {
        TScopedLock lock(m_lock);
        if (Entry* entry = find(name))
            factory = entry->factory;
    }
    return factory ? factory() : nullptr;
}

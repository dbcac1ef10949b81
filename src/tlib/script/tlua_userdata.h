// Shared userdata: small engine structs that a script and native functions both work on. The
// script makes an instance by type name (TSharedUserdata.create("fire")), reads and writes its
// fields by name like a table, and hands it to a native, which reads the struct directly
// (TLuaStack::getSharedUserdata). An instance lives as long as its Lua userdata. The type names
// and their factories sit in the process-wide TLuaUserdataRegistry, filled while the process
// constructs its globals; a Lua state gets the library before its first chunk runs.
//
//   struct UFireUserdata { float age, size, life; static TLuaUserdataFieldRange fields(); };
//   TLuaUserdataField kFireFields[] = {TLUA_FIELD(UFireUserdata, age), ...};
//   registerLuaUserdataType<UFireUserdata>("fire");
#pragma once

#include <cstddef>
#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/tmem/tmem.h"
#include "tlib/base/tstring.h"
#include "tlib/base/tthread.h"

struct lua_State;
struct TColor;
struct TQuat;
struct TTransform;
struct TVec3;

// The Lua registry key of the metatable of every shared userdata.
inline constexpr const char* kSharedUserdataMetatable = "TSharedUserdata.metatable";

// Reads and pushes one field type between the Lua stack and the struct.
class TLuaUserdataFieldSerializerBase {
public:
    virtual ~TLuaUserdataFieldSerializerBase() = default;
    // Reads stack slot 3 (the value of an assignment) into the field.
    virtual void read(lua_State* L, void* field) const = 0;
    virtual void push(lua_State* L, const void* field) const = 0;
};

// The serializer of a field type: float, bool, TString, TVec3, TQuat, TColor, TTransform.
template <typename F>
const TLuaUserdataFieldSerializerBase* luaFieldSerializer();
template <> const TLuaUserdataFieldSerializerBase* luaFieldSerializer<float>();
template <> const TLuaUserdataFieldSerializerBase* luaFieldSerializer<bool>();
template <> const TLuaUserdataFieldSerializerBase* luaFieldSerializer<TString>();
template <> const TLuaUserdataFieldSerializerBase* luaFieldSerializer<TVec3>();
template <> const TLuaUserdataFieldSerializerBase* luaFieldSerializer<TQuat>();
template <> const TLuaUserdataFieldSerializerBase* luaFieldSerializer<TColor>();
template <> const TLuaUserdataFieldSerializerBase* luaFieldSerializer<TTransform>();

struct TLuaUserdataField {
    const TLuaUserdataFieldSerializerBase* serializer;
    int offset;
    const char* name;
};

struct TLuaUserdataFieldRange {
    const TLuaUserdataField* first;
    const TLuaUserdataField* end;
};

// A field table entry: TLUA_FIELD(UTrailUserdata, pos).
#define TLUA_FIELD(Struct, member) \
    TLuaUserdataField { luaFieldSerializer<decltype(Struct::member)>(), int(offsetof(Struct, member)), #member }

// The base of every shared struct instance.
class TLuaUserdata {
public:
    virtual TLuaUserdataFieldRange getFields() const = 0;
    virtual void* getData() = 0;
    virtual ~TLuaUserdata() = default;

    // The metamethods' work: __index pushes the named field, __newindex reads it; a name that
    // is no field raises "incorrect key". __len gives the number of fields.
    int luaIndex(lua_State* L);
    int luaNewIndex(lua_State* L);
    int luaLength(lua_State* L);

private:
    const TLuaUserdataField* findField(lua_State* L);
};

// Holds one T by value, zeroed on creation. T provides `static TLuaUserdataFieldRange fields()`.
template <typename T>
class TLuaUserdataWrapper : public TLuaUserdata {
public:
    T value{};

    TLuaUserdataFieldRange getFields() const override { return T::fields(); }
    void* getData() override { return &value; }
};

using TLuaUserdataFactory = TLuaUserdata* (*)();

// Type names (exact) to factories. Filled before main; lookups from any thread.
class TLuaUserdataRegistry {
public:
    struct Entry {
        TString name;
        TLuaUserdataFactory factory = nullptr;  // null until the registering code sets it
    };

    static TLuaUserdataRegistry& instance();

    bool contains(const TString& name);
    // The entry of that name, inserted with no factory when absent. Entries never move.
    Entry& findOrInsert(const TString& name);
    // A new instance of the type; null for an unknown name or one without a factory.
    TLuaUserdata* create(const TString& name);
    // Destroys every entry (at exit).
    void clear();

    ~TLuaUserdataRegistry();

private:
    TLuaUserdataRegistry() = default;
    Entry* find(const TString& name);

    TMutex m_lock;
    TArray<Entry*> m_entries;
};

// The factory of a wrapper type: the instance lives in a TAllocFunc block.
template <typename T>
TLuaUserdata* createLuaUserdata()
{
    return new (TAllocFunc(sizeof(TLuaUserdataWrapper<T>))) TLuaUserdataWrapper<T>();
}

// Adds the type under `name` unless the name is taken.
template <typename T>
void registerLuaUserdataType(const char* name)
{
    TLuaUserdataRegistry& registry = TLuaUserdataRegistry::instance();
    const TString key(name);
    if (!registry.contains(key))
        registry.findOrInsert(key).factory = &createLuaUserdata<T>;
}

// Puts the metatable and the global table "TSharedUserdata" (with "create") into a state that
// lacks them; false when the state has them already. Leaves the stack empty either way.
bool registerSharedUserdata(lua_State* L);

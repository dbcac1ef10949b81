/*
 * Lets scripts create three effect structs by name and reach their members as named fields. Each
 * struct has a constant table of field descriptors, which its fields() hands out as a pointer
 * range. The constructor of one global object files a name and a factory for each struct with the
 * shared registry, and each factory builds its struct through createLuaUserdata.
 */
#include "script/script_userdata.h"

namespace {

const TLuaUserdataField kFireFields[] = {
    TLUA_FIELD(UFireUserdata, age),
    TLUA_FIELD(UFireUserdata, size),
    TLUA_FIELD(UFireUserdata, life),
};

const TLuaUserdataField kSmokeFields[] = {
    TLUA_FIELD(USmokeUserdata, age),  TLUA_FIELD(USmokeUserdata, size),    TLUA_FIELD(USmokeUserdata, life),
    TLUA_FIELD(USmokeUserdata, next), TLUA_FIELD(USmokeUserdata, vel),     TLUA_FIELD(USmokeUserdata, gravity),
    TLUA_FIELD(USmokeUserdata, amount),
};

const TLuaUserdataField kTrailFields[] = {
    TLUA_FIELD(UTrailUserdata, pos),     TLUA_FIELD(UTrailUserdata, vel),  TLUA_FIELD(UTrailUserdata, size),
    TLUA_FIELD(UTrailUserdata, age),     TLUA_FIELD(UTrailUserdata, damp), TLUA_FIELD(UTrailUserdata, gravity),
    TLUA_FIELD(UTrailUserdata, life),    TLUA_FIELD(UTrailUserdata, nextSpawn),
};

// Taking the array by reference keeps its length N in the type, so a row added to a table widens
// the range with no count to update: the three fire rows end at fields + 3, one past the last.
template <typename T, size_t N>
TLuaUserdataFieldRange rangeOf(const T (&fields)[N])
{
    return {fields, fields + N};
}

void registerType(const char* name, TLuaUserdataFactory factory)
{
    TLuaUserdataRegistry& registry = TLuaUserdataRegistry::instance();
    const TString key(name);
    // Without this test the assignment would replace the factory of a name already taken.
    if (!registry.contains(key))
        registry.findOrInsert(key).factory = factory;
}

// Start-up step: the types exist before any script state does.
struct RegisterAtStartup {
    RegisterAtStartup() { registerScriptUserdataTypes(); }
} gRegisterAtStartup;

}  // namespace

TLuaUserdataFieldRange UFireUserdata::fields()
{
    return rangeOf(kFireFields);
}

TLuaUserdataFieldRange USmokeUserdata::fields()
{
    return rangeOf(kSmokeFields);
}

TLuaUserdataFieldRange UTrailUserdata::fields()
{
    return rangeOf(kTrailFields);
}

TLuaUserdata* createFireUserdata()
{
    return createLuaUserdata<UFireUserdata>();
}

TLuaUserdata* createSmokeUserdata()
{
    return createLuaUserdata<USmokeUserdata>();
}

TLuaUserdata* createTrailUserdata()
{
    return createLuaUserdata<UTrailUserdata>();
}

void registerScriptUserdataTypes()
{
    registerType("fire", &createFireUserdata);
    registerType("smoke", &createSmokeUserdata);
    registerType("trail", &createTrailUserdata);
}

#include "script/script_userdata.h"

namespace {

template <typename T>
TLuaUserdata* createUserdata()
{
    return new TLuaUserdataWrapper<T>();
}

void registerType(const char* name, TLuaUserdataFactory factory)
{
    TLuaUserdataRegistry& registry = TLuaUserdataRegistry::instance();
    const TString key(name);
    if (!registry.contains(key))
        registry.findOrInsert(key).factory = factory;
}

// Start-up step: the types exist before any script state does.
struct RegisterAtStartup {
    RegisterAtStartup() { registerScriptUserdataTypes(); }
} gRegisterAtStartup;

}  // namespace

void registerScriptUserdataTypes()
{
    registerType("fire", &createUserdata<UFireUserdata>);
    registerType("smoke", &createUserdata<USmokeUserdata>);
    registerType("trail", &createUserdata<UTrailUserdata>);
}

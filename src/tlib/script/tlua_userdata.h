// The registry of script userdata types: native objects that scripts hold by handle ("fire",
// "smoke", "trail"), each type name with the factory that makes a fresh object of it. Types
// register while the process constructs its globals, so the registry is a function-local
// static built on first use, whatever file asks first. Lookups and inserts take its lock.
//
//   TLuaUserdataRegistry& reg = TLuaUserdataRegistry::instance();
//   if (!reg.contains("fire")) reg.findOrInsert("fire").factory = &createFire;
//   TLuaUserdata* fire = reg.create("fire");
#pragma once

#include "tlib/base/tarray.h"
#include "tlib/base/tstring.h"
#include "tlib/base/tthread.h"

// Base of every object a script holds as userdata; the host deletes it through this.
class TLuaUserdata {
public:
    virtual ~TLuaUserdata() = default;
};

// Wraps a plain native value as script userdata.
template <typename T>
class TLuaUserdataWrapper : public TLuaUserdata {
public:
    T value;
};

using TLuaUserdataFactory = TLuaUserdata* (*)();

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
    // A new object of the type; null for an unknown name or one without a factory.
    TLuaUserdata* create(const TString& name);

    ~TLuaUserdataRegistry();

private:
    TLuaUserdataRegistry() = default;
    Entry* find(const TString& name);

    TMutex m_lock;
    TArray<Entry*> m_entries;
};

#include "tlib/script/tlua_userdata.h"

TLuaUserdataRegistry& TLuaUserdataRegistry::instance()
{
    static TLuaUserdataRegistry registry;
    return registry;
}

TLuaUserdataRegistry::~TLuaUserdataRegistry()
{
    for (Entry* entry : m_entries)
        delete entry;
}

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
    TLuaUserdataFactory factory = nullptr;
    {
        TScopedLock lock(m_lock);
        if (Entry* entry = find(name))
            factory = entry->factory;
    }
    return factory ? factory() : nullptr;
}

// Script events: named events that cross script boundaries. A script registers one of its
// global functions under an event name; whoever triggers the event (another script, the game,
// the UI layer) calls every registered function in registration order. The registry is
// process-wide and guarded by one lock, held only while lists are read or changed and never
// while Lua runs: the scene loading thread registers the listeners of level scripts while the
// main thread delivers events to the screens. Deliveries run on the main thread.
//
//   registry.addListener("HudLoaded", host, "onHud");   // RegisterListenerTo
//   triggerScriptEvent("HudLoaded");                      // onHud() in every listening script
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/tstring.h"

class TLuaScript;

// What a listener belongs to: a script host (ScriptCore). Hosts announce their life to the
// registry, so a delivery in progress skips a host that a listener before it destroyed or
// unloaded.
class ScriptEventHost {
public:
    ScriptEventHost();
    virtual ~ScriptEventHost();
    ScriptEventHost(const ScriptEventHost&) = delete;
    ScriptEventHost& operator=(const ScriptEventHost&) = delete;

    // The VM that listener functions run in.
    virtual TLuaScript& eventScript() = 0;
    // The log tag bits raised while the host's code runs (0x80 for local mods).
    virtual uint32_t eventLogTag() const { return 0; }
};

struct ScriptEventListener {
    ScriptEventHost* script;
    TString function;
    // The host's life stamp when it registered; a delivery calls it only while that still holds.
    uint64_t stamp;
};

class ScriptEventRegistry {
public:
    static ScriptEventRegistry& instance();

    // Appends {host, function}; the same pair may stand more than once. False, and nothing
    // added, when the host has maxPerHost listeners already (0: no bound).
    bool addListener(const TString& event, ScriptEventHost* host, const TString& function, int32_t maxPerHost = 0);
    // How many listeners the host has, over every event.
    int32_t hostListenerCount(ScriptEventHost* host);
    // Removes every listener of the host with that function name; nothing for an unknown event.
    void removeListener(const TString& event, ScriptEventHost* host, const TString& function);
    // Removes every listener of the host from every event (a host's unload).
    void removeListeners(ScriptEventHost* host);
    bool contains(const TString& event);
    // A copy of the event's list; an unknown name is entered with an empty list.
    void copyListeners(const TString& event, TArray<ScriptEventListener>& out);
    int32_t listenerCount(const TString& event);

    // Host life, called by ScriptEventHost and by removeListeners.
    void hostCreated(ScriptEventHost* host);
    void hostDestroyed(ScriptEventHost* host);
    // Whether a listener copied earlier may still be called.
    bool isCurrent(const ScriptEventListener& listener);

private:
    ScriptEventRegistry() = default;
    struct Impl;
    Impl& impl();
};

// Deliveries. Each works on a copy of the event's list taken at its start. A delivery triggered
// by listeners nested more than 32 deep is refused (false, with a rate-limited WARNING).
// No argument; a listener whose function is missing is skipped silently ("HudLoaded").
bool triggerScriptEvent(const TString& event);
// One integer argument ("LanguageChanged" with the language index).
bool triggerScriptEventInt(const TString& event, int32_t value);
// One number argument.
bool triggerScriptEventNumber(const TString& event, double value);
// One text argument (the script function TriggerEvent); a missing function is that script's
// error.
bool triggerScriptEventString(const TString& event, const TString& text);

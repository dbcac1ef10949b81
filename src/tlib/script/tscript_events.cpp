#include "tlib/script/tscript_events.h"

#include <atomic>

#include "tlib/base/thashmap.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tthread.h"
#include "tlib/script/tluascript.h"

struct ScriptEventRegistry::Impl {
    TMutex lock;
    THashMap<TString, TArray<ScriptEventListener>> events;
    // Every live host with its life stamp; unloading a host gives it a new one.
    THashMap<ScriptEventHost*, uint64_t> stamps;
    // The listeners of each host that has any.
    THashMap<ScriptEventHost*, int32_t> counts;
    uint64_t nextStamp = 1;

    void uncount(ScriptEventHost* host, int32_t removed)
    {
        int32_t* count = counts.findValue(host);
        if (!count || removed == 0)
            return;
        *count -= removed;
        if (*count <= 0)
            counts.remove(host);
    }
};

ScriptEventRegistry& ScriptEventRegistry::instance()
{
    static ScriptEventRegistry registry;
    return registry;
}

ScriptEventRegistry::Impl& ScriptEventRegistry::impl()
{
    // Never destroyed: hosts that outlive the other statics still announce their end here.
    static Impl* state = new Impl();
    return *state;
}

// ---- Host life ----------------------------------------------------------------------------------

ScriptEventHost::ScriptEventHost()
{
    ScriptEventRegistry::instance().hostCreated(this);
}

ScriptEventHost::~ScriptEventHost()
{
    ScriptEventRegistry::instance().hostDestroyed(this);
}

void ScriptEventRegistry::hostCreated(ScriptEventHost* host)
{
    Impl& s = impl();
    TScopedLock lock(s.lock);
    s.stamps.set(host, s.nextStamp++);
}

void ScriptEventRegistry::hostDestroyed(ScriptEventHost* host)
{
    removeListeners(host);
    Impl& s = impl();
    TScopedLock lock(s.lock);
    s.stamps.remove(host);
}

bool ScriptEventRegistry::isCurrent(const ScriptEventListener& listener)
{
    Impl& s = impl();
    TScopedLock lock(s.lock);
    const uint64_t* stamp = s.stamps.findValue(listener.script);
    return stamp && *stamp == listener.stamp;
}

// ---- Lists --------------------------------------------------------------------------------------

bool ScriptEventRegistry::addListener(const TString& event, ScriptEventHost* host, const TString& function,
                                      int32_t maxPerHost)
{
    Impl& s = impl();
    TScopedLock lock(s.lock);
    const uint64_t* stamp = s.stamps.findValue(host);
    if (!stamp)
        return true;  // a host on its way out listens to nothing
    const int32_t* count = s.counts.findValue(host);
    if (maxPerHost > 0 && count && *count >= maxPerHost)
        return false;
    TArray<ScriptEventListener>* list = s.events.findValue(event);
    if (!list)
        list = &s.events.insert(event, TArray<ScriptEventListener>())->second;
    list->push(ScriptEventListener{host, function, *stamp});
    if (int32_t* counted = s.counts.findValue(host))
        (*counted)++;
    else
        s.counts.set(host, 1);
    return true;
}

int32_t ScriptEventRegistry::hostListenerCount(ScriptEventHost* host)
{
    Impl& s = impl();
    TScopedLock lock(s.lock);
    const int32_t* count = s.counts.findValue(host);
    return count ? *count : 0;
}

void ScriptEventRegistry::removeListener(const TString& event, ScriptEventHost* host, const TString& function)
{
    Impl& s = impl();
    TScopedLock lock(s.lock);
    TArray<ScriptEventListener>* list = s.events.findValue(event);
    if (!list)
        return;
    int32_t removed = 0;
    for (int32_t i = list->count() - 1; i >= 0; i--)
        if ((*list)[i].script == host && (*list)[i].function == function) {
            list->removeAt(i);
            removed++;
        }
    s.uncount(host, removed);
}

void ScriptEventRegistry::removeListeners(ScriptEventHost* host)
{
    Impl& s = impl();
    TScopedLock lock(s.lock);
    for (auto& entry : s.events) {
        TArray<ScriptEventListener>& list = entry.second;
        for (int32_t i = list.count() - 1; i >= 0; i--)
            if (list[i].script == host)
                list.removeAt(i);
    }
    s.counts.remove(host);
    // Copies taken by deliveries in progress no longer reach the host either.
    if (uint64_t* stamp = s.stamps.findValue(host))
        *stamp = s.nextStamp++;
}

bool ScriptEventRegistry::contains(const TString& event)
{
    Impl& s = impl();
    TScopedLock lock(s.lock);
    return s.events.contains(event);
}

void ScriptEventRegistry::copyListeners(const TString& event, TArray<ScriptEventListener>& out)
{
    Impl& s = impl();
    TScopedLock lock(s.lock);
    // A name nobody listens to is not entered: a script triggering ever-new names would
    // otherwise grow the map without bound, outside its heap cap.
    const TArray<ScriptEventListener>* list = s.events.findValue(event);
    if (list)
        out = *list;
    else
        out.clear();
}

int32_t ScriptEventRegistry::listenerCount(const TString& event)
{
    Impl& s = impl();
    TScopedLock lock(s.lock);
    const TArray<ScriptEventListener>* list = s.events.findValue(event);
    return list ? list->count() : 0;
}

// ---- Deliveries ---------------------------------------------------------------------------------

namespace {

enum class Argument { None, Int, Number, Text };

struct EventArgument {
    Argument kind;
    double number = 0.0;
    const TString* text = nullptr;
};

// A listener may trigger another event, whose listeners run inside its call: deliveries nest on
// the C stack, and a ring of scripts that each trigger the next one's event nests without end
// (each script is a Lua state of its own, so no state's own call limit stops it). Past this depth
// a delivery is refused; a WARNING says so, at most once in kRefusalLogFrames frames.
constexpr int32_t kMaxDeliveryDepth = 32;
constexpr uint64_t kRefusalLogFrames = 600;
thread_local int32_t tDeliveryDepth = 0;
std::atomic<uint64_t> gRefusalLoggedFrame{0};

class DeliveryNesting {
public:
    DeliveryNesting() { tDeliveryDepth++; }
    ~DeliveryNesting() { tDeliveryDepth--; }
    DeliveryNesting(const DeliveryNesting&) = delete;
    DeliveryNesting& operator=(const DeliveryNesting&) = delete;
};

bool deliver(const TString& event, const EventArgument& argument)
{
    if (tDeliveryDepth >= kMaxDeliveryDepth) {
        const uint64_t frame = TLuaScript::frameNumber();
        const uint64_t logged = gRefusalLoggedFrame.load(std::memory_order_relaxed);
        if (logged == 0 || frame >= logged + kRefusalLogFrames) {
            gRefusalLoggedFrame.store(frame, std::memory_order_relaxed);
            TLogFlagScope tag(LOG_TAG_SCRIPT);
            TLog::printf(LOG_WARNING, "Event %s refused: events triggered by listeners nest deeper than %d",
                         event.c_str(), kMaxDeliveryDepth);
        }
        return false;
    }
    DeliveryNesting nesting;
    ScriptEventRegistry& registry = ScriptEventRegistry::instance();
    TArray<ScriptEventListener> listeners;
    registry.copyListeners(event, listeners);
    for (const ScriptEventListener& listener : listeners) {
        // A listener called earlier may have destroyed or unloaded this one's host.
        if (!registry.isCurrent(listener))
            continue;
        TLuaScript& lua = listener.script->eventScript();
        TLogFlagScope tag(listener.script->eventLogTag());
        if (argument.kind == Argument::None) {
            if (lua.hasGlobalFunction(listener.function))
                lua.callGlobal(listener.function);
            continue;
        }
        TTimer timer;
        if (!lua.pushGlobalFunction(listener.function))
            continue;
        switch (argument.kind) {
        case Argument::Int:
            lua.pushInt(int32_t(argument.number));
            break;
        case Argument::Number:
            lua.pushNumber(argument.number);
            break;
        default:
            lua.pushString(*argument.text);
            break;
        }
        if (lua.pcall(1)) {
            lua.lastCallTime = timer.elapsedSeconds() * 1000.0f;
            lua.callTimeTotal += lua.lastCallTime;
        }
    }
    return true;
}

}  // namespace

bool triggerScriptEvent(const TString& event)
{
    return deliver(event, EventArgument{Argument::None});
}

bool triggerScriptEventInt(const TString& event, int32_t value)
{
    return deliver(event, EventArgument{Argument::Int, double(value)});
}

bool triggerScriptEventNumber(const TString& event, double value)
{
    return deliver(event, EventArgument{Argument::Number, value});
}

bool triggerScriptEventString(const TString& event, const TString& text)
{
    return deliver(event, EventArgument{Argument::Text, 0.0, &text});
}

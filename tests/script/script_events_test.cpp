#include "tlib/script/tscript_events.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "../support/log_capture.h"
#include "../support/scratch_folder.h"
#include "script/scriptcore.h"

namespace {

class ScriptEventsTest : public ::testing::Test {
protected:
    // A screen running the given code; every event name used here is unique to its test.
    Hud* host(const std::string& code)
    {
        const std::string path = folder / ("host" + std::to_string(hosts.size()) + ".lua");
        ScratchFolder::writeFile(path, code);
        hosts.emplace_back(new Hud());
        EXPECT_TRUE(hosts.back()->load(path.c_str())) << hosts.back()->mLua.getLastError().c_str();
        return hosts.back().get();
    }
    static std::string global(Hud* h, const char* name) { return h->mLua.getGlobalString(name).c_str(); }

    ScratchFolder folder;
    std::vector<std::unique_ptr<Hud>> hosts;
};

TEST_F(ScriptEventsTest, ListenersRunInRegistrationOrderOncePerRegistration)
{
    Hud* a = host("log = '' function onPing(x) log = log .. 'a' .. x end\n"
                  "RegisterListenerTo('ping1', 'onPing') RegisterListenerTo('ping1', 'onPing')");
    Hud* b = host("log = '' function onPing(x) log = log .. 'b' .. x end RegisterListenerTo('ping1', 'onPing')\n"
                  "function tick() TriggerEvent('ping1', '!') end");
    b->tick(0.1f, GameInput());
    EXPECT_EQ(global(a, "log"), "a!a!");
    EXPECT_EQ(global(b, "log"), "b!");
    EXPECT_EQ(ScriptEventRegistry::instance().listenerCount("ping1"), 3);

    // Unregistering removes every listener of that script and name; another script's stay.
    ASSERT_TRUE(a->mLua.runSource("off.lua", "UnregisterListener('ping1', 'onPing')"));
    triggerScriptEventString("ping1", "?");
    EXPECT_EQ(global(a, "log"), "a!a!");
    EXPECT_EQ(global(b, "log"), "b!b?");
}

TEST_F(ScriptEventsTest, ADeliveryCallsExactlyTheListenersPresentWhenItStarted)
{
    Hud* a = host("n = 0 function once() n = n + 1 UnregisterListener('ping2', 'once') RegisterListenerTo('ping2', 'late') end\n"
                  "late_n = 0 function late() late_n = late_n + 1 end RegisterListenerTo('ping2', 'once')");
    Hud* b = host("m = 0 function onPing() m = m + 1 end RegisterListenerTo('ping2', 'onPing')");
    triggerScriptEvent("ping2");
    EXPECT_EQ(a->mLua.getGlobalInt("n"), 1);
    EXPECT_EQ(a->mLua.getGlobalInt("late_n"), 0);
    EXPECT_EQ(b->mLua.getGlobalInt("m"), 1);
    triggerScriptEvent("ping2");
    EXPECT_EQ(a->mLua.getGlobalInt("n"), 1);
    EXPECT_EQ(a->mLua.getGlobalInt("late_n"), 1);
}

TEST_F(ScriptEventsTest, ReloadedScriptsHearNothingUntilTheyRegisterAgain)
{
    const std::string path = folder / "reload.lua";
    ScratchFolder::writeFile(path, "heard = false function onIt() heard = true end\n"
                                   "if not quiet then RegisterListenerTo('ping3', 'onIt') end");
    Hud hud;
    ASSERT_TRUE(hud.load(path.c_str()));
    ScratchFolder::writeFile(path, "quiet = true heard = false function onIt() heard = true end");
    ASSERT_TRUE(hud.load(path.c_str()));
    triggerScriptEvent("ping3");
    EXPECT_FALSE(hud.mLua.getGlobalBool("heard"));
    EXPECT_EQ(ScriptEventRegistry::instance().listenerCount("ping3"), 0);
}

TEST_F(ScriptEventsTest, IntegerNumberAndSilentDeliveries)
{
    LogCapture log(LOG_ERROR);
    Hud* a = host("function onLanguage(i) lang = i isInt = math.floor(i) == i end RegisterListenerTo('LanguageChanged', 'onLanguage')\n"
                  "RegisterListenerTo('ping4', 'missing')");
    triggerScriptEventInt("LanguageChanged", 3);
    EXPECT_EQ(a->mLua.getGlobalInt("lang"), 3);
    EXPECT_TRUE(a->mLua.getGlobalBool("isInt"));
    // The no-argument delivery skips a missing function quietly; the text one reports it.
    triggerScriptEvent("ping4");
    EXPECT_FALSE(log.contains("non-existent function: missing"));
    triggerScriptEventString("ping4", "x");
    EXPECT_TRUE(log.contains("Attemt to call non-existent function: missing"));
    // An event nobody listens to delivers nothing and leaves nothing behind, however many
    // new names a script triggers.
    for (int i = 0; i < 1000; i++)
        triggerScriptEventString(TString::format("nobody%d", i), "x");
    EXPECT_FALSE(ScriptEventRegistry::instance().contains("nobody5"));
    EXPECT_FALSE(ScriptEventRegistry::instance().contains("nobody999"));
}

Hud* gVictim = nullptr;
bool gDestroyVictim = false;

void nativeRemoveVictim(void*, TLuaStack&, TLuaStack&)
{
    if (gDestroyVictim) {
        delete gVictim;
        gVictim = nullptr;
    } else {
        gVictim->unload();
    }
}

// A listener that destroys or unloads another script's host leaves a stale entry in the
// delivery's copy of the list: the delivery skips it instead of calling into a dead host.
// A ring of scripts whose listeners each trigger the next one's event: every delivery runs inside
// the one before it, in another script's state. The ring once nested until the C stack ran out;
// past a bounded depth the next delivery is refused, with a WARNING.
TEST_F(ScriptEventsTest, ARingOfListenersTriggeringEachOtherEndsAtABoundedDepth)
{
    const int kRing = 100;
    std::vector<Hud*> ring;
    for (int i = 0; i < kRing; i++)
        ring.push_back(host("heard = 0\nRegisterListenerTo('ring" + std::to_string(i) + "', 'onRing')\n"
                            "function onRing() heard = heard + 1 TriggerEvent('ring" + std::to_string((i + 1) % kRing) +
                            "', '') end\n"));
    LogCapture warnings(LOG_WARNING);
    EXPECT_TRUE(triggerScriptEventString("ring0", ""));
    int heard = 0;
    for (Hud* h : ring)
        heard += h->mLua.getGlobalInt("heard");
    EXPECT_GE(heard, 16);
    EXPECT_LE(heard, 64);
    EXPECT_EQ(warnings.count("events triggered by listeners nest deeper than"), 1u);
    // Outside any delivery the next trigger is delivered again.
    EXPECT_TRUE(triggerScriptEventString("ring5", ""));
    EXPECT_EQ(ring[5]->mLua.getGlobalInt("heard"), 2);
}

TEST_F(ScriptEventsTest, HostsRemovedByAnEarlierListenerAreSkipped)
{
    for (bool destroy : {true, false}) {
        gDestroyVictim = destroy;
        const std::string killerPath = folder / "killer.lua";
        const std::string victimPath = folder / "victim.lua";
        ScratchFolder::writeFile(killerPath, "function first() RemoveVictim() end RegisterListenerTo('ping6', 'first')");
        ScratchFolder::writeFile(victimPath, "called = false function second() called = true end RegisterListenerTo('ping6', 'second')");
        Hud killer;
        ASSERT_TRUE(killer.load(killerPath.c_str()));
        killer.mLua.registerFunction("RemoveVictim", nativeRemoveVictim);
        gVictim = new Hud();
        ASSERT_TRUE(gVictim->load(victimPath.c_str()));
        LogCapture log(LOG_ERROR);
        triggerScriptEvent("ping6");
        EXPECT_TRUE(log.lines().empty()) << destroy;
        if (gVictim) {
            EXPECT_FALSE(gVictim->mLua.getGlobalBool("called"));
            delete gVictim;
        }
        gVictim = nullptr;
        EXPECT_EQ(ScriptEventRegistry::instance().listenerCount("ping6"), 1);
        killer.unload();
    }
}

// The loading thread registers the listeners of level scripts while the main thread delivers
// events to its screens: the lists are read and changed under one lock.
TEST_F(ScriptEventsTest, ListenersRegisterFromAnotherThreadWhileEventsAreDelivered)
{
    Hud* screen = host("n = 0 function onTick() n = n + 1 end RegisterListenerTo('ping7', 'onTick')");
    std::atomic<bool> done{false};
    std::thread loader([&] {
        std::vector<std::unique_ptr<ScriptCore>> levelScripts;
        for (int i = 0; i < 20; i++) {
            levelScripts.emplace_back(new ScriptCore());
            ScriptEventRegistry::instance().addListener("ping7-level", levelScripts.back().get(), "onLevel");
            ScriptEventRegistry::instance().addListener("other7", levelScripts.back().get(), "x");
        }
        done = true;
    });
    int delivered = 0;
    while (!done || delivered < 50) {
        triggerScriptEvent("ping7");
        delivered++;
    }
    loader.join();
    EXPECT_EQ(screen->mLua.getGlobalInt("n"), delivered);
    // The level scripts are gone with the thread's list, and so are their listeners.
    EXPECT_EQ(ScriptEventRegistry::instance().listenerCount("ping7-level"), 0);
}

}  // namespace

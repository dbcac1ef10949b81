#include "script/scriptcore.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <string>
#include <vector>

#include "../support/log_capture.h"
#include "../support/scratch_folder.h"
#include "tlib/base/tbinary.h"
#include "tlib/base/tcamera.h"
#include "tlib/base/tstream.h"
#include "tlib/base/tpath.h"
#include "tlib/script/tscript_registration.h"

namespace {

// A host whose file system is a scratch folder the test fills.
class ScriptHostTest : public ::testing::Test {
protected:
    ~ScriptHostTest() override
    {
        setScriptHostHooks(ScriptHostHooks());
        ScriptCore::setDefaultInstructionLimit(ScriptCore::kInstructionLimit);
    }

    std::string write(const std::string& name, const std::string& text)
    {
        const std::string path = folder / name;
        ScratchFolder::writeFile(path, text);
        return path;
    }
    std::string global(ScriptCore& host, const char* name) { return host.mLua.getGlobalString(name).c_str(); }

    ScratchFolder folder;
};

TEST_F(ScriptHostTest, IncludesRunFirstAndTheirLinesBecomeBlanks)
{
    ScriptCore host;
    ASSERT_TRUE(host.load("tests/data/scripts/include_main.lua"));
    EXPECT_EQ(global(host, "order"), "lib,main");
    EXPECT_TRUE(host.mLua.getGlobalBool("mainSawLib"));
    ASSERT_EQ(host.mLoadedFiles.count(), 2);
    EXPECT_EQ(host.mLoadedFiles[0], "tests/data/scripts/include_main.lua");
    EXPECT_EQ(host.mLoadedFiles[1], "tests/data/scripts/include_lib.lua");
    // The error line is the one of the file as written; the path is longer than 32 characters.
    EXPECT_FALSE(host.mLua.callGlobal("failOnLineSeven"));
    EXPECT_EQ(std::string(host.mLua.getLastError().c_str()), "[string \"...ts/data/scripts/include_main.lua\"]:7: line seven");
}

TEST_F(ScriptHostTest, MutualIncludesLoadEachFileOnce)
{
    write("a.lua", "#include \"b.lua\"\ncount = (count or 0) + 1\n");
    write("b.lua", "#include \"a.lua\"\ncount = (count or 0) + 10\n");
    ScriptCore host;
    ASSERT_TRUE(host.load((folder / "a.lua").c_str()));
    EXPECT_EQ(host.mLua.getGlobalInt("count"), 11);
    EXPECT_EQ(host.mLoadedFiles.count(), 2);
}

// What one load reads is bounded before each file is read: a chain of includes longer than a
// script may have, or sources larger than a script may hold (a huge file packed small in a
// mod's archive), fail the load with one ERROR instead of keeping the call for many seconds.
TEST_F(ScriptHostTest, IncludeChainsAndSourcesAreBoundedBeforeTheyAreRead)
{
    const int chain = ScriptCore::kMaxSourceFiles + 50;
    for (int i = 0; i < chain; i++)
        write("c" + std::to_string(i) + ".lua",
              (i + 1 < chain ? "#include \"c" + std::to_string(i + 1) + ".lua\"\n" : std::string()) + "n = (n or 0) + 1\n");
    LogCapture log(LOG_ERROR);
    ScriptCore host;
    EXPECT_FALSE(host.load((folder / "c0.lua").c_str()));
    EXPECT_TRUE(log.contains("includes go past"));
    EXPECT_LE(host.mLoadedFiles.count(), ScriptCore::kMaxSourceFiles);

    // A chain within the bound still loads whole.
    write("short.lua", "#include \"c" + std::to_string(chain - 10) + ".lua\"\nn = n + 100\n");
    ASSERT_TRUE(host.load((folder / "short.lua").c_str()));
    EXPECT_EQ(host.mLua.getGlobalInt("n"), 110);

    // One file past the bound, and two that pass it together.
    write("big.lua", "x = 1\n" + std::string(size_t(ScriptCore::kMaxSourceBytes), ' '));
    write("half.lua", "y = 1\n" + std::string(size_t(ScriptCore::kMaxSourceBytes / 2), ' '));
    write("halves.lua", "#include \"half.lua\"\n" + std::string(size_t(ScriptCore::kMaxSourceBytes / 2), ' '));
    for (const char* name : {"big.lua", "halves.lua"}) {
        log.take();
        EXPECT_FALSE(host.load((folder / name).c_str())) << name;
        EXPECT_TRUE(log.contains("sources hold more than")) << name;
    }
}

TEST_F(ScriptHostTest, HashLinesAreBlankedOnlyAtTheStartOfALine)
{
    const struct {
        const char* text;
        bool loads;
    } cases[] = {
        {"x = 1\n#anything goes here\n", true},
        {"x = 1\r\n#pragma\r\n", true},
        {"x = 1\n #include \"lib.lua\"\n", false},  // not at the line start: the compiler sees it
        {"x = 1\n#last line without break", false},
    };
    for (const auto& c : cases) {
        LogCapture log(LOG_ERROR);
        const std::string path = write("case.lua", c.text);
        ScriptCore host;
        EXPECT_EQ(host.load(path.c_str()), c.loads) << c.text;
        EXPECT_EQ(log.contains("Error compiling: " + path), !c.loads) << c.text;
    }
}

// A failed load says what failed: the compiling, the main chunk's run, or a limit that stopped a
// main chunk that never returned (which compiled well).
TEST_F(ScriptHostTest, AFailedLoadSaysWhetherItFailedToCompileFailedOrWasStopped)
{
    const struct {
        const char* text;
        const char* line;
    } cases[] = {
        {"x = = 1\n", "Error compiling: "},
        {"error('at load')\n", "Error running the main chunk of "},
        {"while true do end\n", "Script stopped: the main chunk of "},
    };
    ScriptCore::setDefaultInstructionLimit(1000000);
    for (const auto& c : cases) {
        LogCapture log(LOG_ERROR);
        const std::string path = write("case.lua", c.text);
        ScriptCore host;
        EXPECT_FALSE(host.load(path.c_str())) << c.text;
        EXPECT_TRUE(log.contains(c.line + path)) << c.text << log.text();
    }
    ScriptCore::setDefaultInstructionLimit(ScriptCore::kInstructionLimit);
}

// A clock of the scripts' processor time that moves a millisecond at every reading.
uint64_t gMainChunkNs = 0;
uint64_t millisecondAReadingClock()
{
    return gMainChunkNs += 1'000'000;
}

class MainChunkTimeTest : public ScriptHostTest {
protected:
    // A check that fails half-way leaves neither the driven clock nor the narrowed limit behind.
    void TearDown() override
    {
        TLuaScript::setProcessorClock(nullptr);
        TLuaScript::setFrameProcessorLimit(-1);
    }
};

// A main chunk that never returns, stopped by the processor time it may take (as in the game,
// where the clock stops it long before the instruction limit), says it was stopped: never that
// it failed to compile, which sends its author looking for a syntax error that is not there.
TEST_F(MainChunkTimeTest, AMainChunkStoppedForItsProcessorTimeSaysItWasStoppedNotThatItFailedToCompile)
{
    TLuaScript::setProcessorClock(&millisecondAReadingClock);
    TLuaScript::setFrameProcessorLimit(30'000'000);
    for (const char* text : {"while true do end\n", "local t = {} while true do t[#t % 100 + 1] = tostring(#t) end\n",
                             "while true do pcall(function() while true do end end) end\n"}) {
        SCOPED_TRACE(text);
        LogCapture log(LOG_WARNING);
        const std::string path = write("endless.lua", text);
        ScriptCore host;
        EXPECT_FALSE(host.load(path.c_str()));
        EXPECT_TRUE(log.contains("Script stopped: the main chunk of " + path)) << log.text();
        EXPECT_FALSE(log.contains("compil")) << log.text();
    }
}

TEST_F(ScriptHostTest, ChunkNamesKeepTheLast32Characters)
{
    // 32 characters exactly keep the whole path; 40 keep "..." and the last 32. Relative paths
    // from the working folder (the source tree) keep the lengths in hand.
    const std::string base = "tests/data/scripts/";
    const std::string shortPath = base + std::string(32 - base.size() - 4, 'a') + ".lua";
    const std::string longPath = base + std::string(40 - base.size() - 4, 'b') + ".lua";
    ScratchFolder::writeFile(shortPath, "error('x')");
    ScratchFolder::writeFile(longPath, "error('x')");
    LogCapture log(LOG_ERROR);
    ScriptCore host;
    EXPECT_FALSE(host.load(shortPath.c_str()));
    EXPECT_NE(host.mLua.getLastError().find((std::string("[string \"") + shortPath + "\"]").c_str()), -1);
    EXPECT_FALSE(host.load(longPath.c_str()));
    EXPECT_NE(host.mLua.getLastError().find(("[string \"..." + longPath.substr(8) + "\"]").c_str()), -1);
    remove(shortPath.c_str());
    remove(longPath.c_str());
}

TEST_F(ScriptHostTest, IncludesCannotLeaveTheirFolders)
{
    ScratchFolder::writeFile(folder.path() + "/../outside-secret.lua", "leaked = true");
    for (const char* name : {"../outside-secret.lua", "sub/../../outside-secret.lua", "/etc/hostname", "RAW:x.lua"}) {
        LogCapture log(LOG_ERROR);
        const std::string path = write("main.lua", std::string("#include \"") + name + "\"\nx = 1\n");
        ScriptCore host;
        EXPECT_FALSE(host.load(path.c_str())) << name;
        EXPECT_TRUE(log.contains("Error loading include: ")) << name;
        EXPECT_FALSE(host.mLua.getGlobalBool("leaked"));
        // The host stays usable.
        const std::string good = write("good.lua", "y = 2");
        EXPECT_TRUE(host.load(good.c_str()));
        EXPECT_EQ(host.mLua.getGlobalInt("y"), 2);
    }
    remove((folder.path() + "/../outside-secret.lua").c_str());
}

TEST_F(ScriptHostTest, MissingFilesAndFailingIncludesAreReported)
{
    LogCapture log(LOG_ERROR);
    ScriptCore host;
    EXPECT_FALSE(host.load((folder / "nothing.lua").c_str()));
    EXPECT_TRUE(log.contains("Script not found: " + (folder / "nothing.lua")));
    const std::string path = write("main.lua", "#include \"gone.lua\"\n");
    EXPECT_FALSE(host.load(path.c_str()));
    EXPECT_TRUE(log.contains("Error loading include: data/gone.lua in " + path));
    EXPECT_FALSE(host.mHasInit);
}

TEST_F(ScriptHostTest, CallbacksSeeTheirClocksAndSkipWhileInactive)
{
    Hud hud;
    ASSERT_TRUE(hud.load("tests/data/scripts/callbacks.lua"));
    EXPECT_EQ(global(hud, "calls"), "init;");  // a screen's load runs init
    EXPECT_FLOAT_EQ(hud.mLua.getGlobalFloat("initStep"), 1.0f / 60.0f);

    const GameInput input;
    hud.tick(0.1f, input);
    hud.tick(0.2f, input);
    hud.update(0.5f);
    hud.handleCommand("start");
    EXPECT_EQ(global(hud, "calls"), "init;tick;tick;update;cmd:start;");
    EXPECT_FLOAT_EQ(hud.mLua.getGlobalFloat("tickTime"), 0.3f);
    EXPECT_FLOAT_EQ(hud.mLua.getGlobalFloat("tickDt"), 0.2f);
    EXPECT_FLOAT_EQ(hud.mLua.getGlobalFloat("updateTime"), 0.5f);
    EXPECT_GT(hud.mLua.callTimeTotal, 0.0f);

    hud.mActive = false;
    hud.tick(1.0f, input);
    hud.update(1.0f);
    EXPECT_EQ(global(hud, "calls"), "init;tick;tick;update;cmd:start;");
    EXPECT_FLOAT_EQ(hud.mTickClock, 0.3f);
    EXPECT_FLOAT_EQ(hud.mUpdateClock, 0.5f);
}

TEST_F(ScriptHostTest, TickWithoutATickFunctionStillKeepsTime)
{
    const std::string path = write("quiet.lua", "x = 0 function init() SetValue('x', 10, 'linear', 1) end");
    Hud hud;
    ASSERT_TRUE(hud.load(path.c_str()));
    hud.mFilter.mRequire = 7;
    hud.tick(0.5f, GameInput());
    EXPECT_FLOAT_EQ(hud.mTickClock, 0.5f);
    EXPECT_EQ(hud.mFilter.mRequire, 0u);  // the query defaults again
    EXPECT_EQ(hud.mFilter.mExclude, Filter::kDefaultExclude);
    EXPECT_NEAR(hud.mLua.getGlobalFloat("x"), 0.1f + 9.9f * 0.5f, 1e-4f);
}

TEST_F(ScriptHostTest, AFailedLoadLeavesAFreshQuietHost)
{
    LogCapture log(LOG_ERROR);
    const std::string path = write("broken.lua", "function tick() end\nerror('at load')\n");
    ScriptCore host;
    EXPECT_FALSE(host.load(path.c_str()));
    EXPECT_TRUE(log.contains("Error running the main chunk of " + path));
    EXPECT_FALSE(host.mHasTick);
    EXPECT_FALSE(host.mLua.hasGlobalFunction("GetTime"));  // natives go with the state
    host.tick(0.1f, GameInput());
    host.handleCommand("x");
    EXPECT_EQ(host.mTickClock, 0.0f);
}

TEST_F(ScriptHostTest, ErrorsInCallbacksBecomeTheLastErrorAndTheGameGoesOn)
{
    LogCapture log(LOG_ERROR, LOG_TAG_SCRIPT);
    const std::string path = write("fails.lua", "n = 0\nfunction tick() n = n + 1 error('tick failed') end");
    ScriptCore host;
    ASSERT_TRUE(host.load(path.c_str()));
    for (int i = 0; i < 10; i++)
        host.tick(0.1f, GameInput());
    EXPECT_EQ(host.mLua.getGlobalInt("n"), 10);
    EXPECT_NE(host.mLua.getLastError().find("tick failed"), -1);
    // The same error in every tick is one line and then its count, not a line a tick.
    EXPECT_EQ(log.count("tick failed"), 2u);
    EXPECT_TRUE(log.contains("tick failed (the same 10 times so far)"));
}

TEST_F(ScriptHostTest, AScriptThatNeverReturnsIsStoppedAndTheOthersGoOn)
{
    ScriptCore::setDefaultInstructionLimit(1000000);
    LogCapture log(LOG_ERROR, LOG_TAG_SCRIPT);
    const std::string stuckPath = write("stuck.lua", "n = 0\n"
                                                     "function tick() n = n + 1\n"
                                                     "  if n == 2 then while true do end end\n"
                                                     "end\n"
                                                     "function stall() while true do end end\n");
    const std::string calmPath = write("calm.lua", "n = 0 function tick() n = n + 1 end\n"
                                                   "function init() RegisterListenerTo('ping', 'onPing') end\n"
                                                   "function onPing() pings = (pings or 0) + 1 end\n");
    ScriptCore stuck, calm;
    ASSERT_TRUE(stuck.load(stuckPath.c_str()));
    ASSERT_TRUE(calm.load(calmPath.c_str()));
    for (int i = 0; i < 4; i++) {
        stuck.tick(0.1f, GameInput());
        calm.tick(0.1f, GameInput());
    }
    EXPECT_EQ(calm.mLua.getGlobalInt("n"), 4);
    EXPECT_FALSE(stuck.isLoaded()) << "stopped, as a failed load leaves a script";
    EXPECT_FALSE(stuck.mHasTick);
    EXPECT_FLOAT_EQ(stuck.mTickClock, 0.2f) << "no tick after the one that ran away";
    EXPECT_TRUE(log.contains("stuck.lua\"]:3: stopped after 1000000 instructions without returning"));
    EXPECT_TRUE(log.contains("Script stopped, a call of it did not return: " + stuckPath));

    // An event listener that runs away is stopped before its next callback; the sender goes on.
    const std::string listenerPath = write("listener.lua", "function init() RegisterListenerTo('ping', 'stall') end\n"
                                                           "function stall() while true do end end\n"
                                                           "function tick() ticked = true end\n");
    Hud hud;
    ASSERT_TRUE(hud.load(listenerPath.c_str()));
    calm.init();
    ASSERT_TRUE(calm.mLua.runString("TriggerEvent('ping', '')"));
    EXPECT_EQ(calm.mLua.getGlobalInt("pings"), 1);
    hud.tick(0.1f, GameInput());
    EXPECT_FALSE(hud.isLoaded());
    EXPECT_FALSE(hud.mLua.getGlobalBool("ticked"));
    ASSERT_TRUE(calm.mLua.runString("TriggerEvent('ping', '')"));
    EXPECT_EQ(calm.mLua.getGlobalInt("pings"), 2);
}

std::vector<std::string> gResourceLoads;

TEST_F(ScriptHostTest, ResourcesKeepTheirHandlesThroughASavedState)
{
    ScriptHostHooks hooks;
    hooks.loadResource = [](int32_t kind, const TString& path, bool ownFile) -> void* {
        gResourceLoads.push_back(std::to_string(kind) + ":" + path.c_str() + (ownFile ? " (own)" : ""));
        return reinterpret_cast<void*>(uintptr_t(gResourceLoads.size()));
    };
    setScriptHostHooks(hooks);
    gResourceLoads.clear();
    write("beside.ogg", "");
    const std::string path = write("sounds.lua", "x = 1");
    ScriptCore host;
    ASSERT_TRUE(host.load(path.c_str()));
    // A sound beside the script is stored by its resolved path without ".ogg", as the script's
    // own file; a plain name is left to the resource layer. Paths that resolve to the same
    // stored path of the same kind give the same handle (a sound asked for again is fetched
    // again behind it, in case it was unloaded).
    EXPECT_EQ(host.loadResource("snd/boom.ogg", ScriptResource::Sound), 1);
    EXPECT_EQ(host.loadResource("beside.ogg", ScriptResource::Loop), 2);
    EXPECT_EQ(host.loadResource("snd/boom", ScriptResource::Sound), 1);
    EXPECT_EQ(host.loadResource("snd/boom", ScriptResource::Loop), 3);
    EXPECT_EQ(host.loadResource("beside", ScriptResource::Loop), 4) << "no file is named so";
    for (int i = 0; i < 100; i++)
        ASSERT_EQ(host.loadResource("beside.ogg", ScriptResource::Loop), 2);
    EXPECT_EQ(host.mResources.count(), 4) << "a script that loads every frame adds nothing";
    EXPECT_NE(host.resourceObject(2, ScriptResource::Loop), nullptr);
    EXPECT_EQ(host.resourceObject(2, ScriptResource::Sound), nullptr);
    EXPECT_EQ(host.resourceObject(5, ScriptResource::Loop), nullptr);
    const std::string beside = "RAW:" + (folder / "beside");
    gResourceLoads.resize(5);
    ASSERT_EQ(gResourceLoads, (std::vector<std::string>{"1:snd/boom", "2:" + beside + " (own)", "1:snd/boom",
                                                        "2:snd/boom", "2:beside"}));

    TMemoryStream saved;
    {
        BinWriter writer(saved);
        host.saveState(writer);
    }
    gResourceLoads.clear();
    ScriptCore restored;
    ASSERT_TRUE(restored.load(path.c_str()));
    saved.setReadPos(0);
    BinReader reader(saved);
    restored.loadState(reader);
    EXPECT_FALSE(reader.hasError());
    ASSERT_EQ(restored.mResources.count(), 4);
    EXPECT_EQ(restored.mResources[1].path, TString(beside.c_str()));
    EXPECT_EQ(gResourceLoads, (std::vector<std::string>{"1:snd/boom", "2:" + beside + " (own)", "2:snd/boom", "2:beside"}))
        << "fetched again by their stored paths";
    EXPECT_NE(restored.resourceObject(3, ScriptResource::Loop), nullptr);
    restored.unload();
    EXPECT_TRUE(restored.mResources.isEmpty());
}

// A script asking for ever new names (LoadSprite every frame with a counter in the name): each
// new name costs the loader a load and, for a missing file, a line in the log. Past the cap the
// loader is no longer asked, the call answers no handle, and the refusal is logged once; names
// already held keep their handles.
TEST_F(ScriptHostTest, EverNewResourceNamesStopAtTheCap)
{
    ScriptHostHooks hooks;
    hooks.loadResource = [](int32_t kind, const TString& path, bool) -> void* {
        gResourceLoads.push_back(std::to_string(kind) + ":" + path.c_str());
        return nullptr;
    };
    setScriptHostHooks(hooks);
    gResourceLoads.clear();
    LogCapture log(LOG_WARNING);
    const std::string path = write("names.lua", "x = 1");
    ScriptCore host;
    ASSERT_TRUE(host.load(path.c_str()));
    const int kCalls = 3 * ScriptCore::kMaxResources;
    int refused = 0;
    for (int i = 0; i < kCalls; i++)
        refused += host.loadResource(TString::format("gfx/missing%d.png", i), ScriptResource::Sprite) == 0;
    EXPECT_EQ(int(gResourceLoads.size()), ScriptCore::kMaxResources);
    EXPECT_EQ(refused, kCalls - ScriptCore::kMaxResources);
    EXPECT_EQ(host.loadResource("gfx/missing7.png", ScriptResource::Sprite), 8);
    EXPECT_EQ(log.count("refused: the script holds"), 1u);
}

// A UI layer that records what the host asks of it.
struct FakeUi : ScriptUiLayer {
    explicit FakeUi(ScriptCore& h) : host(h) {}
    void registerFunctions() override { host.mLua.registerFunction("UiProbe", [](void*, TLuaStack&, TLuaStack& r) { r.pushInt(5); }); }
    void preloadSounds(const TString& path) override { preloaded.push(path); }
    void updateSoundLoops() override {}
    void beginFrame(int, int, const TCamera&) override { frames++; }
    void draw(TFbo*, TFbo*) override { host.mLua.callGlobal("draw"); }
    bool receivesInput() const override { return true; }

    ScriptCore& host;
    TArray<TString> preloaded;
    int frames = 0;
};
FakeUi* gLastUi = nullptr;

TEST_F(ScriptHostTest, TheUiListArrivesAfterTheMainChunk)
{
    ScriptHostHooks hooks;
    hooks.createUi = [](ScriptCore& host) -> ScriptUiLayer* { return gLastUi = new FakeUi(host); };
    setScriptHostHooks(hooks);
    write("lib.lua", "");
    const std::string path = write("ui.lua", "#include \"lib.lua\"\n"
                                             "atLoad = UiProbe ~= nil\n"
                                             "function init() atInit = UiProbe() end\n"
                                             "function draw() drawnWith = UiProbe() end\n");
    Hud hud;
    ASSERT_TRUE(hud.load(path.c_str()));
    ASSERT_EQ(hud.ui(), gLastUi);
    EXPECT_FALSE(hud.mLua.getGlobalBool("atLoad"));
    EXPECT_EQ(hud.mLua.getGlobalInt("atInit"), 5);
    ASSERT_EQ(gLastUi->preloaded.count(), 3);  // the script, then every loaded file
    EXPECT_EQ(gLastUi->preloaded[2], TString((folder / "lib.lua").c_str()));
    hud.draw(nullptr, nullptr, 1920, 1080, TCamera());
    EXPECT_EQ(hud.mLua.getGlobalInt("drawnWith"), 5);
    EXPECT_EQ(gLastUi->frames, 1);
    EXPECT_FALSE(hud.mInDraw);

    // A script without draw gets no UI layer.
    const std::string plain = write("plain.lua", "x = 1");
    Hud other;
    ASSERT_TRUE(other.load(plain.c_str()));
    EXPECT_EQ(other.ui(), nullptr);
}

// A native that only built-in content may call, for the privilege test.
void nativeInternal(void* owner, TLuaStack&, TLuaStack& results)
{
    static_cast<ScriptCore*>(owner)->requireInternal("TestInternal");
    results.pushBool(true);
}
ScriptFunctionRegistration gInternalNode(SCRIPT_LIST_CORE, nativeInternal, "TestInternal");

TEST_F(ScriptHostTest, ModScriptsAreTaggedAndKeptFromInternalFunctions)
{
    ScriptHostHooks hooks;
    hooks.findModByPath = [](const TString& path, ScriptMod& mod) {
        if (!path.contains("/mods/"))
            return false;
        mod.id = "local-thing";
        mod.sourceKind = 3;
        return true;
    };
    setScriptHostHooks(hooks);
    createFolder(TString((folder / "mods").c_str()));
    const std::string modPath = write("mods/main.lua", "print('x') ok, e = pcall(TestInternal)");
    const std::string ownPath = write("own.lua", "ok, e = pcall(TestInternal)");

    ScriptCore mod;
    ASSERT_TRUE(mod.load(modPath.c_str()));
    EXPECT_EQ(mod.logTag(), uint32_t(LOG_TAG_LOCALMOD));
    EXPECT_FALSE(mod.isPrivileged());
    EXPECT_FALSE(mod.mLua.getGlobalBool("ok"));
    EXPECT_EQ(global(mod, "e"), "Error: TestInternal function is only for internal usage");

    ScriptCore own;
    ASSERT_TRUE(own.load(ownPath.c_str()));
    EXPECT_EQ(own.logTag(), 0u);
    EXPECT_TRUE(own.mLua.getGlobalBool("ok"));

    // The tag is raised while the mod's code runs, and only then.
    LogCapture log(LOG_ERROR, LOG_TAG_LOCALMOD);
    const std::string failing = write("mods/fail.lua", "function tick() error('mod tick') end");
    ScriptCore failingMod;
    ASSERT_TRUE(failingMod.load(failing.c_str()));
    failingMod.tick(0.1f, GameInput());
    EXPECT_TRUE(log.contains("mod tick"));
    EXPECT_EQ(TLog::activeTags() & LOG_TAG_LOCALMOD, 0u);
}

// The installed mods of the restore test: id, folder under the scratch folder, source kind and
// whether it is active in the level.
struct InstalledMod {
    const char* id;
    const char* folder;
    int32_t kind;
    bool active;
};
const InstalledMod kInstalled[] = {
    {"local-prefabs", "prefabs", 3, false}, // the player's mod, whose prefab another spawns
    {"local-lender", "lender", 3, true},    // the active mod that spawns it
    {"local-idle", "idle", 3, false},       // installed, switched off
    {"builtin-core", "core", 0, true},      // the game's own: their scripts lend no rights
    {"dlc-pack", "pack", 1, true},
};
std::string gModsRoot;

bool describeInstalled(const InstalledMod& m, ScriptMod& mod)
{
    mod.id = m.id;
    mod.folder = TString((gModsRoot + "/" + m.folder).c_str());
    mod.sourceKind = m.kind;
    return true;
}

// A script a mod spawned from another mod's folder keeps, through a saved game, the folder its
// "MOD" path named and the rights it ran with; whatever the mod folder in force at the load. A
// record's claims are held to the mods installed and active then: a mod that is gone, switched
// off or one of the game's own (which never lend rights), or a path that leaves the mod's
// folder, brings nothing back and says which script and why.
TEST_F(ScriptHostTest, ARestoredScriptComesBackFromItsModWithItsRightsOrSaysWhyNot)
{
    gModsRoot = folder.path();
    for (const InstalledMod& m : kInstalled)
        createFolder(TString((folder / m.folder).c_str()));
    ScriptHostHooks hooks;
    hooks.findModByPath = [](const TString& path, ScriptMod& mod) {
        for (const InstalledMod& m : kInstalled)
            if (path.startsWith(TString((gModsRoot + "/" + m.folder + "/").c_str())))
                return describeInstalled(m, mod);
        return false;
    };
    hooks.findModById = [](const TString& id, ScriptMod& mod) {
        for (const InstalledMod& m : kInstalled)
            if (id == m.id)
                return describeInstalled(m, mod);
        return false;
    };
    hooks.isModActive = [](const TString& id) {
        for (const InstalledMod& m : kInstalled)
            if (id == m.id)
                return m.active;
        return false;
    };
    setScriptHostHooks(hooks);
    const std::string spawnerPath = write("lender/main.lua", "x = 1");
    const std::string prefabScript = write("prefabs/v2.lua", "loaded = true");
    write("lender/secret.lua", "loaded = true");

    // Spawned by the lender's script: the prefab's script runs with the lender's rights.
    ScriptCore spawner;
    ASSERT_TRUE(spawner.load(spawnerPath.c_str()));
    ScriptCore spawned;
    {
        ScriptRightsScope rights(spawner);
        ASSERT_TRUE(spawned.load(prefabScript.c_str()));
    }
    ASSERT_EQ(spawned.mod().id, "local-lender");
    TString pathMod, rightsMod;
    spawned.describeOrigin("MOD/v2.lua", pathMod, rightsMod);
    EXPECT_EQ(pathMod, "local-prefabs");
    EXPECT_EQ(rightsMod, "local-lender");
    TString unused;
    spawned.describeOrigin("LEVEL/v2.lua", unused, rightsMod);
    EXPECT_EQ(unused, "") << "only a MOD path names a mod's folder";

    // Restored while no mod folder is in force: the same file, the same rights.
    LogCapture log(LOG_WARNING);
    ScriptCore restored;
    TString resolved;
    ASSERT_TRUE(restored.loadSaved("MOD/v2.lua", pathMod, "local-lender", resolved));
    EXPECT_EQ(normalizePath(resolved), normalizePath(TString(prefabScript.c_str())));
    EXPECT_TRUE(restored.mLua.getGlobalBool("loaded"));
    EXPECT_EQ(restored.mod().id, "local-lender");
    EXPECT_EQ(restored.mod().folder, spawned.mod().folder) << "its files are its own mod's";
    EXPECT_TRUE(restored.rightsLent());
    EXPECT_FALSE(restored.isPrivileged());
    EXPECT_TRUE(log.lines().empty());

    const struct {
        const char* stored;
        const char* pathMod;
        const char* rightsMod;
        const char* why;
    } refused[] = {
        {"MOD/v2.lua", "local-gone", "", "mod local-gone, whose folder holds it, is not installed"},
        {"MOD/../lender/secret.lua", "local-prefabs", "", "it lies outside the folder of mod local-prefabs"},
        {"LEVEL/v2.lua", "local-prefabs", "", "names mod local-prefabs for a path that is no mod path"},
        {"MOD/v2.lua", "local-prefabs", "local-gone", "the rights of mod local-gone, which is not installed"},
        {"MOD/v2.lua", "local-prefabs", "local-idle", "the rights of mod local-idle, which is not active"},
        {"MOD/v2.lua", "local-prefabs", "builtin-core", "the rights of mod builtin-core, which a spawn never lends"},
        {"MOD/v2.lua", "local-prefabs", "dlc-pack", "the rights of mod dlc-pack, which a spawn never lends"},
        {"script/x.lua", "", "builtin-core", "the rights of mod builtin-core, which a spawn never lends"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.stored);
        SCOPED_TRACE(c.rightsMod);
        log.take();
        ScriptCore host;
        TString path = "data/script/x.lua";
        EXPECT_FALSE(host.loadSaved(c.stored, c.pathMod, c.rightsMod, path));
        EXPECT_FALSE(host.isLoaded());
        EXPECT_FALSE(host.mLua.getGlobalBool("loaded"));
        EXPECT_TRUE(log.contains(std::string("Script ") + c.stored + " is not restored: ")) << c.why;
        EXPECT_TRUE(log.contains(c.why)) << c.why;
    }
}

TEST_F(ScriptHostTest, ReloadingDropsTheOldStateButKeepsParametersAndEntities)
{
    const std::string path = write("state.lua", "t = {v = 0} x = 1");
    Hud hud;
    hud.setParam("speed", "5");
    hud.addEntity(7);
    ASSERT_TRUE(hud.load(path.c_str()));
    hud.mLua.setGlobalInt("x", 9);
    hud.startTween("x", 20.0f, SCRIPT_TWEEN_LINEAR, 10.0f);
    lua_State* L = hud.mLua.getState();
    lua_getglobal(L, "t");
    hud.startTableTween(luaL_ref(L, LUA_REGISTRYINDEX), "v", 1.0f, SCRIPT_TWEEN_LINEAR, 5.0f);
    EXPECT_EQ(hud.mTableTweens.count(), 1);
    // The table tween's reference belongs to the state that the reload replaces: it goes too.
    ASSERT_TRUE(hud.load(path.c_str()));
    EXPECT_EQ(hud.mLua.getGlobalInt("x"), 1);
    EXPECT_TRUE(hud.mTweens.isEmpty());
    EXPECT_TRUE(hud.mTableTweens.isEmpty());
    EXPECT_EQ(hud.mParams.count(), 1);
    EXPECT_EQ(hud.mEntities.count(), 1);
}

}  // namespace

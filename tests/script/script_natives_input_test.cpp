// The input natives and the platform, version and file natives of the core list, through a host
// whose tick hands it a game input built here, and through a stub platform.
#include <gtest/gtest.h>

#include <string>

#include "../support/scratch_folder.h"
#include "game/input/gameinput.h"
#include "game/input/input_settings.h"
#include "platform/services/achievement_manager.h"
#include "platform/services/input_backend.h"
#include "platform/services/user_manager.h"
#include "script/script_platform.h"
#include "script/scriptcore.h"
#include "tlib/base/tcamera.h"

namespace {

// Each test gets its own scratch folder and script host. The hooks and the platform link are set
// through free functions and would outlive a test, so they belong to the fixture's cleanup.
class NativesHost : public ::testing::Test {
protected:
    // Puts default hooks and an empty link back so the next test starts clean. This body runs
    // before the members are destroyed, so the host is still alive at this point.
    ~NativesHost() override
    {
        setScriptHostHooks(ScriptHostHooks());
        setScriptPlatformLink(ScriptPlatformLink());
    }

    // Writes the code as script.lua in the scratch folder and loads it from there. An empty string
    // is enough for tests that only call natives through eval().
    ScriptCore& load(const std::string& code)
    {
        const std::string path = folder / "script.lua";
        ScratchFolder::writeFile(path, code);
        EXPECT_TRUE(host.load(path.c_str()));
        return host;
    }
    // Runs the expression inside tostring() and reads the text back from the global "out". A
    // script error comes back as text starting with "error: ", so a failed call shows up in the
    // comparison. A native that returns nothing makes tostring() raise, but the native has already
    // run by then, so calls made only for their effect can ignore the result.
    std::string eval(const std::string& expression)
    {
        if (!host.mLua.runString(("out = tostring(" + expression + ")").c_str()))
            return std::string("error: ") + host.mLua.getLastError().c_str();
        return host.mLua.getGlobalString("out").c_str();
    }
    // Compares Lua's printed form, so numbers and booleans are written as text: 0.75 is "0.75".
    // The cases run in order on the same host, and a failure prints its expression.
    void expectAll(std::initializer_list<std::pair<const char*, const char*>> cases)
    {
        for (const auto& c : cases)
            EXPECT_EQ(eval(c.first), c.second) << c.first;
    }

    ScratchFolder folder;
    ScriptCore host;
};

// ---- Input ------------------------------------------------------------------------------------

TEST_F(NativesHost, NamesReadAsActionsKeysOrMouseButtons)
{
    load("");
    GameInput input;
    // Only down and value are set, not pressed, which is why InputDown('jump') is true while
    // InputPressed('jump') is false.
    input.actions[INPUT_ACTION_JUMP].down = true;
    input.actions[INPUT_ACTION_JUMP].value = 0.75f;
    input.onKeyDown('w');
    input.onButtonDown(3);
    input.onMouseMove(12, -4);
    input.onMouseWheel(2);
    // The natives answer from the input of the latest tick, so it has to be complete before this
    // call.
    host.tick(1.0f / 60.0f, input);
    expectAll({
        {"InputDown('jump')", "true"},
        {"InputDown('JUMP')", "true"},  // lower-cased before the lookup
        {"InputPressed('jump')", "false"},
        {"InputDown('w')", "true"},
        {"InputDown('W')", "true"},
        {"InputPressed('w')", "true"},
        {"InputReleased('w')", "false"},
        {"InputDown('rmb')", "true"},
        {"InputDown('lmb')", "false"},
        {"InputDown('any')", "true"},
        {"InputDown('gamepad_button_a')", "false"},  // pad buttons answer only through actions
        {"InputDown('nonsense')", "false"},
        {"InputDown()", "false"},
        {"InputValue('jump')", "0.75"},
        {"InputValue('w')", "1"},
        {"InputValue('rmb')", "0"},  // "rmb" is an action first: its value, not the button's
        {"InputValue('mousedx')", "12"},
        {"InputValue('mousedy')", "-4"},
        {"InputValue('mousewheel')", "2"},
        {"InputValue('nonsense')", "0"},
        {"InputLastPressedKey()", "W"},
    });

    // Clearing quiets this script's copy for the rest of the frame; the next frame restores it.
    eval("InputClear()");
    expectAll({{"InputDown('jump')", "false"}, {"InputDown('any')", "false"}, {"InputLastPressedKey()", ""}});
    // The same input object is handed over again, unchanged by the clear, so jump is down once
    // more.
    host.tick(1.0f / 60.0f, input);
    EXPECT_EQ(eval("InputDown('jump')"), "true");
}

TEST_F(NativesHost, AnyCoversEveryActionKeyAndMouseButton)
{
    load("");
    // Each entry feeds a single source into an otherwise empty input, so "any" can only be true
    // because of that source.
    const struct {
        void (*feed)(GameInput&);
        const char* what;
    } cases[] = {
        {[](GameInput& in) { in.actions[INPUT_ACTION_CROUCH].pressed = true; }, "an action"},
        {[](GameInput& in) { in.onKeyDown('q'); }, "a key"},
        {[](GameInput& in) { in.onButtonDown(1); }, "the left button"},
        {[](GameInput& in) { in.onButtonDown(2); }, "the middle button"},
        {[](GameInput& in) { in.onButtonDown(3); }, "the right button"},
    };
    for (const auto& c : cases) {
        GameInput input;
        c.feed(input);
        host.tick(1.0f / 60.0f, input);
        EXPECT_EQ(eval("InputPressed('any')"), "true") << c.what;
    }
    // An empty input after the last case shows that the right button's press is not carried into
    // the next frame.
    host.tick(1.0f / 60.0f, GameInput());
    EXPECT_EQ(eval("InputPressed('any')"), "false");
}

TEST_F(NativesHost, LowestPressedKeyNamesItself)
{
    load("");
    GameInput input;
    // Both keys go down in one frame and b is fed first, yet the answer is A.
    input.onKeyDown('b');
    input.onKeyDown('a');
    host.tick(1.0f / 60.0f, input);
    EXPECT_EQ(eval("InputLastPressedKey()"), "A");
}

// A UI layer that never owns the input, drawing through the script's own draw.
class DeafUi : public ScriptUiLayer {
public:
    explicit DeafUi(ScriptCore& host) : host(host) {}
    void registerFunctions() override {}
    void preloadSounds(const TString&) override {}
    void updateSoundLoops() override {}
    void beginFrame(int, int, const TCamera&) override {}
    // Calls the script's draw function from inside the layer's draw, so the natives in it run
    // while the UI is drawing.
    void draw(TFbo*, TFbo*) override { host.mLua.callGlobal("draw"); }
    bool receivesInput() const override { return false; }
    ScriptCore& host;
};

TEST_F(NativesHost, DrawOfAUiWithoutTheInputHearsNothing)
{
    ScriptHostHooks hooks;
    hooks.createUi = [](ScriptCore& h) -> ScriptUiLayer* { return new DeafUi(h); };
    setScriptHostHooks(hooks);
    // The answers depend on the phase in which the natives are called, so the script stores them
    // in globals that are read after both phases have run.
    load("function tick() inTick = InputPressed('esc') end\n"
         "function draw() inDraw = InputPressed('esc') valueInDraw = InputValue('esc') end\n");
    GameInput input;
    int esc = 0;
    // Stops the test if the name is unknown, since esc would stay 0 and the wrong key would be
    // fed.
    ASSERT_TRUE(keyCodeFromName("esc", esc));
    input.onKeyDown(esc);
    host.tick(1.0f / 60.0f, input);
    host.draw(nullptr, nullptr, 640, 480, TCamera());
    EXPECT_TRUE(host.mLua.getGlobalBool("inTick"));
    EXPECT_FALSE(host.mLua.getGlobalBool("inDraw"));
    EXPECT_EQ(host.mLua.getGlobalFloat("valueInDraw"), 0.0f);
}

// ---- Platform --------------------------------------------------------------------------------

class RecordingAchievements : public AchievementManager {
public:
    bool isAchievementCompleted(const TString& name, int32_t) override { return name == "done"; }
    void completeAchievement(const TString& name, int32_t) override { calls += "complete " + std::string(name.c_str()) + ";"; }
    void activityEnd(const TString& activity, int32_t outcome) override
    {
        calls += "end " + std::string(activity.c_str()) + " " + std::to_string(outcome) + ";";
    }
    void activityResume(const TString& activity, const TArray<TString>& tasks) override
    {
        calls += "resume " + std::string(activity.c_str()) + " " + std::to_string(tasks.count()) + ";";
    }
    // One running log with a semicolon after each call, so a single comparison checks order,
    // arguments and number of calls.
    std::string calls;
};

class OnePadBackend : public InputBackend {
public:
    bool hasController(uint8_t pad) override
    {
        asked = pad;
        return pad == 0;
    }
    // Packs both arguments into one number. A pad is at most 255, so it never spills into the
    // action's thousands: action 4 with pad 2 gives 4002.
    void resetToggleState(uint8_t action, uint8_t pad) override { reset = action * 1000 + pad; }
    int asked = -1;
    int reset = -1;
};

TEST_F(NativesHost, PlatformQueriesAndActivitiesReachThePlatform)
{
    RecordingAchievements achievements;
    OnePadBackend backend;
    TUserManagerNull users;
    users.addLocalUser();
    ScriptPlatformLink link;
    // The link holds plain pointers to locals of this test, so it is only good until the test body
    // ends; the fixture's destructor then drops it.
    link.achievements = &achievements;
    link.input = &backend;
    link.users = &users;
    setScriptPlatformLink(link);
    load("");
    expectAll({
        {"IsRunningOnPC()", "true"},
        {"IsRunningOnSteam()", "true"},
        {"IsRunningOnSteamDeck()", "false"},
        {"IsRunningOnXboxX()", "false"},
        {"IsRunningOnSwitch()", "false"},
        {"GetUserNickname()", "$USER_NAME"},
        {"GetUserNickname(3)", ""},
        {"GetUserNickname(0/0)", "$USER_NAME"},
        {"HasInputController()", "true"},
        {"HasInputController(7)", "false"},  // no user for player 7: the back end hears pad 255
    });
    // The back end keeps only the last pad asked about, so this relies on HasInputController(7)
    // being the last query in the list above.
    EXPECT_EQ(backend.asked, 255);
    eval("InputResetOnTransition(2)");
    EXPECT_EQ(backend.reset, INPUT_ACTION_CROUCH * 1000 + 2);

    eval("ActivityEnd('race', 3.9)");
    eval("ActivityEnd('race')");
    eval("ActivityResume('race', 'a b  c')");
    // 3.9 is cut to 3, a missing outcome becomes 0, and 'a b  c' splits into three tasks because
    // the double space adds no empty one.
    EXPECT_EQ(achievements.calls, "end race 3;end race 0;resume race 3;");

    // Only the level's achievements script may unlock: a plain level script is ignored, and the
    // completed test gives it no value at all.
    eval("CompleteAchievement('first')");
    EXPECT_EQ(achievements.calls.find("complete"), std::string::npos);
    // select('#') counts the returned values, which tells no value apart from a nil.
    EXPECT_EQ(eval("select('#', IsAchievementCompleted('done'))"), "0");
}

TEST_F(NativesHost, PlatformFunctionsAreInternalOnly)
{
    const std::string functions[] = {"IsRunningOnPC", "IsRunningOnXboxS", "HasInputController", "CompleteAchievement",
                                     "SetPresence", "ActivityTerminate"};
    const struct {
        int32_t sourceKind;
        bool allowed;
    } kinds[] = {{0, true}, {1, true}, {2, false}, {3, false}, {4, false}};
    for (const auto& kind : kinds) {
        // Being static, it can be read by the lambda below without a capture. It is set anew in
        // each round before the host loads.
        static int32_t gKind;
        gKind = kind.sourceKind;
        ScriptHostHooks hooks;
        // Answers true for every path, so the script loaded below counts as part of a mod of the
        // current source kind.
        hooks.findModByPath = [](const TString& path, ScriptMod& mod) {
            mod.id = "local-test";
            mod.sourceKind = gKind;
            return true;
        };
        setScriptHostHooks(hooks);
        // A fresh host per kind, loaded after the hooks are in place, so nothing from the previous
        // kind lingers.
        ScriptCore modHost;
        const std::string path = folder / "mod.lua";
        ScratchFolder::writeFile(path, "");
        ASSERT_TRUE(modHost.load(path.c_str()));
        for (const std::string& f : functions) {
            const bool ran = modHost.mLua.runString((f + "()").c_str());
            EXPECT_EQ(ran, kind.allowed) << f << " from source kind " << kind.sourceKind;
            if (!ran) {
                // Searches for the message instead of comparing the whole text, since Lua may put
                // the chunk name and line in front of it.
                EXPECT_NE(std::string(modHost.mLua.getLastError().c_str())
                              .find("Error: " + f + " function is only for internal usage"),
                          std::string::npos)
                    << modHost.mLua.getLastError().c_str();
            }
        }
    }
}

TEST_F(NativesHost, VersionAndFiles)
{
    ScratchFolder::writeFile(folder / "here.txt", "x");
    load("");
    expectAll({
        {"GetVersion()", "1.5.4"},
        {"HasVersion('1.5.4')", "true"},
        {"HasVersion('1.4.0')", "true"},
        {"HasVersion('1.6.0')", "false"},
        {"HasVersion('2')", "true"},  // no dots reads as 0.0.0
        {"HasFile('here.txt')", "true"},  // beside the script
        {"HasFile('missing.txt')", "false"},
        {"HasFile('../here.txt')", "false"},
        {"HasFile('')", "false"},
    });
}

}  // namespace

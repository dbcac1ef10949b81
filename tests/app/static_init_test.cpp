#include "game/input/input_settings.h"
#include "script/language.h"
#include "script/script_userdata.h"
#include "tlib/script/tscript_registration.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

void nativeOne(void*, TLuaStack&, TLuaStack&) {}
void nativeTwo(void*, TLuaStack&, TLuaStack&) {}

// Two nodes linked while the test program constructs its globals, as every native function's are.
SCRIPT_FUNCTION(SCRIPT_LIST_MATHS, nativeOne, "TestNativeOne");
SCRIPT_FUNCTION(SCRIPT_LIST_MATHS, nativeTwo, "TestNativeTwo");

std::vector<std::string> names(ScriptFunctionList list)
{
    std::vector<std::string> out;
    for (const ScriptFunctionRegistration* n = scriptFunctionList(list); n; n = n->next)
        out.push_back(n->name);
    return out;
}

TEST(ScriptFunctionRegistrationTest, NodesLinkIntoTheirOwnListBeforeMain)
{
    const std::vector<std::string> maths = names(SCRIPT_LIST_MATHS);
    EXPECT_NE(std::find(maths.begin(), maths.end(), "TestNativeOne"), maths.end());
    EXPECT_NE(std::find(maths.begin(), maths.end(), "TestNativeTwo"), maths.end());
    for (ScriptFunctionList other : {SCRIPT_LIST_GAME, SCRIPT_LIST_CORE, SCRIPT_LIST_UI}) {
        const std::vector<std::string> list = names(other);
        EXPECT_EQ(std::find(list.begin(), list.end(), "TestNativeOne"), list.end()) << other;
    }
    EXPECT_EQ(scriptFunctionList(ScriptFunctionList(4)), nullptr);
    EXPECT_EQ(scriptFunctionList(ScriptFunctionList(-1)), nullptr);

    // A node for a list that does not exist links nowhere.
    ScriptFunctionRegistration stray(ScriptFunctionList(9), nativeOne, "Stray");
    EXPECT_EQ(stray.next, nullptr);
    EXPECT_EQ(names(SCRIPT_LIST_MATHS), maths);
}

TEST(ScriptUserdataTest, StartupRegistersTheEffectTypesAndKeepsExistingEntries)
{
    TLuaUserdataRegistry& registry = TLuaUserdataRegistry::instance();
    for (const char* name : {"fire", "smoke", "trail"})
        EXPECT_TRUE(registry.contains(name)) << name;
    EXPECT_FALSE(registry.contains("water"));
    TLuaUserdata* smoke = registry.create("smoke");
    EXPECT_NE(dynamic_cast<TLuaUserdataWrapper<USmokeUserdata>*>(smoke), nullptr);
    smoke->~TLuaUserdata();
    TFreeFunc(smoke);
    EXPECT_EQ(registry.create("water"), nullptr);

    // A type registered before the start-up step keeps its own factory.
    static TLuaUserdataWrapper<UFireUserdata> sentinel;
    TLuaUserdataFactory own = [] { return static_cast<TLuaUserdata*>(&sentinel); };
    TLuaUserdataFactory original = registry.findOrInsert("fire").factory;
    registry.findOrInsert("fire").factory = own;
    registerScriptUserdataTypes();
    EXPECT_EQ(registry.findOrInsert("fire").factory, own);
    registry.findOrInsert("fire").factory = original;

    TLuaUserdataRegistry::Entry& fresh = registry.findOrInsert("test-type");
    EXPECT_EQ(fresh.factory, nullptr);
    EXPECT_EQ(&registry.findOrInsert("test-type"), &fresh);
}

TEST(InputSettingsTest, DefaultsBeforeTheSettingsFileIsRead)
{
    const InputSettings& s = inputSettings();
    EXPECT_EQ(s.mouseSensitivity, 1.0f);
    EXPECT_EQ(s.mouseZoomSensitivity, 1.0f);
    EXPECT_EQ(s.virtualMouseSensitivity, 1.0f);
    EXPECT_EQ(s.deviceEnumerationIntervalMs, 1000);
    for (const GamepadAxisSettings& axis : {s.gamepad.sticks[0], s.gamepad.sticks[1], s.gamepad.triggers[0],
                                            s.gamepad.triggers[1]}) {
        EXPECT_EQ(axis.innerDeadzone, 0.12f);
        EXPECT_EQ(axis.outerDeadzone, 0.0f);
        EXPECT_EQ(axis.curveIndex, 0);
        EXPECT_FALSE(axis.flag);
        EXPECT_TRUE(axis.entries.isEmpty());
    }
    EXPECT_EQ(s.gamepad.scale[2], 1.0f);
    EXPECT_TRUE(s.gamepad.flags[0] && s.gamepad.flags[1]);
    EXPECT_EQ(s.gamepad.actionWords[44][3], 0u);
    EXPECT_TRUE(s.gamepad.map.isEmpty());
    EXPECT_TRUE(s.keyTexts[INPUT_ACTION_PAUSE].isEmpty());
    EXPECT_TRUE(s.curves.isEmpty());
}

TEST(LanguageTextsTest, EventNameAndEmptyFontKey)
{
    EXPECT_EQ(languageChangedEvent, "LanguageChanged");
    EXPECT_TRUE(languageFontKey.isEmpty());
}

}  // namespace

/*
 * Checks state that is already in place when the tests start: native functions linked into
 * per-list chains during global construction, and userdata factories held in a process-wide
 * registry. Two dummy natives are linked at namespace scope, and the first test walks the chains
 * to find them. The registry test overwrites a live entry, so it has to put the old factory back
 * before it ends. The last test checks two language globals.
 */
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

// Follows the next pointers from the list head and copies each name, so an empty list gives an
// empty vector.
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
    // Numbers outside the known lists, here 4 and -1, must give a null head.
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
    // The object is torn down in two steps, destructor first and then TFreeFunc on its storage,
    // instead of with delete.
    smoke->~TLuaUserdata();
    TFreeFunc(smoke);
    EXPECT_EQ(registry.create("water"), nullptr);

    // A type registered before the start-up step keeps its own factory.
    static TLuaUserdataWrapper<UFireUserdata> sentinel;
    // The sentinel is static, so the lambda can reach it without a capture.
    TLuaUserdataFactory own = [] { return static_cast<TLuaUserdata*>(&sentinel); };
    TLuaUserdataFactory original = registry.findOrInsert("fire").factory;
    registry.findOrInsert("fire").factory = own;
    registerScriptUserdataTypes();
    EXPECT_EQ(registry.findOrInsert("fire").factory, own);
    // The registry outlives this test; left in place, the replacement would hand the static
    // sentinel to later creators of "fire".
    registry.findOrInsert("fire").factory = original;

    TLuaUserdataRegistry::Entry& fresh = registry.findOrInsert("test-type");
    EXPECT_EQ(fresh.factory, nullptr);
    // Comparing addresses shows that a repeated lookup returns the same entry, not a second one.
    EXPECT_EQ(&registry.findOrInsert("test-type"), &fresh);
}

TEST(LanguageTextsTest, EventNameAndEmptyFontKey)
{
    EXPECT_EQ(languageChangedEvent, "LanguageChanged");
    EXPECT_TRUE(languageFontKey.isEmpty());
}

}  // namespace

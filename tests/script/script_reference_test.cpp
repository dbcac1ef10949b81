// The mod author's script reference (docs/script-reference.md) is made from the registration
// lists; these tests keep the committed file and the lists' signatures in step with the code.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "script/script_natives.h"
#include "script/script_reference.h"
#include "tlib/script/tscript_registration.h"

namespace {

// Every function says what it takes and gives, so that the reference has a row to show for it.
TEST(ScriptReferenceTest, EveryFunctionHasItsArgumentsAndResults)
{
    linkScriptNatives();
    for (int list = 0; list < SCRIPT_LIST_COUNT; list++)
        for (const ScriptFunctionRegistration* n = scriptFunctionList(ScriptFunctionList(list)); n; n = n->next) {
            if (std::string(n->name).compare(0, 4, "Test") == 0)
                continue;
            const std::string signature = n->signature;
            const size_t arrow = signature.find(" -> ");
            EXPECT_TRUE(arrow != std::string::npos && arrow > 0 && arrow + 4 < signature.size())
                << n->name << ": its registration gives no \"arguments -> results\" (\"" << signature << "\")";
        }
}

TEST(ScriptReferenceTest, TheCommittedReferenceIsWhatTheListsGive)
{
    std::ifstream file(std::string(SKV_SOURCE_DIR) + "/docs/script-reference.md", std::ios::binary);
    const std::string committed((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const TString made = scriptReferenceMarkdown();
    EXPECT_TRUE(committed == made.c_str())
        << "docs/script-reference.md is not what the registration lists give; regenerate it with\n"
           "    build/release/tools/scriptref/scriptref docs/script-reference.md";
    // What a mod author looks up first is there, with its arguments.
    for (const char* row : {"| `UiText` | text (string), move", "| `UiFont` | path (string), size (integer) | none |",
                            "| `RegisterTool` | id (string), name (string), file (string)", "| `Spawn` | content"})
        EXPECT_NE(made.find(row), -1) << row;
}

}  // namespace

// The scripting guide's table of script functions by list (docs/scripting.md) is kept true by
// this test: its counts must be the lengths of the registration lists. It prints every list with its names as it goes, so
// `script_tests --gtest_filter=ScriptFunctionLists*` is also the tool that lists them.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "script/script_natives.h"
#include "tlib/script/tscript_registration.h"

namespace {

// The count in the guide's row "| <list> | <count> |", or -1 when the row is missing.
int readmeCount(const std::string& readme, const std::string& list)
{
    std::istringstream lines(readme);
    std::string line;
    const std::string head = "| " + list + " | ";
    while (std::getline(lines, line))
        if (line.compare(0, head.size(), head) == 0)
            return std::atoi(line.c_str() + head.size());
    return -1;
}

TEST(ScriptFunctionListsTest, ReadmeCountsMatchTheRegistrationLists)
{
    linkScriptNatives();
    std::ifstream file(std::string(SKV_SOURCE_DIR) + "/docs/scripting.md");
    ASSERT_TRUE(file.good());
    const std::string readme((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());

    const struct {
        ScriptFunctionList list;
        const char* name;
    } lists[] = {{SCRIPT_LIST_CORE, "core"}, {SCRIPT_LIST_MATHS, "maths"}, {SCRIPT_LIST_GAME, "game"}, {SCRIPT_LIST_UI, "UI"}};
    for (const auto& l : lists) {
        std::set<std::string> names;
        std::string text;
        for (const ScriptFunctionRegistration* n = scriptFunctionList(l.list); n; n = n->next) {
            // Test programs register natives of their own, all named "Test...".
            if (std::string(n->name).compare(0, 4, "Test") == 0)
                continue;
            EXPECT_TRUE(names.insert(n->name).second) << n->name << " is registered twice on the " << l.name << " list";
            text = std::string(n->name) + (text.empty() ? "" : " ") + text;
        }
        printf("%s (%d): %s\n", l.name, int(names.size()), text.c_str());
        EXPECT_EQ(readmeCount(readme, l.name), int(names.size())) << "the scripting guide's row of the " << l.name << " list";
    }
}

}  // namespace

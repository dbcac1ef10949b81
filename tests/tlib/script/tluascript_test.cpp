// The Lua script object the shader option conditions run on: chunks, protected calls of
// globals, the globals' conversions, and errors that are kept and logged, never fatal.
#include <gtest/gtest.h>

#include "../../support/log_capture.h"
#include "tlib/script/tluascript.h"

TEST(LuaScriptTest, GlobalsReadAsTheirTypesAllow)
{
    TLuaScript script;
    ASSERT_TRUE(script.runSource("globals", "b = true; one = 1; f = 2.75; neg = -2.5; s = 'text'; ns = '12'; t = {}"));
    const struct {
        const char* name;
        bool asBool;
        int asInt;
        const char* asString;
    } cases[] = {
        {"b", true, 0, ""},           {"one", false, 1, "1"},  {"f", false, 2, "2.75"}, {"neg", false, -2, "-2.5"},
        {"s", false, 0, "text"},      {"ns", false, 12, "12"}, {"t", false, 0, ""},     {"missing", false, 0, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(script.getGlobalBool(c.name), c.asBool) << c.name;
        EXPECT_EQ(script.getGlobalInt(c.name), c.asInt) << c.name;
        EXPECT_EQ(std::string(script.getGlobalString(c.name).c_str()), c.asString) << c.name;
    }
    script.setGlobalInt("Texture", 3);
    ASSERT_TRUE(script.runSource("use", "doubled = Texture * 2"));
    EXPECT_EQ(script.getGlobalInt("doubled"), 6);
}

TEST(LuaScriptTest, ErrorsAreKeptAndLoggedWithTheScriptTag)
{
    LogCapture log(LOG_ERROR, LOG_TAG_SCRIPT);
    TLuaScript script;
    EXPECT_FALSE(script.runSource("broken", "x = = 1"));
    EXPECT_TRUE(std::string(script.getLastError().c_str()).find("broken") != std::string::npos);
    EXPECT_FALSE(script.runSource("raises", "error('boom')"));
    EXPECT_TRUE(log.contains("boom"));
    ASSERT_TRUE(script.runSource("funcs", "n = 5; function ok() n = n + 1 end; function bad() error('inner') end"));
    EXPECT_TRUE(script.callGlobal("ok"));
    EXPECT_EQ(script.getGlobalInt("n"), 6);
    EXPECT_FALSE(script.callGlobal("bad"));
    EXPECT_FALSE(script.callGlobal("n"));
    EXPECT_EQ(std::string(script.getLastError().c_str()), "Attemt to call non-existent function: n");
    EXPECT_EQ(log.count("Attemt to call non-existent function: n"), 1u);
    // The state stays usable after every failure.
    EXPECT_TRUE(script.callGlobal("ok"));
    EXPECT_EQ(script.getGlobalInt("n"), 7);
}

TEST(LuaScriptTest, OnlyBaseTableStringAndMathAreOpen)
{
    TLuaScript script;
    ASSERT_TRUE(script.runSource("libs", "t = type(table.insert) .. type(string.format) .. type(math.floor) .. "
                                         "type(io) .. type(os) .. type(debug) .. type(require)"));
    EXPECT_EQ(std::string(script.getGlobalString("t").c_str()), "functionfunctionfunctionnilnilnilnil");
}

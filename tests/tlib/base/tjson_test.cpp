#include "tlib/base/tjson.h"

#include "../../support/scratch_folder.h"
#include "tlib/base/tstring.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using TJson::Element;

namespace {

std::string json(const Element& e, bool pretty) { return e.toJson(pretty, 2, 1).c_str(); }

Element parse(const std::string& text) { return TJson::parseText(text.data(), text.size()); }

// The message of the exception that reading the text throws, and whether it was the
// end-of-text kind.
std::string readError(const std::string& text, bool* endOfText = nullptr)
{
    try {
        parse(text);
    } catch (const TJson::ParseError& e) {
        if (endOfText)
            *endOfText = false;
        return e.what();
    } catch (const ParseError& e) {
        if (endOfText)
            *endOfText = true;
        return e.what();
    }
    return "(no error)";
}

} // namespace

TEST(JsonTest, PrintsScalarsAndEscapes)
{
    struct {
        Element value;
        const char* text;
    } cases[] = {
        {Element(), "null"},
        {Element(true), "true"},
        {Element(false), "false"},
        {Element(2), "2"},
        {Element(-17), "-17"},
        {Element(2.0), "2.0"},
        {Element(0.5), "0.5"},
        {Element(0.1), "0.1000000015"},  // through float, ten decimals
        {Element("line\nfeed\ttab \"q\" back\\slash /"), "\"line\\nfeed\\ttab \\\"q\\\" back\\\\slash /\""},
        {Element("\b\f\r"), "\"\\b\\f\\r\""},
        {Element("\x01 caf\xC3\xA9\x1f\x7f"), "\"\\u0001 caf\xC3\xA9\\u001f\x7f\""},  // controls escaped, UTF-8 and DEL kept
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json(c.value, false), c.text);
        EXPECT_EQ(json(c.value, true), c.text);
    }
}

TEST(JsonTest, PrintsObjectsAndArraysCompactAndPretty)
{
    Element o;
    o["a"] = Element(1);
    Element& b = o["b"];
    b["c"].push(Element(1));
    b["c"].push(Element(2));
    // Members print in slot order, which the key hashes decide: here "b" before "a".
    EXPECT_EQ(json(o, false), "{\"b\":{\"c\":[1,2]},\"a\":1}");
    EXPECT_EQ(json(o, true), "{\n"
                             "  \"b\": {\n"
                             "    \"c\": [1, 2]\n"
                             "  },\n"
                             "  \"a\": 1\n"
                             "}");

    Element empty;
    empty.setType(TJson::TypeObject);
    EXPECT_EQ(json(empty, false), "{}");
    EXPECT_EQ(json(empty, true), "{\n}");
    empty.setType(TJson::TypeArray);
    EXPECT_EQ(json(empty, false), "[]");
    EXPECT_EQ(json(empty, true), "[]");

    // Keys escape as strings do, so that standard tools read them and they read back as the
    // same key (a raw backslash would start an escape and name another key).
    Element keys;
    keys["say \"x\""] = Element(1);
    EXPECT_EQ(json(keys, false), "{\"say \\\"x\\\"\":1}");
    Element raw;
    raw["back\\slash\nfeed\x02"] = Element(1);
    EXPECT_EQ(json(raw, false), "{\"back\\\\slash\\nfeed\\u0002\":1}");
    EXPECT_EQ(parse(json(raw, false)).asObject()->count(), 1);
    EXPECT_NE(parse(json(raw, false)).asObject()->find(TStringView("back\\slash\nfeed\\u0002")), nullptr);
}

TEST(JsonTest, PrintsAnOutline)
{
    Element o;
    o["name"] = Element("crash");
    EXPECT_EQ(std::string(o.toYaml(2, 0, false).c_str()), "name: \"crash\"");
    Element list;
    list.push(Element(1));
    list.push(Element("two"));
    EXPECT_EQ(std::string(list.toYaml(2, 1, false).c_str()), "  - 1\n  - \"two\"");
    Element nested;
    nested["mods"] = list;
    EXPECT_EQ(std::string(nested.toYaml(2, 0, false).c_str()), "mods: \n  - 1\n  - \"two\"");
}

TEST(JsonTest, SetTypeAndDeepCopies)
{
    Element e;
    e["k"] = Element(1);
    e.setType(TJson::TypeObject);  // unchanged: keeps the members
    EXPECT_EQ(e.asObject()->count(), 1);
    e.setType(TJson::TypeInt);
    EXPECT_EQ(e.asInt(), 0);
    e.setType(TJson::TypeObject);
    EXPECT_EQ(e.asObject()->count(), 0);

    auto arrayOf = [](int n) {
        Element a;
        a.setType(TJson::TypeArray);
        for (int i = 0; i < n; i++)
            a.push(Element(i * 10));
        return a;
    };
    Element three = arrayOf(3);
    for (int before : {5, 1, 0}) {
        Element target = arrayOf(before);
        target.assign(three);
        EXPECT_EQ(json(target, false), "[0,10,20]") << before;
    }

    // Copies are deep: changing the copy leaves the source alone.
    Element source;
    source["list"] = three;
    source["name"] = Element("s");
    Element copy(source);
    copy["list"].asArray()->pop();
    copy["name"].setString("changed");
    EXPECT_EQ(source["list"].asArray()->count(), 3);
    EXPECT_EQ(*source["name"].asString(), "s");

    // A source inside the target survives the assignment.
    Element tree;
    tree["inner"]["x"] = Element(7);
    tree.assign(tree["inner"]);
    EXPECT_EQ(json(tree, false), "{\"x\":7}");
    tree = static_cast<Element&&>(tree["x"]);
    EXPECT_EQ(tree.asInt(), 7);

    // set consumes its key and element.
    Element holder;
    TString key("k");
    Element value("v");
    holder.set(static_cast<TString&&>(key), static_cast<Element&&>(value));
    EXPECT_TRUE(value.isNull());
    EXPECT_EQ(json(holder, false), "{\"k\":\"v\"}");
}

TEST(JsonTest, ReadsValues)
{
    Element a = parse(" [1, 2.5,-3e2 , \"a\\u0041b\", true, false, null, [], {}, 4E-1, \"\\\"\\/\\b\\f\\n\\r\\t\\q\"] ");
    ASSERT_EQ(a.type, TJson::TypeArray);
    const TJson::Array& items = *a.asArray();
    ASSERT_EQ(items.count(), 11);
    EXPECT_EQ(items[0].type, TJson::TypeInt);
    EXPECT_EQ(items[0].asInt(), 1);
    EXPECT_EQ(items[1].type, TJson::TypeReal);
    EXPECT_EQ(items[1].asReal(), 2.5);
    EXPECT_EQ(items[2].type, TJson::TypeReal);
    EXPECT_EQ(items[2].asReal(), -300.0);
    EXPECT_EQ(*items[3].asString(), "a\\u0041b");  // the escape is kept, not decoded
    EXPECT_TRUE(items[4].asBool());
    EXPECT_EQ(items[5].type, TJson::TypeBool);
    EXPECT_FALSE(items[5].asBool());
    EXPECT_TRUE(items[6].isNull());
    EXPECT_EQ(items[7].asArray()->count(), 0);
    EXPECT_EQ(items[8].asObject()->count(), 0);
    EXPECT_NEAR(items[9].asReal(), 0.4, 1e-12);
    EXPECT_EQ(*items[10].asString(), "\"/\b\f\n\r\t\\");  // an unknown escape keeps the backslash only

    // A later duplicate key replaces the earlier value; keys of other kinds become their text.
    Element o = parse("{\"a\": 1, \"a\": 2, true: \"yes\"}");
    EXPECT_EQ(o.asObject()->count(), 2);
    EXPECT_EQ(o["a"].asInt(), 2);
    EXPECT_EQ(*o["true"].asString(), "yes");

    // A document of one value, up to the end of the text.
    EXPECT_EQ(parse("12").asInt(), 12);
    EXPECT_TRUE(parse("true").asBool());

    // Long texts read and print in linear time (a text grown byte by byte would not finish).
    std::string longText = "\"";
    for (int i = 0; i < 500000; i++)
        longText += "ab\\n";
    longText += "\"";
    Element big = parse(longText);
    EXPECT_EQ(big.asString()->length(), 1500000);
    EXPECT_EQ(json(big, false), longText);

    // The printed form reads back to the same text.
    Element report;
    report["message"] = Element("out of \"memory\"\n");
    report["gpu"]["vendor"] = Element("x");
    report["mods"].push(Element(1));
    report["mods"].push(Element(0.25));
    std::string pretty = json(report, true);
    EXPECT_EQ(json(parse(pretty), true), pretty);
}

TEST(JsonTest, ReadsNumbersAsStandardJsonWritesThem)
{
    // Numbers from other writers: positive exponents, integers past 32 bits, and reals that
    // must come out as the nearest double, as a standard reader gives them.
    struct {
        const char* text;
        int type;
        double value;
    } cases[] = {
        {"1e+2", TJson::TypeReal, 100.0},
        {"1E+2", TJson::TypeReal, 100.0},
        {"0e+1", TJson::TypeReal, 0.0},
        {"-1.0e+28", TJson::TypeReal, -1.0e28},
        {"123e45", TJson::TypeReal, 123e45},
        {"0.1", TJson::TypeReal, 0.1},
        {"2.2250738585072014e-308", TJson::TypeReal, 2.2250738585072014e-308},
        {"2147483647", TJson::TypeInt, 2147483647.0},
        {"-2147483648", TJson::TypeInt, -2147483648.0},
        {"2147483648", TJson::TypeReal, 2147483648.0},
        {"-9007199254740993", TJson::TypeReal, -9007199254740992.0},
        {"123456789012345678901234567890", TJson::TypeReal, 1.2345678901234568e29},
    };
    for (const auto& c : cases) {
        Element list = parse(std::string("[") + c.text + "]");
        const Element& e = (*list.asArray())[0];
        EXPECT_EQ(e.type, c.type) << c.text;
        EXPECT_EQ(e.asReal(), c.value) << c.text; // exact: the nearest double, not off in the last place
    }
    EXPECT_EQ(parse("2147483647").asInt(), 2147483647);
}

TEST(JsonTest, RefusesBadText)
{
    struct {
        const char* text;
        const char* message;
        bool endOfText;
    } cases[] = {
        {"x", "ERROR: Parse: Unknown starting character 'x' at position 0", false},
        {"[1x]", "ERROR: Parse: Unknown starting character 'x' at position 2", false},
        {"[\"a\";2]", "ERROR: Array: Expected ',' or ']', found ';' at position 4\n", false},
        {"{\"a\" 1}", "Error: Object: Expected colon, found '1' at position 5\n", false},
        {"{\"a\":\"b\";}", "ERROR: Object: Expected comma, found ';' at position 8\n", false},
        {"[tru ]", "ERROR: Bool: Expected 'true' or 'false', found 'tru ]' at position 1\n", false},
        {"nul", "Error: Unxpected end of file at position 0\n", false},  // inside a literal
        {"[nill]", "ERROR: Null: Expected 'null', found 'nill' at position 1\n", false},
        {"\"\\u12G4\"", "ERROR: String: Expected hex character in unicode escape, found 'G' at position 5\n", false},
        {"[1,", "ERROR: Parse: Unknown starting character '\\0' at position 3", false},  // the final 0
        {"[1,\"", "Error: Unxpected end of file at position 5\n", true},
        {"\"open", "Error: Unxpected end of file at position 6\n", true},
        {"", "ERROR: Parse: Unknown starting character '\\0' at position 0", false},
    };
    for (const auto& c : cases) {
        bool endOfText = !c.endOfText;
        EXPECT_EQ(readError(c.text, &endOfText), c.message) << c.text;
        EXPECT_EQ(endOfText, c.endOfText) << c.text;
    }

    // Nesting is capped, so hostile text cannot exhaust the stack.
    std::string deep(100000, '[');
    EXPECT_NE(readError(deep).find("Nesting deeper than 256"), std::string::npos);
    std::string ok(TJson::MaxReadDepth, '[');
    ok += std::string(TJson::MaxReadDepth, ']');
    EXPECT_EQ(parse(ok).type, TJson::TypeArray);

    // The non-throwing forms report failure with a result.
    Element out(5);
    EXPECT_FALSE(TJson::tryParseText("{\"a\":", 5, out));
    EXPECT_TRUE(TJson::tryParseText("[1]", 3, out));
    EXPECT_EQ(out.asArray()->count(), 1);
}

TEST(JsonTest, ReadsFiles)
{
    std::string path = std::string(getenv("SKV_TEST_ROOT")) + "/report.json";
    ScratchFolder::writeFile(path, "{\"memory\": {\"used\": 12}}\n");
    EXPECT_EQ(TJson::parseFile(path.c_str())["memory"]["used"].asInt(), 12);

    EXPECT_TRUE(TJson::parseFile((path + ".missing").c_str()).isNull());
    Element out;
    EXPECT_FALSE(TJson::tryParseFile((path + ".missing").c_str(), out));
}

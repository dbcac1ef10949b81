#include "tlib/base/txml.h"

#include "../../support/log_capture.h"
#include "../../support/scratch_folder.h"
#include "tlib/base/tcost_account.h"
#include "tlib/base/tstream.h"
#include "tlib/base/tstring.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool parseText(TXmlReader& xml, const std::string& text)
{
    TMemoryStream s;
    s.write(text.data(), text.size());
    return xml.parse(s, (int)text.size());
}

std::string printed(TXmlWriter& w)
{
    TMemoryStream out;
    EXPECT_TRUE(w.save(out));
    return std::string((const char*)out.getData(), out.getSize());
}

// A small level in the shape the scene writes: nested entities, typed attributes, a comment,
// a text value and an element without children.
const char* kLevel =
    "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!-- saved by the editor -->\n"
    "<scene version=\"1.5.4\" gravity=\"0 -9.81 0\">\n"
    "\t<body name=\"crate\" dynamic=\"true\" mass=\"12.5\" count=\"-7\" id=\"9000000000\">\n"
    "\t\t<shape size=\"4 4 2\" texture=\"wood &amp; nails\"/>\n"
    "\t</body>\n"
    "\t<script file=\"main.lua\">print(1 &lt; 2)</script>\n"
    "\t<light/>\n"
    "</scene>\n";

} // namespace

TEST(XmlReaderTest, WalksALevelAndReadsTypedAttributes)
{
    TXmlReader xml;
    ASSERT_TRUE(parseText(xml, kLevel)) << xml.getError().c_str();
    // Signature, declaration and comment are skipped: the cursor is on the root element.
    ASSERT_TRUE(xml.isValid());
    EXPECT_EQ(xml.getName(), "scene");
    float gravity[4] = {5, 5, 5, 5};
    EXPECT_TRUE(xml.getAttributeFloats("gravity", gravity, 4));
    EXPECT_FLOAT_EQ(gravity[1], -9.81f);
    EXPECT_EQ(gravity[3], 0.0f);  // a missing word reads as 0

    ASSERT_TRUE(xml.enter());
    EXPECT_EQ(xml.getName(), "body");
    bool dynamic = false;
    float mass = 0;
    int count = 0;
    int64_t id = 0;
    TString name;
    EXPECT_TRUE(xml.getAttributeBool("dynamic", dynamic) && dynamic);
    EXPECT_TRUE(xml.getAttributeFloat("mass", mass));
    EXPECT_EQ(mass, 12.5f);
    EXPECT_TRUE(xml.getAttributeInt("count", count));
    EXPECT_EQ(count, -7);
    EXPECT_TRUE(xml.getAttributeInt64("id", id));
    EXPECT_EQ(id, 9000000000LL);
    EXPECT_TRUE(xml.getAttribute("name", name));
    EXPECT_EQ(name, "crate");

    // Absent attributes (names are case-sensitive) leave the caller's defaults alone.
    int untouched = 42;
    TString keep("default");
    EXPECT_FALSE(xml.getAttributeInt("Count", untouched));
    EXPECT_FALSE(xml.getAttribute("nothing", keep));
    EXPECT_EQ(untouched, 42);
    EXPECT_EQ(keep, "default");

    ASSERT_TRUE(xml.enter());
    EXPECT_EQ(xml.getName(), "shape");
    TString texture;
    xml.getAttribute("texture", texture);
    EXPECT_EQ(texture, "wood & nails");
    EXPECT_FALSE(xml.next());  // the last child
    EXPECT_TRUE(xml.leave());
    EXPECT_EQ(xml.getName(), "body");

    ASSERT_TRUE(xml.next());
    EXPECT_EQ(xml.getName(), "script");
    EXPECT_EQ(xml.getValue(), "print(1 < 2)");

    ASSERT_TRUE(xml.next());
    EXPECT_EQ(xml.getName(), "light");
    // Entering an element without children invalidates the cursor; leave comes back.
    EXPECT_TRUE(xml.enter());
    EXPECT_FALSE(xml.isValid());
    EXPECT_FALSE(xml.next());
    EXPECT_EQ(xml.getName(), "");
    EXPECT_TRUE(xml.leave());
    EXPECT_EQ(xml.getName(), "light");

    EXPECT_TRUE(xml.leave());
    EXPECT_EQ(xml.getName(), "scene");
    EXPECT_FALSE(xml.leave());  // nothing saved any more
}

TEST(XmlReaderTest, GotoChildPositionsAndRewind)
{
    TXmlReader xml;
    ASSERT_TRUE(parseText(xml, kLevel));
    EXPECT_FALSE(xml.gotoChild("scrip"));  // exact names only
    EXPECT_EQ(xml.getName(), "scene");
    ASSERT_TRUE(xml.pushPosition());
    ASSERT_TRUE(xml.gotoChild("script"));
    TString file;
    EXPECT_TRUE(xml.getAttribute("file", file));
    EXPECT_EQ(file, "main.lua");
    EXPECT_TRUE(xml.popPosition());
    EXPECT_EQ(xml.getName(), "scene");

    xml.enter();
    xml.enter();
    xml.rewind();
    EXPECT_EQ(xml.getName(), "scene");
    EXPECT_FALSE(xml.leave());

    xml.clear();
    EXPECT_FALSE(xml.isValid());
    EXPECT_FALSE(xml.enter());
    EXPECT_FALSE(xml.pushPosition());
    EXPECT_FALSE(xml.hasAttribute("version"));
}

TEST(XmlReaderTest, AttributeTextConversions)
{
    TXmlReader xml;
    ASSERT_TRUE(parseText(xml, "<a t=\"true\" T=\"True\" one=\"1\" empty=\"\" n=\"12abc\" f=\"x\" list=\"1 2\"/>"));
    struct {
        const char* name;
        bool expected;
    } bools[] = {{"t", true}, {"T", false}, {"one", false}, {"empty", false}};
    for (const auto& c : bools) {
        bool v = !c.expected;
        EXPECT_TRUE(xml.getAttributeBool(c.name, v));
        EXPECT_EQ(v, c.expected) << c.name;
    }
    int n = 0;
    float f = 1;
    xml.getAttributeInt("n", n);
    xml.getAttributeFloat("f", f);
    EXPECT_EQ(n, 12);
    EXPECT_EQ(f, 0.0f);
    float list[3] = {9, 9, 9};
    EXPECT_TRUE(xml.getAttributeFloats("list", list, 3));
    EXPECT_EQ(list[0], 1.0f);
    EXPECT_EQ(list[1], 2.0f);
    EXPECT_EQ(list[2], 0.0f);

    ASSERT_EQ(xml.getAttributeCount(), 7);
    EXPECT_EQ(xml.getAttributeName(1), "T");
    EXPECT_EQ(xml.getAttributeValue(6), "1 2");
    EXPECT_EQ(xml.getAttributeName(7), "");
    EXPECT_EQ(xml.getAttributeValue(-1), "");
    EXPECT_TRUE(xml.removeAttribute("T"));
    EXPECT_FALSE(xml.hasAttribute("T"));
    EXPECT_EQ(xml.getAttributeCount(), 6);
    EXPECT_EQ(xml.getAttributeName(1), "one");
}

TEST(XmlReaderTest, ParseErrorsGiveTheLineAndAnInvalidCursor)
{
    const std::string sep = " \xE2\x80\x93\xC2\xA0";
    struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"ab", "Parse error: expected <\nLine: 1" + sep + "ab"},
        {"<a>\n<b x=\"1\"/>\n<c y=2/></a>", "Parse error: expected ' or \"\nLine: 3" + sep + "2/></a>"},
        {"<a><b></a>", "Parse error: invalid closing tag name\nLine: 1" + sep + ">"},
        {"<a></b>", "Parse error: invalid closing tag name\nLine: 1" + sep + ">"},
        {"<a>\r\n<b>\r\n</a></b>", "Parse error: invalid closing tag name\nLine: 3" + sep + "></b>"},
        {"<a>\n</a>\n<", "Parse error: expected element name\nLine: 3" + sep},
        {std::string("<a>x\0<b/></a>", 13), "Parse error: unexpected end of data\nLine: 1" + sep},
    };
    for (const auto& c : cases) {
        TXmlReader xml;
        EXPECT_FALSE(parseText(xml, c.text)) << c.text;
        EXPECT_EQ(std::string(xml.getError().c_str()), c.error) << c.text;
        EXPECT_FALSE(xml.isValid());
        EXPECT_FALSE(xml.enter());
    }
}

TEST(XmlReaderTest, LineEndsAreNormalisedAndTheDoctypeSkipped)
{
    // A file saved on Windows reads as the same values; a DOCTYPE whose internal subset quotes
    // a ']' does not end early and spill into the document.
    struct Case {
        std::string text;
        const char* attribute;   // of the root's "v"
        const char* value;       // the root's text
    };
    const Case cases[] = {
        {"<a v=\"x\r\ny\">t\r\nu</a>", "x\ny", "t\nu"},
        {"<a v=\"x\ry\r\r\n\">t\ru</a>", "x\ny\n\n", "t\nu"},
        {"<!DOCTYPE a [\r\n<!ENTITY e \"]>\">\n<!-- ] -->\n<!ATTLIST a v CDATA ']'>\n]>\r\n<a v=\"1\">t</a>", "1", "t"},
    };
    for (const Case& c : cases) {
        TXmlReader xml;
        ASSERT_TRUE(parseText(xml, c.text)) << xml.getError().c_str();
        EXPECT_EQ(std::string(xml.getName().c_str()), "a");
        TString v;
        EXPECT_TRUE(xml.getAttribute("v", v));
        EXPECT_STREQ(v.c_str(), c.attribute);
        EXPECT_STREQ(xml.getValue().c_str(), c.value);
    }
}

TEST(XmlReaderTest, NestingIsCappedBeforeTheParserRecurses)
{
    auto nested = [](int depth, const char* open) {
        std::string s;
        for (int i = 0; i < depth; i++)
            s += open;
        for (int i = 0; i < depth; i++)
            s += "</a>";
        return s;
    };
    TXmlReader xml;
    EXPECT_TRUE(parseText(xml, nested(TXmlReader::MaxDepth, "<a>")));
    EXPECT_TRUE(parseText(xml, nested(TXmlReader::MaxDepth, "<a x='>' y=\"/>\"><!-- <a> --><![CDATA[<a>]]>")));
    for (const char* open : {"<a>", "<a x='1'>", "<a\n>"}) {
        EXPECT_FALSE(parseText(xml, nested(TXmlReader::MaxDepth + 1, open))) << open;
        EXPECT_NE(std::string(xml.getError().c_str()).find("nested deeper than 256"), std::string::npos);
    }
    // Names may hold quote characters; they must not hide the levels behind them.
    EXPECT_FALSE(parseText(xml, nested(100000, "<a\">")));
    EXPECT_FALSE(xml.isValid());
    // A million unclosed levels fail quickly instead of exhausting the stack.
    EXPECT_FALSE(parseText(xml, std::string(1000000, '<')));
    std::string deep;
    for (int i = 0; i < 300000; i++)
        deep += "<a>";
    EXPECT_FALSE(parseText(xml, deep));
}

// A document is paid for from the running work allowance by its elements and bytes before it is
// built: a file of many small elements read under an account past its allowance fails with
// one WARNING naming the file; the same text outside any account (the game's own) reads.
TEST(XmlReaderTest, ElementsAreCountedAgainstTheWorkAllowance)
{
    std::string text = "<scene>";
    for (int i = 0; i < 20000; i++)
        text += "<a/><b x='1'></b>";
    text += "</scene>";
    ScratchFolder dir;
    const std::string path = dir / "many.xml";
    ScratchFolder::writeFile(path, text);
    const struct {
        int64_t allowance;  // 0: outside any account
        bool reads;
    } cases[] = {{0, true}, {TCostAccount::kDefaultWorkUnits, true}, {100000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.allowance);
        TCostAccount::setWorkAllowance(c.allowance, 0);
        LogCapture log(LOG_WARNING);
        TChargeTo charge(c.allowance > 0 ? &TCostAccount::of("xml-work-test") : nullptr);
        TXmlReader xml;
        EXPECT_EQ(xml.load(path.c_str()), c.reads);
        EXPECT_EQ(log.count(path + " stopped"), c.reads ? 0u : 1u) << log.text();
        if (!c.reads) {
            EXPECT_NE(std::string(xml.getError().c_str()).find("40001 elements"), std::string::npos);
        }
    }
    TCostAccount::setWorkAllowance(0, 0);
}

TEST(XmlReaderTest, ReparsingReplacesTheDocument)
{
    TXmlReader xml;
    ASSERT_TRUE(parseText(xml, "<first><child/></first>"));
    xml.enter();
    EXPECT_FALSE(parseText(xml, "<broken"));
    EXPECT_FALSE(xml.isValid());
    EXPECT_FALSE(xml.leave());  // the saved positions went with the old document
    ASSERT_TRUE(parseText(xml, "<second a=\"1\"/>"));
    EXPECT_EQ(xml.getName(), "second");
    EXPECT_EQ(xml.getError(), "");

    // A stream shorter than the count asked for is an error, not a parse of what came.
    TMemoryStream shortStream;
    shortStream.write("<a/>", 4);
    EXPECT_FALSE(xml.parse(shortStream, 100));
    EXPECT_FALSE(xml.isValid());
}

TEST(XmlReaderTest, LoadsFromAFile)
{
    std::string path = std::string(getenv("SKV_TEST_ROOT")) + "/xml-reader-level.xml";
    ScratchFolder::writeFile(path, kLevel);

    TXmlReader fromPath(path.c_str());
    EXPECT_EQ(fromPath.getName(), "scene");

    TXmlReader xml;
    EXPECT_TRUE(xml.load(path.c_str()));
    EXPECT_EQ(xml.getName(), "scene");
    // A file that does not open leaves the reader empty, without an error text.
    EXPECT_FALSE(xml.load((path + ".missing").c_str()));
    EXPECT_FALSE(xml.isValid());
    EXPECT_EQ(xml.getError(), "");
}

TEST(XmlWriterTest, PrintsIndentedElementsWithoutDeclaration)
{
    TXmlWriter w;
    EXPECT_FALSE(w.addAttribute("early", "x"));  // no current node yet
    EXPECT_FALSE(w.setValue("x"));
    w.addNode("registry");
    w.addAttribute("version", "1.5.4");
    w.addNode("options");
    w.addAttribute("a", "1");
    w.addAttribute("a", "2");  // duplicates are not checked
    EXPECT_TRUE(w.leave());
    w.addNode("text");
    w.addAttribute("q", "say \"hi\" & <bye>");
    w.setValue("body");
    EXPECT_EQ(printed(w), "<registry version=\"1.5.4\">\n"
                          "\t<options a=\"1\" a=\"2\"/>\n"
                          "\t<text q='say \"hi\" &amp; &lt;bye&gt;'>body</text>\n"
                          "</registry>\n\n");  // the printer ends the document with a blank line
    // Printing does not clear the document.
    EXPECT_EQ(printed(w), printed(w));
}

TEST(XmlWriterTest, AnAttributeNameThatWouldBreakTheDocumentIsLeftOutWithAWarning)
{
    // A name read from outside (a script parameter of a level) may hold anything a reader let
    // through: the written document still reads back, with every other attribute.
    const char* const kUnwritable[] = {"", "two words", "\xFF", "a=b", "q\"", "<", "x/", "tab\there", "\x01"};
    for (const char* name : kUnwritable) {
        LogCapture log(LOG_WARNING);
        TXmlWriter w;
        w.addNode("parameters");
        EXPECT_TRUE(w.addAttribute("size", "3"));
        EXPECT_FALSE(w.addAttribute(name, "1")) << "name \"" << name << "\"";
        EXPECT_TRUE(w.addAttribute("h\xC3\xB6he", "2"));  // a UTF-8 letter is a name's own
        EXPECT_EQ(log.count("can't be written to a document"), 1u) << "name \"" << name << "\"";
        TXmlReader xml;
        ASSERT_TRUE(parseText(xml, printed(w))) << "name \"" << name << "\"";
        ASSERT_EQ(xml.getAttributeCount(), 2);
        EXPECT_EQ(std::string(xml.getAttributeName(1).c_str()), "h\xC3\xB6he");
    }
}

TEST(XmlWriterTest, LeaveClimbsToTheDocumentThenToNoNode)
{
    TXmlWriter w;
    EXPECT_FALSE(w.leave());
    w.addNode("a");
    EXPECT_TRUE(w.leave());  // to the document
    w.addNode("b");          // a second top-level element
    EXPECT_TRUE(w.leave());
    EXPECT_TRUE(w.leave());  // to no node
    EXPECT_FALSE(w.leave());
    EXPECT_FALSE(w.addAttribute("x", "1"));
    w.addNode("c");
    EXPECT_EQ(printed(w), "<a/>\n<b/>\n<c/>\n\n");
}

TEST(XmlWriterTest, TypedAttributesAndALargeDocumentRoundTrip)
{
    TXmlWriter w;
    w.addNode("scene");
    const int kBodies = 500;  // far more than the 1 KB print buffer
    for (int i = 0; i < kBodies; i++) {
        w.addNode("body");
        w.addAttributeInt("index", i);
        w.addAttributeInt64("big", 5000000000LL + i);
        w.addAttributeBool("dynamic", i % 2 == 0);
        w.addAttributeFloat("mass", 0.5f * i);
        float pos[3] = {1.0f, -2.25f, (float)i};
        w.addAttributeFloats("pos", pos, 3);
        w.leave();
    }
    std::string text = printed(w);
    EXPECT_NE(text.find("<body index=\"3\" big=\"5000000003\" dynamic=\"false\" mass=\"1.5\" pos=\"1.0 -2.25 3.0\"/>"),
              std::string::npos);

    TXmlReader xml;
    ASSERT_TRUE(parseText(xml, text));
    int seen = 0;
    for (xml.enter(); xml.isValid(); xml.next()) {
        int index = -1;
        int64_t big = 0;
        bool dynamic = false;
        float pos[3];
        xml.getAttributeInt("index", index);
        xml.getAttributeInt64("big", big);
        xml.getAttributeBool("dynamic", dynamic);
        xml.getAttributeFloats("pos", pos, 3);
        EXPECT_EQ(index, seen);
        EXPECT_EQ(big, 5000000000LL + seen);
        EXPECT_EQ(dynamic, seen % 2 == 0);
        EXPECT_EQ(pos[2], (float)seen);
        seen++;
    }
    EXPECT_EQ(seen, kBodies);
}

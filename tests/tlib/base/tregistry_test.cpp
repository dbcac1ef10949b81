#include "tlib/base/tregistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "../../support/log_capture.h"
#include "../../support/scratch_folder.h"
#include "../../support/xml_characters.h"
#include "tlib/base/tfilemanager.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tstream.h"
#include "tlib/base/tvec.h"

namespace {

std::string keysOf(Registry& reg)
{
    TArray<TString> keys;
    reg.listAllKeys(keys);
    std::string all;
    for (const TString& k : keys)
        all += std::string(all.empty() ? "" : " ") + k.c_str();
    return all;
}

// The printed branch, without the trailing line ends.
std::string branchXml(Registry& reg, const char* branch)
{
    TMemoryStream out;
    reg.writeXml(branch, out);
    std::string text(reinterpret_cast<const char*>(out.getData()), out.getSize());
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

} // namespace

// ---- Keys and flags ------------------------------------------------------------------------

TEST(RegistryTest, KeysAreLowerCasedAndMarkTheirPath)
{
    Registry reg;
    reg.setInt("Options.Display.Mode", 2);
    EXPECT_EQ(keysOf(reg), "options options.display options.display.mode");
    EXPECT_EQ(reg.getInt("options.display.mode"), 2);
    EXPECT_EQ(reg.getInt("OPTIONS.DISPLAY.MODE"), 2);
    for (const char* key : {"options", "options.display", "options.display.mode"})
        EXPECT_TRUE(reg.isModified(key)) << key;
    EXPECT_TRUE(reg.getRoot()->modified);

    // Writing the branch clears its flags (never the root's); an unchanged value sets none.
    branchXml(reg, "options");
    EXPECT_FALSE(reg.isModified("options"));
    EXPECT_TRUE(reg.getRoot()->modified);
    reg.setInt("options.display.mode", 2);
    reg.setString("options.display.mode", "2");
    EXPECT_FALSE(reg.isModified("options"));
    reg.setInt("options.display.mode", 3);
    EXPECT_TRUE(reg.isModified("options"));
    EXPECT_TRUE(reg.isModified("options.display.mode"));
}

TEST(RegistryTest, RefusedKeysCreateAndFindNothing)
{
    Registry reg;
    reg.setString("a.b", "x");
    branchXml(reg, "a");
    reg.getRoot()->modified = false;
    for (const char* key : {"", ".a", "a.", "a..b", "."}) {
        EXPECT_FALSE(reg.setString(key, "y")) << key;
        EXPECT_FALSE(reg.setInt(key, 1)) << key;
        EXPECT_EQ(reg.getIntOr(key, 7), 7) << key;
        EXPECT_FALSE(reg.hasKey(key)) << key;
        EXPECT_EQ(reg.findNode(key, true), nullptr) << key;
        reg.clearKey(key);
    }
    EXPECT_EQ(keysOf(reg), "a a.b");
    EXPECT_FALSE(reg.getRoot()->modified);
}

// Keys are folded eight bytes at a time: every letter at every place of a word, and only the
// letters, whatever the key's length.
TEST(RegistryTest, OnlyAsciiLettersFoldInKeysOfAnyLength)
{
    Registry reg;
    const std::string upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (size_t n = 1; n <= upper.size(); n++) {
        const std::string key = "k." + upper.substr(upper.size() - n);
        std::string lower = key;
        for (char& c : lower)
            c = char(std::tolower(uint8_t(c)));
        EXPECT_TRUE(reg.setInt(key.c_str(), int(n)));
        EXPECT_EQ(reg.getInt(lower.c_str()), int(n)) << key;
        EXPECT_TRUE(reg.hasKey(lower.c_str())) << key;
    }
    // Neighbours of the letters and bytes from 0x80 on stay as they are: each is a key of its own.
    const char* own[] = {"n.@", "n.`", "n.[", "n.{", "n.\xC1", "n.\xE1", "n.\xDA", "n.\xFA", "n.0123456789_-~\x7F"};
    for (int i = 0; i < int(std::size(own)); i++)
        reg.setInt(own[i], i + 1);
    for (int i = 0; i < int(std::size(own)); i++)
        EXPECT_EQ(reg.getInt(own[i]), i + 1) << own[i];
    EXPECT_EQ(reg.getInt("N.0123456789_-~\x7F"), int(std::size(own)));
}

TEST(RegistryTest, ValuesAreStoredAsText)
{
    Registry reg;
    reg.setFloat("f.tenth", 0.1f);
    reg.setFloat("f.two", 2.0f);
    reg.setFloat("f.half", 0.5f);
    reg.setVec3("v.three", TVec3(1.0f, 0.5f, 0.0f));
    reg.setVec2("v.two", TVec2(-1.0f, 0.25f));
    reg.setColor("v.color", TColor(1.0f, 0.5f, 0.25f, 1.0f));
    reg.setBool("b.yes", true);
    reg.setBool("b.no", false);
    reg.setInt("i.neg", -42);
    struct Case {
        const char* key;
        const char* text;
    };
    for (Case c : {Case{"f.tenth", "0.1000000015"}, Case{"f.two", "2.0"}, Case{"f.half", "0.5"},
                   Case{"v.three", "(1.0, 0.5, 0.0)"}, Case{"v.two", "(-1.0, 0.25)"},
                   Case{"v.color", "(1.0, 0.5, 0.25, 1.0)"}, Case{"b.yes", "1"}, Case{"b.no", "0"},
                   Case{"i.neg", "-42"}})
        EXPECT_STREQ(reg.getString(c.key).c_str(), c.text) << c.key;

    TColor color = reg.getColor("v.color");
    EXPECT_FLOAT_EQ(color.b, 0.25f);
    EXPECT_FLOAT_EQ(reg.getVec3("v.three").y, 0.5f);
    EXPECT_FLOAT_EQ(reg.getFloat("f.tenth"), 0.1f);

    // Reading back: only "1" is true; numbers are read like atoi/atof.
    reg.setString("b.word", "true");
    reg.setString("i.mixed", "12abc");
    EXPECT_FALSE(reg.getBool("b.word"));
    EXPECT_EQ(reg.getInt("i.mixed"), 12);
    EXPECT_EQ(reg.getInt("missing.key"), 0);
    EXPECT_FALSE(reg.hasKey("missing"));   // getters never create
    EXPECT_FLOAT_EQ(reg.getVec4("missing.key").w, 0.0f);
}

TEST(RegistryTest, DefaultsFillEmptyOrMissingValues)
{
    Registry reg;
    reg.setString("o.empty", "");
    ASSERT_TRUE(reg.hasKey("o.empty"));
    EXPECT_STREQ(reg.getStringOr("o.empty", "dflt").c_str(), "");   // exists: kept as it is
    EXPECT_EQ(reg.getIntOr("o.empty", 5), 5);                       // empty: the default is stored
    EXPECT_STREQ(reg.getString("o.empty").c_str(), "5");
    EXPECT_EQ(reg.getIntOr("o.empty", 9), 5);

    EXPECT_FLOAT_EQ(reg.getFloatOr("o.ratio", 0.1f), 0.1f);
    EXPECT_STREQ(reg.getString("o.ratio").c_str(), "0.1000000015");
    EXPECT_STREQ(reg.getStringOr("o.name", "abc").c_str(), "abc");
    EXPECT_STREQ(reg.getString("o.name").c_str(), "abc");
    reg.setString("o.text", "not a number");
    EXPECT_EQ(reg.getIntOr("o.text", 4), 0);
}

TEST(RegistryTest, ClearingAndListing)
{
    Registry reg;
    reg.setInt("game.b", 1);
    reg.setInt("game.a.x", 2);
    reg.setInt("game.a.y", 3);
    reg.setInt("options.z", 4);
    EXPECT_EQ(keysOf(reg), "game game.b game.a game.a.x game.a.y options options.z");

    TArray<TString> names;
    reg.listKeys("Game", names);
    reg.listKeys("no.such", names);
    ASSERT_EQ(names.count(), 2);
    EXPECT_STREQ(names[0].c_str(), "b");
    EXPECT_STREQ(names[1].c_str(), "a");
    TArray<TString> roots;
    reg.listRoots(roots);
    ASSERT_EQ(roots.count(), 2);
    EXPECT_STREQ(roots[1].c_str(), "options");

    branchXml(reg, "game");
    EXPECT_EQ(reg.getInt("game.a.x"), 2);  // remembered by the lookup...
    reg.clearKey("game.a");
    EXPECT_FALSE(reg.hasKey("game.a.x"));  // ...and forgotten with its node
    reg.setInt("game.a.x", 5);
    EXPECT_EQ(reg.getInt("GAME.A.X"), 5);
    reg.clearKey("game.a");
    EXPECT_EQ(keysOf(reg), "game game.b options options.z");
    EXPECT_TRUE(reg.isModified("game"));
    EXPECT_FALSE(reg.isModified("game.b"));

    uint64_t entries = 0, bytes = 0;
    reg.setString("game.b", std::string(100, 'v').c_str());   // one value on the heap
    reg.getMemoryStats(entries, bytes);
    EXPECT_EQ(entries, 4u);
    EXPECT_EQ(bytes, 4 * sizeof(RegistryNode) + uint64_t(reg.findNode("game.b", false)->value.capacity()));
}

TEST(RegistryTest, SplitStringKeepsInnerEmptyPieces)
{
    struct Case {
        const char* text;
        std::vector<std::string> pieces;
    };
    for (const Case& c : {Case{"a.b.c", {"a", "b", "c"}}, Case{".a", {"", "a"}}, Case{"a..b", {"a", "", "b"}},
                          Case{"a.", {"a"}}, Case{"", {}}}) {
        TArray<TString> out;
        splitString(c.text, '.', out);
        std::vector<std::string> got;
        for (const TString& p : out)
            got.push_back(p.c_str());
        EXPECT_EQ(got, c.pieces) << c.text;
    }
}

TEST(RegistryTest, MigrationRenamesOldModsAndRepairsStats)
{
    Registry reg;
    reg.setInt("savegame.mod.builtin-brasswick.score", 7);
    reg.setInt("savegame.mod.builtin-cindergate", 1);
    reg.setInt("savegame.mod.builtin-other", 1);
    reg.setInt("savegame.stats.brokenvoxels", -5);
    EXPECT_EQ(reg.getInt("savegame.mod.builtin-brasswick.score"), 7);
    reg.migrateSavegame();
    EXPECT_EQ(reg.getInt("savegame.mod.builtin-brasswick.score"), 0) << "the old key no longer leads to the node";
    EXPECT_EQ(reg.getInt("savegame.mod.dlc-brasswick.score"), 7);
    EXPECT_TRUE(reg.hasKey("savegame.mod.dlc-cindergate"));
    EXPECT_TRUE(reg.hasKey("savegame.mod.builtin-other"));
    EXPECT_FALSE(reg.hasKey("savegame.mod.builtin-brasswick"));
    EXPECT_STREQ(reg.getString("savegame.stats.brokenvoxels").c_str(), "2147483647");
    EXPECT_STREQ(reg.getString("savegame.stats.totalplaytime").c_str(), "0.0");
}

TEST(RegistryTest, KeysOfAnyDepthAreSafeAndStillSave)
{
    // A script can make keys as deep as it likes outside the file branches; freeing, listing
    // and saving must not recurse on them, and the saved file must stay readable.
    const int kDepth = 200000;
    ScratchFolder dir;
    TString path((dir / "game.xml").c_str());
    {
        Registry reg;
        std::string key = "game";
        for (int i = 0; i < kDepth; i++)
            key += ".d";
        reg.setInt("game.counter", 3);
        reg.setInt(key.c_str(), 1);
        uint64_t entries = 0, bytes = 0;
        reg.getMemoryStats(entries, bytes);
        EXPECT_EQ(entries, uint64_t(kDepth) + 2);
        reg.saveXml("game", path);
    }
    Registry back;
    ASSERT_TRUE(back.loadXml("game", path));
    EXPECT_EQ(back.getInt("game.counter"), 3);
    EXPECT_TRUE(back.hasKey("game.d.d.d"));

    // A file branch makes no node deeper than its file is written: such a key is refused with
    // one WARNING and makes nothing; one at the deepest written level comes back.
    LogCapture log(LOG_WARNING);
    Registry reg;
    std::string deepest = "savegame.x";
    for (int depth = 2; depth < 255; depth++)
        deepest += ".d";
    EXPECT_TRUE(reg.setInt(deepest.c_str(), 1));
    EXPECT_FALSE(reg.setInt((deepest + ".d").c_str(), 1));
    std::string far = "savegame.y";
    for (int i = 0; i < kDepth; i++)
        far += ".d";
    EXPECT_FALSE(reg.setInt(far.c_str(), 1));
    EXPECT_FALSE(reg.hasKey("savegame.y"));
    EXPECT_EQ(log.count("Registry: savegame.x.d.d"), 1u) << log.text();
    EXPECT_EQ(log.count("is not made: it lies 256 levels deep, and a registry file keeps 255"), 1u) << log.text();
    EXPECT_EQ(log.count(" is not made: it lies "), 2u) << log.text();
    EXPECT_LT(log.text().size(), 1000u) << "a long key is cut short in the log";
    reg.saveXml("savegame", path);
    Registry file;
    ASSERT_TRUE(file.loadXml("savegame", path));
    EXPECT_EQ(file.getInt(deepest.c_str()), 1);
    EXPECT_EQ(log.count("are not saved"), 0u);
}

// ---- Files ---------------------------------------------------------------------------------

TEST(RegistryTest, WritesTheDocumentFormAndReadsItBack)
{
    Registry reg;
    reg.setInt("options.display.mode", 2);
    reg.setString("options.player.name", "A&B <q>");
    reg.setString("options.empty", "");
    reg.setInt("options.a b", 1);     // a blank: no element name, so named in an attribute
    reg.setInt("options.x_", 1);
    reg.setInt("options._y.child", 1);
    reg.setInt("options.ok-1_2", 1);
    reg.setString("options.lines", "a\tb\nc\rd");
    reg.setInt("game.other", 1);
    EXPECT_EQ(branchXml(reg, "options"),
              "<registry version=\"1.5.4\">\n"
              "\t<options>\n"
              "\t\t<display>\n"
              "\t\t\t<mode value=\"2\"/>\n"
              "\t\t</display>\n"
              "\t\t<player>\n"
              "\t\t\t<name value=\"A&amp;B &lt;q&gt;\"/>\n"
              "\t\t</player>\n"
              "\t\t<empty/>\n"
              "\t\t<_ name=\"a b\" value=\"1\"/>\n"
              "\t\t<x_ value=\"1\"/>\n"
              "\t\t<_ name=\"_y\">\n"
              "\t\t\t<child value=\"1\"/>\n"
              "\t\t</_>\n"
              "\t\t<ok-1_2 value=\"1\"/>\n"
              "\t\t<lines value=\"a&#9;b&#10;c&#13;d\"/>\n"
              "\t</options>\n"
              "</registry>");
    EXPECT_EQ(branchXml(reg, "nothing"), "<registry version=\"1.5.4\"/>");

    // Both kinds of quote survive the trip through the file.
    reg.setString("options.player.quote", "it's \"x\"");

    ScratchFolder dir;
    TString path((dir / "options.xml").c_str());
    reg.saveXml("options", path);
    Registry back;
    ASSERT_TRUE(back.loadXml("options", path));
    EXPECT_EQ(keysOf(back), keysOf(reg).substr(0, keysOf(reg).find(" game")));
    EXPECT_STREQ(back.getString("options.lines").c_str(), "a\tb\nc\rd");
    EXPECT_EQ(back.getInt("options._y.child"), 1);
    EXPECT_STREQ(back.getString("options.player.name").c_str(), "A&B <q>");
    EXPECT_STREQ(back.getString("options.player.quote").c_str(), "it's \"x\"");
    EXPECT_FALSE(back.getRoot()->modified);   // reading sets no flag
    EXPECT_FALSE(back.isModified("options.display.mode"));
}

namespace {

// What a standard XML parser asks of a document of this writer's form (ASCII names, attribute
// values in double or single quotes, no text): every element and attribute name is a Name (a letter, '_'
// or ':' first, then those, digits, '-' and '.'), no longer than the 50,000 bytes libxml2 takes,
// every value is made of Chars, and the tags nest. Empty when it holds; else what breaks it.
std::string xmlFault(const std::string& doc)
{
    if (!isXmlChars(doc))
        return "a byte that is no XML character";
    const auto nameAt = [&doc](size_t& i, std::string& name) {
        const size_t start = i;
        const auto first = [](char c) { return isalpha(static_cast<unsigned char>(c)) || c == '_' || c == ':'; };
        if (i >= doc.size() || !first(doc[i]))
            return false;
        while (i < doc.size() && (first(doc[i]) || isdigit(static_cast<unsigned char>(doc[i])) || doc[i] == '-' || doc[i] == '.'))
            i++;
        name = doc.substr(start, i - start);
        return name.size() <= 50000;
    };
    std::vector<std::string> open;
    size_t i = 0;
    while ((i = doc.find('<', i)) != std::string::npos) {
        i++;
        const bool closing = i < doc.size() && doc[i] == '/';
        i += closing;
        std::string name;
        if (!nameAt(i, name))
            return "an element name that is no XML Name near byte " + std::to_string(i);
        if (closing) {
            if (open.empty() || open.back() != name)
                return "a closing tag that closes nothing: " + name;
            open.pop_back();
            continue;
        }
        for (;;) {
            while (i < doc.size() && (doc[i] == ' ' || doc[i] == '\t'))
                i++;
            if (doc.compare(i, 2, "/>") == 0)
                break;
            if (i < doc.size() && doc[i] == '>') {
                open.push_back(name);
                break;
            }
            std::string attribute;
            if (!nameAt(i, attribute) || i + 1 >= doc.size() || doc[i] != '=' || (doc[i + 1] != '"' && doc[i + 1] != '\''))
                return "an attribute that is no XML Name near byte " + std::to_string(i);
            const size_t end = doc.find(doc[i + 1], i + 2);
            if (end == std::string::npos || doc.find('<', i + 2) < end)
                return "an attribute value that does not end";
            i = end + 1;
        }
    }
    return open.empty() ? "" : "an element left open: " + open.back();
}

} // namespace

// A key piece such as "1abc" or one of 70,000 bytes is no XML element name, and a value holding
// a control character or broken UTF-8 is no XML text: the game's own reader took such files, any
// other XML reader refuses them. Written, they take a form a standard parser reads and that this
// reader turns back into the same keys and values; a seeded sweep of pieces and values from an
// alphabet of the troublesome bytes holds every written file to the parser's rules. The file
// branches take no such text any more, so the branch here is one that takes any bytes.
TEST(RegistryTest, AnyKeyAndValueIsWrittenAsAFileAnXmlParserReadsAndComesBack)
{
    ScratchFolder dir;
    const TString path((dir / "game.xml").c_str());
    const std::string longName(70000, 'n');
    Registry reg;
    reg.setString("game.mod.1abc", "v1");
    reg.setString("game.mod.list.9", "nine");
    reg.setString("game.mod.list.9.note", "below a number");
    reg.setString(("game.mod." + longName).c_str(), "long");
    reg.setString("game.mod.bell", "a\x01b");
    reg.setString("game.mod.latin", "caf\xe9");        // Latin-1, not UTF-8
    reg.setString("game.mod.umlaut", "gr\xc3\xbcn");  // UTF-8: written as it is
    reg.setString("game.mod.plain", "x");
    const std::string doc = branchXml(reg, "game");
    EXPECT_EQ(xmlFault(doc), "");
    EXPECT_NE(doc.find("\t\t\t<plain value=\"x\"/>"), std::string::npos) << "a plain key is written as before";
    EXPECT_NE(doc.find("<umlaut value=\"gr\xc3\xbcn\"/>"), std::string::npos);
    EXPECT_EQ(doc.find("<1abc"), std::string::npos);

    reg.saveXml("game", path);
    Registry back;
    ASSERT_TRUE(back.loadXml("game", path));
    EXPECT_EQ(keysOf(back), keysOf(reg));
    for (const char* key : {"game.mod.1abc", "game.mod.list.9", "game.mod.list.9.note", "game.mod.bell",
                            "game.mod.latin", "game.mod.umlaut", "game.mod.plain"})
        EXPECT_EQ(back.getString(key), reg.getString(key)) << key;
    EXPECT_EQ(back.getString(("game.mod." + longName).c_str()), "long");

    // Pieces and values of letters, digits, the name marks, blanks, dots, control bytes and
    // bytes above 127, some long.
    const char alphabet[] = {'a', 'Z', '0', '9', '-', '_', ' ', '.', '\x01', '\t', '\x7f', '\x80', '\xc3', '\xbc', '\xff', '&', '<', '"'};
    uint32_t seed = 84;
    const auto next = [&seed](uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    for (int round = 0; round < 40; round++) {
        SCOPED_TRACE(round);
        Registry sweep;
        for (int k = 0; k < 12; k++) {
            std::string piece, value;
            const uint32_t length = next(8) == 0 ? 60000 + next(20000) : 1 + next(12);
            for (uint32_t i = 0; i < length; i++)
                piece += alphabet[next(sizeof alphabet)];
            for (uint32_t i = 0, n = next(10); i < n; i++)
                value += alphabet[next(sizeof alphabet)];
            sweep.setString(("game.mod.m." + piece).c_str(), value.c_str());
        }
        const std::string written = branchXml(sweep, "game");
        ASSERT_EQ(xmlFault(written), "");
        sweep.saveXml("game", path);
        Registry read;
        ASSERT_TRUE(read.loadXml("game", path));
        TArray<TString> keys;
        read.listAllKeys(keys);
        for (const TString& key : keys)
            EXPECT_EQ(read.getString(key), sweep.getString(key)) << key.c_str();
        // Every key comes back, whatever its pieces hold.
        EXPECT_EQ(keysOf(read), keysOf(sweep));
    }
}

// Outside XML readers read the options and the savegame too, and some text XML cannot hold at
// all, not even as a character reference: a value or a name there holding such a character (each
// class of the table, inside the text and at its end) is refused at set time with one WARNING
// naming the key, without the text itself, and the key keeps its old value or is not made. What
// XML holds is taken as set, and a branch no file keeps takes anything.
TEST(RegistryTest, AFileBranchRefusesWhatXmlCannotHoldAndKeepsTheOldValue)
{
    LogCapture log(LOG_WARNING);
    for (const XmlCharacterCase& c : xmlCharacterCases()) {
        for (const std::string& text : {c.bytes + "z", "a" + c.bytes}) {
            SCOPED_TRACE(c.what + " in \"" + text + "\"");
            Registry reg;
            reg.setString("savegame.v.k", "old");
            RegistryNode* node = reg.findNode("options.v.k", true);   // a script's way: the node first
            reg.setString(node, "old");
            reg.getRoot()->clearModified();
            log.take();

            EXPECT_EQ(reg.setString("savegame.v.k", text.c_str()), c.xml);
            EXPECT_EQ(reg.setString(node, text.c_str()), c.xml);
            EXPECT_EQ(std::string(reg.getString("savegame.v.k").c_str()), c.xml ? text : "old");
            EXPECT_EQ(std::string(node->value.c_str()), c.xml ? text : "old");
            EXPECT_EQ(reg.isModified("savegame"), c.xml);
            EXPECT_EQ(reg.isModified("options"), c.xml);
            EXPECT_EQ(reg.setString("SaveGame.new", text.c_str()), c.xml);
            EXPECT_EQ(reg.hasKey("savegame.new"), c.xml) << "a refused value makes no key";
            EXPECT_EQ(reg.setInt(("options.n." + text + ".leaf").c_str(), 1), c.xml);
            EXPECT_EQ(reg.hasKey("options.n"), c.xml) << "a refused name makes no node on its way";

            EXPECT_TRUE(reg.setString("game.v.k", text.c_str()));
            EXPECT_EQ(std::string(reg.getString("game.v.k").c_str()), text);
            EXPECT_TRUE(reg.setInt(("game.n." + text).c_str(), 1));

            const std::vector<std::string> warned = log.take();
            if (c.xml) {
                EXPECT_TRUE(warned.empty()) << warned.front();
                continue;
            }
            ASSERT_EQ(warned.size(), 4u);
            EXPECT_EQ(warned[0].find("Registry: savegame.v.k is not set: the value of " + std::to_string(text.size()) +
                                     " bytes holds "),
                      0u)
                << warned[0];
            EXPECT_EQ(warned[1].find("Registry: options.v.k is not set"), 0u) << warned[1];
            EXPECT_EQ(warned[2].find("Registry: savegame.new is not set"), 0u) << warned[2];
            EXPECT_EQ(warned[3].find("Registry: options.n."), 0u) << warned[3];
            EXPECT_NE(warned[3].find(" is not made: its name holds "), std::string::npos) << warned[3];
            for (const std::string& line : warned)
                EXPECT_EQ(line.find(c.bytes), std::string::npos) << "the text itself is not logged";
        }
    }

    // One WARNING a key, however often it is set; past 64 keys one line says the rest go unlogged.
    Registry reg;
    for (int round = 0; round < 3; round++)
        for (int k = 0; k < 70; k++)
            EXPECT_FALSE(reg.setString(("savegame.k" + std::to_string(k)).c_str(), "\x01"));
    EXPECT_EQ(log.count(" is not set: "), 64u);
    EXPECT_EQ(log.count("further keys that a registry file cannot hold are not logged"), 1u);
}

// A file an earlier build wrote, with values and names in hexadecimal, still loads: they come
// back, setting the same text again is no refusal, and a save writes them as they came (the only
// way such text still reaches a file, a WARNING naming each key once) to load again.
TEST(RegistryTest, AnEarlierBuildsHexadecimalKeysStillLoadAndSave)
{
    ScratchFolder dir;
    const std::string path = dir / "savegame.xml";
    ScratchFolder::writeFile(path, "<registry version=\"1.5.4\">\n"
                                   "\t<savegame>\n"
                                   "\t\t<mod>\n"
                                   "\t\t\t<bell hex=\"610162\"/>\n"
                                   "\t\t\t<_ hexname=\"6e01\" value=\"x\"/>\n"
                                   "\t\t\t<latin hex=\"636166e9\"/>\n"
                                   "\t\t\t<plain value=\"p\"/>\n"
                                   "\t\t</mod>\n"
                                   "\t</savegame>\n"
                                   "</registry>\n");
    LogCapture log(LOG_WARNING);
    Registry reg;
    ASSERT_TRUE(reg.loadXml("savegame", TString(path.c_str())));
    EXPECT_EQ(reg.getString("savegame.mod.bell"), "a\x01" "b");
    EXPECT_EQ(reg.getString("savegame.mod.n\x01"), "x");
    EXPECT_EQ(reg.getString("savegame.mod.latin"), "caf\xe9");
    EXPECT_EQ(reg.getString("savegame.mod.plain"), "p");
    EXPECT_TRUE(reg.setString("savegame.mod.bell", "a\x01" "b"));
    EXPECT_FALSE(reg.setString("savegame.mod.bell", "a\x02" "b"));
    EXPECT_TRUE(reg.setString("savegame.mod.n\x01", "y"));
    EXPECT_EQ(log.count(" is not set: "), 1u);

    for (int save = 0; save < 2; save++)
        reg.saveXml("savegame", TString(path.c_str()));
    for (const char* key : {"savegame.mod.bell holds a value", "savegame.mod.n\\x01 holds a name",
                            "savegame.mod.latin holds a value"})
        EXPECT_EQ(log.count(std::string("Registry: ") + key + " that XML cannot hold; it is written in hexadecimal"), 1u)
            << key << "\n" << log.text();
    Registry back;
    ASSERT_TRUE(back.loadXml("savegame", TString(path.c_str())));
    EXPECT_EQ(keysOf(back), keysOf(reg));
    EXPECT_EQ(back.getString("savegame.mod.bell"), "a\x01" "b");
    EXPECT_EQ(back.getString("savegame.mod.n\x01"), "y");
    EXPECT_EQ(back.getString("savegame.mod.latin"), "caf\xe9");
}

TEST(RegistryTest, LoadingReplacesTheBranch)
{
    ScratchFolder dir;
    auto file = [&](const char* name, const char* text) {
        ScratchFolder::writeFile(dir / name, text);
        return TString((dir / name).c_str());
    };
    struct Case {
        const char* what;
        const char* text;      // null: no file
        bool result;
        const char* keys;      // after loading into a registry that held "options.old"
    };
    const Case cases[] = {
        {"missing file", nullptr, false, ""},
        {"two branches, only the first", "<registry version=\"1.5.4\"><first value=\"1\"><k value=\"2\"/></first><second/></registry>",
         true, "options options.k"},
        {"no version is current", "<registry><o><k value=\"3\"/></o></registry>", true, "options options.k"},
        {"version 0.4.0 is accepted", "<registry version=\"0.4.0\"><o/></registry>", true, "options"},
        {"no branch element", "<registry version=\"1.5.4\"/>", true, "options"},
        {"text between elements", "<registry>x<o>y<k value=\"1\"/>z</o></registry>", true, "options options.k"},
        {"mixed-case element", "<registry><o><Display value=\"1\"/></o></registry>", true, "options options.Display"},
    };
    for (const Case& c : cases) {
        Registry reg;
        reg.setInt("options.old", 1);
        branchXml(reg, "options");
        reg.getRoot()->modified = false;
        TString path = c.text ? file("case.xml", c.text) : TString((dir / "absent.xml").c_str());
        EXPECT_EQ(reg.loadXml("options", path), c.result) << c.what;
        EXPECT_EQ(keysOf(reg), c.keys) << c.what;
        EXPECT_TRUE(reg.getRoot()->modified) << c.what;   // the old branch was removed
        EXPECT_FALSE(reg.isModified("options")) << c.what;
    }

    // A mixed-case element cannot be reached by a key but is written back as it was read.
    Registry reg;
    ASSERT_TRUE(reg.loadXml("options", file("case.xml", "<registry><o><Display value=\"1\"/></o></registry>")));
    EXPECT_FALSE(reg.hasKey("options.display"));
    EXPECT_NE(branchXml(reg, "options").find("<Display value=\"1\"/>"), std::string::npos);

    // Loading a missing file where there was no branch changes no flag.
    Registry fresh;
    EXPECT_FALSE(fresh.loadXml("options", TString((dir / "absent.xml").c_str())));
    EXPECT_FALSE(fresh.getRoot()->modified);
}

TEST(RegistryTest, AnUnreadableFileIsKeptAsideBeforeItCanBeOverwritten)
{
    ScratchFolder dir;
    std::string path = dir / "savegame.xml";
    TString target(path.c_str());
    struct Case {
        const char* what;
        const char* text;
        bool result;
    };
    const Case cases[] = {
        {"cut off", "<registry version=\"1.5.4\">\n\t<savegame>\n\t\t<stats", false},
        {"too old", "<registry version=\"0.3.9\"><savegame><k value=\"1\"/></savegame></registry>", false},
        {"bad version text", "<registry version=\"one\"><savegame/></registry>", false},
        {"not a registry", "<level/>", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        n++;
        LogCapture errors(LOG_ERROR);
        ScratchFolder::writeFile(path, c.text);
        Registry reg;
        reg.setInt("savegame.counter", 9);
        EXPECT_EQ(reg.loadXml("savegame", target), c.result) << c.what;
        EXPECT_FALSE(reg.hasKey("savegame.counter")) << c.what;

        std::string aside = path + ".unreadable-" + std::to_string(n);
        EXPECT_EQ(ScratchFolder::readFile(aside), c.text) << c.what;
        EXPECT_FALSE(fileExists(target)) << c.what;
        std::vector<std::string> lines = errors.lines();
        ASSERT_EQ(lines.size(), 1u) << c.what;
        EXPECT_NE(lines[0].find(aside), std::string::npos) << lines[0];

        // The next save writes a fresh file and leaves the kept one alone.
        reg.setInt("savegame.counter", 1);
        reg.saveXml("savegame", target);
        Registry back;
        EXPECT_TRUE(back.loadXml("savegame", target)) << c.what;
        EXPECT_EQ(back.getInt("savegame.counter"), 1) << c.what;
        EXPECT_EQ(ScratchFolder::readFile(aside), c.text) << c.what;
    }

    // An empty file holds nothing to keep.
    ScratchFolder::writeFile(path, "");
    Registry reg;
    EXPECT_TRUE(reg.loadXml("savegame", target));
    EXPECT_FALSE(fileExists(TString((path + ".unreadable-5").c_str())));
}

TEST(RegistryTest, QueuedAndImmediateSavesLandInOrder)
{
    ASSERT_TRUE(TJobManager::create(1));
    ScratchFolder dir;
    TString path((dir / "options.xml").c_str());
    {
        FileManagerWinPc files;
        Registry reg;

        // Hold the queue while an older save waits in it.
        TEvent gate;
        files.enqueueWrite(FileManager::makeWriteJob([&] { gate.wait(); }));
        reg.setInt("options.counter", 1);
        reg.saveXmlAsync("options", path);
        EXPECT_FALSE(reg.isModified("options"));   // serialised on the calling thread
        EXPECT_FALSE(fileExists(path));

        // The immediate save of a newer value must not be overtaken by the queued one.
        reg.setInt("options.counter", 2);
        std::thread opener([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            gate.set();
        });
        reg.saveXml("options", path);
        opener.join();
        files.drainWriteQueue();
        Registry back;
        ASSERT_TRUE(back.loadXml("options", path));
        EXPECT_EQ(back.getInt("options.counter"), 2);

        // A save still queued when the file manager goes away reaches the disk all the same.
        files.enqueueWrite(FileManager::makeWriteJob([] { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }));
        reg.setInt("options.counter", 3);
        reg.saveXmlAsync("options", path);
    }
    TJobManager::destroy();
    Registry back;
    ASSERT_TRUE(back.loadXml("options", path));
    EXPECT_EQ(back.getInt("options.counter"), 3);
}

namespace {

// The clock of the waits between failed saves, moved by the tests.
double gNow = 1000.0;
double testClock()
{
    return gNow;
}

// A writer that fails its first call, as a disk that is full for a moment does.
std::atomic<int> gWrites{0};
bool failFirstWrite(const TString& path, const TMemoryStream& bytes)
{
    if (gWrites.fetch_add(1) == 0)
        return false;
    return writeFileAtomic(path, bytes);
}

// Puts a file writer (none: the real one) and the test clock in for one test, and the old ones
// back at its end; the write count starts from 0.
class SaveHooks {
public:
    explicit SaveHooks(Registry::FileWriter writer = nullptr)
        : m_writer(Registry::setFileWriter(writer)), m_clock(Registry::setRetryClock(testClock))
    {
        gWrites = 0;
    }
    ~SaveHooks()
    {
        Registry::setFileWriter(m_writer);
        Registry::setRetryClock(m_clock);
    }

private:
    Registry::FileWriter m_writer;
    Registry::RetryClock m_clock;
};

} // namespace

TEST(RegistryTest, AFailedQueuedSaveIsWrittenByTheNextOne)
{
    // The frame's save path: the branch is serialised (and its flags cleared) before the queued
    // write runs; when that write fails, the progress must still reach the file later.
    ASSERT_TRUE(TJobManager::create(1));
    ScratchFolder dir;
    TString path((dir / "savegame.xml").c_str());
    SaveHooks hooks(failFirstWrite);
    {
        FileManagerWinPc files;
        Registry reg;
        reg.setInt("savegame.progress", 7);
        ASSERT_TRUE(reg.isModified("savegame"));
        reg.saveXmlAsync("savegame", path);
        files.drainWriteQueue();
        EXPECT_FALSE(fileExists(path));
        EXPECT_TRUE(reg.isModified("savegame")); // what the frame asks before it saves
        EXPECT_FALSE(reg.isModified("options"));
        gNow += 2.0; // the next attempt waits its time
        reg.saveXmlAsync("savegame", path);
        files.drainWriteQueue();
        EXPECT_FALSE(reg.isModified("savegame"));
    }
    TJobManager::destroy();
    Registry back;
    ASSERT_TRUE(back.loadXml("savegame", path));
    EXPECT_EQ(back.getInt("savegame.progress"), 7);
    EXPECT_EQ(gWrites.load(), 2);
}

namespace {

// A disk that is full until the test frees it: every write fails while it is.
std::atomic<bool> gDiskFull{false};
bool writeUnlessFull(const TString& path, const TMemoryStream& bytes)
{
    gWrites.fetch_add(1);
    return !gDiskFull.load() && writeFileAtomic(path, bytes);
}

} // namespace

TEST(RegistryTest, AFailedQueuedSaveRetriesAfterSecondsAndLogsOncePerRun)
{
    ASSERT_TRUE(TJobManager::create(1));
    ScratchFolder dir;
    TString path((dir / "options.xml").c_str());
    SaveHooks hooks(writeUnlessFull);
    gDiskFull = true;
    {
        FileManagerWinPc files;
        Registry reg;
        LogCapture errors(LOG_ERROR);
        // The game's frames: save what changed, 60 frames a second.
        auto frames = [&](int count) {
            for (int i = 0; i < count; i++) {
                if (reg.isModified("options"))
                    reg.saveXmlAsync("options", path);
                files.drainWriteQueue();
                gNow += 1.0 / 60.0;
            }
        };
        reg.setInt("options.volume", 5);
        frames(60);
        EXPECT_EQ(gWrites.load(), 1);           // not once a frame
        EXPECT_TRUE(reg.isModified("options")); // but still to be saved
        EXPECT_EQ(errors.count("Registry: options could not be saved"), 1u);

        // The waits grow: 2, 4, 8 seconds...
        frames(60 * 14);
        EXPECT_EQ(gWrites.load(), 4);
        frames(60 * 120);
        EXPECT_LE(gWrites.load(), 8);
        EXPECT_EQ(errors.count("Registry: options could not be saved"), 1u);
        EXPECT_EQ(errors.lines().size(), 1u);

        // Space again: the next attempt writes, and a new failure starts a new run.
        gDiskFull = false;
        frames(60 * 61);
        EXPECT_FALSE(reg.isModified("options"));
        EXPECT_TRUE(fileExists(path));
        gDiskFull = true;
        reg.setInt("options.volume", 6);
        const int before = gWrites.load();
        frames(30);
        EXPECT_EQ(gWrites.load(), before + 1); // the first failure of a run does not wait
        EXPECT_EQ(errors.count("Registry: options could not be saved"), 2u);
    }
    gDiskFull = false;
    TJobManager::destroy();
}

// A branch whose file the reader would refuse at the next start is not written: the old file
// stays, and the player's options with it.
TEST(RegistryTest, ASaveLargerThanTheReaderTakesIsRefusedAndTheOldFileKept)
{
    ScratchFolder dir;
    TString path((dir / "options.xml").c_str());
    SaveHooks hooks;
    Registry reg;
    reg.setInt("options.volume", 5);
    reg.saveXml("options", path);
    const std::string kept = ScratchFolder::readFile(path.c_str());
    ASSERT_FALSE(kept.empty());

    const std::string half(Registry::kMaxFileSize / 2, 'x');
    reg.setString("options.a", half.c_str());
    reg.setString("options.b", half.c_str());
    LogCapture errors(LOG_ERROR);
    reg.saveXml("options", path);
    EXPECT_EQ(ScratchFolder::readFile(path.c_str()), kept);
    EXPECT_EQ(errors.count("a registry file may have; the file on disk is kept"), 1u);
    EXPECT_TRUE(reg.isModified("options"));
    Registry back;
    ASSERT_TRUE(back.loadXml("options", path));
    EXPECT_EQ(back.getInt("options.volume"), 5);

    // Queued saves refuse it as well; once it fits again it is written.
    gNow += 100.0;
    reg.saveXmlAsync("options", path);
    EXPECT_EQ(ScratchFolder::readFile(path.c_str()), kept);
    reg.clearKey("options.a");
    gNow += 100.0;
    reg.saveXmlAsync("options", path);
    EXPECT_NE(ScratchFolder::readFile(path.c_str()), kept);
    EXPECT_FALSE(reg.isModified("options"));
}

// A mod's scripts write through the mod's quota: new keys and longer values past its caps are
// refused (one WARNING), whatever branch they name; the game's own writes never are; what a mod
// clears makes room again.
TEST(RegistryTest, AModsKeysAreCappedAtWriteTimeAndFreedWhenCleared)
{
    Registry reg;
    reg.findNode(Registry::kModBranch, true);  // the game's, as a loaded savegame has it
    RegistryQuota* hostile = reg.quotaFor("local-hostile");
    EXPECT_EQ(reg.quotaFor("local-hostile"), hostile);
    EXPECT_EQ(hostile->maxKeys, Registry::kModMaxKeys);
    EXPECT_EQ(hostile->maxBytes, Registry::kModMaxBytes);
    const std::string kilobyte(1000, 'x');
    LogCapture warnings(LOG_WARNING);
    int stored = 0;
    {
        RegistryQuotaScope scope(reg, hostile);
        // 2,000 new 1 KB keys in each of five frames: the bytes run out after about a thousand.
        for (int frame = 0; frame < 5; frame++)
            for (int i = 0; i < 2000; i++)
                stored += reg.setString(TString::format("savegame.mod.local-hostile.f%d.k%d", frame, i), kilobyte.c_str());
        EXPECT_FALSE(reg.setString("level.elsewhere", kilobyte.c_str()));  // the cap is the mod's, not the branch's
    }
    EXPECT_GT(stored, 900);
    EXPECT_LT(stored, 1100);
    EXPECT_LE(hostile->bytes, Registry::kModMaxBytes);
    EXPECT_LE(hostile->keys, Registry::kModMaxKeys);
    EXPECT_EQ(warnings.count("Registry: the keys of local-hostile are refused while"), 1u);
    uint64_t entries = 0, bytes = 0;
    reg.getMemoryStats(entries, bytes);
    EXPECT_LT(bytes, uint64_t(4) << 20);

    // Counted keys are a limit of their own: ten thousand short keys and no more.
    RegistryQuota* many = reg.quotaFor("local-many");
    {
        RegistryQuotaScope scope(reg, many);
        int made = 0;
        for (int i = 0; i < Registry::kModMaxKeys + 500; i++)
            made += reg.setInt(TString::format("savegame.mod.local-many.%d", i), 1);
        EXPECT_EQ(made, Registry::kModMaxKeys - 1);  // "local-many" itself counts too
    }

    // The game writes what it likes, also into a mod's keys; another mod still has its room.
    EXPECT_TRUE(reg.setString("savegame.cash", "100"));
    EXPECT_TRUE(reg.setString("savegame.mod.local-hostile.f0.k0", (kilobyte + kilobyte).c_str()));
    {
        RegistryQuotaScope scope(reg, reg.quotaFor("local-other"));
        EXPECT_TRUE(reg.setString("savegame.mod.local-other.score", "7"));
    }
    // Cleared keys leave the quota: the mod may store again.
    reg.clearKey("savegame.mod.local-hostile");
    EXPECT_EQ(hostile->keys, 0);
    EXPECT_EQ(hostile->bytes, 0);
    RegistryQuotaScope scope(reg, hostile);
    EXPECT_TRUE(reg.setString("savegame.mod.local-hostile.again", kilobyte.c_str()));
}

// Twenty mods, each within its own caps, together past what the savegame may hold: the writes
// that would pass the sum are refused (one WARNING for each mod that meets it), and nothing
// any mod stored before is dropped; the savegame of them all stays well within its file size.
TEST(RegistryTest, AllModsTogetherAreCappedAndNoModsKeysAreDropped)
{
    Registry reg;
    const std::string kilobyte(1000, 'x');
    LogCapture warnings(LOG_WARNING);
    std::vector<int> stored(20, 0);
    for (int mod = 0; mod < 20; mod++) {
        const TString id = TString::format("local-mod%d", mod);
        RegistryQuotaScope scope(reg, reg.quotaFor(id));
        for (int i = 0; i < 1000; i++)
            stored[size_t(mod)] += reg.setString(TString::format("savegame.mod.%s.k%d", id.c_str(), i), kilobyte.c_str());
    }
    EXPECT_EQ(stored[0], 1000);
    EXPECT_LT(stored[19], 1000);
    int64_t keys = 0, bytes = 0;
    for (int mod = 0; mod < 20; mod++) {
        const RegistryQuota* quota = reg.quotaFor(TString::format("local-mod%d", mod));
        keys += quota->keys;
        bytes += quota->bytes;
        int kept = 0;
        for (int i = 0; i < 1000; i++)
            kept += reg.getString(TString::format("savegame.mod.local-mod%d.k%d", mod, i)) == kilobyte.c_str();
        EXPECT_EQ(kept, stored[size_t(mod)]) << mod;
    }
    EXPECT_LE(bytes, Registry::kModsMaxBytes);
    EXPECT_LE(keys, Registry::kModsMaxKeys);
    EXPECT_GE(warnings.count("refused while all mods' keys would pass"), 1u);
    EXPECT_LE(warnings.count("refused while all mods' keys would pass"), 20u);

    TMemoryStream document;
    reg.writeXml("savegame", document);
    EXPECT_LT(document.getSize(), uint64_t(Registry::kMaxFileSize) * 3 / 4);
    // The game's own progress is never refused.
    EXPECT_TRUE(reg.setString("savegame.cash", "100"));
}

// A value is compared, flagged and charged by its whole length: a longer or shorter text that
// begins like the stored one is a change, the same text is none, and the mod's bytes follow
// every change exactly, also into and out of a heap block.
TEST(RegistryTest, AValueIsComparedAndChargedByItsWholeLength)
{
    Registry reg;
    RegistryQuota* quota = reg.quotaFor("local-sizes");
    RegistryQuotaScope scope(reg, quota);
    const char* key = "savegame.mod.local-sizes.v";
    ASSERT_TRUE(reg.setString(key, "12345"));
    RegistryNode* node = reg.findNode(key, false);
    const int64_t names = quota->bytes - 5;
    const std::string heapText(40, '7');
    const struct {
        std::string value;
        bool changes;
    } steps[] = {{"12", true},      {"12", false},  {"123", true}, {heapText, true}, {heapText, false},
                 {"1234", true},    {"1235", true}, {"", true},    {"", false}};
    for (const auto& step : steps) {
        reg.getRoot()->clearModified();
        EXPECT_TRUE(reg.setString(key, step.value.c_str()));
        EXPECT_EQ(node->modified, step.changes) << step.value;
        EXPECT_EQ(std::string(node->value.c_str()), step.value);
        EXPECT_EQ(quota->bytes, names + int64_t(step.value.size())) << step.value;
    }
    // The integer writer's text at the ends of its range.
    for (int value : {INT32_MIN, -1, 0, 7, INT32_MAX}) {
        const std::string text = std::to_string(value);
        EXPECT_TRUE(reg.setInt(node, value));
        EXPECT_EQ(std::string(node->value.c_str()), text);
        EXPECT_EQ(quota->bytes, names + int64_t(text.size())) << text;
    }
}

// Whatever the mods stored, the player's own progress is saved: a savegame too large for one file
// leaves out the largest mod branches (an ERROR names them), and what a mod stored before counts
// toward its quota when the file is read again.
TEST(RegistryTest, ThePlayersSavegameIsWrittenWhateverModsStore)
{
    ScratchFolder dir;
    TString path((dir / "savegame.xml").c_str());
    SaveHooks hooks;
    Registry reg;
    reg.setInt("savegame.cash", 1234);
    reg.setString("savegame.mod.local-small.level", "3");
    // Twenty mods' worth of keys, as the game itself may load them from older files.
    const std::string kilobyte(1000, 'y');
    for (int mod = 0; mod < 20; mod++)
        for (int i = 0; i < 1044; i++)  // less than a kilobyte below the byte cap
            reg.setString(TString::format("savegame.mod.local-big%02d.k%d", mod, i), kilobyte.c_str());
    LogCapture errors(LOG_ERROR);
    reg.saveXml("savegame", path);
    EXPECT_FALSE(reg.isModified("savegame"));
    EXPECT_EQ(errors.count("saved without the progress of the mods local-big"), 1u);

    Registry back;
    ASSERT_TRUE(back.loadXml("savegame", path));
    EXPECT_EQ(back.getInt("savegame.cash"), 1234);
    EXPECT_EQ(back.getInt("savegame.mod.local-small.level"), 3);
    int kept = 0;
    for (int mod = 0; mod < 20; mod++)
        kept += back.hasKey(TString::format("savegame.mod.local-big%02d", mod));
    EXPECT_GT(kept, 10);
    EXPECT_LT(kept, 20);
    EXPECT_LE(ScratchFolder::readFile(path.c_str()).size(), size_t(Registry::kMaxFileSize));
    // A mod kept whole is at its byte cap already: one more key of it is refused.
    for (int mod = 0; mod < 20; mod++) {
        const TString id = TString::format("local-big%02d", mod);
        if (!back.hasKey("savegame.mod." + id))
            continue;
        RegistryQuotaScope scope(back, back.quotaFor(id));
        EXPECT_FALSE(back.setString("savegame.mod." + id + ".more", kilobyte.c_str())) << id.c_str();
        break;
    }
}

TEST(RegistryTest, AnOversizedFileIsRefusedAndKeptAside)
{
    ScratchFolder dir;
    std::string path = dir / "options.xml";
    std::string head = "<registry version=\"1.5.4\"><options><a value=\"1\"/></options>";
    std::string text = head + std::string(Registry::kMaxFileSize + 1 - head.size() - 11, ' ') + "</registry>";
    ASSERT_EQ(text.size(), Registry::kMaxFileSize + 1);
    ScratchFolder::writeFile(path, text);
    LogCapture errors(LOG_ERROR);
    Registry reg;
    EXPECT_FALSE(reg.loadXml("options", TString(path.c_str())));
    EXPECT_FALSE(reg.hasKey("options"));
    EXPECT_EQ(ScratchFolder::readFile(path + ".unreadable-1").size(), text.size());
    EXPECT_EQ(errors.count("more than the 16777216 a registry file may have"), 1u);

    // One byte less is a file like any other.
    text.erase(head.size(), 1);
    ScratchFolder::writeFile(path, text);
    EXPECT_TRUE(reg.loadXml("options", TString(path.c_str())));
    EXPECT_EQ(reg.getInt("options.a"), 1);
}

TEST(RegistryTest, ABranchWithManyChildrenKeepsItsOrderAndFirstMatch)
{
    // Past a few children a branch answers lookups from an index; what callers see must stay
    // the list's: insertion order, and the first of two children of one name.
    for (int count : {RegistryNode::kIndexedChildren - 1, RegistryNode::kIndexedChildren, 1000}) {
        SCOPED_TRACE(count);
        ScratchFolder dir;
        std::string path = dir / "savegame.xml";
        std::string xml = "<registry version=\"1.5.4\"><savegame><mod>";
        for (int i = count - 1; i >= 0; i--)
            xml += "<m" + std::to_string(i) + " value=\"" + std::to_string(i) + "\"/>";
        xml += "<m0 value=\"second\"/><builtin-brasswick value=\"dlc\"/></mod></savegame></registry>";
        ScratchFolder::writeFile(path, xml);
        Registry reg;
        ASSERT_TRUE(reg.loadXml("savegame", TString(path.c_str())));

        EXPECT_EQ(reg.getString("savegame.mod.m0"), "0"); // the first of the two
        EXPECT_EQ(reg.getInt(TString::format("savegame.mod.m%d", count - 1)), count - 1);
        EXPECT_FALSE(reg.hasKey(TString::format("savegame.mod.m%d", count)));
        reg.setInt("savegame.mod.new", 5); // appended last
        TArray<TString> names;
        reg.listKeys("savegame.mod", names);
        ASSERT_EQ(names.count(), count + 3);
        EXPECT_EQ(names[0], TString::format("m%d", count - 1));
        EXPECT_EQ(names[count + 2], "new");

        reg.clearKey("savegame.mod.m0"); // the second m0 takes its place
        EXPECT_EQ(reg.getString("savegame.mod.m0"), "second");
        reg.clearKey("savegame.mod.m0");
        EXPECT_FALSE(reg.hasKey("savegame.mod.m0"));
        reg.migrateSavegame();
        EXPECT_EQ(reg.getString("savegame.mod.dlc-brasswick"), "dlc");
        EXPECT_FALSE(reg.hasKey("savegame.mod.builtin-brasswick"));
        reg.setInt("savegame.mod.m0", 1);
        names.clear();
        reg.listKeys("savegame.mod", names);
        EXPECT_EQ(names[names.count() - 1], "m0");
    }
}

// The copy a stop keeps of a branch: the document a save would write, with one value replaced in
// the document only (the play time not yet accounted), and the flags as they were, so that the
// next save still writes the branch and the registry still holds its own value.
TEST(RegistryTest, ACopyOfABranchFileLeavesTheBranchAsItWas)
{
    Registry reg;
    reg.setFloat("savegame.stats.totalplaytime", 1000.0f);
    reg.setInt("savegame.stats.brokenvoxels", 12);
    ASSERT_TRUE(reg.isModified("savegame"));

    TMemoryStream copy;
    reg.copyBranchFile("savegame", copy, "savegame.stats.totalplaytime", Registry::floatValueText(1042.0f));
    const std::string text(reinterpret_cast<const char*>(copy.getData()), copy.getSize());
    EXPECT_NE(text.find("<totalplaytime value=\"" + std::string(Registry::floatValueText(1042.0f).c_str()) + "\"/>"),
              std::string::npos) << text;
    EXPECT_NE(text.find("<brokenvoxels value=\"12\"/>"), std::string::npos) << text;
    EXPECT_TRUE(reg.isModified("savegame")) << "the next save writes the branch";
    EXPECT_TRUE(reg.isModified("savegame.stats.brokenvoxels"));
    EXPECT_EQ(reg.getFloat("savegame.stats.totalplaytime"), 1000.0f);

    // Without a key to replace it is the branch's document as a save prints it.
    TMemoryStream plain;
    reg.copyBranchFile("savegame", plain);
    std::string plainText(reinterpret_cast<const char*>(plain.getData()), plain.getSize());
    while (!plainText.empty() && plainText.back() == '\n')
        plainText.pop_back();
    EXPECT_EQ(plainText, branchXml(reg, "savegame"));
    EXPECT_FALSE(reg.isModified("savegame")) << "the print of a save clears the flags";
}

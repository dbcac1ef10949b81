// The registry and parameter natives as scripts use them: what a script outside mods reads and
// writes, how a mod script is kept to its own branch (refusals logged), and the parameters with
// their defaults, their text round trip and the editor's listener.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "../support/log_capture.h"
#include "../support/scratch_folder.h"
#include "../support/xml_characters.h"
#include "script/scriptcore.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tregistry.h"

namespace {

Registry* gRegistry = nullptr;

class ScriptRegistryTest : public ::testing::Test {
protected:
    ScriptRegistryTest()
    {
        gRegistry = &registry;
        ScriptHostHooks hooks;
        hooks.registry = [] { return gRegistry; };
        // Scripts in the "mods" sub-folder belong to the local mod "local-abc".
        // Those in "victim" to the local mod "local-victim".
        hooks.findModByPath = [](const TString& path, ScriptMod& mod) {
            if (!path.contains("/mods/") && !path.contains("/victim/"))
                return false;
            mod.id = path.contains("/victim/") ? "local-victim" : "local-abc";
            mod.folder = path.contains("/victim/") ? getPathFolder(path) : TString();
            mod.sourceKind = 3;
            return true;
        };
        setScriptHostHooks(hooks);
        createFolder(TString((folder / "mods").c_str()));
    }
    ~ScriptRegistryTest() override
    {
        setScriptHostHooks(ScriptHostHooks());
        gRegistry = nullptr;
    }

    // Loads the text as a script of its own (in the mod when `inMod`), the registry as it is.
    std::unique_ptr<ScriptCore> run(const std::string& text, bool inMod = false)
    {
        const std::string path = folder / (inMod ? "mods/main.lua" : "main.lua");
        ScratchFolder::writeFile(path, text);
        auto host = std::make_unique<ScriptCore>();
        EXPECT_TRUE(host->load(path.c_str())) << text;
        return host;
    }
    std::string value(const char* key) { return registry.getString(key).c_str(); }

    Registry registry;
    ScratchFolder folder;
};

TEST_F(ScriptRegistryTest, AScriptOutsideModsReadsAndWritesEveryKey)
{
    registry.setString("x.a", "1");
    registry.setString("x.b.c", "2");
    auto host = run("SetBool('t.bool', true)  boolText = GetString('t.bool')\n"
                    "SetString('t.str', 'true')  strAsBool = GetBool('t.str')\n"
                    "SetInt('t.int', -42.9)  SetFloat('t.float', 0.25)\n"
                    "SetColor('t.rgb', 1, 0.5, 0)  SetColor('t.rgba', 0, 0, 1, 0.25)\n"
                    "c = GetColor('t.rgba')  alpha = c[4]  parts = #c\n"
                    "names = table.concat(ListKeys('x'), ',')  none = #ListKeys('missing')\n"
                    "SetInt('options.gfx.fov', 70)  SetString('savegame.level', 'lab')\n"
                    "SetInt('gone.a.b', 1)  ClearKey('gone.a')  kept = HasKey('gone')  cleared = HasKey('gone.a.b')\n"
                    "SetInt('t.zero.cut.here\\0tail', 3)  SetInt('t.z\\0x', 4)\n");
    EXPECT_EQ(host->mLua.getGlobalString("boolText"), "1");
    EXPECT_FALSE(host->mLua.getGlobalBool("strAsBool"));
    EXPECT_EQ(value("t.int"), "-42");
    EXPECT_FLOAT_EQ(registry.getFloat("t.float"), 0.25f);
    EXPECT_FLOAT_EQ(registry.getColor("t.rgb").a, 1.0f);  // three components: opaque
    EXPECT_FLOAT_EQ(registry.getColor("t.rgb").g, 0.5f);
    EXPECT_FLOAT_EQ(host->mLua.getGlobalFloat("alpha"), 0.25f);
    EXPECT_EQ(host->mLua.getGlobalInt("parts"), 4);
    EXPECT_EQ(host->mLua.getGlobalString("names"), "a,b");
    EXPECT_EQ(host->mLua.getGlobalInt("none"), 0);
    // A level's own script may set options and progress.
    EXPECT_EQ(registry.getInt("options.gfx.fov"), 70);
    EXPECT_EQ(value("savegame.level"), "lab");
    EXPECT_TRUE(host->mLua.getGlobalBool("kept"));
    EXPECT_FALSE(host->mLua.getGlobalBool("cleared"));
    // A key ends at its first zero byte, as every text the engine takes from a script does.
    EXPECT_EQ(value("t.zero.cut.here"), "3");
    EXPECT_EQ(value("t.z"), "4");
}

TEST_F(ScriptRegistryTest, AModScriptWritesOnlyItsOwnBranchAndIsToldWhenRefused)
{
    registry.setInt("options.gfx.fov", 90);
    registry.setInt("savegame.mod.local-abc.best", 7);
    LogCapture log(LOG_WARNING);
    auto host = run("SetInt('savegame.mod.score', 5)  score = GetInt('savegame.mod.score')\n"
                    "SetString('SAVEGAME.MOD.Name', 'n')  SetBool('savegame.mod', true)\n"
                    "best = GetInt('savegame.mod.best')\n"
                    "for i = 1, 3 do SetInt('options.gfx.fov', 10) end  fov = GetInt('options.gfx.fov')\n"
                    "SetString('savegame.level', 'x')  ClearKey('options')  SetColor('options', 1, 1, 1)\n"
                    "SetInt('a..b', 1)  SetInt('game.modkey', 3)\n",
                    true);
    EXPECT_EQ(host->mLua.getGlobalInt("score"), 5);
    EXPECT_EQ(registry.getInt("savegame.mod.local-abc.score"), 5);
    EXPECT_EQ(value("savegame.mod.local-abc.name"), "n");  // the remainder keeps its case; the registry ignores it
    EXPECT_EQ(value("savegame.mod.local-abc"), "1");
    EXPECT_EQ(host->mLua.getGlobalInt("best"), 7);
    // Refused: the game's options and progress stay, and reads still see them.
    EXPECT_EQ(host->mLua.getGlobalInt("fov"), 90);
    EXPECT_EQ(registry.getInt("options.gfx.fov"), 90);
    EXPECT_FALSE(registry.hasKey("savegame.level"));
    EXPECT_TRUE(registry.hasKey("options.gfx"));
    EXPECT_EQ(registry.getInt("game.modkey"), 3);  // other branches are open to mods
    EXPECT_EQ(log.count("SetInt refused: the script of mod local-abc may not write options.gfx.fov"), 1u)
        << "once, though written three times";
    EXPECT_TRUE(log.contains("SetString refused: the script of mod local-abc may not write savegame.level"));
    EXPECT_TRUE(log.contains("ClearKey refused"));
    EXPECT_TRUE(log.contains("SetColor refused"));
    EXPECT_TRUE(log.contains("SetInt refused: \"a..b\" is not a registry key"));
}

// The game keeps its own state in "mods" (the mod list, switches, publishing) and in the
// branches of "game": a mod's script may not write the first nor clear whole branches of the
// second, while the game keys the script API lets level and mod scripts write (tools, player,
// HUD state) stay open to it, and so do its own keys there. The game's own scripts keep all.
TEST_F(ScriptRegistryTest, AModScriptKeepsOffTheGamesOwnBranches)
{
    registry.setString("mods.publish.service", "pros");
    registry.setBool("mods.available.local-victim.active", true);
    registry.setString("game.quicksavename", "quicksave");
    registry.setInt("game.tool.sledge.enabled", 1);
    registry.setInt("game.player.health", 1);
    LogCapture log(LOG_WARNING);
    const char* const attacks = "SetString('mods.publish.service', 'evil')  ClearKey('mods')\n"
                                "SetBool('MODS.available.local-victim.active', false)\n"
                                "SetString('game.quicksavename', 'quicksavecampaign')\n"
                                "ClearKey('game')  ClearKey('Game.Tool')  ClearKey('game.player')\n"
                                "SetInt('game.tool.mygun.ammo', 5)  SetBool('game.player.disableinput', true)\n"
                                "SetString('game.tool.mygun.name', 'Gun')  ClearKey('game.tool.mygun.name')\n"
                                "SetBool('game.disableinteract', true)  ClearKey('game.disableinteract')\n"
                                "SetString('hud.text', 'x')  ClearKey('hud')\n";
    auto mod = run(attacks, true);
    EXPECT_EQ(value("mods.publish.service"), "pros");
    EXPECT_TRUE(registry.getBool("mods.available.local-victim.active"));
    EXPECT_EQ(value("game.quicksavename"), "quicksave");
    EXPECT_EQ(registry.getInt("game.tool.sledge.enabled"), 1);
    EXPECT_EQ(registry.getInt("game.player.health"), 1);
    EXPECT_EQ(registry.getInt("game.tool.mygun.ammo"), 5);
    EXPECT_TRUE(registry.getBool("game.player.disableinput"));
    EXPECT_FALSE(registry.hasKey("game.tool.mygun.name"));
    EXPECT_FALSE(registry.hasKey("game.disableinteract"));
    EXPECT_FALSE(registry.hasKey("hud"));
    for (const char* refused : {"SetString refused: the script of mod local-abc may not write mods.publish.service",
                                "ClearKey refused: the script of mod local-abc may not write mods",
                                "SetBool refused: the script of mod local-abc may not write MODS.available",
                                "may not write game.quicksavename"})
        EXPECT_TRUE(log.contains(refused)) << refused;
    const auto endsALine = [&log](const std::string& end) {
        for (const std::string& line : log.lines())
            if (line.size() >= end.size() && line.compare(line.size() - end.size(), end.size(), end) == 0)
                return true;
        return false;
    };
    for (const char* branch : {"may not write game", "may not write Game.Tool", "may not write game.player"})
        EXPECT_TRUE(endsALine(branch)) << branch;

    auto game = run(attacks);
    EXPECT_EQ(value("mods.publish.service"), "");
    EXPECT_FALSE(registry.hasKey("game.tool.sledge"));
}

// A mod's script that spawns another mod's prefab runs that prefab's script with its own rights:
// what that script keeps goes to the spawner's branch, never into the other mod's saved data.
// Spawned by the game's own scripts, a mod's script keeps its own mod.
TEST_F(ScriptRegistryTest, ASpawnedScriptRunsWithTheRightsOfTheModThatSpawnedIt)
{
    registry.setInt("savegame.mod.local-victim.progress", 7);
    createFolder(TString((folder / "victim").c_str()));
    const std::string victimScript = folder / "victim/prefab.lua";
    ScratchFolder::writeFile(victimScript, "SetInt('savegame.mod.progress', 0)  SetInt('savegame.mod.spawned', 1)\n");
    auto spawner = run("x = 1", true);
    ASSERT_EQ(spawner->mod().id, TString("local-abc"));
    {
        ScriptRightsScope rights(*spawner);
        ScriptCore spawned;
        ASSERT_TRUE(spawned.load(victimScript.c_str()));
        EXPECT_EQ(spawned.mod().id, TString("local-abc"));
        EXPECT_EQ(spawned.mod().folder, getPathFolder(TString(victimScript.c_str()))) << "its files are its own";
    }
    EXPECT_EQ(registry.getInt("savegame.mod.local-victim.progress"), 7);
    EXPECT_FALSE(registry.hasKey("savegame.mod.local-victim.spawned"));
    EXPECT_EQ(registry.getInt("savegame.mod.local-abc.spawned"), 1);

    auto game = run("x = 1");
    ScriptRightsScope rights(*game);
    ScriptCore spawned;
    ASSERT_TRUE(spawned.load(victimScript.c_str()));
    EXPECT_EQ(spawned.mod().id, TString("local-victim"));
}

// A script writes the same keys every frame, and the natives remember the nodes they wrote: the
// writes must still land after the key was removed, in whichever registry is the game's now and
// under any spelling of the key; a malformed key is refused with a warning and leaves nothing.
TEST_F(ScriptRegistryTest, RepeatedWritesFollowTheKeyThroughRemovalAndAnotherRegistry)
{
    LogCapture log(LOG_WARNING);
    auto host = run("function write(v) SetInt('game.Counter.value', v) end\n"
                    "SetInt('a..b', 1)  SetString('.x', 'y')  SetBool('', true)  SetColor('c.', 1, 1, 1)\n");
    ASSERT_TRUE(host->mLua.runString("write(1)"));
    EXPECT_EQ(registry.getInt("game.counter.value"), 1);

    registry.clearKey("game.counter");
    ASSERT_TRUE(host->mLua.runString("write(2)"));
    EXPECT_EQ(registry.getInt("game.counter.value"), 2);
    registry.loadXml("game", TString((folder / "missing.xml").c_str()));   // drops the branch
    ASSERT_TRUE(host->mLua.runString("write(3)  SetInt('GAME.counter.VALUE', 4)"));
    EXPECT_EQ(registry.getInt("game.counter.value"), 4);

    auto other = std::make_unique<Registry>();
    gRegistry = other.get();
    ASSERT_TRUE(host->mLua.runString("write(5)"));
    gRegistry = &registry;
    EXPECT_EQ(other->getInt("game.counter.value"), 5);
    EXPECT_EQ(registry.getInt("game.counter.value"), 4);

    for (const char* refused : {"SetInt refused: \"a..b\"", "SetString refused: \".x\"", "SetBool refused: \"\"",
                                "SetColor refused: \"c.\""})
        EXPECT_TRUE(log.contains(refused)) << refused;
    EXPECT_FALSE(registry.hasKey("a"));
    EXPECT_FALSE(registry.hasKey("c"));
}

TEST_F(ScriptRegistryTest, ParametersGiveTheLevelsValueOrTheDefaultThroughItsText)
{
    const std::string text = "b = GetBoolParam('flag', true)  i = GetIntParam('count', 3)\n"
                             "f = GetFloatParam('speed', 0.123456)  s = GetStringParam('name', 'none')\n"
                             "r, g, bl, extra = GetColorParam('tint', 1, 0.5, 0)  n = select('#', GetColorParam('tint'))\n"
                             "ok, e = pcall(GetIntParam, 'bad name', 1)\n";
    auto host = run(text);
    EXPECT_TRUE(host->mLua.getGlobalBool("b"));
    EXPECT_EQ(host->mLua.getGlobalInt("i"), 3);
    EXPECT_FLOAT_EQ(host->mLua.getGlobalFloat("f"), 0.12346f);  // rounded through its text
    EXPECT_EQ(host->mLua.getGlobalString("s"), "none");
    EXPECT_FLOAT_EQ(host->mLua.getGlobalFloat("g"), 0.5f);
    EXPECT_EQ(host->mLua.getGlobalString("extra"), "");  // three defaults, three numbers
    EXPECT_EQ(host->mLua.getGlobalInt("n"), 0);
    EXPECT_FALSE(host->mLua.getGlobalBool("ok"));
    EXPECT_EQ(host->mLua.getGlobalString("e"), "Error: Don't use spaces in parameter name: bad name");

    // The level's values win; a colour's missing words read as 0.
    ScriptCore withValues;
    withValues.setParam("flag", "false");
    withValues.setParam("count", "12");
    withValues.setParam("speed", "2.5");
    withValues.setParam("tint", "0.25\t 0.75");
    ASSERT_TRUE(withValues.load((folder / "main.lua").c_str()));
    EXPECT_FALSE(withValues.mLua.getGlobalBool("b"));
    EXPECT_EQ(withValues.mLua.getGlobalInt("i"), 12);
    EXPECT_FLOAT_EQ(withValues.mLua.getGlobalFloat("f"), 2.5f);
    EXPECT_FLOAT_EQ(withValues.mLua.getGlobalFloat("r"), 0.25f);
    EXPECT_FLOAT_EQ(withValues.mLua.getGlobalFloat("g"), 0.75f);
    EXPECT_FLOAT_EQ(withValues.mLua.getGlobalFloat("bl"), 0.0f);

    // The editor's listing sees the main chunk's declarations with their defaults and kinds,
    // not the level's values, and not what init asks.
    ScratchFolder::writeFile(folder / "listed.lua", text + "function init() GetIntParam('late', 1) end\n");
    TArray<ScriptParamDeclaration> params;
    ScriptCore listing;
    listing.setParam("count", "12");
    ASSERT_TRUE(listing.loadListingParams((folder / "listed.lua").c_str(), params));
    EXPECT_EQ(listing.mParamListener, nullptr);
    ASSERT_EQ(params.count(), 6);  // the failing call raised before it was recorded
    const struct {
        const char* name;
        const char* defaultText;
        int32_t kind;
    } expected[] = {{"flag", "true", 4}, {"count", "3", 0},       {"speed", "0.12346", 0},
                    {"name", "none", 0}, {"tint", "1.0 0.5 0.0", 8}, {"tint", "", 8}};
    for (int32_t i = 0; i < 6; i++) {
        EXPECT_EQ(params[i].name, expected[i].name);
        EXPECT_EQ(params[i].defaultText, expected[i].defaultText) << expected[i].name;
        EXPECT_EQ(params[i].kind, expected[i].kind) << expected[i].name;
    }
}


// A Lua string literal of any bytes.
std::string luaLiteral(const std::string& bytes)
{
    std::string out = "'";
    for (unsigned char c : bytes)
        out += "\\" + std::to_string(int(c));
    return out + "'";
}

std::string unhex(const std::string& hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// Every key under the root of a registry file with its value, as an outside XML reader reads it:
// Python's xml.etree, with "_" elements named by their attribute "name". Empty when the reader
// refuses the file.
std::map<std::string, std::string> readWithPython(const std::string& path)
{
    const std::string script = path + ".py";
    ScratchFolder::writeFile(script,
                             "import sys, xml.etree.ElementTree as ET\n"
                             "def walk(e, prefix):\n"
                             "    for c in e:\n"
                             "        key = prefix + (c.get('name') if c.tag == '_' else c.tag)\n"
                             "        if c.get('value') is not None:\n"
                             "            print(key.encode('utf-8').hex(), c.get('value').encode('utf-8').hex())\n"
                             "        walk(c, key + '.')\n"
                             "walk(ET.parse(sys.argv[1]).getroot(), '')\n");
    std::map<std::string, std::string> keys;
    FILE* pipe = popen(("python3 '" + script + "' '" + path + "'").c_str(), "r");
    if (!pipe)
        return keys;
    char line[1 << 16];
    while (fgets(line, sizeof line, pipe)) {
        const std::string text(line);
        const size_t blank = text.find(' ');
        if (blank == std::string::npos)
            continue;
        std::string value = text.substr(blank + 1);
        while (!value.empty() && value.back() == '\n')
            value.pop_back();
        keys[unhex(text.substr(0, blank))] = unhex(value);
    }
    if (pclose(pipe) != 0)
        keys.clear();
    return keys;
}

bool xmllintAccepts(const std::string& path)
{
    return system(("xmllint --noout '" + path + "' 2>/dev/null").c_str()) == 0;
}

}  // namespace


// A key a script sets comes back the same after a restart, read by the game from its file and by
// any XML reader from the same file: names with blanks, a leading dash or underscore, marks and
// letters beyond ASCII, and values with tabs, line feeds and carriage returns. A seeded sweep of
// such names and values goes the same way.
TEST_F(ScriptRegistryTest, EveryKeyAScriptSetsComesBackFromTheFileToTheGameAndToAnXmlReader)
{
    const std::vector<std::pair<std::string, std::string>> table = {
        {"plain", "x"},
        {"a b", "blank in the name"},
        {"-dash", "1"},
        {"_under", "2"},
        {"end_", "3"},
        {"end-", "4"},
        {"1abc", "5"},
        {"\xc3\xbc" "ber", "gr\xc3\xbcn"},
        {"\xe6\x97\xa5\xe6\x9c\xac", "\xe6\x97\xa5"},
        {"quote\"s'", "&<>\"'"},
        {"tab\tname", "tab\there"},
        {"lf", "line\nfeed"},
        {"cr", "carriage\rreturn"},
        {"crlf", "both\r\n"},
        {"blanks", "  around  "},
        {"_", "just the mark"},
        {"xml", "a name the standard reserves"},
    };
    std::string script;
    for (const auto& entry : table)
        script += "SetString(" + luaLiteral("savegame.t." + entry.first) + ", " + luaLiteral(entry.second) + ")\n";
    LogCapture log;
    run(script);
    const std::string path = folder / "savegame.xml";
    registry.saveXml("savegame", TString(path.c_str()));
    ASSERT_TRUE(xmllintAccepts(path)) << ScratchFolder::readFile(path);
    Registry back;
    ASSERT_TRUE(back.loadXml("savegame", TString(path.c_str())));
    const std::map<std::string, std::string> outside = readWithPython(path);
    ASSERT_FALSE(outside.empty());
    for (const auto& entry : table) {
        const std::string key = "savegame.t." + entry.first;
        SCOPED_TRACE(key);
        EXPECT_EQ(value(key.c_str()), entry.second) << "as set";
        EXPECT_EQ(std::string(back.getString(key.c_str()).c_str()), entry.second);
        const auto found = outside.find(key);
        ASSERT_NE(found, outside.end());
        EXPECT_EQ(found->second, entry.second);
    }
    EXPECT_EQ(log.errorCount(), 0u);

    // Random names and values of the troublesome characters.
    const std::vector<std::string> alphabet = {"a", "z", "0", "-", "_", " ", "\t", "\n", "\r", "&", "<", "\"", "'",
                                               "\xc3\xbc", "\xe2\x82\xac", "\xf0\x9f\x99\x82", ":", "/"};
    std::mt19937 random(92);
    const auto text = [&](int most) {
        std::string out;
        for (int i = 0, n = std::uniform_int_distribution<int>(1, most)(random); i < n; i++)
            out += alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(random)];
        return out;
    };
    for (int round = 0; round < 10; round++) {
        SCOPED_TRACE(round);
        registry.clearKey("savegame");
        std::map<std::string, std::string> set;
        script.clear();
        for (int k = 0; k < 20; k++) {
            const std::string key = "savegame.s." + text(10), v = text(12);
            set[key] = v;
            script += "SetString(" + luaLiteral(key) + ", " + luaLiteral(v) + ")\n";
        }
        run(script);
        registry.saveXml("savegame", TString(path.c_str()));
        ASSERT_TRUE(xmllintAccepts(path));
        Registry read;
        ASSERT_TRUE(read.loadXml("savegame", TString(path.c_str())));
        const std::map<std::string, std::string> parsed = readWithPython(path);
        for (const auto& entry : set) {
            EXPECT_EQ(std::string(read.getString(entry.first.c_str()).c_str()), entry.second) << entry.first;
            const auto found = parsed.find(entry.first);
            ASSERT_NE(found, parsed.end()) << entry.first;
            EXPECT_EQ(found->second, entry.second) << entry.first;
        }
    }
}

// XML cannot hold some text at all, not even as a character reference. Where a script sets such
// text in the options or the savegame, whose files outside XML readers read too, it is refused:
// a value (every character class of the table, inside the text and at its end, and a zero byte,
// where the engine's texts end) with one WARNING naming the key, the old value kept, no key made
// where there was none; a name likewise, no node made. Everything else comes back as set from
// the file to the game and to an outside reader, and a branch no file keeps takes anything. A
// seeded sweep of values and names from an alphabet of such bytes goes the same way, for a
// level's script and for a mod's.
TEST_F(ScriptRegistryTest, WhatNoXmlReaderCanReadBackIsRefusedWhereAScriptSetsItInAFileBranch)
{
    const std::string path = folder / "savegame.xml";
    // Saves the branch and checks that every key of `expected` comes back from the file, to the
    // game and to Python's reader, as its value there, and that no other key under `base` does.
    const auto checkFile = [&](Registry& reg, const std::string& base, const std::map<std::string, std::string>& expected) {
        reg.saveXml("savegame", TString(path.c_str()));
        ASSERT_TRUE(xmllintAccepts(path)) << ScratchFolder::readFile(path);
        Registry back;
        ASSERT_TRUE(back.loadXml("savegame", TString(path.c_str())));
        const std::map<std::string, std::string> outside = readWithPython(path);
        ASSERT_FALSE(outside.empty()) << ScratchFolder::readFile(path);
        std::map<std::string, std::string> engine, python;
        TArray<TString> keys;
        back.listAllKeys(keys);
        for (const TString& key : keys) {
            const std::string k = key.c_str();
            if (k.compare(0, base.size(), base) == 0 && !back.getString(key).isEmpty())
                engine[k] = back.getString(key).c_str();
        }
        for (const auto& entry : outside)
            if (entry.first.compare(0, base.size(), base) == 0)
                python[entry.first] = entry.second;
        EXPECT_EQ(engine, expected);
        EXPECT_EQ(python, expected);
    };

    // The table: a key with an old value, a key not set before, a name, all in the savegame, and
    // the same in a branch no file keeps; ten cases to a registry, which logs 64 keys at most.
    const std::vector<XmlCharacterCase> cases = xmlCharacterCases();
    for (size_t first = 0; first < cases.size(); first += 10) {
        Registry own;
        gRegistry = &own;
        std::string script;
        std::map<std::string, std::string> expected;
        std::vector<std::string> refusedValues, refusedNames;
        for (size_t i = first; i < first + 10 && i < cases.size(); i++) {
            const XmlCharacterCase& c = cases[i];
            for (const std::string& text : {c.bytes + "z", "a" + c.bytes}) {
                const std::string n = std::to_string(i) + (text[0] == 'a' ? "e" : "s");
                const std::string k = "savegame.c.k" + n, fresh = "savegame.c.new" + n;
                const std::string name = "savegame.c.n" + n + "-" + text;
                script += "SetString('" + k + "', 'old')\n";
                script += "SetString(" + luaLiteral(k) + ", " + luaLiteral(text) + ")\n";
                script += "SetString(" + luaLiteral(fresh) + ", " + luaLiteral(text) + ")\n";
                script += "SetInt(" + luaLiteral(name) + ", 1)\n";
                script += "SetString(" + luaLiteral("game.c.k" + n) + ", " + luaLiteral(text) + ")\n";
                script += "SetInt(" + luaLiteral("game.c.n" + n + text) + ", 1)\n";
                expected[k] = c.xml ? text : "old";
                if (c.xml) {
                    expected[fresh] = text;
                    expected[name] = "1";
                } else {
                    refusedValues.push_back(k);
                    refusedValues.push_back(fresh);
                    refusedNames.push_back("savegame.c.n" + n + "-");
                }
            }
        }
        LogCapture log(LOG_WARNING);
        run(script);
        gRegistry = &registry;
        for (const std::string& key : refusedValues)
            EXPECT_EQ(log.count("Registry: " + key + " is not set: the value of "), 1u) << key;
        for (const std::string& key : refusedNames)
            EXPECT_EQ(log.count("Registry: " + key), 1u) << key;
        EXPECT_EQ(log.count(" is not made: its name holds "), refusedNames.size());
        EXPECT_EQ(log.errorCount(), 0u);
        for (size_t i = first; i < first + 10 && i < cases.size(); i++) {
            for (const std::string& text : {cases[i].bytes + "z", "a" + cases[i].bytes}) {
                const std::string n = std::to_string(i) + (text[0] == 'a' ? "e" : "s");
                EXPECT_EQ(std::string(own.getString(("game.c.k" + n).c_str()).c_str()), text) << cases[i].what;
                EXPECT_TRUE(own.hasKey(("game.c.n" + n + text).c_str())) << cases[i].what;
            }
        }
        checkFile(own, "savegame.c.", expected);
    }

    // A zero byte in a value or a key, where the engine's texts end, would store another value
    // or key: in the savegame it is refused, elsewhere the text ends there as before.
    {
        LogCapture log(LOG_WARNING);
        run("SetString('savegame.c.zero', 'old')  SetString('savegame.c.zero', 'a\\0b')\n"
            "SetInt('savegame.c.cut', 1)  SetInt('savegame.c.cut\\0tail', 2)\n"
            "SetString('game.c.zero', 'a\\0b')\n");
        EXPECT_EQ(log.count("SetString refused: savegame.c.zero: the value holds a zero byte"), 1u) << log.text();
        EXPECT_EQ(log.count("SetInt refused: savegame.c.cut: the key holds a zero byte"), 1u) << log.text();
        EXPECT_EQ(value("game.c.zero"), "a");
        checkFile(registry, "savegame.c.", {{"savegame.c.zero", "old"}, {"savegame.c.cut", "1"}});
    }

    // The sweep, in a registry of its own each round.
    const std::vector<std::string> alphabet = {"a",        "0",        " ",        "\t",           "\n",
                                               "\x01",     "\x1f",     "\x7f",     "\xc3\xbc",     "\xc3",
                                               "\x80",     "\xff",     "\xef\xbf\xbe", "\xed\xa0\x80", "\xc0\xaf",
                                               "\xf0\x9f\x99\x82", "&", "<"};
    std::mt19937 random(9292);
    const auto text = [&](int most) {
        std::string out;
        for (int i = 0, count = std::uniform_int_distribution<int>(1, most)(random); i < count; i++)
            out += alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(random)];
        return out;
    };
    for (int round = 0; round < 12; round++) {
        SCOPED_TRACE(round);
        const bool inMod = round % 2 == 1;
        const std::string written = inMod ? "savegame.mod.s." : "savegame.s.";
        const std::string stored = inMod ? "savegame.mod.local-abc.s." : "savegame.s.";
        Registry own;
        gRegistry = &own;
        std::map<std::string, std::string> want;
        size_t refused = 0;
        std::set<std::string> refusedNamesHere;
        std::string script;
        for (int k = 0; k < 20; k++) {
            const std::string key = "v" + std::to_string(k), v = text(8);
            if (k % 2 == 0)
                script += "SetString('" + written + key + "', 'old')\n";
            script += "SetString(" + luaLiteral(written + key) + ", " + luaLiteral(v) + ")\n";
            if (isXmlChars(v))
                want[stored + key] = v;
            else if (k % 2 == 0)
                want[stored + key] = "old", refused++;
            else
                refused++;
        }
        for (int k = 0; k < 10; k++) {
            const std::string name = text(6);
            script += "SetInt(" + luaLiteral(written + "n." + name) + ", 1)\n";
            if (isXmlChars(name))
                want[stored + "n." + name] = "1";
            else
                refusedNamesHere.insert(name);
        }
        LogCapture sweepLog(LOG_WARNING);
        run(script, inMod);
        EXPECT_EQ(sweepLog.count(" is not set: the value of "), refused);
        EXPECT_EQ(sweepLog.count(" is not made: its name holds "), refusedNamesHere.size());
        EXPECT_EQ(sweepLog.errorCount(), 0u);
        checkFile(own, stored, want);
        gRegistry = &registry;
    }
}

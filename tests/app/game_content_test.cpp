// The game's own content as a player meets it: every text of the screens in every language we
// ship, and the HUD's welcome line, which gives way to the view after a few seconds of play.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/game.h"
#include "game_test_support.h"
#include "script/scriptcore.h"
#include "tlib/base/tfilestream.h"
#include "tlib/gfx/text/tlocalization.h"

namespace {

std::set<std::string> keysOf(const char* path, int32_t language)
{
    TFileInputStream in;
    EXPECT_TRUE(in.open(path)) << path;
    LanguageTable table;
    table.parse(in, path, language);
    std::set<std::string> keys;
    for (int32_t i = 0; i < table.count(); i++)
        if (*table.keyAt(i))
            keys.insert(table.keyAt(i));
    return keys;
}

TEST(GameContentTest, EveryLanguageHasEveryTextOfTheScreens)
{
    const std::set<std::string> english = keysOf("data/texts/strings_en.str", kLanguageEnglish);
    ASSERT_GT(english.size(), 5u);
    const struct {
        const char* path;
        int32_t language;
    } others[] = {{"data/texts/strings_de.str", kLanguageGerman}};
    for (const auto& other : others) {
        const std::set<std::string> keys = keysOf(other.path, other.language);
        for (const std::string& key : english)
            EXPECT_TRUE(keys.count(key)) << other.path << " lacks " << key;
        for (const std::string& key : keys)
            EXPECT_TRUE(english.count(key)) << other.path << " has " << key << ", which English lacks";
    }
}

std::string textOfFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The files below a folder (and its subfolders) whose names end in `extension`.
std::vector<std::filesystem::path> filesBelow(const char* folder, const char* extension)
{
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().extension() == extension)
            files.push_back(entry.path());
    return files;
}

// Every text the HUD, the game's own screens and the developer console show a player comes from
// the language tables: a draw call of a UI script with a literal names a "loc@" key, the console
// draws no literal, and every key that a script or the game's code names is in the tables (the
// German table has the keys of the English one, above).
TEST(GameContentTest, EveryTextTheHudDrawsComesFromTheLanguageTables)
{
    const std::set<std::string> keys = keysOf("data/texts/strings_en.str", kLanguageEnglish);
    ASSERT_GT(keys.size(), 5u);
    // A literal as the first argument of a call that draws it, or hands it to the HUD's line.
    const std::regex drawn(R"re((UiText|UiTextButton)\(\s*"([^"]*)"|TriggerEvent\(\s*"hudline"\s*,\s*"([^"]*)")re");
    const std::regex named(R"re("loc@([A-Za-z0-9_]+)|(uiFormat|GetTranslatedStringByKey)\(\s*"([A-Za-z0-9_]+)"\s*[,)])re");
    std::vector<std::filesystem::path> scripts;
    for (const char* folder : {"data/ui", "data/script", "data/level"})
        for (const auto& file : filesBelow(folder, ".lua"))
            scripts.push_back(file);
    ASSERT_GT(scripts.size(), 10u);
    int drawCalls = 0;
    const std::regex comment("--[^\n]*");
    for (const auto& file : scripts) {
        const std::string text = std::regex_replace(textOfFile(file), comment, "");
        for (std::sregex_iterator m(text.begin(), text.end(), drawn), end; m != end; ++m) {
            const std::string literal = (*m)[2].matched ? (*m)[2].str() : (*m)[3].str();
            drawCalls++;
            EXPECT_EQ(literal.rfind("loc@", 0), 0u) << file << " draws \"" << literal << "\", which is no text of the tables";
        }
        for (std::sregex_iterator m(text.begin(), text.end(), named), end; m != end; ++m) {
            const std::string key = (*m)[1].matched ? (*m)[1].str() : (*m)[3].str();
            EXPECT_TRUE(keys.count(key)) << file << " names " << key << ", which the tables lack";
        }
    }
    EXPECT_GT(drawCalls, 10) << "the draw calls were found";
    // The console's texts: its third argument is never a literal, and the keys it looks up are
    // in the tables.
    const std::regex console(R"re(queueText\([^,;]*,[^,;]*,\s*"[^;]*)re");
    const std::regex consoleKey(R"re(\btext\(\s*"([A-Za-z0-9_]+)"\s*\))re");
    const std::string consoleSource = textOfFile("src/app/debug_console.cpp");
    ASSERT_FALSE(consoleSource.empty());
    for (std::sregex_iterator m(consoleSource.begin(), consoleSource.end(), console), end; m != end; ++m)
        ADD_FAILURE() << "the console draws a literal: " << m->str();
    for (std::sregex_iterator m(consoleSource.begin(), consoleSource.end(), consoleKey), end; m != end; ++m)
        EXPECT_TRUE(keys.count((*m)[1].str())) << "the console names " << (*m)[1].str() << ", which the tables lack";
    const std::regex reference(R"re("loc@([A-Za-z0-9_]+))re");
    for (const auto& file : filesBelow("src", ".cpp")) {
        const std::string text = textOfFile(file);
        for (std::sregex_iterator m(text.begin(), text.end(), reference), end; m != end; ++m)
            EXPECT_TRUE(keys.count((*m)[1].str())) << file << " names " << (*m)[1].str() << ", which the tables lack";
    }
}

TEST(GameContentTest, TheWelcomeLineClearsAfterAFewSecondsOfPlay)
{
    GameFixture f(TRendererContext::kApiOpenGL);
    ASSERT_TRUE(f.playEmptyLevel("welcome"));
    Hud& hud = *f.game->getHudScreen();
    ASSERT_EQ(hud.mLua.getGlobalString("message"), "loc@ui_hud_welcome");
    const float seconds = hud.mLua.getGlobalFloat("WELCOME_SECONDS");
    ASSERT_GT(seconds, 1.0f);

    // Time in the pause menu does not count.
    const int framesPerSecond = 40;
    const double frameSeconds = 1.0 / framesPerSecond;
    f.game->setPaused(true);
    for (int i = 0; i < int(seconds) * framesPerSecond + framesPerSecond; i++)
        f.frame(frameSeconds);
    EXPECT_EQ(hud.mLua.getGlobalString("message"), "loc@ui_hud_welcome");
    f.game->setPaused(false);

    // Half a second short of its time the line still shows; half a second later it is gone.
    for (int i = 0; i < int(seconds * framesPerSecond) - framesPerSecond / 2; i++)
        f.frame(frameSeconds);
    EXPECT_EQ(hud.mLua.getGlobalString("message"), "loc@ui_hud_welcome");
    for (int i = 0; i < framesPerSecond; i++)
        f.frame(frameSeconds);
    EXPECT_EQ(hud.mLua.getGlobalString("message"), "");
    EXPECT_TRUE(hud.mLua.getLastError().isEmpty()) << hud.mLua.getLastError().c_str();
}

}  // namespace

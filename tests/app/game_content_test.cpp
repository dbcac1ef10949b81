// The game's own content as a player meets it: every text of the screens in every language we
// ship, and the HUD's welcome line, which gives way to the view after a few seconds of play.
#include <gtest/gtest.h>

#include <set>
#include <string>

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

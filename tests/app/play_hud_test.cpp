// The HUD as a new player meets it, played headless on the software OpenGL driver: in the demo
// level he presses 4 twice and holds the rocket launcher; the tool line bottom right names it with
// its rounds, the group's tools show above it while he picks, and a shot leaves one round fewer.
// In a 640 x 360 window the crosshair is drawn, at least a pixel wide, and the texts at the
// bottom (the creative field's hint, the welcome line) are large enough to read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "app/game.h"
#include "game_test_support.h"
#include "render/renderer.h"
#include "script/scriptcore.h"
#include "tlib/base/tregistry.h"

namespace {

class PlayHudTest : public HeadlessGameTest {
protected:
    // A value the HUD's script computes, as a text (an expression over its globals).
    std::string hud(const char* expression)
    {
        ScriptCore* screen = game->getHudScreen();
        EXPECT_TRUE(screen->mLua.runString(TString("probe = tostring(") + expression + ")"));
        return screen->mLua.getGlobalString("probe").c_str();
    }
    // Bright pixels where the tool line lies, over the demo level's dark ground: right-aligned at
    // its margin, the name above the rounds, in the canvas's 1920 x 1080 units scaled to the window;
    // in the first seconds of play it stands on the welcome line's band, as high as the HUD lifted it.
    int linePixels(const std::vector<uint8_t>& rgb)
    {
        const int w = device.width, h = device.height;
        const float scale = float(h) / 1080.0f;
        const float margin = global("TOOL_MARGIN_X"), bottom = global("TOOL_LINE_Y");
        const float name = global("TOOL_NAME_SIZE");
        const float lift = hud("toolBand") == "nil" ? 0.0f : 1080.0f - bottom - std::stof(hud("toolBand[4]"));
        const int x0 = int(float(w) - (margin + 420.0f) * scale), x1 = int(float(w) - margin * scale);
        const int y0 = int(float(h) - (bottom + 2.0f * name + 20.0f + lift) * scale);
        const int y1 = int(float(h) - (bottom + lift) * scale);
        int n = 0;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++) {
                const uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
                n += p[0] > 150;
            }
        return n;
    }
    float global(const char* name) { return game->getHudScreen()->mLua.getGlobalFloat(name); }
};

TEST_F(PlayHudTest, ThePlayerPicksTheRocketAndSeesItsNameAndRounds)
{
    enterDemoLevelFromMenu();
    ASSERT_FALSE(HasFatalFailure());
    settleFade();
    for (int i = 0; i < 30; i++)
        frame();
    // He starts with empty hands (the level enables its tools after he is placed): no line.
    EXPECT_EQ(hud("toolLine"), "nil");
    EXPECT_LT(linePixels(readMainTarget("hud_empty")), 5);
    key("1");
    EXPECT_EQ(hud("GetTranslatedStringByKey(toolLine.name)"), "Sledgehammer");
    EXPECT_EQ(hud("toolLine.ammo"), "") << "the sledge uses nothing up";
    for (int i = 0; i < 100; i++)  // past the selection's 1.3 s
        frame();
    EXPECT_EQ(hud("toolLine.choices"), "nil") << "no selection shown";
    const int sledgeLine = linePixels(readMainTarget("hud_sledge"));

    // Key 4 once gives the group's first tool, the pipe bomb; again within 1.3 s the rocket.
    key("4");
    EXPECT_EQ(hud("GetTranslatedStringByKey(toolLine.name)"), "Pipe bomb");
    key("4");
    ASSERT_EQ(game->getRegistry()->getString("game.player.tool"), "rocket");
    EXPECT_EQ(hud("GetTranslatedStringByKey(toolLine.name)"), "Rocket launcher");
    EXPECT_EQ(hud("toolLine.ammo"), "5 left") << "the demo level gives five rockets";
    // The group while he picks: the two tools of group 4 the level offers, in the key's order.
    EXPECT_EQ(hud("#toolLine.choices"), "2");
    EXPECT_EQ(hud("toolLine.choices[1].id .. ',' .. toolLine.choices[2].id"), "pipebomb,rocket");
    const std::vector<uint8_t> picking = readMainTarget("hud_rocket_picking");
    EXPECT_GT(linePixels(picking), 20) << "the tool's line is drawn bottom right";

    // The selection closes after 1.3 s; the line stays. A shot leaves four rounds.
    for (int i = 0; i < 100; i++)
        frame();
    EXPECT_EQ(hud("toolLine.choices"), "nil");
    click(device.width / 2, device.height / 2);
    for (int i = 0; i < 10; i++)
        frame();
    EXPECT_EQ(hud("toolLine.ammo"), "4 left");
    EXPECT_GT(linePixels(readMainTarget("hud_rocket")), 20);
    EXPECT_GT(sledgeLine, 20) << "the sledge's line was drawn too";
    EXPECT_TRUE(game->getHudScreen()->mLua.getLastError().isEmpty())
        << game->getHudScreen()->mLua.getLastError().c_str();
}

class PlayHudSmallWindowTest : public PlayHudTest {
protected:
    PlayHudSmallWindowTest()
    {
        device.width = 640;
        device.height = 360;
    }
};

// A third of the 1920 x 1080 canvas: the crosshair's arms cross the middle pixel, bright, and
// reach past it on every side.
TEST_F(PlayHudSmallWindowTest, TheCrosshairIsDrawnAtLeastAPixelWide)
{
    enterDemoLevelFromMenu();
    ASSERT_FALSE(HasFatalFailure());
    settleFade();
    for (int i = 0; i < 30; i++)
        frame();
    const std::vector<uint8_t> rgb = readMainTarget("hud_crosshair_640");
    const int w = device.width, h = device.height;
    const auto bright = [&](int x, int y) {
        const uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
        return p[0] > 200 && p[1] > 200 && p[2] > 200;
    };
    // Along each arm, the brightest of the three pixels across it.
    int vertical = 0, horizontal = 0;
    for (int d = -3; d <= 3; d++) {
        vertical += bright(w / 2 - 1, h / 2 + d) || bright(w / 2, h / 2 + d) || bright(w / 2 + 1, h / 2 + d);
        horizontal += bright(w / 2 + d, h / 2 - 1) || bright(w / 2 + d, h / 2) || bright(w / 2 + d, h / 2 + 1);
    }
    EXPECT_EQ(vertical, 7) << "the vertical arm";
    EXPECT_EQ(horizontal, 7) << "the horizontal arm";
}

}  // namespace

// In the first seconds of play the welcome line's band lies across the bottom; the tool the
// player takes in hand then is named clear of it, above the band rather than over it (in a
// 640 x 360 or 1280 x 720 window the name stood across the band's right end), and back at the
// bottom once the welcome is gone.
TEST_F(PlayHudSmallWindowTest, TheToolsNameStandsClearOfTheWelcomeBand)
{
    enterDemoLevelFromMenu();
    ASSERT_FALSE(HasFatalFailure());
    clock.next = 2.0 * Game::kFixedStep;
    settleFade();
    for (int i = 0; i < 5; i++)
        frame();
    ASSERT_EQ(game->getHudScreen()->mLua.getGlobalString("message"), "loc@ui_hud_welcome");
    key("1");
    frame();
    ASSERT_EQ(hud("GetTranslatedStringByKey(toolLine.name)"), "Sledgehammer");
    const std::vector<uint8_t> rgb = readMainTarget("hud_welcome_and_tool_640");
    const float unit = float(device.height) / 1080.0f;
    // None of the name's gold letters lies in the rows of the band (centred 80 units above
    // the bottom, its letters at most 40 units high and padded by 6, grown by a quarter).
    int gold = 0;
    for (int y = int(float(device.height) - 113.0f * unit); y < int(float(device.height) - 47.0f * unit); y++)
        for (int x = 0; x < device.width; x++) {
            const uint8_t* p = &rgb[(size_t(y) * device.width + x) * 3];
            gold += p[0] > 180 && p[1] > 130 && p[2] < 140 && p[0] - p[2] > 80;
        }
    EXPECT_EQ(gold, 0) << "the name's letters across the band";
    ASSERT_EQ(hud("messageBand ~= nil and toolBand ~= nil"), "true");
    const auto rect = [this](const char* name) {
        std::vector<float> r;
        for (int i = 1; i <= 4; i++)
            r.push_back(std::stof(hud((std::string(name) + "[" + std::to_string(i) + "]").c_str())));
        return r;
    };
    const std::vector<float> band = rect("messageBand"), tool = rect("toolBand");
    const bool apart = tool[0] >= band[2] || tool[2] <= band[0] || tool[1] >= band[3] || tool[3] <= band[1];
    EXPECT_TRUE(apart) << "band " << band[0] << " " << band[1] << " " << band[2] << " " << band[3] << ", tool line "
                       << tool[0] << " " << tool[1] << " " << tool[2] << " " << tool[3];
    // The name is drawn where the line says: its bright strokes lie in the tool line's place.
    int ink = 0;
    for (int y = int(tool[1] * unit); y < int(tool[3] * unit) && y < device.height; y++)
        for (int x = int(tool[0] * unit); x < int(tool[2] * unit) && x < device.width; x++)
            ink += rgb[(size_t(y) * device.width + x) * 3] > 150;
    EXPECT_GT(ink, 20);

    // The welcome gone, the line is back at the bottom.
    for (int i = 0; i < 6 * 30; i++)
        frame();
    ASSERT_EQ(hud("messageBand"), "nil");
    EXPECT_FLOAT_EQ(rect("toolBand")[3], 1080.0f - global("TOOL_LINE_Y"));
}

namespace {

// The first and last rows of a band of the picture (x0 to x1, y0 to y1) that hold a bright pixel:
// the strokes of a text of the HUD over the field's darker ground.
struct InkRows {
    int top = -1, bottom = -1;
    int height() const { return top < 0 ? 0 : bottom - top + 1; }
};
InkRows whiteRowsIn(const std::vector<uint8_t>& rgb, int width, int x0, int x1, int y0, int y1)
{
    InkRows rows;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) {
            const uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
            if (p[0] > 150 && p[1] > 150 && p[2] > 150) {
                rows.top = rows.top < 0 ? y : rows.top;
                rows.bottom = y;
                break;
            }
        }
    return rows;
}

} // namespace

// In a 640 x 360 window the creative field's hint and the welcome line below it are texts a
// player reads: their bright strokes span at least nine rows (drawn at 13 pixels they span ten
// or eleven; the hint, a third of its 22 units, was a smudge of one row, the welcome line seven).
TEST_F(PlayHudSmallWindowTest, TheCreativeHintAndTheWelcomeLineReadInASmallWindow)
{
    enterLevelsPageLevel(3);
    ASSERT_FALSE(HasFatalFailure());
    settleFade();
    for (int i = 0; i < 10; i++)
        frame();
    ASSERT_EQ(game->getRegistry()->getString("game.player.tool"), "creative");
    const std::vector<uint8_t> rgb = readMainTarget("hud_creative_640");
    const int w = device.width, h = device.height;
    const float scale = float(h) / 1080.0f;
    // The hint is centred 150 units above the bottom, the welcome line 80.
    const InkRows hint = whiteRowsIn(rgb, w, w / 4, 3 * w / 4, int(float(h) - 190.0f * scale), int(float(h) - 118.0f * scale));
    const InkRows welcome = whiteRowsIn(rgb, w, w / 4, 3 * w / 4, int(float(h) - 112.0f * scale), h);
    EXPECT_GE(hint.height(), 9) << "the hint's rows " << hint.top << " to " << hint.bottom;
    EXPECT_GE(welcome.height(), 9) << "the welcome line's rows " << welcome.top << " to " << welcome.bottom;
    EXPECT_LT(hint.bottom, welcome.top) << "the hint stands above the welcome line";
}

namespace {

// The relative luminance of an sRGB pixel (0 black .. 1 white).
double luminanceOf(const uint8_t* p)
{
    double l = 0.0;
    const double weight[3] = {0.2126, 0.7152, 0.0722};
    for (int c = 0; c < 3; c++) {
        const double v = p[c] / 255.0;
        l += weight[c] * (v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
    }
    return l;
}

} // namespace

// On the winter field the welcome line lies over the snow: its letters must stand out from what
// is around them as much as a text needs to read (a contrast of at least 4.5 to 1 between the
// letters and the band's middle luminance, which is what lies behind them). Light grey letters
// straight on the snow made 2.4 to 1, and less the whiter the snow.
TEST_F(PlayHudSmallWindowTest, TheWelcomeLineReadsOverTheWinterFieldsSnow)
{
    enterLevelsPageLevel(2);
    ASSERT_FALSE(HasFatalFailure());
    settleFade();
    for (int i = 0; i < 10; i++)
        frame();
    ASSERT_EQ(game->getHudScreen()->mLua.getGlobalString("message"), "loc@ui_hud_welcome");
    const std::vector<uint8_t> rgb = readMainTarget("hud_winter_welcome_640");
    const int w = device.width, h = device.height;
    const float scale = float(h) / 1080.0f;
    // The line is centred 80 units above the bottom; its letters are at most 40 units high.
    const int y0 = int(float(h) - 100.0f * scale), y1 = int(float(h) - 60.0f * scale);
    std::vector<double> band;
    for (int y = y0; y < y1; y++)
        for (int x = w / 4; x < 3 * w / 4; x++)
            band.push_back(luminanceOf(&rgb[(size_t(y) * w + x) * 3]));
    std::sort(band.begin(), band.end());
    const double behind = band[band.size() / 2], letters = band[band.size() * 98 / 100];
    EXPECT_GT((letters + 0.05) / (behind + 0.05), 4.5) << "letters " << letters << ", behind them " << behind;
}

// At the settings README advises for a software driver (quality Low, a 640 x 360 window, the
// scene drawn at a quarter of it), as the player writes them in his options file: the welcome
// line at the bottom is on screen in the window for its seconds of play, at every render scale
// the Graphics page offers, the same as at full scale.
TEST_F(PlayHudSmallWindowTest, TheWelcomeLineShowsAtEveryRenderScale)
{
    for (const int scale : {25, 50, 100}) {
        SCOPED_TRACE(scale);
        // The game ends (writing its options), the player edits the file, and starts it again.
        game.reset();
        files->drainWriteQueue();
        {
            Registry file;
            file.setInt("options.gfx.renderscale", scale);
            file.setInt("options.gfx.quality", 1);
            file.saveXml("options", gameUserFile(false, "options.xml"));
        }
        startGameAgain();
        ASSERT_FALSE(HasFatalFailure());
        enterDemoLevelFromMenu();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(game->getRenderer()->internalWidth(), uint32_t(device.width * scale / 100));
        settleFade();
        for (int i = 0; i < 10; i++)
            frame();
        ASSERT_EQ(game->getHudScreen()->mLua.getGlobalString("message"), "loc@ui_hud_welcome");
        // In the window's own picture, at once and still in the line's last full second.
        const int w = device.width, h = device.height;
        const float unit = float(h) / 1080.0f;
        const auto welcomeRows = [&](const std::string& name) {
            const std::vector<uint8_t> rgb = readTarget(nullptr, name.c_str());
            return whiteRowsIn(rgb, w, w / 4, 3 * w / 4, int(float(h) - 112.0f * unit), h).height();
        };
        EXPECT_GE(welcomeRows("hud_welcome_scale" + std::to_string(scale)), 9);
        while (game->getHudScreen()->mLua.getGlobalFloat("messageTime") > 1.2f)
            frame();
        EXPECT_GE(welcomeRows("hud_welcome_late_scale" + std::to_string(scale)), 9);
    }
}

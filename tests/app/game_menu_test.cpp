// The game's own menu, headless at 1280 x 720 on the software OpenGL driver: the splash gives way
// to the menu, which draws its title, logo and background where the script puts them (read back
// from the game's target and compared with what the test measures and decodes itself); the
// mouse and the menu keys press its buttons through the input layer, and the language button
// switches the title's language.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>

#include "app/game.h"
#include "game_test_support.h"
#include "script/scriptcore.h"
#include "tlib/base/tfilemanager.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tregistry.h"
#include "tlib/base/tresource.h"
#include "tlib/gfx/text/tfont.h"
#include "tlib/gfx/text/tfont_registry.h"
#include "tlib/gfx/text/tlocalization.h"
#include "tlib/gfx/text/ttext_renderer.h"
#include "tlib/gfx/timage.h"
#include "tlib/gfx/timagecoder_png.h"
#include "tlib/gfx/tresource_image.h"
#include "tlib/gfx/trenderer_factory.h"
#include "../support/machine_required.h"

namespace {

using Rgb = std::array<int, 3>;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr float kScale = 720.0f / 1080.0f;  // canvas units to pixels at 1280 x 720

class GameMenuTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gl = createHeadlessOpenGL(kWidth, kHeight);
        if (!gl)
            SKIP_UNLESS_UNDER_CI("no headless OpenGL context on this machine");
        game = std::make_unique<Game>(&device, TRendererSettings(), gl);
        game->setFrameClock(&clock);
    }

    // One main-loop pass: the frame, then the input's edges clear as the window layer does.
    void frame()
    {
        game->frame(input);
        input.clearFrameEdges();
    }
    bool runUntil(int32_t state, int limit = 200)
    {
        for (int i = 0; i < limit && game->getState() != state; i++)
            frame();
        return game->getState() == state;
    }
    // The menu, shown and settled (no fade left).
    void reachMenu()
    {
        ASSERT_TRUE(runUntil(GAME_STATE_SPLASH));
        ASSERT_TRUE(runUntil(GAME_STATE_MENU, 400));
        for (int i = 0; i < 20 && game->getFade() > 0.0f; i++)
            frame();
        ASSERT_EQ(game->getFade(), 0.0f);
    }

    // Canvas units to a target pixel.
    static int px(float canvas) { return int(std::floor(canvas * kScale)); }
    float menuGlobal(const char* name) { return game->getMenuScreen()->mLua.getGlobalFloat(name); }
    // The centre of the n-th button of the menu, in pixels.
    void buttonCentre(int n, int& x, int& y)
    {
        x = kWidth / 2;
        y = px(menuGlobal("BUTTONS_Y") + float(n) * menuGlobal("BUTTON_STEP"));
    }

    // The game's target, read back: rows from the top.
    std::vector<uint8_t> readFrame()
    {
        std::vector<uint8_t> rgb(size_t(kWidth) * kHeight * 3);
        gl->setFbo(game->getMainTarget(), -1, nullptr);
        EXPECT_EQ(gl->readPixels(0, 0, kWidth, kHeight, rgb.data()), 0);
        // Bottom row first from the back end: turn it over.
        std::vector<uint8_t> top(rgb.size());
        for (int y = 0; y < kHeight; y++)
            memcpy(&top[size_t(y) * kWidth * 3], &rgb[size_t(kHeight - 1 - y) * kWidth * 3], size_t(kWidth) * 3);
        return top;
    }
    static Rgb at(const std::vector<uint8_t>& image, int x, int y)
    {
        const uint8_t* p = &image[(size_t(y) * kWidth + x) * 3];
        return {p[0], p[1], p[2]};
    }
    static bool near(const Rgb& a, const Rgb& b, int tolerance)
    {
        for (int i = 0; i < 3; i++)
            if (std::abs(a[i] - b[i]) > tolerance)
                return false;
        return true;
    }
    // A look at the frame when SKV_MENU_PNG names a file.
    static void maybeWrite(const std::vector<uint8_t>& image)
    {
        const char* path = getenv("SKV_MENU_PNG");
        if (!path || !*path)
            return;
        TFileOutputStream out(path, false);
        TPngEncoder png;
        png.setAlpha(false);
        png.begin(&out, kWidth, kHeight);
        png.encode(image.data(), false);
        out.close();
    }

    // The title's box in pixels, measured as UiText measures it: the title's font and size
    // rasterised for a 720-pixel output, centred on the script's title position.
    void titleBox(int& x0, int& y0, int& x1, int& y1)
    {
        const float size = menuGlobal("TITLE_SIZE");
        const int pixels = int(std::floor(size * kHeight / 1080.0f + 0.5f));
        FontRegistry fonts;
        TTextRenderer text(*gl);
        text.font = fonts.getFont("data/ui/font/DejaVuSans-Bold.ttf", pixels);
        text.scale = size / float(pixels);
        const TString title = getLocalization()->translate("ui_menu_title");
        TVec2 min, max;
        text.measureText(title.c_str(), min, max);
        const float cx = 960.0f, cy = menuGlobal("TITLE_Y");
        x0 = px(cx - (max.x - min.x) * 0.5f);
        x1 = px(cx + (max.x - min.x) * 0.5f);
        y0 = px(cy - (max.y - min.y) * 0.5f);
        y1 = px(cy + (max.y - min.y) * 0.5f);
    }

    void click(int x, int y) { clickAt(input, x, y, [this] { frame(); }); }
    void key(const char* name) { tapKey(input, name, [this] { frame(); }); }

    LogCapture log;
    TestDevice device;
    ManualClock clock;
    TInput input;
    TRendererContext* gl = nullptr;  // owned by the game
    std::unique_ptr<Game> game;
};

TEST_F(GameMenuTest, TheMenuDrawsItsTitleLogoAndBackground)
{
    reachMenu();
    frame();
    const std::vector<uint8_t> image = readFrame();
    maybeWrite(image);
    EXPECT_TRUE(game->getMenuScreen()->mLua.getLastError().isEmpty()) << game->getMenuScreen()->mLua.getLastError().c_str();

    const Rgb background{18, 20, 28};   // uiColors.background of ui_common.lua
    const Rgb titleColour{255, 209, 89}; // uiColors.title
    EXPECT_TRUE(near(at(image, 20, 20), background, 2));
    EXPECT_TRUE(near(at(image, kWidth - 20, kHeight - 20), background, 2));
    EXPECT_TRUE(near(at(image, 100, kHeight / 2), background, 2));

    // Text colour inside the title's box, and nothing but background and title colour there.
    int x0, y0, x1, y1;
    titleBox(x0, y0, x1, y1);
    ASSERT_GT(x1 - x0, 100);
    int titlePixels = 0;
    for (int y = y0; y <= y1; y++)
        for (int x = x0; x <= x1; x++)
            titlePixels += near(at(image, x, y), titleColour, 6);
    EXPECT_GT(titlePixels, 200);
    for (int y = y0 - 12; y < y0 - 4; y++)
        for (int x = x0; x <= x1; x++)
            ASSERT_TRUE(near(at(image, x, y), background, 2)) << x << ", " << y;

    // The logo's colours where the script puts the image: its texels, seen through the scale.
    TImage logo;
    ASSERT_TRUE(loadImageGlobal("data/ui/images/logo.png", logo, false));
    const float left = 960.0f - float(logo.width) * 0.5f, top = menuGlobal("LOGO_Y") - float(logo.height) * 0.5f;
    for (int block = 0; block < 5; block++) {
        const int tx = 78 + block * 88, ty = 82;  // the middle of each block's front face
        const uint8_t* texel = &logo.pixels[(size_t(ty) * logo.width + tx) * 4];
        EXPECT_TRUE(near(at(image, px(left + float(tx)), px(top + float(ty))), {texel[0], texel[1], texel[2]}, 4))
            << "block " << block;
    }
    EXPECT_EQ(log.errorCount(), 0u);
}

TEST_F(GameMenuTest, AClickOnPlayStartsTheDemoLevel)
{
    reachMenu();
    int x, y;
    buttonCentre(0, x, y);
    click(x, y);
    EXPECT_EQ(game->getPendingState(), GAME_STATE_LOADING);
    EXPECT_EQ(game->nextLevel().id, "demo");
    EXPECT_EQ(game->nextLevel().path, "data/level/demo.xml");
    // Without a second thread for the graphics context the level loads on entering PLAY; a
    // level that is not there yet must not bring the game down.
    EXPECT_TRUE(runUntil(GAME_STATE_PLAY) || game->getState() == GAME_STATE_MENU);
    for (int i = 0; i < 5; i++)
        frame();
}

TEST_F(GameMenuTest, AClickOnQuitEndsTheRun)
{
    reachMenu();
    int x, y;
    buttonCentre(2, x, y);
    click(x, y);
    EXPECT_EQ(game->getPendingState(), GAME_STATE_QUIT);
    ASSERT_TRUE(runUntil(GAME_STATE_QUIT, 30));
    EXPECT_EQ(device.quits, 1);
}

TEST_F(GameMenuTest, ThePointerMissingEveryButtonPressesNothing)
{
    reachMenu();
    int x, y;
    buttonCentre(0, x, y);
    // Pressed on Play, let go beside it: no start.
    input.onMousePos(x, y);
    input.onMouseMove(1, 1);
    frame();
    input.onButtonDown(1);
    frame();
    input.onMousePos(40, 40);
    input.onMouseMove(1, 1);
    frame();
    input.onButtonUp(1);
    frame();
    click(40, 40);
    EXPECT_EQ(game->getPendingState(), GAME_STATE_NONE);
    EXPECT_EQ(game->getState(), GAME_STATE_MENU);
}

TEST_F(GameMenuTest, ArrowKeysAndEnterReachTheSameButtons)
{
    reachMenu();
    // The first key focuses the top button; each further one moves down.
    key("downarrow");
    key("return");
    EXPECT_EQ(game->getPendingState(), GAME_STATE_LOADING);
    EXPECT_EQ(game->nextLevel().id, "demo");
}

TEST_F(GameMenuTest, ArrowKeysReachQuit)
{
    reachMenu();
    key("downarrow");
    key("downarrow");
    key("downarrow");
    key("downarrow");  // the last button (Editor) has nothing below it
    key("uparrow");    // Quit sits just above it
    key("return");
    EXPECT_EQ(game->getPendingState(), GAME_STATE_QUIT);
}

TEST_F(GameMenuTest, TheLanguageButtonSwitchesTheTitle)
{
    reachMenu();
    frame();
    const std::vector<uint8_t> english = readFrame();
    int x, y;
    buttonCentre(1, x, y);
    click(x, y);
    frame();
    EXPECT_EQ(getLocalization()->getLanguage(), kLanguageGerman);
    EXPECT_EQ(getLocalization()->translate("ui_menu_title"), "Willkommen bei Skorvale");
    const std::vector<uint8_t> german = readFrame();
    int x0, y0, x1, y1;
    titleBox(x0, y0, x1, y1);
    int changed = 0;
    for (int yy = y0; yy <= y1; yy++)
        for (int xx = x0; xx <= x1; xx++)
            changed += !near(at(english, xx, yy), at(german, xx, yy), 8);
    EXPECT_GT(changed, 100);
    // And back.
    click(x, y);
    EXPECT_EQ(getLocalization()->getLanguage(), kLanguageEnglish);
    EXPECT_TRUE(game->getMenuScreen()->mLua.getLastError().isEmpty());
}

TEST_F(GameMenuTest, TheChosenLanguageAndThePlayTimeOutliveARestart)
{
    ResourceManager::get().initUserFolders();  // below the test's scratch root
    const float playedBefore = game->getRegistry()->getFloat("savegame.stats.totalplaytime");
    reachMenu();
    int x, y;
    buttonCentre(1, x, y);
    click(x, y);
    ASSERT_EQ(getLocalization()->getLanguage(), kLanguageGerman);
    // The option reaches its file while the game runs, not only at its end.
    FileManager::get()->drainWriteQueue();
    Registry onDisk;
    ASSERT_TRUE(onDisk.loadXml("options", gameUserFile(false, "options.xml")));
    EXPECT_EQ(onDisk.getInt("options.language"), kLanguageGerman);

    // Five minutes and a bit in the menu; the play time counts in every state.
    clock.next = 30.0;
    for (int i = 0; i < 10; i++)
        frame();
    clock.next = 2.5;
    frame();
    clock.next = 1.0 / 60.0;

    game.reset();
    gl = createHeadlessOpenGL(kWidth, kHeight);
    ASSERT_NE(gl, nullptr);
    game = std::make_unique<Game>(&device, TRendererSettings(), gl);
    game->setFrameClock(&clock);
    EXPECT_EQ(getLocalization()->getLanguage(), kLanguageGerman);
    EXPECT_EQ(getLocalization()->translate("ui_menu_title"), "Willkommen bei Skorvale");
    const float played = game->getRegistry()->getFloat("savegame.stats.totalplaytime") - playedBefore;
    EXPECT_GE(played, 302.0f);
    EXPECT_LT(played, 310.0f);  // the frames before the long ones took a few seconds at most
}

TEST_F(GameMenuTest, AClickSkipsTheSplash)
{
    ASSERT_TRUE(runUntil(GAME_STATE_SPLASH));
    for (int i = 0; i < 10; i++)
        frame();
    click(kWidth / 2, kHeight / 2);
    EXPECT_EQ(game->getPendingState(), GAME_STATE_MENU);
    EXPECT_TRUE(runUntil(GAME_STATE_MENU, 20));
}

}  // namespace

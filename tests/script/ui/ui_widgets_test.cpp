// Buttons and text on a recording context: the click protocol, hover, press and focus tints,
// button boxes by style, font selection and sizing, text placement, wrapping, measuring, links,
// and a language switch in the middle of a draw.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "os/os_shell.h"
#include "tlib/gfx/text/tfont.h"
#include "tlib/gfx/text/tlocalization.h"
#include "ui_test_support.h"

namespace {

class WidgetTest : public ::testing::Test {
protected:
    WidgetTest() : renderer(std::make_unique<ConstantsRenderer>()), ui(renderer.get()), localization(kLanguageEnglish)
    {
        setLocalization(&localization);
        host = ui.load("function draw() if body then body() end end");
    }
    ~WidgetTest() override { setLocalization(nullptr); }

    void body(const std::string& lua) { ASSERT_TRUE(host->mLua.runString(("body = function()\n" + lua + "\nend").c_str())); }
    bool flag(const char* name) { return host->mLua.getGlobalBool(name); }
    float number(const char* name) { return host->mLua.getGlobalFloat(name); }
    ScriptUi& context() { return ui.ui(*host); }
    // The colour of the last text fill drawn.
    TColor lastTextColour()
    {
        for (auto d = renderer->draws.rbegin(); d != renderer->draws.rend(); ++d)
            if (d->pipeline == "ttext ") {
                const TextPerObjectBuffer b = renderer->constantsOf<TextPerObjectBuffer>(*d, 1);
                return b.mubColor;
            }
        return TColor(-1, -1, -1, -1);
    }

    std::unique_ptr<ConstantsRenderer> renderer;
    UiHosts ui;
    Localization localization;
    Hud* host = nullptr;
};

TEST_F(WidgetTest, AButtonIsActivatedOnceWhenPressAndReleaseBothHitIt)
{
    body(R"(
        UiTranslate(100, 100) UiAlign("left top")
        if UiBlankButton(100, 40) then clicks = (clicks or 0) + 1 end)");
    ui.pointer(150, 120);
    ui.frame({host});
    ui.press(INPUT_ACTION_LMB);
    ui.frame({host});
    EXPECT_EQ(context().pressedId, "NAV_COMP_00");
    ui.release(INPUT_ACTION_LMB);
    ui.frame({host});
    ui.frame({host});
    EXPECT_EQ(host->mLua.getGlobalInt("clicks"), 1);
    EXPECT_TRUE(context().pressedId.isEmpty());

    // Pressed on it and let go elsewhere: nothing.
    ui.press(INPUT_ACTION_LMB);
    ui.frame({host});
    ui.pointer(400, 400);
    ui.release(INPUT_ACTION_LMB);
    ui.frame({host});
    ui.pointer(150, 120);
    ui.frame({host});
    EXPECT_EQ(host->mLua.getGlobalInt("clicks"), 1);
}

// A click shorter than a frame (down and up between two frames, as on a slow machine) still
// activates the button once, in the next frame; one whose release lands elsewhere does not.
TEST_F(WidgetTest, AClickWithinOneFrameActivatesTheButtonInTheNext)
{
    body(R"(
        UiTranslate(100, 100) UiAlign("left top")
        if UiBlankButton(100, 40) then clicks = (clicks or 0) + 1 end)");
    ui.pointer(150, 120);
    ui.frame({host});
    for (int click = 1; click <= 2; click++) {
        ui.press(INPUT_ACTION_LMB);
        ui.release(INPUT_ACTION_LMB);
        ui.frame({host});
        ui.frame({host});
        EXPECT_EQ(host->mLua.getGlobalInt("clicks"), click);
    }
    ui.frame({host});
    EXPECT_EQ(host->mLua.getGlobalInt("clicks"), 2);
    EXPECT_TRUE(context().pressedId.isEmpty());

    // Quick clicks in two frames running both count.
    for (int i = 0; i < 2; i++) {
        ui.press(INPUT_ACTION_LMB);
        ui.release(INPUT_ACTION_LMB);
        ui.frame({host});
    }
    ui.frame({host});
    EXPECT_EQ(host->mLua.getGlobalInt("clicks"), 4);

    // Clicked beside it, then moved over it: nothing.
    ui.pointer(400, 400);
    ui.frame({host});
    ui.press(INPUT_ACTION_LMB);
    ui.release(INPUT_ACTION_LMB);
    ui.frame({host});
    ui.pointer(150, 120);
    ui.frame({host});
    ui.frame({host});
    EXPECT_EQ(host->mLua.getGlobalInt("clicks"), 4);
}

TEST_F(WidgetTest, HoverPressAndFocusTintTheButton)
{
    body(R"(
        UiTranslate(300, 300) UiAlign("center middle")
        UiFont("DejaVuSans.ttf", 30)
        UiColor(0.5, 0.5, 0.5)
        activated = UiTextButton("Go", 200, 60))");
    ui.pointer(5, 5);
    ui.frame({host});
    EXPECT_EQ(lastTextColour().r, 0.5f);
    ui.pointer(300, 300);
    ui.frame({host});
    ui.frame({host});
    EXPECT_NEAR(lastTextColour().r, 0.6f, 1e-5f);  // hovered: 1.2 times
    const TextPerObjectBuffer before = renderer->constantsOf<TextPerObjectBuffer>(renderer->draws.back(), 1);
    ui.press(INPUT_ACTION_LMB);
    ui.frame({host});
    ui.frame({host});  // a press shows from the frame after it went down
    EXPECT_NEAR(lastTextColour().r, 0.25f, 1e-5f);
    const TextPerObjectBuffer pressed = renderer->constantsOf<TextPerObjectBuffer>(renderer->draws.back(), 1);
    // Drawn 2 units lower and to the right: at 1920 units over 1920 pixels, 2 pixels.
    EXPECT_NEAR((pressed.mubMvpMatrix[12] - before.mubMvpMatrix[12]) * 960.0f, 2.0f, 1e-3f);
    EXPECT_NEAR((before.mubMvpMatrix[13] - pressed.mubMvpMatrix[13]) * 540.0f, 2.0f, 1e-3f);
    ui.release(INPUT_ACTION_LMB);
    ui.frame({host});
    EXPECT_TRUE(flag("activated"));

    // The pad's (or the menu keys') focus: the accept action presses it, drawn in the hover tint.
    ui.pointer(5, 5);
    ui.link.keyNavigation = true;
    ui.frame({host});  // the focus goes to the only item
    ui.frame({host});
    EXPECT_NEAR(lastTextColour().r, 0.6f, 1e-5f);
    EXPECT_FALSE(flag("activated"));
    ui.press(INPUT_ACTION_MENU_ACCEPT);
    ui.frame({host});
    EXPECT_TRUE(flag("activated"));
}

TEST_F(WidgetTest, ButtonBoxesFollowTheirStyle)
{
    const struct {
        const char* call;
        int width, height;  // of the button's screen rectangle
        int x, y;           // its top-left corner
    } cases[] = {
        {"UiAlign('center middle') UiBlankButton(100, 40)", 100, 40, 450, 480},
        {"UiAlign('left top') UiBlankButton(100, 40)", 100, 40, 500, 500},
        // Without an image box a text button is as large as its text and 10 on each side,
        // whatever it is given.
        {"UiAlign('left top') UiTextButton('Wide text', 400, 100)", -2, -1, 500, 500},
        {"UiAlign('left top') UiButtonImageBox('box.png', 4, 4) UiTextButton('Hi', 200, 50)", 200, 50, 500, 500},
        // Text wider than the box less 20: the box grows to the text and 10 on each side.
        {"UiAlign('left top') UiButtonImageBox('box.png', 4, 4) UiTextButton('A rather long label', 100, 50)", -2, 50,
         500, 500},
        {"UiAlign('left top') UiButtonImageBox('box.png', 4, 4) UiButtonTextHandling(7) "
         "UiTextButton('A rather long label', 100, 50)",
         -2, 50, 500, 500},
    };
    for (const auto& c : cases) {
        body(std::string("UiTranslate(500, 500) UiFont('DejaVuSans.ttf', 30) ") + c.call +
             " lw = UiGetTextSize(" + (strstr(c.call, "Wide") ? "'Wide text'" : "'A rather long label'") + ")");
        ui.frame({host});
        const ScriptUiNavigation::ComponentNode* node = ScriptUiNavigation::instance().findComponent("NAV_COMP_0");
        ASSERT_NE(node, nullptr) << c.call;
        const int expectedWidth = c.width == -2 ? int(number("lw")) + 20 : c.width;
        EXPECT_NEAR(node->rect.width, expectedWidth, 1) << c.call;
        if (c.height > 0) {
            EXPECT_EQ(node->rect.height, c.height) << c.call;
            EXPECT_EQ(node->rect.y, c.y) << c.call;
        }
        EXPECT_NEAR(node->rect.x, c.x, 1) << c.call;
    }
}

TEST_F(WidgetTest, ButtonsAreKnownByTheirPlaceInTheFrame)
{
    body(R"(
        UiAlign("left top")
        for i, name in ipairs(order) do
            UiPush() UiTranslate(positions[name], 0)
            if UiBlankButton(100, 40) then hit = name end
            UiPop()
        end)");
    ASSERT_TRUE(host->mLua.runString("order = {'a', 'b'} positions = {a = 0, b = 200} hit = ''"));
    ui.pointer(50, 20);
    ui.frame({host});
    EXPECT_EQ(context().lastHoverId, "NAV_COMP_10");
    ui.press(INPUT_ACTION_LMB);
    ui.frame({host});
    // Drawn the other way round, the first id now belongs to the button that was not pressed.
    ASSERT_TRUE(host->mLua.runString("order = {'b', 'a'}"));
    ui.release(INPUT_ACTION_LMB);
    ui.frame({host});
    EXPECT_EQ(std::string(host->mLua.getGlobalString("hit").c_str()), "");
}

TEST_F(WidgetTest, FontsAreClampedAndRasterisedForTheOutput)
{
    const struct {
        int output, requested;
        int size, pixels;
        float scale;
    } cases[] = {
        {1080, 5, 10, 10, 1.0f}, {1080, 200, 100, 100, 1.0f}, {2160, 24, 24, 48, 0.5f}, {720, 30, 30, 20, 1.5f},
    };
    for (const auto& c : cases) {
        ui.link.height = c.output;
        body("UiFont('DejaVuSans.ttf', " + std::to_string(c.requested) + ") size = UiFontHeight()");
        ui.frame({host});
        EXPECT_EQ(host->mLua.getGlobalInt("size"), c.size) << c.requested;
        ASSERT_NE(context().current.font, nullptr);
        EXPECT_EQ(context().current.font->getPixelSize(), c.pixels) << c.requested;
        EXPECT_FLOAT_EQ(context().current.fontScale, c.scale) << c.requested;
    }
    // A font that is not there leaves the one before, and its size still changes.
    body("UiFont('DejaVuSans.ttf', 20) UiFont('NoSuchFont.ttf', 40) size = UiFontHeight()");
    ui.frame({host});
    EXPECT_EQ(host->mLua.getGlobalInt("size"), 40);
    EXPECT_NE(context().current.font, nullptr);
}

// Text asked for without a font, or a font whose file is not there, draws nothing; the log says
// what is missing, once for the script and then by its count, not once a frame.
TEST_F(WidgetTest, TextWithoutAFontSaysWhatIsMissingOnce)
{
    const struct {
        const char* lua;
        const char* named;  // what the warning names
    } cases[] = {
        {"w = UiText('hello')", "no font is set"},
        {"UiFont('NoSuchFont.ttf', 30) w = UiText('hello')", "NoSuchFont.ttf"},
    };
    for (const auto& c : cases) {
        Hud* script = ui.load(std::string("function draw() ") + c.lua + " end");
        ASSERT_NE(script, nullptr);
        LogCapture warnings(LOG_WARNING);
        const size_t drawsBefore = renderer->draws.size();
        for (int i = 0; i < 20; i++)
            ui.frame({script});
        EXPECT_EQ(script->mLua.getGlobalInt("w"), 0) << c.lua;
        for (size_t d = drawsBefore; d < renderer->draws.size(); d++)
            EXPECT_NE(renderer->draws[d].pipeline, "ttext ") << c.lua << ": text drawn without a font";
        EXPECT_EQ(warnings.count(c.named), 2u) << c.lua << " (the first frame and the count at the 10th)\n"
                                               << warnings.text();
        EXPECT_TRUE(warnings.contains(".lua: ")) << "the warning names the script: " << warnings.text();
    }
}

TEST_F(WidgetTest, TextIsPlacedMeasuredAndWrapped)
{
    body(R"(
        UiFont("DejaVuSans.ttf", 30)
        UiPush()
            _, h1 = UiText("Line", true) UiText("Line", true) UiText("Line", true)
            _, stackY = UiGetCursorPos()
        UiPop()
        UiWordWrap(100)
        ww, wh = UiText("several words that need more than one line")
        UiWordWrap(0)
        fw, fh = UiText("several words")
        mw, mh = UiMeasureText(10, "a", "b", "c")
        aw, ah = UiGetTextSize("a")
        bw, bh = UiGetTextSize("b")
        _, chh = UiGetTextSize("c")
        heights = ah + bh + chh
        tw = UiText("loc@ui_menu_play")
        pw = UiGetTextSize("Play")
        uw = UiGetTextSize("loc@ui_menu_play")
        UiColorFilter(1, 1, 1, 0.5)
        UiTextOutline(0, 0, 0, 1)
        cw, ch = UiText("several words", false, 5))");
    ui.frame({host});
    EXPECT_NEAR(number("stackY"), 3.0f * number("h1"), 1e-3f);
    EXPECT_LE(number("ww"), 100.0f);
    EXPECT_GT(number("wh"), 2.0f * number("fh"));
    // Five glyphs are drawn, the whole text is measured.
    EXPECT_EQ(number("cw"), number("fw"));
    EXPECT_EQ(context().textRenderer.getGlyphMesh().vertices.count(), 5 * 4);
    EXPECT_EQ(number("mw"), std::max(number("aw"), number("bw")));
    EXPECT_NEAR(number("mh"), number("heights") + 20.0f, 1e-3f);
    // Drawn texts translate their key; measured ones are taken as written.
    EXPECT_EQ(number("tw"), number("pw"));
    EXPECT_GT(number("uw"), number("pw"));
    EXPECT_FLOAT_EQ(context().current.textOutlineThickness, 0.1f);
    EXPECT_FLOAT_EQ(context().current.textOutlineColor.a, 0.5f);
}

TEST_F(WidgetTest, LinksReturnGameIdsAndOpenOnlyWebAddresses)
{
    static std::vector<std::string> opened;
    opened.clear();
    const OsShellRunner old = osShellSetRunner([](const char* const* argv) {
        opened.push_back(argv[1]);
        return true;
    });
    // A text of only a link measures as the line below the pen (the label is drawn above it):
    // the pointer goes on the drawn label, just above the pen line at y = 100.
    body(R"(
        UiTranslate(0, 100)
        UiAlign("left top")
        UiFont("DejaVuSans.ttf", 30)
        _, _, _, _, link = UiText(text))");
    const struct {
        const char* text;
        const char* returned;
        const char* opens;
    } cases[] = {
        {"[[link;id=level2;label=Go]]", "level2", nullptr},
        {"[[game://level/2;label=Go]]", "game://level/2", nullptr},
        {"[[https://example.org/a;label=Go]]", nullptr, "https://example.org/a"},
        // A web link whose id is no web address opens nothing.
        {"[[https://example.org/a;id=file:///etc/passwd;label=Go]]", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        opened.clear();
        host->mLua.setGlobalString("text", c.text);
        host->mLua.setGlobalString("link", "");
        ui.pointer(10, 90);
        ui.frame({host});
        ui.press(INPUT_ACTION_LMB);
        ui.frame({host});
        ui.release(INPUT_ACTION_LMB);
        ui.frame({host});
        EXPECT_EQ(std::string(host->mLua.getGlobalString("link").c_str()), c.returned ? c.returned : "") << c.text;
        EXPECT_EQ(opened.size(), c.opens ? 1u : 0u) << c.text;
        if (c.opens && !opened.empty()) {
            EXPECT_EQ(opened[0], c.opens);
        }
    }
    osShellSetRunner(old);
}

TEST_F(WidgetTest, ALanguageSwitchInsideADrawLeavesNoFontBehind)
{
    // The fonts are made again for the new language: text drawn after the switch in the same
    // draw must not reach the destroyed font.
    body(R"(
        UiFont("DejaVuSans.ttf", 30)
        UiPush()
            LoadLanguageTable(language)
            after = UiText("after the switch")
        UiPop()
        popped = UiText("popped"))");
    ASSERT_TRUE(host->mLua.runString("RegisterListenerTo('LanguageChanged', 'changed') function changed(l) heard = l end"));
    host->mLua.setGlobalInt("language", kLanguageGerman);
    ui.frame({host});
    EXPECT_EQ(localization.getLanguage(), kLanguageGerman);
    EXPECT_EQ(host->mLua.getGlobalInt("heard"), kLanguageGerman);
    EXPECT_EQ(host->mLua.getGlobalInt("after"), 0);
    EXPECT_EQ(host->mLua.getGlobalInt("popped"), 0);
    EXPECT_TRUE(host->mLua.getLastError().isEmpty()) << host->mLua.getLastError().c_str();
    // The next frame picks its font again.
    host->mLua.setGlobalInt("language", kLanguageEnglish);
    body("UiFont('DejaVuSans.ttf', 30) again = UiText('again')");
    ui.frame({host});
    EXPECT_GT(host->mLua.getGlobalInt("again"), 0);
}

}  // namespace

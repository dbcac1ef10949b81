// The slider and the text field on a recording context: the slider follows a drag, grabs
// within its margin, steps with the menu keys while adjusting and reports the end of a drag;
// the text field takes typed UTF-8 text, edits at the caret, selects, copies, cuts and pastes
// through the clipboard, ends with Enter, and stays whole and responsive with 1 MB of text.
#include <gtest/gtest.h>

#include <string>

#include "os/os_clipboard.h"
#include "tlib/gfx/text/tlocalization.h"
#include "ui_test_support.h"

namespace {

class SliderTextTest : public ::testing::Test {
protected:
    SliderTextTest() : renderer(std::make_unique<ConstantsRenderer>()), ui(renderer.get()), localization(kLanguageEnglish)
    {
        setLocalization(&localization);
        host = ui.load("function draw() if body then body() end end");
    }
    ~SliderTextTest() override { setLocalization(nullptr); }

    void body(const std::string& lua) { ASSERT_TRUE(host->mLua.runString(("body = function()\n" + lua + "\nend").c_str())); }
    float number(const char* name) { return host->mLua.getGlobalFloat(name); }
    bool flag(const char* name) { return host->mLua.getGlobalBool(name); }
    std::string text(const char* name) { return host->mLua.getGlobalString(name).c_str(); }
    ScriptUi& context() { return ui.ui(*host); }
    void frame() { ui.frame({host}); }
    void typeKey(int code)
    {
        ui.input.onKeyDown(code);
        frame();
        ui.input.onKeyUp(code);
    }
    void typeText(const char32_t* codePoints)
    {
        for (const char32_t* c = codePoints; *c; c++)
            ui.input.onChar(int(*c));
        frame();
    }
    void chord(int modifier, int key)
    {
        ui.input.onKeyDown(modifier);
        ui.input.onKeyDown(key);
        frame();
        ui.input.onKeyUp(key);
        ui.input.onKeyUp(modifier);
    }

    std::unique_ptr<ConstantsRenderer> renderer;
    UiHosts ui;
    Localization localization;
    Hud* host = nullptr;
};

// A horizontal slider at (100, 100), track 0..100, a 20 x 20 thumb; `value` keeps its result.
const char* kSlider = R"(
    UiTranslate(100, 100) UiAlign("left top") UiSliderThumbSize(20, 20)
    value, done = UiSlider("thumb.png", axis or "x", value or 0, 0, 100)
    if done then ends = (ends or 0) + 1 end)";

TEST_F(SliderTextTest, ASliderFollowsTheDraggingPointerWithinItsRangeAndReportsTheDragsEnd)
{
    body(kSlider);
    ui.pointer(110, 110);  // over the thumb at 0
    frame();
    ui.press(INPUT_ACTION_LMB);
    frame();
    const struct {
        int pointerX;
        float value;
    } drags[] = {{150, 40.0f}, {-500, 0.0f}, {900, 100.0f}, {175, 65.0f}};
    for (const auto& d : drags) {
        ui.pointer(d.pointerX, 110);
        frame();
        EXPECT_NEAR(number("value"), d.value, 1e-3f) << "pointer at " << d.pointerX;
        EXPECT_EQ(number("ends"), 0.0f);
    }
    ui.release(INPUT_ACTION_LMB);
    frame();
    EXPECT_EQ(number("ends"), 1.0f);  // only the release frame says done
    ui.pointer(900, 110);
    frame();
    frame();
    EXPECT_NEAR(number("value"), 65.0f, 1e-3f);  // no longer dragged
    EXPECT_EQ(number("ends"), 1.0f);
}

TEST_F(SliderTextTest, TheThumbIsGrabbedUpToSevenUnitsOutsideIt)
{
    body(kSlider);
    const struct {
        int x, y;
        bool hovers;
    } points[] = {{94, 110, true}, {126, 110, true}, {110, 94, true}, {110, 126, true},
                  {92, 110, false}, {128, 110, false}, {110, 92, false}};
    for (const auto& p : points) {
        ui.pointer(p.x, p.y);
        frame();
        EXPECT_EQ(context().lastHoverId == "thumb.png0", p.hovers) << p.x << ", " << p.y;
    }
}

TEST_F(SliderTextTest, TheMenuKeysAdjustAFocusedHorizontalSliderButNotAVerticalOne)
{
    ui.link.keyNavigation = true;
    body(std::string(kSlider) + R"(
        UiTranslate(0, 200) other = UiBlankButton(100, 40))");
    ui.pointer(5, 5);
    frame();
    frame();
    ScriptUiNavigation& nav = ScriptUiNavigation::instance();
    const TString sliderFocus = nav.getFocusedId();
    ASSERT_FALSE(sliderFocus.isEmpty());
    ui.press(INPUT_ACTION_MENU_ACCEPT);
    frame();
    EXPECT_EQ(context().dragId, "thumb.png0");
    ui.input.actions[INPUT_ACTION_MENU_ACCEPT].down = false;
    for (int i = 0; i < 10; i++) {
        ui.press(INPUT_ACTION_MENU_RIGHT);
        ui.press(INPUT_ACTION_MENU_DOWN);  // would move the focus if the slider let it
        frame();
    }
    EXPECT_FLOAT_EQ(number("value"), 50.0f);
    EXPECT_EQ(nav.getFocusedId(), sliderFocus);
    for (int i = 0; i < 15; i++) {
        ui.press(INPUT_ACTION_MENU_RIGHT);
        frame();
    }
    EXPECT_FLOAT_EQ(number("value"), 100.0f);  // clamped at max
    ui.input.actions[INPUT_ACTION_MENU_RIGHT].down = false;
    ui.input.actions[INPUT_ACTION_MENU_DOWN].down = false;
    ui.press(INPUT_ACTION_MENU_ACCEPT);
    frame();
    EXPECT_TRUE(context().dragId.isEmpty());

    // Vertical: adjusting only dims it.
    ASSERT_TRUE(host->mLua.runString("axis = 'y' value = 30"));
    ui.input.actions[INPUT_ACTION_MENU_ACCEPT].down = false;
    frame();
    ui.press(INPUT_ACTION_MENU_ACCEPT);
    frame();
    ASSERT_EQ(context().dragId, "thumb.png0");
    ui.input.actions[INPUT_ACTION_MENU_ACCEPT].down = false;
    for (int i = 0; i < 5; i++) {
        ui.press(INPUT_ACTION_MENU_RIGHT);
        frame();
    }
    EXPECT_FLOAT_EQ(number("value"), 30.0f);
}

// A 400 x 50 field at (100, 100); `edited` and `focused` keep its results.
const char* kField = R"(
    UiTranslate(100, 100) UiAlign("left top") UiFont("DejaVuSans.ttf", 30)
    edited, focused = UiTextInput(edited or "", 400, 50, wantFocus or false))";

TEST_F(SliderTextTest, ATextFieldTakesUtf8TextAndEditsAtTheCaret)
{
    body(kField);
    ui.pointer(200, 120);
    frame();
    ui.press(INPUT_ACTION_LMB);
    frame();
    ui.release(INPUT_ACTION_LMB);
    frame();
    EXPECT_FALSE(flag("focused"));  // the click's frame: editing shows from the next one
    frame();
    EXPECT_TRUE(flag("focused"));

    typeText(U"h\u00e9\u6f22\U0001F600");
    EXPECT_EQ(text("edited"), "h\u00e9\u6f22\U0001F600");
    EXPECT_EQ(context().textInputCaret, 4);
    ui.input.onChar(7);       // a control character
    ui.input.onChar(0xD800);  // a lone surrogate
    frame();
    EXPECT_EQ(text("edited"), "h\u00e9\u6f22\U0001F600");

    // Caret two back from the end: Backspace takes the second letter, Delete the third.
    typeKey(265);
    typeKey(265);
    typeKey(TInput::kKeyBackspace);
    EXPECT_EQ(text("edited"), "h\u6f22\U0001F600");
    EXPECT_EQ(context().textInputCaret, 1);
    typeKey(TInput::kKeyDelete);
    EXPECT_EQ(text("edited"), "h\U0001F600");
    typeKey(265);
    typeKey(TInput::kKeyBackspace);  // at 0: nothing
    EXPECT_EQ(text("edited"), "h\U0001F600");

    // Enter ends editing, but what was typed in the same frame still goes in.
    typeKey(266);
    ui.input.onChar('x');
    typeKey(TInput::kKeyReturn);
    EXPECT_EQ(text("edited"), "hx\U0001F600");
    frame();
    EXPECT_FALSE(flag("focused"));
    typeText(U"zz");
    EXPECT_EQ(text("edited"), "hx\U0001F600");
}

TEST_F(SliderTextTest, SelectionCopyCutAndPasteGoThroughTheClipboard)
{
    ASSERT_TRUE(host->mLua.runString("edited = 'hello world' wantFocus = true"));
    body(kField);
    frame();
    ASSERT_TRUE(flag("focused"));
    ASSERT_EQ(context().textInputCaret, 11);
    // Shift+Left five times selects "world"; Ctrl+C copies, Ctrl+X cuts it.
    ui.input.onKeyDown(TInput::kKeyShift);
    for (int i = 0; i < 5; i++)
        typeKey(265);
    ui.input.onKeyUp(TInput::kKeyShift);
    chord(TInput::kKeyCtrl, 'c');
    EXPECT_EQ(osClipboardGetText(), "world");
    EXPECT_EQ(text("edited"), "hello world");
    chord(TInput::kKeyCtrl, 'x');
    EXPECT_EQ(text("edited"), "hello ");
    // Ctrl+A and typing replace everything; Ctrl+V pastes the first line only.
    chord(TInput::kKeyCtrl, 'a');
    typeText(U"\u00fc");
    EXPECT_EQ(text("edited"), "\u00fc");
    osClipboardSetText("ab\xc3\xa9\ncd");
    chord(TInput::kKeyCtrl, 'v');
    EXPECT_EQ(text("edited"), "\u00fcab\u00e9");
    // A typed character with Ctrl held is a shortcut, not text.
    ui.input.onKeyDown(TInput::kKeyCtrl);
    typeText(U"q");
    ui.input.onKeyUp(TInput::kKeyCtrl);
    EXPECT_EQ(text("edited"), "\u00fcab\u00e9");
}

TEST_F(SliderTextTest, AMegabyteOfTextIsKeptWholeAndStillEdited)
{
    const std::string big(1 << 20, 'a');
    host->mLua.setGlobalString("edited", big.c_str());
    ASSERT_TRUE(host->mLua.runString("wantFocus = true"));
    body(kField);
    frame();
    typeText(U"b");
    const std::string result = text("edited");
    EXPECT_EQ(result.size(), big.size() + 1);
    EXPECT_EQ(result.back(), 'b');
    typeKey(TInput::kKeyBackspace);
    EXPECT_EQ(text("edited"), big);
}

TEST_F(SliderTextTest, AFieldWithoutAFontReturnsTwoZeros)
{
    body("a, b = UiTextInput('text', 100, 30)");
    frame();
    EXPECT_EQ(number("a"), 0.0f);
    EXPECT_EQ(number("b"), 0.0f);
}

}  // namespace

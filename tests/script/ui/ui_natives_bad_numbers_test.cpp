// UI natives fed NaN, infinities and numbers past 2^31: the layout and navigation stay defined
// (no overflowing integer sums, which the sanitizer build aborts on), the focus navigation
// links what was drawn, and text positions clamp instead of wrapping.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "script/script_natives.h"
#include "ui_test_support.h"

namespace {

// Runs small Lua snippets through a script host and checks what they leave behind, in the
// navigation's component list for drawing and in a Lua global for text. The fixture gives each of
// its tests a recording renderer and the hosts built on it. The last test needs neither: it calls
// scriptInt directly, with ranges that include the pixel limit used to bound the rectangles.
class UiBadNumbersTest : public ::testing::Test {
protected:
    UiBadNumbersTest() : renderer(std::make_unique<RecordingRenderer>()), ui(renderer.get()) {}

    // Must stay declared before ui: members initialise in declaration order and ui takes this raw
    // pointer, and in reverse order ui is destroyed first.
    std::unique_ptr<RecordingRenderer> renderer;
    UiHosts ui;
};

TEST_F(UiBadNumbersTest, HostileLayoutNumbersKeepTheNavigationDefined)
{
    // In Lua 0/0 is NaN, 1/0 is infinity, and 2^31 is one more than an int32_t holds.
    const char* draws[] = {
        "UiTranslate(0/0, 0/0) UiWindow(2^31, 2^31, true) UiBlankButton(10, 10)",
        "UiWindow(-2^31, 1/0, true, true) UiNavComponent(2^40, -2^40) UiBlankButton(2^31, 2^31)",
        "UiTranslate(1e30, -1e30) UiNavGroupBegin() UiNavGroupSize(2^31, 2^31) UiNavComponent(10, 10) UiNavGroupEnd()",
        "UiScale(1e30) UiWindow(2^31, 2^31) UiBlankButton(2^31, -2^31) UiNavComponent(1/0, 0/0)",
        "UiWindow(100, 100) clipped = UiIsRectFullyClipped(2^31, 2^31) UiClipRect(1/0, 1/0) "
        "full = UiIsFullyClipped(2^31, 2^31) inside = UiIsInClipRegion(2^31, -2^31) UiFrameOccupy(2^31, 0/0)",
    };
    for (const char* body : draws) {
        resetUiProcessState();
        // The plain button at the end is laid out with whatever translation, scale or window the
        // bad calls left in force.
        Hud* host = ui.load(std::string("function draw() ") + body + " UiBlankButton(10, 10) end");
        ASSERT_NE(host, nullptr) << body;
        for (int frame = 0; frame < 3; frame++) {
            ui.frame({host});
            ui.press(INPUT_ACTION_MENU_DOWN);  // moving the focus walks the links between the rectangles
        }
        EXPECT_FALSE(host->mLua.hasError()) << body << ": " << host->mLua.getLastError().c_str();
        for (const auto& c : ScriptUiNavigation::instance().components) {
            EXPECT_LE(std::abs(c.rect.x), kScriptPixelLimit) << body;
            EXPECT_LE(std::abs(c.rect.y), kScriptPixelLimit) << body;
            // Sizes get twice the bound of positions, since edges at -limit and +limit lie 2 *
            // limit apart.
            EXPECT_LE(std::abs(c.rect.width), 2 * kScriptPixelLimit) << body;
            EXPECT_LE(std::abs(c.rect.height), 2 * kScriptPixelLimit) << body;
        }
    }
}

TEST_F(UiBadNumbersTest, TextSymbolPositionsClampInsteadOfWrapping)
{
    Hud* host = ui.load("function draw() end");
    ASSERT_NE(host, nullptr);
    // Positions count from 1 and the end is included: 2 to infinity gives "bc", while a start past
    // the text gives an empty string.
    const struct {
        const char* call;
        const char* expected;
    } cases[] = {
        {"UiTextSymbolsSub('abc', -1/0, 2)", "ab"},
        {"UiTextSymbolsSub('abc', -2^31, 2)", "ab"},
        {"UiTextSymbolsSub('abc', 2, 1/0)", "bc"},
        {"UiTextSymbolsSub('abc', 2, 2^53)", "bc"},
        {"UiTextSymbolsSub('abc', 0/0, 0/0)", ""},
        {"UiTextSymbolsSub('abc', 2^40, 3)", ""},
        {"UiTextSymbolsSub('abc', 3, -1/0)", ""},
    };
    for (const auto& c : cases) {
        // Stops at a failed call, which would otherwise leave the previous row's out to be
        // compared.
        ASSERT_TRUE(host->mLua.runString((std::string("out = ") + c.call).c_str())) << c.call;
        EXPECT_EQ(std::string(host->mLua.getGlobalString("out").c_str()), c.expected) << c.call;
    }
}

TEST(ScriptIntTest, ConvertsEveryDoubleIntoTheRange)
{
    const double inf = 1.0 / 0.0;
    // NaN counts as 0 and is then clamped, so 5..10 gives 5 and -10..-5 gives -5.
    const struct {
        double value;
        int32_t lo, hi, expected;
    } cases[] = {
        {2.9, -10, 10, 2},
        {-2.9, -10, 10, -2},  // toward zero, as the argument readers do
        {0.0 / 0.0, -10, 10, 0},
        {0.0 / 0.0, 5, 10, 5},
        {0.0 / 0.0, -10, -5, -5},
        {inf, -10, 10, 10},
        {-inf, -10, 10, -10},
        {2147483648.0, INT32_MIN, INT32_MAX, INT32_MAX},
        {-1e300, INT32_MIN, INT32_MAX, INT32_MIN},
        {1e9, -kScriptPixelLimit, kScriptPixelLimit, kScriptPixelLimit},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scriptInt(c.value, c.lo, c.hi), c.expected) << c.value << " in " << c.lo << ".." << c.hi;
}

}  // namespace

// Focus navigation over what test scripts register: neighbour links, moves by the menu
// directions, nested groups, a focused item that disappears, the mouse taking over, the group
// stack's limit, and the small text helpers beside navigation.
#include "script/ui/ui_navigation.h"

#include <gtest/gtest.h>

#include "ui_test_support.h"

namespace {

class NavigationTest : public ::testing::Test {
protected:
    NavigationTest() : renderer(std::make_unique<RecordingRenderer>()), ui(renderer.get())
    {
        host = ui.load("ids = {}\nfunction draw() if layout then layout() end end");
        ui.link.keyNavigation = true;
    }

    // The script's draw becomes `body` (Lua statements); one frame follows.
    void layout(const std::string& body)
    {
        ASSERT_TRUE(host->mLua.runString(("layout = function()\n" + body + "\nend").c_str()));
        frame();
    }
    void frame() { ui.frame({host}); }
    std::string id(int n)
    {
        return host->mLua.runString(("lastId = ids[" + std::to_string(n) + "] or ''").c_str())
                   ? std::string(host->mLua.getGlobalString("lastId").c_str())
                   : std::string();
    }
    const ScriptUiNavigation::ComponentNode* component(int n) { return nav().findComponent(id(n).c_str()); }
    std::string focused() { return nav().getFocusedId().c_str(); }
    static ScriptUiNavigation& nav() { return ScriptUiNavigation::instance(); }

    std::unique_ptr<RecordingRenderer> renderer;
    UiHosts ui;
    Hud* host = nullptr;
};

// One box: ids[n] = UiNavComponent(w, h) at (x, y).
std::string box(int n, int x, int y, int w = 100, int h = 40)
{
    return "UiPush() UiTranslate(" + std::to_string(x) + ", " + std::to_string(y) + ") ids[" + std::to_string(n) +
           "] = UiNavComponent(" + std::to_string(w) + ", " + std::to_string(h) + ") UiPop()";
}

TEST_F(NavigationTest, ComponentsLinkToTheirNearestNeighbours)
{
    // A column of three, a box to the right of the first, one only slightly lower than it.
    layout(box(1, 100, 100) + box(2, 100, 200) + box(3, 100, 300) + box(4, 300, 100) + box(5, 500, 103));
    ASSERT_NE(component(1), nullptr);
    EXPECT_EQ(id(1), "NAV_COMP_0");
    EXPECT_EQ(component(1)->down.c_str(), id(2));
    EXPECT_EQ(component(2)->down.c_str(), id(3));
    EXPECT_EQ(component(3)->up.c_str(), id(2));
    EXPECT_TRUE(component(1)->up.isEmpty());
    EXPECT_EQ(component(1)->right.c_str(), id(4));
    EXPECT_EQ(component(4)->left.c_str(), id(1));
    // 3 pixels lower is within a tenth of the height: neither above nor below the box beside.
    EXPECT_TRUE(component(5)->up.isEmpty());
    EXPECT_EQ(component(4)->down.c_str(), id(2));
    EXPECT_EQ(component(5)->left.c_str(), id(4));
}

TEST_F(NavigationTest, TheDirectionsMoveTheFocusAlongTheLinks)
{
    const std::string grid = box(1, 100, 100) + box(2, 300, 100) + box(3, 100, 200);
    layout(grid);
    // Nothing focused: the item nearest the target's top-left corner takes the focus.
    EXPECT_EQ(focused(), id(1));
    const struct {
        int action;
        int expected;  // which box holds the focus afterwards
    } moves[] = {
        {INPUT_ACTION_MENU_RIGHT, 2}, {INPUT_ACTION_MENU_UP, 2}, {INPUT_ACTION_MENU_LEFT, 1},
        {INPUT_ACTION_MENU_DOWN, 3},  {INPUT_ACTION_MENU_DOWN, 3}, {INPUT_ACTION_MENU_UP, 1},
    };
    for (const auto& m : moves) {
        ui.press(m.action);
        frame();
        EXPECT_EQ(focused(), id(m.expected)) << "action " << m.action;
    }
    // isInFocus answers only while focus navigation drives the UI.
    EXPECT_TRUE(nav().isInFocus(id(1).c_str()));
    ui.link.keyNavigation = false;
    EXPECT_FALSE(nav().isInFocus(id(1).c_str()));
}

TEST_F(NavigationTest, LeavingAGroupGoesThroughItsGroupComponent)
{
    // An inner group of two items in a row, and outer items left of it and below it.
    layout(box(1, 0, 100) + "UiNavGroupBegin('inner')" + box(2, 200, 100) + box(3, 400, 100) + "UiNavGroupEnd()" +
           box(4, 300, 300));
    const ScriptUiNavigation::ComponentNode* group = nav().findComponent("inner");
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->rect.x, 200);
    EXPECT_EQ(group->rect.width, 300);  // the bounding box of its items
    EXPECT_EQ(focused(), id(1));
    // Right from the outer item enters the group at the item nearest to it.
    ui.press(INPUT_ACTION_MENU_RIGHT);
    frame();
    EXPECT_EQ(focused(), id(2));
    EXPECT_TRUE(nav().isInFocus("inner"));
    // Down from an item of the group with no link of its own: the group's neighbour below.
    ui.press(INPUT_ACTION_MENU_DOWN);
    frame();
    EXPECT_EQ(focused(), id(4));
    // A focused item that is no longer drawn hands the focus to what lies where it was.
    layout(box(1, 0, 100) + box(5, 310, 310, 20, 20));
    EXPECT_EQ(focused(), id(5));
    layout(box(1, 0, 100));
    EXPECT_EQ(focused(), "");
}

TEST_F(NavigationTest, MovingTheShownMouseClearsTheFocus)
{
    layout(box(1, 100, 100));
    ASSERT_EQ(focused(), id(1));
    ui.link.keyNavigation = false;
    ui.link.cursor = false;
    ui.input.onMouseMove(4, 0);
    frame();
    EXPECT_EQ(focused(), id(1));
    ui.link.cursor = true;
    ui.input.onMouseMove(4, 0);
    frame();
    EXPECT_EQ(focused(), "");
}

TEST_F(NavigationTest, RegistrationNeedsAreaInTheWindowAndAnOpenRegistration)
{
    layout(R"(
        zero = UiNavComponent(0, 40)
        UiPush() UiTranslate(3000, 0) outside = UiNavComponent(100, 40) UiPop()
        UiModalBegin(false) UiModalEnd()
        closed = UiNavComponent(100, 40)
        UiIgnoreNavigation()
        ignored = select("#", UiNavComponent(100, 40)))");
    EXPECT_EQ(std::string(host->mLua.getGlobalString("zero").c_str()), "");
    EXPECT_EQ(std::string(host->mLua.getGlobalString("outside").c_str()), "");
    EXPECT_EQ(std::string(host->mLua.getGlobalString("closed").c_str()), "NAV_COMP_0");
    EXPECT_EQ(host->mLua.getGlobalInt("ignored"), 0);
    EXPECT_EQ(nav().findComponent("NAV_COMP_0"), nullptr);
}

TEST_F(NavigationTest, TheGroupStackHoldsThirtyOneOpenGroups)
{
    layout(R"(
        opened = 0
        for i = 1, 40 do
            UiNavGroupBegin()
            opened = i
        end)");
    EXPECT_EQ(host->mLua.getGlobalInt("opened"), 31);
    EXPECT_NE(std::string(host->mLua.getLastError().c_str()).find("'UiNavGroupBegin' exceeds the group stack"),
              std::string::npos)
        << host->mLua.getLastError().c_str();
    // An end without a begin, and a size outside any group, are script errors too.
    layout("ok, message = pcall(UiNavGroupEnd)");
    EXPECT_FALSE(host->mLua.getGlobalBool("ok"));
    EXPECT_NE(std::string(host->mLua.getGlobalString("message").c_str())
                  .find("The 'UiNavGroupEnd' does not have matching 'UiNavGroupBegin'"),
              std::string::npos);
}

TEST_F(NavigationTest, FocusedRectangleClimbsGroups)
{
    layout("UiNavGroupBegin('g')" + box(1, 100, 100) + "UiNavGroupEnd()");
    layout("UiNavGroupBegin('g')" + box(1, 100, 100) + "UiNavGroupEnd()" +
           "r0 = UiFocusedComponentRect(0) r1 = UiFocusedComponentRect(1) r5 = UiFocusedComponentRect(5)"
           " x0, w0, x5, w5 = r0.x, r0.w, r5.x, r5.w");
    EXPECT_EQ(host->mLua.getGlobalInt("x0"), 100);
    EXPECT_EQ(host->mLua.getGlobalInt("w0"), 100);
    EXPECT_EQ(host->mLua.getGlobalInt("x5"), 0);
    EXPECT_EQ(host->mLua.getGlobalInt("w5"), 0);
}

TEST_F(NavigationTest, SymbolSubstringsCountCodePoints)
{
    const struct {
        const char* text;
        int from, to;
        const char* expected;
    } cases[] = {
        {"h\xC3\xA9llo", 2, 3, "\xC3\xA9l"},
        {"abc", 0, 10, "abc"},
        {"abc", 3, 2, ""},
        {"abc", 1, 0, ""},
    };
    for (const auto& c : cases) {
        host->mLua.setGlobalString("text", c.text);
        layout("sub = UiTextSymbolsSub(text, " + std::to_string(c.from) + ", " + std::to_string(c.to) +
               ") count = UiGetSymbolsCount(text)");
        EXPECT_EQ(std::string(host->mLua.getGlobalString("sub").c_str()), c.expected) << c.text;
    }
    EXPECT_EQ(host->mLua.getGlobalInt("count"), 3);
}

}  // namespace

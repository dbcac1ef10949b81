// Tool selection from pressed keys: the group keys with their 1.3 s cycling window, the group
// step actions, the mouse wheel, the lock key, zoom, and disabled tools.
#include <gtest/gtest.h>

#include "player_rig.h"
#include "world/entity/body.h"

namespace {

// Groups of our own, so that the cases do not hang on the settings file: 1 sledge; 3 shotgun,
// gun, rifle (id order), and the script tool "dart"; 5 booster; the rest in no group.
struct SelectRig : PlayerRig {
    SelectRig()
    {
        for (int id = 1; id < kToolCount; id++)
            player.mToolSettings[id].group = 0;
        player.mToolSettings[TOOL_SLEDGE].group = 1;
        player.mToolSettings[TOOL_SHOTGUN].group = 3;
        player.mToolSettings[TOOL_GUN].group = 3;
        player.mToolSettings[TOOL_RIFLE].group = 3;
        player.mToolSettings[TOOL_BOOSTER].group = 5;
        player.registerTool(ScriptTool{"dart", "Dart", "", 3});
        registry.setBool("game.tool.dart.enabled", true);
        enableTools({TOOL_SLEDGE, TOOL_SHOTGUN, TOOL_GUN, TOOL_RIFLE, TOOL_BOOSTER});
        registry.setString("game.player.tool", "sledge");
        frameInput.profile.keymap[INPUT_ACTION_TOOL_GROUP_PREV] = "z";
        frameInput.profile.keymap[INPUT_ACTION_TOOL_GROUP_NEXT] = "x";
    }
    void press(int key)
    {
        frame([key](GameInput& in) {
            in.onKeyDown(key);
            in.onKeyUp(key);
        });
    }
    void wheel(int notches)
    {
        frame([=](GameInput& in) { in.onMouseWheel(notches); });
    }
    void wait(float seconds)
    {
        for (float t = 0.0f; t < seconds; t += 0.1f)
            frame(nullptr, 0.1f);
    }
};

}  // namespace

TEST(ToolSelectionTest, GroupKeysCycleWhileTheDisplayShows)
{
    SelectRig r;
    r.press('3');
    EXPECT_EQ(r.tool(), "shotgun") << "after the display has gone: the group's first tool";
    EXPECT_TRUE(r.played(r.sound.toolSelect));
    EXPECT_TRUE(r.registry.getBool("game.player.toolselect"));
    EXPECT_EQ(r.registry.getInt("game.player.tool.group"), 3);
    r.press('3');
    EXPECT_EQ(r.tool(), "gun") << "a second press within 1.3 s takes the next";
    r.press('3');
    EXPECT_EQ(r.tool(), "rifle");
    r.press('3');
    EXPECT_EQ(r.tool(), "dart") << "script tools follow the built-in ones";
    r.press('3');
    EXPECT_EQ(r.tool(), "shotgun") << "and the cycle wraps";

    r.wait(1.4f);
    EXPECT_FALSE(r.registry.getBool("game.player.toolselect"));
    r.press('3');
    r.press('3');
    EXPECT_EQ(r.tool(), "gun");
    r.wait(1.4f);
    r.press('3');
    EXPECT_EQ(r.tool(), "shotgun") << "after more than 1.3 s the first again";

    // Using the tool closes the display: the next press starts at the first tool again.
    r.press('3');
    EXPECT_EQ(r.tool(), "gun");
    r.frame([](GameInput& in) { in.onButtonDown(1); });
    r.frame([](GameInput& in) { in.onButtonUp(1); });
    EXPECT_FALSE(r.registry.getBool("game.player.toolselect"));
    r.press('3');
    EXPECT_EQ(r.tool(), "shotgun");
}

TEST(ToolSelectionTest, DisabledToolsAndEmptyGroups)
{
    SelectRig r;
    r.registry.setBool("game.tool.shotgun.enabled", false);
    r.press('3');
    EXPECT_EQ(r.tool(), "gun") << "disabled tools are skipped";

    r.press('4');
    EXPECT_EQ(r.tool(), "gun") << "a group without enabled tools leaves the current tool";
    EXPECT_TRUE(r.played(r.sound.toolSelectFail));
    EXPECT_FALSE(r.played(r.sound.toolSelect));

    // A script may select a disabled tool; a group key then starts at the group's first tool.
    r.registry.setString("game.player.tool", "shotgun");
    r.wait(1.4f);
    r.press('3');
    EXPECT_EQ(r.tool(), "gun");
}

TEST(ToolSelectionTest, GroupStepsMoveToTheNeighbouringGroup)
{
    SelectRig r;
    r.press('x');
    EXPECT_EQ(r.tool(), "shotgun") << "next from group 1 is group 3, its first tool";
    r.press('3');
    EXPECT_EQ(r.tool(), "gun");
    r.press('x');
    EXPECT_EQ(r.tool(), "booster");
    r.press('x');
    EXPECT_EQ(r.tool(), "booster") << "next at the highest group keeps the current tool";
    r.registry.setString("game.player.tool", "rifle");
    r.press('x');
    r.press('z');
    EXPECT_EQ(r.tool(), "shotgun") << "stepping into a group not holding the tool takes its first";
    r.press('z');
    EXPECT_EQ(r.tool(), "sledge");

    // Pressed together, next wins.
    r.frame([](GameInput& in) {
        in.onKeyDown('z');
        in.onKeyDown('x');
    });
    EXPECT_EQ(r.tool(), "shotgun");

    // A disabled current tool counts as group 1.
    r.registry.setString("game.player.tool", "booster");
    r.registry.setBool("game.tool.booster.enabled", false);
    r.frame([](GameInput& in) {
        in.onKeyUp('z');
        in.onKeyUp('x');
    });
    r.press('x');
    EXPECT_EQ(r.tool(), "shotgun");
}

TEST(ToolSelectionTest, TheWheelMovesThroughTheListWithoutWrapping)
{
    SelectRig r;
    r.wheel(-1);
    EXPECT_EQ(r.tool(), "shotgun") << "wheel down moves toward the end";
    EXPECT_TRUE(r.played(r.sound.toolSelect));
    r.wheel(-3);
    EXPECT_EQ(r.tool(), "dart");
    r.wheel(-5);
    EXPECT_EQ(r.tool(), "booster");
    r.wheel(-1);
    EXPECT_EQ(r.tool(), "booster");
    EXPECT_FALSE(r.played(r.sound.toolSelect)) << "no wrap, and no sound when nothing changed";
    r.wheel(10);
    EXPECT_EQ(r.tool(), "sledge");

    // Holding a group's key keeps the wheel inside that group.
    r.frame([](GameInput& in) { in.onKeyDown('3'); });
    r.registry.setString("game.player.tool", "gun");
    r.wheel(-1);
    EXPECT_EQ(r.tool(), "rifle");
    r.wheel(-4);
    EXPECT_EQ(r.tool(), "dart");
    r.registry.setString("game.player.tool", "sledge");
    r.wheel(-1);
    EXPECT_EQ(r.tool(), "gun") << "a tool outside the list counts as position 0";
    r.frame([](GameInput& in) { in.onKeyUp('3'); });

    // While something is held the wheel sets the hold distance instead.
    bool deleted = false;
    struct Held : Body {
        explicit Held(bool* d) : Body(nullptr), flag(d) {}
        ~Held() override { *flag = true; }
        bool* flag;
    };
    Held* body = new Held(&deleted);
    body->dynamic = true;  // a static body is let go of at once
    r.player.mGrabBody = body;
    r.player.mHoldDistanceTarget = 2.0f;
    r.wheel(1);
    EXPECT_EQ(r.player.mHoldDistanceTarget, 2.25f);
    r.wheel(10);
    EXPECT_EQ(r.player.mHoldDistanceTarget, 3.0f);
    EXPECT_EQ(r.tool(), "gun");
    r.player.mGrabBody = nullptr;
    delete body;
}

TEST(ToolSelectionTest, ZoomAndTheLockKeyHoldTheSelection)
{
    SelectRig r;
    r.player.mZoom = 2.0f;
    r.player.mZoomTarget = r.player.mZoomStart = 2.0f;
    r.player.mToolSelectTime = 0.0f;
    r.player.mToolSettings[TOOL_SLEDGE].targetZoom = 2.0f;  // the sledge "zooms", so the zoom stays
    r.registry.setFloat("options.input.zoom_sensitivity", 100.0f);
    r.frame([](GameInput& in) { in.onButtonDown(2); });  // grab held: no zoom-out request
    r.frame([](GameInput& in) {
        in.onKeyDown('3');
        in.onKeyUp('3');
        in.onMouseWheel(-1);
    });
    EXPECT_EQ(r.tool(), "sledge") << "while zoomed neither keys nor the wheel select";
    EXPECT_NEAR(r.player.mToolSelectTime, 2.0f / 60.0f, 1e-6f) << "the display timer still runs";

    r.player.mZoom = r.player.mZoomTarget = r.player.mZoomStart = 1.0f;
    r.player.mToolSettings[TOOL_SLEDGE].targetZoom = 1.0f;
    r.registry.setBool("game.input.locktool", true);
    r.registry.setBool("game.player.toolselect", false);
    r.registry.setInt("game.player.tool.group", 42);
    r.press('3');
    EXPECT_EQ(r.tool(), "sledge");
    EXPECT_FALSE(r.registry.hasKey("game.input.locktool")) << "the lock lasts one frame";
    EXPECT_FALSE(r.registry.getBool("game.player.toolselect"));
    EXPECT_EQ(r.registry.getInt("game.player.tool.group"), 42);
    r.press('3');
    EXPECT_EQ(r.tool(), "shotgun");
}

// What the game hands the renderer picks the frame's sharp range: a tool in hand, a screen in
// use, a chased vehicle (eased), a grab, a throw, low health and the head just up from under
// water, each later one winning, and the last two blur even with the option off.
#include "render/dof.h"
#include "render_test_support.h"

class DofRuleTest : public RenderTest {};

TEST_F(DofRuleTest, ThePlayersStateSetsTheSharpRange)
{
    ASSERT_NE(renderer->depthOfField(), nullptr);
    GraphicsSettings options = renderer->settings();
    options.dof = 0;
    renderer->applyOptions(options);
    static const Entity* const kTool = reinterpret_cast<const Entity*>(&kTool);
    struct Case {
        const char* what;
        void (*set)(GameViewState&);
        float min, max, scale;
        bool sharpCentre, ran;
    };
    const Case cases[] = {
        {"nothing: the measured focus, blur only with the option", [](GameViewState&) {}, -1.0f, -1.0f, 0.03f, true,
         false},
        {"a tool shown in hand", [](GameViewState& v) { v.toolBody = kTool; v.toolShown = true; }, 0.1f, -1.0f, 0.03f,
         true, false},
        {"a lowered tool", [](GameViewState& v) { v.toolBody = kTool; }, -1.0f, -1.0f, 0.03f, true, false},
        {"a screen in use", [](GameViewState& v) { v.screenViewAmount = 0.5f; }, 0.1f, 4.0f, 0.03f, false, false},
        {"a grab 2 m away, half let go",
         [](GameViewState& v) { v.grabbing = true; v.grabDistance = 2.0f; v.grabFade = 0.5f; }, 1.7f, 2.3f, 0.0075f,
         false, false},
        {"a throw wins over the grab",
         [](GameViewState& v) { v.grabbing = true; v.grabDistance = 2.0f; v.throwing = true; }, 4.0f, 200.0f, 0.03f,
         false, false},
        {"health 0.5 blurs past 3.1 m", [](GameViewState& v) { v.health = 0.5f; }, 0.1f, 3.1f, 0.015f, false, true},
        {"health 0.5 in the script view", [](GameViewState& v) { v.health = 0.5f; v.cameraMode = 7; }, -1.0f, -1.0f,
         0.03f, true, false},
        {"head up one second ago", [](GameViewState& v) { v.headOutOfWaterTime = 1.0f; }, 0.1f, 7.6f, 0.015f, false,
         true},
        {"head up one second ago, vehicle seat view",
         [](GameViewState& v) { v.headOutOfWaterTime = 1.0f; v.cameraMode = 4; }, -1.0f, -1.0f, 0.03f, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GameViewState state;
        c.set(state);
        renderer->viewState() = state;
        renderFrames(1);
        const Dof& dof = *renderer->depthOfField();
        EXPECT_FLOAT_EQ(dof.focusMin, c.min);
        EXPECT_FLOAT_EQ(dof.focusMax, c.max);
        EXPECT_FLOAT_EQ(dof.scale, c.scale);
        EXPECT_EQ(dof.sharpCentre, c.sharpCentre);
        EXPECT_EQ(renderer->dofRan(), c.ran);
    }

    // Chasing a vehicle 20 m away: the range follows the eased distance, 3 % a frame.
    GameViewState chase;
    chase.drivingChase = true;
    chase.vehicleDistance = 20.0f;
    chase.cameraMode = 5;
    renderer->viewState() = chase;
    float eased = 0.0f;
    for (int frame = 0; frame < 3; frame++) {
        renderFrames(1);
        eased = 0.03f * 20.0f + 0.97f * eased;
        const Dof& dof = *renderer->depthOfField();
        EXPECT_FLOAT_EQ(dof.focusMin, 0.8f * eased - 1.0f);
        EXPECT_FLOAT_EQ(dof.focusMax, 200.0f);
        EXPECT_FLOAT_EQ(dof.scale, 0.01f * eased + 0.01f);
        EXPECT_FALSE(dof.sharpCentre);
    }
    EXPECT_EQ(log.errorCount(), 0u) << logText();
}

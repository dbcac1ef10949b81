// The held tool's body in front of the camera: built from the tool's model and rebuilt when the
// tool changes, hidden with the map, kept lowered without ammunition, moved by the field of
// view, rigid without sway, and the sledge's swing from rest through the blow back to rest.
#include "game/camera.h"
#include "gameplay_rig.h"
#include "tlib/base/tresource.h"

class PlayerToolViewTest : public GameplayRig {
protected:
    PlayerToolViewTest()
    {
        player.game.camera = &camera;
        camera.setMode(Camera::PlayerView, false);
        place(TVec3(0.0f, 0.0f, 5.0f));
        camera.mTransform = player.mCameraTransform;
        player.game.toolSway = 0;  // rigid unless a test turns the sway on
    }
    // The tool body's place in view space.
    TVec3 viewPosition() const { return camera.mTransform.inverseTransformPoint(player.mToolBody->transform.pos); }
    void frames(int n, float dt = 1.0f / 60.0f)
    {
        for (int i = 0; i < n; i++)
            player.drawToolView(dt);
    }

    Camera camera;
};

TEST_F(PlayerToolViewTest, BuildsHidesAndRebuildsTheToolBody)
{
    ASSERT_EQ(loaded, SCENE_LOAD_OK);
    hold("gun", 5);
    frames(1);
    ASSERT_NE(player.mToolBody, nullptr);
    EXPECT_EQ(player.mBuiltToolId, "gun");
    for (Entity* c = player.mToolBody->firstChild; c; c = c->nextSibling)
        EXPECT_EQ(static_cast<Shape*>(c)->shapeFlags, ShapeFlag::ToolModel) << "seen, never hit";
    EXPECT_GT(player.mToolLower, 0.5f) << "a new tool rises into view";
    frames(30);
    EXPECT_LT(player.mToolLower, 1e-3f);
    const ToolSettings& gun = player.mToolSettings[TOOL_GUN];
    // At 90 degrees the field of view moves the tool by 0.
    EXPECT_LT((viewPosition() - gun.pos).length(), 1e-3f);

    // The map hides it and deletes its body; back in the player view it is built again.
    camera.mMode = Camera::Map;
    frames(1);
    EXPECT_EQ(player.mToolBody, nullptr);
    EXPECT_EQ(player.mBuiltToolId, "");
    EXPECT_FALSE(player.mToolUsable);
    camera.mMode = Camera::PlayerView;
    frames(1);
    ASSERT_NE(player.mToolBody, nullptr);
    EXPECT_TRUE(player.mToolUsable);

    // Another tool, another body; a tool without a model keeps none, and is not retried.
    hold("none", 0);
    frames(1);
    EXPECT_EQ(player.mToolBody, nullptr);
    EXPECT_EQ(player.mBuiltToolId, "none");
}

TEST_F(PlayerToolViewTest, LoweringAndFieldOfView)
{
    ASSERT_EQ(loaded, SCENE_LOAD_OK);
    // Placed tools stay lowered without ammunition; the empty gun does not.
    hold("bomb", 0);
    frames(30);
    EXPECT_NEAR(player.mToolLower, 0.7f, 1e-6f) << "held at 1 each frame, before the frame's 30 % decay";
    hold("gun", 0);
    frames(30);
    EXPECT_LT(player.mToolLower, 1e-3f);

    const ToolSettings& gun = player.mToolSettings[TOOL_GUN];
    for (const auto& [fov, shift] : {std::pair{60, -0.25f}, {120, 0.25f}, {30, -0.25f}}) {
        SCOPED_TRACE(fov);
        player.game.fov = fov;
        frames(1);
        EXPECT_NEAR(viewPosition().z, gun.pos.z + shift, 1e-3f);
    }
}

// A tool a script registered is held where the built-in tools are, low and to the right of the
// view (it was held at the eye, its model over the top half of the view), and a script's
// SetToolTransform moves it from there for one frame.
TEST_F(PlayerToolViewTest, AScriptToolIsHeldLowAndRightOfTheView)
{
    ASSERT_EQ(loaded, SCENE_LOAD_OK);
    const TString model = resolveResourcePath("vox/tool/plank.vox");
    player.registerTool(ScriptTool{"stamp", "Stamp", model, 6});
    // The view's grids as the registering script's build leaves them.
    Player::ToolViewGrids* grids = new Player::ToolViewGrids();
    ASSERT_EQ(Player::buildToolViewGrids(model, *grids), Player::ToolViewBuild::Built);
    player.toolViewBuilt(model, grids);
    registry.setString("game.player.tool", "stamp");
    frames(30);
    ASSERT_NE(player.mToolBody, nullptr);
    const TVec3 held = viewPosition();
    const ToolSettings& plank = player.mToolSettings[TOOL_PLANK];
    EXPECT_LT((held - plank.pos).length(), 0.1f) << "held as the plank is: " << held.x << " " << held.y << " " << held.z;
    EXPECT_GT(held.x, 0.1f);
    EXPECT_LT(held.y, -0.2f);
    EXPECT_LT(held.z, -0.3f);

    player.mToolTransformOverride = TTransform(TVec3(-0.1f, 0.05f, 0.0f), TQuat());
    frames(1);
    EXPECT_LT((viewPosition() - (held + TVec3(-0.1f, 0.05f, 0.0f))).length(), 1e-3f);
    frames(1);
    EXPECT_LT((viewPosition() - held).length(), 1e-3f) << "for one frame";
}

// With sway, a sudden change of velocity swings the tool off its place, within 0.3 m, and it
// settles back.
TEST_F(PlayerToolViewTest, SwayFollowsAccelerationWithinItsLimits)
{
    ASSERT_EQ(loaded, SCENE_LOAD_OK);
    player.game.toolSway = 1;
    hold("gun", 5);
    frames(60);
    player.mPrevVelocity = TVec3();
    player.mVelocity = TVec3(100.0f, 0.0f, 0.0f);
    frames(1, 0.5f);
    EXPECT_LE(player.mToolSwayOffset.length(), 0.3f + 1e-5f);
    EXPECT_LE(player.mToolSwayVelocity.length(), 5.0f + 1e-5f);
    EXPECT_GT(player.mToolSwayOffset.length(), 0.01f);
    player.mPrevVelocity = player.mVelocity;
    frames(240);
    EXPECT_LT(player.mToolSwayOffset.length(), 0.01f);
}

// The swing runs from rest, strikes once when its timer passes 0.47 and is back at rest after
// the timer ran out; a blow into thin air does not count as a hit.
TEST_F(PlayerToolViewTest, SledgeSwingStrikesOnceAndReturnsToRest)
{
    ASSERT_EQ(loaded, SCENE_LOAD_OK);
    hold("sledge", 0);
    frames(60);
    const TVec3 rest = viewPosition();
    player.fireTool();
    ASSERT_EQ(player.mSledgeTimer, 0.01f);
    frames(6);
    EXPECT_GT((viewPosition() - rest).length(), 0.1f) << "raised";
    int frame = 0;
    while (player.mSledgeTimer > 0.0f && frame < 120) {
        frames(1);
        frame++;
    }
    EXPECT_FALSE(player.mSledgeHit) << "nothing within reach";
    EXPECT_NEAR(frame + 6, 1.0f / 1.8f * 60.0f, 2.0f) << "a swing lasts about 0.55 s";
    frames(1);
    EXPECT_LT((viewPosition() - rest).length(), 1e-3f);
}

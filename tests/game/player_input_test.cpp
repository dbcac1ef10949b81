// Player input handling from injected key and mouse events: the input snapshot, looking, zoom,
// the one-frame script values, the composed view (dip, recoil, tilt, bob, death, script offset),
// fly mode, falling out of the world, the controller light and the blowtorch's fuel text.
#include <gtest/gtest.h>

#include <cmath>

#include "player_rig.h"
#include "world/entity/body.h"

namespace {

// The angle of the rotation that carries a onto b (the view's normalisation keeps a small
// epsilon inside its root, so both are taken at unit length here).
float angleBetween(const TQuat& a, const TQuat& b)
{
    const float d = std::fabs(a.dot(b)) / std::sqrt(a.dot(a) * b.dot(b));
    return 2.0f * std::acos(d > 1.0f ? 1.0f : d);
}

}  // namespace

TEST(PlayerInputTest, KeysAndMouseFillTheSnapshot)
{
    PlayerRig r;
    Player& p = r.player;
    r.frame([](GameInput& in) {
        in.onKeyDown('w');
        in.onKeyDown('a');
        in.onKeyDown(' ');
        in.onKeyDown(TInput::kKeyCtrl);
        in.onButtonDown(1);
    });
    EXPECT_EQ(p.mMoveInput[0], 1.0f);
    EXPECT_EQ(p.mMoveInput[1], -1.0f);
    EXPECT_TRUE(p.mJumpRequest);
    EXPECT_TRUE(p.mCrouchInput);
    EXPECT_TRUE(p.mUsePressed);
    EXPECT_TRUE(p.mUseDown);

    r.frame([](GameInput& in) {
        in.onKeyUp('w');
        in.onKeyDown('s');
    });
    EXPECT_EQ(p.mMoveInput[0], -1.0f);
    EXPECT_TRUE(p.mJumpRequest) << "the jump request waits for the physics step";
    EXPECT_FALSE(p.mUsePressed);
    EXPECT_TRUE(p.mUseDown);

    // Mouse motion turns the view: yaw is not wrapped, pitch stops at ±1.4.
    const float sensitivity = 0.002f;
    r.frameInput.profile.mouseSensitivity = sensitivity;
    r.frame([](GameInput& in) { in.onMouseMove(100, -30); });
    EXPECT_NEAR(p.mYaw, -100.0f * sensitivity, 1e-4f);
    EXPECT_NEAR(p.mPitch, 30.0f * sensitivity, 1e-4f);
    for (int i = 0; i < 20; i++)
        r.frame([](GameInput& in) { in.onMouseMove(4000, 4000); });
    EXPECT_EQ(p.mPitch, -1.4f);
    EXPECT_LT(p.mYaw, -2.0f * kPi);

    // While a level's first frames settle, look input is ignored.
    r.scene.frameCount = 3;
    const float yaw = p.mYaw;
    r.frame([](GameInput& in) { in.onMouseMove(100, 0); });
    EXPECT_EQ(p.mYaw, yaw);
}

TEST(PlayerInputTest, ScriptSpeedsLastOneFrame)
{
    PlayerRig r;
    Player& p = r.player;
    p.mWalkingSpeed = 3.0f;
    p.mWalkingSpeedSet = true;
    p.mJumpSpeed = 9.0f;
    p.mJumpSpeedSet = true;
    r.frame();
    EXPECT_EQ(p.mWalkingSpeed, 3.0f);
    EXPECT_EQ(p.mJumpSpeed, 9.0f);
    p.mSteroid = 0.5f;
    r.frame();
    EXPECT_EQ(p.mWalkingSpeed, 7.0f);
    EXPECT_EQ(p.mJumpSpeed, 5.0f) << "4 + 2 × steroid";
}

// While the steroid works above half its effect, the frame asks for the blurred view.
TEST(PlayerInputTest, TheSteroidAsksForTheBlurredViewAboveHalfItsEffect)
{
    PlayerRig r;
    Player& p = r.player;
    for (const auto& c : {std::pair<float, bool>{0.0f, false}, {0.5f, false}, {0.6f, true}, {1.0f, true}}) {
        SCOPED_TRACE(c.first);
        p.mDofRequest.active = false;
        p.mSteroid = c.first;
        r.frame();
        EXPECT_EQ(p.mDofRequest.active, c.second);
    }
}

TEST(PlayerInputTest, GrabZoomsAZoomingToolWithTheMouse)
{
    PlayerRig r;
    Player& p = r.player;
    const ToolSettings& rifle = p.mToolSettings[TOOL_RIFLE];
    r.registry.setString("game.player.tool", "rifle");
    r.registry.setFloat("options.input.zoom_sensitivity", 50.0f);

    // Grab on something grabbable grabs instead of zooming.
    p.mPickGrabbable = true;
    r.frame([](GameInput& in) { in.onButtonDown(2); });
    EXPECT_EQ(p.mZoomTarget, 1.0f);
    r.frame([](GameInput& in) { in.onButtonUp(2); });

    p.mPickGrabbable = false;
    r.frame([](GameInput& in) { in.onButtonDown(2); });
    EXPECT_EQ(p.mZoomTarget, rifle.targetZoom);
    EXPECT_TRUE(r.played(r.sound.scope));
    EXPECT_FLOAT_EQ(r.gameInput.profile.mouseZoomFactor, 0.5f * rifle.zoomMouseSensitivity);
    EXPECT_FLOAT_EQ(r.gameInput.profile.gamepad.zoomFactor, 0.5f * rifle.zoomControllerSensitivity);

    // The transition eases over the tool's time to zoom; look input is divided by the zoom.
    float t = 1.0f / 60.0f;
    while (t < rifle.timeToZoom) {
        const float u = t / rifle.timeToZoom;
        EXPECT_NEAR(p.mZoom, 1.0f + (rifle.targetZoom - 1.0f) * u * u * (3.0f - 2.0f * u), 1e-4f);
        r.frame();
        t += 1.0f / 60.0f;
    }
    r.frame();
    EXPECT_EQ(p.mZoom, rifle.targetZoom);
    const float yaw = p.mYaw;
    r.frameInput.profile.mouseSensitivity = 0.002f;
    r.frame([](GameInput& in) { in.onMouseMove(40, 0); });
    EXPECT_NEAR(yaw - p.mYaw, 40.0f * 0.002f / rifle.targetZoom, 1e-5f);

    // Releasing grab zooms out to tool 0's values.
    r.frame([](GameInput& in) { in.onButtonUp(2); });
    EXPECT_EQ(p.mZoomTarget, 1.0f);
    EXPECT_EQ(r.gameInput.profile.mouseZoomFactor, p.mToolSettings[TOOL_NONE].zoomMouseSensitivity);

    // A tool that cannot zoom never does.
    r.registry.setString("game.player.tool", "gun");
    r.frame([](GameInput& in) { in.onButtonDown(2); });
    EXPECT_EQ(p.mZoomTarget, 1.0f);

    // A script zoom of duration 0 lands on the next frame.
    p.startZoom(2.5f, 0.0f);
    r.registry.setString("game.player.tool", "rifle");
    r.frame();
    EXPECT_FLOAT_EQ(p.mZoom, 2.5f);
}

TEST(PlayerInputTest, TheViewNarrowsAtOnePerSecondWhileZoomedAndWidensAfter)
{
    PlayerRig r;
    Player& p = r.player;
    r.registry.setString("game.player.tool", "rifle");
    p.mPickGrabbable = false;
    r.frame([](GameInput& in) { in.onButtonDown(2); }, 0.1f);
    EXPECT_NEAR(p.mZoomBlend, 0.1f, 1e-5f) << "one frame of 0.1 s";
    for (int i = 0; i < 5; i++)
        r.frame(nullptr, 0.1f);
    EXPECT_NEAR(p.mZoomBlend, 0.6f, 1e-5f);
    for (int i = 0; i < 10; i++)
        r.frame(nullptr, 0.1f);
    EXPECT_EQ(p.mZoomBlend, 1.0f) << "at most 1";
    r.frame([](GameInput& in) { in.onButtonUp(2); }, 0.25f);
    EXPECT_NEAR(p.mZoomBlend, 0.75f, 1e-5f);
    for (int i = 0; i < 10; i++)
        r.frame(nullptr, 0.25f);
    EXPECT_EQ(p.mZoomBlend, 0.0f) << "at least 0";
}

TEST(PlayerInputTest, ZoomingReleasesTheGrab)
{
    PlayerRig r;
    Player& p = r.player;
    r.registry.setString("game.player.tool", "rifle");
    r.registry.setFloat("options.input.zoom_sensitivity", 100.0f);
    p.mZoomTarget = p.mToolSettings[TOOL_RIFLE].targetZoom;
    bool deleted = false;
    struct Hand : Body {
        explicit Hand(bool* d) : Body(nullptr), flag(d) {}
        ~Hand() override { *flag = true; }
        bool* flag;
    };
    p.mHandBody = new Hand(&deleted);
    r.frame([](GameInput& in) { in.onButtonDown(2); });
    EXPECT_TRUE(deleted) << "nothing can be held through a scope";
    EXPECT_EQ(p.mHandBody, nullptr);
}

TEST(PlayerInputTest, TheViewComposesDipRecoilTiltAndBob)
{
    PlayerRig r;
    Player& p = r.player;
    r.registry.setString("game.player.tool", "rifle");

    // Head bob off: no tilt, roll or bob; the camera looks where the aim looks.
    p.game.headbob = 0;
    p.mGrounded = 1.0f;
    p.mVelocity = TVec3(5, 0, 0);
    r.frame([](GameInput& in) { in.onKeyDown('w'); in.onKeyDown('d'); });
    EXPECT_LT(angleBetween(p.mCameraTransform.rot, p.mAimTransform.rot), 1e-3f);
    p.game.headbob = 100;
    r.frame();
    EXPECT_GT(angleBetween(p.mCameraTransform.rot, p.mAimTransform.rot), 1e-3f);
    EXPECT_GT(p.mBobPhase, 0.0f);
    r.frame([](GameInput& in) { in.onKeyUp('w'); in.onKeyUp('d'); });
    p.mVelocity = TVec3();
    p.mSmoothMove[0] = p.mSmoothMove[1] = 0.0f;
    p.mBobPhase = 0.0f;

    // The landing dip is interpolated between the steps that sampled it.
    p.game.headbob = 0;
    p.mLandDip = -0.2f;
    p.game.stepCount = 1;
    p.game.stepInterpolation = 0.5f;
    r.frame();
    p.mLandDip = -0.4f;
    p.game.stepCount = 2;
    p.game.stepInterpolation = 0.25f;
    r.frame();
    const float dip = -0.2f + (-0.4f + 0.2f) * 0.25f;
    EXPECT_NEAR(angleBetween(p.mCameraTransform.rot, p.mAimTransform.rot), std::fabs(dip), 1e-4f);
    p.mLandDip = 0.0f;
    p.game.stepCount = 4;  // two steps passed: halfway and on by half the fraction
    r.frame();
    EXPECT_NEAR(angleBetween(p.mCameraTransform.rot, p.mAimTransform.rot), 0.4f * (1.0f - 0.625f), 1e-4f);
    p.mLandDip = -0.3f;
    p.game.stepCount = 7;  // more: the value as it is
    r.frame();
    EXPECT_NEAR(angleBetween(p.mCameraTransform.rot, p.mAimTransform.rot), 0.3f, 1e-4f);
    p.mLandDip = 0.0f;
    p.game.stepCount = 8;
    r.frame();
    p.game.stepCount = 9;
    r.frame();

    // Recoil kicks the camera by the tool's body recoil; it is gone once the recoil is below 0.5.
    p.mRecoil = 0.9f;
    r.frame();
    const float kick = angleBetween(p.mCameraTransform.rot, p.mAimTransform.rot);
    const float rr = 2.0f * (0.9f - 0.5f);
    const float k = (rr / 0.85f) * (rr / 0.85f);
    const float b = p.mToolSettings[TOOL_RIFLE].bodyRecoil;
    EXPECT_NEAR(kick, std::sqrt(0.1f * 0.1f + 0.05f * 0.05f) * k * b, 2e-3f);
    p.mRecoil = 0.4f;
    r.frame();
    EXPECT_LT(angleBetween(p.mCameraTransform.rot, p.mAimTransform.rot), 1e-4f);
}

TEST(PlayerInputTest, DeathRollsTheViewAndTheScriptOffsetAppliesOnce)
{
    PlayerRig r;
    Player& p = r.player;
    p.game.headbob = 0;
    p.mHealth = 0.0f;
    r.frame();
    EXPECT_NEAR(angleBetween(p.mCameraTransform.rot, p.mAimTransform.rot), 0.8f, 1e-4f);
    EXPECT_EQ(p.mToolLower, 1.0f);

    p.mHealth = 1.0f;
    p.mToolLower = 0.0f;
    p.setCameraOffset(TTransform(TVec3(0.0f, 0.0f, -2.0f), TQuat::fromAxisAngle(kAxisY, 0.3f)));
    p.mYaw = kPi / 2;
    r.frame();
    EXPECT_NEAR(angleBetween(p.mCameraTransform.rot, p.mAimTransform.rot), 0.3f, 1e-4f);
    EXPECT_NEAR((p.mCameraOffsetPos - TVec3(-2.0f, 0.0f, 0.0f)).length(), 0.0f, 1e-4f)
        << "the offset's position turned into world axes";
    EXPECT_FALSE(p.mCameraOffsetPending);
    r.frame();
    EXPECT_LT(angleBetween(p.mCameraTransform.rot, p.mAimTransform.rot), 1e-4f);

    // The steroid lowers the tool for a second after it is taken.
    p.mTimeSinceSteroid = 0.5f;
    r.frame();
    EXPECT_EQ(p.mToolLower, 1.0f);
}

TEST(PlayerInputTest, FlyModeMovesAlongTheView)
{
    PlayerRig r;
    Player& p = r.player;
    p.mFlyMode = true;
    p.mVelocity = TVec3(3, 3, 3);
    p.mYaw = kPi / 2;  // looking along -X
    const TVec3 start = p.mTransform.pos;
    for (int i = 0; i < 30; i++)
        r.frame([](GameInput& in) { in.onKeyDown('w'); });
    const TVec3 moved = p.mTransform.pos - start;
    EXPECT_LT(moved.x, -1.0f);
    EXPECT_NEAR(moved.z, 0.0f, 1e-3f);
    EXPECT_EQ(p.mVelocity, TVec3());
    const float x = p.mTransform.pos.x;
    r.frame([](GameInput& in) { in.onKeyUp('w'); });
    EXPECT_LT(p.mTransform.pos.x, x) << "the smoothed input dies away";
}

TEST(PlayerInputTest, FallingOutOfTheWorldRespawnsFirst)
{
    PlayerRig r;
    Player& p = r.player;
    r.scene.spawnTransform = TTransform(TVec3(0.0f, 5.0f, 0.0f), TQuat());
    p.mTransform.pos = TVec3(3.0f, -30.0f, 0.0f);
    p.mHealth = 0.5f;
    r.frame();
    EXPECT_EQ(p.mTransform.pos, TVec3(0.0f, 5.5f, 0.0f));
    EXPECT_EQ(p.mHealth, 1.0f);
    p.mTransform.pos.y = -29.9f;
    r.frame();
    EXPECT_EQ(p.mTransform.pos.y, -29.9f);
}

TEST(PlayerInputTest, TheControllerLightShowsTheAmmunitionLeft)
{
    PlayerRig r;
    r.registry.setString("game.player.tool", "gun");
    struct Case {
        int ammo, max;
        TColor light;
    } cases[] = {
        {3, 0, {0, 1, 0, 1}},
        {0, 8, {1, 0, 0, 1}},
        {2, 8, {1, 0.25f, 0, 1}},
        {4, 8, {1, 0.5f, 0, 1}},
        {6, 8, {0.5f, 0.75f, 0, 1}},
        {8, 8, {0, 1, 0, 1}},
    };
    for (const Case& c : cases) {
        r.registry.setInt("game.tool.gun.ammo", c.ammo);
        r.registry.setInt("game.tool.gun.ammo.max", c.max);
        r.frame();
        const TColor& l = r.gameInput.lightColour;
        EXPECT_NEAR(l.r, c.light.r, 1e-5f) << c.ammo << "/" << c.max;
        EXPECT_NEAR(l.g, c.light.g, 1e-5f) << c.ammo << "/" << c.max;
        EXPECT_NEAR(l.b, c.light.b, 1e-5f);
        EXPECT_NEAR(l.a, 1.0f, 1e-5f);
    }
}

TEST(PlayerInputTest, TheBlowtorchShowsItsFuelToOneDecimal)
{
    PlayerRig r;
    r.registry.setString("game.player.tool", "blowtorch");
    const struct {
        float fuel;
        const char* text;
    } cases[] = {{2.46f, "2.5"}, {3.0f, "3.0"}, {0.04f, "0.0"}, {12.36f, "12.4"}};
    for (const auto& c : cases) {
        r.registry.setFloat("game.tool.blowtorch.ammo", c.fuel);
        r.frame();
        EXPECT_EQ(r.registry.getString("game.tool.blowtorch.ammo.display"), c.text) << c.fuel;
    }
}

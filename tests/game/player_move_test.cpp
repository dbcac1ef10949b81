// The player as a solver body in the gameplay level: walking speed and acceleration, steps,
// ledges and walls, jumping, fall damage, floating, and the respawn's ground probe. Expected
// figures come from the movement rules: 0.4 m/s of acceleration per step up to the walking speed,
// a 0.1 m rise per step on a step, 0.03 health per m/s of landing speed above 10.
#include "gameplay_rig.h"

#include <algorithm>
#include <functional>

#include "game/input/gameinput.h"

namespace {

// The distance walked from rest in n steps with the acceleration limit: the speed grows by 0.4
// per step up to `speed`, and each step moves by the speed it reached.
float walkedDistance(int n, float speed)
{
    float v = 0.0f, d = 0.0f;
    for (int i = 0; i < n; i++) {
        v = std::min(v + 0.4f, speed);
        d += v / 60.0f;
    }
    return d;
}

float flatSpeed(const TVec3& v)
{
    return std::sqrt(v.x * v.x + v.z * v.z);
}

}  // namespace

class PlayerMoveTest : public GameplayRig {};

TEST_F(PlayerMoveTest, RespawnStandsOnTheGroundAndPicksTheFirstEnabledTool)
{
    ASSERT_EQ(loaded, SCENE_LOAD_OK);
    for (int id = 1; id < kToolCount; id++)
        registry.setBool("game.tool." + getToolId(id) + ".enabled", id == TOOL_GUN || id == TOOL_RIFLE);
    scene.spawnTransform = TTransform(TVec3(3.0f, 2.0f, 3.0f), TQuat());
    player.respawn();
    EXPECT_NEAR(player.mTransform.pos.y, 0.0f, 1e-4f) << "the real ray finds the ground's top";
    EXPECT_EQ(registry.getString("game.player.tool"), "gun");

    // Over the edge of the world nothing is hit: half a metre above the spawn point.
    scene.spawnTransform = TTransform(TVec3(100.0f, 2.0f, 0.0f), TQuat());
    player.respawn();
    EXPECT_EQ(player.mTransform.pos.y, 2.5f);
}

TEST_F(PlayerMoveTest, StandingStillOnFlatGround)
{
    ASSERT_EQ(loaded, SCENE_LOAD_OK);
    steps(60);
    EXPECT_EQ(player.mGrounded, 1.0f);
    EXPECT_EQ(player.mOnWalkable, 1.0f);
    EXPECT_NEAR(player.mTransform.pos.y, 0.0f, 0.02f);
    EXPECT_NEAR(player.mStepOffset, 0.0f, 0.02f);
    EXPECT_NEAR(player.mCameraTransform.pos.y, player.mEyeHeight, 0.03f);
    EXPECT_LT(player.mVelocity.length(), 0.05f);
}

// 2 s forward covers what the acceleration limit and the walking speed give; diagonal input
// walks no faster than straight; crouching walks at 3 m/s with the eye at 0.85.
TEST_F(PlayerMoveTest, WalkingSpeeds)
{
    ASSERT_EQ(loaded, SCENE_LOAD_OK);
    steps(10);
    const TVec3 start = player.mTransform.pos;
    steps(120, 1.0f);
    const TVec3 walked = player.mTransform.pos - start;
    EXPECT_NEAR(-walked.z, walkedDistance(120, 7.0f), 0.35f);
    EXPECT_NEAR(walked.x, 0.0f, 0.05f);
    EXPECT_NEAR(flatSpeed(player.mVelocity), 7.0f, 0.1f);

    // Diagonal, facing +X now: forward is +X, right is +Z.
    aim(-kPi / 2.0f, 0.0f);
    place(TVec3(0.0f, 0.0f, 5.0f));
    steps(60, 1.0f, 1.0f);
    EXPECT_NEAR(flatSpeed(player.mVelocity), 7.0f, 0.15f);
    EXPECT_NEAR(player.mVelocity.x, player.mVelocity.z, 0.15f);
    EXPECT_GT(player.mVelocity.x, 4.5f);

    steps(90, 1.0f, 0.0f, true);
    EXPECT_NEAR(flatSpeed(player.mVelocity), 3.0f, 0.15f);
    EXPECT_NEAR(player.mStepHeight, 0.25f, 0.01f);
    EXPECT_NEAR(player.mCameraTransform.pos.y - player.mTransform.pos.y, 0.85f, 0.05f);
}

// A 0.3 m step is climbed by at most 0.1 per step; a 0.6 m ledge is not; a wall stops the
// body before it.
TEST_F(PlayerMoveTest, StepsLedgesAndWalls)
{
    ASSERT_EQ(loaded, SCENE_LOAD_OK);
    place(TVec3(6.0f, 0.0f, 0.0f));
    steps(10);
    float highest = 0.0f, biggestRise = 0.0f;
    for (int i = 0; i < 50; i++) {
        const float before = player.mTransform.pos.y;
        step(0.5f);
        biggestRise = std::max(biggestRise, player.mTransform.pos.y - before);
        highest = std::max(highest, player.mTransform.pos.y);
    }
    EXPECT_NEAR(player.mTransform.pos.y, 0.3f, 0.03f) << "on top of the step";
    EXPECT_LT(player.mTransform.pos.z, -1.5f);
    EXPECT_GT(biggestRise, 0.05f);
    EXPECT_LE(biggestRise, 0.1f + 0.02f);

    place(TVec3(10.0f, 0.0f, 0.0f));
    steps(10);
    steps(120, 1.0f);
    EXPECT_LT(player.mTransform.pos.y, 0.05f) << "the ledge is too high";
    EXPECT_GT(player.mTransform.pos.z, -1.0f);

    place(TVec3(-6.0f, 0.0f, -1.0f));
    steps(10);
    float nearest = 0.0f;
    for (int i = 0; i < 120; i++) {
        step(1.0f);
        nearest = std::min(nearest, player.mTransform.pos.z);
    }
    EXPECT_GT(nearest, -3.7f + 0.1f) << "never into the wooden wall";
    EXPECT_LT(player.mTransform.pos.z, -3.7f + 0.5f) << "but up against it";
}

// A jump rises to about v²/2g and lands; a second request within 0.4 s is dropped.
TEST_F(PlayerMoveTest, JumpRisesAndLands)
{
    ASSERT_EQ(loaded, SCENE_LOAD_OK);
    steps(30);
    step(0.0f, 0.0f, true);
    EXPECT_EQ(player.mTimeSinceJump, 0.0f);
    EXPECT_NEAR(player.mVelocity.y, 4.0f, 0.01f);
    EXPECT_FALSE(player.mJumpRequest);
    float peak = 0.0f;
    for (int i = 0; i < 12; i++) {
        step();
        peak = std::max(peak, player.mTransform.pos.y);
    }
    step(0.0f, 0.0f, true);
    EXPECT_GT(player.mTimeSinceJump, 0.2f) << "the second jump came too soon";
    EXPECT_FALSE(player.mJumpRequest) << "the request is cleared either way";
    for (int i = 0; i < 60; i++) {
        step();
        peak = std::max(peak, player.mTransform.pos.y);
    }
    EXPECT_NEAR(peak, 4.0f * 4.0f / 20.0f, 0.12f);
    EXPECT_NEAR(player.mTransform.pos.y, 0.0f, 0.02f);
    EXPECT_EQ(player.mGrounded, 1.0f);
}

// Landing fast after a long fall costs 0.03 per m/s above 10; the next landing within 0.5 s
// costs nothing.
TEST_F(PlayerMoveTest, FallDamageAndItsCooldown)
{
    ASSERT_EQ(loaded, SCENE_LOAD_OK);
    steps(30);
    place(TVec3(0.0f, 11.5f, -4.0f));
    float landing = 0.0f;
    for (int i = 0; i < 150 && player.mHealth == 1.0f; i++) {
        landing = player.mVelocity.y;
        step();
    }
    ASSERT_LT(landing, -14.0f);
    EXPECT_NEAR(1.0f - player.mHealth, 0.03f * (-landing - 10.0f), 0.02f);
    EXPECT_NEAR(player.mFallDamageCooldown, 0.5f, 1e-4f);

    // A second hard landing at once: thrown down from just above the floor, long in the air.
    const float health = player.mHealth;
    steps(5);
    place(TVec3(0.0f, 0.3f, -4.0f));
    player.mVelocity = TVec3(0.0f, -15.0f, 0.0f);
    player.mAirTime = 2.0f;
    step();
    EXPECT_EQ(player.mHealth, health) << "within 0.5 s of the last";
}

// The pool floats the player about a metre deep; cold water hurts.
TEST_F(PlayerMoveTest, PoolFloatsAndHurts)
{
    ASSERT_EQ(loaded, SCENE_LOAD_OK);
    place(TVec3(27.0f, 0.5f, -3.0f));
    player.game.waterHurt = 1.0f;
    steps(300);
    EXPECT_NEAR(player.mWaterDepth, 1.0f, 0.2f);
    EXPECT_EQ(player.mGrounded, 0.0f) << "floating, not standing on the floor 2 m down";
    EXPECT_LT(player.mHealth, 1.0f);
    EXPECT_LT(player.mHealth, 1.0f - 0.05f * 3.0f) << "0.05 per second once deeper than 0.5";
    EXPECT_GE(player.mHealth, 1.0f - 0.05f * 5.0f);
}

// A swimmer who swims at the pool's bank climbs out onto it when its top lies up to a step above
// the surface (the bank of the pool's own ground level, and rock raised on it), and stays in the
// water below a wall higher than that. Forward alone: swimming at the bank is the whole climb.
TEST_F(PlayerMoveTest, ASwimmerClimbsOutOntoABankAStepAboveTheSurface)
{
    ASSERT_EQ(loaded, SCENE_LOAD_OK);
    struct Bank {
        float z;       // the lane across the pit's west wall (x = 24)
        int32_t rise;  // voxels of rock on the ground's edge, above the surface at y = 0
        bool climbed;
    };
    const Bank banks[] = {{-4.0f, 0, true}, {-8.0f, 1, true}, {-12.0f, 4, true}, {-16.0f, 8, false}};
    // Raised rock is ground like the level's own: static and large, what the movement queries see.
    for (const Bank& bank : banks)
        if (bank.rise > 0)
            rockBar(TVec3(21.0f, 0.0f, bank.z - 1.5f), 30, bank.rise, 30)->shapeFlags |=
                ShapeFlag::Static | ShapeFlag::Large;
    for (const Bank& bank : banks) {
        SCOPED_TRACE(testing::Message() << "a bank " << 0.1f * float(bank.rise) << " m above the surface");
        place(TVec3(27.0f, -1.0f, bank.z));
        steps(90);
        ASSERT_NEAR(player.mWaterDepth, 1.0f, 0.2f) << "afloat";
        aimAt(TVec3(20.0f, player.mTransform.pos.y + player.mEyeHeight, bank.z));
        // Four seconds at most, stopping once past the edge, then a moment to settle.
        for (int i = 0; i < 240 && player.mTransform.pos.x > 23.5f; i++)
            step(1.0f);
        steps(20);
        const TVec3 at = player.mTransform.pos;
        if (bank.climbed) {
            EXPECT_LT(at.x, 23.6f) << "over the edge";
            EXPECT_NEAR(at.y, 0.1f * float(bank.rise), 0.03f) << "standing on the bank";
            EXPECT_EQ(player.mWaterDepth, 0.0f);
            EXPECT_EQ(player.mGrounded, 1.0f);
        } else {
            EXPECT_GT(at.x, 24.0f) << "still in the pool";
            EXPECT_GT(player.mWaterDepth, 0.5f);
        }
    }
}

// The same walk and jump from keys: the input handling turns held "w" and a pressed space into
// the player's input, and the steps move him.
TEST_F(PlayerMoveTest, KeysWalkAndJumpThroughTheInputHandling)
{
    ASSERT_EQ(loaded, SCENE_LOAD_OK);
    GameInput input;
    input.init(nullptr);
    scene.frameCount = 100;
    const auto frame = [&](const std::function<void(GameInput&)>& feed) {
        input.clearFrameEdges();
        if (feed)
            feed(input);
        input.update(kStep, nullptr, INPUT_LAYOUT_PLAYER, false);
        player.handleInput(kStep, input);
        player.updateTools(kStep);
        scene.update(kStep);
        player.game.playTime += kStep;
        player.update(kStep);
    };
    for (int i = 0; i < 10; i++)
        frame(nullptr);
    const TVec3 start = player.mTransform.pos;
    frame([](GameInput& in) { in.onKeyDown('w'); });
    for (int i = 1; i < 60; i++)
        frame(nullptr);
    // The view starts as the spawn point gives it: along its forward (-Z) axis.
    const TVec3 forward = TQuat::rotate(scene.spawnTransform.rot, TVec3(0.0f, 0.0f, -1.0f));
    EXPECT_NEAR((player.mTransform.pos - start).dot(forward), walkedDistance(60, 7.0f), 0.3f);
    frame([](GameInput& in) { in.onKeyDown(' '); });
    EXPECT_NEAR(player.mVelocity.y, player.mJumpSpeed, 0.01f);
    EXPECT_EQ(player.mTimeSinceJump, 0.0f);
}

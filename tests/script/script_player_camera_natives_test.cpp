// The player, camera, post-processing and time natives against a real Player and Camera handed
// in through a recording world host: the parameter names, what the player picks, reaches and
// drives, the one-frame camera requests, and the requests that go up to the game.
#include <gtest/gtest.h>

#include "game/camera.h"
#include "game/input/gameinput.h"
#include "game/player.h"
#include "game/scene_world_queries.h"
#include "script/script_world_host.h"
#include "script_world_test_support.h"
#include "world/entity/vehicle.h"

namespace {

class RecordingWorldHost : public ScriptWorldHost {
public:
    Player* player() override { return &thePlayer; }
    Camera* camera() override { return &theCamera; }
    void requestRespawn() override { respawns++; }
    void requestTimeScale(float scale) override { timeScale = scale; }
    float frameSeconds() override { return 0.02f; }
    void requestDof(float nearFocus, float farFocus, float strength) override
    {
        dof[0] = nearFocus;
        dof[1] = farFocus;
        dof[2] = strength;
    }

    Player thePlayer;
    Camera theCamera;
    int respawns = 0;
    float timeScale = 1.0f;
    float dof[3] = {0.0f, 0.0f, 0.0f};
};

class PlayerCameraNativesTest : public ScriptWorldFixture {
protected:
    PlayerCameraNativesTest()
    {
        setScriptWorldHost(&world);
        crate = makeBody(true);
        crateShape = addShape(crate, makeGrid(2, 2, 2, [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Wood); }));
    }
    ~PlayerCameraNativesTest() override { setScriptWorldHost(nullptr); }
    std::string error(const std::string& code)
    {
        return host.mLua.runSource("step.lua", code.c_str()) ? std::string() : host.mLua.getLastError().c_str();
    }

    RecordingWorldHost world;
    Player& player = world.thePlayer;
    Camera& camera = world.theCamera;
    Body* crate;
    Shape* crateShape;
};

TEST_F(PlayerCameraNativesTest, PlayerParamsReadAndWriteThePlayer)
{
    const struct {
        std::string call;
        std::string expected;
    } cases[] = {
        {"SetPlayerParam('health', 2) out = GetPlayerParam('Health')", "1"},  // clamped; names lower-cased
        {"SetPlayerParam('GODMODE', true) out = tostring(GetPlayerParam('godmode'))", "true"},
        {"SetPlayerParam('flymode', true) out = tostring(GetPlayerParam('flymode'))", "true"},
        {"SetPlayerRegenerationState(false) out = tostring(GetPlayerParam('healthregeneration'))", "false"},
        {"SetPlayerParam('jumpspeed', 8) out = GetPlayerParam('jumpspeed')", "8"},
        // The current walking speed, not the setting of this frame.
        {"SetPlayerParam('walkingspeed', 2) out = GetPlayerParam('walkingspeed') .. ' ' .. GetPlayerWalkingSpeed()", "6 2"},
    };
    for (const auto& k : cases)
        EXPECT_EQ(run(k.call), k.expected) << k.call;
    EXPECT_TRUE(player.mJumpSpeedSet && player.mWalkingSpeedSet) << "for this input step only";
    EXPECT_TRUE(player.mGodMode && player.mFlyMode);
    EXPECT_NE(error("GetPlayerParam('speed')").find("Unavailable player param speed"), std::string::npos);
    EXPECT_NE(error("SetPlayerParam('Speed', 1)").find("Unavailable player param Speed"), std::string::npos);

    run("SetPlayerGroundVelocity({1, 0, 2})");
    EXPECT_EQ(player.mGroundVelocity.z, 2.0f);
    run("RespawnPlayer() RespawnPlayer()");
    EXPECT_EQ(world.respawns, 2) << "the game respawns once per request flag";
}

TEST_F(PlayerCameraNativesTest, PickInteractAndVehicleFollowThePlayerAndTheCamera)
{
    const std::string picks = "out = GetPlayerPickBody() .. ' ' .. GetPlayerPickShape() .. ' ' .. "
                              "GetPlayerInteractBody() .. ' ' .. GetPlayerInteractShape()";
    EXPECT_EQ(run(picks), "0 0 0 0");
    player.mPickShape = crateShape;
    player.mInteractShape = crateShape;
    camera.mMode = Camera::PlayerView;
    const std::string all = h(crate) + " " + h(crateShape);
    EXPECT_EQ(run(picks), all + " " + all);
    camera.mMode = Camera::VehicleChase;  // no reach from a vehicle view
    EXPECT_EQ(run(picks), all + " 0 0");
    player.mPickShape = player.mInteractShape = nullptr;

    Vehicle* car = new Vehicle(nullptr);
    car->body = makeBody(true);
    Vehicle* parked = new Vehicle(nullptr);
    parked->body = makeBody(true);
    parked->setTag("nodrive");
    EXPECT_EQ(run("SetPlayerVehicle(" + h(car) + ") out = GetPlayerVehicle()"), h(car));
    EXPECT_EQ(run("SetPlayerVehicle(" + h(car) + ") out = GetPlayerVehicle()"), h(car));
    EXPECT_EQ(run("SetPlayerVehicle(" + h(parked) + ") out = GetPlayerVehicle()"), "0") << "left the car, refused";
    EXPECT_EQ(run("SetPlayerVehicle(" + h(car) + ") SetPlayerVehicle(" + h(crate) + ") out = GetPlayerVehicle()"), "0");
}

TEST_F(PlayerCameraNativesTest, CameraRequestsLastOneFrameAndOffsetsStackOnRequest)
{
    run("SetCameraFov(5)");
    EXPECT_EQ(camera.mFovOverride, 10.0f);
    run("SetCameraFov(200)");
    EXPECT_EQ(camera.mFovOverride, 170.0f);
    run("SetCameraDof(1000, 5)");
    EXPECT_EQ(world.dof[0], 400.0f);
    EXPECT_EQ(world.dof[1], 400.0f);
    EXPECT_FLOAT_EQ(world.dof[2], 0.06f);
    run("SetCameraDof(-1)");
    EXPECT_EQ(world.dof[0], 0.1f);
    EXPECT_FLOAT_EQ(world.dof[2], 0.03f);
    run("SaveCameraOverrideTransform()");
    EXPECT_TRUE(camera.mSaveOverride);

    // The second offset on top of the first (turned a quarter about y) only when stackable.
    const std::string first = "SetCameraOffsetTransform({pos = {1, 0, 0}, rot = {0, 0.70710678, 0, 0.70710678}}) ";
    run(first + "SetCameraOffsetTransform({pos = {0, 0, 1}}, true)");
    EXPECT_TRUE(vecNear(camera.mOffset.pos, TVec3(2, 0, 0), 1e-4f));
    camera.mHasOffset = false;  // the camera update takes it
    run(first + "SetCameraOffsetTransform({pos = {0, 0, 1}})");
    EXPECT_TRUE(vecNear(camera.mOffset.pos, TVec3(0, 0, 1), 1e-4f));
    camera.mHasOffset = false;
    run("SetCameraOffsetTransform({pos = {0, 0, 1}}, true)");
    EXPECT_TRUE(vecNear(camera.mOffset.pos, TVec3(0, 0, 1), 1e-4f)) << "nothing to stack on";
    run("SetPlayerCameraOffsetTransform({pos = {0, 1, 0}}) SetPlayerCameraOffsetTransform({pos = {0, 1, 0}}, true)");
    EXPECT_TRUE(vecNear(player.mCameraOffset.pos, TVec3(0, 2, 0), 1e-4f));
}

TEST_F(PlayerCameraNativesTest, PostProcessingAndTime)
{
    const struct {
        std::string call;
        std::string expected;
    } cases[] = {
        {"SetPostProcessingProperty('bloom', 20) out = GetPostProcessingProperty('bloom')", "10"},
        {"SetPostProcessingProperty('Saturation', -1) out = GetPostProcessingProperty('SATURATION')", "0"},
        {"SetPostProcessingProperty('colorbalance', 3, 0.5, -1) local r, g, b = GetPostProcessingProperty('colorbalance') "
         "out = r .. ' ' .. g .. ' ' .. b",
         "2 0.5 0"},
        {"SetPostProcessingProperty('gamma', 1.5) out = GetPostProcessingProperty('gamma')", "1.5"},
        {"SetPostProcessingDefault() out = GetPostProcessingProperty('bloom') .. ' ' .. GetPostProcessingProperty('gamma')",
         "1 1"},
        {"SetTimeScale(3) out = ''", ""},
        {"out = string.format('%.0f', GetFps())", "50"},
    };
    for (const auto& k : cases)
        EXPECT_EQ(run(k.call), k.expected) << k.call;
    EXPECT_EQ(world.timeScale, 2.0f);
    EXPECT_EQ(scene.postProcessing.colourBalance.r, 1.0f);
    EXPECT_NE(error("SetPostProcessingProperty('Contrast', 2)").find("Unknown postprocessing property contrast"),
              std::string::npos);
}

}  // namespace

// SetPivotClipBody marks every shape of the body to be cut open near the eye and makes the
// indexed one the camera's pivot; the camera, asking the game's world queries, reads each mark
// once.
TEST_F(PlayerCameraNativesTest, PivotClipBodyMarksItsShapesForTheCameraOnce)
{
    Shape* second = addShape(crate, makeGrid(1, 1, 1, [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Wood); }));
    Body* other = makeBody(true);
    Shape* elsewhere = addShape(other, makeGrid(1, 1, 1, [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Wood); }));
    SceneWorldQueries queries(&scene);
    camera.game.world = &queries;

    run("SetPivotClipBody(" + h(crate) + ", 1)");
    EXPECT_EQ(crateShape->clipNear, 1);
    EXPECT_EQ(second->clipNear, 1);
    EXPECT_EQ(elsewhere->clipNear, 0);
    EXPECT_EQ(camera.mPivotShape, second);

    GameInput none;
    camera.update(1.0f / 60.0f, none);
    ASSERT_TRUE(camera.mPivotClip) << "a pivot shape on a body";
    EXPECT_TRUE(camera.getShapeClip(crateShape, 0.05f).clipNear);
    EXPECT_NEAR(camera.getShapeClip(second, 0.05f).clipDistance, 0.055f, 1e-6f);
    EXPECT_FALSE(camera.getShapeClip(crateShape, 0.05f).clipNear) << "read once";
    EXPECT_FALSE(camera.getShapeClip(elsewhere, 0.05f).clipNear);
    EXPECT_EQ(crateShape->clipNear, 0);

    // Without an index, or with one past the shapes, only the marks are set.
    run("SetPivotClipBody(" + h(other) + ")");
    EXPECT_EQ(elsewhere->clipNear, 1);
    EXPECT_EQ(camera.mPivotShape, second);
    run("SetPivotClipBody(" + h(crate) + ", 7)");
    EXPECT_EQ(crateShape->clipNear, 1);
    EXPECT_EQ(camera.mPivotShape, second);
    camera.game.world = nullptr;
}

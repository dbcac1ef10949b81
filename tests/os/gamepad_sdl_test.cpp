// Gamepads through SDL2's virtual controllers: the kind follows the USB ids, buttons become the
// engine's button bits, sticks read with y up, triggers count as buttons past half way, rumble
// reaches the device, and a detached pad disappears from the list.
#include "os/video/os_gamepad.h"

#include <SDL.h>
#include <gtest/gtest.h>

namespace {

class GamepadSdlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!osGamepadsStart())
            GTEST_SKIP() << "no SDL controller subsystem: " << SDL_GetError();
    }
    void TearDown() override { osGamepadsStop(); }

    // The state after the system has read the virtual pad's new values.
    OsGamepadState read(int32_t id)
    {
        osGamepadsUpdate();
        OsGamepadState s;
        EXPECT_TRUE(osGamepadRead(id, &s));
        return s;
    }
};

TEST_F(GamepadSdlTest, KindsFollowTheControllersUsbIds)
{
    const struct {
        uint16_t vendor, product;
        uint8_t kind;
    } pads[] = {{0x045E, 0x028E, 1}, {0x045E, 0x02EA, 2}, {0x054C, 0x05C4, 3}, {0x054C, 0x0CE6, 4}, {0x1234, 0x0001, 0}};
    for (const auto& p : pads) {
        const int32_t id = osGamepadAttachVirtual(p.vendor, p.product, "test pad");
        ASSERT_GE(id, 0) << SDL_GetError();
        int32_t ids[8];
        const int n = osGamepadList(ids, 8);
        ASSERT_EQ(n, 1);
        ASSERT_EQ(ids[0], id);
        EXPECT_EQ(read(id).kind, p.kind) << std::hex << p.vendor << ":" << p.product;
        ASSERT_TRUE(osGamepadDetachVirtual(id));
        EXPECT_EQ(osGamepadList(ids, 8), 0);
    }
}

TEST_F(GamepadSdlTest, ButtonsSticksTriggersAndRumbleOfAVirtualPad)
{
    const int32_t id = osGamepadAttachVirtual(0x054C, 0x05C4, "virtual ds4");
    ASSERT_GE(id, 0) << SDL_GetError();
    int32_t ids[8];
    ASSERT_EQ(osGamepadList(ids, 8), 1);
    EXPECT_EQ(read(id).buttons, 0u);

    const struct {
        int sdl;
        int code;
    } buttons[] = {{SDL_CONTROLLER_BUTTON_A, 17}, {SDL_CONTROLLER_BUTTON_B, 16}, {SDL_CONTROLLER_BUTTON_DPAD_UP, 14},
                   {SDL_CONTROLLER_BUTTON_START, 27}, {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 23}};
    for (const auto& b : buttons) {
        ASSERT_TRUE(osGamepadSetVirtualButton(id, b.sdl, true));
        EXPECT_EQ(read(id).buttons, 1u << b.code) << b.sdl;
        ASSERT_TRUE(osGamepadSetVirtualButton(id, b.sdl, false));
    }
    ASSERT_TRUE(osGamepadSetVirtualAxis(id, SDL_CONTROLLER_AXIS_LEFTY, -1.0f));  // pushed up
    ASSERT_TRUE(osGamepadSetVirtualAxis(id, SDL_CONTROLLER_AXIS_RIGHTX, 0.5f));
    ASSERT_TRUE(osGamepadSetVirtualAxis(id, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 1.0f));
    const OsGamepadState s = read(id);
    EXPECT_NEAR(s.leftY, 1.0f, 1e-3f);
    EXPECT_NEAR(s.rightX, 0.5f, 1e-3f);
    EXPECT_GT(s.rightTrigger, 0.5f);
    EXPECT_TRUE(s.buttons & 1u << 24);  // r2 past half way
    EXPECT_EQ(s.leftTrigger, 0.0f);

    EXPECT_TRUE(s.hasRumble);
    ASSERT_TRUE(osGamepadRumble(id, 0.5f, 1.0f, 100));
    float low = 0.0f, high = 0.0f;
    ASSERT_TRUE(osGamepadVirtualRumble(id, &low, &high));
    EXPECT_NEAR(low, 0.5f, 1e-3f);
    EXPECT_NEAR(high, 1.0f, 1e-3f);
    osGamepadDetachVirtual(id);
}

}  // namespace

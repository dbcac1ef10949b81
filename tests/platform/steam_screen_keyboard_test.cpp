// Steam's gamepad text input as the on-screen keyboard: one use runs idle, open (gamepad mode
// held), closed with the text for a frame, idle again; a cancelled input gives the empty text;
// a refused one returns to idle; the longest text arrives whole; without Steam it never opens.
#include "platform_fixture.h"

#include <string>

#include "platform/services/screen_keyboard.h"

namespace {

class SteamScreenKeyboardTest : public PlatformFixture {};

}  // namespace

TEST_F(SteamScreenKeyboardTest, OneUseRunsFromIdleThroughOpenAndClosedBackToIdle)
{
    start(runningSteam(), signingPros());
    ScreenKeyboard* keyboard = Platform::get()->getScreenKeyboard();
    ASSERT_EQ(keyboard->state, ScreenKeyboard::STATE_IDLE);

    ASSERT_TRUE(keyboard->show("Name"));
    EXPECT_EQ(keyboard->state, ScreenKeyboard::STATE_OPEN);
    EXPECT_FALSE(keyboard->show("again"));  // already showing
    ASSERT_EQ(steamFakeLog().textInputs.count(), 1);
    EXPECT_EQ(steamFakeLog().textInputs[0], "Name");
    EXPECT_EQ(steamFakeLog().textInputMaxChars, 1024u);
    frame();
    EXPECT_EQ(keyboard->state, ScreenKeyboard::STATE_OPEN);
    EXPECT_TRUE(keyboard->holdsGamepadMode);

    steamFakeDismissTextInput(true, "Grüße");
    frame();  // the callback, then the keyboard's own step
    EXPECT_EQ(keyboard->state, ScreenKeyboard::STATE_CLOSED);
    EXPECT_EQ(keyboard->text, "Grüße");
    EXPECT_TRUE(keyboard->holdsGamepadMode);
    frame();
    EXPECT_EQ(keyboard->state, ScreenKeyboard::STATE_IDLE);
    EXPECT_FALSE(keyboard->holdsGamepadMode);

    // Cancelled: the empty text. The longest text arrives whole.
    struct Case {
        bool submitted;
        std::string entered;
        std::string expected;
    } cases[] = {{false, "typed", ""}, {true, std::string(1024, 'x'), std::string(1024, 'x')}};
    for (const Case& c : cases) {
        ASSERT_TRUE(keyboard->show(""));
        steamFakeDismissTextInput(c.submitted, c.entered.c_str());
        frame();
        EXPECT_EQ(keyboard->state, ScreenKeyboard::STATE_CLOSED);
        EXPECT_EQ(std::string(keyboard->text.c_str()), c.expected);
        // Right after it closed it may open again.
        if (!c.submitted) {
            EXPECT_TRUE(keyboard->show(""));
            steamFakeDismissTextInput(false, "");
            frame();
        }
        frame();
    }

    // Steam refuses to show it: idle again.
    steamFakeConfig().showsTextInput = false;
    EXPECT_FALSE(keyboard->show(""));
    EXPECT_EQ(keyboard->state, ScreenKeyboard::STATE_IDLE);
}

TEST_F(SteamScreenKeyboardTest, WithoutSteamItNeverOpens)
{
    start(SteamFakeConfig(), signingPros());
    ScreenKeyboard* keyboard = Platform::get()->getScreenKeyboard();
    EXPECT_EQ(keyboard->state, ScreenKeyboard::STATE_OFF);
    EXPECT_FALSE(keyboard->show(""));
    EXPECT_EQ(keyboard->state, ScreenKeyboard::STATE_OFF);
    EXPECT_TRUE(steamFakeLog().textInputs.isEmpty());
}

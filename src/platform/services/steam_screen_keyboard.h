// CSteamScreenKeyboard: the on-screen keyboard through Steam's gamepad text input. A text field
// opens it in the idle state; while it shows, and in the frame after it closed, the game input
// stays in gamepad mode (holdsGamepadMode); the entered text is ready in the closed state for
// one frame. A cancelled input gives the empty text. Owned by the Steam platform object, which
// steps it every frame after Steam's callbacks ran. Main thread only.
#pragma once

#include "platform/services/screen_keyboard.h"
#include "platform/steam/steam_callback.h"

class CSteamScreenKeyboard : public ScreenKeyboard {
public:
    static constexpr uint32_t kMaxChars = 1024;

    bool show(const TString& prompt) override;
    void init() override { state = STATE_IDLE; }
    void shutdown() override { state = STATE_OFF; }
    void update() override;

    bool isShowing() const { return mShowing; }

private:
    void onDismissed(const steam::GamepadTextInputDismissed& dismissed);

    bool mShowing = false;
    SteamCallback<CSteamScreenKeyboard, steam::GamepadTextInputDismissed> mDismissed{
        this, &CSteamScreenKeyboard::onDismissed, steam::kGamepadTextInputDismissed};
};

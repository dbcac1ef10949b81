/*
 * Carries the keyboard through idle, open and closed. show opens Steam's input, onDismissed stores
 * the text and drops mShowing, and the following update turns open into closed. One update later
 * the state is idle again.
 */
#include "platform/services/steam_screen_keyboard.h"

#include <cstring>

bool CSteamScreenKeyboard::show(const TString& prompt)
{
    if (state != STATE_IDLE && state != STATE_CLOSED)
        return false;
    ISteamUtils* utils = SteamUtils();
    if (utils && utils->ShowGamepadTextInput(0, 0, prompt.c_str(), kMaxChars, "")) {
        mShowing = true;
        state = STATE_OPEN;
        return true;
    }
    state = STATE_IDLE;
    return false;
}

void CSteamScreenKeyboard::update()
{
    // Cleared first, so the step from closed to idle gives up gamepad mode; the other two branches
    // set it again.
    holdsGamepadMode = false;
    if (mShowing) {
        holdsGamepadMode = true;
    } else if (state == STATE_OPEN) {
        state = STATE_CLOSED;
        holdsGamepadMode = true;
    } else if (state == STATE_CLOSED) {
        state = STATE_IDLE;
    }
}

void CSteamScreenKeyboard::onDismissed(const steam::GamepadTextInputDismissed& dismissed)
{
    // Room for the longest text Steam takes and its terminating zero.
    char buffer[kMaxChars + 1] = {};
    ISteamUtils* utils = SteamUtils();
    // Only a text that fits the buffer with its zero is read.
    const bool read = dismissed.submitted && utils && utils->GetEnteredGamepadTextLength() <= sizeof buffer &&
                      utils->GetEnteredGamepadTextInput(buffer, sizeof buffer);
    buffer[sizeof buffer - 1] = 0;
    text = read ? TString(buffer) : TString();
    mShowing = false;
}

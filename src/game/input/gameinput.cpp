#include "game/input/gameinput.h"

#include <cstring>

int GameInput::keyCodeOfName(const TString& name)
{
    const char* text = name.c_str();
    if (text[0] && !text[1]) {
        const unsigned char c = (unsigned char)text[0];
        return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
    }
    // The named keys of the window layer that the default bindings use.
    static const struct {
        const char* name;
        int code;
    } kNamed[] = {{"return", 256}, {"enter", 256}, {"tab", 257}, {"backspace", 258}, {"esc", 259},
                  {"shift", 260},  {"space", ' '}, {"ctrl", 263},      {"alt", 286}};
    for (const auto& n : kNamed)
        if (strcmp(text, n.name) == 0)
            return n.code;
    return -1;
}

void GameInput::update(float frameDt, int32_t newLayout, bool cursor)
{
    (void)frameDt;
    (void)cursor;
    layout = newLayout;
    for (int32_t a = 1; a < kInputActionCount; a++) {
        const int code = keyCodeOfName(keyNames[a]);
        if (code < 0)
            continue;
        mActions[a].down = isKeyDown(code);
        mActions[a].pressed = wasKeyPressed(code);
    }
}

bool GameInput::anyActionDown() const
{
    for (int32_t a = 1; a < kInputActionCount; a++)
        if (mActions[a].down)
            return true;
    return false;
}

void GameInput::setAction(int32_t action, bool down, bool pressed)
{
    if (!valid(action))
        return;
    mActions[action].down = down;
    mActions[action].pressed = pressed;
}

void GameInput::clearAllBut(int32_t action)
{
    const ActionState kept = valid(action) ? mActions[action] : ActionState();
    reset();
    for (ActionState& s : mActions)
        s = ActionState();
    if (valid(action))
        mActions[action] = kept;
}

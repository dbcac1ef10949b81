// Message boxes on SDL.
#include "os/video/os_message_box.h"

#include <SDL.h>

#include <atomic>
#include <cstdlib>

namespace os {

namespace {

// Null means the system's boxes; showBox loads it once per call, so the pointer it tests is the
// one it calls.
std::atomic<MessageBoxHandler> customHandler{nullptr};

Uint32 sdlFlags(MessageBoxKind kind)
{
    switch (kind) {
    case MessageBoxKind::Error: return SDL_MESSAGEBOX_ERROR;
    case MessageBoxKind::Warning: return SDL_MESSAGEBOX_WARNING;
    case MessageBoxKind::Information: return SDL_MESSAGEBOX_INFORMATION;
    }
    return SDL_MESSAGEBOX_INFORMATION;
}

bool namedInEnvironment(const char* variable)
{
    const char* value = std::getenv(variable);
    // A variable that is set but empty counts as not set.
    return value && *value;
}

int systemBox(const char* caption, const char* text, MessageBoxKind kind, bool yesNo)
{
    if (!canShowMessageBoxes())
        return -1;
    // Return and Escape both press the single button, so either key yields 1.
    const SDL_MessageBoxButtonData okButton[] = {
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 1, "OK"}};
    // The ids are the answers handed back: Escape gives 0 (No), Return gives 1 (Yes).
    const SDL_MessageBoxButtonData yesNoButtons[] = {
        {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "No"},
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 1, "Yes"}};
    SDL_MessageBoxData data{};
    data.flags = sdlFlags(kind);
    data.title = caption ? caption : "";
    data.message = text ? text : "";
    data.numbuttons = yesNo ? 2 : 1;
    data.buttons = yesNo ? yesNoButtons : okButton;
    int pressed = -1;
    if (SDL_ShowMessageBox(&data, &pressed) != 0)
        return -1;
    // A box closed without a button leaves a negative id; it was still shown, so that becomes 0
    // and -1 keeps meaning "no box".
    return pressed < 0 ? 0 : pressed;
}

int showBox(const char* caption, const char* text, MessageBoxKind kind, bool yesNo)
{
    // A handler is called before the display check, so it also works without a display server.
    if (MessageBoxHandler handler = customHandler.load())
        return handler(caption, text, kind, yesNo);
    return systemBox(caption, text, kind, yesNo);
}

}  // namespace

bool canShowMessageBoxes()
{
    return namedInEnvironment("DISPLAY") || namedInEnvironment("WAYLAND_DISPLAY");
}

bool showMessageBox(const char* caption, const char* text, MessageBoxKind kind)
{
    return showBox(caption, text, kind, false) >= 0;
}

bool askYesNo(const char* caption, const char* text, MessageBoxKind kind, bool defaultAnswer)
{
    const int answer = showBox(caption, text, kind, true);
    // Only a negative result takes the default: with `defaultAnswer` true, a box closed without a
    // button gives 0 and so false.
    return answer < 0 ? defaultAnswer : answer == 1;
}

void setMessageBoxHandler(MessageBoxHandler handler) { customHandler.store(handler); }

}  // namespace os

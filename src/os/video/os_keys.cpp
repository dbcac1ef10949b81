// Key translation from SDL scancodes and key symbols to the engine's key codes.
#include "os/video/os_keys.h"

#include <SDL_keyboard.h>

namespace os {

namespace {

// The code of a punctuation key by the character that the layout puts on it, so that a layout
// that moves "," or ";" onto another key does not give two keys the same code.
int punctuationCode(int keycode)
{
    switch (keycode) {
    case '=':
    case '+': return kKeyPlus;
    case ',': return kKeyComma;
    case '-': return kKeyMinus;
    case '.': return kKeyPeriod;
    case ';': return kKeySemicolon;
    case '/': return kKeySlash;
    case '`': return kKeyBackQuote;
    case '[': return kKeyLeftBracket;
    case '\\': return kKeyBackslash;
    case ']': return kKeyRightBracket;
    case '\'': return kKeyQuote;
    default: return kKeyNone;
    }
}

}  // namespace

int translateKey(int scancode, int keycode)
{
    // The number pad goes by position before anything looks at the symbol: a layout may
    // report "+" or "1" for it, and those codes belong to other keys.
    if (scancode >= SDL_SCANCODE_KP_1 && scancode <= SDL_SCANCODE_KP_9)
        return kKeyNumpad0 + 1 + (scancode - SDL_SCANCODE_KP_1);
    switch (scancode) {
    case SDL_SCANCODE_KP_0: return kKeyNumpad0;
    case SDL_SCANCODE_KP_MULTIPLY: return kKeyNumpadMultiply;
    case SDL_SCANCODE_KP_PLUS: return kKeyNumpadAdd;
    case SDL_SCANCODE_KP_MINUS: return kKeyNumpadSubtract;
    case SDL_SCANCODE_KP_PERIOD:
    case SDL_SCANCODE_KP_COMMA: return kKeyNumpadDecimal;
    case SDL_SCANCODE_KP_DIVIDE: return kKeyNumpadDivide;
    case SDL_SCANCODE_KP_ENTER: return kKeyEnter;
    default: break;
    }
    // Letters follow the layout (the AZERTY key labelled "a" is "a"); a layout whose letters
    // are not Latin falls back to the key's position, as the system's own key codes do.
    if (keycode >= 'a' && keycode <= 'z')
        return keycode;
    // The digit row is "0" to "9" by position, whatever a layout prints on it.
    if (scancode >= SDL_SCANCODE_1 && scancode <= SDL_SCANCODE_9)
        return '1' + (scancode - SDL_SCANCODE_1);
    if (scancode == SDL_SCANCODE_0)
        return '0';
    if (int code = punctuationCode(keycode))
        return code;
    if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z)
        return kKeyA + (scancode - SDL_SCANCODE_A);
    if (scancode >= SDL_SCANCODE_F1 && scancode <= SDL_SCANCODE_F12)
        return kKeyF1 + (scancode - SDL_SCANCODE_F1);
    if (scancode >= SDL_SCANCODE_F13 && scancode <= SDL_SCANCODE_F24)
        return kKeyF13 + (scancode - SDL_SCANCODE_F13);

    switch (scancode) {
    case SDL_SCANCODE_SPACE: return kKeySpace;
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_RETURN2: return kKeyEnter;
    case SDL_SCANCODE_BACKSPACE: return kKeyBackspace;
    case SDL_SCANCODE_DELETE: return kKeyDelete;
    case SDL_SCANCODE_ESCAPE: return kKeyEscape;
    case SDL_SCANCODE_LSHIFT:
    case SDL_SCANCODE_RSHIFT: return kKeyShift;
    case SDL_SCANCODE_UP: return kKeyUp;
    case SDL_SCANCODE_DOWN: return kKeyDown;
    case SDL_SCANCODE_LEFT: return kKeyLeft;
    case SDL_SCANCODE_RIGHT: return kKeyRight;
    case SDL_SCANCODE_LCTRL:
    case SDL_SCANCODE_RCTRL: return kKeyControl;
    case SDL_SCANCODE_HOME: return kKeyHome;
    case SDL_SCANCODE_END: return kKeyEnd;
    case SDL_SCANCODE_PAGEUP: return kKeyPageUp;
    case SDL_SCANCODE_PAGEDOWN: return kKeyPageDown;
    case SDL_SCANCODE_INSERT: return kKeyInsert;
    case SDL_SCANCODE_TAB: return kKeyTab;
    case SDL_SCANCODE_LALT:
    case SDL_SCANCODE_RALT: return kKeyAlt;
    case SDL_SCANCODE_EQUALS: return kKeyPlus;
    case SDL_SCANCODE_COMMA: return kKeyComma;
    case SDL_SCANCODE_MINUS: return kKeyMinus;
    case SDL_SCANCODE_PERIOD: return kKeyPeriod;
    case SDL_SCANCODE_SEMICOLON: return kKeySemicolon;
    case SDL_SCANCODE_SLASH: return kKeySlash;
    case SDL_SCANCODE_GRAVE: return kKeyBackQuote;
    case SDL_SCANCODE_LEFTBRACKET: return kKeyLeftBracket;
    case SDL_SCANCODE_BACKSLASH: return kKeyBackslash;
    case SDL_SCANCODE_RIGHTBRACKET: return kKeyRightBracket;
    case SDL_SCANCODE_APOSTROPHE: return kKeyQuote;
    case SDL_SCANCODE_NONUSBACKSLASH: return kKeyNonUsBackslash;
    case SDL_SCANCODE_PAUSE: return kKeyPause;
    case SDL_SCANCODE_CAPSLOCK: return kKeyCapsLock;
    case SDL_SCANCODE_PRINTSCREEN: return kKeyPrintScreen;
    case SDL_SCANCODE_LGUI: return kKeyLeftSystem;
    case SDL_SCANCODE_RGUI: return kKeyRightSystem;
    case SDL_SCANCODE_APPLICATION: return kKeyApplication;
    case SDL_SCANCODE_NUMLOCKCLEAR: return kKeyNumLock;
    case SDL_SCANCODE_SCROLLLOCK: return kKeyScrollLock;
    case SDL_SCANCODE_MUTE:
    case SDL_SCANCODE_AUDIOMUTE: return kKeyVolumeMute;
    case SDL_SCANCODE_VOLUMEDOWN: return kKeyVolumeDown;
    case SDL_SCANCODE_VOLUMEUP: return kKeyVolumeUp;
    case SDL_SCANCODE_AUDIONEXT: return kKeyMediaNext;
    case SDL_SCANCODE_AUDIOPREV: return kKeyMediaPrevious;
    case SDL_SCANCODE_AUDIOSTOP: return kKeyMediaStop;
    case SDL_SCANCODE_AUDIOPLAY: return kKeyMediaPlay;
    default: return kKeyNone;
    }
}

}  // namespace os

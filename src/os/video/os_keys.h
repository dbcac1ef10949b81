// The engine's key codes and their translation from the window system's key events.
// The input state keeps arrays of kKeyCount entries indexed by these codes; the window layer
// produces them from SDL scancodes and key symbols. Pure functions, any thread.
#pragma once

namespace os {

// Letters are their lower-case ASCII codes, digits and space their ASCII codes; the named keys
// sit at 256 and above. Keys not listed get the code of the same key in the engine's original
// key set, or 0 when they have none.
enum KeyCode : int {
    kKeyNone = 0,
    kKeyPause = 19,
    kKeyCapsLock = 20,
    kKeySpace = 32,
    kKeyPlus = 43,   // the "=" / "+" key
    kKeyComma = 44,
    kKeyMinus = 45,
    kKeyPeriod = 46,
    kKey0 = 48,      // "0" to "9": 48 to 57
    kKeyLeftSystem = 91,
    kKeyRightSystem = 92,
    kKeyApplication = 93,
    kKeyA = 97,      // "a" to "z": 97 to 122
    kKeyZ = 122,
    kKeyF13 = 124,   // F13 to F24: 124 to 135
    kKeyNumLock = 144,
    kKeyScrollLock = 145,
    kKeyVolumeMute = 173,
    kKeyVolumeDown = 174,
    kKeyVolumeUp = 175,
    kKeyMediaNext = 176,
    kKeyMediaPrevious = 177,
    kKeyMediaStop = 178,
    kKeyMediaPlay = 179,
    kKeySemicolon = 186,
    kKeySlash = 191,
    kKeyBackQuote = 192,
    // The number pad has a block of its own: its keys must never share a code with the
    // back-quote or the letters, or a binding to "a" would also fire on keypad 1.
    kKeyNumpad0 = 193,  // keypad 0 to 9: 193 to 202
    kKeyNumpadMultiply = 203,
    kKeyNumpadAdd = 204,
    kKeyNumpadSubtract = 205,
    kKeyNumpadDecimal = 206,
    kKeyNumpadDivide = 207,
    // Print Screen also has its own code rather than sharing the comma's.
    kKeyPrintScreen = 208,
    kKeyLeftBracket = 219,
    kKeyBackslash = 220,
    kKeyRightBracket = 221,
    kKeyQuote = 222,
    kKeyNonUsBackslash = 226,
    kKeyEnter = 256,      // both Enter keys
    kKeyBackspace = 257,
    kKeyDelete = 258,
    kKeyEscape = 259,
    kKeyEitherShift = 260,  // set by the input state, never produced here
    kKeyShift = 261,        // both Shift keys
    kKeyRightShift = 262,   // reserved for the input state, never produced here
    kKeyUp = 263,
    kKeyDown = 264,
    kKeyLeft = 265,
    kKeyRight = 266,
    kKeyControl = 267,      // both Control keys
    kKeyHome = 268,
    kKeyEnd = 269,
    kKeyPageUp = 270,
    kKeyPageDown = 271,
    kKeyInsert = 272,
    kKeyTab = 273,
    kKeyF1 = 274,           // F1 to F12: 274 to 285
    kKeyF12 = 285,
    kKeyAlt = 286,          // both Alt keys
    kKeyAny = 287,          // "any key" of the input state, never produced here
    kKeyCount = 288,
};

// The engine code of one key event: `scancode` is the SDL scancode (the key's position),
// `keycode` the SDL key symbol under the current layout. Letters follow the layout when it
// gives a Latin letter and the key position otherwise; every other key goes by position.
int translateKey(int scancode, int keycode);

}  // namespace os

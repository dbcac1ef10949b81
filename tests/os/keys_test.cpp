/*
 * Checks how an SDL scancode (the key's position) and keycode (the symbol its layout prints)
 * become one engine key code. A table covers ordinary keys, where a usable symbol wins over the
 * position; a second covers the number pad, where the position wins whatever the symbol. A final
 * sweep passes every scancode without a symbol and looks for unintended collisions between the
 * results.
 */
#include "os/video/os_keys.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <map>

namespace {

// One key press as SDL reports it and the code it must give; the two inputs may disagree, as they
// do under a foreign layout.
struct KeyCase {
    int scancode;
    int keycode;
    int expected;
};

TEST(KeyTranslationTest, NamedKeysLettersAndDigits)
{
    // Letters, digits and punctuation give their ASCII codes, letters in lower case, while the
    // named keys here start at 256. The function keys run on without a gap: F1 is 274 and F12 is
    // 274 + 11 = 285. Left and right Shift share 261 and both Alt keys share 286; a key the engine
    // has no code for gives 0.
    const KeyCase cases[] = {
        {SDL_SCANCODE_A, SDLK_a, 97},
        {SDL_SCANCODE_Z, SDLK_z, 122},
        {SDL_SCANCODE_0, SDLK_0, 48},
        {SDL_SCANCODE_9, SDLK_9, 57},
        {SDL_SCANCODE_SPACE, SDLK_SPACE, 32},
        {SDL_SCANCODE_RETURN, SDLK_RETURN, 256},
        {SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, 257},
        {SDL_SCANCODE_DELETE, SDLK_DELETE, 258},
        {SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, 259},
        {SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, 261},
        {SDL_SCANCODE_RSHIFT, SDLK_RSHIFT, 261},
        {SDL_SCANCODE_UP, SDLK_UP, 263},
        {SDL_SCANCODE_DOWN, SDLK_DOWN, 264},
        {SDL_SCANCODE_LEFT, SDLK_LEFT, 265},
        {SDL_SCANCODE_RIGHT, SDLK_RIGHT, 266},
        {SDL_SCANCODE_RCTRL, SDLK_RCTRL, 267},
        {SDL_SCANCODE_HOME, SDLK_HOME, 268},
        {SDL_SCANCODE_END, SDLK_END, 269},
        {SDL_SCANCODE_PAGEUP, SDLK_PAGEUP, 270},
        {SDL_SCANCODE_PAGEDOWN, SDLK_PAGEDOWN, 271},
        {SDL_SCANCODE_INSERT, SDLK_INSERT, 272},
        {SDL_SCANCODE_TAB, SDLK_TAB, 273},
        {SDL_SCANCODE_F1, SDLK_F1, 274},
        {SDL_SCANCODE_F12, SDLK_F12, 285},
        {SDL_SCANCODE_LALT, SDLK_LALT, 286},
        {SDL_SCANCODE_RALT, SDLK_RALT, 286},
        {SDL_SCANCODE_EQUALS, SDLK_EQUALS, 43},
        {SDL_SCANCODE_COMMA, SDLK_COMMA, 44},
        {SDL_SCANCODE_MINUS, SDLK_MINUS, 45},
        {SDL_SCANCODE_PERIOD, SDLK_PERIOD, 46},
        {SDL_SCANCODE_GRAVE, SDLK_BACKQUOTE, os::kKeyBackQuote},
        {SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, 256},
        {SDL_SCANCODE_APP1, SDLK_APP1, 0},
        // Layouts: AZERTY prints "a" on the Q key and "," on the M key; a Cyrillic layout
        // prints no Latin letter, so the key's position decides.
        {SDL_SCANCODE_Q, SDLK_a, 97},
        {SDL_SCANCODE_M, SDLK_COMMA, 44},
        {SDL_SCANCODE_F, 0x430, 102},
    };
    for (const KeyCase& c : cases)
        EXPECT_EQ(os::translateKey(c.scancode, c.keycode), c.expected)
            << "scancode " << c.scancode << " keycode " << c.keycode;
}

// If the symbol decided here, keypad 1 reporting '1' would give 49, the same as the digit key in
// the main row.
TEST(KeyTranslationTest, NumberPadHasCodesOfItsOwn)
{
    // The keypad's symbols under some layouts are plain "1" or "+": the codes must still be
    // the keypad's, never the back-quote's, a letter's or another key's.
    const KeyCase cases[] = {
        {SDL_SCANCODE_KP_0, SDLK_KP_0, os::kKeyNumpad0},
        {SDL_SCANCODE_KP_1, '1', os::kKeyNumpad0 + 1},
        {SDL_SCANCODE_KP_9, SDLK_KP_9, os::kKeyNumpad0 + 9},
        {SDL_SCANCODE_KP_PLUS, '+', os::kKeyNumpadAdd},
        {SDL_SCANCODE_KP_MINUS, '-', os::kKeyNumpadSubtract},
        {SDL_SCANCODE_KP_MULTIPLY, SDLK_KP_MULTIPLY, os::kKeyNumpadMultiply},
        {SDL_SCANCODE_KP_DIVIDE, '/', os::kKeyNumpadDivide},
        {SDL_SCANCODE_KP_PERIOD, '.', os::kKeyNumpadDecimal},
    };
    for (const KeyCase& c : cases) {
        const int code = os::translateKey(c.scancode, c.keycode);
        EXPECT_EQ(code, c.expected) << "scancode " << c.scancode;
        // 96 is the ASCII back-quote and 97 to 122 are a to z. The check above compares with named
        // constants and would still pass if one of them were moved into this range; this one would
        // not.
        EXPECT_FALSE(code >= 96 && code <= 122) << "keypad scancode " << c.scancode << " gave " << code;
    }
}

TEST(KeyTranslationTest, NoTwoKeysShareACodeExceptLeftAndRightPairs)
{
    // Every key goes by position here (no symbol); only the pairs that the engine treats as
    // one key may share a code, and the codes the input state reserves are never produced.
    const std::multimap<int, int> allowedTwins = {
        {256, SDL_SCANCODE_RETURN}, {256, SDL_SCANCODE_RETURN2}, {256, SDL_SCANCODE_KP_ENTER},
        {261, SDL_SCANCODE_LSHIFT}, {261, SDL_SCANCODE_RSHIFT},
        {267, SDL_SCANCODE_LCTRL},  {267, SDL_SCANCODE_RCTRL},
        {286, SDL_SCANCODE_LALT},   {286, SDL_SCANCODE_RALT},
        {os::kKeyNumpadDecimal, SDL_SCANCODE_KP_PERIOD}, {os::kKeyNumpadDecimal, SDL_SCANCODE_KP_COMMA},
        {os::kKeyVolumeMute, SDL_SCANCODE_MUTE}, {os::kKeyVolumeMute, SDL_SCANCODE_AUDIOMUTE},
    };
    // Maps each code to the first scancode that produced it.
    std::map<int, int> owner;
    for (int scancode = 0; scancode < SDL_NUM_SCANCODES; ++scancode) {
        // Keycode 0 stands for no symbol, which forces the choice by position.
        const int code = os::translateKey(scancode, 0);
        ASSERT_GE(code, 0);
        // The code for any key is an upper bound that no real key may reach.
        ASSERT_LT(code, os::kKeyAny) << "scancode " << scancode;
        // Both Shift keys give the shared code 261, so neither of these two special codes may come
        // out of a translation.
        EXPECT_NE(code, os::kKeyEitherShift);
        EXPECT_NE(code, os::kKeyRightShift);
        // Many scancodes have no engine code and all give this one, so it must not count as a
        // collision.
        if (code == os::kKeyNone)
            continue;
        // A taken code keeps its first owner. Return comes first and claims 256; when keypad Enter
        // later gives 256 too, nothing is inserted and the iterator points to Return's entry.
        auto [it, fresh] = owner.emplace(code, scancode);
        if (fresh)
            continue;
        bool twin = false;
        // The later scancode must be listed under the very code it shares: keypad Enter passes for
        // 256 but would fail for 261.
        for (auto [first, last] = allowedTwins.equal_range(code); first != last; ++first)
            twin = twin || first->second == scancode;
        EXPECT_TRUE(twin) << "scancodes " << it->second << " and " << scancode << " share code " << code;
    }
}

}  // namespace

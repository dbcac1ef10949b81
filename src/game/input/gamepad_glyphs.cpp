// The glyph names of gamepad buttons by controller kind: the images under
// "ui/gamepadbuttons/" that the UI shows for a button or for the button bound to an action.
// Xbox-style pads (and any pad of unknown kind) name the face buttons by letter, PlayStation
// pads by symbol; the menu variant of a PlayStation pad's accept and cancel buttons is the same
// symbol, so none is given.
#include "game/input/gamepad_device.h"

namespace {

struct GlyphName {
    int button;
    const char* xbox;
    const char* playstation;
};

const GlyphName kGlyphs[] = {
    {12, "dpad_left", "dpad_left"}, {13, "dpad_right", "dpad_right"}, {14, "dpad_up", "dpad_up"},
    {15, "dpad_down", "dpad_down"}, {16, "xbox_b", "ps_circle"},      {17, "xbox_a", "ps_cross"},
    {18, "xbox_y", "ps_triangle"},  {19, "xbox_x", "ps_square"},      {20, "xbox_lb", "ps_l1"},
    {21, "xbox_lt", "ps_l2"},       {22, "stick_left_press", "stick_left_press"},
    {23, "xbox_rb", "ps_r1"},       {24, "xbox_rt", "ps_r2"},         {25, "stick_right_press", "stick_right_press"},
    {26, "xbox_view", "ps_share"},  {27, "xbox_menu", "ps_options"},  {28, "xbox_share", "ps_touchpad"},
    {29, "stick_left", "stick_left"}, {36, "stick_right", "stick_right"},
    {43, "dpad_leftright", "dpad_leftright"}, {44, "dpad_updown", "dpad_updown"},
};

}  // namespace

void GamepadDevice::glyphNames(int button, TString& standard, TString& menu) const
{
    standard = TString();
    menu = TString();
    // The stick directions and axes show the stick itself.
    if (button >= 30 && button <= 35)
        button = 29;
    else if (button >= 37 && button <= 42)
        button = 36;
    const bool playstation = kind() == GAMEPAD_DS4 || kind() == GAMEPAD_DS5;
    for (const GlyphName& g : kGlyphs)
        if (g.button == button) {
            standard = playstation ? g.playstation : g.xbox;
            return;
        }
}

TString gamepadKindName(uint8_t kind)
{
    switch (kind) {
    case GAMEPAD_XBOX360:
        return "gamepad_xbox360";
    case GAMEPAD_XBOX:
        return "gamepad_xbox";
    case GAMEPAD_DS4:
        return "gamepad_ds4";
    case GAMEPAD_DS5:
        return "gamepad_ds5";
    default:
        return "generic_gamepad";
    }
}

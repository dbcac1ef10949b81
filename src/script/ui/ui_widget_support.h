// Small pieces that the UI natives share: colour products and arguments, a translation, and
// the registration of a widget's box with focus navigation. Main thread, inside UI natives.
#pragma once

#include "script/script_natives.h"
#include "script/ui/script_ui.h"
#include "script/ui/ui_navigation.h"
#include "tlib/script/tluastack.h"

// Component by component.
inline TColor widgetTint(const TColor& a, const TColor& b)
{
    return TColor(a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a);
}

// A colour from four script arguments from `first` on; alpha 1 when the fourth is missing.
inline TColor widgetColorArgs(const TLuaStack& args, int32_t first)
{
    return TColor(args.getFloat(first), args.getFloat(first + 1), args.getFloat(first + 2),
                  args.count < first + 4 ? 1.0f : args.getFloat(first + 3));
}

inline TMat4 widgetTranslation(float x, float y)
{
    TMat4 m;
    m[12] = x;
    m[13] = y;
    return m;
}

// The box (min, max) under the item matrix m, in target pixels, registered with focus
// navigation under the buttons' rules; the navigation id, or "" when it may not register.
inline TString registerNavigationBox(ScriptUi& ui, const TMat4& m, const TVec2& min, const TVec2& max)
{
    const TVec2 p0 = ui.toPixels(m, min), p1 = ui.toPixels(m, max);
    UiNavRect rect;
    rect.x = scriptPixel(p0.x);
    rect.y = scriptPixel(p0.y);
    rect.width = scriptPixel(p1.x - p0.x);
    rect.height = scriptPixel(p1.y - p0.y);
    if (ui.current.ignoreNavigation || !ui.mayRegister(rect))
        return TString();
    return ScriptUiNavigation::instance().registerGeneratedComponent(rect);
}

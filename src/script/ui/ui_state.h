// UiState: everything the UI natives treat as current - area, colours, text style, clip
// rectangle, window, transform, alignment, button style, input flags - saved and restored by
// value with UiPush and UiPop and reset at the start of every UI frame. UiFrame: the extent of
// what a layout frame's items covered. Plain values owned by a ScriptUi; main thread.
#pragma once

#include <cstdint>

#include "tlib/base/tmath.h"
#include "tlib/base/tstring.h"

class TFont;

struct UiState {
    int32_t width = 0;   // the current area; the canvas at every frame start
    int32_t height = 0;
    TColor colorFilter = TColor(1.0f, 1.0f, 1.0f, 1.0f);
    TColor sliderHoverColorFilter = TColor(0.5f, 0.5f, 0.5f, 1.0f);
    int32_t sliderThumbSize[2] = {0, 0};
    float wordWrap = 0.0f;      // text wrap width; 0 none
    float lineSpacing = 0.0f;
    TFont* font = nullptr;      // no text is drawn while null
    int32_t fontSize = 0;       // 10 to 100
    float fontScale = 1.0f;     // fontSize / the pixel size the font was loaded at
    TColor textOutlineColor = TColor(0.0f, 0.0f, 0.0f, 0.0f);
    float textOutlineThickness = 0.1f;
    TColor textShadowColor = TColor(0.0f, 0.0f, 0.0f, 0.0f);
    TColor linkColor = TColor(0.98f, 0.98f, 0.48f, 1.0f);
    float textShadowDistance = 1.0f;
    float textShadowBlur = 0.5f;
    bool textUnderline = false;
    bool textUniformHeight = false;
    float clipRect[4] = {0.0f, 0.0f, 0.0f, 0.0f};  // target pixels, y up: x0, y0, x1, y1; all 0: none
    int32_t window[4] = {0, 0, 0, 0};               // target pixels, y down: width, height, x, y
    TMat4 transform;                                // local units to canvas units
    TColor color = TColor(1.0f, 1.0f, 1.0f, 1.0f);
    int32_t alignH = 0;         // 0 none, 1 left, 2 center, 3 right
    int32_t alignV = 0;         // 0 none, 1 top, 2 middle, 3 bottom
    int32_t textAlignment = 0;  // of lines within a text: 0 left, 1 center, 2 right
    TString buttonImageBox;
    float buttonImageBoxBorder[2] = {0.0f, 0.0f};
    TColor buttonImageBoxColor = TColor(1.0f, 1.0f, 1.0f, 1.0f);
    TColor buttonHoverColor = TColor(1.2f, 1.2f, 1.2f, 1.0f);
    TColor buttonPressColor = TColor(0.5f, 0.5f, 0.5f, 1.0f);
    float buttonPressDist[2] = {2.0f, 2.0f};
    int32_t buttonTextHandling = 4;  // 4 widen the box, 2 shorten the text, else nothing
    bool ignoreNavigation = false;
    bool inputEnabled = true;
    int32_t inputLayer = 0;
    bool autoTranslate = false;  // false: reported items record (0, 0) as their size
    bool skipItem = false;       // items are neither recorded nor added to the frame extent

    bool hasClipRect() const
    {
        return clipRect[0] != 0.0f || clipRect[1] != 0.0f || clipRect[2] != 0.0f || clipRect[3] != 0.0f;
    }
};

struct UiFrame {
    float bounds[4] = {0.0f, 0.0f, 0.0f, 0.0f};  // canvas units: x0, y0, x1, y1
    bool skip = false;                            // the skipItem in force when the frame began
};

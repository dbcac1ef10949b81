// The native functions of the script UI and their neighbours: the UI list (context, layout,
// drawing, text, images, navigation, buttons), the language functions of the core
// list, and the input-map views of the game list. Their registration nodes sit in files that
// nothing else refers to, so the hosts call the anchors below when they register: the calls
// keep every such file in the program. Main thread, inside script calls.
#pragma once

#include "tlib/base/tstring.h"

class ScriptCore;

// The UI list's files (ScriptUi::registerFunctions calls it).
void linkUiNatives();
// The core and game lists' files of the UI layer (the script host calls it).
void linkUiCoreNatives();

void linkUiContextNatives();
void linkUiLayoutNatives();
void linkUiDrawNatives();
void linkUiTextNatives();
void linkUiImageNatives();
void linkUiNavigationNatives();
void linkUiButtonNatives();
void linkUiSliderNatives();
void linkUiTextInputNatives();
void linkUiDisplayNatives();
void linkUiModNatives();
void linkUiProsQrNatives();
void linkUiSoundNatives();
void linkLanguageNatives();
void linkInputMapNatives();

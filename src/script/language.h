// Process-wide texts of the script interface's language handling: the name of the script
// event posted after a language table loads, and the font key of the loaded language, which
// the font code reads to pick its glyph source. Main thread.
#pragma once

#include "tlib/base/tstring.h"

// "LanguageChanged": posted to script listeners, with the new language, once its table loaded.
extern const TString languageChangedEvent;

// "jp" while Japanese is loaded, "sc" for simplified Chinese, empty otherwise (and at start).
extern TString languageFontKey;

/*
 * Defines the two process-wide language texts; the font key starts empty.
 */
#include "script/language.h"

const TString languageChangedEvent("LanguageChanged");
TString languageFontKey;

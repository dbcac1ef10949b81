// Core natives of the language tables: switching the language and reading translations.
#include "script/ui/script_ui.h"
#include "script/ui/ui_game_link.h"
#include "script/ui/ui_natives.h"
#include "tlib/gfx/text/tfont_registry.h"
#include "tlib/gfx/text/tlocalization.h"
#include "tlib/script/tscript_events.h"
#include "tlib/script/tscript_registration.h"

namespace {

// LoadLanguageTable (index): the language's tables, the mods' texts in it, fonts made again for
// its glyphs, then "LanguageChanged" with the index to every listener.
void luaLoadLanguageTable(void*, TLuaStack& args, TLuaStack&)
{
    const int32_t language = args.getInt(0);
    if (Localization* localization = getLocalization())
        localization->loadLanguage(language);
    UiGameLink& game = uiGameLink();
    game.refreshModTexts();
    if (FontRegistry* fonts = game.fonts()) {
        // The fonts go: no UI context may keep drawing with one it chose before.
        ScriptUi::forgetAllFonts();
        fonts->clearFonts();
    }
    triggerScriptEventNumber("LanguageChanged", double(language));
}

// GetTranslatedStringByKey (key, fallback): "loc@" + key always translates; otherwise an unknown
// key gives the fallback when one was passed, else the key itself.
void luaGetTranslatedStringByKey(void*, TLuaStack& args, TLuaStack& results)
{
    const Localization* localization = getLocalization();
    const TString key = args.getString(0);
    if (key.startsWith("loc@")) {
        const TString bare = key.mid(4);
        results.pushString(localization ? localization->translate(bare) : bare);
        return;
    }
    const bool known = localization && localization->hasKeyReference(key);
    if (known)
        results.pushString(localization->translate(key));
    else
        results.pushString(args.count == 2 ? args.getString(1) : key);
}

void luaHasTranslationByKey(void*, TLuaStack& args, TLuaStack& results)
{
    const Localization* localization = getLocalization();
    results.pushBool(localization && localization->hasKeyReference(args.getString(0)));
}

SCRIPT_FUNCTION(SCRIPT_LIST_CORE, luaLoadLanguageTable, "LoadLanguageTable", "language index -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_CORE, luaGetTranslatedStringByKey, "GetTranslatedStringByKey", "key, fallback -> string");
SCRIPT_FUNCTION(SCRIPT_LIST_CORE, luaHasTranslationByKey, "HasTranslationByKey", "key -> boolean");

}  // namespace

void linkLanguageNatives() {}

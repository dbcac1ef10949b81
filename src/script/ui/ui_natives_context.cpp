// UI natives of the context: saving and restoring the UI state.
#include "script/ui/script_ui.h"
#include "script/ui/ui_natives.h"
#include "tlib/script/tscript_registration.h"

namespace {

// UiPush (): saves the current state; a 65th raises an error and changes nothing.
void luaUiPush(void* owner, TLuaStack&, TLuaStack&)
{
    ScriptUi* ui = ScriptUi::of(owner);
    if (!ui)
        return;
    if (ui->stackDepth >= ScriptUi::kStackSize)
        ui->core.raiseError(TString::format("The number of 'UiPush' exceeds the stack size, which is %d",
                                            ScriptUi::kStackSize));
    ui->stack[ui->stackDepth++] = ui->current;
}

// UiPop (): the state saved last becomes current again, with its clip rectangle.
void luaUiPop(void* owner, TLuaStack&, TLuaStack&)
{
    ScriptUi* ui = ScriptUi::of(owner);
    if (!ui)
        return;
    if (ui->stackDepth <= 0)
        ui->core.raiseError("'UiPop' does not have a corresponding 'UiPush'");
    ui->current = ui->stack[--ui->stackDepth];
    ui->applyClip();
}

SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiPush, "UiPush", "none -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiPop, "UiPop", "none -> none");

}  // namespace

void linkUiContextNatives() {}

void linkUiNatives()
{
    linkUiContextNatives();
    linkUiLayoutNatives();
    linkUiDrawNatives();
    linkUiTextNatives();
    linkUiImageNatives();
    linkUiNavigationNatives();
    linkUiButtonNatives();
    linkUiSliderNatives();
    linkUiTextInputNatives();
    linkUiDisplayNatives();
    linkUiModNatives();
    linkUiProsQrNatives();
    linkUiSoundNatives();
}

void linkUiCoreNatives()
{
    linkLanguageNatives();
    linkInputMapNatives();
}

// The menu's account-link functions: a QR code of the link drawn as the image "PROS QR CODE",
// whether one is shown, whether the account is linked, and opening the link in the browser.
// They only forward to the PROS client, which keeps the state.
#include "platform/pros/pros_client.h"
#include "script/script_natives.h"
#include "script/scriptcore.h"
#include "script/ui/script_ui.h"
#include "script/ui/ui_natives.h"
#include "tlib/script/tscript_registration.h"

namespace {

const char* const kQrImageName = "PROS QR CODE";

// ProsRequestQRCode (): the picture arrives later under "PROS QR CODE"
void luaProsRequestQRCode(void* owner, TLuaStack&, TLuaStack&)
{
    hostOf(owner).requireInternal("ProsRequestQRCode");
    ProsClient::requestQrCode(kQrImageName);
}

// ProsHasActiveQRCode () -> a QR code arrived and still holds
void luaProsHasActiveQRCode(void* owner, TLuaStack&, TLuaStack& results)
{
    hostOf(owner).requireInternal("ProsHasActiveQRCode");
    results.pushBool(ProsClient::hasActiveQrCode());
}

// ProsIsAccountLinked () -> the service says the account is linked; nothing outside a UI
void luaProsIsAccountLinked(void* owner, TLuaStack&, TLuaStack& results)
{
    hostOf(owner).requireInternal("ProsIsAccountLinked");
    if (!ScriptUi::of(owner))
        return;
    results.pushBool(ProsClient::isAccountLinked());
}

// ProsBrowseToQRLink (): the QR code's link in the browser; nothing outside a UI
void luaProsBrowseToQRLink(void* owner, TLuaStack&, TLuaStack&)
{
    hostOf(owner).requireInternal("ProsBrowseToQRLink");
    if (ScriptUi::of(owner))
        ProsClient::browseToQrLink();
}

SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_UI, luaProsRequestQRCode, "ProsRequestQRCode", "none -> none");
SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_UI, luaProsHasActiveQRCode, "ProsHasActiveQRCode", "none -> boolean");
SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_UI, luaProsIsAccountLinked, "ProsIsAccountLinked", "none -> boolean");
SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_UI, luaProsBrowseToQRLink, "ProsBrowseToQRLink", "none -> none");

}  // namespace

void linkUiProsQrNatives() {}

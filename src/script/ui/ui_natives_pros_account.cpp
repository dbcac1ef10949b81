// UI natives of account linking: the menu asks the PROS service for a QR code that links this
// installation's account to one on the PROS website, draws it as the image "PROS QR CODE",
// offers its link in the browser and asks whether the account is linked.
#include "platform/pros/pros_client.h"
#include "script/script_natives.h"
#include "script/scriptcore.h"
#include "script/ui/ui_natives.h"
#include "tlib/script/tscript_registration.h"

namespace {

// ProsRequestQRCode (): the image arrives later under "PROS QR CODE"
void luaProsRequestQRCode(void* owner, TLuaStack&, TLuaStack&)
{
    hostOf(owner).requireInternal("ProsRequestQRCode");
    ProsClient::requestQrCode("PROS QR CODE");
}

// ProsHasActiveQRCode () -> boolean
void luaProsHasActiveQRCode(void* owner, TLuaStack&, TLuaStack& results)
{
    hostOf(owner).requireInternal("ProsHasActiveQRCode");
    results.pushBool(ProsClient::hasActiveQrCode());
}

// ProsIsAccountLinked () -> boolean
void luaProsIsAccountLinked(void* owner, TLuaStack&, TLuaStack& results)
{
    hostOf(owner).requireInternal("ProsIsAccountLinked");
    results.pushBool(ProsClient::isAccountLinked());
}

// ProsBrowseToQRLink ()
void luaProsBrowseToQRLink(void* owner, TLuaStack&, TLuaStack&)
{
    hostOf(owner).requireInternal("ProsBrowseToQRLink");
    ProsClient::browseToQrLink();
}

SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaProsHasActiveQRCode, "ProsHasActiveQRCode");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaProsRequestQRCode, "ProsRequestQRCode");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaProsIsAccountLinked, "ProsIsAccountLinked");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaProsBrowseToQRLink, "ProsBrowseToQRLink");

}  // namespace

void linkUiProsAccountNatives() {}

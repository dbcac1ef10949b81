// UI natives of images: whether an image exists, its size, and unloading it.
#include "script/ui/script_ui.h"
#include "script/ui/ui_natives.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tresource.h"
#include "tlib/gfx/tgpu_resource.h"
#include "tlib/script/tscript_registration.h"

namespace {

// UiHasImage (path): held by the context, or a file beside the script or under data/. Neither
// loads the image nor asks the download cache.
void luaUiHasImage(void* owner, TLuaStack& args, TLuaStack& results)
{
    ScriptUi* ui = ScriptUi::of(owner);
    if (!ui)
        return;
    const TString path = args.getString(0);
    if (ui->hasImage(path)) {
        results.pushBool(true);
        return;
    }
    const TString file = ui->core.resolveFile(path, TString());
    results.pushBool(!file.isEmpty() && fileExists(file));
}

// UiGetImageSize (path) -> width, height; loads the image (an address answers with the size
// of the loading image while it downloads).
void luaUiGetImageSize(void* owner, TLuaStack& args, TLuaStack& results)
{
    ScriptUi* ui = ScriptUi::of(owner);
    if (!ui)
        return;
    const TTexture* texture = ui->getImage(args.getString(0));
    results.pushInt(texture ? int32_t(texture->desc.width) : 0);
    results.pushInt(texture ? int32_t(texture->desc.height) : 0);
}

void luaUiUnloadImage(void* owner, TLuaStack& args, TLuaStack&)
{
    if (ScriptUi* ui = ScriptUi::of(owner))
        ui->removeImage(args.getString(0));
}

SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiHasImage, "UiHasImage", "path (string) -> boolean");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiGetImageSize, "UiGetImageSize", "path -> width, height (integers)");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiUnloadImage, "UiUnloadImage", "path -> none");

}  // namespace

void linkUiImageNatives() {}

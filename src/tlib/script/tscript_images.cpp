#include "tlib/script/tscript_images.h"

#include "tlib/base/tcost_account.h"
#include "tlib/script/tluascript.h"

static_assert(kDefaultGroupImagePixelLimit * kScriptImageBytesPerPixel == TCostAccount::kDefaultOwnerLimit,
              "a mod's images alone may fill its account");

bool admitScriptImage(TLuaGroupBudget* group, int64_t pixels, const TString& spritePath, TString& refusal)
{
    if (pixels > kMaxScriptImagePixels) {
        refusal = TString::format("the image has %lld pixels, more than the %lld a script's image may have",
                                  (long long)pixels, (long long)kMaxScriptImagePixels);
        return false;
    }
    // A sprite's texture is charged by the renderer that loads it, to the file's owner, until
    // it is freed: here its decoding is charged to the script, and nothing to the account.
    const bool sprite = !spritePath.isEmpty();
    TCostAccount* account = group && !sprite ? &TCostAccount::of(group->name()) : nullptr;
    const int64_t bytes = pixels * kScriptImageBytesPerPixel;
    if (account && !account->hasRoom(bytes)) {
        refusal = TString::format("the images of %s would hold more than %lld pixels", group->name().c_str(),
                                  (long long)groupImagePixelLimit());
        return false;
    }
    // Before the charge to the account: past a limit this raises the script's error, and
    // nothing is held.
    TLuaScript::chargeCurrent(1 + pixels / kScriptImagePixelsPerInstruction);
    if (account &&
        !account->admit(bytes, TString("an image"), TString::format("%lld pixels", (long long)pixels), &refusal))
        return false;  // another thread took the room meanwhile
    return true;
}

void releaseScriptImage(TLuaGroupBudget* group, int64_t pixels)
{
    if (group && pixels > 0)
        TCostAccount::of(group->name()).release(pixels * kScriptImageBytesPerPixel);
}

int64_t scriptImagePixels(const TLuaGroupBudget* group)
{
    return group ? TCostAccount::of(group->name()).held() / kScriptImageBytesPerPixel : 0;
}

void setGroupImagePixelLimit(int64_t pixels)
{
    TCostAccount::setOwnerLimit(pixels * kScriptImageBytesPerPixel);
}

int64_t groupImagePixelLimit()
{
    return TCostAccount::ownerLimit() / kScriptImageBytesPerPixel;
}

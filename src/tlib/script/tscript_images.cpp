#include "tlib/script/tscript_images.h"

#include "tlib/base/tcost_account.h"
#include "tlib/base/thashmap.h"
#include "tlib/base/tthread.h"
#include "tlib/script/tluascript.h"

static_assert(kDefaultGroupImagePixelLimit * kScriptImageBytesPerPixel == TCostAccount::kDefaultOwnerLimit,
              "a mod's images alone may fill its account");

namespace {

// The sprite paths held for good, by the account that holds them ("owner:path").
struct HeldSprites {
    TMutex lock;
    THashMap<TString, bool> paths;
};

HeldSprites& heldSprites()
{
    static HeldSprites* held = new HeldSprites();  // lives as long as the accounts
    return *held;
}

TString spriteKey(const TCostAccount& account, const TString& path)
{
    return account.owner() + ":" + path;
}

} // namespace

bool admitScriptImage(TLuaGroupBudget* group, int64_t pixels, const TString& spritePath, TString& refusal)
{
    if (pixels > kMaxScriptImagePixels) {
        refusal = TString::format("the image has %lld pixels, more than the %lld a script's image may have",
                                  (long long)pixels, (long long)kMaxScriptImagePixels);
        return false;
    }
    TCostAccount* account = group ? &TCostAccount::of(group->name()) : nullptr;
    const int64_t bytes = pixels * kScriptImageBytesPerPixel;
    if (account) {
        if (!spritePath.isEmpty()) {
            HeldSprites& sprites = heldSprites();
            TScopedLock lock(sprites.lock);
            if (sprites.paths.contains(spriteKey(*account, spritePath)))
                return true;  // held already, and loaded by the renderer already
        }
        if (!account->hasRoom(bytes)) {
            refusal = TString::format("the images of %s would hold more than %lld pixels",
                                      group->name().c_str(), (long long)groupImagePixelLimit());
            return false;
        }
    }
    // Before the charge to the account: past a limit this raises the script's error, and
    // nothing is held.
    TLuaScript::chargeCurrent(1 + pixels / kScriptImagePixelsPerInstruction);
    if (account) {
        if (!account->admit(bytes, spritePath.isEmpty() ? TString("an image") : spritePath,
                            TString::format("%lld pixels", (long long)pixels), &refusal))
            return false;  // another thread took the room meanwhile
        if (!spritePath.isEmpty()) {
            HeldSprites& sprites = heldSprites();
            TScopedLock lock(sprites.lock);
            sprites.paths.set(spriteKey(*account, spritePath), true);
        }
    }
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

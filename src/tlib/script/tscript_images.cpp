#include "tlib/script/tscript_images.h"

#include <atomic>

#include "tlib/base/thashmap.h"
#include "tlib/base/tthread.h"
#include "tlib/script/tluascript.h"

namespace {

struct GroupImages {
    int64_t pixels = 0;
    THashMap<TString, bool> sprites;  // the sprite paths held for good
};

struct ImageLedger {
    TMutex lock;
    THashMap<const TLuaGroupBudget*, GroupImages> groups;
};

ImageLedger& imageLedger()
{
    static ImageLedger* ledger = new ImageLedger();  // lives as long as the group budgets
    return *ledger;
}

std::atomic<int64_t> gGroupImagePixelLimit{kDefaultGroupImagePixelLimit};

} // namespace

bool admitScriptImage(TLuaGroupBudget* group, int64_t pixels, const TString& spritePath, TString& refusal)
{
    if (pixels > kMaxScriptImagePixels) {
        refusal = TString::format("the image has %lld pixels, more than the %lld a script's image may have",
                                  (long long)pixels, (long long)kMaxScriptImagePixels);
        return false;
    }
    const int64_t limit = gGroupImagePixelLimit.load(std::memory_order_relaxed);
    ImageLedger& ledger = imageLedger();
    if (group) {
        TScopedLock lock(ledger.lock);
        GroupImages* held = ledger.groups.findValue(group);
        if (held && !spritePath.isEmpty() && held->sprites.contains(spritePath))
            return true;  // held already, and loaded by the renderer already
        if ((held ? held->pixels : 0) + pixels > limit) {
            refusal = TString::format("the images of %s would hold more than %lld pixels", group->name().c_str(),
                                      (long long)limit);
            return false;
        }
    }
    // Outside the lock: past a limit the charge raises the script's error, and nothing is held.
    TLuaScript::chargeCurrent(1 + pixels / kScriptImagePixelsPerInstruction);
    if (group) {
        TScopedLock lock(ledger.lock);
        GroupImages* held = ledger.groups.findValue(group);
        if (!held)
            held = &ledger.groups.insert(group, GroupImages())->second;
        held->pixels += pixels;
        if (!spritePath.isEmpty())
            held->sprites.set(spritePath, true);
    }
    return true;
}

void releaseScriptImage(TLuaGroupBudget* group, int64_t pixels)
{
    if (!group || pixels <= 0)
        return;
    ImageLedger& ledger = imageLedger();
    TScopedLock lock(ledger.lock);
    if (GroupImages* held = ledger.groups.findValue(group))
        held->pixels = held->pixels > pixels ? held->pixels - pixels : 0;
}

int64_t scriptImagePixels(const TLuaGroupBudget* group)
{
    ImageLedger& ledger = imageLedger();
    TScopedLock lock(ledger.lock);
    const GroupImages* held = ledger.groups.findValue(group);
    return held ? held->pixels : 0;
}

void setGroupImagePixelLimit(int64_t pixels)
{
    gGroupImagePixelLimit.store(pixels, std::memory_order_relaxed);
}

int64_t groupImagePixelLimit()
{
    return gGroupImagePixelLimit.load(std::memory_order_relaxed);
}

#include "tlib/base/tcost_account.h"

#include "tlib/base/thashmap.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tlog_repeats.h"
#include "tlib/base/tthread.h"

const char* const TCostAccount::kLevelOwner = "level";

struct TCostAccounts {
    TMutex lock;
    THashMap<TString, TCostAccount*> owners;  // never removed: callers keep pointers for the run
    TCostAccount all{TString("all mods and the level")};
    TLogRepeats refusals;                     // under the lock
    std::atomic<int64_t> ownerLimit{TCostAccount::kDefaultOwnerLimit};
    std::atomic<int64_t> allLimit{TCostAccount::kDefaultAllLimit};
};

namespace {

TCostAccounts& accounts()
{
    static TCostAccounts* registry = new TCostAccounts();  // outlives every resource that releases
    return *registry;
}

thread_local TCostAccount* tCurrent = nullptr;

TString mebibytes(int64_t bytes)
{
    return TString::format("%.1f MB", double(bytes) / double(1 << 20));
}

} // namespace

TCostAccount& TCostAccount::of(const TString& owner)
{
    TCostAccounts& a = accounts();
    TScopedLock lock(a.lock);
    if (TCostAccount** found = a.owners.findValue(owner))
        return **found;
    TCostAccount* made = new TCostAccount(owner);
    a.owners.set(owner, made);
    return *made;
}

TCostAccount& TCostAccount::level()
{
    return of(kLevelOwner);
}

TCostAccount& TCostAccount::all()
{
    return accounts().all;
}

TCostAccount* TCostAccount::current()
{
    return tCurrent;
}

void TCostAccount::setOwnerLimit(int64_t bytes)
{
    accounts().ownerLimit.store(bytes > 0 ? bytes : kDefaultOwnerLimit, std::memory_order_relaxed);
}

void TCostAccount::setAllLimit(int64_t bytes)
{
    accounts().allLimit.store(bytes > 0 ? bytes : kDefaultAllLimit, std::memory_order_relaxed);
}

int64_t TCostAccount::ownerLimit()
{
    return accounts().ownerLimit.load(std::memory_order_relaxed);
}

int64_t TCostAccount::limit() const
{
    const TCostAccounts& a = accounts();
    return (this == &a.all ? a.allLimit : a.ownerLimit).load(std::memory_order_relaxed);
}

bool TCostAccount::hasRoom(int64_t bytes) const
{
    const TCostAccount& all = accounts().all;
    return bytes >= 0 && held() + bytes <= limit() && (this == &all || all.held() + bytes <= all.limit());
}

bool TCostAccount::admit(int64_t bytes, const TString& what, const TString& declared, TString* refusal)
{
    TCostAccounts& a = accounts();
    TString text;
    {
        // Checked and charged under the lock: two threads must not both take the last room.
        TScopedLock lock(a.lock);
        const bool ownerFits = bytes >= 0 && held() + bytes <= limit();
        const bool allFits = this == &a.all || a.all.held() + bytes <= a.all.limit();
        if (ownerFits && allFits) {
            mHeld.fetch_add(bytes, std::memory_order_relaxed);
            if (this != &a.all)
                a.all.mHeld.fetch_add(bytes, std::memory_order_relaxed);
            return true;
        }
        if (bytes < 0)
            text = TString::format("%s refused: %s, and what it holds cannot be known before it is decoded",
                                   what.c_str(), declared.c_str());
        else {
            const TCostAccount& full = ownerFits ? a.all : *this;
            text = TString::format("%s refused: it declares %s (%s to hold); %s holds %s of at most %s", what.c_str(),
                                   declared.c_str(), mebibytes(bytes).c_str(), full.mOwner.c_str(),
                                   mebibytes(full.held()).c_str(), mebibytes(full.limit()).c_str());
        }
        if (!refusal)
            a.refusals.print(LOG_WARNING, text, mOwner + ":" + what);
    }
    if (refusal)
        *refusal = text;
    return false;
}

void TCostAccount::release(int64_t bytes)
{
    if (bytes <= 0)
        return;
    TCostAccounts& a = accounts();
    TScopedLock lock(a.lock);
    const int64_t mine = bytes < held() ? bytes : held();
    mHeld.fetch_sub(mine, std::memory_order_relaxed);
    if (this != &a.all)
        a.all.mHeld.fetch_sub(mine < a.all.held() ? mine : a.all.held(), std::memory_order_relaxed);
}

TChargeTo::TChargeTo(TCostAccount* account) : mPrevious(tCurrent)
{
    tCurrent = account;
}

TChargeTo::~TChargeTo()
{
    tCurrent = mPrevious;
}

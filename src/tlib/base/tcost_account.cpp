#include "tlib/base/tcost_account.h"

#include <algorithm>


#include "tlib/base/thashmap.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tlog_repeats.h"
#include "tlib/base/tthread.h"
#include "os/os_stop.h"
#include "os/os_time.h"

const char* const TCostAccount::kLevelOwner = "level";

struct TCostAccounts {
    TMutex lock;
    THashMap<TString, TCostAccount*> owners;  // never removed: callers keep pointers for the run
    TCostAccount all{TString("all mods and the level")};
    std::atomic<int64_t> ownerLimit{TCostAccount::kDefaultOwnerLimit};
    std::atomic<int64_t> allLimit{TCostAccount::kDefaultAllLimit};
    std::atomic<int64_t> workUnits{TCostAccount::kDefaultWorkUnits};
    std::atomic<int64_t> workNs{TCostAccount::kDefaultWorkNs};
    std::atomic<uint64_t (*)()> processorClock{nullptr};
    std::atomic<bool> clockAmortised{true};  // the thread's clock is; a test's by choice
    std::atomic<int64_t> clockReads{0};
};

namespace {

TCostAccounts& accounts()
{
    static TCostAccounts* registry = new TCostAccounts();  // outlives every resource that releases
    return *registry;
}

thread_local TCostAccount* tCurrent = nullptr;

// The work allowance of the thread's outermost charged block.
struct WorkMeter {
    bool open = false;
    bool refused = false;
    TCostAccount* account = nullptr;     // whose block opened it
    int64_t units = 0;
    int64_t unitLimit = 0;
    int64_t ns = 0;           // processor time of the metered work that ended
    bool marking = false;     // a TWorkOn inside the block is timing its work
    uint64_t clockMark = 0;   // the clock when it began
    int64_t nsLimit = 0;
    // The block's processor time is the caller's share of the frame (narrower than a file's own
    // allowance): running out of it cuts the work short, which says nothing of what the file costs.
    bool shareBound = false;
    int64_t fileNsLimit = 0;  // the allowance a file has of its own, which a share is narrower than
    int64_t fileUnitLimit = 0;  // and its units: a load's block is wider than both
    bool cutShort = false;
    int64_t nsSeen = 0;         // the processor time at the last reading
    int64_t unitsUnread = 0;    // units spent and calls made since that reading
    int32_t spendsUnread = 0;
};
// Reading the thread's processor clock takes a system call, dearer than the step of a reader
// that spends a unit a node: the clock is read once kClockUnits units or kClockSpends spends
// have passed since the last reading (a spend of more reads it at once), so a file of many small
// steps pays a reading for dozens of them and overruns the processor allowance by at most that.
constexpr int64_t kClockUnits = 4096;
constexpr int32_t kClockSpends = 64;
thread_local WorkMeter tMeter;
thread_local const TWorkOn* tWorkingOn = nullptr;
// Inside a TWorkOn of a file refused before: every spend fails without spending.
thread_local int32_t tRefusedDepth = 0;
thread_local TWorkPauses* tPauses = nullptr;

uint64_t readProcessorClock()
{
    accounts().clockReads.fetch_add(1, std::memory_order_relaxed);
    uint64_t (*clock)() = accounts().processorClock.load(std::memory_order_relaxed);
    return clock ? clock() : osThreadProcessorNs();
}

// The slice of a thread working in slices is spent: it waits for the next one. The clock a test
// drives is one for all threads, so the time paused is taken out of the work's.
bool pauseWork(WorkMeter& m)
{
    if (m.marking)
        m.ns += int64_t(readProcessorClock() - m.clockMark);
    m.nsSeen = m.ns;
    const bool goOn = tPauses->pause(m.ns);
    if (m.marking)
        m.clockMark = readProcessorClock();
    m.unitsUnread = 0;
    m.spendsUnread = 0;
    if (!goOn)
        m.refused = true;  // told to stop: no WARNING, nothing remembered
    return goOn;
}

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

int32_t TCostAccount::accountCount()
{
    TCostAccounts& a = accounts();
    TScopedLock lock(a.lock);
    return a.owners.count();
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
    if (this == &a.all)
        return a.allLimit.load(std::memory_order_relaxed);
    const int64_t owner = a.ownerLimit.load(std::memory_order_relaxed);
    return mIsLevel ? owner * kLevelOwnerLimits : owner;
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
            mRefusals.print(LOG_WARNING, text, what);
    }
    if (refusal)
        *refusal = text;
    return false;
}

void TCostAccount::warnRefused(const TString& text)
{
    TScopedLock lock(accounts().lock);
    mRefusals.print(LOG_WARNING, text);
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

void TCostAccount::setWorkAllowance(int64_t units, int64_t processorNs)
{
    accounts().workUnits.store(units > 0 ? units : kDefaultWorkUnits, std::memory_order_relaxed);
    accounts().workNs.store(processorNs > 0 ? processorNs : kDefaultWorkNs, std::memory_order_relaxed);
    // What was refused under another allowance may fit this one.
    forgetAllRefusedWork();
}

void TCostAccount::setProcessorClock(uint64_t (*clock)(), bool amortised)
{
    accounts().processorClock.store(clock, std::memory_order_relaxed);
    accounts().clockAmortised.store(!clock || amortised, std::memory_order_relaxed);
}

int64_t TCostAccount::processorClockReads()
{
    return accounts().clockReads.load(std::memory_order_relaxed);
}

int64_t TCostAccount::workUnitsAllowance()
{
    return accounts().workUnits.load(std::memory_order_relaxed);
}

int64_t TCostAccount::workNsAllowance()
{
    return accounts().workNs.load(std::memory_order_relaxed);
}

bool TCostAccount::spendWork(int64_t units)
{
    WorkMeter& m = tMeter;
    if (!m.open || !tCurrent)
        return true;
    if (m.refused || tRefusedDepth > 0)
        return false;
    // A stop signal ends the work at this step as a spent allowance does: the player's files are
    // to be written within seconds, and a decode or a load of outside input may take longer.
    if (osStopRequested()) {
        m.refused = true;
        const TString what = tWorkingOn ? tWorkingOn->what() : TString("outside input");
        TLog::printf(LOG_INFO, "%s stopped at its next step: the game is ending", what.c_str());
        return false;
    }
    units = units > 0 ? units : 0;
    m.units += units;
    m.unitsUnread += units;
    m.spendsUnread++;
    const bool due = m.unitsUnread >= kClockUnits || m.spendsUnread >= kClockSpends ||
                     !accounts().clockAmortised.load(std::memory_order_relaxed);
    if (due) {
        m.nsSeen = m.ns + (m.marking ? int64_t(readProcessorClock() - m.clockMark) : 0);
        m.unitsUnread = 0;
        m.spendsUnread = 0;
    }
    const int64_t ns = m.nsSeen;
    if (m.units <= m.unitLimit && ns <= m.nsLimit)
        return !tPauses || !tPauses->sliceSpent(ns) || pauseWork(m);
    m.refused = true;
    // The file whose step it was, and the one the owner asked for when that is another (the
    // effect file of a haptic sound, the bank of a variant, the level of a model).
    const TWorkOn* outermost = tWorkingOn;
    while (outermost && outermost->outer())
        outermost = outermost->outer();
    const TString what = tWorkingOn ? tWorkingOn->what() : TString("outside input");
    const TString asked = outermost ? outermost->what() : what;
    const TString loading = asked != what ? ", loading " + asked : TString();
    TCostAccounts& a = accounts();
    if (m.shareBound && m.units <= m.unitLimit && ns <= m.fileNsLimit) {
        // Cut short by the frame, not by its cost: nothing is remembered, and the same load in a
        // later frame starts again. What was asked for, cut in every frame wherever its work
        // stood, is one line and then its count.
        m.cutShort = true;
        const TString at = asked != what ? ", at " + what : TString();
        const char* after = outermost && outermost->goingOnLater() ? "it goes on in the script's later frames"
                                                                    : "it loads when asked again in a later frame";
        const TString text =
            TString::format("%s cut short: the frame's share of %s ran out (%.1f ms of processor spent%s); %s",
                            asked.c_str(), m.account->owner().c_str(), double(ns) / 1e6, at.c_str(), after);
        TScopedLock lock(a.lock);
        m.account->mRefusals.print(LOG_WARNING, text, "share:" + asked);
        return false;
    }
    // A block wider than a file's allowance is a load's, which its files and scripts share: a file
    // (the one asked for: the bank of a variant) that has spent no more than a file's allowance
    // of its own was cut short by what the load spent before it, which says nothing of the file.
    const TWorkOn* file = nullptr;
    for (const TWorkOn* on = tWorkingOn; on; on = on->outer())
        if (on->remembered())
            file = on;
    const bool sharedByALoad = m.unitLimit > m.fileUnitLimit || m.nsLimit > m.fileNsLimit;
    // Work its owner asks for once, in the load, cut by what the load spent before it: refused,
    // and told so, for nothing asks for it again.
    const TWorkOn* once = nullptr;
    for (const TWorkOn* on = tWorkingOn; on && !once; on = on->outer())
        if (on->askedOnceWhy())
            once = on;
    if (sharedByALoad && once && m.units - once->unitsAtStart() <= m.fileUnitLimit &&
        ns - once->nsAtStart() <= m.fileNsLimit) {
        m.cutShort = true;
        const TString at = once->what() != what ? ", at " + what : TString();
        const TString leftOut = asked != once->what() ? ", loading " + asked : TString();
        const TString text = TString::format(
            "%s refused: the allowance of the load of %s is spent (%lld units and %.2f s of processor spent, %lld "
            "units and %.2f s on it%s)%s; %s",
            once->what().c_str(), m.account->owner().c_str(), (long long)m.units, double(ns) / 1e9,
            (long long)(m.units - once->unitsAtStart()), double(ns - once->nsAtStart()) / 1e9, at.c_str(),
            leftOut.c_str(), once->askedOnceWhy());
        TScopedLock lock(a.lock);
        m.account->mRefusals.print(LOG_WARNING, text, "load:" + once->what());
        return false;
    }
    if (sharedByALoad && file && m.units - file->unitsAtStart() <= m.fileUnitLimit &&
        ns - file->nsAtStart() <= m.fileNsLimit) {
        m.cutShort = true;
        const TString at = file->what() != what ? ", at " + what : TString();
        const TString leftOut = asked != file->what() ? ", loading " + asked : TString();
        const char* after = file->goingOnLater() || (outermost && outermost->goingOnLater())
                                ? "it goes on in the script's later frames"
                                : "it loads when asked again";
        const TString text = TString::format(
            "%s cut short: the allowance of the load of %s ran out (%lld units and %.2f s of processor spent, %lld "
            "units and %.2f s on it%s)%s; %s",
            file->what().c_str(), m.account->owner().c_str(), (long long)m.units, double(ns) / 1e9,
            (long long)(m.units - file->unitsAtStart()), double(ns - file->nsAtStart()) / 1e9, at.c_str(),
            leftOut.c_str(), after);
        TScopedLock lock(a.lock);
        m.account->mRefusals.print(LOG_WARNING, text, "load:" + file->what());
        return false;
    }
    const TString text = TString::format(
        "%s stopped: its work passed the allowance of %s (%lld units and %.2f s of processor spent; at most %lld "
        "units and %.2f s)%s",
        what.c_str(), m.account->owner().c_str(), (long long)m.units, double(ns) / 1e9, (long long)m.unitLimit,
        double(m.nsLimit) / 1e9, loading.c_str());
    TScopedLock lock(a.lock);
    m.account->mRefusals.print(LOG_WARNING, text, "work:" + what);
    // Every file open in the work is refused from now on for the owner it was opened for (a
    // mod's picture in a level's load: the mod): the variant being decoded and the bank it
    // belongs to alike (text is no file, and is not). Their refusals are counted under this
    // WARNING's key.
    for (const TWorkOn* on = tWorkingOn; on; on = on->outer()) {
        TCostAccount* owner = on->account() && on->account() != &a.all ? on->account() : m.account;
        if (!on->remembered() || owner == &a.all)
            continue;
        TArray<TString>& refused = owner->mRefusedWork;
        bool known = false;
        for (int32_t i = 0; i + 1 < refused.count() && !known; i += 2)
            known = refused[i] == on->what();
        if (known)
            continue;
        if (refused.count() >= 2 * kRefusedWorkKept) {
            refused.removeAt(0);
            refused.removeAt(0);
        }
        refused.push(on->what());
        refused.push("work:" + what);
    }
    return false;
}

bool TCostAccount::refusedBefore(const TString& what)
{
    TCostAccount* account = tCurrent;
    if (!account || account == &accounts().all)
        return false;
    TCostAccounts& a = accounts();
    TScopedLock lock(a.lock);
    const TString* stopKey = nullptr;
    const TArray<TString>& refused = account->mRefusedWork;
    for (int32_t i = 0; i + 1 < refused.count() && !stopKey; i += 2)
        if (refused[i] == what)
            stopKey = &refused[i + 1];
    if (!stopKey)
        return false;
    // The stop said why; what follows is counted under the same line.
    account->mRefusals.print(LOG_WARNING,
                             TString::format("%s stopped: its work passed the allowance of %s before, and is not done again "
                                             "until %s is reloaded",
                                             what.c_str(), account->owner().c_str(), account->owner().c_str()),
                             *stopKey);
    return true;
}

void TCostAccount::forgetRefusedWork()
{
    TScopedLock lock(accounts().lock);
    mRefusedWork.clear();
    mReloads.fetch_add(1, std::memory_order_relaxed);
}

void TCostAccount::forgetAllRefusedWork()
{
    TCostAccounts& a = accounts();
    TScopedLock lock(a.lock);
    for (auto& entry : a.owners) {
        entry.second->mRefusedWork.clear();
        entry.second->mReloads.fetch_add(1, std::memory_order_relaxed);
    }
}

bool TCostAccount::workRefused()
{
    return tMeter.open && tCurrent && tMeter.refused;
}

bool TCostAccount::workCutShort()
{
    return tMeter.open && tCurrent && tMeter.cutShort;
}

int64_t TCostAccount::workSpent()
{
    return tMeter.open ? tMeter.units : 0;
}

int64_t TCostAccount::workUnitsLeft()
{
    const WorkMeter& m = tMeter;
    if (!m.open || !tCurrent)
        return INT64_MAX;
    return m.refused || tRefusedDepth > 0 ? 0 : std::max<int64_t>(m.unitLimit - m.units, 0);
}

int64_t TCostAccount::workUnitsForJobs()
{
    const int64_t units = workUnitsLeft();
    if (units == INT64_MAX)
        return units;
    constexpr int64_t kNsPerUnit = kDefaultWorkNs / kDefaultWorkUnits;
    return std::min(units, std::max<int64_t>(workNsLeft(), 0) / kNsPerUnit);
}

int64_t TCostAccount::workNsLeft()
{
    WorkMeter& m = tMeter;
    if (!m.open || !tCurrent)
        return INT64_MAX;
    m.nsSeen = m.ns + (m.marking ? int64_t(readProcessorClock() - m.clockMark) : 0);
    return m.nsLimit - m.nsSeen;
}

int64_t TCostAccount::workNsSpent()
{
    const WorkMeter& m = tMeter;
    if (!m.open)
        return 0;
    return m.ns + (m.marking ? int64_t(readProcessorClock() - m.clockMark) : 0);
}

int64_t TCostAccount::spentElsewhere(int64_t ns)
{
    WorkMeter& m = tMeter;
    if (!m.open || !tCurrent)
        return INT64_MAX;
    m.nsSeen = m.ns + (m.marking ? int64_t(readProcessorClock() - m.clockMark) : 0);
    if (ns > m.nsSeen) {
        m.ns += ns - m.nsSeen;
        m.nsSeen = ns;
    }
    return m.nsLimit - m.nsSeen;
}

int64_t TCostAccount::workNsLeftAsSeen()
{
    const WorkMeter& m = tMeter;
    if (!m.open || !tCurrent)
        return INT64_MAX;
    return m.nsLimit - m.nsSeen;
}

TShareLifted::TShareLifted(int64_t mostNs)
{
    WorkMeter& m = tMeter;
    if (!m.open || !m.shareBound)
        return;
    mLifted = true;
    mNsLimit = m.nsLimit;
    m.nsLimit = std::min(m.fileNsLimit, m.nsSeen + std::max<int64_t>(mostNs, 0));
    m.shareBound = false;
}

TShareLifted::~TShareLifted()
{
    WorkMeter& m = tMeter;
    if (!mLifted || !m.open)
        return;
    m.nsLimit = mNsLimit;
    m.shareBound = true;
}

void TCostAccount::setWorkPauses(TWorkPauses* pauses)
{
    tPauses = pauses;
}

TChargeTo::TChargeTo(TCostAccount* account, int64_t workUnits, int64_t workNs) : mPrevious(tCurrent)
{
    tCurrent = account;
    if (account && !tMeter.open) {
        const TCostAccounts& a = accounts();
        tMeter = WorkMeter();
        tMeter.open = true;
        tMeter.account = account;
        tMeter.unitLimit = workUnits > 0 ? workUnits : a.workUnits.load(std::memory_order_relaxed);
        const int64_t allowanceNs = a.workNs.load(std::memory_order_relaxed);
        tMeter.nsLimit = workNs > 0 ? workNs : allowanceNs;
        tMeter.shareBound = tMeter.nsLimit < allowanceNs;
        tMeter.fileNsLimit = allowanceNs;
        tMeter.fileUnitLimit = a.workUnits.load(std::memory_order_relaxed);
        mOpenedMeter = true;
    }
}

TChargeTo::~TChargeTo()
{
    tCurrent = mPrevious;
    if (mOpenedMeter)
        tMeter = WorkMeter();
}

TWorkOn::TWorkOn(const TString& what, Source source)
    : mPrevious(tWorkingOn), mWhat(what), mSource(source), mAccount(tCurrent), mUnitsAtStart(tMeter.units),
      mNsAtStart(std::max(tMeter.ns, tMeter.nsSeen))
{
    if (remembered() && TCostAccount::refusedBefore(mWhat)) {
        mRefused = true;
        tRefusedDepth++;
    }
    if (tMeter.open && !tMeter.marking) {
        tMeter.marking = true;
        tMeter.clockMark = readProcessorClock();
        mTiming = true;
    }
    tWorkingOn = this;
}

TWorkOn::~TWorkOn()
{
    tWorkingOn = mPrevious;
    if (mRefused)
        tRefusedDepth--;
    if (mTiming && tMeter.open && tMeter.marking) {
        tMeter.ns += int64_t(readProcessorClock() - tMeter.clockMark);
        tMeter.nsSeen = tMeter.ns;
        tMeter.marking = false;
    }
}

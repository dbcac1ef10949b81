#include "audio/music_opening.h"

#include <algorithm>

#include "audio/taudiofilestream.h"
#include "audio/tvorbisdecoder.h"
#include "tlib/base/tcost_account.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tregistry.h"
#include "tlib/base/tresumable_work.h"
#include "tlib/script/tluascript.h"

namespace {

// What a frame gives the scripts of one group: the level's own scripts and streams, in no group,
// get a share as one. INT64_MAX: no limit to keep to.
int64_t shareOf(const TLuaGroupBudget* group)
{
    const int64_t share = group ? group->processorLimit()
                                : TLuaGroupBudget::allGroupsProcessorLimit() /
                                      std::max<int64_t>(1, TLuaGroupBudget::groupsWithScripts());
    return share > 0 ? share : INT64_MAX;
}

// The most an opening may take of a frame: half its owner's share, the other half left to the
// owner's scripts.
int64_t openingPartOf(int64_t share)
{
    return share == INT64_MAX ? share : std::max<int64_t>(1, share / 2);
}

// A slice of at most `part` paid from what the group has left of its frame, and charged to it (no
// group: the level's scripts' part, which has no account); nothing when the frame is spent.
void payFromGroup(TLuaGroupBudget* group, int64_t part, const StreamSlice& slice)
{
    const int64_t given = group ? std::min(group->processorLeftThisFrame(), part) : part;
    if (given <= 0)
        return;  // spent: a later frame
    const int64_t spent = slice(given);
    if (group)
        group->chargeProcessor(spent);
}

}  // namespace

void StreamOwner::payForSlice(const StreamSlice& slice) const
{
    if (payer)
        payer(slice);
    else
        slice(INT64_MAX);
}

void StreamOwner::noteAsked(Registry* registry)
{
    reloadsWhenAsked = account ? account->reloads() : 0;
    switchedOnWhenAsked = account && account != &TCostAccount::level() && switchedOnInModsPage(registry, *account);
    switchedOffSinceAsked = false;
}

bool StreamOwner::modSwitchedOffSinceAsked(Registry* registry) const
{
    if (!switchedOnWhenAsked)
        return false;
    if (switchedOffSinceAsked)
        return true;
    // The switch reloads the account (TCostAccount::forgetRefusedWork): the key is read only after one.
    return account->reloads() != reloadsWhenAsked && registry && !switchedOnInModsPage(registry, *account);
}

bool StreamOwner::switchedOnInModsPage(Registry* registry, const TCostAccount& account)
{
    return registry && registry->getBool("mods.available." + account.owner() + ".active");
}

bool StreamsOfSwitchedOffMods::stopsNow(const TString& path, const StreamOwner& owner, Registry* registry,
                                        bool opening)
{
    if (!owner.modSwitchedOffSinceAsked(registry))
        return false;
    TCostAccount* account = owner.account;
    if (opening)
        TLog::printf(LOG_INFO, "%s %s not played: its mod %s was switched off before it opened", mKind, path.c_str(),
                     account->owner().c_str());
    else
        TLog::printf(LOG_INFO, "%s %s stopped: its mod %s was switched off", mKind, path.c_str(),
                     account->owner().c_str());
    bool known = false;
    for (const Mod& mod : mMods)
        known = known || mod.account == account;
    if (!known)
        mMods.push(Mod{account, false});
    return true;
}

bool StreamsOfSwitchedOffMods::refuses(const TString& path, const StreamOwner& owner, Registry* registry)
{
    for (int32_t i = 0; i < mMods.count(); i++) {
        Mod& mod = mMods[i];
        if (mod.account != owner.account)
            continue;
        if (StreamOwner::switchedOnInModsPage(registry, *mod.account)) {
            mMods.removeAtSwap(i);  // switched on again: its scripts ask anew
            return false;
        }
        if (!mod.refusalTold)
            TLog::printf(LOG_INFO, "%s %s not played: its mod %s is switched off", mKind, path.c_str(),
                         mod.account->owner().c_str());
        mod.refusalTold = true;
        return true;
    }
    return false;
}

StreamOwner StreamOwner::ofScript(TCostAccount* account, TLuaScript& script, std::weak_ptr<const void> alive)
{
    StreamOwner owner;
    owner.account = account;
    TLuaScript* asker = &script;
    TLuaGroupBudget* group = script.groupBudget();  // lives for the run
    owner.payer = [asker, group, alive](const StreamSlice& slice) {
        const int64_t part = openingPartOf(shareOf(group));
        if (alive.expired()) {
            // The script went before its track was open (a script that asks and removes itself):
            // its group's share pays for the rest; the level's scripts' part has no account.
            payFromGroup(group, part, slice);
            return;
        }
        asker->runAsCurrent([&] {
            const int64_t given = std::min(TLuaScript::processorLeftForCurrent(), part);
            if (given <= 0)
                return;  // spent: a later frame
            // The slice ran on a thread of its own while the frame waited: the script's share
            // pays for it, as for the script's own time.
            TLuaScript::chargeProcessorToCurrent(slice(given));
        });
    };
    return owner;
}

StreamOwner StreamOwner::ofMod(TCostAccount* account, TLuaGroupBudget* group)
{
    StreamOwner owner;
    owner.account = account;
    owner.payer = [group](const StreamSlice& slice) { payFromGroup(group, openingPartOf(shareOf(group)), slice); };
    return owner;
}

StreamOwner StreamOwner::ofLevel(int64_t* spentThisFrame)
{
    StreamOwner owner;
    owner.account = &TCostAccount::level();
    owner.payer = [spentThisFrame](const StreamSlice& slice) {
        // The level's openings of a frame share one part: the first ones asked go on first.
        const int64_t part = openingPartOf(shareOf(nullptr));
        if (part == INT64_MAX)
            slice(INT64_MAX);
        else if (*spentThisFrame < part)
            *spentThisFrame += slice(part - *spentThisFrame);
    };
    return owner;
}

StreamOpening::StreamOpening(const TString& path, TCostAccount* account)
    : mPath(path), mStream(new TAudioFileStreamDecoder<TVorbisDecoder>())
{
    mWork = new TResumableWork(account, [this] {
        // Named, so that the meter's WARNING tells which file, and remembered when it costs too
        // much: asked for again, it is refused at once and counted.
        TWorkOn on(mPath);
        if (on.refused()) {
            mStoppedForCost = true;
            return false;
        }
        mFound = mStream->open(mPath, true);
        mStoppedForCost = TCostAccount::workRefused();
        return mFound && mStream->decoder.isOpen();
    });
}

StreamOpening::~StreamOpening()
{
    // The work first: it may still be reading into the stream.
    delete mWork;
    delete mStream;
}

StreamOpening::Result StreamOpening::resume(int64_t sliceNs, int64_t* spentNs)
{
    mWork->resume(sliceNs, spentNs);
    return outcome();
}

StreamOpening::Result StreamOpening::outcome() const
{
    switch (mWork->state()) {
    case TResumableWork::State::Working:
        return Result::Opening;
    case TResumableWork::State::Done:
        return Result::Opened;
    case TResumableWork::State::Failed:
        break;
    }
    if (mStoppedForCost)
        return Result::TooCostly;
    return mFound ? Result::Undecodable : Result::Missing;
}

TAudioFileStreamDecoder<TVorbisDecoder>* StreamOpening::takeStream()
{
    if (mWork->state() != TResumableWork::State::Done)
        return nullptr;
    TAudioFileStreamDecoder<TVorbisDecoder>* stream = mStream;
    mStream = nullptr;
    return stream;
}

bool StreamRefusals::refusedBefore(TCostAccount* account, const TString& path)
{
    for (int32_t i = 0; i < mRefused.count(); i++) {
        const Refused& r = mRefused[i];
        if (r.account != account || r.path != path)
            continue;
        // Forgotten once the owner is reloaded (a level's load, a mod switched off and on).
        if (r.reloads != account->reloads()) {
            mRefused.removeAtSwap(i);
            return false;
        }
        account->warnRefused(r.text);
        return true;
    }
    return false;
}

void StreamRefusals::refuse(TCostAccount* account, const TString& path, const TString& text)
{
    account->warnRefused(text);
    if (mRefused.count() >= kKept)
        mRefused.removeAt(0);
    mRefused.push(Refused{account, account->reloads(), path, text});
}

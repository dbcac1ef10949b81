#include "audio/music_opening.h"

#include <algorithm>

#include "audio/taudiofilestream.h"
#include "audio/tvorbisdecoder.h"
#include "tlib/base/tcost_account.h"
#include "tlib/base/tresumable_work.h"
#include "tlib/script/tluascript.h"

StreamOwner StreamOwner::ofScripts(TCostAccount* account, TLuaGroupBudget* group)
{
    StreamOwner owner;
    owner.account = account;
    owner.sliceNs = [group]() -> int64_t {
        const int64_t share = group ? group->processorLimit()
                                    : TLuaGroupBudget::allGroupsProcessorLimit() /
                                          std::max<int64_t>(1, TLuaGroupBudget::groupsWithScripts());
        if (share <= 0)
            return INT64_MAX;  // no limit to keep to
        return std::max<int64_t>(1, share / 2);
    };
    return owner;
}

StreamOwner StreamOwner::ofLevel()
{
    return ofScripts(&TCostAccount::level(), nullptr);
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

#include "world/scene/environment_asked_sky.h"

#include "tlib/base/tcost_account.h"
#include "tlib/base/tresumable_work.h"

AskedSky::AskedSky(SkyboxCubemap& sky, const TString& name, const TString& path, TCostAccount* account,
                   SkyPayer payer)
    : mName(name), mPath(path), mSky(sky), mAccount(account), mPayer(std::move(payer))
{
    mWork = new TResumableWork(account, [this, &sky] {
        // Named, so that the meter's WARNING tells which file, and remembered when it costs too
        // much: asked for again, it is refused at once.
        TWorkOn on(mPath);
        if (on.refused())
            return false;
        mRead = sky.read(mPath);
        return mRead != nullptr;
    });
}

AskedSky::~AskedSky()
{
    delete mWork;
}

AskedSky::State AskedSky::advance()
{
    const SkySlice slice = [this](int64_t sliceNs) {
        int64_t spent = 0;
        if (mWork->resume(sliceNs, &spent) != TResumableWork::State::Done || spent >= sliceNs)
            return spent;
        // Read: what is left of the slice goes to the upload.
        return spent + upload(sliceNs == INT64_MAX ? sliceNs : sliceNs - spent);
    };
    if (mWork->state() == TResumableWork::State::Failed || mUploaded)
        return state();
    if (mPayer)
        mPayer(slice);
    else
        slice(INT64_MAX);
    return state();
}

int64_t AskedSky::upload(int64_t sliceNs)
{
    // Timed as the read's slices are, on the clock of the running work (the one tests drive);
    // the slice's end is no refusal: the rest goes on in the next one.
    TChargeTo charge(mAccount, 0, sliceNs);
    TWorkOn on(mPath, TWorkOn::Source::Text);
    do
        mUploaded = mSky.uploadStep(*mRead);
    while (!mUploaded && TCostAccount::workNsLeft() > 0);
    return TCostAccount::workNsSpent();
}

AskedSky::State AskedSky::state() const
{
    switch (mWork->state()) {
    case TResumableWork::State::Working: return State::Reading;
    case TResumableWork::State::Done: return mUploaded ? State::Read : State::Reading;
    case TResumableWork::State::Failed: break;
    }
    return State::Failed;
}

std::unique_ptr<SkyboxCubemap::Read> AskedSky::take()
{
    if (state() != State::Read)
        return nullptr;
    return std::move(mRead);
}

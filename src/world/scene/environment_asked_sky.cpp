#include "world/scene/environment_asked_sky.h"

#include "tlib/base/tcost_account.h"
#include "tlib/base/tresumable_work.h"

AskedSky::AskedSky(SkyboxCubemap& sky, const TString& name, const TString& path, TCostAccount* account,
                   SkyPayer payer)
    : mName(name), mPath(path), mPayer(std::move(payer))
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
        mWork->resume(sliceNs, &spent);
        return spent;
    };
    if (mPayer)
        mPayer(slice);
    else
        slice(INT64_MAX);
    return state();
}

AskedSky::State AskedSky::state() const
{
    switch (mWork->state()) {
    case TResumableWork::State::Working: return State::Reading;
    case TResumableWork::State::Done: return State::Read;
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

#include "tlib/base/tresumable_work.h"

#include <cstdint>

// The worker thread: decoders keep their state on its stack between slices (libpng and libjpeg
// return by long jumps within it), so it needs more than the default stack.
class TResumableWork::Worker : public TThread {
public:
    explicit Worker(TResumableWork& work) : TThread("resumable work"), mWork(work) {}
    ~Worker() override
    {
        if (mHandle)
            joinHandle(mHandle);
    }
    void begin() { mHandle = startWithStack(this, kStackBytes); }
    bool started() const { return mHandle != nullptr; }
    void run() override { mWork.runOnWorker(); }

private:
    static constexpr uint32_t kStackBytes = 1u << 20;
    TResumableWork& mWork;
    OsThread* mHandle = nullptr;
};

TResumableWork::TResumableWork(TCostAccount* account, std::function<bool()> work)
    : mAccount(account), mWork(std::move(work))
{
}

TResumableWork::~TResumableWork()
{
    if (mOnWorker && mState == State::Working) {
        mStop = true;
        mGo.release();
        mPaused.wait();
    }
    delete mWorker;
}

TResumableWork::State TResumableWork::resume(int64_t sliceNs, int64_t* spentNs)
{
    if (spentNs)
        *spentNs = 0;
    if (mState != State::Working)
        return mState;
    const int64_t before = mSpentNs;
    mSliceNs = sliceNs > 0 ? sliceNs : 1;
    if (!mWorker && sliceNs == INT64_MAX) {
        // No slice to keep to: at one go, here.
        runOnWorker();
        if (spentNs)
            *spentNs = mSpentNs;
        return mState;
    }
    if (!mWorker) {
        // Told before the thread starts: its body may run before begin() returns.
        mOnWorker = true;
        mWorker = new Worker(*this);
        mWorker->begin();
        if (!mWorker->started()) {
            mOnWorker = false;
            // No thread to spare: the work runs here, at one go, as it would have without slices.
            runOnWorker();
            if (spentNs)
                *spentNs = mSpentNs;
            return mState;
        }
    }
    mGo.release();
    mPaused.wait();
    if (spentNs)
        *spentNs = mSpentNs - before;
    return mState;
}

bool TResumableWork::sliceSpent(int64_t ns)
{
    return ns - mSliceStartNs >= mSliceNs;
}

bool TResumableWork::pause(int64_t ns)
{
    mSpentNs = ns;
    mPaused.release();
    mGo.wait();
    mSliceStartNs = ns;
    return !mStop;
}

void TResumableWork::runOnWorker()
{
    const bool onWorker = mOnWorker;
    if (onWorker)
        mGo.wait();
    bool done = false;
    if (!mStop) {
        TChargeTo charge(mAccount);
        if (onWorker)
            TCostAccount::setWorkPauses(this);
        mSliceStartNs = 0;
        done = mWork();
        mSpentNs = TCostAccount::workNsSpent();
        TCostAccount::setWorkPauses(nullptr);
    }
    mState = done ? State::Done : State::Failed;
    if (onWorker)
        mPaused.release();
}

// TResumableWork: work on outside input done in slices across frames. An ordinary picture of a
// few megapixels takes tens of milliseconds to decode, and twelve mods share a frame's processor
// allowance (8 ms each): a decode stopped where the frame's share ran out, and remembered as
// refused, never showed. Instead the work runs on a thread of its own, one slice at a time: the
// caller gives it what is left of the frame's share and waits; the work pauses at the first step
// of its meter (TCostAccount::spendWork) past that slice, its decoder's state kept, and goes on
// at the next slice. Only one of the two threads runs at any time, so the work may touch what
// the caller's thread owns, as if it ran there.
//
// Its own cost is bounded as a load's is: the work is charged to `account` with the whole
// allowance of a charged block (TChargeTo), spent by its steps and its processor time alone
// (time paused is not its). Past that it stops with the meter's one WARNING and is remembered
// as refused, as any file too costly is.
//
//   TResumableWork load(account, [&] { return decode(bytes, image); });
//   ... each frame:
//   if (load.resume(shareLeft, &spent) == TResumableWork::State::Working) return;  // next frame
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "tlib/base/tcost_account.h"
#include "tlib/base/tthread.h"

class TResumableWork : private TWorkPauses {
public:
    enum class State { Working, Done, Failed };

    // Nothing runs until the first resume.
    TResumableWork(TCostAccount* account, std::function<bool()> work);
    // Work not finished is told to stop at its next step (nothing remembered of it) and waited for.
    ~TResumableWork() override;
    TResumableWork(const TResumableWork&) = delete;
    TResumableWork& operator=(const TResumableWork&) = delete;

    // Lets the work run for about `sliceNs` of its processor time (at least one step) and
    // returns its state then: still working, done (work returned true) or failed. `spentNs`
    // (when given) gets the processor time the slice took, for the caller to charge to whoever
    // waited for it.
    State resume(int64_t sliceNs, int64_t* spentNs = nullptr);
    State state() const { return mState; }
    // Processor time the work has spent in all its slices.
    int64_t spentNs() const { return mSpentNs; }

private:
    class Worker;
    bool sliceSpent(int64_t ns) override;
    bool pause(int64_t ns) override;
    void runOnWorker();

    TCostAccount* mAccount;
    std::function<bool()> mWork;
    Worker* mWorker = nullptr;
    TSemaphore mGo{0, 1};      // the caller hands the worker a slice (or the word to stop)
    TSemaphore mPaused{0, 1};  // the worker hands the caller back its thread
    State mState = State::Working;
    bool mStop = false;
    bool mOnWorker = false;  // the work runs on its thread (else at one go on the caller's)
    int64_t mSliceNs = 0;
    int64_t mSliceStartNs = 0;
    int64_t mSpentNs = 0;
};

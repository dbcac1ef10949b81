// GridWalkMeter: lets a walk over a whole grid pause where a work meter says. Building a large
// model's caches ahead of its making runs in slices on a worker that pauses only inside a
// spend; a walk of a 256^3 grid in one go holds a slice tens of milliseconds past its end. A
// walk given a meter tells it the cells it has walked as it goes (a row or a run at a time),
// and the meter spends them a step's worth at a time; when a spend is refused the walk stops
// and says so. Walks given no meter (every other caller) run as they always did.
//
//   GridWalkMeter meter([](int64_t cells) { return spendOnCells(cells); });
//   if (!grid->rebuildRowSpans(&meter)) return false;  // allowance spent: the grid is dropped
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

class GridWalkMeter {
public:
    // About a millisecond of walking. A step ends at the first row (or run) past the bound, so
    // it walks at most this many cells plus one row of the grid.
    static constexpr int64_t kCellsPerStep = int64_t(1) << 18;

    // `spend` is told the cells walked since its last call and says whether to go on.
    explicit GridWalkMeter(std::function<bool(int64_t cells)> spend) : mSpend(std::move(spend)) {}

    // Counts `cells` more walked, spending them once a step's worth has gathered. False once
    // a spend was refused: the walk ends there.
    bool walked(int64_t cells)
    {
        mPending += cells;
        return mPending < kCellsPerStep ? !mStopped : spendPending();
    }
    // Spends what has gathered (a walk's tail), so the next walk starts a step afresh.
    bool spendPending()
    {
        if (!mStopped && mPending > 0)
            mStopped = !mSpend(mPending);
        mPending = 0;
        return !mStopped;
    }
    bool stopped() const { return mStopped; }

private:
    std::function<bool(int64_t)> mSpend;
    int64_t mPending = 0;
    bool mStopped = false;
};

// For walks whose meter is optional: true (go on) without one.
inline bool walkedOn(GridWalkMeter* meter, int64_t cells)
{
    return !meter || meter->walked(cells);
}

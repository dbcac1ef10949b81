// TLogRepeats: keeps a source that reports the same thing again and again (a script whose tick
// fails in every frame, or is cut short by its budget in every frame) from flooding the log. The
// first report of a thing is logged as it comes; its repeats are counted, and the count is logged
// as one line each time it reaches 10, 100, 1,000 and so on. What makes two reports the same is
// their key (the text itself unless the caller names one). A source remembers its last kKeys
// things (or as many as it was made for), so that those that fail in turn are each told once.
// Owned by its source; one thread at a time.
//
//   TLogRepeats repeats;
//   repeats.print(LOG_ERROR, error, errorWithoutItsLine);   // every frame; logs 1, 10, 100, ...
#pragma once

#include <cstdint>
#include <vector>

#include "tlib/base/tstring.h"

class TLogBudget;

class TLogRepeats {
public:
    static constexpr int32_t kKeys = 8;

    TLogRepeats() : TLogRepeats(kKeys) {}
    // A source that may report up to `keys` things in turn (at least one); each key remembered
    // is compared at every report, so the number stays small.
    explicit TLogRepeats(int32_t keys) : mSeen(size_t(keys < 1 ? 1 : keys)) {}

    // Logs the text at the level unless its key was seen before; a repeat is counted, and logged
    // with its count when that reaches a power of ten. A line to be logged is charged to the
    // budget when one is given, and left out past it. True when a line was logged.
    bool print(int32_t level, const TString& text, const TString& key, TLogBudget* budget = nullptr);
    bool print(int32_t level, const TString& text) { return print(level, text, text); }
    // Times the key was reported so far (0 when it is not remembered).
    int64_t count(const TString& key) const;

private:
    struct Seen {
        TString key;
        int64_t count = 0;
        int64_t nextTold = 10;
    };
    std::vector<Seen> mSeen;
    size_t mNext = 0;  // the place the next new key takes
};

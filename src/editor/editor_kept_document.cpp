// The editor's document kept for a stop (see editor_kept_document.h).
#include "editor/editor_kept_document.h"

#include <utility>

// Keeps one held document and one note of the last recovery copy behind a single mutex, so a
// watchdog thread and the main thread each see them whole. The two are independent: keep and
// forget leave the written note as it was.
bool KeptDocument::holds(const State& state)
{
    std::lock_guard<std::mutex> lock(mLock);
    return mHeld && mDocument.state == state;
}

void KeptDocument::keep(Document document)
{
    std::lock_guard<std::mutex> lock(mLock);
    mDocument = std::move(document);
    mHeld = true;
}

void KeptDocument::forget()
{
    std::lock_guard<std::mutex> lock(mLock);
    if (!mHeld)
        return;
    mHeld = false;
    mDocument = Document();
}

bool KeptDocument::take(Document& out)
{
    std::lock_guard<std::mutex> lock(mLock);
    // When nothing is held, out stays untouched, so callers must check the result first.
    if (mHeld)
        out = mDocument;
    return mHeld;
}

bool KeptDocument::wasWritten(const State& state)
{
    std::lock_guard<std::mutex> lock(mLock);
    return mWritten && mWrittenState == state;
}

std::string KeptDocument::writtenCopy()
{
    std::lock_guard<std::mutex> lock(mLock);
    return mWrittenCopy;
}

void KeptDocument::noteWritten(const State& state, const std::string& copy)
{
    std::lock_guard<std::mutex> lock(mLock);
    mWritten = true;
    mWrittenState = state;
    mWrittenCopy = copy;
}

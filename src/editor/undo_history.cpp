#include "editor/undo_history.h"

#include "tlib/base/tstream.h"

TUndoHistory::TUndoHistory(TUndoable* target, int32_t maxEntries) : mTarget(target), mMaxEntries(maxEntries)
{
}

TUndoHistory::~TUndoHistory()
{
    clear();
}

void TUndoHistory::clear()
{
    for (Entry& e : mEntries)
        delete e.stream;
    mEntries.clear();
    mPosition = 0;
    mLastSerial = 0;
}

int32_t TUndoHistory::push()
{
    while (mEntries.count() > mPosition) {
        delete mEntries.last().stream;
        mEntries.pop();
    }
    if (mEntries.count() > mMaxEntries) {
        delete mEntries[0].stream;
        mEntries.removeAt(0);
    }
    const int32_t serial = ++mLastSerial;
    TMemoryStream* stream = new TMemoryStream;
    mTarget->saveState(*stream, mEntries.isEmpty() ? nullptr : mEntries.last().stream);
    mEntries.push(Entry{serial, stream});
    mPosition = mEntries.count();
    return mEntries.count();
}

bool TUndoHistory::undo()
{
    if (!canUndo())
        return false;
    mPosition--;
    restore(mPosition - 1);
    return true;
}

bool TUndoHistory::redo()
{
    if (!canRedo())
        return false;
    restore(mPosition);
    mPosition++;
    return true;
}

void TUndoHistory::restore(int32_t index)
{
    TMemoryStream* s = mEntries[index].stream;
    s->setReadPos(0);
    mTarget->restoreState(*s, int32_t(s->getSize()));
}

int32_t TUndoHistory::currentSerial() const
{
    return mPosition > 0 && mPosition <= mEntries.count() ? mEntries[mPosition - 1].serial : 0;
}

const TMemoryStream* TUndoHistory::snapshot(int32_t index) const
{
    return index >= 0 && index < mEntries.count() ? mEntries[index].stream : nullptr;
}

/*
 * Keeps the states of one target as a list of entries, each either a stream or an object of the
 * target's own, and owns both kinds. mPosition is one past the present entry, so entries from
 * mPosition on are the redo states. push() cuts those off before it adds, while undo() and redo()
 * only move the position and hand an entry back to the target.
 */
#include "editor/undo_history.h"

#include "tlib/base/tstream.h"

#include <cstring>

TUndoHistory::TUndoHistory(TUndoable* target, int32_t maxEntries) : mTarget(target), mMaxEntries(maxEntries)
{
}

TUndoHistory::~TUndoHistory()
{
    clear();
}

void TUndoHistory::release(Entry& e)
{
    delete e.stream;
    delete e.object;
    e.stream = nullptr;
    e.object = nullptr;
}

void TUndoHistory::clear()
{
    for (Entry& e : mEntries)
        release(e);
    mEntries.clear();
    mPosition = 0;
    mLastSerial = 0;
}

int32_t TUndoHistory::push()
{
    while (mEntries.count() > mPosition) {
        release(mEntries.last());
        mEntries.pop();
    }
    // Trimming comes before the push, so with a maximum of 64 a list of 65 drops to 64 and ends at
    // 65 again.
    if (mEntries.count() > mMaxEntries) {
        release(mEntries[0]);
        mEntries.removeAt(0);
    }
    const int32_t serial = ++mLastSerial;
    Entry entry{serial, nullptr, mTarget->takeSnapshot()};
    if (!entry.object) {
        entry.stream = new TMemoryStream;
        // After the trimming above, the last entry is the present state; its stream is null if the
        // target gave an object then.
        mTarget->saveState(*entry.stream, mEntries.isEmpty() ? nullptr : mEntries.last().stream);
    }
    mEntries.push(entry);
    mPosition = mEntries.count();
    return mEntries.count();
}

bool TUndoHistory::undo()
{
    if (!canUndo())
        return false;
    mPosition--;
    // At position 3 the present entry is index 2; undo sets the position to 2 and restores index
    // 1.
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
    Entry& e = mEntries[index];
    if (e.object) {
        mTarget->restoreSnapshot(*e.object);
        return;
    }
    e.stream->setReadPos(0);
    mTarget->restoreState(*e.stream, int32_t(e.stream->getSize()));
}

int32_t TUndoHistory::currentSerial() const
{
    return mPosition > 0 && mPosition <= mEntries.count() ? mEntries[mPosition - 1].serial : 0;
}

bool TUndoHistory::isAtStateOf(int32_t serial) const
{
    const int32_t current = currentSerial();
    if (current == serial)
        return true;
    if (current == mComparedCurrent && serial == mComparedOther)
        return mComparedSame;
    const Entry* here = current ? &mEntries[mPosition - 1] : nullptr;
    const Entry* there = nullptr;
    for (const Entry& e : mEntries)
        if (e.serial == serial)
            there = &e;
    bool same = false;
    // Entries of different kinds are never compared and count as different.
    if (here && there && here->object && there->object)
        same = mTarget->sameSnapshots(*here->object, *there->object);
    else if (here && there && here->stream && there->stream)
        same = here->stream->getSize() == there->stream->getSize() &&
               memcmp(here->stream->getData(), there->stream->getData(), size_t(here->stream->getSize())) == 0;
    mComparedCurrent = current;
    mComparedOther = serial;
    mComparedSame = same;
    return same;
}

const TMemoryStream* TUndoHistory::snapshot(int32_t index) const
{
    return index >= 0 && index < mEntries.count() ? mEntries[index].stream : nullptr;
}

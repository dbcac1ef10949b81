// Undo by whole-state snapshots. An object whose whole state can be written to a stream and read
// back implements TUndoable; a TUndoHistory keeps a bounded list of its snapshots, each with a
// serial number, and moves a position through them for undo and redo. The editor keeps one with
// a maximum of 64; every finished edit pushes one snapshot.
// A target may instead hand out its snapshots as objects of its own (takeSnapshot): each still
// stands for the whole state, but consecutive ones can share what did not change, so that a
// push and a restore cost what changed rather than the size of the state.
//
//   TUndoHistory history(&editor, 64);
//   history.push();                     // after the load: the first state, never undone
//   ... edit ...; history.push();
//   history.undo();                     // restores the state after the load
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"

class TInputStream;
class TMemoryStream;
class TOutputStream;

// A whole state kept as an object of the target's own.
class TUndoSnapshot {
public:
    virtual ~TUndoSnapshot() {}
};

// An object whose whole state can be saved to a stream and restored from one.
class TUndoable {
public:
    virtual ~TUndoable() {}
    // Replaces the whole state by the byteCount bytes of the stream.
    virtual bool restoreState(TInputStream& in, int32_t byteCount) = 0;
    // Writes the whole state. `previous` is the snapshot pushed just before, or null.
    virtual bool saveState(TOutputStream& out, TMemoryStream* previous) = 0;
    // The whole state as an object; null: the history keeps the stream of saveState instead.
    virtual TUndoSnapshot* takeSnapshot() { return nullptr; }
    // Replaces the whole state by one that takeSnapshot gave.
    virtual bool restoreSnapshot(const TUndoSnapshot& snapshot)
    {
        (void)snapshot;
        return false;
    }
    // Whether two snapshots that takeSnapshot gave stand for the same state.
    virtual bool sameSnapshots(const TUndoSnapshot& a, const TUndoSnapshot& b) const { return &a == &b; }
};

class TUndoHistory {
public:
    // The target is not owned. At most maxEntries + 1 snapshots are kept.
    TUndoHistory(TUndoable* target, int32_t maxEntries);
    ~TUndoHistory();
    TUndoHistory(const TUndoHistory&) = delete;
    TUndoHistory& operator=(const TUndoHistory&) = delete;

    // Drops every snapshot; the next push has serial 1.
    void clear();
    // Drops the redo states (and the oldest entry past the maximum) and snapshots the target.
    // Returns the new count.
    int32_t push();
    // The first entry is the state after load and is never undone.
    bool canUndo() const { return mPosition > 1; }
    bool canRedo() const { return mPosition < mEntries.count(); }
    bool undo();
    bool redo();
    // The serial of the present snapshot, 0 when there is none.
    int32_t currentSerial() const;
    // Whether the present state is the one of the snapshot with that serial: the same snapshot,
    // or one that holds the same state (a step that changed nothing, or one undone by hand);
    // false when that snapshot is no longer kept. Compared once per position and serial.
    bool isAtStateOf(int32_t serial) const;
    int32_t count() const { return mEntries.count(); }
    int32_t position() const { return mPosition; }
    int32_t maxEntries() const { return mMaxEntries; }
    // The bytes of a snapshot (oldest first), for comparisons; null for a snapshot object.
    const TMemoryStream* snapshot(int32_t index) const;

private:
    struct Entry {
        int32_t serial;
        TMemoryStream* stream;  // null when the target gave an object
        TUndoSnapshot* object;
    };
    static void release(Entry& e);
    void restore(int32_t index);

    TUndoable* mTarget;
    TArray<Entry> mEntries;
    int32_t mMaxEntries;
    int32_t mPosition = 0;
    int32_t mLastSerial = 0;
    // The last answer of isAtStateOf, for the serials it compared.
    mutable int32_t mComparedCurrent = -1;
    mutable int32_t mComparedOther = -1;
    mutable bool mComparedSame = false;
};

/*
 * Turns single window events into one ordered list of small records and hands that list over in
 * one piece. Keyboard, mouse and touch calls all append through the same function, which merges
 * mouse movement and bounds the length, so order between devices survives. Touches also pass
 * through a table of finger slots that outlives each handover, so a finger held across several
 * passes keeps its id.
 */
#include "game/input/input_devices.h"

#include "tlib/base/tlog.h"

void InputDevices::add(Record::Kind kind, int32_t a, int32_t b, int32_t c)
{
    // A run of pointer places and motion with nothing between is one place and one motion:
    // the last place and the sum (a moving mouse reports both many times a frame).
    const int32_t n = mRecords.count();
    // Pointer 10,10, motion 1,0, pointer 12,10, motion 2,0 ends as pointer 12,10 and motion 3,0. A
    // click or key between them stops the merge, so it keeps the place where it happened.
    if (n > 0) {
        Record& last = mRecords[n - 1];
        if (kind == Record::Motion && last.kind == Record::Motion) {
            last.a += a;
            last.b += b;
            return;
        }
        Record* place = last.kind == Record::Pointer ? &last
                        : (last.kind == Record::Motion && n > 1 && mRecords[n - 2].kind == Record::Pointer) ? &mRecords[n - 2]
                                                                                                          : nullptr;
        if (kind == Record::Pointer && place) {
            place->a = a;
            place->b = b;
            return;
        }
    }
    if (mRecords.count() >= kLimit) {
        TLog::printf(LOG_WARNING, "Input devices: more than %d events unread, the oldest dropped", int(kLimit));
        // At 4096 records the newer 2048 stay, so the copy runs once per 2048 further records, not
        // on each one.
        TArray<Record> rest;
        for (int32_t i = kLimit / 2; i < mRecords.count(); i++)
            rest.push(mRecords[i]);
        mRecords = rest;
    }
    Record r;
    r.kind = kind;
    r.a = a;
    r.b = b;
    r.c = c;
    mRecords.push(r);
}

void InputDevices::keyDown(int32_t code)
{
    add(Record::KeyDown, code);
}

void InputDevices::keyUp(int32_t code)
{
    add(Record::KeyUp, code);
}

void InputDevices::character(uint32_t c)
{
    if (c != 0 && c <= 0x10FFFF)
        add(Record::Character, int32_t(c));
}

void InputDevices::button(int32_t button, bool down)
{
    add(down ? Record::ButtonDown : Record::ButtonUp, button);
}

void InputDevices::pointer(int32_t x, int32_t y)
{
    add(Record::Pointer, x, y);
}

void InputDevices::motion(int32_t dx, int32_t dy)
{
    if (dx != 0 || dy != 0)
        add(Record::Motion, dx, dy);
}

void InputDevices::wheel(int32_t notches)
{
    if (notches != 0)
        add(Record::Wheel, notches * 120);
}

void InputDevices::touch(int32_t kind, int64_t finger, int32_t x, int32_t y, int32_t surfaceWidth,
                         int32_t surfaceHeight)
{
    mSurfaceWidth = surfaceWidth;
    mSurfaceHeight = surfaceHeight;
    int32_t index = -1;
    // A released slot still holds its old finger number, so the used flag must be checked too.
    for (int32_t i = 0; i < mFingers.count(); i++)
        if (mFingerUsed[i] && mFingers[i] == finger)
            index = i;
    if (kind == 1) {
        if (index < 0) {
            // With ids 1 and 2 down, lifting the first gives the next new finger id 1 again.
            for (int32_t i = 0; i < mFingers.count() && index < 0; i++)
                if (!mFingerUsed[i])
                    index = i;
            if (index < 0) {
                index = mFingers.count();
                mFingers.push(0);
                mFingerUsed.push(0);
            }
            mFingers[index] = finger;
            mFingerUsed[index] = 1;
        }
        add(Record::TouchDown, index + 1, x, y);
        return;
    }
    // A finger that was never down (it touched before the window had the focus) is no touch.
    if (index < 0)
        return;
    if (kind == 2) {
        add(Record::TouchMove, index + 1, x, y);
    } else if (kind == 3) {
        add(Record::TouchUp, index + 1, x, y);
        mFingerUsed[index] = 0;
    }
}

void InputDevices::take(TArray<Record>& out)
{
    out = mRecords;
    mRecords.clear();
}

void InputDevices::clear()
{
    // No up records are queued here; a finger still touching is ignored until its next down.
    mRecords.clear();
    mFingers.clear();
    mFingerUsed.clear();
}

/*
 * Moves raw bytes, typed values and terminated text through abstract input and output streams, and
 * supplies two streams held in memory: a growing block and a growing ring. Typed reads and text go
 * through the virtual read; output goes through write, which may gather bytes in a buffer before
 * handing them to the virtual writeRaw. Typed calls report failure through a sticky error flag,
 * while the raw byte calls return false and leave the flag alone. Buffered output reaches its
 * target only when the buffer fills, on flush, or when the buffer size is changed.
 */
#include "tlib/base/tstream.h"

#include "tlib/base/tlog.h"
#include "tlib/base/tmem/tmem.h"
#include "tlib/base/tstring.h"

#include <cstring>
#include <limits>

namespace {

// Copying and skipping go through one stack buffer of this size; nothing is allocated.
constexpr uint64_t ChunkSize = 4096;

// Swaps from both ends towards the middle, so 11 22 33 44 becomes 44 33 22 11; a width of 1
// changes nothing.
void reverseBytes(uint8_t* bytes, uint32_t width)
{
    for (uint32_t i = 0; i < width / 2; ++i) {
        uint8_t t = bytes[i];
        bytes[i] = bytes[width - 1 - i];
        bytes[width - 1 - i] = t;
    }
}

} // namespace

// ---- TInputStream ----------------------------------------------------------------------------

TInputStream::~TInputStream() = default;

// A stream that cannot tell where it ends keeps this answer; loops over it then stop at the first
// failed read.
bool TInputStream::atEnd()
{
    return false;
}

// False tells skipBytes that nothing was skipped, and it reads the bytes and throws them away
// instead.
bool TInputStream::skip(uint64_t)
{
    return false;
}

bool TInputStream::readBytes(void* buffer, uint64_t count)
{
    if (!read(buffer, count))
        return false;
    mBytesRead += count;
    return true;
}

bool TInputStream::readTyped(void* value, uint32_t width, bool swap)
{
    if (!read(value, width)) {
        // The typed readers pass an uninitialised variable, so a failed read has to leave a
        // defined value: they return 0, and the caller learns of the failure from the error flag.
        memset(value, 0, width);
        mError = 1;
        return false;
    }
    mBytesRead += width;
    // Byte order 1 keeps the bytes as they lie in memory; with any other value they are reversed
    // after the read.
    if (swap && mByteOrder != 1)
        reverseBytes(static_cast<uint8_t*>(value), width);
    return true;
}

bool TInputStream::readBool()
{
    uint8_t v;
    readTyped(&v, 1, false);
    return v != 0;
}

#define SKV_TYPED_READ(Name, Type, Swap) \
    Type TInputStream::Name()            \
    {                                    \
        Type v;                          \
        readTyped(&v, sizeof(v), Swap);  \
        return v;                        \
    }
// Float and double are never reversed, whatever the byte order. The write table below makes the
// same choice, and the two must change together or written values no longer read back.
SKV_TYPED_READ(readInt8, int8_t, false)
SKV_TYPED_READ(readUInt8, uint8_t, false)
SKV_TYPED_READ(readInt16, int16_t, true)
SKV_TYPED_READ(readUInt16, uint16_t, true)
SKV_TYPED_READ(readInt32, int32_t, true)
SKV_TYPED_READ(readUInt32, uint32_t, true)
SKV_TYPED_READ(readInt64, int64_t, true)
SKV_TYPED_READ(readUInt64, uint64_t, true)
SKV_TYPED_READ(readFloat, float, false)
SKV_TYPED_READ(readDouble, double, false)
#undef SKV_TYPED_READ

namespace {

// Shared loop of readLine and readCString: collects bytes into a memory stream (inline for
// the usual short line) until a terminator, a short read or the end of the stream.
TString readTerminated(TInputStream& in, bool lineMode)
{
    TMemoryStream text;
    // Asking for the end before each byte lets text that stops at the end of the stream return
    // without raising the error flag, which a read past the end would do.
    if (!in.atEnd()) {
        while (!in.hasError()) {
            uint8_t c = in.readUInt8();
            if (in.hasError() || c == 0 || (lineMode && c == '\n'))
                break;
            // In line mode a carriage return is dropped wherever it stands, not just before the
            // newline: "A\rB\r\n" gives "AB".
            if (!(lineMode && c == '\r'))
                text.write(&c, 1);
            if (in.atEnd())
                break;
        }
    }
    return TString(reinterpret_cast<const char*>(text.getData()), static_cast<int32_t>(text.getSize()));
}

} // namespace

TString TInputStream::readLine()
{
    return readTerminated(*this, true);
}

TString TInputStream::readCString()
{
    return readTerminated(*this, false);
}

bool TInputStream::skipBytes(uint64_t count)
{
    if (skip(count)) {
        mBytesRead += count;
        return true;
    }
    // Reading in chunks is the fallback for streams that cannot skip. When a chunk fails, the
    // earlier ones stay consumed and counted.
    uint8_t chunk[ChunkSize];
    while (count > 0) {
        uint64_t n = count < ChunkSize ? count : ChunkSize;
        if (!read(chunk, n))
            return false;
        mBytesRead += n;
        count -= n;
    }
    return true;
}

bool TInputStream::copyTo(TOutputStream& out, uint64_t count)
{
    uint8_t chunk[ChunkSize];
    while (count > 0) {
        uint64_t n = count < ChunkSize ? count : ChunkSize;
        if (!read(chunk, n))
            return false;
        // Counted before the write, because the chunk has left the input even if the output then
        // refuses it.
        mBytesRead += n;
        if (!out.write(chunk, n))
            return false;
        count -= n;
    }
    return true;
}

// ---- TOutputStream ---------------------------------------------------------------------------

TOutputStream::~TOutputStream()
{
    // Bytes still waiting in the buffer are not written here, since the derived class that
    // implements writeRaw is already destroyed; flush before the stream goes away.
    TFreeFunc(mBuffer);
}

bool TOutputStream::write(const void* source, uint64_t count)
{
    mBytesWritten += count;
    if (mBufferCapacity == 0)
        return writeRaw(source, count);

    const uint8_t* s = static_cast<const uint8_t*>(source);
    // The comparison is strict, so a buffer filled to the last byte is written at once and
    // mBufferUsed stays below the capacity between calls.
    if (mBufferUsed + count < mBufferCapacity) {
        memcpy(mBuffer + mBufferUsed, s, count);
        mBufferUsed += count;
        return true;
    }
    // With capacity 8 and 5 bytes waiting, a write of 6 tops the buffer up with 3, sends 8 and
    // keeps 3. A write of 20 also sends 8, and its remaining 17 go straight to writeRaw because
    // they would not fit in the buffer.
    uint64_t head = mBufferCapacity - mBufferUsed;
    memcpy(mBuffer + mBufferUsed, s, head);
    mBufferUsed = 0;
    if (!writeRaw(mBuffer, mBufferCapacity))
        return false;
    uint64_t rest = count - head;
    if (rest < mBufferCapacity) {
        memcpy(mBuffer, s + head, rest);
        mBufferUsed = rest;
        return true;
    }
    return writeRaw(s + head, rest);
}

bool TOutputStream::writeBytes(const void* source, uint64_t count)
{
    return write(source, count);
}

bool TOutputStream::flush()
{
    if (mBufferCapacity == 0)
        return true;
    uint64_t used = mBufferUsed;
    // Emptied before the write, so bytes that writeRaw refuses are dropped and not sent again by
    // the next flush.
    mBufferUsed = 0;
    return writeRaw(mBuffer, used);
}

void TOutputStream::setBufferSize(uint64_t count)
{
    // Waiting bytes go out before their buffer is freed, which keeps them ahead of anything
    // written later. A count of 0 leaves the stream unbuffered.
    if (mBufferUsed > 0)
        writeRaw(mBuffer, mBufferUsed);
    dropBuffer();
    if (count > 0) {
        mBuffer = static_cast<uint8_t*>(TAllocFunc(count));
        mBufferCapacity = count;
    }
}

void TOutputStream::dropBuffer()
{
    TFreeFunc(mBuffer);
    mBuffer = nullptr;
    mBufferCapacity = 0;
    mBufferUsed = 0;
}

bool TOutputStream::copyFrom(TInputStream& in, uint64_t count)
{
    return in.copyTo(*this, count);
}

void TOutputStream::writeTyped(const void* value, uint32_t width, bool swap)
{
    // The reversal works on a copy so that the caller's value stays as it was; the copy holds at
    // most 8 bytes, the widest typed value.
    uint8_t bytes[8];
    memcpy(bytes, value, width);
    if (swap && mByteOrder != 1)
        reverseBytes(bytes, width);
    if (!write(bytes, width))
        mError = 1;
}

void TOutputStream::writeBool(bool v)
{
    uint8_t b = v ? 1 : 0;
    writeTyped(&b, 1, false);
}

#define SKV_TYPED_WRITE(Name, Type, Swap) \
    void TOutputStream::Name(Type v) { writeTyped(&v, sizeof(v), Swap); }
SKV_TYPED_WRITE(writeInt8, int8_t, false)
SKV_TYPED_WRITE(writeUInt8, uint8_t, false)
SKV_TYPED_WRITE(writeInt16, int16_t, true)
SKV_TYPED_WRITE(writeUInt16, uint16_t, true)
SKV_TYPED_WRITE(writeInt32, int32_t, true)
SKV_TYPED_WRITE(writeUInt32, uint32_t, true)
SKV_TYPED_WRITE(writeInt64, int64_t, true)
SKV_TYPED_WRITE(writeUInt64, uint64_t, true)
SKV_TYPED_WRITE(writeFloat, float, false)
SKV_TYPED_WRITE(writeDouble, double, false)
#undef SKV_TYPED_WRITE

void TOutputStream::writeCString(const char* text)
{
    // A null text is written like an empty one, as the terminating zero alone.
    uint64_t n = text ? strlen(text) : 0;
    bool ok = write(text, n);
    uint8_t zero = 0;
    if (!write(&zero, 1))
        ok = false;
    if (!ok)
        mError = 1;
}

// ---- TMemoryStream ---------------------------------------------------------------------------

TMemoryStream::TMemoryStream() : mData(mInline) {}

TMemoryStream::TMemoryStream(const TMemoryStream& other) : TInputStream(), TOutputStream(), mData(mInline)
{
    write(other.mData, other.mLength);
}

TMemoryStream& TMemoryStream::operator=(const TMemoryStream& other)
{
    if (this == &other)
        return *this;
    // Clearing rewinds reading and writing but keeps the block, so the copy holds all of the other
    // stream's bytes, already read or not, and reads from the first.
    clear();
    write(other.mData, other.mLength);
    return *this;
}

TMemoryStream::~TMemoryStream()
{
    if (onHeap())
        TFreeFunc(mData);
}

bool TMemoryStream::atEnd()
{
    return mLength == mReadPos;
}

bool TMemoryStream::read(void* buffer, uint64_t count)
{
    // Written so that a huge count cannot wrap around the comparison.
    if (mReadPos > mLength || count > mLength - mReadPos)
        return false;
    if (count > 0)
        memcpy(buffer, mData + mReadPos, count);
    mReadPos += count;
    return true;
}

// Returns 0 when the size would not fit in 64 bits. Otherwise it doubles what is needed and adds
// 32, so 100 bytes at position 50 give 332 and a run of small writes seldom has to move the data.
uint64_t TMemoryStream::grownCapacity(uint64_t writePos, uint64_t count)
{
    constexpr uint64_t limit = std::numeric_limits<uint64_t>::max();
    if (count > limit - writePos)
        return 0;
    uint64_t needed = writePos + count;
    if (needed > (limit - 32) / 2)
        return 0;
    return 2 * needed + 32;
}

void TMemoryStream::moveTo(uint64_t capacity)
{
    uint8_t* grown = static_cast<uint8_t*>(TAllocFunc(capacity));
    uint64_t keep = mLength < capacity ? mLength : capacity;
    if (keep > 0)
        memcpy(grown, mData, keep);
    // The inline storage is part of the object and must not be freed.
    if (onHeap())
        TFreeFunc(mData);
    mData = grown;
    mCapacity = capacity;
}

bool TMemoryStream::writeRaw(const void* source, uint64_t count)
{
    // Testing count against the capacity first keeps the subtraction from wrapping below zero.
    if (count > mCapacity || mWritePos > mCapacity - count) {
        uint64_t capacity = grownCapacity(mWritePos, count);
        if (capacity == 0) {
            TLog::printf(LOG_ERROR, "Memory stream cannot grow by %llu bytes at %llu",
                         (unsigned long long)count, (unsigned long long)mWritePos);
            return false;
        }
        moveTo(capacity);
    }
    if (count > 0)
        memcpy(mData + mWritePos, source, count);
    mWritePos += count;
    // The data ends where the next write goes; clear, resize and compact keep the two equal as
    // well.
    mLength = mWritePos;
    return true;
}

void TMemoryStream::clear()
{
    mReadPos = 0;
    mWritePos = 0;
    mLength = 0;
    mBytesRead = 0;
    mBytesWritten = 0;
}

// Grows to exactly n with no slack. Bytes added by growing are not initialised, and shrinking
// keeps the block.
void TMemoryStream::resize(uint64_t n)
{
    if (n > mCapacity)
        moveTo(n);
    mLength = n;
    mWritePos = n;
}

uint64_t TMemoryStream::compact()
{
    if (mReadPos == 0)
        return 0;
    // The read position can lie past the end after resize has shortened the data, hence the limit.
    // With 10 bytes of which 4 are read, 6 move to the front and 4 is returned, the amount by
    // which offsets into the data shift.
    uint64_t dropped = mReadPos < mLength ? mReadPos : mLength;
    memmove(mData, mData + dropped, mLength - dropped);
    mLength -= dropped;
    mWritePos = mLength;
    mReadPos = 0;
    return dropped;
}

// ---- TRingBufferStream -----------------------------------------------------------------------

TRingBufferStream::TRingBufferStream(uint64_t capacity)
    : mRing(static_cast<uint8_t*>(TAllocFunc(capacity))), mCapacity(capacity)
{
}

TRingBufferStream::~TRingBufferStream()
{
    TFreeFunc(mRing);
}

bool TRingBufferStream::hasData()
{
    return mWritePos != mReadPos;
}

bool TRingBufferStream::read(void* buffer, uint64_t count)
{
    if (mCount < count)
        return false;
    if (count == 0)
        return true;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    // A read may run over the end of the ring: with capacity 10 and read position 7, 5 bytes come
    // as 3 from the end and 2 from the start, leaving the position at 2. A position resting at the
    // capacity takes everything from the start.
    uint64_t first = mCapacity - mReadPos;
    if (first > count)
        first = count;
    memcpy(out, mRing + mReadPos, first);
    if (first < count) {
        memcpy(out + first, mRing, count - first);
        mReadPos = count - first;
    } else {
        mReadPos += count;
    }
    mCount -= count;
    return true;
}

bool TRingBufferStream::writeRaw(const void* source, uint64_t count)
{
    if (count == 0)
        return true;
    if (count > mCapacity - mCount) {
        uint64_t capacity = TMemoryStream::grownCapacity(mCount, count);
        if (capacity == 0) {
            TLog::printf(LOG_ERROR, "Ring buffer cannot grow by %llu bytes", (unsigned long long)count);
            return false;
        }
        uint8_t* grown = static_cast<uint8_t*>(TAllocFunc(capacity));
        if (mCount > 0) {
            // Growing unrolls the ring: the part from the read position to the old end comes
            // first, then the part that had wrapped. The oldest byte lands at 0, which is why both
            // positions are set anew below.
            uint64_t first = mCapacity - mReadPos;
            if (first > mCount)
                first = mCount;
            memcpy(grown, mRing + mReadPos, first);
            memcpy(grown + first, mRing, mCount - first);
        }
        TFreeFunc(mRing);
        mRing = grown;
        mCapacity = capacity;
        mReadPos = 0;
        mWritePos = mCount;
    }
    const uint8_t* s = static_cast<const uint8_t*>(source);
    uint64_t first = mCapacity - mWritePos;
    if (first > count)
        first = count;
    memcpy(mRing + mWritePos, s, first);
    if (first < count) {
        memcpy(mRing, s + first, count - first);
        mWritePos = count - first;
    } else {
        mWritePos += count;
    }
    mCount += count;
    return true;
}

// The ring keeps its grown capacity for the next use.
void TRingBufferStream::clear()
{
    mCount = 0;
    mReadPos = 0;
    mWritePos = 0;
    mBytesRead = 0;
    mBytesWritten = 0;
}

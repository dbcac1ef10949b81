// Byte streams: the two interfaces every medium implements (TInputStream, TOutputStream)
// and the two in-memory streams that implement both sides (TMemoryStream, TRingBufferStream).
// A stream is a plain object owned by whoever creates it; it belongs to one thread at a time
// and takes no locks. Handing a stream to another thread hands over its ownership.
//
//   TMemoryStream doc;
//   doc.writeUInt32(7); doc.writeCString("name");
//   doc.setReadPos(0);
//   uint32_t v = doc.readUInt32(); TString s = doc.readCString();
#pragma once

#include <cstdint>

class TString;
class TOutputStream;

// The reading side. A read delivers exactly the bytes asked for or fails. Typed reads that come
// back short give 0 and raise the sticky error flag, which loaders test to end their loops.
class TInputStream {
public:
    TInputStream() = default;
    TInputStream(const TInputStream&) = delete;
    TInputStream& operator=(const TInputStream&) = delete;
    virtual ~TInputStream();

    // True when no byte is left; the base cannot tell and answers false.
    virtual bool atEnd();
    // Delivers exactly count bytes into buffer or fails. Does not count bytes read.
    virtual bool read(void* buffer, uint64_t count) = 0;
    // Moves past count bytes without reading them; false means "cannot skip".
    virtual bool skip(uint64_t count);

    // The counted read; leaves the error flag alone.
    bool readBytes(void* buffer, uint64_t count);

    bool readBool();
    int8_t readInt8();
    uint8_t readUInt8();
    int16_t readInt16();
    uint16_t readUInt16();
    int32_t readInt32();
    uint32_t readUInt32();
    int64_t readInt64();
    uint64_t readUInt64();
    float readFloat();   // never byte-swapped
    double readDouble(); // never byte-swapped
    // A line ended by '\n', a 0 byte or the end of the stream; '\r' is dropped anywhere.
    TString readLine();
    // A text ended by a 0 byte (consumed) or the end of the stream.
    TString readCString();

    // Skips through the virtual skip, or reads and discards when the medium cannot skip.
    bool skipBytes(uint64_t count);
    // Moves count bytes from this stream into out through a 4 KB stack buffer.
    bool copyTo(TOutputStream& out, uint64_t count);

    int32_t getByteOrder() const { return mByteOrder; }
    void setByteOrder(int32_t order) { mByteOrder = order; }
    uint64_t getBytesRead() const { return mBytesRead; }
    void resetBytesRead() { mBytesRead = 0; }
    bool hasError() const { return mError != 0; }

protected:
    // Reads width bytes for a typed read, counting them or raising the error flag.
    bool readTyped(void* value, uint32_t width, bool swap);

    int32_t mByteOrder = 1; // 1: little-endian as the machine stores it; else integers are reversed
    uint64_t mBytesRead = 0;
    uint8_t mError = 0;

    friend class TOutputStream;
};

// The writing side. write() counts first, then passes the bytes through the optional write
// buffer to writeRaw(). Typed writes raise the sticky error flag when the write fails.
class TOutputStream {
public:
    TOutputStream() = default;
    TOutputStream(const TOutputStream&) = delete;
    TOutputStream& operator=(const TOutputStream&) = delete;
    virtual ~TOutputStream();

    // The unbuffered write to the medium.
    virtual bool writeRaw(const void* source, uint64_t count) = 0;

    bool write(const void* source, uint64_t count);
    bool writeBytes(const void* source, uint64_t count);
    // Hands the buffered bytes to writeRaw; true without a buffer.
    bool flush();
    // Gives the stream a write buffer of count bytes (0 removes it); buffered bytes go out first.
    void setBufferSize(uint64_t count);
    bool copyFrom(TInputStream& in, uint64_t count);

    void writeBool(bool v);
    void writeInt8(int8_t v);
    void writeUInt8(uint8_t v);
    void writeInt16(int16_t v);
    void writeUInt16(uint16_t v);
    void writeInt32(int32_t v);
    void writeUInt32(uint32_t v);
    void writeInt64(int64_t v);
    void writeUInt64(uint64_t v);
    void writeFloat(float v);
    void writeDouble(double v);
    // The text's bytes followed by one 0 byte; a null text writes just the 0.
    void writeCString(const char* text);

    int32_t getByteOrder() const { return mByteOrder; }
    void setByteOrder(int32_t order) { mByteOrder = order; }
    uint64_t getBytesWritten() const { return mBytesWritten; }
    void resetBytesWritten() { mBytesWritten = 0; }
    bool hasError() const { return mError != 0; }

protected:
    void writeTyped(const void* value, uint32_t width, bool swap);
    // Releases the write buffer without handing its bytes on (for destructors of derived
    // streams, which flush themselves while their medium still exists).
    void dropBuffer();

    int32_t mByteOrder = 1;
    uint64_t mBytesWritten = 0;
    uint8_t mError = 0;
    uint8_t* mBuffer = nullptr;
    uint64_t mBufferCapacity = 0;
    uint64_t mBufferUsed = 0;
};

// A growable byte buffer with separate read and write positions: the usual staging area for
// documents, whole files and undo snapshots. Small streams live in 256 inline bytes; the first
// growth moves to the heap for good. The write position always equals the length.
class TMemoryStream : public TInputStream, public TOutputStream {
public:
    static constexpr uint64_t InlineSize = 256;

    TMemoryStream();
    TMemoryStream(const TMemoryStream& other);
    TMemoryStream& operator=(const TMemoryStream& other);
    ~TMemoryStream() override;

    bool atEnd() override;
    bool read(void* buffer, uint64_t count) override;
    // Appends; fails (with a log line) only for a size that cannot be represented.
    bool writeRaw(const void* source, uint64_t count) override;

    // Positions, length and both counters back to 0; the buffer and the error flags stay.
    void clear();
    uint8_t* getData() { return mData; }
    const uint8_t* getData() const { return mData; }
    uint64_t getSize() const { return mLength; }
    uint64_t getCapacity() const { return mCapacity; }
    uint64_t getReadPos() const { return mReadPos; }
    void setReadPos(uint64_t pos) { mReadPos = pos; }
    uint64_t getWritePos() const { return mWritePos; }
    void setWritePos(uint64_t pos) { mWritePos = pos; mLength = pos; }
    // Sets the length to n (growing to exactly n when needed); new bytes are undefined.
    void resize(uint64_t n);
    // Drops the bytes before the read position; returns how many were dropped.
    uint64_t compact();

    // The capacity a buffer grows to when writePos + count bytes must fit: doubled plus 32,
    // computed in 64 bits. 0 when that size cannot be represented (the write is refused).
    static uint64_t grownCapacity(uint64_t writePos, uint64_t count);

private:
    bool onHeap() const { return mData != mInline; }
    void moveTo(uint64_t capacity);

    uint8_t* mData;
    uint64_t mCapacity = InlineSize;
    uint64_t mReadPos = 0;
    uint64_t mWritePos = 0;
    uint64_t mLength = 0;
    uint8_t mInline[InlineSize];
};

// A growable first-in first-out ring between a producer and a consumer (decoded data of the
// compressed streams, streamed audio). A read fails unless the whole count is buffered.
class TRingBufferStream : public TInputStream, public TOutputStream {
public:
    explicit TRingBufferStream(uint64_t capacity);
    ~TRingBufferStream() override;

    bool read(void* buffer, uint64_t count) override;
    virtual bool hasData();
    bool writeRaw(const void* source, uint64_t count) override;

    uint64_t available() const { return mCount; }
    uint64_t getCapacity() const { return mCapacity; }
    uint64_t getReadPos() const { return mReadPos; }
    // Count, both positions and both counters back to 0.
    void clear();

private:
    uint8_t* mRing = nullptr;
    uint64_t mCapacity = 0;
    uint64_t mReadPos = 0;
    uint64_t mWritePos = 0;
    uint64_t mCount = 0;
};

#include "tlib/base/tstream.h"

#include "../../support/stream_bytes.h"
#include "tlib/base/tstring.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Records every call that reaches the medium, to show what the write buffer hands on.
class RecordingOutput : public TOutputStream {
public:
    std::vector<uint64_t> calls;
    std::vector<uint8_t> bytes;
    bool failNext = false;

    bool writeRaw(const void* source, uint64_t count) override
    {
        calls.push_back(count);
        if (failNext)
            return false;
        const uint8_t* s = static_cast<const uint8_t*>(source);
        bytes.insert(bytes.end(), s, s + count);
        return true;
    }
};

} // namespace

TEST(StreamTest, ShortTypedReadGivesZeroAndStickyError)
{
    TMemoryStream s = streamOf({0x7f});
    EXPECT_EQ(s.readInt16(), 0);
    EXPECT_TRUE(s.TInputStream::hasError());
    EXPECT_EQ(s.getBytesRead(), 0u);
    // The flag is never cleared: lines read afterwards are empty even though a byte is left.
    EXPECT_STREQ(s.readLine().c_str(), "");

    // readBytes fails without touching the flag or the counter.
    TMemoryStream t = streamOf({1, 2});
    uint8_t buf[4];
    EXPECT_FALSE(t.readBytes(buf, 3));
    EXPECT_FALSE(t.TInputStream::hasError());
    EXPECT_EQ(t.getBytesRead(), 0u);
    EXPECT_TRUE(t.readBytes(buf, 2));
    EXPECT_EQ(t.getBytesRead(), 2u);
}

TEST(StreamTest, ByteOrderSwapsIntegersButNeverFloats)
{
    for (int32_t order : {1, 2}) {
        SCOPED_TRACE(order);
        TMemoryStream s;
        s.TOutputStream::setByteOrder(order);
        s.writeInt32(0x01020304);
        float f = 1.5f;
        s.writeFloat(f);
        std::vector<uint8_t> expected = order == 1 ? std::vector<uint8_t>{4, 3, 2, 1} : std::vector<uint8_t>{1, 2, 3, 4};
        uint8_t floatBytes[4];
        memcpy(floatBytes, &f, 4);
        expected.insert(expected.end(), floatBytes, floatBytes + 4);
        EXPECT_EQ(bytesOf(s), expected);

        // Reading back under the same order restores every width.
        s.writeInt16(-2);
        s.writeUInt64(0x0102030405060708ull);
        s.TInputStream::setByteOrder(order);
        EXPECT_EQ(s.readInt32(), 0x01020304);
        EXPECT_EQ(s.readFloat(), 1.5f);
        EXPECT_EQ(s.readInt16(), -2);
        EXPECT_EQ(s.readUInt64(), 0x0102030405060708ull);
        EXPECT_FALSE(s.TInputStream::hasError());
        EXPECT_EQ(s.getBytesRead(), 18u);
    }
}

TEST(StreamTest, LinesAndTexts)
{
    TMemoryStream lines = streamOf({'a', 'b', '\r', '\n', 'c', '\r', 'd'});
    EXPECT_STREQ(lines.readLine().c_str(), "ab");
    EXPECT_STREQ(lines.readLine().c_str(), "cd"); // lone CR dropped, end of stream ends the line
    EXPECT_TRUE(lines.atEnd());
    EXPECT_STREQ(lines.readLine().c_str(), "");
    EXPECT_FALSE(lines.TInputStream::hasError()); // at the end a line read does not even try

    TMemoryStream texts = streamOf({'x', '\n', 'y', 0, 'z'});
    EXPECT_STREQ(texts.readCString().c_str(), "x\ny");
    EXPECT_STREQ(texts.readCString().c_str(), "z");

    TMemoryStream written;
    written.writeCString("hi");
    written.writeCString(nullptr);
    EXPECT_EQ(bytesOf(written), (std::vector<uint8_t>{'h', 'i', 0, 0}));
}

TEST(StreamTest, WriteBufferHandsOnWholeBlocks)
{
    RecordingOutput out;
    EXPECT_TRUE(out.flush());
    EXPECT_TRUE(out.calls.empty()); // no buffer: flush calls nothing

    out.setBufferSize(16);
    uint8_t data[40];
    for (int i = 0; i < 40; ++i)
        data[i] = uint8_t(i);
    EXPECT_TRUE(out.write(data, 10));
    EXPECT_TRUE(out.calls.empty());
    EXPECT_TRUE(out.write(data + 10, 6));
    EXPECT_EQ(out.calls, (std::vector<uint64_t>{16}));

    out.calls.clear();
    EXPECT_TRUE(out.write(data, 40)); // empty buffer: 16 through the buffer, 24 straight on
    EXPECT_EQ(out.calls, (std::vector<uint64_t>{16, 24}));
    EXPECT_TRUE(out.write(data, 3));
    EXPECT_TRUE(out.flush());
    EXPECT_EQ(out.calls.back(), 3u);
    EXPECT_EQ(out.bytes.size(), 59u);
    EXPECT_EQ(out.getBytesWritten(), 59u);

    // A failing medium fails the write and the typed writes raise the flag; bytes are still counted.
    out.setBufferSize(0);
    out.failNext = true;
    out.writeUInt32(1);
    EXPECT_TRUE(out.hasError());
    EXPECT_EQ(out.getBytesWritten(), 63u);
}

TEST(StreamTest, SkipAndCopyCrossChunkBoundaries)
{
    std::vector<uint8_t> data(10000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 7);
    TMemoryStream in = streamOf(data);
    EXPECT_TRUE(in.skipBytes(5000)); // memory streams cannot skip: read and discard
    EXPECT_EQ(in.getBytesRead(), 5000u);

    TMemoryStream out;
    EXPECT_TRUE(in.copyTo(out, 4500));
    EXPECT_EQ(in.getBytesRead(), 9500u);
    EXPECT_EQ(bytesOf(out), std::vector<uint8_t>(data.begin() + 5000, data.begin() + 9500));
    EXPECT_FALSE(out.copyFrom(in, 501)); // only 500 left: the short chunk consumes nothing
    EXPECT_TRUE(in.skipBytes(500));
    EXPECT_FALSE(in.skipBytes(1));
}

TEST(MemoryStreamTest, GrowsFromInlineBuffer)
{
    TMemoryStream s;
    EXPECT_EQ(s.getCapacity(), 256u);
    std::vector<uint8_t> data(300, 0xab);
    EXPECT_TRUE(s.write(data.data(), data.size()));
    EXPECT_EQ(s.getCapacity(), 632u);
    EXPECT_EQ(s.getSize(), 300u);
    std::vector<uint8_t> back(301);
    EXPECT_FALSE(s.read(back.data(), 301));
    EXPECT_TRUE(s.read(back.data(), 300));
    EXPECT_TRUE(s.atEnd());

    TMemoryStream small = streamOf({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    small.resize(1000);
    EXPECT_EQ(small.getSize(), 1000u);
    EXPECT_EQ(std::vector<uint8_t>(small.getData(), small.getData() + 10), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST(MemoryStreamTest, CopyAssignClearCompact)
{
    TMemoryStream s = streamOf({1, 2, 3, 4, 5, 6, 7});
    s.setReadPos(5);
    TMemoryStream copy(s);
    EXPECT_EQ(copy.getReadPos(), 0u);
    EXPECT_EQ(bytesOf(copy), bytesOf(s));
    EXPECT_EQ(copy.getBytesWritten(), 7u);

    TMemoryStream assigned = streamOf(std::vector<uint8_t>(400, 9));
    assigned.readUInt8();
    assigned = s;
    EXPECT_EQ(bytesOf(assigned), bytesOf(s));
    EXPECT_EQ(assigned.getReadPos(), 0u);
    EXPECT_EQ(assigned.getBytesRead(), 0u);
    EXPECT_EQ(assigned.getCapacity(), 832u); // the grown buffer stays

    EXPECT_EQ(s.compact(), 5u);
    EXPECT_EQ(bytesOf(s), (std::vector<uint8_t>{6, 7}));
    EXPECT_EQ(s.getWritePos(), 2u);
    EXPECT_EQ(s.compact(), 0u);

    s.readInt32(); // fails: sets the flag, which clear keeps
    s.clear();
    EXPECT_EQ(s.getSize(), 0u);
    EXPECT_TRUE(s.TInputStream::hasError());
}

TEST(MemoryStreamTest, GrowthArithmeticStaysIn64Bits)
{
    const uint64_t GiB = 1ull << 30;
    struct Case {
        uint64_t writePos, count, expected;
    } cases[] = {
        {0, 300, 632},
        {GiB, 1, 2 * (GiB + 1) + 32}, // past what 32-bit signed arithmetic can hold
        {3 * GiB, GiB, 8 * GiB + 32},
        {UINT64_MAX - 10, 11, 0},     // the end position itself overflows
        {UINT64_MAX / 2, 1, 0},       // the doubled size overflows
    };
    for (const Case& c : cases)
        EXPECT_EQ(TMemoryStream::grownCapacity(c.writePos, c.count), c.expected) << c.writePos << " + " << c.count;

    // A write whose size cannot be represented is refused and leaves the stream as it was.
    TMemoryStream s = streamOf({1, 2, 3});
    uint8_t dummy = 0;
    EXPECT_FALSE(s.writeRaw(&dummy, UINT64_MAX - 1));
    EXPECT_EQ(bytesOf(s), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(s.getCapacity(), 256u);
}

TEST(RingBufferStreamTest, WrapsAndGrowsInOrder)
{
    TRingBufferStream ring(8);
    uint8_t seq[10] = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
    uint8_t out[10] = {};
    ring.write(seq, 5);
    ring.read(out, 5);
    ASSERT_EQ(ring.getReadPos(), 5u);
    ring.write(seq, 6); // wraps around the end of the ring
    EXPECT_EQ(ring.available(), 6u);
    EXPECT_FALSE(ring.read(out, 7));
    EXPECT_TRUE(ring.hasData());

    // Growth copies the 6 buffered bytes to the front, then takes the 4 new ones.
    ring.write(seq + 6, 4);
    EXPECT_EQ(ring.getCapacity(), 52u);
    EXPECT_EQ(ring.getReadPos(), 0u);
    EXPECT_TRUE(ring.read(out, 10));
    EXPECT_EQ(memcmp(out, seq, 10), 0);
    EXPECT_EQ(ring.available(), 0u);

    // Exactly full: both positions meet, no growth.
    TRingBufferStream full(4);
    full.write(seq, 3);
    full.read(out, 2);
    full.write(seq, 3);
    EXPECT_EQ(full.getCapacity(), 4u);
    EXPECT_EQ(full.available(), 4u);
    EXPECT_TRUE(full.read(out, 4));
    EXPECT_EQ(out[0], 12);
    EXPECT_EQ(out[1], 10);
    EXPECT_EQ(out[3], 12);
}

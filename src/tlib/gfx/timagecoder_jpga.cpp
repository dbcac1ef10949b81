/*
 * Reads and writes a container that holds one image in two parts: a JPEG with the colour and a
 * deflate stream with one alpha byte per pixel. In the stream come the magic, width, height, the
 * JPEG's byte count and data, then the alpha's byte count and data. Decoding takes these strictly
 * in that order from a borrowed stream, open the first three fields and decode the rest, and
 * merges the parts into RGBA. Encoding splits RGBA, codes both parts in memory and then writes
 * everything out.
 */
#include "tlib/gfx/timagecoder_jpga.h"

#include "tlib/base/tarray.h"
#include "tlib/base/tcompressed.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tstream.h"
#include "tlib/gfx/timagecoder_jpeg.h"

#include <cstring>

namespace {

const uint8_t kMagic[4] = {'j', 'p', 'g', 'a'};

// Collects inflated bytes into a block of fixed size and refuses any byte beyond it, so that a
// hostile alpha stream stops inflating as soon as it has produced too much.
class FixedSink : public TOutputStream {
public:
    FixedSink(uint8_t* block, uint64_t capacity) : mBlock(block), mCapacity(capacity) {}
    bool writeRaw(const void* source, uint64_t count) override
    {
        // Subtracting cannot wrap because mUsed never exceeds mCapacity. With a capacity of 100
        // and 90 used, a write of 11 bytes is refused whole: nothing is copied and mUsed stays 90.
        if (count > mCapacity - mUsed) {
            mOverflow = true;
            return false;
        }
        memcpy(mBlock + mUsed, source, count);
        mUsed += count;
        return true;
    }
    uint64_t used() const { return mUsed; }
    bool overflowed() const { return mOverflow; }

private:
    uint8_t* mBlock;
    uint64_t mCapacity;
    uint64_t mUsed = 0;
    bool mOverflow = false;
};

} // namespace

// ---- TJpgaDecoder ------------------------------------------------------------------------------

TJpgaDecoder::TJpgaDecoder(TInputStream* in, uint64_t byteCount)
{
    open(in, byteCount);
}

bool TJpgaDecoder::open(TInputStream* in, uint64_t byteCount)
{
    // Cleared first, so that after a failed open decode() finds no stream and refuses.
    mIn = nullptr;
    mWidth = mHeight = 0;
    uint8_t magic[4];
    if (!in || !in->readBytes(magic, 4) || memcmp(magic, kMagic, 4) != 0)
        return false;
    uint32_t w = in->readUInt32();
    uint32_t h = in->readUInt32();
    // readUInt32 has no separate success result, so one check after both reads covers a stream
    // that ended early.
    if (in->hasError())
        return false;
    // This bound keeps the int32_t sizes in decode() in range: 16384 × 16384 × 3 is 805,306,368,
    // below INT32_MAX.
    if (w > uint32_t(kMaxDimension) || h > uint32_t(kMaxDimension)) {
        TLog::printf(LOG_ERROR, "jpga image of %ux%u is larger than %d in a dimension", w, h, kMaxDimension);
        return false;
    }
    mIn = in;
    mByteCount = byteCount;
    mWidth = int32_t(w);
    mHeight = int32_t(h);
    return true;
}

// The caller provides width × height × 4 bytes, written only once both parts have decoded, so a
// failure leaves them untouched. The stream moves on as it is read, so another decode needs a new
// open at the start of an image.
bool TJpgaDecoder::decode(void* pixels, bool)
{
    if (!mIn || !pixels || mWidth == 0 || mHeight == 0)
        return false;
    TInputStream& in = *mIn;
    const uint64_t count = uint64_t(mWidth) * uint64_t(mHeight);

    uint32_t jpegBytes = in.readUInt32();
    if (jpegBytes == 0) {
        TLog::printf(LOG_ERROR, "jpga image has no colour part");
        return false;
    }
    TArray<uint8_t> rgb;
    {
        // Limited to jpegBytes because the JPEG decoder reads ahead in blocks and would otherwise
        // swallow the start of the alpha part.
        TJpegDecoder jpeg(&in, jpegBytes, false);
        if (!jpeg.isOpen())
            return false;
        if (jpeg.width() != mWidth || jpeg.height() != mHeight || jpeg.components() != 3) {
            TLog::printf(LOG_ERROR, "jpga colour part is %dx%d, the header says %dx%d", jpeg.width(), jpeg.height(),
                         mWidth, mHeight);
            return false;
        }
        rgb.resize(int32_t(count * 3));
        if (!jpeg.decode(rgb.data(), false))
            return false;
        // The library stops at the end-of-image marker; anything the writer put behind it
        // within the colour part is not ours to read as alpha.
        if (jpeg.bytesRead() < jpegBytes && !in.skipBytes(jpegBytes - jpeg.bytesRead()))
            return false;
    }

    uint32_t alphaBytes = in.readUInt32();
    // The upper limit is there because decompress takes the length as an int32_t.
    if (alphaBytes == 0 || alphaBytes > uint32_t(INT32_MAX)) {
        TLog::printf(LOG_ERROR, "jpga image has no valid alpha part");
        return false;
    }
    // Deflate shrinks data at most about 1,032 times: too few bytes cannot hold the channel.
    if (count > uint64_t(alphaBytes) * 1100) {
        TLog::printf(LOG_ERROR, "jpga alpha part of %u bytes cannot hold %llu bytes", alphaBytes,
                     (unsigned long long)count);
        return false;
    }
    TArray<uint8_t> alpha;
    alpha.resize(int32_t(count));
    FixedSink sink(alpha.data(), count);
    TInflater inflater(false);
    bool inflated = inflater.decompress(in, sink, int32_t(alphaBytes));
    // Exactly one byte per pixel is accepted: a 4 × 4 image needs 16, and 15 or 17 both fail.
    if (sink.overflowed() || (inflated && sink.used() != count)) {
        TLog::printf(LOG_ERROR, "jpga alpha part does not hold %llu bytes", (unsigned long long)count);
        return false;
    }
    if (!inflated)
        return false;

    uint8_t* out = static_cast<uint8_t*>(pixels);
    const uint8_t* colour = rgb.data();
    // Pixel 2, for example, takes colour bytes 6 to 8 and alpha byte 2 into output bytes 8 to 11.
    for (uint64_t i = 0; i < count; i++) {
        out[4 * i + 0] = colour[3 * i + 0];
        out[4 * i + 1] = colour[3 * i + 1];
        out[4 * i + 2] = colour[3 * i + 2];
        out[4 * i + 3] = alpha[int32_t(i)];
    }
    return true;
}

// ---- TJpgaEncoder ------------------------------------------------------------------------------

TJpgaEncoder::TJpgaEncoder(TOutputStream* out, int32_t width, int32_t height, int32_t quality) : mQuality(quality)
{
    begin(out, width, height);
}

// Only stores its arguments; encode() checks them.
bool TJpgaEncoder::begin(TOutputStream* out, int32_t width, int32_t height)
{
    mOut = out;
    mWidth = width;
    mHeight = height;
    return true;
}

bool TJpgaEncoder::encode(const void* pixels, bool)
{
    if (!mOut || !pixels)
        return false;
    // Multiplied in 64 bits, as the RGB copy is indexed by int32_t: 26754 × 26754 still passes,
    // 26755 × 26755 does not.
    if (mWidth < 1 || mHeight < 1 || int64_t(mWidth) * mHeight * 3 > INT32_MAX) {
        TLog::printf(LOG_ERROR, "jpga encoder cannot write a %dx%d image", mWidth, mHeight);
        return false;
    }
    const int64_t count = int64_t(mWidth) * mHeight;
    const uint8_t* src = static_cast<const uint8_t*>(pixels);
    TArray<uint8_t> rgb;
    rgb.resize(int32_t(count * 3));
    TMemoryStream alpha;
    alpha.resize(uint64_t(count));
    uint8_t* a = alpha.getData();
    for (int64_t i = 0; i < count; i++) {
        rgb[int32_t(3 * i + 0)] = src[4 * i + 0];
        rgb[int32_t(3 * i + 1)] = src[4 * i + 1];
        rgb[int32_t(3 * i + 2)] = src[4 * i + 2];
        a[i] = src[4 * i + 3];
    }

    // Both parts are finished in memory before anything is written, since each length precedes its
    // data and a coding failure then leaves the output untouched.
    TMemoryStream jpegBytes;
    {
        TJpegEncoder jpeg(&jpegBytes, mWidth, mHeight, mQuality);
        if (!jpeg.encode(rgb.data(), false))
            return false;
    }
    TMemoryStream alphaBytes;
    {
        TDeflater deflater(9, false);
        if (!deflater.compress(alpha, alphaBytes, int32_t(count)))
            return false;
    }
    if (jpegBytes.getSize() > UINT32_MAX || alphaBytes.getSize() > UINT32_MAX)
        return false;

    TOutputStream& out = *mOut;
    bool ok = out.write(kMagic, 4);
    out.writeUInt32(uint32_t(mWidth));
    out.writeUInt32(uint32_t(mHeight));
    out.writeUInt32(uint32_t(jpegBytes.getSize()));
    ok = ok && out.write(jpegBytes.getData(), jpegBytes.getSize());
    out.writeUInt32(uint32_t(alphaBytes.getSize()));
    ok = ok && out.write(alphaBytes.getData(), alphaBytes.getSize());
    // The results of the writeUInt32 calls are not looked at one by one, so the stream's error
    // state is consulted at the end.
    return ok && !out.hasError();
}

#include "tlib/base/tcompressed.h"

#include "tlib/base/tdatacipher.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tmem/tmem.h"

#include <zlib.h>

#include <cstring>

namespace {

// zlib is fed and drained through two windows of this size on the stack.
constexpr uint32_t WindowSize = 8192;
// A compression step starts once more than this many bytes are staged.
constexpr uint64_t StagingLimit = 8191;

voidpf zlibAlloc(voidpf, uInt items, uInt size)
{
    return TAllocFunc(uint64_t(items) * uint64_t(size));
}

void zlibFree(voidpf, voidpf address)
{
    TFreeFunc(address);
}

z_stream* newStream()
{
    z_stream* s = static_cast<z_stream*>(TAllocFunc(sizeof(z_stream)));
    memset(s, 0, sizeof(z_stream));
    s->zalloc = zlibAlloc;
    s->zfree = zlibFree;
    s->opaque = nullptr;
    return s;
}

const char* zlibMessage(const z_stream* s, int result)
{
    return s->msg ? s->msg : zError(result);
}

} // namespace

// ---- TDeflater -------------------------------------------------------------------------------

int TDeflater::clampLevel(int level)
{
    return level < 2 ? 1 : (level > 9 ? 9 : level);
}

TDeflater::TDeflater(int level, bool gzip)
{
    reinit(level, gzip);
}

TDeflater::~TDeflater()
{
    end();
}

bool TDeflater::reinit(int level, bool gzip)
{
    end();
    mGzip = gzip;
    mStream = newStream();
    int result = deflateInit2(mStream, clampLevel(level), Z_DEFLATED, gzip ? 31 : 15, 8, Z_DEFAULT_STRATEGY);
    mReady = result == Z_OK;
    if (!mReady)
        TLog::printf(LOG_ERROR, "deflateInit2 failed: %s", zError(result));
    return mReady;
}

void TDeflater::reset()
{
    if (mReady)
        deflateReset(mStream);
}

void TDeflater::end()
{
    if (!mStream)
        return;
    if (mReady)
        deflateEnd(mStream);
    TFreeFunc(mStream);
    mStream = nullptr;
    mReady = false;
}

bool TDeflater::compress(TInputStream& in, TOutputStream& out, int32_t count, bool finish)
{
    if (count <= 0 && !finish)
        return true;
    if (!mReady)
        return false;
    if (count < 0)
        count = 0;
    uint8_t input[WindowSize];
    uint8_t output[WindowSize];
    do {
        uint32_t chunk = count < int32_t(WindowSize) ? uint32_t(count) : WindowSize;
        if (chunk > 0 && !in.readBytes(input, chunk))
            return false;
        count -= int32_t(chunk);
        mStream->next_in = input;
        mStream->avail_in = chunk;
        int flush = (count == 0 && (mGzip || finish)) ? Z_FINISH : Z_SYNC_FLUSH;
        // A window that comes back full may leave output inside zlib: go on until it does not,
        // and when finishing until the stream's end and check value are out.
        int result = Z_OK;
        do {
            mStream->next_out = output;
            mStream->avail_out = WindowSize;
            result = deflate(mStream, flush);
            bool nothingToDo = result == Z_BUF_ERROR && mStream->avail_in == 0;
            if (result != Z_OK && result != Z_STREAM_END && !nothingToDo) {
                TLog::printf(LOG_ERROR, "deflate failed: %s", zlibMessage(mStream, result));
                return false;
            }
            uint32_t produced = WindowSize - mStream->avail_out;
            if (produced > 0 && !out.write(output, produced))
                return false;
        } while (mStream->avail_out == 0 || (flush == Z_FINISH && result == Z_OK));
    } while (count > 0);
    return true;
}

// ---- TInflater -------------------------------------------------------------------------------

TInflater::TInflater(bool raw) : mStream(newStream())
{
    int result = inflateInit2(mStream, raw ? -15 : 47);
    mReady = result == Z_OK;
    if (!mReady)
        TLog::printf(LOG_ERROR, "inflateInit2 failed: %s", zError(result));
}

TInflater::~TInflater()
{
    if (mReady)
        inflateEnd(mStream);
    TFreeFunc(mStream);
}

void TInflater::reset()
{
    if (mReady)
        inflateReset(mStream);
}

bool TInflater::decompress(TInputStream& in, TOutputStream& out, int32_t count)
{
    if (count <= 0)
        return true;
    if (!mReady)
        return false;
    uint8_t input[WindowSize];
    uint8_t output[WindowSize];
    while (count > 0) {
        uint32_t chunk = count < int32_t(WindowSize) ? uint32_t(count) : WindowSize;
        if (!in.readBytes(input, chunk)) {
            TLog::printf(LOG_ERROR, "Compressed data ends %d bytes early", count);
            return false;
        }
        mStream->next_in = input;
        mStream->avail_in = chunk;
        // Every call either makes progress or says it cannot (Z_BUF_ERROR), and deflate data
        // cannot expand without bound, so this ends for any input.
        for (;;) {
            mStream->next_out = output;
            mStream->avail_out = WindowSize;
            int result = inflate(mStream, Z_BLOCK);
            if (result == Z_BUF_ERROR)
                break; // nothing more until more input arrives
            if (result != Z_OK && result != Z_STREAM_END) {
                TLog::printf(LOG_ERROR, "Compressed data is corrupt: %s", zlibMessage(mStream, result));
                return false;
            }
            uint32_t produced = WindowSize - mStream->avail_out;
            if (produced > 0 && !out.write(output, produced))
                return false;
            if (result == Z_STREAM_END)
                return true;
            if (mStream->avail_in == 0 && mStream->avail_out != 0)
                break;
        }
        count -= int32_t(chunk);
    }
    return true;
}

// ---- TCompressedInputStream ------------------------------------------------------------------

TCompressedInputStream::TCompressedInputStream(TInputStream& source, int32_t compressedCount)
    : mInflater(false), mSource(&source), mDecoded(256), mRemaining(compressedCount > 0 ? compressedCount : 0)
{
}

TCompressedInputStream::~TCompressedInputStream() = default;

bool TCompressedInputStream::atEnd()
{
    while (mDecoded.available() == 0 && mRemaining > 0)
        inflatePiece();
    return mDecoded.available() == 0;
}

void TCompressedInputStream::inflatePiece()
{
    // Small pieces of the source at a time: a reader of a file's head (a save's header) should
    // not inflate the whole file to get it.
    constexpr int32_t kSourcePiece = 1024;
    int32_t chunk = mRemaining < kSourcePiece ? mRemaining : kSourcePiece;
    mRemaining -= chunk;
    if (!mInflater.decompress(*mSource, mDecoded, chunk)) {
        mRemaining = 0; // corrupt or cut short: nothing behind this point can be decoded
        mError = 1;     // and what was decoded before may be changed (the check value is last)
    }
}

bool TCompressedInputStream::read(void* buffer, uint64_t count)
{
    // Inflate until the ring holds the whole request. A read that cannot be completed takes
    // nothing: what was inflated stays for reads that ask for less.
    while (mDecoded.available() < count) {
        if (mRemaining <= 0)
            return false;
        inflatePiece();
    }
    if (count > 0)
        mDecoded.read(buffer, count);
    return true;
}

// ---- TCompressedOutputStream -----------------------------------------------------------------

TCompressedOutputStream::TCompressedOutputStream(TOutputStream& target, int level)
    : mDeflater(level, false), mTarget(&target), mStaged(256)
{
}

TCompressedOutputStream::~TCompressedOutputStream()
{
    if (!mFinished && !finish())
        TLog::printf(LOG_ERROR, "Compressed stream lost its last bytes");
    dropBuffer();
}

bool TCompressedOutputStream::compressStaged(bool finish)
{
    if (mFailed)
        return false;
    // Staged bytes go to zlib in pieces a 32-bit count can carry; the last one ends the stream
    // when finishing (an empty one when nothing is staged).
    do {
        uint64_t piece = mStaged.available();
        if (piece > (1u << 30))
            piece = 1u << 30;
        const bool last = finish && piece == mStaged.available();
        if (!mDeflater.compress(mStaged, *mTarget, int32_t(piece), last)) {
            mFailed = true;
            mStaged.clear();
            TLog::printf(LOG_ERROR, "Compressing into the target stream failed");
            return false;
        }
    } while (mStaged.available() > 0);
    return true;
}

bool TCompressedOutputStream::writeRaw(const void* source, uint64_t count)
{
    if (mFailed)
        return false;
    if (mFinished) {
        TLog::printf(LOG_ERROR, "Compressed stream: %llu bytes written after its end are lost", (unsigned long long)count);
        mFailed = true;
        return false;
    }
    if (!mStaged.write(source, count))
        return false;
    if (mStaged.available() > StagingLimit)
        return compressStaged(false);
    return true;
}

bool TCompressedOutputStream::flush()
{
    if (mFinished)
        return !mFailed;
    bool buffered = TOutputStream::flush();
    return compressStaged(false) && buffered;
}

bool TCompressedOutputStream::finish()
{
    if (mFinished)
        return !mFailed;
    bool buffered = TOutputStream::flush();
    const bool compressed = compressStaged(true);
    mFinished = true;
    return compressed && buffered;
}

// ---- Enciphered files ------------------------------------------------------------------------

void unscrambleBuffer(void* buffer, uint64_t offset, uint64_t count)
{
    const TDataCipherSettings& settings = TDataCipherSettings::get();
    const uint8_t* table = settings.getTable();
    const char* key = settings.getKey();
    uint8_t* bytes = static_cast<uint8_t*>(buffer);
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t p = offset + i;
        bytes[i] ^= table[p & (TDataCipherSettings::TableSize - 1)] ^ uint8_t(key[p % TDataCipherSettings::KeyLength]);
    }
}

EncryptedFileInputStream::EncryptedFileInputStream(const char* path) : TFileInputStream(path) {}

EncryptedFileInputStream::EncryptedFileInputStream(const TString& path) : TFileInputStream(path) {}

bool EncryptedFileInputStream::read(void* buffer, uint64_t count)
{
    if (!TFileInputStream::read(buffer, count))
        return false;
    uint64_t end = getPosition();
    if (count > end)
        return false;
    unscrambleBuffer(buffer, end - count, count);
    return true;
}

// Filtering streams over the streams of tstream.h and tfilestream.h:
// - TDeflater / TInflater drive zlib between two streams, 8 KB at a time;
// - TCompressedOutputStream deflates everything written to it into a target, in steps that
//   each end with a sync flush; finish (or the destructor) ends the zlib stream with its
//   Adler-32 check value, so that a reader refuses data cut or changed anywhere (binary levels);
//   TCompressedInputStream reads such data back when told how many compressed bytes follow;
// - EncryptedFileInputStream reads the ".skv" twin of a data file, deciphering each byte by
//   its offset in the file with the table and key of TDataCipherSettings.
// Each object belongs to one thread at a time. Corrupt input fails reads with a log line.
//
//   TCompressedOutputStream out(file, 6);  out.writeInt32(version); ...; out.finish();
//   TCompressedInputStream in(file, file.getSize());  int32_t v = in.readInt32();
#pragma once

#include "tlib/base/tfilestream.h"
#include "tlib/base/tstream.h"

#include <cstdint>

struct z_stream_s;

// A zlib deflate context whose memory comes from the engine's allocator.
class TDeflater {
public:
    // Levels below 2 become 1, above 9 become 9. With gzip the data gets a gzip wrapper and the
    // last chunk of each compress call finishes the stream; without it (every user) a zlib
    // wrapper and every chunk ends with a sync flush, but for the last of a finishing call.
    TDeflater(int level, bool gzip);
    TDeflater(const TDeflater&) = delete;
    TDeflater& operator=(const TDeflater&) = delete;
    ~TDeflater();

    // Ends the stream and starts a new one under the same rules.
    bool reinit(int level, bool gzip);
    // Reads count bytes from in and writes their compressed form to out. finish ends the zlib
    // stream after them (with none, it writes only the end); nothing may follow.
    bool compress(TInputStream& in, TOutputStream& out, int32_t count, bool finish = false);
    void reset();
    void end();

    static int clampLevel(int level);

private:
    z_stream_s* mStream = nullptr;
    bool mGzip = false;
    bool mReady = false;
};

// A zlib inflate context whose memory comes from the engine's allocator.
class TInflater {
public:
    // raw: headerless deflate data (zip entries); otherwise a zlib or gzip header is detected.
    explicit TInflater(bool raw);
    TInflater(const TInflater&) = delete;
    TInflater& operator=(const TInflater&) = delete;
    ~TInflater();

    // Reads count compressed bytes from in and writes what they inflate to out. Data behind the
    // end of the zlib stream is ignored. False (with a log line) for corrupt data or when in or
    // out fails.
    bool decompress(TInputStream& in, TOutputStream& out, int32_t count);
    void reset();

private:
    z_stream_s* mStream = nullptr;
    bool mReady = false;
};

// Reads data written by TCompressedOutputStream (or any zlib or gzip stream) from a source
// stream it does not own. It must be told how many compressed bytes belong to it.
class TCompressedInputStream : public TInputStream {
public:
    TCompressedInputStream(TInputStream& source, int32_t compressedCount);
    ~TCompressedInputStream() override;

    // Nothing decoded waiting and nothing more to decode: the compressed bytes are used up, or
    // those left (the stream's end) decode to nothing.
    bool atEnd() override;
    // Fails when the compressed bytes run out (or turn out corrupt) before count bytes arrive.
    // Corrupt bytes, or a check value that does not match, raise the error flag (hasError): the
    // check value comes last, so a reader of the whole stream asks atEnd, then hasError.
    bool read(void* buffer, uint64_t count) override;

private:
    // Inflates the next small piece of the compressed bytes into mDecoded.
    void inflatePiece();

    TInflater mInflater;
    TInputStream* mSource;
    TRingBufferStream mDecoded;
    int32_t mRemaining;
};

// Deflates everything written to it into a target stream it does not own. The target's bytes
// are one zlib stream: everything written so far can be inflated after each flush, and finish
// ends it with the check value of all that was written.
class TCompressedOutputStream : public TOutputStream {
public:
    TCompressedOutputStream(TOutputStream& target, int level);
    // Finishes the stream unless finish ran; a failure is only logged (call finish to learn of it).
    ~TCompressedOutputStream() override;

    // Stages the bytes and compresses once more than 8,191 are staged. False when compressing
    // into the target failed, then or in an earlier step.
    bool writeRaw(const void* source, uint64_t count) override;
    // Compresses everything staged into the target (the target itself is not flushed).
    bool flush();
    // Compresses everything staged and ends the zlib stream with its check value. A write after
    // it fails. False when any step into the target failed.
    bool finish();

private:
    bool compressStaged(bool finish);

    TDeflater mDeflater;
    TOutputStream* mTarget;
    TRingBufferStream mStaged;
    bool mFailed = false;   // the target has lost bytes: the zlib stream in it is broken
    bool mFinished = false; // the zlib stream has its end
};

// Reads a ".skv" twin: every byte deciphers by its absolute offset in the file.
class EncryptedFileInputStream : public TFileInputStream {
public:
    EncryptedFileInputStream() = default;
    explicit EncryptedFileInputStream(const char* path);
    explicit EncryptedFileInputStream(const TString& path);

    bool read(void* buffer, uint64_t count) override;
};

// The cipher of ".skv" files on a buffer whose first byte lies at offset in its file. Its own
// inverse: applying it to plain bytes gives the enciphered twin.
void unscrambleBuffer(void* buffer, uint64_t offset, uint64_t count);

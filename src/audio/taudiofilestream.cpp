#include "audio/taudiofilestream.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "audio/tvorbisdecoder.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tpath.h"

template <typename Decoder>
TAudioFileStreamDecoder<Decoder>::~TAudioFileStreamDecoder()
{
    decoder.close();
    closeFile();
}

template <typename Decoder>
void TAudioFileStreamDecoder<Decoder>::closeFile()
{
    decoder.close();
    for (int which = 0; which < 2; which++) {
        files[which].close();
        encipheredFiles[which].close();
    }
    input = nullptr;
    nextPassAt = -1;
}

template <typename Decoder>
bool TAudioFileStreamDecoder<Decoder>::open(const TString& filePath, bool looping)
{
    closeFile();
    path = filePath;
    enciphered = !fileExists(filePath);
    reading = 0;
    TFileInputStream& first = fileOf(0);
    if (!first.open(this->filePath()))
        return false;
    input = &first;
    canSkip = first.skip(0);
    const uint32_t size = first.getSize();
    decoder.open(*input, size > 0x7FFFFFFFu ? 0x7FFFFFFF : int(size));
    loop = looping;
    return true;
}

template <typename Decoder>
bool TAudioFileStreamDecoder<Decoder>::readNextPassOn(int32_t bytes)
{
    const int32_t headers = decoder.headerBytes();
    if (canSkip || !decoder.canRewind() || headers > Decoder::kMaxHeaderBytesReadAgain)
        return false;
    TFileInputStream& next = fileOf(reading ^ 1);
    if (nextPassAt < 0) {
        if (!next.open(filePath()))
            return false;
        nextPassAt = 0;
    }
    char scrap[4096];
    while (nextPassAt < headers && bytes > 0) {
        const int32_t n = std::min({headers - nextPassAt, bytes, int32_t(sizeof(scrap))});
        if (!next.readBytes(scrap, uint64_t(n))) {
            next.close();
            nextPassAt = -1;
            return false;
        }
        nextPassAt += n;
        nextPassBytes += n;
        bytes -= n;
    }
    return nextPassAt == headers;
}

template <typename Decoder>
bool TAudioFileStreamDecoder<Decoder>::restart()
{
    if (playsOnce)
        return false;
    // The next pass's file stands past the headers: it is read from now on.
    if (readNextPassOn(INT32_MAX) && decoder.rewindPastHeaders(fileOf(reading ^ 1))) {
        fileOf(reading).close();
        reading ^= 1;
        input = &fileOf(reading);
        nextPassAt = -1;
        return true;
    }
    // The file itself opened again is a moment's work; its headers parsed again are not.
    TFileInputStream& current = fileOf(reading);
    if (input == &current && current.open(filePath()) && decoder.rewind(current))
        return true;
    if (decoder.headerBytes() > Decoder::kMaxHeaderBytesReadAgain) {
        TLog::printf(LOG_WARNING, "Stream %s plays once: its %d KB of headers are too many to read again at each pass",
                     path.c_str(), decoder.headerBytes() >> 10);
        playsOnce = true;
        closeFile();  // the file may have been opened again above: nothing more is read
        return false;
    }
    open(path, loop);
    return true;
}

template <typename Decoder>
TInputStream* TAudioFileStreamDecoder<Decoder>::reopenAt(int32_t offset)
{
    TFileInputStream& current = fileOf(reading);
    if (playsOnce || !canSkip || input != &current || !current.open(filePath()) || !current.skip(uint64_t(offset)))
        return nullptr;
    return &current;
}

template <typename Decoder>
bool TAudioFileStreamDecoder<Decoder>::seekPending(int16_t* buffer, int bytes)
{
    const int target = pendingSeek;
    pendingSeek = -1;
    walkTarget = -1;  // a later seek replaces one still walking
    const int reached = decoder.seek(target, [this](int32_t offset) { return reopenAt(offset); });
    if (reached >= 0) {
        land(target, reached, buffer, bytes);
        return true;
    }
    // A file that cannot be moved in: started again and walked, as far as a walk may go, a step
    // at each read.
    if (!restart())
        return false;
    decoder.startSkip(target);
    walkTarget = target;
    return true;
}

template <typename Decoder>
bool TAudioFileStreamDecoder<Decoder>::walkOn(int16_t* buffer, int bytes, int64_t readBefore)
{
    // The step's bytes are what this read has left of them (the start again read the headers).
    const int64_t left = int64_t(kSeekWalkStepBytes) - (bytesRead() - readBefore);
    if (!decoder.skipStep(int32_t(std::max<int64_t>(left, 0))))
        return false;
    const int target = walkTarget;
    walkTarget = -1;
    land(target, decoder.skipReached(), buffer, bytes);
    return true;
}

template <typename Decoder>
void TAudioFileStreamDecoder<Decoder>::land(int target, int reached, int16_t* buffer, int bytes)
{
    positionBytes = int64_t(reached) * frameBytes();
    // The page that reaches the target starts before it: decode and drop the frames in
    // between, however many requests' worth they are.
    const int64_t dropFrames = int64_t(target) - reached;
    if (dropFrames > kMaxSeekDropFrames && !seekShortTold) {
        // An archive's entry walked as far as a walk may go, or pages whose positions lie.
        seekShortTold = true;
        TLog::printf(LOG_WARNING, "Stream %s: a seek to frame %d lands at frame %d, as far as it may read", path.c_str(),
                     target, reached);
    }
    int64_t drop = dropFrames > 0 && dropFrames <= kMaxSeekDropFrames ? dropFrames * frameBytes() : 0;
    while (drop > 0) {
        const int got = readDecoder(buffer, drop > bytes ? bytes : int(drop));
        if (got <= 0)
            break;
        drop -= got;
        positionBytes += got;
    }
}

template <typename Decoder>
void TAudioFileStreamDecoder<Decoder>::noteEarlyEnd()
{
    using EarlyEnd = typename Decoder::EarlyEnd;
    const EarlyEnd end = decoder.endedEarly();
    if (end == EarlyEnd::None || earlyEndTold)
        return;
    earlyEndTold = true;
    if (end == EarlyEnd::NextChainedStream)
        TLog::printf(LOG_WARNING, "Stream %s is a chain of streams: only its first one plays", path.c_str());
    else
        TLog::printf(LOG_WARNING, "Stream %s ends early: a stretch of its pages gave no sound", path.c_str());
}

template <typename Decoder>
int TAudioFileStreamDecoder<Decoder>::frameBytes()
{
    return decoder.channels() == 2 ? 4 : 2;
}

template <typename Decoder>
int TAudioFileStreamDecoder<Decoder>::length()
{
    return int(std::min<int64_t>(lengthBytes / frameBytes(), INT32_MAX));
}

template <typename Decoder>
int TAudioFileStreamDecoder<Decoder>::position()
{
    return int(std::min<int64_t>(positionBytes / frameBytes(), INT32_MAX));
}

template <typename Decoder>
int TAudioFileStreamDecoder<Decoder>::readDecoder(int16_t* buffer, int bytes)
{
    if (bytes <= 0)
        return 0;
    return decoder.read(buffer, bytes);
}

template <typename Decoder>
int TAudioFileStreamDecoder<Decoder>::read(int16_t* d, int n)
{
    if (!d || n <= 0)
        return 0;
    uint8_t* bytes = reinterpret_cast<uint8_t*>(d);
    const int64_t readBefore = bytesRead();
    if (pendingSeek >= 0 && !seekPending(d, n))
        return 0;
    // On the way to a sought frame: nothing to deliver until the walk arrives.
    if (walkTarget >= 0 && !walkOn(d, n, readBefore))
        return 0;
    if (loop && !canSkip)
        readNextPassOn(kNextPassChunkBytes);
    int r = readDecoder(d, n);
    if (r < n)
        noteEarlyEnd();
    if (r < n && loop) {
        // End of a pass: its length is what was delivered up to here, this read included.
        lengthBytes = positionBytes + r;
        // A pass that gave nothing would give nothing again: the track ends instead of walking
        // the same pages a second time in this read.
        if (lengthBytes == 0 || !restart()) {
            positionBytes += r;
            return r;
        }
        positionBytes = 0;
        const int more = readDecoder(reinterpret_cast<int16_t*>(bytes + r), n - r);
        r += more;
        positionBytes += more;
        return r;
    }
    positionBytes += r;
    return r;
}

template class TAudioFileStreamDecoder<TVorbisDecoder>;

#include "audio/taudiofilestream.h"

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
    file.close();
    encryptedFile.close();
    input = nullptr;
}

template <typename Decoder>
bool TAudioFileStreamDecoder<Decoder>::open(const TString& filePath, bool looping)
{
    closeFile();
    path = filePath;
    uint32_t size = 0;
    if (fileExists(filePath)) {
        if (!file.open(filePath))
            return false;
        input = &file;
        size = file.getSize();
    } else if (encryptedFile.open(filePath + ".skv")) {
        input = &encryptedFile;
        size = encryptedFile.getSize();
    } else {
        return false;
    }
    decoder.open(*input, size > 0x7FFFFFFFu ? 0x7FFFFFFF : int(size));
    loop = looping;
    return true;
}

template <typename Decoder>
bool TAudioFileStreamDecoder<Decoder>::restart()
{
    if (playsOnce)
        return false;
    // The file itself opened again is a moment's work; its headers parsed again are not.
    if (input == &file && file.open(path) && decoder.rewind(file))
        return true;
    if (input == &encryptedFile && encryptedFile.open(path + ".skv") && decoder.rewind(encryptedFile))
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
    if (playsOnce)
        return nullptr;
    TFileInputStream* same = input == &file ? &file : (input == &encryptedFile ? static_cast<TFileInputStream*>(&encryptedFile) : nullptr);
    if (!same || !same->open(input == &file ? path : path + ".skv") || !same->skip(uint64_t(offset)))
        return nullptr;
    return same;
}

template <typename Decoder>
bool TAudioFileStreamDecoder<Decoder>::seekPending(int16_t* buffer, int bytes)
{
    const int target = pendingSeek;
    pendingSeek = -1;
    int skipped = decoder.seek(target, [this](int32_t offset) { return reopenAt(offset); });
    if (skipped < 0) {
        // A file that cannot be moved in: started again and walked, as far as a walk may go.
        if (!restart())
            return false;
        skipped = decoder.skipTo(target);
    }
    positionBytes = skipped * frameBytes();
    // The page that reaches the target starts before it: decode and drop the frames in
    // between, however many requests' worth they are.
    const int64_t dropFrames = int64_t(target) - skipped;
    int64_t drop = dropFrames > 0 && dropFrames <= kMaxSeekDropFrames ? dropFrames * frameBytes() : 0;
    while (drop > 0) {
        const int got = readDecoder(buffer, drop > bytes ? bytes : int(drop));
        if (got <= 0)
            break;
        drop -= got;
        positionBytes += got;
    }
    return true;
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
    return lengthBytes / frameBytes();
}

template <typename Decoder>
int TAudioFileStreamDecoder<Decoder>::position()
{
    return positionBytes / frameBytes();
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
    if (pendingSeek >= 0 && !seekPending(d, n))
        return 0;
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

#include "audio/taudiofilestream.h"

#include <cstring>

#include "audio/tvorbisdecoder.h"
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
    const bool seeking = pendingSeek >= 0;
    if (seeking) {
        open(path, loop);
        positionBytes = 0;
        const int skipped = decoder.skipTo(pendingSeek);
        pendingSeek -= skipped;
        positionBytes = skipped * frameBytes();
    }
    int r = readDecoder(d, n);
    if (seeking) {
        if (pendingSeek > 0) {
            // The page that reaches the target starts before it: drop the frames in between.
            int drop = int(int64_t(pendingSeek) * frameBytes() > n ? n : pendingSeek * frameBytes());
            if (drop > r)
                drop = r;
            memmove(bytes, bytes + drop, size_t(r - drop));
            r -= drop;
            r += readDecoder(reinterpret_cast<int16_t*>(bytes + r), n - r);
        }
        pendingSeek = -1;
    }
    if (r < n && loop) {
        // End of a pass: its length is what was delivered up to here, this read included.
        lengthBytes = positionBytes + r;
        open(path, loop);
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

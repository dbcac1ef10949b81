// Sounds of the mixer: creation from PCM, streams and files, release and collection, the refill
// rule and the streaming thread.
#include "audio/taudiosample.h"

#include <cmath>
#include <cstring>

#include "audio/taudio.h"
#include "audio/tvorbisdecoder.h"
#include "audio/twav.h"
#include "tlib/base/tcompressed.h"
#include "tlib/base/tcost_account.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tmem/tmem.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tstring.h"

namespace {

// A decoded sound is held whole in memory: neither the decoded file nor the result at the
// mixer's rate may pass this (about 23 minutes of stereo at 48 kHz). Longer sounds stream.
constexpr int64_t kMaxDecodedBytes = int64_t(256) << 20;
constexpr int kMinSourceRate = 1000;
// The work of opening one sound file, in units of the running allowance (about half a
// millisecond): a name that finds a thousand tiny variants pays for each.
constexpr int64_t kFileWorkUnits = 10'000;

// A memory stream that refuses to grow past a limit, so that a small hostile file cannot make
// the decoder fill the memory.
class TCappedMemoryStream : public TMemoryStream {
public:
    explicit TCappedMemoryStream(uint64_t limit) : mLimit(limit) {}
    bool writeRaw(const void* source, uint64_t count) override
    {
        if (getSize() + count > mLimit) {
            mOverflow = true;
            return false;
        }
        return TMemoryStream::writeRaw(source, count);
    }
    bool overflowed() const { return mOverflow; }

private:
    uint64_t mLimit;
    bool mOverflow = false;
};

// After a decode admitted at `admitted` bytes: a sample that was made keeps what it holds
// charged while it lives, and the rest of the admission goes back; with no sample, all of it.
TAudioSample* keepAdmission(TAudioSample* sample, TCostAccount* account, int64_t admitted, int channels)
{
    if (!account)
        return sample;
    if (!sample) {
        account->release(admitted);
        return nullptr;
    }
    const int64_t held = int64_t(sample->frames) * channels * 2;
    account->release(admitted - held);
    sample->account = account;
    sample->accountBytes = held;
    return sample;
}

}  // namespace

// ---- Samples ----------------------------------------------------------------------------------

TAudioSample::~TAudioSample()
{
    TFreeFunc(data);
    if (account)
        account->release(accountBytes);
}

void TAudioSample::release()
{
    TAudioLock hold(mixer);
    alive = false;
}

void TAudioSample::refill()
{
    const uint64_t held = buffer.available();
    if (held >= uint64_t(kMaxBufferedBytes) || !stream)
        return;
    uint64_t ask = uint64_t(kMaxBufferedBytes) - held;
    if (ask > uint64_t(kRefillBytes))
        ask = kRefillBytes;
    int16_t block[kRefillBytes / 2];
    int got = stream->read(block, int(ask));
    if (got < 0)
        got = 0;
    if (got > int(ask))
        got = int(ask);
    if (got > 0)
        buffer.write(block, uint64_t(got));
    if (uint64_t(got) < ask && !stream->seekWalking())
        ended = true;
}

// ---- Creation ---------------------------------------------------------------------------------

TAudioSample* TAudio::createSample(const int16_t* data, int64_t bytes, int sourceRate, int channels)
{
    if (channels != 1 && channels != 2) {
        TLog::printf(LOG_ERROR, "Sound has %d channels: only mono and stereo sounds play", channels);
        return nullptr;
    }
    // A rate below 1,000 Hz is no sound a file holds; it would only make the conversion to the
    // mixer's rate multiply a small file into a huge block.
    if (sourceRate < kMinSourceRate || bytes < 0 || (bytes > 0 && !data)) {
        TLog::printf(LOG_ERROR, "Sound has no valid sample rate (%d Hz)", sourceRate);
        return nullptr;
    }
    const int64_t sourceFrames = bytes / (channels * 2);
    const double ratio = double(sampleRate) / double(sourceRate);
    const double outFrames = std::floor(double(sourceFrames) * ratio);
    if (outFrames * channels * 2 > double(kMaxDecodedBytes)) {
        TLog::printf(LOG_ERROR, "Sound too long to hold decoded: %.0f frames at %d Hz", outFrames, sampleRate);
        return nullptr;
    }

    // The conversion runs outside the mixer lock, so that loading never holds up the output.
    TAudioSample* s = new TAudioSample();
    s->mixer = this;
    s->sampleRate = sampleRate;
    s->stereo = channels == 2;
    s->frames = int32_t(outFrames);
    if (s->frames > 0) {
        const int64_t values = int64_t(s->frames) * channels;
        s->data = static_cast<int16_t*>(TAllocFunc(uint64_t(values) * sizeof(int16_t)));
        if (ratio == 1.0) {
            memcpy(s->data, data, uint64_t(values) * sizeof(int16_t));
        } else {
            const int64_t last = sourceFrames - 1;
            for (int64_t i = 0; i < s->frames; i++) {
                const double x = double(i) / ratio;
                const int64_t i0 = int64_t(x);
                const double t = x - double(i0);
                const int64_t a = i0 < 0 ? 0 : (i0 > last ? last : i0);
                const int64_t b = i0 + 1 > last ? last : i0 + 1;
                for (int c = 0; c < channels; c++)
                    s->data[i * channels + c] =
                        int16_t(double(data[a * channels + c]) * (1.0 - t) + double(data[b * channels + c]) * t);
            }
        }
        float envelope[2] = {0.0f, 0.0f};
        float peak = 0.0f;
        for (int64_t i = 0; i < s->frames; i++) {
            for (int c = 0; c < channels; c++) {
                float& e = envelope[c];
                e = 0.1f * std::fabs(float(s->data[i * channels + c]) / 32768.0f) + 0.9f * e;
                if (e > peak)
                    peak = e;
            }
        }
        s->loudness = peak;
    }

    TAudioLock hold(this);
    collectReleased();
    samples.push(s);
    return s;
}

TAudioSample* TAudio::createStreamSample(TAudioStream* stream, int sourceRate, int channels)
{
    if (!stream || (channels != 1 && channels != 2) || sourceRate <= 0) {
        TLog::printf(LOG_ERROR, "Sound stream has %d channels at %d Hz: only mono and stereo streams play", channels,
                     sourceRate);
        return nullptr;
    }
    TAudioLock hold(this);
    collectReleased();
    TAudioSample* s = new TAudioSample();
    s->mixer = this;
    s->sampleRate = sourceRate;
    s->stereo = channels == 2;
    s->stream = stream;
    samples.push(s);
    return s;
}

TAudioSample* TAudio::loadSample(const TString& path)
{
    TWorkOn workingOn(path);
    if (workingOn.refused())
        return nullptr;  // stopped for its cost before: not decoded again
    if (fileExists(path)) {
        TFileInputStream input;
        if (!input.open(path))
            return nullptr;
        return decodeSample(input, input.getSize(), path.afterLastChar(".").toLower(), path);
    }
    EncryptedFileInputStream twin;
    if (twin.open(path + ".skv"))
        return decodeSample(twin, twin.getSize(), "ogg", path);
    return nullptr;
}

TAudioSample* TAudio::decodeSample(TInputStream& input, uint32_t size, const TString& extension, const TString& name)
{
    if (extension == "wav")
        return decodeWavSample(input, size, name.isEmpty() ? TString("in memory") : name);
    if (extension == "ogg")
        return decodeOggSample(input, size, name.isEmpty() ? TString("in memory") : name);
    return nullptr;
}

TAudioSample* TAudio::decodeOggSample(TInputStream& input, uint32_t size, const TString& name)
{
    // The whole file is read first (it is smaller than what it decodes to by far): its length
    // is read from its pages before anything is decoded.
    TMemoryStream file;
    // Reading the file: a file's opening, then a unit for every 16 bytes, paid a piece at a time
    // so that a file of tens of megabytes is no single step (finding its pages is paid as they
    // are walked).
    if (!TCostAccount::spendWork(kFileWorkUnits))
        return nullptr;
    constexpr uint32_t kCopyPieceBytes = 64 << 10;
    file.resize(size);  // sized once: growing by doubling would copy all that came before
    for (uint32_t copied = 0; copied < size;) {
        const uint32_t piece = size - copied < kCopyPieceBytes ? size - copied : kCopyPieceBytes;
        if (!TCostAccount::spendWork(piece / 16) || !input.readBytes(file.getData() + copied, piece))
            return nullptr;
        copied += piece;
    }
    TVorbisDecoder decoder;
    if (!decoder.open(file, size > 0x7FFFFFFFu ? 0x7FFFFFFF : int(size)))
        return nullptr;
    const int64_t frames = TVorbisDecoder::declaredFrames(static_cast<const uint8_t*>(file.getData()), file.getSize());
    const int channels = decoder.channels();
    const int rate = decoder.sampleRate();
    if (frames < 0 && TCostAccount::workRefused())
        return nullptr;  // the walk of its pages was stopped, and the meter said so
    if (frames < 0 || rate < kMinSourceRate) {
        TLog::printf(LOG_WARNING, "Sound %s refused: its pages state no length, and it is not decoded to find one",
                     name.c_str());
        return nullptr;
    }
    TCostAccount* account = TCostAccount::current();
    const int64_t maxBytes = account ? kMaxChargedSoundBytes : kMaxDecodedBytes;
    // Decoded on the way: the file's frames, and at most one block more than its pages state.
    // Held: as much at the mixer's rate (what is held in the end is charged exactly).
    const int64_t decodedBytes = (frames + TVorbisDecoder::kMaxBlockFrames) * channels * 2;
    const int64_t heldBytes =
        int64_t(std::floor(double(frames + TVorbisDecoder::kMaxBlockFrames) * double(sampleRate) / double(rate))) *
        channels * 2;
    const TString declared = TString::format("%.1f s of %d channels at %d Hz", double(frames) / double(rate),
                                             channels, rate);
    if (heldBytes > maxBytes || decodedBytes > kMaxDecodedBytes + TVorbisDecoder::kMaxBlockFrames * 4) {
        TLog::printf(LOG_WARNING, "Sound %s refused: it declares %s, more than the %lld MB a sound held decoded may have",
                     name.c_str(), declared.c_str(), (long long)(maxBytes >> 20));
        return nullptr;
    }
    if (account && !account->admit(heldBytes, "Sound " + name, declared))
        return nullptr;
    TCappedMemoryStream pcm{uint64_t(decodedBytes)};
    TAudioSample* s = nullptr;
    if (!decoder.decodeAll(pcm)) {
        if (!TCostAccount::workRefused())
            TLog::printf(LOG_WARNING, "Sound %s refused: it decodes to more than the %s its pages state", name.c_str(),
                         declared.c_str());
    } else {
        s = createSample(reinterpret_cast<const int16_t*>(pcm.getData()), int64_t(pcm.getSize()), rate, channels);
    }
    return keepAdmission(s, account, heldBytes, channels);
}

TAudioSample* TAudio::decodeWavSample(TInputStream& input, uint32_t size, const TString& name)
{
    // The reader's header read states the data's size (and refuses one that runs past the file):
    // what the sample will hold at the mixer's rate is known before the data is read.
    TWavReader wav;
    if (!wav.open(input, size))
        return nullptr;
    const int channels = wav.channels;
    const int rate = wav.sampleRate;
    if (rate < kMinSourceRate) {
        TLog::printf(LOG_WARNING, "Sound %s refused: it states %d Hz, no rate a sound is held at", name.c_str(), rate);
        return nullptr;
    }
    const int64_t frames = int64_t(wav.dataBytes) / (channels * 2);
    const int64_t heldBytes =
        int64_t(std::floor(double(frames) * double(sampleRate) / double(rate))) * channels * 2;
    const TString declared = TString::format("%.1f s of %d channels at %d Hz", double(frames) / double(rate),
                                             channels, rate);
    TCostAccount* account = TCostAccount::current();
    const int64_t maxBytes = account ? kMaxChargedSoundBytes : kMaxDecodedBytes;
    if (heldBytes > maxBytes) {
        TLog::printf(LOG_WARNING, "Sound %s refused: it declares %s, more than the %lld MB a sound held decoded may have",
                     name.c_str(), declared.c_str(), (long long)(maxBytes >> 20));
        return nullptr;
    }
    if (account && !account->admit(heldBytes, "Sound " + name, declared))
        return nullptr;
    if (!TCostAccount::spendWork(kFileWorkUnits + wav.dataBytes / 16))
        return keepAdmission(nullptr, account, heldBytes, channels);
    TCappedMemoryStream pcm{uint64_t(wav.dataBytes)};
    TAudioSample* s = nullptr;
    if (!wav.copyData(pcm))
        TLog::printf(LOG_ERROR, "WAV data ends before its %d bytes", wav.dataBytes);
    else
        s = createSample(reinterpret_cast<const int16_t*>(pcm.getData()), int64_t(pcm.getSize()), rate, channels);
    return keepAdmission(s, account, heldBytes, channels);
}

// ---- Accounting and collection ----------------------------------------------------------------

int64_t TAudio::loadedSampleBytes()
{
    TAudioLock hold(this);
    int64_t total = 0;
    for (const TAudioSample* s : samples)
        if (!s->stream)
            total += int64_t(s->frames) * (s->stereo ? 4 : 2);
    return total;
}

int64_t TAudio::streamingSampleBytes()
{
    TAudioLock hold(this);
    int64_t total = 0;
    for (const TAudioSample* s : samples)
        if (s->stream)
            total += int64_t(s->buffer.getCapacity());
    return total;
}

bool TAudio::isSampleInUse(const TAudioSample* sample)
{
    auto usedIn = [sample](const TArray<TAudioChannel*>& groups) {
        for (const TAudioChannel* group : groups)
            for (const TAudioChannel* voice : group->children)
                if (voice->playing && voice->source == sample)
                    return true;
        return false;
    };
    for (int output = 0; output < 2; output++) {
        if (usedIn(mainLists[output]))
            return true;
        for (const TInlineArray<TAudioChannel*, 4>* list : subLists[output])
            if (usedIn(*list))
                return true;
    }
    return false;
}

void TAudio::freeReleased()
{
    TAudioLock hold(this);
    collectReleased();
}

void TAudio::collectReleased()
{
    for (int32_t i = 0; i < samples.count();) {
        TAudioSample* s = samples[i];
        if (!s->alive && !isSampleInUse(s)) {
            freeSample(s);
            samples.removeAtSwap(i);
        } else {
            i++;
        }
    }
}

void TAudio::freeSample(TAudioSample* sample)
{
    // Stopped voices may still name the sample; they lose it, so that starting or seeking one
    // later never reaches freed memory.
    auto detach = [sample](TArray<TAudioChannel*>& groups) {
        for (TAudioChannel* group : groups)
            for (TAudioChannel* voice : group->children)
                if (voice->source == sample)
                    voice->source = nullptr;
    };
    for (int output = 0; output < 2; output++) {
        detach(mainLists[output]);
        for (TInlineArray<TAudioChannel*, 4>* list : subLists[output])
            detach(*list);
    }
    delete sample;
}

// ---- Streaming thread -------------------------------------------------------------------------

TAudioStreamingThread::TAudioStreamingThread(TAudio* mixer) : TThread("TAudioStreamingThread"), owner(mixer) {}

void TAudioStreamingThread::requestQuit()
{
    quit = true;
    mWake.set();
}

void TAudioStreamingThread::run()
{
    while (!quit) {
        {
            TAudioLock hold(owner);
            for (TAudioSample* s : owner->samples)
                if (s->alive && s->stream)
                    s->refill();
        }
        mWake.wait(kPeriodMs);
    }
}

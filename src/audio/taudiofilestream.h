// TAudioFileStreamDecoder: a sound file (or its enciphered ".skv" twin) decoded piece by piece
// as the TAudioStream of a streamed sample: music, ambience and other long loops. It restarts
// at the end when looping at the first audio page the opening found: the headers (a long
// comment among them) are read once per open, so no read of a pass costs more than a few pages.
// A seek moves by the pages' positions (TVorbisDecoder::seek), reading a few pages wherever its
// target lies; those run on the audio threads, under the mixer lock, where a walk up to the
// target would hold the output. A file that cannot be moved in (an archive's entry) is walked
// instead, a bounded step at each read, the reads delivering nothing until the walk arrives
// (seekWalking): no read holds the lock for the megabytes in front of a far target. The sound
// manager owns it; the mixer uses it under the mixer lock only, so it needs no lock of its own.
//
//   auto* stream = new TAudioFileStreamDecoder<TVorbisDecoder>();
//   if (stream->open("data/snd/ambience/underwater.ogg", true))
//       sample = mixer->createStreamSample(stream, stream->decoder.sampleRate(), stream->decoder.channels());
#pragma once

#include <cstdint>

#include "audio/taudiosample.h"
#include "audio/tvorbisdecoder.h"
#include "tlib/base/tcompressed.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tstring.h"

template <typename Decoder>
class TAudioFileStreamDecoder : public TAudioStream {
public:
    TAudioFileStreamDecoder() = default;
    ~TAudioFileStreamDecoder() override;

    // Opens the file, else its ".skv" twin, and the decoder on it. False only when neither file
    // opens: a file the decoder refuses still counts as open and delivers nothing.
    bool open(const TString& path, bool loop);

    int read(int16_t* buffer, int bytes) override;
    int length() override;
    int position() override;
    // Only noted; the next read moves to the frame (TVorbisDecoder::seek), reading a few pages
    // wherever it lies, or, in a file that cannot be moved in, starts the walk to it.
    void seek(int frame) override { pendingSeek = frame < 0 ? 0 : frame; }
    bool seekWalking() override { return walkTarget >= 0; }
    // What one read reads of a walk to a sought frame, its start again at the audio's first page
    // included: a few milliseconds of the mixer lock. The walk goes on to the target, however far
    // into the file it lies.
    static constexpr int32_t kSeekWalkStepBytes = 256 << 10;
    // The most frames a read decodes and drops to land on a sought frame inside its page: an
    // honest page holds a few seconds at the most; a page whose position lies further on (a
    // file whose positions jump) lands at its start instead.
    static constexpr int32_t kMaxSeekDropFrames = 1 << 18;
    // What a read reads on of the next pass's file, when it cannot move past the headers.
    static constexpr int32_t kNextPassChunkBytes = 4096;

    // What the decoder read, and what was read ahead for the next pass.
    int64_t bytesRead() const { return decoder.bytesRead() + nextPassBytes; }

    Decoder decoder;
    TString path;
    TInputStream* input = nullptr;  // the file read now, one of the four below
    // The track's file, or its enciphered twin, twice: the one read now and the next pass's. A
    // file that cannot move past its headers (an archive's entry: libzip's seek is not trusted
    // with an archive a mod brings) is opened again
    // for the next pass while this one plays and read past its headers a chunk at each read, so
    // that no read, the one that loops included, reads all the headers again.
    TFileInputStream files[2];
    EncryptedFileInputStream encipheredFiles[2];
    bool enciphered = false;
    int reading = 0;          // which of the two is read now
    int32_t nextPassAt = -1;  // headers' bytes the other has read past (-1: not open)
    int64_t nextPassBytes = 0;
    bool canSkip = true;      // the file moves past bytes without reading them
    bool loop = false;
    // Wider than the frames they count: a seek may land on frame 2^31 - 1 of a stereo track.
    int64_t positionBytes = 0;  // delivered since the last open from the start, plus skipped
    int64_t lengthBytes = 0;    // one whole pass, known after the first restart
    int32_t pendingSeek = -1;
    int32_t walkTarget = -1;  // the frame a seek walks to, a step at each read (-1: none)
    bool earlyEndTold = false;
    bool seekShortTold = false;  // a seek landed short of its target (told once)
    bool playsOnce = false;

private:
    void closeFile();
    TFileInputStream& fileOf(int which) { return enciphered ? encipheredFiles[which] : files[which]; }
    TString filePath() const { return enciphered ? path + ".skv" : path; }
    // Reads the next pass's file on past the headers by at most `bytes`; true once it stands
    // past them.
    bool readNextPassOn(int32_t bytes);
    // Back to the start of the audio, the headers kept; the file opened anew when they cannot be
    // and are few. False when the track is not to start again: headers too large to read again
    // at every pass (told once with a WARNING) make it play once.
    bool restart();
    // The file opened anew and moved to the offset, for the decoder's seek; null when it cannot
    // move there (an archive's entry) or the track plays once.
    TInputStream* reopenAt(int32_t offset);
    // Moves to pendingSeek, or starts the walk to it where the file cannot be moved in; false
    // when the track is not to start again (restart).
    bool seekPending(int16_t* buffer, int bytes);
    // The walk to walkTarget one step on, the step's bytes counted from `readBefore` (bytesRead
    // when the read began); true once it has arrived, landed on the target.
    bool walkOn(int16_t* buffer, int bytes, int64_t readBefore);
    // Where a seek to `target` reached frame `reached`: drops the frames before the target on its page.
    void land(int target, int reached, int16_t* buffer, int bytes);
    // Tells once, naming the file, why a pass ended before the end of the file.
    void noteEarlyEnd();
    int frameBytes();
    int readDecoder(int16_t* buffer, int bytes);
};

extern template class TAudioFileStreamDecoder<TVorbisDecoder>;

/*
 * Records timed positions in memory, turns them into a small binary file and back, and replays
 * them as coloured line segments. The registry is the channel to the outside: the code publishes
 * the recording, loaded and length state there, and drawing takes its playback time and opacity
 * from it and writes the current point back. Saving encodes the samples into a separate buffer
 * before handing them to the writer, while loading checks a whole file in temporaries before it
 * replaces the held path. Without a registry, recording and file work still run, but nothing is
 * published or drawn.
 */
#include "game/pathrecorder.h"

#include <cmath>
#include <cstring>

#include "tlib/base/tfilemanager.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tregistry.h"
#include "tlib/base/tresource.h"
#include "world/entity/vehicle.h"

namespace {

// Exactly five characters with no terminator, so both the five-byte compare and the encoder's loop
// over the array stay in step with the file layout.
const char kMagic[5] = {'S', 'K', 'P', 'T', 'H'};
// The version this build writes, and the oldest it reads.
const uint8_t kVersion[3] = {1, 5, 4};
// A path file of an hour at 60 frames a second is 4.3 MB; anything far beyond is no path file.
constexpr int64_t kMaxFileBytes = 64 << 20;
constexpr int32_t kMaxNameBytes = 64;

// Low byte first whatever the host's byte order: 0x01020304 is stored as 04 03 02 01. getU32 must
// mirror this.
void putU32(TArray<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        out.push(uint8_t(v >> (8 * i)));
}
void putF32(TArray<uint8_t>& out, float f)
{
    // Copying the bits keeps the float exact and avoids reading it through a pointer of another
    // type.
    uint32_t v;
    std::memcpy(&v, &f, 4);
    putU32(out, v);
}
uint32_t getU32(const uint8_t* p)
{
    // Each byte is widened to unsigned before shifting; as a plain int, a top byte of 0x80 or more
    // would be shifted into the sign bit.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
float getF32(const uint8_t* p)
{
    const uint32_t v = getU32(p);
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}

// Magic and version: the file is a path file this build reads.
bool headerAccepted(const uint8_t* bytes, int64_t size)
{
    // The size test comes first so that neither the compare nor the version bytes are read past
    // the end of a short buffer.
    if (size < 8 || std::memcmp(bytes, kMagic, 5) != 0)
        return false;
    return bytes[5] > 0 || bytes[6] >= 4;
}

} // namespace

// ---- Recording ----------------------------------------------------------------------------

void PathRecorder::startRecording()
{
    mRecording = true;
    mTime = 0.0f;
    mSamples.clear();
    if (mRegistry) {
        mRegistry->setBool("game.path.recording", true);
        mRegistry->setBool("game.path.loaded", false);
    }
}

void PathRecorder::stopRecording()
{
    mRecording = false;
    if (mRegistry) {
        mRegistry->setFloat("game.path.pos", 0.0f);
        mRegistry->setBool("game.path.recording", false);
        mRegistry->setBool("game.path.loaded", !mSamples.isEmpty());
    }
}

void PathRecorder::resetPlayback()
{
    mRecording = false;
    mSamples.clear();
    if (mRegistry)
        mRegistry->setFloat("game.path.pos", 0.0f);
}

void PathRecorder::record(float dt, const TVec3& feet, int32_t kind)
{
    if (mRecording) {
        PathSample s;
        s.time = mTime;
        s.kind = kind;
        s.position = feet + TVec3(0.0f, 0.5f, 0.0f);
        mSamples.push(s);
        // Time advances after the sample is stored, so the first sample is at 0. Three frames of
        // 0.5 s give samples at 0, 0.5 and 1.0 and a length of 1.5, one frame past the last
        // sample.
        mTime += dt;
        mLength = mTime;
    }
    publishState();
}

int32_t PathRecorder::sampleKind(const Vehicle* driven)
{
    if (!driven)
        return 0;
    return driven->wheels.isEmpty() ? 2 : 1;
}

void PathRecorder::publishState()
{
    if (!mRegistry)
        return;
    mRegistry->setBool("game.path.recording", mRecording);
    mRegistry->setBool("game.path.loaded", !mRecording && !mSamples.isEmpty());
    mRegistry->setFloat("game.path.length", mLength);
}

void PathRecorder::draw(bool mapView, const LineSink& line)
{
    if (!mRegistry)
        return;
    const float position = mRegistry->getFloat("game.path.pos");
    const float alpha = mRegistry->getFloat("game.path.alpha");
    // Written as a negation so that a NaN opacity also ends the call.
    if (!(alpha > 0.0f))
        return;
    TVec3 current(0.0f, 0.0f, 0.0f);
    const TVec3 zero(0.0f, 0.0f, 0.0f);
    for (int32_t i = 0; i + 1 < mSamples.count(); i++) {
        const PathSample& a = mSamples[i];
        const PathSample& b = mSamples[i + 1];
        // Compares the segment's end, not its start. With samples at 0, 1, 2 and 3 and a playback
        // time of 1.5, segment 0-1 is red and segment 1-2 is the first to reach the time, so the
        // sample at 1 is published without interpolation.
        if (b.time < position) {
            if (line)
                line(a.position, b.position, TVec4(1.0f, 0.0f, 0.0f, alpha));
            continue;
        }
        // The playback point is the start of the first segment that reaches the time.
        if (current == zero)
            current = a.position;
        // Outside the map view nothing beyond the playback point is drawn, so the walk can end
        // here.
        if (!mapView)
            break;
        if (line)
            line(a.position, b.position, TVec4(1.0f, 1.0f, 1.0f, alpha));
    }
    // When the playback time lies past the last sample, no segment reaches it and the three keys
    // keep their previous values.
    if (current != zero) {
        mRegistry->setFloat("game.path.current.x", current.x);
        mRegistry->setFloat("game.path.current.y", current.y);
        mRegistry->setFloat("game.path.current.z", current.z);
    }
}

// ---- Files --------------------------------------------------------------------------------

bool PathRecorder::isValidName(const TString& name)
{
    if (name.isEmpty() || name.length() > kMaxNameBytes || name.find("..") >= 0)
        return false;
    for (int32_t i = 0; i < name.length(); i++) {
        // Unsigned, so bytes from 0x80 up, as in UTF-8 names, pass instead of comparing as
        // negative control characters.
        const unsigned char c = static_cast<unsigned char>(name.c_str()[i]);
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == ':')
            return false;
    }
    return true;
}

TString PathRecorder::filePath(const TString& name)
{
    if (!isValidName(name))
        return TString();
    return ResourceManager::get().getSavePath("path-" + name + ".pth");
}

void PathRecorder::encode(const TArray<PathSample>& samples, float length, TArray<uint8_t>& out)
{
    out.clear();
    // The field order below is the file format: 5 + 3 + 4 + 4 bytes make the 16 of the header, and
    // 4 + 4 + 12 the 20 of a sample. Two samples take 56 bytes. Any change must be matched in
    // decode and in both size constants.
    out.reserve(kHeaderBytes + kSampleBytes * samples.count());
    for (char c : kMagic)
        out.push(uint8_t(c));
    for (uint8_t v : kVersion)
        out.push(v);
    putF32(out, length);
    putU32(out, uint32_t(samples.count()));
    for (const PathSample& s : samples) {
        putF32(out, s.time);
        putU32(out, uint32_t(s.kind));
        putF32(out, s.position.x);
        putF32(out, s.position.y);
        putF32(out, s.position.z);
    }
}

bool PathRecorder::decode(const uint8_t* bytes, int64_t size, TArray<PathSample>& samples, float& length)
{
    if (!bytes || size < kHeaderBytes || !headerAccepted(bytes, size))
        return false;
    const float fileLength = getF32(bytes + 8);
    // For a file of 56 bytes, 40 follow the header, so only a count of 2 passes. Dividing the
    // size, rather than multiplying the count, keeps a huge count from overflowing and bounds the
    // allocation below by the bytes really present.
    const int32_t count = int32_t(getU32(bytes + 12));
    // The count must describe exactly the bytes that follow: a short file was cut off, a long
    // one or a negative count was not written by a recorder.
    if (count < 0 || (size - kHeaderBytes) % kSampleBytes != 0 || (size - kHeaderBytes) / kSampleBytes != count ||
        !std::isfinite(fileLength))
        return false;
    // Filled apart from the caller's array, so a bad sample halfway through leaves the outputs
    // untouched.
    TArray<PathSample> read;
    read.resize(count);
    for (int32_t i = 0; i < count; i++) {
        const uint8_t* p = bytes + kHeaderBytes + int64_t(i) * kSampleBytes;
        PathSample& s = read[i];
        s.time = getF32(p);
        s.kind = int32_t(getU32(p + 4));
        s.position = TVec3(getF32(p + 8), getF32(p + 12), getF32(p + 16));
        if (!std::isfinite(s.time) || s.kind < 0 || s.kind > 2 || !std::isfinite(s.position.x) ||
            !std::isfinite(s.position.y) || !std::isfinite(s.position.z))
            return false;
    }
    samples = static_cast<TArray<PathSample>&&>(read);
    length = fileLength;
    return true;
}

bool PathRecorder::save(const TString& name)
{
    const TString path = filePath(name);
    if (path.isEmpty()) {
        TLog::printf(LOG_WARNING, "Path: \"%s\" is no name for a path file; nothing is saved", name.c_str());
        return false;
    }
    // On the heap because the job may outlive this call; the write job owns the buffer and frees
    // it after its single run, whether or not the write succeeded.
    auto* bytes = new TArray<uint8_t>();
    encode(mSamples, mLength, *bytes);
    auto write = [path, bytes] {
        if (!writeFileAtomic(path, bytes->data(), uint64_t(bytes->count())))
            TLog::printf(LOG_ERROR, "Path: %s could not be written", path.c_str());
        delete bytes;
    };
    // The write runs off the main thread with its own copy; without a file service (tools,
    // tests) it runs here.
    if (FileManager* files = FileManager::get())
        files->enqueueWrite(FileManager::makeWriteJob(write));
    else
        write();
    // True means the write was handed over or tried; a failed write shows up only in the log.
    return true;
}

bool PathRecorder::readFile(const TString& name, TArray<PathSample>& samples, float& length, bool& opened, bool quiet)
{
    opened = false;
    const TString path = filePath(name);
    if (path.isEmpty()) {
        if (!quiet)
            TLog::printf(LOG_WARNING, "Path: \"%s\" is no name for a path file", name.c_str());
        return false;
    }
    TFileInputStream in;
    if (!in.open(path))
        return false;
    opened = true;
    const int64_t size = in.getSize();
    TArray<uint8_t> bytes;
    // Checked before allocating, and the upper limit also makes the narrowing to int32_t below
    // lossless.
    bool ok = size >= kHeaderBytes && size <= kMaxFileBytes;
    if (ok) {
        bytes.resize(int32_t(size));
        ok = in.read(bytes.data(), uint64_t(size));
    }
    // Leaves without a log line, unlike a damaged file, but with opened already true, which lets
    // load tell it from a missing one.
    if (ok && !headerAccepted(bytes.data(), size))
        return false;  // another kind of file, or a version this build does not read
    if (ok && quiet)
        return true;   // the header is all that "has" asks about
    if (!ok || !decode(bytes.data(), size, samples, length)) {
        if (!quiet)
            TLog::printf(LOG_ERROR, "Path: %s is truncated or damaged; it is not loaded", path.c_str());
        return false;
    }
    return true;
}

bool PathRecorder::load(const TString& name)
{
    TArray<PathSample> samples;
    float length = 0.0f;
    bool opened = false;
    if (!readFile(name, samples, length, opened, false)) {
        if (!opened && mRegistry) {
            mRegistry->setBool("game.path.loaded", false);
            mRegistry->setFloat("game.path.length", 0.0f);
        }
        return false;
    }
    // Reached only after the whole file has been checked, so a failed load keeps the samples held
    // before.
    mSamples = static_cast<TArray<PathSample>&&>(samples);
    mLength = length;
    if (mRegistry) {
        mRegistry->setBool("game.path.loaded", !mSamples.isEmpty());
        mRegistry->setFloat("game.path.length", mLength);
    }
    return true;
}

bool PathRecorder::hasFile(const TString& name)
{
    TArray<PathSample> samples;
    float length = 0.0f;
    bool opened = false;
    return readFile(name, samples, length, opened, true);
}

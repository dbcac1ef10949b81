// Groups, voices and pools, and the voice and group steps of the render.
#include "audio/taudiochannel.h"

#include <atomic>
#include <cmath>
#include <cstring>

#include "audio/taudio.h"
#include "audio/taudiosample.h"
#include "tlib/base/tvec.h"

namespace {

// Builds the tree of groups and voices, renders it into float buffers and hands voices out by
// handle through pools. A render enters at mixChildren, which sums a group's enabled, playing
// voices. Each voice fills two channels from decoded PCM or a stream, spreads them over the
// output's channels, runs its effects and applies volume and pan last. Position, playing flag and
// last gains stay in the voice between buffers, so the operations that change them take the mixer
// lock.
constexpr float kFromInt16 = 1.0f / 32767.0f;
// Bytes of stream data one voice reads per step of its render.
constexpr int kStreamBlockBytes = 16384;

std::atomic<uint32_t> gHandleCounter{0};

// The next handle of the process: 1 .. kMaxHandle, then 1 again.
uint32_t nextHandle()
{
    // Adding 1 after the modulus keeps 0 free to mean no handle: a count of 16,777,215 gives
    // 16,777,216, the next gives 1.
    return gHandleCounter.fetch_add(1, std::memory_order_relaxed) % TAudioChannelPool::kMaxHandle + 1;
}

void zero(float* p, int frames)
{
    memset(p, 0, sizeof(float) * uint64_t(frames));
}

float max0(float x)
{
    return x > 0.0f ? x : 0.0f;
}

}  // namespace

// ---- TAudioBase -------------------------------------------------------------------------------

void TAudioBase::addEffect(TAudioEffect* effect)
{
    TAudioLock lock(mixer);
    effects.push(effect);
}

void TAudioBase::removeEffect(TAudioEffect* effect)
{
    TAudioLock lock(mixer);
    for (int32_t i = 0; i < effects.count();) {
        if (effects[i] == effect)
            effects.removeAtSwap(i);
        else
            i++;
    }
}

// ---- Channels ---------------------------------------------------------------------------------

TAudioChannel::TAudioChannel(TAudio* owner, bool isGroup) : TAudioBase(owner), group(isGroup)
{
    resetGains();
}

// The -1 tells applyGains to take its next target at once instead of ramping from a gain that
// belonged to an earlier sound.
void TAudioChannel::resetGains()
{
    for (float& g : gains)
        g = -1.0f;
}

TAudioChannel* TAudioChannel::createChild()
{
    TAudioLock lock(mixer);
    TAudioChannel* voice = new TAudioChannel(mixer, false);
    voice->parent = this;
    children.push(voice);
    return voice;
}

void TAudioChannel::destroyVoice()
{
    TAudioLock lock(mixer);
    if (parent) {
        TArray<TAudioChannel*>& list = parent->children;
        for (int32_t i = 0; i < list.count();) {
            if (list[i] == this)
                list.removeAtSwap(i);
            else
                i++;
        }
    }
    delete this;
}

void TAudioChannel::destroyGroup()
{
    TAudio* owner = mixer;
    TAudioLock lock(owner);
    // destroyVoice takes the voice out of children, which is what ends this loop; it locks again,
    // so the mixer lock has to be recursive.
    while (!children.isEmpty())
        children[0]->destroyVoice();
    TArray<TAudioChannel*>& filed = owner->groupList(output, list);
    for (int32_t i = 0; i < filed.count();) {
        if (filed[i] == this)
            filed.removeAtSwap(i);
        else
            i++;
    }
    delete this;
}

// Position is left alone, so a stopped voice goes on from where it stood; setSource or setPosition
// rewinds it.
void TAudioChannel::start()
{
    TAudioLock lock(mixer);
    resetGains();
    playing = true;
}

void TAudioChannel::stop()
{
    TAudioLock lock(mixer);
    resetGains();
    playing = false;
}

void TAudioChannel::setSource(TAudioSample* sample)
{
    TAudioLock lock(mixer);
    source = sample;
    resetGains();
    position = 0;
}

void TAudioChannel::setPosition(float seconds)
{
    TAudioLock lock(mixer);
    if (!source)
        return;
    // 2.5 s at 48,000 Hz asks for frame 120,000. The range is tested before the cast because
    // converting a double too large for the integer is undefined.
    const double at = double(source->sampleRate) * double(seconds);
    // Out of range (and not-a-number) requests land on the nearest end.
    int64_t f = at >= 2147483647.0 ? 2147483647 : (at > -2147483648.0 ? int64_t(at) : 0);
    if (source->stream) {
        if (f < 0)
            f = 0;
        const int length = source->stream->length();
        if (length > 0 && f > length)
            f = length;
        // What is buffered comes from the old place and would be heard first after the seek.
        source->buffer.clear();
        source->stream->seek(int(f));
        position = int32_t(f);
    } else {
        position = f >= 1 ? int32_t(f) : 0;
        if (position > source->frames)
            position = source->frames;
    }
}

float TAudioChannel::getPosition()
{
    TAudioLock lock(mixer);
    if (!source || source->sampleRate <= 0)
        return 0.0f;
    return float(position) / float(source->sampleRate);
}

// ---- Render -----------------------------------------------------------------------------------

void TAudioChannel::mixChildren(float* const* buffers, int channels, int frames)
{
    // The first voice renders straight into buffers, which saves a clear and an add; later ones go
    // through this scratch, so buffers must not be scratch C itself.
    float* const* scratch = mixer->mScratchC;
    bool rendered = false;
    for (TAudioChannel* voice : children) {
        if (!voice->enabled || !voice->playing)
            continue;
        if (!rendered) {
            voice->renderVoice(buffers, channels, frames);
            rendered = true;
            continue;
        }
        voice->renderVoice(scratch, channels, frames);
        for (int k = 0; k < channels; k++) {
            float* __restrict out = buffers[k];
            const float* __restrict in = scratch[k];
            for (int i = 0; i < frames; i++)
                out[i] += in[i];
        }
    }
    if (!rendered)
        for (int k = 0; k < channels; k++)
            zero(buffers[k], frames);
    // Group effects run with or without voices, and hear the group's volume already applied, since
    // applyGains multiplies it into each voice.
    for (TAudioEffect* effect : effects)
        effect->process(buffers, channels, frames);
}

// Channels 0 and 1 are written whatever the channel count, so even a mono output needs two buffers
// here.
void TAudioChannel::renderVoice(float* const* buffers, int channels, int frames)
{
    // Pitches multiply: a group at 2 and a voice at 0.5 cancel out. The negated test below also
    // turns a not-a-number into 0.
    double p = double(float(parent->pitch) * float(pitch) * float(mixer->pitch));
    // Pitches come from fields anybody may write; keep the frame arithmetic in range.
    if (!(p >= 0.0))
        p = 0.0;
    else if (p > 65536.0)
        p = 65536.0;

    TAudioSample* s = source;
    bool stereo = false;
    if (!s || !s->alive) {
        zero(buffers[0], frames);
        zero(buffers[1], frames);
    } else {
        stereo = s->stereo;
        if (s->stream)
            renderStream(buffers[0], buffers[1], frames, p);
        else
            renderDecoded(buffers[0], buffers[1], frames, p);
    }

    // Expand the two rendered channels to the output's.
    if (channels == 4) {
        memcpy(buffers[2], buffers[0], sizeof(float) * uint64_t(frames));
        memcpy(buffers[3], buffers[1], sizeof(float) * uint64_t(frames));
    } else if (channels == 3 || channels >= 5) {
        float* centre = buffers[2];
        if (stereo) {
            const float* l = buffers[0];
            const float* r = buffers[1];
            for (int i = 0; i < frames; i++)
                centre[i] = (l[i] + r[i]) * 0.5f;
        } else {
            memcpy(centre, buffers[0], sizeof(float) * uint64_t(frames));
        }
        if (channels >= 5) {
            memcpy(buffers[3], centre, sizeof(float) * uint64_t(frames));
            for (int k = 4; k < channels; k++)
                memcpy(buffers[k], buffers[k % 2], sizeof(float) * uint64_t(frames));
        }
    }

    // Voice effects come before the gains, so what they hear does not depend on volume or pan.
    for (TAudioEffect* effect : effects)
        effect->process(buffers, channels, frames);
    applyGains(buffers, channels, frames);
}

void TAudioChannel::renderDecoded(float* left, float* right, int frames, double p)
{
    TAudioSample* s = source;
    const int16_t* data = s->data;
    const int64_t count = s->frames;
    if (count <= 0 || !data) {
        // Nothing to play: the voice ends as a sound that has played out does.
        playing = false;
        position = 0;
        zero(left, frames);
        zero(right, frames);
        return;
    }
    const int64_t pos = position;
    // Decoded sounds are already at the mixer's rate, so pitch alone sets the step: from frame
    // 100, 512 frames at pitch 1.5 end at 868.
    int64_t end = int64_t(double(frames) * p) + pos;

    if (!s->stereo && end < count - 2) {
        for (int i = 0; i < frames; i++) {
            const float v = float(data[int64_t(double(i) * p) + pos]) * kFromInt16;
            left[i] = v;
            right[i] = v;
        }
        position = int32_t(end);
        return;
    }

    const bool loop = looping;
    for (int i = 0; i < frames; i++) {
        int64_t e = int64_t(double(i) * p) + pos;
        // With 1,000 frames and position 900 at pitch 1, i = 100 is the first past the end:
        // without looping, the other 412 output frames are zeroed and the voice rewinds for its
        // next start.
        if (e >= count) {
            if (!loop) {
                playing = false;
                zero(left + i, frames - i);
                zero(right + i, frames - i);
                position = 0;
                return;
            }
            e %= count;
            // end wraps with the index: 900 + 512 = 1,412 becomes 412, where the next buffer
            // continues.
            end %= count;
        }
        if (s->stereo) {
            left[i] = float(data[2 * e]) * kFromInt16;
            right[i] = float(data[2 * e + 1]) * kFromInt16;
        } else {
            const float v = float(data[e]) * kFromInt16;
            left[i] = v;
            right[i] = v;
        }
    }
    position = int32_t(end);
}

void TAudioChannel::renderStream(float* left, float* right, int frames, double p)
{
    TAudioSample* s = source;
    // Source frames per output frame. Streams keep their own rate, so it enters here: 44,100 Hz on
    // a 48,000 Hz mixer at pitch 1 gives 0.91875.
    const double r = double(s->sampleRate) / double(mixer->sampleRate) * p;
    if (!(r > 0.0)) {
        // A stopped clock reads nothing and plays silence; the voice stays on.
        zero(left, frames);
        zero(right, frames);
        return;
    }
    const int frameBytes = s->stereo ? 4 : 2;
    const int maxNeed = kStreamBlockBytes / frameBytes;
    int16_t block[kStreamBlockBytes / 2];

    // Steps whose source frames fit the block; a high pitch on a stereo stream takes several.
    int done = 0;
    while (done < frames) {
        int count = frames - done;
        if (float(double(count) * r) > float(maxNeed)) {
            // One frame is held back for the rounding up below. Stereo at r = 2 fits 4,096 source
            // frames in a block, so a step makes at most 2,047 output frames.
            count = int(double(maxNeed - 1) / r);
            if (count < 1)
                count = 1;
        }
        // 512 output frames at 0.91875 span 470.4 source frames, so 471 are read. The lower bound
        // of 1 keeps last from going below 0.
        int need = int(std::ceil(float(double(count) * r)));
        if (need > maxNeed)
            need = maxNeed;
        if (need < 1)
            need = 1;
        const int wanted = need * frameBytes;

        // A seek walking to its frame takes one step here and leaves the rest to later refills:
        // the voice goes on in silence meanwhile, its position where the walk will land.
        bool walking = false;
        // Refills on the rendering thread when the buffer runs short. Each refill has to add data,
        // set ended or leave a seek walking; otherwise this loop does not end.
        while (s->buffer.available() < uint64_t(wanted) && !s->ended) {
            s->refill();
            walking = s->stream->seekWalking();
            if (walking)
                break;
        }
        int got = int(s->buffer.available() < uint64_t(wanted) ? s->buffer.available() : uint64_t(wanted));
        if (got > 0)
            s->buffer.read(block, uint64_t(got));
        // A short read outside a seek means the stream ended, so this is the voice's last step;
        // the zeroed tail keeps the interpolation off leftover stack data.
        if (got < wanted) {
            if (!walking)
                playing = false;
            memset(reinterpret_cast<uint8_t*>(block) + got, 0, size_t(wanted - got));
        }

        // Blends the two source frames around x: at 0.91875, i = 511 gives 469.48, so 52% of frame
        // 469 and 48% of frame 470. Beyond the last frame read, that frame repeats.
        const int last = need - 1;
        for (int i = 0; i < count; i++) {
            const double x = double(i) * r;
            int i0 = int(x);
            const double t = x - double(i0);
            const int a = i0 < 0 ? 0 : (i0 > last ? last : i0);
            const int b = i0 + 1 > last ? last : i0 + 1;
            if (s->stereo) {
                left[done + i] = float(block[2 * a] * (1.0 - t) + block[2 * b] * t) * kFromInt16;
                right[done + i] = float(block[2 * a + 1] * (1.0 - t) + block[2 * b + 1] * t) * kFromInt16;
            } else {
                const float v = float(block[a] * (1.0 - t) + block[b] * t) * kFromInt16;
                left[done + i] = v;
                right[done + i] = v;
            }
        }

        // Outside a seek walk the full request counts, even if fewer frames came. A 1,000-frame
        // stream at 900 that reads 471 wraps to 371.
        int64_t pos = int64_t(position) + (walking ? got / frameBytes : need);
        const int length = s->stream->length();
        if (length > 0 && pos > length)
            pos %= length;
        position = int32_t(pos > 2147483647 ? pos % 2147483647 : pos);
        done += count;

        if (!playing || walking) {
            zero(left + done, frames - done);
            zero(right + done, frames - done);
            return;
        }
    }
}

void TAudioChannel::applyGains(float* const* buffers, int channels, int frames)
{
    const float D = float(parent->volume) * float(volume) * float(mixer->volume);
    const float a = pan;
    const float h = panAmount;
    float g[kMaxChannels] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    if (channels == 2 || channels == 3) {
        // Panning lowers the far side only: pan pi/2 with panAmount 1 gives E = 0.6, so left drops
        // to 0.4 and right stays at 1.
        const float E = std::sin(a) * 0.6f * h;
        g[0] = 1.0f - max0(E);
        g[1] = 1.0f + (E < 0.0f ? E : 0.0f);
        g[2] = 1.0f;
    } else if (channels >= 4) {
        // The part without direction shares power evenly: four speakers get 0.5 each, and 4 x 0.25
        // = 1. Channels 2 and 3 of larger layouts take no share.
        const float base = (1.0f - h) / (channels >= 7 ? std::sqrt(6.0f) : std::sqrt(4.0f));
        // Each speaker's gain follows the cosine of its angle to the sound, cut at 0: straight
        // ahead with panAmount 1 gives both fronts 0.707 and the rears 0.
        g[0] = max0(std::cos(a + kPi / 4)) * h + base;
        g[1] = max0(std::cos(a - kPi / 4)) * h + base;
        if (channels == 4) {
            g[2] = max0(std::cos(a + 3 * kPi / 4)) * h + base;
            g[3] = max0(std::cos(a - 3 * kPi / 4)) * h + base;
        } else {
            g[2] = 0.0f;
            g[3] = 1.0f;
            g[4] = max0(std::cos(a + 3 * kPi / 4)) * h + base;
            g[5] = max0(std::cos(a - 3 * kPi / 4)) * h + base;
            g[6] = max0(std::cos(a + kPi / 2)) * h + base;
            g[7] = max0(std::cos(a - kPi / 2)) * h + base;
        }
    }

    float next[kMaxChannels];
    bool unity = true;
    for (int k = 0; k < channels; k++) {
        next[k] = g[k] * D;
        if (gains[k] == -1.0f)
            gains[k] = next[k];
        if (gains[k] != 1.0f || next[k] != 1.0f)
            unity = false;
    }
    if (!unity) {
        const float step = 1.0f / float(frames);
        for (int k = 0; k < channels; k++) {
            float* __restrict buf = buffers[k];
            const float from = gains[k];
            const float to = next[k];
            if (from == to) {
                for (int i = 0; i < frames; i++)
                    buf[i] *= to;
            } else {
                for (int i = 0; i < frames; i++) {
                    // t stops just short of 1 and the next buffer starts at the target, so the
                    // gain makes no jump: 0.5 to 1 over 512 frames is 0.75 at frame 256.
                    const float t = float(i) * step;
                    buf[i] *= (1.0f - t) * from + t * to;
                }
            }
        }
    }
    for (int k = 0; k < channels; k++)
        gains[k] = next[k];
}

// ---- Pools ------------------------------------------------------------------------------------

TAudioChannelPool::TAudioChannelPool(TAudioChannel* group, int count)
{
    for (int i = 0; i < count; i++)
        voices.push(Entry{group->createChild(), 0, 0});
}

// The voices are the group's children too, so the pool has to go before its group: destroyGroup
// frees them as well.
TAudioChannelPool::~TAudioChannelPool()
{
    for (Entry& e : voices)
        e.voice->destroyVoice();
    voices.clear();
}

uint32_t TAudioChannelPool::play(TAudioSample* sample, float volume, float pitch, float pan, float panAmount)
{
    if (voices.isEmpty())
        return 0;
    Entry* chosen = nullptr;
    for (Entry& e : voices) {
        if (!e.voice->playing) {
            chosen = &e;
            break;
        }
    }
    if (!chosen) {
        chosen = &voices[0];
        for (Entry& e : voices)
            if (e.started < chosen->started)
                chosen = &e;
    }
    TAudioChannel* voice = chosen->voice;
    // Each call locks on its own, so a render can fall between them; stopping first keeps it from
    // playing the new sample with the old settings.
    voice->stop();
    voice->setSource(sample);
    voice->volume = clampf(volume, 0.0f, 10.0f);
    voice->pitch = clampf(pitch, 0.0f, 10.0f);
    voice->pan = clampf(pan, -kPi, kPi);
    voice->panAmount = clampf(panAmount, 0.0f, 1.0f);
    voice->start();
    chosen->started = ++mPlays;
    // From here findVoice no longer knows the old handle, so its holder cannot alter the new
    // sound.
    chosen->handle = 0;
    uint32_t handle;
    do
        handle = nextHandle();
    while (findVoice(handle));
    chosen->handle = handle;
    return handle;
}

// A match says nothing about playing: a voice keeps its handle after it ends, until play reuses
// it.
TAudioChannel* TAudioChannelPool::findVoice(uint32_t handle) const
{
    if (handle == 0)
        return nullptr;
    for (const Entry& e : voices)
        if (e.handle == handle)
            return e.voice;
    return nullptr;
}

void TAudioChannelPool::setNextHandle(uint32_t handle)
{
    // Stores one less, as nextHandle adds it back: 5 stores 4. For 0 the unsigned wrap makes
    // kMaxHandle come next.
    gHandleCounter.store((handle - 1) % kMaxHandle, std::memory_order_relaxed);
}

void TAudioChannelPool::stopAll()
{
    for (Entry& e : voices)
        e.voice->stop();
}

void TAudioChannelPool::stopPlaying(const TArray<TAudioSample*>& samples)
{
    if (samples.isEmpty() || voices.isEmpty())
        return;
    // A collection on a loading thread may take a voice's source away meanwhile.
    TAudioLock hold(voices[0].voice->mixer);
    for (Entry& e : voices)
        if (e.voice->playing && e.voice->source && samples.contains(e.voice->source))
            e.voice->stop();
}

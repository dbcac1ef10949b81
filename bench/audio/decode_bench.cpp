// Vorbis decoding speed in MB/s of 16-bit PCM: TVorbisDecoder::decodeAll on the built-in set's
// long stereo ambience and a few short mono sounds, next to libvorbisfile's ov_read on the same
// bytes (goal: at least 0.9 times its speed).
#include <benchmark/benchmark.h>

#include <vorbis/vorbisfile.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "audio/tvorbisdecoder.h"
#include "tlib/base/tstream.h"

namespace {

// The sound from data/snd of the checkout: from the working folder (the checkout's root) or
// from the build folder two levels down.
std::vector<uint8_t> readSound(const char* name)
{
    std::vector<uint8_t> bytes;
    FILE* f = fopen((std::string("data/snd/") + name).c_str(), "rb");
    if (!f)
        f = fopen((std::string("../../data/snd/") + name).c_str(), "rb");
    if (f) {
        uint8_t buffer[65536];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
            bytes.insert(bytes.end(), buffer, buffer + n);
        fclose(f);
    }
    return bytes;
}

const char* const kFiles[] = {"ambience/underwater.ogg", "metal/hit-l0.ogg", "explosion/l0.ogg", "fire-loop.ogg"};

void BM_DecodeAll(benchmark::State& state)
{
    const std::vector<uint8_t> file = readSound(kFiles[state.range(0)]);
    if (file.empty()) {
        state.SkipWithError("sound file missing");
        return;
    }
    TMemoryStream pcm;
    int64_t bytes = 0;
    for (auto _ : state) {
        TMemoryStream in;
        in.write(file.data(), file.size());
        TVorbisDecoder decoder;
        decoder.open(in, int(file.size()));
        pcm.clear();
        decoder.decodeAll(pcm);
        bytes += int64_t(pcm.getSize());
    }
    state.SetBytesProcessed(bytes);
    state.SetLabel(kFiles[state.range(0)]);
}
BENCHMARK(BM_DecodeAll)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

struct MemoryFile {
    const std::vector<uint8_t>* bytes;
    size_t pos = 0;
};

size_t memRead(void* out, size_t size, size_t count, void* user)
{
    MemoryFile* f = static_cast<MemoryFile*>(user);
    const size_t n = std::min(size * count, f->bytes->size() - f->pos);
    memcpy(out, f->bytes->data() + f->pos, n);
    f->pos += n;
    return size ? n / size : 0;
}

void BM_Peer_VorbisfileOvRead(benchmark::State& state)
{
    const std::vector<uint8_t> file = readSound(kFiles[state.range(0)]);
    if (file.empty()) {
        state.SkipWithError("sound file missing");
        return;
    }
    std::vector<char> pcm;
    int64_t bytes = 0;
    for (auto _ : state) {
        MemoryFile mem{&file};
        OggVorbis_File vf;
        ov_callbacks callbacks = {memRead, nullptr, nullptr, nullptr};
        ov_open_callbacks(&mem, &vf, nullptr, 0, callbacks);
        pcm.clear();
        char block[8192];
        int section = 0;
        long n;
        while ((n = ov_read(&vf, block, sizeof block, 0, 2, 1, &section)) > 0)
            pcm.insert(pcm.end(), block, block + n);
        ov_clear(&vf);
        bytes += int64_t(pcm.size());
    }
    state.SetBytesProcessed(bytes);
    state.SetLabel(kFiles[state.range(0)]);
}
BENCHMARK(BM_Peer_VorbisfileOvRead)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace

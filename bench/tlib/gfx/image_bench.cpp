// Image decoding through the engine's coders against the same libraries called directly on the
// same bytes (the wrapper should cost nothing), and a DDS load with a full mip chain.
#include "tlib/base/tstream.h"
#include "tlib/gfx/tdds.h"
#include "tlib/gfx/timagecoder_jpeg.h"
#include "tlib/gfx/timagecoder_png.h"

#include <benchmark/benchmark.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <png.h>

namespace {

// Both edge lengths of every test image. The row strides, the shifts in makeRgba and the 12 mips
// of ddsFile all depend on its being 2048.
constexpr int kSize = 2048;

// A photograph-like test image: smooth gradients with a little deterministic noise, so that
// both PNG and JPEG have real work to do.
std::vector<uint8_t> makeRgba()
{
    std::vector<uint8_t> px(size_t(kSize) * kSize * 4);
    uint32_t seed = 12345;
    for (int y = 0; y < kSize; y++) {
        for (int x = 0; x < kSize; x++) {
            seed = seed * 1664525u + 1013904223u;
            // The top four bits of the generator's state, so 0 to 15. The fixed seed gives the
            // same pixels on every run, which keeps timings comparable.
            uint8_t noise = uint8_t(seed >> 28);
            uint8_t* p = &px[(size_t(y) * kSize + x) * 4];
            // The sum wraps at 256: x = 2047 gives 255, and noise 15 turns that into 14, so the
            // gradient has sharp jumps near its bright end.
            p[0] = uint8_t((x >> 3) + noise);
            p[1] = uint8_t((y >> 3) + noise);
            // XOR changes only the low four bits, so unlike the two sums above this channel cannot
            // wrap.
            p[2] = uint8_t(((x + y) >> 4) ^ noise);
            // Alpha falls from 255 at the left edge to 128 at the right, so the fourth channel
            // also varies.
            p[3] = uint8_t(255 - (x >> 4));
        }
    }
    return px;
}

// Encodes the image on the first call and keeps the bytes in a static, so both PNG benchmarks
// decode the same file. They call it before their timed loops, which keeps encoding out of the
// results.
const std::vector<uint8_t>& pngFile()
{
    static std::vector<uint8_t> file = [] {
        std::vector<uint8_t> rgba = makeRgba();
        TMemoryStream out;
        TPngEncoder encoder(&out, kSize, kSize, true);
        encoder.encode(rgba.data(), false);
        return std::vector<uint8_t>(out.getData(), out.getData() + out.getSize());
    }();
    return file;
}

// Works like pngFile, but first packs the pixels from four bytes to three, dropping alpha.
const std::vector<uint8_t>& jpegFile()
{
    static std::vector<uint8_t> file = [] {
        std::vector<uint8_t> rgba = makeRgba();
        std::vector<uint8_t> rgb(size_t(kSize) * kSize * 3);
        for (size_t i = 0; i < size_t(kSize) * kSize; i++)
            memcpy(&rgb[i * 3], &rgba[i * 4], 3);
        TMemoryStream out;
        TJpegEncoder encoder(&out, kSize, kSize, 85);
        encoder.encode(rgb.data(), false);
        return std::vector<uint8_t>(out.getData(), out.getData() + out.getSize());
    }();
    return file;
}

// ---- PNG -----------------------------------------------------------------------------------

void BM_PngDecodeEngine(benchmark::State& state)
{
    const std::vector<uint8_t>& file = pngFile();
    // Allocated once outside the loop, so the timing leaves out the cost of the output buffer.
    std::vector<uint8_t> pixels(size_t(kSize) * kSize * 4);
    for (auto _ : state) {
        TMemoryStream in;
        in.write(file.data(), file.size());
        TPngDecoder decoder;
        if (!decoder.open(&in, file.size()) || !decoder.decode(pixels.data(), false))
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(pixels.data());
    }
    // Counts decoded bytes, 2048 * 2048 * 4 = 16,777,216 per iteration, not compressed ones. The
    // libpng peer counts the same way, so the two rates compare directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pixels.size()));
}
BENCHMARK(BM_PngDecodeEngine)->Unit(benchmark::kMillisecond);

// Cursor over a block of memory that it does not own. The block must outlive the decode, and at
// never passes size.
struct MemoryReader {
    const uint8_t* data;
    size_t size;
    size_t at;
};

void readFromMemory(png_structp png, png_bytep out, size_t length)
{
    MemoryReader* r = static_cast<MemoryReader*>(png_get_io_ptr(png));
    // Comparing with what is left, not adding length to at, avoids overflow; the subtraction
    // cannot wrap because at stays within size. png_error does not return: it jumps to the
    // caller's setjmp, so the copy below is never reached on a short read.
    if (length > r->size - r->at)
        png_error(png, "short");
    memcpy(out, r->data + r->at, length);
    r->at += length;
}

void BM_PngDecodeLibpng(benchmark::State& state)
{
    const std::vector<uint8_t>& file = pngFile();
    std::vector<uint8_t> pixels(size_t(kSize) * kSize * 4);
    // libpng writes each row through these pointers, so pixels must not be resized while they are
    // in use. The stride assumes four bytes per pixel, as no format conversion is requested below.
    std::vector<png_bytep> rows(kSize);
    for (int y = 0; y < kSize; y++)
        rows[y] = &pixels[size_t(y) * kSize * 4];
    for (auto _ : state) {
        // The same copy into a memory stream as the engine path, so only the decoding differs.
        TMemoryStream in;
        in.write(file.data(), file.size());
        MemoryReader reader{in.getData(), size_t(in.getSize()), 0};
        png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        // Has to come before the first read call, since a libpng error jumps back here with a
        // nonzero result. The structs are freed before the loop is left.
        if (setjmp(png_jmpbuf(png))) {
            state.SkipWithError("libpng failed");
            png_destroy_read_struct(&png, &info, nullptr);
            break;
        }
        png_set_read_fn(png, &reader, readFromMemory);
        png_read_info(png, info);
        png_read_update_info(png, info);
        png_read_image(png, rows.data());
        png_destroy_read_struct(&png, &info, nullptr);
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pixels.size()));
}
BENCHMARK(BM_PngDecodeLibpng)->Unit(benchmark::kMillisecond);

// ---- JPEG ----------------------------------------------------------------------------------

void BM_JpegDecodeEngine(benchmark::State& state)
{
    const std::vector<uint8_t>& file = jpegFile();
    std::vector<uint8_t> pixels(size_t(kSize) * kSize * 3);
    for (auto _ : state) {
        TMemoryStream in;
        in.write(file.data(), file.size());
        TJpegDecoder decoder;
        if (!decoder.open(&in, file.size()) || !decoder.decode(pixels.data(), false))
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pixels.size()));
}
BENCHMARK(BM_JpegDecodeEngine)->Unit(benchmark::kMillisecond);

void BM_JpegDecodeLibjpeg(benchmark::State& state)
{
    const std::vector<uint8_t>& file = jpegFile();
    std::vector<uint8_t> pixels(size_t(kSize) * kSize * 3);
    for (auto _ : state) {
        TMemoryStream in;
        in.write(file.data(), file.size());
        jpeg_decompress_struct cinfo;
        jpeg_error_mgr err;
        // The error manager must be in place before the decompressor is created, because creation
        // can already report errors through it.
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_decompress(&cinfo);
        // libjpeg reads straight from this memory without copying it, so the stream has to live
        // until decompression is finished.
        jpeg_mem_src(&cinfo, in.getData(), static_cast<unsigned long>(in.getSize()));
        jpeg_read_header(&cinfo, TRUE);
        // Set after the header is read, which fills in defaults, and before decompression starts,
        // which fixes the output format. RGB gives the three bytes per pixel that the row stride
        // below expects.
        cinfo.out_color_space = JCS_RGB;
        jpeg_start_decompress(&cinfo);
        while (cinfo.output_scanline < cinfo.output_height) {
            // The library advances output_scanline by the rows it delivers, so the address is
            // worked out again on each pass.
            JSAMPROW row = &pixels[size_t(cinfo.output_scanline) * kSize * 3];
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pixels.size()));
}
BENCHMARK(BM_JpegDecodeLibjpeg)->Unit(benchmark::kMillisecond);

// ---- DDS -----------------------------------------------------------------------------------

// A 2048 × 2048 file with its full chain of 12 mips, in RGBA8 (legacy header) or BC7 (DX10).
std::vector<uint8_t> ddsFile(bool bc7)
{
    // Appends a 32-bit value with its low byte first, whatever the byte order of the machine.
    auto put = [](std::vector<uint8_t>& out, uint32_t v) {
        for (int i = 0; i < 4; i++)
            out.push_back(uint8_t(v >> (8 * i)));
    };
    std::vector<uint8_t> out;
    put(out, 0x20534444);
    put(out, 124);
    put(out, 0x2100F);
    put(out, kSize);
    put(out, kSize);
    put(out, 0);
    put(out, 0);
    put(out, 12);
    for (int i = 0; i < 11; i++)
        put(out, 0);
    put(out, 32);
    // Both branches write seven words, so the header is 32 words, or 128 bytes, either way.
    // BM_DdsCopyFloor relies on that size.
    if (bc7) {
        put(out, 0x4);
        put(out, 0x30315844);
        for (int i = 0; i < 5; i++)
            put(out, 0);
    } else {
        put(out, 0x41);
        put(out, 0);
        put(out, 32);
        put(out, 0xff);
        put(out, 0xff00);
        put(out, 0xff0000);
        put(out, 0xff000000);
    }
    put(out, 0x401008);
    for (int i = 0; i < 4; i++)
        put(out, 0);
    // Five more words follow the common header for BC7 only, so its pixel data starts at byte 148.
    if (bc7) {
        put(out, 98);
        put(out, 3);
        put(out, 0);
        put(out, 1);
        put(out, 0);
    }
    size_t bytes = 0;
    for (int m = 0; m < 12; m++) {
        size_t s = size_t(kSize >> m);
        // BC7 stores 4 x 4 blocks of 16 bytes, rounded up, so the 2 x 2 and 1 x 1 mips still take
        // a whole block each. The chain comes to 5,592,432 bytes, against 22,369,620 for RGBA8.
        bytes += bc7 ? ((s + 3) / 4) * ((s + 3) / 4) * 16 : s * s * 4;
    }
    out.resize(out.size() + bytes, 0x5A);
    return out;
}

void BM_DdsLoadFullChain(benchmark::State& state)
{
    std::vector<uint8_t> file = ddsFile(state.range(0) != 0);
    TMemoryStream in;
    in.write(file.data(), file.size());
    for (auto _ : state) {
        // The stream is filled once and shared by all iterations, so each load has to start again
        // from its beginning.
        in.setReadPos(0);
        TDdsFile dds;
        if (!readDdsFile(dds, in))
            state.SkipWithError(dds.errorText());
        benchmark::DoNotOptimize(dds.image().pixels.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
    state.SetLabel(state.range(0) ? "BC7 2048^2 x12 mips" : "RGBA8 2048^2 x12 mips");
}
BENCHMARK(BM_DdsLoadFullChain)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same bytes copied by memcpy into a fresh block: the floor for any DDS load.
void BM_DdsCopyFloor(benchmark::State& state)
{
    std::vector<uint8_t> file = ddsFile(false);
    for (auto _ : state) {
        // Allocated inside the loop on purpose to match a load into new storage. The 128 bytes
        // left out are the RGBA8 header.
        std::vector<uint8_t> block(file.size() - 128);
        memcpy(block.data(), file.data() + 128, block.size());
        benchmark::DoNotOptimize(block.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
}
BENCHMARK(BM_DdsCopyFloor)->Unit(benchmark::kMillisecond);

} // namespace

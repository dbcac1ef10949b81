// One thread reading every entry of a zip archive through the archive registry (which takes
// its locks on each call) beside plain libzip on the same file without any lock, in the same
// run. Counters: "ours_ms" and "libzip_ms" per pass over the archive, "ratio" ours over libzip
// (the cost of making reads from several threads safe, for the one thread that pays it alone).
#include "tlib/base/tpath.h"
#include "tlib/base/tstream.h"
#include "tlib/base/tzip.h"

#include <benchmark/benchmark.h>
#include <zip.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kEntries = 64;
constexpr size_t kEntrySize = 64 * 1024;

// A scratch archive of 64 stored entries, made once.
const std::string& archivePath()
{
    static std::string path = [] {
        char folder[] = "/tmp/skv-zip-bench-XXXXXX";
        std::string made = mkdtemp(folder) ? std::string(folder) + "/pack.zip" : std::string("pack.zip");
        ZipFile zip;
        zip.open(made.c_str());
        std::vector<char> bytes(kEntrySize);
        for (int i = 0; i < kEntries; i++) {
            for (size_t j = 0; j < bytes.size(); j++)
                bytes[j] = char('a' + (i + j / 7) % 26);
            TMemoryStream content;
            content.write(bytes.data(), bytes.size());
            zip.addBuffer(TString::format("e%d.bin", i), content);
        }
        zip.close();
        return made;
    }();
    return path;
}

// Reads in 4 KiB pieces, as the sound streams do.
template <typename Read>
size_t readInPieces(Read read)
{
    char buffer[4096];
    size_t total = 0;
    for (size_t at = 0; at < kEntrySize; at += sizeof(buffer)) {
        if (!read(buffer, sizeof(buffer)))
            break;
        total += sizeof(buffer);
    }
    return total;
}

void BM_ZipReadOneThread(benchmark::State& state)
{
    const TString pack(archivePath().c_str());
    openZipArchive(pack);
    int error = 0;
    zip_t* raw = zip_open(archivePath().c_str(), ZIP_RDONLY, &error);
    double ours = 0.0, plain = 0.0;
    int64_t passes = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        size_t bytes = 0;
        for (int i = 0; i < kEntries; i++) {
            ZipFileInputStream* entry = openZipEntry(pack + TString::format("/e%d.bin", i));
            bytes += readInPieces([&](char* b, size_t n) { return entry && entry->read(b, n); });
            delete entry;
        }
        auto t1 = std::chrono::steady_clock::now();
        for (int i = 0; i < kEntries && raw; i++) {
            zip_file_t* file = zip_fopen_index(raw, zip_uint64_t(i), 0);
            bytes += readInPieces([&](char* b, size_t n) { return file && zip_fread(file, b, n) == zip_int64_t(n); });
            if (file)
                zip_fclose(file);
        }
        auto t2 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(bytes);
        ours += std::chrono::duration<double, std::milli>(t1 - t0).count();
        plain += std::chrono::duration<double, std::milli>(t2 - t1).count();
        passes++;
    }
    if (raw)
        zip_discard(raw);
    closeZipArchive(pack);
    state.counters["ours_ms"] = ours / double(passes);
    state.counters["libzip_ms"] = plain / double(passes);
    state.counters["ratio"] = plain > 0.0 ? ours / plain : 0.0;
}
BENCHMARK(BM_ZipReadOneThread)->Unit(benchmark::kMillisecond);

// The normal form of a half-megabyte path: linear in its length.
void BM_NormalizeLongPath(benchmark::State& state)
{
    std::string text;
    for (int i = 0; i < 256 * 1024; i++)
        text += "a\\";
    const TString path(text.c_str());
    for (auto _ : state)
        benchmark::DoNotOptimize(normalizePath(path).length());
}
BENCHMARK(BM_NormalizeLongPath)->Unit(benchmark::kMillisecond);

} // namespace

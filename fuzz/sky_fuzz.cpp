// Feeds arbitrary bytes, as a sky's file, to the sky's own reader: it takes the texels a band of
// rows at a time after the DDS header reader has checked the header, so hostile headers (huge
// faces, odd mip counts, formats it does not take) and truncated faces must end in a refusal,
// never a crash, a read past what the file holds or a band sized by a field the file cannot back.
#include "render/skybox.h"
#include "tlib/base/tstring.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

// The reader opens its file by path: each input is written to one file of this process, removed
// when the process ends.
struct InputFile {
    std::string path =
        (std::filesystem::temp_directory_path() / ("sky-fuzz-" + std::to_string(getpid()) + ".dds")).string();
    ~InputFile() { std::remove(path.c_str()); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    static const InputFile input;
    const std::string& path = input.path;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return 0;
    const bool written = std::fwrite(data, 1, size, file) == size;
    std::fclose(file);
    if (!written)
        return 0;
    Skybox sky(nullptr);
    if (sky.load(TString(path.c_str()))) {
        // A sky read whole describes its faces: a lookup in every direction answers.
        const TColor up = sky.sampleColor(TVec3(0.0f, 1.0f, 0.0f));
        const TColor side = sky.sampleColor(TVec3(1.0f, 0.0f, 0.0f));
        if (up.a != 1.0f || side.a != 1.0f)
            __builtin_trap();
    }
    return 0;
}

// Feeds arbitrary bytes to the PNG decoder, with and without alpha and flipped or not: corrupt
// or hostile files must fail in open or decode, never crash, hang or allocate without bound.
// The size the header reader finds (before any decoding) must be the decoder's, from memory and
// from a file alike, and a header it cannot read must be one the decoder refuses too.
#include "tlib/base/tcost_account.h"
#include "tlib/base/tstream.h"
#include "tlib/gfx/timagecoder_png.h"
#include "tlib/gfx/tresource_image.h"

#include "fuzz_scratch.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    // The last byte picks the options, so each input also tries the other decoder settings.
    uint8_t options = size > 0 ? data[size - 1] : 0;
    // Charged as the game charges a mod's file: the work spends an allowance and stops with it.
    TChargeTo charge(TCostAccount::of("fuzz"));
    TWorkOn workingOn("fuzz input");
    TMemoryStream in;
    in.write(data, size);
    TPngDecoder decoder;
    decoder.setAlpha((options & 1) == 0);
    TImageSize declared;
    const bool sized = readImageSize(in, declared);
    // The same bytes as a file: its header is read as far as it goes, as from memory.
    static const TString file = scratchFolder() + "/input.png";
    TImageSize fromFile;
    if (writeFile(file, data, size) &&
        readImageFileSize(file, ResourceOrigin::User, fromFile) != sized)
        __builtin_trap();
    if (sized && (fromFile.width != declared.width || fromFile.height != declared.height))
        __builtin_trap();
    if (!decoder.open(&in, size))
        return 0;
    if (!sized || declared.width != decoder.width() || declared.height != decoder.height())
        __builtin_trap();
    // The caller's buffer is sized from the header; keep it within what a fuzzer can afford.
    uint64_t bytes = uint64_t(decoder.width()) * decoder.height() * decoder.components();
    if (bytes == 0 || bytes > (16u << 20))
        return 0;
    std::vector<uint8_t> pixels(bytes);
    decoder.decode(pixels.data(), (options & 2) != 0);
    return 0;
}

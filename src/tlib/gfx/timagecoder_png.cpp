#include "tlib/gfx/timagecoder_png.h"

#include "tlib/base/tcost_account.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tmem/tmem.h"
#include "tlib/base/tstream.h"

#include <png.h>

#include <csetjmp>

// libpng reports errors by calling an error function that must not return; ours logs and jumps
// back to the coder call that started the library work. Nothing between that call and the
// library frames owns resources of its own: all of it lives in these records, which the coder
// frees after the jump.
struct TPngReadState {
    jmp_buf jump;
    png_structp png = nullptr;
    png_infop info = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    uint8_t hasAlpha = 0;
    uint8_t opened = 0;
    int32_t bitDepth = 0;  // after the transformations
    int32_t channels = 0;  // after the transformations
    TInputStream* in = nullptr;
    uint64_t byteCount = 0;
    uint64_t bytesRead = 0;
    png_bytep* rows = nullptr;
    uint64_t libraryBytes = 0;  // all the library allocated since the read began
    int32_t passes = 1;
    int64_t rowUnits = 1;  // what one row of one pass spends (see kRowBytesPerUnit)
};

struct TPngWriteState {
    jmp_buf jump;
    png_structp png = nullptr;
    png_infop info = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    bool alpha = true;
    TOutputStream* out = nullptr;
    png_bytep* rows = nullptr;
};

namespace {

[[noreturn]] void pngError(png_structp png, png_const_charp message)
{
    TLog::printf(LOG_ERROR, "PNG error: %s", message);
    jmp_buf* jump = static_cast<jmp_buf*>(png_get_error_ptr(png));
    longjmp(*jump, 1);
}

// libpng sizes some blocks by chunk lengths the file states, and only warns when one exceeds
// its own limit. With images capped at kMaxDimension no block it needs comes near this size;
// a refusal makes it skip the chunk or fail with "out of memory", never allocate what a few
// bytes of a hostile file ask for.
constexpr png_alloc_size_t kMaxLibraryBlock = 16u << 20;
// Deflate's best case is 258 bytes from one 2-bit code pair (about 1,032 to 1); some room above.
constexpr uint64_t kMaxDeflateRatio = 1100;

// The engine uses the pixels, the palette and its transparency (IHDR, PLTE, tRNS, IDAT, IEND)
// and nothing else. Every other chunk - text (tEXt, zTXt, iTXt), colour profiles (iCCP),
// suggested palettes, times and all chunks libpng does not know - is skipped unread: a zTXt of a
// few kilobytes inflates to megabytes, and libpng would otherwise inflate and keep every one on
// each read of the header.
void ignoreUnusedChunks(png_structp png)
{
    // -1: every unknown chunk and every known one but IHDR, PLTE, tRNS, IDAT and IEND.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    // Belt and braces, should a later library ever read one of them anyway.
    png_set_chunk_malloc_max(png, kMaxLibraryBlock);
    png_set_chunk_cache_max(png, 16);
}

// Work units of the running allowance (TCostAccount::spendWork), about 40 ns each. The bytes of
// the file are spent as they are read, every chunk alike, skipped ones too (a CRC and a copy):
// one unit a kFileBytesPerUnit. Decoding spends one unit a kRowBytesPerUnit bytes of rows it
// gives out (inflating, unfiltering and expanding to 8-bit RGB(A) take a few nanoseconds a
// byte); an interlaced image walks its rows once a pass, each pass row spending its share.
constexpr uint64_t kFileBytesPerUnit = 64;
constexpr int64_t kRowBytesPerUnit = 16;

// Library warnings (a damaged ancillary chunk, a CRC it chose to ignore) go to the log rather
// than to standard error.
void pngWarning(png_structp, png_const_charp message)
{
    TLog::printf(LOG_WARNING, "PNG warning: %s", message);
}

png_voidp pngAlloc(png_structp png, png_alloc_size_t size)
{
    if (size > kMaxLibraryBlock)
        return nullptr;
    // The read state is the memory pointer of a decoder's library state (none for an encoder).
    if (TPngReadState* s = static_cast<TPngReadState*>(png_get_mem_ptr(png)))
        s->libraryBytes += size;
    return TAllocFunc(size);
}

void pngFree(png_structp, png_voidp p)
{
    TFreeFunc(p);
}

// The allowance is spent: the meter has logged why (one WARNING naming the file), so the read
// ends without an error of its own.
[[noreturn]] void stopForWork(TPngReadState* s)
{
    longjmp(s->jump, 1);
}

void pngRead(png_structp png, png_bytep data, size_t length)
{
    TPngReadState* s = static_cast<TPngReadState*>(png_get_io_ptr(png));
    if (length > s->byteCount - s->bytesRead || !s->in->read(data, length))
        png_error(png, "the image data ends early");
    // Spent by the running total, so the many small reads of a chunk's head and CRC add up.
    const uint64_t before = s->bytesRead / kFileBytesPerUnit;
    s->bytesRead += length;
    if (!TCostAccount::spendWork(int64_t(s->bytesRead / kFileBytesPerUnit - before)))
        stopForWork(s);
}

void pngWrite(png_structp png, png_bytep data, size_t length)
{
    TPngWriteState* s = static_cast<TPngWriteState*>(png_get_io_ptr(png));
    if (!s->out->write(data, length))
        png_error(png, "cannot write to the output stream");
}

void pngFlush(png_structp png)
{
    TPngWriteState* s = static_cast<TPngWriteState*>(png_get_io_ptr(png));
    s->out->flush();
}

// Row pointers into a caller's buffer, bottom-up with flip.
png_bytep* makeRows(png_bytep* rows, uint8_t* pixels, int32_t height, uint64_t stride, bool flip)
{
    if (!rows)
        rows = static_cast<png_bytep*>(TAllocFunc(sizeof(png_bytep) * uint64_t(height)));
    for (int32_t i = 0; i < height; i++)
        rows[i] = pixels + stride * uint64_t(flip ? height - 1 - i : i);
    return rows;
}

} // namespace

// ---- TPngDecoder -------------------------------------------------------------------------------

TPngDecoder::TPngDecoder(TInputStream* in, uint64_t byteCount, bool alpha) : mAlpha(alpha)
{
    open(in, byteCount);
}

TPngDecoder::~TPngDecoder()
{
    close();
}

void TPngDecoder::close()
{
    if (!mState)
        return;
    mLibraryBytes = mState->libraryBytes;
    if (mState->png)
        png_destroy_read_struct(&mState->png, mState->info ? &mState->info : nullptr, nullptr);
    TFreeFunc(mState->rows);
    delete mState;
    mState = nullptr;
}

bool TPngDecoder::open(TInputStream* in, uint64_t byteCount)
{
    return start(in, byteCount, false);
}

bool TPngDecoder::readHeader(TInputStream* in, uint64_t byteCount)
{
    return start(in, byteCount, true);
}

bool TPngDecoder::start(TInputStream* in, uint64_t byteCount, bool headerOnly)
{
    close();
    uint8_t signature[8];
    if (!in || byteCount < 8 || !in->readBytes(signature, 8) || png_sig_cmp(signature, 0, 8) != 0)
        return false;

    TPngReadState* s = new TPngReadState;
    mState = s;
    s->in = in;
    s->byteCount = byteCount;
    s->bytesRead = 8;
    s->png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &s->jump, pngError, pngWarning, s, pngAlloc, pngFree);
    if (!s->png) {
        close();
        return false;
    }
    if (setjmp(s->jump)) {
        close();
        return false;
    }
    s->info = png_create_info_struct(s->png);
    if (!s->info)
        png_error(s->png, "cannot create the info structure");
    png_set_read_fn(s->png, s, pngRead);
    png_set_sig_bytes(s->png, 8);
    ignoreUnusedChunks(s->png);
    // Rejected while the header is read, before anything is sized by it.
    png_set_user_limits(s->png, kMaxDimension, kMaxDimension);
    png_read_info(s->png, s->info);
    if (headerOnly) {
        // What the file declares, read by the same calls that decode it; not open for decoding.
        s->width = int32_t(png_get_image_width(s->png, s->info));
        s->height = int32_t(png_get_image_height(s->png, s->info));
        return true;
    }

    // Every decision is taken on the file's own colour type, bit depth and channels.
    int colorType = png_get_color_type(s->png, s->info);
    int bitDepth = png_get_bit_depth(s->png, s->info);
    int channels = png_get_channels(s->png, s->info);
    // Deflate shrinks data at most about 1,032 times, so a file too short for its rows cannot
    // hold the image; it fails here, before callers allocate by the header.
    uint64_t rowBytes = (uint64_t(png_get_image_width(s->png, s->info)) * channels * bitDepth + 7) / 8;
    uint64_t rawBytes = uint64_t(png_get_image_height(s->png, s->info)) * (rowBytes + 1);
    if (rawBytes > byteCount * kMaxDeflateRatio)
        png_error(s->png, "the file is too short for the image size");
    if (colorType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(s->png);
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8)
        png_set_expand_gray_1_2_4_to_8(s->png);
    // Transparency becomes alpha only when alpha is asked for; without it every file, grey with
    // alpha and tRNS ones included, comes out as 3 components.
    if (png_get_valid(s->png, s->info, PNG_INFO_tRNS) && mAlpha)
        png_set_tRNS_to_alpha(s->png);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(s->png);
    if (png_get_interlace_type(s->png, s->info) != PNG_INTERLACE_NONE)
        s->passes = png_set_interlace_handling(s->png);
    if (channels == 1)
        png_set_gray_to_rgb(s->png);
    if (channels < 4 && mAlpha)
        png_set_add_alpha(s->png, 0xff, PNG_FILLER_AFTER);
    // (Expanding a palette brings its tRNS entries in as alpha whatever was asked.)
    if (!mAlpha && ((colorType & PNG_COLOR_MASK_ALPHA) || png_get_valid(s->png, s->info, PNG_INFO_tRNS)))
        png_set_strip_alpha(s->png);
    // Callers size their buffers for 8 bits per sample.
    if (bitDepth == 16)
        png_set_strip_16(s->png);
    png_read_update_info(s->png, s->info);

    s->width = int32_t(png_get_image_width(s->png, s->info));
    s->height = int32_t(png_get_image_height(s->png, s->info));
    s->hasAlpha = colorType == PNG_COLOR_TYPE_RGB_ALPHA;
    s->bitDepth = png_get_bit_depth(s->png, s->info);
    s->channels = png_get_channels(s->png, s->info);
    const int64_t outRowBytes = int64_t(s->width) * s->channels * (s->bitDepth / 8);
    s->rowUnits = 1 + outRowBytes / kRowBytesPerUnit / (s->passes > 1 ? s->passes / 2 : 1);
    s->opened = 1;
    return true;
}

uint64_t TPngDecoder::libraryBytes() const
{
    return mState ? mState->libraryBytes : mLibraryBytes;
}

bool TPngDecoder::isOpen() const
{
    return mState && mState->opened;
}

bool TPngDecoder::hasAlpha() const
{
    return mState && mState->hasAlpha;
}

int32_t TPngDecoder::width()
{
    return mState ? mState->width : 0;
}

int32_t TPngDecoder::height()
{
    return mState ? mState->height : 0;
}

int32_t TPngDecoder::components()
{
    return mState ? mState->channels : 0;
}

bool TPngDecoder::decode(void* pixels, bool flip)
{
    if (!isOpen() || !pixels)
        return false;
    TPngReadState* s = mState;
    // One pass over the image: the library state is spent afterwards, whatever the outcome.
    s->opened = 0;
    uint64_t stride = uint64_t(s->bitDepth / 8) * uint64_t(s->channels) * uint64_t(s->width);
    s->rows = makeRows(s->rows, static_cast<uint8_t*>(pixels), s->height, stride, flip);
    if (setjmp(s->jump))
        return false;
    // Row by row rather than png_read_image, so the allowance is spent while the rows come.
    for (int32_t pass = 0; pass < s->passes; pass++)
        for (int32_t y = 0; y < s->height; y++) {
            if (!TCostAccount::spendWork(s->rowUnits))
                stopForWork(s);
            png_read_row(s->png, s->rows[y], nullptr);
        }
    return true;
}

// ---- TPngEncoder -------------------------------------------------------------------------------

TPngEncoder::TPngEncoder(TOutputStream* out, int32_t width, int32_t height, bool alpha) : mAlpha(alpha)
{
    begin(out, width, height);
}

TPngEncoder::~TPngEncoder()
{
    close();
}

void TPngEncoder::close()
{
    if (!mState)
        return;
    if (mState->png)
        png_destroy_write_struct(&mState->png, mState->info ? &mState->info : nullptr);
    TFreeFunc(mState->rows);
    delete mState;
    mState = nullptr;
}

bool TPngEncoder::begin(TOutputStream* out, int32_t width, int32_t height)
{
    close();
    if (!out || width < 1 || height < 1) {
        TLog::printf(LOG_ERROR, "PNG encoder cannot write a %dx%d image%s", width, height, out ? "" : " without a stream");
        return false;
    }
    TPngWriteState* s = new TPngWriteState;
    mState = s;
    s->out = out;
    s->width = width;
    s->height = height;
    s->alpha = mAlpha;
    s->png = png_create_write_struct_2(PNG_LIBPNG_VER_STRING, &s->jump, pngError, pngWarning, nullptr, pngAlloc, pngFree);
    if (!s->png) {
        close();
        return false;
    }
    if (setjmp(s->jump)) {
        close();
        return false;
    }
    s->info = png_create_info_struct(s->png);
    if (!s->info)
        png_error(s->png, "cannot create the info structure");
    png_set_write_fn(s->png, s, pngWrite, pngFlush);
    png_set_IHDR(s->png, s->info, uint32_t(width), uint32_t(height), 8,
                 s->alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(s->png, s->info);
    return true;
}

bool TPngEncoder::encode(const void* pixels, bool flip)
{
    if (!mState || !pixels)
        return false;
    TPngWriteState* s = mState;
    uint64_t stride = uint64_t(s->width) * (s->alpha ? 4 : 3);
    // libpng takes non-const rows but only reads them while writing.
    s->rows = makeRows(s->rows, static_cast<uint8_t*>(const_cast<void*>(pixels)), s->height, stride, flip);
    if (setjmp(s->jump)) {
        close();
        return false;
    }
    png_write_image(s->png, s->rows);
    png_write_end(s->png, nullptr);
    close();
    return true;
}

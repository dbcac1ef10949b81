#include "tlib/gfx/timagecoder_jpeg.h"

#include "tlib/base/tcost_account.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tstream.h"

#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jerror.h>
#include <jpeglib.h>

namespace {

constexpr size_t kBufferSize = 8192;

struct JpegSource {
    jpeg_source_mgr pub; // first: the library hands back a pointer to it
    TJpegReadState* state;
};

struct JpegDestination {
    jpeg_destination_mgr pub; // first: the library hands back a pointer to it
    TJpegWriteState* state;
    JOCTET* buffer;
};

} // namespace

// libjpeg reports errors through error_exit, which must not return; ours logs and jumps back
// to the coder call that started the library work (client_data points at the jump buffer).
// Everything the library frames hold lives in these records, which the coder frees after the
// jump.
struct TJpegReadState {
    jmp_buf jump;
    jpeg_error_mgr err;
    jpeg_progress_mgr progress;
    jpeg_decompress_struct cinfo;
    JpegSource source;
    uint8_t buffer[kBufferSize];
    TInputStream* in = nullptr;
    uint64_t byteCount = 0;
    uint64_t bytesRead = 0;
    bool created = false;
    bool opened = false;
    int32_t headerWidth = 0;  // what readHeader found
    int32_t headerHeight = 0;
    bool truncated = false; // the data ended before the library was done with it
    bool hitMarker = false; // the data ended inside the coded image data: rows are missing
    bool cmyk = false;      // CMYK or YCCK: decoded as CMYK and turned into RGB row by row
    uint8_t* cmykRow = nullptr;
    int meteredScan = 0;    // the last scan whose blocks were charged to the work allowance
};

struct TJpegWriteState {
    jmp_buf jump;
    jpeg_error_mgr err;
    jpeg_compress_struct cinfo;
    JpegDestination destination;
    TOutputStream* out = nullptr;
    bool created = false;
};

namespace {

// Library warnings go to the log, not to standard error: the first of an image at WARNING (as
// the library itself shows only the first), every one counted. A coded segment that ends early
// is remembered for the decoder: then rows are missing, not just the end marker.
void jpegEmitMessage(j_common_ptr cinfo, int level)
{
    if (level >= 0)
        return; // trace output
    jpeg_error_mgr* err = cinfo->err;
    if (cinfo->is_decompressor && err->msg_code == JWRN_HIT_MARKER) {
        // client_data is the state's jump buffer, its first member.
        static_cast<TJpegReadState*>(cinfo->client_data)->hitMarker = true;
    }
    if (err->num_warnings++ == 0) {
        char text[JMSG_LENGTH_MAX];
        (*err->format_message)(cinfo, text);
        TLog::printf(LOG_WARNING, "JPEG warning: %s", text);
    }
}

[[noreturn]] void jpegErrorExit(j_common_ptr cinfo)
{
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    TLog::printf(LOG_ERROR, "JPEG error: %s", text);
    longjmp(*static_cast<jmp_buf*>(cinfo->client_data), 1);
}

// The decoding is charged to the running work allowance scan by scan: a scan walks every block
// of its components whatever few bytes it holds, so a progressive file of thousands of tiny
// refinement scans costs as many passes over the image. One work unit a block of a scan. The
// library calls this at each row of coded data it takes in; a new scan is charged whole when it
// starts, and once the allowance is spent the decode ends (the meter has logged why).
void jpegProgress(j_common_ptr common)
{
    if (!common->is_decompressor)
        return;
    j_decompress_ptr cinfo = reinterpret_cast<j_decompress_ptr>(common);
    TJpegReadState* s = static_cast<TJpegReadState*>(cinfo->client_data);
    if (cinfo->input_scan_number == s->meteredScan || cinfo->comps_in_scan < 1) {
        // Inside a scan, a unit a row: one scan may be the whole file (a baseline image coded
        // arithmetically, a restart marker after every block), and the meter must see it run.
        if (!TCostAccount::spendWork(1))
            longjmp(s->jump, 1);
        return;
    }
    s->meteredScan = cinfo->input_scan_number;
    int64_t blocks = 0;
    for (int i = 0; i < cinfo->comps_in_scan && i < MAX_COMPS_IN_SCAN; i++)
        if (const jpeg_component_info* c = cinfo->cur_comp_info[i])
            blocks += int64_t(c->width_in_blocks) * c->height_in_blocks;
    if (!TCostAccount::spendWork(1 + blocks))
        longjmp(s->jump, 1);
}

// ---- Source manager: up to 8 KB at a time from the stream, never past byteCount ----

// The coded bytes spend the allowance as they are taken in: the entropy decoding, the markers
// and the restarts between them cost by the bytes, whatever the scans are, and a marker segment
// skipped (a huge comment) is read through at the same rate. Huffman decoding takes a few
// nanoseconds a byte, a unit a kHuffmanBytesPerUnit; arithmetic decoding about a hundred,
// kArithmeticUnitsPerByte units a byte.
constexpr uint64_t kHuffmanBytesPerUnit = 4;
constexpr uint64_t kArithmeticUnitsPerByte = 3;

TJpegReadState* readState(j_decompress_ptr cinfo)
{
    return reinterpret_cast<JpegSource*>(cinfo->src)->state;
}

void initSource(j_decompress_ptr cinfo)
{
    cinfo->src->next_input_byte = readState(cinfo)->buffer;
    cinfo->src->bytes_in_buffer = 0;
}

boolean fillInputBuffer(j_decompress_ptr cinfo)
{
    TJpegReadState* s = readState(cinfo);
    uint64_t left = s->byteCount - s->bytesRead;
    size_t n = left < kBufferSize ? size_t(left) : kBufferSize;
    if (n == 0 || !s->in->read(s->buffer, n)) {
        // The data ends before the image does: hand the library an end-of-image marker so that
        // it stops by its own rules; decode() reports the loss.
        s->truncated = true;
        WARNMS(cinfo, JWRN_JPEG_EOF);
        s->buffer[0] = 0xFF;
        s->buffer[1] = JPEG_EOI;
        n = 2;
    } else {
        s->bytesRead += n;
        const uint64_t units = cinfo->arith_code ? n * kArithmeticUnitsPerByte : n / kHuffmanBytesPerUnit;
        if (!TCostAccount::spendWork(int64_t(units)))
            longjmp(s->jump, 1);  // the meter has logged why
    }
    cinfo->src->next_input_byte = s->buffer;
    cinfo->src->bytes_in_buffer = n;
    return TRUE;
}

void skipInputData(j_decompress_ptr cinfo, long count)
{
    if (count <= 0)
        return;
    jpeg_source_mgr* src = cinfo->src;
    while (count > long(src->bytes_in_buffer)) {
        count -= long(src->bytes_in_buffer);
        fillInputBuffer(cinfo);
        // Past the end there is nothing to skip: leave the end marker for the library to find
        // instead of handing it one marker per two bytes of a length the file made up.
        if (readState(cinfo)->truncated)
            return;
    }
    src->next_input_byte += count;
    src->bytes_in_buffer -= size_t(count);
}

void termSource(j_decompress_ptr)
{
}

// ---- Destination manager: an 8 KB buffer from the image pool, emptied into the stream ----

void initDestination(j_compress_ptr cinfo)
{
    JpegDestination* d = reinterpret_cast<JpegDestination*>(cinfo->dest);
    d->buffer = static_cast<JOCTET*>((*cinfo->mem->alloc_small)(j_common_ptr(cinfo), JPOOL_IMAGE, kBufferSize));
    d->pub.next_output_byte = d->buffer;
    d->pub.free_in_buffer = kBufferSize;
}

boolean emptyOutputBuffer(j_compress_ptr cinfo)
{
    JpegDestination* d = reinterpret_cast<JpegDestination*>(cinfo->dest);
    if (!d->state->out->write(d->buffer, kBufferSize))
        ERREXIT(cinfo, JERR_FILE_WRITE);
    d->pub.next_output_byte = d->buffer;
    d->pub.free_in_buffer = kBufferSize;
    return TRUE;
}

void termDestination(j_compress_ptr cinfo)
{
    JpegDestination* d = reinterpret_cast<JpegDestination*>(cinfo->dest);
    size_t used = kBufferSize - d->pub.free_in_buffer;
    if (used > 0 && !d->state->out->write(d->buffer, used))
        ERREXIT(cinfo, JERR_FILE_WRITE);
}

} // namespace

// ---- TJpegDecoder ------------------------------------------------------------------------------

TJpegDecoder::TJpegDecoder(TInputStream* in, uint64_t byteCount, bool exif) : mExif(exif)
{
    open(in, byteCount);
}

TJpegDecoder::~TJpegDecoder()
{
    close();
}

void TJpegDecoder::close()
{
    if (!mState)
        return;
    if (mState->created)
        jpeg_destroy_decompress(&mState->cinfo);
    delete mState;
    mState = nullptr;
}

bool TJpegDecoder::open(TInputStream* in, uint64_t byteCount)
{
    return start(in, byteCount, false);
}

bool TJpegDecoder::readHeader(TInputStream* in, uint64_t byteCount)
{
    return start(in, byteCount, true);
}

bool TJpegDecoder::start(TInputStream* in, uint64_t byteCount, bool headerOnly)
{
    close();
    if (!in)
        return false;
    TJpegReadState* s = new TJpegReadState;
    mState = s;
    s->in = in;
    s->byteCount = byteCount;
    s->cinfo.err = jpeg_std_error(&s->err);
    s->err.error_exit = jpegErrorExit;
    s->err.emit_message = jpegEmitMessage;
    s->cinfo.client_data = &s->jump;
    if (setjmp(s->jump)) {
        close();
        return false;
    }
    jpeg_CreateDecompress(&s->cinfo, JPEG_LIB_VERSION, sizeof(jpeg_decompress_struct));
    s->created = true;
    s->progress.progress_monitor = jpegProgress;
    s->cinfo.progress = &s->progress;
    s->cinfo.mem->max_memory_to_use = INT_MAX;

    s->source.state = s;
    s->source.pub.init_source = initSource;
    s->source.pub.fill_input_buffer = fillInputBuffer;
    s->source.pub.skip_input_data = skipInputData;
    s->source.pub.resync_to_restart = jpeg_resync_to_restart;
    s->source.pub.term_source = termSource;
    s->source.pub.next_input_byte = nullptr;
    s->source.pub.bytes_in_buffer = 0;
    s->cinfo.src = &s->source.pub;

    if (mExif)
        jpeg_save_markers(&s->cinfo, JPEG_APP0 + 1, 0xFFFF);
    if (jpeg_read_header(&s->cinfo, TRUE) != JPEG_HEADER_OK) {
        close();
        return false;
    }
    if (headerOnly) {
        // What the file declares, read by the same calls that decode it; not open for decoding.
        s->headerWidth = int32_t(s->cinfo.image_width);
        s->headerHeight = int32_t(s->cinfo.image_height);
        return true;
    }
    // Rejected before the library sizes its buffers by the header.
    if (s->cinfo.image_width > uint32_t(kMaxDimension) || s->cinfo.image_height > uint32_t(kMaxDimension)) {
        TLog::printf(LOG_ERROR, "JPEG image of %ux%u is larger than %d in a dimension", s->cinfo.image_width,
                     s->cinfo.image_height, kMaxDimension);
        close();
        return false;
    }
    // Every 8 × 8 block of every component carries at least one bit (its DC code), so data
    // with fewer bits than blocks cannot hold the image. Checked before the library allocates
    // by the header (a progressive image buffers all its blocks) and before callers do.
    uint64_t blocks = 0;
    for (int ci = 0; ci < s->cinfo.num_components; ci++)
        blocks += uint64_t(s->cinfo.comp_info[ci].width_in_blocks) * s->cinfo.comp_info[ci].height_in_blocks;
    if (blocks > byteCount * 8) {
        TLog::printf(LOG_ERROR, "JPEG image of %ux%u cannot fit in %llu bytes", s->cinfo.image_width,
                     s->cinfo.image_height, (unsigned long long)byteCount);
        close();
        return false;
    }
    // RGB whatever the file holds. The library turns every colour space into RGB but CMYK and
    // YCCK (print files); those come out as CMYK and are turned into RGB here, row by row.
    s->cmyk = s->cinfo.jpeg_color_space == JCS_CMYK || s->cinfo.jpeg_color_space == JCS_YCCK;
    s->cinfo.out_color_space = s->cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_start_decompress(&s->cinfo);
    if (s->cmyk)
        s->cmykRow = static_cast<uint8_t*>(
            (*s->cinfo.mem->alloc_small)(j_common_ptr(&s->cinfo), JPOOL_IMAGE, size_t(s->cinfo.output_width) * 4));
    s->opened = true;
    return true;
}

bool TJpegDecoder::isOpen() const
{
    return mState && mState->opened;
}

uint64_t TJpegDecoder::bytesRead() const
{
    return mState ? mState->bytesRead : 0;
}

int32_t TJpegDecoder::width()
{
    return isOpen() ? int32_t(mState->cinfo.output_width) : mState ? mState->headerWidth : 0;
}

int32_t TJpegDecoder::height()
{
    return isOpen() ? int32_t(mState->cinfo.output_height) : mState ? mState->headerHeight : 0;
}

int32_t TJpegDecoder::components()
{
    return isOpen() ? (mState->cmyk ? 3 : mState->cinfo.output_components) : 0;
}

bool TJpegDecoder::readExif(TOutputStream& out) const
{
    if (!mState || !mState->created)
        return false;
    for (jpeg_saved_marker_ptr m = mState->cinfo.marker_list; m; m = m->next) {
        if (m->marker == JPEG_APP0 + 1 && m->data_length > 6 && memcmp(m->data, "Exif", 4) == 0)
            return out.write(m->data, m->data_length);
    }
    return false;
}

namespace {

// CMYK as JPEG files store it to RGB. Files with an Adobe marker (nearly all CMYK JPEGs, from
// the programs that write them) store the inks inverted: 255 is no ink.
void cmykToRgb(const uint8_t* cmyk, uint8_t* rgb, uint32_t width, bool inverted)
{
    for (uint32_t x = 0; x < width; x++, cmyk += 4, rgb += 3) {
        uint32_t c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        rgb[0] = uint8_t((c * k + 127) / 255);
        rgb[1] = uint8_t((m * k + 127) / 255);
        rgb[2] = uint8_t((y * k + 127) / 255);
    }
}

} // namespace

bool TJpegDecoder::decode(void* pixels, bool flip)
{
    if (!isOpen() || !pixels)
        return false;
    TJpegReadState* s = mState;
    // One pass over the image: the state is spent afterwards, whatever the outcome.
    s->opened = false;
    if (setjmp(s->jump))
        return false;
    jpeg_decompress_struct& cinfo = s->cinfo;
    uint64_t stride = uint64_t(s->cmyk ? 3 : cinfo.output_components) * cinfo.output_width;
    uint8_t* base = static_cast<uint8_t*>(pixels);
    while (cinfo.output_scanline < cinfo.output_height) {
        uint32_t line = cinfo.output_scanline;
        uint8_t* target = base + stride * (flip ? cinfo.output_height - 1 - line : line);
        JSAMPROW row = s->cmyk ? s->cmykRow : target;
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1)
            break;
        if (s->cmyk)
            cmykToRgb(s->cmykRow, target, cinfo.output_width, cinfo.saw_Adobe_marker);
    }
    // Rows whose coded data never came out grey: the image is not whole. Data that ends where
    // only the end marker is missing (a file short of its last two bytes) costs no row: the
    // library decodes it all with a warning, and so does this.
    bool rowsMissing = cinfo.output_scanline < cinfo.output_height || s->hitMarker;
    if (rowsMissing) {
        TLog::printf(LOG_ERROR, "JPEG data ends before the last row");
        jpeg_abort_decompress(&cinfo);
        return false;
    }
    jpeg_finish_decompress(&cinfo);
    return true;
}

// ---- TJpegEncoder ------------------------------------------------------------------------------

TJpegEncoder::TJpegEncoder(TOutputStream* out, int32_t width, int32_t height, int32_t quality) : mQuality(quality)
{
    begin(out, width, height);
}

TJpegEncoder::~TJpegEncoder()
{
    close();
}

void TJpegEncoder::close()
{
    if (!mState)
        return;
    if (mState->created)
        jpeg_destroy_compress(&mState->cinfo);
    delete mState;
    mState = nullptr;
}

bool TJpegEncoder::begin(TOutputStream* out, int32_t width, int32_t height)
{
    close();
    if (!out || width < 1 || height < 1) {
        TLog::printf(LOG_ERROR, "JPEG encoder cannot write a %dx%d image%s", width, height, out ? "" : " without a stream");
        return false;
    }
    TJpegWriteState* s = new TJpegWriteState;
    mState = s;
    s->out = out;
    s->cinfo.err = jpeg_std_error(&s->err);
    s->err.error_exit = jpegErrorExit;
    s->err.emit_message = jpegEmitMessage;
    s->cinfo.client_data = &s->jump;
    if (setjmp(s->jump)) {
        close();
        return false;
    }
    jpeg_CreateCompress(&s->cinfo, JPEG_LIB_VERSION, sizeof(jpeg_compress_struct));
    s->created = true;
    s->cinfo.mem->max_memory_to_use = INT_MAX;

    s->destination.state = s;
    s->destination.buffer = nullptr;
    s->destination.pub.init_destination = initDestination;
    s->destination.pub.empty_output_buffer = emptyOutputBuffer;
    s->destination.pub.term_destination = termDestination;
    s->cinfo.dest = &s->destination.pub;

    s->cinfo.input_components = 3;
    s->cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&s->cinfo);
    jpeg_set_quality(&s->cinfo, 85, TRUE);
    s->cinfo.image_width = uint32_t(width);
    s->cinfo.image_height = uint32_t(height);
    jpeg_set_quality(&s->cinfo, mQuality, TRUE);
    return true;
}

bool TJpegEncoder::encode(const void* pixels, bool flip)
{
    if (!mState || !pixels)
        return false;
    TJpegWriteState* s = mState;
    if (setjmp(s->jump)) {
        close();
        return false;
    }
    jpeg_compress_struct& cinfo = s->cinfo;
    jpeg_start_compress(&cinfo, TRUE);
    uint64_t stride = uint64_t(cinfo.input_components) * cinfo.image_width;
    // libjpeg takes non-const rows but only reads them.
    uint8_t* base = static_cast<uint8_t*>(const_cast<void*>(pixels));
    while (cinfo.next_scanline < cinfo.image_height) {
        uint32_t line = cinfo.next_scanline;
        JSAMPROW row = base + stride * (flip ? cinfo.image_height - 1 - line : line);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    close();
    return true;
}

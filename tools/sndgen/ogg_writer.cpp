/*
 * Turns interleaved float PCM into an Ogg Vorbis stream in memory, appended to the caller's
 * vector. Samples go to libvorbis in chunks and come back as blocks, then packets; libogg gathers
 * the packets into pages, which are copied out as they complete. The library states build on one
 * another, so they are cleared in the reverse of their setup order.
 */
#include "ogg_writer.h"

#include <cstring>

#include <vorbis/vorbisenc.h>

namespace {

// The page points into memory the ogg stream owns and reuses, so its bytes are copied at once.
void appendPage(const ogg_page& page, std::vector<uint8_t>& out)
{
    out.insert(out.end(), page.header, page.header + page.header_len);
    out.insert(out.end(), page.body, page.body + page.body_len);
}

}  // namespace

bool encodeOggVorbis(const float* samples, int64_t frames, const OggEncodeOptions& options, std::vector<uint8_t>& out)
{
    vorbis_info info;
    vorbis_info_init(&info);
    if (vorbis_encode_init_vbr(&info, options.channels, options.sampleRate, options.quality) != 0) {
        vorbis_info_clear(&info);
        return false;
    }
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_comment_add_tag(&comment, "ENCODER", "skorvale sndgen");
    vorbis_dsp_state dsp;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block block;
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    ogg_stream_init(&stream, options.serial);

    ogg_packet header, headerComment, headerCode;
    vorbis_analysis_headerout(&dsp, &comment, &header, &headerComment, &headerCode);
    ogg_stream_packetin(&stream, &header);
    ogg_stream_packetin(&stream, &headerComment);
    ogg_stream_packetin(&stream, &headerCode);
    ogg_page page;
    // Flushing forces out part-filled pages, so the first audio packet starts on a fresh page, as
    // Vorbis in Ogg requires.
    while (ogg_stream_flush(&stream, &page) != 0)
        appendPage(page, out);

    const int64_t kChunk = 1024;
    int64_t done = 0;
    bool finished = false;
    while (!finished) {
        // 2500 frames give chunks of 1024, 1024 and 452, then a pass with n at 0 that ends the
        // input.
        const int64_t n = frames - done < kChunk ? frames - done : kChunk;
        if (n > 0) {
            float** buffer = vorbis_analysis_buffer(&dsp, int(n));
            for (int64_t i = 0; i < n; i++)
                for (int c = 0; c < options.channels; c++)
                    buffer[c][i] = samples[(done + i) * options.channels + c];
            vorbis_analysis_wrote(&dsp, int(n));
            done += n;
        } else {
            // A count of zero marks the end of input, so libvorbis releases its last blocks and
            // flags the final packet.
            vorbis_analysis_wrote(&dsp, 0);
        }
        // Blocks overlap and vary in size, so one chunk may yield none or several.
        while (vorbis_analysis_blockout(&dsp, &block) == 1) {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&dsp, &packet)) {
                ogg_stream_packetin(&stream, &packet);
                while (ogg_stream_pageout(&stream, &page) != 0) {
                    appendPage(page, out);
                    if (ogg_page_eos(&page))
                        finished = true;
                }
            }
        }
        if (n == 0 && !finished) {
            // Everything was handed over; flush what the stream still holds.
            while (ogg_stream_flush(&stream, &page) != 0)
                appendPage(page, out);
            finished = true;
        }
    }

    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return true;
}

// An Ogg Vorbis file that declares minutes of silence in a few KB, the form of a sound bomb:
// one second of silence is encoded with libvorbis, and one of its audio packets (a long block)
// is repeated with rising granule positions, which decodes to silence of the whole length.
// Needs libvorbisenc (the test program links sndgen_ogg).
#pragma once

#include <ogg/ogg.h>
#include <vorbis/codec.h>
#include <vorbis/vorbisenc.h>

#include <cstdint>
#include <cstring>
#include <vector>

inline std::vector<uint8_t> longSilenceOgg(double seconds, int channels, int rate)
{
    vorbis_info info;
    vorbis_info_init(&info);
    vorbis_encode_init_vbr(&info, channels, rate, 0.0f);
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_dsp_state dsp;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block block;
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    ogg_stream_init(&stream, 93);

    std::vector<uint8_t> out;
    const auto pages = [&](bool flush) {
        ogg_page page;
        while (flush ? ogg_stream_flush(&stream, &page) : ogg_stream_pageout(&stream, &page)) {
            out.insert(out.end(), page.header, page.header + page.header_len);
            out.insert(out.end(), page.body, page.body + page.body_len);
        }
    };
    ogg_packet headers[3];
    vorbis_analysis_headerout(&dsp, &comment, &headers[0], &headers[1], &headers[2]);
    for (ogg_packet& header : headers)
        ogg_stream_packetin(&stream, &header);
    pages(true);

    float** buffer = vorbis_analysis_buffer(&dsp, rate);
    for (int c = 0; c < channels; c++)
        memset(buffer[c], 0, sizeof(float) * size_t(rate));
    vorbis_analysis_wrote(&dsp, rate);
    vorbis_analysis_wrote(&dsp, 0);
    const long longBlock = vorbis_info_blocksize(&info, 1);
    std::vector<unsigned char> silent;
    while (vorbis_analysis_blockout(&dsp, &block) == 1) {
        vorbis_analysis(&block, nullptr);
        vorbis_bitrate_addblock(&block);
        ogg_packet packet;
        while (vorbis_bitrate_flushpacket(&dsp, &packet))
            if (silent.empty() && vorbis_packet_blocksize(&info, &packet) == longBlock)
                silent.assign(packet.packet, packet.packet + packet.bytes);
    }

    // The first packet gives no frames; each after it, between long blocks, half a block.
    const int64_t frames = int64_t(seconds * rate);
    int64_t granule = 0;
    for (int64_t n = 0; !silent.empty(); n++) {
        granule += n == 0 ? 0 : longBlock / 2;
        ogg_packet packet = {};
        packet.packet = silent.data();
        packet.bytes = long(silent.size());
        packet.packetno = 3 + n;
        packet.granulepos = granule;
        packet.e_o_s = granule >= frames;
        ogg_stream_packetin(&stream, &packet);
        pages(false);
        if (packet.e_o_s)
            break;
    }
    pages(true);

    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return out;
}

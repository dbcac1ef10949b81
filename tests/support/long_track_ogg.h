// A long Ogg Vorbis track made in a moment: a few seconds of a noisy tone are encoded once and
// their audio packets repeated, with the granule positions they add up to, until the track is as
// long as asked. Its pages are libogg's ordinary ones (about 4 KB), so an hour of it has the pages
// of an hour's recording in front of a position near its end. Every cycle after the first decodes
// to the same samples (a packet's samples depend on it and the one before it), which lets a test
// know the samples anywhere in the hour from a decode of three cycles. Needs libvorbisenc (as
// long_silence_ogg.h), and hostile_ogg.h's page writer for the forms whose positions lie.
#pragma once

#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "hostile_ogg.h"

struct LongTrack {
    std::vector<uint8_t> bytes;
    int rate = 0;
    int64_t frames = 0;
    // From `periodicFrom` on, frame t decodes to the samples of frame t - cycleFrames.
    int64_t periodicFrom = 0;
    int64_t cycleFrames = 0;

    // The frame of the first cycles (below periodicFrom + cycleFrames) that decodes as `frame`.
    int64_t sameAs(int64_t frame) const
    {
        return frame < periodicFrom ? frame : periodicFrom + (frame - periodicFrom) % cycleFrames;
    }
};

// `seconds` of `channels` at `rate` (mono at 22,050 Hz unless asked) from a cycle of
// `cycleSeconds` of a 300 Hz tone with noise (the same on every channel), in pages of about
// `pageBytes` (libogg's default 4,096, and never fewer than four packets a page); 0: pages of one
// segment (hostile_ogg::smallPages), which cut every packet longer than 254 bytes across pages,
// as some writers do.
inline LongTrack longTrackOgg(double seconds, double cycleSeconds = 2.0, int pageBytes = 4096, float quality = 0.3f,
                              int channels = 1, int rate = 22050)
{
    const int cycleLength = int(cycleSeconds * rate);
    std::vector<float> pcm(size_t(cycleLength), 0.0f);
    uint32_t noise = 12345;
    for (int i = 0; i < cycleLength; i++) {
        noise = noise * 1664525u + 1013904223u;
        pcm[size_t(i)] = float(0.5 * std::sin(2.0 * M_PI * 300.0 * i / rate)) +
                         float(int32_t(noise >> 8) % 65536) / 65536.0f * 0.4f;
    }

    // One encode of the cycle: its three headers and its audio packets.
    vorbis_info info;
    vorbis_info_init(&info);
    vorbis_encode_init_vbr(&info, channels, rate, quality);
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_dsp_state dsp;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block block;
    vorbis_block_init(&dsp, &block);
    ogg_packet headers[3];
    vorbis_analysis_headerout(&dsp, &comment, &headers[0], &headers[1], &headers[2]);
    ogg_stream_state stream;
    ogg_stream_init(&stream, 41);
    // For pages of one segment: the packets and their positions, paged at the end.
    std::vector<std::vector<uint8_t>> packets;
    std::vector<int64_t> granules;
    for (ogg_packet& header : headers) {
        ogg_stream_packetin(&stream, &header);
        packets.emplace_back(header.packet, header.packet + header.bytes);
        granules.push_back(0);
    }
    LongTrack track;
    track.rate = rate;
    const auto pages = [&](bool flush) {
        ogg_page page;
        while (flush ? ogg_stream_flush(&stream, &page) : ogg_stream_pageout_fill(&stream, &page, pageBytes)) {
            track.bytes.insert(track.bytes.end(), page.header, page.header + page.header_len);
            track.bytes.insert(track.bytes.end(), page.body, page.body + page.body_len);
        }
    };
    pages(true);
    float** buffer = vorbis_analysis_buffer(&dsp, cycleLength);
    for (int c = 0; c < channels; c++)
        for (int i = 0; i < cycleLength; i++)
            buffer[c][i] = pcm[size_t(i)];
    vorbis_analysis_wrote(&dsp, cycleLength);
    vorbis_analysis_wrote(&dsp, 0);
    std::vector<std::vector<uint8_t>> cycle;
    std::vector<long> blocks;
    while (vorbis_analysis_blockout(&dsp, &block) == 1) {
        vorbis_analysis(&block, nullptr);
        vorbis_bitrate_addblock(&block);
        ogg_packet packet;
        while (vorbis_bitrate_flushpacket(&dsp, &packet)) {
            cycle.emplace_back(packet.packet, packet.packet + packet.bytes);
            blocks.push_back(vorbis_packet_blocksize(&info, &packet));
        }
    }

    // The cycle again and again: a packet adds a quarter of its block and of the one before.
    const int64_t wanted = int64_t(seconds * rate);
    int64_t granule = 0;
    int64_t cycleStart = -1;
    for (int64_t n = 0;; n++) {
        const size_t i = size_t(n % int64_t(cycle.size()));
        if (n > 0)
            granule += (blocks[(i + cycle.size() - 1) % cycle.size()] + blocks[i]) / 4;
        // The second cycle's second packet: the first whose samples and the packet before it
        // repeat from then on.
        if (n == int64_t(cycle.size()) + 1) {
            track.periodicFrom = granule - (blocks[0] + blocks[i]) / 4;
            cycleStart = granule;
        }
        if (n == 2 * int64_t(cycle.size()) + 1)
            track.cycleFrames = granule - cycleStart;
        ogg_packet packet = {};
        packet.packet = cycle[i].data();
        packet.bytes = long(cycle[i].size());
        packet.packetno = 3 + n;
        packet.granulepos = granule;
        packet.e_o_s = granule >= wanted && track.cycleFrames > 0;
        if (pageBytes > 0) {
            ogg_stream_packetin(&stream, &packet);
            pages(false);
        } else {
            packets.push_back(cycle[i]);
            granules.push_back(granule);
        }
        if (packet.e_o_s)
            break;
    }
    pages(true);
    if (pageBytes == 0)
        track.bytes = hostile_ogg::smallPages(packets, granules, 0, SIZE_MAX);
    track.frames = granule;

    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return track;
}

// The Ogg bytes again with each page's granule position replaced by `granuleOf(page index, its
// position)` and its checksum made anew: a file whose positions do not rise, or say nothing.
inline std::vector<uint8_t> withPageGranules(const std::vector<uint8_t>& ogg,
                                             const std::function<int64_t(int64_t page, int64_t granule)>& granuleOf)
{
    std::vector<uint8_t> out = ogg;
    int64_t index = 0;
    for (size_t at = 0; at + 27 <= out.size(); index++) {
        const size_t segments = out[at + 26];
        size_t body = 0;
        for (size_t s = 0; s < segments; s++)
            body += out[at + 27 + s];
        int64_t granule = 0;
        memcpy(&granule, &out[at + 6], 8);
        granule = granuleOf(index, granule);
        memcpy(&out[at + 6], &granule, 8);
        ogg_page page;
        page.header = &out[at];
        page.header_len = long(27 + segments);
        page.body = &out[at + 27 + segments];
        page.body_len = long(body);
        ogg_page_checksum_set(&page);
        at += 27 + segments + body;
    }
    return out;
}

// Ogg Vorbis files whose pages, not their declared length, are the cost: many chained streams,
// and packets cut into the smallest pages the format allows or buried among millions of one-byte
// pages that the stream layer drops. Every page is whole and has its checksum, so the sync layer
// takes each one and the work is in walking them. Needs libvorbisenc (as long_silence_ogg.h).
#pragma once

#include <ogg/ogg.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "long_silence_ogg.h"

namespace hostile_ogg {

struct Page {
    int serial = 1;
    int64_t granule = 0;
    uint32_t sequence = 0;
    bool first = false;      // beginning of the stream
    bool continued = false;  // the first segment goes on with the packet of the page before
    std::vector<uint8_t> lacing;
    std::vector<uint8_t> body;
};

inline void appendPage(std::vector<uint8_t>& out, const Page& p)
{
    std::vector<uint8_t> header(27 + p.lacing.size(), 0);
    memcpy(header.data(), "OggS", 4);
    header[5] = uint8_t((p.continued ? 1 : 0) | (p.first ? 2 : 0));
    for (int i = 0; i < 8; i++)
        header[6 + i] = uint8_t(uint64_t(p.granule) >> (8 * i));
    for (int i = 0; i < 4; i++) {
        header[14 + i] = uint8_t(uint32_t(p.serial) >> (8 * i));
        header[18 + i] = uint8_t(p.sequence >> (8 * i));
    }
    header[26] = uint8_t(p.lacing.size());
    memcpy(header.data() + 27, p.lacing.data(), p.lacing.size());
    ogg_page page;
    page.header = header.data();
    page.header_len = long(header.size());
    page.body = const_cast<unsigned char*>(p.body.data());
    page.body_len = long(p.body.size());
    ogg_page_checksum_set(&page);
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), p.body.begin(), p.body.end());
}

// The packets of a stream (libogg's view of it), in order.
inline std::vector<std::vector<uint8_t>> packetsOf(const std::vector<uint8_t>& ogg, std::vector<int64_t>* granules = nullptr)
{
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    char* buffer = ogg_sync_buffer(&sync, long(ogg.size()));
    memcpy(buffer, ogg.data(), ogg.size());
    ogg_sync_wrote(&sync, long(ogg.size()));
    ogg_stream_state stream;
    bool started = false;
    std::vector<std::vector<uint8_t>> out;
    ogg_page page;
    while (ogg_sync_pageout(&sync, &page) == 1) {
        if (!started)
            ogg_stream_init(&stream, ogg_page_serialno(&page));
        started = true;
        ogg_stream_pagein(&stream, &page);
        ogg_packet packet;
        while (ogg_stream_packetout(&stream, &packet) == 1) {
            out.emplace_back(packet.packet, packet.packet + packet.bytes);
            if (granules)
                granules->push_back(packet.granulepos);
        }
    }
    if (started)
        ogg_stream_clear(&stream);
    ogg_sync_clear(&sync);
    return out;
}

// Writes the packets as pages of one segment each (a page of at most 255 bytes of packet: the
// smallest in which a packet may go on to the next page); `dropped` one-byte pages flagged as
// continuing a packet that ended (the stream layer drops them) go in before packet `buryBefore`.
// The last page of each packet states `granule` of it (0 for the headers).
inline std::vector<uint8_t> smallPages(const std::vector<std::vector<uint8_t>>& packets, const std::vector<int64_t>& granules,
                                       int64_t dropped, size_t buryBefore)
{
    std::vector<uint8_t> out;
    Page p;
    p.serial = 115;
    for (size_t k = 0; k < packets.size(); k++) {
        if (k == buryBefore) {
            for (int64_t i = 0; i < dropped; i++) {
                Page d;
                d.serial = p.serial;
                d.sequence = p.sequence++;
                d.granule = -1;
                d.continued = true;
                d.lacing = {1};
                d.body = {0};
                appendPage(out, d);
            }
        }
        const std::vector<uint8_t>& packet = packets[k];
        size_t at = 0;
        bool continued = false;
        for (;;) {
            const size_t n = packet.size() - at < 255 ? packet.size() - at : 255;
            Page page;
            page.serial = p.serial;
            page.sequence = p.sequence++;
            page.first = k == 0 && at == 0;
            page.continued = continued;
            page.lacing = {uint8_t(n)};
            page.body.assign(packet.begin() + long(at), packet.begin() + long(at + n));
            at += n;
            // A segment of 255 goes on in the next page; a shorter one (0 for a packet that is a
            // whole number of segments) ends the packet there.
            const bool ends = n < 255;
            page.granule = ends ? (k < 3 ? 0 : granules[k]) : -1;
            appendPage(out, page);
            if (ends)
                break;
            continued = true;
        }
    }
    return out;
}

// One second of mono silence at 22,050 Hz.
inline std::vector<uint8_t> oneSecond()
{
    return longSilenceOgg(1.0, 1, 22050);
}

// The streams one after another (a chained file), the k-th with the serial number k + 1000.
inline std::vector<uint8_t> chainOf(const std::vector<std::vector<uint8_t>>& streams)
{
    size_t total = 0;
    for (const std::vector<uint8_t>& one : streams)
        total += one.size();
    std::vector<uint8_t> out;
    out.reserve(total);
    for (size_t k = 0; k < streams.size(); k++) {
        const size_t start = out.size();
        out.insert(out.end(), streams[k].begin(), streams[k].end());
        // Each page of the copy gets its serial and its checksum anew.
        for (size_t at = start; at + 27 <= out.size();) {
            const size_t segments = out[at + 26];
            size_t body = 0;
            for (size_t s = 0; s < segments; s++)
                body += out[at + 27 + s];
            for (int i = 0; i < 4; i++)
                out[at + 14 + i] = uint8_t(uint32_t(k + 1000) >> (8 * i));
            ogg_page page;
            page.header = &out[at];
            page.header_len = long(27 + segments);
            page.body = &out[at + 27 + segments];
            page.body_len = long(body);
            memset(page.header + 22, 0, 4);
            ogg_page_checksum_set(&page);
            at += 27 + segments + body;
        }
    }
    return out;
}

// `count` one-second streams one after another.
inline std::vector<uint8_t> chained(int count)
{
    return chainOf(std::vector<std::vector<uint8_t>>(size_t(count), oneSecond()));
}

// A comment header of `count` comments of `length` bytes each.
inline std::vector<uint8_t> commentHeader(uint32_t count, uint32_t length)
{
    std::vector<uint8_t> out = {3, 'v', 'o', 'r', 'b', 'i', 's'};
    const auto put32 = [&out](uint32_t v) {
        for (int i = 0; i < 4; i++)
            out.push_back(uint8_t(v >> (8 * i)));
    };
    put32(0);  // vendor
    put32(count);
    for (uint32_t i = 0; i < count; i++) {
        put32(length);
        out.insert(out.end(), length, 'c');
    }
    out.push_back(1);
    return out;
}

// The stream again with its comment header replaced by `comment` (the packet's bytes), paged by
// libogg. Its first audio packets go on the page that ends the headers when `audioOnSetupPage`
// (a layout the format forbids and some writers make); otherwise they begin a page of their own.
inline std::vector<uint8_t> withCommentHeader(const std::vector<uint8_t>& ogg, const std::vector<uint8_t>& comment,
                                              bool audioOnSetupPage = false)
{
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    char* buffer = ogg_sync_buffer(&sync, long(ogg.size()));
    memcpy(buffer, ogg.data(), ogg.size());
    ogg_sync_wrote(&sync, long(ogg.size()));
    ogg_stream_state in;
    ogg_stream_state out;
    bool started = false;
    std::vector<uint8_t> bytes;
    const auto pages = [&](bool flush) {
        ogg_page page;
        while (flush ? ogg_stream_flush(&out, &page) : ogg_stream_pageout(&out, &page)) {
            bytes.insert(bytes.end(), page.header, page.header + page.header_len);
            bytes.insert(bytes.end(), page.body, page.body + page.body_len);
        }
    };
    ogg_page page;
    while (ogg_sync_pageout(&sync, &page) == 1) {
        if (!started) {
            ogg_stream_init(&in, ogg_page_serialno(&page));
            ogg_stream_init(&out, ogg_page_serialno(&page));
            started = true;
        }
        ogg_stream_pagein(&in, &page);
        ogg_packet packet;
        while (ogg_stream_packetout(&in, &packet) == 1) {
            if (packet.packetno == 1) {
                packet.packet = const_cast<unsigned char*>(comment.data());
                packet.bytes = long(comment.size());
            }
            ogg_stream_packetin(&out, &packet);
            pages(packet.packetno <= (audioOnSetupPage ? 1 : 2));
        }
    }
    pages(true);
    ogg_stream_clear(&in);
    ogg_stream_clear(&out);
    ogg_sync_clear(&sync);
    return bytes;
}

// One second of silence whose packet `index` (1: the comment header; 3 and on: audio) is
// replaced by `bytes` bytes (a comment header of one long comment, or an audio packet of noise),
// written in pages of one segment, with `dropped` one-byte pages before it.
inline std::vector<uint8_t> smallPagesWithLargePacket(size_t index, size_t bytes, int64_t dropped)
{
    std::vector<int64_t> granules;
    std::vector<std::vector<uint8_t>> packets = packetsOf(oneSecond(), &granules);
    std::vector<uint8_t> large;
    if (index == 1) {
        large = {3, 'v', 'o', 'r', 'b', 'i', 's', 0, 0, 0, 0, 1, 0, 0, 0};
        const uint32_t length = uint32_t(bytes - large.size() - 4 - 1);
        for (int i = 0; i < 4; i++)
            large.push_back(uint8_t(length >> (8 * i)));
        large.resize(bytes - 1, 'c');
        large.push_back(1);
    } else {
        large.assign(bytes, 0);
        uint32_t state = 115;
        for (uint8_t& b : large) {
            state = state * 1664525u + 1013904223u;
            b = uint8_t(state >> 24);
        }
        large[0] &= 0xFE;  // an audio packet
    }
    packets[index] = large;
    return smallPages(packets, granules, dropped, index);
}

}  // namespace hostile_ogg

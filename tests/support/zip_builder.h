// Builds small zip archives in memory for the tests of code that reads them: stored or deflated
// entries, each with a local file header, then a central directory and its end record. Fields
// a test wants to forge can be set per entry. buildZip's directory is a stand-in that only a
// reader of local headers accepts; buildFullZip writes a whole directory, for readers (libzip)
// that go by it, with entry names no writer of ours would take ("../x").
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

struct ZipBuilderEntry {
    std::string name;
    std::string data;
    bool deflate = false;
    uint16_t flags = 0;
    uint16_t version = 20;
    int32_t method = -1;            // -1: 0 or 8 by `deflate`
    int64_t uncompressedSize = -1;  // -1: the data's size
    int32_t sharesWith = -1;        // buildFullZip: the index of an earlier entry whose stored
                                    // bytes this one's directory record names (no data of its own)
};

// `count` entries ("e0.bin" ...) that all name one deflated stream of `size` zero bytes: a few
// kilobytes that expand `count` times over when every entry is read or extracted.
inline std::vector<ZipBuilderEntry> overlappingZipEntries(int count, size_t size)
{
    std::vector<ZipBuilderEntry> entries;
    for (int i = 0; i < count; i++) {
        ZipBuilderEntry e;
        e.name = "e" + std::to_string(i) + ".bin";
        if (i == 0) {
            e.data = std::string(size, '\0');
            e.deflate = true;
        } else {
            e.sharesWith = 0;
        }
        entries.push_back(e);
    }
    return entries;
}

inline std::string zipRawDeflate(const std::string& data)
{
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, uLong(data.size())) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

inline std::string buildZip(const std::vector<ZipBuilderEntry>& entries, bool withDirectory = true)
{
    std::string zip;
    auto u16 = [&zip](uint32_t v) {
        zip += char(v & 0xff);
        zip += char((v >> 8) & 0xff);
    };
    auto u32 = [&](uint32_t v) {
        u16(v & 0xffff);
        u16(v >> 16);
    };
    for (const ZipBuilderEntry& e : entries) {
        const std::string packed = e.deflate ? zipRawDeflate(e.data) : e.data;
        u32(0x04034b50);
        u16(e.version);
        u16(e.flags);
        u16(uint32_t(e.method >= 0 ? e.method : e.deflate ? 8 : 0));
        u16(0);
        u16(0);
        u32(uint32_t(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), uInt(e.data.size()))));
        u32(uint32_t(packed.size()));
        u32(uint32_t(e.uncompressedSize >= 0 ? e.uncompressedSize : int64_t(e.data.size())));
        u16(uint32_t(e.name.size()));
        u16(0);
        zip += e.name;
        zip += packed;
    }
    if (withDirectory) {
        // Only the signature is read by the promo reader; the rest of the record is padding.
        u32(0x02014b50);
        zip += std::string(42, '\0');
        u32(0x06054b50);
        zip += std::string(18, '\0');
    }
    return zip;
}

inline std::string buildFullZip(const std::vector<ZipBuilderEntry>& entries)
{
    std::string zip, directory;
    auto u16 = [](std::string& out, uint32_t v) {
        out += char(v & 0xff);
        out += char((v >> 8) & 0xff);
    };
    auto u32 = [&u16](std::string& out, uint32_t v) {
        u16(out, v & 0xffff);
        u16(out, v >> 16);
    };
    struct Written {
        uint32_t method, crc, packedSize, size, offset;
    };
    std::vector<Written> written;
    for (const ZipBuilderEntry& e : entries) {
        if (e.sharesWith >= 0 && size_t(e.sharesWith) < written.size()) {
            const Written w = written[size_t(e.sharesWith)];
            written.push_back(w);
            u32(directory, 0x02014b50);
            u16(directory, 20);
            u16(directory, e.version);
            u16(directory, e.flags);
            u16(directory, w.method);
            u16(directory, 0);
            u16(directory, 0x21);
            u32(directory, w.crc);
            u32(directory, w.packedSize);
            u32(directory, w.size);
            u16(directory, uint32_t(e.name.size()));
            for (int i = 0; i < 4; i++)
                u16(directory, 0);
            u32(directory, 0);
            u32(directory, w.offset);
            directory += e.name;
            continue;
        }
        const std::string packed = e.deflate ? zipRawDeflate(e.data) : e.data;
        const uint32_t method = uint32_t(e.method >= 0 ? e.method : e.deflate ? 8 : 0);
        const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), uInt(e.data.size())));
        const uint32_t size = uint32_t(e.uncompressedSize >= 0 ? e.uncompressedSize : int64_t(e.data.size()));
        const uint32_t offset = uint32_t(zip.size());
        written.push_back({method, crc, uint32_t(packed.size()), size, offset});
        u32(zip, 0x04034b50);
        u16(zip, e.version);
        u16(zip, e.flags);
        u16(zip, method);
        u16(zip, 0);
        u16(zip, 0x21);  // 1980-01-01
        u32(zip, crc);
        u32(zip, uint32_t(packed.size()));
        u32(zip, size);
        u16(zip, uint32_t(e.name.size()));
        u16(zip, 0);
        zip += e.name;
        zip += packed;
        u32(directory, 0x02014b50);
        u16(directory, 20);
        u16(directory, e.version);
        u16(directory, e.flags);
        u16(directory, method);
        u16(directory, 0);
        u16(directory, 0x21);
        u32(directory, crc);
        u32(directory, uint32_t(packed.size()));
        u32(directory, size);
        u16(directory, uint32_t(e.name.size()));
        u16(directory, 0);
        u16(directory, 0);
        u16(directory, 0);
        u16(directory, 0);
        u32(directory, 0);
        u32(directory, offset);
        directory += e.name;
    }
    const uint32_t directoryOffset = uint32_t(zip.size());
    zip += directory;
    u32(zip, 0x06054b50);
    u16(zip, 0);
    u16(zip, 0);
    u16(zip, uint32_t(entries.size()));
    u16(zip, uint32_t(entries.size()));
    u32(zip, uint32_t(directory.size()));
    u32(zip, directoryOffset);
    u16(zip, 0);
    return zip;
}

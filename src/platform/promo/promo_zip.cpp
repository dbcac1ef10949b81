// The promo archive's zip reader: local file headers one after another up to the central
// directory, stored or deflated entries only, every size checked against the bytes at hand and
// the limits before anything is allocated.
#include <cstring>

#include "platform/promo/promo.h"
#include "tlib/base/tcompressed.h"
#include "tlib/base/tlog.h"

namespace Promo {

namespace {

// Little-endian reads with the position checked against the end.
class ZipCursor {
public:
    ZipCursor(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    // Subtracts instead of adding, so a huge n cannot wrap around; this holds only while m_at
    // stays within m_size. The reads and skip() check nothing themselves, so a has() covering the
    // same bytes must come first.
    bool has(size_t n) const { return m_size - m_at >= n; }
    uint16_t u16()
    {
        const uint16_t v = uint16_t(m_data[m_at] | (m_data[m_at + 1] << 8));
        m_at += 2;
        return v;
    }
    uint32_t u32()
    {
        // Each byte is widened before its shift, because a byte shifted by 24 as a plain int could
        // reach the sign bit. The bytes 50 4B 03 04 give 0x04034b50.
        const uint32_t v = uint32_t(m_data[m_at]) | (uint32_t(m_data[m_at + 1]) << 8) |
                           (uint32_t(m_data[m_at + 2]) << 16) | (uint32_t(m_data[m_at + 3]) << 24);
        m_at += 4;
        return v;
    }
    const uint8_t* here() const { return m_data + m_at; }
    void skip(size_t n) { m_at += n; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

// An output that refuses to grow past the size the header promised, so that a forged header
// cannot inflate without bound.
class BoundedOutput : public TOutputStream {
public:
    BoundedOutput(TMemoryStream& target, uint64_t limit) : m_target(target), m_limit(limit) {}
    bool writeRaw(const void* source, uint64_t count) override
    {
        // Refuses the whole write, not just the excess: with a limit of 100 and 90 bytes held, a
        // block of 20 leaves the target at 90. The flag lets unzipFeed tell this case from damaged
        // data.
        if (m_target.getSize() + count > m_limit) {
            overflowed = true;
            return false;
        }
        return m_target.writeRaw(source, count);
    }

    bool overflowed = false;

private:
    TMemoryStream& m_target;
    uint64_t m_limit;
};

constexpr uint32_t kCentralHeader = 0x02014b50;
constexpr uint32_t kLocalHeader = 0x04034b50;

} // namespace

bool unzipFeed(const uint8_t* data, size_t size, TArray<PromoEntry*>& entries)
{
    for (PromoEntry* entry : entries)
        delete entry;
    entries.clear();
    // Every refusal below returns through fail(), so a caller that gets false finds the list empty
    // and has nothing to free.
    auto fail = [&entries]() {
        for (PromoEntry* entry : entries)
            delete entry;
        entries.clear();
        return false;
    };
    ZipCursor zip(data, size);
    uint64_t unpacked = 0;
    while (zip.has(4)) {
        const uint32_t signature = zip.u32();
        // Reaching the directory is the only way to succeed; the directory itself is not read.
        if (signature == kCentralHeader)
            return true;
        // An unknown signature moves the search on by the four bytes just read. If nothing known
        // follows, the loop runs out and the archive is refused.
        if (signature != kLocalHeader)
            continue;
        // The fixed header after its signature: five 2-byte fields, three 4-byte fields and two
        // 2-byte lengths, 10 + 12 + 4 = 26 bytes.
        if (!zip.has(26)) {
            TLog::printf(LOG_ERROR, "Zip file ends inside a file header");
            return fail();
        }
        const uint16_t version = zip.u16();
        const uint16_t flags = zip.u16();
        const uint16_t method = zip.u16();
        zip.skip(2 + 2 + 4);  // time, date, CRC
        const uint32_t compressedSize = zip.u32();
        const uint32_t uncompressedSize = zip.u32();
        const uint16_t nameLength = zip.u16();
        const uint16_t extraLength = zip.u16();
        if (version > 20 || nameLength >= 512) {
            TLog::printf(LOG_ERROR, "Zip file header not supported");
            return fail();
        }
        if (!zip.has(size_t(nameLength) + extraLength)) {
            TLog::printf(LOG_ERROR, "Zip file ends inside a file header");
            return fail();
        }
        const TString name(reinterpret_cast<const char*>(zip.here()), int32_t(nameLength));
        zip.skip(size_t(nameLength) + extraLength);
        // With this bit set the sizes follow the data, but they are needed here beforehand to
        // bound the entry and to step over it.
        if (flags & 0x0008) {
            TLog::printf(LOG_ERROR, "Zip file data descriptor not supported");
            return fail();
        }
        // An entry without data, such as a folder, has nothing to step over. It gets no PromoEntry
        // and does not count towards kMaxEntries.
        if (compressedSize == 0)
            continue;
        if (!zip.has(compressedSize)) {
            TLog::printf(LOG_ERROR, "Zip file ends inside %s", name.c_str());
            return fail();
        }
        if (entries.count() >= kMaxEntries) {
            TLog::printf(LOG_ERROR, "Zip file has more than %d entries", kMaxEntries);
            return fail();
        }
        // A stored entry is copied by its compressed size, so that is the size charged to the
        // limit.
        const uint64_t entrySize = method == 0 ? compressedSize : uncompressedSize;
        // Charged before unpacking, in 64 bits so that 32-bit sizes cannot wrap the sum. Entries
        // of 40 and 30 MiB fail at the second one; exactly 64 MiB still passes.
        unpacked += entrySize;
        if (unpacked > kMaxUnpackedBytes) {
            TLog::printf(LOG_ERROR, "Zip file unpacks to more than %d MiB", int32_t(kMaxUnpackedBytes >> 20));
            return fail();
        }
        PromoEntry* entry = new PromoEntry();
        entry->name = name;
        // Pushed before it is filled, so that the list owns it and fail() frees it on any error
        // below.
        entries.push(entry);
        if (method == 0) {
            entry->data.writeRaw(zip.here(), compressedSize);
        } else if (method == 8) {
            TMemoryStream packed;
            packed.writeRaw(zip.here(), compressedSize);
            BoundedOutput out(entry->data, uncompressedSize);
            TInflater inflater(true);
            const bool inflated = inflater.decompress(packed, out, int32_t(compressedSize));
            if (!inflated && !out.overflowed) {
                TLog::printf(LOG_ERROR, "Failed to decompress %s", name.c_str());
                return fail();
            }
            // Also catches output that ends short of the promised size, which the bound alone
            // would let through.
            if (out.overflowed || entry->data.getSize() != uncompressedSize) {
                TLog::printf(LOG_ERROR, "Uncompressed size does not match header %s", name.c_str());
                return fail();
            }
        } else {
            TLog::printf(LOG_ERROR, "Unsupported compression format %s", name.c_str());
            return fail();
        }
        // The next header is found from the header's compressed size, not from how much the
        // inflater consumed.
        zip.skip(compressedSize);
    }
    TLog::printf(LOG_ERROR, "Zip file ends before its directory");
    return fail();
}

} // namespace Promo

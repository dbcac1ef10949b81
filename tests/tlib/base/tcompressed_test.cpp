/*
 * Checks compression, inflation and deciphering by file offset against data whose plain form is
 * known. Most tests pack bytes through a TCompressedOutputStream into a target stream, then read
 * them back through a TCompressedInputStream that is told how many packed bytes belong to it. zlib
 * itself gives the second opinion: it unpacks what the writer made, and its own output is fed to
 * TInflater. Damaged, cut and refused streams take the same path and have to report failure. The
 * cipher test works on a scratch file instead and changes shared settings, which it resets at its
 * end.
 */
#include "tlib/base/tcompressed.h"

#include "../../support/scratch_folder.h"
#include "../../support/stream_bytes.h"
#include "../../support/test_data.h"
#include "tlib/base/tdatacipher.h"
#include "tlib/base/tstring.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <dirent.h>
#include <random>
#include <string>
#include <vector>

namespace {

// Real data made outside this project: the voxel models of the test data, one after another.
std::vector<uint8_t> realData()
{
    std::vector<uint8_t> out;
    const std::string folder = testDataFolder("vox");
    if (DIR* dir = opendir(folder.c_str())) {
        // readdir promises no order, so which models are taken and how they follow one another can
        // differ between machines. Tests can count on the least size of the result, not on its
        // exact bytes.
        while (dirent* e = readdir(dir)) {
            std::string name = e->d_name;
            // The length is tested first, because the subtraction would wrap around for a name
            // shorter than four characters.
            if (name.size() > 4 && name.substr(name.size() - 4) == ".vox") {
                std::string bytes = ScratchFolder::readFile(folder + "/" + name);
                out.insert(out.end(), bytes.begin(), bytes.end());
            }
            // The bound is tested after a whole file was added, so the result can pass 400000 by
            // part of the last file.
            if (out.size() > 400000)
                break;
        }
        closedir(dir);
    }
    // Some text and a long run as well, so that the data compresses unevenly.
    for (int i = 0; out.size() < 60000; ++i) {
        // The numbers jump about (0, 919, 838, ...), so neighbouring lines differ. If the folder
        // cannot be opened, these lines alone fill the 60000 bytes.
        std::string line = "line " + std::to_string(i * 7919 % 1000) + " of the level\n";
        out.insert(out.end(), line.begin(), line.end());
    }
    // With this run the result has at least 60000 + 20000 = 80000 bytes, so tests may cut it to
    // 30000 or write it in pieces of 70000.
    out.insert(out.end(), 20000, 0);
    return out;
}

std::vector<uint8_t> compressWithStream(const std::vector<uint8_t>& data, size_t writeSize, int level)
{
    TMemoryStream target;
    {
        // The inner block ends the stream's life before the target is read: bytes still staged,
        // and the end of the zlib stream, reach the target only when the stream is finished or
        // destroyed.
        TCompressedOutputStream out(target, level);
        // The last piece is whatever remains: 20500 bytes in pieces of 8192 go out as 8192, 8192
        // and 4116.
        for (size_t at = 0; at < data.size(); at += writeSize)
            EXPECT_TRUE(out.write(data.data() + at, std::min(writeSize, data.size() - at)));
    }
    return bytesOf(target);
}

// An output that takes its first non-empty write whole, whatever its size, and refuses each later
// one, so that a failure strikes in the middle of a compressed stream.
class FailingOutput : public TOutputStream {
public:
    uint64_t accepted = 0;
    bool writeRaw(const void*, uint64_t count) override
    {
        if (accepted > 0)
            return false;
        accepted += count;
        return true;
    }
};

} // namespace

TEST(CompressedStreamTest, SmallWriteRoundTrip)
{
    std::vector<uint8_t> data(100);
    for (int i = 0; i < 100; ++i)
        data[i] = uint8_t(i * 13);
    TMemoryStream target;
    {
        TCompressedOutputStream out(target, 6);
        out.write(data.data(), data.size());
        EXPECT_EQ(target.getSize(), 0u); // staged until the stream is flushed or destroyed
    }
    std::vector<uint8_t> packed = bytesOf(target);
    // Two header bytes and four check bytes make six, so a longer result has compressed data
    // between them, and the four bytes taken from the end below exist.
    ASSERT_GT(packed.size(), 6u);
    EXPECT_EQ(packed[0], 0x78); // zlib header
    // The stream has its end and the Adler-32 of the data, so that any reader of zlib (and this
    // one) refuses it cut or changed.
    const uLong adler = adler32(adler32(0, nullptr, 0), data.data(), uInt(data.size()));
    EXPECT_EQ(std::vector<uint8_t>(packed.end() - 4, packed.end()),
              (std::vector<uint8_t>{uint8_t(adler >> 24), uint8_t(adler >> 16), uint8_t(adler >> 8), uint8_t(adler)}));
    {
        std::vector<uint8_t> out(200);
        // uncompress reads this as the room in the buffer (200) and overwrites it with the number
        // of bytes it produced (100).
        uLongf outSize = uLongf(out.size());
        EXPECT_EQ(uncompress(out.data(), &outSize, packed.data(), uLong(packed.size())), Z_OK);
        EXPECT_EQ(outSize, 100u);
    }

    TCompressedInputStream in(target, int32_t(target.getSize()));
    std::vector<uint8_t> back(100);
    EXPECT_FALSE(in.atEnd());
    EXPECT_TRUE(in.readBytes(back.data(), 100));
    EXPECT_EQ(back, data);
    EXPECT_TRUE(in.atEnd());
    uint8_t extra;
    EXPECT_FALSE(in.readBytes(&extra, 1));
}

// Every single-bit change of a finished stream and every cut of it fails the read (a change of
// a padding bit, which changes nothing the stream holds, may read the same data back).
TEST(CompressedStreamTest, AFinishedStreamChangedOrCutAnywhereIsRefused)
{
    std::vector<uint8_t> data = realData();
    data.resize(30000);
    TMemoryStream target;
    TCompressedOutputStream out(target, 6);
    ASSERT_TRUE(out.write(data.data(), data.size()));
    ASSERT_TRUE(out.flush());
    // A flush leaves the stream open, so this write continues the same one. The reader has to
    // return 30000 + 5000 = 35000 bytes, across the flush point.
    ASSERT_TRUE(out.write(data.data(), 5000));
    ASSERT_TRUE(out.finish());
    EXPECT_FALSE(out.write(data.data(), 1)) << "nothing follows the end";
    std::vector<uint8_t> whole(data);
    whole.insert(whole.end(), data.begin(), data.begin() + 5000);
    const std::vector<uint8_t> packed = bytesOf(target);
    const auto readsBack = [&](const std::vector<uint8_t>& bytes) {
        TMemoryStream source = streamOf(bytes);
        TCompressedInputStream in(source, int32_t(bytes.size()));
        std::vector<uint8_t> back(whole.size());
        // The read of the last byte needs the check value too: ask for one byte more.
        uint8_t extra = 0;
        const bool all = in.readBytes(back.data(), back.size());
        // Asking past a proper end has to fail without setting the error state, so an ordinary end
        // can be told from a damaged stream.
        return all && back == whole && !in.readBytes(&extra, 1) && in.atEnd() && !in.hasError() ? 1 : 0;
    };
    ASSERT_EQ(readsBack(packed), 1);
    // The seed is fixed, so a failing flip or cut comes back on the next run with the same
    // standard library.
    std::mt19937 random(92);
    int passed = 0;
    for (int i = 0; i < 200; i++) {
        std::vector<uint8_t> bytes = packed;
        const size_t at = std::uniform_int_distribution<size_t>(0, bytes.size() - 1)(random);
        bytes[at] ^= uint8_t(1 << std::uniform_int_distribution<int>(0, 7)(random));
        TMemoryStream source = streamOf(bytes);
        TCompressedInputStream in(source, int32_t(bytes.size()));
        std::vector<uint8_t> back(whole.size() + 1);
        const bool read = in.readBytes(back.data(), whole.size());
        const bool end = read && in.atEnd();
        // A flip counts as passed only if the read, the end and the error state all look right;
        // the data then has to equal the original, or damage went unnoticed.
        if (read && end && !in.hasError()) {
            back.resize(whole.size());
            EXPECT_EQ(back, whole) << "bit flipped in byte " << at;
            passed++;
        }
    }
    EXPECT_LE(passed, 2);
    for (int i = 0; i < 20; i++) {
        // Cuts keep from 1 byte up to all but the last one, so neither an empty nor a complete
        // stream is tried.
        const size_t at = std::uniform_int_distribution<size_t>(1, packed.size() - 1)(random);
        std::vector<uint8_t> bytes(packed.begin(), packed.begin() + long(at));
        // The 16 spare bytes rule out a lack of output room as the cause of the failure.
        uLongf size = uLongf(whole.size() + 16);
        std::vector<uint8_t> out2(size);
        EXPECT_NE(uncompress(out2.data(), &size, bytes.data(), uLong(bytes.size())), Z_OK) << "cut at " << at;
    }
}

TEST(CompressedStreamTest, LargeDataRoundTripsAtEveryStep)
{
    std::vector<uint8_t> data = realData();
    // A big write is compressed at once: the target holds all of it without a flush.
    {
        TMemoryStream target;
        TCompressedOutputStream out(target, 6);
        ASSERT_TRUE(out.write(data.data(), 20000));
        // The bytes are taken while the output stream is still open, so they come from the write
        // itself and not from what its destructor adds.
        TMemoryStream snapshot(target);
        TCompressedInputStream in(snapshot, int32_t(snapshot.getSize()));
        std::vector<uint8_t> back(20000);
        EXPECT_TRUE(in.readBytes(back.data(), back.size()));
        EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin()));
        EXPECT_TRUE(in.atEnd());
    }
    // The sizes run from many small writes to one write of everything. Since the data has at least
    // 80000 bytes, 70000 still splits it in two or more.
    for (size_t writeSize : {size_t(1000), size_t(8192), size_t(70000), data.size()}) {
        SCOPED_TRACE(writeSize);
        std::vector<uint8_t> packed = compressWithStream(data, writeSize, 9);
        EXPECT_LT(packed.size(), data.size());
        TMemoryStream source = streamOf(packed);
        TCompressedInputStream in(source, int32_t(packed.size()));
        std::vector<uint8_t> back(data.size());
        // Odd read sizes cross every chunk boundary.
        size_t at = 0;
        // n runs 1, 4, 13, 40, ..., so the reads take 2, 5, 14, 41 bytes and so on; at n = 9841
        // the remainder brings it back to 842. The added 1 keeps a read from being empty, which
        // would stall the loop.
        for (size_t n = 1; at < back.size(); n = n * 3 + 1) {
            size_t take = std::min(n % 9000 + 1, back.size() - at);
            ASSERT_TRUE(in.readBytes(back.data() + at, take)) << at;
            at += take;
        }
        EXPECT_EQ(back, data);
        EXPECT_TRUE(in.atEnd());
    }
}

TEST(CompressedStreamTest, ReaderStopsAtItsCount)
{
    std::vector<uint8_t> data = realData();
    std::vector<uint8_t> packed = compressWithStream(data, data.size(), 6);
    TMemoryStream source = streamOf(packed);
    TCompressedInputStream in(source, 100);
    std::vector<uint8_t> back(data.size());
    EXPECT_FALSE(in.readBytes(back.data(), back.size()));
    // The reader has used exactly its count, so whatever follows in the same source is left for
    // the next reader.
    EXPECT_EQ(source.getReadPos(), 100u);
    // The failed read took nothing: what the 100 bytes inflate to is still there, byte for byte.
    EXPECT_FALSE(in.atEnd());
    size_t kept = 0;
    uint8_t byte;
    // Single bytes are read until none is left, since how much 100 packed bytes inflate to depends
    // on the data.
    while (in.read(&byte, 1)) {
        ASSERT_EQ(byte, data[kept]) << kept;
        kept++;
    }
    EXPECT_GT(kept, 0u);
    EXPECT_TRUE(in.atEnd());

    // A count larger than the source fails the read instead of waiting for more.
    TMemoryStream shortSource = streamOf(packed);
    TCompressedInputStream greedy(shortSource, int32_t(packed.size()) + 5000);
    // The request is one byte more than the data holds, so the reader has to look past the end of
    // the stream.
    EXPECT_FALSE(greedy.readBytes(back.data(), back.size() + 1));
}

TEST(CompressedStreamTest, FinishedStreamsFromOtherWritersInflate)
{
    std::vector<uint8_t> data = realData();
    // zlib's one-call compressor, then gzip and raw deflate through zlib's stream interface.
    uLongf zlibSize = compressBound(uLong(data.size()));
    std::vector<uint8_t> zlibPacked(zlibSize);
    ASSERT_EQ(compress2(zlibPacked.data(), &zlibSize, data.data(), uLong(data.size()), 9), Z_OK);
    // compress2 replaced the upper bound in zlibSize with the real length; the unused tail has to
    // go.
    zlibPacked.resize(zlibSize);
    auto deflateWith = [&](int windowBits) {
        z_stream s = {};
        EXPECT_EQ(deflateInit2(&s, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
        // deflateBound gives room enough for the whole result, which is why a single deflate call
        // with Z_FINISH can reach the end below.
        std::vector<uint8_t> out(deflateBound(&s, uLong(data.size())));
        s.next_in = const_cast<uint8_t*>(data.data());
        s.avail_in = uInt(data.size());
        s.next_out = out.data();
        s.avail_out = uInt(out.size());
        EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
        out.resize(s.total_out);
        deflateEnd(&s);
        return out;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> packed;
        // In zlib's window bits, 31 is a 32 KB window (15) plus 16 for a gzip wrapper, and -15 is
        // the same window with no wrapper. Raw data has no header to recognise, so the inflater
        // has to be told.
        bool raw;
    } cases[] = {{"zlib", zlibPacked, false}, {"gzip", deflateWith(31), false}, {"raw", deflateWith(-15), true}};
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.packed.insert(c.packed.end(), {'t', 'r', 'a', 'i', 'l'}); // ignored behind the end
        TMemoryStream in = streamOf(c.packed);
        TMemoryStream out;
        TInflater inflater(c.raw);
        EXPECT_TRUE(inflater.decompress(in, out, int32_t(c.packed.size())));
        EXPECT_EQ(bytesOf(out), data);
    }
}

TEST(CompressedStreamTest, LevelsAreClamped)
{
    const int cases[][2] = {{-3, 1}, {0, 1}, {1, 1}, {2, 2}, {6, 6}, {9, 9}, {12, 9}};
    for (const auto& c : cases)
        EXPECT_EQ(TDeflater::clampLevel(c[0]), c[1]) << c[0];
}

TEST(CompressedStreamTest, FailedCompressionIsReported)
{
    std::vector<uint8_t> data = realData();
    FailingOutput target; // takes the first block, then fails every write
    // Declared after the target, so it is destroyed first and its destructor still has a target to
    // write to.
    TCompressedOutputStream out(target, 6);
    EXPECT_TRUE(out.write(data.data(), 100));
    EXPECT_FALSE(out.write(data.data(), 9000));
    EXPECT_FALSE(out.write(data.data(), 10)); // the zlib stream in the target is broken for good
    EXPECT_FALSE(out.flush());
}

TEST(CompressedStreamTest, CorruptInputFailsWithoutCrashing)
{
    std::vector<uint8_t> data = realData();
    std::vector<uint8_t> packed = compressWithStream(data, data.size(), 6);
    std::vector<std::vector<uint8_t>> inputs;
    std::vector<uint8_t> flipped = packed;
    // Starting at byte 10 leaves the zlib header whole, so the damage is met in the compressed
    // data and not at the first check.
    for (size_t i = 10; i < flipped.size(); i += 97)
        flipped[i] ^= 0x5a;
    inputs.push_back(flipped);
    inputs.push_back(std::vector<uint8_t>(packed.begin(), packed.begin() + packed.size() / 3));
    std::vector<uint8_t> noise(5000);
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = uint8_t(i * 2654435761u >> 13);
    inputs.push_back(noise);
    inputs.push_back({0x78, 0x9c, 0xff, 0xff, 0xff}); // header, then an invalid block type
    for (size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE(i);
        TMemoryStream source = streamOf(inputs[i]);
        TCompressedInputStream in(source, int32_t(inputs[i].size()));
        std::vector<uint8_t> back(data.size());
        // Damaged input may fail the read or give other bytes; either will do, as long as the
        // original does not come back as a success.
        bool same = in.readBytes(back.data(), back.size()) && back == data;
        EXPECT_FALSE(same);
        // After the first attempt the stream is either at its end or goes on refusing, so a caller
        // that loops until one of these holds will stop.
        EXPECT_TRUE(in.atEnd() || !in.readBytes(back.data(), back.size()));
    }
}

TEST(EncryptedFileTest, DeciphersByFileOffset)
{
    ScratchFolder dir;
    std::vector<uint8_t> plain(3000);
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = uint8_t(i * 31 + 7);
    std::vector<uint8_t> twin = plain;
    // The cipher is an XOR with table and key, so applying it twice gives the input back: the
    // routine that deciphers also makes the enciphered copy.
    unscrambleBuffer(twin.data(), 0, twin.size());
    const TDataCipherSettings& settings = TDataCipherSettings::get();
    // Offsets 0 and 128 share a table entry but not a key character (128 mod 57 is 14).
    EXPECT_EQ(twin[0], plain[0] ^ settings.getTable()[0] ^ uint8_t(settings.getKey()[0]));
    EXPECT_EQ(twin[128], plain[128] ^ settings.getTable()[0] ^ uint8_t(settings.getKey()[14]));
    std::string path = dir / "level.xml.skv";
    ScratchFolder::writeFile(path, std::string(twin.begin(), twin.end()));

    EncryptedFileInputStream whole(path.c_str());
    std::vector<uint8_t> back(plain.size());
    ASSERT_TRUE(whole.readBytes(back.data(), back.size()));
    EXPECT_EQ(back, plain);

    EncryptedFileInputStream skipped(path.c_str());
    // The key position has to follow the skip: byte 1000 uses key character 1000 mod 57 = 31. A
    // reader that started again at character 0 would return wrong bytes.
    ASSERT_TRUE(skipped.skipBytes(1000));
    std::vector<uint8_t> tail(2000);
    ASSERT_TRUE(skipped.readBytes(tail.data(), tail.size()));
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), plain.begin() + 1000));
    EXPECT_FALSE(skipped.readBytes(tail.data(), 1));

    // The cipher is a setting: another key reads other bytes; a key of the wrong length is refused.
    TDataCipherSettings& writable = TDataCipherSettings::get();
    EXPECT_FALSE(writable.setKey("short"));
    // The refused key before it was 5 characters long; this one has the 57 that are accepted.
    ASSERT_TRUE(writable.setKey(std::string(57, 'k').c_str()));
    EncryptedFileInputStream otherKey(path.c_str());
    ASSERT_TRUE(otherKey.readBytes(back.data(), back.size()));
    EXPECT_NE(back, plain);
    // The settings are shared through get(), so the key set above would otherwise stay in force
    // for later users in this process.
    writable.resetToDefaults();
}

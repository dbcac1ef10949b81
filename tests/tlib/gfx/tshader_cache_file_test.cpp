// The shader cache file: files written here, read back, and broken in each way the reader
// must answer with its error while keeping what it read before.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../../support/log_capture.h"
#include "tlib/base/tstream.h"
#include "tlib/gfx/tshader_cache.h"

namespace {

// Writes cache files field by field.
struct CacheWriter {
    // The file image built so far. Every method only appends to it, so a test has to call them in
    // file order: header, then each shader followed by its permutations, then the binaries.
    std::string bytes;

    // Appends the low byte first whatever the host's byte order, so 2 becomes 02 00 00 00. The
    // version test relies on this when it patches only byte 8.
    void u32(uint32_t v)
    {
        for (int i = 0; i < 4; i++)
            bytes += char(v >> (8 * i));
    }
    // Low half first, which keeps the whole 8-byte value little-endian.
    void u64(uint64_t v)
    {
        u32(uint32_t(v));
        u32(uint32_t(v >> 32));
    }
    // Fixed-width field: short text is padded with zeros, and text longer than the width would be
    // cut without a terminator.
    void text(const std::string& s, size_t width)
    {
        std::string field = s;
        field.resize(width, '\0');
        bytes += field;
    }
    // Length-prefixed text without a terminating zero, unlike the fixed fields of text().
    void string(const std::string& s)
    {
        u32(uint32_t(s.size()));
        bytes += s;
    }
    // Takes 8 + 4 + 12 + 4 + 4 = 32 bytes, which is why other tests use 32 as the offset of the
    // first shader. The two counts are written as given and not checked against the records that
    // follow, so the caller has to keep them in step.
    void header(uint32_t shaders, uint32_t binaries, const char* platform = "x64_gl", uint32_t version = 2)
    {
        text("scache", 8);
        u32(version);
        text(platform, 12);
        u32(shaders);
        u32(binaries);
    }
    // Starts with 16 bytes of fixed fields, then the name and the options. The permutation count
    // is only a promise: the caller appends that many permutation() records right after.
    void shader(const std::string& name, const std::vector<std::pair<std::string, uint32_t>>& options,
                uint32_t permutations)
    {
        text("sh", 8);
        u32(uint32_t(options.size()));
        u32(permutations);
        string(name);
        for (const auto& o : options) {
            string(o.first);
            u32(0);
            u32(o.second);
        }
    }
    // A 16-byte head followed by 16 bytes per stage: the letter, seven zero bytes and the binary's
    // id. Stages refer to binaries by id only, so the code can come later in the file and be
    // shared.
    void permutation(uint32_t bits, const std::vector<std::pair<char, uint64_t>>& stages)
    {
        text("permut", 8);
        u32(bits);
        u32(uint32_t(stages.size()));
        for (const auto& s : stages) {
            bytes += s.first;
            bytes += std::string(7, '\0');
            u64(s.second);
        }
    }
    // The record head is 8 + 8 + 8 + 4 + 4 = 32 bytes, and the code follows it directly. Passing a
    // size lets a test declare a length that differs from the bytes really written.
    void binary(uint64_t id, const std::string& code, uint32_t size = ~0u)
    {
        text("shbin", 8);
        u64(id);
        // A fixed time that the merging test looks for, to tell the file's time from the time of
        // loading.
        u64(1234);
        // The value ~0u means "use the real length", so it can't itself be written as a false
        // size.
        u32(size == ~0u ? uint32_t(code.size()) : size);
        u32(0);
        bytes += code;
    }
};

// Two shaders and four binaries, all well formed.
CacheWriter goodFile()
{
    CacheWriter w;
    w.header(2, 4);
    w.shader("blur", {{"Vertical", 1}}, 2);
    // Both permutations of "blur" share vertex binary 10 and differ in the pixel binary, so a
    // lookup that ignores the option bits would return the wrong pixel code.
    w.permutation(0, {{'v', 10}, {'p', 11}});
    w.permutation(1, {{'v', 10}, {'p', 12}});
    w.shader("mips", {}, 1);
    w.permutation(0, {{'c', 13}});
    w.binary(10, "VERT");
    w.binary(11, "PIX0");
    w.binary(12, "PIX1");
    w.binary(13, "COMP");
    return w;
}

bool loadBytes(TShaderCache& cache, const std::string& bytes, bool merge = false)
{
    // The stream is gone when this returns, while tests go on to read code through the cache.
    // Nothing the cache keeps may point into it.
    TMemoryStream stream;
    stream.writeRaw(bytes.data(), bytes.size());
    return cache.load(stream, merge, bytes.size());
}

std::string codeOf(const TShaderCodeRef& ref)
{
    return ref.code ? std::string(static_cast<const char*>(ref.code), ref.size) : std::string("<none>");
}

} // namespace

TEST(ShaderCacheFileTest, PermutationsFindTheirBinaries)
{
    LogCapture log;
    TShaderCache cache;
    cache.platform = "x64_gl";
    ASSERT_TRUE(loadBytes(cache, goodFile().bytes));
    EXPECT_TRUE(log.lines().empty());
    uint32_t mask = 0;
    TShaderCodeRef code[3];
    ASSERT_TRUE(cache.getPermutationBinaries("blur", "Vertical=1", mask, code));
    // The mask has 1 for 'v', 2 for 'p' and 4 for 'c', and the code array uses the same order.
    // Vertex plus pixel gives 3, and compute alone gives 4 with its code in slot 2.
    EXPECT_EQ(mask, 3u);
    EXPECT_EQ(codeOf(code[0]), "VERT");
    EXPECT_EQ(codeOf(code[1]), "PIX1");
    // Code must start on a 16-byte boundary, although in the file it can start at any offset.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(code[0].code) % 16, 0u);
    // A shader without options keys its permutations by the name hash alone.
    TShaderCodeRef compute[3];
    ASSERT_TRUE(cache.getPermutationBinaries("mips", "", mask, compute));
    EXPECT_EQ(mask, 4u);
    EXPECT_EQ(codeOf(compute[2]), "COMP");
    EXPECT_EQ(codeOf(compute[0]), "<none>");
    // An option value that the shader doesn't have and an unknown shader name both fail the
    // lookup.
    EXPECT_FALSE(cache.getPermutationBinaries("blur", "Vertical=2", mask, code));
    EXPECT_FALSE(cache.getPermutationBinaries("other", "", mask, code));
    EXPECT_EQ(cache.binaries.count(), 4);

    // A permutation whose binary is missing has its mask but no code.
    TShaderCache cut;
    cut.platform = "x64_gl";
    // Steps back over the 32-byte head of binary 12, so the file ends exactly between two records
    // with binaries 10 and 11 complete. The header still promises four.
    loadBytes(cut, goodFile().bytes.substr(0, goodFile().bytes.find("PIX1") - 32));
    TShaderCodeRef partial[3];
    // One missing stage fails the whole lookup even though vertex binary 10 is present, but the
    // mask is still filled in.
    EXPECT_FALSE(cut.getPermutationBinaries("blur", "Vertical=1", mask, partial));
    EXPECT_EQ(mask, 3u);
}

TEST(ShaderCacheFileTest, BrokenFilesKeepWhatWasReadBefore)
{
    const CacheWriter good = goodFile();
    // Offset of the first binary record. The lambdas below capture it and the good file by
    // reference, so both have to be declared before the table and outlive it.
    const size_t binariesStart = good.bytes.find("shbin");
    // Each case changes the good file and names the error and what survives.
    const struct {
        // A null error means that the load must log no error. The three counts are what the cache
        // must hold afterwards: records completed before the damage stay, so a bad first
        // permutation still leaves its shader counted.
        const char* what;
        std::function<std::string()> bytes;
        const char* error;
        int shaders, permutations, binaries;
    } cases[] = {
        {"short header", [&] { return good.bytes.substr(0, 31); }, "failed to read its header", 0, 0, 0},
        {"magic", [&] { std::string b = good.bytes; b[1] = 'C'; return b; },
         "cache header's magic is invalid 'sCache'", 0, 0, 0},
        {"eighth magic byte", [&] { std::string b = good.bytes; b[7] = 'x'; return b; }, nullptr, 2, 3, 4},
        {"version", [&] { std::string b = good.bytes; b[8] = 3; return b; },
         "obsolete version 3, expected version is 2", 0, 0, 0},
        {"platform", [&] { std::string b = good.bytes; memcpy(&b[12], "x64_dx12", 8); return b; },
         "platform is wrong 'x64_dx12', expected platform is 'x64_gl'", 0, 0, 0},
        {"shader magic", [&] { std::string b = good.bytes; b[good.bytes.find("sh\0", 32, 3)] = 'S'; return b; },
         "shader's magic is invalid 'Sh'", 0, 0, 0},
        {"permutation magic", [&] { std::string b = good.bytes; b[b.find("permut")] = 'P'; return b; },
         "permutation's magic is invalid 'Permut'", 1, 0, 0},
        {"stage count", [&] {
             // Four stages is one more than the three kinds there are, and the count is refused
             // although each letter is valid.
             CacheWriter w;
             w.header(1, 0);
             w.shader("blur", {}, 1);
             w.permutation(0, {{'v', 1}, {'p', 2}, {'c', 3}, {'v', 4}});
             return w.bytes;
         },
         "too many shaders in permutationat index 0 of shader 'blur'", 1, 0, 0},
        {"stage letter", [&] {
             // The count is fine here, but 'g' is not one of the letters 'v', 'p' and 'c'.
             CacheWriter w;
             w.header(1, 0);
             w.shader("blur", {}, 1);
             w.permutation(0, {{'g', 1}});
             return w.bytes;
         },
         "Unknown shader type 'g' of permutation at index 0 of shader 'blur'", 1, 0, 0},
        {"cut in a permutation", [&] { return good.bytes.substr(0, good.bytes.find("permut") + 20); },
         "Can't read permutation at index 0 of shader 'blur'", 1, 0, 0},
        {"cut in a shader name", [&] { return good.bytes.substr(0, 32 + 18); }, "Can't read shader at index 0", 0, 0, 0},
        {"binary magic", [&] { std::string b = good.bytes; b[binariesStart] = 'S'; return b; },
         "shader binary header's magic is invalid 'Shbin'", 2, 3, 0},
        {"cut in a binary", [&] { return good.bytes.substr(0, good.bytes.size() - 2); },
         "failed to read shader binary", 2, 3, 3},
        {"cut in a binary header", [&] { return good.bytes.substr(0, binariesStart + 40); },
         "Can't read binary header at index 1", 2, 3, 1},
        {"code size past the end", [&] {
             // The declared size runs far past the three bytes present. Added to the code's offset
             // of 64 in 32 bits it would wrap to 48, below the file's 67 bytes, so a bounds check
             // done that way would let it through.
             CacheWriter w;
             w.header(0, 1);
             w.binary(7, "abc", 0xFFFFFFF0u);
             return w.bytes;
         },
         "failed to read shader binary", 0, 0, 0},
        {"repeated binary id", [&] {
             // Reading stops at the second id 7 without an error: the first binary stays, and id
             // 8, though well formed, is not stored.
             CacheWriter w;
             w.header(0, 3);
             w.binary(7, "first");
             w.binary(7, "second");
             w.binary(8, "never read");
             return w.bytes;
         },
         nullptr, 0, 0, 1},
    };
    for (const auto& c : cases) {
        LogCapture log;
        TShaderCache cache;
        cache.platform = "x64_gl";
        // The result is ignored because the table mixes failing and accepted files. The log and
        // the counts decide each case.
        loadBytes(cache, c.bytes());
        if (c.error)
            EXPECT_TRUE(log.contains(c.error)) << c.what << ": " << (log.lines().empty() ? "" : log.lines()[0]);
        else
            EXPECT_EQ(log.errorCount(), 0u) << c.what;
        EXPECT_EQ(cache.shaderOptions.count(), c.shaders) << c.what;
        EXPECT_EQ(cache.permutations.count(), c.permutations) << c.what;
        EXPECT_EQ(cache.binaries.count(), c.binaries) << c.what;
    }
}

TEST(ShaderCacheFileTest, StagesBinariesAndMerging)
{
    CacheWriter w;
    w.header(1, 2);
    w.shader("blur", {}, 2);
    w.permutation(0, {});                     // no stages: mask 0
    w.permutation(0, {{'v', 1}, {'v', 2}});   // the same key again: replaces, the second 'v' wins
    // Binaries are written with descending ids, so lookup can't depend on ascending order in the
    // file.
    w.binary(2, "two");
    w.binary(1, "one");
    TShaderCache cache;
    cache.platform = "x64_gl";
    ASSERT_TRUE(loadBytes(cache, w.bytes));
    uint32_t mask = 0;
    TShaderCodeRef code[3];
    ASSERT_TRUE(cache.getPermutationBinaries("blur", "", mask, code));
    // Two 'v' stages still give the single bit 1. Adding the bits up would give 2, which means
    // pixel.
    EXPECT_EQ(mask, 1u);
    EXPECT_EQ(codeOf(code[0]), "two");
    const int64_t loadTime = cache.findBinary(1)->time;
    EXPECT_NE(loadTime, 1234);  // read without merging: stamped with the current time

    // Merging skips ids already present and keeps the file's time for new ones.
    CacheWriter more;
    more.header(0, 2);
    more.binary(1, "replaced?");
    more.binary(3, "three");
    // Unlike a repeated id in a plain load, which ends the reading, a known id in a merge is
    // passed over and reading goes on to id 3.
    EXPECT_TRUE(loadBytes(cache, more.bytes, true));
    EXPECT_EQ(codeOf({cache.findBinary(1)->code, cache.findBinary(1)->size}), "one");
    EXPECT_EQ(cache.findBinary(3)->time, 1234);
    // Neither loading nor merging marks the cache as modified; only adding a binary from code
    // does.
    EXPECT_EQ(cache.modified, 0);
    cache.addBinary(9, "nine", 4);
    EXPECT_EQ(cache.modified, 1);
}

TEST(ShaderCacheFileTest, MissingFileIsOneError)
{
    LogCapture log;
    TShaderCache cache;
    cache.platform = "x64_gl";
    EXPECT_FALSE(cache.load("no/such/shader_cache.cache", false));
    // Exactly one line, so the failed open must not be followed by a second message about the
    // header.
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.contains("Can't load shader cache file 'no/such/shader_cache.cache'"));
}

// The shader cache file: "scache" version 2, one platform per file, shader records with their
// options and permutations, then the compiled binaries. Read only, in one sequential pass.
#include <cstring>
#include <ctime>

#include "tlib/base/tfilestream.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tmem/tmem.h"
#include "tlib/base/tstream.h"
#include "tlib/gfx/tshader_cache.h"

namespace {

// Only this exact version is read; lower and higher ones are both refused.
constexpr uint32_t kCacheVersion = 2;

// A reader that knows how many bytes remain, so that no count or size read from the file can
// make it allocate more than the file holds.
struct CacheReader {
    TInputStream& in;
    // Bytes of the file not yet consumed. Anything that moves the stream without going through
    // read() must lower this itself.
    uint64_t remaining;

    bool read(void* out, uint64_t n)
    {
        // The bound is tested first, so an oversized request does not touch the stream. A failed
        // read leaves the count as it was.
        if (n > remaining || !in.read(out, n))
            return false;
        remaining -= n;
        return true;
    }
    bool readU32(uint32_t& v)
    {
        uint8_t b[4];
        if (!read(b, 4))
            return false;
        // Built byte by byte, lowest first, so the result does not depend on the machine's byte
        // order: 02 00 00 00 reads as 2.
        v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
        return true;
    }
    bool readString(TString& out)
    {
        uint32_t length = 0;
        // The length is checked against the rest of the file before any room is reserved for it.
        if (!readU32(length) || length > remaining)
            return false;
        out = TString();
        out.reserveLength(int32_t(length));
        if (!read(out.buffer(), length))
            return false;
        // The file stores no terminator after the characters, so it is written here; the buffer
        // needs room for one byte more than the length.
        out.buffer()[length] = 0;
        return true;
    }
};

uint32_t u32At(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint64_t u64At(const uint8_t* p)
{
    // The low word comes first, in keeping with the byte order inside each word.
    return uint64_t(u32At(p)) | uint64_t(u32At(p + 4)) << 32;
}

// The stored text equals the magic up to and including its terminating NUL.
bool magicIs(const uint8_t* stored, const char* magic)
{
    // Including the NUL keeps a short magic from matching a longer one: "sh" differs from "shbin"
    // at the third byte. The stored buffer must be at least as long as the magic and its NUL.
    return memcmp(stored, magic, strlen(magic) + 1) == 0;
}

} // namespace

bool TShaderCache::load(const char* path, bool merge)
{
    TFileInputStream file;
    if (!file.open(path)) {
        TLog::printf(LOG_ERROR, "Can't load shader cache file '%s'", path);
        return false;
    }
    // The file's size becomes the limit for every count and length read from it.
    return load(file, merge, file.getSize());
}

// Goes through the header, the shader records and then the binaries, storing each item as soon as
// it is complete. That is why a failure further on leaves the earlier ones usable.
bool TShaderCache::load(TInputStream& in, bool merge, uint64_t byteCount)
{
    CacheReader r{in, byteCount};
    // Magic at 0, version at 8, platform name at 12, shader count at 24 and binary count at 28.
    uint8_t header[32];
    if (!r.read(header, sizeof header)) {
        TLog::print(LOG_ERROR, "Shader cache file is broken, failed to read its header");
        return false;
    }
    if (!magicIs(header, "scache")) {
        // The printed length is capped because the stored bytes may hold no NUL.
        TLog::printf(LOG_ERROR, "Shader cache file is broken, cache header's magic is invalid '%.*s'", 8,
                     reinterpret_cast<const char*>(header));
        return false;
    }
    const uint32_t version = u32At(header + 8);
    if (version != kCacheVersion) {
        TLog::printf(LOG_ERROR, "Shader cache file has obsolete version %u, expected version is %u", version,
                     kCacheVersion);
        return false;
    }
    // Compares as many bytes as our platform name has, 6 for "x64_gl", within a field of 12. With
    // an empty platform every file passes.
    if (memcmp(header + 12, platform.c_str(), size_t(platform.length())) != 0) {
        TLog::printf(LOG_ERROR, "Can't load shader cache, platform is wrong '%.*s', expected platform is '%s'", 12,
                     reinterpret_cast<const char*>(header + 12), platform.c_str());
        return false;
    }
    const uint32_t shaderCount = u32At(header + 24);
    const uint32_t binaryCount = u32At(header + 28);

    for (uint32_t s = 0; s < shaderCount; s++) {
        uint8_t head[16];
        TString name;
        if (!r.read(head, sizeof head)) {
            TLog::printf(LOG_ERROR, "Can't read shader at index %u", s);
            return false;
        }
        if (!magicIs(head, "sh")) {
            TLog::printf(LOG_ERROR, "Shader cache file is broken, shader's magic is invalid '%.*s'", 8,
                         reinterpret_cast<const char*>(head));
            return false;
        }
        const uint32_t optionCount = u32At(head + 8);
        const uint32_t permutationCount = u32At(head + 12);
        if (!r.readString(name)) {
            TLog::printf(LOG_ERROR, "Can't read shader at index %u", s);
            return false;
        }
        TArray<TShaderOption> options;
        uint32_t offset = 0;
        // The count only bounds the loop and reserves nothing. Each option takes at least 12
        // bytes, so an exaggerated count soon ends in a failed read.
        for (uint32_t o = 0; o < optionCount; o++) {
            TShaderOption option;
            if (!r.readString(option.name) || !r.readU32(option.minValue) || !r.readU32(option.maxValue)) {
                TLog::printf(LOG_ERROR, "Can't read shader at index %u", s);
                return false;
            }
            option.bitCount = shaderOptionBitCount(option.maxValue);
            // The file stores no offsets, so bits are laid out in stored order, without the
            // sorting done for option files. That order must be the one the records' option bits
            // were made with.
            option.bitOffset = offset;
            offset += option.bitCount;
            options.push(std::move(option));
        }
        bool existed = false;
        // Stored before the permutations are read, so a break among them still leaves the option
        // list. A repeated name takes the later list, whatever `merge` says.
        shaderOptions.insert(name, TArray<TShaderOption>(), &existed)->second = std::move(options);

        const uint64_t keyBase = shaderKeyBase(name);
        for (uint32_t p = 0; p < permutationCount; p++) {
            uint8_t phead[16];
            if (!r.read(phead, sizeof phead)) {
                TLog::printf(LOG_ERROR, "Can't read permutation at index %u of shader '%s'", p, name.c_str());
                return false;
            }
            if (!magicIs(phead, "permut")) {
                TLog::printf(LOG_ERROR, "Shader cache file is broken, permutation's magic is invalid '%.*s'", 8,
                             reinterpret_cast<const char*>(phead));
                return false;
            }
            const uint32_t optionBits = u32At(phead + 8);
            const uint32_t stageCount = u32At(phead + 12);
            if (stageCount > 3) {
                TLog::printf(LOG_ERROR,
                             "Shader cache file is broken, too many shaders in permutationat index %u of shader '%s'",
                             p, name.c_str());
                return false;
            }
            TShaderPermutation permutation;
            for (uint32_t i = 0; i < stageCount; i++) {
                uint8_t stage[16];
                if (!r.read(stage, sizeof stage)) {
                    TLog::printf(LOG_ERROR, "Can't read permutation at index %u of shader '%s'", p, name.c_str());
                    return false;
                }
                // The letter picks both the array place and the mask bit: 'p' gives slot 1 and
                // mask bit 2, matching SHADER_STAGE_PIXEL.
                int slot = -1;
                switch (stage[0]) {
                case 'v': slot = 0; break;
                case 'p': slot = 1; break;
                case 'c': slot = 2; break;
                default:
                    TLog::printf(LOG_ERROR, "Unknown shader type '%c' of permutation at index %u of shader '%s'",
                                 char(stage[0]), p, name.c_str());
                    return false;
                }
                permutation.stageMask |= 1u << slot;
                // The binaries come later in the file, so the id cannot be checked yet;
                // getPermutationBinaries finds out whether it exists.
                permutation.binaryIds[slot] = u64At(stage + 8);
            }
            // The same key parsePermutationName builds: base 0x5566778800000000 with option bits 5
            // gives 0x5566778800000005. A repeated key takes the later record, unlike the binaries
            // below.
            permutations.insert(keyBase | optionBits, TShaderPermutation(), &existed)->second = permutation;
        }
    }

    // Taken once, so the binaries of one plain load share a time.
    const int64_t now = int64_t(time(nullptr));
    for (uint32_t b = 0; b < binaryCount; b++) {
        // Magic at 0, id at 8, time at 16 and size at 24; the code itself follows the header.
        uint8_t bhead[32];
        if (!r.read(bhead, sizeof bhead)) {
            TLog::printf(LOG_ERROR, "Can't read binary header at index %u", b);
            return false;
        }
        if (!magicIs(bhead, "shbin")) {
            TLog::printf(LOG_ERROR, "Shader cache file is broken, shader binary header's magic is invalid '%.*s'", 8,
                         reinterpret_cast<const char*>(bhead));
            return false;
        }
        const uint64_t id = u64At(bhead + 8);
        const int64_t fileTime = int64_t(u64At(bhead + 16));
        const uint32_t size = u32At(bhead + 24);
        if (binaries.find(id)) {
            if (!merge)
                return false;  // the first record of an id wins; the rest of the file is not read
            // When merging, the binary already held stays and the file's bytes are passed over.
            // The skip goes to the stream directly, so the bound is tested here and the count
            // lowered by hand.
            if (size > r.remaining || !in.skipBytes(size)) {
                TLog::print(LOG_ERROR, "Shader cache file is broken, failed to read shader binary");
                return false;
            }
            r.remaining -= size;
            continue;
        }
        // A size past the end of the file is refused before anything is allocated for it.
        if (size > r.remaining) {
            TLog::print(LOG_ERROR, "Shader cache file is broken, failed to read shader binary");
            return false;
        }
        // A binary of size 0 has null code but is still stored, so lookups find it.
        void* code = size ? TAllocAlignedFunc(size, 16) : nullptr;
        if (size && !r.read(code, size)) {
            // The block is not in the map yet, so the destructor would not free it.
            TFreeAlignedFunc(code);
            TLog::print(LOG_ERROR, "Shader cache file is broken, failed to read shader binary");
            return false;
        }
        TShaderBinary binary;
        binary.code = code;
        binary.size = size;
        // Merging keeps the time recorded in the file; a plain load stamps the time of loading.
        binary.time = merge ? fileTime : now;
        binaries.insert(id, binary);
    }
    return true;
}

void TShaderCache::addBinary(uint64_t id, const void* code, uint32_t size)
{
    TShaderBinary binary;
    binary.code = size ? TAllocAlignedFunc(size, 16) : nullptr;
    // Copied before the old block is freed, so `code` may point into the very binary being
    // replaced.
    if (size)
        memcpy(binary.code, code, size);
    binary.size = size;
    binary.time = int64_t(time(nullptr));
    bool existed = false;
    auto* entry = binaries.insert(id, TShaderBinary(), &existed);
    // The replaced block is freed here, so code pointers handed out for this id earlier are no
    // longer valid.
    if (existed)
        TFreeAlignedFunc(entry->second.code);
    entry->second = binary;
    modified = 1;
}

const TShaderBinary* TShaderCache::findBinary(uint64_t id) const
{
    return binaries.findValue(id);
}

// Builds the key, finds the permutation and collects code for each stage in its mask. On false the
// mask and some entries may already be written, so use them only on true.
bool TShaderCache::getPermutationBinaries(TStringView shaderName, TStringView options, uint32_t& stageMask,
                                          TShaderCodeRef code[3]) const
{
    uint64_t key = 0;
    if (!getPermutationKey(shaderName, options, key))
        return false;
    const TShaderPermutation* permutation = permutations.findValue(key);
    if (!permutation)
        return false;
    stageMask = permutation->stageMask;
    for (int bit = 0; bit < 3; bit++) {
        // Entries of stages outside the mask are not written and keep what the caller put there.
        if (!(stageMask & (1u << bit)))
            continue;
        const TShaderBinary* binary = findBinary(permutation->binaryIds[bit]);
        if (!binary)
            return false;
        // Only the pointer is passed on: the cache still owns the code, which lives until
        // addBinary replaces it or the cache is destroyed.
        code[bit].code = binary->code;
        code[bit].size = binary->size;
    }
    return true;
}

// TShaderCache: the shader system of a renderer context. It knows every shader's options (from
// the built-in option files "hlsl/<shader>.xml", or from the shader cache file), turns a
// shader name and an option string ("Texture=1;UCol=1") into a 64-bit permutation key, runs the
// option file's condition program (a small Lua script per shader) to find the permutation's
// defines and stages or its refusal, and holds the compiled binaries of the cache file.
// Owned by the renderer context; loaded once by its factory, then read by one thread at a time
// (condition programs keep their state in Lua globals).
//
//   TString defines;  int stages = 0;
//   if (cache.getPermutation("unlit", "Texture=1", defines, stages) && stages != 0) ... compile
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/thashmap.h"
#include "tlib/base/tstring.h"
#include "tlib/base/tstringview.h"

class TLuaScript;
class TInputStream;

struct TShaderOption {
    TString name;
    uint32_t minValue = 0;
    uint32_t maxValue = 1;
    uint32_t bitOffset = 0;
    uint32_t bitCount = 1;
};

// Bits a value range needs in a key: truncation of logf(max) / 0.6931472, plus one.
uint32_t shaderOptionBitCount(uint32_t maxValue);

// Stage bits of a permutation.
enum TShaderStage : uint32_t { SHADER_STAGE_VERTEX = 1, SHADER_STAGE_PIXEL = 2, SHADER_STAGE_COMPUTE = 4 };

struct TShaderPermutation {
    uint32_t stageMask = 0;
    uint64_t binaryIds[3] = {0, 0, 0};  // vertex, pixel, compute
};

struct TShaderBinary {
    void* code = nullptr;  // 16-byte aligned, owned by the shader system
    uint32_t size = 0;
    int64_t time = 0;      // seconds since the epoch
};

struct TShaderCodeRef {
    const void* code = nullptr;
    uint32_t size = 0;
};

// The parse state of an option string.
struct TPermutationParseContext {
    TStringView shaderName;
    uint64_t key = 0;
    const TArray<TShaderOption>* options = nullptr;
    bool ok = true;
};

// Parses [start, end) of an option string (end -1: to the end) into ctx.key, logging every
// error and clearing ctx.ok; the key starts as the caller set it.
void parsePermutationName(TStringView options, char separator, TPermutationParseContext& ctx, int32_t start = 0,
                          int32_t end = -1);

// The high half of every key of a shader: the low 32 bits of its name's hash, shifted up.
uint64_t shaderKeyBase(TStringView shaderName);

// One option file handed to loadMetadataSources: the name under "shaders/hlsl/" ("unlit.xml")
// and its text (null when it could not be read).
struct TShaderMetadataSource {
    TString fileName;
    const char* begin = nullptr;
    const char* end = nullptr;
};

class TShaderCache {
public:
    TShaderCache();
    ~TShaderCache();
    TShaderCache(const TShaderCache&) = delete;
    TShaderCache& operator=(const TShaderCache&) = delete;

    // api 0 OpenGL ("x64_gl"), 1 Direct3D 12 ("x64_dx12"): loads "data/shader_cache.cache" and
    // then the option files. Any other api logs an ERROR and does nothing.
    void initShaderSystem(int32_t api);

    // ---- Option files --------------------------------------------------------------------
    // Every built-in file under "shaders/hlsl/" that ends in ".xml", read through the resource
    // manager (so a file on disk overrides the built-in copy).
    void loadMetadata();
    // The same over a given list of files, in order.
    void loadMetadataSources(const TArray<TShaderMetadataSource>& files);
    // The condition program generated for an option file's text; false (with the file's ERROR)
    // when the file is rejected. Exposed for tests.
    static bool buildConditionProgram(const TString& shaderName, const char* begin, const char* end,
                                      const TString& platform, TString& program, TArray<TShaderOption>& options);

    // ---- Permutations --------------------------------------------------------------------
    // OpenGL: the permutation's defines (words "NAME=value " in file order) and stage mask.
    // False for an unknown shader, an invalid option string or a shader without a condition
    // program; a refused permutation is true with empty defines and mask 0.
    bool getPermutation(TStringView shaderName, TStringView options, TString& defines, int32_t& stageMask);
    // The key of an option string; false (errors logged) when the shader is unknown or the
    // string is invalid.
    bool getPermutationKey(TStringView shaderName, TStringView options, uint64_t& key) const;
    // Direct3D 12: the cached binaries of each stage of the permutation; true when every stage
    // of its mask has its binary.
    bool getPermutationBinaries(TStringView shaderName, TStringView options, uint32_t& stageMask,
                                TShaderCodeRef code[3]) const;

    // ---- The cache file ------------------------------------------------------------------
    // Reads a cache file; every problem logs one ERROR and ends the reading, keeping what was
    // read before. False when the file was not read to its end.
    bool load(const char* path, bool merge);
    // The same from a stream holding byteCount bytes of cache file.
    bool load(TInputStream& in, bool merge, uint64_t byteCount);
    // Copies the bytes into a new binary stamped with the current time; sets `modified`.
    void addBinary(uint64_t id, const void* code, uint32_t size);
    const TShaderBinary* findBinary(uint64_t id) const;

    const TArray<TShaderOption>* findOptions(TStringView shaderName) const;
    bool hasConditionProgram(TStringView shaderName) const;

    TString platform;
    uint8_t modified = 0;
    THashMap<TString, TArray<TShaderOption>> shaderOptions;
    THashMap<uint64_t, TShaderPermutation> permutations;
    THashMap<uint64_t, TShaderBinary> binaries;
    THashMap<TString, TLuaScript*> conditionScripts;
};

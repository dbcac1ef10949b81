// Shader option files and permutations: option strings parsed into keys, conditions run as Lua
// over the built-in option files, and the errors of broken option files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../support/log_capture.h"
#include "tlib/gfx/tshader_cache.h"

namespace {

// Returns one shared cache per platform, filled on first use, so the option files are loaded once
// for the tests that use it. Any name other than "x64_gl" gets the second cache, which keeps the
// platform it was first given; a third platform would need a cache of its own.
TShaderCache& builtInCache(const char* platform = "x64_gl")
{
    static TShaderCache gl, dx;
    TShaderCache& cache = std::string(platform) == "x64_gl" ? gl : dx;
    // The empty platform doubles as the "not loaded yet" mark. It has to be set before
    // loadMetadata(), because the platform name is written into the condition programs.
    if (cache.platform.isEmpty()) {
        cache.platform = platform;
        cache.loadMetadata();
    }
    return cache;
}

// Loads option files given as (file name, text); null text: the file could not be read.
void loadFiles(TShaderCache& cache, const std::vector<std::pair<const char*, const char*>>& files)
{
    TArray<TShaderMetadataSource> sources;
    for (const auto& f : files) {
        TShaderMetadataSource s;
        s.fileName = f.first;
        s.begin = f.second;
        // Null text has to skip strlen and leaves both pointers null. The source only points at
        // the caller's text, which must stay alive during the load.
        s.end = f.second ? f.second + strlen(f.second) : nullptr;
        sources.push(std::move(s));
    }
    cache.loadMetadataSources(sources);
}

// Mode runs from 0 to 3, and Fast, without a max_val, takes a single bit. For "Mode=2;Fast=1" both
// defines apply and both stages are on, giving "MODE=2 FAST " and mask 3. Mode 1 would drop the
// pixel stage. The conditions mix != with ~= and True with Lua's own spelling on purpose of
// coverage, as the program test below compares the translated text.
const char* const kGoodFile =
    "<metadata><options><option max_val=\"3\">Mode</option><option>Fast</option></options>"
    "<defines><define condition=\"Mode == 2\">MODE=2</define><define condition=\"Fast != 0\">FAST</define></defines>"
    "<denies><deny condition=\"Mode == 3 and Fast == True\"/></denies>"
    "<enable_shaders><vertex_shader/><pixel_shader condition=\"Mode ~= 1\"/></enable_shaders></metadata>";

} // namespace

TEST(ShaderPermutationTest, BuiltInOptionFilesGiveDefinesStagesAndRefusals)
{
    // Two kinds of refusal meet here. A combination ruled out by the option file still succeeds,
    // with empty defines and stage mask 0, while a malformed string, unknown name or value out of
    // range returns false. The mask counts 1 for vertex, 2 for pixel and 4 for compute.
    const struct {
        const char* platform;
        const char* shader;
        const char* options;
        bool ok;
        const char* defines;
        int32_t stages;
    } cases[] = {
        {"x64_gl", "unlit", "Texture=1;UCol=1", true, "TEXTURE=1 UCOLOR=1 ", 3},
        {"x64_gl", "unlit", "Texture = 1 ; UCol=1", true, "TEXTURE=1 UCOLOR=1 ", 3},
        {"x64_gl", "unlit", "AlphaTex=1", true, "", 0},  // Texture == 0 and AlphaTex == 1
        {"x64_gl", "unlit", "", true, "", 3},
        {"x64_gl", "gbuffervox", "Grid=1;Clip=1", true, "", 0},
        {"x64_gl", "gbuffervox", "Grid=1", true, "GRID=1 ", 3},
        {"x64_gl", "debuglight", "", true, "", 3},  // Type reads 0: no light type
        {"x64_gl", "debuglight", "Type=4", true, "LIGHT_TYPE=4 ", 3},
        {"x64_gl", "debuglight", "Type=0", false, "", 0},
        {"x64_gl", "voxtexturemips", "ThreadX=3", true, "", 0},
        {"x64_gl", "voxtexturemips", "ThreadX=4", true, "THREAD_X=4 ", 4},
        {"x64_gl", "lines", "DepthTestType=2;Antialias=1", true, "ALPHA_DEPTH=1 ANTIALIAS=1 ", 3},
        {"x64_dx12", "lines", "", true, "", 0},  // lines exist only on OpenGL
        {"x64_gl", "ambientdirectionallight", "Samples2=1;Distance24=1;DirectionalLight=1;UnrollRaycastLoop=1", true,
         "SAMPLES=2 DIST=24 DIRECTIONAL_LIGHT=1 ", 3},
        {"x64_dx12", "wet", "UnrollRaycastLoop=1", true, "UNROLL_RAYCAST_LOOP=1 ", 3},
        {"x64_gl", "uirect", "RoundedRect=1;RectOutline=1", true, "", 0},
        {"x64_gl", "dof", "Subpass=1;Sharp=1", true, "PREPARE=1 SHARP_CENTER=1 ", 3},
        {"x64_gl", "post", "", true, "", 3},
        {"x64_gl", "unlit", "Texture=abc", true, "", 3},  // no digits read as 0, which is in range
        {"x64_gl", "unlit", "texture=1", false, "", 0},   // names are case-sensitive
        {"x64_gl", "unlit", "Texture", false, "", 0},
        {"x64_gl", "unlit", "Texture=1=1", false, "", 0},
        {"x64_gl", "unlit", "Texture=", false, "", 0},
        {"x64_gl", "unlit", "Texture=1;;UCol=1", false, "", 0},
        {"x64_gl", "unlit", "Texture=2", false, "", 0},
        {"x64_gl", "nosuchshader", "", false, "", 0},
    };
    LogCapture log;
    for (const auto& c : cases) {
        // Starting values that no case expects, so a successful call that forgets to write its
        // results is caught. After a refusal they are not looked at.
        TString defines("untouched");
        int32_t stages = -1;
        const bool ok = builtInCache(c.platform).getPermutation(c.shader, c.options, defines, stages);
        EXPECT_EQ(ok, c.ok) << c.shader << " '" << c.options << "'";
        if (ok) {
            EXPECT_EQ(std::string(defines.c_str()), c.defines) << c.shader << " '" << c.options << "'";
            EXPECT_EQ(stages, c.stages) << c.shader << " '" << c.options << "'";
        }
    }
    EXPECT_TRUE(log.contains("Unknown option name 'texture' of shader 'unlit'"));
    // The message quotes the whole option string and then, in brackets, the piece that failed. For
    // the doubled semicolon that piece is empty.
    EXPECT_TRUE(log.contains("Invalid format of permutation name 'Texture=1=1' ('Texture=1=1') of shader 'unlit'"));
    EXPECT_TRUE(log.contains("Invalid format of permutation name 'Texture=1;;UCol=1' ('') of shader 'unlit'"));
    // Type starts at 1, so an explicit 0 is out of range, yet leaving Type out is accepted and its
    // conditions then read 0.
    EXPECT_TRUE(log.contains("Option 'Type' value '0' of shader 'debuglight' is out of range [1, 5]"));
    EXPECT_TRUE(log.contains("Option 'Texture' value '2' of shader 'unlit' is out of range [0, 1]"));
}

TEST(ShaderPermutationTest, KeysHoldTheNameHashAndTheOptionsInNameOrder)
{
    TShaderCache& cache = builtInCache();
    const TArray<TShaderOption>* vox = cache.findOptions("gbuffervox");
    ASSERT_NE(vox, nullptr);
    // The order is alphabetical and fixes the bit positions. Each of these options takes one bit,
    // so its offset equals its index; adding an option to the file can move the bits of those
    // after it.
    const char* const order[] = {"Bindless", "Clip", "Grid", "Instancing"};
    ASSERT_EQ(vox->count(), 4);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ((*vox)[i].name, order[i]);
        EXPECT_EQ((*vox)[i].bitOffset, uint32_t(i));
    }
    const TArray<TShaderOption>* light = cache.findOptions("debuglight");
    ASSERT_NE(light, nullptr);
    // Type goes up to 5, which needs three bits.
    EXPECT_EQ((*light)[0].bitCount, 3u);

    // The low 32 bits of the name hash form the upper half of the key, and the option values are
    // packed into the lower half.
    const uint64_t base = (TStringView("gbuffervox").hash() & 0xFFFFFFFFu) << 32;
    uint64_t key = 0;
    EXPECT_TRUE(cache.getPermutationKey("gbuffervox", "Grid=1;Clip=1", key));
    // Clip is bit 1 and Grid is bit 2, so 2 + 4 = 6. The key is given even though the option file
    // refuses this pair: making a key doesn't apply the deny rules.
    EXPECT_EQ(key, base | 6);
    EXPECT_TRUE(cache.getPermutationKey("gbuffervox", "Grid=1;Grid=0;Instancing=1", key));
    // Grid has to be cleared before its new value is stored. Merely combining the bits would leave
    // 4 set and give 12 instead of 8.
    EXPECT_EQ(key, base | 8);  // a later piece overwrites an earlier one
    EXPECT_TRUE(cache.getPermutationKey("post", "", key));
    EXPECT_EQ(key, (TStringView("post").hash() & 0xFFFFFFFFu) << 32);

    const struct {
        uint32_t max;
        uint32_t bits;
    } widths[] = {{1, 1}, {2, 2}, {3, 2}, {4, 3}, {7, 3}, {8, 4}, {8191, 13}};
    for (const auto& w : widths)
        EXPECT_EQ(shaderOptionBitCount(w.max), w.bits) << w.max;
}

TEST(ShaderOptionFileTest, ConditionProgramFollowsTheFile)
{
    TString program;
    TArray<TShaderOption> options;
    // Needs no cache object, so the program text can be checked without running any Lua.
    ASSERT_TRUE(TShaderCache::buildConditionProgram("test", kGoodFile, kGoodFile + strlen(kGoodFile), "x64_gl",
                                                    program, options));
    // Variables follow file order, Mode before Fast, unlike the key. A missing condition becomes
    // "if true". The deny condition needs no brackets after "is_denied or", since Lua binds "and"
    // and comparisons tighter than "or". Each define ends with a space, which separates it from
    // the next.
    EXPECT_EQ(std::string(program.c_str()),
              "Mode = 0\nFast = 0\n"
              "platform = 'x64_gl'\nis_denied = false\nshaders_mask = 0\ndefines = ''\n"
              "function check_denies()\n\tis_denied = false\n\tis_denied = is_denied or Mode == 3 and Fast == true\nend\n"
              "function check_shaders()\n\tshaders_mask = 0\n"
              "\tif true then\n\t\tshaders_mask = shaders_mask + 1\n\tend\n"
              "\tif Mode ~= 1 then\n\t\tshaders_mask = shaders_mask + 2\n\tend\nend\n"
              "function check_defines()\n\tdefines = ''\n"
              "\tif Mode == 2 then\n\t\tdefines = defines .. 'MODE=2 '\n\tend\n"
              "\tif Fast ~= 0 then\n\t\tdefines = defines .. 'FAST '\n\tend\nend\n");
    // Sorted by name for the key: Fast first.
    ASSERT_EQ(options.count(), 2);
    EXPECT_EQ(options[0].name, "Fast");
    // Fast takes bit 0, so Mode starts at bit 1, and its maximum of 3 needs two bits.
    EXPECT_EQ(options[1].bitOffset, 1u);
    EXPECT_EQ(options[1].bitCount, 2u);
}

TEST(ShaderOptionFileTest, BrokenFilesAreSkippedWithTheirError)
{
    const struct {
        const char* text;
        const char* error;
        bool keepsOptions;  // the option list survives (a bad define comes after the options)
    } cases[] = {
        {"<m><options><option>Two words</option></options></m>", "Invalid option name 'Two words' in 'hlsl/bad.xml'", false},
        {"<m><options><option>A;B</option></options></m>", "Invalid option name 'A;B' in 'hlsl/bad.xml'", false},
        {"<m><options><option></option></options></m>", "Invalid option name '' in 'hlsl/bad.xml'", false},
        {"<m><options><option>A</option></options><defines><define>TWO WORDS=1</define></defines></m>",
         "Define 'TWO WORDS=1' has invalid format in 'hlsl/bad.xml'", true},
        {"<m><options><option>A</option></options><defines><define>NAME=</define></defines></m>",
         "Define 'NAME=' has invalid format in 'hlsl/bad.xml'", true},
        {"<m><options><option>A</option></options><defines><define>A=1=2</define></defines></m>",
         "Define 'A=1=2' has invalid format in 'hlsl/bad.xml'", true},
        {"<m><options><option max_val=\"4294967295\">A</option></options></m>", "more than 32", false},
        {"<m><options>", "Cannot parse metadata file hlsl/bad.xml", false},
    };
    for (const auto& c : cases) {
        LogCapture log;
        TShaderCache cache;
        cache.platform = "x64_gl";
        // The bad file comes first, so the checks on "good" prove that loading carries on after
        // it.
        loadFiles(cache, {{"bad.xml", c.text}, {"good.xml", kGoodFile}});
        EXPECT_TRUE(log.contains(c.error)) << c.text;
        EXPECT_FALSE(cache.hasConditionProgram("bad")) << c.text;
        // Options are kept once their block has been read, so a later bad define leaves the list
        // in place without a condition program. A caller can't take a found option list as proof
        // that the shader is usable.
        EXPECT_EQ(cache.findOptions("bad") != nullptr, c.keepsOptions) << c.text;
        TString defines;
        int32_t stages = 0;
        // Fails even where the option list survived, because there is no program to run.
        EXPECT_FALSE(cache.getPermutation("bad", "", defines, stages)) << c.text;
        // The next file is read as usual.
        EXPECT_TRUE(cache.getPermutation("good", "Mode=2;Fast=1", defines, stages)) << c.text;
        // Both conditions of the good file hold for these values, and the defines come in file
        // order.
        EXPECT_EQ(std::string(defines.c_str()), "MODE=2 FAST ");
        EXPECT_EQ(stages, 3);
    }
}

TEST(ShaderOptionFileTest, OddBlocksAndUnreadableFiles)
{
    LogCapture log;
    TShaderCache cache;
    cache.platform = "x64_gl";
    // Three oddities in one load: a file without text, a file with an unknown stage and an empty
    // define, and a name that doesn't end in .xml.
    loadFiles(cache, {{"missing.xml", nullptr},
                      {"stages.xml", "<m><enable_shaders><geometry_shader/><compute_shader/></enable_shaders>"
                                     "<defines><define></define><define>PLAIN</define></defines></m>"},
                      {"notes.txt", "not an option file"}});
    EXPECT_TRUE(log.contains("Cannot open metadata file hlsl/missing.xml"));
    EXPECT_TRUE(log.contains("Unknown shader type 'geometry_shader' in 'stages' shader xml"));
    TString defines;
    int32_t stages = 0;
    // An unknown stage is logged but doesn't reject the file, unlike a malformed option or define.
    ASSERT_TRUE(cache.getPermutation("stages", "", defines, stages));
    EXPECT_EQ(stages, 4);  // the unknown stage adds nothing
    // The empty define is skipped without adding even a space.
    EXPECT_EQ(std::string(defines.c_str()), "PLAIN ");
    // Only "stages" has a program; the unreadable file and the text file leave nothing behind.
    EXPECT_EQ(cache.conditionScripts.count(), 1);
}

TEST(ShaderOptionFileTest, AProgramThatDoesNotRunEndsOptionLoading)
{
    LogCapture log;
    TShaderCache cache;
    cache.platform = "x64_gl";
    // The XML of the middle file is well formed, but its condition "A ==" is incomplete Lua, so
    // the failure shows only when the generated program is run. The files on either side show what
    // was done before it and what is skipped after it.
    loadFiles(cache, {{"first.xml", kGoodFile},
                      {"broken.xml", "<m><options><option>A</option></options>"
                                     "<denies><deny condition=\"A ==\"/></denies></m>"},
                      {"after.xml", kGoodFile}});
    EXPECT_TRUE(log.contains("broken"));  // the Lua error names the chunk
    // The program stored before stays; nothing after is read, and no option list is installed.
    EXPECT_TRUE(cache.hasConditionProgram("first"));
    EXPECT_FALSE(cache.hasConditionProgram("after"));
    // Even "first" has no options here although its program is stored. Option lists are installed
    // only after the files have been gone through, so a program that fails leaves the cache
    // without any.
    EXPECT_EQ(cache.shaderOptions.count(), 0);
}

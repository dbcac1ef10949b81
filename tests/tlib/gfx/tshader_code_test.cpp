// GLSL preparation: includes, defines, the two stage texts and the declaration scan.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

#include "../../support/log_capture.h"
#include "../../support/scratch_folder.h"
#include "../../support/working_folder.h"
#include "tlib/base/tresource.h"
#include "tlib/gfx/tshader_code.h"

namespace {

// Gives gtest a std::string to compare, search and print.
std::string str(const TString& s)
{
    return s.c_str();
}

} // namespace

TEST(ShaderCodeTest, DefinesSetTheValuesOfTheirLines)
{
    // Each case checks one line that the defines should set, or leave alone, and a second line
    // that has to hold its expected value at the same time.
    const struct {
        const char* defines;
        const char* contains;
        const char* keeps;
    } cases[] = {
        {"GRID=1 ", "#define GRID 1\n", "#define CLIP 0\n"},
        {"GRID=1 CLIP=1 ", "#define CLIP 1\n", "#define GRID 1\n"},
        {"GRID ", "#define GRID 0\n", "#define CLIP 0\n"},   // a word without "=" changes nothing
        {"OTHER=3 ", "#define GRID 0\n", "#define CLIP 0\n"}, // a name without its line neither
    };
    for (const auto& c : cases) {
        TShaderCode code;
        // The defines use the form that getPermutation() produces, NAME=value with a space after
        // each. Both lines start at 0, so any change shows up.
        code.setSource("gbuffervox.glsl", "#define CLIP 0\n#define GRID 0\nvoid main() {}\n", c.defines);
        EXPECT_NE(str(code.vertexSource).find(c.contains), std::string::npos) << c.defines;
        EXPECT_NE(str(code.vertexSource).find(c.keeps), std::string::npos) << c.defines;
    }
}

TEST(ShaderCodeTest, StageTextsAndSourceNames)
{
    TShaderCode code;
    code.setSource("blur.glsl",
                   "varying vec2 vUv;\n#ifdef VERTEX\nattribute vec3 aPos;\nvoid main() {}\n#endif\n"
                   "#ifdef FRAGMENT\nvoid main() { gl_FragColor = vec4(vUv, 0, 1); }\n#endif\n// ...\n",
                   "VERTICAL=1 ");
    // The vertex text is compared whole because several rewrites meet in it: varying becomes out,
    // attribute becomes in, and the stage checks become #if 1 and #if 0. The line count stays the
    // same, and gl_FragColor is left alone.
    EXPECT_EQ(str(code.vertexSource),
              "#line 1 22221\nout vec2 vUv;\n#if 1\nin vec3 aPos;\nvoid main() {}\n#endif\n#if 0\n"
              "void main() { gl_FragColor = vec4(vUv, 0, 1); }\n#endif\n// ...\n");
    // The fragment text gets its own rewrites: varying becomes in and gl_FragColor is renamed,
    // while attribute stays as it is inside the disabled vertex block.
    EXPECT_NE(str(code.fragmentSource).find("#if 0\nattribute vec3 aPos;"), std::string::npos);
    EXPECT_NE(str(code.fragmentSource).find("in vec2 vUv;"), std::string::npos);
    EXPECT_NE(str(code.fragmentSource).find("glFragColor = vec4"), std::string::npos);
    ASSERT_EQ(code.sourceNames.count(), 1);
    // The defines are part of the name, trailing space included, so permutations of one file can
    // be told apart.
    EXPECT_EQ(str(code.sourceNames[0]), "blur.glsl(VERTICAL=1 )");

    const std::string fragment = str(code.fragmentText());
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // The output declaration must come before #line, or it would shift the line numbers of the
    // source.
    EXPECT_EQ(fragment.rfind("#version 330\nlayout(location=0) out vec4 glFragColor;\n#line 1 22221\n", 0), 0u);
    EXPECT_NE(fragment.find("// three_dots"), std::string::npos);
    EXPECT_EQ(str(code.vertexText()).rfind("#version 330\n#line 1 22221\n", 0), 0u);

    // A fragment stage with its own output gets no second one; the bare name without defines.
    TShaderCode own;
    own.setSource("own.glsl", "layout(location=0) out vec4 result;\nvoid main() {}\n", "");
    // The source declares its own output at location 0, so a generated one would clash with it.
    EXPECT_EQ(str(own.fragmentText()).find("glFragColor"), std::string::npos);
    EXPECT_EQ(str(own.sourceNames[0]), "own.glsl");
}

TEST(ShaderCodeTest, DeclarationsRecordSlotsAndAttributes)
{
    TShaderCode code;
    // Besides valid declarations the text holds ones that must be ignored: the macro's own
    // definition, a negative slot, a huge slot, and one argument too many.
    code.setSource("decl.glsl",
                   "#define DECLARE_TEXTURE2D(name, slot) uniform sampler2D name;\n"
                   "DECLARE_TEXTURE2D(uTexture, 16)\n"
                   "DECLARE_TEXTURE3DU(uVolume, 2)\n"
                   "DECLARE_TEXTURE2D(uNegative, -1)\n"
                   "DECLARE_TEXTURE2D(uHuge, 2000000000)\n"
                   "DECLARE_TEXTURE2D(uTooMany, 3, 4)\n"
                   "DECLARE_CONSTANT_BUFFER(PassBuffer, 3)\n"
                   "DECLARE_VERTEX_ATTR(vec3, aPosition, POSITION, 0)\n"
                   "DECLARE_VERTEX_ATTR(vec3, aOldPosition, POSITION, 1)\n"
                   "DECLARE_VERTEX_ATTR(vec3, aAgain, POSITION, 0)\n"
                   "DECLARE_VERTEX_ATTR(vec2, aUv, TEXCOORD)\n"
                   "DECLARE_STRUCTURED_BUFFER(items, 17, Item)\n",
                   "");
    // The list is as long as the highest accepted slot plus one: uTexture at 16 gives 17. The huge
    // slot must not size it, and the structured buffer at 17 must not extend it to 18.
    ASSERT_EQ(code.textureSlots.count(), 17);
    // Kind 0 marks an unused slot and uVolume gives 3. Slot 3 staying empty shows that uTooMany
    // was dropped.
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(code.textureSlots[i].kind, i == 2 ? 3 : 0) << i;
    EXPECT_EQ(str(code.textureSlots[16].name), "uTexture");
    EXPECT_EQ(str(code.textureSlots[2].name), "uVolume");
    // Same rule as for textures: slot 3 gives four entries, and the unused ones have empty names.
    ASSERT_EQ(code.constantBufferNames.count(), 4);
    EXPECT_EQ(str(code.constantBufferNames[3]), "PassBuffer");
    EXPECT_TRUE(code.constantBufferNames[0].isEmpty());
    // Ordered by (semantic, index); the second (POSITION, 0) keeps the first name.
    ASSERT_EQ(code.vertexAttributes.count(), 3);
    // Declared last but sorted first, because its semantic number is below that of POSITION. It
    // also shows that the index argument may be left out.
    EXPECT_EQ(str(code.vertexAttributes[0].name), "aUv");
    EXPECT_EQ(code.vertexAttributes[0].semantic, 1);
    EXPECT_EQ(str(code.vertexAttributes[1].name), "aPosition");
    EXPECT_EQ(code.vertexAttributes[2].semanticIndex, 1);
}

TEST(ShaderCodeTest, IncludesResolveInTheShaderFolderThenInHlsl)
{
    LogCapture log;
    TShaderCode code;
    // These includes are read from the real shaders folder, so the test needs a working directory
    // that contains it.
    code.setSource("inc.glsl",
                   "#include \"common.h\"\n#include \"hlsl/unlitbuffer.h\"\n#include \"nowhere.h\"\nEND\n", "");
    const std::string text = str(code.vertexSource);
    EXPECT_NE(text.find("vec2 getFullScreenPos"), std::string::npos);  // shaders/common.h, the GLSL one
    EXPECT_NE(text.find("#define DECLARE_CONSTANT_BUFFER(name, slot) layout(std140)"), std::string::npos)
        << "shader_defines.h from inside hlsl/ resolves there";
    EXPECT_EQ(text.find("#include"), std::string::npos);
    // The text after the missing include must survive; only the include line itself goes.
    EXPECT_NE(text.find("\nEND"), std::string::npos);
    ASSERT_GT(code.constantBufferNames.count(), 3);
    // The buffer is declared inside an included file, so the declaration scan has to run after the
    // includes are expanded.
    EXPECT_EQ(str(code.constantBufferNames[3]), "UnlitBuffer");
    EXPECT_TRUE(log.lines().empty()) << "a missing include disappears silently";
}

TEST(ShaderCodeTest, AnIncludeCycleEnds)
{
    ScratchFolder scratch;
    ASSERT_EQ(mkdir((scratch / "shaders").c_str(), 0755), 0);
    ScratchFolder::writeFile(scratch / "shaders/a.h", "A\n#include \"b.h\"\n");
    ScratchFolder::writeFile(scratch / "shaders/b.h", "B\n#include \"a.h\"\n");
    // Declared after the scratch folder, so it is destroyed first, while that folder's object
    // still exists.
    WorkingFolder cwd(scratch.path());
    LogCapture log;
    TShaderCode code;
    code.setSource("cycle.glsl", "#include \"a.h\"\n", "");
    EXPECT_TRUE(log.contains("Shader includes do not end"));
    // When expansion gives up, the remaining include must be removed as well, so that it doesn't
    // reach the GLSL text.
    EXPECT_EQ(str(code.vertexSource).find("#include"), std::string::npos);
}

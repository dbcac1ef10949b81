// TShaderCode: turns one GLSL shader file (both stages in one text) and the defines of one
// permutation into the vertex and fragment texts that the OpenGL back end compiles, and learns
// from the DECLARE_ macros which texture, constant buffer and vertex attribute sits in which
// slot. Includes resolve through the resource manager ("shaders/" first, then "shaders/hlsl/").
// Built on the stack of a pipeline creation and dropped once the program is linked.
//
//   TShaderCode code;
//   code.loadFromStream("unlit.glsl", stream, size, "TEXTURE=1 ");
//   compile(code.vertexText(), code.fragmentText());
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/tstring.h"

class TInputStream;

class TShaderCode {
public:
    // The "#line" source-string number of the first text; compiler messages name it.
    static constexpr int32_t kFirstSourceString = 22221;

    struct TextureSlot {
        int32_t kind = 0;  // 3 for a declared texture, 0 for a slot without declaration
        TString name;
        uint64_t reserved = 0;
    };
    struct VertexAttribute {
        int32_t semantic = 0;  // TVertexLayout semantics
        int32_t semanticIndex = 0;
        TString name;
    };

    TShaderCode() = default;
    virtual ~TShaderCode() = default;

    // Copies `size` bytes of the stream and runs setSource on them.
    bool loadFromStream(const char* fileName, TInputStream& in, uint64_t size, const TString& defines);
    // Opens the path; "Cannot find shader file %s" when it does not open.
    bool loadFromFile(const char* path, const TString& defines);
    // preprocess, then scanDeclarations over both stage texts; true.
    virtual bool setSource(const char* fileName, const TString& text, const TString& defines);

    void preprocess(const char* fileName, const TString& text, const TString& defines);
    void scanDeclarations(const TString& stageText);
    void addDeclaration(const TString& macro, const TArray<TString>& arguments);

    // The texts handed to the compiler: the version line, the fragment output when the text
    // declares none, and "..." replaced by "three_dots".
    TString vertexText() const;
    TString fragmentText() const;

    TInlineArray<TString, 4> sourceNames;
    TString vertexSource;
    TString fragmentSource;
    TArray<TextureSlot> textureSlots;
    TArray<TString> constantBufferNames;
    TArray<VertexAttribute> vertexAttributes;  // ascending (semantic, semanticIndex)
};

// Expands every "#include" of the text (first under "shaders/", then "shaders/hlsl/"); a file
// found nowhere leaves nothing. Included text is searched again, so nested includes expand.
// Gives up on a text that keeps growing past a bound (an include cycle).
TString expandShaderIncludes(const TString& text);

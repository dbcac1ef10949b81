/*
 * Builds the vertex and fragment GLSL texts from one combined shader text and collects resource
 * slots from its DECLARE_ macros. Text enters through one of the loaders or setSource, has its
 * includes expanded and its defines set, and is then split by rewriting the stage conditionals.
 * Both stage texts accumulate in the object, and the declaration scan reads them afterwards, so it
 * must run after preprocessing. The final texts are assembled on request, which leaves the
 * accumulated sources unchanged.
 */
#include "tlib/gfx/tshader_code.h"

#include "tlib/base/tfilestream.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tresource.h"
#include "tlib/base/tstream.h"
#include "tlib/base/tstringview.h"
#include "tlib/gfx/tmesh.h"

namespace {

// Bounds of include expansion. There is no include guard, so a file that includes itself (or
// a ring of files) would expand for ever; real shaders stay far below both.
constexpr int32_t kMaxIncludeExpansions = 1024;
// 16 << 20 is 16777216 characters. The length is tested before a replacement, so the text can pass
// the bound by what one expansion adds.
constexpr int64_t kMaxExpandedLength = 16 << 20;

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

TShaderSource findInclude(const TString& name)
{
    TShaderSource source = loadShaderSourceGlobal(name);
    if (source.isNull())
        source = loadShaderSourceGlobal(TString("hlsl/") + name);
    return source;
}

} // namespace

TString expandShaderIncludes(const TString& input)
{
    TString text = input;
    int32_t expansions = 0;
    // The search restarts at the beginning after each change, which is how directives brought in
    // by an included text are found.
    for (int at = text.find("#include"); at >= 0; at = text.find("#include")) {
        const int open = text.findChar('"', at);
        const int close = open >= 0 ? text.findChar('"', open + 1) : -1;
        if (close < 0) {
            // No quoted name follows: drop the word so that the scan ends.
            text = text.replaceRange(at, at + 8, TString());
            continue;
        }
        const TString directive = text.substring(at, close + 1);
        // The count is of replacement rounds, not of files: round 1025 gives up, even if the text
        // is still short.
        if (++expansions > kMaxIncludeExpansions || text.length() > kMaxExpandedLength) {
            TLog::printf(LOG_ERROR, "Shader includes do not end (at %s); the rest are left out", directive.c_str());
            // Remove what is left so the compiler reports the missing declarations.
            for (int rest = text.find("#include"); rest >= 0; rest = text.find("#include"))
                text = text.replaceRange(rest, rest + 8, TString());
            break;
        }
        const TString name = text.substring(open + 1, close);
        const TShaderSource source = findInclude(name);
        const TString replacement = source.isNull() ? TString() : TString(source.begin, int32_t(source.size()));
        // Replaces every directive spelled the same way in one round, so a file included twice is
        // pasted twice but counts once. An include that was not found is replaced by nothing,
        // which also lets the search move on.
        text = text.replaceAll(directive.c_str(), replacement.c_str());
    }
    return text;
}

bool TShaderCode::loadFromStream(const char* fileName, TInputStream& in, uint64_t size, const TString& defines)
{
    TMemoryStream bytes;
    // A failed copy returns before preprocess runs, so the object keeps the sources and slots it
    // had.
    if (!bytes.copyFrom(in, size))
        return false;
    const TString text(reinterpret_cast<const char*>(bytes.getData()), int32_t(bytes.getSize()));
    return setSource(fileName, text, defines);
}

bool TShaderCode::loadFromFile(const char* path, const TString& defines)
{
    TFileInputStream in;
    if (!in.open(path)) {
        TLog::printf(LOG_ERROR, "Cannot find shader file %s", path);
        return false;
    }
    // The path also serves as the name recorded in sourceNames.
    return loadFromStream(path, in, in.getSize(), defines);
}

// Each call appends to the stage texts, and the scans then go over everything gathered so far. The
// scan does not evaluate #if, so a declaration in either stage's branch is found in both texts.
// Meeting it twice is harmless: a slot is written again with the same name, and a repeated
// attribute is dropped.
bool TShaderCode::setSource(const char* fileName, const TString& text, const TString& defines)
{
    preprocess(fileName, text, defines);
    scanDeclarations(vertexSource);
    scanDeclarations(fragmentSource);
    return true;
}

void TShaderCode::preprocess(const char* fileName, const TString& input, const TString& defines)
{
    // Includes come first so that the defines and stage rewrites below also reach the included
    // text.
    TString text = expandShaderIncludes(input);

    // Defines: "NAME=value" words set the value of the first "#define NAME" line.
    const TStringView list(defines);
    const int words = list.wordCount();
    for (int i = 0; i < words; i++) {
        const TStringView word = list.word(i);
        const int eq = word.findChar('=');
        if (eq < 0)
            continue;
        const TString name(word.data, eq);
        const TString value(word.data + eq + 1, int32_t(word.length - eq - 1));
        const TString line = TString("#define ") + name;
        const int at = text.find(line.c_str());
        // A define only changes a line that exists; a name without a "#define" line in the text is
        // ignored.
        if (at < 0)
            continue;
        const int lineEnd = text.findChar('\n', at);
        if (lineEnd < 0)
            continue;
        // With "TEXTURE=1", the line "#define TEXTURE 0" becomes "#define TEXTURE 1". The range
        // stops before the newline, so the line count stays the same.
        text = text.replaceRange(at, lineEnd, line + " " + value);
    }

    // Both stages keep all lines and differ only in which branch is switched on, so a line number
    // means the same place in either text. A varying leaves the vertex stage and enters the
    // fragment stage, hence "out" here and "in" below.
    const TString vertex = text.replaceAll("#ifdef VERTEX", "#if 1")
                               .replaceAll("#ifdef FRAGMENT", "#if 0")
                               .replaceAll("varying ", "out ")
                               .replaceAll("attribute ", "in ");
    const TString fragment = text.replaceAll("#ifdef VERTEX", "#if 0")
                                 .replaceAll("#ifdef FRAGMENT", "#if 1")
                                 .replaceAll("varying ", "in ")
                                 .replaceAll("gl_FragColor", "glFragColor");

    // The name must be pushed before the prefix is built, because the number uses the new count:
    // the first text gets 22221 - 1 + 1 = 22221, the second 22222. Subtracting 22221 from the
    // number in a compiler message gives the index in sourceNames. Lines are counted in the
    // expanded text, not in the file.
    sourceNames.push(defines.isEmpty() ? TString(fileName) : TString(fileName) + "(" + defines + ")");
    const TString prefix = TString::format("#line 1 %d\n", kFirstSourceString - 1 + sourceNames.count());
    vertexSource += prefix;
    vertexSource += vertex;
    fragmentSource += prefix;
    fragmentSource += fragment;
}

void TShaderCode::scanDeclarations(const TString& text)
{
    const int64_t length = text.length();
    const char* t = text.c_str();
    int at = text.find("DECLARE_");
    while (at >= 0) {
        // A macro definition ("#define DECLARE_...") declares nothing.
        if (at >= 8 && t[at - 1] == ' ' && memcmp(t + at - 8, "#define", 7) == 0) {
            at = text.find("DECLARE_", at + 8);
            continue;
        }
        const int open = text.findChar('(', at);
        const int close = open >= 0 ? text.findChar(')', open) : -1;
        // Without a closing bracket here, no later declaration can be complete either, so the scan
        // ends.
        if (close < 0)
            return;
        TStringView macroView(t + at, open - at);
        macroView.trim();
        TArray<TString> arguments;
        int64_t i = open + 1;
        // Commas and blanks both separate, and empty pieces are dropped: "(tex, 3)" gives "tex"
        // and "3".
        while (i < close) {
            while (i < close && (t[i] == ',' || isBlank(t[i])))
                i++;
            const int64_t start = i;
            while (i < close && t[i] != ',' && !isBlank(t[i]))
                i++;
            if (i > start)
                arguments.push(TString(t + start, int32_t(i - start)));
        }
        addDeclaration(macroView.toString(), arguments);
        at = close + 1 < length ? text.find("DECLARE_", close + 1) : -1;
    }
}

// Unknown macros and declarations with too few arguments or a slot out of range are ignored
// without a message.
void TShaderCode::addDeclaration(const TString& macro, const TArray<TString>& arguments)
{
    if (macro == "DECLARE_TEXTURE2D" || macro == "DECLARE_TEXTURE2DU" || macro == "DECLARE_TEXTURE3D" ||
        macro == "DECLARE_TEXTURECUBE" || macro == "DECLARE_TEXTURE3DU") {
        if (arguments.count() != 2 || !arguments[1].isInteger())
            return;
        const int slot = arguments[1].toInt();
        // Slots are texture units: a number past what any GPU offers is not a slot.
        if (slot < 0 || slot >= 1024)
            return;
        // Slots index the array directly: declaring slot 5 first makes six entries, and 0 to 4
        // keep kind 0 until declared.
        if (textureSlots.count() < slot + 1)
            textureSlots.resize(slot + 1);
        textureSlots[slot].kind = 3;
        textureSlots[slot].name = arguments[0];
    } else if (macro == "DECLARE_VERTEX_ATTR") {
        if (arguments.count() < 3)
            return;
        VertexAttribute a;
        a.semantic = int32_t(vertexSemanticFromName(arguments[2].c_str(), arguments[2].length()));
        // The index is read only when there are exactly four arguments; otherwise it is 0.
        a.semanticIndex = arguments.count() == 4 ? arguments[3].toInt() : 0;
        a.name = arguments[1];
        // Finds the first entry not below the new pair, which keeps the array sorted: with (0,0)
        // and (2,1) present, (2,0) goes in at position 1.
        int32_t pos = 0;
        while (pos < vertexAttributes.count() &&
               (vertexAttributes[pos].semantic < a.semantic ||
                (vertexAttributes[pos].semantic == a.semantic && vertexAttributes[pos].semanticIndex < a.semanticIndex)))
            pos++;
        // The first declaration of a pair wins, unlike texture and buffer slots, where the last
        // one does.
        if (pos < vertexAttributes.count() && vertexAttributes[pos].semantic == a.semantic &&
            vertexAttributes[pos].semanticIndex == a.semanticIndex)
            return;
        vertexAttributes.insertAt(pos, a);
    } else if (macro == "DECLARE_CONSTANT_BUFFER") {
        if (arguments.count() < 2)
            return;
        const int slot = arguments[1].toInt();
        if (slot < 0 || slot >= 1024)
            return;
        if (constantBufferNames.count() < slot + 1)
            constantBufferNames.resize(slot + 1);
        constantBufferNames[slot] = arguments[0];
    }
}

TString TShaderCode::vertexText() const
{
    // GLSL wants #version ahead of all other code, so it is added here, once, rather than to each
    // appended text.
    return (TString("#version 330\n") + vertexSource).replaceAll("...", "three_dots");
}

TString TShaderCode::fragmentText() const
{
    TString text("#version 330\n");
    // preprocess renames gl_FragColor to glFragColor, which needs this declaration. It stands
    // before the first #line, so it does not shift reported line numbers.
    if (!fragmentSource.contains("layout(location=0) out"))
        text += "layout(location=0) out vec4 glFragColor;\n";
    text += fragmentSource;
    return text.replaceAll("...", "three_dots");
}

// The OpenGL back end's pipelines: GLSL programs built from a permutation's prepared source,
// the fixed-function state applied by setGfxPipeline (filtered against the bound pipeline),
// descriptor tables and push constants turned into texture units and uniform ranges, vertex
// and index sources, draws, scissor and the reset of all state.
#include <GL/glew.h>

#include <cstring>

#include "tlib/base/tlog.h"
#include "tlib/base/tresource.h"
#include "tlib/base/tstream.h"
#include "tlib/gfx/opengl/topengl_check.h"
#include "tlib/gfx/opengl/trenderer_opengl.h"
#include "tlib/gfx/tshader_code.h"

namespace {

// Indexed by the pipeline's comparison number, so the order is part of the interface: 1 gives
// GL_LESS and 7 gives GL_ALWAYS. Reordering an entry changes every pipeline that uses it.
const GLenum kCompare[8] = {GL_NEVER, GL_LESS, GL_EQUAL, GL_LEQUAL, GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
const GLenum kStencilOps[8] = {GL_KEEP, GL_ZERO, GL_REPLACE, GL_INCR, GL_DECR, GL_INVERT, GL_INCR_WRAP, GL_DECR_WRAP};
const GLenum kTopology[3] = {GL_POINTS, GL_LINES, GL_TRIANGLES};
// Entry 0, float, is also the fallback for a type number of 5 or more, and the only type
// setupAttributes passes without normalisation. The other four are integer types that the shader
// reads as fractions.
const GLenum kAttributeTypes[5] = {GL_FLOAT, GL_SHORT, GL_BYTE, GL_UNSIGNED_SHORT, GL_UNSIGNED_BYTE};
// The order must agree with indexTypeSize, because drawIndexed uses the same number both to pick
// the OpenGL type and to turn a first index into a byte offset.
const GLenum kIndexTypes[3] = {GL_UNSIGNED_INT, GL_UNSIGNED_SHORT, GL_UNSIGNED_BYTE};

// The mask keeps the lookup inside the eight entries for whatever number arrives, so an
// out-of-range value wraps instead of failing: 9 is read as 1, GL_LESS.
GLenum compareFunc(int32_t f)
{
    return kCompare[f & 7];
}

GLenum stencilOp(int32_t op)
{
    return kStencilOps[op & 7];
}

GLenum topologyOf(int32_t t)
{
    // Unlike the two lookups above, a number outside the table does not wrap but falls back to
    // triangles.
    return t >= 0 && t < 3 ? kTopology[t] : GL_TRIANGLES;
}

// Reads the log of a program or of a shader, which OpenGL fetches through different calls. A log
// longer than the buffer is cut, not refused.
TString infoLog(GLuint object, bool program)
{
    char log[1001] = {};
    GLsizei length = 0;
    if (program)
        glGetProgramInfoLog(object, 1000, &length, log);
    else
        glGetShaderInfoLog(object, 1000, &length, log);
    // The reported length leaves out the terminating zero. A length that was not filled in, or one
    // that makes no sense, gives an empty string rather than reading beyond the buffer.
    return TString(log, length > 0 && length <= 1000 ? length : 0);
}

// Returns a shader the caller must delete, or 0 after logging the source name and the compiler's
// log. The failed shader object is deleted here, so a caller that gets 0 has nothing to free for
// this stage.
GLuint compileStage(GLenum stage, const TString& text, const TString& sourceName, const char* what)
{
    GLuint shader = glCreateShader(stage);
    const char* source = text.c_str();
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint status = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (!status) {
        TLog::printf(LOG_ERROR, "%s%s", what, sourceName.c_str());
        TLog::printf(LOG_ERROR, "%s", infoLog(shader, false).c_str());
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// "Texture \"a\" is ..." or "Textures: \"a\", \"b\" are ...".
TString describeNames(const char* category, const TArray<TString>& names, const char* sentence)
{
    TString text(category);
    text += names.count() == 1 ? " " : "s: ";
    for (int32_t i = 0; i < names.count(); i++) {
        if (i)
            text += ", ";
        text += "\"";
        text += names[i];
        text += "\"";
    }
    text += names.count() == 1 ? " is " : " are ";
    text += sentence;
    return text;
}

// Takes out the first match only and returns at once, since removal shifts the later entries under
// the loop index. A name that is not in the list leaves it unchanged.
void removeName(TArray<TString>& names, const TString& name)
{
    for (int32_t i = 0; i < names.count(); i++) {
        if (names[i] == name) {
            names.removeAt(i);
            return;
        }
    }
}

} // namespace

// ---- Pipeline creation ----------------------------------------------------------------------

bool TRendererOpenGL::buildProgram(TShaderCode& code, const TString& label, uint32_t& program)
{
    // The last recorded source name serves in the error messages; with none recorded they end in
    // an empty name.
    const TString sourceName = code.sourceNames.isEmpty() ? TString() : code.sourceNames.last();
    GLuint vertex = compileStage(GL_VERTEX_SHADER, code.vertexText(), sourceName, "Failed to compile vertex shader: ");
    if (!vertex)
        return false;
    GLuint fragment =
        compileStage(GL_FRAGMENT_SHADER, code.fragmentText(), sourceName, "Failed to compile fragment shader ");
    if (!fragment) {
        glDeleteShader(vertex);
        return false;
    }
    program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    glObjectLabel(GL_SHADER, vertex, -1, label.c_str());
    glObjectLabel(GL_SHADER, fragment, -1, label.c_str());
    // Deleting an attached shader only marks it: OpenGL keeps it until the program goes. From here
    // on the program is the one object to free, on the failure path below as well.
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    GLint status = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &status);
    if (!status) {
        TLog::printf(LOG_ERROR, "Failed to link program %s", sourceName.c_str());
        TLog::printf(LOG_ERROR, "%s", infoLog(program, true).c_str());
        glDeleteProgram(program);
        program = 0;
        return false;
    }
    // OpenGL errors stay queued until they are read. This drops an error left by the calls above,
    // so that the test after glUseProgram speaks for that call.
    glGetError();
    // On success the new program stays current, and createGfxPipeline depends on it: its
    // glUniform1i calls write to whichever program is in use. If this call fails, the function
    // returns false with program still set, and the caller deletes it.
    glUseProgram(program);
    return glGetError() == GL_NO_ERROR;
}

// Collects the samplers, vertex inputs and uniform blocks the linked program really uses, then
// strikes out those the source declared through its macros. Whatever is left is undeclared. An
// empty string means nothing was found; otherwise the text covers one category only, textures
// before attributes before blocks.
TString TRendererOpenGL::checkDeclarations(uint32_t program, const TShaderCode& code) const
{
    char name[256];
    GLint count = 0;
    TArray<TString> textures, attributes, blocks;
    glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &count);
    for (GLint i = 0; i < count; i++) {
        GLsizei length = 0;
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(program, GLuint(i), sizeof name - 1, &length, &size, &type, name);
        if (type == GL_SAMPLER_2D || type == GL_SAMPLER_3D || type == GL_SAMPLER_CUBE || type == GL_UNSIGNED_INT_SAMPLER_3D)
            textures.push(TString(name, length));
    }
    glGetProgramiv(program, GL_ACTIVE_ATTRIBUTES, &count);
    for (GLint i = 0; i < count; i++) {
        GLsizei length = 0;
        GLint size = 0;
        GLenum type = 0;
        glGetActiveAttrib(program, GLuint(i), sizeof name - 1, &length, &size, &type, name);
        const TString n(name, length);
        // OpenGL lists these built-in inputs among the active attributes, but no vertex buffer
        // feeds them, so they need no declaration.
        if (n != "gl_VertexID" && n != "gl_InstanceID")
            attributes.push(n);
    }
    glGetProgramiv(program, GL_ACTIVE_UNIFORM_BLOCKS, &count);
    for (GLint i = 0; i < count; i++) {
        GLsizei length = 0;
        glGetActiveUniformBlockName(program, GLuint(i), sizeof name - 1, &length, name);
        blocks.push(TString(name, length));
    }
    for (const TShaderCode::TextureSlot& slot : code.textureSlots)
        removeName(textures, slot.name);
    for (const TShaderCode::VertexAttribute& a : code.vertexAttributes)
        removeName(attributes, a.name);
    for (const TString& b : code.constantBufferNames)
        removeName(blocks, b);
    glGetError();
    if (!textures.isEmpty())
        return describeNames("Texture", textures,
                             "not declared with DECLARE_TEXTURE... macro and will not be visible for the root signature");
    if (!attributes.isEmpty())
        return describeNames("Vertex attribute", attributes,
                             "not declared with DECLARE_VERTEX_ATTR macro and will not be visible for the PSO");
    if (!blocks.isEmpty())
        return describeNames("Uniform buffer", blocks,
                             "not declared with DECLARE_TEXTURE... macro and will not be visible for the root signature");
    return TString();
}

// Builds the program, ties its textures and blocks to their slots, matches its vertex inputs with
// the layout, and returns a new pipeline or null. After the permutation lookup, failures are
// carried in ok instead of returning at once, because the end of the function must put the bound
// pipeline's program back and delete the new one in each case.
TGfxPipeline* TRendererOpenGL::createGfxPipeline(const TGfxPipelineDesc* desc)
{
    if (!desc)
        return nullptr;
    TString defines;
    int32_t stageMask = 0;
    // A permutation that exists but enables no stage is refused like an unknown one. Nothing has
    // been created yet, so this path can return directly.
    if (!mShaderCache.getPermutation(desc->shaderName, desc->options, defines, stageMask) || stageMask == 0) {
        TLog::printf(LOG_ERROR, "Invalid permutation '%s' is specified for shader '%s'", desc->options.c_str(),
                     desc->shaderName.c_str());
        return nullptr;
    }
    // Turns on three extra checks: undeclared names, slots that no parameter binds, and program
    // inputs missing from the vertex layout. Each makes creation fail, so a pipeline accepted
    // without this mode may be refused with it.
    const bool debug = mDeviceType == 1;
    const TString label = desc->shaderName + " " + defines;
    const TString fileName = desc->shaderName + ".glsl";
    const TShaderSource source = loadShaderSourceGlobal(fileName);

    GLuint program = 0;
    bool ok = !source.isNull() && source.size() > 0;
    if (!ok)
        TLog::printf(LOG_ERROR, "Cannot find shader file %s", fileName.c_str());
    TShaderCode code;
    if (ok) {
        TMemoryStream text;
        text.writeRaw(source.begin, uint64_t(source.size()));
        ok = code.loadFromStream(fileName.c_str(), text, text.getSize(), defines);
    }
    ok = ok && buildProgram(code, label, program);
    if (ok && debug) {
        const TString problem = checkDeclarations(program, code);
        if (!problem.isEmpty()) {
            TLog::printf(LOG_ERROR, "%s: %s", label.c_str(), problem.c_str());
            ok = false;
        }
    }

    // Texture units and uniform blocks follow the declaration slots.
    TArray<int32_t> textureSlots, blockSlots;
    // Indexed by binding point. A block at slot 16 or above is still bound to its slot but has no
    // size recorded, and applyConstants then leaves its range unlimited by the block.
    uint32_t blockSizes[TGfxPipelineOpenGL::kBlockSlots] = {};
    if (ok) {
        GLenum err = GL_NO_ERROR;
        for (int32_t s = 0; s < code.textureSlots.count(); s++) {
            if (code.textureSlots[s].name.isEmpty())
                continue;
            // A declared texture the compiler removed as unused has location -1. It is left out of
            // textureSlots, so the check below does not demand a binding for it.
            const GLint location = glGetUniformLocation(program, code.textureSlots[s].name.c_str());
            if (location >= 0) {
                // The slot number becomes the texture unit. A sampler declared in slot 3 reads
                // unit 3, the unit applyTable selects for register 3.
                GL_CHECKED(err, glUniform1i(location, s));
                textureSlots.push(s);
            }
        }
        for (int32_t s = 0; s < code.constantBufferNames.count(); s++) {
            if (code.constantBufferNames[s].isEmpty())
                continue;
            const GLuint index = glGetUniformBlockIndex(program, code.constantBufferNames[s].c_str());
            if (index != GL_INVALID_INDEX) {
                // The binding point equals the declaration slot, so a constant buffer bound for
                // shader register 2 reaches the block declared in slot 2, whatever index the
                // linker gave that block.
                GL_CHECKED(err, glUniformBlockBinding(program, index, GLuint(s)));
                GLint size = 0;
                GL_CHECKED(err, glGetActiveUniformBlockiv(program, index, GL_UNIFORM_BLOCK_DATA_SIZE, &size));
                if (s < TGfxPipelineOpenGL::kBlockSlots)
                    blockSizes[s] = uint32_t(size > 0 ? size : 0);
                blockSlots.push(s);
            }
        }
        ok = err == GL_NO_ERROR && glGetError() == GL_NO_ERROR;
    }
    if (ok && debug) {
        // Every texture and block the program reads must be bound by some parameter.
        const auto crossOff = [](TArray<int32_t>& slots, uint32_t first, uint32_t count) {
            // Runs backwards so that a removal does not shift entries still to be visited.
            // Subtracting first, rather than adding it to count, cannot overflow: with first 2 and
            // count 3, slots 2, 3 and 4 go and slot 5 stays.
            for (int32_t i = slots.count() - 1; i >= 0; i--)
                if (uint32_t(slots[i]) >= first && uint32_t(slots[i]) - first < count)
                    slots.removeAt(i);
        };
        for (const TPipelineParameter& p : desc->parameters) {
            if (p.isPushCbv()) {
                // A push constant parameter covers exactly one register, while a table can cover
                // several ranges of them.
                crossOff(blockSlots, p.shaderRegister, 1);
                continue;
            }
            if (mCaps.bindlessSupported && int32_t(p.layout) == mBindlessTableLayout)
                break;
            if (const TDescriptorTableLayout* layout = getDescriptorTableLayout(int(p.layout))) {
                for (const TDescriptorSetLayout& r : layout->ranges) {
                    if (r.kind == TDescriptorSetLayout::CBV)
                        crossOff(blockSlots, r.firstRegister, r.count);
                    else if (r.kind == TDescriptorSetLayout::SRV_TEX2D || r.kind == TDescriptorSetLayout::SRV_TEX3D ||
                             r.kind == TDescriptorSetLayout::SRV_TEXCUBE)
                        crossOff(textureSlots, r.firstRegister, r.count);
                }
            }
        }
        const auto report = [&](const char* category, const char* letter, const TArray<int32_t>& slots, bool textures) {
            TArray<TString> names;
            // Each name carries its register, so a texture called diffuse in slot 3 is listed as
            // diffuse(t3).
            for (int32_t s : slots)
                names.push(TString::format("%s(%s%d)", (textures ? code.textureSlots[s].name : code.constantBufferNames[s]).c_str(),
                                           letter, s));
            TLog::printf(LOG_ERROR, "%s: %s", label.c_str(),
                         describeNames(category, names, "not bound in root signature. This may lead to GPU driver errors")
                             .c_str());
        };
        // Slots still in a list are read by the program but filled by no parameter. Textures are
        // reported first, and unbound blocks appear in the log only once no texture is left.
        if (!textureSlots.isEmpty()) {
            report("Texture", "t", textureSlots, true);
            ok = false;
        } else if (!blockSlots.isEmpty()) {
            report("Uniform buffer", "b", blockSlots, false);
            ok = false;
        }
    }

    // Vertex attributes: the declared ones matched with the layout by (semantic, index).
    TArray<TGfxPipelineOpenGL::Attribute> attributes;
    if (ok) {
        TArray<TString> unmatched;
        const TArray<TVertexLayout::Element>& elements = desc->vertexLayout.elements;
        // Both lists are walked once, side by side, and e never moves back, so attributes and
        // layout elements must both be ordered by semantic and then index. With elements (0,0),
        // (1,0), (1,1), an attribute (1,1) skips two and takes the third; an attribute (0,0)
        // declared after it would find nothing.
        int32_t e = 0;
        for (const TShaderCode::VertexAttribute& a : code.vertexAttributes) {
            const GLint location = glGetAttribLocation(program, a.name.c_str());
            while (e < elements.count() && (int32_t(elements[e].semantic) < a.semantic ||
                                            (int32_t(elements[e].semantic) == a.semantic &&
                                             int32_t(elements[e].semanticIndex) < a.semanticIndex)))
                e++;
            if (e < elements.count() && int32_t(elements[e].semantic) == a.semantic &&
                int32_t(elements[e].semanticIndex) == a.semanticIndex) {
                // The format comes from the layout and the location from the program. The location
                // may be -1 here, when the program ignores the input; setupAttributes passes over
                // such entries.
                TGfxPipelineOpenGL::Attribute binding;
                binding.semantic = a.semantic;
                binding.semanticIndex = a.semanticIndex;
                binding.location = location;
                binding.count = elements[e].count;
                binding.type = int32_t(elements[e].type);
                binding.offset = elements[e].offset;
                attributes.push(binding);
                // An element is used up by its match, so it feeds one attribute only.
                e++;
            } else if (location >= 0) {
                // An input without layout data matters only if the program reads it, which a
                // location of 0 or more shows.
                unmatched.push(a.name);
            }
        }
        glGetError();
        if (debug && !unmatched.isEmpty()) {
            TLog::printf(LOG_ERROR, "%s: %s", label.c_str(),
                         describeNames("Vertex attribute", unmatched,
                                       "not bound in vertex layout. This may lead to GPU driver errors")
                             .c_str());
            ok = false;
        }
    }

    if (program)
        glObjectLabel(GL_PROGRAM, program, -1, label.c_str());
    // The bound program changed behind the cache: the next setGfxPipeline uses its own again.
    glUseProgram(mBoundPipeline ? static_cast<TGfxPipelineOpenGL*>(mBoundPipeline)->mProgram : 0);
    glGetError();
    // The glUseProgram above has already taken the failed program out of use. Deleting a program
    // that is still current would only mark it and keep it alive.
    if (!ok) {
        if (program)
            glDeleteProgram(program);
        return nullptr;
    }
    auto* pipeline = new TGfxPipelineOpenGL;
    // The pipeline keeps its own description, which later serves three purposes: the state to set,
    // the state to compare the next pipeline with, and the parameter list that tells where
    // resources go.
    pipeline->desc = *desc;
    pipeline->mProgram = program;
    pipeline->mAttributes = std::move(attributes);
    memcpy(pipeline->mBlockSizes, blockSizes, sizeof blockSizes);
    return pipeline;
}

// ---- Binding a pipeline ---------------------------------------------------------------------

uint32_t TRendererOpenGL::applyState(const TGfxPipelineOpenGL& next)
{
    const TGfxPipelineDesc& n = next.desc;
    // Null after a reset, which makes every test below true and sets the whole state. Otherwise
    // only differences are sent, so this works only while OpenGL's state really matches
    // mBoundPipeline; code that changes one of these states on its own must restore it or call
    // resetRenderState.
    const TGfxPipelineDesc* b = mBoundPipeline ? &mBoundPipeline->desc : nullptr;
    GLenum err = GL_NO_ERROR;
    if (!b || b->blendMode != n.blendMode) {
        switch (n.blendMode) {
        case TGfxPipelineDesc::kBlendOff:
            GL_CHECKED(err, glDisable(GL_BLEND));
            break;
        case TGfxPipelineDesc::kBlendAlpha:
            GL_CHECKED(err, glEnable(GL_BLEND));
            GL_CHECKED(err, glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA));
            break;
        case TGfxPipelineDesc::kBlendAdditive:
            GL_CHECKED(err, glEnable(GL_BLEND));
            GL_CHECKED(err, glBlendFunc(GL_SRC_ALPHA, GL_ONE));
            break;
        case TGfxPipelineDesc::kBlendAlphaAccumulate:
            GL_CHECKED(err, glEnable(GL_BLEND));
            // Colour blends as in kBlendAlpha, but alpha adds up as coverage: 0.5 drawn over 0.5
            // gives 0.5 + 0.5 × 0.5 = 0.75. Plain kBlendAlpha would give 0.5 × 0.5 + 0.5 × 0.5 =
            // 0.5.
            GL_CHECKED(err, glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA));
            break;
        default:
            GL_CHECKED(err, glEnable(GL_BLEND));
            // The source factor of one takes the shader's colour as already multiplied by its
            // alpha; only the destination is scaled down.
            GL_CHECKED(err, glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA));
            break;
        }
    }
    if (!b || b->depthTest != n.depthTest) {
        if (n.depthTest) {
            GL_CHECKED(err, glEnable(GL_DEPTH_TEST));
            GL_CHECKED(err, glDepthFunc(compareFunc(n.depthFunc)));
        } else {
            GL_CHECKED(err, glDisable(GL_DEPTH_TEST));
        }
    }
    // The first pipeline after a reset sets the offset whatever its bias; later ones only when
    // the bias changes (the state is the same either way).
    if (!b || b->depthBias != n.depthBias) {
        if (b && n.depthBias == 0) {
            GL_CHECKED(err, glDisable(GL_POLYGON_OFFSET_FILL));
        } else {
            // The slope factor is 0, so the bias is a constant shift in units of the smallest
            // depth step, the same for steep and flat triangles.
            GL_CHECKED(err, glEnable(GL_POLYGON_OFFSET_FILL));
            GL_CHECKED(err, glPolygonOffset(0.0f, float(n.depthBias)));
        }
    }
    // Tested apart from depthTest, because two pipelines can both have the test on and differ only
    // in the comparison. When the test has just been enabled this may repeat the call above, which
    // does no harm.
    if (!b || b->depthFunc != n.depthFunc)
        GL_CHECKED(err, glDepthFunc(compareFunc(n.depthFunc)));
    if (!b || b->depthWrite != n.depthWrite)
        GL_CHECKED(err, glDepthMask(n.depthWrite ? GL_TRUE : GL_FALSE));
    if (!b || b->stencilTest != n.stencilTest) {
        if (n.stencilTest)
            GL_CHECKED(err, glEnable(GL_STENCIL_TEST));
        else
            GL_CHECKED(err, glDisable(GL_STENCIL_TEST));
    }
    if (!b || b->stencilFunc != n.stencilFunc)
        GL_CHECKED(err, glStencilFunc(compareFunc(n.stencilFunc), mStencilRef, 0xFF));
    if (!b || b->stencilFailOp != n.stencilFailOp || b->stencilDepthFailOp != n.stencilDepthFailOp ||
        b->stencilPassOp != n.stencilPassOp)
        GL_CHECKED(err, glStencilOp(stencilOp(n.stencilFailOp), stencilOp(n.stencilDepthFailOp), stencilOp(n.stencilPassOp)));
    if (!b || b->stencilWriteMask != n.stencilWriteMask)
        GL_CHECKED(err, glStencilMask(n.stencilWriteMask));
    // Bits 1, 2, 4 and 8 stand for red, green, blue and alpha: a mask of 7 writes the colour and
    // leaves the target's alpha as it was.
    if (!b || b->colourWriteMask != n.colourWriteMask)
        GL_CHECKED(err, glColorMask((n.colourWriteMask & 1) != 0, (n.colourWriteMask & 2) != 0,
                                    (n.colourWriteMask & 4) != 0, (n.colourWriteMask & 8) != 0));
    if (!b || b->cullMode != n.cullMode) {
        if (n.cullMode == TGfxPipelineDesc::kCullNone) {
            GL_CHECKED(err, glDisable(GL_CULL_FACE));
        } else {
            GL_CHECKED(err, glEnable(GL_CULL_FACE));
            GL_CHECKED(err, glCullFace(n.cullMode == TGfxPipelineDesc::kCullFront ? GL_FRONT : GL_BACK));
        }
    }
    // The core profile accepts only GL_FRONT_AND_BACK here, so both faces share one mode. Any
    // fillMode other than 0 draws lines.
    if (!b || b->fillMode != n.fillMode)
        GL_CHECKED(err, glPolygonMode(GL_FRONT_AND_BACK, n.fillMode == 0 ? GL_FILL : GL_LINE));
    return err;
}

// Makes the pipeline current and carries over the resources and constants recorded so far, so
// callers may set them before or after the pipeline. False reports an OpenGL error but does not
// undo the switch: the new pipeline is bound all the same. Setting the bound pipeline again does
// nothing.
bool TRendererOpenGL::setGfxPipeline(TGfxPipeline* pipeline)
{
    if (!pipeline)
        return false;
    if (pipeline == mBoundPipeline)
        return true;
    auto* next = static_cast<TGfxPipelineOpenGL*>(pipeline);
    glUseProgram(next->mProgram);
    GLenum err = glGetError();
    const GLenum stateError = applyState(*next);
    if (err == GL_NO_ERROR)
        err = stateError;
    // Must come after applyState, which compares with the previous pipeline, and before the loop,
    // where applyTable and applyConstants read the parameters and block sizes of the new one.
    mBoundPipeline = pipeline;

    const int32_t count = next->desc.parameters.count() < kMaxPipelineParameters ? next->desc.parameters.count()
                                                                                 : kMaxPipelineParameters;
    bool reapplied = false;
    for (int32_t i = 0; i < count; i++) {
        const TPipelineParameter& p = next->desc.parameters[i];
        ParamBinding& binding = mParamBindings[i];
        const uint8_t bit = uint8_t(1u << i);
        // A set bit means the binding was applied under an earlier pipeline. A table may stay as
        // it is when the new pipeline expects the same layout at this index, since the layout
        // fixes the registers; with another layout the bit is cleared.
        if (mAppliedParams & bit) {
            if (p.isTable()) {
                if (binding.kind != 1 || binding.layout != int32_t(p.layout))
                    mAppliedParams &= uint8_t(~bit);
            } else if (p.isPushCbv()) {
                if (binding.kind == 2) {
                    if (binding.shaderRegister != p.shaderRegister) {
                        // The same buffer and offset are bound again at the register the new
                        // pipeline uses, for example when its parameter reads register 3 and the
                        // old one read register 1.
                        applyConstants(uint32_t(i), p.shaderRegister);
                        reapplied = true;
                    }
                } else {
                    mAppliedParams &= uint8_t(~bit);
                }
            }
        }
        // Reached by bindings never applied and by those just cleared. A table whose layout does
        // not fit is turned away inside applyTable and keeps its bit clear, so it waits for a
        // pipeline that matches.
        if (!(mAppliedParams & bit)) {
            if (binding.kind == 1) {
                applyTable(uint32_t(i));
                reapplied = true;
            } else if (binding.kind == 2 && p.isPushCbv()) {
                applyConstants(uint32_t(i), p.shaderRegister);
                reapplied = true;
            }
        }
    }
    // Attribute locations and formats belong to the pipeline, so the next draw must set the
    // pointers again. Only the remembered name is cleared, not OpenGL's binding; the next buffer
    // that is set is then bound without being mistaken for the current one.
    mBoundArrayBuffer = 0;
    mAttributesDirty = true;
    if (err == GL_NO_ERROR && reapplied)
        err = glGetError();
    return err == GL_NO_ERROR;
}

// ---- Resources and constants ----------------------------------------------------------------

void TRendererOpenGL::applyTable(uint32_t param)
{
    // Each early return below leaves the parameter's bit in mAppliedParams clear, so the recorded
    // views are not lost and setGfxPipeline tries them again.
    const ParamBinding& binding = mParamBindings[param];
    if (!mBoundPipeline || param >= uint32_t(mBoundPipeline->desc.parameters.count()))
        return;
    const TPipelineParameter& p = mBoundPipeline->desc.parameters[int32_t(param)];
    if (!p.isTable() || int32_t(p.layout) != binding.layout)
        return;
    // Bindless textures reach the shaders through handles in constant data: nothing to bind.
    if (!(mCaps.bindlessSupported && binding.layout == mBindlessTableLayout)) {
        const TDescriptorTableLayout* layout = getDescriptorTableLayout(binding.layout);
        if (!layout)
            return;
        // Views are consumed in order across the ranges. With a range of two 2D textures from
        // register 0 followed by one constant buffer at register 1, views A, B and C go to texture
        // units 0 and 1 and uniform binding 1. Kinds not handled below still use up their views.
        int32_t view = binding.firstView;
        const int32_t end = binding.firstView + binding.countOrOffset;
        GLenum err = GL_NO_ERROR;
        for (const TDescriptorSetLayout& r : layout->ranges) {
            for (uint32_t j = 0; j < r.count && view < end; j++, view++) {
                const TResourceView& v = mRecordedViews[view];
                if (r.kind == TDescriptorSetLayout::CBV) {
                    auto* buffer = static_cast<TBufferOpenGL*>(v.resource);
                    // For a constant buffer view, first is the byte offset and count the byte
                    // size. A view without a resource unbinds the register instead of leaving the
                    // previous buffer there.
                    GL_CHECKED(err, glBindBufferRange(GL_UNIFORM_BUFFER, r.firstRegister + j, buffer ? buffer->name : 0,
                                                      GLintptr(v.first), GLsizeiptr(v.count)));
                } else if (r.kind == TDescriptorSetLayout::SRV_TEX2D || r.kind == TDescriptorSetLayout::SRV_TEX3D ||
                           r.kind == TDescriptorSetLayout::SRV_TEXCUBE) {
                    const GLenum target = r.kind == TDescriptorSetLayout::SRV_TEX2D   ? GL_TEXTURE_2D
                                          : r.kind == TDescriptorSetLayout::SRV_TEX3D ? GL_TEXTURE_3D
                                                                                       : GL_TEXTURE_CUBE_MAP;
                    auto* texture = static_cast<TTextureOpenGL*>(v.resource);
                    GL_CHECKED(err, glActiveTexture(GL_TEXTURE0 + r.firstRegister + j));
                    GL_CHECKED(err, glBindTexture(target, texture ? texture->name : 0));
                    // Once a texture has a bindless handle, OpenGL no longer allows its parameters
                    // to change, so the mip limits are set only on textures without one.
                    if (texture && !((texture->desc.flags & TTextureDesc::kFlagBindless) &&
                                     texture->bindless != TTexture::kNoBindlessHandle)) {
                        // For textures, first packs the mip range: the low four bits are the first
                        // level and the next four the last. A value of 0x52 gives levels 2 to 5.
                        // The limits are stored in the texture object, not in the unit, so they
                        // last until another view changes them.
                        GL_CHECKED(err, glTexParameteri(target, GL_TEXTURE_BASE_LEVEL, GLint(v.first & 0xF)));
                        GL_CHECKED(err, glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, GLint((v.first >> 4) & 0xF)));
                    }
                }
            }
            // With fewer views than the layout has registers, the remaining registers keep what
            // was bound to them before.
            if (view >= end)
                break;
        }
    }
    mAppliedParams |= uint8_t(1u << param);
}

// Takes the layout from the bound pipeline, so without one, or when the parameter is no table, the
// call does nothing and records nothing. To set views ahead of the pipeline, use
// setGfxResourcesWithLayout.
void TRendererOpenGL::setGfxResources(uint32_t param, const TResourceViewList* views)
{
    if (!mBoundPipeline || param >= uint32_t(mBoundPipeline->desc.parameters.count()))
        return;
    const TPipelineParameter& p = mBoundPipeline->desc.parameters[int32_t(param)];
    if (!p.isTable())
        return;
    setGfxResourcesWithLayout(param, int(p.layout), views);
}

void TRendererOpenGL::setGfxResourcesWithLayout(uint32_t param, int layout, const TResourceViewList* views)
{
    if (param >= uint32_t(kMaxPipelineParameters))
        return;
    ParamBinding& binding = mParamBindings[param];
    binding.kind = 1;
    binding.layout = layout;
    binding.buffer = nullptr;
    // An index rather than a pointer, because the array may move as it grows. Each call appends,
    // even for a parameter set before, and the older views stay in the array until it is cleared.
    binding.firstView = mRecordedViews.count();
    binding.countOrOffset = views ? views->count() : 0;
    if (views)
        for (const TResourceView* v = views->first; v && v != views->last; v++)
            mRecordedViews.push(*v);
    // Cleared first because applyTable may return without binding. The bit then shows
    // setGfxPipeline that this table is still waiting.
    mAppliedParams &= uint8_t(~(1u << param));
    applyTable(param);
}

void TRendererOpenGL::applyConstants(uint32_t param, uint32_t shaderRegister)
{
    ParamBinding& binding = mParamBindings[param];
    auto* buffer = static_cast<TBufferOpenGL*>(binding.buffer);
    if (!buffer)
        return;
    // For constants this field holds a byte offset; for tables the same field holds the number of
    // views.
    const uint32_t offset = uint32_t(binding.countOrOffset);
    // From the offset to the buffer's end; no further than the block the program reads there.
    uint32_t size = buffer->desc.size > offset ? buffer->desc.size - offset : 0;
    // A 1048576-byte buffer at offset 1024 leaves 1047552 bytes; if the program's block at this
    // register takes 256, only 256 are bound. A recorded size of 0 means no known block, and the
    // rest of the buffer is bound. The comparison before the subtraction above keeps an offset
    // past the end from wrapping to a huge size.
    const auto* pipeline = static_cast<const TGfxPipelineOpenGL*>(mBoundPipeline);
    if (pipeline && shaderRegister < uint32_t(TGfxPipelineOpenGL::kBlockSlots) && pipeline->mBlockSizes[shaderRegister] &&
        pipeline->mBlockSizes[shaderRegister] < size)
        size = pipeline->mBlockSizes[shaderRegister];
    glBindBufferRange(GL_UNIFORM_BUFFER, shaderRegister, buffer->name, GLintptr(offset), GLsizeiptr(size));
    binding.shaderRegister = shaderRegister;
    mAppliedParams |= uint8_t(1u << param);
}

bool TRendererOpenGL::setGfxConstants(uint32_t param, TBuffer* buffer, uint32_t offset)
{
    if (!buffer || param >= uint32_t(kMaxPipelineParameters))
        return false;
    ParamBinding& binding = mParamBindings[param];
    binding.kind = 2;
    // Only the pointer is kept, and a later setGfxPipeline may read through it, so the buffer must
    // live until the parameter is set again or the state is reset.
    binding.buffer = buffer;
    binding.countOrOffset = int32_t(offset);
    mAppliedParams &= uint8_t(~(1u << param));
    // True here means recorded, not bound: the constants are applied when a pipeline with a push
    // constant parameter at this index is set.
    if (!mBoundPipeline || param >= uint32_t(mBoundPipeline->desc.parameters.count()))
        return true;
    const TPipelineParameter& p = mBoundPipeline->desc.parameters[int32_t(param)];
    if (!p.isPushCbv())
        return true;
    applyConstants(param, p.shaderRegister);
    return glGetError() == GL_NO_ERROR;
}

// ---- Vertex and index sources ---------------------------------------------------------------

void TRendererOpenGL::setVertexBuffer(TVertexBuffer* buffer)
{
    // A vertex buffer and a vertex view exclude each other. Setting one clears the other, and
    // setupAttributes relies on that to choose its stride and base offset.
    mBoundVertexView = TVertexBufferView();
    mBoundVertexBuffer = buffer;
    const GLuint name = buffer ? static_cast<TVertexBufferOpenGL*>(buffer)->name : 0;
    if (name != mBoundArrayBuffer) {
        glBindBuffer(GL_ARRAY_BUFFER, name);
        glGetError();
        mBoundArrayBuffer = name;
        // glVertexAttribPointer stores the buffer bound at the time of the call, so binding
        // another buffer has no effect on draws until the pointers are set again.
        mAttributesDirty = true;
    }
}

void TRendererOpenGL::setVertexBufferView(const TVertexBufferView* view)
{
    // A view without a buffer or with size 0 counts as no source and unbinds, the same as passing
    // null.
    if (view && view->buffer && view->size) {
        const GLuint name = static_cast<TBufferOpenGL*>(view->buffer)->name;
        if (name != mBoundArrayBuffer) {
            glBindBuffer(GL_ARRAY_BUFFER, name);
            glGetError();
            mBoundArrayBuffer = name;
            mAttributesDirty = true;
        } else if (view->offset != mBoundVertexView.offset || view->stride != mBoundVertexView.stride) {
            // Same buffer, different place in it: no bind is needed, but the offset and stride are
            // part of the attribute pointers, which must be rebuilt before the next draw.
            mAttributesDirty = true;
        }
        mBoundVertexView = *view;
        mBoundVertexBuffer = nullptr;
    } else {
        mBoundVertexView = TVertexBufferView();
        mBoundVertexBuffer = nullptr;
        mBoundArrayBuffer = 0;
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glGetError();
    }
}

void TRendererOpenGL::setIndexBuffer(TIndexBuffer* buffer)
{
    // Skipped only for a real buffer. Null always goes through, because an index view may be bound
    // while mBoundIndexBuffer is null, and it has to be unbound.
    if (buffer && buffer == mBoundIndexBuffer)
        return;
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffer ? static_cast<TIndexBufferOpenGL*>(buffer)->name : 0);
    glGetError();
    mBoundIndexBuffer = buffer;
    mBoundIndexView = TIndexBufferView();
}

void TRendererOpenGL::setIndexBufferView(const TIndexBufferView* view)
{
    if (view && view->buffer && view->size) {
        // A change of offset or type within the same buffer needs no OpenGL call, since
        // drawIndexed passes both with each draw. setIndexBuffer empties the remembered view, so
        // returning to this buffer afterwards binds it again.
        if (view->buffer != mBoundIndexView.buffer) {
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, static_cast<TBufferOpenGL*>(view->buffer)->name);
            glGetError();
        }
        mBoundIndexBuffer = nullptr;
        mBoundIndexView = *view;
    } else {
        mBoundIndexBuffer = nullptr;
        mBoundIndexView = TIndexBufferView();
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        glGetError();
    }
}

// ---- Draws ----------------------------------------------------------------------------------

void TRendererOpenGL::setupAttributes()
{
    // Points the program's inputs at the current vertex source and switches arrays to match. It
    // reads mBoundPipeline without a test, so callers must check it first, as draw and drawIndexed
    // do.
    uint32_t stride = 0;
    uintptr_t base = 0;
    if (mBoundVertexBuffer) {
        stride = mBoundVertexBuffer->format ? mBoundVertexBuffer->format->stride : 0;
    } else if (mBoundVertexView.buffer) {
        stride = mBoundVertexView.stride;
        base = mBoundVertexView.offset;
    } else {
        // Without a source the dirty mark stays set, so the pointers are still built at the first
        // draw after a buffer is set.
        return;
    }
    auto* pipeline = static_cast<TGfxPipelineOpenGL*>(mBoundPipeline);
    uint32_t enabled = 0;
    GLenum err = GL_NO_ERROR;
    for (const TGfxPipelineOpenGL::Attribute& a : pipeline->mAttributes) {
        // Skips inputs the program does not use, and locations beyond the 16 that the switching
        // loop below covers.
        if (a.location < 0 || a.location >= 16)
            continue;
        // Integer types are normalised, so an unsigned byte of 255 arrives in the shader as 1.0.
        // The last argument is a byte offset into the bound buffer, not an address: a view at 256
        // with an attribute at 12 gives 268.
        GL_CHECKED(err, glVertexAttribPointer(GLuint(a.location), a.count, kAttributeTypes[a.type < 5 ? a.type : 0],
                                              a.type != 0 ? GL_TRUE : GL_FALSE, GLsizei(stride),
                                              reinterpret_cast<const void*>(base + uintptr_t(a.offset))));
        enabled |= 1u << a.location;
    }
    // Only the arrays whose state changes are switched.
    for (uint32_t i = 0; i < 16; i++) {
        const uint32_t bit = 1u << i;
        if ((enabled & bit) && !(mEnabledAttributes & bit))
            GL_CHECKED(err, glEnableVertexAttribArray(i));
        else if (!(enabled & bit) && (mEnabledAttributes & bit))
            GL_CHECKED(err, glDisableVertexAttribArray(i));
    }
    // Mirrors which arrays are on in the vertex array object. Going from locations 0 and 2 to 0, 1
    // and 2 makes a single enable call, which is right only if nobody else switches arrays without
    // updating this mask.
    mEnabledAttributes = enabled;
    mAttributesDirty = false;
}

void TRendererOpenGL::draw(uint32_t vertexCount, uint32_t instanceCount, uint32_t firstVertex)
{
    if (!mBoundPipeline)
        return;
    if (mAttributesDirty)
        setupAttributes();
    // Draws even without a vertex source, which suits shaders that build their positions from
    // gl_VertexID.
    glDrawArraysInstanced(topologyOf(mBoundPipeline->desc.topology), GLint(firstVertex), GLsizei(vertexCount),
                          GLsizei(instanceCount));
    glGetError();
}

void TRendererOpenGL::drawIndexed(uint32_t indexCount, uint32_t instanceCount, uint32_t firstIndex)
{
    if (!mBoundPipeline)
        return;
    uint32_t type = TIndexBufferView::kNone;
    uint64_t offset = 0;
    if (mBoundIndexBuffer) {
        type = mBoundIndexBuffer->indexType;
    } else if (mBoundIndexView.buffer) {
        type = mBoundIndexView.indexType;
        offset = mBoundIndexView.offset;
    }
    if (type >= 3)
        return;  // nothing bound: "none" is no OpenGL index type
    if (mAttributesDirty)
        setupAttributes();
    // The pointer argument is a byte offset into the bound index buffer. A view at 1024 with first
    // index 30 and two-byte indices starts at 1024 + 60 = 1084. The product is taken in 64 bits so
    // that a large first index does not wrap.
    glDrawElementsInstanced(topologyOf(mBoundPipeline->desc.topology), GLsizei(indexCount), kIndexTypes[type],
                            reinterpret_cast<const void*>(uintptr_t(offset + uint64_t(firstIndex) * indexTypeSize(type))),
                            GLsizei(instanceCount));
    glGetError();
}

// ---- Scissor, stencil and reset -------------------------------------------------------------

void TRendererOpenGL::setScissor(int x0, int y0, int x1, int y1)
{
    // An inverted rectangle is ignored and the previous scissor stays, since glScissor rejects
    // negative sizes. An empty one is accepted and clips everything away.
    if (x1 < x0 || y1 < y0)
        return;
    GLenum err = GL_NO_ERROR;
    GL_CHECKED(err, glEnable(GL_SCISSOR_TEST));
    // Corners become origin and size: (10, 20) to (110, 70) is passed as 10, 20, 100, 50. The
    // scissor is not part of a pipeline, so it stays in force across pipeline changes until
    // resetScissor or resetRenderState.
    GL_CHECKED(err, glScissor(x0, y0, x1 - x0, y1 - y0));
}

void TRendererOpenGL::resetScissor()
{
    glDisable(GL_SCISSOR_TEST);
    glGetError();
}

void TRendererOpenGL::setStencilRef(uint32_t ref)
{
    // Only the low eight bits are kept, in line with the 0xFF compare mask: 0x1FF becomes 0xFF.
    mStencilRef = uint8_t(ref);
    if (mBoundPipeline && mBoundPipeline->desc.stencilTest) {
        glStencilFunc(compareFunc(mBoundPipeline->desc.stencilFunc), mStencilRef, 0xFF);
        glGetError();
    }
}

// Returns OpenGL and the members that remember its state to a common starting point. The two must
// change together, because the setters skip calls when the remembered value already matches.
// States not touched here, such as the depth comparison, stencil operations and fill mode, are set
// by the next pipeline.
void TRendererOpenGL::resetRenderState()
{
    GLenum err = GL_NO_ERROR;
    GL_CHECKED(err, glDisable(GL_SCISSOR_TEST));
    GL_CHECKED(err, glDisable(GL_DEPTH_TEST));
    GL_CHECKED(err, glDepthMask(GL_TRUE));
    GL_CHECKED(err, glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE));
    GL_CHECKED(err, glDisable(GL_BLEND));
    GL_CHECKED(err, glDisable(GL_CULL_FACE));
    GL_CHECKED(err, glDisable(GL_DEPTH_TEST));
    GL_CHECKED(err, glDisable(GL_STENCIL_TEST));
    GL_CHECKED(err, glClearColor(0.0f, 0.0f, 0.0f, 1.0f));
    // applyTable leaves the last unit it used active, so unit 0 is selected again here.
    GL_CHECKED(err, glActiveTexture(GL_TEXTURE0));
    GL_CHECKED(err, glBindBuffer(GL_ARRAY_BUFFER, 0));
    GL_CHECKED(err, glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0));
    GL_CHECKED(err, glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA));
    for (GLuint i = 0; i < 16; i++)
        GL_CHECKED(err, glDisableVertexAttribArray(i));
    GL_CHECKED(err, glBindVertexArray(mVertexArray));
    // With sampler 0 a unit falls back to the sampling parameters stored in the texture itself.
    for (GLuint unit = 0; unit < 128; unit++)
        GL_CHECKED(err, glBindSampler(unit, 0));
    mBoundVertexBuffer = nullptr;
    mBoundVertexView = TVertexBufferView();
    mBoundIndexBuffer = nullptr;
    mBoundIndexView = TIndexBufferView();
    mAttributesDirty = false;
    mEnabledAttributes = 0;
    mBoundArrayBuffer = 0;
    // Only the remembered targets are forgotten here; the framebuffer bound in OpenGL is not
    // changed.
    mBoundFbo = nullptr;
    mBoundDepthFbo = nullptr;
    mBoundAttachment = -1;
    memset(mBoundColourFormats, 0, sizeof mBoundColourFormats);
    mBoundDepthFormat = 0;
    // With no pipeline remembered, the next setGfxPipeline cannot return early, even for the same
    // pipeline, and applyState sends the full state.
    mBoundPipeline = nullptr;
    mAppliedParams = 0;
    for (ParamBinding& binding : mParamBindings)
        binding = ParamBinding();
    // Cleared along with the bindings above, whose firstView values are indexes into this array.
    // Clearing it alone would leave tables pointing at views that are gone.
    mRecordedViews.clear();
}

// The OpenGL back end's resources: textures and samplers, buffers, frame buffers, clears, the
// transient pages and the release of queued objects.
#include <GL/glew.h>

#include <cstring>

#include "tlib/base/tlog.h"
#include "tlib/base/tsampler.h"
#include "tlib/base/tvec.h"
#include "tlib/gfx/opengl/topengl_check.h"
#include "tlib/gfx/opengl/topengl_formats.h"
#include "tlib/gfx/opengl/trenderer_opengl.h"
#include "tlib/gfx/tmesh.h"

namespace {

// Gives the target a texture is bound through. For a cube map that is the whole map, while uploads
// must name one face, so updateTexture works out a separate target for them. A type that is
// neither 3D nor cube falls through to 2D.
GLenum textureTarget(uint8_t type)
{
    return type == TTextureDesc::kType3D ? GL_TEXTURE_3D : type == TTextureDesc::kTypeCube ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
}

// Attaches a debug name to a GL object. The length of -1 tells GL the text is null-terminated. A
// null text or a name of 0 is skipped, since GL raises an error for a label on an object that does
// not exist.
void label(GLenum kind, GLuint name, const char* text)
{
    if (text && name)
        glObjectLabel(kind, name, -1, text);
}

bool isCompressed(uint32_t format)
{
    return textureFormatInfo(int32_t(format)).compression != TC_NONE;
}

// Uploads a region of one level. Compressed formats go through the compressed entry points
// with the byte size of their whole blocks.
void uploadRegion(GLenum& err, GLenum target, const TTexture& texture, uint32_t level, const TTextureRegion& r,
                  const void* data)
{
    // The caller must already have bound the texture and set GL_UNPACK_ALIGNMENT, because this
    // function reads both from the context. For a cube map, target is one face while the binding
    // is the whole map.
    const TOpenGLFormat& f = openGLFormat(texture.desc.format);
    if (isCompressed(texture.desc.format)) {
        // r.depth counts only for 3D targets, so a 2D or cube face upload is sized as one slice.
        // With 4x4 blocks of 8 bytes, a 5x5 region touches 2x2 blocks and takes 32 bytes.
        const GLsizei bytes = GLsizei(textureRegionBytes(texture.desc.format, r.width, r.height,
                                                         target == GL_TEXTURE_3D ? r.depth : 1));
        if (target == GL_TEXTURE_3D)
            GL_CHECKED(err, glCompressedTexSubImage3D(target, GLint(level), GLint(r.x), GLint(r.y), GLint(r.z),
                                                      GLsizei(r.width), GLsizei(r.height), GLsizei(r.depth),
                                                      f.internalFormat, bytes, data));
        else
            GL_CHECKED(err, glCompressedTexSubImage2D(target, GLint(level), GLint(r.x), GLint(r.y), GLsizei(r.width),
                                                      GLsizei(r.height), f.internalFormat, bytes, data));
        // Compressed data has no pixel format or component type to pass, so it must not go on to
        // the plain uploads below.
        return;
    }
    if (target == GL_TEXTURE_3D)
        GL_CHECKED(err, glTexSubImage3D(target, GLint(level), GLint(r.x), GLint(r.y), GLint(r.z), GLsizei(r.width),
                                        GLsizei(r.height), GLsizei(r.depth), f.pixelFormat, f.componentType, data));
    else
        GL_CHECKED(err, glTexSubImage2D(target, GLint(level), GLint(r.x), GLint(r.y), GLsizei(r.width),
                                        GLsizei(r.height), f.pixelFormat, f.componentType, data));
}

} // namespace

// ---- Textures -------------------------------------------------------------------------------

TTexture* TRendererOpenGL::createTexture(const TTextureDesc* desc, const void* data, const char* name)
{
    if (!desc)
        return nullptr;
    GLuint texture = 0;
    glGenTextures(1, &texture);
    if (!texture) {
        // Reads the error away so that a later check does not blame it on an unrelated call.
        glGetError();
        return nullptr;
    }
    const GLenum target = textureTarget(desc->type);
    const TOpenGLFormat& f = openGLFormat(desc->format);
    const TOpenGLFilter& filter = openGLFilter(desc->filter);
    const GLenum address = openGLAddressMode(desc->address);
    const bool compressed = isCompressed(desc->format);

    auto* handle = new TTextureOpenGL;
    deriveTextureDesc(*handle, *desc);
    handle->planeCount = formatPlaneCount(desc->format);
    handle->name = texture;

    // Starts from whatever error was already pending, which also clears it before this function's
    // own calls.
    GLenum err = glGetError();
    GL_CHECKED(err, glActiveTexture(GL_TEXTURE0));
    GL_CHECKED(err, glBindTexture(target, texture));
    // Row alignment is context state shared by uploads, so it is set before each one. Under GL's
    // default of 4, rows of 5 one-byte pixels would be read as 8 bytes apart, and tightly packed
    // data would come out skewed.
    GL_CHECKED(err, glPixelStorei(GL_UNPACK_ALIGNMENT, GLint(f.unpackAlignment)));
    const GLsizei w = GLsizei(desc->width), h = GLsizei(desc->height), d = GLsizei(desc->depth);
    TTextureRegion whole;
    whole.width = desc->width;
    whole.height = desc->height;
    whole.depth = desc->depth;
    if (desc->type == TTextureDesc::kType2D || desc->type == TTextureDesc::kType3D) {
        const bool is3D = desc->type == TTextureDesc::kType3D;
        // A mip count above 0 reserves exactly that many levels as immutable storage. The data
        // fills level 0 and the other levels wait for updateTexture. A count of 0 takes the
        // mutable path instead, where the chain is generated from level 0 further down.
        if (desc->mips > 0) {
            if (is3D)
                GL_CHECKED(err, glTexStorage3D(target, desc->mips, f.internalFormat, w, h, d));
            else
                GL_CHECKED(err, glTexStorage2D(target, desc->mips, f.internalFormat, w, h));
            if (data)
                uploadRegion(err, target, *handle, 0, whole, data);
        } else if (compressed) {
            // Mips are not generated for compressed data: level 0 only.
            const GLsizei bytes = GLsizei(textureRegionBytes(desc->format, desc->width, desc->height, is3D ? desc->depth : 1));
            if (is3D)
                GL_CHECKED(err, glCompressedTexImage3D(target, 0, f.internalFormat, w, h, d, 0, bytes, data));
            else
                GL_CHECKED(err, glCompressedTexImage2D(target, 0, f.internalFormat, w, h, 0, bytes, data));
        } else {
            // Null data is allowed here: GL then allocates the level and leaves its contents
            // undefined, which is what createFbo relies on for its attachments.
            if (is3D)
                GL_CHECKED(err, glTexImage3D(target, 0, GLint(f.internalFormat), w, h, d, 0, f.pixelFormat,
                                             f.componentType, data));
            else
                GL_CHECKED(err, glTexImage2D(target, 0, GLint(f.internalFormat), w, h, 0, f.pixelFormat,
                                             f.componentType, data));
        }
    } else if (desc->mips > 0) {
        // With the cube target, one storage call allocates the six faces. The data argument is not
        // read for cube maps; updateTexture fills the faces one by one through its slice argument.
        GL_CHECKED(err, glTexStorage2D(target, desc->mips, f.internalFormat, w, h));
    } else {
        for (GLenum face = 0; face < 6; face++)
            GL_CHECKED(err, glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GLint(f.internalFormat), w, h, 0,
                                         f.pixelFormat, compressed ? GL_UNSIGNED_BYTE : f.componentType, nullptr));
    }

    GL_CHECKED(err, glTexParameteri(target, GL_TEXTURE_WRAP_S, GLint(address)));
    GL_CHECKED(err, glTexParameteri(target, GL_TEXTURE_WRAP_T, GLint(address)));
    // R is the third texture coordinate, which a plain 2D texture does not have.
    if (target != GL_TEXTURE_2D)
        GL_CHECKED(err, glTexParameteri(target, GL_TEXTURE_WRAP_R, GLint(address)));
    // A texture with exactly one level gets the minifying filter without mip selection. Counts of
    // 0 (full chain) and above 1 get the mipped one.
    GL_CHECKED(err, glTexParameteri(target, GL_TEXTURE_MIN_FILTER,
                                    GLint(desc->mips == 1 ? filter.minifySingle : filter.minifyMipped)));
    GL_CHECKED(err, glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GLint(filter.magnify)));
    // Core GL has no alpha-only format, so such a texture stores its value in red. The swizzle
    // makes a sample read as (0, 0, 0, red), which is what shaders expect from an alpha texture.
    if (f.alphaFromRed) {
        const GLint swizzle[4] = {GL_ZERO, GL_ZERO, GL_ZERO, GL_RED};
        GL_CHECKED(err, glTexParameteriv(target, GL_TEXTURE_SWIZZLE_RGBA, swizzle));
    }
    // levels becomes the number of levels that really exist, and GL_TEXTURE_MAX_LEVEL is set from
    // it. Without that limit GL expects a chain down to 1x1, and a texture that lacks part of it
    // is incomplete under a mipped filter.
    GLint levels = desc->mips;
    if (desc->mips == 0) {
        if (!compressed)
            GL_CHECKED(err, glGenerateMipmap(target));
        // The largest extent decides the length of the chain. A 256x64 texture of depth 1 gives m
        // = 256, whose full chain has 9 levels, so the maximum level is 8. Compressed textures
        // have level 0 alone, so theirs is 0.
        uint16_t m = uint16_t(desc->width);
        m = uint16_t(desc->height) > m ? uint16_t(desc->height) : m;
        m = uint16_t(desc->depth) > m ? uint16_t(desc->depth) : m;
        levels = compressed ? 1 : GLint(fullMipCount(m, 1, 1));
    }
    GL_CHECKED(err, glTexParameteri(target, GL_TEXTURE_BASE_LEVEL, 0));
    GL_CHECKED(err, glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, levels - 1));
    label(GL_TEXTURE, texture, name);
    glBindTexture(target, 0);
    glGetError();

    // This has to come after the parameters above: once a bindless handle has been taken from a
    // texture, GL no longer allows its sampling state to be changed.
    if (mCaps.bindlessSupported && (desc->flags & TTextureDesc::kFlagBindless)) {
        const GLuint64 bindless = glGetTextureHandleARB(texture);
        if (bindless) {
            handle->bindless = bindless;
            // Residency belongs to a GL context, not to the texture. A handle made resident on a
            // loading thread would not be usable by the render thread's draws, so other threads
            // queue the texture under the lock instead.
            if (currentThreadId() == mRenderThreadId) {
                glMakeTextureHandleResidentARB(bindless);
            } else {
                TScopedLock lock(mPendingResidentLock);
                mPendingResident.push(handle);
            }
        }
        glGetError();
    }
    return handle;
}

void TRendererOpenGL::updateTexture(TTexture* texture, uint32_t mip, uint32_t slice, const TTextureRegion* region,
                                    const void* data, bool async)
{
    (void)async;
    // data is not checked here, so a null pointer goes on to the GL upload. The level and region
    // must lie inside the storage that createTexture allocated.
    if (!texture || !region)
        return;
    auto* t = static_cast<TTextureOpenGL*>(texture);
    const GLenum target = textureTarget(t->desc.type);
    GLenum err = GL_NO_ERROR;
    GL_CHECKED(err, glActiveTexture(GL_TEXTURE0));
    GL_CHECKED(err, glPixelStorei(GL_UNPACK_ALIGNMENT, GLint(openGLFormat(t->desc.format).unpackAlignment)));
    GL_CHECKED(err, glBindTexture(target, t->name));
    // The slice picks the cube face and wraps at six, so slice 7 writes face 1, the negative X
    // side. It has no effect on other types: a 3D texture takes its position in depth from
    // region->z.
    const GLenum uploadTarget = target == GL_TEXTURE_CUBE_MAP ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + (slice % 6) : target;
    uploadRegion(err, uploadTarget, *t, mip, *region, data);
    // Texture unit 0 stays active with nothing bound to this target, so code that needs a texture
    // there has to bind it again.
    glBindTexture(target, 0);
    glGetError();
}

// Rebuilds the lower levels from level 0, typically after level 0 has been drawn to or updated.
// Textures with a fixed mip count are left alone, which keeps levels that were uploaded one by
// one.
void TRendererOpenGL::generateMips(TTexture* texture)
{
    if (!texture || texture->desc.mips != 0)
        return;
    auto* t = static_cast<TTextureOpenGL*>(texture);
    const GLenum target = textureTarget(t->desc.type);
    GLenum err = GL_NO_ERROR;
    GL_CHECKED(err, glActiveTexture(GL_TEXTURE0));
    GL_CHECKED(err, glBindTexture(target, t->name));
    GL_CHECKED(err, glGenerateMipmap(target));
    glBindTexture(target, 0);
    glGetError();
}

// ---- Samplers -------------------------------------------------------------------------------

void TRendererOpenGL::createSamplers()
{
    // Slots are overwritten without freeing what they held, so deleteSamplers must run before the
    // presets are created a second time.
    for (int i = 0; i < kSamplerCount; i++) {
        const TSamplerDesc& preset = samplerPresets[i];
        GLuint name = 0;
        glGenSamplers(1, &name);
        if (!name) {
            glGetError();
            // The slot of a failed preset is skipped, and the remaining presets still get their
            // own index.
            continue;
        }
        const TOpenGLFilter& filter = openGLFilter(preset.filter);
        const GLint address = GLint(openGLAddressMode(preset.addressMode));
        // A bound sampler object replaces the filter and wrap settings stored in the texture
        // itself. The mipped filter also suits single-level textures, because createTexture limits
        // their maximum level to 0.
        glSamplerParameteri(name, GL_TEXTURE_MIN_FILTER, GLint(filter.minifyMipped));
        glSamplerParameteri(name, GL_TEXTURE_MAG_FILTER, GLint(filter.magnify));
        glSamplerParameteri(name, GL_TEXTURE_WRAP_S, address);
        glSamplerParameteri(name, GL_TEXTURE_WRAP_T, address);
        glSamplerParameteri(name, GL_TEXTURE_WRAP_R, address);
        // GL reads the border colour only under a clamp-to-border address mode, and setting it for
        // the other presets has no effect.
        const float border[4] = {preset.borderColor.r, preset.borderColor.g, preset.borderColor.b, preset.borderColor.a};
        glSamplerParameterfv(name, GL_TEXTURE_BORDER_COLOR, border);
        if (!preset.name.isEmpty())
            glObjectLabel(GL_SAMPLER, name, -1, preset.name.c_str());
        glGetError();
        mSamplers[i] = new TSamplerOpenGL;
        mSamplers[i]->name = name;
    }
}

// Clears the slots as it goes, so a repeated call finds nothing left to delete and getSamplerName
// answers 0 afterwards.
void TRendererOpenGL::deleteSamplers()
{
    for (TSamplerOpenGL*& sampler : mSamplers) {
        if (sampler)
            glDeleteSamplers(1, &sampler->name);
        delete sampler;
        sampler = nullptr;
    }
}

// Returns 0 for an index out of range or a slot without a sampler. In GL, binding sampler 0 means
// the texture's own parameters apply, so the result can be bound without a check.
uint32_t TRendererOpenGL::getSamplerName(int preset) const
{
    return preset >= 0 && preset < kSamplerCount && mSamplers[preset] ? mSamplers[preset]->name : 0;
}

// ---- Buffers --------------------------------------------------------------------------------

uint32_t TRendererOpenGL::uploadTarget(uint32_t target) const
{
    // Another thread's context has no vertex array and none of the render thread's bindings:
    // it fills buffers through a target that belongs to no draw state.
    return currentThreadId() == mRenderThreadId ? target : uint32_t(GL_COPY_WRITE_BUFFER);
}

// Undoes the binding that an upload made on target. If buffer A is recorded as bound for drawing
// and an upload bound B, A is bound again here. Callers must pass the target they really used,
// which off the render thread is the copy target.
void TRendererOpenGL::restoreArrayBinding(uint32_t target)
{
    // The array and element bindings always hold what the back end records as bound.
    if (target == GL_COPY_WRITE_BUFFER) {
        glBindBuffer(target, 0);
    } else if (target == GL_ARRAY_BUFFER) {
        GLuint name = 0;
        // A vertex buffer set directly takes precedence over a buffer view. With neither, name
        // stays 0 and the target is unbound.
        if (mBoundVertexBuffer)
            name = static_cast<TVertexBufferOpenGL*>(mBoundVertexBuffer)->name;
        else if (mBoundVertexView.buffer)
            name = static_cast<TBufferOpenGL*>(mBoundVertexView.buffer)->name;
        glBindBuffer(GL_ARRAY_BUFFER, name);
        // Keeps the cached name equal to the real binding, so that code comparing against it does
        // not skip a bind that is needed.
        mBoundArrayBuffer = name;
    } else if (target == GL_ELEMENT_ARRAY_BUFFER) {
        GLuint name = 0;
        if (mBoundIndexBuffer)
            name = static_cast<TIndexBufferOpenGL*>(mBoundIndexBuffer)->name;
        else if (mBoundIndexView.buffer)
            name = static_cast<TBufferOpenGL*>(mBoundIndexView.buffer)->name;
        // The element binding is part of the current vertex array's state. If the uploaded buffer
        // stayed there, the next indexed draw would read its indices from the wrong buffer.
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, name);
    } else if (target != 0) {
        glBindBuffer(target, 0);
    }
}

// Makes a buffer with immutable storage: its size and access flags are fixed here for life. The
// caller owns the result. Vertex and index buffers made from mesh data take the other path,
// through glBufferData, because they may have to grow.
TBufferOpenGL* TRendererOpenGL::makeBuffer(const TBufferDesc& desc, const void* data, const char* name)
{
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    if (!buffer) {
        glGetError();
        return nullptr;
    }
    GLenum target = 0;
    // The first match wins, in the order storage, uniform, index, vertex. A buffer flagged for
    // both shader reads and vertices is therefore created through the storage target. The choice
    // affects only creation, since a GL buffer can later be bound to other targets.
    if (desc.bindFlags & (TBufferDesc::kBindShaderRead | TBufferDesc::kBindUnorderedAccess))
        target = GL_SHADER_STORAGE_BUFFER;
    else if (desc.bindFlags & TBufferDesc::kBindConstant)
        target = GL_UNIFORM_BUFFER;
    else if (desc.bindFlags & TBufferDesc::kBindIndex)
        target = GL_ELEMENT_ARRAY_BUFFER;
    else if (desc.bindFlags & TBufferDesc::kBindVertex)
        target = GL_ARRAY_BUFFER;
    GLbitfield flags = 0;
    // GPU memory is changed through glBufferSubData, which immutable storage accepts only with the
    // dynamic storage bit. Upload and readback memory instead stay mapped while the GPU uses them,
    // and the coherent bit makes writes visible without explicit flushes.
    if (desc.memory == TBufferDesc::kMemoryGpu)
        flags = GL_DYNAMIC_STORAGE_BIT;
    else if (desc.memory == TBufferDesc::kMemoryUpload)
        flags = GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
    else if (desc.memory == TBufferDesc::kMemoryReadback)
        flags = GL_MAP_READ_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT | GL_DYNAMIC_STORAGE_BIT;

    auto* handle = new TBufferOpenGL;
    handle->desc = desc;
    handle->name = buffer;
    // Array and element bindings feed the vertex array, so they are redirected on other threads.
    // Storage and uniform targets are used as they are, and a buffer without one of these bind
    // flags goes through the copy target.
    const GLenum bindTarget = target == GL_ARRAY_BUFFER || target == GL_ELEMENT_ARRAY_BUFFER ? uploadTarget(target)
                              : target                                                     ? target
                                                                                           : GL_COPY_WRITE_BUFFER;
    GLenum err = glGetError();
    GL_CHECKED(err, glBindBuffer(bindTarget, buffer));
    GL_CHECKED(err, glBufferStorage(bindTarget, GLsizeiptr(desc.size), data, flags));
    // The mapping covers the whole buffer and is kept in the handle, with no unmap after the
    // upload. The dynamic storage bit is masked out because it is a storage flag that
    // glMapBufferRange does not accept.
    if (desc.memory == TBufferDesc::kMemoryUpload || desc.memory == TBufferDesc::kMemoryReadback)
        GL_CHECKED(err, handle->mapped = glMapBufferRange(bindTarget, 0, GLsizeiptr(desc.size),
                                                          flags & ~GLbitfield(GL_DYNAMIC_STORAGE_BIT)));
    label(GL_BUFFER, buffer, name);
    restoreArrayBinding(bindTarget);
    glGetError();
    return handle;
}

TBuffer* TRendererOpenGL::createBuffer(const TBufferDesc* desc, const void* data, const char* name)
{
    return desc ? makeBuffer(*desc, data, name) : nullptr;
}

// Serves constant buffers alone; other bind flags make the call return without effect. The sum is
// taken in 64 bits, so an offset near the 32-bit limit cannot wrap round and pass the range check.
void TRendererOpenGL::updateBuffer(TBuffer* buffer, const void* data, uint32_t size, uint32_t offset, bool async)
{
    (void)async;
    if (!buffer || !data || !(buffer->desc.bindFlags & TBufferDesc::kBindConstant))
        return;
    // Only storage with sub-data updates takes them; mapped buffers are written through the mapping.
    if (uint64_t(offset) + size > buffer->desc.size)
        return;
    GLenum err = GL_NO_ERROR;
    GL_CHECKED(err, glBindBuffer(GL_UNIFORM_BUFFER, static_cast<TBufferOpenGL*>(buffer)->name));
    GL_CHECKED(err, glBufferSubData(GL_UNIFORM_BUFFER, GLintptr(offset), GLsizeiptr(size), data));
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
    glGetError();
}

TVertexBuffer* TRendererOpenGL::createVertexBuffer(const TVertexData* data, const char* name)
{
    if (!data)
        return nullptr;
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    auto* handle = new TVertexBufferOpenGL;
    handle->name = buffer;
    handle->vertexCount = data->count;
    handle->byteSize = data->byteSize();
    handle->format = data->format;
    // Off the render thread this yields the copy target, and restoreArrayBinding then just unbinds
    // it, leaving the recorded draw bindings untouched.
    const GLenum target = uploadTarget(GL_ARRAY_BUFFER);
    GLenum err = glGetError();
    GL_CHECKED(err, glBindBuffer(target, buffer));
    // glBufferData makes mutable storage, which lets updateVertexBuffer replace it with a larger
    // one under the same GL name.
    GL_CHECKED(err, glBufferData(target, GLsizeiptr(handle->byteSize), data->data,
                                 data->dynamic ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW));
    label(GL_BUFFER, buffer, name);
    restoreArrayBinding(target);
    glGetError();
    return handle;
}

bool TRendererOpenGL::updateVertexBuffer(TVertexBuffer* buffer, const TVertexData* data, bool async)
{
    (void)async;
    if (!buffer || !data)
        return false;
    auto* b = static_cast<TVertexBufferOpenGL*>(buffer);
    const uint32_t n = data->byteSize();
    const GLenum target = uploadTarget(GL_ARRAY_BUFFER);
    GLenum err = GL_NO_ERROR;
    GL_CHECKED(err, glBindBuffer(target, b->name));
    // byteSize is the capacity, not the size in use. With 1000 bytes allocated, an update of 600
    // is written in place and byteSize stays 1000; an update of 1200 allocates again and sets it
    // to 1200. The reallocate flag forces new storage even when the data would fit.
    if (b->byteSize < n || data->reallocate) {
        GL_CHECKED(err, glBufferData(target, GLsizeiptr(n), data->data, data->dynamic ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW));
        b->byteSize = n;
    } else {
        GL_CHECKED(err, glBufferSubData(target, 0, GLsizeiptr(n), data->data));
    }
    b->vertexCount = data->count;
    b->format = data->format;
    restoreArrayBinding(target);
    // The attribute pointers of a bound buffer whose storage was replaced must be set again.
    if (target == GL_ARRAY_BUFFER && b == mBoundVertexBuffer)
        mAttributesDirty = true;
    glGetError();
    return true;
}

TIndexBuffer* TRendererOpenGL::createIndexBuffer(const TIndexData* data, const char* name)
{
    if (!data)
        return nullptr;
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    auto* handle = new TIndexBufferOpenGL;
    handle->name = buffer;
    handle->indexType = 0;
    handle->indexCount = data->count;
    // Indices are 32 bits wide, four bytes each: 36 indices take 144 bytes.
    handle->byteSize = data->count * 4;
    const GLenum target = uploadTarget(GL_ELEMENT_ARRAY_BUFFER);
    GLenum err = glGetError();
    GL_CHECKED(err, glBindBuffer(target, buffer));
    GL_CHECKED(err, glBufferData(target, GLsizeiptr(handle->byteSize), data->items,
                                 data->dynamic ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW));
    label(GL_BUFFER, buffer, name);
    restoreArrayBinding(target);
    glGetError();
    return handle;
}

bool TRendererOpenGL::updateIndexBuffer(TIndexBuffer* buffer, const TIndexData* data, bool async)
{
    (void)async;
    if (!buffer || !data)
        return false;
    auto* b = static_cast<TIndexBufferOpenGL*>(buffer);
    const uint32_t n = data->count * 4;
    const GLenum target = uploadTarget(GL_ELEMENT_ARRAY_BUFFER);
    GLenum err = GL_NO_ERROR;
    GL_CHECKED(err, glBindBuffer(target, b->name));
    // Same growth rule as for vertex buffers: a smaller update keeps the old capacity, and
    // indexCount alone tells how many indices are valid.
    if (b->byteSize < n || data->reallocate) {
        GL_CHECKED(err, glBufferData(target, GLsizeiptr(n), data->items, data->dynamic ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW));
        b->byteSize = n;
    } else {
        GL_CHECKED(err, glBufferSubData(target, 0, GLsizeiptr(n), data->items));
    }
    b->indexCount = data->count;
    restoreArrayBinding(target);
    glGetError();
    return true;
}

// ---- Frame buffers --------------------------------------------------------------------------

uint32_t TRendererOpenGL::boundFramebufferName() const
{
    // Derives the GL name from the state that setFbo recorded: the back buffer when no frame
    // buffer is set, the shared partial one when a single attachment was chosen, otherwise the
    // object's own. createFbo and clearTexture use it to put the binding back after their own
    // work.
    if (!mBoundFbo)
        return mBackFramebuffer;
    return mBoundAttachment >= 0 ? partialFbo : static_cast<TFboOpenGL*>(mBoundFbo)->name;
}

TFbo* TRendererOpenGL::createFbo(const TFboDesc* desc, const char* name)
{
    if (!desc || desc->colourCount > uint32_t(TFboDesc::kMaxColour))
        return nullptr;
    // Attachment names build on this one: for "Scene" the textures are labelled "Scene: ATCH(0)",
    // "Scene: ATCH(1)" and, for depth, "Scene(DS)".
    const TString base(name ? name : "");
    auto* fbo = new TFboOpenGL;
    fbo->desc = *desc;
    bool ok = true;
    // Stops at the first texture that cannot be made. Those already created stay in fbo->colour,
    // where the failure path below finds them.
    for (uint32_t i = 0; ok && i < desc->colourCount; i++) {
        TTextureDesc td;
        td.width = desc->width;
        td.height = desc->height;
        td.format = desc->colourFormats[i];
        td.mips = desc->mips;
        td.filter = desc->filter;
        td.address = desc->address;
        td.flags = uint8_t(TTextureDesc::kFlagRenderTarget | (desc->bindless ? TTextureDesc::kFlagBindless : 0));
        fbo->colour[i] = createTexture(&td, nullptr, (base + ": ATCH(" + int(i) + ")").c_str());
        ok = fbo->colour[i] != nullptr;
    }
    if (ok && desc->hasDepth) {
        TTextureDesc td;
        td.width = desc->width;
        td.height = desc->height;
        // The stencil request decides the depth format, and the format is what later code tests to
        // know whether a stencil attachment is needed.
        td.format = desc->depthStencil ? TF_D24_UNORM_S8_UINT : TF_D32_FLOAT;
        td.mips = desc->mips;
        td.filter = desc->filter;
        td.address = desc->address;
        td.flags = TTextureDesc::kFlagDepthStencil;
        fbo->depth = createTexture(&td, nullptr, (base + "(DS)").c_str());
        ok = fbo->depth != nullptr;
    }
    GLenum err = GL_NO_ERROR;
    if (ok) {
        GL_CHECKED(err, glGenFramebuffers(1, &fbo->name));
        GL_CHECKED(err, glBindFramebuffer(GL_FRAMEBUFFER, fbo->name));
        GLenum drawBuffers[TFboDesc::kMaxColour];
        for (uint32_t i = 0; i < desc->colourCount; i++) {
            GL_CHECKED(err, glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, GL_TEXTURE_2D,
                                                   static_cast<TTextureOpenGL*>(fbo->colour[i])->name, 0));
            drawBuffers[i] = GL_COLOR_ATTACHMENT0 + i;
        }
        if (fbo->depth) {
            const GLuint depthName = static_cast<TTextureOpenGL*>(fbo->depth)->name;
            GL_CHECKED(err, glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, depthName, 0));
            // Depth and stencil live in one packed texture, so the same name is attached at both
            // points.
            if (fbo->depth->desc.format == TF_D24_UNORM_S8_UINT)
                GL_CHECKED(err, glFramebufferTexture2D(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_TEXTURE_2D, depthName, 0));
        }
        // The list of draw buffers is stored in the frame buffer object, so setFbo need not set it
        // again for a full bind. With no colour attachments the count is 0 and only depth is
        // written.
        GL_CHECKED(err, glDrawBuffers(GLsizei(desc->colourCount), drawBuffers));
        label(GL_FRAMEBUFFER, fbo->name, name);
        ok = err == GL_NO_ERROR && glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }
    // Runs on success and on failure alike, so creating a frame buffer in the middle of a pass
    // does not redirect the draws that follow.
    glBindFramebuffer(GL_FRAMEBUFFER, boundFramebufferName());
    glGetError();
    if (!ok) {
        if (fbo->name)
            glDeleteFramebuffers(1, &fbo->name);
        for (TTexture*& t : fbo->colour) {
            // The textures go through the deferred queue, while the frame buffer's GL name and
            // wrapper are deleted at once.
            deleteTextureDeferred(t);
            t = nullptr;
        }
        deleteTextureDeferred(fbo->depth);
        delete fbo;
        return nullptr;
    }
    return fbo;
}

// Binds the target for drawing and records what is bound. A negative attachment binds the whole
// frame buffer, 0 and up picks one colour attachment, and a null fbo selects the back buffer. A
// depthFbo lends its depth in place of the fbo's own.
void TRendererOpenGL::setFbo(TFbo* fbo, int attachment, TFbo* depthFbo)
{
    mBoundFbo = fbo;
    mBoundDepthFbo = depthFbo;
    mBoundAttachment = attachment;
    // Cleared first because the branches below fill only the slots they use; 0 stands for no
    // attachment.
    memset(mBoundColourFormats, 0, sizeof mBoundColourFormats);
    GLenum err = GL_NO_ERROR;
    if (!fbo) {
        mBoundAttachment = -1;
        mBoundDepthFormat = 0;
        GL_CHECKED(err, glBindFramebuffer(GL_FRAMEBUFFER, mBackFramebuffer));
        GL_CHECKED(err, glDisable(GL_FRAMEBUFFER_SRGB));
        GL_CHECKED(err, glViewport(0, 0, GLsizei(mOutputWidth), GLsizei(mOutputHeight)));
        return;
    }
    // A full bind attaches this depth to the frame buffer object itself, and GL keeps it there.
    // Attaching again on each bind brings the fbo's own depth back after an earlier call had lent
    // it another one.
    TTexture* depth = depthFbo ? depthFbo->depth : fbo->depth;
    bool srgb = false;
    const auto attachDepth = [&](GLenum& e) {
        if (!depth)
            return;
        const GLuint name = static_cast<TTextureOpenGL*>(depth)->name;
        GL_CHECKED(e, glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, name, 0));
        if (depth->desc.format == TF_D24_UNORM_S8_UINT)
            GL_CHECKED(e, glFramebufferTexture2D(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_TEXTURE_2D, name, 0));
    };
    if (attachment < 0) {
        GL_CHECKED(err, glBindFramebuffer(GL_FRAMEBUFFER, static_cast<TFboOpenGL*>(fbo)->name));
        attachDepth(err);
        for (uint32_t i = 0; i < fbo->desc.colourCount && i < 8; i++)
            mBoundColourFormats[i] = fbo->colour[i] ? fbo->colour[i]->desc.format : 0;
        // One switch covers the whole frame buffer, so a single sRGB format turns it on. GL
        // converts only writes to attachments that are sRGB themselves, so linear ones beside them
        // are unaffected.
        for (uint32_t format : fbo->desc.colourFormats)
            srgb = srgb || isSrgbFormat(format);
    } else {
        GL_CHECKED(err, glBindFramebuffer(GL_FRAMEBUFFER, partialFbo));
        // An index at or past kMaxColour leaves the colour empty and binds depth alone. Attaching
        // name 0 below then removes the colour left from an earlier partial bind.
        TTexture* colour = attachment < TFboDesc::kMaxColour ? fbo->colour[attachment] : nullptr;
        GL_CHECKED(err, glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                                               colour ? static_cast<TTextureOpenGL*>(colour)->name : 0, 0));
        if (depth) {
            attachDepth(err);
        } else {
            // The partial frame buffer must not keep a depth from an earlier bind.
            GL_CHECKED(err, glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, 0, 0));
        }
        // The chosen texture sits at attachment 0 whatever its index was. With attachment 2,
        // shader output 0 writes colour[2], and its format is recorded in slot 0.
        const GLenum drawBuffer = GL_COLOR_ATTACHMENT0;
        GL_CHECKED(err, glDrawBuffers(1, &drawBuffer));
        mBoundColourFormats[0] = colour ? colour->desc.format : 0;
        srgb = attachment < TFboDesc::kMaxColour && isSrgbFormat(fbo->desc.colourFormats[attachment]);
    }
    mBoundDepthFormat = depth ? depth->desc.format : 0;
    if (srgb)
        GL_CHECKED(err, glEnable(GL_FRAMEBUFFER_SRGB));
    else
        GL_CHECKED(err, glDisable(GL_FRAMEBUFFER_SRGB));
    GL_CHECKED(err, glViewport(0, 0, GLsizei(fbo->desc.width), GLsizei(fbo->desc.height)));
}

void TRendererOpenGL::blitFbo(TFbo* dst, TFbo* src, int srcAttachment)
{
    if (!dst || !src)
        return;
    GLenum err = GL_NO_ERROR;
    const GLuint srcName = static_cast<TFboOpenGL*>(src)->name;
    // The named calls work on the two objects directly, so the bound frame buffer stays as it was.
    // The read buffer is state of the source object and keeps this selection after the blit.
    GL_CHECKED(err, glNamedFramebufferReadBuffer(srcName, GL_COLOR_ATTACHMENT0 + GLenum(srcAttachment)));
    GL_CHECKED(err, glBlitNamedFramebuffer(srcName, static_cast<TFboOpenGL*>(dst)->name, 0, 0, GLint(dst->desc.width),
                                           GLint(dst->desc.height), 0, 0, GLint(dst->desc.width),
                                           GLint(dst->desc.height), GL_COLOR_BUFFER_BIT, GL_NEAREST));
}

// ---- Clears ---------------------------------------------------------------------------------

void TRendererOpenGL::clear(bool colour, bool depth, bool stencil, const TColor* value)
{
    GLenum err = GL_NO_ERROR;
    // The clear colour is context state: with a null value the clear uses the colour set last,
    // possibly by clearTexture.
    if (colour && value)
        GL_CHECKED(err, glClearColor(value->r, value->g, value->b, value->a));
    const GLbitfield bits = (colour ? GL_COLOR_BUFFER_BIT : 0) | (depth ? GL_DEPTH_BUFFER_BIT : 0) |
                            (stencil ? GL_STENCIL_BUFFER_BIT : 0);
    if (bits)
        GL_CHECKED(err, glClear(bits));
}

void TRendererOpenGL::clearTexture(TTexture* texture, const TColor* colour)
{
    GLenum err = GL_NO_ERROR;
    // Works through a separate frame buffer so that the one bound for drawing keeps its
    // attachments. A null or depth texture is not cleared, and the binding is still put back.
    GL_CHECKED(err, glBindFramebuffer(GL_FRAMEBUFFER, clearFbo));
    if (texture && !isDepthFormat(texture->desc.format)) {
        const GLenum drawBuffer = GL_COLOR_ATTACHMENT0;
        GL_CHECKED(err, glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                                               static_cast<TTextureOpenGL*>(texture)->name, 0));
        GL_CHECKED(err, glDrawBuffers(1, &drawBuffer));
        if (colour)
            GL_CHECKED(err, glClearColor(colour->r, colour->g, colour->b, colour->a));
        GL_CHECKED(err, glClear(GL_COLOR_BUFFER_BIT));
    }
    glBindFramebuffer(GL_FRAMEBUFFER, boundFramebufferName());
    glGetError();
}

// ---- Transient memory -----------------------------------------------------------------------

void TRendererOpenGL::allocTransient(TTransientAlloc* out, uint32_t size, uint32_t alignment)
{
    if (!out)
        return;
    *out = TTransientAlloc();
    // A request larger than a page could not be placed in one buffer. On this and the other early
    // returns out stays in its default state, so callers must check it before writing.
    if (size == 0 || size > kTransientPageSize)
        return;
    FrameContext& frame = mFrameContexts[mFrameIndex];
    // Alignments that are not powers of two (0 included) are taken as 1.
    const uint64_t a = alignment && (alignment & (alignment - 1)) == 0 ? alignment : 1;
    // Rounds up to the next multiple of a. With offset 300 and alignment 256, (300 + 255) & ~255
    // gives 512. The mask works only for powers of two, hence the fallback to 1 above.
    uint64_t o = (uint64_t(frame.mTransientOffset) + a - 1) & ~(a - 1);
    // An allocation must lie in one page, as each page is a separate GL buffer. If 100 bytes are
    // left and 300 are asked for, the start moves to the next page and the 100 stay unused. A
    // range ending exactly on a page boundary also moves on.
    if (o / kTransientPageSize != (o + size) / kTransientPageSize)
        o = (o + size) / kTransientPageSize * kTransientPageSize;
    const uint64_t page = o / kTransientPageSize;
    // The offset runs in 32 bits: 4095 pages of a frame are more than any frame may use.
    if (page >= 4095)
        return;
    while (uint64_t(frame.mTransientPages.count()) <= page) {
        TBufferDesc desc;
        desc.bindFlags = 15;
        desc.memory = TBufferDesc::kMemoryUpload;
        desc.size = kTransientPageSize;
        TBufferOpenGL* buffer =
            makeBuffer(desc, nullptr, (TString("Persistent mapped buffer #") + frame.mTransientPages.count()).c_str());
        // A page without a mapping is useless, as callers write through the cpu pointer. The
        // frame's offset has not moved yet, so a later request starts from the same place.
        if (!buffer || !buffer->mapped) {
            if (buffer) {
                glDeleteBuffers(1, &buffer->name);
                delete buffer;
            }
            return;
        }
        frame.mTransientPages.push(buffer);
    }
    TBufferOpenGL* buffer = frame.mTransientPages[int32_t(page)];
    out->buffer = buffer;
    // The frame's offset counts through its pages as one range. The quotient selects the buffer
    // and the remainder is the position inside it, which is what a GL bind call needs.
    out->offset = uint32_t(o % kTransientPageSize);
    out->cpu = static_cast<uint8_t*>(buffer->mapped) + out->offset;
    frame.mTransientOffset = uint32_t(o + size);
}

// ---- Release of queued objects --------------------------------------------------------------

bool TGPUResourceDeleterOpenGL::releasePending()
{
    // Must run where the GL context is current, since the delete calls act on it. The lists are
    // taken first and walked afterwards, so objects queued during the walk wait for the next call.
    takePending(mTaken);
    for (void* item : mTaken.items[kTextures]) {
        auto* texture = static_cast<TTextureOpenGL*>(item);
        bool deletable = true;
        // A resident handle is withdrawn before its texture is deleted. If GL reports an error,
        // the GL name is kept and only the wrapper is freed. The function pointer is tested
        // because GLEW leaves it null when the extension is absent.
        if ((texture->desc.flags & TTextureDesc::kFlagBindless) && texture->bindless != TTexture::kNoBindlessHandle &&
            glMakeTextureHandleNonResidentARB) {
            glMakeTextureHandleNonResidentARB(texture->bindless);
            deletable = glGetError() == GL_NO_ERROR;
        }
        if (deletable)
            glDeleteTextures(1, &texture->name);
        delete texture;
    }
    for (void* item : mTaken.items[kIndexBuffers]) {
        auto* buffer = static_cast<TIndexBufferOpenGL*>(item);
        glDeleteBuffers(1, &buffer->name);
        delete buffer;
    }
    for (void* item : mTaken.items[kVertexBuffers]) {
        auto* buffer = static_cast<TVertexBufferOpenGL*>(item);
        glDeleteBuffers(1, &buffer->name);
        delete buffer;
    }
    for (void* item : mTaken.items[kBuffers]) {
        auto* buffer = static_cast<TBufferOpenGL*>(item);
        // Persistently mapped buffers need no separate unmap: deleting a GL buffer ends its
        // mapping, and the pointer in mapped must not be used after this.
        glDeleteBuffers(1, &buffer->name);
        delete buffer;
    }
    for (void* item : mTaken.items[kFbos]) {
        auto* fbo = static_cast<TFboOpenGL*>(item);
        glDeleteFramebuffers(1, &fbo->name);
        // Textures still attached (a frame buffer queued without releaseFbo) follow one cycle later.
        for (TTexture*& t : fbo->colour) {
            // The slots are cleared once handed over, so the textures belong to the queue before
            // the frame buffer wrapper is freed.
            deleteTextureDeferred(t);
            t = nullptr;
        }
        deleteTextureDeferred(fbo->depth);
        deleteTextureDeferred(fbo->depth2);
        delete fbo;
    }
    for (void* item : mTaken.items[kGfxPipelines]) {
        auto* pipeline = static_cast<TGfxPipelineOpenGL*>(item);
        glDeleteProgram(pipeline->mProgram);
        delete pipeline;
    }
    // Compute pipelines are never made by this back end; anything queued there stays.
    for (void* item : mTaken.items[kComputePipelines])
        pushComputePipeline(static_cast<TComputePipeline*>(item));
    glGetError();
    return true;
}

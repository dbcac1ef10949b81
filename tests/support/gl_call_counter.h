// Counts the OpenGL calls the engine makes, for checks that a path issues none. Included by
// exactly one source file of a program: it defines the OpenGL 1.1 entry points the back end
// uses, which the program's own (static) engine code then calls instead of the system
// library's, and forwards each to the real one; the newer entry points are reached through
// GLEW's function pointers, which install() wraps the same way. Counting is cheap and always
// on; single-threaded use.
#pragma once

#include <GL/glew.h>
#include <dlfcn.h>

#include <cstdint>

namespace glcount {

inline uint64_t calls = 0;

template <typename F>
F real(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace glcount

#define GLCOUNT_WRAP_11(ret, name, params, args)                                   \
    extern "C" ret GLAPIENTRY name params                                          \
    {                                                                              \
        static auto forward = glcount::real<ret(GLAPIENTRY*) params>(#name);       \
        glcount::calls++;                                                          \
        return forward args;                                                       \
    }

GLCOUNT_WRAP_11(void, glEnable, (GLenum cap), (cap))
GLCOUNT_WRAP_11(void, glDisable, (GLenum cap), (cap))
GLCOUNT_WRAP_11(GLenum, glGetError, (void), ())
GLCOUNT_WRAP_11(void, glBlendFunc, (GLenum s, GLenum d), (s, d))
GLCOUNT_WRAP_11(void, glDepthFunc, (GLenum f), (f))
GLCOUNT_WRAP_11(void, glDepthMask, (GLboolean m), (m))
GLCOUNT_WRAP_11(void, glStencilFunc, (GLenum f, GLint r, GLuint m), (f, r, m))
GLCOUNT_WRAP_11(void, glStencilOp, (GLenum a, GLenum b, GLenum c), (a, b, c))
GLCOUNT_WRAP_11(void, glStencilMask, (GLuint m), (m))
GLCOUNT_WRAP_11(void, glColorMask, (GLboolean r, GLboolean g, GLboolean b, GLboolean a), (r, g, b, a))
GLCOUNT_WRAP_11(void, glCullFace, (GLenum m), (m))
GLCOUNT_WRAP_11(void, glPolygonMode, (GLenum f, GLenum m), (f, m))
GLCOUNT_WRAP_11(void, glPolygonOffset, (GLfloat f, GLfloat u), (f, u))
GLCOUNT_WRAP_11(void, glBindTexture, (GLenum t, GLuint n), (t, n))
GLCOUNT_WRAP_11(void, glTexParameteri, (GLenum t, GLenum p, GLint v), (t, p, v))
GLCOUNT_WRAP_11(void, glScissor, (GLint x, GLint y, GLsizei w, GLsizei h), (x, y, w, h))

#undef GLCOUNT_WRAP_11

namespace glcount {

// GLEW's pointers, wrapped: each keeps the original and counts.
#define GLCOUNT_WRAP_EXT(pointer, type, params, args)        \
    inline type original_##pointer = nullptr;                 \
    inline void GLAPIENTRY counted_##pointer params           \
    {                                                         \
        calls++;                                              \
        original_##pointer args;                              \
    }

GLCOUNT_WRAP_EXT(__glewUseProgram, PFNGLUSEPROGRAMPROC, (GLuint p), (p))
GLCOUNT_WRAP_EXT(__glewBindBuffer, PFNGLBINDBUFFERPROC, (GLenum t, GLuint b), (t, b))
GLCOUNT_WRAP_EXT(__glewBindBufferRange, PFNGLBINDBUFFERRANGEPROC, (GLenum t, GLuint i, GLuint b, GLintptr o, GLsizeiptr s), (t, i, b, o, s))
GLCOUNT_WRAP_EXT(__glewBlendFuncSeparate, PFNGLBLENDFUNCSEPARATEPROC, (GLenum a, GLenum b, GLenum c, GLenum d), (a, b, c, d))
GLCOUNT_WRAP_EXT(__glewActiveTexture, PFNGLACTIVETEXTUREPROC, (GLenum t), (t))
GLCOUNT_WRAP_EXT(__glewVertexAttribPointer, PFNGLVERTEXATTRIBPOINTERPROC,
                 (GLuint i, GLint s, GLenum t, GLboolean n, GLsizei st, const void* p), (i, s, t, n, st, p))
GLCOUNT_WRAP_EXT(__glewEnableVertexAttribArray, PFNGLENABLEVERTEXATTRIBARRAYPROC, (GLuint i), (i))
GLCOUNT_WRAP_EXT(__glewDisableVertexAttribArray, PFNGLDISABLEVERTEXATTRIBARRAYPROC, (GLuint i), (i))

#undef GLCOUNT_WRAP_EXT

// Wraps GLEW's pointers once a context has loaded them (after the back end's init).
inline void install()
{
#define GLCOUNT_INSTALL(pointer)                   \
    if (pointer != counted_##pointer) {            \
        original_##pointer = pointer;              \
        pointer = counted_##pointer;               \
    }
    GLCOUNT_INSTALL(__glewUseProgram)
    GLCOUNT_INSTALL(__glewBindBuffer)
    GLCOUNT_INSTALL(__glewBindBufferRange)
    GLCOUNT_INSTALL(__glewBlendFuncSeparate)
    GLCOUNT_INSTALL(__glewActiveTexture)
    GLCOUNT_INSTALL(__glewVertexAttribPointer)
    GLCOUNT_INSTALL(__glewEnableVertexAttribArray)
    GLCOUNT_INSTALL(__glewDisableVertexAttribArray)
#undef GLCOUNT_INSTALL
}

} // namespace glcount

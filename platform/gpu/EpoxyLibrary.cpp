// libepoxy, bound on the GPU layer's first call: a mode that never makes a device ("--version",
// a conversion) never loads it. libepoxy's start alone costs about 2 ms (seven thousand
// relocations), a fifth of "--version".
//
// libepoxy keeps each GL and EGL entry point as a pointer variable (epoxy_glBindTexture and so
// on; its header turns glBindTexture into that name), which it points at the driver's function
// on the first call. The layer's calls go through variables of ours of the same names, hidden
// in the executable; each points at a forwarder that calls through libepoxy's variable, so
// libepoxy still chooses and caches the driver's function. Its three plain functions have
// ordinary forwarders.
#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <iterator>

#include "dynlib/LazyLibrary.h"

// Every entry point the layer calls, by its GL or EGL name.
#define LUMORA_EPOXY_POINTERS(X)         \
    X(eglBindAPI)                        \
    X(eglChooseConfig)                   \
    X(eglCreateContext)                  \
    X(eglCreatePlatformWindowSurfaceEXT) \
    X(eglDestroyContext)                 \
    X(eglDestroySurface)                 \
    X(eglGetConfigAttrib)                \
    X(eglGetCurrentContext)              \
    X(eglGetCurrentSurface)              \
    X(eglGetError)                       \
    X(eglGetPlatformDisplayEXT)          \
    X(eglInitialize)                     \
    X(eglMakeCurrent)                    \
    X(eglQueryAPI)                       \
    X(eglSwapBuffers)                    \
    X(eglSwapInterval)                   \
    X(glActiveTexture)                   \
    X(glAttachShader)                    \
    X(glBindBuffer)                      \
    X(glBindBufferBase)                  \
    X(glBindFramebuffer)                 \
    X(glBindSampler)                     \
    X(glBindTexture)                     \
    X(glBindVertexArray)                 \
    X(glBlendColor)                      \
    X(glBlendEquationSeparate)           \
    X(glBlendFuncSeparate)               \
    X(glBlitFramebuffer)                 \
    X(glBufferData)                      \
    X(glBufferSubData)                   \
    X(glCheckFramebufferStatus)          \
    X(glClear)                           \
    X(glClearBufferfv)                   \
    X(glClearColor)                      \
    X(glColorMask)                       \
    X(glCompileShader)                   \
    X(glCopyBufferSubData)               \
    X(glCreateProgram)                   \
    X(glCreateShader)                    \
    X(glCullFace)                        \
    X(glDeleteBuffers)                   \
    X(glDeleteFramebuffers)              \
    X(glDeleteProgram)                   \
    X(glDeleteSamplers)                  \
    X(glDeleteShader)                    \
    X(glDeleteTextures)                  \
    X(glDeleteVertexArrays)              \
    X(glDepthRange)                      \
    X(glDisable)                         \
    X(glDisableVertexAttribArray)        \
    X(glDrawArrays)                      \
    X(glDrawBuffer)                      \
    X(glDrawElementsBaseVertex)          \
    X(glEnable)                          \
    X(glEnableVertexAttribArray)         \
    X(glFinish)                          \
    X(glFlush)                           \
    X(glFramebufferTexture2D)            \
    X(glFrontFace)                       \
    X(glGenBuffers)                      \
    X(glGenFramebuffers)                 \
    X(glGenSamplers)                     \
    X(glGenTextures)                     \
    X(glGenVertexArrays)                 \
    X(glGenerateMipmap)                  \
    X(glGetActiveUniformBlockiv)         \
    X(glGetAttribLocation)               \
    X(glGetBufferSubData)                \
    X(glGetError)                        \
    X(glGetGraphicsResetStatus)          \
    X(glGetIntegerv)                     \
    X(glGetProgramInfoLog)               \
    X(glGetProgramiv)                    \
    X(glGetShaderInfoLog)                \
    X(glGetShaderiv)                     \
    X(glGetString)                       \
    X(glGetTexImage)                     \
    X(glGetUniformLocation)              \
    X(glLinkProgram)                     \
    X(glPixelStorei)                     \
    X(glPolygonMode)                     \
    X(glSamplerParameterf)               \
    X(glSamplerParameterfv)              \
    X(glSamplerParameteri)               \
    X(glScissor)                         \
    X(glShaderSource)                    \
    X(glTexImage2D)                      \
    X(glTexParameteri)                   \
    X(glTexStorage2D)                    \
    X(glTexSubImage2D)                   \
    X(glUniform2f)                       \
    X(glUniformBlockBinding)             \
    X(glUseProgram)                      \
    X(glVertexAttribIPointer)            \
    X(glVertexAttribPointer)             \
    X(glViewport)

#define LUMORA_EPOXY_FUNCTIONS(X)                                               \
    X(bool, epoxy_has_egl_extension, (EGLDisplay a0, const char* a1), (a0, a1)) \
    X(bool, epoxy_has_gl_extension, (const char* a0), (a0))                     \
    X(int, epoxy_gl_version, (void), ())

namespace {

#define LUMORA_EPOXY_POINTER_SYMBOL(name) "epoxy_" #name,
constexpr const char* kSymbols[] = {LUMORA_EPOXY_POINTERS(LUMORA_EPOXY_POINTER_SYMBOL)
                                        LUMORA_EPOXY_FUNCTIONS(LUMORA_DYNLIB_SYMBOL)};

lumora::dynlib::LazyLibrary& Epoxy() {
    // Never destroyed: threads may still call in while the process exits.
    static auto* library = new lumora::dynlib::LazyLibrary({"libepoxy.so.0"}, kSymbols,
                                                           std::size(kSymbols), "libepoxy0");
    return *library;
}

// The forwarder for the entry point at `Index`, of libepoxy's pointer type: it reads libepoxy's
// variable at every call, since libepoxy replaces its value on the first one.
template <size_t Index, class Pointer>
struct Through;
template <size_t Index, class Ret, class... Args>
struct Through<Index, Ret (*)(Args...)> {
    static Ret Call(Args... args) {
        return (*static_cast<Ret (**)(Args...)>(Epoxy().Function(Index)))(args...);
    }
};

}  // namespace

#define LUMORA_EPOXY_POINTER(name)                                    \
    LUMORA_DYNLIB_HIDDEN(epoxy_##name)                                \
    decltype(epoxy_##name) epoxy_##name =                             \
        &Through<::lumora::dynlib::IndexOf(kSymbols, "epoxy_" #name), \
                 decltype(epoxy_##name)>::Call;
#define LUMORA_EPOXY_FORWARD(Ret, Name, Params, Args) \
    LUMORA_DYNLIB_FORWARD(Epoxy(), kSymbols, Ret, Name, Params, Args)

extern "C" {
LUMORA_EPOXY_POINTERS(LUMORA_EPOXY_POINTER)
LUMORA_EPOXY_FUNCTIONS(LUMORA_EPOXY_FORWARD)
}

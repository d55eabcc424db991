// The OpenGL 3.3 core entry points the renderer calls, looked up through the platform layer
// when the context is made. Only render_gl/ includes this header; the pointers carry the GL
// names inside the namespace `glapi`, so calls read as plain OpenGL.
#pragma once

#include <GL/glcorearb.h>

// Every entry point once: REQUIRED ones make start-up fail when missing, OPTIONAL ones may stay
// null (their users test them).
#define KORV_GL_ENTRY_POINTS(REQUIRED, OPTIONAL)                                        \
    REQUIRED(PFNGLCREATESHADERPROC, glCreateShader)                                     \
    REQUIRED(PFNGLSHADERSOURCEPROC, glShaderSource)                                     \
    REQUIRED(PFNGLCOMPILESHADERPROC, glCompileShader)                                   \
    REQUIRED(PFNGLGETSHADERIVPROC, glGetShaderiv)                                       \
    REQUIRED(PFNGLGETSHADERINFOLOGPROC, glGetShaderInfoLog)                             \
    REQUIRED(PFNGLDELETESHADERPROC, glDeleteShader)                                     \
    REQUIRED(PFNGLCREATEPROGRAMPROC, glCreateProgram)                                   \
    REQUIRED(PFNGLATTACHSHADERPROC, glAttachShader)                                     \
    REQUIRED(PFNGLLINKPROGRAMPROC, glLinkProgram)                                       \
    REQUIRED(PFNGLGETPROGRAMIVPROC, glGetProgramiv)                                     \
    REQUIRED(PFNGLGETPROGRAMINFOLOGPROC, glGetProgramInfoLog)                           \
    REQUIRED(PFNGLUSEPROGRAMPROC, glUseProgram)                                         \
    REQUIRED(PFNGLGETUNIFORMLOCATIONPROC, glGetUniformLocation)                         \
    REQUIRED(PFNGLGETUNIFORMFVPROC, glGetUniformfv)                                     \
    REQUIRED(PFNGLGETUNIFORMIVPROC, glGetUniformiv)                                     \
    REQUIRED(PFNGLUNIFORM1IPROC, glUniform1i)                                           \
    REQUIRED(PFNGLUNIFORM1FPROC, glUniform1f)                                           \
    REQUIRED(PFNGLUNIFORM2IPROC, glUniform2i)                                           \
    REQUIRED(PFNGLUNIFORM4IPROC, glUniform4i)                                           \
    REQUIRED(PFNGLUNIFORM2FPROC, glUniform2f)                                           \
    REQUIRED(PFNGLUNIFORM4FPROC, glUniform4f)                                           \
    REQUIRED(PFNGLUNIFORM3FPROC, glUniform3f)                                           \
    REQUIRED(PFNGLUNIFORM4FVPROC, glUniform4fv)                                         \
    REQUIRED(PFNGLBLENDCOLORPROC, glBlendColor)                                         \
    REQUIRED(PFNGLBLENDFUNCSEPARATEPROC, glBlendFuncSeparate)                           \
    REQUIRED(PFNGLBLENDEQUATIONSEPARATEPROC, glBlendEquationSeparate)                   \
    REQUIRED(PFNGLGENVERTEXARRAYSPROC, glGenVertexArrays)                               \
    REQUIRED(PFNGLBINDVERTEXARRAYPROC, glBindVertexArray)                               \
    REQUIRED(PFNGLACTIVETEXTUREPROC, glActiveTexture)                                   \
    REQUIRED(PFNGLGENBUFFERSPROC, glGenBuffers)                                         \
    REQUIRED(PFNGLDELETEBUFFERSPROC, glDeleteBuffers)                                   \
    REQUIRED(PFNGLDELETEVERTEXARRAYSPROC, glDeleteVertexArrays)                         \
    REQUIRED(PFNGLBINDBUFFERPROC, glBindBuffer)                                         \
    REQUIRED(PFNGLBUFFERDATAPROC, glBufferData)                                         \
    REQUIRED(PFNGLVERTEXATTRIBPOINTERPROC, glVertexAttribPointer)                       \
    REQUIRED(PFNGLENABLEVERTEXATTRIBARRAYPROC, glEnableVertexAttribArray)               \
    REQUIRED(PFNGLBINDFRAGDATALOCATIONINDEXEDPROC, glBindFragDataLocationIndexed)       \
    REQUIRED(PFNGLGENFRAMEBUFFERSPROC, glGenFramebuffers)                               \
    REQUIRED(PFNGLBINDFRAMEBUFFERPROC, glBindFramebuffer)                               \
    REQUIRED(PFNGLDELETEFRAMEBUFFERSPROC, glDeleteFramebuffers)                         \
    REQUIRED(PFNGLFRAMEBUFFERTEXTURE2DPROC, glFramebufferTexture2D)                     \
    REQUIRED(PFNGLCHECKFRAMEBUFFERSTATUSPROC, glCheckFramebufferStatus)                 \
    REQUIRED(PFNGLBLITFRAMEBUFFERPROC, glBlitFramebuffer)                               \
    REQUIRED(PFNGLGENRENDERBUFFERSPROC, glGenRenderbuffers)                             \
    REQUIRED(PFNGLDELETERENDERBUFFERSPROC, glDeleteRenderbuffers)                       \
    REQUIRED(PFNGLBINDRENDERBUFFERPROC, glBindRenderbuffer)                             \
    REQUIRED(PFNGLRENDERBUFFERSTORAGEPROC, glRenderbufferStorage)                       \
    REQUIRED(PFNGLFRAMEBUFFERRENDERBUFFERPROC, glFramebufferRenderbuffer)               \
    REQUIRED(PFNGLGETSTRINGPROC, glGetString)                                           \
    REQUIRED(PFNGLGETINTEGERVPROC, glGetIntegerv)                                       \
    REQUIRED(PFNGLGETERRORPROC, glGetError)                                             \
    REQUIRED(PFNGLENABLEPROC, glEnable)                                                 \
    REQUIRED(PFNGLDISABLEPROC, glDisable)                                               \
    REQUIRED(PFNGLVIEWPORTPROC, glViewport)                                             \
    REQUIRED(PFNGLSCISSORPROC, glScissor)                                               \
    REQUIRED(PFNGLCLEARPROC, glClear)                                                   \
    REQUIRED(PFNGLCLEARCOLORPROC, glClearColor)                                         \
    REQUIRED(PFNGLCLEARSTENCILPROC, glClearStencil)                                     \
    REQUIRED(PFNGLCLEARDEPTHPROC, glClearDepth)                                         \
    REQUIRED(PFNGLCLEARBUFFERUIVPROC, glClearBufferuiv)                                 \
    REQUIRED(PFNGLSTENCILMASKPROC, glStencilMask)                                       \
    REQUIRED(PFNGLSTENCILFUNCPROC, glStencilFunc)                                       \
    REQUIRED(PFNGLSTENCILOPPROC, glStencilOp)                                           \
    REQUIRED(PFNGLCOLORMASKPROC, glColorMask)                                           \
    REQUIRED(PFNGLGENTEXTURESPROC, glGenTextures)                                       \
    REQUIRED(PFNGLDELETETEXTURESPROC, glDeleteTextures)                                 \
    REQUIRED(PFNGLBINDTEXTUREPROC, glBindTexture)                                       \
    REQUIRED(PFNGLTEXIMAGE2DPROC, glTexImage2D)                                         \
    REQUIRED(PFNGLTEXSUBIMAGE2DPROC, glTexSubImage2D)                                   \
    REQUIRED(PFNGLTEXPARAMETERIPROC, glTexParameteri)                                   \
    REQUIRED(PFNGLPIXELSTOREIPROC, glPixelStorei)                                       \
    REQUIRED(PFNGLREADPIXELSPROC, glReadPixels)                                         \
    REQUIRED(PFNGLDRAWARRAYSPROC, glDrawArrays)                                         \
    REQUIRED(PFNGLFINISHPROC, glFinish)                                                 \
    REQUIRED(PFNGLFLUSHPROC, glFlush)                                                   \
    REQUIRED(PFNGLREADBUFFERPROC, glReadBuffer)                                         \
    REQUIRED(PFNGLLINEWIDTHPROC, glLineWidth)                                           \
    REQUIRED(PFNGLBUFFERSUBDATAPROC, glBufferSubData)                                   \
    REQUIRED(PFNGLDEPTHMASKPROC, glDepthMask)                                           \
    REQUIRED(PFNGLDEPTHFUNCPROC, glDepthFunc)                                           \
    REQUIRED(PFNGLISENABLEDPROC, glIsEnabled)                                           \
    REQUIRED(PFNGLGETTEXPARAMETERIVPROC, glGetTexParameteriv)                           \
    REQUIRED(PFNGLGETTEXLEVELPARAMETERIVPROC, glGetTexLevelParameteriv)                 \
    REQUIRED(PFNGLGETBOOLEANVPROC, glGetBooleanv)                                       \
    OPTIONAL(PFNGLGENQUERIESPROC, glGenQueries)                                         \
    OPTIONAL(PFNGLDELETEQUERIESPROC, glDeleteQueries)                                   \
    OPTIONAL(PFNGLBEGINQUERYPROC, glBeginQuery)                                         \
    OPTIONAL(PFNGLENDQUERYPROC, glEndQuery)                                             \
    OPTIONAL(PFNGLGETQUERYOBJECTUI64VPROC, glGetQueryObjectui64v)                       \
    OPTIONAL(PFNGLGETQUERYOBJECTIVPROC, glGetQueryObjectiv)                             \
    OPTIONAL(PFNGLQUERYCOUNTERPROC, glQueryCounter)                                     \
    OPTIONAL(PFNGLDELETEPROGRAMPROC, glDeleteProgram)                                   \
    OPTIONAL(PFNGLMAPBUFFERPROC, glMapBuffer)                                           \
    OPTIONAL(PFNGLUNMAPBUFFERPROC, glUnmapBuffer)                                       \
    OPTIONAL(PFNGLFENCESYNCPROC, glFenceSync)                                           \
    OPTIONAL(PFNGLWAITSYNCPROC, glWaitSync)                                             \
    OPTIONAL(PFNGLDELETESYNCPROC, glDeleteSync)

namespace glapi {
// Turns one list entry into one declaration: the pair PFNGLCLEARPROC, glClear becomes "extern
// PFNGLCLEARPROC glClear;". The extern matters because every source file including this header
// sees the declaration, while the single definition of each pointer is in gl_api.cpp, expanded
// from the same list. A new entry point therefore needs only one new line in the list, and
// declaration, definition, loading and clearing follow from it. The type must be the one matching
// the name, because the looked-up address is cast to it unchecked.
#define KORV_GL_DECLARE(type, name) extern type name;
// Both roles expand alike, so the compiler cannot tell an optional entry point from a required
// one: a call to glFenceSync, glMapBuffer or even glDeleteProgram builds without complaint and
// needs a null test at run time. The pointers are one set for the whole process, not one per
// context. They share their names with the prototypes that glcorearb.h declares when
// GL_GLEXT_PROTOTYPES is defined; with that macro set, the using directive below would make
// unqualified calls such as glClear ambiguous.
KORV_GL_ENTRY_POINTS(KORV_GL_DECLARE, KORV_GL_DECLARE)
#undef KORV_GL_DECLARE
}  // namespace glapi

using namespace glapi;

// Looks every entry point up in the current context's driver. Returns null when all required
// ones were found, else the name of the first one missing (the optional ones may stay null).
const char* gl_load_entry_points();
// Forgets them all (after the context is gone).
void gl_clear_entry_points();

// Entry-point lookup of the OpenGL renderer (see gl_api.h).
#include "render_gl/gl_api.h"

#include "platform/gl_context.h"

namespace glapi {
// The macro carries its own semicolon because the list puts no separator between entries. Each
// pointer starts as null, so an entry point has no usable address until gl_load_entry_points has
// run.
#define KORV_GL_DEFINE(type, name) type name = nullptr;
// The same macro serves both roles because required and optional pointers are stored alike; the
// two differ only during loading.
KORV_GL_ENTRY_POINTS(KORV_GL_DEFINE, KORV_GL_DEFINE)
#undef KORV_GL_DEFINE
}  // namespace glapi

// Runs through the entire list even after a miss, so every pointer ends up holding this lookup's
// result, and a second call overwrites whatever an earlier one stored. The returned name is a
// string literal made by the preprocessor, so it stays valid for the whole run and must not be
// freed.
const char* gl_load_entry_points()
{
    // Stays null as long as each required lookup succeeds, which is what the caller reads as
    // success.
    const char* missing = nullptr;
// The test on missing keeps the earliest name: if glClear and glFinish both fail, the result is
// "glClear", since it stands earlier in the list.
#define KORV_GL_REQUIRED(type, name)                                                   \
    glapi::name = reinterpret_cast<type>(platform_gl_proc_address(#name));            \
    if (!glapi::name && !missing) missing = #name;
// A failed lookup leaves null here without touching missing, so a driver lacking glFenceSync still
// loads successfully.
#define KORV_GL_OPTIONAL(type, name) glapi::name = reinterpret_cast<type>(platform_gl_proc_address(#name));
    KORV_GL_ENTRY_POINTS(KORV_GL_REQUIRED, KORV_GL_OPTIONAL)
#undef KORV_GL_REQUIRED
#undef KORV_GL_OPTIONAL
    return missing;
}

// Afterwards a call through any of these pointers is a call through null, until
// gl_load_entry_points fills them again for a new context.
void gl_clear_entry_points()
{
// Optional pointers are cleared as well, so a null test on one of them cannot pass on an address
// left from the old context.
#define KORV_GL_CLEAR(type, name) glapi::name = nullptr;
    KORV_GL_ENTRY_POINTS(KORV_GL_CLEAR, KORV_GL_CLEAR)
#undef KORV_GL_CLEAR
}

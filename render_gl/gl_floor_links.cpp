// The OpenGL renderer's tables of the floors above it (see gl_texture_links.h,
// gl_overlay_links.h and gl_state_links.h).
#include "render_gl/gl_overlay_links.h"
#include "render_gl/gl_state_links.h"
#include "render_gl/gl_texture_links.h"

GlTextureLinks gl_texture_links = {};
GlOverlayLinks gl_overlay_links = {};
GlStateLinks gl_state_links = {};

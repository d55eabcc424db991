// The OpenGL renderer's table of host bring-up (see gl_host_links.h).
#include "render_gl/gl_host_links.h"

GlHostLinks gl_host_links = {};

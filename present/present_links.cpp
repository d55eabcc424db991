// The presentation's tables of the floors above it (present_gl_links.h, present_mod_links.h,
// render_pass_links.h).
#include "present/present_gl_links.h"
#include "present/present_mod_links.h"
#include "present/render_pass_links.h"

PresentGlLinks present_gl_links = {};
PresentModLinks present_mod_links = {};
RenderPassGuestLinks render_pass_guest_links = {};

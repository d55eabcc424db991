// The overlay compositor: on-screen overlays (the rewind strip, the save-state menu, the
// notices) are plain ARGB pictures made by their owners and drawn over the game picture by the
// presentation. The SDL 2D-renderer path draws them with streaming textures; any other
// presentation (the OpenGL present) takes them as one CPU picture from osd_compose_argb, or
// draws the providers' pictures itself. Emulation thread.
#pragma once

#include <cstdint>

struct PlatformRenderer;

// An overlay provider: the current picture (32-bit ARGB, rows of width x 4 bytes), or false
// with null, 0, 0 when it shows nothing.
typedef bool (*OsdImageProvider)(const uint32_t** pixels, int32_t* width, int32_t* height);

// Two further overlay slots the OpenGL presentation reads: never a picture here.
bool osd_provider_a(const uint32_t** pixels, int32_t* width, int32_t* height);
bool osd_provider_b(const uint32_t** pixels, int32_t* width, int32_t* height);
// Sent by the OpenGL presentation after presenting a frame with overlays (nothing to do here).
void osd_after_present();

// An overlay takes the keyboard and pad: the rewind overlay or the save-state menu is open.
bool osd_menu_wants_input();

// Draws the current overlays on the renderer's target: the rewind strip sliding up from the
// bottom edge, the notices and the save-state menu stretched over the whole output (the
// renderer's logical size when it has one). A null renderer does nothing.
void osd_compose_sdl(PlatformRenderer* renderer);
// Uploads an image into the texture of slot 0..2 (kept while its renderer and size stay) and
// draws it at (0, y) in target_w x target_h (the image's own size where those are not
// positive). Creation failures skip the overlay for the frame.
void osd_blit_image(PlatformRenderer* renderer, int slot, const uint32_t* pixels, int32_t width, int32_t height,
                    int32_t y, int32_t target_w, int32_t target_h);
// The same overlays alpha-blended over a CPU picture of width x height ARGB pixels (the
// OpenGL present can upload the result, tests compare it). False when no overlay is shown.
bool osd_compose_argb(uint32_t* pixels, int32_t width, int32_t height);

// Presents the held game picture once with the overlays over it (each pass of a modal menu
// loop): the notices' clock advances; with the OpenGL present's hold routine registered that
// routine repeats its last picture; otherwise the SDL renderer shows the last game frame with
// its last rectangles, then the overlays.
void menu_present_frame();
// The OpenGL present registers its hold routine (null: none, the SDL path presents).
void osd_set_gl_present_hold(void (*hold)());

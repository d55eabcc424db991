// Message boxes on SDL2 (see dialog.h).
#include "platform/dialog.h"

#include <SDL.h>

namespace {

PlatformMessageBoxHandler g_handler = nullptr;

}  // namespace

PlatformMessageBoxHandler platform_set_message_box_handler(PlatformMessageBoxHandler handler)
{
    const PlatformMessageBoxHandler previous = g_handler;
    g_handler = handler;
    return previous;
}

bool platform_show_message_box(PlatformMessageKind kind, const char* title, const char* text)
{
    if (g_handler) return g_handler(kind, title ? title : "", text ? text : "");
    const Uint32 flags = kind == k_platform_message_error     ? SDL_MESSAGEBOX_ERROR
                         : kind == k_platform_message_warning ? SDL_MESSAGEBOX_WARNING
                                                              : SDL_MESSAGEBOX_INFORMATION;
    return SDL_ShowSimpleMessageBox(flags, title ? title : "", text ? text : "", nullptr) == 0;
}

// Message boxes on SDL2 (see dialog.h).
#include "platform/dialog.h"

#include <SDL.h>

bool platform_show_message_box(PlatformMessageKind kind, const char* title, const char* text)
{
    const Uint32 flags = kind == k_platform_message_error     ? SDL_MESSAGEBOX_ERROR
                         : kind == k_platform_message_warning ? SDL_MESSAGEBOX_WARNING
                                                              : SDL_MESSAGEBOX_INFORMATION;
    return SDL_ShowSimpleMessageBox(flags, title ? title : "", text ? text : "", nullptr) == 0;
}

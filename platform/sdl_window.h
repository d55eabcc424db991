// The SDL object behind a platform window handle (platform/ only: it brings in SDL).
#pragma once

#include <SDL.h>

struct PlatformWindow {
    SDL_Window* w;
};

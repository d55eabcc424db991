// Host input's entry points for start-up and the frame pump.
#include "input/input.h"

#include "input/controls.h"
#include "input/event_pump.h"
#include "input/hotkeys.h"
#include "platform/host_input.h"

namespace {
bool s_sdl_up = false;
}

bool input_init(const char* program_path, const char* config_ini,
                const std::map<std::string, std::string>& port_settings, std::string* error)
{
    const char* sdl_error = nullptr;
    s_sdl_up = platform_input_init(&sdl_error);
    if (!s_sdl_up && error) *error = std::string("host input: SDL input did not start: ") + (sdl_error ? sdl_error : "");
    input_load_config(program_path);
    host_keymap(config_ini);
    input_apply_player_settings(port_settings);
    return s_sdl_up;
}

void input_pump_events()
{
    host_pump_events();
}

void input_sample_pads()
{
    input_poll_pads();
    input_update_rumble();
}

void input_shutdown()
{
    input_close_controllers();
    if (s_sdl_up) platform_input_quit();
    s_sdl_up = false;
}

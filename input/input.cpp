// Host input's entry points for start-up and the frame pump.
#include "input/input.h"

#include "input/controls.h"
#include "input/event_pump.h"
#include "input/hotkeys.h"
#include "platform/host_input.h"

namespace {
// Start-up reads the mapping and key files, then lays the configured dead zones and last the port
// settings over them, so later sources win. This flag carries from input_init to input_shutdown
// whether SDL came up, and shutdown quits it only then.
bool s_sdl_up = false;
}

namespace {

int32_t limited(int32_t deadzone) { return deadzone > 32767 ? 32767 : deadzone; }

// The configured dead zones over input.ini's: the ports' own, else the shared one.
void apply_deadzones(const InputDeadzones& d)
{
    // A negative base falls back to 3277, and a negative port value falls back to base: base 5000
    // with ports {-1, 40000} gives 5000 and 32767.
    const int32_t base = limited(d.base < 0 ? 3277 : d.base);
    for (int n = 0; n < 2; ++n) g_input_ports[n].deadzone = d.port[n] < 0 ? base : limited(d.port[n]);
    g_input_global_deadzone = g_input_ports[0].deadzone;
}

}  // namespace

bool input_init(const char* program_path, const char* config_ini,
                const std::map<std::string, std::string>& port_settings, const InputDeadzones* deadzones,
                std::string* error)
{
    const char* sdl_error = nullptr;
    s_sdl_up = platform_input_init(&sdl_error);
    if (!s_sdl_up && error) *error = std::string("host input: SDL input did not start: ") + (sdl_error ? sdl_error : "");
    input_load_config(program_path);
    host_keymap(config_ini);
    if (deadzones) apply_deadzones(*deadzones);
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

// Inert configuration hand-off: settings.toml and game_options.toml are read by the
// configuration subsystem, and the hand-off that gives their values to the other subsystems
// is not built yet; until then the game configuration's values (and the environment) are all
// a run uses.
#include "app/startup.h"

void app_apply_settings_toml(const std::string&) {}
void app_game_options_load(const std::string&) {}

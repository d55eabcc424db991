// Inert configuration hand-off: the user's settings.toml and the persistent game options are
// handed out by the configuration subsystem once it offers them; until then the game
// configuration's values (and the environment) are all a run uses.
#include "app/startup.h"

void app_apply_settings_toml(const std::string&) {}
void app_game_options_load(const std::string&) {}
void app_game_options_save() {}

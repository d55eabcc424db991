// Inert configuration hand-off: game_options.toml is read by the configuration subsystem, and
// the hand-off that gives its values (and the other subsystems' game.toml and settings.toml
// values) to their receivers is not built yet.
#include "app/startup.h"

void app_game_options_load(const std::string&) {}

// Host input: what start-up asks of it. Answered by input_inert.cpp until host input exists.
#pragma once

// Loads the host key map (hotkeys and the [KeyMap] section) from config.ini at path; null
// keeps the built-in defaults.
void host_keymap(const char* path);
// The path the last host_keymap call was given ("" for null); for tests.
const char* host_keymap_inert_path();

// The in-game settings pages: the F1 chooser, the display page (F2), the controllers page (F8)
// and the diagnostics box (F9), each a chain of ui_dialog boxes. Every choice is written as a
// key of the port settings (lumivar-port.ini, g_port_ini) and the file is saved at once; most
// choices apply at the next launch, the screen mode, the image fit and the players' settings
// at once. Capturing a gamepad element rebinds it in the port settings; capturing a key or a
// mouse button rebinds the keyboard player and rewrites keybinds.ini. Emulation thread; the
// guest does not run while a page is open.
#pragma once

#include <cstdint>

// Saves the port settings; on failure shows "Could not save settings. ..."; on success, with
// show_success, the "Saved. ..." box.
void settings_save_and_report(bool show_success);
void settings_chooser();
void display_settings_page();
void controller_settings_page();
void diagnostics_box();
// Runs the page of a dialog key (F1, F2, F8 or F9 keycode); false for any other key.
bool settings_dialog_for_key(int32_t keycode);

// The display-mode change of the Screen mode page: 0 windowed, 1 borderless, 2 exclusive;
// false with the reason on failure. Null restores the window's own (host_set_display_mode).
typedef bool (*SettingsDisplayModeFn)(int mode, const char** error);
void settings_set_display_mode_fn(SettingsDisplayModeFn fn);

// Captures one gamepad element for the port's open gamepad: the first button pressed after
// all buttons were seen released ("a", "dpup" ...), or a stick or trigger pushed beyond 18000
// ("leftx-", "lefttrigger+"). Escape cancels, the window's quit request ends it (left queued),
// and it gives up after 15 s or when the port's gamepad goes away. The window title says what
// is awaited. True with the element's name in out.
bool settings_capture_pad(int port, const char* control, char out[32]);
// Captures one key (its scancode, 1..511) or mouse button (513..517) for a keyboard binding:
// Escape cancels; quit and the 15 s limit as above. 0 when nothing was captured.
int32_t settings_capture_key(const char* control);

// The settings dialogs' primitive: a modal box with a title, a message and a row of buttons,
// drawn into a 640 x 480 ARGB picture that the overlay compositor puts over the held game
// picture (the window's SDL renderer, or osd_compose_argb for another presentation), and
// driven by the keyboard and the players' gamepads. The guest does not run while a box is
// shown. Emulation thread.
#pragma once

#include <cstdint>

constexpr int32_t k_ui_max_buttons = 16;
constexpr int32_t k_ui_label_chars = 63;   // longer labels are cut

// Shows the box until a button is chosen and returns its index (buttons are laid out left to
// right, wrapping into further rows; button i returns i), or -1 when no box can be shown (no
// window) or the box is closed without a button. Keys: arrows and Tab move the focus,
// Return or Space choose, Escape closes. Gamepads of both players: the d-pad or left stick
// moves, South chooses, East closes; what is held when the box opens acts only once it has
// been released. The focus starts on button `focus` (0 for ui_choose).
int32_t ui_choose(const char* title, const char* message, const char* const* labels, int32_t count);
int32_t ui_choose_at(const char* title, const char* message, const char* const* labels, int32_t count,
                     int32_t focus);
// ui_choose with the title "Brambleworks" and the one button "OK". Where no box can be shown
// the message goes to standard output instead.
void ui_info_box(const char* message);
// Whether a box can be shown (a window, or a present hook of the modal loops).
bool ui_can_show();

// A box without buttons, kept on screen while its caller runs a loop of its own (the binding
// capture); the message may change between passes.
void ui_dialog_show(const char* title, const char* message);
void ui_dialog_hide();
bool ui_dialog_is_open();
// The open box's title and message ("" while none is open).
const char* ui_dialog_title();
const char* ui_dialog_message();

// The overlay: the shown box over a dimmed game picture (640 x 480); null, 0, 0 and false
// while no box is shown.
bool osd_render_dialog(const uint32_t** pixels, int32_t* width, int32_t* height);

// Scripted host input of test and demo builds: KORVINALE_TEST_INPUT holds items
// "<frame>:<action>" separated by ';', done at the end of that guest frame, so the runtime's
// event pump and pad sampling see them at the next one. Actions: "pad+<button>" /
// "pad-<button>" press and release a button (SDL's gamepad names: a, b, x, y, start,
// dpup ...) of a scripted gamepad, joystick instance 7, that replaces the host's gamepads for
// the whole run; "pad=<axis>:<value>" holds one of its axes (SDL's names: leftx, lefty,
// rightx, righty, lefttrigger, righttrigger) at a value of -32768..32767 (all rest at 0);
// "key+<key>" / "key-<key>" queue a key-down / key-up event of the named key (SDL's names:
// Return, X, Left ...), with "Ctrl+", "Alt+" or "Shift+" before the name for a key pressed
// with that modifier held ("key+Alt+Return"); "aspect=<num>:<den>" selects a fixed display aspect through the mod
// policy, as a mod or the debug server's display-aspect command does (widescreen when wider
// than 4:3); "save=<slot>" / "load=<slot>" request a save-state save or load of a slot, as the
// save-state menu does (a save that fails for want of a safe point in time is asked for again
// at the next frame); "shot=<path>" requests a present screenshot of the window (the next
// present writes it). A key or shot item may end in "@<ms>": it is then done that many
// milliseconds after its frame's end from a helper thread, which also reaches a modal menu
// (the guest frames stand still while one is open). Emulation thread, except the arming and
// the delayed items.
//
// KORVINALE_TEST_RECORD names a file that gets one line per guest frame after the frame's
// items: "frame=<n> picture=<crc> card1=<crc> spu=<frames> saves=<n> drive=<0|1>", the CRC-32
// of the displayed picture (its RGB bytes, 0 while the display is off), of memory card 1's image
// (0 without a card), the SPU's stereo frames made so far, the save states written so far (a
// save waits for a safe point, so it may land frames after its request) and whether the CD-ROM
// drive holds a disc with its shell closed.
#pragma once

#include <cstdint>

// Reads KORVINALE_TEST_INPUT and, when it is set, puts the scripted gamepad in place of the
// host's (before start-up opens the players' gamepads: call it from a static constructor).
// Items that do not parse are reported on standard error and skipped. Repeat calls do nothing.
// Returns whether a script is armed.
bool scripted_input_arm();
// Does the items of guest frame `frame`.
void scripted_input_run(uint64_t frame);

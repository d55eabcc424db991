// The two emulated controllers as the host sees them. Host input code stores the player's
// buttons, sticks, controller type and connection here (once per frame); the guest reads
// them through the controller protocol of the serial port. Slots are 0 and 1; other slot
// numbers are ignored by setters and answer neutral values from getters. Emulation thread.
#pragma once

#include <cstdint>

// Controller types.
enum SioPadType : uint8_t {
    k_pad_digital = 0,
    k_pad_analog = 1,
    k_pad_rotary = 2,   // rotary steering controller
    k_pad_twist = 3,    // twist steering controller
};

// Button word, active low (0xFFFF: nothing pressed).
void sio_pad_set_buttons(int slot, uint16_t buttons);
void sio_pad_set_buttons_slot0(uint16_t buttons);
// Stick bytes, 0x80 centre.
void sio_pad_set_sticks(int slot, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
// The twist controller's three analog values (I, II, L).
void sio_pad_set_negcon(int slot, uint8_t i, uint8_t ii, uint8_t l);
// Type 1 when analog is non-zero, else 0 (at once); stores the sticks.
void sio_pad_set_analog(int slot, int analog, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
// Sets the type at once (above 3 counts as 0); stores the sticks.
void sio_pad_set_type(int slot, int type, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
// Asks for a type change that the controller applies when the guest next addresses it
// while it is out of configuration mode and not locked.
void sio_pad_request_type(int slot, int type);
// Whether the controller answers the configuration commands.
void sio_pad_set_config_enabled(int slot, int enabled);
void sio_pad_set_connected(int slot, int connected);
void sio_pad_mark_connected(int slot);
// Fixed configuration replies (start-up's DualShock-protocol option).
void sio_set_dualshock_protocol(int on);
int sio_dualshock_protocol();
// Both controllers back to a connected digital pad with nothing pressed. Returns the new
// connected mask.
uint32_t sio_pad_reset_link();

// Motor values for the host's rumble: returns the small motor; both 0 when not connected.
uint8_t sio_pad_get_rumble(int slot, uint8_t* small_out, uint8_t* large_out);
uint16_t sio_pad_buttons();
uint16_t sio_pad_get_buttons(int slot);
int sio_pad_is_connected(int slot);
int sio_pad_type(int slot);
int sio_pad_mode_locked(int slot);
// Whether the controller answers the configuration commands (0 for other slots).
int sio_pad_config_enabled(int slot);
int sio_pad_in_config_mode(int slot);
void sio_pad_get_sticks(int slot, uint8_t out[4]);
void sio_pad_get_negcon(int slot, uint8_t out[3]);

// Multitap interface: no multitap is emulated.
void sio_set_multitap_analog(bool on);
bool sio_multitap_analog();
int sio_port_on_multitap(int port);
void sio_set_multitap_active(int active);
void sio_set_multitap_port(int port);
int sio_multitap_active();
int sio_multitap_port();

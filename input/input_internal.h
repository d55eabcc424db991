// Helpers shared by the files of host input.
#pragma once

#include "input/controls.h"

#include <vector>

// Stops a port's rumble when it was running, closes its gamepad and clears the open
// gamepad's fields (the remembered instance stays).
void input_port_stop_and_close(InputPort* port);
// The mode a port's slot starts in: the policy's initial mode when one is registered.
int input_port_policy_mode(int port);
// Handles of every connected gamepad for developer input (opened when needed, kept open).
void input_dev_gamepads(std::vector<PlatformGamepad*>* pads);

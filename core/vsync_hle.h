// Vsync-wait skipping: the switches that let the runtime answer the game's wait for the
// vertical blank without running its polling loop, and their statistics. Nothing in this
// configuration skips a wait yet, so the counters stay 0; the switches are kept so that the
// debug command can set and report them.
#pragma once

// Each stores (value != 0) and returns the stored value.
int vsync_hle_set_enabled(int value);
int vsync_hle_set_horizon(int value);
int vsync_hle_set_extra_horizon(int value);
// The statistics as JSON members without braces; returns the length written (snprintf's
// result, 0 for a null buffer).
int vsync_hle_status_json(char* buffer, int size);

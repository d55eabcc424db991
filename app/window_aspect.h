// The adaptive display aspect's step of the frame pump (emulation thread).
#pragma once

// With the adaptive display aspect, follows the window's shape (frame pump, before the
// present): a new aspect is stored in the mod policy, handed to the renderers and applied to
// the widescreen engine.
void host_update_display_aspect();

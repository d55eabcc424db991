// The hook tables of the host event pump (HostPumpHooks) and of the modal menu loops
// (MenuLoopHooks) as this program fills them: the toasts, the window's display mode and title,
// the status line, the scanline effect, the disc reinsert, the save-state menu, the quit path
// and the servicing of a signal's stop request inside a menu. Emulation thread.
#pragma once

// Installs both tables (host bring-up, after the window and the presentation exist; the
// hooks look the window up when they run, so a headless run gets the same tables).
void app_install_pump_hooks();

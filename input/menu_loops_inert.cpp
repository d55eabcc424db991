// Stand-ins for the modal loops of the save-state menu and the rewind browser until the menus
// exist: they return at once (the guest keeps running under an open menu, as with the
// keyboard hotkey) and count their calls.
#include "input/input.h"

namespace {
InputInertLoops g_loops{};
}  // namespace

void input_on_event() { g_loops.savestate_menu_loops++; }
void input_on_quit_event() { g_loops.rewind_loops++; }
const InputInertLoops* input_inert_loops() { return &g_loops; }

// Inert stand-in for the save-state and netplay subsystem until it is built.
#include "state/state.h"

int netplay_is_resimulating() { return 0; }
bool netplay_is_active() { return false; }

// Inert stand-in of the native-wide HUD classification until it is built: nothing is
// classified as HUD or textured edge.
#include "geometry/widescreen.h"

int32_t ws_hud_classify() { return 0; }

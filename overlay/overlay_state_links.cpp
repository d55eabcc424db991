// The native overlay loader's table of the netplay front (see overlay_state_links.h).
#include "overlay/overlay_state_links.h"

OverlayStateLinks overlay_state_links = {};

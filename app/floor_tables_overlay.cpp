// Fills the native overlay loader's table of the netplay front (overlay/overlay_state_links.h).
#include "app/floor_tables.h"
#include "overlay/overlay_state_links.h"
#include "state/netplay_iface.h"

void floor_tables_install_overlay() { overlay_state_links = OverlayStateLinks{netplay_is_resimulating}; }

// The tables through which the core calls the floors above it (bus_devices.h, overlay_links.h,
// mod_links.h, state_links.h, gte_links.h, host_links.h): zero until bring-up fills them.
#include "core/bus_devices.h"
#include "core/gte_links.h"
#include "core/host_links.h"
#include "core/mod_links.h"
#include "core/overlay_links.h"
#include "core/state_links.h"

BusDevicePorts bus_devices = {};
CoreOverlayLinks core_overlay_links = {};
CoreModLinks core_mod_links = {};
CoreStateLinks core_state_links = {};
CoreGteLinks core_gte_links = {};
CoreHostLinks core_host_links = {};

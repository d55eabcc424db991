// Save states' table of the frame pump (see host_links.h).
#include "state/host_links.h"

StateHostLinks state_host_links = {};

// The presentation's table of start-up and the frame pump (see present_host_links.h).
#include "present/present_host_links.h"

PresentHostLinks present_host_links = {};

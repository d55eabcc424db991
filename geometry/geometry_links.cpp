// The table through which the geometry floor calls the floors above it (see geometry_links.h).
#include "geometry/geometry_links.h"

GeometryLinks geometry_links = {};

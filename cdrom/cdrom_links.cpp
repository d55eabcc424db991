// The table through which the CD-ROM side calls the floors above it (see cdrom_links.h).
#include "cdrom/cdrom_links.h"

CdromLinks cdrom_links = {};

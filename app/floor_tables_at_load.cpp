// Installs the floors' tables before main in every program that links the runtime: korv_all
// pulls this unit in by its anchor symbol (cmake/korv.cmake), so that tests and tools that
// never run start-up meet the real neighbours (see floor_tables.h).
#include "app/floor_tables.h"

extern "C" {
// The symbol korv_all names on the link line, so that the linker keeps this unit.
extern const int korv_floor_tables_at_load;
const int korv_floor_tables_at_load = [] {
    app_install_floor_tables();
    return 1;
}();
}

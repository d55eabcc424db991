#include "interp_fixture.h"

namespace interp_test {
uint8_t* g_ram = nullptr;
}  // namespace interp_test

// What the loader tests' module library records of its init call, read back by the tests
// through its test_module_seen export. One declaration for both sides: the library defines the
// export with this record type and the tests call it through the same function type.
#pragma once

#include "core/bios_module.h"

struct TestModuleSeen {
    int init_calls;
    OverlayServices* services;
    BiosModuleHostTable table;
};

// The library's export: its record of what init received.
using TestModuleSeenFn = const TestModuleSeen* (*)();

// The debug server's command families against the running demo.
#include <gtest/gtest.h>

#include "demo_debug.h"

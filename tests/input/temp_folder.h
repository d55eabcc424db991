// The input tests' temporary folder: the shared one.
#pragma once

#include "tests/support/temp_env.h"

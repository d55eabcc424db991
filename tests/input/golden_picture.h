// Golden pictures of the input tests: an ARGB picture compared with a PNG under
// tests/input/expected/ (KORV_UPDATE_GOLDEN=1 writes the PNG instead).
#pragma once

#include <cstdint>

#include <gtest/gtest.h>

::testing::AssertionResult matches_golden(const char* name, const uint32_t* argb, int width, int height);

// The seed corpus of the fuzz targets, written from the test fixtures.
#pragma once

#include <string>

// Writes <corpus>/<target>/<seed> for every target; source is the project's source folder
// (configuration fixtures are read from it). Throws std::runtime_error when a file cannot be
// written.
void fuzz_write_seeds(const std::string& corpus, const std::string& source);

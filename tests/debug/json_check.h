// A strict little JSON syntax checker for report tests: true when text is exactly one
// JSON value (objects, arrays, strings with escapes, numbers, true/false/null).
#pragma once

#include <string>

bool json_valid(const std::string& text, std::string* where = nullptr);

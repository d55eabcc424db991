// The platform modules' optional error text: a caller that wants the reason of a failure passes
// a string to fill, one that does not passes nullptr.
#pragma once

#include <string>

inline void platform_set_error(std::string* error, const std::string& text)
{
    if (error != nullptr) *error = text;
}

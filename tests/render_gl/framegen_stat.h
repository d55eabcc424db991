// One number of the frame-generation statistics, read from their JSON text (-1 when absent):
// what the frame-generation GL tests check.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>

#include "present/framegen.h"

inline long long framegen_stat(const char* name)
{
    char json[4096];
    framegen_stats_json(json, sizeof json);
    const std::string key = std::string("\"") + name + "\":";
    const char* at = std::strstr(json, key.c_str());
    return at ? std::atoll(at + key.size()) : -1;
}

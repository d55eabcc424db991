// KORV_BENCH_SMOKE=1 (CI's smoke run of every benchmark program): a benchmark then only shows
// that it runs, so its fixed windows and minimum times shrink to a moment.
#pragma once

#include "platform/env.h"

inline bool bench_smoke()
{
    const char* v = platform_env_get("KORV_BENCH_SMOKE");
    return v != nullptr && v[0] != '\0' && v[0] != '0';
}

// One number of the frame-generation statistics, read from their JSON text (-1 when absent):
// what the frame-generation GL tests check; and the release of what a frame-generation GL test
// brought up.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>

#include "present/framegen.h"
#include "render_gl/glrt_framegen.h"
#include "render_gl/glrt_framegen_list.h"
#include "render_gl/glrt_framegen_solution.h"
#include "render_gl/render_gl.h"

inline long long framegen_stat(const char* name)
{
    char json[4096];
    framegen_stats_json(json, sizeof json);
    const std::string key = std::string("\"") + name + "\":";
    const char* at = std::strstr(json, key.c_str());
    return at ? std::atoll(at + key.size()) : -1;
}

// Frame generation off, the render thread stopped, the lists, solution and targets freed and
// the counters cleared.
inline void framegen_test_release()
{
    frame_generation(0);
    glrt_disable();
    framegen_solution_free();
    framegen_lists_free();
    glrt_release_frame_targets();
    framegen_reset_for_tests();
}

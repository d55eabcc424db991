// Which compilers the native code builders can use, and the architecture name that keys
// their caches.
#include "overlay/overlay.h"
#include "platform/env.h"
#include "platform/process.h"

#include <atomic>
#include <string>

namespace {
// 0 not searched yet, 1 none found, 2 found.
std::atomic<int> g_compiler_state{0};
} // namespace

int overlay_find_compiler()
{
    int state = g_compiler_state.load(std::memory_order_acquire);
    if (state == 0) {
        const char* path = platform_env_get("PATH");
        bool found = false;
        if (path && *path) {
            static const char* const k_names[] = {"gcc", "cc", "clang"};
            std::string where;
            for (const char* name : k_names) {
                if (platform_find_program(name, path, &where)) {
                    found = true;
                    break;
                }
            }
        }
        state = found ? 2 : 1;
        g_compiler_state.store(state, std::memory_order_release);
    }
    return state == 2 ? 1 : 0;
}

void overlay_find_compiler_forget() { g_compiler_state.store(0, std::memory_order_release); }

const char* overlay_arch_abi_name() { return "linux-x64"; }

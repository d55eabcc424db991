// The overlay set-up worker's native-runtime steps: the shard cache root beside the program,
// the runtime's initialisation with the game id and the configuration fingerprint (which
// names the cache directory), and the configured native block list.
#include "overlay/overlay.h"

#include <cstdio>
#include <string>

#include "platform/files.h"

std::string overlay_cache_root_for(const std::string& program_path)
{
    std::string dir;
    if (!platform_exe_dir(&dir)) {
        const size_t slash = program_path.find_last_of('/');
        dir = slash == std::string::npos ? "." : slash == 0 ? "/" : program_path.substr(0, slash);
    }
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir + "cache";
}

void overlay_worker_thread(const OverlayWorkerArgs& args)
{
    const std::string root = overlay_cache_root_for(args.program_path);
    overlay_runtime_init(root.c_str(), args.game_id.c_str(), args.config_fingerprint);
    for (uint32_t a : args.native_block) overlay_native_block_add(a);
    if (!args.native_block.empty())
        std::printf("korvinale: overlay native blocklist seeded with %zu entr%s\n", args.native_block.size(),
                    args.native_block.size() == 1 ? "y" : "ies");
}

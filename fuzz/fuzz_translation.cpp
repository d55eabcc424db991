// Translation tables: the input is one file of the "translations" folder, loaded in English and
// then put to work as the game would meet it. Each glyph label's, in-place message's and
// separator's source bytes are laid into guest RAM at its address and each VRAM patch's source
// pixels into VRAM, so that the periodic passes, the VRAM patches and the string hook all run on
// what the table asked for; every loaded field must stay inside RAM and VRAM.
#include "assets/assets.h"
#include "assets/translation.h"
#include "core/bus.h"
#include "core/cpu_context.h"
#include "fuzz/fuzz_support.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "tests/support/test_machine.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Copies bytes to a guest address where the whole range is RAM; false elsewhere.
bool lay(uint32_t addr, const uint8_t* bytes, size_t n)
{
    if ((addr & 0x1F800000u) != 0) return false;
    const uint64_t phys = addr & 0x1FFFFFFFu;
    if (phys + n > bus_ram_size()) return false;
    std::memcpy(bus_ram_base() + phys, bytes, n);
    return true;
}

void run_hook(uint32_t a0)
{
    CpuContext ctx{};
    ctx.gpr[4] = a0;
    ctx.gpr[5] = a0 + 1;
    ctx.gpr[29] = 0x801FFF00;
    ctx.gpr[31] = 0x80012345;
    xlate_hook(&ctx, 0x80010000);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    test_bus_reset(fuzz_blank_rom_path().c_str());
    renderer_use_table(nullptr, k_renderer_software);
    gpu_reset(1);
    const fs::path base = fs::path(fuzz_temp_dir()) / "xlate";
    std::error_code ec;
    fs::remove_all(base, ec);
    fs::create_directories(base / "translations", ec);
    fuzz_write_file("xlate/translations/t.toml", data, size);

    xlate_reset_for_tests();
    xlate_init(base.string().c_str(), "en");
    XlateState& s = xlate_state();
    for (const XlateGlyphLabel& g : s.glyph_labels) {
        if (g.width > k_xlate_max_label || g.src.size() > g.width) std::abort();
        lay(g.addr, g.src.data(), g.src.size());
    }
    for (const XlateInplaceMessage& m : s.inplace) lay(m.addr, m.src.data(), m.src.size());
    static const uint8_t space[2] = {0x40, 0x81};
    for (const XlateMessageSeparator& sep : s.separators) lay(sep.addr, space, 2);
    for (const XlateVramPatch& p : s.vram_patches) {
        if (p.x < 0 || p.y < 0 || p.w <= 0 || p.h <= 0 || int64_t(p.x) + p.w > 1024 || int64_t(p.y) + p.h > 512)
            std::abort();
        for (int32_t r = 0; r < p.h; ++r)
            for (int32_t c = 0; c < p.w; ++c) renderer_poke(p.x + c, p.y + r, p.src[size_t(r) * size_t(p.w) + size_t(c)]);
    }
    // Strings for the hook: the input's own bytes at a fixed address, then every in-place
    // message where it lies. The first call runs the RAM passes.
    const uint32_t text_at = 0x80040000;
    lay(text_at, data, size < 4096 ? size : 4096);
    run_hook(text_at);
    for (const XlateInplaceMessage& m : s.inplace) run_hook(m.addr);
    xlate_patch_vram(0, 0, 1024, 512);
    char out[4096];
    xlate_command("stats", out, sizeof out);
    xlate_command("glyph", out, sizeof out);
    xlate_reset_for_tests();
    return 0;
}

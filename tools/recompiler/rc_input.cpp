// Input loading and patching. Every fault throws RcError with a message naming the file or
// patch; nothing is written before all inputs are read and checked.
#include "tools/recompiler/rc_input.h"

#include <cstdio>
#include <exception>
#include <fstream>
#include <sstream>

#include "config/game_config.h"
#include "core/exe.h"

namespace {

constexpr uint32_t k_phys = 0x1FFFFFFF;
constexpr uint32_t k_rom_phys = 0x1FC00000;

std::string hex(uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

bool read_file(const std::string& path, std::vector<uint8_t>* out)
{
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return !f.bad();
}

uint32_t get_word(const std::vector<uint8_t>& v, size_t off)
{
    return uint32_t(v[off]) | uint32_t(v[off + 1]) << 8 | uint32_t(v[off + 2]) << 16 | uint32_t(v[off + 3]) << 24;
}

void put_word(std::vector<uint8_t>& v, size_t off, uint32_t w)
{
    for (int i = 0; i < 4; i++) v[off + i] = uint8_t(w >> (8 * i));
}

} // namespace

uint32_t rc_parse_hex(const std::string& text, const std::string& what)
{
    std::string s = text;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s = s.substr(2);
    if (s.empty() || s.size() > 8 || s.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        throw RcError(what + ": '" + text + "' is not a 32-bit hex number");
    return uint32_t(std::stoul(s, nullptr, 16));
}

void rc_load_bios(const std::string& path, std::vector<uint8_t>* out)
{
    if (!read_file(path, out)) throw RcError("cannot read the BIOS image " + path);
    if (out->size() != k_rc_bios_size)
        throw RcError("BIOS image " + path + " has " + std::to_string(out->size()) +
                      " bytes; a BIOS image has exactly 524288 bytes");
}

void rc_load_exe(const std::string& path, RcInputs* in)
{
    std::string error;
    PsxExe exe = exe_load_file(path, error);
    if (!exe.valid) throw RcError("cannot use the PS-X EXE " + path + ": " + error);
    if (!exe_check_header(exe, error)) throw RcError("PS-X EXE " + path + ": " + error);
    in->game = exe.payload;
    in->game_load = exe_header_word(exe, EXE_OFF_LOAD_ADDRESS);
    in->game_entry = exe_header_word(exe, EXE_OFF_INITIAL_PC);
    in->has_game = true;
}

std::vector<uint32_t> rc_read_seeds_file(const std::string& path)
{
    std::ifstream f(path);
    if (!f) throw RcError("cannot read the seeds file " + path);
    std::vector<uint32_t> out;
    std::string line;
    int number = 0;
    while (std::getline(f, line)) {
        number++;
        size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        for (char& c : line)
            if (c == ',') c = ' ';
        std::istringstream words(line);
        std::string w;
        while (words >> w) out.push_back(rc_parse_hex(w, path + ":" + std::to_string(number)));
    }
    return out;
}

void rc_apply_game_config(const std::string& path, RcOptions* opt)
{
    GameConfig cfg;
    try {
        cfg = cfg_load_game_config(path);
    } catch (const std::exception& e) {
        throw RcError(std::string("game configuration: ") + e.what());
    }
    opt->exe_path = cfg.exe.string();
    if (!cfg.seeds.empty() && std::ifstream(cfg.seeds.string()).good()) {
        std::vector<uint32_t> s = rc_read_seeds_file(cfg.seeds.string());
        opt->seeds.insert(opt->seeds.end(), s.begin(), s.end());
    } else if (!cfg.seeds.empty()) {
        throw RcError("cannot read the seeds file " + cfg.seeds.string() + " named by " + path);
    }
    if (opt->out_dir.empty()) opt->out_dir = cfg.out_dir.string();
    opt->strict = cfg.strict;
    opt->reachable = cfg.discovery == "reachable";
    for (const RecompilerPatch& p : cfg.patch) opt->patches.push_back({p.id, p.address, p.expected, p.replacement});
}

void rc_apply_patches(const RcOptions& opt, RcInputs* in)
{
    const RcBiosLayout& lay = opt.layout;
    for (const RcPatch& p : opt.patches) {
        if (p.address & 3) throw RcError("patch '" + p.id + "' address " + hex(p.address) + " is not instruction-aligned");
        uint32_t phys = p.address & k_phys;
        std::vector<uint8_t>* image = nullptr;
        size_t off = 0;
        if (in->has_game && phys - (in->game_load & k_phys) + 4 <= in->game.size() + 0u &&
            phys >= (in->game_load & k_phys)) {
            image = &in->game;
            off = phys - (in->game_load & k_phys);
        } else if (phys - k_rom_phys < k_rc_bios_size) {
            image = &in->bios;
            off = phys - k_rom_phys;
        } else if (lay.has_kernel && phys >= lay.kernel_ram_lo && phys < lay.kernel_ram_hi) {
            image = &in->bios;
            off = lay.kernel_rom_off + (phys - lay.kernel_ram_lo);
        } else if (lay.has_shell && phys - lay.shell_ram < lay.shell_size) {
            image = &in->bios;
            off = lay.shell_rom_off + (phys - lay.shell_ram);
        }
        if (!image || off + 4 > image->size())
            throw RcError("patch '" + p.id + "' address " + hex(p.address) + " lies outside the BIOS image and the game");
        uint32_t found = get_word(*image, off);
        if (found != p.expected)
            throw RcError("patch '" + p.id + "' at " + hex(p.address) + ": expected " + hex(p.expected) + " but the image holds " +
                          hex(found));
        put_word(*image, off, p.replacement);
    }
}

void rc_make_regions(const RcOptions& opt, const RcInputs& in, RcProgram* prog)
{
    const RcBiosLayout& lay = opt.layout;
    prog->regions.clear();
    prog->regions.reserve(4);
    if (!in.bios.empty()) {
        prog->regions.push_back({k_rc_rom, 0xBFC00000u, k_rc_bios_size, k_rom_phys, &in.bios, 0});
        if (lay.has_kernel) {
            if (lay.kernel_ram_hi <= lay.kernel_ram_lo || lay.kernel_rom_off + (lay.kernel_ram_hi - lay.kernel_ram_lo) > k_rc_bios_size)
                throw RcError("the kernel copy window does not fit the BIOS image");
            prog->regions.push_back({k_rc_kernel, lay.kernel_run_segment | lay.kernel_ram_lo, lay.kernel_ram_hi - lay.kernel_ram_lo,
                                     k_rom_phys + lay.kernel_rom_off, &in.bios, lay.kernel_rom_off});
        }
        if (lay.has_shell) {
            if (lay.shell_size == 0 || lay.shell_rom_off + lay.shell_size > k_rc_bios_size)
                throw RcError("the shell copy window does not fit the BIOS image");
            prog->regions.push_back({k_rc_shell, 0x80000000u | lay.shell_ram, lay.shell_size, k_rom_phys + lay.shell_rom_off,
                                     &in.bios, lay.shell_rom_off});
        }
    }
    if (in.has_game && !in.game.empty()) {
        uint32_t size = uint32_t(in.game.size()) & ~3u;
        prog->regions.push_back({k_rc_region_game, 0x80000000u | (in.game_load & k_phys), size, 0, &in.game, 0});
    }
}

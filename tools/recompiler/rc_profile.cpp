// The BIOS profile as translator input: the profile record becomes the image layout, seeds and
// exports of the run, checked against what the command line said about the same things.
#include "tools/recompiler/rc_profile.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <fstream>

#include "config/bios_profile.h"
#include "platform/checksum.h"
#include "tools/recompiler/rc_input.h"

namespace {

// Turns a BIOS profile into translator options and refuses a profile that the translator cannot
// follow. rc_apply_bios_profile loads the record, builds a fresh layout from its copies and
// install slots, compares that with what the command line gave, and only then stores it and adds
// seeds, vectors and aliases. The digest check and the reading of the vector tables come later, on
// the loaded image, and rely on options filled in here. Addresses are reduced to physical form
// before they are compared, and rc_key_address turns table keys back into addresses at which code
// runs.
constexpr uint32_t k_kernel_window_end = 0x10000;  // kernel copies live in the first 64 KiB
constexpr int32_t k_max_vector_entries = 4096;

std::string short_hex(uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%X", v);
    return b;
}

// Serves both as message text and as the equality test between two layouts. Without a kernel copy
// the other fields are left out, so stale offsets in them cannot cause a disagreement.
std::string kernel_text(const RcBiosLayout& l)
{
    if (!l.has_kernel) return "no kernel copy";
    return short_hex(l.kernel_rom_off) + ":" + short_hex(l.kernel_ram_lo) + ":" + short_hex(l.kernel_ram_hi) + ":" + short_hex(l.kernel_run_segment);
}

std::string shell_text(const RcBiosLayout& l)
{
    if (!l.has_shell) return "no shell copy";
    return short_hex(l.shell_rom_off) + ":" + short_hex(l.shell_ram) + ":" + short_hex(l.shell_size);
}

std::string ranges_text(const std::vector<std::pair<uint32_t, uint32_t>>& r)
{
    if (r.empty()) return "none";
    std::string out;
    for (const auto& x : r) out += (out.empty() ? "" : ", ") + short_hex(x.first) + ":" + short_hex(x.second);
    return out;
}

struct CopyWindow {
    uint32_t rom_off, ram, size;
};

// The copy's ROM source as an offset in the image and its RAM destination, checked.
CopyWindow copy_window(const AddressCopy& c, const std::string& where)
{
    // Masking drops the segment bits, so a profile may give an address in any of its segment
    // forms.
    uint32_t lo = c.rom_lo & k_rc_phys, hi = c.rom_hi & k_rc_phys;
    // The upper end is exclusive, and an empty or reversed range is refused. After this test
    // neither hi - lo nor lo - k_rc_rom_phys can wrap below zero.
    if (lo < k_rc_rom_phys || hi <= lo || hi > k_rc_rom_phys + k_rc_bios_size)
        throw RcError(where + ": copy '" + c.name + "' ROM range " + short_hex(c.rom_lo) + ".." + short_hex(c.rom_hi) +
                      " is not a range inside the 512 KiB image");
    uint32_t ram = c.ram_lo & k_rc_phys;
    if ((c.runtime_base & k_rc_phys) != ram)
        throw RcError(where + ": copy '" + c.name + "' runtime_base " + short_hex(c.runtime_base) + " is not a form of its ram_lo " +
                      short_hex(c.ram_lo));
    uint32_t size = hi - lo;
    // Compares the size with the room left instead of adding ram and size, which could overflow.
    // The first half guards the subtraction in the second.
    if (ram >= k_rc_ram_size || size > k_rc_ram_size - ram)
        throw RcError(where + ": copy '" + c.name + "' does not fit in main RAM");
    return {lo - k_rc_rom_phys, ram, size};
}

// The layout the profile describes, starting from `layout` (the event return and shell entry
// are set by the caller).
RcBiosLayout profile_layout(const BiosProfile& p, const std::string& where, RcBiosLayout layout)
{
    // The flags are cleared so that the loop can use them to spot a second copy of the same kind.
    // Left set from the command line, they would make the profile's first copy look like a
    // duplicate.
    layout.has_kernel = false;
    layout.has_shell = false;
    layout.kernel_patch_ranges.clear();
    for (const AddressCopy& c : p.copies) {
        CopyWindow w = copy_window(c, where);
        if (c.dispatch_key_ram) {
            if (layout.has_kernel)
                throw RcError(where + ": copy '" + c.name + "': the translator takes one copy keyed by its RAM address");
            if (!c.kernel_bless)
                throw RcError(where + ": copy '" + c.name + "' is keyed by its RAM address but is not marked kernel_bless; "
                              "the runtime compares every RAM-keyed copy with the ROM, so it must be kernel code");
            // The end is exclusive, so a copy that ends exactly at 0x10000 is accepted.
            if (w.ram + w.size > k_kernel_window_end)
                throw RcError(where + ": copy '" + c.name + "' is keyed by its RAM address and must lie in the first 64 KiB");
            layout.has_kernel = true;
            layout.kernel_rom_off = w.rom_off;
            layout.kernel_ram_lo = w.ram;
            layout.kernel_ram_hi = w.ram + w.size;
            // Keeps the top three address bits: a runtime_base of 0xA0000500 gives 0xA0000000,
            // which rc_key_address later puts back onto a key.
            layout.kernel_run_segment = c.runtime_base & 0xE0000000u;
        } else {
            if (layout.has_shell)
                throw RcError(where + ": copy '" + c.name + "': the translator takes one copy keyed by its ROM address");
            layout.has_shell = true;
            layout.shell_rom_off = w.rom_off;
            layout.shell_ram = w.ram;
            layout.shell_size = w.size;
        }
    }
    // Install slots inside the kernel copy are kernel RAM that the BIOS changes after copying.
    for (const InstallSlot& s : p.install_slots) {
        uint32_t a = s.ram_addr & k_rc_phys;
        if (!layout.has_kernel || a < layout.kernel_ram_lo || a >= layout.kernel_ram_hi || s.len == 0) continue;
        // Cuts a slot off at the end of the kernel copy. With the copy ending at 0x9000, a slot at
        // 0x8FF0 of length 0x20 has only 0x10 bytes left, so its range ends at 0x9000.
        uint32_t end = s.len > layout.kernel_ram_hi - a ? layout.kernel_ram_hi : a + s.len;
        layout.kernel_patch_ranges.push_back({a, end});
    }
    // The comparison with the command line's ranges goes element by element, so the order of slots
    // in the profile must not show. Overlapping ranges are not merged.
    std::sort(layout.kernel_patch_ranges.begin(), layout.kernel_patch_ranges.end());
    return layout;
}

[[noreturn]] void disagree(const std::string& option, const std::string& given, const std::string& where,
                           const std::string& profile_value)
{
    throw RcError(option + " " + given + " disagrees with the BIOS profile " + where + " (" + profile_value +
                  "); drop the option or make the two agree");
}

std::vector<uint32_t> read_seeds(const std::string& path, const std::string& where)
{
    // The file is opened once here only so that the error can name the profile that asked for it.
    if (!std::ifstream(path).good()) throw RcError("cannot read the seeds file " + path + " named by " + where);
    return rc_read_seeds_file(path);
}

} // namespace

// The tests go from the narrowest meaning of a key to the widest. The shell's ROM source lies
// inside the image, so its test must come before the general ROM test, or shell code would be
// given its ROM address.
uint32_t rc_key_address(const RcBiosLayout& l, uint32_t key)
{
    if (l.has_kernel && key >= l.kernel_ram_lo && key < l.kernel_ram_hi) return l.kernel_run_segment | key;
    uint32_t shell_src = k_rc_rom_phys + l.shell_rom_off;
    // A key below the shell's source wraps to a huge unsigned value and fails the size test, so
    // one comparison covers both ends. With shell_ram 0x30000, a key 0x100 past the source gives
    // 0x80030100.
    if (l.has_shell && key - shell_src < l.shell_size) return 0x80000000u | (l.shell_ram + (key - shell_src));
    if (key - k_rc_rom_phys < k_rc_bios_size) return 0xA0000000u | key;
    return 0x80000000u | (key & k_rc_phys);
}

void rc_apply_bios_profile(RcOptions* opt)
{
    const std::string where = opt->bios_profile;
    BiosProfile p;
    try {
        p = cfg_load_bios_profile(where);
    } catch (const std::exception& e) {
        throw RcError(std::string("BIOS profile: ") + e.what());
    }
    rc_note_input(where);
    if ((p.load_address & k_rc_phys) != k_rc_rom_phys || p.text_size != k_rc_bios_size)
        throw RcError(where + ": the profile describes " + short_hex(p.text_size) + " bytes at " + short_hex(p.load_address) +
                      "; the translator takes a 512 KiB ROM image at 0xBFC00000");

    // Where the files are: the command line wins.
    std::string image = p.image_path.string();
    if (!opt->given.bios) {
        opt->bios_path = image;
    } else if (opt->bios_path != image && !opt->quiet) {
        std::fprintf(stderr, "korv_recompiler: note: --bios %s is used instead of the profile's image %s\n",
                     opt->bios_path.c_str(), image.c_str());
    }
    if (!opt->given.out && opt->out_dir.empty()) opt->out_dir = p.out_dir.string();

    // What describes the image: the command line may repeat it, not contradict it.
    RcBiosLayout lay = profile_layout(p, where, opt->layout);
    // The given flags limit the check to options the user really typed; a default that differs is
    // replaced silently.
    if (opt->given.kernel && kernel_text(lay) != kernel_text(opt->layout))
        disagree("--kernel-copy/--no-kernel-copy", kernel_text(opt->layout), where, kernel_text(lay));
    if (opt->given.shell && shell_text(lay) != shell_text(opt->layout))
        disagree("--shell-copy/--no-shell-copy", shell_text(opt->layout), where, shell_text(lay));
    if (opt->given.patch_ranges && opt->layout.kernel_patch_ranges != lay.kernel_patch_ranges)
        disagree("--kernel-patch-range", ranges_text(opt->layout.kernel_patch_ranges), where,
                 "install slots in the kernel copy: " + ranges_text(lay.kernel_patch_ranges));
    if (opt->given.deliver_event_ret && opt->layout.deliver_event_ret != p.deliver_event_ret)
        disagree("--deliver-event-ret", short_hex(opt->layout.deliver_event_ret), where,
                 "deliver_event_ret " + short_hex(p.deliver_event_ret));
    lay.deliver_event_ret = p.deliver_event_ret;
    if (!p.exception_returns.empty()) {
        // Sorted copies make the order irrelevant, though a repeated address still counts as a
        // difference. A profile without exception returns leaves the command line's list in place.
        std::vector<uint32_t> given = opt->exception_returns, wanted = p.exception_returns;
        std::sort(given.begin(), given.end());
        std::sort(wanted.begin(), wanted.end());
        if (!given.empty() && given != wanted) {
            std::string g, w;
            for (uint32_t a : given) g += (g.empty() ? "" : ", ") + short_hex(a);
            for (uint32_t a : wanted) w += (w.empty() ? "" : ", ") + short_hex(a);
            disagree("--exception-return", g, where, "exception_returns " + w);
        }
        opt->exception_returns = p.exception_returns;
    }
    lay.shell_entry = p.shell_entry_phys;
    opt->layout = lay;
    if (!p.id.empty()) {
        if (opt->given.image_id && opt->image_id != p.id) disagree("--image-id", opt->image_id, where, "id " + p.id);
        opt->image_id = p.id;
    }

    // Strictness: --non-strict decides; otherwise either file asking for strict checks wins.
    if (!opt->given.non_strict) opt->strict = opt->game_toml.empty() ? p.strict : (opt->strict || p.strict);

    std::vector<uint32_t> seeds = read_seeds(p.seeds.string(), where);
    opt->seeds.push_back(p.entry_pc);
    opt->seeds.insert(opt->seeds.end(), seeds.begin(), seeds.end());

    for (const BiosVector& v : p.bios_vectors) {
        // Register 0 is refused because it reads as zero on MIPS and could never carry a call
        // index.
        if (v.index_reg < 1 || v.index_reg > 31)
            throw RcError(where + ": bios_vectors " + short_hex(v.ram_addr) + ": index_reg must be 1..31");
        uint32_t t = v.table_rom_addr & k_rc_phys;
        // The order matters: a negative count is refused before it is cast to unsigned, and a
        // table below the ROM before the subtraction. The sum is made in 64 bits so that it cannot
        // wrap. rc_vector_entries relies on this bound.
        if (v.table_count < 0 || v.table_count > k_max_vector_entries || t < k_rc_rom_phys || (t & 3) ||
            t - k_rc_rom_phys + uint64_t(v.table_count) * 4 > k_rc_bios_size)
            throw RcError(where + ": bios_vectors " + short_hex(v.ram_addr) + ": the table of " + std::to_string(v.table_count) +
                          " entries at " + short_hex(v.table_rom_addr) + " is not inside the image");
        opt->vectors.push_back({v.ram_addr & k_rc_phys, v.index_reg, t, uint32_t(v.table_count)});
    }
    for (const BiosAlias& a : p.bios_aliases) {
        opt->aliases.push_back({a.ram_addr, a.target_key});
        opt->soft_seeds.push_back(rc_key_address(lay, a.target_key));
    }
    for (const InstallSlot& s : p.install_slots) {
        if (s.resume != BIOS_SLOT_FALLTHROUGH) continue;
        // Execution carries on behind such a slot, so the address after it is a place where code
        // starts. A slot at 0x80 of length 0x10 gives key 0x90.
        uint32_t after = (s.ram_addr & k_rc_phys) + s.len;
        opt->soft_seeds.push_back(rc_key_address(lay, after));
    }

    std::string sha = p.sha256;
    // rc_check_bios_digest compares with lower-case digits. The cast keeps a negative char away
    // from tolower, where it would be undefined.
    for (char& c : sha) c = char(std::tolower(uint8_t(c)));
    opt->bios_sha256 = sha;
    if (opt->bios_stem.empty()) opt->bios_stem = p.out_stem;
}

void rc_check_bios_digest(const RcOptions& opt, const std::vector<uint8_t>& bios)
{
    if (opt.bios_sha256.empty()) return;
    uint8_t digest[32];
    sha256(bios.data(), bios.size(), digest);
    char text[65];
    // Each call writes two digits and a terminator that the next call overwrites; the last one
    // fills the 65th byte.
    for (int i = 0; i < 32; i++) std::snprintf(text + i * 2, 3, "%02x", digest[i]);
    if (opt.bios_sha256 != text)
        throw RcError("the BIOS image " + opt.bios_path + " is not the image the profile " + opt.bios_profile +
                      " describes (its SHA-256 is " + text + ", the profile names " + opt.bios_sha256 + ")");
}

// The image must hold the full k_rc_bios_size bytes, since the tables were checked against that
// size and not against bios.size(). Entries keep table order and repeats stay.
std::vector<uint32_t> rc_vector_entries(const RcOptions& opt, const std::vector<uint8_t>& bios)
{
    std::vector<uint32_t> out;
    for (const RcVector& v : opt.vectors) {
        for (uint32_t i = 0; i < v.count; i++) {
            size_t off = v.table_rom - k_rc_rom_phys + i * 4;
            // Words are little-endian: the bytes 10 05 C0 BF give 0xBFC00510.
            uint32_t w = uint32_t(bios[off]) | uint32_t(bios[off + 1]) << 8 | uint32_t(bios[off + 2]) << 16 |
                         uint32_t(bios[off + 3]) << 24;
            if (w != 0) out.push_back(w);
        }
    }
    return out;
}

// BIOS profile loading: the [program] (or [game]) table, the [recompiler] translation inputs
// with the call vectors, aliases, address model and install slots, and the runtime exports.
#include "config/bios_profile.h"

#include "config/bios_file_search.h"
#include "config/config_values.h"
#include "config/toml_read.h"

#include <fmt/format.h>

#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;
using namespace cfgtoml;

namespace {

// The only address normalisation the runtime knows: guest address AND 0x1FFFFFFF.
constexpr std::uint32_t kNormalizeMask = 0x1FFFFFFF;

// The elements of an optional array key; a value that is no array is the library's type error.
const toml::array* optional_array(const toml::value& table, const char* key)
{
    if (!has(table, key)) return nullptr;
    // The pointer leads into the parsed document, so it is valid only while the root value in
    // cfg_load_bios_profile lives. An absent key gives null, which the callers treat as an empty
    // list.
    return &toml::find(table, key).as_array();
}

// Fills the image's identity, location and addresses. It needs project_root to be set already, and
// it must run before read_recompiler, because the out_stem derived here is a default that the
// other table may replace.
void read_program(BiosProfile& p, const toml::value& root, const std::string& shown)
{
    // [program] wins when both tables exist. Either way the messages and field labels below say
    // program, even for a profile that uses [game].
    const char* table_name = has(root, "program") ? "program" : has(root, "game") ? "game" : nullptr;
    if (table_name == nullptr) fail(fmt::format("{}: missing [program] (or [game]) block", shown));
    const toml::value& prog = toml::find(root, table_name);

    p.name = read_string(prog, "name");
    if (has(prog, "id")) p.id = read_string(prog, "id");

    std::string image_text;
    // rom is preferred and exe is read just when rom is absent; a profile with neither stops here.
    if (has(prog, "rom")) {
        image_text = read_string(prog, "rom");
    } else if (has(prog, "exe")) {
        image_text = read_string(prog, "exe");
    } else {
        fail(fmt::format("{}: [program] missing 'rom' or 'exe' field", shown));
    }
    // The text is resolved against the profile's folder first, so the search by name key looks
    // there and not in the working directory. When no file is found the resolved path is kept and
    // no error is raised at this point.
    p.image_path = cfg_locate_bios_file(cfg_resolve_path(p.project_root, image_text).string());

    p.load_address = read_hex(prog, "load_address", "program.load_address");
    p.entry_pc = has(prog, "entry_pc") ? read_hex(prog, "entry_pc", "program.entry_pc") : p.load_address;
    p.text_size = read_hex(prog, "text_size", "program.text_size");

    // The image table and both of its keys are optional: without them the digest stays empty and
    // redistributable stays false. The digest is just stored as text here; the image is not
    // opened.
    if (has(prog, "image")) {
        const toml::value& image = toml::find(prog, "image");
        if (has(image, "sha256")) p.sha256 = read_string(image, "sha256");
        if (has(image, "redistributable")) p.redistributable = read_bool(image, "redistributable");
    }
    // Taken from the configured text, not from image_path, so the output name stays the same when
    // the search settled on a file with another name.
    p.out_stem = cfg_strip_image_suffix(last_component(image_text));
}

// Both arrays are optional, and their entries are appended in file order. Addresses go through
// read_hex, while the register number and the table count are read as integers.
void read_vectors_and_aliases(BiosProfile& p, const toml::value& rec, const std::string& shown)
{
    if (const toml::array* vectors = optional_array(rec, "bios_vectors")) {
        for (const toml::value& v : *vectors) {
            BiosVector b;
            b.ram_addr = read_hex(v, "ram_addr", "bios_vectors.ram_addr");
            b.index_reg = read_i32(v, "index_reg", fmt::format("{}: bios_vectors.index_reg", shown));
            b.table_rom_addr = read_hex(v, "table_rom_addr", "bios_vectors.table_rom_addr");
            b.table_count = read_i32(v, "table_count", fmt::format("{}: bios_vectors.table_count", shown));
            // This is the one optional key of a vector; without it the address keeps its default
            // 0.
            if (has(v, "table_ram_addr")) b.table_ram_addr = read_hex(v, "table_ram_addr", "bios_vectors.table_ram_addr");
            p.bios_vectors.push_back(b);
        }
    }
    if (const toml::array* aliases = optional_array(rec, "bios_aliases")) {
        for (const toml::value& a : *aliases) {
            BiosAlias b;
            b.ram_addr = read_hex(a, "ram_addr", "bios_aliases.ram_addr");
            b.target_key = read_hex(a, "target_key", "bios_aliases.target_key");
            p.bios_aliases.push_back(b);
        }
    }
}

// Checks the address mask and collects the ROM-to-RAM copies. Without the table nothing changes,
// and a table without a copy array gets just the mask check.
void read_address_model(BiosProfile& p, const toml::value& rec, const std::string& shown)
{
    if (!has(rec, "address_model")) return;
    const toml::value& model = toml::find(rec, "address_model");
    // The mask is compared and not stored, since the runtime has one fixed normalisation. Leaving
    // the key out is accepted; a value such as 0xFFFFFFFF stops the load.
    if (has(model, "normalize_mask") &&
        read_hex(model, "normalize_mask", "address_model.normalize_mask") != kNormalizeMask) {
        fail(fmt::format("{}: address_model.normalize_mask must be 0x1FFFFFFF", shown));
    }
    const toml::array* copies = optional_array(model, "copy");
    if (copies == nullptr) return;
    for (const toml::value& c : *copies) {
        AddressCopy copy;
        copy.name = read_string(c, "name");
        copy.rom_lo = read_hex(c, "rom_lo", "address_model.copy.rom_lo");
        copy.rom_hi = read_hex(c, "rom_hi", "address_model.copy.rom_hi");
        copy.ram_lo = read_hex(c, "ram_lo", "address_model.copy.ram_lo");
        copy.runtime_base = read_hex(c, "runtime_base", "address_model.copy.runtime_base");
        const std::string key = read_string(c, "dispatch_key");
        // The match is exact, so "RAM" is rejected. The check must come before the assignment
        // below, which would turn any text other than "ram" into the ROM form.
        if (key != "ram" && key != "rom") {
            fail(fmt::format("{}: address_model.copy '{}': dispatch_key must be \"ram\" or \"rom\", got '{}'", shown,
                             copy.name, key));
        }
        copy.dispatch_key_ram = key == "ram";
        if (has(c, "kernel_bless")) copy.kernel_bless = read_bool(c, "kernel_bless");
        p.copies.push_back(std::move(copy));
    }
}

// Collects the slots in file order. An entry with just ram_addr keeps the struct's defaults, a
// length of 0x10 and the jalr resume, so those values are part of the file format and changing
// them changes existing profiles.
void read_install_slots(BiosProfile& p, const toml::value& rec, const std::string& shown)
{
    const toml::array* slots = optional_array(rec, "install_slots");
    if (slots == nullptr) return;
    for (const toml::value& s : *slots) {
        InstallSlot slot;
        slot.ram_addr = read_hex(s, "ram_addr", "install_slots.ram_addr");
        if (has(s, "len")) slot.len = read_hex(s, "len", "install_slots.len");
        if (has(s, "resume")) {
            const std::string resume = read_string(s, "resume");
            if (resume == "jalr") {
                slot.resume = BIOS_SLOT_JALR;
            } else if (resume == "fallthrough") {
                slot.resume = BIOS_SLOT_FALLTHROUGH;
            } else if (resume == "none") {
                slot.resume = BIOS_SLOT_NONE;
            } else {
                // An unknown resume text stops the load instead of falling back to the default;
                // the slot's address in the message tells which entry is meant.
                fail(fmt::format("{}: install_slots 0x{:08X}: resume must be \"jalr\", \"fallthrough\" or \"none\", "
                                 "got '{}'",
                                 shown, slot.ram_addr, resume));
            }
        }
        p.install_slots.push_back(slot);
    }
}

// Reads the translation inputs. The table and its seeds key are required, and everything else
// keeps the default from BiosProfile or from read_program when absent. Relative paths resolve
// against project_root.
void read_recompiler(BiosProfile& p, const toml::value& root, const std::string& shown)
{
    if (!has(root, "recompiler")) fail(fmt::format("{}: missing [recompiler] block", shown));
    const toml::value& rec = toml::find(root, "recompiler");

    if (!has(rec, "seeds")) fail(fmt::format("{}: [recompiler] missing 'seeds' field", shown));
    p.seeds = cfg_resolve_path(p.project_root, read_string(rec, "seeds"));
    p.out_dir = cfg_resolve_path(p.project_root, has(rec, "out_dir") ? read_string(rec, "out_dir") : "generated");
    if (has(rec, "strict")) p.strict = read_bool(rec, "strict");
    // Replaces the stem that read_program derived from the image name. With the two readers
    // swapped, the derived name would overwrite this explicit one.
    if (has(rec, "out_stem")) p.out_stem = read_string(rec, "out_stem");
    if (has(rec, "exception_returns"))
        p.exception_returns = read_hex_list(rec, "exception_returns", "recompiler.exception_returns");

    read_vectors_and_aliases(p, rec, shown);
    read_address_model(p, rec, shown);
    read_install_slots(p, rec, shown);

    // Each address can be given without the other; an absent one stays 0, which leaves its
    // shortcut off.
    if (has(rec, "runtime_exports")) {
        const toml::value& ex = toml::find(rec, "runtime_exports");
        if (has(ex, "shell_entry_phys")) {
            p.shell_entry_phys = read_hex(ex, "shell_entry_phys", "runtime_exports.shell_entry_phys");
        }
        if (has(ex, "deliver_event_ret")) {
            p.deliver_event_ret = read_hex(ex, "deliver_event_ret", "runtime_exports.deliver_event_ret");
        }
    }
}

}  // namespace

// Checks the path, fixes project_root, parses the file, then reads the two tables in order. The
// record is a local returned at the very end, so an exception at any step discards what was filled
// so far.
BiosProfile cfg_load_bios_profile(const fs::path& path)
{
    BiosProfile p;
    p.config_path = path;
    const std::string shown = path.string();
    std::error_code ec;
    const bool exists = fs::exists(path, ec);
    // A status that cannot be determined, for instance in a folder without access rights, is
    // reported in the same way as a missing file.
    if (ec || !exists) fail(fmt::format("config file not found: {}", shown));
    if (fs::is_directory(path, ec)) fail(fmt::format("config file not found: {} (it is a folder)", shown));
    // A profile names its image, seeds and output beside itself, wherever it is kept.
    p.project_root = fs::absolute(path, ec).parent_path();
    // Making the path absolute can fail, for instance when the working directory is gone. The
    // folder as given then serves, and project_root may be relative.
    if (ec) p.project_root = path.parent_path();

    toml::value root;
    // Just syntax errors are reworded to carry the path. A wrong type or a missing key surfaces
    // later, in the table readers, as the library's own exception.
    try {
        root = cfgtoml::parse_file(shown);
    } catch (const toml::syntax_error& e) {
        fail(fmt::format("TOML syntax error in {}: {}", shown, e.what()));
    }

    // Tested before the tables are read, so a settings file passed by mistake gets this
    // explanation rather than a complaint about a missing [program].
    if (has(root, "runtime")) {
        fail(fmt::format(
            "{}: a BIOS profile has no [runtime] block \xE2\x80\x94 it describes an image, not a preference. Runtime "
            "options belong in game.toml / settings.toml. (The BIOS-dependent HLE gating is expressed by "
            "[recompiler.runtime_exports]: shell_entry_phys enables the boot-skip, deliver_event_ret enables the "
            "kernel-call HLE tier.)",
            shown));
    }
    read_program(p, root, shown);
    read_recompiler(p, root, shown);
    return p;
}

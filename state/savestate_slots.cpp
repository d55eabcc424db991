// Save-state slots (see savestate.h): the slot folder and its one-time sorting of legacy files
// into BIOS folders, slot paths with the disc token, the slot queries of the menu, thumbnails,
// the status fragment and the menu's picture state.
#include "state/savestate.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "platform/files.h"
#include "platform/text_files.h"
#include "state/savestate_internal.h"
#include "state/state_format.h"

// Holds the module state and maps slots to files. Configuring sets the identity and folders, and
// savestate_slot_path builds names from them and the disc token; companion files, slot queries and
// the service's writes all go through that path, so a change of folder or token redirects them
// together. Migration and adoption move older files into place and leave existing ones alone. The
// one-shot result flags are set by the request service and cleared by whoever takes them here.
SavestateModule g_savestate = savestate_module_initial();

namespace {

// The longest path text that fits the 512-byte folder fields with its terminator.
constexpr size_t k_path_max = 511;
constexpr const char* k_marker_name = ".pst_bios_isolated";

std::string marker_path(const char* base) { return std::string(base) + "/" + k_marker_name; }

// Cuts text that is too long and still terminates it. Null text becomes empty, and a size of 0
// writes nothing, which lets savestate_slot_check run without a reason buffer.
void copy_text(char* out, size_t size, const char* text)
{
    std::snprintf(out, size, "%s", text ? text : "");
}

// "state_" + 1..8 hex digits + "_slot" + 2 digits + ".pst" exactly: a slot file without a
// disc token.
bool legacy_slot_name(const std::string& name)
{
    const size_t prefix = 6;
    if (name.compare(0, prefix, "state_") != 0) return false;
    // The scan takes up to nine digits so that a ninth shows up in the count and is rejected
    // below.
    size_t i = prefix;
    while (i < name.size() && i - prefix < 9 && std::isxdigit(static_cast<unsigned char>(name[i]))) ++i;
    const size_t digits = i - prefix;
    if (digits < 1 || digits > 8) return false;
    // For state_80010000_slot03.pst the rest is _slot03.pst, 11 characters, and the name passes.
    // With _disc1 in between the rest has 17 and fails.
    const std::string rest = name.substr(i);
    return rest.size() == 11 && rest.compare(0, 5, "_slot") == 0 && std::isdigit(static_cast<unsigned char>(rest[5])) &&
           std::isdigit(static_cast<unsigned char>(rest[6])) && rest.compare(7, 4, ".pst") == 0;
}

bool is_folder(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

// The BIOS id in a state file's header (its first 12 bytes); false when the file is no state
// of a version this build reads.
bool state_file_bios_id(const std::string& path, uint32_t* bios)
{
    uint8_t head[12] = {};
    std::FILE* f = std::fopen(path.c_str(), "rb");
    // head starts zeroed and the result includes read, so a missing or short file gives false,
    // with the BIOS id taken from whatever bytes arrived.
    const bool read = f && std::fread(head, 1, sizeof head, f) == sizeof head;
    if (f) std::fclose(f);
    uint32_t magic, version;
    std::memcpy(&magic, head, 4);
    std::memcpy(&version, head + 4, 4);
    std::memcpy(bios, head + 8, 4);
    return read && magic == k_state_magic && version >= k_state_version_oldest && version <= k_state_version;
}

// The BIOS folder a legacy file belongs to, from its first 12 bytes.
const char* legacy_owner(const std::string& path, uint32_t openbios_id)
{
    uint32_t bios = 0;
    // An unreadable header, an unconfigured OpenBIOS id of 0 or a different id all lead to the
    // other folder, so each legacy file gets an owner.
    const bool openbios = state_file_bios_id(path, &bios) && openbios_id != 0 && bios == openbios_id;
    return openbios ? "openbios" : "scph1001";
}

// "state_" ... ".pst": a slot file of any game and disc.
bool slot_file_name(const std::string& name)
{
    // state_.pst has exactly 10 characters, so the length test asks for at least one between
    // prefix and extension.
    return name.size() > 10 && name.compare(0, 6, "state_") == 0 && name.compare(name.size() - 4, 4, ".pst") == 0 &&
           name.find('/') == std::string::npos;
}

// Sorts the legacy slot files of the base folder into BIOS folders, once.
void migrate_legacy(const char* base, uint32_t openbios_id)
{
    // The marker alone decides whether the sorting runs, whatever files are in the base folder.
    if (platform_path_exists(marker_path(base).c_str())) return;
    savestate_mkdirs(base);
    std::vector<std::string> names;
    std::string error;
    platform_list_dir(base, "state_*.pst", &names, &error);
    int moved = 0, skipped = 0;
    for (const std::string& name : names) {
        const std::string from = std::string(base) + "/" + name;
        if (!legacy_slot_name(name) || is_folder(from)) continue;
        const std::string folder = std::string(base) + "/" + legacy_owner(from, openbios_id);
        savestate_mkdirs(folder.c_str());
        const std::string to = folder + "/" + name;
        // A name already taken in the BIOS folder counts as skipped and the file stays in the base
        // folder, as it does when the rename fails.
        if (platform_path_exists(to.c_str()) || platform_rename(from.c_str(), to.c_str()) != 0) ++skipped;
        else ++moved;
    }
    char marker[96];
    const int n = std::snprintf(marker, sizeof marker, "korvinale-pst-bios-isolated-v1\nmoved=%d\nskipped=%d\n", moved,
                                skipped);
    // Written even when nothing moved or some were skipped, since it records that the sorting ran.
    // If it cannot be written, the next configuration with a BIOS folder sorts again.
    if (platform_publish_file(marker_path(base).c_str(), marker, size_t(n), &error) != 0)
        std::fprintf(stderr, "savestate: %s\n", error.c_str());
    if (moved || skipped) {
        std::printf("korvinale: savestate BIOS isolate \xe2\x80\x94 migrated %d legacy .pst (skipped %d) under %s\n", moved,
                    skipped, base);
        std::fflush(stdout);
    }
}

// Slot files of the slot folder that carry no disc token: a game of several discs does not
// list them.
void report_untokened(const char* dir)
{
    std::vector<std::string> names;
    std::string error;
    // An empty folder text means the working folder, which the listing needs spelled as a dot.
    if (!platform_list_dir(*dir ? dir : ".", "state_*.pst", &names, &error)) return;
    int count = 0;
    for (const std::string& name : names) count += legacy_slot_name(name) ? 1 : 0;
    if (count == 0) return;
    std::printf("korvinale: %d savestate(s) in %s predate per-disc naming and are not listed; nothing in them says which "
                "disc they were taken on, so rename with the disc token to use one.\n",
                count, dir);
    std::fflush(stdout);
}

// The slot file's path with its extension replaced by ext (".thumb", ".hdres").
bool companion_path(int32_t slot, const char* ext, char* out, size_t size)
{
    char path[600];
    if (!savestate_slot_path(slot, path, sizeof path)) return false;
    const size_t n = std::strlen(path);
    // savestate_slot_path ends every path it reports as good with .pst, so cutting four characters
    // leaves the stem. A change of that extension must be made here too.
    path[n - 4] = '\0';  // ".pst"
    // snprintf returns the full length wanted, so a result that reaches size means the path was
    // cut and is refused.
    return std::snprintf(out, size, "%s%s", path, ext) < int(size);
}

}  // namespace

void savestate_mkdirs(const char* path)
{
    if (!path || !*path) return;
    char p[k_path_max + 1];
    copy_text(p, sizeof p, path);
    // Trailing slashes are removed before creating the folders, but the first character stays, so
    // a root of / does not become empty.
    size_t n = std::strlen(p);
    while (n > 1 && (p[n - 1] == '/' || p[n - 1] == '\\')) p[--n] = '\0';
    std::string error;
    platform_make_dirs(p, 0755, &error);
}

void savestate_configure(const char* state_dir, uint32_t bios_id, uint32_t entry_pc, const char* bios_folder,
                         uint32_t openbios_id)
{
    SavestateModule& m = g_savestate;
    m.bios_id = bios_id;
    m.entry_pc = entry_pc;
    // Set before the early returns below, because an empty base is a valid configuration: slot
    // files then go to the working folder.
    m.configured = true;
    // All three texts are cleared first, so configuring again with an empty base leaves no folder
    // from the earlier call.
    m.slot_dir[0] = m.base_dir[0] = m.bios_folder[0] = '\0';
    if (!state_dir || !*state_dir) return;
    copy_text(m.base_dir, sizeof m.base_dir, state_dir);
    size_t n = std::strlen(m.base_dir);
    while (n > 1 && (m.base_dir[n - 1] == '/' || m.base_dir[n - 1] == '\\')) m.base_dir[--n] = '\0';
    if (!bios_folder || !*bios_folder) {
        copy_text(m.slot_dir, sizeof m.slot_dir, m.base_dir);
        savestate_mkdirs(m.slot_dir);
        return;
    }
    copy_text(m.bios_folder, sizeof m.bios_folder, bios_folder);
    m.openbios_id = openbios_id;
    // Runs before the slot folder is created; migration makes the BIOS folders it needs itself.
    migrate_legacy(m.base_dir, openbios_id);
    const std::string slot_dir = std::string(m.base_dir) + "/" + m.bios_folder;
    // A joined path over 511 characters would be cut to the name of some other folder, so the base
    // folder is used instead.
    copy_text(m.slot_dir, sizeof m.slot_dir, slot_dir.size() > k_path_max ? m.base_dir : slot_dir.c_str());
    savestate_mkdirs(m.slot_dir);
    // The report makes sense only while a disc token is set, since without one the untokened names
    // are the ones the slot paths use.
    if (m.disc_token[0]) report_untokened(m.slot_dir);
}

int savestate_adopt_folder(const char* folder)
{
    const SavestateModule& m = g_savestate;
    if (!m.configured || !folder || !*folder || !m.base_dir[0] || !m.slot_dir[0]) return 0;
    const std::string from_dir = std::string(m.base_dir) + "/" + folder;
    // Adopting the slot folder into itself would find every destination taken, so it ends here, as
    // does a source that is not a folder.
    if (from_dir == m.slot_dir || !is_folder(from_dir)) return 0;
    std::vector<std::string> names;
    std::string error;
    if (!platform_list_dir(from_dir.c_str(), "state_*.pst", &names, &error)) return 0;
    int moved = 0;
    for (const std::string& name : names) {
        const std::string from = from_dir + "/" + name, to = std::string(m.slot_dir) + "/" + name;
        uint32_t bios = 0;
        // The header's BIOS id is the proof of ownership: files of another BIOS, or ones whose
        // header is not recognised, stay where they are.
        if (!slot_file_name(name) || is_folder(from) || !state_file_bios_id(from, &bios) || bios != m.bios_id) continue;
        // A state already in the slot folder wins: nothing is overwritten.
        if (platform_path_exists(to.c_str()) || platform_rename(from.c_str(), to.c_str()) != 0) continue;
        ++moved;
        // Companions follow only after their state has moved, so a state that stays keeps its
        // picture and residency beside it.
        const std::string stem_from = from.substr(0, from.size() - 4), stem_to = to.substr(0, to.size() - 4);
        for (const char* ext : {".thumb", ".hdres"}) {
            const std::string a = stem_from + ext, b = stem_to + ext;
            // A companion already at the destination is kept, and a failed rename here does not
            // change the count of moved states.
            if (platform_path_exists(a.c_str()) && !platform_path_exists(b.c_str())) platform_rename(a.c_str(), b.c_str());
        }
    }
    if (moved) {
        std::printf("korvinale: %d savestate(s) of this BIOS moved from %s to %s\n", moved, from_dir.c_str(), m.slot_dir);
        std::fflush(stdout);
    }
    return moved;
}

void savestate_set_disc_token(int32_t disc_number)
{
    if (disc_number <= 0) g_savestate.disc_token[0] = '\0';
    else std::snprintf(g_savestate.disc_token, sizeof g_savestate.disc_token, "_disc%d", int(disc_number));
    // The token is part of every slot path, so the menu's list now refers to other files and must
    // be read again.
    savestate_menu_invalidate();
}

const char* savestate_disc_token() { return g_savestate.disc_token; }
bool savestate_configured() { return g_savestate.configured; }
const char* savestate_slot_dir() { return g_savestate.slot_dir; }
const char* savestate_base_dir() { return g_savestate.base_dir; }
const char* savestate_bios_folder() { return g_savestate.bios_folder; }
uint32_t savestate_openbios_id() { return g_savestate.openbios_id; }

void savestate_identity(uint32_t* bios_id, uint32_t* entry_pc)
{
    if (bios_id) *bios_id = g_savestate.bios_id;
    if (entry_pc) *entry_pc = g_savestate.entry_pc;
}

int savestate_slot_path(int32_t slot, char* buffer, size_t size)
{
    const SavestateModule& m = g_savestate;
    if (!buffer || size == 0 || slot < 0 || slot >= k_savestate_slots || !m.configured) return 0;
    // With folder saves/a, entry PC 0x80010000, disc 2 and slot 3 this gives
    // saves/a/state_80010000_disc2_slot03.pst. An empty folder also drops the slash, so the path
    // stays relative instead of pointing at the root.
    const int n = std::snprintf(buffer, size, "%s%sstate_%08X%s_slot%02d.pst", m.slot_dir, m.slot_dir[0] ? "/" : "",
                                unsigned(m.entry_pc), m.disc_token, int(slot));
    // A path that did not fit is reported as 0, so callers never open a shortened name; the buffer
    // may still hold the cut text.
    return n > 0 && size_t(n) < size ? 1 : 0;
}

int savestate_thumb_path(int32_t slot, char* out, size_t size) { return companion_path(slot, ".thumb", out, size) ? 1 : 0; }
int savestate_hdres_path(int32_t slot, char* out, size_t size) { return companion_path(slot, ".hdres", out, size) ? 1 : 0; }

// ---- slot queries ----

bool savestate_slot_mtime(int32_t slot, int64_t* seconds)
{
    char path[600];
    if (!savestate_slot_path(slot, path, sizeof path)) return false;
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    // An empty file does not count as a state, and the folder test covers systems where a folder
    // can be opened for reading.
    const bool non_empty = std::fseek(f, 0, SEEK_END) == 0 && std::ftell(f) > 0 && !is_folder(path);
    std::fclose(f);
    int64_t t = 0;
    if (!non_empty || !platform_file_mtime_s(path, &t)) return false;
    if (seconds) *seconds = t;
    return true;
}

bool savestate_slot_exists(int32_t slot) { return savestate_slot_mtime(slot, nullptr); }

int savestate_read_thumbnail(int32_t slot, uint32_t* pixels, int32_t width, int32_t height)
{
    char path[600];
    if (!pixels || width != k_thumb_width || height != k_thumb_height || !savestate_thumb_path(slot, path, sizeof path))
        return 0;
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return 0;
    uint32_t head[3] = {};
    // The three header words are compared as read, so a file with another size or mark is refused
    // before the pixels are touched.
    bool ok = std::fread(head, 4, 3, f) == 3 && head[0] == k_thumb_magic && head[1] == uint32_t(k_thumb_width) &&
              head[2] == uint32_t(k_thumb_height);
    // Reads straight into the caller's buffer, so a file that ends early returns 0 with the pixels
    // partly overwritten.
    ok = ok && std::fread(pixels, 4, size_t(k_thumb_width) * k_thumb_height, f) == size_t(k_thumb_width) * k_thumb_height;
    std::fclose(f);
    return ok ? 1 : 0;
}

int savestate_read_slot_file(int32_t slot, uint8_t** out, size_t* out_size)
{
    char path[600];
    if (!out || !out_size || !savestate_slot_path(slot, path, sizeof path)) return 0;
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return 0;
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    uint8_t* buf = nullptr;
    // The upper bound is 16777216 bytes, inclusive. It is tested before the allocation, so an
    // oversized file costs no memory.
    bool ok = size >= 1 && size <= (16l << 20) && std::fseek(f, 0, SEEK_SET) == 0;
    if (ok) buf = static_cast<uint8_t*>(std::malloc(size_t(size)));
    ok = ok && buf && std::fread(buf, 1, size_t(size), f) == size_t(size);
    std::fclose(f);
    if (!ok) {
        // The buffer is freed here on failure, and the caller's pointer and size are left as they
        // were.
        std::free(buf);
        return 0;
    }
    *out = buf;
    *out_size = size_t(size);
    return 1;
}

int savestate_slot_check(int32_t slot, char* reason, size_t size)
{
    if (reason && size) reason[0] = '\0';
    if (!g_savestate.configured) {
        copy_text(reason, size, "not_configured");
        return 0;
    }
    uint8_t* image = nullptr;
    size_t n = 0;
    // Covers a bad slot number, an empty file and one that is too large as well as an absent one;
    // all are reported as missing.
    if (!savestate_read_slot_file(slot, &image, &n)) {
        copy_text(reason, size, "missing");
        return 0;
    }
    // boot_state_check judges the whole image against the configured identity and gets the
    // caller's reason buffer. The image is freed whatever the answer.
    const int ok = boot_state_check(image, n, g_savestate.bios_id, g_savestate.entry_pc, reason, size);
    std::free(image);
    return ok;
}

// ---- thumbnails ----

int savestate_write_thumbnail(int32_t slot)
{
    char path[600];
    if (!savestate_thumb_path(slot, path, sizeof path)) return 0;
    // Three header words and 12288 pixels, 49164 bytes in all. The opaque black fill is the
    // picture that gets stored when the display is disabled.
    std::vector<uint32_t> file(3 + size_t(k_thumb_width) * k_thumb_height, 0xFF000000u);
    file[0] = k_thumb_magic;
    file[1] = uint32_t(k_thumb_width);
    file[2] = uint32_t(k_thumb_height);
    DisplayArea a{};
    ws_display_area(&a);
    if (!a.disabled) {
        // A width or height that is not positive falls back to 320 by 240, so the scaling below
        // always has a picture to sample.
        const int32_t w = a.width > 0 ? a.width : 320, h = a.height > 0 ? a.height : 240;
        // Picks one source pixel for each thumbnail pixel. At 320 by 240, x = 127 reads column 317
        // and y = 95 reads row 237, so the samples stay inside the picture.
        for (int32_t y = 0; y < k_thumb_height; ++y)
            for (int32_t x = 0; x < k_thumb_width; ++x)
                file[3 + size_t(y) * k_thumb_width + x] =
                    gpu_display_pixel_argb(&a, x * w / k_thumb_width, h * y / k_thumb_height) | 0xFF000000u;
    }
    std::string error;
    if (platform_publish_file(path, file.data(), file.size() * 4, &error) != 0) {
        std::fprintf(stderr, "savestate: %s\n", error.c_str());
        return 0;
    }
    return 1;
}

// ---- status ----

int savestate_status_json(char* buffer, size_t size)
{
    if (!buffer || size == 0) return 0;
    const SavestateModule& m = g_savestate;
    // Returns the length the fragment needs, so a result of size or more means the text in the
    // buffer was cut. It has no braces; the caller places it inside an object.
    return std::snprintf(buffer, size, "\"generation\":%u,\"pending\":%d,\"last_ok\":%d,\"last_op\":\"%s\",\"last_slot\":%d",
                         m.generation, int(m.pending), m.last_ok, m.last_op_load ? "load" : "save", m.last_slot);
}

namespace {
// Reads a flag and clears it, so one result is reported to one caller; a second call gives false
// until the service sets the flag again.
bool take(bool* flag)
{
    const bool v = *flag;
    *flag = false;
    return v;
}
}  // namespace

bool savestate_take_save_failed() { return take(&g_savestate.save_failed); }
bool savestate_take_load_failed() { return take(&g_savestate.load_failed); }
bool savestate_take_load_completed() { return take(&g_savestate.load_completed); }
uint32_t savestate_last_save_pc() { return g_savestate.last_save_pc; }
uint32_t savestate_generation() { return g_savestate.generation; }
uint32_t savestate_saves_written() { return g_savestate.saves_written; }

// ---- the menu's picture state ----

int savestate_menu_set(int open, int slot)
{
    SavestateModule& m = g_savestate;
    // Slot 15 becomes 11 and -2 becomes 0, so the stored slot is always a valid index.
    const int clamped = slot < 0 ? 0 : slot >= k_savestate_slots ? k_savestate_slots - 1 : slot;
    const bool is_open = open != 0;
    // Compared with the old values before they are stored; repeating the same open flag and slot
    // therefore keeps the current list.
    if (is_open != m.menu_open || clamped != m.menu_slot) m.menu_current = false;
    m.menu_open = is_open;
    m.menu_slot = clamped;
    return clamped;
}

bool savestate_menu_is_open() { return g_savestate.menu_open; }
int savestate_menu_selected() { return g_savestate.menu_slot; }
void savestate_menu_invalidate() { g_savestate.menu_current = false; }
bool savestate_menu_current() { return g_savestate.menu_current; }
void savestate_menu_mark_current() { g_savestate.menu_current = true; }
int savestate_menu_button_clamp(int index) { return index < 4 ? index : 0; }

void savestate_reset()
{
    // The image has to be freed before the state is overwritten, as the assignment replaces the
    // only pointer to it.
    std::free(g_savestate.blob);
    g_savestate = savestate_module_initial();
}

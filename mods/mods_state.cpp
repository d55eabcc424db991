// The mods state and the first mods step of start-up: reading the catalog and the selections,
// default texture-pack folders, and the executable's fingerprint (see mods_state.h).
#include "mods/mods_state.h"

#include "cdrom/disc_image.h"
#include "cdrom/disc_path.h"
#include "config/title_profile.h"
#include "mods/mod_hooks.h"
#include "mods/mods.h"
#include "platform/checksum.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace fs = std::filesystem;

namespace KorvinaleV4 {

namespace {

ModsState* g_state = nullptr;

void mods_state_destroy()
{
    delete g_state;
    g_state = nullptr;
}

std::string hex_digest(const uint8_t digest[32])
{
    static const char k_hex[] = "0123456789abcdef";
    std::string text(64, '0');
    for (int i = 0; i < 32; ++i) {
        // High nibble first: the byte 0x3F becomes "3f".
        text[size_t(i) * 2] = k_hex[digest[i] >> 4];
        text[size_t(i) * 2 + 1] = k_hex[digest[i] & 15];
    }
    return text;
}

// Gives every texture-pack plug-in of an applicable selected package whose "pack" resource
// is unbound a folder of its own under mods/texture-packs.
void create_default_texture_pack_folders(ModsState& s)
{
    const std::string folder_name = mod_texture_pack_folder_name(s.game_id);
    for (const auto& entry : s.manager.catalog) {
        const std::string& package_id = entry.first;
        const ModPackage* p = s.manager.selected_package(package_id);
        if (!p) continue;
        bool applies = false;
        for (const ModTarget& t : p->targets) applies = applies || t.game_id == s.game_id || t.game_id == "*";
        if (!applies) continue;
        for (const ModPlugin& plugin : p->plugins) {
            if (plugin.id != "psx.hd-textures") continue;
            // A resource that already has a path is skipped, so an existing binding is not
            // overwritten.
            if (!s.manager.resource_path(package_id, plugin.feature, "pack").empty()) continue;
            const ModResource* pack = nullptr;
            for (const ModResource& r : p->resources)
                if (r.feature == plugin.feature && r.id == "pack" && (r.format == "folder" || r.format == "directory")) {
                    pack = &r;
                    break;
                }
            if (!pack) continue;
            // Each step runs only while ec is clear, so ec still holds the first failure when it
            // is tested. A failure costs this plug-in its folder and start-up goes on.
            std::error_code ec;
            fs::path folder = fs::absolute(s.manager.root / "texture-packs" / folder_name, ec);
            if (!ec) fs::create_directories(folder / "replacements", ec);
            if (!ec) fs::create_directories(folder / "dumps", ec);
            if (ec) {
                std::fprintf(stderr, "korvinale: texture pack folder: %s\n", ec.message().c_str());
                continue;
            }
            std::string reason;
            if (!s.manager.set_feature_resource(package_id, plugin.feature, "pack", folder, &reason))
                std::fprintf(stderr, "korvinale: texture pack folder: %s\n", reason.c_str());
        }
    }
}

}  // namespace

ModsState& mods_state()
{
    // Made once, by the first caller of any thread. A static's guard costs one load once it is
    // set, where std::call_once prepared its thread-local callable on every call: the emulation
    // thread asks here at every guest function entry (the boot plan's check).
    static const bool made = [] {
        g_state = new ModsState();
        // After the exit handler g_state is null while made stays true, so nothing may call
        // mods_state() later in shutdown.
        std::atexit(mods_state_destroy);
        return true;
    }();
    (void)made;
    return *g_state;
}

namespace {
std::string& netplay_fingerprint_store()
{
    // Never freed, so references handed out stay usable while other static objects are destroyed
    // at exit.
    static std::string* text = new std::string();
    return *text;
}
}  // namespace

void mod_netplay_set_content_fingerprint(const std::string& text) { netplay_fingerprint_store() = text; }
const std::string& mod_netplay_content_fingerprint() { return netplay_fingerprint_store(); }

// Handed out by reference so that a caller can store a manager here or take it away; a null
// pointer means none is kept.
std::unique_ptr<ModPackageManager>& mod_netplay_restore_point()
{
    static std::unique_ptr<ModPackageManager> point;
    return point;
}

// Drops the plan together with the hook tables, the disc layout and the four patch and overlay
// indexes, so none of them outlives it. The flags plan_applied, plan_refused and disc_plan_active
// are not touched; mods_load_at_startup clears them itself.
void mods_plan_forget(ModsState& s)
{
    mod_hook_tables_clear();  // the tables point into the plan
    mod_disc_layout_clear();
    s.active_plan = ModPlan{};
    s.last_resolved_plan = ModPlan{};
    s.disc_raw_patch_index.clear();
    s.disc_user_patch_index.clear();
    s.disc_raw_overlay_index.clear();
    s.disc_user_overlay_index.clear();
}

// Unlike mod_plan_identity, this does not test that mods are loaded or that the plan is valid.
std::string mods_active_plan_fingerprint() { return mods_state().active_plan.fingerprint; }
ModPackageManager& mods_package_manager() { return mods_state().manager; }
fs::path mods_derived_disc_path() { return mods_state().derived_disc_path; }

std::string mod_texture_pack_folder_name(const std::string& game_id)
{
    if (game_id.empty()) return "game";
    std::string name = game_id;
    // Works on bytes, so a two-byte UTF-8 character turns into two underscores. Dots and slashes
    // are replaced too: "../A1" becomes "___A1", a single folder name.
    for (char& c : name) {
        const unsigned char u = (unsigned char)c;
        const bool keep = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' ||
                          u == '_';
        if (!keep) c = '_';
    }
    return name;
}

bool mod_image_fingerprint(const fs::path& path, std::string& digest, std::string* error)
{
    // Cleared first, so a failure leaves the digest empty. An empty path also leaves it empty but
    // counts as success.
    digest.clear();
    if (path.empty()) return true;
    auto fail = [&](const std::string& text) {
        if (error) *error = text;
        return false;
    };
    const DiscMountResult resolved = disc_resolve_image_path(path.string());
    uint8_t sum[32];
    // A CHD is compressed, and its file bytes depend on how it was packed. Hashing the decoded
    // 2352-byte sectors makes the digest depend on the disc's contents instead.
    if (disc_path_has_extension(resolved.mount_path, ".chd")) {
        DiscImage image;
        if (!image.open(resolved.mount_path)) return fail("cannot decode image fingerprint: " + resolved.mount_path);
        Sha256Context ctx;
        sha256_init(&ctx);
        std::vector<uint8_t> sector(2352);
        // The lead-out is an exclusive end: a value of 1000 hashes sectors 0 to 999.
        const uint32_t end = image.leadout();
        for (uint32_t lba = 0; lba < end; ++lba) {
            if (!image.read_raw_sector(lba, sector.data()))
                return fail("cannot finish decoding image fingerprint: " + resolved.mount_path);
            sha256_update(&ctx, sector.data(), sector.size());
        }
        sha256_final(&ctx, sum);
    } else {
        // Falls back to the path as given when the resolver names no data file.
        const std::string data = resolved.data_path.empty() ? path.string() : resolved.data_path;
        const int32_t r = sha256_file(data.c_str(), sum);
        if (r == 1) return fail("cannot fingerprint image: " + data);
        if (r != 0) return fail("cannot finish fingerprinting image: " + data);
    }
    digest = hex_digest(sum);
    return true;
}

}  // namespace KorvinaleV4

using namespace KorvinaleV4;

bool mods_load_at_startup(const char* mods_dir, const char* game_id, uint32_t entry_pc, const char* exe_path,
                          std::string* error)
{
    title_profile_set_active(false);
    title_profile_set_settings_digest("");
    ModsState& s = mods_state();
    // Dropped, not restored: a manager kept from an earlier run must not come back into this one.
    mod_netplay_restore_point().reset();
    mod_netplay_set_content_fingerprint("");

    // Every run starts from an empty state; the sandbox flag and the hook context stay.
    s.manager.reset({});
    mods_plan_forget(s);
    s.game_id.clear();
    s.last_error.clear();
    s.exe_sha256.clear();
    s.disc_sha256.clear();
    s.disc_path.clear();
    s.derived_disc_path.clear();
    s.game_entry = 0;
    s.mods_loaded = false;
    s.plan_applied = false;
    s.plan_refused = false;
    s.disc_plan_active = false;
    s.disc_patches_disabled = false;

    s.manager.reset(mods_dir ? fs::path(mods_dir) : fs::path());
    s.game_id = game_id ? game_id : "";
    // Drops the top three address bits, so the cached and uncached views of the entry give one
    // value: 0x80010000 and 0xA0010000 both become 0x00010000.
    s.game_entry = entry_pc & 0x1FFFFFFFu;

    // The selections are read only once the catalog has loaded. On failure mods_loaded stays
    // false, so mod_plan_identity keeps returning an empty string.
    if (!s.manager.load_catalog(&s.last_error) || !s.manager.read_state(&s.last_error)) {
        if (error) *error = s.last_error;
        return false;
    }
    // Ignored manifests and selections without a package are only reported; neither stops
    // start-up.
    for (const std::string& line : s.manager.catalog_problems)
        std::fprintf(stderr, "korvinale: mod manifest ignored: %s\n", line.c_str());
    for (const std::string& id : s.manager.orphaned_selections())
        std::printf("korvinale: mod selection kept but inactive: %s is not in this build's mod catalog\n", id.c_str());
    // Has to follow the game id, the catalog and the selections, since it walks the catalog for
    // selected packages that target this game.
    create_default_texture_pack_folders(s);
    // A missing fingerprint does not stop start-up: the digest stays empty, and the error text is
    // dropped so that last_error does not carry it on.
    if (!mod_image_fingerprint(exe_path ? fs::path(exe_path) : fs::path(), s.exe_sha256, &s.last_error)) {
        s.exe_sha256.clear();
        s.last_error.clear();
    }
    s.mods_loaded = true;
    return true;
}

std::string mod_plan_identity()
{
    const ModsState& s = mods_state();
    return s.mods_loaded && s.active_plan.valid ? s.active_plan.fingerprint : std::string();
}

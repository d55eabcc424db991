// From the chosen disc image to the active plan: the disc fingerprint, the media preparers over
// the imports folder, plan resolution, and media preparation (stock overlay ranges, the derived
// disc, the saved selections, the installed plan and its sector indexes). Each step is timed
// as a launch phase.
#include "mods/mod_hooks.h"
#include "mods/mod_netplay.h"
#include "mods/mod_services.h"
#include "mods/mods_state.h"

#include "cdrom/cue_sheet.h"
#include "cdrom/disc_image.h"
#include "cdrom/disc_path.h"
#include "diag/diag_rings.h"
#include "mods/mods.h"
#include "platform/checksum.h"
#include "platform/files.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace fs = std::filesystem;

namespace KorvinaleV4 {

namespace {

// Launch phases of the mods pipeline (diag/launch_timings.cpp names them).
enum : uint32_t {
    // Spans the whole of mods_resolve_plan; the other phases reached from there nest inside it.
    k_phase_commit = 2,
    k_phase_disc_hash = 3,
    k_phase_prepare_resources = 4,
    k_phase_resolve = 6,
    k_phase_overlay_verify = 7,
    k_phase_derived_disc = 8,
    k_phase_save_state = 9,
    k_phase_build_disc_index = 10,
};

// One launch phase, nested in the thread's current one; recorded when it ends.
class LaunchPhase {
public:
    explicit LaunchPhase(uint32_t phase) { launch_timing_begin(&scope_, phase); }
    ~LaunchPhase()
    {
        scope_.record.ok = ok_ ? 1 : 0;
        launch_timing_commit(&scope_);
    }
    LaunchPhase(const LaunchPhase&) = delete;
    LaunchPhase& operator=(const LaunchPhase&) = delete;
    // Sets the outcome but does not end the phase; the destructor does that. The argument is
    // handed back so that a return statement can record and return it at once. A phase left
    // without this call is recorded as failed, because ok_ starts false.
    bool done(bool ok)
    {
        ok_ = ok;
        return ok;
    }

private:
    LaunchTimingScope scope_{};
    bool ok_ = false;
};

// The result is always false, so a failing step can report and return in one statement. The text
// is kept in last_error even when the caller passes no error string.
bool fail_with(ModsState& s, const std::string& text, std::string* error)
{
    s.last_error = text;
    if (error) *error = text;
    return false;
}

std::string lower_extension(const fs::path& p)
{
    std::string ext = p.extension().string();
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
    // plain char can hold for non-ASCII bytes.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}

// Both ends are inclusive. The counter is 64 bits wide and is narrowed only for the key.
void index_sectors(ModSectorIndex& index, uint64_t first, uint64_t last, uint64_t i)
{
    for (uint64_t sector = first; sector <= last; ++sector) index[uint32_t(sector)].push_back(i);
}

// Raw-sector patches and overlays address the whole 2352-byte sectors of the disc; an image of
// 2048-byte sectors (an ISO, an IMG of user data) holds none of the other bytes, so their
// offsets mean nothing there and the drive reads only user data from it. Such a plan is
// refused when it is resolved, naming the package and why (false with the message).
bool raw_targets_fit_image(ModsState& s, const ModPlan& plan, std::string* error)
{
    // Ends up as the first raw target found, patches ahead of overlays, and serves both as the
    // flag that the plan has one and as the name in the message.
    std::string owner;
    for (const ModPlanPatch& p : plan.patches)
        if (owner.empty() && p.target == MOD_TARGET_DISC_RAW) owner = p.package + "/" + p.feature;
    for (const ModPlanOverlay& o : plan.overlays)
        if (owner.empty() && o.target == MOD_TARGET_DISC_RAW) owner = o.package + "/" + o.feature;
    // Without a raw target any image will do. A CHD passes as well, since its raw sectors are read
    // through DiscImage.
    if (owner.empty() || s.disc_path.empty() || lower_extension(s.disc_path) == ".chd") return true;
    uint8_t raw = 1;
    // Refuses only on a definite answer: if the data file cannot be resolved, the plan goes on
    // from here.
    if (!cue_resolve_data_file(s.disc_path.string(), &raw) || raw) return true;
    return fail_with(s,
                     owner + ": its disc_raw patches need a disc image with raw 2352-byte sectors (BIN/CUE or CHD); " +
                         s.disc_path.filename().string() + " holds 2048-byte sectors of user data only",
                     error);
}

}  // namespace

fs::path mod_imports_folder()
{
    std::string data;
    std::string error;
    // Without a user data folder the imports go under the temporary folder, so a path comes back
    // either way.
    const fs::path base = platform_user_data_dir(&data, &error) ? fs::path(data) : fs::path(platform_temp_dir());
    return base / "korvinale/imports";
}

bool mod_imports_scan(const fs::path& disc_image, std::string* error)
{
    LaunchPhase phase(k_phase_prepare_resources);
    ModsState& s = mods_state();
    // With no mods loaded there is nothing to prepare, and that counts as success.
    if (!s.mods_loaded) return phase.done(true);
    const bool ok = s.manager.run_media_preparer(s.game_id, disc_image, mod_imports_folder(), &s.last_error, false);
    if (!ok && error) *error = s.last_error;
    return phase.done(ok);
}

// The order matters: the disc digest feeds the resolver, the imports scan must succeed before
// resolving, and media preparation consumes the result. The persist flag also picks the checks:
// true saves the selections and skips the netplay checks, false does the reverse.
bool mods_resolve_plan(const fs::path& disc_image, std::string* error, bool persist)
{
    LaunchPhase phase(k_phase_commit);
    ModsState& s = mods_state();
    s.netplay_sandbox = false;
    if (!s.mods_loaded) return phase.done(true);
    // Hashing is skipped when the path is the one from the last call, so a file changed in place
    // under the same path keeps its earlier digest.
    if (disc_image != s.disc_path) {
        LaunchPhase hash(k_phase_disc_hash);
        if (!disc_image.empty()) mod_counter_add("startup.disc_hash", 1);
        std::string digest, ignored;
        const bool hashed = mod_image_fingerprint(disc_image, digest, &ignored);
        // A failed fingerprint does not stop the launch. The resolver gets an empty digest, and
        // the path is still remembered.
        if (!hashed) digest.clear();
        s.disc_path = disc_image;
        s.disc_sha256 = digest;
        hash.done(hashed);
    }
    if (!mod_imports_scan(disc_image, error)) return phase.done(false);
    ModPlan plan;
    {
        LaunchPhase resolve(k_phase_resolve);
        plan = s.manager.resolve(s.game_id, s.exe_sha256, s.disc_sha256, false);
        resolve.done(plan.valid);
    }
    return phase.done(mod_plan_prepare_media(std::move(plan), persist, !persist, error));
}

bool mods_resolve_relaunch(const fs::path& disc_image, std::string* error)
{
    return mods_resolve_plan(disc_image, error, true);
}

// Hashes the bytes the overlay would cover on the unmodified disc and compares them with the
// expected digest. The offset counts whole 2352-byte sectors for a raw target and 2048-byte user
// data otherwise, so each branch has to translate it. An overlay without an expected digest passes
// unread.
bool mod_overlay_stock_range_ok(const ModPlanOverlay& overlay)
{
    ModsState& s = mods_state();
    if (overlay.expected_sha256.empty()) return true;
    const bool raw_target = overlay.target == MOD_TARGET_DISC_RAW;
    uint64_t p = overlay.offset;
    uint64_t n = overlay.payload.size();
    Sha256Context ctx;
    sha256_init(&ctx);
    if (lower_extension(s.disc_path) == ".chd") {
        DiscImage image;
        if (!image.open(s.disc_path.string()))
            return fail_with(s, "cannot open stock CHD range: " + s.disc_path.string(), nullptr);
        const uint64_t size = raw_target ? 2352 : 2048;
        std::vector<uint8_t> sector(2352);
        while (n > 0) {
            // Splits the offset into sector and remainder. User offset 5000 gives sector 2 and 904
            // within it, so the first chunk is at most 1144 bytes; later chunks start at 0.
            const uint64_t lba = p / size, within = p % size;
            if (lba >= image.leadout()) return fail_with(s, "overlay expected range exceeds stock CHD", nullptr);
            const bool read = raw_target ? image.read_raw_sector(uint32_t(lba), sector.data())
                                         : image.read_user_data(uint32_t(lba), sector.data());
            if (!read) return fail_with(s, "cannot decode stock CHD overlay range", nullptr);
            const uint64_t chunk = std::min(size - within, n);
            sha256_update(&ctx, sector.data() + within, size_t(chunk));
            p += chunk;
            n -= chunk;
        }
    } else {
        const fs::path data = mod_disc_cue_source_file();
        if (data.empty()) return false;
        std::ifstream in(data, std::ios::binary);
        if (!in) return fail_with(s, "cannot open stock image range: " + data.string(), nullptr);
        in.seekg(0, std::ios::end);
        const std::streamoff length = in.tellg();
        if (length < 0) return fail_with(s, "cannot size stock image: " + data.string(), nullptr);
        uint8_t raw_file = 0;
        // The sector layout matters only for user data. For a raw target the offset already is the
        // file position, so raw_file stays 0 unread.
        if (!raw_target && !cue_resolve_data_file(s.disc_path.string(), &raw_file))
            return fail_with(s, "cannot determine stock image sector geometry: " + s.disc_path.string(), nullptr);
        std::vector<uint8_t> buffer(2048);
        while (n > 0) {
            uint64_t position = p, chunk = n;
            if (!raw_target && raw_file) {
                // Turns a user data offset into a position among 2352-byte sectors, skipping the
                // 24 bytes ahead of the data in each. Offset 5000 becomes 904 + 2 * 2352 + 24 =
                // 5632, and the chunk stops after 1144 bytes, at the end of that sector's data.
                position = (p & 0x7FF) + (p / 2048) * 2352 + 24;
                chunk = std::min<uint64_t>(2048 - (p & 0x7FF), n);
            }
            // The buffer holds 2048 bytes, so longer runs are read in pieces.
            chunk = std::min<uint64_t>(chunk, 2048);
            if (uint64_t(length) < position + chunk)
                return fail_with(s, "overlay expected range exceeds stock image", nullptr);
            in.seekg(std::streamoff(position));
            in.read(reinterpret_cast<char*>(buffer.data()), std::streamsize(chunk));
            if (!in || uint64_t(in.gcount()) != chunk)
                return fail_with(s, "cannot read stock image overlay range", nullptr);
            sha256_update(&ctx, buffer.data(), size_t(chunk));
            p += chunk;
            n -= chunk;
        }
    }
    uint8_t digest[32];
    sha256_final(&ctx, digest);
    std::string hex;
    static const char k_hex[] = "0123456789abcdef";
    // Writes two lowercase digits per byte, 0xA7 as "a7". The comparison is on text, so the
    // expected digest has to be lowercase too.
    for (uint8_t b : digest) {
        hex += k_hex[b >> 4];
        hex += k_hex[b & 15];
    }
    if (hex != overlay.expected_sha256)
        return fail_with(s, overlay.package + "/" + overlay.feature + ": stock overlay range checksum failed", nullptr);
    return true;
}

// Stores positions in active_plan's vectors, not pointers, so it must run again whenever that plan
// is replaced. Entries go in by ascending position, which keeps plan order within each sector.
void mod_disc_build_index()
{
    ModsState& s = mods_state();
    s.disc_raw_patch_index.clear();
    s.disc_user_patch_index.clear();
    s.disc_raw_overlay_index.clear();
    s.disc_user_overlay_index.clear();
    const ModPlan& plan = s.active_plan;
    for (uint64_t i = 0; i < plan.patches.size(); ++i) {
        const ModPlanPatch& patch = plan.patches[i];
        // A patch is filed under the sector holding its address: raw address 5000 goes to sector
        // 2, as 5000 / 2352 is 2.
        if (patch.target == MOD_TARGET_DISC_RAW) s.disc_raw_patch_index[uint32_t(patch.address / 2352)].push_back(i);
        if (patch.target == MOD_TARGET_DISC_USER) s.disc_user_patch_index[uint32_t(patch.address / 2048)].push_back(i);
    }
    for (uint64_t i = 0; i < plan.overlays.size(); ++i) {
        const ModPlanOverlay& o = plan.overlays[i];
        // Needed for the last-byte sum below: an empty payload at offset 0 would make it wrap
        // around below zero.
        if (o.payload.empty()) continue;
        const bool raw = o.target == MOD_TARGET_DISC_RAW;
        const uint64_t size = raw ? 2352 : 2048;
        // An overlay is filed under each sector it touches. Ten raw bytes at offset 4700 end at
        // 4709 and go under sectors 1 and 2, since sector 2 starts at 4704.
        index_sectors(raw ? s.disc_raw_overlay_index : s.disc_user_overlay_index, o.offset / size,
                      (o.offset + o.payload.size() - 1) / size, i);
    }
}

// Does everything that can fail first and installs the plan last, so a refusal returns before
// active_plan is replaced here. The plan is taken by value because it is moved into the state at
// the end.
bool mod_plan_prepare_media(ModPlan plan, bool persist, bool netplay_checks, std::string* error)
{
    ModsState& s = mods_state();
    // Copied before any check, so a refused plan and its errors remain available here.
    s.last_resolved_plan = plan;
    for (const ModRequiredFeature& f : plan.implicit_features)
        std::printf("korvinale: mod feature %s/%s activated implicitly (required by %s/%s)\n", f.package.c_str(),
                    f.feature.c_str(), f.required_by_package.c_str(), f.required_by_feature.c_str());
    if (!plan.valid) {
        std::string joined;
        // Puts a line break between errors but none before the first.
        for (size_t i = 0; i < plan.errors.size(); ++i) joined += (i ? "\n" : "") + plan.errors[i];
        return fail_with(s, joined, error);
    }
    if (netplay_checks) {
        for (const ModPlanResource& r : plan.resources)
            if (!r.media || r.sha256.size() != 64)
                return fail_with(s,
                                 r.package + "/" + r.feature + ": netplay requires a verified size and SHA-256 for resource " +
                                     r.id,
                                 error);
        // A session fingerprint (the host's, or this machine's own on LAN) must be reproduced.
        if (!mod_netplay_compare_with_host(&s.last_error)) {
            if (error) *error = s.last_error;
            return false;
        }
    }
    if (!raw_targets_fit_image(s, plan, error)) return false;
    {
        LaunchPhase phase(k_phase_overlay_verify);
        for (const ModPlanOverlay& o : plan.overlays)
            if (!mod_overlay_stock_range_ok(o)) {
                if (error) *error = s.last_error;
                return phase.done(false);
            }
        phase.done(true);
    }
    fs::path derived;
    {
        LaunchPhase phase(k_phase_derived_disc);
        if (!phase.done(mod_prepare_derived_disc(plan, &derived))) {
            if (error) *error = s.last_error;
            return false;
        }
    }
    // Nothing installed and nothing selected: there is nothing to keep, and a program folder
    // without mods must not gain a mods folder (or fail to start where it cannot write).
    const bool nothing_to_save = s.manager.catalog.empty() && s.manager.selections.empty() && s.manager.sources.empty();
    // The selections are written only after the disc checks and the derived disc have succeeded,
    // so a plan refused by them is not saved.
    if (persist && !nothing_to_save) {
        LaunchPhase phase(k_phase_save_state);
        if (!phase.done(s.manager.write_state(&s.last_error))) {
            if (error) *error = s.last_error;
            return false;
        }
    }
    // The hook tables point into the plan they were built from: emptied before it is replaced
    // (the next plug-in start builds them from the new one).
    mod_hook_tables_clear();
    mod_disc_layout_clear();
    s.active_plan = std::move(plan);
    {
        LaunchPhase phase(k_phase_build_disc_index);
        // Reads active_plan, so it has to follow the move above.
        mod_disc_build_index();
        phase.done(true);
    }
    s.derived_disc_path = derived;
    s.plan_applied = false;
    s.plan_refused = false;
    s.last_error.clear();
    return true;
}

}  // namespace KorvinaleV4

using namespace KorvinaleV4;

bool mods_resolve_startup_plan(const char* disc_path, std::string* error, int persist)
{
    // A null path means no disc and becomes an empty path.
    return mods_resolve_plan(disc_path ? fs::path(disc_path) : fs::path(), error, persist != 0);
}

const ModPrivateDisc* mods_private_disc()
{
    // Both objects are static so that the returned pointer and the text it refers to outlive the
    // call. The next call rewrites them, so a caller that needs the old path must copy it. Without
    // a derived disc the path is an empty string, not null.
    static std::string path;
    static ModPrivateDisc disc;
    path = mods_state().derived_disc_path.string();
    disc.path = path.c_str();
    return &disc;
}

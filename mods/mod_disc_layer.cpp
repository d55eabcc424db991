// The mod runtime's side of the emulated disc: data extents appended after the lead-out (one
// extra data track), a replacement list of audio tracks, and the active plan's disc patches
// and overlays written into every sector the drive reads. One failed patch guard switches disc
// patching off for the rest of the run.
#include "mods/mods_state.h"

#include "cdrom/disc_image.h"
#include "mods/mods.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace KorvinaleV4 {

namespace {

// A stored sector is a raw one without its first 16 bytes (12 sync, 3 address, 1 mode): 2352 - 16
// = 2336. It therefore opens with 8 subheader bytes, and the 2048 user bytes follow them.
constexpr uint32_t k_stored_sector = 2336;
constexpr uint32_t k_raw_sector = 2352;
constexpr uint32_t k_user_sector = 2048;
constexpr uint32_t k_max_tracks = 98;
// Exclusive end for extents. The last LBA allowed is 449849, and 449849 + 150 = 449999 frames is
// 99:59:74, so the minutes still fit the two BCD digits that mod_disc_read_extent_sector writes.
constexpr uint64_t k_extent_limit = 449850;
constexpr uint64_t k_track_limit = 449849;

bool with_extents(const ModsState& s)
{
    // A start of 0 stands for "no extra track", which is why mod_disc_append_extent refuses an
    // image whose lead-out is 0.
    return s.disc_plan_active && !s.disc_extents.empty() && s.extra_track_start != 0;
}

bool with_tracks(const ModsState& s) { return s.disc_plan_active && !s.added_tracks.empty(); }

// One pass over a sector: raw (disc_raw, 2352-byte sectors) or user data (disc_user, 2048).
// False when a guard failed (patching is then disabled).
bool apply_pass(ModsState& s, uint32_t lba, bool raw, uint8_t* buffer, size_t size)
{
    // The indexes map an LBA to positions in the active plan's lists, so a sector with no entry
    // costs two lookups and stays as it was read.
    const ModSectorIndex& patches = raw ? s.disc_raw_patch_index : s.disc_user_patch_index;
    const ModSectorIndex& overlays = raw ? s.disc_raw_overlay_index : s.disc_user_overlay_index;
    const auto p = patches.find(lba);
    const auto o = overlays.find(lba);
    if (p == patches.end() && o == overlays.end()) return true;
    const ModPlan& plan = s.active_plan;
    const ModPatchTarget target = raw ? MOD_TARGET_DISC_RAW : MOD_TARGET_DISC_USER;
    // Plan addresses count bytes from LBA 0 in units of this pass's sector size, so size must be
    // the true sector size. In the user pass LBA 16 covers 32768 up to 34816; in the raw pass it
    // covers 37632 up to 39984.
    const uint64_t start = uint64_t(lba) * size, end = start + size;
    auto inside = [&](const ModPlanPatch& patch) {
        // A patch has to lie wholly within one sector. One that crosses a boundary, or belongs to
        // the other target, is skipped and its guard is not checked.
        return patch.target == target && patch.address >= start && patch.address + patch.expected.size() <= end;
    };
    if (p != patches.end()) {
        // Guards are all compared before the first write. A mismatch thus leaves this pass's
        // buffer unchanged, and patches that overlap are each checked against the bytes as they
        // were before any of them was written.
        for (uint64_t i : p->second) {
            if (i >= plan.patches.size() || !inside(plan.patches[i])) continue;
            const ModPlanPatch& patch = plan.patches[i];
            const size_t at = size_t(patch.address - start);
            for (size_t k = 0; k < patch.expected.size(); ++k) {
                if (buffer[at + k] == patch.expected[k]) continue;
                std::fprintf(stderr,
                             "korvinale: disc mod plan %s rejected at LBA %u+%zu (expected-byte guard failed; disc "
                             "overlay disabled)\n",
                             plan.fingerprint.c_str(), lba, at + k);
                std::fflush(stderr);
                s.disc_patches_disabled = true;
                return false;
            }
        }
        for (uint64_t i : p->second) {
            if (i >= plan.patches.size() || !inside(plan.patches[i])) continue;
            const ModPlanPatch& patch = plan.patches[i];
            const size_t at = size_t(patch.address - start);
            // Without fields the whole replacement is written. With fields only those byte runs
            // change, and the guarded bytes between them stay as read; a run reaching past the
            // guarded length is left out.
            if (patch.fields.empty()) {
                std::memcpy(buffer + at, patch.replace.data(), patch.replace.size());
            } else {
                for (const ModPlanPatchField& f : patch.fields)
                    if (f.offset + f.bytes.size() <= patch.expected.size())
                        std::memcpy(buffer + at + f.offset, f.bytes.data(), f.bytes.size());
            }
        }
    }
    // Overlays have no guard and come after the patches, so they win where both touch a byte.
    // Among overlays the later one in the index list wins.
    if (o != overlays.end()) {
        for (uint64_t i : o->second) {
            if (i >= plan.overlays.size()) continue;
            const ModPlanOverlay& overlay = plan.overlays[i];
            if (overlay.target != target) continue;
            // An overlay may span sectors, so each read copies just the part that falls in its
            // own. With a user overlay of 1000 bytes at 34000, LBA 16 (ending at 34816) takes 816
            // bytes at buffer offset 1232, and LBA 17 takes the other 184 from payload offset 816.
            const uint64_t from = std::max(start, overlay.offset);
            const uint64_t to = std::min(end, overlay.offset + overlay.payload.size());
            if (from >= to) continue;
            std::memcpy(buffer + (from - start), overlay.payload.data() + (from - overlay.offset), size_t(to - from));
        }
    }
    return true;
}

// Holds for 0 to 99 only: 74 gives 7 << 4 | 4 = 0x74.
uint8_t bcd(uint32_t v) { return uint8_t((v / 10) << 4 | (v % 10)); }

}  // namespace

void mod_disc_layout_clear()
{
    // The extents and the resource-backed tracks keep plain pointers into resource media owned by
    // the plan, so the layout has to be cleared before that media is released. Clearing does not
    // bring disc patching back after a failed guard.
    ModsState& s = mods_state();
    s.disc_extents.clear();
    s.added_tracks.clear();
    s.extra_track_start = 0;
}

std::filesystem::path mod_mounted_image_path()
{
    const ModsState& s = mods_state();
    // A derived image takes precedence over the user's disc. The result is empty when neither is
    // set, and callers test for that before opening it.
    return s.derived_disc_path.empty() ? s.disc_path : s.derived_disc_path;
}

void mod_disc_apply_patches(uint32_t lba, bool raw, uint8_t* buffer, size_t size)
{
    ModsState& s = mods_state();
    if (!s.mods_loaded || size == 0 || !buffer || s.disc_patches_disabled) return;
    // Decided before the raw pass, so a raw patch to the header cannot change it. Byte 15 is the
    // mode and bit 0x20 of byte 18 marks Form 2; only a Mode 2 Form 1 sector holds 2048 user bytes
    // at offset 24, hence the minimum of 24 + 2048 = 2072.
    const bool user_pass = raw && size >= 2072 && buffer[15] == 2 && (buffer[18] & 0x20) == 0;
    if (!apply_pass(s, lba, raw, buffer, size)) return;
    // The user pass works on the same buffer, so its guards see the bytes left by the raw pass. If
    // one fails here, the raw changes stay in place.
    if (user_pass && !s.disc_patches_disabled) apply_pass(s, lba, false, buffer + 24, k_user_sector);
}

bool mod_resource_content(const char* id, const uint8_t** data, uint64_t* size)
{
    // The outputs are cleared first, so a caller that ignores the result finds null and 0.
    if (data) *data = nullptr;
    if (size) *size = 0;
    const ModsState& s = mods_state();
    // Resources are looked up on behalf of the current plug-in and must match its package and
    // feature as well as the id. Outside a plug-in call, with no current plug-in, every lookup
    // fails.
    if (!id || !*id || !s.active_plan.valid || !s.mods_loaded || !s.current_plugin) return false;
    for (const ModPlanResource& r : s.active_plan.resources) {
        if (r.package != s.current_plugin->package || r.feature != s.current_plugin->feature || r.id != id || !r.media)
            continue;
        // The pointer is borrowed from the plan's shared media and is not a copy.
        if (data) *data = r.media->data();
        if (size) *size = r.media->size();
        return true;
    }
    return false;
}

}  // namespace KorvinaleV4

using namespace KorvinaleV4;

bool mod_disc_enable()
{
    // Extents and tracks can be laid out without this flag, but the queries and reads below ignore
    // them, and mod_disc_post_read patches nothing, until it is set.
    mods_state().disc_plan_active = true;
    return true;
}

int mod_disc_append_extent(const char* resource_id, uint64_t offset, uint32_t sector_count, uint32_t* start_out)
{
    if (start_out) *start_out = 0;
    ModsState& s = mods_state();
    const uint8_t* content = nullptr;
    uint64_t length = 0;
    // Nothing in the shared state changes until each check below has passed, so a refused call
    // leaves the layout as it was.
    if (!start_out || sector_count == 0 || !s.disc_layout_open || !mod_resource_content(resource_id, &content, &length))
        return 0;
    const uint64_t bytes = uint64_t(sector_count) * k_stored_sector;
    // Testing length < offset first keeps the unsigned subtraction from wrapping. Three sectors
    // need 3 * 2336 = 7008 bytes after the offset.
    if (length < offset || length - offset < bytes) return 0;
    uint32_t start = 0, extra = s.extra_track_start;
    // The first extent starts at the mounted image's lead-out and later ones follow without a gap:
    // with a lead-out of 200000 and a first extent of 500 sectors, the second starts at 200500.
    // The extra track needs a free number, so a disc with 99 tracks is refused.
    if (s.disc_extents.empty()) {
        const std::filesystem::path mounted = mod_mounted_image_path();
        if (mounted.empty()) return 0;
        DiscImage image;
        if (!image.open(mounted.string()) || image.track_count() >= 99 || image.leadout() == 0) return 0;
        start = image.leadout();
        extra = start;
    } else {
        const ModDiscExtent& last = s.disc_extents.back();
        start = last.start_lba + last.sector_count;
    }
    if (uint64_t(start) + sector_count > k_extent_limit) return 0;
    const uint8_t* data = content + offset;
    for (uint32_t i = 0; i < sector_count; ++i) {
        const uint8_t* sector = data + uint64_t(i) * k_stored_sector;
        // A Mode 2 sector carries its 4-byte subheader twice. Unequal copies mean the data is not
        // in the 2336-byte layout or the offset is misaligned.
        if (std::memcmp(sector, sector + 4, 4) != 0) return 0;
    }
    try {
        s.disc_extents.push_back(ModDiscExtent{start, sector_count, data});
    } catch (...) {
        return 0;
    }
    // Stored only after the push succeeded, so a start is not recorded without an extent behind
    // it.
    s.extra_track_start = extra;
    *start_out = start;
    return 1;
}

int mod_disc_allocate_extent(uint32_t sector_count, uint32_t source_lba, const uint8_t* data, uint32_t* start_out)
{
    if (start_out) *start_out = 0;
    ModsState& s = mods_state();
    // Despite its name this appends to the audio track list, not to disc_extents. A null data
    // pointer means the sectors come from source_lba on the mounted disc; otherwise data must
    // cover sector_count * 2352 bytes.
    if (!start_out || sector_count == 0 || !s.disc_layout_open || s.added_tracks.size() >= k_max_tracks) return 0;
    // The first track starts at 150 and each later one where the previous ends: after 1000 sectors
    // at 150 the next start is 1150.
    const uint32_t start =
        s.added_tracks.empty() ? 150 : s.added_tracks.back().start_lba + s.added_tracks.back().sector_count;
    if (uint64_t(start) + sector_count > k_track_limit) return 0;
    try {
        s.added_tracks.push_back(ModAddedTrack{start, sector_count, source_lba, data});
    } catch (...) {
        return 0;
    }
    *start_out = start;
    return 1;
}

int mod_disc_add_tracks(const ModTrackSpec* requests, uint32_t count, uint32_t* starts, uint32_t* counts)
{
    // This refusal leaves the output arrays untouched, since they may be null or count may be out
    // of range; every later one leaves them zeroed.
    if (count == 0 || count > k_max_tracks || !starts || !counts || !requests) return 0;
    std::fill(starts, starts + count, 0u);
    std::fill(counts, counts + count, 0u);
    ModsState& s = mods_state();
    if (!s.disc_layout_open || s.added_tracks.size() + count > k_max_tracks) return 0;
    const size_t before = s.added_tracks.size();
    // The request is all or nothing: tracks added by earlier entries of this call are dropped
    // again, while those from earlier calls stay.
    auto refuse = [&] {
        s.added_tracks.resize(before);
        std::fill(starts, starts + count, 0u);
        std::fill(counts, counts + count, 0u);
        return 0;
    };
    for (uint32_t i = 0; i < count; ++i) {
        const ModTrackSpec& request = requests[i];
        // An entry names either a resource holding raw 2352-byte sectors or a track of the mounted
        // disc. Filling in fields of the other kind is refused.
        if (request.resource_id) {
            const uint8_t* content = nullptr;
            uint64_t length = 0;
            if (request.source_track != 0 || request.sector_count == 0) return refuse();
            if (!mod_resource_content(request.resource_id, &content, &length)) return refuse();
            const uint64_t bytes = uint64_t(request.sector_count) * k_raw_sector;
            if (length < request.offset || length - request.offset < bytes) return refuse();
            if (!mod_disc_allocate_extent(request.sector_count, 0, content + request.offset, &starts[i])) return refuse();
            counts[i] = request.sector_count;
        } else {
            if (request.offset != 0 || request.sector_count != 0) return refuse();
            DiscImage image;
            const std::filesystem::path mounted = mod_mounted_image_path();
            if (mounted.empty() || !image.open(mounted.string())) return refuse();
            const int32_t n = image.track_count();
            // Compared in 64 bits before narrowing, so an oversized track number is refused and
            // does not turn negative.
            if (request.source_track < 1 || int64_t(request.source_track) > n) return refuse();
            const int32_t t = int32_t(request.source_track);
            if (!image.track_is_audio(t)) return refuse();
            const uint32_t first = image.track_start(t);
            // The copy stops at the next track's pregap, so the gap is not included. A track
            // starting at 30000 whose successor's pregap starts at 41850 yields 11850 sectors.
            const uint32_t end = t < n ? image.track_pregap_start(t + 1) : image.leadout();
            if (end <= first) return refuse();
            if (!mod_disc_allocate_extent(end - first, first, nullptr, &starts[i])) return refuse();
            counts[i] = end - first;
        }
    }
    return 1;
}

uint32_t mod_disc_extra_track_start()
{
    const ModsState& s = mods_state();
    return with_extents(s) ? s.extra_track_start : 0;
}

int mod_disc_track_count()
{
    const ModsState& s = mods_state();
    // The extra one is track 1, which keeps its place at LBA 0 while the list stands in for the
    // tracks after it.
    return with_tracks(s) ? int(s.added_tracks.size()) + 1 : 0;
}

uint32_t mod_disc_track_start(int index)
{
    const ModsState& s = mods_state();
    if (!with_tracks(s) || index < 0) return 0;
    // Index 0 asks for the lead-out, 1 for the data track, and 2 onwards for the list. Tracks of
    // 1000 and 2000 sectors give starts 150 and 1150 and a lead-out of 3150. An index past the end
    // also returns 0, so compare it with mod_disc_track_count first.
    if (index == 0) return s.added_tracks.back().start_lba + s.added_tracks.back().sector_count;
    if (index == 1) return 0;
    const size_t k = size_t(index) - 2;
    return k < s.added_tracks.size() ? s.added_tracks[k].start_lba : 0;
}

uint32_t mod_disc_lead_out(uint32_t lead_out)
{
    const ModsState& s = mods_state();
    if (!with_extents(s)) return lead_out;
    const ModDiscExtent& last = s.disc_extents.back();
    // Extents are kept in ascending order, so the last one ends highest.
    return std::max(lead_out, last.start_lba + last.sector_count);
}

int mod_disc_read_extent_sector(uint32_t lba, int32_t raw, uint8_t* buffer, uint32_t length)
{
    if (!buffer || length < (raw ? k_raw_sector : k_user_sector)) return 0;
    const ModsState& s = mods_state();
    if (!with_extents(s)) return 0;
    for (const ModDiscExtent& e : s.disc_extents) {
        // The start is tested first so that the subtraction cannot wrap.
        if (lba < e.start_lba || lba - e.start_lba >= e.sector_count) continue;
        const uint8_t* stored = e.data + uint64_t(lba - e.start_lba) * k_stored_sector;
        if (!raw) {
            // Skips both subheader copies.
            std::memcpy(buffer, stored + 8, k_user_sector);
            return 1;
        }
        // Rebuilds the 16 bytes that are not stored: the sync pattern, the address and the mode.
        // LBA 200000 is frame 200150, which is 44:28:50 and is written as 0x44 0x28 0x50.
        buffer[0] = 0;
        std::memset(buffer + 1, 0xFF, 10);
        buffer[11] = 0;
        const uint32_t frames = lba + 150;
        buffer[12] = bcd(frames / 75 / 60);
        buffer[13] = bcd(frames / 75 % 60);
        buffer[14] = bcd(frames % 75);
        buffer[15] = 2;
        std::memcpy(buffer + 16, stored, k_stored_sector);
        return 1;
    }
    return 0;
}

int mod_disc_read_added_track(uint32_t lba, uint8_t* buffer, uint32_t length, uint32_t* mapped_lba)
{
    if (!buffer || !mapped_lba || length < k_raw_sector) return 0;
    const ModsState& s = mods_state();
    if (!with_tracks(s)) return 0;
    for (const ModAddedTrack& t : s.added_tracks) {
        if (lba < t.start_lba || lba - t.start_lba >= t.sector_count) continue;
        // Returns 1 when the buffer was filled from a resource and 2 when only mapped_lba was set
        // and the caller has to read that sector itself. For a track at 1150 copied from 30000,
        // LBA 1160 maps to 30010.
        if (t.data) {
            std::memcpy(buffer, t.data + uint64_t(lba - t.start_lba) * k_raw_sector, k_raw_sector);
            return 1;
        }
        *mapped_lba = t.source_lba + (lba - t.start_lba);
        return 2;
    }
    return 0;
}

void mod_disc_post_read(uint32_t lba, int32_t raw, uint8_t* buffer, uint32_t length)
{
    // Run this once on each freshly read sector. On a second run the guards would meet bytes
    // already replaced, fail, and switch patching off.
    if (mods_state().disc_plan_active) mod_disc_apply_patches(lba, raw != 0, buffer, length);
}

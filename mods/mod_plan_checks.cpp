// Plan cross-checks and the plan text: at most one derived disc, one feature per plugin id, and
// no two writes to one place (patches and overlays of one target) that disagree about the bytes
// they expect or write. A colliding entry is dropped and reported with its first differing
// position; identical duplicates are merged silently. The plan text names everything that
// influences the game; its SHA-256 is the plan's fingerprint.
#include "mods/mod_resolve_steps.h"

#include "mods/mod_constraints.h"

#include <algorithm>
#include <cstdio>

namespace KorvinaleV4 {

namespace {

// One written range of a patch or an overlay: the bytes it puts at [start, start + size).
struct Span {
    // Positions are absolute in the target's own address space, so spans of two patches compare
    // directly as long as both have the same target.
    uint64_t start;
    // Borrowed from the patch's own vectors: a span must not outlive the patch, nor be used after
    // the patch's bytes are moved away or changed.
    const uint8_t* bytes;
    uint64_t size;
};

// A dense patch gives one span over its whole replacement, a sparse one gives a span per field.
// With address 0x1000, a field at offset 4 holding 2 bytes becomes [0x1004, 0x1006); the guard
// bytes around it are not part of any span.
std::vector<Span> write_spans(const ModPlanPatch& p)
{
    std::vector<Span> spans;
    if (p.fields.empty()) {
        spans.push_back(Span{p.address, p.replace.data(), p.replace.size()});
    } else {
        for (const ModPlanPatchField& f : p.fields) spans.push_back(Span{p.address + f.offset, f.bytes.data(), f.bytes.size()});
    }
    return spans;
}

// Precondition: position lies inside the patch's guard. The index is not checked, so callers first
// narrow the range to the guard or to a write span, which well_formed has confined to the guard.
uint8_t expected_at(const ModPlanPatch& p, uint64_t position) { return p.expected[position - p.address]; }

// Establishes what the comparisons below rely on: a non-empty guard whose end does not wrap, and
// every written byte covered by a guard byte. check_patches runs it on each entry before any other
// helper sees it.
bool well_formed(const ModPlanPatch& p)
{
    // The sum is smaller than the address only when it wraps past 64 bits; with a wrapped end the
    // min/max overlap arithmetic would miss real overlaps.
    if (p.expected.empty() || p.address + p.expected.size() < p.address) return false;
    if (p.fields.empty()) return p.replace.size() == p.expected.size();
    // A patch is either dense or sparse; one carrying both forms is refused, since write_spans
    // would ignore the dense bytes.
    if (!p.replace.empty()) return false;
    uint64_t previous_end = 0;
    for (const ModPlanPatchField& f : p.fields) {
        // Fields must be non-empty, ascending, non-overlapping and inside the guard. The offset is
        // compared with the guard size first so that the subtraction cannot wrap. With an 8-byte
        // guard, a field at 6 with 2 bytes passes and one with 3 bytes fails, because only 8 - 6 =
        // 2 bytes are left.
        if (f.bytes.empty() || f.offset < previous_end || f.offset > p.expected.size() ||
            f.bytes.size() > p.expected.size() - f.offset) {
            return false;
        }
        previous_end = f.offset + f.bytes.size();
    }
    return true;
}

// Compares the fields pairwise by index. That is enough for entries that passed well_formed, whose
// fields are in ascending order, so equal sets of fields also have equal sequences.
bool same_fields(const ModPlanPatch& a, const ModPlanPatch& b)
{
    if (a.fields.size() != b.fields.size()) return false;
    for (size_t i = 0; i < a.fields.size(); i++) {
        if (a.fields[i].offset != b.fields[i].offset || a.fields[i].bytes != b.fields[i].bytes) return false;
    }
    return true;
}

// The first position where the guards of a and b differ, if any.
bool guard_conflict(const ModPlanPatch& a, const ModPlanPatch& b, uint64_t& at)
{
    // Half-open overlap of the two guards. For [0x100, 0x108) and [0x104, 0x10C) the loop visits
    // 0x104 to 0x107; for disjoint guards lo is not below hi and the loop never runs, which means
    // no conflict.
    const uint64_t lo = std::max(a.address, b.address);
    const uint64_t hi = std::min(a.address + a.expected.size(), b.address + b.expected.size());
    for (uint64_t pos = lo; pos < hi; pos++) {
        if (expected_at(a, pos) != expected_at(b, pos)) {
            at = pos;
            return true;
        }
    }
    return false;
}

// The first position, within the overlaps of the write spans (b's spans outside, a's inside),
// where the expected or the written bytes differ.
bool write_conflict(const ModPlanPatch& a, const ModPlanPatch& b, uint64_t& at)
{
    // Built once because it is walked again for each span of b. Both span lists point into the
    // patches, which stay untouched during the comparison.
    const std::vector<Span> spans_a = write_spans(a);
    for (const Span& sb : write_spans(b)) {
        for (const Span& sa : spans_a) {
            const uint64_t lo = std::max(sa.start, sb.start);
            const uint64_t hi = std::min(sa.start + sa.size, sb.start + sb.size);
            for (uint64_t pos = lo; pos < hi; pos++) {
                // Each index is relative to its own span. At position 0x1005 a span starting at
                // 0x1004 is read at index 1 and one starting at 0x1000 at index 5.
                if (expected_at(a, pos) != expected_at(b, pos) || sa.bytes[pos - sa.start] != sb.bytes[pos - sb.start]) {
                    at = pos;
                    return true;
                }
            }
        }
    }
    return false;
}

// The first position where two byte ranges disagree over their overlap.
bool bytes_conflict(uint64_t start_a, const uint8_t* a, uint64_t size_a, uint64_t start_b, const uint8_t* b,
                    uint64_t size_b, uint64_t& at)
{
    const uint64_t lo = std::max(start_a, start_b);
    const uint64_t hi = std::min(start_a + size_a, start_b + size_b);
    // Must return before the pointers are formed: without an overlap, lo - start could lead past
    // the end of one of the buffers. Empty ranges end here too.
    if (lo >= hi) return false;
    const uint8_t* pa = a + (lo - start_a);
    const uint8_t* pb = b + (lo - start_b);
    const auto diff = std::mismatch(pa, pa + (hi - lo), pb);
    if (diff.first == pa + (hi - lo)) return false;
    // Turns the index within the overlap back into an absolute position. If the overlap starts at
    // 0x200 and the fourth byte is the first to differ, the result is 0x203.
    at = lo + uint64_t(diff.first - pa);
    return true;
}

// Reports one dropped entry twice from the same facts: as readable text in the errors and as a
// structured issue. The dropped entry is named first and the kept one last, as in "a/x collides at
// main_exe:0x1f-0x20 with b/y". The words argument brings its own spaces on both sides.
void record_collision(ModPlan& plan, const std::string& package, const std::string& feature, const char* words,
                      const std::string& key, const std::string& kept_package, const std::string& kept_feature)
{
    const std::string message =
        package + "/" + feature + words + key + " with " + kept_package + "/" + kept_feature;
    plan.errors.push_back(message);
    plan.issues.push_back(ModRequirementIssue{message, key, package, feature, kept_package, kept_feature});
}

// The first plugin with an id wins. A repeat from the same package and feature vanishes silently,
// while one from another owner is dropped with a collision, so ids are unique afterwards.
void check_plugins(ModPlan& plan)
{
    std::vector<ModPlanPlugin> kept;
    for (ModPlanPlugin& e : plan.plugins) {
        const ModPlanPlugin* k = nullptr;
        for (const ModPlanPlugin& candidate : kept) {
            if (candidate.id == e.id) {
                k = &candidate;
                break;
            }
        }
        // The entry is moved only when nothing was found, so the other branch can still read its
        // id, package and feature for the message.
        if (!k) {
            kept.push_back(std::move(e));
        } else if (k->package != e.package || k->feature != e.feature) {
            record_collision(plan, e.package, e.feature, " collides at ", "plugin:" + e.id, k->package, k->feature);
        }
    }
    plan.plugins = std::move(kept);
}

// Builds the surviving list in plan order and compares each entry with those already kept. The
// earlier entry therefore wins, and the order in which patches were added decides which one is
// reported.
void check_patches(ModPlan& plan)
{
    std::vector<ModPlanPatch> kept;
    for (ModPlanPatch& a : plan.patches) {
        // Has to come first: the comparisons index into guards and spans without bounds checks.
        if (!well_formed(a)) {
            plan.errors.push_back(a.package + "/" + a.feature + ": resolver emitted invalid write");
            continue;
        }
        bool dropped = false;
        for (const ModPlanPatch& b : kept) {
            // Equal numbers in different targets are different places, so such entries never
            // collide.
            if (b.target != a.target) continue;
            // A full duplicate adds nothing to the result, so it is dropped without an error,
            // whichever package it came from.
            if (a.address == b.address && a.expected == b.expected && a.replace == b.replace && same_fields(a, b)) {
                dropped = true;
                break;
            }
            uint64_t at = 0;
            const char* words = nullptr;
            // The guards are compared over their whole overlap, so two patches that write separate
            // bytes still clash when they expect different contents. Only when the guards agree
            // are the written bytes compared.
            if (guard_conflict(a, b, at)) {
                words = " has an incompatible guard at ";
            } else if (write_conflict(a, b, at)) {
                words = " collides at ";
            }
            if (words) {
                record_collision(plan, a.package, a.feature, words, mod_collision_location(a.target, at), b.package,
                                 b.feature);
                dropped = true;
                // One disagreement is enough to drop the entry, so it is reported against the
                // first kept patch it clashes with and no other.
                break;
            }
        }
        if (!dropped) kept.push_back(std::move(a));
    }
    plan.patches = std::move(kept);
}

// Compares each overlay with the patches that survived, then with the overlays kept so far. A
// patch always wins over an overlay, whatever their order in the plan.
void check_overlays(ModPlan& plan)
{
    std::vector<ModPlanOverlay> kept;
    for (ModPlanOverlay& o : plan.overlays) {
        bool dropped = false;
        uint64_t at = 0;
        for (const ModPlanPatch& p : plan.patches) {
            if (p.target != o.target) continue;
            for (const Span& s : write_spans(p)) {
                // An overlay may cover a patch's span when it carries the same bytes there; only
                // differing bytes make a collision.
                if (bytes_conflict(s.start, s.bytes, s.size, o.offset, o.payload.data(), o.payload.size(), at)) {
                    record_collision(plan, o.package, o.feature, " collides at ", mod_collision_location(o.target, at),
                                     p.package, p.feature);
                    dropped = true;
                    // Leaves only the loop over the spans; the test after that loop ends the one
                    // over the patches, so the overlay is reported once.
                    break;
                }
            }
            if (dropped) break;
        }
        for (size_t i = 0; !dropped && i < kept.size(); i++) {
            const ModPlanOverlay& q = kept[i];
            if (q.target != o.target) continue;
            // Ranges that merely touch do not overlap: [0, 16) and [16, 32) give max 16 and min
            // 16, and the pair is skipped. An empty payload overlaps nothing.
            const bool overlap = std::max(q.offset, o.offset) < std::min(q.offset + q.payload.size(), o.offset + o.payload.size());
            if (!overlap) continue;
            if (q.offset == o.offset && q.payload == o.payload && q.expected_sha256 == o.expected_sha256) {
                dropped = true;
            } else if (bytes_conflict(q.offset, q.payload.data(), q.payload.size(), o.offset, o.payload.data(),
                                      o.payload.size(), at)) {
                record_collision(plan, o.package, o.feature, " collides at ", mod_collision_location(o.target, at),
                                 q.package, q.feature);
                dropped = true;
            }
        }
        if (!dropped) kept.push_back(std::move(o));
    }
    plan.overlays = std::move(kept);
}

std::string hex(uint64_t value)
{
    // 64 bits need at most 16 digits plus the terminator, so the text always fits.
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "%llx", static_cast<unsigned long long>(value));
    return buffer;
}

}  // namespace

const char* mod_target_name(ModPatchTarget target)
{
    switch (target) {
    case MOD_TARGET_MAIN_EXE: return "main_exe";
    case MOD_TARGET_DISC_RAW: return "disc_raw";
    case MOD_TARGET_DISC_USER: return "disc_user";
    }
    // Reached only for a value outside the enumerators; there is no default case in the switch.
    return "unknown";
}

std::string mod_hex_bytes(const std::vector<uint8_t>& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const uint8_t b : bytes) {
        // High nibble first, so 0xA5 becomes "a5" and each byte takes exactly two characters.
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string mod_collision_location(ModPatchTarget target, uint64_t position)
{
    // Names a single byte as a half-open range: position 0x1f in the main executable reads
    // "main_exe:0x1f-0x20".
    return std::string(mod_target_name(target)) + ":0x" + hex(position) + "-0x" + hex(position + 1);
}

// Works on the plan in place. Patches go before overlays because overlays are compared with the
// patches that are left.
void mod_plan_cross_check(ModPlan& plan)
{
    // Surplus derived discs are only reported, with all provider names in one error; the list
    // itself stays as it is.
    if (plan.derived_discs.size() > 1) {
        std::string names;
        for (const ModPlanDerivedDisc& d : plan.derived_discs) names += (names.empty() ? "" : ", ") + d.package;
        plan.errors.push_back("more than one derived-disc provider is active: " + names);
    }
    check_plugins(plan);
    check_patches(plan);
    check_overlays(plan);
}

// The text is hashed, so the order of the sections, the separators and the number format are all
// part of the fingerprint: changing any of them changes it for every plan. It should be built
// after the cross-check, which removes dropped and duplicate entries.
std::string mod_plan_text(const ModPlan& plan, const std::string& disc_sha256)
{
    std::string text = "source_disc=" + disc_sha256 + "\n";
    for (const ModPackage* v : plan.packages) {
        text += v->id + "@" + v->version + "\n";
        const ModSelection& s = mod_selection_of(plan.selections, v->id);
        for (const ModFeature& f : v->features) {
            // Writes the effective state rather than the raw selection, so a feature left at its
            // default and one explicitly set to the same state give the same line.
            text += "feature:" + f.id + "=" + (mod_feature_effective(f, s) ? "enabled" : "disabled") + "\n";
            // Options are grouped under their feature, in the package's own order. They are listed
            // for disabled features as well.
            for (const ModOption& o : v->options) {
                if (o.feature != f.id) continue;
                text += "feature:" + f.id + ":" + o.id + "=" + mod_effective_option_value(*v, s, f.id, o.id) + "\n";
            }
        }
    }
    for (const ModPlanPatch& p : plan.patches) {
        const std::string owner = ":" + p.package + ":" + p.feature + "\n";
        if (p.fields.empty()) {
            text += std::string(mod_target_name(p.target)) + "@" + hex(p.address) + ":" + mod_hex_bytes(p.expected) + ">" +
                    mod_hex_bytes(p.replace) + owner;
            continue;
        }
        // The sparse form has its own prefix and lists guard and fields apart. A field at offset 4
        // with bytes 12 34 reads "4=1234,", with the comma also after the last field.
        text += std::string("sparse_") + mod_target_name(p.target) + "@" + hex(p.address) +
                ":guard=" + mod_hex_bytes(p.expected) + ":owned=";
        for (const ModPlanPatchField& f : p.fields) text += hex(f.offset) + "=" + mod_hex_bytes(f.bytes) + ",";
        text += owner;
    }
    for (const ModPlanOverlay& o : plan.overlays) {
        text += std::string(o.target == MOD_TARGET_DISC_USER ? "disc_user_overlay" : "disc_raw_overlay") + "@" +
                hex(o.offset) + ":" + o.sha256 + ":" + o.expected_sha256 + ":" + o.package + ":" + o.feature + "\n";
    }
    for (const ModPlanDerivedDisc& d : plan.derived_discs) {
        text += "derived_disc:" + d.kind + ":" + d.patch_sha256 + ":" + std::to_string(d.output_size) + ":" +
                d.output_sha256 + ":" + d.package + "\n";
    }
    for (const ModPlanPlugin& g : plan.plugins) text += "plugin:" + g.id + ":" + g.package + ":" + g.feature + "\n";
    for (const ModPlanResource& r : plan.resources) {
        text += "resource:" + r.package + ":" + r.feature + ":" + r.id + "=";
        // A resource with loaded media is identified by format, size and hash, so its location
        // does not count; otherwise the path stands for it.
        text += r.media ? r.format + ":" + std::to_string(r.media->size()) + ":" + r.sha256 : r.path.u8string();
        text += "\n";
    }
    return text;
}

}  // namespace KorvinaleV4

// The configuration fingerprint over the code-affecting lists of game.toml.
#include "config/fingerprint.h"

#include "config/config_values.h"

#include <algorithm>
#include <tuple>

namespace {

// Prime of the 32-bit FNV-1a step in fold_byte. It is part of the format of the value as much as
// the seed and the labels are: a change here gives other fingerprints for unchanged
// configurations.
constexpr std::uint32_t kFnvPrime = 16777619u;
// Width folded after the clip-edge load sites when neither clip_edge_width nor screen_w_imms
// gives one: the guest's usual 320-pixel screen.
constexpr std::uint32_t kDefaultClipEdgeWidth = 320;

// The xor must come before the multiplication (the FNV-1a order), and the product wraps modulo
// 2^32 by unsigned arithmetic. Since each step depends on the state so far, the same bytes in
// another order generally end in another value.
void fold_byte(std::uint32_t& state, std::uint8_t b)
{
    state = (state ^ b) * kFnvPrime;
}

void fold_word(std::uint32_t& state, std::uint32_t w)
{
    // Shifting, not reading the word's memory, fixes the byte order on any host: 0x80010000 is
    // folded as 00, 00, 01, 80.
    for (int i = 0; i < 4; ++i) fold_byte(state, std::uint8_t(w >> (8 * i)));
}

void fold_label(std::uint32_t& state, const char* label)
{
    for (const char* p = label; *p != '\0'; ++p) fold_byte(state, std::uint8_t(*p));
    // The closing zero marks where the label ends, so its last letters cannot run into the count
    // or flag word that follows.
    fold_byte(state, 0);
}

// An empty list leaves the state untouched, label included, so a configuration without such
// entries has the value it would have if the list did not exist. A direct cfg_fingerprint_fold
// call differs: for an empty list it still folds the label and a count of 0. Swapping one call for
// the other therefore changes the fingerprint of configurations where the list is empty.
void fold_list_if_any(std::uint32_t& state, const char* label, const U32List& list)
{
    if (!list.empty()) cfg_fingerprint_fold(state, label, list);
}

// A record list: the label, the records sorted by `less`, their count, then `words` of each.
template <typename Record, typename Less, typename Words>
void fold_records(std::uint32_t& state, const char* label, std::vector<Record> records, Less less, Words words)
{
    fold_label(state, label);
    // `records` is a copy taken by value, so sorting leaves the configuration as it was. Repeated
    // records stay and are counted, unlike the repeated values of an address list.
    std::stable_sort(records.begin(), records.end(), less);
    fold_word(state, std::uint32_t(records.size()));
    for (const Record& r : records) words(state, r);
}

// An explicit width wins, then the first screen width immediate, then the default. With
// clip_edge_width at 0 and the default screen_w_imms {0x140, 0x141}, the result is 0x140, that is
// 320.
std::uint32_t clip_edge_width(const GameConfig& c)
{
    if (c.clip_edge_width != 0) return c.clip_edge_width;
    if (!c.screen_w_imms.empty()) return c.screen_w_imms.front();
    return kDefaultClipEdgeWidth;
}

void fold_aspect_cone(std::uint32_t& state, const AspectCone& cone)
{
    // The sites carry their own count; the cone's own fields follow as a fixed run of words, 8
    // single ones and 9 from the three arrays, which need no count because their number never
    // varies.
    fold_records(
        state, "aspect_cone", cone.sites,
        [](const AspectConeSite& a, const AspectConeSite& b) {
            return std::tie(a.address, a.expected) < std::tie(b.address, b.expected);
        },
        [](std::uint32_t& s, const AspectConeSite& r) {
            // The cast on queue_guard is needed: it is an 8-bit field, and a braced list in a
            // range-for must have one element type.
            for (std::uint32_t w : {r.address, r.expected, r.cosine_threshold, r.object_reg, r.x_reg, r.z_reg, r.y_reg,
                                    std::uint32_t(r.queue_guard)}) {
                fold_word(s, w);
            }
        });
    for (std::uint32_t w : {cone.forward_addr, cone.object_type_offset, cone.object_reg, cone.x_reg, cone.z_reg,
                            cone.y_reg, cone.hysteresis_pixels, cone.queue_reserve}) {
        fold_word(state, w);
    }
    for (std::uint32_t w : cone.queue_count_addrs) fold_word(state, w);
    for (std::uint32_t w : cone.queue_capacities) fold_word(state, w);
    for (std::uint32_t w : cone.queue_type_masks) fold_word(state, w);
}

}  // namespace

void cfg_fingerprint_fold(std::uint32_t& state, const char* label, U32List list)
{
    fold_label(state, label);
    // Sorting has to come first because std::unique drops neighbouring repeats only. {5, 3, 5}
    // becomes {3, 5, 5}, then {3, 5}, and is folded as the count 2 followed by 3 and 5.
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    fold_word(state, std::uint32_t(list.size()));
    for (std::uint32_t v : list) fold_word(state, v);
}

// Folds the lists, tables and flags in one fixed sequence. The sequence and the label texts are
// part of the result: moving, renaming or adding an unconditional fold changes the value for every
// configuration. A new list that goes through fold_list_if_any leaves it alone wherever that list
// is empty.
std::uint32_t cfg_fingerprint(const GameConfig& c)
{
    std::uint32_t h = k_cfg_fingerprint_seed;

    cfg_fingerprint_fold(h, "sprite_tag_funcs", c.sprite_tag_funcs);
    cfg_fingerprint_fold(h, "mod_function_entry_funcs", c.mod_function_entry_funcs);
    // Skipped when empty, for the same reason as in fold_list_if_any.
    if (!c.masked_reject.empty()) {
        fold_records(
            h, "cull_masked_reject", c.masked_reject,
            [](const CullMaskedReject& a, const CullMaskedReject& b) {
                return (a.address & kPhysMask) < (b.address & kPhysMask);
            },
            [](std::uint32_t& s, const CullMaskedReject& r) {
                // The segment bits are cut, so 0x80010000 and 0x00010000 name the same site and
                // fold alike. The sort above compares the same masked form, which keeps the order
                // independent of how the address was written.
                fold_word(s, r.address & kPhysMask);
                fold_word(s, r.expected);
                fold_word(s, r.reject_mask);
            });
    }
    fold_list_if_any(h, "mod_instruction_sites", c.mod_instruction_sites);
    cfg_fingerprint_fold(h, "cull_bias", c.bias_sites);
    fold_list_if_any(h, "cull_bias_lower", c.bias_lower_sites);
    cfg_fingerprint_fold(h, "cull_range", c.range_sites);
    cfg_fingerprint_fold(h, "cull_a1", c.a1_sites);
    cfg_fingerprint_fold(h, "cull_screen_x", c.screen_x_sites);
    cfg_fingerprint_fold(h, "cull_slti", c.slti_sites);
    cfg_fingerprint_fold(h, "cull_slti_lower", c.slti_lower_sites);
    cfg_fingerprint_fold(h, "cull_bltz", c.bltz_sites);
    cfg_fingerprint_fold(h, "cull_negsub", c.negsub_sites);
    cfg_fingerprint_fold(h, "cull_vxrange", c.vxrange_sites);
    cfg_fingerprint_fold(h, "cull_depth", c.depth_sites);
    cfg_fingerprint_fold(h, "cull_plane_nx", c.plane_nx_sites);
    cfg_fingerprint_fold(h, "cull_xclip_load", c.xclip_load_sites);
    cfg_fingerprint_fold(h, "cull_nclip_keep", c.nclip_keep_sites);
    cfg_fingerprint_fold(h, "cull_nclip_exact", c.nclip_exact_sites);
    cfg_fingerprint_fold(h, "cull_branch_keep", c.branch_keep_sites);
    cfg_fingerprint_fold(h, "cull_w_imms", c.screen_w_imms);
    cfg_fingerprint_fold(h, "cull_h_imms", c.screen_h_imms);
    cfg_fingerprint_fold(h, "backdrop_x", c.x_sites);
    cfg_fingerprint_fold(h, "backdrop_unsquash", c.unsquash_funcs);
    fold_list_if_any(h, "cull_bgez", c.bgez_sites);
    // The width matters only together with load sites, so it is folded inside this test: setting
    // clip_edge_width without any site does not change the fingerprint.
    if (!c.clip_edge_x_load_sites.empty()) {
        cfg_fingerprint_fold(h, "cull_clip_edge_x_load", c.clip_edge_x_load_sites);
        fold_word(h, clip_edge_width(c));
    }
    fold_list_if_any(h, "local_viewport_width", c.local_viewport_width_sites);

    // The five words under this label have no count and are told apart by position alone. The
    // 8-bit flags widen to full words, so each takes four bytes.
    fold_label(h, "flags");
    fold_word(h, c.auto_screen_x);
    fold_word(h, c.auto_backdrop);
    fold_word(h, c.bg2d.init_func);
    fold_word(h, c.guard_pixels);
    fold_word(h, c.activation_guard_pixels);

    // From here on, a table folded without an emptiness test contributes its label and a zero
    // count even when it has no records.
    fold_records(
        h, "signed_x_bounds", c.signed_x_bound,
        [](const SignedXBound& a, const SignedXBound& b) {
            return std::tie(a.address, a.expected) < std::tie(b.address, b.expected);
        },
        [](std::uint32_t& s, const SignedXBound& r) {
            fold_word(s, r.address);
            fold_word(s, r.expected);
        });
    fold_records(
        h, "cull_keep", c.keep,
        [](const CullKeep& a, const CullKeep& b) {
            return std::tie(a.address, a.expected, a.result) < std::tie(b.address, b.expected, b.result);
        },
        [](std::uint32_t& s, const CullKeep& r) {
            fold_word(s, r.address);
            fold_word(s, r.expected);
            fold_word(s, r.result);
        });
    // Tested for emptiness, unlike the signed_x_bounds, cull_keep and cull_angle tables around it.
    if (!c.scale.empty()) {
        fold_records(
            h, "cull_scale", c.scale, [](const CullScale& a, const CullScale& b) { return a.address < b.address; },
            [](std::uint32_t& s, const CullScale& r) {
                fold_word(s, r.address);
                fold_word(s, r.expected);
                fold_word(s, r.operand);
                fold_word(s, r.half_extent);
            });
    }
    fold_records(
        h, "cull_angle", c.angle,
        [](const CullAngle& a, const CullAngle& b) {
            return std::tie(a.address, a.expected) < std::tie(b.address, b.expected);
        },
        [](std::uint32_t& s, const CullAngle& r) {
            fold_word(s, r.address);
            fold_word(s, r.expected);
        });
    // Folded even when no cone is configured; the default zeros then go in as ordinary words.
    fold_aspect_cone(h, c.aspect_cone);
    fold_records(
        h, "instruction_patches", c.patch,
        [](const RecompilerPatch& a, const RecompilerPatch& b) {
            // make_tuple rather than the std::tie used above, because the masked addresses are
            // temporaries and std::tie binds only to lvalues.
            return std::make_tuple(a.address & kPhysMask, a.expected, a.replacement) <
                   std::make_tuple(b.address & kPhysMask, b.expected, b.replacement);
        },
        [](std::uint32_t& s, const RecompilerPatch& r) {
            // The patch's id and note are left out: they do not alter the patched instruction, so
            // renaming or annotating a patch keeps the value.
            fold_word(s, r.address & kPhysMask);
            fold_word(s, r.expected);
            fold_word(s, r.replacement);
        });

    // Unlike the address lists, this list keeps its repeated values, and a flag word comes
    // between the label and the count.
    fold_label(h, "load_charge_batch");
    fold_word(h, c.load_charge_batch ? 1u : 0u);
    // A copy, since the configuration is const here. The sort removes the influence of the file's
    // order, and with no std::unique a list {7, 7} is folded as the count 2 and both values.
    U32List batch = c.load_charge_batch_funcs;
    std::sort(batch.begin(), batch.end());
    fold_word(h, std::uint32_t(batch.size()));
    for (std::uint32_t v : batch) fold_word(h, v);
    return h;
}

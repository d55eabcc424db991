// The start-up hand-off of game.toml's widescreen settings: every switch, site list, structured
// site table, the aspect cone, the gameplay state and the local viewport go to their setters,
// then the interpreter receives the engine's site rules.
#include <vector>

#include "config/game_config.h"
#include "geometry/geometry_links.h"
#include "geometry/widescreen.h"
#include "geometry/ws_internal.h"

namespace {
// The site setters take their counts as int, so the container size is narrowed here.
int size_of(const U32List& l) { return int(l.size()); }

// This is a signed view of the same storage with no copy, so a word of 0xFFFFFFFF reads as -1. The
// pointer holds only as long as the list is alive and not resized.
const int32_t* as_i32(const U32List& l) { return reinterpret_cast<const int32_t*>(l.data()); }
}  // namespace

// The setters run in one pass with no early exit. An empty list is still handed over with count 0,
// which for the structured tables in ws_cull.cpp empties the table; only the screen immediates and
// the backdrop x sites are skipped when empty.
void ws_apply_game_config(const GameConfig& c) {
    // The values are matched to the members of LayerFixParams by position, so their order here
    // must follow the order of the struct.
    const LayerFixParams layers{c.bg2d.layer_base,  c.bg2d.ring_base,   c.bg2d.map_size_addr,
                                c.bg2d.layer_stride_addr, c.bg2d.ring_cols, c.bg2d.layer_count,
                                c.bg2d.layer_struct_stride, c.bg2d.packet_cap};
    ws_set_layer_fix_params(&layers);
    // Besides storing the switch, this setter clears the UI group state and advances its
    // generation.
    ws_set_auto_ui_squash(c.auto_ui_squash != 0);
    ws_set_auto_ui_anchor(c.auto_ui_anchor != 0);
    ws_set_auto_ui_size(c.auto_ui_size != 0);
    ws_set_full_2d(c.full_2d != 0);
    ws_set_gte_game_mode(c.gte_game_mode != 0);
    // This also re-evaluates the shadow engine, which treats GPU links that are not yet set as
    // off, so the call may come before bring-up.
    ws_set_precise_nclip(c.precise_nclip != 0);
    ws_set_gameplay_state(int(c.gameplay_state_addr), as_i32(c.gameplay_state_values), size_of(c.gameplay_state_values));

    // The setter takes parallel arrays: index i of addr and index i of word describe the same
    // bound, so both must be filled together.
    std::vector<uint32_t> addr, word;
    for (const SignedXBound& b : c.signed_x_bound) {
        addr.push_back(b.address);
        word.push_back(b.expected);
    }
    ws_set_signed_x_bounds(addr.data(), word.data(), int(addr.size()));
    ws_set_clear_reveal(c.clear_reveal != 0);
    ws_set_nw_hud_corners(c.nw_hud_corners != 0);
    ws_set_nw_left_hud_packet(c.nw_left_hud_packet_lo, c.nw_left_hud_packet_hi);
    ws_set_nw_backdrop(c.nw_backdrop != 0);
    ws_set_nw_flat_backdrop(c.nw_flat_backdrop != 0);
    ws_set_nw_phase_backdrop(c.nw_phase_backdrop != 0);
    ws_set_nw_textured_edges(c.nw_textured_edges != 0, int(c.nw_textured_edge_scale));
    // Both guards are clamped to 0..256 by their setters, so an out-of-range setting is limited
    // and not refused.
    ws_set_margin_guard(int(c.guard_pixels));
    ws_set_bias_guard(int(c.activation_guard_pixels));

    ws_set_bias_sites(c.bias_sites.data(), size_of(c.bias_sites), c.slti_sites.data(), size_of(c.slti_sites),
                      c.range_sites.data(), size_of(c.range_sites));
    ws_set_slti_lower_sites(c.slti_lower_sites.data(), size_of(c.slti_lower_sites));
    ws_set_bias_lower_sites(c.bias_lower_sites.data(), size_of(c.bias_lower_sites));
    ws_set_negsub_sites(c.negsub_sites.data(), size_of(c.negsub_sites));
    ws_set_vxrange_sites(c.vxrange_sites.data(), size_of(c.vxrange_sites));
    ws_set_depth_sites(c.depth_sites.data(), size_of(c.depth_sites));
    ws_set_plane_nx_sites(c.plane_nx_sites.data(), size_of(c.plane_nx_sites));
    ws_set_xclip_load_sites(c.xclip_load_sites.data(), size_of(c.xclip_load_sites));
    ws_set_branch_sites(c.bltz_sites.data(), size_of(c.bltz_sites), c.bgez_sites.data(), size_of(c.bgez_sites),
                        c.branch_keep_sites.data(), size_of(c.branch_keep_sites));
    int width = int(c.clip_edge_width);
    // A width of 0 means none was given. The first screen width immediate then stands in, or 320
    // when that list is empty too: with clip_edge_width 0 and a list starting with 368, the width
    // is 368.
    if (width == 0) width = c.screen_w_imms.empty() ? 320 : int(c.screen_w_imms[0]);
    ws_set_clip_edge_sites(c.clip_edge_x_load_sites.data(), size_of(c.clip_edge_x_load_sites), width);

    // These scratch arrays serve several tables in turn. That works because the structured setters
    // copy the entries into their own fixed tables before they return.
    std::vector<uint32_t> a, w, p;
    std::vector<int32_t> q;
    for (const CullKeep& k : c.keep) {
        a.push_back(k.address);
        w.push_back(k.expected);
        p.push_back(k.result);
    }
    ws_set_keep_sites(a.data(), w.data(), p.data(), int(a.size()));
    // Without the clear, the kept comparisons would be registered a second time as masked rejects,
    // because the count passed on is a.size().
    a.clear(), w.clear(), p.clear();
    for (const CullMaskedReject& m : c.masked_reject) {
        a.push_back(m.address);
        w.push_back(m.expected);
        p.push_back(m.reject_mask);
    }
    ws_set_masked_reject_sites(a.data(), w.data(), p.data(), int(a.size()));
    a.clear(), w.clear(), p.clear();
    for (const CullScale& s : c.scale) {
        a.push_back(s.address);
        w.push_back(s.expected);
        p.push_back(s.operand);
        q.push_back(int32_t(s.half_extent));
    }
    ws_set_scale_sites(a.data(), w.data(), p.data(), q.data(), int(a.size()));
    // p and q may keep their old contents here, since the angle setter reads only addresses and
    // words.
    a.clear(), w.clear();
    for (const CullAngle& s : c.angle) {
        a.push_back(s.address);
        w.push_back(s.expected);
    }
    ws_set_angle_sites(a.data(), w.data(), int(a.size()));

    const AspectCone& cone = c.aspect_cone;
    // q still holds the half extents of the scale sites. Left in place, they would sit in front of
    // the cosines and pair them with the wrong addresses.
    a.clear(), w.clear(), q.clear();
    std::vector<uint8_t> obj, xr, zr, yr, guard;
    for (const AspectConeSite& s : cone.sites) {
        a.push_back(s.address);
        w.push_back(s.expected);
        q.push_back(int32_t(s.cosine_threshold));
        // Register numbers are narrowed to a byte, and the setter then keeps their low five bits,
        // giving 0..31.
        obj.push_back(uint8_t(s.object_reg));
        xr.push_back(uint8_t(s.x_reg));
        zr.push_back(uint8_t(s.z_reg));
        yr.push_back(uint8_t(s.y_reg));
        guard.push_back(s.queue_guard);
    }
    // The setter wants signed capacities and copies the three values, so a local array is enough.
    int32_t caps[3];
    for (int i = 0; i < 3; i++) caps[i] = int32_t(cone.queue_capacities[i]);
    ws_set_aspect_cone(a.data(), w.data(), q.data(), obj.data(), xr.data(), zr.data(), yr.data(), guard.data(),
                       int(a.size()), cone.forward_addr, cone.object_type_offset, int32_t(cone.hysteresis_pixels),
                       int32_t(cone.queue_reserve), cone.queue_count_addrs, caps, cone.queue_type_masks);

    ws_set_unsquash_list(c.unsquash_funcs.data(), size_of(c.unsquash_funcs));
    ws_set_auto_screen(c.auto_screen_x != 0, c.auto_backdrop != 0);
    ws_set_auto_backdrop_mode(false);
    // One non-empty list is enough for the call, and the other then goes along with count 0. With
    // both empty, the setter is not called at all.
    if (!c.screen_w_imms.empty() || !c.screen_h_imms.empty())
        ws_set_screen_imms(c.screen_w_imms.data(), size_of(c.screen_w_imms), c.screen_h_imms.data(),
                           size_of(c.screen_h_imms));
    if (!c.x_sites.empty()) ws_set_backdrop_x_sites(c.x_sites.data(), size_of(c.x_sites));

    // Netplay local viewport.
    bool split = c.local_viewport == "vertical_split";
    ws_set_local_viewport_width_sites(c.local_viewport_width_sites.data(), size_of(c.local_viewport_width_sites));
    // Native rendering needs the vertical split, and any renderer name other than "projection"
    // selects it.
    ws_set_local_viewport_native(split && c.local_viewport_renderer != "projection");
    ws_set_local_viewport_state(int(c.local_viewport_state_addr), as_i32(c.local_viewport_state_values),
                                size_of(c.local_viewport_state_values));

    ws_install_interp_rules();

    // Mod code reaches the engine through the mod runtime; the guest functions that build HUD
    // sprites record their packets through the sprite-tag hook at their entry.
    if (geometry_links.install_mod_services) geometry_links.install_mod_services();
    // The hook is an optional link: when it is null, the sprite tag functions are simply not
    // registered.
    if (geometry_links.set_mod_entry_hook)
        geometry_links.set_mod_entry_hook(ws_record_sprite_tag, c.sprite_tag_funcs.data(),
                                          size_of(c.sprite_tag_funcs));
}

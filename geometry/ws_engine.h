// The widescreen engine: configuration and derived geometry, the cull-site lists with their
// value rewrites, the structured cull sites, scene classification with frame suppression and
// the netplay local-viewport layout. Module-level state owned by the emulation thread.
// Site functions never fail and never change guest state: each returns the value or branch
// outcome the guest instruction produces, unchanged whenever no margin applies.
#pragma once

#include <cstdint>

struct DisplayArea;
struct GameConfig;

// ---- What the engine reads of its neighbours (replaceable for tests) ----------------------
struct WsSignals {
    int64_t (*frame)();                           // host frame number (advances per guest VBlank)
    void (*display)(DisplayArea* area);           // the visible picture
    void (*draw_area)(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom);
    int (*display_starts)(uint32_t out[4]);      // recent display-buffer x origins
    void (*split_ages)(uint8_t* left, uint8_t* right);  // VBlanks since each half was drawn
    uint32_t (*read32)(uint32_t address);         // guest word
    uint32_t (*read16)(uint32_t address);         // guest halfword (zero-extended)
    uint32_t (*read8)(uint32_t address);          // guest byte
    bool (*mdec_recent)(uint32_t frames);         // the movie decoder ran lately
    int64_t (*offscreen_stamp)();                 // last frame of an off-screen streak
    // The draw path's coverage tracker: false when disabled.
    bool (*coverage)(int64_t* stamp_a, int64_t* stamp_b);
};
// Advances the engine's frame number (the GPU calls it at each VBlank).
void ws_frame_tick();
// The engine's frame number (the real neighbours' frame signal).
int64_t ws_frame_number();
// Bring-up: the real neighbours (copied); they become the signals in use unless a test
// installed others.
void ws_register_signals(const WsSignals* signals);
// Null restores the real neighbours.
void ws_set_signals(const WsSignals* signals);
const WsSignals* ws_signals();
// Returns every widescreen setting, list, counter and the suppression state to its start value.
void ws_reset_all();

// ---- Configuration and geometry -------------------------------------------------------------
enum WidescreenMode : int32_t { k_ws_off = 0, k_ws_projection = 1, k_ws_native_wide = 2 };

void ws_configure(int w, int h, int sprite_anchor_addr, int hud_sprt_squash, int mode);
int32_t ws_mode();
void ws_aspect(int32_t* w, int32_t* h);
void ws_projection_ratio(int32_t* num, int32_t* den);
int32_t ws_sprite_anchor_addr();
bool ws_hud_sprt_squash();
void ws_set_margin_override(int value);  // -1 clears
void ws_set_margin_guard(int pixels);    // clamped to 0..256
void ws_set_bias_guard(int pixels);      // clamped to 0..256
int32_t ws_margin_guard();
int32_t ws_bias_guard();
void ws_set_plugin_cull_gate(bool on);
bool ws_plugin_cull_gate();
void ws_set_render_pass_gate(bool on);
void ws_set_camera_x_address(uint32_t address);
void ws_set_precise_nclip(bool on);
bool ws_precise_nclip();
void ws_set_full_2d(bool on);
void ws_set_gte_game_mode(bool on);
void ws_set_clear_reveal(bool on);
void ws_set_auto_ui_anchor(bool in_place);
void ws_set_auto_ui_size(bool proportional);
void ws_set_auto_ui_squash(bool on);  // also restarts the automatic UI-group state
bool ws_full_2d();
bool ws_gte_game_mode();
bool ws_clear_reveal();
bool ws_auto_ui_squash();
bool ws_auto_ui_anchor();
bool ws_auto_ui_size();
// Automatic UI-group state of the display-list prescan, restarted by ws_set_auto_ui_squash.
struct WsUiGroupState {
    uint32_t items;
    uint32_t dense;
    uint64_t counter_a, counter_b;
    uint32_t counter_c;
    uint32_t rank;        // 0xFFFF = none
    uint32_t generation;  // advances at each restart
};
WsUiGroupState* ws_ui_group_state();

// Backdrop widening: -2 adaptive, other negative values the whole row, 0 off, positive values
// widen by that many columns.
int32_t ws_backdrop_margin();
void ws_set_backdrop_margin(int32_t value);
// Backdrop stretch: its settings, the debug match that picks the primitives it watches, and the
// figures of the last stretch. The debug server reads and writes the cells directly.
struct WsBackdropStretch {
    int32_t on, percent, threshold, mode;
    int32_t debug_mode;
    uint32_t match_lo, match_hi;  // physical addresses
    uint32_t match_clut;          // 16 bits
    int32_t applied, prims, wide_cur, base, wide_w, off;
    uint32_t bd_lo, bd_hi, src_lo, src_hi;
    int32_t matched, matched_tagged;
};
WsBackdropStretch* ws_backdrop_stretch();

int32_t ws_cull_margin();
bool ws_cull_margin_active();
int32_t ws_native_margin();
int32_t ws_mod_native_margin();
int32_t ws_native_extra_width();
bool ws_native_wide_now();
int32_t ws_frame_width();
int32_t ws_half_width();
int32_t ws_wide_origin_x();
int32_t ws_wide_width();
bool ws_native_wide_active();
void ws_publish_geometry();

// Applies game.toml's widescreen settings, cull sites, aspect cone, local viewport and
// gameplay state through the setters above (the start-up hand-off).
void ws_apply_game_config(const GameConfig& config);

// ---- Netplay local viewport ------------------------------------------------------------------
void ws_set_local_viewport(bool on, int local_player);
void ws_set_local_viewport_native(bool on);
void ws_set_local_viewport_width_sites(const uint32_t* sites, int n);
void ws_set_local_viewport_state(int addr, const int32_t* values, int n);
bool ws_local_viewport_on();
bool ws_local_viewport_native();
// The configured state word (false when none); values stay owned by the engine.
bool ws_local_viewport_state(uint32_t* address, const uint32_t** values, int* count);
bool ws_is_local_viewport_width_site(uint32_t addr);
int32_t ws_local_viewport_width_value(int32_t v);
bool ws_local_viewport_state_matches();
bool ws_native_layout(int32_t* x_origin, int32_t* half_width, int32_t* wide_width, int32_t* margin);

// ---- Scene classification and frame suppression ----------------------------------------------
typedef int (*WsQueryFn)();
void ws_set_gameplay_state(int addr, const int32_t* values, int count);
void ws_set_native_2d_query(WsQueryFn fn);
void ws_set_frame_hold_query(WsQueryFn fn);
void ws_set_mod_override(WsQueryFn fn);
void ws_note_sprite_tag();  // the HUD side saw a sprite tag this frame
bool ws_scene_is_3d();
// Forgets the hold, the held decision and the per-frame movie flag.
void ws_reset_suppression();
// PSX_WS_FORCE_2D is read once; this makes the next test read it again.
void ws_reload_force_2d();

// ---- Cull-site lists and value rewrites --------------------------------------------------------
constexpr int k_ws_site_cap = 256;
int ws_load_site_list(uint32_t* table, const int32_t* values, int count, const char* name);
void ws_set_bias_sites(const uint32_t* bias, int nb, const uint32_t* slti, int ns, const uint32_t* range, int nr);
void ws_set_branch_sites(const uint32_t* bltz, int nl, const uint32_t* bgez, int ng, const uint32_t* keep, int nk);
void ws_set_slti_lower_sites(const uint32_t* sites, int n);
void ws_set_bias_lower_sites(const uint32_t* sites, int n);
void ws_set_negsub_sites(const uint32_t* sites, int n);
void ws_set_vxrange_sites(const uint32_t* sites, int n);
void ws_set_depth_sites(const uint32_t* sites, int n);
void ws_set_plane_nx_sites(const uint32_t* sites, int n);
void ws_set_xclip_load_sites(const uint32_t* sites, int n);
void ws_set_clip_edge_sites(const uint32_t* sites, int n, int width);
int32_t ws_clip_edge_width();
void ws_set_signed_x_bounds(const uint32_t* addresses, const uint32_t* expected, int n);
void ws_set_backdrop_x_sites(const uint32_t* sites, int n);
void ws_set_screen_imms(const uint32_t* w, int nw, const uint32_t* h, int nh);
void ws_set_auto_screen(bool auto_screen_x, bool auto_backdrop);
bool ws_auto_screen_x_enabled();
bool ws_auto_backdrop_enabled();
void ws_set_auto_backdrop_mode(bool widen);

bool ws_is_bias_site(uint32_t addr);
bool ws_is_bias_lower_site(uint32_t addr);
bool ws_is_slti_site(uint32_t addr);
bool ws_is_slti_lower_site(uint32_t addr);
bool ws_is_range_site(uint32_t addr);
bool ws_is_negsub_site(uint32_t addr);
bool ws_is_vxrange_site(uint32_t addr);
bool ws_is_depth_site(uint32_t addr);
bool ws_is_plane_nx_site(uint32_t addr);
bool ws_is_xclip_load_site(uint32_t addr);
bool ws_is_bltz_site(uint32_t addr);
bool ws_is_bgez_site(uint32_t addr);
bool ws_is_branch_keep_site(uint32_t addr);
bool ws_is_clip_edge_x_load_site(uint32_t addr);
bool ws_is_backdrop_x_site(uint32_t addr);
bool ws_is_signed_x_bound_site(uint32_t addr, uint32_t word);
bool ws_is_screen_w_imm_site(int imm);

bool ws_code_has_screen_clip_pair(const uint32_t* words, int n);
bool ws_code_has_screen_x_test(const uint32_t* words, int n, int i);

int32_t ws_bias_amount();  // b: 0 without a margin, else margin + bias guard
int32_t ws_slti_site_value(int32_t rs, int32_t imm);
int32_t ws_slti_lower_site_value(int32_t rs, int32_t imm);
int32_t ws_vxrange_site_value(uint32_t rs, int32_t imm);
int32_t ws_depth_site_value(uint32_t rs, int32_t imm, bool is_unsigned);
int32_t ws_depth_threshold(int32_t imm);  // d of the depth rule
bool ws_bltz_outcome(int32_t rs);
bool ws_bgez_outcome(int32_t rs);
uint32_t ws_xclip_load_value(uint32_t v);
int32_t ws_plane_nx_value(int32_t v);
int32_t ws_clip_edge_x_value(int32_t v);
int32_t ws_widen_signed_edge(int32_t imm);
int32_t ws_scale_x_extent(int32_t v);
int32_t ws_screen_x_imm_value(uint32_t rs, int32_t imm);
int32_t ws_backdrop_x_value(int32_t v);
int32_t ws_auto_backdrop_value(int32_t v, bool positive, int32_t extent);
void ws_set_caller_records(bool on);
uint32_t ws_widen_packed_edge(uint32_t v);
bool ws_packed_edge_below(int32_t v);

struct WsBackdropEvent {
    uint32_t frame, site;
    int32_t before, after;
    uint32_t base, list;
    int32_t kind, extent, ext, cam, cnt;
};
constexpr uint32_t k_ws_backdrop_ring = 512;
void ws_record_backdrop_event(uint32_t pc, int32_t kind, int32_t extent, int32_t before, int32_t after, int32_t ext,
                              int32_t cam, int32_t cnt, uint32_t base, uint32_t list);
// The guest bounds [low, high) of the backdrop data the interpreter found at its last automatic
// backdrop site (both 0 until one is found; cleared with the sites).
void ws_set_backdrop_bounds(uint32_t low, uint32_t high);
void ws_backdrop_bounds(uint32_t* low, uint32_t* high);
uint32_t ws_backdrop_event_count();  // records ever written
// The entry with this sequence number (false when not written yet or overwritten).
bool ws_backdrop_event(uint32_t sequence, WsBackdropEvent* out);

// ---- Structured cull sites ---------------------------------------------------------------------
void ws_set_masked_reject_sites(const uint32_t* addresses, const uint32_t* expected, const uint32_t* masks, int n);
void ws_set_keep_sites(const uint32_t* addresses, const uint32_t* expected, const uint32_t* results, int n);
void ws_set_scale_sites(const uint32_t* addresses, const uint32_t* expected, const uint32_t* operands,
                        const int32_t* half_extents, int n);
void ws_set_angle_sites(const uint32_t* addresses, const uint32_t* expected, int n);
void ws_set_aspect_cone(const uint32_t* addresses, const uint32_t* expected, const int32_t* cosines,
                        const uint8_t* object_regs, const uint8_t* x_regs, const uint8_t* z_regs, const uint8_t* y_regs,
                        const uint8_t* queue_guards, int n, uint32_t forward_addr, uint32_t object_type_offset,
                        int32_t hysteresis_pixels, int32_t queue_reserve, const uint32_t* queue_count_addrs,
                        const int32_t* queue_capacities, const uint32_t* queue_type_masks);
void ws_set_nclip_branch_sites(const uint32_t* addresses, const uint32_t* words, int n);
void ws_mark_nclip_branch_exact(uint32_t address, uint32_t word);

bool ws_masked_reject_outcome(uint32_t pc, uint32_t word, uint32_t rs_value, bool vanilla_taken);
bool ws_keep_site_result(uint32_t pc, uint32_t word, int vanilla_result, int* out);
bool ws_scale_site_result(uint32_t pc, uint32_t word, uint32_t rs_value, uint32_t rt_value, int* out);
bool ws_angle_site_value(uint32_t pc, uint32_t word, int* out);
bool ws_aspect_cone_site(const uint32_t* gpr, uint32_t pc, uint32_t word, int vanilla_result, int* out);
bool ws_nclip_branch_outcome(uint32_t pc, uint32_t word, int32_t value, bool vanilla_taken);

bool ws_masked_reject_value(uint32_t value, uint32_t mask);
int ws_keep_value(int vanilla, int result);
int32_t ws_scale_operand(int32_t value, int32_t half_extent);
int32_t ws_angle_site_widen(int32_t imm);
int ws_aspect_cone_eval(uint32_t pc, int vanilla_result, uint32_t object, int32_t x, int32_t z, int32_t y);

bool ws_aspect_cone_site_info(uint32_t address, uint32_t out[18]);
void ws_aspect_cone_totals(uint64_t out[8]);
void ws_angle_stats(uint64_t* calls, uint64_t* unchanged, uint32_t* max_in, uint32_t* max_out);
uint64_t ws_nclip_rescue_count();

// ---- The interpreter's site table ------------------------------------------------------------------
// Installs the engine's site rules into the interpreter (interp_set_site_rules).
void ws_install_interp_rules();
// Site kinds (InterpSiteKind bits) that hold at pc.
uint32_t ws_sites_at(uint32_t pc);

// ---- Translated code ------------------------------------------------------------------------------
struct CpuContext;
// The destination value of an ALU instruction at a widescreen site: a and b are the rs and rt
// values it read, v the value it produced.
uint32_t ws_gen_alu_site(CpuContext* ctx, uint32_t pc, uint32_t insn, uint32_t a, uint32_t b, uint32_t v);
// The outcome of a conditional branch at a widescreen site (taken = the guest's own outcome).
bool ws_gen_branch_site(uint32_t pc, uint32_t insn, uint32_t rs_value, bool taken);
// The word an LW, LH or LHU at a widescreen site loads (v = the loaded value).
uint32_t ws_gen_load_site(uint32_t pc, uint32_t insn, uint32_t v);
// The value an SH at a backdrop x site stores (v = the register's value).
uint32_t ws_gen_store_site(uint32_t pc, uint32_t v);

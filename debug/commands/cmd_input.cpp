// Debug commands of the motion decoder and the full-motion-video state, the debug input
// overrides and input route, save-state requests, the safe-point state, the turbo request,
// the dirty-break capture, and the four removed run-control commands (which answer an error).
// The input overrides and the turbo request are the debug server's own state (dbg_input.h);
// save-state requests go to the save-state service, which carries them out at its next safe
// point.
#include "debug/commands/cmd_common.h"
#include "debug/host_links.h"
#include "debug/server/dbg_command.h"
#include "debug/server/dbg_input.h"
#include "debug/server/dbg_table.h"

#include <cstdlib>
#include <cstring>

#include "cdrom/cdrom.h"
#include "core/frame_count.h"
#include "core/irq.h"
#include "core/irq_delivery.h"
#include "diag/trace.h"
#include "devices/mdec.h"
#include "devices/sio_pad.h"
#include "mods/mods.h"
#include "state/savestate.h"
#include "state/state.h"

namespace {

using ull = unsigned long long;

// Slots count from 0, so the highest one is the slot count less one. cmd_savestate quotes this
// bound in its error reply and checks against it before it narrows the 64-bit slot number to 32
// bits.
constexpr int32_t k_savestate_max_slot = k_savestate_slots - 1;

void cmd_mdec_state(int id, const char*)
{
    MdecSnapshot s;
    // Cleared first so that a field mdec_get_state might leave unwritten prints as 0 and not as
    // leftover stack contents. cmd_fmv_state clears its snapshots for the same reason.
    std::memset(&s, 0, sizeof s);
    mdec_get_state(&s);
    const MdecCounters& c = s.counters;
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"command\":\"0x%08X\",\"expected_halfwords\":%u,\"input_count\":%u,"
                     "\"output_size\":%u,\"output_pos\":%u,\"output_depth\":%u,\"output_signed\":%u,\"output_bit15\":%u,"
                     "\"busy\":%u,\"input_full\":%u,\"enable_dma_in\":%u,\"enable_dma_out\":%u,\"last_status\":\"0x%08X\","
                     "\"decode_macroblocks\":%u,\"decode_blocks\":%u,\"decode_stop_reason\":%u,\"decode_input_pos\":%u,"
                     "\"decode_input_end\":%u,\"dma_in_words\":%u,\"dma_out_words\":%u,\"dma_read_underflows\":%u,"
                     "\"trace_total\":%llu}",
                     id, s.command, s.expected_halfwords, s.input_count, s.output_size, s.output_pos, s.output_depth,
                     s.output_signed, s.output_bit15, s.busy, s.input_full, s.enable_dma_in, s.enable_dma_out,
                     c.last_status, c.decode_macroblocks, c.decode_blocks, c.decode_stop_reason, c.decode_input_pos,
                     c.decode_input_end, c.dma_in_words, c.dma_out_words, c.dma_read_underflows,
                     ull(mdec_trace_count()));
}

// Resolves the requested span of record numbers against the trace counter and reports the bounds
// it settled on. The entries array in the reply is a literal empty one, so the bounds, the total
// and the emitted count are all a client gets from it.
void cmd_mdec_trace(int id, const char* line)
{
    const uint64_t total = mdec_trace_count();
    // The default span is the newest 256 records, seq_hi exclusive: with a total of 5000 it runs
    // from 4744 to 5000, and with a total of 100 it starts at 0 because the subtraction would
    // wrap. The lower default comes from the total and not from a requested seq_hi, so a client
    // after older records sends both bounds.
    uint64_t seq_hi = total, seq_lo = total > 256 ? total - 256 : 0, v = 0;
    if (dbg_json_u64_field(line, "seq_hi", &v)) seq_hi = v < total ? v : total;
    // The reply treats the last 4096 records as the ones that can be asked for. With a total of
    // 5000 the oldest is 904, so a seq_lo of 10 is raised to 904.
    const uint64_t oldest = total >= 4096 ? total - 4096 : 0;
    if (dbg_json_u64_field(line, "seq_lo", &v)) seq_lo = v;
    if (seq_lo < oldest) seq_lo = oldest;
    const int32_t count = dbg_clamp_count(dbg_json_i32(line, "count", 256), 4096);
    // Record room for the records that range holds, at most count (56 bytes each).
    const uint64_t span = seq_hi > seq_lo ? seq_hi - seq_lo : 0;
    // The smaller of span and count, compared in 64 bits before narrowing. A span of 4096 with a
    // count of 256 gives 256. An inverted range has already become a span of 0 and gives 0.
    const uint32_t want = uint32_t(span < uint64_t(count) ? span : uint64_t(count));
    // At least one record's worth is allocated even when nothing is wanted, because malloc(0) may
    // return null and that would be answered as out of memory.
    uint8_t* records = static_cast<uint8_t*>(std::malloc(size_t(want ? want : 1) * 56));
    if (!records) return dbg_reply_error(id, "oom");
    // The decoder keeps no trace records in this system: none are copied.
    const uint32_t copied = mdec_trace_read(records, want);
    std::free(records);
    DbgText t;
    if (!dbg_text_open(&t, size_t(copied) * 384 + 256)) return dbg_reply_error(id, "oom");
    dbg_text_printf(&t,
                    "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,\"entries\":[],"
                    "\"emitted\":%u}",
                    id, ull(total), ull(oldest), ull(seq_lo), ull(seq_hi), copied);
    dbg_text_reply(&t);
}

void cmd_fmv_state(int id, const char*)
{
    int auto_skip = 0, no_xa_hold = 0, total_table = 0, movie_id = 0;
    const char* config_path = nullptr;
    // The link to the host is optional. When it is not set, the four numbers stay 0 and the path
    // stays null, which the reply shows as the text (null).
    if (debug_host_links.fmv_state_get) debug_host_links.fmv_state_get(&auto_skip, &no_xa_hold, &total_table, &movie_id, &config_path);
    char path[1024];
    // The path goes into a JSON string, so quotes and backslashes in it have to be escaped or the
    // reply would not parse.
    dbg_json_escape(config_path ? config_path : "(null)", path, sizeof path);
    MdecSnapshot m;
    std::memset(&m, 0, sizeof m);
    mdec_get_state(&m);
    CdromCounters cd;
    std::memset(&cd, 0, sizeof cd);
    cdrom_get_counters(&cd);
    IrqEventStats irq;
    std::memset(&irq, 0, sizeof irq);
    irq_event_stats(&irq);
    // Joins the host's skip settings with counters of the decoder, the CD-ROM controller and
    // interrupt delivery. Some reply names differ from their source: cd_dataready_fires is
    // sectors_delivered, and cd_irq_delivered is cdrom_deliveries. The table and movie id print as
    // unsigned hex, so -1 would show as 0xFFFFFFFF.
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"config_path\":\"%s\",\"auto_skip_fmv\":%d,\"fmv_skip_no_xa_hold\":%d,"
                     "\"fmv_skip_total_table\":\"0x%08X\",\"fmv_skip_movie_id\":\"0x%08X\",\"mdec_decode_count\":%u,"
                     "\"mdec_decode_macroblocks\":%u,\"mdec_dma_out_words\":%u,\"xa_stream_active\":%d,"
                     "\"cd_dataready_fires\":%llu,\"cd_irq_delivered\":%llu,\"pad1\":\"0x%04X\"}",
                     id, path, auto_skip, no_xa_hold, uint32_t(total_table), uint32_t(movie_id), mdec_decode_count(),
                     m.counters.decode_macroblocks, m.counters.dma_out_words, int(cdrom_xa_stream_active()),
                     ull(cd.sectors_delivered), ull(irq.cdrom_deliveries), unsigned(sio_pad_get_buttons(0)));
}

void cmd_mdec_trace_clear(int id, const char*)
{
    mdec_trace_clear();
    dbg_reply_ack(id);
}

// A pad type from the request: -1 (automatic), 0, 1 or 2.
bool valid_pad_type(int32_t type) { return uint32_t(type) - 3u > 0xFFFFFFFBu; }

// An axis value as set_input and press store it: 128 for absent or negative, capped at 255.
uint8_t axis_value(const char* line, const char* key)
{
    // The -1 default makes an absent key and a negative value take the same path to the centre,
    // 0x80. A value of 0 is kept as a real position, and 300 becomes 255.
    const int32_t v = dbg_json_i32(line, key, -1);
    return v < 0 ? 0x80 : v >= 255 ? 0xFF : uint8_t(v);
}

// The port-1 analog override from lx, ly, rx, ry: on unless all four are negative or absent.
void set_axes(const char* line)
{
    // The key order fixes the packing: lx in the lowest byte, then ly, rx and ry in the highest. A
    // request with only lx set to 0 gives 0x80808000 and turns the override on. cmd_pad_status
    // unpacks in the same order, so the two must change together.
    const char* keys[4] = {"lx", "ly", "rx", "ry"};
    bool any = false;
    uint32_t axes = 0;
    for (int i = 0; i < 4; ++i) {
        any = any || dbg_json_i32(line, keys[i], -1) >= 0;
        axes |= uint32_t(axis_value(line, keys[i])) << (8 * i);
    }
    // Both fields are written on each call, so a request without axes also switches off an analog
    // override left by an earlier one and puts its axes back to centre.
    dbg_input.analog_active = any ? 1 : 0;
    dbg_input.analog_axes = axes;
}

bool port_is_2(const char* line)
{
    // True only for a numeric port equal to 2. A missing port and any other number fall through to
    // the port-1 path of the callers.
    int64_t port = 0;
    return dbg_json_number(line, "port", &port) && port == 2;
}

void cmd_set_input(int id, const char* line)
{
    char layer[16];
    // The host layer is a separate set of fields next to the port overrides. This branch returns
    // before port and pad_type are read, so both are ignored here, and buttons may be left out:
    // the default 0xFFFF is the same idle word that cmd_clear_input stores.
    if (dbg_json_field(line, "layer", layer, sizeof layer) && std::strcmp(layer, "host") == 0) {
        dbg_input.host_buttons = uint16_t(dbg_json_hex(line, "buttons", 0xFFFF));
        uint32_t sticks = 0;
        const char* keys[4] = {"lx", "ly", "rx", "ry"};
        for (int i = 0; i < 4; ++i) sticks |= uint32_t(axis_value(line, keys[i])) << (8 * i);
        dbg_input.host_sticks = sticks;
        const int32_t lt = dbg_json_i32(line, "lt", -1), rt = dbg_json_i32(line, "rt", -1);
        // Triggers rest at 0 where sticks rest at 128, so an absent or negative trigger becomes 0.
        // Values above 255 are capped.
        dbg_input.host_left = lt < 0 ? 0 : lt >= 255 ? 255 : uint8_t(lt);
        dbg_input.host_right = rt < 0 ? 0 : rt >= 255 ? 255 : uint8_t(rt);
        dbg_input.host_active = 1;
        return dbg_reply_ack(id);
    }
    if (!dbg_json_has(line, "buttons")) return dbg_reply_error(id, "missing buttons");
    const int32_t pad_type = dbg_json_i32(line, "pad_type", -1);
    // The check comes before any port field is written, so a refused request leaves the current
    // override as it was. In valid_pad_type the subtraction wraps: -1, 0, 1 and 2 become
    // 0xFFFFFFFC to 0xFFFFFFFF and pass, while 3 becomes 0 and -2 becomes 0xFFFFFFFB, and both
    // fail.
    if (!valid_pad_type(pad_type)) return dbg_reply_error(id, "pad_type must be -1 (automatic), 0, 1, or 2");
    const uint32_t buttons = dbg_json_hex(line, "buttons", 0);
    // Port 2 takes the button word alone. The pad type, axes and triggers of the request are not
    // stored, since those fields belong to port 1.
    if (port_is_2(line)) {
        dbg_input.port2 = int32_t(buttons & 0xFFFF);
        dbg_input.port2_hold = 0;
        return dbg_reply_ack(id);
    }
    dbg_input.cold_boot_pad_type = pad_type;
    // The mask keeps the stored word within 0 to 0xFFFF, so it can never equal -1, the value
    // cmd_clear_input stores for no override.
    dbg_input.port1 = int32_t(buttons & 0xFFFF);
    dbg_input.port1_hold = 0;
    set_axes(line);
    const int32_t lt = dbg_json_i32(line, "lt", -1), rt = dbg_json_i32(line, "rt", -1);
    // One trigger in the request is enough to turn the trigger override on; the other one is then
    // stored as 0. With neither given, the override goes off.
    dbg_input.triggers_active = lt >= 0 || rt >= 0 ? 1 : 0;
    dbg_input.trigger_left = lt < 0 ? 0 : lt > 255 ? 255 : uint8_t(lt);
    dbg_input.trigger_right = rt < 0 ? 0 : rt > 255 ? 255 : uint8_t(rt);
    dbg_reply_ack(id);
}

void cmd_press(int id, const char* line)
{
    int64_t buttons = -1;
    // Starting from -1 and testing for negatives lets a missing, unreadable or negative button
    // word get the same answer.
    if (!dbg_json_number(line, "buttons", &buttons) || buttons < 0) return dbg_reply_error(id, "missing buttons");
    const int32_t frames = dbg_json_i32(line, "frames", 2);
    const int32_t pad_type = dbg_json_i32(line, "pad_type", -1);
    if (!valid_pad_type(pad_type)) return dbg_reply_error(id, "pad_type must be -1 (automatic), 0, 1, or 2");
    if (port_is_2(line)) {
        dbg_input.port2 = int32_t(buttons & 0xFFFF);
        // The frame count is what tells press from set_input: press stores it as the hold, 2 when
        // the request names none, while set_input stores 0.
        dbg_input.port2_hold = frames;
        return dbg_reply_ack(id);
    }
    dbg_input.cold_boot_pad_type = pad_type;
    dbg_input.port1 = int32_t(buttons & 0xFFFF);
    dbg_input.port1_hold = frames;
    set_axes(line);
    dbg_reply_ack(id);
}

// One slot of pad_status.
void pad_slot(DbgText* t, int slot)
{
    // Zeroed so that the reply has defined values for bytes the two calls do not fill in.
    uint8_t sticks[4] = {0, 0, 0, 0}, negcon[3] = {0, 0, 0};
    sio_pad_get_sticks(slot, sticks);
    sio_pad_get_negcon(slot, negcon);
    // The type is read once and serves two reply fields: analog is simply a type other than 0.
    const int type = sio_pad_type(slot);
    dbg_text_printf(t,
                    "{\"buttons\":\"0x%04X\",\"connected\":%s,\"analog\":%s,\"type\":%d,\"sticks\":[%u,%u,%u,%u],"
                    "\"negcon\":[%u,%u,%u],\"mode_locked\":%s}",
                    unsigned(sio_pad_get_buttons(slot)), dbg_bool(sio_pad_is_connected(slot) != 0), dbg_bool(type != 0),
                    type, unsigned(sticks[0]), unsigned(sticks[1]), unsigned(sticks[2]), unsigned(sticks[3]),
                    unsigned(negcon[0]), unsigned(negcon[1]), unsigned(negcon[2]),
                    dbg_bool(sio_pad_mode_locked(slot) != 0));
}

void cmd_pad_status(int id, const char*)
{
    // Shows the live state of both pad slots next to the override fields that the commands here
    // set, so a client can compare what it asked for with what the pads report. The reply is built
    // in a text buffer because pad_slot adds its part in the middle.
    const DbgInputOverride& in = dbg_input;
    DbgText t;
    if (!dbg_text_open(&t, 2048)) return dbg_reply_error(id, "oom");
    dbg_text_printf(&t, "{\"id\":%d,\"ok\":true,\"pad\":\"0x%04X\",\"slot0\":", id, unsigned(sio_pad_get_buttons(0)));
    pad_slot(&t, 0);
    dbg_text_printf(&t, ",\"slot1\":");
    pad_slot(&t, 1);
    // Copies to unpack, lowest byte first: 0x80808000 prints as [0,128,128,128]. The top byte
    // needs no mask since the shift leaves only eight bits.
    const uint32_t a = in.analog_axes, h = in.host_sticks;
    dbg_text_printf(&t,
                    ",\"override\":%d,\"override_frames\":%d,\"override_pad_type\":%d,\"override_p2\":%d,"
                    "\"override_p2_frames\":%d,\"override_axes\":[%u,%u,%u,%u],\"override_axes_valid\":%s,"
                    "\"host_layer\":%s,\"host_buttons\":\"0x%04X\",\"host_axes\":[%u,%u,%u,%u],\"host_lt\":%u,"
                    "\"host_rt\":%u}\n",
                    in.port1, in.port1_hold, in.cold_boot_pad_type, in.port2, in.port2_hold, a & 0xFF, (a >> 8) & 0xFF,
                    (a >> 16) & 0xFF, a >> 24, dbg_bool(in.analog_active != 0), dbg_bool(in.host_active != 0),
                    unsigned(in.host_buttons), h & 0xFF, (h >> 8) & 0xFF, (h >> 16) & 0xFF, h >> 24,
                    unsigned(in.host_left), unsigned(in.host_right));
    dbg_text_reply(&t);
}

void cmd_rewind_status(int id, const char*)
{
    // The rewind service offers no enable switch or snapshot count yet: reported off and 0.
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"enabled\":%s,\"open\":%s,\"title_blocked\":%s,\"snaps\":%u}\n", id,
                     "false", dbg_bool(rewind_is_open()), dbg_bool(rewind_title_blocked()), 0u);
}

void cmd_clear_input(int id, const char* line)
{
    // Port 2 clears that port alone. No port, or port 0, clears both ports. Any other number, such
    // as 1, leaves port 2 untouched and clears the rest: the port-1 override, the pad type, the
    // running route and the host layer.
    int64_t port = 0;
    const bool numbered = dbg_json_number(line, "port", &port);
    if (numbered && port == 2) {
        dbg_input.port2 = -1;
        dbg_input.port2_hold = 0;
        return dbg_reply_ack(id);
    }
    if (!numbered || port == 0) {
        dbg_input.port2 = -1;
        dbg_input.port2_hold = 0;
    }
    DbgInputOverride& in = dbg_input;
    // The route is stopped and rewound, but route_count stays, so its steps can be played again
    // with input_route_start. Only cmd_input_route_clear drops them.
    in.route_active = 0;
    in.route_index = 0;
    in.route_remaining = 0;
    in.port1 = -1;
    in.port1_hold = 0;
    in.analog_active = 0;
    in.cold_boot_pad_type = -1;
    // Four bytes of 0x80, the same centre position that axis_value gives for absent axes.
    in.analog_axes = 0x80808080u;
    in.host_active = 0;
    in.host_buttons = 0xFFFF;
    in.host_sticks = 0x80808080u;
    in.host_left = in.host_right = 0;
    dbg_reply_ack(id);
}

void cmd_input_route_clear(int id, const char*)
{
    // Setting the count to 0 is enough to drop the steps: the array keeps its old contents, and
    // the next append writes from index 0 again. This works on an active route too, which it
    // stops.
    dbg_input.route_active = 0;
    dbg_input.route_count = dbg_input.route_index = dbg_input.route_remaining = 0;
    dbg_reply_ack(id);
}

void cmd_input_route_append(int id, const char* line)
{
    const int32_t frames = dbg_json_i32(line, "frames", -1), buttons = dbg_json_i32(line, "buttons", -1);
    // Steps may only be added while the route is stopped, so a running route keeps the length it
    // started with.
    if (dbg_input.route_active) return dbg_reply_error(id, "input route is active");
    if (frames <= 0) return dbg_reply_error(id, "frames must be positive");
    // The cast folds two tests into one: a negative or missing value turns into a huge unsigned
    // number and fails along with anything above 0xFFFF.
    if (uint32_t(buttons) >= 0x10000) return dbg_reply_error(id, "buttons must be a 16-bit pad word");
    // The bound must be tested before the store below, which writes at route_count and then
    // advances it.
    if (dbg_input.route_count >= k_input_route_steps) return dbg_reply_error(id, "input route is full");
    dbg_input.route[dbg_input.route_count++] = {uint32_t(frames), uint16_t(buttons)};
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"steps\":%u}\n", id, dbg_input.route_count);
}

void cmd_input_route_start(int id, const char* line)
{
    DbgInputOverride& in = dbg_input;
    // Without this check the read of the first step's frame count further down would take a stale
    // or never filled entry.
    if (in.route_count == 0) return dbg_reply_error(id, "input route is empty");
    // Drops the port-1 button, analog and pad-type overrides so that none of them is left over
    // when the route begins. Port 2 and the host layer are not touched.
    in.port1 = -1;
    in.port1_hold = 0;
    in.analog_active = 0;
    in.cold_boot_pad_type = -1;
    in.route_index = 0;
    in.route_remaining = in.route[0].frames;
    int64_t at = 0;
    // A start frame counts only if it lies ahead of the current one. At frame 500, an at_frame of
    // 600 is stored and reported as 600, while 400, 0 or a missing value stores 0 and reports 500.
    const bool later = dbg_json_number(line, "at_frame", &at) && at > 0 && uint64_t(at) > host_frame_count;
    in.route_start_frame = later ? uint64_t(at) : 0;
    in.route_active = 1;
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"steps\":%u,\"start_frame\":%llu}\n", id, in.route_count,
                     later ? ull(at) : ull(host_frame_count));
}

void cmd_input_route_stop(int id, const char*)
{
    // The step count and index survive a stop, so input_route_status still tells where the route
    // was. A later start begins at the first step and does not resume.
    dbg_input.route_active = 0;
    dbg_input.route_remaining = 0;
    dbg_reply_ack(id);
}

void cmd_input_route_status(int id, const char*)
{
    const DbgInputOverride& in = dbg_input;
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"active\":%s,\"steps\":%u,\"index\":%u,\"remaining\":%u}\n", id,
                     dbg_bool(in.route_active != 0), in.route_count, in.route_index, in.route_remaining);
}

void cmd_savestate(int id, const char* line)
{
    int64_t slot = -1;
    // A negative slot is answered as missing, so only slots that are too high reach the range
    // error.
    if (!dbg_json_number(line, "slot", &slot) || slot < 0) return dbg_reply_error(id, "missing slot");
    if (slot > k_savestate_max_slot) {
        // The slot is 64 bits wide but printed with %d, so a larger number is pinned to 2147483647
        // first. From the next check on, the slot fits in 32 bits.
        dbg_reply_printf("{\"id\":%d,\"ok\":false,\"error\":\"slot %d out of range (0..%d)\"}", id,
                         slot > 0x7FFFFFFF ? 0x7FFFFFFF : int(slot), k_savestate_max_slot);
        return;
    }
    char op[16];
    if (!dbg_json_field(line, "op", op, sizeof op)) return dbg_reply_error(id, "missing op");
    const bool save = std::strcmp(op, "save") == 0, load = std::strcmp(op, "load") == 0;
    if (!save && !load) return dbg_reply_error(id, "op must be save|load");
    // Inside a netplay session only the host may ask, and its request goes to every peer.
    int accepted = 0;
    if (netplay_is_active()) {
        if (!netplay_is_host()) return dbg_reply_error(id, "savestate refused (netplay guest; host-only)");
        accepted = save ? netplay_request_synced_save(int32_t(slot)) : netplay_request_synced_load(int32_t(slot));
    } else {
        accepted = save ? savestate_request_save(int32_t(slot)) : savestate_request_load(int32_t(slot));
    }
    // Acceptance means only that the request was taken, not that the save or load has happened;
    // savestate_status is the command to ask afterwards.
    if (!accepted)
        return dbg_reply_error(
            id, "savestate request refused (LLE run cannot load states; check slot / configuration / netplay host)");
    // op can go into the reply without escaping because it is exactly save or load by now.
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"op\":\"%s\",\"slot\":%d}", id, op, int(slot));
}

void cmd_savestate_status(int id, const char*)
{
    char fragment[256];
    // The fragment is a list of members without braces, joined on with a comma. If none could be
    // written it becomes empty and the comma is dropped too, so id 7 gets {"id":7,"ok":true}.
    if (savestate_status_json(fragment, sizeof fragment) <= 0) fragment[0] = '\0';
    dbg_reply_printf("{\"id\":%d,\"ok\":true%s%s}", id, fragment[0] ? "," : "", fragment);
}

void cmd_snapshot_status(int id, const char*)
{
    // Read once, so that the reported pc and the safe verdict refer to the same address.
    const uint32_t pc = irq_check_site_pc();
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"callback_active\":%s,\"host_call_depth\":%u,\"site\":%d,\"pc\":\"0x%08X\","
                     "\"safe\":%s}",
                     id, dbg_bool(mod_hook_active()), irq_hold_depth(), int(irq_check_site_kind()), pc,
                     dbg_bool(irq_switch_allowed_at(pc)));
}

void cmd_turbo(int id, const char* line)
{
    int64_t v = -1;
    // enabled wins over on. If it is missing or negative, on is read into the same variable: a
    // request with only on set to 0 leaves v at 0 and switches turbo off. Any positive value
    // switches it on.
    const bool enabled = dbg_json_number(line, "enabled", &v) && v >= 0;
    if (!enabled && !(dbg_json_number(line, "on", &v) && v >= 0)) return dbg_reply_error(id, "missing enabled");
    dbg_input.turbo = v != 0 ? 1 : 0;
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, int(dbg_input.turbo));
}

void cmd_turbo_state(int id, const char*)
{
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, int(dbg_input.turbo));
}

// The name stays in the table so that a client gets a reason and the commands to use in its place.
// The other three run-control handlers work the same way and change nothing.
void cmd_pause(int id, const char*)
{
    dbg_reply_error(id, "pause is removed; query a ring buffer (fn_entry_tail, wtrace_dump, gpu_frame_dump, etc.) "
                        "instead of synthesizing a snapshot");
}

void cmd_continue(int id, const char*)
{
    dbg_reply_error(id, "continue is removed (pause is removed; nothing to resume)");
}

void cmd_step(int id, const char*)
{
    dbg_reply_error(id, "step is removed; query a ring buffer over the window of interest instead of advancing N "
                        "frames synchronously");
}

void cmd_run_to_frame(int id, const char*)
{
    dbg_reply_error(id,
                    "run_to_frame is removed; use frame_range / read_frame_ram against the live frame ring buffer instead");
}

void cmd_dirty_break_range(int id, const char* line)
{
    if (!dbg_json_has(line, "lo")) return dbg_reply_error(id, "missing lo");
    if (!dbg_json_has(line, "hi")) return dbg_reply_error(id, "missing hi");
    const uint32_t lo = dbg_json_hex(line, "lo", 0), hi = dbg_json_hex(line, "hi", 0);
    // Equal bounds are refused as well as inverted ones. The capture is armed only after this
    // test, so a bad request leaves the earlier range in force.
    if (lo >= hi) return dbg_reply_error(id, "invalid range");
    trace_dirty_break_arm(lo, hi);
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"active\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, lo, hi);
}

void cmd_dirty_break_clear(int id, const char*)
{
    trace_dirty_break_disarm();
    dbg_reply_ack(id);
}

void cmd_dirty_break_state(int id, const char*)
{
    // Copies the capture out and reports the hit count, the range and the recorded registers.
    // paused is a fixed false: the capture has no paused state to report.
    DirtyBreakCapture c;
    trace_dirty_break_get(&c);
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"active\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"hits\":%llu,"
                     "\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
                     "\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u,\"paused\":%s}",
                     id, dbg_bool(c.armed != 0), c.lo, c.hi, ull(c.hits), c.target, c.ra, c.a0, c.a1, c.a2, c.a3, c.sp,
                     c.frame, "false");
}

} // namespace

// Binds each command name to its handler and its access class. The class is not a promise that
// nothing changes: mdec_trace_clear and dirty_break_range are listed under k_dbg_reads too. The
// row of null pointers ends the table, so new commands go above it.
const DebugCommand dbg_cmds_input[] = {
    {"mdec_state", cmd_mdec_state, k_dbg_reads},
    {"mdec_trace", cmd_mdec_trace, k_dbg_reads},
    {"fmv_state", cmd_fmv_state, k_dbg_reads},
    {"mdec_trace_clear", cmd_mdec_trace_clear, k_dbg_reads},
    {"set_input", cmd_set_input, k_dbg_controls},
    {"press", cmd_press, k_dbg_controls},
    {"pad_status", cmd_pad_status, k_dbg_reads},
    {"rewind_status", cmd_rewind_status, k_dbg_reads},
    {"clear_input", cmd_clear_input, k_dbg_controls},
    {"input_route_clear", cmd_input_route_clear, k_dbg_controls},
    {"input_route_append", cmd_input_route_append, k_dbg_controls},
    {"input_route_start", cmd_input_route_start, k_dbg_controls},
    {"input_route_stop", cmd_input_route_stop, k_dbg_controls},
    {"input_route_status", cmd_input_route_status, k_dbg_reads},
    {"savestate", cmd_savestate, k_dbg_controls},
    {"savestate_status", cmd_savestate_status, k_dbg_reads},
    {"snapshot_status", cmd_snapshot_status, k_dbg_reads},
    {"turbo", cmd_turbo, k_dbg_controls},
    {"turbo_state", cmd_turbo_state, k_dbg_reads},
    {"pause", cmd_pause, k_dbg_reads},
    {"continue", cmd_continue, k_dbg_reads},
    {"step", cmd_step, k_dbg_reads},
    {"run_to_frame", cmd_run_to_frame, k_dbg_reads},
    {"dirty_break_range", cmd_dirty_break_range, k_dbg_reads},
    {"dirty_break_clear", cmd_dirty_break_clear, k_dbg_reads},
    {"dirty_break_state", cmd_dirty_break_state, k_dbg_reads},
    {nullptr, nullptr, k_dbg_reads},
};

// Debug commands of the serial port (SIO0) with its controller and memory-card slots: the
// registers and counters, the pacing model, the byte, interrupt and transaction traces, the
// card images, the card read and write logs, the guest kernel's event control blocks, the
// I_MASK writes and the card hand-off ring. The traces this system does not keep answer with
// empty results. Only the two log resets change anything.
#include "debug/commands/cmd_common.h"
#include "debug/server/dbg_command.h"
#include "debug/server/dbg_table.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cpu_context.h"
#include "core/bus.h"
#include "core/frame_count.h"
#include "core/io.h"
#include "diag/diag_rings.h"
#include "diag/trace.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "devices/sio_pad.h"

namespace {

using ull = unsigned long long;

// The card images are 128 KiB, the size of a standard PlayStation memory card: 131072 = 16 blocks
// of 8192 bytes. card_buffer_dump checks offsets and clamps lengths against this value.
constexpr uint32_t k_card_bytes = 131072;
// With the record below at 24 bytes once padded to 8-byte alignment, 4096 slots come to 98304
// bytes. evcb_walk_stats reports this number as ring_cap whether or not the allocation succeeded.
constexpr uint32_t k_evcb_walk_slots = 4096;
// Upper limit on the entries evcb_snapshot lists. The table size comes from guest memory and may
// hold garbage, so this cap is what bounds the loop and the reply.
constexpr uint32_t k_evcb_max_entries = 32;
// Stride of one event control block in guest RAM: seven 32-bit words, of which evcb_snapshot reads
// the first five.
constexpr uint32_t k_evcb_entry_bytes = 28;

// The event-callback walk ring the server allocates at start (no walker records into it).
struct EvcbWalkRecord {
    uint64_t seq;
    uint32_t base, count, frame;
};
// Null until dbg_arm_sio runs, and still null if its allocation fails. The commands use only the
// pointer's null state, to tell whether the ring exists; they read no records through it.
EvcbWalkRecord* g_evcb_walk = nullptr;

} // namespace

// Gets the memory behind the trace commands. A failure does not stop the server: the walk ring
// stays null and evcb_walk_dump answers with an error, while the trace listings test their ring
// pointers and answer with empty arrays.
void dbg_arm_sio()
{
    // The null test makes a repeated call keep the first allocation instead of leaking it. calloc
    // is used so that the records start out zeroed.
    if (!g_evcb_walk) g_evcb_walk = static_cast<EvcbWalkRecord*>(std::calloc(k_evcb_walk_slots, sizeof(EvcbWalkRecord)));
    // The byte, interrupt and transaction traces these commands read.
    if (!sio_trace_arm()) std::fprintf(stderr, "korvinale: debug server: serial-port traces not armed (out of memory)\n");
}

namespace {

// Builds the whole reply from single getter calls. The casts make each argument match its format,
// because varargs are not converted to what %d or %X expects. The 0xFFFF masks hold the wider
// values to four digits, since %04X sets a minimum width and not a maximum.
void cmd_sio_state(int id, const char*)
{
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"sio_rx\":\"0x%02X\","
                     "\"pad_buttons\":\"0x%04X\",\"mc_probes\":%d,\"mc_acks\":%d,\"mc_cmds\":%d,\"mc_reads\":%d,"
                     "\"mc_read_done\":%d,\"mc_last_caller\":\"0x%08X\",\"mc_aborts\":%d,\"mc_abort_state\":%d,"
                     "\"mc_abort_ctrl\":\"0x%04X\",\"mc_max_state\":%d,\"tx_writes\":%d,\"tx_gated\":%d,"
                     "\"last_ctrl_on_tx\":\"0x%04X\"}",
                     id, unsigned(sio_stat_register()), unsigned(sio_ctrl_register()), unsigned(sio_rx_register()),
                     unsigned(sio_pad_buttons()), int(sio_card_probe_count()), int(sio_card_ack_count()),
                     int(sio_card_cmd_count()), int(sio_card_read_count()), int(sio_card_read_done_count()),
                     sio_card_last_caller(), int(sio_card_abort_count()), int(sio_card_abort_state()),
                     sio_card_abort_ctrl() & 0xFFFF, int(sio_card_max_state()), int(sio_tx_write_count()),
                     int(sio_tx_gated_count()), sio_last_ctrl_on_tx() & 0xFFFF);
}

// One slot of mc_status: {"present":..,"dirty":..,"path":"..","magic":"..","magic_hex":".."}.
void slot_status(DbgText* t, int slot)
{
    const char* path = nullptr;
    uint8_t magic[2] = {0, 0};
    int present = 0, dirty = 0;
    // The outputs are set beforehand, so whatever the call leaves untouched is reported as absent,
    // not dirty, without a path and with magic 0000.
    memcard_status(slot, &path, magic, &present, &dirty);
    char escaped[1024];
    // A path can hold backslashes or quotes that would break the JSON string, so it is escaped
    // first. The null test turns a missing path into an empty string.
    dbg_json_escape(path ? path : "", escaped, sizeof escaped);
    char magic_chars[3];
    // Bytes outside printable ASCII become '?', so the text form stays valid JSON; magic_hex
    // carries the true values. For example 0x4D 0x43 gives "MC", while 0x00 0x43 gives "?C".
    for (int i = 0; i < 2; ++i) magic_chars[i] = magic[i] >= 32 && magic[i] <= 126 ? char(magic[i]) : '?';
    magic_chars[2] = '\0';
    // Only printable characters reach the escape, so the worst case is two characters of two bytes
    // each plus the terminator, 5 of the 8 bytes.
    char magic_text[8];
    dbg_json_escape(magic_chars, magic_text, sizeof magic_text);
    dbg_text_printf(t, "{\"present\":%s,\"dirty\":%s,\"path\":\"%s\",\"magic\":\"%s\",\"magic_hex\":\"%02X%02X\"}",
                    dbg_bool(present != 0), dbg_bool(dirty != 0), escaped, magic_text, unsigned(magic[0]),
                    unsigned(magic[1]));
}

// Composes both slots in one text buffer and sends it in one go. Each escaped path is held to 1023
// characters by slot_status, so two of them plus the fixed text stay well below 4096 bytes.
void cmd_mc_status(int id, const char*)
{
    DbgText t;
    if (!dbg_text_open(&t, 4096)) return dbg_reply_error(id, "oom");
    dbg_text_printf(&t, "{\"id\":%d,\"ok\":true,\"slot0\":", id);
    slot_status(&t, 0);
    dbg_text_printf(&t, ",\"slot1\":");
    slot_status(&t, 1);
    dbg_text_printf(&t, "}");
    dbg_text_reply(&t);
}

// Reads a range of a card image into a temporary buffer and sends it as hex. The checks run before
// any allocation, so their early returns have nothing to free; each later exit has to release what
// it holds.
void cmd_card_buffer_dump(int id, const char* line)
{
    const int32_t slot = dbg_json_i32(line, "slot", 0);
    const int32_t offset = dbg_json_i32(line, "offset", 0);
    const int32_t len = dbg_json_i32(line, "len", 256);
    // The cast folds two tests into one: a negative slot wraps to a huge value, -1 becoming
    // 4294967295, and fails the same comparison as slot 2. The offset check below works the same
    // way.
    if (uint32_t(slot) > 1) return dbg_reply_error(id, "bad slot");
    if (uint32_t(offset) > k_card_bytes) return dbg_reply_error(id, "bad offset");
    if (len <= 0) return dbg_reply_error(id, "bad len");
    // The length is capped before it is added to the offset, so the sum on the next line is at
    // most 262144 and cannot wrap. Offset 131000 with len 256 is then cut to 72 bytes, up to the
    // end of the image.
    uint32_t size = uint32_t(len) < k_card_bytes ? uint32_t(len) : k_card_bytes;
    if (uint32_t(offset) + size > k_card_bytes) size = k_card_bytes - uint32_t(offset);
    // An offset of exactly 131072 passes the check and leaves size 0. One byte is requested then,
    // because malloc(0) may return null, which would look like an allocation failure.
    uint8_t* bytes = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    DbgText t;
    // Two hex digits per byte, plus 256 bytes for the JSON around them. If malloc failed, the text
    // buffer is never opened, so the error path frees only bytes, and free accepts null.
    if (!bytes || !dbg_text_open(&t, 2 * size_t(size) + 256)) {
        std::free(bytes);
        return dbg_reply_error(id, "alloc failed");
    }
    const size_t n = memcard_read_bytes(slot, uint32_t(offset), size, bytes);
    if (n == 0) {
        std::free(bytes);
        dbg_text_free(&t);
        return dbg_reply_error(id, "slot empty or read failed");
    }
    dbg_text_printf(&t, "{\"id\":%d,\"ok\":true,\"slot\":%d,\"offset\":%d,\"len\":%d,\"hex\":\"", id, slot, offset,
                    int(n));
    // The digits go straight into the text buffer behind the header, bypassing dbg_text_printf.
    // The length therefore has to be advanced by hand, or the closing quote and brace would
    // overwrite the first digits.
    dbg_hex_text(t.buf + t.len, bytes, n, false);
    t.len += 2 * n;
    dbg_text_printf(&t, "\"}");
    std::free(bytes);
    dbg_text_reply(&t);
}

// Emits one named member of the by_device object. It writes no comma, so cmd_sio_arm_audit puts
// the separators between the calls and closes both braces after the last one.
void audit_entry(const char* name, const SioDeviceStats::Entry& e)
{
    dbg_reply_printf("\"%s\":{\"tx_total\":%u,\"armed\":%u,\"no_ack\":%u,\"no_ackirqen\":%u,\"ctrl_last\":\"0x%04X\","
                     "\"stat_pre_last\":\"0x%04X\",\"stat_post_last\":\"0x%04X\"}",
                     name, e.tx_total, e.armed, e.no_ack, e.no_ackirqen, e.last_ctrl & 0xFFFF,
                     e.last_stat_before & 0xFFFF, e.last_stat_after & 0xFFFF);
}

// The reply is sent in pieces, so the order of the calls is the order of the JSON. The counters
// are fetched once up front, and the three entries come from that one copy.
void cmd_sio_arm_audit(int id, const char*)
{
    SioDeviceStats s;
    std::memset(&s, 0, sizeof s);
    sio_get_device_stats(&s);
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"countdown_after_last_card\":%d,\"by_device\":{", id,
                     int(sio_last_card_countdown()));
    audit_entry("card", s.card);
    dbg_reply_append(",");
    audit_entry("pad", s.pad);
    dbg_reply_append(",");
    audit_entry("none", s.none);
    dbg_reply_printf("}}\n");
}

void cmd_sio_burst_stats(int id, const char*)
{
    // The serial port keeps no burst statistics: the record comes back zeroed.
    uint64_t s[10];
    sio_get_burst_stats(s);
    // Slot 8 is the code of the last break reason, turned into text below; slots 0 to 7 are
    // printed as numbers in order. With a zeroed record the reason reads "n/a".
    const uint64_t reason = s[8];
    const char* reason_text = reason == 1 ? "idle" : reason == 2 ? "mode_clear" : reason == 3 ? "capped" : "n/a";
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"calls\":%llu,\"iters_total\":%llu,\"iter_max\":%llu,\"break_idle\":%llu,"
                     "\"break_mode_clear\":%llu,\"break_capped\":%llu,\"fires_in_burst\":%llu,\"last_iters\":%llu,"
                     "\"last_break_reason\":\"%s\"}\n",
                     id, ull(s[0]), ull(s[1]), ull(s[2]), ull(s[3]), ull(s[4]), ull(s[5]), ull(s[6]), ull(s[7]),
                     reason_text);
}

// Takes one copy of the pacing state and prints it. The record is cleared first, so a field the
// call does not fill shows as 0. The owner code is mapped to text, and a value above 2 shows as
// "unknown" instead of being hidden.
void cmd_pace_state(int id, const char*)
{
    SioPaceState p;
    std::memset(&p, 0, sizeof p);
    sio_get_pace_state(&p);
    const char* owner = p.bus_owner == 0 ? "none" : p.bus_owner == 1 ? "card" : p.bus_owner == 2 ? "pad" : "unknown";
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"sio_model\":\"%s\",\"sio_quantum_cycles\":%llu,\"timing_active\":%d,"
                     "\"shift_active\":%llu,\"shift_remaining\":%llu,\"tx_buffered\":%llu,\"ack_active\":%llu,"
                     "\"ack_remaining\":%llu,\"bus_owner\":\"%s\",\"bus_byte_index\":%llu,\"tx_writes_buffered\":%llu,"
                     "\"tx_writes_dropped_busy\":%llu,\"tx_writes_dropped_cross_device\":%llu,"
                     "\"tx_buffer_promoted\":%llu,\"tx_buffer_promoted_during_card\":%llu,"
                     "\"pad_byte_processed_in_card_data\":%llu,\"cross_device_pad_during_card\":%llu}\n",
                     id, p.model ? "cycle_paced" : "access_legacy", ull(p.quantum_cycles), p.timing_active,
                     ull(p.shift_active), ull(p.shift_remaining), ull(p.tx_buffered), ull(p.ack_active),
                     ull(p.ack_remaining), owner, ull(p.bus_byte_index), ull(p.tx_writes_buffered),
                     ull(p.tx_writes_dropped_busy), ull(p.tx_writes_dropped_cross_device), ull(p.tx_buffer_promoted),
                     ull(p.tx_buffer_promoted_during_card), ull(p.pad_byte_processed_in_card_data),
                     ull(p.cross_device_pad_during_card));
}

// No such trace is kept, so the reply is a fixed empty listing that still has the usual total,
// available and entries keys for clients that parse them.
void cmd_chain_trace(int id, const char*)
{
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%d,\"entries\":[]}", id, 0ull, 0);
}

// Formats one byte-trace record as a bare object, shared by sio_trace and sio_trace_window, which
// add the commas. A field added here must keep the longest record within k_record_max, as
// sio_trace computes its count from that.
void byte_entry(const SioByteTraceEntry& r)
{
    dbg_reply_printf("{\"seq\":%u,\"tx\":\"0x%02X\",\"rx\":\"0x%02X\",\"mc_pre\":%d,\"mc_post\":%d,\"dev_pre\":%d,"
                     "\"dev_post\":%d,\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"abort\":%d,\"irq_cd\":%d,\"in_exc\":%d,"
                     "\"ctr\":%d,\"sr\":\"0x%08X\",\"slot0\":%d,\"slot1\":%d}",
                     r.seq, unsigned(r.tx), unsigned(r.rx), r.mc_pre, r.mc_post, r.dev_pre, r.dev_post,
                     unsigned(r.ctrl), r.func, r.abort, r.irq_cd, r.in_exc, r.ctr, r.sr, r.slot0, r.slot1);
}

// Room below which listings stop adding records (one record and the closing fit), and the
// most one byte-trace, interrupt-trace, I_MASK or hand-off record takes with its separator
// piece: counts are clamped to what the reply can hold.
constexpr uint64_t k_record_room = 1024;
constexpr uint64_t k_record_max = 400;
// A card transaction: its fields and up to 2 x 256 bytes, each a piece of its own.
constexpr uint64_t k_txn_max = 6144;

// Cuts a record count down to what the rest of the reply can take at the given worst-case size.
// Asked for 64 records where 40 fit, it returns 40; with no room it returns 0 and the listing is
// empty.
uint32_t fitting(uint32_t n, uint64_t per_record)
{
    const uint64_t fit = dbg_reply_fit(per_record);
    return n < fit ? n : uint32_t(fit);
}

// Lists the newest records, oldest first. The count is cut by the request, by what the ring holds
// and by the reply space before the header is printed, because the header states it ahead of the
// entries.
void cmd_sio_trace(int id, const char* line)
{
    const int32_t count = dbg_clamp_count(dbg_json_i32(line, "count", 64), int32_t(k_sio_byte_trace_capacity));
    uint32_t head = 0, total = 0;
    const SioByteTraceEntry* ring = sio_trace_ring(&head, &total);
    // total counts each byte recorded, including overwritten ones, so the ring holds the smaller
    // of total and its capacity.
    const uint32_t held = total < k_sio_byte_trace_capacity ? total : k_sio_byte_trace_capacity;
    const uint32_t shown = ring ? fitting(held < uint32_t(count) ? held : uint32_t(count), k_record_max) : 0;
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"total\":%u,\"count\":%d,\"entries\":[", id, total, int(shown));
    // The room is checked again before each record, so that the closing bracket still fits even if
    // the estimate behind the count was too generous.
    for (uint32_t i = 0; i < shown && dbg_reply_room() > k_record_room; ++i) {
        if (i) dbg_reply_append(",");
        // head is the position after the newest record, so head - shown is the oldest one listed.
        // With head 10 and shown 4 the loop visits 6, 7, 8 and 9.
        byte_entry(ring[(head - shown + i) % k_sio_byte_trace_capacity]);
    }
    dbg_reply_printf("]}\n");
}

// Lists the bytes around one sequence number. A record's place in the ring is its sequence number
// modulo the capacity, so the window is addressed directly, without a search. The oldest value in
// the reply tells the client which records have been overwritten.
void cmd_sio_trace_window(int id, const char* line)
{
    const int32_t seq = dbg_json_i32(line, "seq", -1);
    if (seq < 0) return dbg_reply_error(id, "missing seq");
    int32_t before = dbg_json_i32(line, "before", 8), after = dbg_json_i32(line, "after", 16);
    if (before < 0) before = 0;
    if (after < 0) after = 0;
    uint32_t head = 0, total = 0;
    const SioByteTraceEntry* ring = sio_trace_ring(&head, &total);
    const uint32_t oldest = total >= k_sio_byte_trace_capacity ? total - k_sio_byte_trace_capacity : 0;
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"total\":%u,\"oldest\":%u,\"seq\":%d,\"entries\":[", id, total, oldest,
                     seq);
    // The bounds are 64-bit so that a seq near the int32 maximum plus after cannot overflow. With
    // nothing overwritten, total 100, seq 98, before 8 and after 16, the window 90 to 114 is cut
    // to 90 to 99. An empty trace gives to = -1, and the loop does not run.
    int64_t from = int64_t(seq) - before;
    if (from < int64_t(oldest)) from = oldest;
    int64_t to = int64_t(seq) + after;
    if (to > int64_t(total) - 1) to = int64_t(total) - 1;
    int emitted = 0;
    for (int64_t s = from; ring && s <= to && dbg_reply_room() > k_record_room; ++s) {
        const SioByteTraceEntry& r = ring[uint64_t(s) % k_sio_byte_trace_capacity];
        // The slot may hold a different record from the one wanted; comparing the stored sequence
        // number drops it. The number listed can then be below the window size, which is why
        // emitted is reported at the end.
        if (r.seq != uint32_t(s)) continue;
        if (emitted) dbg_reply_append(",");
        byte_entry(r);
        emitted++;
    }
    dbg_reply_printf("],\"emitted\":%d}\n", emitted);
}

void cmd_sio_pc_trace(int id, const char*)
{
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%d,\"entries\":[", id, 0ull, 0);
    dbg_reply_printf("]}\n");
}

// sio_pc_window and sio_ctrl_reg_window: neither trace is kept.
void empty_byte_window(int id, const char* line)
{
    const int32_t byte_seq = dbg_json_i32(line, "byte_seq", -1);
    if (byte_seq < 0) return dbg_reply_error(id, "missing byte_seq");
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"byte_seq\":%d,\"entries\":[", id, 0ull,
                     0ull, byte_seq);
    dbg_reply_printf("],\"emitted\":%d}\n", 0);
}

void cmd_sio_ctrl_reg_trace(int id, const char*)
{
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, 0ull, 0ull);
    dbg_reply_printf("]}\n");
}

// There is no control-register trace to empty, so the command only acknowledges the request.
void cmd_sio_ctrl_reg_clear(int id, const char*) { dbg_reply_ack(id); }

// Replies with an empty list but echoes the request: the count capped at 65536, and filtered set
// to 1 when either address bound is present. The bounds themselves are not read.
void cmd_card_trace_dump(int id, const char* line)
{
    int32_t count = dbg_json_i32(line, "count", 200);
    if (count > 65536) count = 65536;
    const bool filtered = dbg_json_has(line, "addr_lo") || dbg_json_has(line, "addr_hi");
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%d,\"filtered\":%d,\"entries\":[]}\n", id, 0ull,
                     count, filtered ? 1 : 0);
}

// Copies a serial-port transaction record into the type dbg_reply_card_txn prints. The copy goes
// field by field, so a new field has to be added here as well. live is true for the transaction
// still in progress and false for closed ones.
void txn_entry(const SioCardTxn& s, bool live)
{
    CardTransaction t;
    static_assert(sizeof(CardTransaction) <= sizeof(SioCardTxn), "transaction layouts");
    t.txn_seq = s.txn_seq;
    t.start_byte_seq = s.start_byte_seq;
    t.end_byte_seq = s.end_byte_seq;
    t.start_func = s.start_func;
    t.end_func = s.end_func;
    t.slot = s.slot;
    t.cmd = s.cmd;
    t.sector = s.sector;
    t.acks = s.acks;
    t.terminal_state = s.terminal_state;
    t.end_reason = s.end_reason;
    t.bytes = s.bytes;
    // The copy length is taken from the destination arrays, so each memcpy fills its target
    // exactly and cannot run past it.
    std::memcpy(t.tx, s.tx, sizeof t.tx);
    std::memcpy(t.rx, s.rx, sizeof t.rx);
    dbg_reply_card_txn(t, live);
}

// Lists closed transactions from the ring, oldest first, and then the one still open, if any,
// which is kept outside the ring and so is neither part of total_closed nor of count.
void cmd_card_txn_dump(int id, const char* line)
{
    const int32_t count = dbg_clamp_count(dbg_json_i32(line, "count", 16), int32_t(k_sio_txn_capacity));
    const int32_t slot = dbg_json_i32(line, "slot", -1);
    uint32_t head = 0, closed = 0;
    const SioCardTxn* ring = sio_card_txn_ring(&head, &closed);
    const SioCardTxn* open = sio_card_txn_open();
    const uint32_t held = closed < k_sio_txn_capacity ? closed : k_sio_txn_capacity;
    const uint32_t n = ring ? fitting(held < uint32_t(count) ? held : uint32_t(count), k_txn_max) : 0;
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"total_closed\":%u,\"open\":%s,\"slot_filter\":%d,\"count\":%d,"
                     "\"entries\":[",
                     id, closed, dbg_bool(open != nullptr), slot, int(n));
    int emitted = 0;
    // Room for one transaction at its largest plus the usual margin: 6144 + 1024 = 7168 bytes.
    // Below that no further transaction is started, so none is cut off halfway.
    constexpr uint64_t k_txn_room = k_txn_max + k_record_room;
    for (uint32_t i = 0; i < n && dbg_reply_room() > k_txn_room; ++i) {
        const SioCardTxn& t = ring[(head - n + i) % k_sio_txn_capacity];
        // The slot filter works on the newest n transactions already chosen, so it can list fewer
        // than count even when older ones would match. The comma depends on emitted and not on i,
        // because skipped records would otherwise leave a stray separator.
        if (slot >= 0 && t.slot != slot) continue;
        if (emitted) dbg_reply_append(",");
        txn_entry(t, false);
        emitted++;
    }
    if (open && (slot < 0 || open->slot == slot) && dbg_reply_room() > k_txn_room) {
        if (emitted) dbg_reply_append(",");
        txn_entry(*open, true);
        emitted++;
    }
    dbg_reply_printf("],\"emitted\":%d}\n", emitted);
}

void cmd_card_read_summary(int id, const char*)
{
    // Sized for the full log, because card_read_log_get is given no limit and the array has to
    // hold whatever it returns.
    CardReadRecord records[k_card_read_capacity];
    const int count = card_read_log_get(records);
    // Adding stops once more than 15871 of the 16384 bytes are used, which leaves at least 513
    // bytes for the record being added and the closing brackets. count in the header is the size
    // of the log, so the array can be shorter.
    constexpr size_t k_cap = 16384, k_until = 15871;
    DbgText t;
    if (!dbg_text_open(&t, k_cap)) return dbg_reply_error(id, "oom");
    dbg_text_printf(&t, "{\"id\":%d,\"ok\":true,\"count\":%u,\"cap\":%d,\"entries\":[", id, unsigned(count),
                    k_card_read_capacity);
    for (int i = 0; i < count && t.len <= k_until; ++i) {
        const CardReadRecord& r = records[i];
        // The first 16 data bytes as 32 hex digits, with one character left for the terminator.
        char peek[33];
        dbg_hex_text(peek, r.data, 16, true);
        dbg_text_printf(&t,
                        "%s{\"seq\":%llu,\"cyc\":%llu,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":%u,\"checksum\":\"0x%02X\","
                        "\"data_idx\":%u,\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\",\"dest_ram\":\"0x%08X\","
                        "\"data_peek\":\"%s\"}",
                        i ? "," : "", ull(r.seq), ull(r.cyc), unsigned(r.slot), unsigned(r.cmd), unsigned(r.sector),
                        unsigned(r.checksum), unsigned(r.data_idx), r.current_func, r.last_store_pc, r.dest_ram, peek);
    }
    dbg_text_printf(&t, "]}");
    dbg_text_reply(&t);
}

void cmd_card_read_summary_reset(int id, const char*)
{
    card_read_log_reset();
    dbg_reply_printf("{\"id\":%d,\"ok\":true}\n", id);
}

// Lists the newest logged writes, oldest first, from a private copy of the log. The copy is on the
// heap and can be freed before the reply goes out, since the text buffer already holds all that is
// sent.
void cmd_card_data_writes(int id, const char* line)
{
    const int32_t count = dbg_clamp_count(dbg_json_i32(line, "count", 256), k_card_write_capacity);
    // Space for the whole ring is needed even when count is small: card_write_log_get takes no
    // limit, and the index below wraps over the full capacity.
    CardWriteRecord* records =
        static_cast<CardWriteRecord*>(std::malloc(sizeof(CardWriteRecord) * size_t(k_card_write_capacity)));
    DbgText t;
    if (!records || !dbg_text_open(&t, 65536)) {
        std::free(records);
        return dbg_reply_error(id, "oom");
    }
    uint64_t total = 0;
    int head = 0;
    card_write_log_get(records, &total, &head);
    const uint32_t avail = total < uint64_t(k_card_write_capacity) ? uint32_t(total) : uint32_t(k_card_write_capacity);
    const uint32_t n = avail < uint32_t(count) ? avail : uint32_t(count);
    dbg_text_printf(&t, "{\"id\":%d,\"ok\":true,\"total_seq\":%llu,\"avail\":%u,\"count\":%d,\"entries\":[", id,
                    ull(total), avail, int(n));
    // Stops with more than 512 of the 65536 bytes left, enough for one more record and the closing
    // brackets.
    for (uint32_t i = 0; i < n && t.len < 65024; ++i) {
        // The capacity is added before n is subtracted, so the index cannot drop below zero. With
        // head 2 and n 5 it visits capacity - 3, capacity - 2, capacity - 1, 0 and 1.
        const CardWriteRecord& r = records[(uint32_t(head) + k_card_write_capacity - n + i) % k_card_write_capacity];
        dbg_text_printf(&t,
                        "%s{\"seq\":%llu,\"cyc\":%llu,\"addr\":\"0x%08X\",\"value\":\"0x%08X\",\"width\":%u,\"mc_state\":%u,"
                        "\"mc_idx\":%u,\"slot\":%u,\"store_pc\":\"0x%08X\",\"func\":\"0x%08X\"}",
                        i ? "," : "", ull(r.seq), ull(r.cyc), r.addr, r.value, unsigned(r.width), unsigned(r.mc_state),
                        unsigned(r.mc_idx), unsigned(r.slot), r.store_pc, r.func);
    }
    dbg_text_printf(&t, "]}");
    std::free(records);
    dbg_text_reply(&t);
}

void cmd_card_data_writes_reset(int id, const char*)
{
    card_write_log_reset();
    dbg_reply_printf("{\"id\":%d,\"ok\":true}\n", id);
}

const char* irq_source(uint8_t kind) { return kind == 1 ? "card" : kind == 2 ? "pad" : "unknown"; }

// Formats one interrupt record as a bare object for sio_irq_dump and sio_irq_window, which add the
// commas. The I_STAT values before and after are printed side by side, so a reader can see which
// bits changed.
void irq_entry(const SioIrqTraceEntry& r)
{
    dbg_reply_printf("{\"seq\":%u,\"src\":\"%s\",\"slot\":%u,\"delay\":%u,\"byte_seq\":%u,\"mc_state\":%u,"
                     "\"active_device\":%u,\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"counter_7514\":%u,"
                     "\"i_stat_before\":\"0x%08X\",\"i_stat_after\":\"0x%08X\"}",
                     r.seq, irq_source(r.source), unsigned(r.slot), unsigned(r.delay_marker), r.byte_seq, r.mc_state,
                     r.active_device, r.ctrl & 0xFFFF, r.func, r.counter_7514, r.i_stat_before, r.i_stat_after);
}

// Lists the newest interrupt records, oldest first. The src filter, where -1 means no filter, is
// applied after the newest records are picked, so shown is the number examined and emitted the
// number listed.
void cmd_sio_irq_dump(int id, const char* line)
{
    const int32_t count = dbg_clamp_count(dbg_json_i32(line, "count", 64), int32_t(k_sio_irq_trace_capacity));
    const int32_t src = dbg_json_i32(line, "src", -1);
    uint32_t head = 0, total = 0;
    const SioIrqTraceEntry* ring = sio_irq_trace_ring(&head, &total);
    const uint32_t held = total < k_sio_irq_trace_capacity ? total : k_sio_irq_trace_capacity;
    const uint32_t shown = ring ? fitting(held < uint32_t(count) ? held : uint32_t(count), k_record_max) : 0;
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"total\":%u,\"shown\":%d,\"src_filter\":%d,\"entries\":[", id, total,
                     int(shown), src);
    int emitted = 0;
    for (uint32_t i = 0; i < shown && dbg_reply_room() > k_record_room; ++i) {
        const SioIrqTraceEntry& r = ring[(head - shown + i) % k_sio_irq_trace_capacity];
        if (src >= 0 && r.source != src) continue;
        if (emitted) dbg_reply_append(",");
        irq_entry(r);
        emitted++;
    }
    dbg_reply_printf("],\"emitted\":%d}\n", emitted);
}

// Lists the interrupts recorded around one byte of the byte trace. Records are numbered by
// interrupt and not by byte, so the place in the ring cannot be computed from byte_seq and the
// whole ring is scanned.
void cmd_sio_irq_window(int id, const char* line)
{
    const int32_t byte_seq = dbg_json_i32(line, "byte_seq", -1);
    if (byte_seq < 0) return dbg_reply_error(id, "missing byte_seq");
    int32_t before = dbg_json_i32(line, "before", 8), after = dbg_json_i32(line, "after", 16);
    if (before < 1) before = 0;
    if (after < 1) after = 0;
    const int32_t src = dbg_json_i32(line, "src", -1);
    uint32_t head = 0, total = 0;
    const SioIrqTraceEntry* ring = sio_irq_trace_ring(&head, &total);
    const uint32_t available = total < k_sio_irq_trace_capacity ? total : k_sio_irq_trace_capacity;
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"total\":%u,\"available\":%u,\"byte_seq\":%d,\"src_filter\":%d,"
                     "\"entries\":[",
                     id, total, available, byte_seq, src);
    int emitted = 0;
    // Both ends are inclusive and 64-bit, so a large byte_seq plus after cannot overflow. byte_seq
    // 100 with the defaults covers 92 to 116.
    const int64_t lo = int64_t(byte_seq) - before, hi = int64_t(byte_seq) + after;
    for (uint32_t i = 0; ring && i < available && dbg_reply_room() > k_record_room; ++i) {
        const SioIrqTraceEntry& r = ring[(head - available + i) % k_sio_irq_trace_capacity];
        // When before reaches byte_seq or more, lo is zero or negative and no record can lie below
        // it, so the lower test is skipped. For byte_seq 5 and before 8, lo is -3.
        if (before < byte_seq && int64_t(r.byte_seq) < lo) continue;
        if (int64_t(r.byte_seq) > hi || (src >= 0 && r.source != src)) continue;
        if (emitted) dbg_reply_append(",");
        irq_entry(r);
        emitted++;
    }
    dbg_reply_printf("],\"emitted\":%d}\n", emitted);
}

// Reads a little-endian word from guest memory, put together byte by byte so the result does not
// depend on the host's byte order. The bytes start as zero, so a read that stores nothing yields
// 0.
uint32_t guest_word(uint32_t addr)
{
    uint8_t b[4] = {0, 0, 0, 0};
    dbg_read_guest(addr, b, 4, false);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// Reads the event control blocks straight from guest RAM at the time of the request, without the
// walk ring. The CPU context supplies the argument and result registers a0, a1 and v0, which are
// general registers 4, 5 and 2.
void cmd_evcb_snapshot(int id, const char*)
{
    const CpuContext* ctx = trace_cpu_context();
    if (!ctx) return dbg_reply_error(id, "no cpu ptr");
    // The kernel keeps the address of its event table at 0x120 and the size in bytes at 0x124.
    // Both are guest data and can be anything before the kernel has set them up.
    const uint32_t base = guest_word(0x120), size = guest_word(0x124);
    uint8_t flag_755a = 0;
    dbg_read_guest(0x755A, &flag_755a, 1, false);
    // A partial block at the end is dropped by the division. A size of 448 bytes gives 16 entries,
    // and 1792 bytes would give 64 but is capped at 32.
    const uint32_t entries = size / k_evcb_entry_bytes < k_evcb_max_entries ? size / k_evcb_entry_bytes : k_evcb_max_entries;
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"snapshot\":", id);
    dbg_reply_printf("{\"seq\":%llu,\"fn_entry_seq\":%llu,\"tag\":\"entry\",\"evcb_base\":\"0x%08X\","
                     "\"evcb_total_bytes\":%u,\"entry_count\":%u,\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"v0\":\"0x%08X\","
                     "\"counter_7514\":%u,\"flag_755A\":\"0x%08X\",\"flag_75C0\":\"0x%08X\",\"frame\":%u,\"entries\":[",
                     ~0ull, ~0ull, base, size, entries, ctx->gpr[4], ctx->gpr[5], ctx->gpr[2], guest_word(0x7514),
                     unsigned(flag_755a), guest_word(0x75C0), uint32_t(host_frame_count));
    const uint32_t ram = bus_ram_size();
    // The masks strip the segment bits, so a cached or uncached kernel address becomes an offset
    // into RAM: 0x8000E000 and 0xA000E000 both give 0xE000.
    const uint32_t table = base & bus_ram_mask() & 0x7FFFFF;
    bool reading = true;
    for (uint32_t i = 0; size >= k_evcb_entry_bytes && i < entries; ++i) {
        const uint32_t at = table + k_evcb_entry_bytes * i;
        // Once a block would end past the RAM, this stays false for the rest of the loop. The
        // remaining entries are still written, as zeros, so the array length matches entry_count.
        reading = reading && at + k_evcb_entry_bytes <= ram;
        uint32_t w[5] = {0, 0, 0, 0, 0};
        for (int k = 0; reading && k < 5; ++k) w[k] = guest_word(at + 4 * uint32_t(k));
        if (i) dbg_reply_append(",");
        dbg_reply_printf("{\"i\":%u,\"class\":\"0x%08X\",\"status\":\"0x%08X\",\"spec\":\"0x%08X\",\"mode\":\"0x%08X\","
                         "\"fhandler\":\"0x%08X\"}",
                         i, w[0], w[1], w[2], w[3], w[4]);
    }
    dbg_reply_append("]}");
    dbg_reply_printf("}\n");
}

// Tells a missing ring from an empty one: an error if dbg_arm_sio has not allocated it, otherwise
// an empty list, as nothing records into it.
void cmd_evcb_walk_dump(int id, const char*)
{
    if (!g_evcb_walk) return dbg_reply_error(id, "evcb ring not allocated");
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entry_count\":%llu,\"exit_count\":%llu,\"shown\":%d,"
                     "\"snapshots\":[",
                     id, 0ull, 0ull, 0ull, 0);
    dbg_reply_printf("]}\n");
}

void cmd_evcb_walk_stats(int id, const char*)
{
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entry_count\":%llu,\"exit_count\":%llu,"
                     "\"unwound_count\":%llu,\"pending_active\":%d,\"ring_cap\":%d,\"max_entries\":%d}\n",
                     id, 0ull, 0ull, 0ull, 0ull, 0, int(k_evcb_walk_slots), int(k_evcb_max_entries));
}

// Lists the newest writes to the interrupt mask, oldest first. Bit 7 is the controller and
// memory-card interrupt, and the two totals in the header come from their own counters, so they do
// not depend on the records listed.
void cmd_imask_trace(int id, const char* line)
{
    int32_t count = dbg_json_i32(line, "count", 64);
    if (count < 1) count = 1;
    const bool only_b7c = dbg_json_i32(line, "only_b7c", 0) != 0;
    uint32_t pos = 0, total = 0;
    const ImaskTraceEntry* ring = bus_imask_trace(&pos, &total);
    // A count below 1 was raised to 1, so the cast cannot turn a negative number into a huge one.
    // The limits that follow leave n as the smallest of the request, the total, the ring size and
    // the reply space.
    uint32_t n = uint32_t(count);
    if (n > total) n = total;
    if (n > k_imask_trace_entries) n = k_imask_trace_entries;
    if (!ring) n = 0;
    n = fitting(n, k_record_max);
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"bit7_sets\":%d,\"bit7_clears\":%d,\"total\":%d,\"count\":%d,\"entries\":[",
                     id, int(bus_imask_irq7_enable_count()), int(bus_imask_irq7_disable_count()), int(total), int(n));
    int emitted = 0;
    for (uint32_t i = 0; i < n && dbg_reply_room() > k_record_room; ++i) {
        const ImaskTraceEntry& r = ring[(pos + k_imask_trace_entries - n + i) % k_imask_trace_entries];
        // The filter keeps only writes that cleared bit 7. It works within the n records chosen,
        // so count can exceed the number of entries, and the comma follows emitted for that
        // reason.
        if (only_b7c && !r.irq7_cleared) continue;
        if (emitted++) dbg_reply_append(",");
        // Both masks are cut to 11 bits, the number of interrupt sources in the PlayStation's
        // I_MASK, which fits the three hex digits.
        dbg_reply_printf("{\"old\":\"0x%03X\",\"new\":\"0x%03X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"w\":%d,\"b7s\":%d,"
                         "\"b7c\":%d,\"exc\":%d}",
                         r.old_mask & 0x7FF, r.new_mask & 0x7FF, r.function, r.store_pc, int(r.width),
                         int(r.irq7_set), int(r.irq7_cleared), int(r.in_handler));
    }
    dbg_reply_printf("]}\n");
}

// Names a hand-off record by its kind. The bound check keeps an unknown kind inside the table: 4
// gives "tx", while 0 and 9 both give "?".
const char* handoff_kind(uint8_t kind)
{
    static const char* const k_names[] = {"?", "probe_abort", "b7_set", "b7_clear", "tx", "card_ack"};
    return kind < 6 ? k_names[kind] : "?";
}

void cmd_card_handoff(int id, const char* line)
{
    const int32_t count = dbg_json_i32(line, "count", 64);
    uint32_t head = 0, total = 0;
    const SioHandoffEntry* ring = sio_handoff_trace_ring(&head, &total);
    const uint32_t cap = sio_handoff_trace_capacity();
    // Signed 64-bit, so a negative count can be compared with the unsigned total and capacity
    // without turning into a large number. It has to be raised to 0 before the cast in the call to
    // fitting, which would otherwise see a huge count.
    int64_t n = count;
    if (n > int64_t(total)) n = total;
    if (n > int64_t(cap)) n = cap;
    if (n < 0 || !ring) n = 0;
    n = fitting(uint32_t(n), k_record_max);
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%d,\"count\":%d,\"entries\":[", id,
                     sio_handoff_trace_armed(), int(total), int(n));
    for (int64_t i = 0; i < n && dbg_reply_room() > k_record_room; ++i) {
        // The capacity is known only at run time. If it is 0, n was limited to 0 above and the
        // loop body, with its modulo by zero, is not reached. Adding cap first keeps the index
        // from going below zero when head is smaller than n.
        const SioHandoffEntry& r = ring[(cap + head - uint32_t(n) + uint32_t(i)) % cap];
        if (i) dbg_reply_append(",");
        dbg_reply_printf("{\"kind\":\"%s\",\"byte\":\"0x%02X\",\"imask\":\"0x%03X\",\"pc\":\"0x%08X\",\"func\":\"0x%08X\","
                         "\"ctrl\":\"0x%04X\",\"stat\":\"0x%04X\",\"card_state\":%u,\"cyc\":%llu}",
                         handoff_kind(r.kind), unsigned(r.byte), unsigned(r.imask) & 0x7FF, r.pc, r.func,
                         r.ctrl & 0xFFFF, r.stat & 0xFFFF, r.mc_state, ull(r.cycle));
    }
    dbg_reply_printf("]}\n");
}

} // namespace

// Maps command names to their handlers. The window commands without a trace share
// empty_byte_window. The row of null pointers marks the end of the table, so new commands go above
// it.
const DebugCommand dbg_cmds_sio[] = {
    {"sio_state", cmd_sio_state, k_dbg_reads},
    {"mc_status", cmd_mc_status, k_dbg_reads},
    {"card_buffer_dump", cmd_card_buffer_dump, k_dbg_reads},
    {"sio_arm_audit", cmd_sio_arm_audit, k_dbg_reads},
    {"sio_burst_stats", cmd_sio_burst_stats, k_dbg_reads},
    {"pace_state", cmd_pace_state, k_dbg_reads},
    {"chain_trace", cmd_chain_trace, k_dbg_reads},
    {"sio_trace", cmd_sio_trace, k_dbg_reads},
    {"sio_trace_window", cmd_sio_trace_window, k_dbg_reads},
    {"sio_pc_trace", cmd_sio_pc_trace, k_dbg_reads},
    {"sio_pc_window", empty_byte_window, k_dbg_reads},
    {"sio_ctrl_reg_trace", cmd_sio_ctrl_reg_trace, k_dbg_reads},
    {"sio_ctrl_reg_window", empty_byte_window, k_dbg_reads},
    {"sio_ctrl_reg_clear", cmd_sio_ctrl_reg_clear, k_dbg_reads},
    {"card_trace_dump", cmd_card_trace_dump, k_dbg_reads},
    {"card_txn_dump", cmd_card_txn_dump, k_dbg_reads},
    {"card_read_summary", cmd_card_read_summary, k_dbg_reads},
    {"card_read_summary_reset", cmd_card_read_summary_reset, k_dbg_reads},
    {"card_data_writes", cmd_card_data_writes, k_dbg_reads},
    {"card_data_writes_reset", cmd_card_data_writes_reset, k_dbg_reads},
    {"sio_irq_dump", cmd_sio_irq_dump, k_dbg_reads},
    {"sio_irq_window", cmd_sio_irq_window, k_dbg_reads},
    {"evcb_snapshot", cmd_evcb_snapshot, k_dbg_reads},
    {"evcb_walk_dump", cmd_evcb_walk_dump, k_dbg_reads},
    {"evcb_walk_stats", cmd_evcb_walk_stats, k_dbg_reads},
    {"imask_trace", cmd_imask_trace, k_dbg_reads},
    {"card_handoff", cmd_card_handoff, k_dbg_reads},
    {nullptr, nullptr, k_dbg_reads},
};

// Memory-card read log (the first 32 sector reads since the last reset) and data-write log
// (the next guest store of each byte the card sends). Emulation thread only.
#include <cstring>

#include "diag/diag_probes.h"
#include "diag/diag_rings.h"

namespace {

// Keeps two logs with opposite policies: the read log fills once and then ignores further reads,
// while the write log wraps and overwrites its oldest entry. A write entry takes two steps:
// card_write_log_arm remembers a byte and its card state, then the first matching store passed to
// card_write_log_record completes the entry and disarms.
CardReadRecord g_reads[k_card_read_capacity];
int g_read_count = 0;
uint64_t g_read_seq = 0;

struct CardWriteArm {
    bool armed;
    uint8_t byte;
    uint16_t mc_state;
    uint8_t mc_idx;
    uint8_t slot;
};
CardWriteRecord g_writes[k_card_write_capacity];
int g_write_head = 0;
uint64_t g_write_total = 0;
CardWriteArm g_arm = {};

} // namespace

// Mirrors g_arm.armed; the two change together, followed by store_watchers_changed.
uint8_t card_write_log_armed_flag = 0;

void card_read_log_record(uint8_t slot, uint8_t cmd, uint16_t sector, uint8_t checksum, uint8_t data_idx,
                          const uint8_t* data)
{
    if (g_read_count >= k_card_read_capacity) return;
    CardReadRecord& r = g_reads[g_read_count];
    std::memset(&r, 0, sizeof(r));
    r.seq = g_read_seq++;
    r.cyc = diag_probes.timing_now();
    r.current_func = diag_probes.last_func_addr();
    r.last_store_pc = diag_probes.last_store_pc();
    r.sector = sector;
    r.slot = slot;
    r.cmd = cmd;
    r.checksum = checksum;
    r.data_idx = data_idx;
    // Copies the full size of r.data, so a non-null data must supply that many bytes; null leaves
    // zeros.
    if (data) std::memcpy(r.data, data, sizeof(r.data));
    ++g_read_count;
}

int card_read_log_get(CardReadRecord* out)
{
    if (out) std::memcpy(out, g_reads, (size_t)g_read_count * sizeof(CardReadRecord));
    return g_read_count;
}

void card_read_log_reset()
{
    std::memset(g_reads, 0, sizeof(g_reads));
    g_read_count = 0;
    g_read_seq = 0;
}

void card_read_log_set_dest(uint32_t addr)
{
    if (g_read_count > 0) g_reads[g_read_count - 1].dest_ram = addr;
}

// One arm is held at a time: arming again before a match replaces the earlier byte, which then
// gets no entry.
void card_write_log_arm(uint8_t byte, uint16_t mc_state, uint8_t mc_idx, uint8_t slot)
{
    g_arm = CardWriteArm{true, byte, mc_state, mc_idx, slot};
    card_write_log_armed_flag = 1;
    diag_probes.store_watchers_changed();
}

int card_write_log_record(uint32_t addr, uint32_t value, uint8_t width)
{
    // Only the low 8 bits are compared, so value 0x12AB matches byte 0xAB whatever the width. A
    // mismatch leaves the arm waiting.
    if (!g_arm.armed || (value & 0xFF) != g_arm.byte) return 0;
    CardWriteRecord& r = g_writes[g_write_head];
    r.seq = g_write_total++;
    r.cyc = diag_probes.timing_now();
    r.addr = addr;
    r.store_pc = diag_probes.last_store_pc();
    r.func = diag_probes.last_func_addr();
    r.value = value;
    r.mc_state = g_arm.mc_state;
    r.mc_idx = g_arm.mc_idx;
    r.width = width;
    r.slot = g_arm.slot;
    g_write_head = (g_write_head + 1) % k_card_write_capacity;
    g_arm.armed = false;
    card_write_log_armed_flag = 0;
    diag_probes.store_watchers_changed();
    return 1;
}

int card_write_log_get(CardWriteRecord* out, uint64_t* total, int* head)
{
    // Copies the whole array in slot order, so out needs room for k_card_write_capacity records;
    // once it has wrapped, head is the oldest.
    if (out) std::memcpy(out, g_writes, sizeof(g_writes));
    if (total) *total = g_write_total;
    if (head) *head = g_write_head;
    return g_write_total < (uint64_t)k_card_write_capacity ? (int)g_write_total : k_card_write_capacity;
}

void card_write_log_reset()
{
    std::memset(g_writes, 0, sizeof(g_writes));
    g_write_head = 0;
    g_write_total = 0;
    g_arm = CardWriteArm{};
    card_write_log_armed_flag = 0;
    diag_probes.store_watchers_changed();
}

// The I/O register window: registers that belong to no device (memory control, RAM_SIZE,
// I_STAT, I_MASK), device dispatch for every width, and the I_MASK trace.
#include "core/io.h"

#include <cstring>

#include "core/bus_devices.h"
#include "core/bus_internal.h"
#include "core/cpu_context.h"
#include "core/dma.h"
#include "core/host_links.h"
#include "core/irq.h"
#include "core/root_counter.h"
#include "core/timing.h"
#include "core/uart_console.h"
#include "diag/trace.h"

namespace {

uint32_t g_memctrl[16];   // 0x1F801000..0x1F80103F, stored and read back
uint32_t g_ram_size_reg = 0;  // 0x1F801060
uint64_t g_vblank_acks = 0;
uint64_t g_vblank_polled_acks = 0;  // acknowledged outside an interrupt handler
uint64_t g_device_polls = 0;        // device register reads outside an interrupt handler

ImaskTraceEntry g_imask_trace[k_imask_trace_entries];
uint32_t g_imask_pos = 0;
uint32_t g_imask_total = 0;
uint32_t g_irq7_sets = 0;
uint32_t g_irq7_clears = 0;

// The running context, for the GP0 upload source (a0); set by bus_set_sr_cell's caller.
constexpr uint32_t k_gp0_upload_pc = 0x80050B1C;

inline bool in(uint32_t a, uint32_t lo, uint32_t hi) { return a >= lo && a <= hi; }

// Memory-control or RAM_SIZE word that a 16- or 8-bit access selects; null when none.
uint32_t* plain_register(uint32_t addr)
{
    if (in(addr, 0x1F801000, 0x1F80103F)) return &g_memctrl[(addr - 0x1F801000) >> 2];
    if (in(addr, 0x1F801060, 0x1F801063)) return &g_ram_size_reg;
    return nullptr;
}

// Start of every access: device read permission during a render pass, catch-up, counter.
inline bool begin_read(uint32_t addr, uint32_t width)
{
    if (render_pass_active() && !core_host_links.render_pass_device_read(addr, width)) return false;
    timing_sync();
    ++bus_counter_cells.io_accesses;
    // A guest waiting on a device (a drive's status, the sound unit's) reads its registers
    // from its own code; the watchdog takes that for a wait, not a freeze.
    if (!irq_in_handler()) __atomic_store_n(&g_device_polls, g_device_polls + 1, __ATOMIC_RELAXED);
    return true;
}

inline void begin_write(uint32_t addr, uint32_t value, uint32_t width)
{
    timing_sync();
    ++bus_counter_cells.io_accesses;
    trace_io_write_hook(addr, value, uint8_t(width));
}

inline uint32_t finish_read(uint32_t addr, uint32_t value, uint32_t width)
{
    trace_io_read_hook(addr, value, uint8_t(width));
    return value;
}

inline uint32_t unmapped_read()
{
    ++bus_counter_cells.unmapped_io_reads;
    return 0;
}
inline void unmapped_write() { ++bus_counter_cells.unmapped_io_writes; }

// I_STAT reads run the serial port first so that a due IRQ 7 is visible.
inline void before_istat_read()
{
    if (!render_pass_active()) bus_devices.sio_run_cycles(0);
}

// Writing I_STAT: a 0 in bits 0..10 clears that interrupt, a 1 leaves it.
void acknowledge(uint32_t placed, uint32_t mask)
{
    const uint32_t old = irq_stat_value();
    const uint32_t now = old & (placed | ~mask | 0xFFFFF800u);
    irq_set_stat_value(now);
    if ((old & 1) && !(now & 1)) {
        ++g_vblank_acks;
        // A wait that polls the interrupt register for VBLANK (with the line masked or
        // interrupts off) acknowledges it itself, outside any handler.
        if (!irq_in_handler()) ++g_vblank_polled_acks;
    }
    irq_update_cause();
}

inline uint32_t merge(uint32_t old, uint32_t placed, uint32_t mask) { return (old & ~mask) | (placed & mask); }

// The GP0 word's source for the GPU's diagnostics: the register, or the RAM word that the
// BIOS shell's upload routine has just read.
uint32_t gp0_source()
{
    if (cpu_store_pc == k_gp0_upload_pc && bus_rom_verified_code(k_gp0_upload_pc)) {
        if (const CpuContext* ctx = bus_running_context()) return bus_ram_word_offset(ctx->gpr[4] - 4);
    }
    return 0x1F801810;
}

// MDEC halves and bytes reach the register as one word. The data port takes the value in
// its lanes with the others zero: reading it to merge would consume an output word. The
// control register merges with the control bits last written: what reads there is the
// status, whose bit 31 (output empty) would reset the decoder.
void mdec_narrow_write(uint32_t addr, uint32_t placed, uint32_t mask)
{
    if (addr & 4) bus_devices.mdec_write(0x1F801824, merge(bus_devices.mdec_control(), placed, mask));
    else bus_devices.mdec_write(0x1F801820, placed);
}

} // namespace

uint32_t bus_io_read32(uint32_t addr)
{
    if (!begin_read(addr, 4)) return 0;
    uint32_t v;
    if (in(addr, 0x1F801000, 0x1F80103F)) v = g_memctrl[(addr - 0x1F801000) >> 2];
    else if (in(addr, 0x1F801040, 0x1F80105F)) v = bus_devices.sio_read(addr);
    else if (addr == 0x1F801074) v = irq_mask_value();
    else if (addr == 0x1F801070) {
        before_istat_read();
        v = irq_stat_value();
    } else if (addr == 0x1F801060) v = g_ram_size_reg;
    else if (in(addr, 0x1F801080, 0x1F8010FF)) v = dma_read_reg(addr);
    else if (in(addr, 0x1F801100, 0x1F80112F)) v = timers_read(addr);
    else if (in(addr, 0x1F801800, 0x1F801803)) v = bus_devices.cdrom_read(addr);
    else if (addr == 0x1F801814) v = bus_devices.gpu_read_status();
    else if (addr == 0x1F801810) v = bus_devices.gpu_read_data();
    else if (addr == 0x1F801820 || addr == 0x1F801824) v = bus_devices.mdec_read(addr);
    else if (in(addr, 0x1F801C00, 0x1F801FFF)) v = bus_devices.spu_read(addr);
    else if (in(addr, 0x1F802000, 0x1F802FFF)) v = 0;
    else v = unmapped_read();
    return finish_read(addr, v, 4);
}

uint32_t bus_io_read16(uint32_t addr)
{
    if (!begin_read(addr, 2)) return 0;
    const uint32_t shift = (addr & 2) * 8;
    uint32_t v;
    if (uint32_t* reg = plain_register(addr)) v = (*reg >> shift) & 0xFFFF;
    else if (in(addr, 0x1F801070, 0x1F801072)) {
        before_istat_read();
        v = (irq_stat_value() >> shift) & 0xFFFF;
    } else if (in(addr, 0x1F801074, 0x1F801076)) v = (irq_mask_value() >> shift) & 0xFFFF;
    else if (in(addr, 0x1F801040, 0x1F80105F)) v = bus_devices.sio_read(addr);
    else if (in(addr, 0x1F801100, 0x1F80112F)) v = timers_read(addr);
    else if (in(addr, 0x1F801080, 0x1F8010FF)) v = (dma_read_reg(addr & ~3u) >> shift) & 0xFFFF;
    else if (in(addr, 0x1F801820, 0x1F801827))
        v = (bus_devices.mdec_read((addr & 4) ? 0x1F801824 : 0x1F801820) >> shift) & 0xFFFF;
    else if (in(addr, 0x1F801C00, 0x1F801FFF)) v = bus_devices.spu_read(addr);
    else v = unmapped_read();
    return finish_read(addr, v, 2);
}

uint32_t bus_io_read8(uint32_t addr)
{
    if (!begin_read(addr, 1)) return 0;
    const uint32_t shift = (addr & 3) * 8;
    uint32_t v;
    if (uint32_t* reg = plain_register(addr)) v = (*reg >> shift) & 0xFF;
    else if (in(addr, 0x1F801070, 0x1F801073)) {
        before_istat_read();
        v = (irq_stat_value() >> shift) & 0xFF;
    } else if (in(addr, 0x1F801074, 0x1F801077)) v = (irq_mask_value() >> shift) & 0xFF;
    else if (in(addr, 0x1F801040, 0x1F80105F)) v = bus_devices.sio_read(addr & ~3u);
    else if (in(addr, 0x1F801080, 0x1F8010FF)) v = (dma_read_reg(addr & ~3u) >> shift) & 0xFF;
    else if (in(addr, 0x1F801820, 0x1F801827))
        v = (bus_devices.mdec_read((addr & 4) ? 0x1F801824 : 0x1F801820) >> shift) & 0xFF;
    else if (in(addr, 0x1F801800, 0x1F801803)) v = bus_devices.cdrom_read(addr);
    else if (in(addr, 0x1F802000, 0x1F802FFF)) v = 0;
    else v = unmapped_read();
    return finish_read(addr, v, 1);
}

void bus_io_write32(uint32_t addr, uint32_t value)
{
    begin_write(addr, value, 4);
    if (in(addr, 0x1F801000, 0x1F80103F)) g_memctrl[(addr - 0x1F801000) >> 2] = value;
    else if (in(addr, 0x1F801040, 0x1F80105F)) bus_devices.sio_write(addr, value);
    else if (addr == 0x1F801074) bus_imask_write(value, 0xFFFFFFFFu, 32);
    else if (addr == 0x1F801070) acknowledge(value, 0xFFFFFFFFu);
    else if (addr == 0x1F801060) g_ram_size_reg = value;
    else if (in(addr, 0x1F801080, 0x1F8010FF)) dma_write_reg(addr, value, 0xFFFFFFFFu);
    else if (in(addr, 0x1F801100, 0x1F80112F)) timers_write(addr, value);
    else if (in(addr, 0x1F801800, 0x1F801803)) bus_devices.cdrom_write(addr, uint8_t(value));
    else if (addr == 0x1F801814) bus_devices.gpu_write_gp1(value);
    else if (addr == 0x1F801810) bus_devices.gpu_write_gp0(gp0_source(), value);
    else if (addr == 0x1F801820 || addr == 0x1F801824) bus_devices.mdec_write(addr, value);
    else if (in(addr, 0x1F801C00, 0x1F801FFF)) bus_devices.spu_write(addr, value);
    else if (in(addr, 0x1F802000, 0x1F802FFF)) uart_console_write(addr, value, 4);
    else unmapped_write();
}

void bus_io_write16(uint32_t addr, uint32_t value)
{
    begin_write(addr, value, 2);
    const uint32_t shift = (addr & 2) * 8;
    const uint32_t placed = (value & 0xFFFF) << shift, mask = 0xFFFFu << shift;
    if (in(addr, 0x1F801070, 0x1F801072)) acknowledge(placed, mask);
    else if (in(addr, 0x1F801074, 0x1F801076)) bus_imask_write(placed, mask, 16);
    else if (uint32_t* reg = plain_register(addr)) *reg = merge(*reg, placed, mask);
    else if (in(addr, 0x1F801040, 0x1F80105F)) bus_devices.sio_write(addr, value);
    else if (in(addr, 0x1F801100, 0x1F80112F)) timers_write(addr, value);
    else if (in(addr, 0x1F801080, 0x1F8010FF)) dma_write_reg(addr & ~3u, placed, mask);
    else if (in(addr, 0x1F801820, 0x1F801827)) mdec_narrow_write(addr, placed, mask);
    else if (in(addr, 0x1F801C00, 0x1F801FFF)) bus_devices.spu_write(addr, value);
    else {
        if (in(addr, 0x1F802000, 0x1F802FFF)) uart_console_write(addr, value & 0xFFFF, 2);
        unmapped_write();
    }
}

void bus_io_write8(uint32_t addr, uint32_t value)
{
    begin_write(addr, value, 1);
    const uint32_t shift = (addr & 3) * 8;
    const uint32_t placed = (value & 0xFF) << shift, mask = 0xFFu << shift;
    if (in(addr, 0x1F801070, 0x1F801073)) acknowledge(placed, mask);
    else if (in(addr, 0x1F801074, 0x1F801077)) bus_imask_write(placed, mask, 8);
    else if (uint32_t* reg = plain_register(addr)) *reg = merge(*reg, placed, mask);
    else if (in(addr, 0x1F801040, 0x1F80105F)) bus_devices.sio_write(addr & ~3u, value);
    else if (in(addr, 0x1F801080, 0x1F8010FF)) dma_write_reg(addr & ~3u, placed, mask);
    else if (in(addr, 0x1F801100, 0x1F80112F))
        timers_write(addr & ~3u, merge(timers_read(addr & ~3u), placed, mask));
    else if (in(addr, 0x1F801820, 0x1F801827)) mdec_narrow_write(addr, placed, mask);
    else if (in(addr, 0x1F801800, 0x1F801803)) bus_devices.cdrom_write(addr, uint8_t(value));
    else if (in(addr, 0x1F802000, 0x1F802FFF)) uart_console_write(addr, value & 0xFF, 1);
    else unmapped_write();
}

void bus_io_write_sized(uint32_t addr, uint32_t value, uint32_t width)
{
    if (width == 4) bus_io_write32(addr, value);
    else if (width == 2) bus_io_write16(addr, value);
    else bus_io_write8(addr, value);
}

void bus_imask_write(uint32_t value, uint32_t mask, uint32_t width)
{
    const uint32_t old = irq_mask_value();
    const uint32_t now = (((value ^ old) & mask) ^ old) & 0x7FF;
    irq_set_mask_value(now);
    ImaskTraceEntry& e = g_imask_trace[g_imask_pos];
    e.old_mask = old;
    e.new_mask = now;
    e.function = cpu_current_function;
    e.store_pc = cpu_store_pc;
    e.width = uint8_t(width);
    e.irq7_set = !(old & 0x80) && (now & 0x80);
    e.irq7_cleared = (old & 0x80) && !(now & 0x80);
    e.in_handler = irq_in_handler() ? 1 : 0;
    g_irq7_sets += e.irq7_set;
    g_irq7_clears += e.irq7_cleared;
    g_imask_pos = (g_imask_pos + 1) % k_imask_trace_entries;
    ++g_imask_total;
    bus_devices.sio_imask_changed(old, now);
    irq_update_cause();
}

const ImaskTraceEntry* bus_imask_trace(uint32_t* pos_out, uint32_t* total_out)
{
    if (pos_out) *pos_out = g_imask_pos;
    if (total_out) *total_out = g_imask_total;
    return g_imask_trace;
}
uint32_t bus_imask_irq7_enable_count() { return g_irq7_sets; }
uint32_t bus_imask_irq7_disable_count() { return g_irq7_clears; }
uint64_t bus_vblank_ack_count() { return g_vblank_acks; }
uint64_t bus_vblank_polled_ack_count() { return __atomic_load_n(&g_vblank_polled_acks, __ATOMIC_RELAXED); }
uint64_t bus_device_poll_count() { return __atomic_load_n(&g_device_polls, __ATOMIC_RELAXED); }

void bus_io_reset_registers()
{
    std::memset(g_memctrl, 0, sizeof g_memctrl);
    g_ram_size_reg = 0;
    irq_set_stat_value(0);
    irq_set_mask_value(0);
    irq_update_cause();
}

// CD-ROM controller state, the four byte-wide ports with their banks, the parameter and
// response FIFOs, the eight sector buffers with the data FIFO and DMA word service, and the
// interrupt flag with its delayed line.
#include "cdrom/cdrom_internal.h"
#include "cdrom/cdrom_trace.h"

#include "cdrom/disc.h"
#include "core/irq.h"
#include "core/timing.h"
#include "diag/event_ring.h"
#include "platform/env.h"

#include <cstring>

// Keeps the controller state in g_cd and turns guest port accesses into changes of it. The index
// written to port 0 picks the bank for the other ports. Answers go through cd_post, which fills
// the response FIFO and sets the interrupt flag; cdrom_deliver_irq raises the line once the delay
// has passed. The guest's acknowledge then drives what waited: a shell report, a deferred sector,
// a pending or queued command. Sector data leaves the current buffer by bytes or DMA words, which
// share one read position.
CdromState g_cd;
CdromCounters g_cd_counters;

uint64_t cd_now() { return timing_now(); }

bool cd_disc_present() { return g_cd.disc != nullptr && !g_cd.shell_open; }

int32_t cdrom_is_disc_ready() { return cd_disc_present() ? 1 : 0; }
int32_t cdrom_setloc_lba() { return g_cd.setloc_lba; }
int32_t cdrom_last_lba() { return g_cd.last_lba; }
// Until a sector has been read last_lba is -1, so the drive's read position is reported instead.
int32_t cdrom_current_lba() { return g_cd.last_lba >= 0 ? g_cd.last_lba : cd_read_position_lba(); }
DiscImage* cdrom_mounted_image() { return g_cd.disc; }

void cdrom_get_counters(CdromCounters* out)
{
    if (out) *out = g_cd_counters;
}

static CdromSectorBuffer& current() { return g_cd.buffers[g_cd.current_buffer & 7]; }

static bool current_has_unread()
{
    const CdromSectorBuffer& b = current();
    return b.size > 0 && b.read_pos < b.size;
}

void cdrom_drive_view(CdromDriveView* out)
{
    if (!out) return;
    const CdromSectorBuffer& b = current();
    out->lba = cdrom_current_lba();
    out->sector_size = uint32_t(b.size);
    out->read_position = uint32_t(b.read_pos);
    out->mode = g_cd.mode;
    out->data_available = ((g_cd.request & 0x80) && current_has_unread()) ? 1u : 0u;
}

// Equal buffer indices also matter to the starvation counter, which counts only while the two
// differ.
void cd_empty_buffers()
{
    for (CdromSectorBuffer& b : g_cd.buffers) {
        b.size = 0;
        b.read_pos = 0;
    }
    g_cd.current_buffer = 0;
    g_cd.write_buffer = 0;
}

void cd_drop_deferred_int1()
{
    g_cd.int1_pending_now = 0;
    g_cd.int1_saved_stat = 0;
    g_cd.int1_saved_buffer = 0;
    g_cd.int1_release_due = 0;
}

// The disc comes in as an argument because the memset wipes g_cd.disc. It is stored again before
// cd_region_from_disc and cd_disc_present, which both read it.
static void reset_state(DiscImage* keep_disc)
{
    // Settings that outlive a reset.
    uint8_t staged[4], applied[4];
    std::memcpy(staged, g_cd.vol_staged, 4);
    std::memcpy(applied, g_cd.vol_applied, 4);
    const int32_t configured = g_cd.configured_divisor;
    const int32_t budget = g_cd.instant_max_per_frame;

    std::memset(&g_cd, 0, sizeof g_cd);
    std::memcpy(g_cd.vol_staged, staged, 4);
    std::memcpy(g_cd.vol_applied, applied, 4);
    g_cd.configured_divisor = configured;
    g_cd.instant_max_per_frame = budget;
    // Full delays apply after a reset until cdrom_apply_read_speed_divisor copies the configured
    // divisor in.
    g_cd.divisor = 1;
    g_cd.irq_enable = 0x1F;
    // -1 marks "none", since 0 is a valid sector address.
    g_cd.last_lba = -1;
    g_cd.setloc_lba = -1;
    g_cd.xa_id_file = g_cd.xa_id_channel = g_cd.xa_id_coding = 255;
    g_cd.disc = keep_disc;
    cd_audio_out_reset();
    cd_route_remove_all();
    cd_region_from_disc();
    g_cd.stat = cd_disc_present() ? k_stat_motor : k_stat_shell_open;
}

// Volumes start at unity once per process; cdrom_init keeps whatever the guest set.
static bool s_volumes_set = false;
// The flag set here also tells cd_ensure_init that some initialisation has already run, so a port
// access does not reset the controller again.
static void first_use_defaults()
{
    if (s_volumes_set) return;
    s_volumes_set = true;
    const uint8_t unity[4] = {0x80, 0x00, 0x00, 0x80};
    std::memcpy(g_cd.vol_staged, unity, 4);
    std::memcpy(g_cd.vol_applied, unity, 4);
    g_cd.instant_max_per_frame = 32;
    g_cd.configured_divisor = 1;
}

void cd_ensure_init()
{
    if (!s_volumes_set) cdrom_init(nullptr);
}

// Both initialisations end alike: the diagnostic rings start empty, with one `init` entry
// that says whether a disc is ready.
static int32_t finish_init(DiscImage* disc)
{
    reset_state(disc);
    cdrom_clear_trace();
    cdrom_clear_command_history();
    cdrom_clear_sector_history();
    cdrom_trace_record('N', 0, cd_disc_present() ? 1 : 0, 0);
    return g_cd.disc ? 1 : 0;
}

// Takes over the image: a later mount or disc swap closes it. Passing the image already mounted
// only resets the state, and null unmounts the old disc.
int32_t cdrom_init_with_image(DiscImage* image)
{
    first_use_defaults();
    if (g_cd.disc && g_cd.disc != image) disc_close(g_cd.disc);
    return finish_init(image);
}

// A null path keeps the mounted disc and just resets. Otherwise the old image is closed before the
// new one is opened, so a failed open leaves no disc and returns 0.
int32_t cdrom_init(const char* path)
{
    first_use_defaults();
    DiscImage* disc = g_cd.disc;
    if (path) {
        disc_close(disc);
        disc = disc_open(path);
    }
    return finish_init(disc);
}

// ---- interrupts ----

void cdrom_deliver_irq()
{
    const uint64_t now = cd_now();
    if (g_cd.irq_due != 0 && now < g_cd.irq_due) return;
    // Only the low three enable bits count: flag 3 with enable 0x18 gives 0 and stays pending
    // until the guest enables it. irq_raised keeps one response from raising the line twice.
    if ((g_cd.irq_flag & g_cd.irq_enable & 7) == 0 || g_cd.irq_raised) return;
    irq_raise(k_irq_cdrom, g_cd.irq_flag);
    cdrom_trace_record('F', 0, g_cd.irq_flag, 0);
    cdrom_timing_note_line_raised();
    g_cd.irq_raised = 1;
    g_cd.raised_seq = g_cd.response_seq;
    event_ring_record_kind(EventKind::ISTAT_RAISE, 2);
}

// Replaces the flag rather than merging into it, and clears irq_raised so the new response can
// raise the line. While the delay runs, the deliver call at the end returns early and a later call
// has to raise it.
void cdrom_set_irq(uint8_t level)
{
    g_cd.response_seq++;
    g_cd.irq_flag = uint8_t(level & 7);
    g_cd.irq_raised = 0;
    g_cd.irq_due = cd_now() + k_cd_irq_delay;
    event_ring_record(EventKind::DEQ, k_event_src_cdrom_irq, level);
    cdrom_trace_record('I', 0, level, 0);
    if ((g_cd.irq_flag & g_cd.irq_enable & 7) == 0) cdrom_trace_record('f', 0, g_cd.irq_flag, 0);
    cdrom_deliver_irq();
}

// Unread bytes of the previous response are discarded. The FIFO is filled before the interrupt is
// set, so the guest finds the answer in place when the line rises. A null pointer is fine when n
// is 0.
void cd_post(uint8_t level, const uint8_t* bytes, int32_t n)
{
    if (n < 0) n = 0;
    if (n > k_cd_fifo_size) n = k_cd_fifo_size;
    if (n > 0) std::memcpy(g_cd.response, bytes, size_t(n));
    g_cd.response_count = n;
    g_cd.response_read = 0;
    cdrom_set_irq(level);
}

void cd_post1(uint8_t level, uint8_t byte) { cd_post(level, &byte, 1); }

void cd_post2(uint8_t level, uint8_t b0, uint8_t b1)
{
    const uint8_t b[2] = {b0, b1};
    cd_post(level, b, 2);
}

void cd_release_deferred_int1()
{
    if (g_cd.int1_release_due == 0 || cd_now() < g_cd.int1_release_due) return;
    g_cd.int1_release_due = 0;
    // If another interrupt is still unacknowledged the sector stays pending with its timer
    // cleared, and the next acknowledge starts the delay again.
    if (!g_cd.int1_pending_now || g_cd.irq_flag != 0) return;
    g_cd.int1_pending_now = 0;
    // The guest must read the sector this interrupt announces, so the current buffer moves only
    // now.
    g_cd.current_buffer = uint32_t(g_cd.int1_saved_buffer) & 7;
    cd_post1(1, g_cd.int1_saved_stat);
    cdrom_timing_note_irq_armed();
    g_cd_counters.sectors_delivered++;
}

static void acknowledge(uint8_t value)
{
    const uint8_t before = g_cd.irq_flag;
    // Writing a 1 clears that bit: flag 3 acknowledged with 0x1F becomes 0, but with 1 it becomes
    // 2 and still counts as pending.
    g_cd.irq_flag = uint8_t(g_cd.irq_flag & ~(value & 0x1F));
    if ((before & 0x1F) != 0 && (g_cd.irq_flag & 0x1F) == 0) {
        g_cd.irq_raised = 0;
        // May post a new interrupt at once, so the steps below can find the flag set again.
        cdrom_report_shell_opened();
    }
    if (value & 0x40) g_cd.param_count = 0;
    // Starts the release delay once; further acknowledges do not extend a running one.
    if (g_cd.int1_pending_now && g_cd.int1_release_due == 0) {
        g_cd.int1_release_due = cd_now() + k_cd_int1_release_delay;
    }
    cdrom_complete_pending_command();
    cd_run_queued_command();
}

// ---- ports ----

uint8_t cdrom_read_register(uint32_t addr)
{
    cd_ensure_init();
    const uint32_t port = addr & 3;
    uint8_t v = 0;
    switch (port) {
    case 0:
        // With index 1, no parameters and unread response bytes, but no data and no queued
        // command, the result is 0x39.
        v = uint8_t(g_cd.index & 3);
        if (g_cd.param_count == 0) v |= 0x08;
        if (g_cd.param_count < k_cd_fifo_size) v |= 0x10;
        if (g_cd.response_read < g_cd.response_count) v |= 0x20;
        if ((g_cd.request & 0x80) && current_has_unread()) v |= 0x40;
        if (g_cd.queued) v |= 0x80;
        break;
    case 1:
        // An exhausted response FIFO reads as 0 and its position stays put.
        if (g_cd.response_read < g_cd.response_count && g_cd.response_read < k_cd_fifo_size) {
            v = g_cd.response[g_cd.response_read++];
        }
        break;
    case 2:
        if ((g_cd.request & 0x80) && current_has_unread()) {
            CdromSectorBuffer& b = current();
            v = b.data[b.read_pos++];
        }
        break;
    default:
        v = (g_cd.index & 1) ? uint8_t(g_cd.irq_flag | 0xE0) : g_cd.irq_enable;
        break;
    }
    // Tested after the read, so taking the last byte of a buffer counts as starvation too if
    // write_buffer is already elsewhere.
    if ((port == 0 || port == 2) && (g_cd.request & 0x80) && !current_has_unread() &&
        g_cd.current_buffer != g_cd.write_buffer) {
        g_cd_counters.ring_starved++;
    }
    cdrom_trace_record('R', int32_t(addr), v, 1);
    return v;
}

void cdrom_write_register(uint32_t addr, uint8_t value)
{
    cd_ensure_init();
    const uint32_t port = addr & 3;
    const uint32_t bank = g_cd.index & 3;
    cdrom_trace_record('W', int32_t(addr), value, 1);
    switch (port) {
    case 0:
        g_cd.index = uint8_t(value & 3);
        break;
    case 1:
        if (bank == 0) {
            if (g_cd.irq_flag == 0) {
                cdrom_issue_command(value);
            } else {
                // The flag is unacknowledged, so the command waits in a single slot; a second one
                // overwrites it. Its parameters are copied out to free the FIFO for the guest.
                g_cd.queued_cmd = value;
                const int32_t n = g_cd.param_count > k_cd_fifo_size ? k_cd_fifo_size : g_cd.param_count;
                std::memcpy(g_cd.queued_params, g_cd.params, size_t(n));
                g_cd.queued_count = n;
                g_cd.queued = 1;
                g_cd.param_count = 0;
                cdrom_trace_record('Q', 0, value, 0);
                cdrom_command_history_record('Q', value, g_cd.queued_params, n);
                g_cd_counters.queued_commands++;
            }
        } else if (bank == 3) {
            g_cd.vol_staged[3] = value;
        }
        break;
    case 2:
        if (bank == 0) {
            if (g_cd.param_count < k_cd_fifo_size) g_cd.params[g_cd.param_count++] = value;
        } else if (bank == 1) {
            g_cd.irq_enable = uint8_t(value & 0x1F);
            // An interrupt held back by the old mask may be deliverable now.
            cdrom_deliver_irq();
        } else if (bank == 2) {
            g_cd.vol_staged[0] = value;
        } else {
            g_cd.vol_staged[2] = value;
        }
        break;
    default:
        if (bank == 0) {
            g_cd.request = value;
            // Dropping the request bit rewinds the sector, so setting it again reads from the
            // first byte.
            if (!(value & 0x80)) current().read_pos = 0;
        } else if (bank == 1) {
            acknowledge(value);
        } else if (bank == 2) {
            g_cd.vol_staged[1] = value;
        } else if (value & 0x20) {
            // The four staged volumes take effect together, so a half-written set is never
            // applied.
            std::memcpy(g_cd.vol_applied, g_cd.vol_staged, 4);
        }
        break;
    }
}

// ---- DMA channel 3 ----

uint32_t cdrom_dma_read_word()
{
    CdromSectorBuffer& b = current();
    // A tail shorter than four bytes returns 0 and is not consumed.
    if (!(g_cd.request & 0x80) || b.size <= 0 || b.read_pos + 4 > b.size) return 0;
    const uint8_t* p = b.data + b.read_pos;
    b.read_pos += 4;
    // Little-endian: bytes 12 34 56 78 (hex) give 0x78563412.
    const uint32_t word = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    // PSX_CD_DMA_TRACE: every DMA word in the trace (read once).
    static const bool trace_dma = [] {
        const char* v = platform_env_get("PSX_CD_DMA_TRACE");
        return v && v[0] && v[0] != '0';
    }();
    if (trace_dma) cdrom_trace_record('D', 0, int32_t(word), 4);
    return word;
}

// Answers 1 or 0, not a count: whether one more whole word can be read.
uint32_t cdrom_dma_words_available()
{
    const CdromSectorBuffer& b = current();
    const bool ok = (g_cd.request & 0x80) && b.size > 0 && b.read_pos < b.size && b.read_pos + 4 <= b.size;
    if (!ok && g_cd.current_buffer != g_cd.write_buffer) g_cd_counters.ring_starved++;
    return ok ? 1u : 0u;
}

uint32_t cdrom_dma_block_words()
{
    const CdromSectorBuffer& b = current();
    int32_t size = b.size;
    // With an empty buffer the mode decides the sector size. The division below rounds up: 2048
    // bytes make 512 words, 2049 make 513.
    if (size <= 0) size = (g_cd.mode & k_mode_whole_sector) ? k_cd_sector_bytes : k_cd_user_bytes;
    return uint32_t(size + 3) / 4;
}

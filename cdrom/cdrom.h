// The CD-ROM controller as the rest of the machine sees it: its four registers, its step of
// the catch-up scheduler, the sector words DMA channel 3 takes, the speed settings, the
// load-activity queries and the disc roster with its simulated shell.
//
// All times are guest cycles read from timing_now(); a due time of 0 means none. Everything
// here belongs to the emulation thread.
#pragma once

#include <cstddef>
#include <cstdint>

struct DiscImage;

// ---- Controller life cycle and registers ----

// Resets every field of the controller; with a path, closes any mounted image and mounts the
// new one. Returns 1 when an image is mounted afterwards. Volumes, the instant budget and the
// configured divisor are kept.
int32_t cdrom_init(const char* path);
// Mounts an image that is already open (the controller takes ownership; null ejects).
// Resets like cdrom_init.
int32_t cdrom_init_with_image(DiscImage* image);
// The mounted image, null when none.
DiscImage* cdrom_mounted_image();

// addr 0x1F801800..0x1F801803.
uint8_t cdrom_read_register(uint32_t addr);
void cdrom_write_register(uint32_t addr, uint8_t value);

// DMA channel 3: the next little-endian word of the current sector buffer (0 when fewer than
// four unread bytes or the want-data bit is clear), whether a whole word is ready, and the
// words of the current sector for a transfer started without a block count.
uint32_t cdrom_dma_read_word();
uint32_t cdrom_dma_words_available();
uint32_t cdrom_dma_block_words();

// An image is mounted and the shell is closed.
int32_t cdrom_is_disc_ready();
// The last Setloc target, -1 when none.
int32_t cdrom_setloc_lba();
// LBA of the last sector read, -1 when none.
int32_t cdrom_last_lba();
// The LBA the DMA history records: the last sector read, else the read position.
int32_t cdrom_current_lba();

// ---- Scheduling ----

// Advances the controller by n cycles (the timing core calls it with the cycles since its
// last call; the controller reads the current cycle from timing_now()).
void cdrom_tick(uint32_t n);
void cdrom_tick_1ms();
// Cycles until the controller needs a tick; 0xFFFFFFFF when none (or when the CD-ROM line is
// masked in line_mask).
uint32_t cdrom_cycles_to_next_event(uint32_t line_mask);

// ---- Read speed, warm routes, load activity, post-load boost ----

// 1 = console speed, n > 1 divides the drive's delays by n, 0 = instant (a per-frame budget).
void cdrom_set_read_speed_divisor(int32_t divisor);
// Makes the configured divisor current (at the boot point); returns it.
int32_t cdrom_apply_read_speed_divisor();
void cdrom_set_read_speed_divisor_now(int32_t divisor);
int32_t cdrom_read_speed_divisor();
// Sectors per guest frame in instant mode, clamped to 1..4096.
void cdrom_set_instant_max_per_frame(int32_t sectors);
int32_t cdrom_instant_max_per_frame();

// A warm route: after a Setloc to arm_lba, Setloc targets entries[0..count) in order are
// paced at sectors_per_frame. Returns the number of routes (unchanged when refused).
int32_t cdrom_add_warm_route(int32_t arm_lba, const int32_t* entries, int32_t count, int32_t sectors_per_frame);
int32_t cdrom_set_warm_routes_enabled(int32_t enabled);
// JSON members of the route state, without braces; returns snprintf's result (or 0).
int32_t cdrom_warm_route_status_json(char* buffer, int32_t length);

struct CdromBurst {
    uint32_t first_frame;
    uint32_t last_frame;
    uint64_t start_ms;
    uint64_t last_ms;
    uint32_t sectors;
    int32_t rate;
    int32_t divisor;
};
constexpr int32_t k_cdrom_burst_capacity = 128;
// Copies at most min(n, 128, count) bursts, newest first.
int32_t cdrom_copy_bursts(CdromBurst* out, int32_t n);
uint32_t cdrom_burst_count();

// A data load is in progress (reading, or a data sector within the last 30 frames) and no XA
// stream plays.
bool cdrom_load_active();
int32_t cdrom_data_read_active();
int32_t cdrom_streaming();
uint64_t cdrom_sectors_delivered();
int32_t cdrom_xa_stream_active();

void cdrom_arm_post_load_boost();
void cdrom_clamp_pending_delays(int32_t log);
void cdrom_post_load_boost_tick();
int32_t cdrom_post_load_boost_busy();
int32_t cdrom_post_load_boost_remaining();

// ---- Save-state chunk ----

// The chunk's size (4935 bytes).
uint32_t cdrom_state_size();
// Writes cdrom_state_size() bytes (null: nothing).
void cdrom_save_state(uint8_t* buffer);
// Whether a chunk may be applied: the counted size, and every count, position, flag and
// countdown within the range the controller keeps it in (FIFO counts, read and play
// positions, LBAs, XA history, speed settings, due times). Changes nothing; a refusal names
// the field in why (when given).
bool cdrom_state_check(const uint8_t* data, uint32_t size, char* why = nullptr, size_t why_size = 0);
// 1 when applied; 0 (nothing changed) for a chunk that fails cdrom_state_check. Buffer 0's
// data loads whole; a saved size the buffer cannot hold loads as an empty buffer.
int32_t cdrom_load_state(const uint8_t* data, uint32_t size);
// The serialiser behind both: counts (writing 0) or writes the chunk into buffer, stopping
// at size bytes; returns the chunk's full size.
uint32_t cdrom_state_serialize(uint8_t* buffer, uint32_t size, int32_t writing);
// Re-times the next sector from now and resets the shell, without re-opening the disc.
void cdrom_rebase_after_restore();

// ---- Disc roster, swap and the simulated shell ----

constexpr int32_t k_cdrom_roster_capacity = 8;
constexpr int32_t k_cdrom_roster_path_max = 1023;
void cdrom_set_disc_roster(const char* const* paths, int32_t count, int32_t initial);
int32_t cdrom_disc_roster_count();
const char* cdrom_disc_roster_path(int32_t n);
int32_t cdrom_selected_disc();
uint32_t cdrom_current_disc_leadout();
int32_t cdrom_current_disc_track_count();
// Opens the shell, swaps to roster entry n; 1 when the new disc is mounted.
int32_t cdrom_select_disc(int32_t n);
// Opens the shell with the same disc, which closes again two seconds later.
void cdrom_reinsert_disc();
// Posts the pending shell-open INT5 when no interrupt is pending.
void cdrom_report_shell_opened();

// GetID's region letters: "SCEA", "SCEE" or "SCEI" chosen by a region text "NTSC-U", "PAL"
// or "NTSC-J" (other texts change nothing). Mounting a disc sets them from the serial of the
// boot file named in SYSTEM.CNF ("SCEA" when there is none); start-up may then set the
// inspected region.
void cdrom_set_disc_region(const char* region);

// ---- Diagnostics ----

struct CdromCounters {
    uint64_t ring_starved, ring_dropped;
    uint64_t int1_lost, int1_pended;
    uint64_t sectors_delivered, sectors_read, sectors_filtered;
    uint64_t read_hold_cycles, read_hold_events;
    uint64_t accel_consumer_waits, accel_consumer_wait_cycles;
    uint64_t read_start_count, read_start_cycles, stream_starts;
    uint64_t seek_count, seek_cycles, motor_count, motor_cycles;
    uint64_t stop_count, stop_cycles, pause_count, pause_cycles;
    uint64_t cdda_sectors, xa_sectors, xa_unsupported, xa_skipped;
    uint64_t overwrites, queued_commands, cancelled_responses;
};
void cdrom_get_counters(CdromCounters* out);

// A summary of the drive state for the DMA history and diagnostics.
struct CdromDriveView {
    int32_t lba;             // last sector read, else the read position
    uint32_t sector_size;    // bytes in the current buffer
    uint32_t read_position;  // next byte of the current buffer
    uint32_t mode;           // the Setmode byte
    uint32_t data_available; // the data FIFO has unread bytes and want-data is set
};
void cdrom_drive_view(CdromDriveView* out);

// The CD-ROM controller's state and the functions its modules share (registers and
// interrupts, commands, read scheduling, audio, speed, roster). Not for other folders.
#pragma once

#include "cdrom/cdrom.h"

#include <cstdint>

constexpr int32_t k_cd_fifo_size = 16;
constexpr int32_t k_cd_buffer_count = 8;
constexpr int32_t k_cd_sector_bytes = 2340;   // largest buffer: a whole sector without sync
constexpr int32_t k_cd_raw_bytes = 2352;
constexpr int32_t k_cd_user_bytes = 2048;

constexpr uint32_t k_cd_irq_delay = 5000;          // cycles from a posted response to the line
constexpr uint32_t k_cd_int1_release_delay = 500;  // a deferred INT1 after the acknowledge
constexpr int32_t k_cd_period_single = 451584;     // cycles per sector, 75 sectors a second
constexpr int32_t k_cd_period_double = 225792;
constexpr int32_t k_cd_first_single = 903168;      // first sector after a read start
constexpr int32_t k_cd_first_double = 451584;
constexpr int32_t k_cd_frame_cycles = 564480;      // one guest frame
constexpr int32_t k_cd_min_delay = 500;
constexpr uint32_t k_cd_shell_open_cycles = 67737600;  // two seconds

// Status bits.
enum : uint8_t {
    k_stat_error = 0x01,
    k_stat_motor = 0x02,
    k_stat_seek_error = 0x04,
    k_stat_id_error = 0x08,
    k_stat_shell_open = 0x10,
    k_stat_reading = 0x20,
    k_stat_seeking = 0x40,
    k_stat_playing = 0x80,
};

// Mode bits.
enum : uint8_t {
    k_mode_auto_pause = 0x02,
    k_mode_report = 0x04,
    k_mode_xa_filter = 0x08,
    k_mode_whole_sector = 0x20,
    k_mode_xa_adpcm = 0x40,
    k_mode_double_speed = 0x80,
};

struct CdromSectorBuffer {
    uint8_t data[k_cd_sector_bytes];
    int32_t size;
    int32_t read_pos;
};

struct CdromWarmRoute {
    int32_t arm_lba;
    int32_t entries[64];
    int32_t count;
    int32_t rate;
};
constexpr int32_t k_cd_route_capacity = 16;

struct CdromState {
    // Registers and FIFOs
    uint8_t index, stat, request, irq_enable, irq_flag;
    uint8_t params[k_cd_fifo_size];
    int32_t param_count;
    uint8_t response[k_cd_fifo_size];
    int32_t response_count, response_read;
    uint8_t mode, filter_file, filter_channel, muted;
    uint8_t vol_staged[4];   // LL, LR, RL, RR
    uint8_t vol_applied[4];

    // Interrupt delivery
    int32_t response_seq, irq_raised, raised_seq;
    uint64_t irq_due;

    // Commands
    uint8_t pending_cmd;
    int32_t pending_active, pending_phase;
    uint64_t pending_due;
    uint8_t queued_cmd;
    uint8_t queued_params[k_cd_fifo_size];
    int32_t queued_count, queued;
    uint8_t setloc_m, setloc_s, setloc_f;
    int32_t setloc_lba;
    uint8_t setloc_unconsumed;
    int32_t long_seek;

    // Reading
    int32_t read_m, read_s, read_f;
    int32_t reading;
    uint8_t read_cmd;
    int32_t read_delay;
    uint64_t read_due;
    int32_t read_hold;
    uint8_t int1_pending_now, int1_saved_stat;
    int32_t int1_saved_buffer;
    uint64_t int1_release_due;
    CdromSectorBuffer buffers[k_cd_buffer_count];
    uint32_t current_buffer, write_buffer;
    uint8_t last_data[k_cd_sector_bytes];
    int32_t last_lba, last_size;
    uint32_t last_frame;
    uint8_t last_mode, have_raw, raw_mode, xa_file, xa_channel, xa_submode, xa_coding;

    // Audio
    int32_t playing, play_track, play_lba, play_countdown, play_end_pending;
    int32_t xa_end_pending, xa_stream_active;
    int32_t xa_hist[4];  // left newest, left older, right newest, right older
    uint8_t xa_id_file, xa_id_channel, xa_id_coding;

    // Shell and disc
    DiscImage* disc;
    uint8_t shell_open, shell_bit_latched, shell_report_pending;
    uint64_t shell_close_due;

    // Speed
    int32_t divisor, configured_divisor, instant_max_per_frame;
    int32_t boost_remaining;
};

extern CdromState g_cd;
extern CdromCounters g_cd_counters;

// Current guest cycle.
uint64_t cd_now();

// ---- registers and interrupts (cdrom_regs.cpp) ----
// Resets the controller once when the guest reaches it before start-up did.
void cd_ensure_init();
// Posts a response of n bytes with interrupt level.
void cd_post(uint8_t level, const uint8_t* bytes, int32_t n);
void cd_post1(uint8_t level, uint8_t byte);
void cd_post2(uint8_t level, uint8_t b0, uint8_t b1);
// Posts level without rewriting the FIFO.
void cdrom_set_irq(uint8_t level);
void cdrom_deliver_irq();
void cd_release_deferred_int1();
void cd_drop_deferred_int1();
void cd_empty_buffers();
bool cd_disc_present();  // mounted and shell closed

// ---- commands (cdrom_commands.cpp) ----
void cdrom_issue_command(uint8_t command);
void cdrom_complete_pending_command();
void cd_run_queued_command();
// BCD helpers.
uint8_t cd_bcd(int32_t v);
void cd_lba_to_bcd_msf(int32_t lba, uint8_t* m, uint8_t* s, uint8_t* f);

// ---- reading (cdrom_read.cpp) ----
void cdrom_start_read(uint8_t command);
int32_t cdrom_read_sector(int32_t minute, int32_t second, int32_t frame);
void cd_clear_read_state();
void cd_advance_read_position();
int32_t cd_read_position_lba();

// ---- audio (cdrom_audio.cpp) ----
void cd_stop_cdda();
void cd_clear_xa_state();
void cd_clear_audio_ring();
void cdrom_deliver_data_end();
void cd_cdda_step(uint32_t elapsed);
// Decodes one XA-ADPCM sector (raw 2352 bytes) and pushes it to the SPU's CD-audio input.
// Decodes an XA-ADPCM sector of LBA lba into the CD-audio input; the 44100 Hz frames handed
// over.
int32_t cd_xa_decode_sector(const uint8_t* raw, int32_t lba);

// ---- speed (cdrom_speed.cpp) ----
// A console delay under the current divisor, at least 500 cycles.
int32_t cd_scaled_delay(int32_t base);
// The active warm route's sector period, or 0 when no route is active.
int32_t cd_route_period();
bool cd_route_active();
void cd_route_setloc(int32_t target);
void cd_route_disarm();
void cd_route_remove_all();
void cd_route_count_sector();
void cd_route_consumer_wait(uint32_t elapsed);
void cd_burst_note_sector();
void cd_speed_reset();

// ---- roster and shell (cdrom_roster.cpp) ----
void cd_shell_step();
// GetID's four region letters for the mounted disc.
const char* cd_region_letters();
void cd_region_from_disc();

// ---- CD audio to the SPU's input ring (cdrom_audio.cpp) ----
void cd_audio_out_push(const int16_t* frames, int32_t count);
void cd_audio_out_reset();

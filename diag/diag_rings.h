// Diagnostic rings that devices and the frame pump write and debug commands read: the guest
// checkpoint ring, the frame-latency ring, the presented-image ring, the GPU timeline, the
// thread-switch and IRQ-source rings, the memory-card logs and the launch-timings ring.
// Record n of a ring lives in slot n modulo its capacity; readers skip overwritten records.
// Large rings are allocated when first armed, so an idle process stays small.
#pragma once

#include <cstdint>

// ---- Guest checkpoint ring ----
struct CheckpointRecord {
    uint64_t cycle;   // guest cycle the scheduler passed
    uint32_t frame;   // low 32 bits of the host frame count
    uint32_t block;   // always 0
    uint32_t fn;      // translated function executing (physical)
    uint32_t ra;      // guest r31
    uint32_t native;  // native overlay function executing, 0 when none
    uint32_t disp;    // function most recently entered through dispatch
    uint32_t weight;  // checkpoint periods this record stands for (at least 1)
    uint8_t phase;    // execution phase
    uint8_t flags;    // 1 while a guest interrupt handler runs
};
constexpr uint32_t k_gcp_capacity = 524288;
// Reads PSX_GCP_PERIOD (default 4096), allocates the ring and installs the sampler in the
// scheduler. Returns 0 when sampling runs, 1 when the period is 0 or the ring cannot be
// allocated (sampling off).
int gcp_start();
// The scheduler's callback: appends one record standing for `periods` periods.
void gcp_record(uint64_t cycle, uint32_t periods);
uint32_t gcp_period();
uint64_t gcp_total();
uint32_t gcp_capacity();
uint64_t gcp_oldest();
int gcp_read(uint64_t seq, CheckpointRecord* out);
// Writes held records whose frame lies in [frame_lo, frame_hi] as CSV. Returns 1, or 0 when
// the file cannot be created.
int gcp_write_csv(const char* path, uint64_t frame_lo, uint64_t frame_hi, uint64_t* rows,
                  uint64_t* weight_sum);
// Stores the data-shard replay switch set by the "data_shards" command.
void datashard_set_enabled(int enabled);
int datashard_enabled();

// ---- Frame-latency ring ----
struct LatencyRecord {
    uint64_t stamp[4];  // input, paced, swap_begin, swap_end; 0 when not stamped
    uint64_t seq;
};
constexpr uint32_t k_latency_capacity = 4096;
enum : int { k_latency_paced = 1, k_latency_swap_begin = 2, k_latency_swap_end = 3 };
void latency_frame_begin();
void latency_stamp(int stage);
void latency_restamp_input();
void latency_set_backend(const char* name);
void latency_set_present_mode(int mode);
uint64_t latency_total();
int latency_summary_json(char* buf, int size, int window);
int latency_frames_json(char* buf, int size, int count);
// The counter the stamps are taken from, and its ticks per second.
uint64_t latency_counter_now();
uint64_t latency_counter_frequency();
// Test seam: replaces the stamp source (null restores the clock).
void latency_set_counter_source(uint64_t (*now)(), uint64_t frequency);

// ---- Presented-image ring ----
constexpr int k_present_image_slots = 600;
constexpr int k_present_image_rows = 120;
constexpr int k_present_image_max_width = 720;
void present_image_ring_push_rgba(int frame, const uint8_t* rgba, int width, int pitch_bytes, int bottom_up);
void present_image_ring_push_scaled(int frame, const uint8_t* bgra, int width, int height, int pitch_pixels);
// Allocates the pixel block now; returns 1 when it exists.
int present_image_ring_alloc();
int present_image_width_for(int w, int h);
void present_image_ring_freeze(int flag);
int present_image_ring_frozen();
int present_image_ring_frames(int* lowest, int* highest, int* count);
uint32_t present_image_ring_sequences(uint32_t* lowest, uint32_t* highest);
// Newly allocated 24-bit RGB copies (free with std::free); 1 on success, else 0.
int present_image_ring_copy_frame(int frame, uint8_t** pixels, int* width, int* height);
int present_image_ring_copy_seq(uint32_t sequence, uint8_t** pixels, int* width, int* height, int* frame);
// Whether the pixel block is allocated (it is not until the first push).
int present_image_ring_allocated();

// ---- GPU timeline ----
struct GpuTimelineRecord {
    uint64_t cycle;
    uint32_t frame;
    uint32_t a;
    uint32_t b;
    uint8_t kind;
};
constexpr uint32_t k_gpu_timeline_capacity = 32768;
enum : uint8_t {
    k_gtl_vblank = 1, k_gtl_disp_start = 2, k_gtl_draw_area = 3, k_gtl_ll_start = 4, k_gtl_ll_end = 5,
    k_gtl_present = 6, k_gtl_present_skip = 7, k_gtl_disp_capture = 8, k_gtl_fill = 9,
};
void gpu_timeline_record(uint8_t kind, uint32_t a, uint32_t b);
void gpu_timeline_pause(int flag);
uint64_t gpu_timeline_total();
int gpu_timeline_read(uint64_t seq, GpuTimelineRecord* out);
const char* gpu_timeline_kind_name(uint8_t kind);

// ---- Thread-switch ring ----
struct ThreadSwitchRecord {
    uint64_t seq;
    uint32_t frame;
    uint32_t kind;  // a ThreadEventKind
    uint64_t cycle;
    uint32_t cur_tcb, pc, ra, sp, epc, state, target;
    uint32_t w[6];
    uint32_t wwpc[6];
    uint64_t wwcy[6];
    uint32_t wwf[6];
    uint32_t wwt[6];
};
enum ThreadEventKind : uint32_t {
    k_thread_dispatch = 0, k_thread_changethread = 1, k_thread_rfe = 2, k_thread_yield = 3,
    k_thread_save = 4, k_thread_restore = 5, k_thread_trigger = 6,
};
constexpr uint32_t k_thread_ring_capacity = 131072;
// Reads one guest word for the thread ring.
typedef uint32_t (*TraceReadWord)(void* ctx, uint32_t addr);
void trace_thread_ring_configure(uint32_t tcb_filter, uint32_t trigger, uint32_t off1, uint32_t off2,
                                 const uint32_t* addrs, int count);
// Arms (allocating both rings on the first arming) or disarms. Returns 0, or -1 with a
// message when the rings cannot be allocated (left disarmed).
int trace_thread_ring_arm(int flag);
int trace_thread_ring_enabled();
int trace_thread_ring_frozen();
uint64_t trace_thread_ring_total();
void trace_thread_ring_reset();
void trace_thread_ring_record(uint32_t kind, uint32_t value, uint32_t ra, uint32_t sp, uint32_t target,
                              TraceReadWord read, void* read_ctx);
void trace_thread_ring_store_watch(uint32_t addr, uint32_t size, uint32_t pc);
// Non-zero while the thread-switch ring is armed: stores that see 0 may skip the watch call.
extern uint8_t trace_thread_ring_armed_flag;
int trace_thread_ring_copy(ThreadSwitchRecord* out, int n);
const char* trace_thread_kind_name(uint32_t kind);
void trace_store_hit_record(const ThreadSwitchRecord* r);
uint64_t trace_store_hit_total();
int trace_store_hit_copy(ThreadSwitchRecord* out, int n);
// Start-up's arming by PSX_PARITY_TRACE / PSX_DEVTRACE.
void parity_trace_arm(uint32_t tcb, uint32_t trigger, uint32_t off1, uint32_t off2, const uint32_t* watch, int count);
void parity_trace_enable(int flag);
void devtrace_enable(int flag);
// Reads the environment and arms the rings as start-up does; logs what it armed.
void trace_rings_arm_from_env();

// ---- IRQ-source ring ----
struct IrqSourceRecord {
    uint64_t seq;
    uint64_t cycle;
    uint32_t frame;
    uint32_t source;
    uint32_t value;
};
constexpr uint32_t k_irq_ring_capacity = 1048576;
int trace_irq_ring_arm(int flag);
int trace_irq_ring_enabled();
uint64_t trace_irq_ring_total();
void trace_irq_ring_reset();
void trace_irq_ring_record(uint32_t source, uint32_t value);
int trace_irq_ring_copy(IrqSourceRecord* out, int n);
const char* trace_irq_source_name(uint32_t source);

// ---- Memory-card logs ----
struct CardReadRecord {
    uint64_t seq;
    uint64_t cyc;
    uint32_t current_func;
    uint32_t last_store_pc;
    uint16_t sector;
    uint8_t slot, cmd, checksum, data_idx;
    uint32_t dest_ram;
    uint8_t data[16];
};
constexpr int k_card_read_capacity = 32;
void card_read_log_record(uint8_t slot, uint8_t cmd, uint16_t sector, uint8_t checksum, uint8_t data_idx,
                          const uint8_t* data);
int card_read_log_get(CardReadRecord* out);
void card_read_log_reset();
void card_read_log_set_dest(uint32_t addr);

struct CardWriteRecord {
    uint64_t seq;
    uint64_t cyc;
    uint32_t addr, store_pc, func, value;
    uint16_t mc_state;
    uint8_t mc_idx, width, slot;
};
constexpr int k_card_write_capacity = 4096;
void card_write_log_arm(uint8_t byte, uint16_t mc_state, uint8_t mc_idx, uint8_t slot);
int card_write_log_record(uint32_t addr, uint32_t value, uint8_t width);
// Non-zero while a card write is armed: stores that see 0 may skip card_write_log_record.
extern uint8_t card_write_log_armed_flag;
int card_write_log_get(CardWriteRecord* out, uint64_t* total, int* head);
void card_write_log_reset();

// ---- Launch timings ----
struct LaunchTimingRecord {
    uint64_t scope_id;
    uint64_t parent_id;
    uint64_t start_us;
    uint64_t duration_us;
    uint32_t stage;
    uint32_t ok;
    uint32_t labels_truncated;
    char package[64];
    char feature[64];
};
struct LaunchTimingEntry {
    uint64_t seq;  // 1 for the first record ever
    LaunchTimingRecord record;
};
// A scope lives on the measured code's stack between begin and commit.
struct LaunchTimingScope {
    LaunchTimingRecord record;
    uint64_t previous_scope;  // the thread's current scope when this one began
};
constexpr uint32_t k_launch_timings_capacity = 256;
void launch_timing_begin(LaunchTimingScope* scope, uint32_t stage);
void launch_timing_commit(LaunchTimingScope* scope);
int launch_timings_copy(LaunchTimingEntry* out, int n, uint64_t* total, uint64_t* overwritten);
const char* launch_phase_name(uint32_t phase);

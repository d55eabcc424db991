// The capture side of the overlay subsystem beyond what overlay.h gives every subsystem: the
// capture store and its snapshots, autocapture's status, the autocompile (backend choice,
// the compile command, its runs and status), the set-up worker's pieces and data shards.
// Used by the set-up worker, the debug commands and the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct CpuContext;
struct CaptureJob;

// ======== Capture store ========

// Longest store path the store keeps (bytes, without the terminator).
constexpr size_t k_capture_store_path_max = 767;

// Null or empty means "overlay_captures.json". A path of 768 bytes or more is refused with a
// message (0). Otherwise stores it, starts the preserve writer and returns 1.
int overlay_capture_set_store_path(const char* path);
// The store "<folder>/overlay_captures.json" ("." for a null folder); as above.
int overlay_capture_set_dir(const char* folder);
const char* overlay_capture_store_path();
void overlay_capture_set_enabled(int on);
// The durable history: flag, immutable folder (null or empty: none) and game id (its name in
// file names). Resets the durable counters and starts a new session id.
void overlay_capture_history_init(int durable, const char* immutable_dir, const char* game_id);
// The game name of the durable history and the session id ("%Y%m%dT%H%M%SZ-p<pid>").
const char* overlay_capture_game_name();
const char* overlay_capture_session_id();
// Creates the preserve queue and starts the thread "overlay-preserve-write" once; 1 when both exist.
int overlay_capture_start_preserve_writer();
// A job of RAM offsets [start, end): copies of RAM and the evidence now, the page mask of the
// range with a one-page margin and the next sequence number; null when memory runs out.
CaptureJob* overlay_capture_make_job(uint32_t start, uint32_t end);
void overlay_capture_free_job(CaptureJob* job);
// When capture is armed: a snapshot of [start, end) written at once from the live RAM and
// evidence. The snapshot's hash, 0 when nothing was written.
uint64_t overlay_capture_snapshot_now(const char* reason, uint32_t start, uint32_t end, int margin);
// The last snapshot at shutdown (and of the debug command overlay_capture_dump): the whole RAM.
uint64_t overlay_capture_flush_shutdown();
// Writes and publishes the snapshot of a job (reason null: "snapshot"); its hash, 0 on failure.
uint64_t overlay_capture_write_job(const CaptureJob* job, const char* reason);
// CRC-32 of [start, start + length) filled with the seed bytes that fall into it (zeros elsewhere).
uint32_t overlay_capture_seed_crc(uint32_t start, uint32_t length);
// Snapshot jobs and synchronous snapshots taken so far (the sequence counter).
uint64_t overlay_capture_sequence();
// Back to the state at process start (tests): stops the preserve writer, forgets the store
// path, the history and the seeds.
void overlay_capture_reset();

// ======== Autocapture ========

// The pending snapshot goes to the compile provider (at guest frame `frame`).
void overlay_autocapture_offer(uint64_t frame);
// A whole-RAM job written on the thread "overlay-capture-write"; 1 when it started.
int overlay_autocapture_start_write();
void overlay_autocapture_set_enabled(int on);
uint64_t overlay_autocapture_insns_pressure();
void overlay_autocapture_backoff(uint32_t* backoff_mult, uint32_t* futile_skips);
const char* overlay_autocapture_gate_name();
uint64_t overlay_autocapture_ms_since_sample();
// Armed flag, writer state (0 idle, 1 writing, 2 finished), a job pending and its failed
// attempts, a snapshot waiting for the provider and its failed offers.
void overlay_autocapture_write_state(int* armed, int* writer_state, int* job_pending, uint32_t* job_attempts,
                                     int* provider_pending, uint32_t* provider_attempts);
// Back to the state at process start (tests).
void overlay_autocapture_reset();

// ======== Autocompile ========

// Backend ids: 1 "gcc", 2 "auto", 3 "tcc", 4 "auto-no-gcc".
constexpr int k_backend_id_gcc = 1;
constexpr int k_backend_id_auto = 2;
constexpr int k_backend_id_tcc = 3;
constexpr int k_backend_id_auto_no_gcc = 4;
// The effective backend (1 or 3) for the wanted name (null or empty: automatic);
// PSX_OVERLAY_BACKEND wins when it names one of the four. Records the choice.
int overlay_backend_resolve(const char* wanted, int gcc_available);
int overlay_backend_select(const char* wanted, int gcc_available);
const char* overlay_backend_name(int id);
int overlay_backend_effective();
const char* overlay_backend_note();

// Longest command kept (characters).
constexpr size_t k_autocompile_command_max = 8191;
// Longest path a "PSX_SHARD_PUBLISHED" line may name (characters).
constexpr size_t k_autocompile_publish_path_max = 767;

// One line of the compile command's output, without its line end.
enum OverlayProtocolLine : int {
    k_protocol_other = 0,      // not a protocol line
    k_protocol_result = 1,     // "PSX_SHARD_RESULT ok=N failed=N skipped=N", then name=digits tokens
    k_protocol_published = 2,  // "PSX_SHARD_PUBLISHED <path>"
    k_protocol_malformed = 3,  // begins like a protocol line but has not its form
};
struct OverlayProtocolFields {
    uint32_t ok, failed, skipped;  // a result line's counts
    const char* path;              // a publication's path, inside the line (not terminated)
    size_t path_len;
};
// Reads one line; the fields of a result or a publication go into *out.
OverlayProtocolLine overlay_autocompile_parse_line(const char* text, size_t len, OverlayProtocolFields* out);
// A command the user configured (game.toml or PSX_OVERLAY_AUTOCOMPILE_CMD): run as
// `/bin/sh -c <command>` in the working folder (empty: ours). Checks the interpreter and the
// --recompiler and --runtime-include paths it names and records what is wrong.
void overlay_autocompile_configure(const char* command, const char* working_dir);
// A command the runtime built: run from its argument vector, never through a shell; `text`
// is the same command for messages and the checks (paths in double quotes).
void overlay_autocompile_configure_args(const std::vector<std::string>& argv, const char* text,
                                        const char* working_dir);
// The cache root and the captures path the child is told about (PSX_OVERLAY_CACHE_DIR and
// PSX_OVERLAY_CAPTURES).
void overlay_autocompile_set_paths(const char* cache_root, const char* captures);
int overlay_autocompile_configured();
const char* overlay_autocompile_command();
int overlay_autocompile_run();
void overlay_autocompile_step();
void overlay_autocompile_stop();
// A run whose child is still running after this long is stopped and fails (default 300 s).
void overlay_autocompile_set_time_limit_ms(uint64_t limit_ms);
// The status object of the debug command autocompile_status; characters written.
int overlay_autocompile_status_json(char* buffer, size_t size);
// Escapes `length` bytes of text for a JSON string into out (always terminated).
void json_escape_into(char* out, size_t out_size, const char* text, size_t length);
// Forgets the retry deadline of the failure back-off (tests).
void overlay_autocompile_clear_retry_deadline();
// Back to the state at process start (tests): stops a run and forgets the command.
void overlay_autocompile_reset();

// ======== Overlay set-up worker ========

// What the default compile command is built from.
struct CompileCommandContext {
    std::string python;           // <toolchain>/python/python3
    std::string toolchain;        // <program folder>/overlay_toolchain
    std::string captures;         // the capture store path
    std::string game_toml_path;   // empty: "game.toml"
    std::string recompiler_name;  // the translator's file name in the toolchain folder
    std::string exe_dir;
    std::string compiler;         // from compiler.txt (may be empty)
    std::string tcc_name;         // "tcc"
};
// The toolchain's file names.
extern const char* const k_overlay_recompiler_name;
extern const char* const k_overlay_tcc_name;
// The default compile command for tier "gcc" or "tcc": its text (paths in double quotes) and
// its argument vector.
void overlay_build_compile_command(std::string* out, std::vector<std::string>* argv, const CompileCommandContext& c,
                                   const char* tier);
// The value when it is an absolute path, else base/value.
void overlay_resolve_path(std::string* out, const std::string& base, const std::string& value);
// The capture settings of one environment file (.korvinale.env or .env): its
// PSX_OVERLAY_CAPTURES and PSX_OVERLAY_CAPTURE_ROOT lines (KEY=value, blank lines and '#'
// comments skipped, spaces around both trimmed, one pair of matching quotes taken off the
// value); *base becomes the file's folder once either key is read. False when the file cannot
// be read.
bool overlay_read_env_file(const std::string& file, std::string* store, std::string* root, std::string* base);
// A double quote, the path, a double quote (for messages; nothing inside is escaped).
void overlay_quote_arg(std::string* out, const std::string& path);

// ======== Data shards ========

void datashard_init_dir(const char* cache_root, const char* game_id);
const char* datashard_dir();
void datashard_poison_mmio();
// 1 when a shard replayed the call (continue at the context's PC), 0 when the function must run.
int datashard_on_enter(CpuContext* ctx, uint32_t key);
void datashard_on_exit(CpuContext* ctx);
// The statistics members of the debug command data_shards; characters written.
int datashard_stats_json(char* buffer, size_t size);
// Back to the state at process start (tests): shards, statistics, maps and the directory.
void datashard_reset();

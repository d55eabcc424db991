// A texture-pack root: the folder of replacement images named by their keys, its "dumps"
// folder and its config.yaml. The scan turns the folder into a PackRoot (the replacement
// index and the pack's options); texture dump authoring keeps, in the same PackRoot, what VRAM
// holds (upload snapshots and the regions of them still intact), how textured draws used it
// (palette records), and a worker thread that writes the dumps as PNG files and decodes
// replacement images on request.
//
// Threads: the scan builds a private PackRoot. Tracking and authoring run on the one thread
// that owns the renderer's VRAM at the time (never two at once), without a lock; the worker's
// queues, caches and error text are shared with that thread under worker_mutex only.
#pragma once

#include <bitset>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "assets/texture_key.h"

struct PlatformThread;

struct PackRoot;

// ---- limits ----
constexpr uint32_t k_hd_max_entries = 262144;          // replacement entries and candidate files
constexpr uint32_t k_hd_max_scan_visits = 1048576;     // directory entries one scan may visit
constexpr uint32_t k_hd_max_depth = 16;                // folder levels below "replacements"
constexpr size_t k_hd_warning_text_limit = 2047;       // warning_text stops growing past this
constexpr uint32_t k_hd_max_regions = 8192;
constexpr uint32_t k_hd_max_pending_sources = 8192;
constexpr uint32_t k_hd_max_palette_records = 8192;
constexpr uint32_t k_hd_max_history = 8192;
constexpr uint32_t k_hd_max_dump_jobs = 8;
constexpr uint64_t k_hd_max_dump_bytes = 32ull << 20;
constexpr uint32_t k_hd_max_decode_records = 512;
constexpr uint32_t k_hd_max_decode_requests = 32;
constexpr uint64_t k_hd_max_image_file = 64ull << 20;  // a replacement image file
constexpr uint64_t k_hd_max_budget = 64ull << 20;      // snapshot and decode budgets
constexpr uint32_t k_hd_max_hash_cache = 4096;
constexpr uint32_t k_hd_max_page_cache = 256;

// ---- options of config.yaml, in their stored order ----
enum HdIntOption {
    k_hd_opt_max_vram_write_splits,
    k_hd_opt_max_vram_write_coalesce_width,
    k_hd_opt_max_vram_write_coalesce_height,
    k_hd_opt_dump_texture_width_threshold,
    k_hd_opt_dump_texture_height_threshold,
    k_hd_opt_dump_vram_write_width_threshold,   // kept only: nothing acts on it
    k_hd_opt_dump_vram_write_height_threshold,  // kept only
    k_hd_int_option_count
};
enum HdBoolOption {
    k_hd_opt_dump_texture_pages,
    k_hd_opt_dump_full_texture_pages,
    k_hd_opt_dump_texture_force_alpha,
    k_hd_opt_dump_vram_write_force_alpha,  // kept only
    k_hd_opt_dump_c16_textures,
    k_hd_opt_reduce_palette_range,
    k_hd_opt_convert_copies_to_writes,
    k_hd_opt_replacement_scale_linear_filter,
    k_hd_bool_option_count
};

// ---- the replacement index ----
struct HdIdentityHash {
    size_t operator()(uint64_t v) const noexcept { return size_t(v); }
};
// A 64-bit value (texel hash) -> indexes into PackRoot::entries, in the order they were added.
using HdHashIndex = std::unordered_map<uint64_t, std::vector<uint32_t>, HdIdentityHash>;

struct ReplacementEntry {
    ReplacementKey key;
    std::string path;        // absolute, UTF-8; the file itself (links resolved)
    uint8_t ambiguous = 0;   // a second file claimed the same key
};

// "texpage" entries of one texel rectangle of the page, by texel hash.
struct PageIndexNode {
    uint32_t u = 0, v = 0, width = 0, height = 0;
    HdHashIndex by_hash;
};
// Packed rectangle (u << 48 | v << 32 | width << 16 | height) -> node.
using HdPageIndex = std::unordered_map<uint64_t, PageIndexNode, HdIdentityHash>;

// ---- VRAM tracking and dump authoring ----
struct HdRect {
    uint32_t x = 0, y = 0, w = 0, h = 0;
};

// Whether the two rectangles share a texel.
inline bool hd_rects_overlap(const HdRect& a, const HdRect& b)
{
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// The VRAM columns (16-bit words) a texture page spans in a texture mode (0: 4-bit, 1: 8-bit,
// else 15-bit): 64, 128 or 256.
inline uint32_t hd_page_width(uint32_t mode) { return mode == 0 ? 64 : mode == 1 ? 128 : 256; }

// The texels one textured draw samples.
struct DrawTextureArea {
    uint16_t page_x;          // word column of the texture page (multiple of 64)
    uint16_t page_y;          // 0 or 256
    uint8_t depth;            // HdTexelFormat
    uint8_t u_lo, u_hi;       // texel bounds within the page after the texture window
    uint8_t v_lo, v_hi;
    uint16_t clut_x, clut_y;  // palette position
    const uint16_t* vram;     // the 1024 x 512 VRAM image
    uint64_t vram_words;      // its size in words (524288)
};

// How a snapshot has been drawn since its last finalisation (one per palette and position).
struct PaletteRecord {
    uint32_t x, y, w, h;        // drawn rectangle relative to the Source, in words
    uint16_t palette[256];      // entries copied from VRAM (zero past entry_count; zero for C16)
    uint64_t palette_hash;      // of the first entry_count entries; 0 for C16
    uint16_t entry_count;       // min(16 or 256, 1024 - clut_x); 0 for C16
    uint16_t clut_x, clut_y;
    uint16_t page_x, page_y;
    uint8_t mode;               // HdTexelFormat
    uint8_t semi_transparent;   // any merged draw was semi-transparent
};

// A copy of VRAM words taken when an upload finished (kind texupload) or when a draw first used
// a texture page (kind texpage).
struct Source {
    uint32_t x = 0, y = 0, w = 0, h = 0;
    uint64_t hash = 0;                  // of the pixels, as hd_hash_texels
    std::vector<uint16_t> pixels;       // w x h words, row-major
    std::vector<PaletteRecord> records;
    PackRoot* owner = nullptr;          // the pack that made it; others never finalise it
    uint8_t kind = 0;                   // HdKeyKind
    uint8_t matched = 0;                // a draw or a candidate search used it: never coalesced
    uint8_t dirty = 0;                  // records not yet finalised
};
using HdSourcePtr = std::shared_ptr<Source>;

// The part of a Source still present in VRAM.
struct UploadRegion {
    HdSourcePtr source;
    uint32_t x = 0, y = 0, w = 0, h = 0;  // VRAM words, inside the Source's rectangle
    uint32_t splits = 0;                  // times it was cut out of a larger region
};

struct PageSourceRef {
    HdSourcePtr source;  // kind texpage
    uint8_t mode = 0;
    uint16_t clut_x = 0, clut_y = 0;  // not compared for C16
};

struct CopyConversion {
    HdRect source_rect;
    HdRect region_rect;
    uint32_t splits = 0;
};

// Key texts already queued for dumping: at most 8,192, the oldest forgotten first.
struct DumpHistory {
    std::unordered_set<std::string> keys;
    std::deque<std::string> order;
};

// RGBA8, rows top to bottom without padding.
struct Image {
    std::vector<uint8_t> rgba;
    uint32_t width = 0, height = 0;
};
using HdImagePtr = std::shared_ptr<Image>;

struct DumpJob {
    std::string path;
    HdImagePtr image;
};

enum HdDecodeState : uint32_t {
    k_hd_decode_queued = 0,
    k_hd_decode_decoding = 1,
    k_hd_decode_ready = 2,
    k_hd_decode_failed = 3,
};
struct DecodeRecord {
    uint32_t state = k_hd_decode_queued;
    std::string path;
    HdImagePtr image;
    uint64_t stamp = 0;  // decode_clock at its last use
};

// A view of a decoded image that keeps its pixels alive until released.
struct ImageView {
    const uint8_t* pixels;
    uint32_t width, height, stride;
    void* reference;  // heap cell holding a shared reference to the image
};

// Caches of the replacement candidate search; kept here because every VRAM change that could
// alter their answers removes the entries it touches.
struct RectHashEntry {
    uint32_t x, y, w, h;
    uint64_t hash;
    const uint16_t* vram;
};
struct ReplacementCandidate {
    ReplacementKey key;
    uint64_t entry;        // 1-based entry number
    const char* path;      // the entry's image path
    int32_t origin_u, origin_v;
    uint16_t tex_width, tex_height;
    int32_t clip_u, clip_v;
    uint16_t clip_width, clip_height;
};
struct PageCandidateCacheEntry {
    DrawTextureArea draw;
    uint32_t st = 0;
    int32_t result = 0;
    std::vector<ReplacementCandidate> candidates;
};

// VRAM cells of 32 x 32 words (32 columns, 16 rows) that something of a list may touch: a
// superset, rebuilt whenever the list is walked. A VRAM write that touches none of a list's
// cells skips that list.
using HdCellMask = std::bitset<512>;

struct PackRoot {
    // ---- from the scan ----
    std::string root_path;         // absolute, lexically normal, UTF-8
    std::string canonical_root;    // root_path with links resolved (empty when it does not exist)
    std::string warning_text;      // warnings joined with "; ", about 2 KiB at most
    std::string replacements_dir;
    std::string dumps_dir;
    std::vector<ReplacementEntry> entries;
    HdHashIndex upload_index[3];   // per format: texel hash -> texupload entries
    HdPageIndex page_index[3];     // per format: rectangle -> texpage entries by hash
    std::unordered_map<std::string, uint32_t> key_index;  // key text -> entry index
    uint64_t ignored_count = 0;
    uint64_t ambiguous_count = 0;

    // ---- options (config.yaml) ----
    uint16_t int_options[k_hd_int_option_count];
    uint8_t bool_options[k_hd_bool_option_count];
    uint64_t hash_cache_entries = 256;     // MaxHashCacheEntries
    uint64_t snapshot_budget = k_hd_max_budget;  // MaxHashCacheVRAMUsageMB in bytes
    uint64_t decode_budget = k_hd_max_budget;    // MaxReplacementCacheVRAMUsage in bytes

    // ---- VRAM tracking (dump tracking) ----
    std::vector<UploadRegion> regions;
    std::vector<PageSourceRef> page_sources;
    std::deque<HdSourcePtr> pending_sources;  // creation order
    uint64_t pending_source_bytes = 0;
    uint64_t pending_palette_records = 0;
    uint64_t dumps_queued = 0;
    uint64_t generation = 1;
    std::string dump_error;
    uint32_t checkpoint_calls = 0;
    int64_t next_checkpoint = 0;           // steady clock, nanoseconds
    std::vector<CopyConversion> copy_conversions;
    bool copy_pending = false;
    std::shared_ptr<DumpHistory> dump_history;
    std::deque<RectHashEntry> rect_hash_cache;
    std::deque<PageCandidateCacheEntry> page_candidate_cache;
    bool page_budget_warned = false;
    // Incremental bookkeeping: which cells each list may touch, and whether some pending
    // Source may have lost its last reference since the last retirement walk.
    HdCellMask region_cells, page_source_cells, hash_cache_cells, page_cache_cells;
    bool retire_due = false;

    // ---- the worker (dump writing and image decoding), under worker_mutex ----
    std::mutex worker_mutex;
    std::condition_variable worker_cv;
    PlatformThread* worker_thread = nullptr;  // null until first started
    bool worker_stop = false;
    bool worker_busy = false;
    std::string writer_error;
    std::deque<DumpJob> dump_queue;
    uint64_t queued_dump_bytes = 0;
    std::unordered_map<uint64_t, DecodeRecord, HdIdentityHash> decode_records;
    std::deque<uint64_t> decode_requests;
    uint64_t decoded_bytes = 0;
    uint64_t decode_clock = 0;
    uint64_t decoded_images = 0;
    uint64_t decode_evictions = 0;
};

// ---- scan and index ----

// Owner of a PackRoot: hd_pack_free (pending dumps written, the worker stopped) when it goes.
void hd_pack_free(PackRoot* pack);
struct PackRootFree {
    void operator()(PackRoot* pack) const { hd_pack_free(pack); }
};
using PackRootPtr = std::unique_ptr<PackRoot, PackRootFree>;

// Scans a texture-pack root into a new PackRoot (*out, null first). False with the reason in
// error (cut to size) when the root is unset or not a folder, or the folder exceeds a limit.
bool hd_scan_pack_root(const char* root, PackRootPtr* out, char* error, size_t size);
// An empty PackRoot with the default options, a fresh DumpHistory, generation 1 and the first
// dump checkpoint one second ahead.
void hd_pack_root_init(PackRoot* pack);
// Stops the worker (it writes the queued dumps first) and releases everything. Not on the worker.
void hd_pack_root_destroy(PackRoot* pack);
// Records one warning: always counted, joined into warning_text while it is at most 2,047 bytes.
void hd_pack_warn(PackRoot* pack, const std::string& text);
// Adds one replacement. A key already present marks its entry ambiguous and drops the path.
// Throws std::length_error with the limit's message past 262,144 entries.
void hd_pack_add_entry(PackRoot* pack, const ReplacementKey& key, const std::string& path);
// ".png", ".jpg", ".jpeg" or ".webp", any letter case.
bool hd_has_image_extension(const std::string& path);

// ---- config.yaml ----

// Reads <root_path>/config.yaml into the pack's options and aliases (warnings for everything it
// cannot use). Called by the scan after the files are indexed; throws only on the entry limit.
void hd_read_pack_config(PackRoot* pack);
std::string hd_yaml_trim(const std::string& text);
std::string hd_yaml_scalar(const std::string& text);
// A path with a drive ("C:" and a separator) or a server ("//host") root.
bool path_is_rooted(const std::string& path);

// ---- VRAM tracking ----

// The VRAM rectangle (in words) a draw samples; false for an invalid draw.
bool hd_draw_texel_rect(const DrawTextureArea* draw, HdRect* out);
// The area of a textured draw from its GPU words: the draw-mode (texture page) word, the palette
// position, the texel bounds (0..255) and the texture-window word, whose mask and offset are
// applied to every texel of the bounds. False for depth 3 or bounds outside 0..255.
bool hd_draw_area_build(uint32_t page_word, int32_t clut_x, int32_t clut_y, int32_t u_min, int32_t v_min,
                        int32_t u_max, int32_t v_max, uint32_t window_word, const uint16_t* vram,
                        uint64_t vram_words, DrawTextureArea* out);
HdSourcePtr hd_source_snapshot(PackRoot* pack, const HdRect& rect, const uint16_t* vram, uint8_t kind);
int hd_dump_on_upload(PackRoot* pack, uint32_t x, uint32_t y, uint32_t w, uint32_t h, const uint16_t* vram,
                      uint64_t vram_words);
void hd_dump_forget_rect(PackRoot* pack, uint32_t x, uint32_t y, uint32_t w, uint32_t h);
int hd_dump_on_copy_begin(PackRoot* pack, uint32_t sx, uint32_t sy, uint32_t dx, uint32_t dy, uint32_t w,
                          uint32_t h, const uint16_t* vram, uint64_t vram_words);
int hd_dump_on_copy_end(PackRoot* pack, const uint16_t* vram, uint64_t vram_words);
void hd_dump_reset(PackRoot* pack);
bool hd_dump_preserve_tracking(PackRoot* fresh, PackRoot* old);
void hd_dump_retire_sources(PackRoot* pack);
// Entries of the candidate caches, added through these so the caches stay indexed.
void hd_rect_hash_cache_put(PackRoot* pack, const RectHashEntry& entry);
void hd_page_cache_put(PackRoot* pack, PageCandidateCacheEntry entry);
void hd_page_cache_clear(PackRoot* pack);
// A new whole-page snapshot joins the page-source list; a record's palette row is noted for it.
void hd_page_source_add(PackRoot* pack, const PageSourceRef& ref);
void hd_page_source_mark_clut(PackRoot* pack, uint32_t mode, uint32_t clut_x, uint32_t clut_y, uint32_t entries);

// ---- dump authoring ----

// Records one textured draw: 1 a palette record was added or changed, 0 nothing new, -1 with the
// error text in the buffer (dumping has failed for the pack).
int hd_dump_on_textured_draw(PackRoot* pack, const DrawTextureArea* draw, int semi_transparent, char* error,
                             size_t size);
// Dumps every pending record and waits until the worker has written them: 1, or -1 with a text.
int hd_dump_finalize(PackRoot* pack, char* error, size_t size);
// Dumps what is new since the last finalisation, keeping the records: 1, or -1 with a text.
int hd_dump_checkpoint(PackRoot* pack, char* error, size_t size);
// Forgets which keys were dumped and clears the authoring and writer errors.
void hd_dump_history_reset(PackRoot* pack);
bool hd_source_finalize(PackRoot* pack, const HdSourcePtr& source, bool keep_records);
uint8_t hd_source_add_palette_record(PackRoot* pack, const HdSourcePtr& source, const HdRect& rect,
                                     const DrawTextureArea* draw, int semi_transparent);
// The RGBA image of a key's texels as a dump writes it (colour widened from 5 bits, alpha from
// the transparency rules).
void hd_dump_image(const Source& source, const PaletteRecord& record, const HdRect& region, bool force_alpha,
                   Image* out);

// ---- the worker: dump writing and replacement decoding ----

// Starts the worker if it is not running; call with worker_mutex held. False when the thread
// cannot be created.
bool hd_worker_start_locked(PackRoot* pack);
// 1 the entry's image is ready, 0 queued or being decoded (ask again), -1 not available.
int hd_request_decode(PackRoot* pack, uint64_t entry);
// 1 with the view filled, 0 not ready, -1 failed or bad arguments.
int hd_decoded_image_get(PackRoot* pack, uint64_t entry, ImageView* view);
void hd_decoded_image_release(ImageView* view);
void hd_set_decode_budget(PackRoot* pack, uint64_t bytes);
// Writes one dump job now (the worker's step); the error text, empty on success or when the file
// already existed.
std::string hd_write_dump_png(const DumpJob& job);

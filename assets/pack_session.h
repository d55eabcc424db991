// The texture-pack session: the one open pack (a texture-pack root, and an HD asset root when
// the folder has that layout), its switches, counters and composition cache; the upload tracker
// of HD asset roots, the replacement candidate search, the replacement lookup the OpenGL
// renderer asks, composed images and the residency blobs of save states. What other folders
// call is in assets/assets.h; this header is for assets/ and its tests.
//
// Threads: the session is created, replaced and destroyed on the emulation thread; hooks and
// lookups run on the thread that draws. Nothing here takes a lock of its own (the decode caches
// have theirs).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "assets/asset_root.h"
#include "assets/assets.h"
#include "assets/texture_pack.h"

// ---- composed replacement images ----
struct Composition {
    std::vector<uint64_t> key;
    std::vector<uint8_t> pixels;  // RGBA8
    uint32_t width = 0, height = 0;
    uint64_t id = 0;              // bit 63 set: never equal to an entry number
    uint64_t last_use = 0;
    uint64_t ready_mask = 0;      // bit i: candidate i contributed an image
};
using HdCompositionPtr = std::shared_ptr<Composition>;
constexpr uint32_t k_hd_max_compositions = 256;
constexpr uint64_t k_hd_max_composition_bytes = 64ull << 20;
constexpr uint32_t k_hd_max_composition_side = 8192;

// ---- the session ----
struct HdUploadRect {
    uint16_t x, y, w, h;
};
constexpr uint32_t k_hd_max_remembered = 256;
constexpr uint64_t k_hd_max_remembered_words = 524288;
constexpr size_t k_hd_max_diag_history = 64;

struct TexturePackSession {
    std::string root_path;
    std::unique_ptr<AssetRoot> asset_root;
    PackRootPtr pack_root;
    bool replacements = false;
    bool dump = false;
    bool dump_failed = false;
    bool copy_pending = false;
    std::vector<HdCompositionPtr> compositions;
    uint64_t composition_bytes = 0;
    uint64_t composition_clock = 0;
    std::string diagnostic;
    // Texts handed out by hd_diag: the newest entry stays valid until the next hd_diag call,
    // older ones until the bound drops them.
    std::deque<std::string> diag_history;
    std::vector<HdUploadRect> remembered;
    uint64_t draw_queries = 0, matched_draws = 0, ready_draws = 0, applied_draws = 0;
    uint64_t composition_hits = 0, composition_builds = 0, composition_pixels = 0;
    uint64_t gl_uploads = 0, gl_evictions = 0;
};

// The active session (null when no pack is open), the VRAM image the hooks read, the replay
// flag and the generation (grows at every install or close).
TexturePackSession* hd_session();
const uint16_t* hd_vram();
bool hd_replay_active();
uint64_t hd_generation();

bool hd_reload_pack(char* error, size_t size);
void hd_set_dump(int on);
int hd_replacements_active();
void hd_reset_tracking();


struct PackStats {
    const char* root;
    const char* notes;
    uint64_t replacement_count, ambiguous_count, ignored_count, dumps_queued;
    uint64_t pending_dump_sources, pending_palette_records, pending_source_bytes;
    uint64_t decoded_images, decode_evictions, decoded_bytes;
};
void hd_pack_stats(PackRoot* pack, PackStats* out);
struct AssetStats {
    const char* root_text;
    const char* replacement_dir_text;
    uint64_t png_count, replacement_count, duplicate_count, hashes_count;
};
void hd_asset_stats(const AssetRoot* root, AssetStats* out);
bool hd_pack_linear_filter(const PackRoot* pack);

// ---- upload tracker (HD asset roots) ----
uint32_t hd_crc32_texels(const uint16_t* texels, size_t count);
uint32_t hd_palette_crc32(const uint16_t* vram, size_t vram_words, uint32_t x, uint32_t y, uint32_t depth);
bool hd_tracker_add_upload(AssetRoot* root, uint32_t x, uint32_t y, uint32_t w, uint32_t h, const uint16_t* texels,
                           size_t count, uint32_t* crc_out);
void hd_tracker_clip(AssetRoot* root, uint32_t x, uint32_t y, uint32_t w, uint32_t h);
void hd_tracker_clear(AssetRoot* root);
void hd_tracker_rebuild_index(AssetRoot* root);
void hd_tracker_collect(const AssetRoot* root, const std::vector<HdRect>& rects, std::vector<uint64_t>* out);
bool hd_asset_knows_upload(const AssetRoot* root, uint32_t crc);
uint64_t hd_tracked_upload_count(const AssetRoot* root);
// The rectangle split at the VRAM edges (up to four parts, in the tracker's order).
int hd_split_at_vram_edges(uint32_t x, uint32_t y, uint32_t w, uint32_t h, UploadPiece out[4]);

// HDT1 blobs of the tracker (heap blocks released with free).
bool hd_tracker_serialize(const AssetRoot* root, uint8_t** blob, size_t* size);
bool hd_tracker_parse(const uint8_t* blob, size_t size, uint64_t* next_id,
                      std::vector<std::unique_ptr<TrackedUpload>>* list);
bool hd_tracker_restore(AssetRoot* root, const uint8_t* blob, size_t size);
uint32_t hd_asset_identity(const AssetRoot* root);
int hd_export_residency(uint8_t** blob, size_t* size);
int hd_import_residency(const uint8_t* blob, size_t size);

// ---- hooks ----

// ---- candidates, lookup, asset images, compositions ----
int hd_page_candidates(PackRoot* pack, const DrawTextureArea* draw, uint32_t st, ReplacementCandidate* out,
                       size_t capacity, size_t* count);

struct ReplacementHolder {
    ImageView asset_view;
    ImageView pack_view;
    HdCompositionPtr composition;
};
struct HdTextureResult {
    const uint8_t* pixels;
    uint32_t width, height, stride;
    uint64_t identity, generation;
    int32_t origin_u, origin_v, extent_u, extent_v;
    int32_t kind;
    ReplacementHolder* holder;
};
int hd_query_replacement(uint32_t page_word, int32_t clut_x, int32_t clut_y, const HdTexelRect* bounds,
                         uint32_t window, int32_t semi, HdTextureResult* out);
int hd_lookup_replacement(uint32_t page_word, int32_t clut_x, int32_t clut_y, const HdTexelRect* bounds,
                          uint32_t window, int32_t semi, HdTextureResult* out, bool probe);
void hd_release_replacement(HdTextureResult* result);

struct HdAssetMatch {
    uint64_t key;  // first half in the low 32 bits, second in the high 32, as AssetEntry keys store them
    const char* path;
    const char* hashes_value;
    uint64_t upload_id;
    uint16_t upload_width, upload_height;
    uint16_t offset_x, offset_y;
};
int hd_asset_lookup(const AssetRoot* root, const DrawTextureArea* area, HdAssetMatch* out);

int hd_asset_request_decode(AssetRoot* root, uint32_t first, uint32_t second);
int hd_asset_get_image(AssetRoot* root, uint32_t first, uint32_t second, ImageView* view);
void hd_asset_release_image(ImageView* view);
void hd_asset_set_decode_budget(AssetRoot* root, uint64_t bytes);
// Stops and joins the decode worker (hd_asset_root_destroy calls it).
void hd_asset_decode_stop(AssetRoot* root);

void hd_build_composition_key(std::vector<uint64_t>* key, const DrawTextureArea* area,
                              const ReplacementCandidate* candidates, size_t count, uint16_t palette[256]);
HdCompositionPtr hd_find_composition(const std::vector<uint64_t>& key, uint64_t mask);
HdCompositionPtr hd_build_composition(const DrawTextureArea* area, const ReplacementCandidate* candidates,
                                      const ImageView* views, size_t count, std::vector<uint64_t> key,
                                      const uint16_t palette[256]);

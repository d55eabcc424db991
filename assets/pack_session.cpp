// The texture-pack session: opening, reloading and closing the one active pack, the dump switch,
// tracking resets, the diagnostics record and the counters the OpenGL renderer feeds.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <system_error>

#include "assets/pack_common.h"
#include "assets/pack_session.h"
#include "diag/crash.h"
#include "gpu/renderer.h"
#include "render_gl/render_gl.h"

namespace fs = std::filesystem;

namespace {
// Owned here: hd_open_pack and hd_close_pack pass the session they take out of it to destroy. It
// is null while no pack is open.
TexturePackSession* g_session = nullptr;
// Borrowed, not owned: the image behind it must outlive its use here, and it may be null.
const uint16_t* g_vram = nullptr;
bool g_replay = false;
// Grows after a successful install and on every hd_close_pack, even one that finds no session. A
// failed open leaves it alone.
uint64_t g_generation = 0;
bool g_exit_handler = false;

// Lookups the OpenGL renderer makes (replacement_lookup.cpp).
int32_t gl_lookup(int32_t texpage, int32_t clut, uint32_t twin, int32_t semi, const int32_t bounds[4], GlHdImage* out);
void gl_release(GlHdImage* image);

// Accepts null, which the first install, a close without a session and an early failure in
// hd_open_pack all pass.
void destroy(TexturePackSession* s)
{
    if (!s) return;
    // This stops and joins the decode worker, so it must come before delete, which frees the
    // AssetRoot that worker uses.
    if (s->asset_root) hd_asset_root_destroy(s->asset_root.get());
    delete s;
}

// At process exit the session's dumps are written and its threads joined, unless the process is
// ending after a fatal halt: then its state is not trusted and nothing is waited for.
void exit_handler()
{
    TexturePackSession* s = g_session;
    g_session = nullptr;
    if (!s || crash_fatal_reason.load() != nullptr) return;
    destroy(s);
}

bool name_is(const fs::path& p, const char* name) { return p.filename().string() == name; }

bool ends_with(const std::string& text, const std::string& tail)
{
    // The size test must come first: with a shorter text the unsigned subtraction would wrap and
    // compare would throw std::out_of_range.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool is_asset_layout(const fs::path& root)
{
    // The error_code overloads make a path that cannot be inspected count as "no Hashes.ini"
    // instead of throwing.
    std::error_code ec;
    fs::path normal = root.lexically_normal();
    // A trailing separator leaves an empty last component: "packs/foo/" becomes "packs/foo" here,
    // so that parent_path below really steps up to "packs".
    if (!normal.has_filename()) normal = normal.parent_path();
    if (fs::exists(normal / "Hashes.ini", ec)) return true;
    if (fs::exists(normal.parent_path() / "Hashes.ini", ec)) return true;
    return ends_with(normal.filename().string(), "-texture-replacements");
}

}  // namespace

TexturePackSession* hd_session() { return g_session; }
const uint16_t* hd_vram() { return g_vram; }
bool hd_replay_active() { return g_replay; }
uint64_t hd_generation() { return g_generation; }

// Builds a complete session in `fresh` and swaps it in only at the end, so a failure on the way
// destroys `fresh` and leaves the old session installed. An empty root with both switches off is a
// request to close, and succeeds.
bool hd_open_pack(const char* root, bool replacements, bool dump, char* error, size_t size)
{
    if (error && size > 0) error[0] = 0;
    if (!root || !*root) {
        if (!replacements && !dump) {
            hd_close_pack();
            return true;
        }
        hd_copy_error(error, size, "Select an external texture-pack directory.");
        return false;
    }
    // The flag keeps the handler registered once per process, however many packs are opened.
    if (!g_exit_handler) {
        g_exit_handler = true;
        std::atexit(exit_handler);
    }
    // Declared outside the try so that the catch block can destroy a half-built session; it is
    // still null if the allocation itself throws.
    TexturePackSession* fresh = nullptr;
    try {
        fresh = new TexturePackSession;
        fresh->root_path = root;
        fresh->replacements = replacements;
        fresh->dump = dump;
        const fs::path root_path = fs::u8path(root);
        // 3. The HD asset root layout, whose import failure is fatal; any other folder may still
        // import as one.
        if (is_asset_layout(root_path)) {
            if (!hd_import_asset_root(root, &fresh->asset_root, error, size)) {
                destroy(fresh);
                return false;
            }
        } else {
            // A failed trial import is no error here, so its message goes to a local buffer and
            // not to the caller. Resetting asset_root matters, because later code takes a non-null
            // pointer to mean the asset layout.
            char quiet[256];
            if (!hd_import_asset_root(root, &fresh->asset_root, quiet, sizeof quiet)) fresh->asset_root.reset();
        }
        // 4. A texture-pack root that is dumped to gets its folders; one only read from is left
        // as it is (it may be read-only).
        if (!fresh->asset_root && dump) {
            fs::path folder = root_path.lexically_normal();
            if (!folder.has_filename()) folder = folder.parent_path();
            // Steps out of a chosen "replacements" folder: "pack/replacements" becomes "pack", so
            // the folders made are "pack/replacements" and "pack/dumps", not a nested pair.
            // Existing folders are no error; a failure to create one throws and ends in the catch
            // below.
            if (name_is(folder, "replacements")) folder = folder.parent_path();
            fs::create_directories(folder / "replacements");
            fs::create_directories(folder / "dumps");
        }
        // 5.
        if (!hd_scan_pack_root(root, &fresh->pack_root, error, size)) {
            destroy(fresh);
            return false;
        }
        // 6. Replacing a session: its dumps are written first; a reload of the same folder keeps
        // what the trackers know.
        if (TexturePackSession* old = g_session) {
            clear_hd_texture_cache();
            char text[256] = "";
            // A negative result means the dumps could not be written. The old session then stays
            // active, and the text is kept in its diagnostic for hd_diag as well as returned to
            // the caller.
            if (hd_dump_finalize(old->pack_root.get(), text, sizeof text) < 0) {
                old->diagnostic = text;
                hd_copy_error(error, size, text);
                destroy(fresh);
                return false;
            }
            // The folders are compared as text, so "pack" and "pack/" count as different and
            // tracking starts empty. Tracking is also dropped when the old session had both
            // switches off.
            if ((old->replacements || old->dump) && old->root_path == fresh->root_path) {
                if (!hd_dump_preserve_tracking(fresh->pack_root.get(), old->pack_root.get())) {
                    hd_copy_error(error, size, "Could not preserve texture-upload tracking during reload.");
                    destroy(fresh);
                    return false;
                }
                // The asset tracker moves as a serialized blob, and only when both sessions have
                // an asset root to read it from and restore it into.
                if (old->asset_root && fresh->asset_root) {
                    uint8_t* blob = nullptr;
                    size_t blob_size = 0;
                    if (!hd_tracker_serialize(old->asset_root.get(), &blob, &blob_size)) {
                        hd_copy_error(error, size, "Could not save Beetle texture-upload tracking during reload.");
                        destroy(fresh);
                        return false;
                    }
                    const bool restored = hd_tracker_restore(fresh->asset_root.get(), blob, blob_size);
                    // The blob is a malloc block owned by this function; it is freed before the
                    // result is tested so that both outcomes release it.
                    std::free(blob);
                    if (!restored) {
                        hd_copy_error(error, size, "Could not restore Beetle texture-upload tracking during reload.");
                        destroy(fresh);
                        return false;
                    }
                    fresh->remembered = old->remembered;
                }
            }
        }
    } catch (const std::exception& e) {
        hd_copy_error(error, size, e.what());
        destroy(fresh);
        return false;
    }
    // 7.-8.
    set_hd_texture_mode(fresh->replacements ? 1 : fresh->dump ? 1 : 0);
    clear_hd_texture_cache();
    gl_set_hd_lookup(gl_lookup, gl_release);
    TexturePackSession* old = g_session;
    // The new session is installed before the old one is destroyed, so hd_session never returns
    // one that is being torn down. Every installed session has a pack_root, since the scan above
    // runs for asset layouts too; later code uses it without a null check.
    g_session = fresh;
    ++g_generation;
    destroy(old);
    // 9.
    PackStats ps;
    hd_pack_stats(fresh->pack_root.get(), &ps);
    size_t count = size_t(ps.replacement_count), ambiguous = size_t(ps.ambiguous_count);
    if (fresh->asset_root) {
        AssetStats as;
        hd_asset_stats(fresh->asset_root.get(), &as);
        // For an asset layout these two counts replace those of the pack scan, while the ignored
        // count printed below still comes from the scan.
        count = size_t(as.replacement_count);
        ambiguous = size_t(as.duplicate_count);
    }
    std::printf("korvinale: texture pack '%s': %zu replacements, %zu ambiguous, %zu ignored\n", fresh->root_path.c_str(),
                count, ambiguous, size_t(ps.ignored_count));
    std::fflush(stdout);
    if (ps.notes && *ps.notes) std::fprintf(stderr, "korvinale: texture pack: %s\n", ps.notes);
    return true;
}

bool hd_reload_pack(char* error, size_t size)
{
    if (!g_session) {
        hd_copy_error(error, size, "No texture-pack session is active.");
        return false;
    }
    // A copy, because hd_open_pack destroys the session that owns this string before it returns.
    // The unchanged text also makes the open count as the same folder, which lets tracking
    // survive.
    const std::string root = g_session->root_path;
    return hd_open_pack(root.c_str(), g_session->replacements, g_session->dump, error, size);
}

void hd_close_pack()
{
    set_hd_texture_mode(0);
    clear_hd_texture_cache();
    // The global is cleared before the session is destroyed, and the texture mode and cache before
    // that, so nothing reaches the session through them during teardown.
    TexturePackSession* old = g_session;
    g_session = nullptr;
    destroy(old);
    ++g_generation;
}

void hd_set_dump(int on)
{
    TexturePackSession* s = g_session;
    const bool want = on != 0;
    if (!s || s->dump == want) return;
    // The render thread may be drawing from the session: hold the context while it changes.
    glrt_acquire_direct("hd_set_dump");
    // With both switches off hd_hooks_active was false, so what the trackers hold may no longer
    // match VRAM. With replacements on, the hooks were already active and the tracking is kept.
    if (want && !s->replacements) hd_reset_tracking();
    if (!want) {
        char text[256] = "";
        // On failure s->dump stays true, so a later hd_set_dump(0) passes the early return and
        // tries again. Until then hd_diag reports dump as 0 because of dump_failed.
        if (hd_dump_finalize(s->pack_root.get(), text, sizeof text) < 0) {
            s->diagnostic = text;
            s->dump_failed = true;
            return;
        }
    }
    // Uses `want` because s->dump is updated only on the next line; replacements alone keep the
    // mode at 1.
    set_hd_texture_mode(want || s->replacements ? 1 : 0);
    s->dump = want;
    s->dump_failed = false;
}

void hd_diag(HdDiag* out)
{
    if (!out) return;
    *out = HdDiag{};
    // Both strings are non-null even without a session. With one, root points into the session and
    // is valid only until that session is replaced or closed.
    out->root = "";
    out->diagnostic = "";
    TexturePackSession* s = g_session;
    if (!s) return;
    glrt_acquire_direct("hd_diag");
    out->draw_queries = s->draw_queries;
    out->matched_draws = s->matched_draws;
    out->ready_draws = s->ready_draws;
    out->applied_draws = s->applied_draws;
    out->composition_hits = s->composition_hits;
    out->composition_builds = s->composition_builds;
    out->composition_pixels = s->composition_pixels;
    out->gl_uploads = s->gl_uploads;
    out->gl_evictions = s->gl_evictions;
    PackStats ps;
    hd_pack_stats(s->pack_root.get(), &ps);
    out->root = s->root_path.c_str();
    out->replacements = s->replacements ? 1 : 0;
    out->active = s->replacements ? 1 : s->dump ? 1 : 0;
    out->dump = s->dump && !s->dump_failed ? 1 : 0;
    out->format = s->asset_root ? 1 : 2;
    out->dumped_textures = ps.dumps_queued;
    out->replacement_count = ps.replacement_count;
    if (s->asset_root) {
        AssetStats as;
        hd_asset_stats(s->asset_root.get(), &as);
        out->replacement_count = as.replacement_count;
    }
    out->pending_dump_sources = ps.pending_dump_sources;
    out->decoded_images = ps.decoded_images;
    out->decode_evictions = ps.decode_evictions;
    out->decoded_bytes = ps.decoded_bytes;
    std::string text = ps.notes ? ps.notes : "";
    // Notes "a" and diagnostic "b" give "a; b"; the separator is left out when there are no notes.
    if (!s->diagnostic.empty()) text += (text.empty() ? "" : "; ") + s->diagnostic;
    // An unchanged text is not stored again, so repeated polling returns the same pointer and does
    // not push older texts out. The first call stores even an empty text, which keeps back() below
    // valid. A deque's push_back and pop_front leave the other elements in place, so earlier
    // pointers survive until their own entry is dropped.
    if (s->diag_history.empty() || s->diag_history.back() != text) {
        s->diag_history.push_back(text);
        while (s->diag_history.size() > k_hd_max_diag_history) s->diag_history.pop_front();
    }
    out->diagnostic = s->diag_history.back().c_str();
}

bool hd_dump_active() { return g_session && g_session->dump; }
bool hd_hooks_active() { return g_session && (g_session->replacements || g_session->dump); }
int hd_replacements_active() { return g_session && g_session->replacements ? 1 : 0; }

void hd_reset_tracking()
{
    TexturePackSession* s = g_session;
    if (!s) return;
    clear_hd_texture_cache();
    s->compositions.clear();
    // The byte total must go to zero together with the list it measures. A composition still held
    // by a ReplacementHolder lives on through its shared pointer.
    s->composition_bytes = 0;
    s->copy_pending = false;
    if (s->asset_root) hd_tracker_clear(s->asset_root.get());
    hd_dump_reset(s->pack_root.get());
}

void hd_count_applied_draw()
{
    if (g_session) ++g_session->applied_draws;
}

void hd_count_gl_texture(int evicted)
{
    if (!g_session) return;
    if (evicted) ++g_session->gl_evictions;
    else ++g_session->gl_uploads;
}

void hd_set_replay_active(int flag) { g_replay = flag != 0; }
void hd_set_vram(const uint16_t* vram) { g_vram = vram; }

void hd_on_renderer_init(VramImage* vram)
{
    hd_set_vram(vram ? &vram->px[0][0] : nullptr);
    // The tracked uploads describe the previous image's contents, so they are dropped once the
    // pointer has changed.
    if (g_session) hd_reset_tracking();
}

void hd_pack_stats(PackRoot* pack, PackStats* out)
{
    if (!out) return;
    *out = PackStats{};
    out->root = "";
    out->notes = "";
    if (!pack) return;
    out->root = pack->root_path.c_str();
    // Ambiguous entries are included: 100 entries of which 4 are ambiguous report 100 and 4.
    // hd_asset_stats subtracts its duplicates instead.
    out->replacement_count = pack->entries.size();
    out->ambiguous_count = pack->ambiguous_count;
    out->ignored_count = pack->ignored_count;
    out->dumps_queued = pack->dumps_queued;
    // Counts only dirty sources that this pack still owns; two such sources with 3 and 1 records
    // add 2 sources and 4 palette records.
    for (const HdSourcePtr& src : pack->pending_sources)
        if (src && src->owner == pack && src->dirty) {
            ++out->pending_dump_sources;
            out->pending_palette_records += src->records.size();
        }
    out->pending_source_bytes = pack->pending_source_bytes;
    std::string writer_error;
    {
        // The lock covers just the fields shared with the worker. The error text is copied so that
        // the string building below runs outside it.
        std::lock_guard<std::mutex> lock(pack->worker_mutex);
        out->decoded_images = pack->decoded_images;
        out->decode_evictions = pack->decode_evictions;
        out->decoded_bytes = pack->decoded_bytes;
        writer_error = pack->writer_error;
    }
    // The text must outlive the call, so it sits in one string per thread. The next hd_pack_stats
    // call on the same thread overwrites it, even for another pack, so callers must use or copy
    // out->notes before then.
    static thread_local std::string notes;
    notes = pack->warning_text;
    if (!pack->dump_error.empty()) notes += "; " + pack->dump_error;
    if (!writer_error.empty()) notes += "; " + writer_error;
    out->notes = notes.c_str();
}

void hd_asset_stats(const AssetRoot* root, AssetStats* out)
{
    if (!out) return;
    *out = AssetStats{};
    out->root_text = "";
    out->replacement_dir_text = "";
    if (!root) return;
    out->root_text = root->root_text.c_str();
    out->replacement_dir_text = root->replacement_dir_text.c_str();
    out->png_count = root->png_count;
    // With 100 entries and 4 duplicates this gives 96.
    out->replacement_count = root->asset_entries.size() - root->duplicate_count;
    out->duplicate_count = root->duplicate_count;
    out->hashes_count = root->hashes_count;
}

bool hd_pack_linear_filter(const PackRoot* pack)
{
    return pack && pack->bool_options[k_hd_opt_replacement_scale_linear_filter] != 0;
}

// ---- the OpenGL renderer's lookup ----
// The renderer releases each image it was given at the end of the same draw, before its next
// lookup; the result whose holder keeps the pixels alive waits here until then.
namespace {
// At most one result is lent at a time. It starts zeroed, so the release at the top of the first
// gl_lookup sees no holder.
HdTextureResult g_lent = {};

int32_t gl_lookup(int32_t texpage, int32_t clut, uint32_t twin, int32_t semi, const int32_t bounds[4], GlHdImage* out)
{
    if (!out || !bounds) return 0;
    *out = GlHdImage{};
    // Drops the previous result even if gl_release was not called for it, since g_lent is
    // overwritten below and its holder would be lost.
    hd_release_replacement(&g_lent);
    const HdTexelRect rect{bounds[0], bounds[1], bounds[2], bounds[3]};
    HdTextureResult r;
    // The CLUT word holds x in units of 16 in its low 6 bits and y in the 9 bits above: 0x7A05
    // gives x = 5 * 16 = 80 and y = 488. On a miss the caller gets a zeroed image and nothing is
    // lent.
    if (!hd_query_replacement(uint32_t(texpage), (clut & 63) * 16, (clut >> 6) & 511, &rect, twin, semi, &r)) return 0;
    out->pixels = r.pixels;
    out->width = int32_t(r.width);
    out->height = int32_t(r.height);
    out->pitch = int32_t(r.stride);
    out->origin_x = float(r.origin_u);
    out->origin_y = float(r.origin_v);
    out->extent_w = float(r.extent_u);
    out->extent_h = float(r.extent_v);
    out->source_key = r.identity;
    out->hash_key = r.generation;
    out->mode = r.kind;
    out->value_a = int32_t(r.width);
    out->value_b = int32_t(r.height);
    // Hands the holder over to g_lent, which keeps out->pixels alive; r must not be released as
    // well.
    g_lent = r;
    return 1;
}

void gl_release(GlHdImage* image)
{
    // Releases whatever is lent, without looking at which image was passed, so it relies on the
    // one-image-at-a-time order.
    hd_release_replacement(&g_lent);
    if (image) *image = GlHdImage{};
}
}  // namespace

// The journal of VRAM writes outside an open render pass's rectangle: before such a write
// lands, the region of the hr surface (colour and stencil), of the raw 1x texture and of the
// CPU image is saved, so that the end of the pass can put all three back, newest first.
#include <cstdlib>
#include <cstring>

#include "render_gl/gl_draw.h"
#include "render_gl/gl_internal.h"
#include "render_gl/gl_pass.h"
#include "render_gl/gl_pass_internal.h"

namespace {

// Saves VRAM regions before they are overwritten during a pass and puts them back at its end.
// gl_pass_journal_open sets the pass rectangle, gl_pass_journal_write classifies a coming write
// and saves what it would destroy, and gl_pass_journal_restore_all replays the entries backwards.
// An entry holds the same region three times: scaled colour and stencil, raw texels and CPU rows.
// Textures and row buffers stay with their entry for reuse by later passes until
// gl_pass_journal_release.
PassJournal g_journal = {};
int32_t g_rect[4] = {};
uint64_t g_journaled = 0;

// The right and bottom edges are exclusive: a write at x = 64 of width 64 fits a rectangle from 0
// of width 128.
bool inside(const int32_t a[4], int32_t x, int32_t y, int32_t w, int32_t h)
{
    return x >= a[0] && y >= a[1] && x + w <= a[0] + a[2] && y + h <= a[1] + a[3];
}

} // namespace

// Returns 0 if nothing needs saving, 1 if rect must be saved and 2 if the write cannot be
// journaled. rect is rewritten to the part inside VRAM.
int pass_journal_classify(const PassJournal* j, const int32_t pass_rect[4], int32_t vram_w, int32_t vram_h,
                          int allowed, int32_t rect[4])
{
    int32_t x = rect[0], y = rect[1], w = rect[2], h = rect[3];
    if (!gl_clip_rect(&x, &y, &w, &h, vram_w, vram_h)) {
        rect[2] = rect[3] = 0;
        return 0;
    }
    rect[0] = x;
    rect[1] = y;
    rect[2] = w;
    rect[3] = h;
    if (inside(pass_rect, x, y, w, h)) return 0;
    if (!allowed) return 2;
    // A region inside one entry is already saved with its older contents. A write that straddles
    // two entries is saved again, which does no harm because the older entries are restored after
    // it.
    for (int i = 0; i < j->count; ++i) {
        const PassJournalEntry& e = j->entries[i];
        const int32_t a[4] = {e.x, e.y, e.w, e.h};
        if (inside(a, x, y, w, h)) return 0;
    }
    if (j->count >= k_pass_journal_entries) return 2;
    // The last free entry takes the whole of VRAM, so that later writes fall inside it and the
    // journal does not run full.
    if (j->count == k_pass_journal_entries - 1) {
        rect[0] = rect[1] = 0;
        rect[2] = vram_w;
        rect[3] = vram_h;
    }
    return 1;
}

// Packs the rows without gaps and returns the entry's index, or -1 with count unchanged.
int pass_journal_append(PassJournal* j, const uint16_t* vram, int32_t stride, int32_t x, int32_t y, int32_t w,
                        int32_t h)
{
    if (!j || !vram || j->count >= k_pass_journal_entries || w <= 0 || h <= 0) return -1;
    PassJournalEntry& e = j->entries[j->count];
    const size_t need = size_t(w) * size_t(h);
    // Capacity counts 16-bit pixels: 64 x 32 needs 2048 of them, 4096 bytes. If realloc fails, the
    // old buffer still belongs to the entry.
    if (need > e.capacity) {
        auto* p = static_cast<uint16_t*>(std::realloc(e.rows, need * 2));
        if (!p) return -1;
        e.rows = p;
        e.capacity = uint32_t(need);
    }
    for (int32_t r = 0; r < h; ++r)
        std::memcpy(e.rows + size_t(r) * w, vram + size_t(y + r) * stride + x, size_t(w) * 2);
    e.x = x;
    e.y = y;
    e.w = w;
    e.h = h;
    return j->count++;
}

// Going backwards matters where entries overlap: the oldest one holds the contents from before the
// pass and must land last. A null vram just empties the journal.
void pass_journal_restore(PassJournal* j, uint16_t* vram, int32_t stride)
{
    if (!j) return;
    for (int i = j->count - 1; i >= 0 && vram; --i) {
        const PassJournalEntry& e = j->entries[i];
        for (int32_t r = 0; r < e.h; ++r)
            std::memcpy(vram + size_t(e.y + r) * stride + e.x, e.rows + size_t(r) * e.w, size_t(e.w) * 2);
    }
    j->count = 0;
}

void pass_journal_free(PassJournal* j)
{
    if (!j) return;
    for (PassJournalEntry& e : j->entries) {
        std::free(e.rows);
        e.rows = nullptr;
        e.capacity = 0;
    }
    j->count = 0;
}

// Returns 0 when the write may go ahead and 1 when its region could not be saved. It must run
// before the write.
int gl_pass_journal_write(int32_t x, int32_t y, int32_t w, int32_t h)
{
    int32_t rect[4] = {x, y, w, h};
    const int c = pass_journal_classify(&g_journal, g_rect, k_gl_vram_w, k_gl_vram_h, 1, rect);
    if (c == 0) return 0;
    if (c == 2 || !g_gl.ready || !g_gl.vram || !gl_hold_context()) return 1;
    const int index = g_journal.count;
    PassJournalEntry& e = g_journal.entries[index];
    const int32_t s = g_gl.surface_scale;
    // Whatever can fail comes before the blits, and the entry counts once the append has taken it,
    // so a failure leaves no half-filled entry.
    if (!pass_backup_target(&e.hr_texture, &e.hr_depth, &e.hr_fbo, &e.hr_w, &e.hr_h, rect[2] * s, rect[3] * s,
                            GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE) ||
        !pass_backup_target(&e.raw_texture, nullptr, &e.raw_fbo, &e.raw_w, &e.raw_h, rect[2], rect[3], GL_R16UI,
                            GL_RED_INTEGER, GL_UNSIGNED_SHORT))
        return 1;
    // Pending batches and CPU writes are brought in first, so that the three copies show the same
    // moment.
    gl_flush_batches(8367, 8368);
    gl_upload_dirty_vram();
    if (pass_journal_append(&g_journal, g_gl.vram, k_gl_vram_w, rect[0], rect[1], rect[2], rect[3]) != index) return 1;
    gl_flush_window_queue();
    gl_pass_blit(g_gl.hr_fbo, e.hr_fbo, rect[0] * s, rect[1] * s, 0, 0, rect[2] * s, rect[3] * s,
         GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    gl_flush_window_queue();
    gl_pass_blit(g_gl.raw_fbo, e.raw_fbo, rect[0], rect[1], 0, 0, rect[2], rect[3], GL_COLOR_BUFFER_BIT);
    ++g_journaled;
    return 0;
}

void gl_pass_journal_open(int32_t x, int32_t y, int32_t w, int32_t h)
{
    // Entries not yet restored are dropped here; their buffers are kept.
    g_journal.count = 0;
    g_rect[0] = x;
    g_rect[1] = y;
    g_rect[2] = w;
    g_rect[3] = h;
}

void gl_pass_journal_restore_all()
{
    // The scale must be the one the entries were saved at, since it gives both the size and the
    // place of the scaled copy.
    const int32_t s = g_gl.surface_scale;
    for (int i = g_journal.count - 1; i >= 0; --i) {
        const PassJournalEntry& e = g_journal.entries[i];
        gl_pass_blit(e.hr_fbo, g_gl.hr_fbo, 0, 0, e.x * s, e.y * s, e.w * s, e.h * s,
             GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        gl_pass_blit(e.raw_fbo, g_gl.raw_fbo, 0, 0, e.x, e.y, e.w, e.h, GL_COLOR_BUFFER_BIT);
    }
    // This sets count to 0, so it has to follow the loop above.
    pass_journal_restore(&g_journal, g_gl.vram, k_gl_vram_w);
}

// A running total over all passes; opening a journal does not reset it.
uint64_t gl_pass_journal_count() { return g_journaled; }

void gl_pass_journal_release()
{
    for (PassJournalEntry& e : g_journal.entries) {
        if (e.hr_fbo) glDeleteFramebuffers(1, &e.hr_fbo);
        if (e.hr_texture) glDeleteTextures(1, &e.hr_texture);
        if (e.hr_depth) glDeleteRenderbuffers(1, &e.hr_depth);
        if (e.raw_fbo) glDeleteFramebuffers(1, &e.raw_fbo);
        if (e.raw_texture) glDeleteTextures(1, &e.raw_texture);
        e.hr_fbo = e.hr_texture = e.hr_depth = e.raw_fbo = e.raw_texture = 0;
        // With the sizes at 0, pass_backup_target builds new targets on the next use.
        e.hr_w = e.hr_h = e.raw_w = e.raw_h = 0;
    }
    pass_journal_free(&g_journal);
}

// Reading save-state images (see state_format.h): the header check against the running build,
// the structural pass over every chunk (sizes, encodings, inflation, each device's own check)
// and only then the apply pass, timed per kind of chunk.
#include "state/state_internal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include <zlib.h>

#include "core/bus.h"
#include "core/code_integrity.h"
#include "core/host_window.h"

namespace {

// Appends one reason, comma separated, while it fits whole.
void add_reason(char* out, size_t size, bool* any, const char* fmt, ...)
{
    *any = true;
    // The flag is set before this test, so a caller that passes no buffer still gets its refusal
    // and loses only the text.
    if (!out || size == 0) return;
    char one[96];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(one, sizeof one, fmt, ap);
    va_end(ap);
    const size_t used = std::strlen(out);
    const size_t sep = used ? 1 : 0;
    // A reason that does not fit is left out whole, yet a shorter one after it may still go in.
    // With 200 of 256 bytes used, a 60-character reason needs 262 and is dropped; one of 50 needs
    // 252 and is added.
    if (used + sep + std::strlen(one) + 1 > size) return;
    if (sep) std::strcat(out, ",");
    std::strcat(out, one);
}

// Overwrites the buffer where add_reason appends: the structural pass ends at its first refusal,
// so there is one reason to keep. Text that is too long is cut.
void set_reason(char* out, size_t size, const char* fmt, ...)
{
    if (!out || size == 0) return;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(out, size, fmt, ap);
    va_end(ap);
}

// Reads a header field by its position in SaveStateHeader (0 magic, 7 chunk_count, 8 layout)
// through memcpy, so the image needs no alignment. The caller has already made sure that 36 bytes
// are there.
uint32_t header_word(const uint8_t* image, int index) { return state_get_u32(image + 4 * index); }

// One chunk of the structural pass: where its (inflated) payload is and whether it is owned.
struct ChunkView {
    uint32_t id;
    // Points into the caller's image unless owned is set, so the image has to outlive the table.
    const uint8_t* data;
    size_t length;
    uint8_t* owned;  // inflated or aligned copy; freed after the load
};

// The count is of the rows filled so far, not the header's chunk count, which lets table_free
// clean up after a pass that stopped half way.
struct ChunkTable {
    ChunkView* rows = nullptr;
    uint32_t count = 0;
    double inflate_ms = 0;
};

// Works on an empty or partly built table, and a second call does nothing, because rows and count
// are reset.
void table_free(ChunkTable* t)
{
    for (uint32_t i = 0; i < t->count; ++i) std::free(t->rows[i].owned);
    std::free(t->rows);
    t->rows = nullptr;
    t->count = 0;
}

// Inflates an encoding-1 payload: a u32 raw length of 1..64 MiB, then a zlib stream that
// yields exactly that many bytes.
bool inflate_payload(const uint8_t* p, size_t n, ChunkView* row, char* why, size_t why_size)
{
    // Besides refusing a payload without its length word, this keeps n - 4 below from wrapping
    // around.
    if (n < 4) {
        set_reason(why, why_size, "chunk %u compressed payload of %zu bytes", unsigned(row->id), n);
        return false;
    }
    const uint32_t raw = state_get_u32(p);
    // Tested before the allocation, so a damaged length word cannot ask for more than 64 MiB.
    if (raw == 0 || raw > k_state_max_bytes) {
        set_reason(why, why_size, "chunk %u raw length %u", unsigned(row->id), unsigned(raw));
        return false;
    }
    uint8_t* out = static_cast<uint8_t*>(std::malloc(raw));
    if (!out) {
        set_reason(why, why_size, "chunk %u: no memory for %u bytes", unsigned(row->id), unsigned(raw));
        return false;
    }
    uLongf got = raw;
    // got goes in as the room available and comes back as the bytes produced. A stream that yields
    // more than raw fails in zlib; a shorter one returns Z_OK and is caught by the comparison,
    // such as 1000 bytes where 1024 were announced.
    if (uncompress(out, &got, p + 4, uLong(n - 4)) != Z_OK || got != raw) {
        std::free(out);
        set_reason(why, why_size, "chunk %u does not inflate to %u bytes", unsigned(row->id), unsigned(raw));
        return false;
    }
    // From here the row owns the buffer, so a later refusal of this chunk leaves the freeing to
    // table_free.
    row->data = out;
    row->length = raw;
    row->owned = out;
    return true;
}

// Payloads the devices read as 16- or 32-bit words start 8-byte aligned: a raw payload that
// does not is copied.
bool align_payload(ChunkView* row)
{
    // Inflated buffers come from malloc and are aligned already. Raw ones often are not: the first
    // payload starts at 36 + 16 = 52, which is 4 past a multiple of 8, so in an aligned image it
    // is copied.
    if (row->owned || (reinterpret_cast<uintptr_t>(row->data) & 7) == 0 || row->length == 0) return true;
    uint8_t* copy = static_cast<uint8_t*>(std::malloc(row->length));
    if (!copy) return false;
    std::memcpy(copy, row->data, row->length);
    row->data = copy;
    row->owned = copy;
    return true;
}

// The structural pass over the whole image after its header passed: every chunk read,
// inflated and checked, the required chunks present. Nothing is applied.
bool build_table(const uint8_t* image, size_t size, ChunkTable* t, char* why, size_t why_size)
{
    const uint32_t count = header_word(image, 7);
    if (count < 1 || count > k_state_max_chunks) {
        set_reason(why, why_size, "chunk_count=%u(want 1..%u)", unsigned(count), unsigned(k_state_max_chunks));
        return false;
    }
    // Zeroed rows have a null owned pointer, so every early return below can leave the cleanup to
    // table_free.
    t->rows = static_cast<ChunkView*>(std::calloc(count, sizeof(ChunkView)));
    if (!t->rows) {
        set_reason(why, why_size, "no memory for %u chunks", unsigned(count));
        return false;
    }
    uint32_t seen = 0;
    size_t at = sizeof(SaveStateHeader);
    for (uint32_t i = 0; i < count; ++i) {
        // The subtraction cannot wrap: the header check guarantees at least 36 bytes, and at moves
        // past a payload only after its length was compared with what is left.
        if (size - at < sizeof(SaveStateChunk)) {
            set_reason(why, why_size, "truncated at chunk %u of %u", unsigned(i + 1), unsigned(count));
            return false;
        }
        // The row is counted before it is checked, so a buffer it gets is freed even when the
        // chunk is refused.
        ChunkView* row = &t->rows[t->count++];
        row->id = state_get_u32(image + at);
        const uint32_t encoding = state_get_u32(image + at + 4);
        const uint64_t length = state_get_u64(image + at + 8);
        at += sizeof(SaveStateChunk);
        // Compared as 64 bits before the narrowing to size_t, and against size - at, because at +
        // length could overflow with a huge length.
        if (length > k_state_max_bytes || length > size - at) {
            set_reason(why, why_size, "chunk %u payload of %llu bytes runs past the end", unsigned(row->id),
                       static_cast<unsigned long long>(length));
            return false;
        }
        row->data = image + at;
        row->length = size_t(length);
        at += size_t(length);
        if (encoding == 1) {
            const double t0 = state_now_ms();
            // at already stands behind the payload, hence the step back by length.
            const bool ok = inflate_payload(image + at - length, size_t(length), row, why, why_size);
            t->inflate_ms += state_now_ms() - t0;
            if (!ok) return false;
        } else if (encoding != 0) {
            set_reason(why, why_size, "chunk %u encoding %u", unsigned(row->id), unsigned(encoding));
            return false;
        }
        // The check gets the inflated bytes, and it has to pass for every chunk before
        // state_load_image applies the first.
        if (!state_chunk_check(row->id, row->data, row->length, why, why_size)) return false;
        // Only the boot flag is refused when repeated. Any other id may occur twice; both copies
        // are then applied in file order, so the later one goes in last.
        if (row->id == k_chunk_boot_flag && (seen & (1u << k_chunk_boot_flag))) {
            set_reason(why, why_size, "two chunks %u", unsigned(row->id));
            return false;
        }
        // Ids from 32 up are not recorded, since shifting a 32-bit value that far is undefined.
        if (row->id < 32) seen |= 1u << row->id;
        if (!align_payload(row)) {
            set_reason(why, why_size, "no memory for chunk %u", unsigned(row->id));
            return false;
        }
    }
    // Chunks 1 to 15 are needed in every version. 17 and 18 depend on the two conditions below,
    // and 16, 19, 20 and 21 may be absent.
    for (uint32_t id = 1; id <= 15; ++id)
        if (!(seen & (1u << id))) {
            set_reason(why, why_size, "chunk %u missing", unsigned(id));
            return false;
        }
    if (bus_ext_state_size() != 0 && !(seen & (1u << k_chunk_ext_memory))) {
        set_reason(why, why_size, "chunk %u missing (this run has enhancement memory)", unsigned(k_chunk_ext_memory));
        return false;
    }
    // Images of versions 7 and 8 may come without the boot flag.
    if (header_word(image, 1) >= 9 && !(seen & (1u << k_chunk_boot_flag))) {
        set_reason(why, why_size, "chunk %u missing", unsigned(k_chunk_boot_flag));
        return false;
    }
    return true;
}

// Header and structure: the reason of a refusal goes into why.
bool validate(const uint8_t* image, size_t size, uint32_t bios_id, uint32_t entry_pc, ChunkTable* t, char* why,
              size_t why_size)
{
    if (!boot_state_check(image, size, bios_id, entry_pc, why, why_size)) {
        // The text can be empty despite a refusal, when the buffer was too small for any whole
        // reason.
        if (why && why_size && !*why) set_reason(why, why_size, "unknown");
        return false;
    }
    return build_table(image, size, t, why, why_size);
}

}  // namespace

// Collects the mismatches instead of stopping at the first, so one message can name several. A bad
// size or a different layout returns at once, without comparing the words after it.
int boot_state_check(const uint8_t* image, size_t size, uint32_t bios_id, uint32_t entry_pc, char* reason,
                     size_t reason_size)
{
    if (reason && reason_size) reason[0] = '\0';
    bool any = false;
    if (!image || size < sizeof(SaveStateHeader)) {
        add_reason(reason, reason_size, &any, "missing_or_truncated");
        return 0;
    }
    if (size > k_state_max_bytes) {
        add_reason(reason, reason_size, &any, "too_large");
        return 0;
    }
    const uint32_t magic = header_word(image, 0);
    if (magic != k_state_magic) add_reason(reason, reason_size, &any, "magic=%08X(want %08X)", magic, k_state_magic);
    // Equal layout words cancel out and leave the match constant. If the two differ only in the
    // RAM term, the result is the constant XOR that term, which the next test recognises.
    const uint32_t layout = header_word(image, 8) ^ state_layout_word() ^ k_state_layout_match;
    if (layout != k_state_layout_match) {
        if (layout == (k_state_layout_match ^ k_state_layout_ram_term)) {
            const uint32_t running_mib = bus_ram_size() >> 20;
            // The word tells only that the RAM sizes differ, so the image's size is inferred from
            // the running one: 2 MiB when this run has more than 2, otherwise 8.
            add_reason(reason, reason_size, &any, "main_ram=%uMiB(want %uMiB)", running_mib > 2 ? 2u : 8u, running_mib);
        } else {
            add_reason(reason, reason_size, &any, "enhancement_memory_layout_or_execution_profile");
        }
        return 0;
    }
    const uint32_t version = header_word(image, 1);
    if (version < k_state_version_oldest || version > k_state_version)
        add_reason(reason, reason_size, &any, "version=%u(want %u..%u)", version, k_state_version_oldest, k_state_version);
    if (header_word(image, 2) != bios_id)
        add_reason(reason, reason_size, &any, "bios=%08X(want %08X)", header_word(image, 2), bios_id);
    if (header_word(image, 3) != entry_pc)
        add_reason(reason, reason_size, &any, "entry=%08X(want %08X)", header_word(image, 3), entry_pc);
    if (header_word(image, 4) != k_state_codegen_hash)
        add_reason(reason, reason_size, &any, "codegen_hash=%08X(want %08X)", header_word(image, 4), k_state_codegen_hash);
    if (header_word(image, 5) != k_state_abi_tag)
        add_reason(reason, reason_size, &any, "abi_tag=%d(want %d)", int(header_word(image, 5)), int(k_state_abi_tag));
    if (header_word(image, 6) != k_state_codegen_version)
        add_reason(reason, reason_size, &any, "codegen_ver=%u(want %u)", header_word(image, 6), k_state_codegen_version);
    return any ? 0 : 1;
}

// Inflates and checks everything just as a load does, then throws the table away; a load that
// follows repeats the work.
int state_validate(const uint8_t* image, size_t size, uint32_t bios_id, uint32_t entry_pc, char* reason,
                   size_t reason_size)
{
    ChunkTable t;
    const bool ok = validate(image, size, bios_id, entry_pc, &t, reason, reason_size);
    table_free(&t);
    return ok ? 1 : 0;
}

int state_load_image(const uint8_t* image, size_t size, uint32_t bios_id, uint32_t entry_pc, CpuContext* ctx,
                     StateLoadResult* result)
{
    StateLoadResult local;
    StateLoadResult* r = result ? result : &local;
    r->applied_any = 0;
    r->reason[0] = '\0';
    const double t0 = state_now_ms();
    ChunkTable t;
    if (!ctx) std::snprintf(r->reason, sizeof r->reason, "no CPU context to load into");
    // Without a context validate is skipped, because it would clear the reason just written.
    if (!ctx || !validate(image, size, bios_id, entry_pc, &t, r->reason, sizeof r->reason)) {
        std::fprintf(stderr, "boot_state: reject \xe2\x80\x94 %s\n", r->reason[0] ? r->reason : "unknown");
        table_free(&t);
        return 0;
    }
    double apply_ms[4] = {0, 0, 0, 0};  // RAM, VRAM, sound RAM, other
    for (uint32_t i = 0; i < t.count; ++i) {
        const ChunkView& row = t.rows[i];
        // Ids outside the known range passed the structural pass unchecked and are ignored here.
        if (row.id == 0 || row.id > k_chunk_last) continue;
        const double a0 = state_now_ms();
        const bool ok = state_chunk_apply(row.id, ctx, row.data, row.length);
        const int kind = row.id == k_chunk_ram ? 0 : row.id == k_chunk_vram ? 1 : row.id == k_chunk_spu_ram ? 2 : 3;
        apply_ms[kind] += state_now_ms() - a0;
        // A device may still refuse after its check passed. Earlier chunks stay applied, and
        // applied_any tells the caller whether there were any.
        if (!ok) {
            std::snprintf(r->reason, sizeof r->reason, "chunk %u refused by its device while applying",
                          unsigned(row.id));
            std::fprintf(stderr, "boot_state: reject \xe2\x80\x94 %s\n", r->reason);
            table_free(&t);
            return 0;
        }
        r->applied_any = 1;
    }
    const double inflate_ms = t.inflate_ms;
    table_free(&t);
    // Runs once, after the last chunk, when main RAM already has its loaded contents.
    bus_code_tracking_rebase();
    // The read time is a fixed 0.0, as the file is read outside this function. The total also
    // covers validation, so it can exceed the sum of the other figures.
    std::fprintf(stderr,
                 "savestate: load_timing read=0.0 inflate=%.1f apply_ram=%.1f apply_vram=%.1f apply_spuram=%.1f "
                 "apply_other=%.1f total=%.1f ms (file=%zu)\n",
                 inflate_ms, apply_ms[0], apply_ms[1], apply_ms[2], apply_ms[3], state_now_ms() - t0, size);
    return 1;
}

int boot_state_load(const uint8_t* image, size_t size, uint32_t bios_id, uint32_t entry_pc, CpuContext* ctx)
{
    return state_load_image(image, size, bios_id, entry_pc, ctx, nullptr);
}

int state_load_file(const char* path, uint32_t bios_id, uint32_t entry_pc, CpuContext* ctx, StateLoadResult* result)
{
    StateLoadResult local;
    StateLoadResult* r = result ? result : &local;
    r->applied_any = 0;
    r->reason[0] = '\0';
    std::FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) {
        std::snprintf(r->reason, sizeof r->reason, "missing %s", path ? path : "(null)");
        std::fprintf(stderr, "boot_state: reject \xe2\x80\x94 %s\n", r->reason);
        return 0;
    }
    // Stays -1 when the seek fails, so the next test covers a failed seek and a failed ftell
    // alike.
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    if (size < 0 || std::fseek(f, 0, SEEK_SET) != 0) {
        std::fclose(f);
        std::snprintf(r->reason, sizeof r->reason, "cannot read %s", path);
        return 0;
    }
    // Checked before the allocation: from 36 bytes up to and including 64 MiB.
    if (size < long(sizeof(SaveStateHeader)) || size_t(size) > k_state_max_bytes) {
        std::fclose(f);
        std::snprintf(r->reason, sizeof r->reason, "bad size %ld for %s", size, path);
        std::fprintf(stderr, "boot_state: reject \xe2\x80\x94 %s\n", r->reason);
        return 0;
    }
    uint8_t* image = static_cast<uint8_t*>(std::malloc(size_t(size)));
    // A failed allocation counts as a failed read; freeing the null pointer below is harmless.
    const bool read = image && std::fread(image, 1, size_t(size), f) == size_t(size);
    std::fclose(f);
    if (!read) {
        std::free(image);
        std::snprintf(r->reason, sizeof r->reason, "cannot read %s", path);
        return 0;
    }
    const int ok = state_load_image(image, size_t(size), bios_id, entry_pc, ctx, r);
    std::free(image);
    return ok;
}

int boot_state_load_file(const char* path, uint32_t bios_id, uint32_t entry_pc, CpuContext* ctx)
{
    return state_load_file(path, bios_id, entry_pc, ctx, nullptr);
}

// Memory-card images and their files.
#include "devices/memcard.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/files.h"
#include "platform/process.h"

namespace {

// One slot's image and its link to a file. Guest writes change only the image and set dirty;
// memcard_flush carries them to the path. A path can be set while present is 0, which is how a
// card that failed to mount is remembered for memcard_reload.
struct CardSlot {
    MemoryCardImage image;
    char path[512];   // empty: no file
    int present;      // the guest sees a card
    int dirty;        // frames not yet in the file
    int failing;      // the file could not be written and the user was told; cleared by a write
};

CardSlot s_cards[2];
void (*s_notice)(const char* text);  // shows a notice on screen; null: standard error only

// One less than the size of CardSlot::path, leaving room for the terminator.
constexpr size_t k_path_max = 511;

void copy_path(char* dst, const std::string& src)
{
    // Longer text is cut to 511 bytes. Later steps open and report the stored copy, not the string
    // passed in.
    const size_t n = src.size() < k_path_max ? src.size() : k_path_max;
    std::memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

// Publishes the image as `path` in pieces, so that a failure part-way leaves only the
// temporary file behind (which the publisher removes) and the previous file intact.
int publish_image(const char* path, const MemoryCardImage& image, std::string* error)
{
    PlatformPublish pub;
    if (platform_publish_begin(&pub, path, error) != 0) return -1;
    constexpr size_t k_piece = 16384;
    // Each step writes a full piece, so k_memcard_bytes must stay a multiple of k_piece or the
    // last write would run past the image.
    for (size_t off = 0; off < k_memcard_bytes; off += k_piece) {
        if (platform_publish_write(&pub, image.bytes + off, k_piece) != 0) {
            // Taken from pub before the abort ends the publication.
            if (error) *error = pub.error;
            platform_publish_abort(&pub);
            return -1;
        }
    }
    return platform_publish_commit(&pub, error);
}

// Tells the user: the whole line on standard error, and a notice on screen when one can be shown.
void report(const char* screen_text, const std::string& line)
{
    std::fprintf(stderr, "korvinale: %s\n", line.c_str());
    std::fflush(stderr);
    // The text may sit in a local buffer of the caller, so a notice function that shows it later
    // has to copy it first.
    if (s_notice) s_notice(screen_text);
}

// Whether a card's file can be published: a temporary file is made beside it and removed.
bool card_file_writable(const CardSlot& c, std::string* error)
{
    PlatformPublish pub;
    if (platform_publish_begin(&pub, c.path, error) != 0) return false;
    // Nothing is committed, so the card's own file is not replaced by this trial.
    platform_publish_abort(&pub);
    return true;
}

// Why a card's file cannot be written, for the notices: the folder's state when the folder is
// what refuses, else the file.
const char* unwritable_reason(const CardSlot& c)
{
    switch (platform_folder_write_error(c.path)) {
    case 0: return "its file cannot be written";
    case EROFS: return "its folder is on a read-only file system";
    case ENOENT: return "its folder is missing";
    default: return "its folder is not writable";
    }
}

// A card whose file cannot be written, said at start: the game's saves will not reach the file.
void report_unwritable(int card)
{
    CardSlot& c = s_cards[card];
    std::string error;
    // An absent card is skipped because mount_card has already said why it is absent.
    if (!c.present || !c.path[0] || card_file_writable(c, &error)) return;
    char screen[128];
    std::snprintf(screen, sizeof screen, "Memory card %d cannot be saved: %s", card + 1, unwritable_reason(c));
    report(screen, "memory card " + std::to_string(card + 1) + ": '" + c.path +
                       "' cannot be written; saves stay in memory only (" + error + ")");
}

// Mounts one card from `path`: reads a full-size image, or creates a formatted file when
// none exists. Anything else leaves the card absent (its path kept for the status and a
// later reload, but never written) and the file untouched.
void mount_card(int card, const std::string& path)
{
    // The slot must come in with present at 0: the failing paths below return without clearing it.
    // Both callers reset the slot first.
    CardSlot& c = s_cards[card];
    copy_path(c.path, path);
    std::FILE* f = std::fopen(c.path, "rb");
    if (f) {
        const size_t got = std::fread(c.image.bytes, 1, k_memcard_bytes, f);
        // One read past the expected end tells a longer file from an exact one: a file one byte
        // too long fills the image and still returns a byte here.
        int extra = std::fgetc(f);
        // Has to be asked before fclose, after which the stream may no longer be used.
        const bool read_error = std::ferror(f) != 0;
        std::fclose(f);
        // Only the length decides; the 'M', 'C' mark at the start is not looked at here, unlike in
        // memcard_probe_file.
        if (got == k_memcard_bytes && extra == EOF && !read_error) {
            c.present = 1;
            return;
        }
        if (read_error)
            std::fprintf(stderr, "korvinale: memory card %d: cannot read '%s'; the slot stays empty\n",
                         card + 1, c.path);
        else
            std::fprintf(stderr,
                         "korvinale: memory card %d: '%s' is not a %u-byte card image; the slot "
                         "stays empty and the file is left as it is\n",
                         card + 1, c.path, unsigned(k_memcard_bytes));
        // A partial read would otherwise show through memcard_status, which hands out the first
        // two bytes even for an absent card.
        std::memset(c.image.bytes, 0, sizeof c.image.bytes);  // absent: never written back
        return;
    }
    // Saved at once, since later library calls may change errno.
    const int err = errno;
    // Only a file that does not exist may be created. Any other error, such as denied access, can
    // mean a card is there, and publishing would replace it.
    if (err != ENOENT) {
        std::fprintf(stderr, "korvinale: memory card %d: cannot open '%s': %s; the slot stays empty\n",
                     card + 1, c.path, platform_error_text(err).c_str());
        return;
    }
    memcard_format(&c.image);
    std::string error;
    if (publish_image(c.path, c.image, &error) != 0) {
        char screen[96];
        std::snprintf(screen, sizeof screen, "Memory card %d is missing: its file cannot be created", card + 1);
        report(screen, "memory card " + std::to_string(card + 1) + ": cannot create '" + c.path + "': " + error +
                           "; the slot stays empty");
        return;
    }
    // Set only once the file exists. The slot is not dirty, as image and file hold the same bytes.
    c.present = 1;
}

bool valid_card(int card) { return card >= 0 && card < 2; }

}  // namespace

// Builds an empty card: the first 64 frames (8192 bytes) hold the header and directory, the rest
// is filled with 0xFF. The last byte of a header or directory frame is the XOR of the 127 bytes
// before it.
void memcard_format(MemoryCardImage* image)
{
    uint8_t* b = image->bytes;
    std::memset(b, 0, 64 * k_memcard_frame_bytes);
    std::memset(b + 64 * k_memcard_frame_bytes, 0xFF, k_memcard_bytes - 64 * k_memcard_frame_bytes);
    b[0] = 'M';
    b[1] = 'C';
    // 0x4D ^ 0x43 = 0x0E; the other bytes of the frame are 0 and do not change the checksum.
    b[127] = 'M' ^ 'C';
    // The 15 directory entries, one per save block. 0xA0 marks a free block and 0xFFFF at bytes 8
    // and 9 means no following block. The two 0xFF bytes cancel out in the XOR, so the checksum is
    // 0xA0 again.
    for (int f = 1; f <= 15; ++f) {
        uint8_t* d = b + f * k_memcard_frame_bytes;
        d[0] = 0xA0;
        d[8] = 0xFF;
        d[9] = 0xFF;
        d[127] = 0xA0;
    }
    // The list of replaced bad sectors, with 0xFFFFFFFF for an unused entry. Six 0xFF bytes XOR to
    // 0, so the checksum byte left by the memset is already right.
    for (int f = 16; f <= 35; ++f) {
        uint8_t* d = b + f * k_memcard_frame_bytes;
        std::memset(d, 0xFF, 4);
        d[8] = 0xFF;
        d[9] = 0xFF;
    }
    // Frame 63 repeats the header, so this must come after frame 0 is complete.
    std::memcpy(b + 63 * k_memcard_frame_bytes, b, k_memcard_frame_bytes);
}

void memcard_make_dir(const char* path)
{
    if (!path || !path[0]) return;
    char p[512];
    std::strncpy(p, path, k_path_max);
    p[k_path_max] = '\0';
    size_t len = std::strlen(p);
    while (len >= 2 && (p[len - 1] == '/' || p[len - 1] == '\\')) p[--len] = '\0';
    // Each prefix that ends before a separator, then the whole path. A drive prefix such as
    // "C:" is never created on its own.
    for (size_t i = 0; i < len; ++i) {
        // "C:\saves\cards" goes as follows: the separator at 2 is skipped as a drive, the one at 8
        // creates "C:/saves", and the call after the loop creates "C:/saves/cards".
        if (p[i] != '/' && p[i] != '\\') continue;
        p[i] = '/';
        if (i == 0) continue;                 // a root of its own: "/"
        if (i == 2 && p[1] == ':') continue;  // "X:/"
        // Skips doubled separators. Testing for '/' alone is enough because earlier backslashes
        // were already rewritten.
        if (i > 0 && p[i - 1] == '/') continue;
        p[i] = '\0';
        // The result is ignored: a folder that could not be made shows up when the card file is
        // opened or published.
        platform_make_dirs(p, 0777, nullptr);
        p[i] = '/';
    }
    platform_make_dirs(p, 0777, nullptr);
}

// Returns how many cards are present, 0 to 2. Both slots are cleared without a flush, so pending
// changes have to be flushed before this is called again.
int memcard_open(const char* folder, const MemcardOptions* options)
{
    for (CardSlot& c : s_cards) {
        std::memset(c.image.bytes, 0, sizeof c.image.bytes);
        c.path[0] = '\0';
        c.present = 0;
        c.dirty = 0;
        c.failing = 0;
    }
    const bool have_folder = folder && folder[0];
    if (have_folder) memcard_make_dir(folder);
    int present = 0;
    for (int card = 0; card < 2; ++card) {
        if (options && !options->enabled[card]) continue;
        const char* explicit_path = options ? options->path[card] : nullptr;
        std::string path;
        // An explicit path wins over the folder. Otherwise slot 1 in the folder "saves" becomes
        // "saves/card2.mcd"; with neither, the slot stays empty.
        if (explicit_path && explicit_path[0]) path = explicit_path;
        else if (have_folder) path = std::string(folder) + "/card" + std::to_string(card + 1) + ".mcd";
        else continue;
        mount_card(card, path);
        report_unwritable(card);
        present += s_cards[card].present;
    }
    return present;
}

// Register before memcard_open if problems found while mounting are to appear on screen.
void memcard_set_notice(void (*show)(const char* text)) { s_notice = show; }

int memcard_open_default(const char* folder) { return memcard_open(folder, nullptr); }

int memcard_read_frame(int card, uint32_t frame, uint8_t out[128])
{
    // The frame is checked before it is multiplied, so the offset stays inside the image.
    if (!valid_card(card) || frame >= k_memcard_frames || !s_cards[card].present) return -1;
    std::memcpy(out, s_cards[card].image.bytes + frame * k_memcard_frame_bytes, k_memcard_frame_bytes);
    return 0;
}

// Changes memory only; the file follows at the next memcard_flush. The slot becomes dirty even if
// the frame already held the same bytes.
int memcard_write_frame(int card, uint32_t frame, const uint8_t in[128])
{
    if (!valid_card(card) || frame >= k_memcard_frames || !s_cards[card].present) return -1;
    std::memcpy(s_cards[card].image.bytes + frame * k_memcard_frame_bytes, in, k_memcard_frame_bytes);
    s_cards[card].dirty = 1;
    return 0;
}

int memcard_flush(int card)
{
    if (!valid_card(card)) return -1;
    CardSlot& c = s_cards[card];
    // Nothing to do counts as success, so 0 does not prove that a card is present or has a file.
    if (!c.present || !c.dirty || !c.path[0]) return 0;
    std::string error;
    if (publish_image(c.path, c.image, &error) != 0) {
        // Stays dirty and is tried again at the next write; the user hears of it once.
        if (!c.failing) {
            c.failing = 1;
            char screen[128];
            std::snprintf(screen, sizeof screen, "Memory card %d NOT saved: %s", card + 1, unwritable_reason(c));
            report(screen, "memory card " + std::to_string(card + 1) + ": the save did not reach '" + c.path +
                               "' and stays in memory only: " + error);
        }
        return -1;
    }
    // Reported only after a failure the user was told about, so ordinary saves stay silent.
    if (c.failing) {
        c.failing = 0;
        report("Memory card saved again", "memory card " + std::to_string(card + 1) + ": saved to '" + c.path + "' again");
    }
    // Reached only after a successful publish; clearing it earlier would stop a failed save from
    // being tried again.
    c.dirty = 0;
    return 0;
}

// The second card is tried whatever happens to the first. Results are dropped, but a failed card
// stays dirty.
void memcard_flush_all()
{
    memcard_flush(0);
    memcard_flush(1);
}

void memcard_flush_at_exit()
{
    for (int card = 0; card < 2; ++card) {
        CardSlot& c = s_cards[card];
        if (memcard_flush(card) == 0 || !c.dirty) continue;
        // The card's own file cannot take it: the image goes beside the user's data instead.
        std::string folder, error;
        std::string kept;
        if (platform_user_data_dir(&folder, &error)) {
            folder += "/korvinale/unsaved-cards";
            // Mode 0700 keeps the rescued saves readable by their owner only.
            if (platform_make_dirs(folder.c_str(), 0700, &error) == 0) {
                // A name no earlier run left: card<N>-<process id>[-<n>].mcd.
                const std::string stem = folder + "/card" + std::to_string(card + 1) + "-" +
                                         std::to_string(platform_process_id());
                kept = stem + ".mcd";
                int64_t mtime = 0;
                // Moves on while the name is taken: for the second card and process 4321 it tries
                // card2-4321.mcd, then card2-4321-2.mcd, and so on.
                for (int n = 2; n < 1000 && platform_file_mtime_s(kept.c_str(), &mtime); ++n)
                    kept = stem + "-" + std::to_string(n) + ".mcd";
                // An empty `kept` selects the message below that says the data is lost, and
                // `error` then holds the reason.
                if (publish_image(kept.c_str(), c.image, &error) != 0) kept.clear();
            }
        }
        if (!kept.empty())
            std::fprintf(stderr,
                         "korvinale: memory card %d: unsaved card data could not be written to '%s'; it was kept in "
                         "'%s' (copy it over the card file to keep the saves)\n",
                         card + 1, c.path, kept.c_str());
        else
            std::fprintf(stderr, "korvinale: memory card %d: unsaved card data could not be written to '%s' and is lost (%s)\n",
                         card + 1, c.path, error.c_str());
        std::fflush(stderr);
    }
}

int memcard_present(int card) { return valid_card(card) ? s_cards[card].present : 0; }
int memcard_dirty(int card) { return valid_card(card) ? s_cards[card].dirty : 0; }

// Each output pointer may be null. The path returned points into the slot itself, so its text
// changes when the card is given another path.
int memcard_status(int card, const char** path, uint8_t first_two[2], int* present, int* dirty)
{
    if (!valid_card(card)) return -1;
    const CardSlot& c = s_cards[card];
    if (path) *path = c.path;
    if (first_two) {
        first_two[0] = c.image.bytes[0];
        first_two[1] = c.image.bytes[1];
    }
    if (present) *present = c.present;
    if (dirty) *dirty = c.dirty;
    return 0;
}

size_t memcard_read_bytes(int card, uint32_t offset, size_t length, uint8_t* dest)
{
    if (!valid_card(card) || !s_cards[card].present || offset > k_memcard_bytes - 1 || length == 0 || !dest)
        return 0;
    // Shortens a read that crosses the end: 128 bytes asked for 16 bytes before the end return 16.
    // The offset was checked above, so the subtraction cannot wrap.
    if (length > k_memcard_bytes - offset) length = k_memcard_bytes - offset;
    std::memcpy(dest, s_cards[card].image.bytes + offset, length);
    return length;
}

int memcard_create_file(const char* path)
{
    if (!path || !path[0]) return -1;
    // Opening for reading serves as the test for existence; a file that is already there is
    // refused, not replaced.
    std::FILE* f = std::fopen(path, "rb");
    if (f) {
        std::fclose(f);
        return -1;
    }
    // Static to keep a whole card image off the stack. The buffer is shared between calls, so they
    // must not overlap.
    static MemoryCardImage image;
    memcard_format(&image);
    return publish_image(path, image, nullptr) == 0 ? 0 : -1;
}

// A missing file is not an error: the result is 0 with info->exists left at 0. Only null arguments
// return -1.
int memcard_probe_file(const char* path, MemcardFileInfo* info)
{
    if (!path || !info) return -1;
    std::memset(info, 0, sizeof *info);
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return 0;
    info->exists = 1;
    // Keeps the bytes of the previous probe after a short read, which is why the directory loop
    // below compares its offset with bytes_read.
    static MemoryCardImage image;
    info->bytes_read = std::fread(image.bytes, 1, k_memcard_bytes, f);
    const bool longer = std::fgetc(f) != EOF;
    std::fclose(f);
    info->valid = info->bytes_read == k_memcard_bytes && !longer && image.bytes[0] == 'M' && image.bytes[1] == 'C';
    for (uint32_t e = 0; e < 15; ++e) {
        const size_t at = (e + 1) * k_memcard_frame_bytes;
        // A high nibble of 5 marks a block in use (0x51 first, 0x52 middle, 0x53 last), while a
        // free one is 0xA0. This counts blocks, so a save of three blocks adds 3. Entry 0 lies at
        // byte 128, after the header frame.
        if (at < info->bytes_read && (image.bytes[at] >> 4) == 0x5) {
            info->entry_used[e] = 1;
            ++info->used_count;
        }
    }
    int64_t mtime = 0;
    if (platform_file_mtime_s(path, &mtime)) info->mtime = mtime;
    return 0;
}

// The copy includes guest writes that have not reached the file yet.
int memcard_copy_image(int card, MemoryCardImage* dest)
{
    if (!valid_card(card) || !dest || !s_cards[card].present) return -1;
    std::memcpy(dest->bytes, s_cards[card].image.bytes, k_memcard_bytes);
    return 0;
}

int memcard_replace_image(int card, const MemoryCardImage* src)
{
    if (!valid_card(card) || !src) return -1;
    CardSlot& c = s_cards[card];
    // memmove, because src may overlap the slot's own image.
    std::memmove(c.image.bytes, src->bytes, k_memcard_bytes);
    c.present = 1;
    c.dirty = 1;
    // On -1 the new image is still in the slot and dirty; only the file was not updated.
    return memcard_flush(card);
}

// Moves the present cards to a new folder by writing their images there. A cardN.mcd already in
// that folder is replaced, not read.
int memcard_set_folder(const char* folder)
{
    if (!folder || !folder[0]) return -1;
    memcard_make_dir(folder);
    int result = 0;
    for (int card = 0; card < 2; ++card) {
        CardSlot& c = s_cards[card];
        if (!c.present) continue;
        copy_path(c.path, std::string(folder) + "/card" + std::to_string(card + 1) + ".mcd");
        // Forces the write: an unchanged card would otherwise be skipped by memcard_flush and have
        // no file in the new folder.
        c.dirty = 1;
        // A failure is remembered but does not stop the loop, so the other card is still written.
        if (memcard_flush(card) != 0) result = -1;
    }
    return result;
}

// Returns 1 if a card is mounted from the new path, else 0. A null or empty path takes the card
// out.
int memcard_set_path(int card, const char* path)
{
    if (!valid_card(card)) return 0;
    CardSlot& c = s_cards[card];
    if (c.dirty) memcard_flush(card);  // what the old file still lacks
    std::memset(c.image.bytes, 0, sizeof c.image.bytes);
    c.path[0] = '\0';
    c.present = 0;
    c.dirty = 0;
    if (!path || !path[0]) return 0;
    const std::string full = path;
    const size_t slash = full.find_last_of("/\\");
    // Makes the parent folder, "saves" for "saves/a.mcd". A bare file name or a file directly
    // under "/" needs none.
    if (slash != std::string::npos && slash > 0) memcard_make_dir(full.substr(0, slash).c_str());
    mount_card(card, full);
    return c.present;
}

int memcard_set_paths(const char* path1, const char* path2)
{
    return memcard_set_path(0, path1) + memcard_set_path(1, path2);
}

// Reads both cards from their files again, including those that failed to mount before. A dirty
// card is flushed first, so its pending saves take precedence over changes made to the file from
// outside.
int memcard_reload()
{
    int present = 0;
    for (int card = 0; card < 2; ++card) {
        // A copy is required: memcard_set_path empties the slot's path before it reads its
        // argument, so passing c.path directly would unmount the card.
        const std::string path = s_cards[card].path;
        present += path.empty() ? 0 : memcard_set_path(card, path.c_str());
    }
    return present;
}

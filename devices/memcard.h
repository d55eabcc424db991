// The two memory cards: 128 KiB images held in memory and backed by card files
// ("<folder>/card1.mcd", "<folder>/card2.mcd" or explicit paths). Card numbers here are
// 0 (card 1, slot 0) and 1 (card 2, slot 1). Every accepted frame write rewrites the whole
// file through the platform's atomic publisher, so a failed write never damages the card
// file on disk. Emulation thread only.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t k_memcard_frames = 1024;
constexpr uint32_t k_memcard_frame_bytes = 128;
constexpr uint32_t k_memcard_bytes = k_memcard_frames * k_memcard_frame_bytes;  // 131072

// One card image: 1024 frames of 128 bytes (16 blocks of 64 frames).
struct MemoryCardImage {
    uint8_t bytes[k_memcard_bytes];
};

// Per card: an explicit path (null or empty: "<folder>/card<N>.mcd") and whether the card
// is inserted at all.
struct MemcardOptions {
    const char* path[2];
    int enabled[2];
};

// Mounts both cards. Creates the folder (and its parents). A missing card file is created
// formatted; a file that is not exactly 131,072 bytes or cannot be read leaves its card
// absent, untouched, with a message on standard error. A present card whose file cannot be
// written (a read-only or full folder) is reported at once. Null options: both cards enabled
// under their default names. Returns the number of cards present.
int memcard_open(const char* folder, const MemcardOptions* options);
// Where the card reports go besides standard error: a short notice shown on screen (null: none).
// Problems are reported once each: a card file that cannot be written at start, the first
// failed write (and the first write that works again after that).
void memcard_set_notice(void (*show)(const char* text));
int memcard_open_default(const char* folder);
// Creates a folder and all its parents, ignoring errors ('\\' is taken as a separator;
// "X:" drive prefixes are never created themselves).
void memcard_make_dir(const char* path);
// The formatted empty card.
void memcard_format(MemoryCardImage* image);

// 0, or -1 when card > 1, frame >= 1024 or the card is not present.
int memcard_read_frame(int card, uint32_t frame, uint8_t out[128]);
// 0 and the card is dirty, or -1 for the same reasons.
int memcard_write_frame(int card, uint32_t frame, const uint8_t in[128]);
// Writes a dirty card with a path to its file; dirty stays set unless the new file was
// published whole. 0 when nothing was to be written or the write succeeded, -1 otherwise.
int memcard_flush(int card);
void memcard_flush_all();
// The end of a run: flushes both cards; a card whose file still cannot be written is kept in
// "<user data folder>/korvinale/unsaved-cards/card<N>-<process id>.mcd" and standard error says
// where (or that the data is lost when that cannot be written either).
void memcard_flush_at_exit();

int memcard_present(int card);
int memcard_dirty(int card);
// Fills the non-null outputs; -1 for card > 1.
int memcard_status(int card, const char** path, uint8_t first_two[2], int* present, int* dirty);
// Copies up to `length` bytes from `offset`; returns the bytes copied (0 when the card is
// invalid or absent, offset > 0x1FFFF, length 0 or dest null).
size_t memcard_read_bytes(int card, uint32_t offset, size_t length, uint8_t* dest);
// Writes a formatted card to a new file; -1 on any failure (an existing file is kept).
int memcard_create_file(const char* path);

// What a card file holds, without mounting it.
struct MemcardFileInfo {
    int exists;              // the file can be opened
    int valid;               // exactly 131,072 bytes starting "MC"
    size_t bytes_read;       // bytes read (at most 131,072)
    uint8_t entry_used[15];  // directory frames 1..15 whose first byte has 0x5 in its high nibble
    int used_count;
    int64_t mtime;           // modification time, seconds since the epoch (0 when unknown)
};
// 0 with *info filled (also for a missing file: exists 0); -1 for null arguments.
int memcard_probe_file(const char* path, MemcardFileInfo* info);
// Copies a present card's image; -1 when the card is invalid or absent.
int memcard_copy_image(int card, MemoryCardImage* dest);
// Takes a whole image in, marks the card present and dirty and writes its file (when it has
// one). 0 when the image is in and written (or there is no file), -1 otherwise.
int memcard_replace_image(int card, const MemoryCardImage* src);
// Gives both mounted cards the paths "<folder>/card1.mcd" and "<folder>/card2.mcd" (the
// folder is created) and writes their images there. 0 when every write succeeded.
int memcard_set_folder(const char* folder);
// Mounts card `card` from `path` as memcard_open does (empty or null: unmounted); the
// path's folder is created. Returns the present flag.
int memcard_set_path(int card, const char* path);
int memcard_set_paths(const char* path1, const char* path2);
// Mounts both cards again from their files. Returns the number of cards present.
int memcard_reload();

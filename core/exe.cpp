// PS-X EXE loading and validation.
#include "core/exe.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

// Parses PS-X EXE images, checks them and places them in guest RAM. exe_load_file reads the header
// first, then hands the complete bytes to exe_load_buffer, which fills the record and sets valid
// only after exe_check_bss, itself starting with exe_check_header, has passed. exe_check_text_size
// can then shorten a loaded record in place, and exe_copy_to_ram repeats the checks before it
// writes. No state is kept between calls: results sit in the PsxExe record and the caller's error
// string.
constexpr char kMagic[] = "PS-X EXE";
constexpr char kGuardMagic[] = "KORVGRD1";
constexpr std::uint32_t kPhysMask = 0x1FFFFFFF;
constexpr std::uint32_t kSegMask = 0xE0000000;

// The attribute lets the compiler check the arguments from the third onward against the format.
// Text beyond 511 characters is cut off, for example with a very long path.
__attribute__((format(printf, 2, 3)))
void set_error(std::string& error, const char* format, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    error = buf;
}

// Assembles the word from bytes, so neither host byte order nor the alignment of p matters: 00 00
// 01 80 reads as 0x80010000.
std::uint32_t read_le32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

void write_le32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
    p[2] = std::uint8_t(v >> 16);
    p[3] = std::uint8_t(v >> 24);
}

// KUSEG, KSEG0 or KSEG1 with a physical address inside the 8 MiB main-RAM window.
bool in_main_ram(std::uint32_t addr)
{
    std::uint32_t seg = addr & kSegMask;
    bool seg_ok = seg == 0x00000000 || seg == 0x80000000 || seg == 0xA0000000;
    // The mask tests address bits 23 to 28, which are zero below 8 MiB. 0x807FFFFF passes;
    // 0x80800000 fails on bit 23, and 0xBFC00000 fails although its segment is KSEG1.
    return seg_ok && (addr & 0x1F800000) == 0;
}

const char* segment_name(std::uint32_t addr)
{
    if (addr < 0x20000000) return "KUSEG";
    if (addr < 0xA0000000) return "KSEG0";
    return "KSEG1";
}

}  // namespace

std::uint32_t exe_header_word(const PsxExe& exe, std::uint32_t offset)
{
    return read_le32(exe.header + offset);
}

std::uint32_t exe_guard_record_valid(const std::uint8_t* header, std::uint32_t length)
{
    if (header == nullptr || length < EXE_OFF_GUARD_SIZE + 4) return 0;
    if (std::memcmp(header + EXE_OFF_GUARD_MAGIC, kGuardMagic, 8) != 0) return 0;
    const std::uint32_t size = read_le32(header + EXE_OFF_GUARD_SIZE);
    // Widened to signed 64 bits so that subtracting 4 cannot wrap: a text size of 2 gives -2 and
    // refuses every guard size. With a text size of 0x1000 the largest accepted guard size is
    // 0xFFC.
    const std::int64_t text_size = read_le32(header + EXE_OFF_TEXT_SIZE);
    if (size < 1 || size > EXE_GUARD_MAX || (size & 3) != 0) return 0;
    if (std::int64_t(size) > text_size - 4) return 0;
    return size;
}

bool exe_check_header(const PsxExe& exe, std::string& error)
{
    error.clear();
    if (std::memcmp(exe.header, kMagic, 8) != 0) {
        set_error(error, "Invalid magic identifier. Expected 'PS-X EXE', got '%.8s'",
                  reinterpret_cast<const char*>(exe.header));
        return false;
    }
    const std::uint32_t load = exe_header_word(exe, EXE_OFF_LOAD_ADDRESS);
    const std::uint32_t text = exe_header_word(exe, EXE_OFF_TEXT_SIZE);
    const std::uint32_t entry = exe_header_word(exe, EXE_OFF_INITIAL_PC);
    if (!in_main_ram(load)) {
        set_error(error,
                  "Invalid load address 0x%08X. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, "
                  "KSEG0 0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF",
                  load);
        return false;
    }
    if (text == 0) {
        set_error(error, "Invalid file size: 0 bytes");
        return false;
    }
    if (text > EXE_RAM_WINDOW) {
        set_error(error, "Suspicious file size: %u bytes (> 8 MiB main-RAM window)", text);
        return false;
    }
    // The sum is done in 64 bits on the offset within the window. Load 0x80010000 with text
    // 0x7F0000 ends exactly at 0x800000 and passes; one byte more is refused.
    if (std::uint64_t(text) + (load & 0x7FFFFF) > EXE_RAM_WINDOW) {
        set_error(error, "Load region overflows RAM: 0x%08X-0x%08X (beyond 0x%08X)", load,
                  load + text, (load & kSegMask) + EXE_RAM_WINDOW);
        return false;
    }
    if (!in_main_ram(entry)) {
        set_error(error, "Invalid entry point 0x%08X. Must be in main RAM (KUSEG, KSEG0 or KSEG1)",
                  entry);
        return false;
    }
    // The range test below compares full addresses, so it needs a common segment: entry 0x00010000
    // and load 0x80010000 name the same physical byte but would compare as far apart.
    if ((entry & kSegMask) != (load & kSegMask)) {
        set_error(error,
                  "Entry point 0x%08X (%s) and load address 0x%08X (%s) are in different "
                  "segments; an image has one link segment",
                  entry, segment_name(entry), load, segment_name(load));
        return false;
    }
    // The end is exclusive: with load 0x80010000 and text 0x800, entry 0x80010800 gets the
    // warning. The check still passes, so callers must go by the result and not by whether error
    // is empty.
    if (entry < load || std::uint64_t(entry) >= std::uint64_t(load) + text) {
        set_error(error,
                  "Warning: Entry point 0x%08X is outside loaded range [0x%08X, 0x%08X). This may "
                  "indicate overlay-based loading.",
                  entry, load, load + text);
    }
    return true;
}

bool exe_check_bss(const PsxExe& exe, std::string& error)
{
    // A passing header check may leave a warning in `error`; it stays unless a defect follows.
    if (!exe_check_header(exe, error)) return false;
    const std::uint32_t load = exe_header_word(exe, EXE_OFF_LOAD_ADDRESS);
    const std::uint32_t text = exe_header_word(exe, EXE_OFF_TEXT_SIZE);
    if (exe.payload.size() != text) {
        set_error(error, "Code data size mismatch: header specifies %u bytes, got %zu", text,
                  exe.payload.size());
        return false;
    }
    const std::uint32_t bss = exe_header_word(exe, EXE_OFF_BSS_START);
    const std::uint32_t bss_size = exe_header_word(exe, EXE_OFF_BSS_SIZE);
    if (bss_size == 0) return true;

    // Whoever installs the image zeroes the BSS: it must lie wholly inside main RAM.
    const std::uint64_t bss_phys = bss & kPhysMask;
    if (!in_main_ram(bss) || bss_phys + bss_size > EXE_RAM_WINDOW) {
        set_error(error,
                  "BSS section [0x%08X, 0x%08llX) lies outside the 8 MiB main-RAM window "
                  "(physical 0x00000000-0x007FFFFF)",
                  bss, static_cast<unsigned long long>(std::uint64_t(bss) + bss_size));
        return false;
    }
    // Physical addresses are compared, so a BSS and code linked in different segments can still be
    // found to overlap.
    const std::uint64_t load_phys = load & kPhysMask;
    const std::uint64_t code_end_phys = load_phys + text;
    if (bss_phys >= code_end_phys) return true;
    if (bss_phys >= load_phys) {
        // The payload from the BSS start to the code's end must be zero, so clearing the BSS later
        // changes no code. Load 0x80010000, text 0x1000 and BSS start 0x80010800 scan offsets
        // 0x800 to 0xFFF.
        for (std::uint64_t i = bss_phys - load_phys; i < text; ++i) {
            if (exe.payload[i] != 0) {
                set_error(error,
                          "BSS section [0x%08X, 0x%08X) overlaps non-zero code/data [0x%08X, 0x%08X)",
                          bss, bss + bss_size, load, load + text);
                return false;
            }
        }
        return true;
    }
    set_error(error, "BSS section [0x%08X, 0x%08X) begins before code [0x%08X, 0x%08X)", bss,
              bss + bss_size, load, load + text);
    return false;
}

PsxExe exe_load_buffer(const std::uint8_t* begin, const std::uint8_t* end, std::string& error)
{
    PsxExe exe;
    const std::size_t size = (begin && end > begin) ? std::size_t(end - begin) : 0;
    if (size < EXE_MIN_FILE_SIZE) {
        set_error(error, "Buffer too small: %zu bytes (minimum 2052 bytes)", size);
        return exe;
    }
    std::memcpy(exe.header, begin, EXE_HEADER_SIZE);
    if (!exe_check_header(exe, error)) return exe;
    const std::uint32_t text = exe_header_word(exe, EXE_OFF_TEXT_SIZE);
    if (std::uint64_t(size) != std::uint64_t(EXE_HEADER_SIZE) + text) {
        set_error(error, "File size mismatch: header specifies %llu bytes total (2048 + %u), got %zu",
                  static_cast<unsigned long long>(std::uint64_t(EXE_HEADER_SIZE) + text), text, size);
        return exe;
    }
    exe.payload.assign(begin + EXE_HEADER_SIZE, end);
    exe.guard_size = exe_guard_record_valid(exe.header, EXE_HEADER_SIZE);
    // The payload must already be assigned, because exe_check_bss compares its length and scans
    // it. A failure leaves header and payload filled in, so valid is the field to test.
    if (!exe_check_bss(exe, error)) {
        exe.guard_size = 0;
        return exe;
    }
    exe.valid = true;
    return exe;
}

PsxExe exe_load_file(const std::string& path, std::string& error)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        set_error(error, "Failed to open file: %s", path.c_str());
        return PsxExe{};
    }
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) {
        std::fclose(f);
        set_error(error, "Failed to read file");
        return PsxExe{};
    }
    if (size < EXE_MIN_FILE_SIZE) {
        std::fclose(f);
        set_error(error, "File too small: %llu bytes (minimum 2052 bytes)",
                  static_cast<unsigned long long>(size));
        return PsxExe{};
    }
    // The header first: the file is read whole only once its size is the one the header
    // gives, so a wrong file (a disc image, say) is refused without reading it into memory.
    PsxExe probe;
    if (std::fread(probe.header, 1, EXE_HEADER_SIZE, f) != EXE_HEADER_SIZE) {
        std::fclose(f);
        set_error(error, "Failed to read file");
        return PsxExe{};
    }
    if (!exe_check_header(probe, error)) {
        std::fclose(f);
        return PsxExe{};
    }
    const std::uint32_t text = exe_header_word(probe, EXE_OFF_TEXT_SIZE);
    if (std::uint64_t(size) != std::uint64_t(EXE_HEADER_SIZE) + text) {
        std::fclose(f);
        set_error(error, "File size mismatch: header specifies %llu bytes total (2048 + %u), got %llu",
                  static_cast<unsigned long long>(std::uint64_t(EXE_HEADER_SIZE) + text), text,
                  static_cast<unsigned long long>(size));
        return PsxExe{};
    }
    // The header check has limited text to 8 MiB, which bounds this buffer. The header bytes come
    // from probe because the file position is already past them.
    std::vector<std::uint8_t> bytes(EXE_HEADER_SIZE + std::size_t(text));
    std::memcpy(bytes.data(), probe.header, EXE_HEADER_SIZE);
    const std::size_t got = std::fread(bytes.data() + EXE_HEADER_SIZE, 1, text, f);
    const bool read_error = got != text || std::ferror(f);
    std::fclose(f);
    if (read_error) {
        set_error(error, "Failed to read file");
        return PsxExe{};
    }
    // exe_load_buffer repeats the header and size checks and adds the guard and BSS steps, so
    // files and memory images end up under the same rules.
    return exe_load_buffer(bytes.data(), bytes.data() + bytes.size(), error);
}

// After the common tests there are three cases: the configured size is above, equal to or below
// the header's. Only the last changes the record, and its refusals come before the first write, so
// a failed call leaves the record as it was. Clearing error also drops a warning kept there from
// loading.
bool exe_check_text_size(PsxExe& exe, std::uint32_t text_size, std::string& error)
{
    error.clear();
    const std::uint64_t t = text_size;
    const std::uint64_t l = exe_header_word(exe, EXE_OFF_LOAD_ADDRESS);
    const std::uint64_t e = exe_header_word(exe, EXE_OFF_INITIAL_PC);
    const std::uint64_t h = exe_header_word(exe, EXE_OFF_TEXT_SIZE);
    if (t == 0) {
        set_error(error, "game.text_size must be nonzero");
        return false;
    }
    if (t % 4 != 0) {
        set_error(error, "game.text_size 0x%X is not instruction-aligned", text_size);
        return false;
    }
    if ((l & kPhysMask) + t > EXE_RAM_WINDOW) {
        set_error(error, "game.text_size 0x%X extends past PS1 RAM", text_size);
        return false;
    }
    // The entry point must lie in the part that both sizes cover. Load 0x80010000, header size
    // 0x3000 and text_size 0x1000 refuse entry 0x80011000, although the file holds that address.
    const std::uint64_t covered = t < h ? t : h;
    if (e < l || e >= l + covered) {
        set_error(error, "game.text_size 0x%X excludes entry_pc 0x%08X", text_size,
                  std::uint32_t(e));
        return false;
    }
    if (t > h) {
        // Rounds the header's size up to a whole 4096-byte page: 0x12800 becomes 0x13000, the one
        // larger size accepted. The record stays unchanged, since the file has no bytes for the
        // extra range.
        if (t == ((h + 4095) & ~std::uint64_t(4095))) return true;
        set_error(error,
                  "game.text_size 0x%X exceeds PS-X EXE size 0x%X and is not its canonical "
                  "page-rounded reservation",
                  text_size, std::uint32_t(h));
        return false;
    }
    if (t == h) return true;
    if (t % 4096 != 0) {
        set_error(error, "truncated game.text_size 0x%X must be 4 KiB page-aligned", text_size);
        return false;
    }
    if (exe.payload.size() != h) {
        set_error(error, "cannot apply analysis bound: EXE payload is %zu bytes, header is %u",
                  exe.payload.size(), std::uint32_t(h));
        return false;
    }
    // Header and payload shrink together, because exe_check_bss demands that they match.
    write_le32(exe.header + EXE_OFF_TEXT_SIZE, text_size);
    exe.payload.resize(text_size);
    // The guard size was tested against the old text size, so it no longer holds for the shorter
    // one.
    exe.guard_size = 0;
    return true;
}

bool exe_copy_to_ram(const PsxExe& exe, std::uint8_t* ram, std::size_t ram_size, std::string& error)
{
    if (!exe_check_bss(exe, error)) return false;
    if (ram == nullptr) {
        set_error(error, "No guest RAM to load the EXE into");
        return false;
    }
    const std::uint32_t load = exe_header_word(exe, EXE_OFF_LOAD_ADDRESS);
    const std::uint32_t text = exe_header_word(exe, EXE_OFF_TEXT_SIZE);
    const std::uint32_t bss = exe_header_word(exe, EXE_OFF_BSS_START);
    const std::uint32_t bss_size = exe_header_word(exe, EXE_OFF_BSS_SIZE);
    const std::uint64_t load_phys = load & kPhysMask;
    const std::uint64_t bss_phys = bss & kPhysMask;
    // The header check allows up to 8 MiB, but ram may be smaller: with 2 MiB, load 0x801FF000 and
    // text 0x2000 end at 0x201000 and are refused.
    if (load_phys + text > ram_size) {
        set_error(error, "Code [0x%08X, 0x%08X) does not fit in %zu bytes of guest RAM", load,
                  load + text, ram_size);
        return false;
    }
    if (bss_size != 0 && bss_phys + bss_size > ram_size) {
        set_error(error, "BSS section [0x%08X, 0x%08X) does not fit in %zu bytes of guest RAM", bss,
                  bss + bss_size, ram_size);
        return false;
    }
    std::memcpy(ram + load_phys, exe.payload.data(), text);
    // Any payload bytes cleared here were already found to be zero by exe_check_bss, so no code is
    // lost.
    if (bss_size != 0) std::memset(ram + bss_phys, 0, bss_size);
    return true;
}

// The checks between a cache file and its use (see cache_check.h).

#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/cache_check.h"
#include "platform/checksum.h"
#include "platform/dynlib.h"
#include "platform/files.h"

namespace {

constexpr size_t k_read_chunk = size_t(1) << 20;

bool is_line_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    // The cast matters because std::tolower is undefined for negative values, which a signed char
    // gives for bytes above 0x7F.
    c = char(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// One field of hexadecimal digits after at least one blank; its digit count.
size_t hex_field(const char*& p, const char* end, const char** start)
{
    // This return leaves *start unset, so callers may use the start pointer only after they have
    // seen a nonzero count. Blanks with no digit behind them also give 0.
    if (p >= end || !is_line_blank(*p)) return 0;
    while (p < end && is_line_blank(*p)) ++p;
    *start = p;
    while (p < end && hex_value(*p) >= 0) ++p;
    return size_t(p - *start);
}

// The final path of the folder root without trailing separators; false when it has none.
bool canonical_root(const char* root, std::string* out)
{
    // A null, empty or unresolvable root fails here. The strip below stops at one character, so
    // the root "/" survives it.
    if (!root || !*root || !platform_final_path(root, out)) return false;
    while (out->size() > 1 && out->back() == '/') out->pop_back();
    return true;
}

// Pins path, then checks that the file held lies below root and is private to this user.
// The descriptor, or -1 with *why.
int pin_under(const char* path, const char* root, std::string* why)
{
    std::string canon_root, final_path, error;
    if (!canonical_root(root, &canon_root)) {
        *why = std::string("the cache folder ") + (root ? root : "") + " cannot be resolved";
        return -1;
    }
    const int fd = platform_file_pin(path, &final_path, &error);
    if (fd < 0) {
        *why = error;
        return -1;
    }
    // The character after the root must be a separator, because a bare prefix match is not enough:
    // with root "/cache", the path "/cache2/a.so" matches the first six characters but has '2' at
    // index 6 and is refused.
    const bool below = final_path.size() > canon_root.size() + 1 &&
                       final_path.compare(0, canon_root.size(), canon_root) == 0 &&
                       (canon_root == "/" || final_path[canon_root.size()] == '/');
    if (!below) {
        *why = std::string(path) + " lies outside the cache folder " + canon_root + " (it is " + final_path + ")";
        platform_file_unpin(fd);
        return -1;
    }
    // This check asks about the open descriptor, not the name, so it concerns the same file that
    // is read or loaded later even if path is renamed meanwhile.
    if (!platform_fd_private_file(fd, path, why)) {
        platform_file_unpin(fd);
        return -1;
    }
    // The caller now owns the pin and must release it with platform_file_unpin on every way out.
    // The failures above have already released it.
    return fd;
}

// SHA-256 of what the descriptor reads; false on a read error.
bool digest_of(int fd, uint8_t digest[32])
{
    Sha256Context ctx;
    sha256_init(&ctx);
    std::string chunk(k_read_chunk, '\0');
    // A read may return fewer bytes than asked, so the offset moves by n and only a count of 0
    // ends the file.
    for (uint64_t at = 0;;) {
        const long n = platform_fd_read_at(fd, at, &chunk[0], chunk.size());
        if (n < 0) return false;
        if (n == 0) break;
        sha256_update(&ctx, chunk.data(), size_t(n));
        at += uint64_t(n);
    }
    sha256_final(&ctx, digest);
    return true;
}

std::string hex_of(const uint8_t* bytes, size_t n)
{
    std::string out;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", bytes[i]);
        out += b;
    }
    return out;
}

} // namespace

bool cache_stamp_parse(const char* line, size_t length, CacheStamp* out)
{
    const char* p = line;
    const char* end = line + length;
    while (p < end && is_line_blank(*p)) ++p;
    if (p >= end || *p++ != 'L') return false;
    const char* abi_text = nullptr;
    const char* digest_text = nullptr;
    const size_t abi_digits = hex_field(p, end, &abi_text);
    // Eight digits are exactly 32 bits, so the accumulation into s.abi below cannot overflow.
    if (abi_digits < 1 || abi_digits > 8) return false;
    if (hex_field(p, end, &digest_text) != 64) return false;
    while (p < end && is_line_blank(*p)) ++p;
    if (p != end) return false;
    // The result is built in a local, so *out keeps its old value whenever the line is refused.
    CacheStamp s;
    // The most significant digit comes first: "1F" gives 1, then 1 * 16 + 15 = 31.
    for (size_t i = 0; i < abi_digits; ++i) s.abi = s.abi * 16 + uint32_t(hex_value(abi_text[i]));
    // Two digits make one byte, high half first: "a7" gives 10 << 4 | 7 = 167. All 64 characters
    // are known to be digits here, so hex_value cannot return -1.
    for (size_t i = 0; i < 32; ++i)
        s.sha256[i] = uint8_t(hex_value(digest_text[2 * i]) << 4 | hex_value(digest_text[2 * i + 1]));
    s.present = true;
    *out = s;
    return true;
}

bool cache_stamp_equal(const CacheStamp& a, const CacheStamp& b)
{
    // An absent stamp equals nothing, not even another absent one.
    return a.present && b.present && a.abi == b.abi && std::memcmp(a.sha256, b.sha256, sizeof a.sha256) == 0;
}

bool cache_stamp_line(const char* path, uint32_t abi, std::string* line, std::string* error)
{
    uint8_t digest[32];
    if (sha256_file(path, digest) != 0) {
        if (error) *error = std::string("cannot read ") + path;
        return false;
    }
    char head[16];
    // The text takes 11 characters and a terminator. The tag is padded to eight digits, which
    // cache_stamp_parse accepts along with shorter ones.
    std::snprintf(head, sizeof head, "L %08X ", abi);
    *line = head + hex_of(digest, sizeof digest);
    return true;
}

PlatformLibrary* cache_open_library(const char* path, const char* root, const CacheStamp& stamp, uint32_t abi,
                                    std::string* why)
{
    std::string ignored;
    // The helpers below write through why without testing it, so a null pointer is replaced by a
    // scratch string.
    if (!why) why = &ignored;
    // The two stamp checks need no file access and come first, so a library without a stamp or
    // with another ABI is refused before it is opened.
    if (!stamp.present) {
        *why = std::string(path) + ": its manifest carries no library stamp (ABI tag and SHA-256)";
        return nullptr;
    }
    if (stamp.abi != abi) {
        char text[96];
        std::snprintf(text, sizeof text, ": built for ABI 0x%X, this program loads 0x%X", stamp.abi, abi);
        *why = path + std::string(text);
        return nullptr;
    }
    const int fd = pin_under(path, root, why);
    if (fd < 0) return nullptr;
    uint8_t digest[32];
    if (!digest_of(fd, digest)) {
        *why = std::string("cannot read ") + path;
        platform_file_unpin(fd);
        return nullptr;
    }
    // The digest was computed through fd, and the load below uses the same fd, so the bytes
    // compared and the library loaded belong to one file.
    if (std::memcmp(digest, stamp.sha256, sizeof digest) != 0) {
        *why = std::string(path) + ": SHA-256 " + hex_of(digest, sizeof digest) + " differs from its manifest's " +
               hex_of(stamp.sha256, sizeof stamp.sha256);
        platform_file_unpin(fd);
        return nullptr;
    }
    PlatformLibrary* lib = platform_lib_open_fd(fd, why);
    // The pin may go only after the load has used the descriptor. It is released whether or not
    // lib is null.
    platform_file_unpin(fd);
    return lib;
}

bool cache_read_file(const char* path, const char* root, uint64_t limit, std::string* data, std::string* why)
{
    std::string ignored;
    if (!why) why = &ignored;
    const int fd = pin_under(path, root, why);
    if (fd < 0) return false;
    // A file refused by pin_under leaves *data untouched. After this point a failure leaves the
    // part read so far, so callers must rely on the return value.
    data->clear();
    std::string chunk(k_read_chunk, '\0');
    bool ok = true;
    for (uint64_t at = 0;;) {
        const long n = platform_fd_read_at(fd, at, &chunk[0], chunk.size());
        if (n < 0) {
            *why = std::string("cannot read ") + path;
            ok = false;
            break;
        }
        if (n == 0) break;
        // The limit is tested before the append, so *data never grows past it. A file of exactly
        // limit bytes is accepted.
        if (data->size() + uint64_t(n) > limit) {
            *why = std::string(path) + " is larger than a cache file of its kind can be";
            ok = false;
            break;
        }
        data->append(chunk.data(), size_t(n));
        at += uint64_t(n);
    }
    platform_file_unpin(fd);
    return ok;
}

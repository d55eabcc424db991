// Donor media verification for plain files: the declared size and SHA-256 of the whole file.
// Disc images and cartridge ROMs (verified by their content in a canonical form) are refused
// as unsupported until their readers land.
#include "mods/mod_donor_media.h"

#include "mods/mod_checks.h"

#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace KorvinaleV4 {

namespace {

constexpr uint64_t k_donor_limit = 536870912;  // 512 MiB

}  // namespace

bool mod_verify_donor_media(const fs::path& path, const std::string& format, uint64_t size, const std::string& sha256,
                            std::shared_ptr<const std::vector<uint8_t>>& media, std::string* error)
{
    media.reset();
    if (error) error->clear();
    auto fail = [&](const std::string& text) {
        if (error) *error = text;
        return false;
    };
    if (size < 1 || size > k_donor_limit || !mod_is_lower_sha256(sha256)) return fail("invalid donor size or SHA-256");
    if (format != "file") return fail("unsupported donor media format");
    std::error_code ec;
    const uintmax_t actual = fs::file_size(path, ec);
    if (ec) return fail(ec.message());
    if (actual != size) return fail("donor file size does not match");
    try {
        auto bytes = std::make_shared<std::vector<uint8_t>>(size);
        std::ifstream in(path, std::ios::binary);
        in.read(reinterpret_cast<char*>(bytes->data()), std::streamsize(size));
        if (!in || uint64_t(in.gcount()) != size || in.peek() != std::ifstream::traits_type::eof()) {
            return fail("cannot read complete donor file");
        }
        if (mod_sha256_hex(*bytes) != sha256) return fail("donor SHA-256 does not match");
        media = std::move(bytes);
        return true;
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

}  // namespace KorvinaleV4

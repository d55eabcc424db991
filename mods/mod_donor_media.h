// Verification of a user's file that a resource declares by size and SHA-256 (donor media):
// on success the verified bytes, shared by every plan that holds them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace KorvinaleV4 {

// False with the reason in *error; `media` is set only on success.
bool mod_verify_donor_media(const std::filesystem::path& path, const std::string& format, uint64_t size,
                            const std::string& sha256, std::shared_ptr<const std::vector<uint8_t>>& media,
                            std::string* error);

}  // namespace KorvinaleV4

// Verification of a user's file that a resource declares by size and SHA-256 (donor media):
// on success the verified bytes, shared by every plan that holds them. Formats: "file",
// "n64-rom" (normalised to big-endian), "psx-disc" (the user data of data track 1).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

struct DiscImage;

namespace KorvinaleV4 {

// False with the reason in *error; `media` is set only on success.
bool mod_verify_donor_media(const std::filesystem::path& path, const std::string& format, uint64_t size,
                            const std::string& sha256, std::shared_ptr<const std::vector<uint8_t>>& media,
                            std::string* error);

// The 2048 user bytes of one sector of a donor disc (Mode 1 or Mode 2, or an image of user
// data only); throws std::runtime_error with the reason otherwise.
void mod_donor_read_sector(DiscImage& image, uint32_t lba, uint8_t* out);

}  // namespace KorvinaleV4

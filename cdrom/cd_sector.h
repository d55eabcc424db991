// Raw CD-ROM sector building: the EDC and the P/Q error-correction parity of Mode 1 and
// Mode 2 Form 1 sectors, and whole 2352-byte sectors rebuilt from the cooked user data that
// some image formats keep instead of raw sectors.
#pragma once

#include <cstddef>
#include <cstdint>

// The 12-byte sync pattern that starts every data sector.
extern const uint8_t k_cd_sync[12];

// EDC: CRC-32 with the reflected polynomial 0xD8018001, initial value 0, no final inversion.
uint32_t cd_sector_edc(const uint8_t* data, size_t length);
// Writes the P parity (172 bytes at 0x81C) and Q parity (104 bytes at 0x8C8) of a 2352-byte
// sector computed over bytes 12..0x8C7. zero_header: the four header bytes count as zero, as
// they do for Mode 2 Form 1.
void cd_sector_ecc_generate(uint8_t* sector, bool zero_header);

// The bytes of user data a cooked frame of the given DiscTrackMode holds at its start, and
// where that data sits in a raw sector; 0 when the mode is stored raw (MODE1_RAW,
// MODE2_RAW, AUDIO).
uint32_t cd_cooked_bytes(uint32_t mode);
uint32_t cd_cooked_raw_offset(uint32_t mode);
// Rebuilds the whole raw sector of LBA from a cooked frame of the given mode: sync, header
// (absolute time LBA + 150), Mode 2 subheader where the cooked form lacks one (data for
// Form 1, Form 2 flag for Form 2), user data, EDC and ECC. out may equal cooked.
// False for modes that are stored raw.
bool cd_sector_from_cooked(uint32_t lba, uint32_t mode, const uint8_t* cooked, uint8_t* out);

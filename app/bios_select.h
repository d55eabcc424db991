// BIOS image selection and verification: the translated BIOS code only runs against the exact
// image it was translated from, so start-up finds an image whose size and CRC-32 match a
// registered BIOS backend (or a known console image a backend can be built for), falling back
// to the image the build ships. There is no file dialog on this platform: a missing BIOS is
// reported with what to pass on the command line. Main thread, start-up.
#pragma once

#include <cstdint>
#include <string>

struct BiosModule;

// A usable path for a configured BIOS path text (see bios_select.cpp for the search order);
// empty for a null or empty text.
std::string app_resolve_bios_path(const char* text, const char* argv0);
// The registered backend whose image size and CRC-32 equal the file's, or null; the CRC and
// size are stored when the file could be read (outputs may be null).
const BiosModule* app_find_bios_backend(const std::string& path, uint32_t* crc_out, uint32_t* size_out);
// The text that lists the images this build accepts.
std::string app_bios_accepted_list();
// True when a backend for the image at path is now active; otherwise the refusal has been
// reported ("BIOS Not Prepared" or "BIOS Mismatch").
bool app_verify_bios(const std::string& path);

// What the BIOS selection starts from.
struct BiosSelectRequest {
    const char* path = nullptr;  // named on the command line or in the settings; null or "" none
    bool prefer_openbios = true; // the game configuration asks for the shipped image
    bool from_command_line = false;  // path came from the command line: used, or refused
};
// Runs the selection: the named (or remembered) image when it verifies, else the shipped
// image when preferred; prompts (on standard error) when nothing is usable. A BIOS named on
// the command line is always tried: it is the BIOS of the run, or it is refused with a message
// that says why (missing file, or an image this build was not translated from), after which
// only a game that prefers the shipped image runs, on that image, saying so. The chosen path,
// or empty when none.
std::string app_select_bios(const BiosSelectRequest& request, const std::string& base_dir, const char* argv0);
// A path remembered in name (bios.cfg, disc.cfg) in the base directory: its first line,
// relative to the base directory unless absolute; empty when none.
std::string app_read_remembered_path(const std::string& base_dir, const char* name);

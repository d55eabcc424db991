// BIOS identity tools: the BIOS start decision, the BIOS folder names of save states, the
// textual form of a BIOS id, display names of known BIOS dumps, and the choice of one BIOS for
// players who want to play together with the texts for an impossible combination. Pure
// functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>

// The BIOS start decision: how much of the BIOS start-up runs at high level.
struct BiosStartDecision {
    int kernel_calls;          // the kernel-call tier is on
    int boot_skip;             // the BIOS shell is skipped
    int kernel_calls_warning;  // requested, but the image has no DeliverEvent anchor
    int boot_skip_warning;     // wanted, but the image has no shell entry anchor
};
// hle_requested, keep_intro, fast_boot: the configured wishes; has_deliver_event_anchor,
// has_shell_entry_anchor: what the active BIOS image offers; has_entry_pc: the game names
// its entry PC. The kernel-call tier needs the request and the DeliverEvent anchor; a boot
// skip is wanted when (requested and not keeping the intro) or fast boot, only for a game
// with an entry PC, and needs the shell entry anchor.
BiosStartDecision bios_start_decision(int hle_requested, int keep_intro, int fast_boot, int has_deliver_event_anchor,
                                      int has_shell_entry_anchor, int has_entry_pc);

// "openbios" for 0, "scph1001" for 1, "" otherwise.
const char* bios_folder_name(int kind);
// The folder of one BIOS image's save states: the kind's folder name, "-" and the first 16
// hex digits of the image's SHA-256 ("openbios-0123456789abcdef"), so that states of different
// images never share a slot file; the bare folder name when the digest is not 64 hex digits.
// 1 when the name fits into out.
int bios_state_folder(int kind, const char* sha256, char* out, size_t size);
// "%08x" of the id ("" for 0); nothing without a buffer.
void bios_id_hex(uint32_t id, char* out, size_t size);
// Exactly eight hex digits (either case), spaces and tabs allowed before them and spaces,
// tabs, CR and LF after them; 0 for anything else.
uint32_t parse_bios_id_hex(const char* text);
// The display name of a known dump ("SCPH-1001" ...), else "BIOS %08x".
void bios_display_name(uint32_t crc32, char* out, size_t size);

// One player's BIOS situation.
struct NetplayBiosSeat {
    uint32_t present;
    uint32_t has_openbios;
    uint32_t has_dump;       // a usable BIOS dump
    uint32_t prefer_openbios;
    uint32_t dump_crc32;
    uint32_t prefer_dump;
};
// Which BIOS everyone uses: 0 OpenBIOS, 1 the common dump (crc32), 2 incompatible (the
// players first and second, -1 none).
struct NetplayBiosSummary {
    int32_t kind;
    uint32_t crc32;
    int32_t first;
    int32_t second;
};
void netplay_bios_summary(NetplayBiosSummary* out, const NetplayBiosSeat* seats, int32_t count);
// The user text for an incompatible summary ("" for the others).
void netplay_bios_mismatch_text(const NetplayBiosSummary* summary, const NetplayBiosSeat* seats, int32_t count,
                                char* out, size_t size);

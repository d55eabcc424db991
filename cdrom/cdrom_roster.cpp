// The disc roster (the image paths of a game on several discs), disc swaps and the simulated
// shell that a swap or reinsert opens for two seconds, and GetID's region letters.
#include "cdrom/cdrom_links.h"
#include "cdrom/cdrom_internal.h"
#include "cdrom/cdrom_trace.h"

#include "cdrom/disc.h"
#include "cdrom/disc_inspect.h"

#include <cstring>
#include <string>

namespace {

// Entries are packed from 0 while disc numbers start at 1, so disc n is s_paths[n - 1]. The extra
// byte holds the terminator.
char s_paths[k_cdrom_roster_capacity][k_cdrom_roster_path_max + 1];
int32_t s_count;
// 0 means that no roster disc is selected.
int32_t s_selected;
char s_region[5] = "SCEA";

void open_shell()
{
    cd_clear_read_state();
    cd_stop_cdda();
    cd_clear_xa_state();
    cd_clear_audio_ring();
    g_cd.stat = uint8_t(k_stat_shell_open | k_stat_error);
    // Without this a sector of the stopped read could still be announced after the shell has
    // opened.
    cd_drop_deferred_int1();
    g_cd.shell_close_due = cd_now() + k_cd_shell_open_cycles;
    g_cd.shell_open = 1;
    g_cd.shell_bit_latched = 1;
    // Set before the report is tried below; if an interrupt is still pending, the report waits for
    // a later acknowledge or cd_shell_step.
    g_cd.shell_report_pending = 1;
    cdrom_trace_record('O', 0, int32_t(k_cd_shell_open_cycles), 0);
    cdrom_report_shell_opened();
}

} // namespace

// Only records paths; nothing is mounted. Null and overlong paths are skipped and later ones move
// up: {A, null, B} makes B disc 2, and initial 3 then selects nothing.
void cdrom_set_disc_roster(const char* const* paths, int32_t count, int32_t initial)
{
    s_count = 0;
    s_selected = 0;
    if (!paths || count <= 0) return;
    const int32_t n = count < k_cdrom_roster_capacity ? count : k_cdrom_roster_capacity;
    for (int32_t i = 0; i < n; i++) {
        const char* p = paths[i];
        if (!p) continue;
        const size_t len = std::strlen(p);
        if (len > size_t(k_cdrom_roster_path_max)) continue;
        std::memcpy(s_paths[s_count], p, len + 1);
        s_count++;
    }
    if (initial >= 1 && initial <= s_count) s_selected = initial;
}

int32_t cdrom_disc_roster_count() { return s_count; }

// The pointer refers to the static table, so the next cdrom_set_disc_roster can overwrite its
// text.
const char* cdrom_disc_roster_path(int32_t n) { return (n <= 0 || n > s_count) ? nullptr : s_paths[n - 1]; }

int32_t cdrom_selected_disc() { return s_selected; }

uint32_t cdrom_current_disc_leadout() { return g_cd.disc ? disc_leadout(g_cd.disc) : 0; }

int32_t cdrom_current_disc_track_count() { return g_cd.disc ? disc_track_count(g_cd.disc) : 0; }

// Posts interrupt 5 only when no other is pending, as cd_post2 would overwrite that response.
void cdrom_report_shell_opened()
{
    if (!g_cd.shell_report_pending || g_cd.irq_flag != 0) return;
    g_cd.stat = uint8_t(k_stat_shell_open | k_stat_error);
    cd_post2(5, 0x11, 0x08);
    g_cd.shell_report_pending = 0;
}

void cd_shell_step()
{
    // The shell cannot close before its opening has been reported, even when the closing time has
    // passed.
    if (g_cd.shell_report_pending) {
        cdrom_report_shell_opened();
        return;
    }
    if (!g_cd.shell_open || cd_now() < g_cd.shell_close_due) return;
    g_cd.shell_open = 0;
    g_cd.shell_close_due = 0;
    // Bits 1 to 3 survive. The shell-open bit stays in the status although the shell is now shut,
    // and the motor bit returns only with a disc.
    g_cd.stat = uint8_t((g_cd.stat & 0x0E) | k_stat_shell_open | (g_cd.disc ? k_stat_motor : 0));
    cdrom_trace_record('w', 0, g_cd.disc ? 1 : 0, 0);
}

void cdrom_reinsert_disc() { open_shell(); }

int32_t cdrom_select_disc(int32_t n)
{
    // Checked before the shell opens, so a bad number leaves the drive untouched.
    if (n <= 0 || n > s_count || s_paths[n - 1][0] == 0) return 0;
    open_shell();
    disc_close(g_cd.disc);
    g_cd.disc = disc_open(s_paths[n - 1]);
    // On failure the shell has still opened, and it later closes on an empty drive.
    if (!g_cd.disc) {
        s_selected = 0;
        return 0;
    }
    cd_region_from_disc();
    cd_empty_buffers();
    // Clears the data request bit, so the guest must ask again before reading data from the new
    // disc.
    g_cd.request &= 0x7F;
    g_cd.last_lba = -1;
    g_cd.last_size = 0;
    g_cd.setloc_lba = -1;
    cd_route_disarm();
    s_selected = n;
    cdrom_trace_record('M', n, 1, 0);
    cdrom_links.set_disc_token(s_count < 2 ? 0 : n);
    return 1;
}

// An unknown name leaves the letters unchanged.
void cdrom_set_disc_region(const char* region)
{
    if (!region) return;
    const std::string r = region;
    if (r == "NTSC-U") std::memcpy(s_region, "SCEA", 5);
    else if (r == "PAL") std::memcpy(s_region, "SCEE", 5);
    else if (r == "NTSC-J") std::memcpy(s_region, "SCEI", 5);
}

const char* cd_region_letters() { return s_region; }

// The region follows the boot file's serial prefix; a disc without one answers as NTSC-U.
void cd_region_from_disc()
{
    std::memcpy(s_region, "SCEA", 5);
    if (!g_cd.disc) return;
    uint8_t cnf[2048];
    const uint64_t n = g_cd.disc->read_file("SYSTEM.CNF", cnf, sizeof cnf);
    if (n == 0) return;
    const std::string id = disc_game_id_from_system_cnf(cnf, size_t(n));
    const std::string region = disc_region_from_serial(id);
    if (!region.empty()) cdrom_set_disc_region(region.c_str());
}

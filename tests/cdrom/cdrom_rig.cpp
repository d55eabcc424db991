/*
 * Builds small disc images in a temporary folder and drives the CD-ROM controller as a guest
 * would, through its ports and a cycle counter moved by hand. A test calls reset_clock, mounts an
 * image, then issues command and ack while advance or advance_until_flag moves time. The clock and
 * controller are shared by the whole process, and no time passes between register accesses unless
 * one of those two runs. Register helpers select their bank on each access, so none depends on the
 * bank left by another.
 */
#include "cdrom_rig.h"

#include "core/irq.h"
#include "core/timing.h"

#include <atomic>
#include <cstring>
#include <unistd.h>

namespace cdrig {

namespace fs = std::filesystem;

Temp::Temp()
{
    static std::atomic<int> counter{0};
    path = fs::temp_directory_path() /
           ("korv_cdrom_" + std::to_string(::getpid()) + "_" + std::to_string(counter.fetch_add(1)));
    fs::create_directories(path);
}

Temp::~Temp()
{
    // The error_code overload reports failure instead of throwing, which from a destructor would
    // end the program; a folder that cannot be removed is left behind.
    std::error_code ec;
    fs::remove_all(path, ec);
}

void stamp(uint8_t* user, uint32_t lba)
{
    user[0] = 'L';
    user[1] = uint8_t(lba);
    user[2] = uint8_t(lba >> 8);
    user[3] = uint8_t(lba >> 16);
}

uint32_t stamped_lba(const uint8_t* user)
{
    // Only 24 bits are stored, so LBAs up to 0xFFFFFF round-trip; a sector without the 'L' mark
    // gives 0xFFFFFFFF, which no stamp can produce.
    return user[0] == 'L' ? uint32_t(user[1]) | uint32_t(user[2]) << 8 | uint32_t(user[3]) << 16 : 0xFFFFFFFFu;
}

static discw::DiscPlan data_spec(uint32_t sectors)
{
    discw::DiscPlan plan;
    plan.volume_id = "RIG";
    const std::string cnf = discw::system_cnf("SLUS_000.01;1");
    plan.files.push_back({"SYSTEM.CNF", std::vector<uint8_t>(cnf.begin(), cnf.end()), 0});
    plan.files.push_back({"DATA.BIN", std::vector<uint8_t>(40 * 2048, 0), 0});
    plan.min_sectors = sectors;
    return plan;
}

std::string make_data_disc(const Temp& t, const std::string& name, uint32_t sectors, bool iso,
                           discw::DiscLayout* layout)
{
    // Plan once to learn where DATA.BIN lands, then stamp its sectors.
    discw::DiscPlan plan = data_spec(sectors);
    discw::IsoStream st;
    std::string err;
    discw::iso_plan(plan, &st, &err);
    // Index 1 is DATA.BIN, the second file data_spec pushes. Stamping changes contents but not
    // sizes, so the image written below keeps the planned positions.
    const uint32_t first = st.layout.file_lba[1];
    for (uint32_t i = 0; i < 40; i++) stamp(plan.files[1].data.data() + i * 2048, first + i);
    const std::string path = t.file(name + (iso ? ".iso" : ".cue"));
    if (iso) discw::write_iso(path, plan, layout, &err);
    else discw::write_cue_bin(path, plan, layout, &err);
    return path;
}

std::string make_audio_only_disc(const Temp& t, const std::string& name, uint32_t sectors)
{
    const std::string bin = t.file(name + ".bin");
    std::vector<uint8_t> data(size_t(sectors) * 2352);
    for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i * 7);
    std::FILE* f = std::fopen(bin.c_str(), "wb");
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
    const std::string cue = t.file(name + ".cue");
    const std::string text = "FILE \"" + name + ".bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
    f = std::fopen(cue.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    return cue;
}

std::string make_mixed_disc(const Temp& t, const std::string& name, discw::DiscLayout* layout)
{
    discw::DiscPlan plan = data_spec(100);
    discw::AudioTrack a, b;
    a.pcm.assign(588 * 2 * 20, 1000);  // 20 sectors
    b.pcm.assign(588 * 2 * 10, -1000);
    plan.audio = {a, b};
    const std::string path = t.file(name + ".cue");
    std::string err;
    discw::write_cue_bin(path, plan, layout, &err);
    return path;
}

void reset_clock(uint64_t start)
{
    timing_init();
    g_timing.counter = start;
    irq_set_stat_value(0);
    irq_set_mask_value(0);
}

uint64_t now() { return timing_now(); }

// The timing core steps every device at least once per slice; CD-DA play and the shell
// timer advance with those steps rather than with events of their own.
static const uint32_t k_slice = 14112;  // divides the sector periods

void advance(uint64_t n)
{
    while (n > 0) {
        uint32_t e = cdrom_cycles_to_next_event(0xFFFFFFFFu);
        // A zero-length step would loop forever. With an event at 5000 and none after it,
        // advance(20000) steps 5000, 14112 and 888.
        if (e == 0) e = 1;
        if (e > k_slice) e = k_slice;
        const uint64_t step = e < n ? e : n;
        // Moved before the tick, so code that reads the clock during it sees the end of the step.
        g_timing.counter += step;
        cdrom_tick(uint32_t(step));
        n -= step;
    }
}

// Returns 0 at once if a flag is already set, so the previous interrupt must be acknowledged
// first. A result equal to max may mean that none came; flag() tells.
uint64_t advance_until_flag(uint64_t max)
{
    uint64_t spent = 0;
    while (spent < max && flag() == 0) {
        uint32_t e = cdrom_cycles_to_next_event(0xFFFFFFFFu);
        if (e == 0) e = 1;
        if (e > k_slice) e = k_slice;
        uint64_t step = e;
        if (step > max - spent) step = max - spent;
        g_timing.counter += step;
        cdrom_tick(uint32_t(step));
        spent += step;
    }
    return spent;
}

void write_reg(uint32_t port, uint32_t bank, uint8_t value)
{
    cdrom_write_register(0x1F801800, uint8_t(bank));
    cdrom_write_register(0x1F801800 + port, value);
}

uint8_t read_reg(uint32_t port, uint32_t bank)
{
    cdrom_write_register(0x1F801800, uint8_t(bank));
    return cdrom_read_register(0x1F801800 + port);
}

void command(uint8_t cmd, const std::vector<uint8_t>& params)
{
    // Parameters go first, because the command write takes what the FIFO holds.
    for (uint8_t p : params) write_reg(2, 0, p);
    write_reg(1, 0, cmd);
}

uint8_t flag() { return uint8_t(read_reg(3, 1) & 7); }

// Bit 0x40 stays clear, so the parameter FIFO is not reset. A queued command may start here and
// set the flag again.
void ack() { write_reg(3, 1, 0x1F); }

std::vector<uint8_t> response()
{
    // Status bit 0x20 stays set while response bytes remain. Reading consumes them, so a second
    // call returns nothing until a new reply.
    std::vector<uint8_t> out;
    while (read_reg(0, 0) & 0x20) out.push_back(read_reg(1, 0));
    return out;
}

bool line_raised() { return (irq_stat_value() & (1u << 2)) != 0; }

void clear_line() { irq_set_stat_value(irq_stat_value() & ~(1u << 2)); }

std::vector<uint8_t> read_data(size_t n)
{
    write_reg(3, 0, 0x80);
    std::vector<uint8_t> out;
    for (size_t i = 0; i < n; i++) out.push_back(read_reg(2, 0));
    return out;
}

} // namespace cdrig

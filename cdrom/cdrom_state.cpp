// The controller's save-state chunk: one serialiser that counts, writes or reads the fields
// in a fixed order (4935 bytes, little-endian, packed). Absolute due cycles are stored as the
// cycles remaining. A load reads into a copy of the state, checks every count, position and
// countdown against the range the controller keeps it in, and only then applies it.
#include "cdrom/cdrom_internal.h"

#include <cstring>

#include "core/state_check.h"

namespace {

enum class Pass { count, write, read };

struct Ser {
    Pass pass;
    uint8_t* buf;
    uint32_t size;
    uint32_t pos;

    void bytes(void* p, uint32_t n)
    {
        if (pass != Pass::count && pos + n <= size) {
            if (pass == Pass::write) std::memcpy(buf + pos, p, n);
            else std::memcpy(p, buf + pos, n);
        }
        pos += n;
    }
    void u8(uint8_t& v) { bytes(&v, 1); }
    void u32(uint32_t& v)
    {
        uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        bytes(b, 4);
        if (pass == Pass::read) v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    }
    void i32(int32_t& v)
    {
        uint32_t u = uint32_t(v);
        u32(u);
        v = int32_t(u);
    }
    void u64(uint64_t& v)
    {
        uint32_t lo = uint32_t(v), hi = uint32_t(v >> 32);
        u32(lo);
        u32(hi);
        if (pass == Pass::read) v = uint64_t(hi) << 32 | lo;
    }
    void zeros(uint32_t n)
    {
        uint8_t z[12] = {};
        while (n > 0) {
            const uint32_t k = n < 12 ? n : 12;
            if (pass == Pass::read) pos += k;
            else bytes(z, k);
            n -= k;
        }
    }
    // A due cycle as cycles remaining (0 when none or past, at most 0x7FFFFFFF); read back as
    // the remaining count into *remaining.
    void due(uint64_t due_at, uint64_t now, int32_t* remaining)
    {
        int32_t r = 0;
        if (pass != Pass::read && due_at > now) r = due_at - now > 0x7FFFFFFF ? 0x7FFFFFFF : int32_t(due_at - now);
        i32(r);
        *remaining = r;
    }
};

// The fields in chunk order; st is the state being saved or the copy being loaded.
void serialize(Ser& s, CdromState& st, uint64_t& cdda, uint64_t now, int32_t* irq_left, int32_t* pending_left)
{
    CdromSectorBuffer& b = st.buffers[s.pass == Pass::read ? 0 : st.current_buffer % k_cd_buffer_count];
    s.u8(st.index);
    s.u8(st.stat);
    s.u8(st.request);
    s.u8(st.irq_enable);
    s.u8(st.irq_flag);
    s.i32(st.irq_raised);
    s.i32(st.response_seq);
    s.i32(st.raised_seq);
    s.due(st.irq_due, now, irq_left);
    s.bytes(st.params, k_cd_fifo_size);
    s.i32(st.param_count);
    s.bytes(st.response, k_cd_fifo_size);
    s.i32(st.response_read);
    s.i32(st.response_count);
    s.bytes(b.data, k_cd_sector_bytes);
    s.i32(b.read_pos);
    int32_t unread = b.read_pos < b.size && b.size > 0 ? 1 : 0;
    s.i32(unread);
    s.i32(b.size);
    s.bytes(st.last_data, k_cd_sector_bytes);
    s.i32(st.last_lba);
    s.i32(st.last_size);
    s.zeros(12);
    s.zeros(4);
    uint32_t frame = 0;
    s.u32(frame);
    if (s.pass == Pass::read) st.last_frame = frame;
    s.u8(st.last_mode);
    s.u8(st.have_raw);
    s.u8(st.raw_mode);
    s.u8(st.xa_file);
    s.u8(st.xa_channel);
    s.u8(st.xa_submode);
    s.u8(st.xa_coding);
    s.u8(st.setloc_m);
    s.u8(st.setloc_s);
    s.u8(st.setloc_f);
    s.i32(st.setloc_lba);
    s.i32(st.long_seek);
    s.i32(st.reading);
    s.i32(st.read_m);
    s.i32(st.read_s);
    s.i32(st.read_f);
    s.u8(st.mode);
    s.u8(st.read_cmd);
    s.i32(st.read_delay);
    s.u8(st.filter_file);
    s.u8(st.filter_channel);
    s.u8(st.muted);
    s.i32(st.playing);
    s.i32(st.play_track);
    s.i32(st.play_lba);
    s.i32(st.play_countdown);
    s.i32(st.play_end_pending);
    s.i32(st.xa_end_pending);
    s.u64(cdda);
    for (int i = 0; i < 4; ++i) s.i32(st.xa_hist[i]);
    s.u8(st.xa_id_file);
    s.u8(st.xa_id_channel);
    s.u8(st.xa_id_coding);
    s.i32(st.xa_stream_active);
    s.i32(st.divisor);
    s.i32(st.configured_divisor);
    s.i32(st.instant_max_per_frame);
    s.u8(st.pending_cmd);
    s.i32(st.pending_active);
    s.due(st.pending_active ? st.pending_due : 0, now, pending_left);
    s.i32(st.pending_phase);
    s.u8(st.queued_cmd);
    s.bytes(st.queued_params, k_cd_fifo_size);
    s.i32(st.queued_count);
    s.i32(st.queued);
    s.u8(st.int1_pending_now);
    s.u8(st.int1_saved_stat);
}

} // namespace

uint32_t cdrom_state_serialize(uint8_t* buffer, uint32_t size, int32_t writing)
{
    Ser s{writing ? Pass::write : Pass::count, buffer, buffer ? size : 0, 0};
    uint64_t cdda = g_cd_counters.cdda_sectors;
    int32_t irq_left = 0, pending_left = 0;
    serialize(s, g_cd, cdda, cd_now(), &irq_left, &pending_left);
    return s.pos;
}

uint32_t cdrom_state_size() { return cdrom_state_serialize(nullptr, 0, 0); }

void cdrom_save_state(uint8_t* buffer)
{
    if (buffer) cdrom_state_serialize(buffer, cdrom_state_size(), 1);
}

namespace {

// The largest LBA of the MSF space (100 minutes) and the lowest (00:00:00).
constexpr int32_t k_lba_max = 100 * 60 * 75;
constexpr int32_t k_lba_min = -150;

// Every field that indexes a buffer, counts towards an event or feeds the position and audio
// arithmetic within the range the controller keeps it in. Buffer 0's size and position are not
// checked: the load normalises them (a saved buffer the controller cannot hold loads empty).
bool check_fields(const CdromState& st, int32_t irq_left, int32_t pending_left, StateCheck& c)
{
    c.range("index", st.index, 0, 3);
    c.range("irq_enable", st.irq_enable, 0, 0x1F);
    c.range("irq_flag", st.irq_flag, 0, 7);
    c.range("irq_raised", st.irq_raised, 0, 1);
    c.range("irq_due_remaining", irq_left, 0, 0x7FFFFFFF);
    c.range("param_count", st.param_count, 0, k_cd_fifo_size);
    c.range("response_count", st.response_count, 0, k_cd_fifo_size);
    c.range("response_read", st.response_read, 0, st.response_count);
    c.range("last_lba", st.last_lba, k_lba_min, k_lba_max);
    c.range("last_size", st.last_size, 0, k_cd_sector_bytes);
    c.range("have_raw", st.have_raw, 0, 1);
    c.range("setloc_lba", st.setloc_lba, k_lba_min, k_lba_max);
    c.range("long_seek", st.long_seek, 0, 1);
    c.range("reading", st.reading, 0, 1);
    c.range("read_m", st.read_m, 0, 99);
    c.range("read_s", st.read_s, 0, 59);
    c.range("read_f", st.read_f, 0, 74);
    c.range("read_delay", st.read_delay, -0x40000000, 0x40000000);
    c.range("muted", st.muted, 0, 1);
    c.range("playing", st.playing, 0, 1);
    c.range("play_track", st.play_track, 0, 99);
    c.range("play_lba", st.play_lba, k_lba_min, k_lba_max);
    c.range("play_countdown", st.play_countdown, -0x40000000, 0x40000000);
    c.range("play_end_pending", st.play_end_pending, 0, 1);
    c.range("xa_end_pending", st.xa_end_pending, 0, 1);
    for (int i = 0; i < 4; ++i) {
        c.at("xa_history", i);
        c.range("sample", st.xa_hist[i], -32768, 32767);
    }
    c.at(nullptr, -1);
    c.range("xa_stream_active", st.xa_stream_active, 0, 1);
    // 0 is the instant mode; the budget bounds the sectors an instant frame delivers.
    c.range("divisor", st.divisor, 0, 0x7FFFFFFF);
    c.range("configured_divisor", st.configured_divisor, 0, 0x7FFFFFFF);
    c.range("instant_max_per_frame", st.instant_max_per_frame, 1, 4096);
    c.range("pending_active", st.pending_active, 0, 1);
    c.range("pending_due_remaining", pending_left, 0, 0x7FFFFFFF);
    c.range("pending_phase", st.pending_phase, 0, 1);
    c.range("queued_count", st.queued_count, 0, k_cd_fifo_size);
    c.range("queued", st.queued, 0, 1);
    c.range("int1_pending_now", st.int1_pending_now, 0, 1);
    return c.ok;
}

// The chunk read into st (a copy of the live controller, buffers emptied) and checked.
CdromState s_staged;  // large: kept off the stack

bool parse(const uint8_t* data, uint32_t size, uint64_t now, uint64_t* cdda, int32_t* irq_left,
           int32_t* pending_left, StateCheck& c)
{
    if (!data || size != cdrom_state_size()) return c.fail("size %u (want %u)", size, cdrom_state_size());
    CdromState& st = s_staged;
    st = g_cd;
    for (CdromSectorBuffer& b : st.buffers) b.size = b.read_pos = 0;
    Ser s{Pass::read, const_cast<uint8_t*>(data), size, 0};
    serialize(s, st, *cdda, now, irq_left, pending_left);
    return check_fields(st, *irq_left, *pending_left, c);
}

} // namespace

bool cdrom_state_check(const uint8_t* data, uint32_t size, char* why, size_t why_size)
{
    StateCheck c(why, why_size);
    uint64_t cdda = 0;
    int32_t irq_left = 0, pending_left = 0;
    return parse(data, size, cd_now(), &cdda, &irq_left, &pending_left, c);
}

int32_t cdrom_load_state(const uint8_t* data, uint32_t size)
{
    StateCheck c(nullptr, 0);
    const uint64_t now = cd_now();
    uint64_t cdda = 0;
    int32_t irq_left = 0, pending_left = 0;
    if (!parse(data, size, now, &cdda, &irq_left, &pending_left, c)) return 0;
    CdromState& st = s_staged;

    // Buffer 0: a size the controller cannot hold loads as an empty buffer.
    CdromSectorBuffer& b = st.buffers[0];
    if (b.size < 0 || b.size > k_cd_sector_bytes) b.size = b.read_pos = 0;
    if (b.read_pos < 0 || b.read_pos > b.size) b.read_pos = 0;
    st.current_buffer = st.write_buffer = 0;
    st.int1_saved_buffer = 0;
    st.int1_release_due = 0;
    st.setloc_unconsumed = 0;

    // Re-timing from now.
    st.irq_due = irq_left > 0 ? now + uint64_t(irq_left) : 0;
    st.pending_due = st.pending_active ? now + uint64_t(pending_left) : 0;
    if (!st.reading) st.read_due = 0;
    else if (st.read_delay > 0) st.read_due = now + uint64_t(st.read_delay);

    // The shell: closed unless the state was saved with it open on a mounted disc.
    st.shell_open = st.shell_bit_latched = st.shell_report_pending = 0;
    st.shell_close_due = 0;
    if (st.disc && (st.stat & k_stat_shell_open)) {
        st.shell_bit_latched = 1;
        if (st.stat & k_stat_error) {
            st.shell_open = 1;
            st.shell_close_due = now + k_cd_shell_open_cycles;
        }
    }
    g_cd = st;
    g_cd_counters.cdda_sectors = cdda;
    return 1;
}

void cdrom_rebase_after_restore()
{
    const uint64_t now = cd_now();
    if (!g_cd.reading) g_cd.read_due = 0;
    else if (g_cd.read_delay > 0) g_cd.read_due = now + uint64_t(g_cd.read_delay);
    g_cd.shell_open = g_cd.shell_bit_latched = g_cd.shell_report_pending = 0;
    g_cd.shell_close_due = 0;
}

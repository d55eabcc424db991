// Debug commands of the sound processor and the audio path to the host: SPU state, voices,
// sound RAM and event ring; the audio taps, the host stream and the audio event ring; and the
// request to write a tap as a WAV file. Failures of this family use the key "err".
#include "debug/commands/cmd_common.h"
#include "debug/server/dbg_command.h"
#include "debug/server/dbg_table.h"

#include <cstdlib>
#include <cstring>

#include "devices/audio_host.h"
#include "devices/spu.h"
#include "devices/spu_taps.h"

namespace {

using ull = unsigned long long;

// Sound RAM is 512 KiB. cmd_spu_ram compares addresses with this limit and shortens a read that
// would run past it.
constexpr uint32_t k_spu_ram_bytes = 0x80000;
// Voices count from 0 to 23 and own one bit each in the voice masks, which is why those masks are
// cut with 0xFFFFFF and printed as six hex digits.
constexpr int k_voices = 24;

// The text goes into the JSON as it stands, so a caller passes text without quotes or backslashes,
// or escapes it first as cmd_audio_wav does.
void reply_err(int id, const char* text)
{
    dbg_reply_printf("{\"id\":%d,\"ok\":false,\"err\":\"%s\"}", id, text);
}

// Merges two snapshots into one flat reply: levels, frame counters and CD figures come from the
// status, while the voice masks, IRQ, reverb, noise and sweep state come from the registers.
void cmd_spu_status(int id, const char*)
{
    SpuStatusSnapshot s;
    SpuRegsSnapshot r;
    spu_get_status(&s);
    spu_get_voices(&r);
    // A width such as %06X is only a minimum, so the masks on the arguments are what hold a field
    // to its digits. Arguments follow the order of the keys; a new key needs its argument at the
    // same position.
    dbg_reply_printf(
        "{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"active_mask\":\"0x%06X\",\"main_l\":%d,\"main_r\":%d,\"cd_l\":%d,"
        "\"cd_r\":%d,\"key_on_count\":%u,\"render_frames\":%llu,\"nonzero_frames\":%llu,\"last_peak\":%d,\"peak\":%d,"
        "\"cd_frames\":%u,\"cd_push_frames\":%llu,\"cd_overflow_frames\":%llu,\"cd_underflow_frames\":%llu,"
        "\"pmon\":\"0x%06X\",\"non\":\"0x%06X\",\"eon\":\"0x%06X\",\"endx\":\"0x%06X\",\"irq_flag\":%u,"
        "\"irq_addr\":\"0x%05X\",\"reverb_on\":%u,\"reverb_mbase\":\"0x%05X\",\"reverb_cur\":\"0x%05X\","
        "\"capture_pos\":\"0x%03X\",\"noise_lfsr\":\"0x%04X\",\"sweep_l_mask\":\"0x%06X\",\"sweep_r_mask\":\"0x%06X\","
        "\"sweep_main\":%u}",
        id, unsigned(s.ctrl), s.active_mask & 0xFFFFFF, s.main_l, s.main_r, s.cd_l, s.cd_r, s.key_on_count,
        ull(s.render_frames), ull(s.nonzero_frames), s.last_peak, s.peak, s.cd_frames, ull(s.cd_push_frames),
        ull(s.cd_overflow_frames), ull(s.cd_underflow_frames), r.pmon & 0xFFFFFF, r.non & 0xFFFFFF, r.eon & 0xFFFFFF,
        r.endx & 0xFFFFFF, unsigned(r.irq_flag), r.irq_addr & 0xFFFFF, unsigned(r.reverb_on), r.reverb_mbase & 0xFFFFF,
        r.reverb_cur & 0xFFFFF, r.capture_pos & 0xFFF, unsigned(r.noise_lfsr), r.sweep_l_mask & 0xFFFFFF,
        r.sweep_r_mask & 0xFFFFFF, r.sweep_main);
}

// Reads the shared registers once and then takes one snapshot per voice. A voice object is roughly
// 300 characters long, so the 24 of them need about 7 KB of the 16 KB text.
void cmd_spu_voices(int id, const char*)
{
    SpuRegsSnapshot r;
    spu_get_voices(&r);
    DbgText t;
    if (!dbg_text_open(&t, 16384)) return reply_err(id, "alloc");
    dbg_text_printf(&t,
                    "{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"main_l\":\"0x%04X\",\"main_r\":\"0x%04X\","
                    "\"kon\":\"0x%06X\",\"koff\":\"0x%06X\",\"pmon\":\"0x%06X\",\"non\":\"0x%06X\",\"eon\":\"0x%06X\","
                    "\"endx\":\"0x%06X\",\"active_mask\":\"0x%06X\",\"voices\":[",
                    id, unsigned(r.ctrl), unsigned(r.main_l), unsigned(r.main_r), r.kon & 0xFFFFFF, r.koff & 0xFFFFFF,
                    r.pmon & 0xFFFFFF, r.non & 0xFFFFFF, r.eon & 0xFFFFFF, r.endx & 0xFFFFFF, r.active_mask & 0xFFFFFF);
    for (int v = 0; v < k_voices; ++v) {
        SpuVoiceSnapshot s;
        spu_get_voice(uint32_t(v), &s);
        // start and loop are held in units of 8 bytes and are multiplied to give byte addresses:
        // 0x0200 is printed as 0x01000. cur_addr and repeat_addr are printed unscaled.
        dbg_text_printf(&t,
                        "%s{\"v\":%d,\"active\":%d,\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\",\"pitch\":\"0x%04X\","
                        "\"start\":\"0x%05X\",\"loop\":\"0x%05X\",\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\","
                        "\"cur_addr\":\"0x%05X\",\"repeat_addr\":\"0x%05X\",\"flags\":\"0x%02X\",\"sample_idx\":%d,"
                        "\"phase\":\"0x%04X\",\"env\":\"0x%04X\",\"env_phase\":%d,\"vol_cur_l\":%d,\"vol_cur_r\":%d}",
                        v ? "," : "", v, s.active, unsigned(s.vol_l), unsigned(s.vol_r), unsigned(s.pitch),
                        unsigned(s.start) * 8u, unsigned(s.loop) * 8u, unsigned(s.adsr_lo), unsigned(s.adsr_hi),
                        s.cur_addr, s.repeat_addr, unsigned(s.flags), int(s.sample_idx), unsigned(s.phase),
                        unsigned(s.env), int(s.env_phase), s.vol_cur_l, s.vol_cur_r);
    }
    dbg_text_printf(&t, "]}");
    dbg_text_reply(&t);
}

// The limit of 4096 given to dbg_clamp_count is also the size of the local byte buffer, so the two
// have to change together.
void cmd_spu_ram(int id, const char* line)
{
    // A negative addr becomes a large unsigned number here, -1 for instance 0xFFFFFFFF, and then
    // fails the range test like an address past the end.
    const uint32_t addr = uint32_t(dbg_json_i32(line, "addr", 0));
    const uint32_t len = uint32_t(dbg_clamp_count(dbg_json_i32(line, "len", 16), 4096));
    uint8_t bytes[4096];
    uint32_t n = 0;
    // Testing addr first keeps the subtraction from wrapping. With addr 0x7FFF0 and len 64 only 16
    // bytes remain, so 16 are requested. With addr 0x80000 nothing is read, and the reply is still
    // ok but reports len 0.
    if (addr < k_spu_ram_bytes) n = spu_ram_read(addr, bytes, len < k_spu_ram_bytes - addr ? len : k_spu_ram_bytes - addr);
    // Two digits per requested byte plus the closing zero. It is sized by len, so it also holds a
    // read that was cut short.
    char* hex = static_cast<char*>(std::malloc(2 * size_t(len) + 1));
    if (!hex) return reply_err(id, "alloc");
    dbg_hex_text(hex, bytes, n, true);
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"addr\":\"0x%05X\",\"len\":%u,\"hex\":\"%s\"}", id, addr, n, hex);
    std::free(hex);
}

// Copies the events out of the ring before formatting them. In the reply, total is the ring's own
// count and count is the number of events listed.
void cmd_spu_events(int id, const char* line)
{
    const uint32_t count = uint32_t(dbg_clamp_count(dbg_json_i32(line, "count", 256), 4096));
    SpuEvent* events = static_cast<SpuEvent*>(std::malloc(sizeof(SpuEvent) * count));
    if (!events) return reply_err(id, "alloc");
    const uint32_t copied = spu_events_read(events, count);
    DbgText t;
    // Reserves 256 characters for each copied event and 256 for the frame around them, so 256
    // events take 65792 bytes. A key added to the event object has to fit into that share.
    if (!dbg_text_open(&t, size_t(copied) * 256 + 256)) {
        std::free(events);
        return reply_err(id, "alloc");
    }
    dbg_text_printf(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%u,\"events\":[", id, ull(spu_event_count()),
                    copied);
    // The comma goes before every entry but the first, so an empty ring still gives a valid empty
    // array.
    for (uint32_t i = 0; i < copied; ++i) {
        const SpuEvent& e = events[i];
        dbg_text_printf(&t,
                        "%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"v\":%d,\"pitch\":\"0x%04X\",\"addr\":\"0x%05X\","
                        "\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\",\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\"}",
                        i ? "," : "", ull(e.seq), e.frame, spu_event_kind_name(e.kind), int(e.voice), unsigned(e.pitch),
                        e.addr & 0xFFFFF, unsigned(e.adsr_lo), unsigned(e.adsr_hi), unsigned(e.vol_l), unsigned(e.vol_r));
    }
    dbg_text_printf(&t, "]}");
    std::free(events);
    dbg_text_reply(&t);
}

void cmd_spu_events_reset(int id, const char*)
{
    spu_events_clear();
    dbg_reply_printf("{\"id\":%d,\"ok\":true}\n", id);
}

// Joins three sources: the tap counters, the host stream under "out" and the SPU output queue
// under "spu_out". The key "underruns" occurs twice, at the top level from the tap statistics and
// under "out" from the host stream.
void cmd_audio_stats(int id, const char*)
{
    AudioTapStats s;
    // The statistics here and the host figures below start at zero, so the reply prints defined
    // values even where a call leaves some of them unset.
    std::memset(&s, 0, sizeof s);
    audio_get_tap_stats(&s);
    double fill_ms = 0, target_ms = 0, correction = 0;
    uint64_t underruns = 0, overflow_drops = 0;
    int legacy = 0, host_rate = 0;
    const int active = host_audio_stats(&fill_ms, &target_ms, &underruns, &overflow_drops, &correction, &legacy, &host_rate);
    DbgText t;
    if (!dbg_text_open(&t, 4096)) return reply_err(id, "alloc");
    dbg_text_printf(&t, "{\"id\":%d,\"ok\":true,\"taps\":[", id);
    // The tap number indexes the arrays in s and selects the name and rate; audio_wav takes the
    // same number as "tap".
    for (uint32_t tap = 0; tap < 3; ++tap)
        dbg_text_printf(&t,
                        "%s{\"name\":\"%s\",\"frames\":%llu,\"nonzero\":%llu,\"audible\":%llu,\"peak\":%d,\"rate\":%u}",
                        tap ? "," : "", audio_tap_name(tap), ull(s.frames[tap]), ull(s.nonzero[tap]),
                        ull(s.audible[tap]), s.peak[tap], audio_tap_rate(tap));
    dbg_text_printf(&t,
                    "],\"pump_calls\":%llu,\"pump_skips\":%llu,\"underruns\":%llu,\"queue_hiwater\":%u,"
                    "\"queue_lowater\":%u,\"mutes\":%llu,\"unmutes\":%llu,\"events_total\":%llu,"
                    "\"out\":{\"active\":%d,\"mode\":\"%s\",\"host_rate\":%d,\"fill_ms\":%.1f,\"target_ms\":%.1f,"
                    "\"underruns\":%llu,\"overflow_drops\":%llu,\"correction\":%.5f},"
                    "\"spu_out\":{\"queued\":%u,\"drops\":%llu}}",
                    ull(s.render_events), ull(s.skip_events), ull(s.underrun_events), s.queue_hiwater, s.queue_lowater,
                    ull(s.mute_events), ull(s.unmute_events), ull(s.events_recorded), active,
                    legacy ? "legacy-push" : "bridge-pull", host_rate, fill_ms, target_ms, ull(underruns),
                    ull(overflow_drops), correction, spu_output_available(), ull(spu_output_drops()));
    dbg_text_reply(&t);
}

// A request number given as text with base detection (64-bit), else as a number.
int64_t number_or_text(const char* line, const char* key, int64_t def)
{
    // Text is tried first because it keeps all 64 bits: "0x100000000" gives 4294967296. A plain
    // number passes through a 32-bit read, and def is narrowed in the same way, so it must fit
    // into 32 bits.
    uint64_t v = 0;
    if (dbg_json_u64_field(line, key, &v)) return int64_t(v);
    return dbg_json_i32(line, key, int32_t(def));
}

void cmd_audio_wav(int id, const char* line)
{
    char name[512];
    if (!dbg_json_field(line, "path", name, sizeof name)) return reply_err(id, "missing path");
    const int32_t tap = dbg_json_i32(line, "tap", 0);
    const int64_t start = number_or_text(line, "start", -1);
    number_or_text(line, "count", 0);  // accepted; the writer takes no count
    // The file goes into the run's output folder, like every file a command writes.
    char path[4096];
    // A null result means that path has been filled in; otherwise the result is the reason for
    // refusing. The reason is escaped because reply_err inserts its text unchanged.
    if (const char* refused = dbg_output_path(name, path, sizeof path)) {
        char escaped[256];
        dbg_json_escape(refused, escaped, sizeof escaped);
        return reply_err(id, escaped);
    }
    // Without "start" the default -1 reaches the writer as the largest 64-bit value. The tap
    // number is passed on unchecked, since judging it is left to the writer; a negative result
    // covers all its failures.
    const int frames = audio_tap_dump_wav(uint32_t(tap), path, uint64_t(start));
    if (frames < 0) return reply_err(id, "dump failed (bad tap/path or empty ring)");
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"tap\":%d,\"frames\":%lld,\"rate\":%u,\"tap_total\":%llu}", id, tap,
                     static_cast<long long>(frames), audio_tap_rate(uint32_t(tap)), ull(audio_tap_frames(uint32_t(tap))));
}

// Follows the same steps as cmd_spu_events for the audio ring, with a higher limit and a smaller
// share of text per event because the objects have fewer keys.
void cmd_audio_events(int id, const char* line)
{
    const uint32_t count = uint32_t(dbg_clamp_count(dbg_json_i32(line, "count", 256), 8192));
    AudioEvent* events = static_cast<AudioEvent*>(std::malloc(sizeof(AudioEvent) * count));
    if (!events) return reply_err(id, "alloc");
    const uint32_t copied = audio_events_read(events, count);
    DbgText t;
    // At the limit of 8192 events this asks for 1573120 bytes. If it fails, the event array has to
    // be freed before leaving.
    if (!dbg_text_open(&t, size_t(copied) * 192 + 256)) {
        std::free(events);
        return reply_err(id, "alloc");
    }
    dbg_text_printf(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%u,\"events\":[", id, ull(audio_event_count()),
                    copied);
    for (uint32_t i = 0; i < copied; ++i) {
        const AudioEvent& e = events[i];
        dbg_text_printf(&t, "%s{\"seq\":%llu,\"smp\":%llu,\"frame\":%u,\"kind\":\"%s\",\"a\":\"0x%X\",\"b\":\"0x%X\"}",
                        i ? "," : "", ull(e.seq), ull(e.smp), e.frame, audio_event_kind_name(e.kind), e.a, e.b);
    }
    dbg_text_printf(&t, "]}");
    std::free(events);
    dbg_text_reply(&t);
}

} // namespace

// The entry with the null name ends the table, so new commands go above it. audio_wav alone is
// marked as writing files, since it is the one handler here that creates one.
const DebugCommand dbg_cmds_spu[] = {
    {"spu_status", cmd_spu_status, k_dbg_reads},
    {"spu_voices", cmd_spu_voices, k_dbg_reads},
    {"spu_ram", cmd_spu_ram, k_dbg_reads},
    {"spu_events", cmd_spu_events, k_dbg_reads},
    {"spu_events_reset", cmd_spu_events_reset, k_dbg_reads},
    {"audio_stats", cmd_audio_stats, k_dbg_reads},
    {"audio_wav", cmd_audio_wav, k_dbg_writes_files},
    {"audio_events", cmd_audio_events, k_dbg_reads},
    {nullptr, nullptr, k_dbg_reads},
};

// The seed corpus of every fuzz target, made from the test fixtures: small but valid disc
// images, CUE sheets, EXE files, configuration files and state blocks, so that each target
// starts past the first checks of its parser.
#include "fuzz/seeds.h"

#include "disc_fixture.h"
#include "assets/pack_session.h"
#include "cdrom/resident_pack.h"
#include "core/dma.h"
#include "core/host_window.h"
#include "devices/mdec.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "gpu/gpu_state.h"
#include "input/controls.h"
#include "input/keybinds.h"
#include "platform/checksum.h"
#include "state/state_format.h"
#include "fuzz/fuzz_support.h"
#include "core/cpu_context.h"

#include <zlib.h>
#include "present/png_writer.h"
#include "render_gl/postfx.h"

#include <stb/stb_image_write.h>
#include <webp/encode.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Set by fuzz_write_seeds before any seed function runs; seed() and the chdman work folder build
// their paths from it.
fs::path g_corpus;

// Writes one input to <corpus>/<target>/<name>. An existing target folder is fine, so a target can
// get many seeds. Any other failure to create it throws, and main does not catch, so the run ends
// there.
void seed(const std::string& target, const std::string& name, const std::vector<uint8_t>& bytes)
{
    const fs::path dir = g_corpus / target;
    fs::create_directories(dir);
    fixture::write_file(dir / name, bytes);
}

// The first byte is the selector that targets such as state_blocks and state_run read from
// data[0]. For example, 2 in front of a DMA block makes state_blocks take case 2, since 2 % 6 is
// 2.
std::vector<uint8_t> with_prefix(uint8_t first, const std::vector<uint8_t>& rest)
{
    std::vector<uint8_t> out;
    out.reserve(rest.size() + 1);
    out.push_back(first);
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

// Binary mode keeps line ends and zero bytes as they are. A file that cannot be opened gives an
// empty vector and no error, which is why the fixture callers test fs::exists first.
std::vector<uint8_t> file_bytes(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string s = ss.str();
    return std::vector<uint8_t>(s.begin(), s.end());
}

// Overwrites four bytes in place, least significant first: 0x80010000 becomes 00 00 01 80. It does
// not grow the vector, so b must already hold off + 4 bytes.
void put32(std::vector<uint8_t>& b, size_t off, uint32_t v)
{
    for (int i = 0; i < 4; i++) b[off + i] = uint8_t(v >> (8 * i));
}

// A ZIP archive of the given entries (name, method, stored bytes, uncompressed bytes).
struct ZipSeedEntry {
    std::string name;
    uint16_t method;
    // The bytes as they lie in the archive. For method 8 they must inflate to exactly the bytes in
    // data, because the CRC and the uncompressed size come from data and nothing here compares the
    // two.
    std::vector<uint8_t> payload;
    std::vector<uint8_t> data;
};

// Builds the local records and the central directory side by side in one pass, then appends the
// directory and the end record. With no entries only the end record remains: 4 + 4 + 2 + 2 + 4 + 4
// + 2 = 22 bytes.
std::vector<uint8_t> zip_seed(const std::vector<ZipSeedEntry>& entries)
{
    std::vector<uint8_t> out, directory;
    auto add = [](std::vector<uint8_t>& b, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; i++) b.push_back(uint8_t(v >> (8 * i)));
    };
    for (const ZipSeedEntry& e : entries) {
        const uint32_t crc = crc32(e.data.data(), e.data.size());
        // Taken before this entry's local header is appended, so it is the offset the central
        // record must point to; the first entry gets 0.
        const uint32_t local = uint32_t(out.size());
        // Both headers share the run of fields from the version needed to the extra length, so one
        // body writes both. The central one has an extra version field in front and the comment,
        // attribute and offset fields behind; only the local one is followed by the payload.
        for (std::vector<uint8_t>* b : {&out, &directory}) {
            const bool central = b == &directory;
            add(*b, central ? 0x02014b50u : 0x04034b50u, 4);
            if (central) add(*b, 20, 2);
            add(*b, 20, 2);
            add(*b, 0, 2);
            add(*b, e.method, 2);
            add(*b, 0, 4);
            add(*b, crc, 4);
            add(*b, uint32_t(e.payload.size()), 4);
            add(*b, uint32_t(e.data.size()), 4);
            add(*b, uint32_t(e.name.size()), 2);
            add(*b, 0, 2);
            if (central) {
                add(*b, 0, 4);   // comment length, disk number
                add(*b, 0, 2);   // internal attributes
                add(*b, 0, 4);   // external attributes
                add(*b, local, 4);
            }
            b->insert(b->end(), e.name.begin(), e.name.end());
            if (!central) b->insert(b->end(), e.payload.begin(), e.payload.end());
        }
    }
    // The size of all local records is where the directory starts, so it has to be read before the
    // directory is appended to out.
    const uint32_t offset = uint32_t(out.size());
    out.insert(out.end(), directory.begin(), directory.end());
    add(out, 0x06054b50u, 4);
    add(out, 0, 4);
    add(out, uint32_t(entries.size()), 2);
    add(out, uint32_t(entries.size()), 2);
    add(out, uint32_t(directory.size()), 4);
    add(out, offset, 4);
    add(out, 0, 2);
    return out;
}

void mod_package_seeds()
{
    const std::vector<uint8_t> manifest =
        fixture::bytes_of("format_version = 1\nid = \"a\"\nversion = \"1.0.0\"\nname = \"A\"\n[[target]]\ngame_id = \"G\"\n");
    // The text below as one stored DEFLATE block, and as one fixed-Huffman block.
    const std::vector<uint8_t> text = fixture::bytes_of("abcabcabc mod package");
    // 0x01 marks a final stored block; the length and its ones' complement follow, low byte first.
    // The text is 21 bytes long, giving 15 00 EA FF. The high bytes are written as constants, so
    // this holds only for a text shorter than 256 bytes.
    std::vector<uint8_t> stored_block = {0x01, uint8_t(text.size()), 0x00, uint8_t(~text.size()), 0xFF};
    stored_block.insert(stored_block.end(), text.begin(), text.end());
    // These bytes must inflate to the text above. Changing the text means encoding this block
    // again, while the stored block follows by itself.
    const std::vector<uint8_t> fixed_block = {0x4b, 0x4c, 0x4a, 0x4e, 0x04, 0x23, 0x85, 0xdc, 0xfc, 0x14,
                                              0x85, 0x82, 0xc4, 0xe4, 0xec, 0xc4, 0xf4, 0x54, 0x00};
    // The entries cover an uncompressed file, a folder with no bytes, both DEFLATE block kinds and
    // a name with a backslash as its separator.
    seed("mod_zip", "package", zip_seed({{"manifest.toml", 0, manifest, manifest},
                                          {"media/", 0, {}, {}},
                                          {"media/stored.bin", 8, stored_block, text},
                                          {"media\\fixed.bin", 8, fixed_block, text}}));
    seed("mod_zip", "empty", zip_seed({}));
    seed("mod_state", "selections",
         fixture::bytes_of("format_version = 2\n\n[sources]\n\"disc\" = \"/media/disc.bin\"\n\n"
                           "[[package]]\nid = \"a\"\nversion = \"1.0.0\"\nenabled = true\n[package.values]\nspeed = \"2\"\n\n"
                           "[[feature]]\npackage_id = \"a\"\nid = \"hud\"\nenabled = true\n[feature.values]\nscale = 3\n"
                           "[feature.resources]\nart = \"/art.png\"\n"));
}

void disc_seeds()
{
    fixture::IsoPlan plan;
    plan.total_sectors = 24;
    plan.files.push_back({"", "SYSTEM.CNF", fixture::bytes_of(fixture::system_cnf("SLUS_000.01;1"))});
    plan.files.push_back({"DATA", "FILE.BIN", std::vector<uint8_t>(300, 0xA5)});
    const std::vector<uint8_t> user = fixture::build_iso(plan);
    const std::vector<uint8_t> raw = fixture::to_raw(user, 0, 2);
    // Both targets get the same two inputs; the leading byte is 1 before the plain image and 0
    // before the raw sectors.
    for (const char* target : {"disc_image", "disc_inspect"}) {
        seed(target, "iso", with_prefix(1, user));
        seed(target, "raw_mode2", with_prefix(0, raw));
    }

    // CHD: one raw data track of the same image, then a short audio track; frames are the
    // 2352 sector bytes and 96 subchannel bytes, tracks padded to four frames.
    std::vector<uint8_t> chd;
    chd.push_back(3);  // four frames per hunk
    // The track entries are joined by '|' and ended by the zero byte pushed below. The FRAMES
    // values, 24 and 4, must agree with the sector loops that append the frames, and 24 also with
    // plan.total_sectors.
    const std::string meta = "TRACK:1 TYPE:MODE2_RAW SUBTYPE:NONE FRAMES:24 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE "
                             "POSTGAP:0|TRACK:2 TYPE:AUDIO SUBTYPE:NONE FRAMES:4 PREGAP:150 PGTYPE:AUDIO "
                             "PGSUB:NONE POSTGAP:0";
    chd.insert(chd.end(), meta.begin(), meta.end());
    chd.push_back(0);
    // Each frame is 2352 + 96 = 2448 bytes. The 24 data frames fill six hunks of four and the 4
    // audio frames one more, so neither track needs padding frames. Other counts would need them.
    for (size_t s = 0; s < 24; s++) {
        chd.insert(chd.end(), raw.begin() + s * 2352, raw.begin() + (s + 1) * 2352);
        chd.insert(chd.end(), 96, 0);
    }
    const std::vector<uint8_t> audio = fixture::audio_sectors(4, 7);
    for (size_t s = 0; s < 4; s++) {
        chd.insert(chd.end(), audio.begin() + s * 2352, audio.begin() + (s + 1) * 2352);
        chd.insert(chd.end(), 96, 0);
    }
    seed("chd_layout", "two_tracks", chd);

    // A whole CHD made by chdman (when it is installed) from a BIN of the same data track and
    // a short audio track, compressed with each CD codec it writes.
    const fs::path work = g_corpus / "chd_file.work";
    fs::create_directories(work);
    std::vector<uint8_t> bin(raw.begin(), raw.end());
    bin.insert(bin.end(), audio.begin(), audio.end());
    fixture::write_file(work / "disc.bin", bin);
    // The audio track starts at frame 24 because 24 data sectors come before it in the BIN. The
    // temporary stream closes at the end of this statement, so the sheet is complete on disk
    // before chdman reads it.
    std::ofstream(work / "disc.cue") << "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                        "  TRACK 02 AUDIO\n    INDEX 01 00:00:24\n";
    for (const char* codec : {"cdzl", "cdlz", "cdfl", "none"}) {
        const fs::path out = work / (std::string(codec) + ".chd");
        // Bounded in time, like every tool the tests start.
        const std::string cmd = "timeout -k 10 240 chdman createcd -f -i '" + (work / "disc.cue").string() + "' -o '" +
                                out.string() + "' -c " + codec + " >/dev/null 2>&1";
        // A missing chdman, a codec it refuses or a timeout gives a nonzero status; that seed is
        // then left out and the rest of the corpus is still written. The set of chd_file seeds can
        // therefore differ between machines.
        if (std::system(cmd.c_str()) == 0) seed("chd_file", codec, file_bytes(out));
    }
    std::error_code ec;
    fs::remove_all(work, ec);
}

void cue_seeds()
{
    // Times are minutes, seconds and frames, at 75 frames a second. PREGAP 00:02:00 in audio_gaps
    // is 150 frames that the file does not hold, while the gap in two_files, from INDEX 00 to
    // INDEX 01 at 00:02:00, is 150 frames that belong to the file.
    const char* sheets[][2] = {
        {"raw", "FILE \"track.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"},
        {"cooked", "FILE \"cooked.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n"},
        {"audio_gaps",
         "REM a data track and two audio tracks in one file\n"
         "FILE \"track.bin\" BINARY\n"
         "  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
         "  TRACK 02 AUDIO\n    PREGAP 00:02:00\n    INDEX 01 00:00:20\n"
         "  TRACK 03 AUDIO\n    INDEX 00 00:00:30\n    INDEX 01 00:00:32\n    POSTGAP 00:00:10\n"},
        {"two_files",
         "FILE \"cooked.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n"
         "FILE \"TRACK.BIN\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n"},
    };
    for (const auto& s : sheets) seed("cue_sheet", s[0], fixture::bytes_of(s[1]));
}

void exe_seeds()
{
    // A 2048-byte header and 2048 bytes of text. The size at 0x1C counts the text only.
    std::vector<uint8_t> exe(2048 + 2048, 0);
    const char magic[] = "PS-X EXE";
    // Copies the eight letters and leaves out the terminating zero of the literal.
    for (int i = 0; i < 8; i++) exe[i] = uint8_t(magic[i]);
    put32(exe, 0x10, 0x80010000u);  // initial PC
    put32(exe, 0x18, 0x80010000u);  // load address
    put32(exe, 0x1C, 2048);         // text size
    // Load address plus text size: 0x80010000 + 0x800, so the BSS begins right behind the text.
    put32(exe, 0x28, 0x80010800u);  // BSS start
    put32(exe, 0x2C, 0x100);        // BSS size
    put32(exe, 0x30, 0x801FFF00u);  // stack
    seed("exe", "small", exe);
}

// Seeds from the source tree are optional: a file that is not there is skipped without a message.
// The minimal seeds are built in memory, so game_toml and mod_manifest get an input whatever the
// source folder holds.
void config_seeds(const fs::path& source)
{
    const fs::path game = source / "tests" / "config" / "fixtures" / "game.toml";
    if (fs::exists(game)) seed("game_toml", "fixture", file_bytes(game));
    seed("game_toml", "minimal", fixture::bytes_of("[game]\nexe = \"GAME.EXE\"\nid = \"SLUS-00001\"\n"));
    for (const char* kind : {"feature", "legacy"}) {
        const fs::path manifest = source / "tests" / "mods" / "fixtures" / kind / "manifest.toml";
        if (fs::exists(manifest)) seed("mod_manifest", kind, file_bytes(manifest));
    }
    seed("mod_manifest", "minimal",
         fixture::bytes_of("format_version = 1\nid = \"a\"\nversion = \"1.0.0\"\nname = \"A\"\n[[target]]\ngame_id = \"G\"\n"));
    const fs::path profile = source / "tests" / "recompiler" / "testbios.toml";
    if (fs::exists(profile)) seed("bios_profile", "testbios", file_bytes(profile));
}

// The prefixes 0 to 5 must match the case numbers of the state_blocks target. The blocks hold
// whatever state the devices have in this process; nothing here resets them first.
void state_seeds()
{
    std::vector<uint8_t> gpu(gpu_state_size());
    gpu_state_save(gpu.data());
    seed("state_blocks", "gpu", with_prefix(0, gpu));
    // The same block as above, but selector 1 sends it to gpu_state_read, which fills a separate
    // register struct.
    seed("state_blocks", "gpu_read", with_prefix(1, gpu));
    std::vector<uint8_t> dma(dma_state_size());
    dma_save_state(dma.data());
    seed("state_blocks", "dma", with_prefix(2, dma));
    // The 16 spare bytes give data() real storage even when the state size is 0. The resize then
    // cuts the buffer to the count the save returns.
    std::vector<uint8_t> ext(bus_ext_state_size() + 16);
    ext.resize(bus_ext_save_state(ext.data()));
    seed("state_blocks", "ext", with_prefix(3, ext));
    std::vector<uint8_t> sio(sio_card_state_size());
    sio_card_save_state(sio.data());
    seed("state_blocks", "sio", with_prefix(4, sio));
    std::vector<uint8_t> mdec(mdec_state_size());
    mdec_save_state(mdec.data());
    seed("state_blocks", "mdec", with_prefix(5, mdec));

    // Every chunk of the state_run target as this build saves it.
    CpuContext ctx{};
    for (size_t i = 0; i < k_fuzz_state_chunk_count; ++i) {
        const uint32_t id = k_fuzz_state_chunks[i];
        std::vector<uint8_t> payload(state_chunk_size(id));
        // A chunk of size 0 has no buffer to save into, so its seed is the selector byte alone.
        if (!payload.empty()) state_chunk_save(id, &ctx, payload.data());
        // The prefix is the index in the chunk table, not the chunk id, because the target looks
        // the id up by that index. The id only names the seed file.
        seed("state_run", "chunk_" + std::to_string(id), with_prefix(uint8_t(i), payload));
        // The GPU chunk followed by commands: a reset, the draw area, a fill, a flat triangle
        // and the display switched on.
        if (id != k_chunk_gpu) continue;
        // Commands can simply follow the payload because the GPU chunk has a fixed size: the
        // target cuts the input at that size and reads the rest in groups of five bytes, where an
        // odd first byte means GP1.
        std::vector<uint8_t> run = with_prefix(uint8_t(i), payload);
        const auto word = [&](bool gp1, uint32_t w) {
            run.push_back(gp1 ? 1 : 0);
            for (int b = 0; b < 4; ++b) run.push_back(uint8_t(w >> (8 * b)));
        };
        word(true, 0x00000000u);
        // The fill takes three words and the triangle four, so dropping one would make the GPU
        // read the next command as a parameter. Positions and sizes keep y in the high half:
        // 0x00100010 and 0x00200040 fill 64 by 32 pixels at (16, 16).
        for (uint32_t w : {0xE1000208u, 0xE3000000u, 0xE407F8FFu, 0xE5000000u, 0x02FF8000u, 0x00100010u, 0x00200040u,
                           0x2000FF00u, 0x00000000u, 0x00400080u, 0x00800010u})
            word(false, w);
        word(true, 0x08000001u);
        // With parameter 0 this command turns the display on; with bit 0 set it would turn it off.
        word(true, 0x03000000u);
        seed("state_run", "gpu_commands", run);
    }
}

// A state file of the running build's layout: the CPU chunk raw, main RAM compressed (zeros),
// the scratchpad raw; enough structure for the fuzzer to reach every part of the loader.
void state_file_seeds()
{
    std::vector<uint8_t> image;
    // Appends to the image and hides the outer put32, which overwrites at an offset.
    const auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) image.push_back(uint8_t(v >> (8 * i)));
    };
    // Writes a header of four words, then the payload. The length is that of the stored bytes, so
    // for the compressed chunk it counts the size prefix and the zlib stream, not the RAM size.
    const auto put_chunk = [&](uint32_t id, uint32_t encoding, const std::vector<uint8_t>& payload) {
        put32(id);
        put32(encoding);
        put32(uint32_t(payload.size()));
        put32(0);
        image.insert(image.end(), payload.begin(), payload.end());
    };
    // Nine words make up the header. The third and fourth, at offsets 8 and 12, are the ones the
    // state_file target reads back as the identity to check against, so their values are free to
    // choose. The 3 goes with the three put_chunk calls below.
    for (uint32_t v : {k_state_magic, k_state_version, 0x12345678u, 0x80010000u, k_state_codegen_hash, k_state_abi_tag,
                       k_state_codegen_version, 3u, state_layout_word()})
        put32(v);
    put_chunk(1, 0, std::vector<uint8_t>(524));
    // Stays as the payload if compression fails: the size prefix and 64 zero bytes.
    std::vector<uint8_t> ram(4 + 64);
    const uint32_t raw = 2u << 20;
    std::memcpy(ram.data(), &raw, 4);
    std::vector<uint8_t> zeros(raw);
    uLongf n = compressBound(raw);
    std::vector<uint8_t> z(n);
    // Passes n in as the room in z and gets it back as the stream's real length, so only the first
    // n bytes of z are copied. The prefix in front is the uncompressed size, 2 << 20 = 2097152.
    if (compress2(z.data(), &n, zeros.data(), raw, 1) == Z_OK) {
        ram.assign(4, 0);
        std::memcpy(ram.data(), &raw, 4);
        ram.insert(ram.end(), z.begin(), z.begin() + long(n));
    }
    put_chunk(2, 1, ram);
    put_chunk(3, 0, std::vector<uint8_t>(1024));
    seed("state_file", "three_chunks", image);
}

void settings_seeds()
{
    // In the target, bit 0 of the first byte is the new value and bit 1 picks the key. 1 therefore
    // sets multitap to true, and the writer has to find it as a quoted key under a header with
    // spaces.
    seed("settings_write", "spaced_header",
         fixture::bytes_of(std::string(1, '\1') + "[audio]\nfrequency = 48000\n\n[ controller ]\n\"multitap\" = false\n"));
    // 2 sets multitap_analog to false in a file that has only the dotted multitap key and no
    // [controller] header.
    seed("settings_write", "dotted", fixture::bytes_of(std::string(1, '\2') + "controller.multitap = true\n"));
    seed("gte_fov", "scale", fixture::bytes_of("[video]\nfov_scale = 1.25\n"));
    // The built-in presets (parsed with the built-in loader) and a file preset naming a shader
    // file beside it and a built-in one.
    for (const char* name : {"bloom", "fxaa", "fxaa_hq"})
        seed("postfx_preset", name, fixture::bytes_of(std::string(1, '\0') + postfx_builtin_preset_text(name)));
    // The byte in front is 1 here and 0 for the built-in presets above. It is made with
    // std::string(1, c) because a literal starting with '\0' would convert to an empty string and
    // lose the text.
    seed("postfx_preset", "file",
         fixture::bytes_of(std::string(1, '\1') + "pfx 1\npass a\n  shader preset.pfx\n  scale 0.5\n"
                           "  format rgba16f\n  input u_t source_down\n  uniform u_k 1 2 3\npass b\n"
                           "  shader builtin:blur\n  input u_a a\n  input u_m mask\n  blend screen\n"));
    // No selector byte here: the target writes the whole input out as settings.toml.
    seed("settings_toml", "tables",
         fixture::bytes_of("[video]\nrenderer = \"opengl\"\nsupersampling = 4\ninternal_resolution = \"4k\"\n"
                           "window_width = 1920\ntexture_filtering = \"xbr\"\nfullscreen = 2\n"
                           "vsync = \"adaptive\"\naspect_ratio = \"16:9\"\nrewind_depth = 100\n"
                           "scanline_strength = 0.25\n\n[audio]\nfrequency = 48000\nspu_hq = true\n"
                           "\n[hotkeys]\nrewind_pad = 1272\n\n[controller]\ndeadzone = 5000\n"
                           "p2_deadzone = 100\nmultitap = false\n"));
    std::vector<uint8_t> options = fixture::bytes_of(
        "[[option]]\nname = \"volume\"\naddr = \"80010000\"\nsize = 1\n"
        "[[option]]\nname = \"vibration\"\naddr = \"0x800F0010\"\nsize = 2\n"
        "init_store_pc = \"80012340\"\nmin = -5\nmax = 2147483647\n");
    // One input carries two texts, the option table and the saved values, with this zero byte
    // between them. Neither text contains a zero, so the split is unambiguous.
    options.push_back(0);
    const std::vector<uint8_t> values =
        fixture::bytes_of("# Persistent game options\nformat_version=1\nvolume=7\nvibration=65535\n");
    options.insert(options.end(), values.begin(), values.end());
    seed("game_options", "two_fields", options);

    MemoryCardImage card;
    memcard_format(&card);
    seed("memcard", "formatted", std::vector<uint8_t>(card.bytes, card.bytes + sizeof card.bytes));
}

void debug_seeds()
{
    // nested has an id inside arg and another at the top level, with different values. cut ends in
    // the middle of an array, after a string whose last character is an escaped backslash, so the
    // quote behind it closes the string.
    const char* const lines[][2] = {
        {"read_ram", "{\"cmd\":\"read_ram\",\"addr\":\"80010000\",\"len\":16,\"id\":3,\"token\":\"00\"}"},
        {"plain", "ping  \r"},
        {"nested", "{\"cmd\":\"no_such\",\"arg\":{\"id\":9},\"id\":0x1F,\"count\":5000,\"seq_lo\":\"0x10\"}"},
        {"ranges", "100,200;0x80000100 , 0x80000200"},
        {"cut", "{\"a\":[{\"b\":\"x\\\\\"},1,"},
    };
    for (const auto& l : lines) seed("dbg_request", l[0], fixture::bytes_of(l[1]));
}

// Callback for the JPEG writer, which hands over its output in several pieces; each call must
// append to the vector passed as context, not replace it.
void append_bytes(void* context, void* data, int size)
{
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    out->insert(out->end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
}

void texture_seeds()
{
    const uint32_t w = 12, h = 9;
    std::vector<uint8_t> rgba(w * h * 4);
    // The product wraps at 256, so byte 7 is 259 - 256 = 3. Alpha varies along with the colours.
    for (size_t i = 0; i < rgba.size(); i++) rgba[i] = uint8_t(i * 37);
    std::vector<uint8_t> png;
    host_png_encode_rgba(&png, rgba.data(), w, h);
    seed("texture_image", "png", png);
    {
        // Two tracked uploads, the first cut into four pieces by a write.
        AssetRoot root;
        const std::vector<uint16_t> texels(64, 1);
        hd_tracker_add_upload(&root, 0, 0, 8, 8, texels.data(), texels.size(), nullptr);
        // This 8 by 8 upload runs past both VRAM edges: 1020 + 8 is 1028 of 1024 columns and 508 +
        // 8 is 516 of 512 rows.
        hd_tracker_add_upload(&root, 1020, 508, 8, 8, texels.data(), texels.size(), nullptr);
        hd_tracker_clip(&root, 2, 2, 2, 2);
        uint8_t* blob = nullptr;
        size_t blob_size = 0;
        if (hd_tracker_serialize(&root, &blob, &blob_size)) seed("hd_residency", "two_uploads", std::vector<uint8_t>(blob, blob + blob_size));
        // The caller owns the serialized blob. Freeing the null pointer left by a failed call does
        // nothing.
        std::free(blob);
    }
    std::vector<uint8_t> jpeg;
    // JPEG has no alpha, so the fourth component of each pixel is ignored.
    stbi_write_jpg_to_func(append_bytes, &jpeg, int(w), int(h), 4, rgba.data(), 80);
    seed("texture_image", "jpeg", jpeg);
    uint8_t* webp = nullptr;
    // The encoder allocates the output, which WebPFree must release. On failure it returns 0, and
    // the seed is then an empty file.
    const size_t webp_size = WebPEncodeLosslessRGBA(rgba.data(), int(w), int(h), int(w * 4), &webp);
    seed("texture_image", "webp", std::vector<uint8_t>(webp, webp + webp_size));
    WebPFree(webp);

    // The target cuts this at the first "---" line: the text before it becomes config.yaml and
    // Hashes.ini, and the lines after it name files, with a tab in front of a file's bytes.
    std::string pack =
        "# options\nDumpTexturePages: yes\nMaxHashCacheEntries: 10000\nReducePaletteRange: 'off'\n"
        "Aliases:\n  texupload-C16-0000000000000002-16x16-0-0-16x16: sub/texupload-C16-0000000000000001-16x16-0-0-16x16.png\n"
        "  texpage-P4-00000000000000AB-00000000000000CD-64x256-16-0-16x16-P0-15: |\n"
        "      texpage-P4-00000000000000AB-00000000000000CD-64x256-0-0-16x16-P0-15.png\n"
        "1-2 = value\n[Section]\n"
        "\n---\n"
        "sub/texupload-C16-0000000000000001-16x16-0-0-16x16.png\t";
    pack.append(png.begin(), png.end());
    // These names have no tab, so the target creates them as empty files.
    pack += "\ntexpage-P4-00000000000000AB-00000000000000CD-64x256-0-0-16x16-P0-15.png\n"
            "vram-write-C16-0000000000000001-16x16-0-0-16x16.png\n0000ABCD-00000001.png\nnotes.txt\n";
    seed("texture_pack", "pack", std::vector<uint8_t>(pack.begin(), pack.end()));
}

// Translation tables: one of each array in the demo's style, a label whose width once wrapped
// a 32-bit range check, and a patch on the last VRAM pixel.
void translation_seeds()
{
    // The patch ends exactly on the VRAM limits: 1022 + 2 = 1024 and 511 + 1 = 512. Its four hex
    // bytes are two pixels of 16 bits each.
    seed("translation", "tables",
         fixture::bytes_of("[[entry]]\nsrc_hex = \"4b4f5256494e414c452044454d4f\"\nen = \"HELLO\\nTHERE\"\nterm = \"ffff\"\n"
                           "ram_addr = 0x80040100\n"
                           "[[glyph_label]]\naddr = 0x80050000\nsrc_hex = \"82a082a2\"\nwidth = 7\nen = \"Hi!\"\n"
                           "[[msg_sep]]\naddr = 0x80050010\n"
                           "[[vram_patch]]\nx = 1022\ny = 511\nw = 2\nh = 1\nsrc_hex = \"00000000\"\nen_hex = \"ff7fff7f\"\n"));
    // For the patch, 2147483647 + 2 does not fit in a signed 32-bit sum. Its hex also holds one
    // pixel where w and h ask for two.
    seed("translation", "wide_label",
         fixture::bytes_of("[[glyph_label]]\naddr = 0x00000010\nsrc_hex = \"4142\"\nwidth = 2147483647\nen = \"AB\"\n"
                           "[[vram_patch]]\nx = 2147483647\ny = 0\nw = 2\nh = 1\nsrc_hex = \"0000\"\nen_hex = \"0000\"\n"));
}

// Shard manifests: a plain one, one in KUSEG with a pair id and a provenance header, and one
// with many ranges and comments.
void overlay_manifest_seeds()
{
    seed("overlay_manifest", "plain", fixture::bytes_of("F 80100000 1234ABCD\nR 80100000 00000010\n"));
    // The F addresses have no segment bits while the R addresses do. 80100000 masked with 1FFFFFFF
    // is 00100000, so 00100008 falls in the first range only after masking.
    seed("overlay_manifest", "kuseg_pair",
         fixture::bytes_of("# korvinale overlay provenance hosted-v1\nS 00000000\nF 00100008 0\nR 80100000 20\n"
                           "F 00100010 1\nR 80100010 8\nR 80100100 4\nP 0123456789ABCDEF\n"));
    std::string many = "# a shard of several ranges\r\nF 80120000 FFFFFFFF\r\n";
    // The sum is decimal, but its digits are written as an address: i = 9 gives 80120090 and i =
    // 10 gives 80120100. Read as hex, the step is 10 except for that one jump, and the ranges stay
    // apart.
    for (int i = 0; i < 16; ++i) many += "R " + std::to_string(80120000 + 10 * i) + " 8\r\n";
    seed("overlay_manifest", "ranges", fixture::bytes_of(many));
}

// Resident packs: two files with a derived blob, one whose two files share their sectors, and
// the first with one data byte changed (refused by its blob digest).
std::vector<uint8_t> resident_pack_file(const ResidentPack& pack, const uint8_t key[32])
{
    // The head is made from the pack as it stands, so all blobs and derived entries must be added
    // before this call. The data follows it unchanged.
    std::vector<uint8_t> out = resident_pack_serialize_head(pack, key);
    out.insert(out.end(), pack.data.begin(), pack.data.end());
    return out;
}

void resident_pack_seeds()
{
    uint8_t key[32];
    // 13 is the length of the text without its terminator. A fixed text gives the same key, and so
    // the same seeds, on each run.
    sha256("resident seed", 13, key);
    std::vector<uint8_t> a(4096), b(2048);
    for (size_t i = 0; i < a.size(); i++) a[i] = uint8_t(i * 7 + 3);
    for (size_t i = 0; i < b.size(); i++) b[i] = uint8_t(i ^ 0x5A);

    ResidentPack pack;
    ResidentPackBuilder builder;
    builder.pack = &pack;
    builder.file_count = 2;
    // 4096 bytes are two sectors of 2048, so a file at sector 24 ends where the next one starts,
    // at 26. The 4000 bytes of content fit in that rounded size.
    pack.files.push_back({24, 4000, 4096, 1, resident_pack_add_blob(&builder, a.data(), 4096)});
    pack.files.push_back({26, 2048, 2048, 0, resident_pack_add_blob(&builder, b.data(), 2048)});
    const uint8_t tag[16] = {'t', 'a', 'g'};
    resident_pack_add_derived(&builder, 1, 7, tag, b.data(), 5);
    std::vector<uint8_t> good = resident_pack_file(pack, key);
    seed("resident_pack", "two_files", good);
    // The data is appended last, so this flips one bit in the final data byte and leaves the head,
    // with its digests, as it was. The unchanged pack has already been written.
    good[good.size() - 1] ^= 1;
    seed("resident_pack", "blob_digest", good);

    ResidentPack shared;
    ResidentPackBuilder shared_builder;
    shared_builder.pack = &shared;
    shared_builder.file_count = 2;
    // Both entries start at sector 30 and pass the same 2048 bytes; they differ only in content
    // size, 2000 against 2048. The second pack needs its own builder, since a builder points at
    // one pack.
    shared.files.push_back({30, 2000, 2048, 1, resident_pack_add_blob(&shared_builder, b.data(), 2048)});
    shared.files.push_back({30, 2048, 2048, 1, resident_pack_add_blob(&shared_builder, b.data(), 2048)});
    seed("resident_pack", "shared_blob", resident_pack_file(shared, key));
}

// The text files of the input and start-up layers: input.ini as the program writes it first,
// keybinds.ini as the save writes the default map, a config.ini [KeyMap], the port settings
// files of the demo and the settings pages' fixture, an environment file and the compile
// command's output.
void text_file_seeds(const fs::path& source)
{
    seed("input_ini", "default", fixture::bytes_of(k_input_ini_default));
    // Both comment signs appear behind values. The last line ends in the UTF-8 bytes of U+2212, a
    // minus sign that is not the ASCII '-' used after lefty.
    seed("input_ini", "devices",
         fixture::bytes_of("[controller]\nenabled = yes\ndeadzone = 8000 ; wide\n[mapping]\ncross = a, rightshoulder\n"
                           "l2 = lefttrigger+, lefty-\n[mapping.030000005e0400008e02000010010000]\n"
                           "cross = b # swapped\ncircle = a\nls_up = none\nr2 = righttrigger\xE2\x88\x92\n"));
    // Comes before keybinds_format so that the text holds the default map. The leading 0 marks a
    // text input; the rebinds seed starts with 1 and then has records of four bytes.
    keybinds_reset();
    seed("keybinds_ini", "default", fixture::bytes_of(std::string(1, '\0') + keybinds_format()));
    seed("keybinds_ini", "player2",
         fixture::bytes_of(std::string(1, '\0') + "[player2]\ncross = Space, Mouse1\nup = W\ndown = S\n; note\n"
                           "[player9]\ncross = Q\n"));
    // Rebinds (player, control, flags, key): a secondary mouse button, a primary scancode.
    seed("keybinds_ini", "rebinds", {1, 0, 4, 5, 0, 1, 2, 0, 44, 2, 14, 0, 40});
    // The [Display] section in front has to be passed over, and the last line uses ';' and '=' as
    // key names although both are also syntax.
    seed("keymap", "config",
         fixture::bytes_of("[Display]\nscale = 2\n[KeyMap]\nFullscreen = Alt+Return, F11\nTurbo = Tab\n"
                           "SaveStateMenu = Ctrl+Shift+F2\nRewind = (unbound)\n; comment\nscanlines = F6, ;, =\n"));
    for (const fs::path& p : {source / "demo" / "lumivar-port.ini", source / "tests" / "input" / "expected" / "display_settings.ini"})
        if (fs::exists(p)) seed("port_ini", p.stem().string(), file_bytes(p));
    seed("port_ini", "crlf", fixture::bytes_of("# port\r\nfill=0\r\nwidth=1920\r\nplayer1.kind=1\r\nname=a=b\r\n"));
    // Covers a double-quoted value with a space in it, an unquoted one and a single-quoted one,
    // with and without spaces around '='.
    seed("env_file", "captures",
         fixture::bytes_of("# overlay\nPSX_OVERLAY_CAPTURES = \"captures dir\"\nOTHER=1\n"
                           "PSX_OVERLAY_CAPTURE_ROOT='/srv/root'\n\n"));
    // The second result line has only its first field, and the last line names no path.
    seed("overlay_result", "run",
         fixture::bytes_of("building 3 shards\r\nPSX_SHARD_PUBLISHED /cache/shard_1.so\nPSX_SHARD_PUBLISHED rel/shard_2.so\n"
                           "PSX_SHARD_RESULT ok=2 failed=1 skipped=0 took_ms=5120\nPSX_SHARD_RESULT ok=1\n"
                           "PSX_SHARD_PUBLISHED\n"));
}

}  // namespace

// The corpus folder must be set first because the seed functions write through it. Only
// config_seeds and text_file_seeds read the source tree. An exception in one of the calls leaves
// the seeds written so far in place.
void fuzz_write_seeds(const std::string& corpus, const std::string& source)
{
    g_corpus = corpus;
    disc_seeds();
    cue_seeds();
    exe_seeds();
    config_seeds(source);
    mod_package_seeds();
    state_seeds();
    state_file_seeds();
    settings_seeds();
    debug_seeds();
    translation_seeds();
    texture_seeds();
    overlay_manifest_seeds();
    resident_pack_seeds();
    text_file_seeds(source);
}

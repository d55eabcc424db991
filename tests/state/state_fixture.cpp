/*
 * Builds a machine filled with repeatable pseudo-random state and turns it into save images that
 * tests can compare. SetUp() resets the machine on a generated ROM and fills it from seed 1; a
 * test may call fill() again with another seed to make every later comparison meaningful. The
 * image functions serialize the shared `ctx` and the devices, and differing_chunks() tells where
 * two uncompressed images part.
 */
#include "state_fixture.h"

#include <cstdlib>

#include "cdrom/cdrom.h"
#include "core/bus.h"
#include "core/dma.h"
#include "core/irq.h"
#include "core/root_counter.h"
#include "core/timing.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "geometry/gte.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "state/savestate.h"
#include "state/state_format.h"
#include "tests/support/test_machine.h"

namespace {

// Linear congruential step, wrapping modulo 2^32. From seed 1 the first value is 1664525 +
// 1013904223 = 1015568748.
uint32_t next(uint32_t* s)
{
    *s = *s * 1664525u + 1013904223u;
    return *s;
}

}  // namespace

void StateMachineTest::SetUp()
{
    std::vector<uint8_t> rom(k_bus_rom_size);
    // The shifted term keeps the pattern from repeating every 256 bytes: byte 0 is 0, byte 512 is
    // 1.
    for (size_t i = 0; i < rom.size(); ++i) rom[i] = uint8_t(i * 7 + (i >> 9));
    const std::string rom_path = dir.write("rom.bin", std::string(rom.begin(), rom.end()));
    test_machine_reset(&ctx, rom_path.c_str(), timing_default_devices());
    test_machine_devices_on();
    savestate_reset();
    fill(1);
}

void StateMachineTest::TearDown()
{
    savestate_reset();
    test_machine_release();
}

void StateMachineTest::fill(uint32_t seed)
{
    // All values come from one sequence, so adding or moving a draw changes everything filled
    // after it.
    uint32_t s = seed;
    uint8_t* ram = bus_ram_base();
    for (uint32_t i = 0; i < bus_ram_size(); i += 4) {
        const uint32_t v = next(&s);
        std::memcpy(ram + i, &v, 4);
    }
    for (uint32_t i = 0; i < 1024; ++i) bus_scratchpad_base()[i] = uint8_t(next(&s));
    std::vector<uint16_t> vram(size_t(k_vram_width) * k_vram_height);
    for (uint16_t& p : vram) p = uint16_t(next(&s) >> 8);
    renderer_upload(0, 0, k_vram_width, k_vram_height, vram.data());
    for (uint32_t i = 0; i < spu_ram_size(); ++i) spu_ram()[i] = uint8_t(next(&s) >> 16);
    for (uint32_t& r : ctx.gpr) r = next(&s);
    // Register 0 always reads as zero on MIPS.
    ctx.gpr[0] = 0;
    // The mask keeps the PC word-aligned, from 0x80010000 to 0x80010FFC.
    ctx.pc = 0x80010000u + (next(&s) & 0xFFC);
    ctx.hi = next(&s);
    ctx.lo = next(&s);
    for (uint32_t& r : ctx.gte_data) r = next(&s) & 0xFFFF;
    for (uint32_t& r : ctx.gte_ctrl) r = next(&s) & 0xFFFF;
    gte_normalize_registers(&ctx);  // the forms the GTE itself keeps (sign extension, LZCR)
    irq_set_mask_value(next(&s) & 0x7FF);
    timing_add_cycles(1000 + (next(&s) & 0xFFF));
}

std::vector<uint8_t> StateMachineTest::image(bool raw)
{
    uint8_t* p = nullptr;
    size_t n = 0;
    const int ok = raw ? state_write_blob(&ctx, k_test_bios_id, k_test_entry, &p, &n)
                       : state_write_blob_compressed(&ctx, k_test_bios_id, k_test_entry, &p, &n);
    EXPECT_EQ(ok, 1);
    std::vector<uint8_t> out(p, p + n);
    std::free(p);
    return out;
}

StateMachineTest::RawImage::~RawImage() { std::free(data); }

bool StateMachineTest::RawImage::operator==(const RawImage& other) const
{
    // The size test keeps memcmp away from the null pointers of empty images.
    return size == other.size && (size == 0 || std::memcmp(data, other.data, size) == 0);
}

void StateMachineTest::raw_image(RawImage* out)
{
    std::free(out->data);
    // Cleared before writing, so the freed pointer cannot be freed again by the destructor.
    out->data = nullptr;
    out->size = 0;
    EXPECT_EQ(state_write_blob(&ctx, k_test_bios_id, k_test_entry, &out->data, &out->size), 1);
}

std::string differing_chunks(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    const auto chunks = [](const std::vector<uint8_t>& img) {
        std::vector<std::pair<uint32_t, std::vector<uint8_t>>> out;
        size_t at = 36;
        while (img.size() >= at + 16) {
            uint32_t id;
            uint64_t len;
            std::memcpy(&id, img.data() + at, 4);
            std::memcpy(&len, img.data() + at + 8, 8);
            // Subtracting avoids the overflow that adding a huge 64-bit length to `at` could
            // cause.
            if (len > img.size() - at - 16) break;
            out.emplace_back(id, std::vector<uint8_t>(img.begin() + long(at + 16), img.begin() + long(at + 16 + len)));
            at += 16 + len;
        }
        return out;
    };
    const auto ca = chunks(a), cb = chunks(b);
    std::string out;
    if (a.size() >= 36 && b.size() >= 36 && std::memcmp(a.data(), b.data(), 36) != 0) out += "header ";
    for (size_t i = 0; i < ca.size() || i < cb.size(); ++i) {
        if (i >= ca.size() || i >= cb.size()) {
            out += "count ";
            break;
        }
        // Chunks are paired by position, not id. The offset counts from the payload's start, so
        // "7@12 " means chunk 7 first differs at payload byte 12.
        if (ca[i].second != cb[i].second) {
            out += std::to_string(ca[i].first);
            size_t first = 0;
            while (first < ca[i].second.size() && first < cb[i].second.size() && ca[i].second[first] == cb[i].second[first])
                ++first;
            out += "@" + std::to_string(first) + " ";
        }
    }
    return out;
}

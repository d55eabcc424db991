// Texture banks and registered regions for built-in extension code. A bank is a fixed block of
// 16-bit texels under a 16-bit id (0 means live VRAM to the renderer); banks never change and
// are never freed, within a 256 MiB budget. A region is a block of the extra RAM window whose
// shaded textured triangle packets carry a bank id in the unused high bytes of their colour
// words and, after the packet, an HTP1 record of per-vertex weights and sub-pixel positions.
#include "mods/mod_host_services.h"

#include "core/bus.h"
#include "core/host_window.h"
#include "mods/mod_hooks.h"
#include "mods/mods.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

struct TextureBank {
    uint16_t* texels;
    uint32_t width;
    uint32_t height;
};
// 65536 entries of 16 bytes, built on first use and kept for the whole run.
TextureBank* banks()
{
    static TextureBank* table = static_cast<TextureBank*>(std::calloc(65536, sizeof(TextureBank)));
    return table;
}
uint64_t g_budget_used = 0;
ModTextureBankLoader g_loader = nullptr;
bool g_loader_running = false;

struct Region {
    uint32_t start;  // physical
    uint32_t size;
};
constexpr uint32_t k_region_capacity = 16;
Region g_regions[k_region_capacity];
uint32_t g_region_count = 0;

bool g_texture_mode_switch = false;

constexpr uint32_t k_htp1_tag = 0x48545031u;  // "HTP1" as a big-endian word

// The region holding physical address p with at least `room` bytes from p to its end.
const Region* region_with_room(uint32_t p, uint32_t room)
{
    for (uint32_t i = 0; i < g_region_count; ++i) {
        const Region& r = g_regions[i];
        if (p >= r.start && p - r.start < r.size && r.size - (p - r.start) >= room) return &r;
    }
    return nullptr;
}

float read_float(uint32_t address)
{
    const uint32_t bits = mod_guest_read32(address);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

}  // namespace

// ---- Texture banks ----

int mod_texture_bank_upload(uint32_t id, uint32_t width, uint32_t height, const uint16_t* texels)
{
    id &= 0xFFFFu;
    TextureBank* table = banks();
    if (!table || id == 0 || width == 0 || width > 1024 || height == 0 || height > 512 || !texels) return 0;
    TextureBank& b = table[id];
    const uint64_t bytes = uint64_t(width) * height * 2;
    if (b.texels)
        return b.width == width && b.height == height && std::memcmp(b.texels, texels, bytes) == 0 ? 1 : 0;
    if (g_budget_used + bytes > k_mod_texture_bank_budget) return 0;
    uint16_t* copy = static_cast<uint16_t*>(std::malloc(bytes));
    if (!copy) return 0;
    std::memcpy(copy, texels, bytes);
    b = {copy, width, height};
    g_budget_used += bytes;
    return 1;
}

bool mod_texture_bank_lookup(uint32_t id, const uint16_t** pixels, int32_t* width, int32_t* height)
{
    if (!pixels || !width || !height) return false;
    *pixels = nullptr;
    *width = *height = 0;
    TextureBank* table = banks();
    id &= 0xFFFFu;
    if (!table || id == 0) return false;
    if (!table[id].texels && g_loader && !g_loader_running) {
        int32_t w = 0, h = 0;
        g_loader_running = true;
        g_loader(id, &w, &h);
        g_loader_running = false;
    }
    const TextureBank& b = table[id];
    if (!b.texels) return false;
    *pixels = b.texels;
    *width = int32_t(b.width);
    *height = int32_t(b.height);
    return true;
}

void mod_texture_bank_set_loader(ModTextureBankLoader loader) { g_loader = loader; }
uint64_t mod_texture_bank_budget_used() { return g_budget_used; }

// ---- Regions ----

uint32_t mod_region_allocate(uint32_t size, uint32_t alignment)
{
    if (mod_writes_blocked() || size < 40 || g_region_count >= k_region_capacity) return 0;
    const uint32_t address = bus_alloc_extra_ram(size, alignment);
    if (!address) return 0;
    g_regions[g_region_count++] = {address & 0x1FFFFFFFu, size};
    return address;
}

uint32_t mod_polygon_texture_bank(uint32_t packet_addr, const uint32_t* words, int32_t count)
{
    if (count != 9 || !words) return 0;
    const uint32_t command = words[0] >> 24;
    if (command < 0x34 || command > 0x37) return 0;
    if (!region_with_room(packet_addr & 0x1FFFFFFFu, 36)) return 0;
    // The unused high bytes of the second and third colour words (words 3 and 6).
    return (words[6] >> 24) << 8 | (words[3] >> 24);
}

int32_t mod_region_read_htp1(uint32_t packet_addr, float* weights3, float* positions6)
{
    if (!weights3 || !positions6) return 0;
    const Region* r = region_with_room(packet_addr & 0x1FFFFFFFu, 76);
    if (!r || r->size <= 79) return 0;
    if (mod_guest_read32(packet_addr + 36) != k_htp1_tag) return 0;
    for (uint32_t i = 0; i < 3; ++i) {
        const float w = read_float(packet_addr + 40 + 4 * i);
        if (!std::isfinite(w) || !(w > 0.0f) || w > 1.0f) return 0;
        weights3[i] = w;
    }
    for (uint32_t i = 0; i < 6; ++i) {
        const float v = read_float(packet_addr + 52 + 4 * i);
        if (!std::isfinite(v) || std::fabs(v) > 2048.0f) return 0;
        positions6[i] = v;
    }
    return 1;
}

// ---- Draw-time switch ----

void mod_set_texture_mode_switch(int on) { g_texture_mode_switch = on != 0; }

bool mod_texture_mode_switch(bool renderer_flag, uint32_t bank, uint32_t texture_mode)
{
    return renderer_flag && bank == 0 && g_texture_mode_switch &&
           (texture_mode == 0 || texture_mode == 1 || texture_mode == 3);
}

// A tiny BIOS module library for the loader tests. One source, built as several libraries
// that differ by compile definitions: the good module, and one variant per fault the
// loader must refuse.
#include "test_bios_module.h"

#include "core/bios_module.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef MODULE_CRC
#define MODULE_CRC 0x37157331u
#endif
#ifndef MODULE_ABI
#define MODULE_ABI 0x20002u
#endif
#ifndef MODULE_HASH
#define MODULE_HASH 0x0BEA7895u
#endif
#ifndef INIT_RESULT
#define INIT_RESULT 1
#endif

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {
TestModuleSeen g_seen;

void module_dispatch(CpuContext* ctx, uint32_t address)
{
    ctx->gpr[2] = 0xB1050000u ^ address;
    ctx->pc = 0;
}

void module_dispatch_until(CpuContext* ctx, uint32_t address, uint32_t return_pc)
{
    ctx->gpr[2] = 0xB1050000u ^ address;
    ctx->gpr[3] = return_pc;
    ctx->pc = 0;
}

const psx_bios_image k_image = {
    0x500, 0x4BA0, 0x1E4D4, 0x30000, 0, 0x80000, MODULE_CRC, 0, "", "TESTMOD", 0,
};

// Unused in the variant without the backend export.
#ifdef INCOMPLETE
// The run-until entry is missing.
[[maybe_unused]] const BiosModule k_module = {&k_image, module_dispatch, nullptr, nullptr, 0, nullptr, 0};
#else
[[maybe_unused]] const BiosModule k_module = {&k_image, module_dispatch, module_dispatch_until, nullptr, 0, nullptr, 0};
#endif
// Keeps the unused entry referenced in the incomplete variant.
EXPORT void* test_module_until_entry() { return reinterpret_cast<void*>(module_dispatch_until); }
} // namespace

EXPORT uint32_t psx_bios_module_abi() { return MODULE_ABI; }
EXPORT uint32_t psx_bios_module_codegen_hash() { return MODULE_HASH; }

EXPORT int psx_bios_module_init(OverlayServices* services, BiosModuleHostTable* host)
{
    g_seen.init_calls++;
    g_seen.services = services;
    std::memcpy(&g_seen.table, host, sizeof g_seen.table);
    return INIT_RESULT;
}

#ifndef OMIT_BACKEND
EXPORT const BiosModule* psx_bios_module_backend() { return &k_module; }
#endif

// What init received, for the tests to read back.
EXPORT const TestModuleSeen* test_module_seen() { return &g_seen; }

// Code of a library runs as soon as it is loaded, before any of its exports is called: with
// KORV_TEST_LOADED_MARK set, this constructor appends a line to that file, so that a test can
// tell whether the library was ever loaded.
__attribute__((constructor)) static void mark_loaded()
{
    if (const char* mark = std::getenv("KORV_TEST_LOADED_MARK")) {
        if (std::FILE* f = std::fopen(mark, "a")) {
            std::fputs("loaded\n", f);
            std::fclose(f);
        }
    }
}

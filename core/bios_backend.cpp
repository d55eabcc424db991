// Known BIOS images, the module cache and bios_backend_ensure: finding, loading or building
// the backend for a user's BIOS file. Runs on the main thread during start-up.
#include "core/bios_backend.h"
#include "core/bios_builder.h"
#include "core/bios_module.h"
#include "core/bios_module_internal.h"

#include "core/overlay_links.h"
#include "platform/checksum.h"
#include "platform/files.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <filesystem>
#include <vector>

namespace {
// The images a module library can be built for.
const BiosModelRecord k_models[] = {
    {"SCPH1001", "SCPH-1001", 0x37157331, k_bios_image_size},
    {"SCPH5500", "SCPH-5500", 0xFF3EEB8C, k_bios_image_size},
    {"SCPH5501", "SCPH-5501", 0x8D8CB7E4, k_bios_image_size},
    {"SCPH5552", "SCPH-5552", 0xD786F0B9, k_bios_image_size},
};
// Bounds the buffer that bios_read_file allocates: 0x800000 is 8 MiB. It is wider than
// k_bios_image_size, so callers still compare the size themselves.
constexpr uint32_t k_max_bios_file = 0x800000;
// Cache paths this long or longer are refused.
constexpr int k_cache_path_limit = 1399;
// Folders of a path this long or longer are not created.
constexpr size_t k_make_dirs_limit = 1200;

// Formats the cache path into out; its length, or -1 when it cannot be formatted.
int format_cache_path(const char* base_dir, const char* model_key, uint32_t crc, char* out, size_t length)
{
    // Module format, codegen hash and build flavor are part of the folder name, so changing one of
    // them makes older modules unfindable instead of loading them. For SCPH1001 with CRC
    // 0x37157331 the file name is SCPH1001_37157331.so. snprintf returns the full length even when
    // it cuts the text, which is why callers compare the result with their limit.
    return std::snprintf(out, length, "%s/cache/bios/%s/bm%d_%08x_f%d/%s_%08X.so", base_dir, core_overlay_links.arch_abi_name(),
                         k_bios_module_format, k_bios_codegen_hash, k_bios_build_flavor, model_key, crc);
}

void remove_file(const char* path)
{
    // The error_code overload reports failure without throwing; the result is ignored, so a file
    // that is already gone or cannot be removed does not stop the caller.
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

// Creates the folders above the file path (existing ones are no error).
void make_parent_dirs(const char* path)
{
    if (std::strlen(path) >= k_make_dirs_limit) return;
    std::string folder = std::filesystem::path(path).parent_path().string();
    if (!folder.empty()) platform_make_dirs(folder.c_str(), 0755, nullptr);
}
} // namespace

const BiosModelRecord* bios_model_records(uint32_t* count_out)
{
    *count_out = uint32_t(sizeof k_models / sizeof k_models[0]);
    return k_models;
}

const BiosModelRecord* bios_model_find(uint32_t crc, uint32_t size)
{
    // CRC and size must both match. Each record carries k_bios_image_size, so a hit also proves
    // the image is 0x80000 bytes long.
    for (const BiosModelRecord& m : k_models)
        if (m.crc32 == crc && m.size == size) return &m;
    return nullptr;
}

const char* bios_image_model_name(uint32_t crc, uint32_t size)
{
    const BiosModelRecord* m = size == k_bios_image_size ? bios_model_find(crc, size) : nullptr;
    return m ? m->display_name : nullptr;
}

int bios_read_file(const char* path, uint32_t* crc_out, uint32_t* size_out)
{
    if (!path) return 0;
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return 0;
    // Stays -1 when the seek fails, so the one range test below covers a failed seek, a failed
    // ftell, an empty file and an oversized one.
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    if (size <= 0 || size > long(k_max_bios_file) || std::fseek(f, 0, SEEK_SET) != 0) {
        std::fclose(f);
        return 0;
    }
    std::vector<uint8_t> data(static_cast<size_t>(size));
    size_t got = std::fread(data.data(), 1, data.size(), f);
    std::fclose(f);
    // A short read counts as failure, so the CRC is never taken over a partly filled buffer. The
    // outputs are written only on success.
    if (got != data.size()) return 0;
    *crc_out = crc32(data.data(), data.size());
    *size_out = uint32_t(size);
    return 1;
}

int bios_module_cache_path(const char* base_dir, const char* model_key, uint32_t crc, char* out, size_t length)
{
    if (!base_dir || !model_key || !out || length == 0) return 0;
    int n = format_cache_path(base_dir, model_key, crc, out, length);
    // n leaves out the terminator, so a path of exactly length characters has been cut: with
    // length 10, n = 9 fits and n = 10 does not.
    return n >= 0 && size_t(n) < length ? 1 : 0;
}

// Only looks for the file; it neither loads nor checks it, so bios_backend_ensure may still reject
// a module reported here.
int bios_module_cached_path(const char* image_path, const char* base_dir)
{
    uint32_t crc = 0, size = 0;
    if (!base_dir || !bios_read_file(image_path, &crc, &size)) return 0;
    const BiosModelRecord* model = bios_model_find(crc, size);
    if (!model || size != k_bios_image_size) return 0;
    char path[k_cache_path_limit + 1];
    int n = format_cache_path(base_dir, model->key, crc, path, sizeof path);
    // The same limit as in bios_backend_ensure, so both agree on which paths are usable; the
    // longest accepted path has 1398 characters.
    if (n < 0 || n >= k_cache_path_limit) return 0;
    return bios_is_regular_file(path) ? 1 : 0;
}

const BiosModule* bios_backend_ensure(const char* image_path, const char* base_dir, int may_build, char* error,
                                      size_t length)
{
    if (!bios_backend_first_bundled()) {
        bios_error(error, length, "no bundled backend (setup host)");
        return nullptr;
    }
    uint32_t crc = 0, size = 0;
    if (!bios_read_file(image_path, &crc, &size)) {
        bios_error(error, length, "cannot read the BIOS file");
        return nullptr;
    }
    const BiosModelRecord* model = size == k_bios_image_size ? bios_model_find(crc, size) : nullptr;
    if (!model) {
        bios_error(error, length, "no shipped profile matches this image (size/CRC)");
        return nullptr;
    }
    // A registered backend wins before any cache path is formed, so an image that is built in
    // needs neither cache nor toolchain.
    if (const BiosModule* registered = bios_backend_find_image(crc, size)) return registered;

    char path[k_cache_path_limit + 1];
    int n = format_cache_path(base_dir ? base_dir : "", model->key, crc, path, sizeof path);
    if (n < 0 || n >= k_cache_path_limit) {
        bios_error(error, length, "cache path too long");
        return nullptr;
    }
    // The module cache; what it holds is checked before any of it is loaded.
    const std::string root = std::string(base_dir ? base_dir : "") + "/cache/bios";
    char why[768];
    if (bios_is_regular_file(path)) {
        if (const BiosModule* m = bios_module_load_cached(path, root.c_str(), crc, size, why, sizeof why)) return m;
        bios_module_log("cached module %s rejected: %s (rebuilding)", path, why);
        // Done before the may_build test, so a rejected module is deleted even when no rebuild is
        // allowed, and the builder does not find the old file at its output path.
        remove_file(path);
    }
    if (!may_build) {
        bios_error(error, length, "not built yet");
        return nullptr;
    }
    BiosToolchain tc;
    // Discovery fails for a null or empty base_dir, so the path formed from "" above can be looked
    // up but never built.
    if (!bios_toolchain_discover(base_dir, &tc)) {
        bios_error(error, length, "no overlay toolchain beside the executable (or no compiler)");
        return nullptr;
    }
    make_parent_dirs(path);
    // The build has already written its reason into the error buffer, so nothing is added here.
    if (!bios_backend_build(&tc, image_path, model->key, path, error, length)) return nullptr;
    // A new module passes through the same loader and checks as a cached one; the builder's
    // success alone is not enough.
    const BiosModule* m = bios_module_load_cached(path, root.c_str(), crc, size, why, sizeof why);
    if (!m) {
        // A module that fails its checks is of no use to a later run either.
        remove_file(path);
        bios_error(error, length, "freshly built module rejected: %s", why);
    }
    return m;
}

int bios_backend_toolchain_ready(const char* base_dir)
{
    if (!bios_backend_first_bundled()) return 0;
    BiosToolchain tc;
    return bios_toolchain_discover(base_dir, &tc);
}

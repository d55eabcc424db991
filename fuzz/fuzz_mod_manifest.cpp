// manifest.toml of a mod package: the whole reader, with an overlay payload and a derived-disc
// patch beside the manifest (those of the test fixtures), so that inputs made from the fixtures
// reach the overlay and derived-disc checks. A refusal is a false return with a message; any
// exception escaping the reader is a fault.
#include "fuzz/fuzz_support.h"
#include "mods/mod_package_manager.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace {

// The package folder, made once with the files the fixture manifests name.
std::string package_folder()
{
    static const std::string folder = [] {
        const std::string dir = fuzz_temp_dir() + "/mod";
        std::filesystem::create_directories(dir + "/media");
        const std::string payload = "overlay payload\n";
        const std::string patch = "VCDIFF test patch\n";
        fuzz_write_file("mod/media/payload.bin", reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
        fuzz_write_file("mod/patch.vcdiff", reinterpret_cast<const uint8_t*>(patch.data()), patch.size());
        return dir;
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    package_folder();
    const std::string path = fuzz_write_file("mod/manifest.toml", data, size);
    KorvinaleV4::ModPackage package;
    std::string error;
    if (!KorvinaleV4::ModPackageManager::read_manifest(path, package, &error) && error.empty()) __builtin_trap();
    return 0;
}

// A mods folder on disk with feature-style packages, loaded into the mod runtime and resolved
// into the active plan, for the tests of the services and the built-in features.
#pragma once

#include <gtest/gtest.h>

#include "mods/mods.h"
#include "mods/mods_state.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace modrt {

namespace fs = std::filesystem;
using namespace KorvinaleV4;

struct Folder {
    fs::path path;
    explicit Folder(const std::string& tag)
    {
        path = fs::temp_directory_path() /
               ("korv_" + tag + "_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~Folder()
    {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path write(const std::string& relative, const std::string& text) const
    {
        const fs::path p = path / relative;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
};

// One option of a package written as a choice whose only value is its default, so any text
// (also one an integer option would refuse) reaches the plug-in as it stands.
struct OptionText {
    std::string id, value;
};

// A feature-style manifest: one feature, the options, the resources ({id, format}) and one
// [[plugin]] entry per extension id.
inline std::string manifest(const std::string& package, const std::string& feature,
                            const std::vector<OptionText>& options,
                            const std::vector<std::pair<std::string, std::string>>& resources,
                            const std::vector<std::string>& plugins)
{
    std::string t = "format_version = 9\nid = \"" + package + "\"\nversion = \"1.0.0\"\nname = \"" + package +
                    "\"\n[[target]]\ngame_id = \"*\"\n[[feature]]\nid = \"" + feature + "\"\nname = \"F\"\n";
    for (const OptionText& o : options)
        t += "[[option]]\nfeature = \"" + feature + "\"\nid = \"" + o.id + "\"\nlabel = \"" + o.id +
             "\"\ntype = \"choice\"\ndefault = \"" + o.value + "\"\n[[option.choice]]\nvalue = \"" + o.value +
             "\"\nlabel = \"v\"\n";
    for (const auto& r : resources)
        t += "[[resource]]\nfeature = \"" + feature + "\"\nid = \"" + r.first + "\"\nlabel = \"" + r.first +
             "\"\nformat = \"" + r.second + "\"\n";
    for (const std::string& p : plugins) t += "[[plugin]]\nfeature = \"" + feature + "\"\nid = \"" + p + "\"\n";
    return t;
}

// Writes the package into <mods>/installed/<id>/1.0.0.
inline void install_package(const Folder& f, const std::string& package, const std::string& text)
{
    f.write("mods/installed/" + package + "/1.0.0/manifest.toml", text);
}

// Loads the mods folder, switches the features on, binds the resources and makes the resolved
// plan the active one; false (with a gtest failure) when anything is refused.
struct Enable {
    std::string package, feature;
    std::vector<std::pair<std::string, fs::path>> resources;
};
inline bool load_plan(const Folder& f, const std::vector<Enable>& enables)
{
    std::string error;
    if (!mods_load_at_startup((f.path / "mods").c_str(), "KORV-TEST", 0x80010000, "", &error)) {
        ADD_FAILURE() << error;
        return false;
    }
    ModsState& s = mods_state();
    for (const Enable& e : enables) {
        if (!s.manager.set_feature_enabled(e.package, e.feature, true, &error)) {
            ADD_FAILURE() << e.package << ": " << error;
            return false;
        }
        for (const auto& r : e.resources)
            if (!s.manager.set_feature_resource(e.package, e.feature, r.first, r.second, &error)) {
                ADD_FAILURE() << r.first << ": " << error;
                return false;
            }
    }
    s.active_plan = s.manager.resolve("KORV-TEST", s.exe_sha256, "", false);
    if (!s.active_plan.valid) {
        ADD_FAILURE() << "plan not valid: " << (s.active_plan.errors.empty() ? "" : s.active_plan.errors[0]);
        return false;
    }
    return true;
}

// Leaves the runtime without mods and without a current plug-in.
inline void unload()
{
    ModsState& s = mods_state();
    s.active_plan = ModPlan{};
    s.mods_loaded = false;
    s.current_plugin = nullptr;
    s.sandbox_depth = 0;
    s.netplay_sandbox = false;
}

}  // namespace modrt
